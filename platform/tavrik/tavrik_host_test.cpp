// The Tavrik stand-in host program with the plug-in and the Pelvado stand-in on a
// sample LAS file: one picture per view (two for the stereo view) that shows the
// cloud.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"

namespace {

TEST(TavrikHost, DrawsTheCloudInEveryViewAndBothEyes) {
    const char* data = std::getenv("KXR_TEST_DATA");
    const std::string las = data ? std::string(data) + "/las/autzen_trim.las" : "";
    if (las.empty() || !plat::fileExists(plat::widePath(las.c_str()).c_str())) GTEST_SKIP() << "no sample data";
    plat::test::TempDir out;
    setenv("KXR_SIMULATED_GPU", "devices=0", 1);
    const std::string command = std::string(TAVRIK_HOST_PATH) + " --stereo --size 320x240 --out " + out.path() +
                                " " + las + " > " + out.file("log.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << plat::test::readBytes(out.file("log.txt"));
    const std::string log = plat::test::readBytes(out.file("log.txt"));
    for (const char* view : {"view1_top", "view2_perspective_left", "view2_perspective_right"}) {
        const std::string png = out.file(std::string("autzen_trim_") + view + ".png");
        EXPECT_NE(log.find("wrote " + png), std::string::npos) << view;
        plat::RgbImage image;
        std::string problem;
        ASSERT_TRUE(plat::readPng(png, image, &problem)) << problem;
        ASSERT_EQ(image.width, 320);
        ASSERT_EQ(image.height, 240);
        EXPECT_GT(plat::test::coverage(image.pixels.data(), image.width, image.height, 0).count, 320 * 240 / 20)
            << view;
    }
}

TEST(TavrikHost, RefusesBadArguments) {
    plat::test::TempDir out;
    for (const std::string args : {"", "--size 5x5 a.las", "--bogus a.las", "a.las b.las"}) {
        const std::string command = std::string(TAVRIK_HOST_PATH) + " " + args + " > " + out.file("log.txt") + " 2>&1";
        EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 2) << args;
    }
    const std::string missing = std::string(TAVRIK_HOST_PATH) + " --out " + out.path() + " " + out.file("none.las") +
                                " > " + out.file("log.txt") + " 2>&1";
    EXPECT_EQ(WEXITSTATUS(std::system(missing.c_str())), 1);
}

}  // namespace
