/*
 * Runs the file helpers against real files in a temporary folder that each test creates for
 * itself, so no test relies on another's leftovers. Helpers receive wide paths with backslashes,
 * while contents are prepared and checked through the POSIX path of the same folder, so a passing
 * check also covers the path mapping. The tests go from single-file queries and operations,
 * through the folder walk with a recording callback, to text streams written and read back byte by
 * byte or line by line.
 */
#include "common/utils/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utime.h>
#include <vector>

#include "common/utils/paths.h"
#include "platform/files.h"
#include "platform/testing/test_support.h"

using plat::test::readBytes;
using plat::test::TempDir;
using plat::test::writeBytes;

namespace {

// The folder as Windows-style text: the temporary folder's POSIX path passes
// through the path mapping unchanged, with '\' between its parts.
std::wstring folderOf(const TempDir& dir) { return dir.widePath(); }
std::wstring fileIn(const TempDir& dir, const wchar_t* name) { return dir.widePath() + L"\\" + name; }

// Sets access and modification time to the same whole second, so the time tests don't depend on
// the clock or on how fast two files are written.
void setModTime(const std::string& path, time_t when) {
    struct utimbuf times {when, when};
    utime(path.c_str(), &times);
}

}  // namespace

TEST(FileTest, ExistenceWithWildcards) {
    TempDir dir;
    writeBytes(dir.file("scan1.las"), "x");
    // A folder whose name fits the pattern "sub*": the cases below expect 0 for it, since a folder
    // does not count as an existing file.
    std::filesystem::create_directory(dir.file("sub.las.d"));

    struct Case {
        const wchar_t* name;
        int exists;
    } cases[] = {{L"scan1.las", 1}, {L"scan2.las", 0}, {L"*.LAS", 1}, {L"scan?.las", 1},
                 {L"*.txt", 0},     {L"sub.las.d", 0}, {L"sub*", 0}};
    // "*.LAS" finds scan1.las, so a pattern matches without regard to case even on a
    // case-sensitive file system.
    for (const Case& c : cases) EXPECT_EQ(FileExists(fileIn(dir, c.name).c_str()), c.exists) << c.name;
    EXPECT_EQ(FileExists(L""), 0);

    // FolderExists has three results: 2 for a drive root or an empty text, 1 for a folder found on
    // disk, 0 for a plain file or a missing name.
    EXPECT_EQ(FolderExists(L"C:\\"), 2);
    EXPECT_EQ(FolderExists(L"C:"), 2);
    EXPECT_EQ(FolderExists(L""), 2);
    // A trailing backslash must not hide an existing folder.
    EXPECT_EQ(FolderExists((fileIn(dir, L"sub.las.d") + L"\\").c_str()), 1);
    EXPECT_EQ(FolderExists(fileIn(dir, L"scan1.las").c_str()), 0);
    EXPECT_EQ(FolderExists(fileIn(dir, L"missing").c_str()), 0);
}

TEST(FileTest, CopyMoveDeleteAndSize) {
    TempDir dir;
    writeBytes(dir.file("a.bin"), std::string(1000, 'a'));
    writeBytes(dir.file("b.bin"), "bb");
    const std::wstring a = fileIn(dir, L"a.bin"), b = fileIn(dir, L"b.bin"), c = fileIn(dir, L"c.bin");

    EXPECT_EQ(FileSize(a.c_str()), 1000);
    // A missing file and a folder both give 0, so a size of 0 does not tell whether a file exists.
    EXPECT_EQ(FileSize(c.c_str()), 0);
    EXPECT_EQ(FileSize(folderOf(dir).c_str()), 0);

    // Copy and move take the target first and the source second: here b receives the 1000 bytes of
    // a.
    EXPECT_EQ(FileCopy(b.c_str(), a.c_str()), 1);  // replaces
    EXPECT_EQ(readBytes(dir.file("b.bin")), std::string(1000, 'a'));
    // Puts the short contents back, so that a move that wrongly replaced b would show up in the
    // next comparison.
    writeBytes(dir.file("b.bin"), "bb");
    EXPECT_EQ(FileMove(b.c_str(), a.c_str()), 0);  // keeps an existing target
    EXPECT_EQ(readBytes(dir.file("b.bin")), "bb");
    // c does not exist yet, so this move succeeds and takes a away; the later steps rely on that.
    EXPECT_EQ(FileMove(c.c_str(), a.c_str()), 1);
    EXPECT_EQ(FileExists(a.c_str()), 0);
    EXPECT_EQ(FileSize(c.c_str()), 1000);
    EXPECT_EQ(FileDelete(c.c_str()), 1);
    EXPECT_EQ(FileDelete(c.c_str()), 0);
    // The source was moved away above, so the copy reports failure.
    EXPECT_EQ(FileCopy(c.c_str(), a.c_str()), 0);
}

