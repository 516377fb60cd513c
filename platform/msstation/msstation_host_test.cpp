// The main job end to end: the MicroStation stand-in host program with the
// plug-in and the Pelvado stand-in on a sample LAS file writes one picture per
// view that shows the cloud where the view's geometry puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/kxreng.h"
#include "engine/store/ply_testutil.h"
#include "platform/files.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"

namespace {

plat::test::Coverage covered(const plat::RgbImage& image) {
    return plat::test::coverage(image.pixels.data(), image.width, image.height, 0);
}

TEST(MsStationHost, MainJobDrawsTheCloudInEveryView) {
    const char* data = std::getenv("KXR_TEST_DATA");
    const std::string las = data ? std::string(data) + "/las/autzen_trim.las" : "";
    if (las.empty() || !plat::fileExists(plat::widePath(las.c_str()).c_str())) GTEST_SKIP() << "no sample data";
    plat::test::TempDir out;
    const std::string command = std::string(MSSTATION_HOST_PATH) + " --size 640x480 --out " + out.path() + " " + las +
                                " > " + out.file("log.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << plat::test::readBytes(out.file("log.txt"));
    const std::string log = plat::test::readBytes(out.file("log.txt"));
    for (const char* view : {"view1_top", "view2_perspective"}) {
        const std::string png = out.file(std::string("autzen_trim_") + view + ".png");
        EXPECT_NE(log.find("wrote " + png), std::string::npos) << view;
        plat::RgbImage image;
        std::string problem;
        ASSERT_TRUE(plat::readPng(png, image, &problem)) << problem;
        ASSERT_EQ(image.width, 640);
        ASSERT_EQ(image.height, 480);
        // Not the background only: the engine's frame covers the view, the cloud a
        // good part of it.
        const plat::test::Coverage s = covered(image);
        EXPECT_GT(s.count, 640 * 480 / 20) << view;
    }
    // The top view holds the points' box with a margin of 5 % of its larger side,
    // widened to the view's aspect: the covered pixels span the cloud's extent.
    PointCloudSummary header{};
    ASSERT_TRUE(kxrReadPointCloudFileHdr(&header, plat::widePath(las.c_str()).c_str()));
    double w = header.maxX - header.minX, h = header.maxY - header.minY;
    const double margin = 0.05 * std::max(w, h);
    double vw = w + 2 * margin, vh = h + 2 * margin;
    if (vw / vh < 640.0 / 480) vw = vh * 640 / 480;
    else vh = vw * 480 / 640;
    plat::RgbImage top;
    ASSERT_TRUE(plat::readPng(out.file("autzen_trim_view1_top.png"), top, nullptr));
    const plat::test::Coverage s = covered(top);
    EXPECT_NEAR(s.left, (vw - w) / 2 / vw * 640, 8);
    EXPECT_NEAR(s.right, (vw + w) / 2 / vw * 640, 8);
    EXPECT_NEAR(s.top, (vh - h) / 2 / vh * 480, 8);
    EXPECT_NEAR(s.bottom, (vh + h) / 2 / vh * 480, 8);
}

// Every sample LAS file (versions 1.0 to 1.4, extra bytes, a file of a few dozen
// points) goes through the main job: the host exits 0 only when every view shows
// points, and each view's picture is written.
TEST(MsStationHost, MainJobDrawsEverySampleLasFile) {
    const char* data = std::getenv("KXR_TEST_DATA");
    if (data == nullptr || !std::filesystem::is_directory(std::string(data) + "/las")) GTEST_SKIP() << "no sample data";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(data) + "/las"))
        if (entry.path().extension() == ".las") files.push_back(entry.path());
    ASSERT_FALSE(files.empty());
    plat::test::TempDir out;
    for (const std::filesystem::path& las : files) {
        const std::string name = las.stem().string();
        const std::string command = std::string(MSSTATION_HOST_PATH) + " --size 320x240 --out " + out.file(name) +
                                    " " + las.string() + " > " + out.file(name + ".txt") + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << name << "\n" << plat::test::readBytes(out.file(name + ".txt"));
        for (const char* view : {"_view1_top.png", "_view2_perspective.png"}) {
            plat::RgbImage image;
            EXPECT_TRUE(plat::readPng(out.file(name + "/" + name + view), image, nullptr)) << name << view;
        }
    }
}

TEST(MsStationHost, APlyFileIsLoadedThroughThePlugInsLoadCommand) {
    plat::test::TempDir out;
    kxr::testutil::PlyTestFile ply;
    for (int i = 0; i < 2500; ++i) {
        kxr::testutil::PlyTestVertex v;
        v.x = 0.2 * (i % 50);
        v.y = 0.2 * (i / 50);
        v.z = std::sin(0.2 * (i % 50));
        v.opacity = 3;
        v.scale[0] = v.scale[1] = v.scale[2] = -2.5f;
        ply.vertices.push_back(v);
    }
    plat::test::writeBytes(out.file("waves.ply"), kxr::testutil::makePlyFile(ply));
    const std::string command = std::string(MSSTATION_HOST_PATH) + " --size 320x240 --out " + out.file("views") + " " +
                                out.file("waves.ply") + " > " + out.file("log.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << plat::test::readBytes(out.file("log.txt"));
    EXPECT_EQ(plat::test::readBytes(out.file("views/waves_splat.prj")),
              "[Lumivex project]\r\nStorage=PlyBinary\r\nDirectory=" + out.path() + "/\r\n\r\nBlock waves.ply\r\n");
    for (const char* view : {"view1_top", "view2_perspective"}) {
        plat::RgbImage image;
        ASSERT_TRUE(plat::readPng(out.file(std::string("views/waves_") + view + ".png"), image, nullptr)) << view;
        EXPECT_GT(covered(image).count, 320 * 240 / 50) << view;
    }
}

TEST(MsStationHost, RefusesWhatItCannotShow) {
    plat::test::TempDir out;
    plat::test::writeBytes(out.file("a.txt"), "not points");
    for (const std::string& args : {std::string(""), out.file("a.txt"), out.file("missing.las"), std::string("--size 3x3 x.las")}) {
        const std::string command = std::string(MSSTATION_HOST_PATH) + " --out " + out.path() + " " + args + " > " +
                                    out.file("log.txt") + " 2>&1";
        EXPECT_NE(std::system(command.c_str()), 0) << args;
    }
}

}  // namespace
