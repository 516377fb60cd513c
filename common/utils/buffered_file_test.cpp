/*
 * Checks the output and input records on real files in a temporary directory. Most tests use one
 * side only and compare with literal bytes, so a mistake in the writer can't be hidden by the same
 * mistake in the reader; the last test then joins both in a round trip. Written bytes are compared
 * after a close, because until then they may still sit in the record's buffer.
 */
#include "common/utils/buffered_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/testing/test_support.h"

using plat::test::readBytes;
using plat::test::TempDir;
using plat::test::writeBytes;

namespace {

// GoogleTest builds a new fixture for each test, so every test has its own directory and file
// names may repeat between tests.
class BufferedFileTest : public ::testing::Test {
protected:
    std::wstring path(const char* name) const { return dir.wideFile(name); }
    std::string bytesOf(const char* name) const { return readBytes(dir.file(name)); }

    // Writes through a fresh bit writer and returns the file's bytes.
    template <typename Steps>
    std::string written(Steps steps) {
        // The steps must end a partial byte themselves with OutFileBitFlush, since the close drops
        // pending bits. The file is read back only after the close has emptied the buffer.
        OutFileRec out;
        EXPECT_EQ(OutFileOpen(&out, 32, path("bits.bin").c_str(), kOutFileCreate, 1), 2);
        steps(&out);
        EXPECT_EQ(OutFileClose(&out), 1);
        return bytesOf("bits.bin");
    }

    TempDir dir;
};

}  // namespace

TEST_F(BufferedFileTest, BufferSizesAreClamped) {
    writeBytes(dir.file("in.bin"), "x");
    // All sizes in KB: 1 lies below the lower limit, 100000 above each upper one, and 64 passes
    // unchanged. An attached record stops at 8192, where an opened input record goes up to 32768.
    struct Case {
        int kb, outSize, inSize, attachSize;
    } cases[] = {{1, 32, 32, 32}, {100000, 8192, 32768, 8192}, {64, 64, 64, 64}};
    for (const Case& c : cases) {
        OutFileRec out;
        ASSERT_EQ(OutFileOpen(&out, c.kb, path("out.bin").c_str(), kOutFileCreate, 0), 2);
        EXPECT_EQ(out.bufferSize, c.outSize * 1024);
        OutFileClose(&out);
        InpFileRec in;
        ASSERT_EQ(InpFileOpen(&in, c.kb, path("in.bin").c_str(), 0, 0), 2);
        EXPECT_EQ(in.bufferSize, c.inSize * 1024);
        InpFileRec attached;
        ASSERT_EQ(InpFileAttach(&attached, &in.handle, c.kb, 0), 2);
        EXPECT_EQ(attached.bufferSize, c.attachSize * 1024);
        // The attached record borrows the handle of the other, so it is closed first and must
        // leave that handle open.
        InpFileClose(&attached);
        InpFileClose(&in);
    }
}

TEST_F(BufferedFileTest, WritesKeepTheirOrderAroundTheBuffer) {
    OutFileRec out;
    ASSERT_EQ(OutFileOpen(&out, 32, path("order.bin").c_str(), kOutFileCreate, 0), 2);
    const std::string head = "head";
    const std::string big(out.bufferSize, 'B');  // exactly the buffer: goes straight to the file
    EXPECT_EQ(OutFileWrite(&out, head.data(), int64_t(head.size())), 1);
    // The four bytes of head are still in the buffer here. They have to reach the file before the
    // big block bypasses the buffer, or the order would be lost.
    EXPECT_EQ(OutFileWrite(&out, big.data(), int64_t(big.size())), 1);
    EXPECT_EQ(out.bufferFill, 0);
    EXPECT_EQ(OutFileWrite(&out, nullptr, 3), 1);  // zeros
    EXPECT_EQ(OutFileWrite(&out, "tail", 4), 1);
    // Three zeros and the four bytes of the tail.
    EXPECT_EQ(out.bufferFill, 7);
    EXPECT_EQ(OutFileFlush(&out), 2);
    EXPECT_EQ(OutFileFlush(&out), 1);
    EXPECT_EQ(OutFileClose(&out), 1);
    EXPECT_EQ(bytesOf("order.bin"), head + big + std::string(3, '\0') + "tail");
    EXPECT_EQ(out.handle, plat::kInvalidHandle);
    // The first close has reset the handle, so a second close and a late write are refused.
    EXPECT_EQ(OutFileClose(&out), 0);
    EXPECT_EQ(OutFileWrite(&out, "x", 1), 0);
}

