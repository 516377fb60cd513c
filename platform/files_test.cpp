/*
 * These tests check the platform file layer from outside: wide-path translation, text writing and
 * reading, whole-file operations, positioned reads, mapped writing and file locks. The ones that
 * need files work in a TempDir of their own. The text tests set raw bytes against decoded text, so
 * a mistake shared by writer and reader cannot cancel itself out. Drive roots, the UNC root and
 * environment variables outlive a single test, so the path tests put them back before they end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/testing/test_support.h"

using namespace plat;
using plat::test::readBytes;
using plat::test::TempDir;
using plat::test::writeBytes;

TEST(Paths, WindowsTextBecomesNativeOnlyAtOpen) {
    // The root is given with a trailing slash, yet the expected results hold just one slash at the
    // joint.
    setDriveRoot(L'D', "/mnt/data/");
    setUncRoot("/srv/unc");
    // C: has no root set here, so its paths start at "/". Drive letters match in either case, and
    // "D:rel.txt" is taken from the drive's root because there is no current directory per drive.
    // Relative paths stay relative, both kinds of slash are accepted, and non-ASCII letters come
    // out as UTF-8.
    struct Case {
        std::wstring path;
        std::string native;
    } cases[] = {
        {L"C:\\Program Files\\Zanth\\brsca.upf", "/Program Files/Zanth/brsca.upf"},
        {L"c:/mixed\\slashes", "/mixed/slashes"},
        {L"d:\\scans\\Block1.las", "/mnt/data/scans/Block1.las"},
        {L"D:rel.txt", "/mnt/data/rel.txt"},
        {L"\\\\server\\share\\p.prj", "/srv/unc/server/share/p.prj"},
        {L"octree\\a.oct", "octree/a.oct"},
        {L"/already/native", "/already/native"},
        {L"Caf\u00e9.txt", "Caf\xC3\xA9.txt"},
        {L"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(nativePath(c.path), c.native);
    // An empty root removes the mapping: D: falls back to "/" and UNC paths to "/net". This also
    // restores the state for later tests.
    setDriveRoot(L'D', "");
    setUncRoot("");
    EXPECT_EQ(nativePath(L"D:\\x"), "/x");
    EXPECT_EQ(nativePath(L"\\\\s\\x"), "/net/s/x");
}

TEST(Paths, DriveRootFromEnvironment) {
    setenv("KXR_DRIVE_Q", "/qroot", 1);
    EXPECT_EQ(nativePath(L"Q:\\a"), "/qroot/a");
    // The same path is converted again after the variable has gone, which shows that the first
    // answer is not kept for the drive.
    unsetenv("KXR_DRIVE_Q");
    EXPECT_EQ(nativePath(L"Q:\\a"), "/a");
}

TEST(TextWriter, EachEncodingByteExact) {
    TempDir dir;
    struct Case {
        // In the Ansi case é is the single byte E9 and the euro sign is 80, as in Windows-1252.
        // The UTF-16 text contains zero bytes, so its length must be given: 2 for the mark, 10 for
        // the first line and 6 for the second make 18.
        TextEncoding encoding;
        std::string expected;
    } cases[] = {
        {TextEncoding::Ansi, "x=\xE9\r\n\x80\r\n"},
        {TextEncoding::Utf8, "x=\xC3\xA9\r\n\xE2\x82\xAC\r\n"},
        {TextEncoding::Utf16le, std::string("\xFF\xFEx\0=\0\xE9\0\r\0\n\0\xAC\x20\r\0\n\0", 18)},
    };
    for (const Case& c : cases) {
        TextWriter w;
        // Each case reopens the same t.txt without append, so the comparison also fails if open
        // leaves bytes of the previous case behind.
        ASSERT_TRUE(w.open(dir.wideFile("t.txt").c_str(), c.encoding));
        EXPECT_TRUE(w.printf(L"%ls=%lc\n", L"x", L'\u00e9'));
        EXPECT_TRUE(w.write(L"\u20ac\n"));
        // The file is read back only after close, because written text may still sit in the
        // writer's buffer until then.
        ASSERT_TRUE(w.close());
        EXPECT_EQ(readBytes(dir.file("t.txt")), c.expected) << int(c.encoding);
    }
}

TEST(TextWriter, AppendToUtf16FileWritesNoSecondMark) {
    TempDir dir;
    const std::wstring path = dir.wideFile("a.txt");
    // The first round creates the file and writes the mark; the second, with a fresh writer, must
    // notice that the file already has content.
    for (int i = 0; i < 2; ++i) {
        TextWriter w;
        ASSERT_TRUE(w.open(path.c_str(), TextEncoding::Utf16le, /*append=*/true));
        w.write(L"a\n");
        ASSERT_TRUE(w.close());
    }
    // One mark and two lines of three 2-byte units give 2 + 6 + 6 = 14 bytes. The literal is split
    // after \xFE because the letter a would otherwise be read as another hex digit.
    EXPECT_EQ(readBytes(dir.file("a.txt")), std::string("\xFF\xFE" "a\0\r\0\n\0a\0\r\0\n\0", 14));
}

