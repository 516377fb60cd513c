/*
 * Converts between wide strings, whose elements are each taken as a whole code point, and UTF-8,
 * UTF-16 or Windows-1252. The Unicode conversions report no errors: surrogates without a partner
 * and malformed sequences turn into U+FFFD, while the Windows-1252 encoder writes '?'. decodeText
 * and encodeText choose the conversion from a TextEncoding, which detectByteOrderMark can supply.
 * The decoders keep a byte order mark as a character, so a caller has to skip the reported length
 * first.
 */
#include "platform/text.h"

#include <cwchar>

namespace plat {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t kAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

void appendUtf8(std::string& out, char32_t c) {
    // Replaced before the length is chosen, so the branches below only ever write well-formed
    // UTF-8. U+20AC takes the three-byte branch and becomes E2 82 AC.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string utf8FromWide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) appendUtf8(out, char32_t(c));
    return out;
}

// Decodes the character at pos, which must be less than the size, and returns the bytes it used.
// That is at least 1 even for bad input, so a loop such as the one in wideFromUtf8 always
// advances.
size_t decodeUtf8Char(std::string_view bytes, size_t pos, char32_t* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    const unsigned char b = p[pos];
    if (b < 0x80) {
        *out = b;
        return 1;
    }
    int extra;
    char32_t c, minimum;
    // The lead byte's top bits give the number of continuation bytes. minimum is the smallest
    // value that needs this length and exposes overlong forms: C0 80 decodes to 0, below 0x80, and
    // is replaced.
    if ((b & 0xE0) == 0xC0) {
        extra = 1, c = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, c = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, c = b & 0x07, minimum = 0x10000;
    } else {
        *out = kReplacement;
        return 1;
    }
    int k = 1;
    // k counts the bytes used so far. E2 82 AC builds 0x2, 0x82, 0x20AC and ends with k = 3; E2 82
    // 41 stops at k = 2, giving U+FFFD, and the 41 is decoded next as 'A'.
    for (; k <= extra && pos + k < n && (p[pos + k] & 0xC0) == 0x80; ++k) c = (c << 6) | (p[pos + k] & 0x3F);
    // A sequence that is cut short takes its lead byte and the continuation bytes
    // it had; the byte that broke it starts the next character.
    if (k <= extra || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    *out = c;
    return size_t(k);
}

std::wstring wideFromUtf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c;
        i += decodeUtf8Char(text, i, &c);
        out += wchar_t(c);
    }
    return out;
}

// Formats by trying ever larger buffers: 1024 characters, then four times as many, up to 2^24 on
// the eighth try. A bad format runs through all of them before ok turns false, so ok is what tells
// failure from a text that is really empty.
std::wstring formatWide(const wchar_t* format, va_list args, bool* ok) {
    if (ok) *ok = true;
    std::wstring buffer(1024, L'\0');
    for (;;) {
        va_list copy;
        // Each try uses up its argument list, so every round needs a fresh copy of args.
        va_copy(copy, args);
        const int n = vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n >= 0) {
            // n leaves out the terminating null, so this trims the buffer to the text alone.
            buffer.resize(size_t(n));
            return buffer;
        }
        // -1 means "does not fit" or "bad format"; stop growing at a size no text reaches.
        if (buffer.size() >= (size_t(1) << 24)) {
            if (ok) *ok = false;
            return {};
        }
        buffer.resize(buffer.size() * 4);
    }
}

wchar_t wideFromAnsiChar(unsigned char c) {
    if (c >= 0x80 && c < 0xA0) {
        const char16_t u = kAnsiHigh[c - 0x80];
        return u ? wchar_t(u) : wchar_t(c);  // undefined bytes map to the C1 control of the same value
    }
    return wchar_t(c);
}

int ansiFromWideChar(wchar_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return int(c);
    for (int i = 0; i < 32; ++i) {
        if (kAnsiHigh[i] == char16_t(c) && kAnsiHigh[i] != 0) return 0x80 + i;
    }
    // Mirrors wideFromAnsiChar, so undefined bytes survive a round trip: 0x81 becomes U+0081 and
    // comes back. U+0080 gets -1, since byte 0x80 stands for U+20AC.
    if (c >= 0x80 && c < 0xA0 && kAnsiHigh[c - 0x80] == 0) return int(c);
    return -1;
}

bool isAnsiText(std::wstring_view text) {
    for (wchar_t c : text)
        if (ansiFromWideChar(c) < 0) return false;
    return true;
}

// Writes one byte per character, so the length is kept but a '?' cannot be turned back. Callers
// that must not lose text ask isAnsiText first.
std::string ansiFromWide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        const int b = ansiFromWideChar(c);
        out += b < 0 ? '?' : char(b);
    }
    return out;
}

std::wstring wideFromAnsi(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) out += wideFromAnsiChar(static_cast<unsigned char>(c));
    return out;
}

std::u16string utf16FromWide(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        char32_t c = char32_t(w);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
        if (c >= 0x10000) {
            // The 20 bits left after the subtraction are split in two halves of ten: U+1F600
            // leaves 0xF600, whose halves 0x3D and 0x200 give D83D DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

std::wstring wideFromUtf16(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // A high surrogate counts only with a low one right after it. Otherwise it alone is
        // replaced, and the next unit is decoded on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += wchar_t(0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out += wchar_t(kReplacement);
        } else {
            out += wchar_t(u);
        }
    }
    return out;
}

std::string utf16leBytesFromWide(std::wstring_view text) {
    const std::u16string units = utf16FromWide(text);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out += char(u & 0xFF);
        out += char(u >> 8);
    }
    return out;
}

std::wstring wideFromUtf16leBytes(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // A last odd byte is dropped: five bytes give two units.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Without the unsigned casts, a byte of 0x80 or more could be sign-extended and spoil the
        // other half of the unit.
        units += char16_t(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return wideFromUtf16(units);
}

std::wstring decodeText(std::string_view bytes, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8: return wideFromUtf8(bytes);
        case TextEncoding::Utf16le: return wideFromUtf16leBytes(bytes);
        case TextEncoding::Ansi: break;
    }
    return wideFromAnsi(bytes);
}

std::string encodeText(std::wstring_view text, TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::Utf8: return utf8FromWide(text);
        case TextEncoding::Utf16le: return utf16leBytesFromWide(text);
        case TextEncoding::Ansi: break;
    }
    return ansiFromWide(text);
}

// Without a mark the answer is Ansi with length 0, so unmarked UTF-8 is reported as Ansi too.
// markLength may be null.
TextEncoding detectByteOrderMark(std::string_view head, size_t* markLength) {
    size_t length = 0;
    TextEncoding encoding = TextEncoding::Ansi;
    if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") {
        encoding = TextEncoding::Utf8, length = 3;
    } else if (head.size() >= 2 && head.substr(0, 2) == "\xFF\xFE") {
        encoding = TextEncoding::Utf16le, length = 2;
    }
    if (markLength) *markLength = length;
    return encoding;
}

std::string encodeTextCrLf(std::wstring_view text, TextEncoding encoding) {
    std::wstring translated;
    translated.reserve(text.size() + 16);
    for (wchar_t c : text) {
        // Added before encoding, so that in UTF-16 the carriage return is a full two-byte unit:
        // "\n" becomes 0D 00 0A 00. The text should hold bare "\n", as an existing "\r\n" would
        // gain a second "\r".
        if (c == L'\n') translated += L'\r';
        translated += c;
    }
    return encodeText(translated, encoding);
}

}  // namespace plat