TEST_F(BufferedFileTest, LargeZeroRunsAndRawWrites) {
    OutFileRec out;
    ASSERT_EQ(OutFileOpen(&out, 32, path("zeros.bin").c_str(), kOutFileCreate, 0), 2);
    // More than the 32 KB buffer and more than three system transfers of 61440 bytes, so the zeros
    // have to be produced in pieces.
    EXPECT_EQ(OutFileWrite(&out, nullptr, 200000), 1);
    const std::string block(150000, 'q');
    // Goes to the handle behind the record's back. The block follows the zeros in the file only if
    // none of them still waits in the buffer.
    EXPECT_EQ(OutFileRawWrite(out.handle, block.data(), int64_t(block.size())), 150000);
    EXPECT_EQ(OutFileClose(&out), 1);
    EXPECT_EQ(bytesOf("zeros.bin"), std::string(200000, '\0') + block);
}

TEST_F(BufferedFileTest, AppendSeekAndUpdate) {
    writeBytes(dir.file("log.bin"), std::string(1000, 'a'));
    OutFileRec out;
    ASSERT_EQ(OutFileOpen(&out, 32, path("log.bin").c_str(), kOutFileAppend, 0), 2);
    EXPECT_EQ(out.filePosition, 1000);
    OutFileWrite(&out, "END", 3);
    // Three bytes are pending for offset 1000 when the position moves to 10. They must be written
    // at their old place first, or they would land at 10.
    OutFileSeek(&out, 10);
    OutFileWrite(&out, "mid", 3);
    EXPECT_EQ(OutFileClose(&out), 1);
    std::string expected(1000, 'a');
    expected.replace(10, 3, "mid");
    EXPECT_EQ(bytesOf("log.bin"), expected + "END");

    ASSERT_EQ(OutFileOpen(&out, 32, path("new.bin").c_str(), kOutFileAppend, 0), 2);  // append creates
    OutFileWrite(&out, "x", 1);
    OutFileClose(&out);
    EXPECT_EQ(bytesOf("new.bin"), "x");

    ASSERT_EQ(OutFileOpen(&out, 32, path("log.bin").c_str(), kOutFileUpdate, 0), 2);
    OutFileWrite(&out, "ZZ", 2);
    OutFileClose(&out);
    EXPECT_EQ(bytesOf("log.bin").substr(0, 4), "ZZaa");
    // Update neither truncates nor appends: the 1000 bytes and the three of END are all still
    // there.
    EXPECT_EQ(bytesOf("log.bin").size(), 1003u);

    // Unlike append, update doesn't create a file that is missing.
    EXPECT_EQ(OutFileOpen(&out, 32, path("missing.bin").c_str(), kOutFileUpdate, 0), 0);
    EXPECT_EQ(out.handle, plat::kInvalidHandle);
    ASSERT_EQ(OutFileOpen(&out, 32, path("log.bin").c_str(), kOutFileCreate, 0), 2);  // replaces
    OutFileClose(&out);
    EXPECT_EQ(bytesOf("log.bin"), "");
}

