#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/chunked_io.h"
#include "platform/testing/test_support.h"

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

}  // namespace
}  // namespace kxr
