// The utility library's readers on damaged input: buffered input files read in
// every way past their end, text files with broken encodings and endless lines,
// settings_path.txt of any content, and the number and angle parsers on random
// text. Every call returns within its buffer and reports what it could read.
#include <gtest/gtest.h>

#include <cwchar>
#include <random>
#include <string>

#include "common/utils/buffered_file.h"
#include "common/utils/files.h"
#include "common/utils/numbers.h"
#include "common/utils/paths.h"
#include "common/utils/settings_path.h"
#include "platform/testing/mutations.h"
#include "platform/text.h"
#include "platform/testing/test_support.h"

namespace {

// A text of awkward bytes: every kind of line end, UTF-8 lead bytes without their
// continuation, a UTF-16 surrogate half, NUL and long runs.
std::string awkwardText() {
    std::string text = "first line\r\nsecond\rthird\n\n\xC3\xA4\xE2\x82\xAC \xF0\x9F\x98\x80 cut \xE2\x82 x\xC3\n";
    // The length is explicit because construction from the pointer alone would stop at the first
    // NUL. It is 9 for the eight bytes written plus the literal's own terminator, which adds a
    // third NUL.
    text += std::string("\0\0 nul\r\n", 9);
    text += std::string(3000, 'w') + "\r\n" + std::string(500, ' ') + "tail";
    return text;
}

TEST(UtilsReadersRobustness, BufferedInputReadsPastTheEnd) {
    plat::test::TempDir dir;
    const std::string valid = awkwardText();
    const std::wstring path = dir.wideFile("in.bin");
    for (const auto& m : plat::test::mutateFile(valid, 101, 40, 60, valid.size())) {
        SCOPED_TRACE(m.name);
        plat::test::writeBytes(dir.file("in.bin"), m.bytes);
        for (const int bits : {0, 1}) {
            InpFileRec in;
            ASSERT_NE(InpFileOpen(&in, 1, path.c_str(), bits, 0), 0);
            // Far shorter than the run of 3000 letters, so such a line has to be cut to at most 15
            // characters and a terminator.
            char line[16];
            int64_t lines = 0;
            while (InpFileReadLine(line, sizeof line, &in)) {
                EXPECT_LT(strlen(line), sizeof line);
                ++lines;
            }
            // Each successful read is expected to use up at least one byte, so there can't be more
            // lines than bytes.
            EXPECT_LE(lines, int64_t(m.bytes.size()));
            // The loop above has read to the end, so the block and bit reads need a seek back. In
            // a variant of 3 bytes or fewer this position already has nothing after it, which is
            // why the block read is only checked against its upper limit.
            InpFileSeek(&in, 3);
            uint8_t block[100];
            EXPECT_LE(InpFileRead(block, sizeof block, &in), int64_t(sizeof block));
            uint32_t value32;
            uint16_t value16;
            uint8_t value8;
            InpFileBits32(&value32, 13, &in);
            InpFileBits16(&value16, 16, &in);
            InpFileBits8(&value8, 3, &in);
            // Ten bytes past the end nothing is left to read, so the block read must give 0 bytes
            // and the single byte read must report failure.
            InpFileSeek(&in, int64_t(m.bytes.size()) + 10);
            EXPECT_EQ(InpFileRead(block, sizeof block, &in), 0);
            EXPECT_EQ(InpFileGetByte(&value8, &in), 0);
            // No data is expected at a negative position. What counts is that the read returns and
            // that the file can still be closed with result 1.
            InpFileSeek(&in, -5);
            InpFileRead(block, sizeof block, &in);
            EXPECT_EQ(InpFileClose(&in), 1);
        }
    }
}

TEST(UtilsReadersRobustness, TextFilesWithBrokenEncodings) {
    plat::test::TempDir dir;
    const std::wstring path = dir.wideFile("t.txt");
    const std::string body = awkwardText();
    std::vector<plat::test::Mutation> variants = plat::test::mutateFile(body, 102, 40, 60, body.size());
    // These are the marks of UTF-8 and little-endian UTF-16. The body stays 8-bit text, so after
    // the UTF-16 mark its bytes pair up into unrelated code units.
    for (const std::string mark : {"\xEF\xBB\xBF", "\xFF\xFE"})
        for (const auto& m : plat::test::mutateFile(mark + body, 103, 8, 60, 40))
            variants.push_back({"marked " + m.name, m.bytes});
    variants.push_back({"lone high surrogate", "\xFF\xFE\x00\xD8"});
    variants.push_back({"high surrogate then text", "\xFF\xFE\x00\xD8x\0y\0"});
    // One byte after the mark is only half a UTF-16 code unit.
    variants.push_back({"odd UTF-16 byte", "\xFF\xFEx"});
    for (const auto& m : variants) {
        SCOPED_TRACE(m.name);
        plat::test::writeBytes(dir.file("t.txt"), m.bytes);
        // The same flag picks the open function and goes to FileReadLine, so the two agree on how
        // the stream is read.
        for (const int narrow : {0, 1}) {
            TextStream* stream = narrow ? TextFileOpenNarrow(path.c_str()) : TextFileOpen(path.c_str());
            ASSERT_TRUE(stream);
            wchar_t line[8];
            int64_t lines = 0;
            while (FileReadLine(line, 8, stream, narrow)) {
                EXPECT_LT(wcslen(line), 8u);
                ++lines;
            }
            EXPECT_LE(lines, int64_t(m.bytes.size()));
            // The line loop has used up the stream, so without this seek the word loop would have
            // nothing to read.
            FileStreamSeek(stream, 1);
            // FileReadWord gets its count without the terminator and FileReadLine gets it with the
            // terminator, hence six elements for a count of 5 here and eight for 8 above.
            wchar_t word[6];
            while (FileReadWord(word, 5, stream)) EXPECT_LE(wcslen(word), 5u);
            TextFileClose(stream);
        }
    }
}

TEST(UtilsReadersRobustness, SettingsPathOfAnyContent) {
    plat::test::TempDir dir;
    const std::wstring folder = dir.widePath();
    const std::string valid = "D:\\Settings\\Lumivex \\ \r\nsecond line\r\n";
    auto variants = plat::test::mutateFile(valid, 104, valid.size(), 200, valid.size());
    variants.push_back({"a line longer than a path", std::string(5000, 'p') + "\r\n"});
    variants.push_back({"only backslashes", std::string(600, '\\')});
    // SettingsPathRead trims backslashes and blanks in turn, so this line takes more than one
    // round and ends up empty.
    variants.push_back({"backslashes and blanks", std::string(300, '\\') + std::string(300, ' ') + "\\"});
    for (const auto& m : variants) {
        SCOPED_TRACE(m.name);
        plat::test::writeBytes(dir.file("settings_path.txt"), m.bytes);
        wchar_t out[kPathChars];
        // The array has no initial value and a result of 0 leaves it that way, so it may be
        // examined only after success.
        if (SettingsPathRead(out, folder.c_str())) {
            EXPECT_LT(wcslen(out), size_t(kPathChars));
            EXPECT_GT(wcslen(out), 0u);
        }
    }
}

TEST(UtilsReadersRobustness, NumberAndAngleParsersOnRandomText) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(105);
    const std::wstring alphabet = L"0123456789+-.,eE:'\"dDNSWO \t\u00B0x";
    // Fixed edge cases: empty and sign-only text, exponents and 400-digit numbers outside the
    // range of a double, minutes and seconds of 99, too many parts, and words that the C library's
    // parsers accept as numbers.
    std::vector<std::wstring> texts = {L"",
                                       L"-",
                                       L".",
                                       L"1e99999",
                                       L"-1e-99999",
                                       std::wstring(400, L'9'),
                                       L"-" + std::wstring(400, L'9'),
                                       L"0." + std::wstring(400, L'0') + L"1",
                                       L"359:59:59.99999999",
                                       L"99999999999:99:99",
                                       L"1:2:3:4:5",
                                       L"12'34\"56",
                                       L"nan",
                                       L"inf"};
    for (int k = 0; k < 1500; ++k) {
        std::wstring text;
        const size_t length = rng() % 24;
        for (size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
        texts.push_back(text);
    }
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(plat::utf8FromWide(text));
        const wchar_t* t = text.c_str();
        int32_t value;
        double degrees;
        // The commas only chain the calls. Their results are dropped, since random text has no
        // known right answer.
        NumStartTest(t), NumStartTestDot(t), NumStartTestSign(t), NumIsInteger(t, 1);
        EXPECT_LE(NumIntLength(t), int(text.size()));
        EXPECT_LE(NumLength(t), int(text.size()));
        NumFirstInt(&value, t), NumLastInt(&value, t);
        NumParseInt(t), NumParseDouble(t), NumParseDoubleComma(t);
        AngleIsDms(t), AngleIsPacked(t), AngleIsMinSec(t);
        AngleParseDms(t), AngleParsePacked(t), AngleParseMinSec(t), AngleParse(t);
        AngleParseConsole(&degrees, t);
        // The degree sign becomes two bytes in UTF-8, so the 8-bit function also meets bytes above
        // 127.
        const std::string narrow = plat::utf8FromWide(text);
        NumStartTestA(narrow.c_str());
    }
}

}  // namespace
