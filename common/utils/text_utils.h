// Text utilities: character classes, case, bounded formatting and copying, fixed
// widths, trimming, case-insensitive comparison (folding only a-z), tokenising,
// splitting a line into a fixed table of fields, a keyword score, conversions
// between wide text and UTF-8, the ANSI code page (Windows-1252) and Latin-1, and
// counters inside names.
//
// Buffers are the caller's and sized in characters (narrow ones in bytes); every
// operation that writes a text terminates it unless said otherwise.
#pragma once

#include <cstdarg>
#include <cstdint>

// ---- characters --------------------------------------------------------------

wchar_t ChrUpper(wchar_t c);  // the system's Unicode case mapping
wchar_t ChrLower(wchar_t c);
int ChrIsBlank(wchar_t c);    // tab, line feed, carriage return, space
int ChrIsDigit(wchar_t c);
int ChrIsNumeric(wchar_t c);  // '+', '-', '.', digits
int ChrIsLetter(wchar_t c);   // A-Z, a-z
int ChrIsIdent(wchar_t c);    // letters, digits, '_'
int ChrIsFileName(wchar_t c);
// Blanks, '"', '\'', '+', ',', '-', '.', ':'; codes above 255 never.
int ChrIsSeparator(wchar_t c);
// Characters below 128 keep their code; others have no one-byte form and give 0.
char ChrToNarrow(wchar_t c);
// Bytes below 128 keep their code; others are no UTF-8 character and give U+FFFD.
wchar_t ChrToWide(char b);

// ---- formatting and copying --------------------------------------------------

// printf-style wide formatting (use %ls for wide strings) into n characters: the
// length, or -1 when the text was cut (the buffer then holds its first n-1).
int StrFormat(wchar_t* buffer, int n, const wchar_t* format, ...);
int StrFormatV(wchar_t* buffer, int n, const wchar_t* format, va_list args);
// Copies at most n characters and terminates (dst holds n + 1); returns the length.
int StrCopyN(wchar_t* dst, int n, const wchar_t* src);
// Copies into a buffer of sizeBytes bytes (sizeof the buffer): at most
// sizeBytes / sizeof(wchar_t) - 1 characters; nothing for a null src or size <= 1.
void StrCopyBytes(wchar_t* dst, int sizeBytes, const wchar_t* src);
void StrCopyOrDash(wchar_t* dst, const wchar_t* src);
// Inserts text before position; a negative position or one at or past the end appends.
int StrInsert(wchar_t* dst, int position, const wchar_t* text);
// Exactly width characters (dst holds width + 1); pad 0 means blank.
int StrFitLeft(wchar_t* dst, int width, const wchar_t* src, wchar_t pad);
int StrFitRight(wchar_t* dst, int width, const wchar_t* src, wchar_t pad);
int StrFitCentre(wchar_t* dst, int width, const wchar_t* src, wchar_t pad);
// Two upper-case hexadecimal digits.
void HexByte(wchar_t* dst, unsigned byte);

// Narrow (8-bit) counterparts.
int StrCopyNA(char* dst, int n, const char* src);  // returns the terminator's position
int StrFitLeftA(char* dst, int width, const char* src, char pad);
int StrFitRightA(char* dst, int width, const char* src, char pad);
int StrFitCentreA(char* dst, int width, const char* src, char pad);
int StrTrimCharA(char* text, char c);
// Copies without space, tab, LF, VT, FF, CR; returns the end of dst.
char* StrRemoveSpacesA(char* dst, const char* src);
// A fixed-width field: at most n bytes, terminated only when fewer were copied.
void StrCopyFieldA(char* dst, int n, const char* src);
int StrIsPlainA(const char* text, int n);

// ---- trimming and cleaning ---------------------------------------------------

int StrTrimRight(wchar_t* text);  // the new length
int StrTrimLeft(wchar_t* text);
int StrTrimChar(wchar_t* text, wchar_t c);
int StrTrimNewline(wchar_t* text);
int StrRemoveChar(wchar_t* text, wchar_t c);
int StrReplaceChar(wchar_t* text, wchar_t c, wchar_t d);  // the count replaced
int StrRemoveBlanks(wchar_t* dst, const wchar_t* src);
int StrRemoveCharCopy(wchar_t* dst, const wchar_t* src, wchar_t c);
int StrCommaToDot(wchar_t* text);
const wchar_t* StrSkipChar(const wchar_t* text, wchar_t c);
wchar_t StrLastChar(const wchar_t* text);
int StrIsBlank(const wchar_t* text);
int StrIsDigits(const wchar_t* text);
int StrIsLatin1(const wchar_t* text);
int StrCountBlanks(const wchar_t* text);
// 1 when the text holds '*', else 2 when it holds '?', else 0.
int StrWildcardKind(const wchar_t* text);
void StrUpper(wchar_t* text);
void StrLower(wchar_t* text);

