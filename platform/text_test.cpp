#include <gtest/gtest.h>

#include "platform/text.h"

using namespace plat;

TEST(Text, Utf8RoundTripsEveryPlane) {
    const std::wstring text = L"a\u00e9\u20ac\U0001F600z";
    const std::string utf8 = utf8FromWide(text);
    EXPECT_EQ(utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    EXPECT_EQ(wideFromUtf8(utf8), text);
}

TEST(Text, MalformedUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* bytes;
        std::wstring expected;
    } cases[] = {
        {"a\x80z", L"a\uFFFDz"},             // stray continuation byte
        {"a\xC3", L"a\uFFFD"},               // truncated at the end
        {"\xC0\xAF", L"\uFFFD"},             // overlong form of '/'
        {"\xED\xA0\x80", L"\uFFFD"},         // encoded surrogate
        {"\xE2\x82z", L"\uFFFDz"},           // cut short before an ASCII byte
    };
    for (const Case& c : cases) EXPECT_EQ(wideFromUtf8(c.bytes), c.expected) << c.bytes;
}

TEST(Text, AnsiIsWindows1252) {
    EXPECT_EQ(ansiFromWide(L"\u20ac\u00e9\u2019"), "\x80\xE9\x92");
    EXPECT_EQ(wideFromAnsi("\x80\xE9\x92"), L"\u20ac\u00e9\u2019");
    EXPECT_EQ(ansiFromWide(L"\u4e2d"), "?");  // no code in the code page
    EXPECT_EQ(wideFromAnsiChar(0x81), L'\x81');  // undefined byte passes through
    EXPECT_TRUE(isAnsiText(L"plain \u20ac\u00e9\u2019"));
    EXPECT_TRUE(isAnsiText(L""));
    EXPECT_FALSE(isAnsiText(L"ply_\u03a9"));
    EXPECT_FALSE(isAnsiText(L"a\U0001F600"));
}

TEST(Text, Utf16leBytesWithSurrogates) {
    const std::wstring text = L"A\U0001F600";
    const std::string bytes = utf16leBytesFromWide(text);
    EXPECT_EQ(bytes, std::string("A\0\x3D\xD8\x00\xDE", 6));
    EXPECT_EQ(wideFromUtf16leBytes(bytes), text);
    EXPECT_EQ(wideFromUtf16(u"\xD800x"), L"\uFFFDx");  // lone high surrogate
}

TEST(Text, ByteOrderMarkDetection) {
    struct Case {
        std::string head;
        TextEncoding encoding;
        size_t mark;
    } cases[] = {
        {"\xEF\xBB\xBF" "abc", TextEncoding::Utf8, 3},
        {"\xFF\xFE" "a\0", TextEncoding::Utf16le, 2},
        {"abc", TextEncoding::Ansi, 0},
        {"\xEF\xBB", TextEncoding::Ansi, 0},  // too short for a mark
        {"\xFE\xFF", TextEncoding::Ansi, 0},  // big-endian mark is not one we read
        {"", TextEncoding::Ansi, 0},
    };
    for (const Case& c : cases) {
        size_t mark = 99;
        EXPECT_EQ(detectByteOrderMark(c.head, &mark), c.encoding);
        EXPECT_EQ(mark, c.mark);
    }
}
