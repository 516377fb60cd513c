/*
 * Works on zero-terminated wide and 8-bit strings in buffers the caller owns, from character
 * classes through copying, trimming and splitting to encoding conversion. Size arguments follow
 * two conventions: StrFormat and the functions built on takeWhile count the terminator, while
 * StrCopyN, the fit functions and StrNextToken need one element more than the number they get.
 * Tokenisers move the caller's cursor or return the next position, so calls can be chained. The
 * split functions only choose a table shape and a separator for splitAt or splitRuns. The only
 * state kept between calls is the locale for case mapping.
 */
#include "common/utils/text_utils.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <new>
#include <string>

#include "platform/text.h"

// ---- characters --------------------------------------------------------------

namespace {

// The Unicode case mapping of the C library, independent of the process locale.
locale_t unicodeLocale() {
    // Created at the first call and kept for the life of the process. When neither locale is
    // installed it stays null, and ChrUpper and ChrLower fall back to the process locale.
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
        return l;
    }();
    return locale;
}

// Folds only a to z, so comparisons built on it tell ä from Ä, whereas ChrUpper can map such
// letters too.
inline wchar_t foldAz(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - 32) : c; }

}  // namespace

wchar_t ChrUpper(wchar_t c) {
    const locale_t l = unicodeLocale();
    return l ? wchar_t(towupper_l(wint_t(c), l)) : wchar_t(towupper(wint_t(c)));
}

wchar_t ChrLower(wchar_t c) {
    const locale_t l = unicodeLocale();
    return l ? wchar_t(towlower_l(wint_t(c), l)) : wchar_t(towlower(wint_t(c)));
}

int ChrIsBlank(wchar_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }
int ChrIsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
int ChrIsNumeric(wchar_t c) { return ChrIsDigit(c) || c == L'+' || c == L'-' || c == L'.'; }
int ChrIsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
int ChrIsIdent(wchar_t c) { return ChrIsLetter(c) || ChrIsDigit(c) || c == L'_'; }

int ChrIsFileName(wchar_t c) {
    if (c < 32) return 0;
    return std::wcschr(L"\"\\|:/<>?*", c) ? 0 : 1;
}

// Signs and the point separate as well, so StrSplitSeparators40 turns -1.5 into the two fields 1
// and 5.
int ChrIsSeparator(wchar_t c) {
    switch (c) {
        case 9: case 10: case 13: case 32:
        case L'"': case L'\'': case L'+': case L',': case L'-': case L'.': case L':':
            return 1;
        default:
            return 0;
    }
}

char ChrToNarrow(wchar_t c) { return c >= 0 && c < 128 ? char(c) : 0; }

// Without the cast a byte such as 0xE9 would be negative where char is signed, and would pass the
// test. Bytes from 128 on become the Unicode replacement character.
wchar_t ChrToWide(char b) { return (unsigned char)b < 128 ? wchar_t(b) : wchar_t(0xFFFD); }

// ---- formatting and copying --------------------------------------------------

int StrFormatV(wchar_t* buffer, int n, const wchar_t* format, va_list args) {
    if (!buffer || n <= 0) return -1;
    const std::wstring text = plat::formatWide(format, args);
    const int length = int(text.size());
    // With n = 5, "hello" is cut to "hell" and the result is -1, while "hell" itself fits and
    // gives 4.
    const int kept = length < n ? length : n - 1;
    std::wmemcpy(buffer, text.data(), size_t(kept));
    buffer[kept] = 0;
    return length < n ? length : -1;
}

int StrFormat(wchar_t* buffer, int n, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = StrFormatV(buffer, n, format, args);
    va_end(args);
    return result;
}