TEST(TextWriter, Utf8MarkOnRequest) {
    TempDir dir;
    TextWriter w;
    // UTF-8 output gets no mark by default, as the byte-exact test above shows, so it has to be
    // asked for.
    ASSERT_TRUE(w.open(dir.wideFile("m.txt").c_str(), TextEncoding::Utf8, false, TextWriter::Mark::Always));
    w.write(L"k");
    ASSERT_TRUE(w.close());
    EXPECT_EQ(readBytes(dir.file("m.txt")), "\xEF\xBB\xBFk");
}

TEST(TextWriter, AFormatThatCannotBeWrittenFailsTheFile) {
    TempDir dir;
    TextWriter w;
    ASSERT_TRUE(w.open(dir.wideFile("f.txt").c_str(), TextEncoding::Ansi));
    EXPECT_FALSE(w.printf(L"%s", "\xFF"));  // a narrow argument that is not valid multibyte text
    // The failure sticks to the writer: close reports it even though the bad printf was the last
    // thing attempted.
    EXPECT_FALSE(w.close());
}

TEST(TextWriter, CloseReportsAFailedFlush) {
    // /dev/full accepts the open and fails every write that reaches it.
    TextWriter w;
    ASSERT_TRUE(w.open(L"/dev/full", TextEncoding::Ansi));
    w.write(L"short line\n");  // buffered: may not fail yet
    // The line is short enough to wait in the buffer, so the error may first appear when close
    // flushes it. A caller that ignores the result of close would miss the lost text.
    EXPECT_FALSE(w.close());
}

TEST(TextReader, DetectsTheMarkAndTranslatesLineEnds) {
    // The three inputs hold the same text, so the expected lines are shared. Without a mark the
    // reader assumes Ansi. The UTF-16 sample is 2 mark bytes plus 17 units of 2 bytes, 36 in
    // total.
    struct Case {
        const char* name;
        std::string bytes;
        TextEncoding encoding;
    } cases[] = {
        {"ansi", "Caf\xE9\r\nline2\rx\nend", TextEncoding::Ansi},
        {"utf8", "\xEF\xBB\xBF" "Caf\xC3\xA9\r\nline2\rx\nend", TextEncoding::Utf8},
        {"utf16", std::string("\xFF\xFE" "C\0a\0f\0\xE9\0\r\0\n\0l\0i\0n\0e\0" "2\0\r\0x\0\n\0e\0n\0d\0", 36),
         TextEncoding::Utf16le},
    };
    for (const Case& c : cases) {
        TextReader r;
        r.openBytes(c.bytes);
        EXPECT_EQ(r.encoding(), c.encoding) << c.name;
        std::wstring line;
        ASSERT_TRUE(r.readLine(line));
        EXPECT_EQ(line, L"Caf\u00e9") << c.name;
        ASSERT_TRUE(r.readLine(line));
        EXPECT_EQ(line, L"line2\rx") << c.name;  // a lone CR is kept
        ASSERT_TRUE(r.readLine(line));
        // The last line has no newline and must still be delivered before readLine reports the
        // end.
        EXPECT_EQ(line, L"end") << c.name;
        EXPECT_FALSE(r.readLine(line)) << c.name;
    }
}