TEST_F(BufferedFileTest, CloseReportsALostFlush) {
    // /dev/full takes the open but refuses every byte: a buffered save must not
    // pass for a written file.
    if (!plat::fileExists(L"/dev/full") && access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    OutFileRec out;
    ASSERT_EQ(OutFileOpen(&out, 32, L"/dev/full", kOutFileUpdate, 0), 2);
    EXPECT_EQ(OutFileWrite(&out, "preferences", 11), 1);  // still in the buffer
    // The error of the flush shows only here, so a caller has to look at the result of the close.
    // The handle is given up all the same.
    EXPECT_EQ(OutFileClose(&out), 0);
    EXPECT_EQ(out.handle, plat::kInvalidHandle);
}

TEST_F(BufferedFileTest, BitFieldsAreWrittenMostSignificantFirst) {
    EXPECT_EQ(written([](OutFileRec* o) {
                  // The bits 101 are filled up with zeros to 1010 0000, which is A0.
                  OutFileBit(o, 1);
                  OutFileBit(o, 0);
                  OutFileBit(o, 1);
                  EXPECT_EQ(OutFileBitFlush(o), 1);
              }),
              "\xA0");
    EXPECT_EQ(written([](OutFileRec* o) {
                  const uint16_t v = 0x1234;
                  OutFileBits16(o, &v, 16);
              }),
              "\x12\x34");
    EXPECT_EQ(written([](OutFileRec* o) {
                  const uint16_t v = 0x1234;
                  OutFileBit(o, 1);
                  OutFileBits16(o, &v, 16);
                  OutFileBitFlush(o);
              }),
              std::string("\x89\x1A\x00", 3));  // 1, then 0001 0010 0011 0100, then zero fill
    EXPECT_EQ(written([](OutFileRec* o) {
                  // Only the low 24 bits are written; the zero byte on top leaves no trace.
                  const uint32_t v = 0x00ABCDEF;
                  OutFileBits32(o, &v, 24);
              }),
              "\xAB\xCD\xEF");
    EXPECT_EQ(written([](OutFileRec* o) {
                  const uint32_t v = 0xDEADBEEF;
                  OutFileBits32(o, &v, 32);
                  const uint8_t b = 0x5;
                  // The low 3 bits of 5 are 101 and the low 5 bits are 00101. Together they make
                  // 1010 0101, or A5, a full byte that needs no flush.
                  OutFileBits8(o, &b, 3);
                  OutFileBits8(o, &b, 5);
              }),
              "\xDE\xAD\xBE\xEF\xA5");
    EXPECT_EQ(written([](OutFileRec* o) {
                  OutFileBit(o, 1);
                  OutFileWrite(o, "Z", 1);  // a byte write ends the pending bits first
              }),
              "\x80Z");
    EXPECT_EQ(written([](OutFileRec* o) {
                  const uint8_t b = 1;
                  // Widths outside 1 to 8 are refused before any bit is collected, so nothing is
                  // pending for the flush and the file stays empty.
                  EXPECT_EQ(OutFileBits8(o, &b, 0), 0);
                  EXPECT_EQ(OutFileBits8(o, &b, 9), 0);
                  EXPECT_EQ(OutFileBitFlush(o), 0);
              }),
              "");

    OutFileRec plain;
    ASSERT_EQ(OutFileOpen(&plain, 32, path("plain.bin").c_str(), kOutFileCreate, 0), 2);
    // The record was opened with bitWriter 0, which turns the bit operations off.
    EXPECT_EQ(OutFileBit(&plain, 1), 0);
    OutFileClose(&plain);
}

TEST_F(BufferedFileTest, ReadsThroughTheBufferAndWithout) {
    std::string content;
    // The letters repeat every 26 bytes, so a byte shows its offset modulo 26, and the content is
    // longer than three buffers.
    for (int i = 0; i < 100000; ++i) content += char('a' + i % 26);
    writeBytes(dir.file("data.bin"), content);
    InpFileRec in;
    ASSERT_EQ(InpFileOpen(&in, 32, path("data.bin").c_str(), 0, 0), 2);
    EXPECT_EQ(InpFileIsOpen(&in), 1);
    std::string got(100010, '\0');
    // More than the 32768 bytes of the buffer, so one call has to go beyond a single filling. The
    // next call finds only 60000 bytes left and comes back short.
    EXPECT_EQ(InpFileRead(got.data(), 40000, &in), 40000);
    EXPECT_EQ(InpFileRead(got.data() + 40000, 70000, &in), 60000);
    got.resize(100000);
    EXPECT_EQ(got, content);
    EXPECT_EQ(InpFileRead(got.data(), 10, &in), 0);

    // 26003 leaves 3 modulo 26, which is the letter d. The peek doesn't move the position, so the
    // first get returns d again and the second e.
    InpFileSeek(&in, 26 * 1000 + 3);
    uint8_t byte = 0;
    EXPECT_EQ(InpFilePeekByte(&byte, &in), 1);
    EXPECT_EQ(byte, 'd');
    EXPECT_EQ(InpFileGetByte(&byte, &in), 1);
    EXPECT_EQ(InpFileGetByte(&byte, &in), 1);
    EXPECT_EQ(byte, 'e');
    EXPECT_EQ(InpFileRead(nullptr, 5, &in), 0);
    EXPECT_EQ(InpFileClose(&in), 1);
    EXPECT_EQ(InpFileClose(&in), 0);
    EXPECT_EQ(InpFileRead(got.data(), 5, &in), 0);

    // A zero-filled record must count as closed, although its handle is 0 and not the -1 of a
    // closed one.
    InpFileRec zeroed{};
    EXPECT_EQ(InpFileIsOpen(&zeroed), 0);
    EXPECT_EQ(InpFileOpen(&in, 32, path("missing.bin").c_str(), 0, 1), 0);
    EXPECT_EQ(InpFileIsOpen(&in), 0);

    // The raw chunked read the records use.
    const plat::FileHandle handle =
        plat::openHandle(path("data.bin").c_str(), plat::FileAccess::Read, plat::FileDisposition::OpenExisting);
    std::string raw(100000, '\0');
    // Takes at least two system transfers, as one moves at most 61440 bytes.
    EXPECT_EQ(InpFileRawRead(raw.data(), 100000, handle), 100000);
    EXPECT_EQ(raw, content);
    plat::closeHandle(handle);
}

TEST_F(BufferedFileTest, AttachedRecordsShareOneHandle) {
    writeBytes(dir.file("shared.bin"), "0123456789");
    plat::FileHandle handle =
        plat::openHandle(path("shared.bin").c_str(), plat::FileAccess::Read, plat::FileDisposition::OpenExisting);
    ASSERT_NE(handle, plat::kInvalidHandle);
    InpFileRec a, b;
    ASSERT_EQ(InpFileAttach(&a, &handle, 32, 0), 2);
    ASSERT_EQ(InpFileAttach(&b, &handle, 32, 0), 2);
    // Both records use one handle and so one system position. Each must go to its own file
    // position before it refills: a still gets the bytes at 0 after b has read from 5.
    InpFileSeek(&b, 5);
    // Zero-filled and one longer than the reads, so the two bytes end as a string.
    char x[3] = {}, y[3] = {};
    EXPECT_EQ(InpFileRead(y, 2, &b), 2);
    EXPECT_EQ(InpFileRead(x, 2, &a), 2);
    EXPECT_STREQ(x, "01");
    EXPECT_STREQ(y, "56");
    EXPECT_EQ(InpFileClose(&a), 1);
    EXPECT_EQ(InpFileClose(&b), 1);
    // The caller's handle stays open.
    char z = 0;
    EXPECT_TRUE(plat::seekHandle(handle, 9));
    EXPECT_EQ(plat::readHandle(handle, &z, 1), 1);
    EXPECT_EQ(z, '9');
    plat::closeHandle(handle);

    InpFileRec none;
    EXPECT_EQ(InpFileAttach(&none, nullptr, 32, 0), 0);
    const plat::FileHandle invalid = plat::kInvalidHandle;
    EXPECT_EQ(InpFileAttach(&none, &invalid, 32, 0), 0);
}

TEST_F(BufferedFileTest, ReadsLinesOverEveryLineEnd) {
    // CR LF ends one line, not two, while LF LF encloses an empty line. The CR at the end of the
    // file must not produce a further line.
    writeBytes(dir.file("lines.txt"), "crlf\r\ncr\rlf\n\nthis line is too long\nnext\r");
    InpFileRec in;
    ASSERT_EQ(InpFileOpen(&in, 32, path("lines.txt").c_str(), 0, 0), 2);
    std::vector<std::string> lines;
    // Room for nine characters and the terminator: the long line comes back as "this line", and
    // its rest is skipped instead of being returned as the next line.
    char buffer[10];
    while (InpFileReadLine(buffer, 10, &in)) lines.push_back(buffer);
    EXPECT_EQ(lines, (std::vector<std::string>{"crlf", "cr", "lf", "", "this line", "next"}));
    InpFileClose(&in);
}

TEST_F(BufferedFileTest, ReadsBitFields) {
    writeBytes(dir.file("bits.bin"), std::string("\xA0\x12\x34\xAB\xCD\xEF\x89\x1A\x00", 9));
    InpFileRec in;
    ASSERT_EQ(InpFileOpen(&in, 32, path("bits.bin").c_str(), 1, 0), 2);
    EXPECT_EQ(InpFileBit(&in), 1);
    EXPECT_EQ(InpFileBit(&in), 0);
    EXPECT_EQ(InpFileBit(&in), 1);
    // Drops the five bits left of A0, so the next field starts at the byte 12. With nothing left
    // to drop, the second call returns 0.
    EXPECT_EQ(InpFileAlign(&in), 1);
    EXPECT_EQ(InpFileAlign(&in), 0);
    uint16_t v16 = 0;
    EXPECT_EQ(InpFileBits16(&v16, 16, &in), 1);
    EXPECT_EQ(v16, 0x1234);
    // Set to ones beforehand to show that a 24-bit read also clears the top byte.
    uint32_t v32 = 0xFFFFFFFF;
    EXPECT_EQ(InpFileBits32(&v32, 24, &in), 1);
    EXPECT_EQ(v32, 0x00ABCDEFu);
    EXPECT_EQ(InpFileBit(&in), 1);
    EXPECT_EQ(InpFileBits16(&v16, 16, &in), 1);
    EXPECT_EQ(v16, 0x1234);  // the 16 bits after a pending bit
    uint8_t v8 = 0;
    // The refused width must consume nothing: the next read still finds the last 7 of the 24 bits,
    // after 1 and 16 were taken.
    EXPECT_EQ(InpFileBits8(&v8, 9, &in), 0);
    EXPECT_EQ(InpFileBits8(&v8, 7, &in), 1);
    EXPECT_EQ(v8, 0);
    // A single bit can report the end of the file; the field read below can't, as it returns 1
    // there too.
    EXPECT_EQ(InpFileBit(&in), -1);
    EXPECT_EQ(InpFileBits8(&v8, 4, &in), 1);
    EXPECT_EQ(v8, 0x0F);  // bits past the end read as 1
    InpFileClose(&in);

    ASSERT_EQ(InpFileOpen(&in, 32, path("bits.bin").c_str(), 0, 0), 2);
    EXPECT_EQ(InpFileBits8(&v8, 8, &in), 0);  // not a bit reader
    EXPECT_EQ(InpFileBit(&in), -1);
    InpFileClose(&in);
}

TEST_F(BufferedFileTest, BitsRoundTripThroughBothRecords) {
    OutFileRec out;
    ASSERT_EQ(OutFileOpen(&out, 32, path("round.bin").c_str(), kOutFileCreate, 1), 2);
    std::vector<std::pair<uint32_t, int>> fields;
    for (int i = 0; i < 500; ++i) {
        // 7 and 32 have no common factor, so every 32 fields in a row use each width from 1 to 32
        // once, and fields start at changing bit offsets.
        const int n = 1 + (i * 7) % 32;
        // Keeps the low n bits, which is all that can come back. Width 32 has its own mask because
        // shifting a 32-bit value by 32 is undefined.
        const uint32_t value = (0x9E3779B9u * uint32_t(i + 1)) & (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1);
        fields.push_back({value, n});
        OutFileBits32(&out, &value, n);
    }
    // The fields add up to 8246 bits, so 6 bits are left after 1030 full bytes, and without this
    // call they would be missing from the file.
    OutFileBitFlush(&out);
    ASSERT_EQ(OutFileClose(&out), 1);
    InpFileRec in;
    ASSERT_EQ(InpFileOpen(&in, 32, path("round.bin").c_str(), 1, 0), 2);
    for (const auto& [value, n] : fields) {
        uint32_t got = 0;
        ASSERT_EQ(InpFileBits32(&got, n, &in), 1);
        EXPECT_EQ(got, value) << n;
    }
    InpFileClose(&in);
}
