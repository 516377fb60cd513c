#include "platform/image/png.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <vector>

#include "platform/testing/test_support.h"

namespace {

TEST(Png, WritesWhatReadsBackTopRowFirst) {
    plat::test::TempDir dir;
    // 3 x 2 picture in a frame of stride 4, stored bottom row first; the tag byte
    // on top is not colour.
    const uint32_t frame[8] = {0xFF000001, 0xFF00FF00, 0xFFFF0000, 0x99999999,
                               0x40123456, 0x40ABCDEF, 0x40FFFFFF, 0x99999999};
    for (bool bottomUp : {true, false}) {
        SCOPED_TRACE(bottomUp);
        const std::string path = dir.file(bottomUp ? "up.png" : "down.png");
        std::string error;
        ASSERT_TRUE(plat::writePng(path, frame, 3, 2, 4, bottomUp, &error)) << error;
        plat::RgbImage image;
        ASSERT_TRUE(plat::readPng(path, image, &error)) << error;
        ASSERT_EQ(image.width, 3);
        ASSERT_EQ(image.height, 2);
        const uint32_t top[3] = {0x123456, 0xABCDEF, 0xFFFFFF};
        const uint32_t bottom[3] = {0x000001, 0x00FF00, 0xFF0000};
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(image.pixels[x], bottomUp ? top[x] : bottom[x]) << x;
            EXPECT_EQ(image.pixels[3 + x], bottomUp ? bottom[x] : top[x]) << x;
        }
    }
}

TEST(Png, RefusesBadInputAndBadFiles) {
    plat::test::TempDir dir;
    const uint32_t pixel = 0;
    std::string error;
    EXPECT_FALSE(plat::writePng(dir.file("a.png"), nullptr, 1, 1, 1, false, &error));
    EXPECT_FALSE(plat::writePng(dir.file("a.png"), &pixel, 0, 1, 1, false, &error));
    EXPECT_FALSE(plat::writePng(dir.file("a.png"), &pixel, 2, 1, 1, false, &error));  // stride below width
    EXPECT_FALSE(plat::writePng(dir.file("no/such/dir.png"), &pixel, 1, 1, 1, false, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos);

    plat::RgbImage image;
    EXPECT_FALSE(plat::readPng(dir.file("missing.png"), image, &error));
    plat::test::writeBytes(dir.file("text.png"), std::string("not a picture at all"));
    EXPECT_FALSE(plat::readPng(dir.file("text.png"), image, &error));
    EXPECT_NE(error.find("not a PNG"), std::string::npos);
    // A PNG cut short after its header is refused, not read past its end.
    ASSERT_TRUE(plat::writePng(dir.file("whole.png"), &pixel, 1, 1, 1, false, &error));
    std::string bytes = plat::test::readBytes(dir.file("whole.png"));
    plat::test::writeBytes(dir.file("cut.png"), bytes.substr(0, 40));
    EXPECT_FALSE(plat::readPng(dir.file("cut.png"), image, &error));
}

// A write that fails part way (a full disk; here the file size limit) says why, with
// the path, and leaves no partial picture: what the path held stays as it was.
TEST(Png, AFailedWriteLeavesNoPartialPicture) {
    plat::test::TempDir dir;
    std::vector<uint32_t> noise(256 * 256);
    uint32_t state = 12345;
    for (uint32_t& p : noise) p = state = state * 1103515245u + 12345u;
    const std::string path = dir.file("big.png");
    plat::test::writeBytes(path, "an older picture");
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written = plat::writePng(path, noise.data(), 256, 256, 256, false, &error);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(written);
    EXPECT_NE(error.find("cannot write " + path + ": File too large"), std::string::npos) << error;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "big.png") << "left behind";
    EXPECT_EQ(plat::test::readBytes(path), "an older picture");
}

}  // namespace