TEST(TextReader, GetLineKeepsNewlineAndBoundsTheBuffer) {
    TextReader r;
    r.openBytes("abcdef\r\ng");
    // Room for four means three characters and the terminator. "abcdef\r\ng" therefore arrives as
    // "abc", "def", "\n" and "g": a long line continues in the next call, and CR LF counts as one
    // character.
    wchar_t buf[4];
    ASSERT_NE(r.getLine(buf, 4), nullptr);
    EXPECT_STREQ(buf, L"abc");
    ASSERT_NE(r.getLine(buf, 4), nullptr);
    EXPECT_STREQ(buf, L"def");
    ASSERT_NE(r.getLine(buf, 4), nullptr);
    EXPECT_STREQ(buf, L"\n");
    ASSERT_NE(r.getLine(buf, 4), nullptr);
    EXPECT_STREQ(buf, L"g");
    // Null marks the end of the text, so it cannot be confused with a short piece.
    EXPECT_EQ(r.getLine(buf, 4), nullptr);
}

TEST(TextReader, StreamsFilesLargerThanItsBuffer) {
    TempDir dir;
    std::string bytes = "\xEF\xBB\xBF";
    // Each line takes 3 + 5 + 2 = 10 bytes, so with the mark the file has 300,003 bytes.
    for (int i = 0; i < 30000; ++i) bytes += "\xE2\x82\xAC line\r\n";  // chunk edges fall inside characters
    writeBytes(dir.file("big.txt"), bytes);
    TextReader r;
    // The file is opened by path here, since openBytes would hand over the whole text at once.
    ASSERT_TRUE(r.open(dir.wideFile("big.txt").c_str()));
    std::wstring line;
    int lines = 0;
    while (r.readLine(line)) {
        // ASSERT ends the test at the first wrong line, which avoids thousands of follow-on
        // messages.
        ASSERT_EQ(line, L"\u20ac line") << "line " << lines;
        ++lines;
    }
    EXPECT_EQ(lines, 30000);
}

TEST(TextReader, TruncatedAndInvalidInputNeverOverruns) {
    // U+FFFD in the result is ambiguous: it may stand in the input or replace bad input. The
    // malformed flag tells the two apart, hence the pairs of cases. A cut sequence yields one
    // replacement, not one per byte, and the character that breaks it is kept: EF BF followed by z
    // reads as U+FFFD and z.
    struct Case {
        std::string bytes;
        std::wstring text;
        bool malformed;
    } cases[] = {
        {std::string("\xFF\xFE" "a\0b", 5), L"a", false},             // odd trailing byte dropped
        {std::string("\xFF\xFE\x3D\xD8", 4), L"\uFFFD", true},        // high surrogate at the end
        {std::string("\xFF\xFE\x3D\xD8x\0", 6), L"\uFFFDx", true},   // high surrogate without its pair
        {std::string("\xFF\xFE\xFD\xFF", 4), L"\uFFFD", false},       // U+FFFD itself
        {"\xEF\xBB\xBF\xE2\x82", L"\uFFFD", true},                    // cut inside a character
        {"\xEF\xBB\xBF\xEF\xBF\xBDz", L"\uFFFDz", false},              // U+FFFD itself
        {"\xEF\xBB\xBF\xEF\xBFz", L"\uFFFDz", true},                   // its first two bytes only
    };
    for (const Case& c : cases) {
        TextReader r;
        r.openBytes(c.bytes);
        std::wstring text;
        // The result stays a wint_t until it has been compared, so that WEOF is recognised before
        // the value is narrowed to wchar_t.
        for (wint_t ch; (ch = r.getChar()) != WEOF;) text += wchar_t(ch);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(r.sawMalformedText(), c.malformed) << testing::PrintToString(c.bytes);
    }
}