// ---- comparing and matching (a-z folded) --------------------------------------

int StrCmpNoCase(const wchar_t* a, const wchar_t* b);  // -1, 0, 1
int StrEqualNoCase(const wchar_t* a, const wchar_t* b);
int StrStartsNoCase(const wchar_t* text, const wchar_t* prefix);
// Sum of ChrUpper(text[i]) << (i mod 8), wrapping.
uint32_t StrHash(const wchar_t* text);
// When *in begins with the (upper-case) keyword, copies the replacement to *out
// (no terminator), advances both and returns 1.
int StrMatchKeyword(wchar_t** out, const wchar_t** in, const wchar_t* keyword, const wchar_t* replacement);
// Score of n query words (upper case, a 15 x 40 table) against a text: per word
// 3 equal, 2 prefix, 1 substring; 0 when any word is not found.
int StrMatchScore(const wchar_t* text, const wchar_t (*words)[40], int n);

// ---- tokenising --------------------------------------------------------------

void StrSkipBlanks(const wchar_t** cursor);
void StrSkipWord(const wchar_t** cursor);
// The word up to the next blank into dst (n characters with the terminator; a
// longer word is cut); the cursor passes the whole word.
void StrTakeWord(wchar_t* dst, int n, const wchar_t** cursor);
void StrTakeNumber(wchar_t* dst, int n, const wchar_t** cursor);
// The next token into dst (n + 1 characters): quoted or up to a blank; returns the
// start of the following token, or null for a null or empty text.
const wchar_t* StrNextToken(wchar_t* dst, int n, const wchar_t* text);
// "name=value/..." pairs; name and value must hold the text they come from.
int StrNextPair(wchar_t* name, wchar_t* value, const wchar_t** cursor);
// key (101 characters) = the text before '=' in upper case (at most 100); value =
// the rest after '=' and blanks.
int StrSplitKeyValue(wchar_t* key, wchar_t* value, const wchar_t* line);

// ---- splitting into field tables (each returns the number of fields) ----------

int StrSplitTab40(wchar_t (*table)[40], const wchar_t* text);
int StrSplitComma40(wchar_t (*table)[40], const wchar_t* text);
int StrSplitSemicolon40(wchar_t (*table)[40], const wchar_t* text);
int StrSplitBlank40(wchar_t (*table)[40], const wchar_t* text);
int StrSplitSeparators40(wchar_t (*table)[40], const wchar_t* text);
// Fields of n characters (n at most 39); unused slots are not cleared.
int StrSplitFixed40(wchar_t (*table)[40], const wchar_t* text, int n);
int StrSplitTab50(wchar_t (*table)[50], const wchar_t* text);
int StrSplitComma50(wchar_t (*table)[50], const wchar_t* text);
int StrSplitSemicolon50(wchar_t (*table)[50], const wchar_t* text);
int StrSplitBlank50(wchar_t (*table)[50], const wchar_t* text);
int StrSplitTab400(wchar_t (*table)[400], const wchar_t* text);
int StrSplitComma(wchar_t (*table)[400], const wchar_t* text);
int StrSplitSemicolon400(wchar_t (*table)[400], const wchar_t* text);
int StrSplitQuoted400(wchar_t (*table)[400], const wchar_t* text);
int StrSplitTabN(wchar_t* table, int slots, int width, const wchar_t* text);

// ---- encoding conversions (narrow sizes in bytes, wide in characters) ---------

void Utf8FromWide(char* dst, int size, const wchar_t* src);
void WideFromUtf8(wchar_t* dst, int n, const char* src);
// count characters (bytes) or -1 for the text with its terminator; no terminator
// is added; 0 when the result does not fit.
int Utf8FromWideN(char* dst, int size, const wchar_t* src, int count);
int WideFromUtf8N(wchar_t* dst, int n, const char* src, int count);
int Utf8SizeOfWide(const wchar_t* src, int count);
int WideSizeOfUtf8(const char* src, int count);
int AcpFromWide(char* dst, int size, const wchar_t* src);
int WideFromAcp(wchar_t* dst, int n, const char* src);
int WideFromLatin1(wchar_t* dst, int n, const char* src);

// ---- counters inside names ---------------------------------------------------

// scan0099 -> scan0100, file9 -> file10; 0 when the text does not end in a digit
// or ends in a zero-led run longer than 9 digits. dst must hold one more character.
int StrIncrementNumber(wchar_t* text);
int StrSetNumber(wchar_t* text, int64_t value);
int StrIncrementLetter(wchar_t* text);
