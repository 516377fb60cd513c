// Text encodings at the boundaries of the program.
//
// In memory, text is wchar_t (UTF-32 on this platform). On disk and on the wire it
// is one of three encodings, converted explicitly where it crosses:
//   Ansi    - 8-bit text in the Windows ANSI code page (Windows-1252), what the
//             engine's plain text mode reads and writes;
//   Utf8    - UTF-8;
//   Utf16le - UTF-16 little-endian, as Windows' Unicode text mode writes it.
// Binary records whose byte layout is fixed keep UTF-16 code units as char16_t.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

enum class TextEncoding { Ansi, Utf8, Utf16le };

// Invalid input never fails: malformed UTF-8 or lone surrogates become U+FFFD.
std::string utf8FromWide(std::wstring_view text);
std::wstring wideFromUtf8(std::string_view text);

// Windows-1252. Characters without a code in it are written as '?'.
std::string ansiFromWide(std::wstring_view text);
std::wstring wideFromAnsi(std::string_view text);
wchar_t wideFromAnsiChar(unsigned char c);
// The Windows-1252 byte of c, or -1 when c has none.
int ansiFromWideChar(wchar_t c);
// True when every character of text has a Windows-1252 byte (ansiFromWide loses nothing).
bool isAnsiText(std::wstring_view text);

std::u16string utf16FromWide(std::wstring_view text);
std::wstring wideFromUtf16(std::u16string_view text);

// UTF-16LE as bytes (no mark), and back; an odd trailing byte is dropped.
std::string utf16leBytesFromWide(std::wstring_view text);
std::wstring wideFromUtf16leBytes(std::string_view bytes);

// Decodes the UTF-8 character that starts at bytes[pos]: stores it (U+FFFD for a
// malformed sequence) and returns how many bytes it took (at least 1 while
// pos < bytes.size()). A sequence cut off by the end of bytes counts as malformed.
size_t decodeUtf8Char(std::string_view bytes, size_t pos, char32_t* out);

// vswprintf into a string that grows until the text fits; empty for a bad format,
// which *ok (when given) tells apart from an empty text.
std::wstring formatWide(const wchar_t* format, va_list args, bool* ok = nullptr);

// Converts bytes of the given encoding to wide text, and back.
std::wstring decodeText(std::string_view bytes, TextEncoding encoding);
std::string encodeText(std::wstring_view text, TextEncoding encoding);
// As encodeText, with every '\n' written as CR LF (Windows text mode).
std::string encodeTextCrLf(std::wstring_view text, TextEncoding encoding);

// Looks at the start of a file's bytes for a byte-order mark: EF BB BF is UTF-8,
// FF FE is UTF-16LE, anything else is 8-bit text. markLength receives the mark's size.
TextEncoding detectByteOrderMark(std::string_view head, size_t* markLength);

}  // namespace plat
