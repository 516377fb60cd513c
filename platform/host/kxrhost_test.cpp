// The stand-in host end to end: it converts a sample LAS file, loads it and writes
// one picture per channel, each showing points and each different from the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/core/kxreng.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"

namespace {

// Pixels that are not the black background.
size_t drawnPixels(const plat::RgbImage& image) {
    size_t n = 0;
    for (uint32_t p : image.pixels) n += p != 0 ? 1 : 0;
    return n;
}

// Mean of the largest colour component over the drawn pixels.
double meanBrightness(const plat::RgbImage& image) {
    double sum = 0;
    size_t n = 0;
    for (uint32_t p : image.pixels) {
        if (!p) continue;
        sum += std::max({p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF});
        ++n;
    }
    return n ? sum / double(n) : 0.0;
}

TEST(KxrHost, WritesAPictureOfEveryChannel) {
    const char* data = std::getenv("KXR_TEST_DATA");
    if (!data) GTEST_SKIP() << "KXR_TEST_DATA is not set";
    const std::string las = std::string(data) + "/las/autzen_trim.las";
    if (!std::filesystem::exists(las)) GTEST_SKIP() << las << " is absent";
    plat::test::TempDir dir;
    const std::string command = std::string(KXRHOST_PATH) + " --size 200x150 --views top --out " + dir.file("out") +
                                " " + las + " > " + dir.file("log.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << plat::test::readBytes(dir.file("log.txt"));
    const char* channels[] = {"rgb", "intensity", "classification", "elevation"};
    plat::RgbImage images[4];
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(channels[c]);
        std::string error;
        ASSERT_TRUE(plat::readPng(dir.file("out/autzen_trim_top_" + std::string(channels[c]) + ".png"), images[c],
                                  &error))
            << error;
        EXPECT_EQ(images[c].width, 200);
        EXPECT_EQ(images[c].height, 150);
        // An airborne scan seen from above covers much of the frame.
        EXPECT_GT(drawnPixels(images[c]), images[c].pixels.size() / 10);
        for (int d = 0; d < c; ++d) EXPECT_NE(images[c].pixels, images[d].pixels) << channels[d];
        // The file's colours are 8-bit values in 16-bit fields: they must not come
        // out as their (empty) high bytes.
        if (c == 0) {
            EXPECT_GT(meanBrightness(images[c]), 40.0);
        }
    }
}

}  // namespace