TEST(FileTest, TimesAndComparison) {
    TempDir dir;
    writeBytes(dir.file("old"), "o");
    writeBytes(dir.file("new"), "n");
    setModTime(dir.file("old"), 1600000000);
    setModTime(dir.file("new"), 1700000000);
    const std::wstring oldFile = fileIn(dir, L"old"), newFile = fileIn(dir, L"new"), missing = fileIn(dir, L"none");

    // The result is 1 when the second file is newer and -1 when the first one is.
    EXPECT_EQ(FileTimeCompare(oldFile.c_str(), newFile.c_str()), 1);
    EXPECT_EQ(FileTimeCompare(newFile.c_str(), oldFile.c_str()), -1);
    EXPECT_EQ(FileTimeCompare(newFile.c_str(), newFile.c_str()), 0);
    // A missing file compares as 0, the same answer as for equal times.
    EXPECT_EQ(FileTimeCompare(newFile.c_str(), missing.c_str()), 0);
    EXPECT_EQ(FileModTime32(newFile.c_str()), 1700000000u);
    EXPECT_EQ(FileModTime32(missing.c_str()), 0u);

    // The expected fields come from localtime_r on the same instant, so the test holds in whatever
    // time zone it runs.
    const time_t when = 1700000000;
    struct tm local {};
    localtime_r(&when, &local);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    EXPECT_EQ(FileTime(&year, &month, &day, &hour, &minute, &second, newFile.c_str(), 1), 1);
    // struct tm counts years from 1900 and months from 0, while FileTime delivers calendar
    // numbers.
    EXPECT_EQ(year, local.tm_year + 1900);
    EXPECT_EQ(month, local.tm_mon + 1);
    EXPECT_EQ(day, local.tm_mday);
    EXPECT_EQ(hour * 3600 + minute * 60 + second, local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    // Outputs that are null are skipped, so a caller can ask for the year alone.
    EXPECT_EQ(FileTime(&year, nullptr, nullptr, nullptr, nullptr, nullptr, newFile.c_str(), 0), 1);
    EXPECT_EQ(FileTime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, missing.c_str(), 1), 0);
}

namespace {
// Travels through FileWalk as the user pointer: record appends to it, and the test reads it after
// the walk returns.
struct WalkLog {
    std::vector<std::wstring> paths;
    int stopAt = 0;  // the call that returns 5; 0 never
};

// The walk goes on while this returns 0; another value ends it and becomes the result of FileWalk.
int record(const wchar_t* path, void* user) {
    auto* log = static_cast<WalkLog*>(user);
    // Logged before the stop test, so the count includes the current call: with stopAt 3 the third
    // path is stored and then 5 is returned.
    log->paths.push_back(path);
    return int(log->paths.size()) == log->stopAt ? 5 : 0;
}
}  // namespace

TEST(FileWalkTest, VisitsFilesThenSubFolders) {
    TempDir dir;
    for (const char* name : {"a.las", "b.las", "c.las", "d.txt"}) writeBytes(dir.file(name), "x");
    std::filesystem::create_directories(dir.file("sub/deeper"));
    std::filesystem::create_directories(dir.file(".hidden"));
    writeBytes(dir.file("sub/e.las"), "x");
    writeBytes(dir.file("sub/deeper/f.las"), "x");
    writeBytes(dir.file(".hidden/g.las"), "x");

    WalkLog flat;
    // The start folder has a trailing backslash here and none in the walks below; both forms are
    // accepted.
    EXPECT_EQ(FileWalk(record, (folderOf(dir) + L"\\").c_str(), L"*.las", 0, &flat), 0);
    EXPECT_EQ(flat.paths.size(), 3u);
    for (const std::wstring& path : flat.paths) EXPECT_EQ(path.rfind(folderOf(dir) + L"\\", 0), 0u) << path;

    WalkLog deep;
    EXPECT_EQ(FileWalk(record, folderOf(dir).c_str(), L"*.las", 1, &deep), 0);
    // Three files at the top plus e.las and f.las. The assertion must be fatal because the next
    // lines index up to 4.
    ASSERT_EQ(deep.paths.size(), 5u);  // not the hidden folder's file
    // Entries 0 to 2 are the top folder's files, whose order among themselves is left open; a
    // folder's own files come before those of its subfolders.
    EXPECT_EQ(deep.paths[3], folderOf(dir) + L"\\sub\\e.las");
    EXPECT_EQ(deep.paths[4], folderOf(dir) + L"\\sub\\deeper\\f.las");

    WalkLog stop;
    stop.stopAt = 3;
    EXPECT_EQ(FileWalk(record, folderOf(dir).c_str(), L"*.las", 1, &stop), 5);
    EXPECT_EQ(stop.paths.size(), 3u);

    WalkLog none;
    // A missing start folder gives 0 without a single call, just like a folder where nothing
    // matches.
    EXPECT_EQ(FileWalk(record, fileIn(dir, L"missing").c_str(), L"*.*", 1, &none), 0);
    EXPECT_TRUE(none.paths.empty());
}