// Here n leaves out the terminator, so dst needs n + 1 characters. A null src gives an empty
// string.
int StrCopyN(wchar_t* dst, int n, const wchar_t* src) {
    int i = 0;
    if (src)
        for (; i < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return i;
}

void StrCopyBytes(wchar_t* dst, int sizeBytes, const wchar_t* src) {
    if (!dst || !src || sizeBytes <= 1) return;
    // The size is in bytes: with a 4-byte wchar_t, 42 bytes give a capacity of 10, hence 9
    // characters and the terminator.
    const int capacity = sizeBytes / int(sizeof(wchar_t));
    if (capacity < 1) return;
    StrCopyN(dst, capacity - 1, src);
}

void StrCopyOrDash(wchar_t* dst, const wchar_t* src) { std::wcscpy(dst, src && *src ? src : L"-"); }

// A position outside the text, negative ones included, appends. dst needs room for both texts, and
// text must not point into dst, which is overwritten while text is read.
int StrInsert(wchar_t* dst, int position, const wchar_t* text) {
    if (!dst || !text) return 0;
    const int length = int(std::wcslen(dst));
    if (position < 0 || position >= length) {
        std::wcscat(dst, text);
        return 1;
    }
    // The new text overwrites the tail, so the tail is saved first: XY inserted at 2 in abcd saves
    // cd, writes abXY and appends cd again.
    std::wstring tail;
    try {
        tail.assign(dst + position);
    } catch (const std::bad_alloc&) {
        return 0;  // no room for the copy of the tail: dst stays as it was
    }
    std::wcscpy(dst + position, text);
    std::wcscat(dst, tail.c_str());
    return 1;
}

namespace {

template <typename C>
size_t length(const C* text) {
    size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

// Writes exactly width characters and a terminator, so dst needs width + 1. Longer text loses its
// end, and a zero pad stands for a blank.
template <typename C>
int fitLeft(C* dst, int width, const C* src, C pad) {
    if (width < 0) width = 0;
    if (!pad) pad = C(' ');
    int i = 0;
    if (src)
        for (; i < width && src[i]; ++i) dst[i] = src[i];
    for (; i < width; ++i) dst[i] = pad;
    dst[width] = 0;
    return width;
}

// Text that is too long goes to fitLeft and so keeps its beginning: 123456 in width 4 becomes
// 1234, while 42 in width 5 gets three pads in front.
template <typename C>
int fitRight(C* dst, int width, const C* src, C pad) {
    if (width < 0) width = 0;
    if (!pad) pad = C(' ');
    const int len = int(length(src));
    if (len >= width) return fitLeft(dst, width, src, pad);
    int i = 0;
    for (; i < width - len; ++i) dst[i] = pad;
    for (int j = 0; j < len; ++j) dst[i++] = src[j];
    dst[width] = 0;
    return width;
}

template <typename C>
int fitCentre(C* dst, int width, const C* src, C pad) {
    if (width < 0) width = 0;
    if (!pad) pad = C(' ');
    const int len = int(length(src));
    // The left side gets half the spare room, rounded down, and fitLeft fills the rest: abc in
    // width 6 has one pad before it and two after.
    const int left = (width - (len < width ? len : width)) / 2;
    for (int i = 0; i < left; ++i) dst[i] = pad;
    fitLeft(dst + left, width - left, src, pad);
    return width;
}

template <typename C>
int trimChar(C* text, C c) {
    int n = int(length(text));
    while (n > 0 && text[n - 1] == c) text[--n] = 0;
    return n;
}

}  // namespace

int StrFitLeft(wchar_t* dst, int width, const wchar_t* src, wchar_t pad) { return fitLeft(dst, width, src, pad); }
int StrFitRight(wchar_t* dst, int width, const wchar_t* src, wchar_t pad) { return fitRight(dst, width, src, pad); }
int StrFitCentre(wchar_t* dst, int width, const wchar_t* src, wchar_t pad) { return fitCentre(dst, width, src, pad); }
int StrFitLeftA(char* dst, int width, const char* src, char pad) { return fitLeft(dst, width, src, pad); }
int StrFitRightA(char* dst, int width, const char* src, char pad) { return fitRight(dst, width, src, pad); }
int StrFitCentreA(char* dst, int width, const char* src, char pad) { return fitCentre(dst, width, src, pad); }

void HexByte(wchar_t* dst, unsigned byte) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    dst[0] = digits[(byte >> 4) & 15];
    dst[1] = digits[byte & 15];
    dst[2] = 0;
}

int StrCopyNA(char* dst, int n, const char* src) {
    int i = 0;
    if (src)
        for (; i < n && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return i;
}

int StrTrimCharA(char* text, char c) { return trimChar(text, c); }

// dst never overtakes src, so both may be the same buffer. The result points at the new
// terminator, where a caller can go on writing.
char* StrRemoveSpacesA(char* dst, const char* src) {
    for (; src && *src; ++src)
        if (!std::strchr(" \t\n\v\f\r", *src)) *dst++ = *src;
    *dst = 0;
    return dst;
}

// For fields of fixed width: a src of n or more characters leaves no terminator, so readers have
// to stop at n themselves.
void StrCopyFieldA(char* dst, int n, const char* src) {
    int i = 0;
    if (src)
        for (; i < n && src[i]; ++i) dst[i] = src[i];
    if (i < n) dst[i] = 0;
}

int StrIsPlainA(const char* text, int n) {
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        // strchr also finds the terminating zero of its list, so c is tested first; a zero among
        // the n bytes makes the text not plain.
        if (!(ChrIsBlank(wchar_t(c)) || ChrIsDigit(wchar_t(c)) || ChrIsLetter(wchar_t(c)) || (c && std::strchr("\\.,+-_/", c))))
            return 0;
    }
    return 1;
}

// ---- trimming and cleaning ---------------------------------------------------

int StrTrimRight(wchar_t* text) {
    int n = int(std::wcslen(text));
    while (n > 0 && ChrIsBlank(text[n - 1])) text[--n] = 0;
    return n;
}

int StrTrimLeft(wchar_t* text) {
    const wchar_t* start = text;
    while (ChrIsBlank(*start)) ++start;
    const size_t n = std::wcslen(start);
    if (start != text) std::wmemmove(text, start, n + 1);
    return int(n);
}

int StrTrimChar(wchar_t* text, wchar_t c) { return trimChar(text, c); }

int StrTrimNewline(wchar_t* text) {
    int n = int(std::wcslen(text));
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n')) text[--n] = 0;
    return n;
}

// Works in place: j never passes i, so no character is overwritten before it is read.
int StrRemoveChar(wchar_t* text, wchar_t c) {
    int j = 0;
    for (int i = 0; text[i]; ++i)
        if (text[i] != c) text[j++] = text[i];
    text[j] = 0;
    return j;
}

int StrReplaceChar(wchar_t* text, wchar_t c, wchar_t d) {
    int count = 0;
    for (; *text; ++text)
        if (*text == c) {
            *text = d;
            ++count;
        }
    return count;
}

int StrRemoveBlanks(wchar_t* dst, const wchar_t* src) {
    for (; *src; ++src)
        if (!ChrIsBlank(*src)) *dst++ = *src;
    *dst = 0;
    return 0;
}

int StrRemoveCharCopy(wchar_t* dst, const wchar_t* src, wchar_t c) {
    for (; *src; ++src)
        if (*src != c) *dst++ = *src;
    *dst = 0;
    return 0;
}

int StrCommaToDot(wchar_t* text) {
    wchar_t* comma = std::wcschr(text, L',');
    if (!comma) return 0;
    *comma = L'.';
    return 1;
}

const wchar_t* StrSkipChar(const wchar_t* text, wchar_t c) {
    // A zero c would match the terminator and carry the loop past the end of the text.
    if (c)
        while (*text == c) ++text;
    return text;
}

wchar_t StrLastChar(const wchar_t* text) {
    const size_t n = text ? std::wcslen(text) : 0;
    return n ? text[n - 1] : 0;
}

int StrIsBlank(const wchar_t* text) {
    for (; *text; ++text)
        if (!ChrIsBlank(*text)) return 0;
    return 1;
}

int StrIsDigits(const wchar_t* text) {
    for (; *text; ++text)
        if (!ChrIsDigit(*text)) return 0;
    return 1;
}

int StrIsLatin1(const wchar_t* text) {
    for (; *text; ++text)
        if (unsigned(*text) > 255) return 0;
    return 1;
}

int StrCountBlanks(const wchar_t* text) {
    int n = 0;
    for (; *text; ++text) n += ChrIsBlank(*text);
    return n;
}

int StrWildcardKind(const wchar_t* text) {
    if (std::wcschr(text, L'*')) return 1;
    if (std::wcschr(text, L'?')) return 2;
    return 0;
}

void StrUpper(wchar_t* text) {
    for (; *text; ++text) *text = ChrUpper(*text);
}

void StrLower(wchar_t* text) {
    for (; *text; ++text) *text = ChrLower(*text);
}

// ---- comparing and matching --------------------------------------------------

int StrCmpNoCase(const wchar_t* a, const wchar_t* b) {
    // Letters compare as upper case, so an underscore sorts after them: for a_ and ab, 95 stands
    // against 66 and the result is 1.
    for (;; ++a, ++b) {
        const uint32_t ca = uint32_t(foldAz(*a)), cb = uint32_t(foldAz(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (!ca) return 0;
    }
}

int StrEqualNoCase(const wchar_t* a, const wchar_t* b) { return StrCmpNoCase(a, b) == 0; }

// Text shorter than the prefix fails at its own terminator, so nothing beyond it is read. An empty
// prefix matches.
int StrStartsNoCase(const wchar_t* text, const wchar_t* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (foldAz(*text) != foldAz(*prefix)) return 0;
    return 1;
}

uint32_t StrHash(const wchar_t* text) {
    uint32_t hash = 0;
    // The shift makes the sum depend on the order of the characters and repeats after eight of
    // them. For ab it is 65 + (66 << 1) = 197, the same as for AB.
    for (uint32_t i = 0; text[i]; ++i) hash += uint32_t(ChrUpper(text[i])) << (i % 8);
    return hash;
}

// Both cursors move only on a full match. Only the text is upper-cased, so keywords must be given
// in upper case. The replacement is written without a terminator, which the caller has to add.
// Nothing after the keyword is checked, so it also matches the start of a longer word.
int StrMatchKeyword(wchar_t** out, const wchar_t** in, const wchar_t* keyword, const wchar_t* replacement) {
    const wchar_t* p = *in;
    size_t i = 0;
    for (; keyword[i]; ++i)
        if (!p[i] || ChrUpper(p[i]) != keyword[i]) return 0;
    const size_t n = std::wcslen(replacement);
    std::wmemcpy(*out, replacement, n);
    *out += n;
    *in += i;
    return 1;
}

// Each word scores by its best field: 3 if equal, 2 if the field starts with it, 1 if the field
// contains it. "Red apple" against RED and APP gives 3 + 2 = 5. A word found in no field makes the
// whole score 0.
int StrMatchScore(const wchar_t* text, const wchar_t (*words)[40], int n) {
    wchar_t fields[15][40];
    const int count = StrSplitBlank40(fields, text);
    if (count == 0) return 0;
    // The wcsstr test below is case-sensitive, so words need upper-case letters to score there.
    for (int i = 0; i < count; ++i) StrUpper(fields[i]);
    int score = 0;
    for (int j = 0; j < n; ++j) {
        int best = 0;
        for (int i = 0; i < count && best < 3; ++i) {
            if (StrCmpNoCase(fields[i], words[j]) == 0)
                best = 3;
            else if (best < 2 && StrStartsNoCase(fields[i], words[j]))
                best = 2;
            else if (best < 1 && std::wcsstr(fields[i], words[j]))
                best = 1;
        }
        if (best == 0) return 0;
        score += best;
    }
    return score;
}

// ---- tokenising --------------------------------------------------------------

void StrSkipBlanks(const wchar_t** cursor) {
    while (ChrIsBlank(**cursor)) ++*cursor;
}

void StrSkipWord(const wchar_t** cursor) {
    while (**cursor && !ChrIsBlank(**cursor)) ++*cursor;
}

namespace {

// Passes the characters that `takes` accepts, copying as many as dst holds
// (n with the terminator).
template <typename Accept>
void takeWhile(wchar_t* dst, int n, const wchar_t** cursor, Accept takes) {
    // Accepted characters are passed even when dst is full, so the next call doesn't start inside
    // the same word. Of abcdef with n = 4, abc is kept and the cursor stands after f.
    int i = 0;
    for (; **cursor && takes(**cursor); ++*cursor)
        if (i < n - 1) dst[i++] = **cursor;
    if (n > 0) dst[i] = 0;
}

}  // namespace

// Leading blanks are not passed: at a blank the word is empty and the cursor stays, so call
// StrSkipBlanks first.
void StrTakeWord(wchar_t* dst, int n, const wchar_t** cursor) {
    takeWhile(dst, n, cursor, [](wchar_t c) { return !ChrIsBlank(c); });
}

void StrTakeNumber(wchar_t* dst, int n, const wchar_t** cursor) {
    takeWhile(dst, n, cursor, [](wchar_t c) { return ChrIsDigit(c) || c == L'.'; });
}

// dst needs n + 1 characters. The result stands at the next token, or at the terminator after the
// last one, and the call after that returns null, which ends a caller's loop. Quotes are dropped;
// without a closing quote the token takes the rest of the text.
const wchar_t* StrNextToken(wchar_t* dst, int n, const wchar_t* text) {
    if (!text || !*text) return nullptr;
    int len = 0;
    if (*text == L'"') {
        for (++text; *text && *text != L'"'; ++text)
            if (len < n) dst[len++] = *text;
        if (*text == L'"') ++text;
    } else {
        for (; *text && !ChrIsBlank(*text); ++text)
            if (len < n) dst[len++] = *text;
    }
    dst[len] = 0;
    while (ChrIsBlank(*text)) ++text;
    return text;
}

// Reads one pair of a list separated by '/': a=1/b=2 gives a and 1 and leaves the cursor at b. No
// sizes are passed, so both buffers must be large enough for whatever the list holds.
int StrNextPair(wchar_t* name, wchar_t* value, const wchar_t** cursor) {
    const wchar_t* p = *cursor;
    if (!p || !*p) return 0;
    const wchar_t* eq = std::wcschr(p, L'=');
    if (!eq) return 0;
    while (p < eq) *name++ = *p++;
    *name = 0;
    for (p = eq + 1; *p && *p != L'/'; ++p) *value++ = *p;
    *value = 0;
    *cursor = *p ? p + 1 : p;
    return 1;
}

int StrSplitKeyValue(wchar_t* key, wchar_t* value, const wchar_t* line) {
    int i = 0;
    // The '=' must be at index 100 or below, so a key has at most 100 characters and its buffer
    // needs 101.
    for (; i <= 100 && line[i] && line[i] != L'='; ++i) {
    }
    if (i > 100 || line[i] != L'=') {
        key[0] = 0;
        value[0] = 0;
        return 0;
    }
    // Blanks before the '=' stay in the key, while those after it are dropped: "path = x" gives
    // "PATH " and "x".
    for (int j = 0; j < i; ++j) key[j] = foldAz(line[j]);
    key[i] = 0;
    const wchar_t* p = line + i + 1;
    while (ChrIsBlank(*p)) ++p;
    std::wcscpy(value, p);
    return 1;
}

// ---- splitting into field tables ---------------------------------------------

namespace {

void clearSlots(wchar_t* table, int from, int slots, int width) {
    for (int i = from; i < slots; ++i) table[size_t(i) * width] = 0;
}

// Copies one field into a slot, keeping at most width - 1 characters; returns the
// position after the field's text.
template <typename EndsField>
const wchar_t* takeField(wchar_t* slot, int width, const wchar_t* p, EndsField ends) {
    // An overlong field is cut but still passed to its end, so its remainder doesn't turn up as
    // another field.
    int len = 0;
    for (; *p && !ends(*p); ++p)
        if (len < width - 1) slot[len++] = *p;
    slot[len] = 0;
    return p;
}

// Each separator ends a field, so a,,b gives three fields with an empty one in the middle, but a
// separator at the very end adds none: a,b, gives two. Text beyond the last slot is dropped, and
// unused slots become empty strings.
int splitAt(wchar_t* table, int slots, int width, const wchar_t* text, wchar_t separator) {
    int count = 0;
    const wchar_t* p = text;
    if (p && *p && width > 0) {
        while (count < slots) {
            p = takeField(table + size_t(count) * width, width, p, [separator](wchar_t c) { return c == separator; });
            ++count;
            if (*p != separator || !*++p) break;
        }
    }
    clearSlots(table, count, slots, width);
    return count;
}

// A run of gaps separates only once and gaps at the ends give no field, so an empty field can come
// only from a pair of quotes.
template <typename IsGap>
int splitRuns(wchar_t* table, int slots, int width, const wchar_t* text, IsGap gap, bool quotes = false) {
    int count = 0;
    const wchar_t* p = text;
    while (p && width > 0 && count < slots) {
        while (*p && gap(*p)) ++p;
        if (!*p) break;
        wchar_t* slot = table + size_t(count) * width;
        if (quotes && *p == L'"') {
            p = takeField(slot, width, p + 1, [](wchar_t c) { return c == L'"'; });
            // At an unclosed quote p is already on the terminator and must not move past it.
            if (*p) ++p;
        } else {
            p = takeField(slot, width, p, gap);
        }
        ++count;
    }
    clearSlots(table, count, slots, width);
    return count;
}

auto isBlank = [](wchar_t c) { return ChrIsBlank(c) != 0; };
auto isSeparator = [](wchar_t c) { return ChrIsSeparator(c) != 0; };

}  // namespace

// These wrappers fix the number of slots and their width with terminator. The table is handled as
// one flat block, so the caller's array needs at least that many rows.
int StrSplitTab40(wchar_t (*t)[40], const wchar_t* text) { return splitAt(t[0], 15, 40, text, L'\t'); }
int StrSplitComma40(wchar_t (*t)[40], const wchar_t* text) { return splitAt(t[0], 15, 40, text, L','); }
int StrSplitSemicolon40(wchar_t (*t)[40], const wchar_t* text) { return splitAt(t[0], 15, 40, text, L';'); }
int StrSplitBlank40(wchar_t (*t)[40], const wchar_t* text) { return splitRuns(t[0], 15, 40, text, isBlank); }
int StrSplitSeparators40(wchar_t (*t)[40], const wchar_t* text) { return splitRuns(t[0], 15, 40, text, isSeparator); }
int StrSplitTab50(wchar_t (*t)[50], const wchar_t* text) { return splitAt(t[0], 60, 50, text, L'\t'); }
int StrSplitComma50(wchar_t (*t)[50], const wchar_t* text) { return splitAt(t[0], 60, 50, text, L','); }
int StrSplitSemicolon50(wchar_t (*t)[50], const wchar_t* text) { return splitAt(t[0], 60, 50, text, L';'); }
int StrSplitBlank50(wchar_t (*t)[50], const wchar_t* text) { return splitRuns(t[0], 60, 50, text, isBlank); }
int StrSplitTab400(wchar_t (*t)[400], const wchar_t* text) { return splitAt(t[0], 25, 400, text, L'\t'); }
int StrSplitComma(wchar_t (*t)[400], const wchar_t* text) { return splitAt(t[0], 25, 400, text, L','); }
int StrSplitSemicolon400(wchar_t (*t)[400], const wchar_t* text) { return splitAt(t[0], 25, 400, text, L';'); }
int StrSplitQuoted400(wchar_t (*t)[400], const wchar_t* text) { return splitRuns(t[0], 25, 400, text, isBlank, true); }
int StrSplitTabN(wchar_t* table, int slots, int width, const wchar_t* text) {
    return splitAt(table, slots, width, text, L'\t');
}

// Cuts by length, at most 39 so that the terminator fits: abcdefgh with n = 3 gives abc, def and
// gh. Unlike the other splitters it leaves unused slots as they were, so rely on the count.
int StrSplitFixed40(wchar_t (*t)[40], const wchar_t* text, int n) {
    if (!text || n <= 0) return 0;
    if (n > 39) n = 39;
    int count = 0;
    for (const wchar_t* p = text; *p && count < 15; ++count) {
        int len = 0;
        while (len < n && p[len]) {
            t[count][len] = p[len];
            ++len;
        }
        t[count][len] = 0;
        p += len;
    }
    return count;
}

// ---- encoding conversions ----------------------------------------------------

namespace {

// A negative count runs up to and including the terminator, so ab with -1 spans three characters
// and with 2 only two.
std::wstring_view wideSpan(const wchar_t* src, int count) {
    return count < 0 ? std::wstring_view(src, std::wcslen(src) + 1) : std::wstring_view(src, size_t(count));
}

std::string_view narrowSpan(const char* src, int count) {
    return count < 0 ? std::string_view(src, std::strlen(src) + 1) : std::string_view(src, size_t(count));
}

}  // namespace

void Utf8FromWide(char* dst, int size, const wchar_t* src) {
    if (!dst || size <= 0) return;
    const std::string bytes = src ? plat::utf8FromWide(src) : std::string();
    size_t kept = bytes.size();
    if (kept > size_t(size - 1)) {
        // If the first dropped byte is a continuation byte, the cut lies inside a character and
        // moves back to its lead byte. For aé (61 C3 A9) with size 3, kept goes from 2 to 1 and
        // only a remains.
        kept = size_t(size - 1);
        while (kept > 0 && (static_cast<unsigned char>(bytes[kept]) & 0xC0) == 0x80) --kept;  // whole characters only
    }
    std::memcpy(dst, bytes.data(), kept);
    dst[kept] = 0;
    dst[size - 1] = 0;
}

void WideFromUtf8(wchar_t* dst, int n, const char* src) {
    if (!dst || n <= 0) return;
    const std::wstring text = src ? plat::wideFromUtf8(src) : std::wstring();
    StrCopyN(dst, n - 1, text.c_str());
    dst[n - 1] = 0;
}

// All or nothing: a result larger than size gives 0 and leaves dst alone. No terminator is added
// beyond what the span itself holds.
int Utf8FromWideN(char* dst, int size, const wchar_t* src, int count) {
    if (!dst || !src) return 0;
    const std::string bytes = plat::utf8FromWide(wideSpan(src, count));
    if (bytes.size() > size_t(size)) return 0;
    std::memcpy(dst, bytes.data(), bytes.size());
    return int(bytes.size());
}

int WideFromUtf8N(wchar_t* dst, int n, const char* src, int count) {
    if (!dst || !src) return 0;
    const std::wstring text = plat::wideFromUtf8(narrowSpan(src, count));
    if (text.size() > size_t(n)) return 0;
    std::wmemcpy(dst, text.data(), text.size());
    return int(text.size());
}

int Utf8SizeOfWide(const wchar_t* src, int count) {
    return src ? int(plat::utf8FromWide(wideSpan(src, count)).size()) : 0;
}

int WideSizeOfUtf8(const char* src, int count) {
    return src ? int(plat::wideFromUtf8(narrowSpan(src, count)).size()) : 0;
}

int AcpFromWide(char* dst, int size, const wchar_t* src) {
    if (!dst || size <= 0) return 0;
    if (!src) {
        dst[0] = 0;
        return 0;
    }
    const std::string bytes = plat::ansiFromWide(src);
    if (bytes.size() < size_t(size)) {
        std::memcpy(dst, bytes.c_str(), bytes.size() + 1);
        return int(bytes.size());
    }
    std::memcpy(dst, bytes.data(), size_t(size - 1));
    dst[size - 1] = 0;
    return size - 1;
}

int WideFromAcp(wchar_t* dst, int n, const char* src) {
    if (!dst || n <= 0) return 0;
    if (!src) {
        dst[0] = 0;
        return 0;
    }
    StrCopyN(dst, n - 1, plat::wideFromAnsi(src).c_str());
    dst[n - 1] = 0;
    return n - 1;
}

// Latin-1 bytes equal the first 256 Unicode code points, so widening is enough. Going through
// unsigned char keeps 0xE9 at U+00E9 where char is signed.
int WideFromLatin1(wchar_t* dst, int n, const char* src) {
    if (!dst || n <= 0) return 0;
    int i = 0;
    if (src)
        for (; i < n - 1 && src[i]; ++i) dst[i] = wchar_t(static_cast<unsigned char>(src[i]));
    dst[i] = 0;
    return 0;
}

// ---- counters inside names ---------------------------------------------------

namespace {

// Replaces the run of digits that ends the text by a new number: the old value + 1
// (increment) or value. A zero-led run keeps its width (at most 9 digits).
int replaceEndNumber(wchar_t* text, bool increment, int64_t value, int maxChars) {
    const int end = int(std::wcslen(text));
    int start = end;
    while (start > 0 && ChrIsDigit(text[start - 1])) --start;
    const int run = end - start;
    if (run == 0) return 0;
    const bool zeroLed = text[start] == L'0';
    // With 18 digits the value and its increment still fit in 64 bits: 999999999999999999 + 1 is
    // 10^18, below the limit of about 9.2 * 10^18.
    if ((zeroLed && run > 9) || run > 18) return 0;
    if (increment) {
        value = 0;
        for (int i = start; i < end; ++i) value = value * 10 + (text[i] - L'0');
        ++value;
    }
    // The number is formatted here first, so one longer than maxChars leaves text unchanged.
    wchar_t digits[48];
    // file099 has a zero-led run of 3 and becomes file100. file9 becomes file10 and grows by one,
    // so text needs spare room.
    const int written = zeroLed ? StrFormat(digits, maxChars + 1, L"%0*lld", run, (long long)value)
                                : StrFormat(digits, maxChars + 1, L"%lld", (long long)value);
    if (written < 0) return 0;
    std::wcscpy(text + start, digits);
    return 1;
}

}  // namespace

int StrIncrementNumber(wchar_t* text) { return replaceEndNumber(text, true, 0, 20); }

int StrSetNumber(wchar_t* text, int64_t value) { return replaceEndNumber(text, false, value, 40); }

// There is no carry: Z, z and characters other than these letters stay as they are and give 0.
int StrIncrementLetter(wchar_t* text) {
    const size_t n = std::wcslen(text);
    if (!n) return 0;
    wchar_t& c = text[n - 1];
    if ((c >= L'A' && c <= L'Y') || (c >= L'a' && c <= L'y')) {
        ++c;
        return 1;
    }
    return 0;
}