TEST(Files, WholeFileOperationsByWidePath) {
    TempDir dir;
    const std::wstring a = dir.wideFile("a.bin"), b = dir.wideFile("b.bin");
    EXPECT_FALSE(fileExists(a.c_str()));
    // A missing file answers -1, which keeps it distinct from an empty one of size 0.
    EXPECT_EQ(fileSize(a.c_str()), -1);
    writeBytes(dir.file("a.bin"), "12345");
    writeBytes(dir.file("b.bin"), "old");
    EXPECT_TRUE(fileExists(a.c_str()));
    EXPECT_EQ(fileSize(a.c_str()), 5);
    // A file's stamp: its size and its modification time to the nanosecond.
    const auto when = std::chrono::sys_seconds(std::chrono::seconds(1700000000)) + std::chrono::nanoseconds(123456789);
    // The time is set rather than taken from the clock so that the exact stamp is known:
    // 1700000000 seconds and 123456789 nanoseconds. file_clock may count from another epoch, so
    // the system time must be converted first.
    std::filesystem::last_write_time(dir.file("a.bin"), std::chrono::file_clock::from_sys(when));
    FileStamp stamp;
    ASSERT_TRUE(fileStampOf(a.c_str(), &stamp));
    EXPECT_EQ(stamp.size, 5);
    EXPECT_EQ(stamp.modifiedNs, 1700000000123456789);
    EXPECT_FALSE(fileStampOf(dir.wideFile("missing").c_str(), &stamp));
    EXPECT_TRUE(renameFile(a.c_str(), b.c_str()));  // replaces b
    std::string bytes;
    // Reading "12345" under b's name, where "old" stood before, proves that the rename replaced
    // the target.
    ASSERT_TRUE(readFileBytes(b.c_str(), bytes));
    EXPECT_EQ(bytes, "12345");
    EXPECT_FALSE(fileExists(a.c_str()));
    EXPECT_TRUE(removeFile(b.c_str()));
    const std::wstring sub = dir.wideFile("sub");
    EXPECT_TRUE(makeDirectory(sub.c_str()));
    EXPECT_TRUE(makeDirectory(sub.c_str()));  // exists already
    EXPECT_TRUE(directoryExists(sub.c_str()));
    // A directory does not count as an existing file.
    EXPECT_FALSE(fileExists(sub.c_str()));
}