TEST(FileWalkTest, LongNamesNeverOverflowThePathBuffer) {
    TempDir dir;
    // Folders nest until their path passes 400 characters: the walk skips what
    // does not fit instead of overrunning a buffer.
    std::string folder = dir.path();
    // Each round adds 61 characters and one file. From a path of 20 characters, seven rounds reach
    // 447, so seven files exist and the deepest paths are the ones at risk.
    while (folder.size() < 420) {
        folder += "/" + std::string(60, 'd');
        std::filesystem::create_directory(folder);
        writeBytes(folder + "/f.las", "x");
    }
    WalkLog log;
    EXPECT_EQ(FileWalk(record, folderOf(dir).c_str(), L"*.las", 1, &log), 0);
    EXPECT_FALSE(log.paths.empty());
    // Strictly less than kPathChars, which leaves room for the terminating null.
    for (const std::wstring& path : log.paths) EXPECT_LT(path.size(), size_t(kPathChars));
    // Fewer than seven paths means that at least one file was left out for its length.
    EXPECT_LT(log.paths.size(), 7u);

    // Already the start folder fills kPathChars characters without its terminator; the walk must
    // return 0 rather than copy it.
    const std::wstring tooLong(kPathChars, L'x');
    EXPECT_EQ(FileWalk(record, tooLong.c_str(), L"*.*", 0, &log), 0);
}

TEST(TextStreamTest, WritesUnicodeAndEightBitText) {
    TempDir dir;
    TextStream* out = TextFileCreate(fileIn(dir, L"u.txt").c_str(), 1);
    ASSERT_NE(out, nullptr);
    FileWriteText(out, L"\u00e4b");
    FileWriteNewline(out);
    // Two bytes of byte order mark, four for the two characters and four for CR LF in UTF-16.
    EXPECT_EQ(FileStreamSize(out), 2 + 4 + 4);
    EXPECT_EQ(TextFileClose(out), 1);
    // The length 10 is given because the literal contains null bytes, at the first of which the
    // string would otherwise end.
    EXPECT_EQ(readBytes(dir.file("u.txt")), std::string("\xFF\xFE\xE4\0b\0\r\0\n\0", 10));

    out = TextFileCreate(fileIn(dir, L"a.txt").c_str(), 0);
    ASSERT_NE(out, nullptr);
    // In a field of 5, mode 2 aligns right, 1 centres with the odd blank on the right, and 0
    // aligns left. The three fields and CR LF make the 17 bytes compared below.
    FileWriteField(out, L"ab", 5, 2);
    FileWriteField(out, L"ab", 5, 1);
    FileWriteField(out, L"ab", 5, 0);
    FileWriteNewline(out);
    // Asks for more than the limit: 799 characters are written, not 1000.
    FileWriteRule(out, 1000);
    FileWriteText(out, L"\u20ac");
    TextFileClose(out);
    const std::string bytes = readBytes(dir.file("a.txt"));
    EXPECT_EQ(bytes.substr(0, 17), "   ab ab  ab   \r\n");
    // The euro sign becomes the single byte 0x80, as in Windows code page 1252.
    EXPECT_EQ(bytes.substr(17), std::string(799, '=') + "\x80");
    EXPECT_EQ(TextFileCreate(L"/nonexistent-folder/x.txt", 0), nullptr);
    EXPECT_EQ(TextFileClose(nullptr), 0);
}

