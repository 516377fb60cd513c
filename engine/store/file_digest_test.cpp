#include "engine/store/file_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"
#include "platform/text.h"

namespace kxr {
namespace {

// A file's digest is the same however a reader read it: pieces of any length in any
// order on several threads, overlapping, or with parts never read (read at the
// end); one byte other anywhere gives another digest.
TEST(FileDigest, IsTheSameHoweverTheFileWasRead) {
    plat::test::TempDir dir;
    std::string bytes(3 * kDigestChunkBytes + 12345, 0);
    std::mt19937 random(7);
    for (char& c : bytes) c = char(random());
    const std::string path = dir.file("points.bin");
    plat::test::writeBytes(path, bytes);
    const std::wstring wide = plat::wideFromUtf8(path);
    uint64_t whole = 0;
    ASSERT_TRUE(fileDigestOf(wide, bytes.size(), whole));

    // Pieces of odd lengths, shuffled, fed by four threads; a few left out.
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    for (uint64_t at = 0; at < bytes.size();) {
        const uint64_t n = std::min<uint64_t>(1 + random() % 70000, bytes.size() - at);
        pieces.emplace_back(at, n);
        at += n;
    }
    std::shuffle(pieces.begin(), pieces.end(), random);
    for (const bool gaps : {false, true}) {
        SCOPED_TRACE(gaps ? "with pieces never read" : "every piece read");
        FileDigest digest(bytes.size());
        std::vector<std::thread> readers;
        for (size_t t = 0; t < 4; ++t)
            readers.emplace_back([&, t] {
                for (size_t i = t; i < pieces.size(); i += 4)
                    if (!gaps || i % 5 != 0) digest.add(pieces[i].first, bytes.data() + pieces[i].first, pieces[i].second);
            });
        for (std::thread& r : readers) r.join();
        digest.add(1000, bytes.data() + 1000, 300000);  // read twice
        uint64_t value = 0;
        ASSERT_TRUE(digest.finish(wide, value));
        EXPECT_EQ(value, whole);
    }

    bytes[2 * kDigestChunkBytes + 17] ^= 1;
    plat::test::writeBytes(path, bytes);
    uint64_t other = 0;
    ASSERT_TRUE(fileDigestOf(wide, bytes.size(), other));
    EXPECT_NE(other, whole);
    EXPECT_FALSE(fileDigestOf(wide, bytes.size() - 1, other));  // not a file of that size
}

}  // namespace
}  // namespace kxr
