// The platform's text readers on damaged text: cut and flipped UTF-8, UTF-16 and
// 8-bit files. Every read stays within its buffer, every character is a valid code
// point, and reading ends at the end of the bytes.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "platform/files.h"
#include "platform/testing/mutations.h"
#include "platform/testing/test_support.h"
#include "platform/text_stream.h"

namespace plat {
namespace {

// Builds the inputs for both tests from three undamaged files: body without a mark, body behind EF
// BB BF, and UTF-16LE text behind FF FE. Bytes without a mark read as Windows-1252, so only the
// marked copy takes body through the UTF-8 decoder.
std::vector<test::Mutation> damagedTexts() {
    const std::string body =
        "line one\r\nzwei \xC3\xA4\xE2\x82\xAC\r\rthree\n\xF0\x9F\x98\x80 \xED\xA0\x80 \xC0\xAF end\r";
    std::string utf16;
    // Writes the low byte first, so U+20AC becomes AC 20. This holds only for characters below
    // U+10000, since anything above the low 16 bits is lost; the surrogates are therefore spelled
    // out as bytes below.
    for (const wchar_t c : std::wstring(L"a\u00E4\r\nb\u20AC\n")) utf16 += char(c & 0xFF), utf16 += char(c >> 8);
    // The length 10 is needed because the literal contains zero bytes, at which a plain conversion
    // would stop.
    utf16 += std::string("\x3D\xD8\x00\xDE\x00\xD8x\x00\x00\xDC", 10);  // pair, lone high, lone low
    std::vector<test::Mutation> out = test::mutateFile(body, 111, body.size(), 150, body.size());
    for (const auto& m : test::mutateFile("\xEF\xBB\xBF" + body, 112, 12, 150, 60)) out.push_back(m);
    for (const auto& m : test::mutateFile("\xFF\xFE" + utf16, 113, 40, 150, 40)) out.push_back(m);
    return out;
}

// WEOF fails this check too, being far above 0x10FFFF.
bool validCharacter(wint_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

TEST(TextReadersRobustness, TextReaderOnDamagedText) {
    test::TempDir dir;
    const std::wstring path = dir.wideFile("t.txt");
    for (const auto& m : damagedTexts()) {
        SCOPED_TRACE(m.name);
        test::writeBytes(dir.file("t.txt"), m.bytes);
        TextReader file;
        ASSERT_TRUE(file.open(path.c_str()));
        wchar_t buffer[5];
        size_t characters = 0;
        while (file.getLine(buffer, 5)) {
            EXPECT_LT(wcslen(buffer), 5u);
            characters += wcslen(buffer);
        }
        // Each character takes at least one byte of input, so a higher total would mean text read
        // twice or made up.
        EXPECT_LE(characters, m.bytes.size());
        TextReader memory;
        memory.openBytes(m.bytes);
        std::wstring line;
        size_t lines = 0;
        while (memory.readLine(line)) {
            for (const wchar_t c : line) EXPECT_TRUE(validCharacter(wint_t(c))) << unsigned(c);
            // The bound turns a reader that stops advancing into a failed test instead of an
            // endless loop.
            ASSERT_LE(++lines, m.bytes.size());
        }
    }
}

TEST(TextReadersRobustness, TextStreamOnDamagedText) {
    test::TempDir dir;
    const std::wstring path = dir.wideFile("t.txt");
    for (const auto& m : damagedTexts()) {
        SCOPED_TRACE(m.name);
        test::writeBytes(dir.file("t.txt"), m.bytes);
        for (const auto mode : {TextStream::Mode::ReadText, TextStream::Mode::ReadBytes}) {
            TextStream stream;
            ASSERT_TRUE(stream.open(path.c_str(), mode));
            size_t count = 0;
            if (mode == TextStream::Mode::ReadText) {
                for (wint_t c; (c = stream.getChar()) != WEOF;) {
                    EXPECT_TRUE(validCharacter(c)) << unsigned(c);
                    ASSERT_LE(++count, m.bytes.size());
                }
            } else {
                while (stream.getByte() >= 0) ASSERT_LE(++count, m.bytes.size());
            }
            // Reading has just hit the end, so this also covers recovery from it. With a mark in
            // ReadText mode the offset 1 lies inside the mark and is moved to its end.
            EXPECT_TRUE(stream.seek(1));
            stream.getChar();
            EXPECT_EQ(stream.size(), int64_t(m.bytes.size()));
        }
    }
}

}  // namespace
}  // namespace plat