TEST(TextStreamTest, ReadsLinesOverEveryLineEnd) {
    TempDir dir;
    writeBytes(dir.file("lines.txt"), "one  \r\ntwo\rthree\nfour \t\r\n\r\nlast");
    // The text is pure ASCII, so the wide and the narrow reader must deliver the same lines.
    for (int narrow : {0, 1}) {
        SCOPED_TRACE(narrow);
        TextStream* in = narrow ? TextFileOpenNarrow(fileIn(dir, L"lines.txt").c_str())
                                : TextFileOpen(fileIn(dir, L"lines.txt").c_str());
        ASSERT_NE(in, nullptr);
        std::vector<std::wstring> lines;
        wchar_t buffer[64];
        while (FileReadLine(buffer, 64, in, narrow)) lines.push_back(buffer);
        // A lone CR does not end a line of a text stream; trailing blanks go.
        EXPECT_EQ(lines, (std::vector<std::wstring>{L"one", L"two\rthree", L"four", L"", L"last"}));
        // Reading again at the end keeps returning 0, and the rewind that follows must clear that
        // state.
        EXPECT_EQ(FileReadLine(buffer, 64, in, narrow), 0);
        FileStreamRewind(in);
        EXPECT_EQ(FileReadLine(buffer, 64, in, narrow), 1);
        EXPECT_STREQ(buffer, L"one");
        // The first line takes 7 bytes, "one", two blanks, CR and LF, so offset 7 is the start of
        // "two". A result of 0 means success here.
        EXPECT_EQ(FileStreamSeek(in, 7), 0);
        EXPECT_EQ(FileReadLine(buffer, 64, in, narrow), 1);
        EXPECT_STREQ(buffer, L"two\rthree");
        EXPECT_EQ(FileStreamSize(in), 31);
        TextFileClose(in);
    }
    EXPECT_EQ(TextFileOpen(fileIn(dir, L"missing.txt").c_str()), nullptr);
    EXPECT_EQ(FileStreamSeek(nullptr, 3), 0);
}

TEST(TextStreamTest, ReadsByByteOrderMark) {
    TempDir dir;
    struct Case {
        const char* name;
        // A std::string with its own length, since the UTF-16 case contains null bytes.
        std::string bytes;
    } cases[] = {
        {"utf16.txt", std::string("\xFF\xFE\xE4\0x\0\r\0\n\0", 10)},
        {"utf8.txt", "\xEF\xBB\xBF\xC3\xA4x\r\n"},
        {"ansi.txt", "\xE4x\n"},
    };
    // All three files hold the same two characters: the first is E4 00 in UTF-16, C3 A4 in UTF-8
    // and E4 in the unmarked file.
    for (const Case& c : cases) {
        writeBytes(dir.file(c.name), c.bytes);
        TextStream* in = TextFileOpen(plat::widePath(dir.file(c.name)).c_str());
        ASSERT_NE(in, nullptr);
        wchar_t buffer[16];
        ASSERT_EQ(FileReadLineW(buffer, 16, in), 1) << c.name;
        EXPECT_STREQ(buffer, L"\u00e4x") << c.name;
        FileStreamRewind(in);  // the mark is not read as text
        ASSERT_EQ(FileReadLineW(buffer, 16, in), 1);
        EXPECT_STREQ(buffer, L"\u00e4x") << c.name;
        TextFileClose(in);
    }
}

TEST(TextStreamTest, NarrowLinesWidenByteByByteAndLongLinesStayBounded) {
    TempDir dir;
    writeBytes(dir.file("latin.txt"), "\x80\xE4\n" + std::string(50, 'x') + "\nend");
    TextStream* in = TextFileOpenNarrow(fileIn(dir, L"latin.txt").c_str());
    ASSERT_NE(in, nullptr);
    // Room for 20 characters and the terminator, so the line of 50 has to be cut.
    wchar_t buffer[21];
    ASSERT_EQ(FileReadLine(buffer, 21, in, 1), 1);
    // The narrow reader keeps 0x80 as character 0x80 and does not turn it into the euro sign.
    EXPECT_EQ(buffer[0], wchar_t(0x80));
    EXPECT_EQ(buffer[1], wchar_t(0xE4));
    ASSERT_EQ(FileReadLine(buffer, 21, in, 1), 1);
    EXPECT_EQ(std::wstring(buffer), std::wstring(20, L'x'));
    TextFileClose(in);
}

TEST(TextStreamTest, ReadsWords) {
    TempDir dir;
    writeBytes(dir.file("words.txt"), "  alpha\tbeta\r\n  gammadelta ");
    TextStream* in = TextFileOpen(fileIn(dir, L"words.txt").c_str());
    ASSERT_NE(in, nullptr);
    // The 5 passed below counts letters without the terminator, hence six elements.
    wchar_t word[6];
    EXPECT_EQ(FileReadWord(word, 5, in), 5);
    EXPECT_STREQ(word, L"alpha");
    EXPECT_EQ(FileReadWord(word, 5, in), 4);
    EXPECT_STREQ(word, L"beta");
    EXPECT_EQ(FileReadWord(word, 5, in), 5);
    EXPECT_STREQ(word, L"gamma");
    // "gammadelta" was cut to five letters; its rest is dropped and not handed out as a further
    // word.
    EXPECT_EQ(FileReadWord(word, 5, in), 0);
    TextFileClose(in);
}