TEST(Files, SeekAndTellBeyondFourGigabytes) {
    TempDir dir;
    FILE* f = openFile(dir.wideFile("sparse.bin").c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    // This is 5368709127, above 2^32. An offset cut to 32 bits would become 1073741831 and fail
    // the tell64 check.
    const int64_t far = (int64_t(5) << 30) + 7;
    ASSERT_EQ(seek64(f, far, SEEK_SET), 0);
    EXPECT_EQ(tell64(f), far);
    // Writing one byte here makes the file far + 1 bytes long without writing the gap before it.
    ASSERT_EQ(fputc('z', f), 'z');
    // One byte back from the end is far again. C also requires a repositioning between writing and
    // reading on the same stream.
    ASSERT_EQ(seek64(f, -1, SEEK_END), 0);
    EXPECT_EQ(tell64(f), far);
    EXPECT_EQ(fgetc(f), 'z');
    fclose(f);
}

TEST(Files, ReadAtLeavesThePositionAndStopsAtTheEnd) {
    TempDir dir;
    writeBytes(dir.file("bytes.bin"), "0123456789");
    FILE* f = openFile(dir.wideFile("bytes.bin").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(fgetc(f), '0');
    char buffer[8] = {};
    // The arguments after the buffer are the count and then the offset: 4 bytes from offset 3.
    EXPECT_EQ(readAt(f, buffer, 4, 3), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(fgetc(f), '1');  // the stream goes on where it was
    // Eight bytes are requested at offset 7 of 10, so a short count of 3 is the normal answer near
    // the end.
    EXPECT_EQ(readAt(f, buffer, 8, 7), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(readAt(f, buffer, 8, 10), 0u);
    // 2^63 does not fit a signed 64-bit file offset; the answer is 0 bytes, the same as past the
    // end.
    EXPECT_EQ(readAt(f, buffer, 8, uint64_t(1) << 63), 0u);
    fclose(f);
    EXPECT_EQ(readAt(nullptr, buffer, 8, 0), 0u);
}

TEST(MappedFileWriter, FillsANewFileWindowByWindowOrTruncatesAnOldOne) {
    TempDir dir;
    const uint64_t page = MappedFileWriter::windowAlignment();
    // Two whole windows and 10 bytes more, so the last window is shorter than the alignment.
    const uint64_t size = 2 * page + 10;
    writeBytes(dir.file("out.bin"), std::string(3 * page, 'x'));  // longer than what replaces it
    std::unique_ptr<MappedFileWriter> file = MappedFileWriter::create(dir.wideFile("out.bin").c_str(), size);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->size(), size);
    // The windows are mapped all at once, filled and unmapped.
    std::string expected;
    std::vector<std::pair<unsigned char*, uint64_t>> windows;
    // The offsets are 0, page and 2 * page, with lengths page, page and 10. They are to be filled
    // with a, b and c.
    for (uint64_t at = 0; at < size; at += page) {
        const uint64_t bytes = std::min(page, size - at);
        unsigned char* window = file->mapWindow(at, bytes);
        ASSERT_NE(window, nullptr) << "window at " << at;
        windows.push_back({window, bytes});
        expected += std::string(bytes, char('a' + at / page));
    }
    // Filling starts after the last window is mapped, so mapping one window must not invalidate an
    // earlier one.
    for (size_t w = 0; w < windows.size(); ++w) std::memset(windows[w].first, int('a' + w), windows[w].second);
    for (const auto& [window, bytes] : windows) EXPECT_TRUE(MappedFileWriter::unmapWindow(window, bytes));
    EXPECT_TRUE(file->close());
    EXPECT_TRUE(file->close()) << "a second close has nothing left to do";
    EXPECT_EQ(file->mapWindow(0, 1), nullptr) << "closed";
    // The old file had three pages, so a match also proves that it was cut to the new size.
    EXPECT_EQ(readBytes(dir.file("out.bin")), expected);
}

TEST(MappedFileWriter, AWindowOutsideTheFileOrOffItsAlignmentIsRefused) {
    TempDir dir;
    const uint64_t page = MappedFileWriter::windowAlignment();
    std::unique_ptr<MappedFileWriter> file = MappedFileWriter::create(dir.wideFile("out.bin").c_str(), 2 * page);
    ASSERT_NE(file, nullptr);
    // In order: one byte past the file, a second page one byte too long, a start at the end, a
    // misaligned offset, an empty window, and an offset whose sum with the length wraps to 0. The
    // last would pass a check that simply compared offset + bytes with the size.
    const struct {
        uint64_t offset, bytes;
    } refused[] = {{0, 2 * page + 1}, {page, page + 1}, {2 * page, 1}, {1, 10}, {0, 0}, {UINT64_MAX - page + 1, page}};
    for (const auto& w : refused) {
        // errno is cleared each time so that EINVAL must come from this call.
        errno = 0;
        EXPECT_EQ(file->mapWindow(w.offset, w.bytes), nullptr) << w.offset << " + " << w.bytes;
        EXPECT_EQ(errno, EINVAL);
    }
    // A window that ends exactly at the end of the file is allowed.
    unsigned char* window = file->mapWindow(page, page);
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(MappedFileWriter::unmapWindow(window, page));
    EXPECT_FALSE(MappedFileWriter::unmapWindow(nullptr, page));
    EXPECT_TRUE(file->close());
}

TEST(MappedFileWriter, AFileThatCannotBeMadeIsRefusedAndLeavesNothing) {
    TempDir dir;
    struct Case {
        std::wstring path;
        uint64_t bytes;
    } cases[] = {
        {dir.wideFile("no such folder/out.bin"), 10},
        {dir.wideFile("empty.bin"), 0},  // nothing to map
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(MappedFileWriter::create(c.path.c_str(), c.bytes), nullptr);
        // The two cases fail for different reasons, so the test asks only that some reason is
        // given.
        EXPECT_NE(errno, 0);
        EXPECT_FALSE(fileExists(c.path.c_str()));
    }
    EXPECT_EQ(MappedFileWriter::create(nullptr, 10), nullptr);
}

// A FileLock excludes every other holder of the file's lock, another object of this
// process (another thread) as another process, until it is released or goes; a
// lock file that cannot be made is refused with the system's reason.
TEST(FileLock, HoldsTheFileAgainstEveryOtherHolderUntilReleased) {
    plat::test::TempDir dir;
    const std::string path = dir.file("folder.lock");
    // flock locks belong to an open file description, so a second open conflicts even within this
    // process. LOCK_NB answers at once instead of waiting. Opening without O_CREAT also checks
    // that the lock file exists, including after release. The close gives back a lock the probe
    // obtained.
    auto othersMayTake = [&] {
        const int fd = ::open(path.c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    };
    {
        plat::FileLock lock;
        ASSERT_TRUE(lock.take(dir.wideFile("folder.lock").c_str()));
        EXPECT_TRUE(lock.held());
        EXPECT_FALSE(othersMayTake());
        lock.release();
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(othersMayTake());
        // A released object can take the lock again; this time it is left held so that the end of
        // the scope has to release it.
        ASSERT_TRUE(lock.take(dir.wideFile("folder.lock").c_str()));
        EXPECT_FALSE(othersMayTake());
    }
    EXPECT_TRUE(othersMayTake());

    plat::FileLock none;
    errno = 0;
    EXPECT_FALSE(none.take(dir.wideFile("missing/folder.lock").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(none.held());
}
