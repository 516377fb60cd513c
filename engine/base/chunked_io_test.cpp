#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/chunked_io.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

struct Chunked : ::testing::Test {
    plat::test::TempDir dir;
    std::string path = dir.file("c.bin");
};

TEST_F(Chunked, PiecesRoundTrip) {
    // 10 elements of 3 bytes with a 10-byte limit: pieces of 3, 3, 3 and 1.
    std::vector<uint8_t> data(30);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_EQ(writeChunked(data.data(), 3, 10, f, 10), 10u);
    fclose(f);
    EXPECT_EQ(plat::test::readBytes(path), std::string(data.begin(), data.end()));
    std::vector<uint8_t> back(30, 0);
    f = fopen(path.c_str(), "rb");
    EXPECT_EQ(readChunked(back.data(), 3, 10, f, 10), 10u);
    fclose(f);
    EXPECT_EQ(back, data);
}

TEST_F(Chunked, NeverTransfersMoreThanAsked) {
    // Exactly the limit in bytes goes in pieces; when the count is a multiple of
    // the piece, no extra piece is read past it.
    plat::test::writeBytes(path, std::string(40, 'x'));
    std::vector<char> buffer(13, '.');
    FILE* f = fopen(path.c_str(), "rb");
    EXPECT_EQ(readChunked(buffer.data(), 4, 3, f, 12), 3u);  // 12 bytes = the limit: pieces of 3 elements
    fclose(f);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 12), std::string(12, 'x'));
    EXPECT_EQ(buffer[12], '.');

    f = fopen(path.c_str(), "rb");
    std::vector<char> many(37, '.');
    EXPECT_EQ(readChunked(many.data(), 2, 18, f, 12), 18u);  // pieces of 6, 6, 6
    fclose(f);
    EXPECT_EQ(many[36], '.');
}

TEST_F(Chunked, ShortFileStopsAtWhatIsThere) {
    plat::test::writeBytes(path, std::string(14, 'y'));
    std::vector<char> buffer(40);
    FILE* f = fopen(path.c_str(), "rb");
    EXPECT_EQ(readChunked(buffer.data(), 2, 20, f, 8), 7u);
    fclose(f);
    f = fopen(path.c_str(), "rb");
    EXPECT_EQ(readChunked(buffer.data(), 2, 3, f), 3u);  // one call below the gigabyte
    EXPECT_EQ(readChunked(buffer.data(), 0, 3, f), 0u);
    fclose(f);
}

// Several processors read the pieces of one array: the bytes are the file's from
// the stream's place (after bytes the stream had buffered ahead), the stream then
// stands after them, and a file that ends early gives its whole elements.
TEST_F(Chunked, PiecesReadSideBySideAreTheFilesBytes) {
    std::string bytes(1000, 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 31 + i / 7);
    plat::test::writeBytes(path, bytes);
    plat::setProcessorCountOverride(4);
    const struct {
        const char* name;
        size_t skip, count, expected;
    } cases[] = {
        {"from the start", 0, 300, 300},
        {"after a buffered read", 5, 300, 300},
        {"past the end", 10, 400, 330},  // 990 bytes left: 330 whole elements
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FILE* f = fopen(path.c_str(), "rb");
        std::vector<char> head(c.skip + 1);
        ASSERT_EQ(fread(head.data(), 1, c.skip, f), c.skip);  // the stream buffers far beyond these
        std::vector<char> back(c.count * 3, '.');
        EXPECT_EQ(readChunkedParallel(back.data(), 3, c.count, f, 7), c.expected);
        EXPECT_EQ(std::string(back.data(), c.expected * 3), bytes.substr(c.skip, c.expected * 3));
        const size_t after = c.skip + c.expected * 3;
        EXPECT_EQ(fgetc(f), after < bytes.size() ? int(uint8_t(bytes[after])) : EOF);
        fclose(f);
    }
    plat::setProcessorCountOverride(0);
}

// What the kernel is asked to write at a time, seen through a stream whose writes
// are recorded.
TEST_F(Chunked, LargeWritesReachTheFileInPiecesOfOneMebibyte) {
    struct Sink {
        std::vector<size_t> writes;
        std::string bytes;
    } sink;
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, size_t n) -> ssize_t {
        auto* s = static_cast<Sink*>(cookie);
        s->writes.push_back(n);
        s->bytes.append(data, n);
        return ssize_t(n);
    };
    FILE* f = fopencookie(&sink, "wb", io);
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> data(3 * 900001);  // 3-byte elements, 2.6 MB
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + i / 251);
    EXPECT_EQ(writeChunked(data.data(), 3, data.size() / 3, f), data.size() / 3);
    fclose(f);
    EXPECT_TRUE(sink.bytes == std::string(data.begin(), data.end()));
    ASSERT_GE(sink.writes.size(), 3u);
    for (size_t n : sink.writes) EXPECT_LE(n, kWriteChunkBytes);
}

}  // namespace
}  // namespace kxr
