// The Tavrik stand-in host program with the plug-in and the Pelvado stand-in on a
// sample LAS file: one picture per view (two for the stereo view) that shows the
// cloud.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <filesystem>

#include "platform/files.h"
#include "platform/host/program_testutil.h"
#include "platform/host/uneven_scenes_testutil.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"

namespace {

// The sample LAS file of that name, or empty when the samples are absent.
std::string sampleLas(const std::string& name) {
    const char* data = std::getenv("KXR_TEST_DATA");
    const std::string las = data ? std::string(data) + "/las/" + name : "";
    return !las.empty() && plat::fileExists(plat::widePath(las.c_str()).c_str()) ? las : "";
}

TEST(TavrikHost, DrawsTheCloudInEveryViewAndBothEyes) {
    const std::string las = sampleLas("autzen_trim.las");
    ASSERT_FALSE(las.empty()) << "sample file missing: autzen_trim.las (KXR_TEST_DATA)";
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
    // The eyes see the cloud from two places: their pictures differ.
    EXPECT_NE(plat::test::readBytes(out.file("autzen_trim_view2_perspective_left.png")),
              plat::test::readBytes(out.file("autzen_trim_view2_perspective_right.png")));
}

// Scans whose density is uneven show all their ground in both views, on the CPU
// and on the simulated device: a sparse ground under a dense roof 30 or 12 units
// up (a parking lot and a building). The views lost most of such a ground (the
// top view all of it) to clip planes narrowed to a depth estimate that did not see
// it, and the far corner of the ground to an estimate short of the cells it
// sampled.
TEST(TavrikHost, ViewsOfAnUnevenScanShowAllItsGround) {
    const struct {
        const char* stem;
        plat::test::UnevenScene scene;
    } scenes[] = {{"lot", plat::test::groundAndRoofLas(30)}, {"low_roof", plat::test::groundAndRoofLas(12)}};
    plat::test::TempDir out;
    for (const auto& s : scenes) {
        plat::test::writeBytes(out.file(std::string(s.stem) + ".las"), s.scene.bytes);
        for (const char* device : {"devices=0", "memory_mb=8000,threads=2"}) {
            SCOPED_TRACE(std::string(s.stem) + " " + device);
            const std::string folder = std::string(s.stem) + (device[0] == 'd' ? "_cpu" : "_gpu");
            const plat::test::ProgramRun run = plat::test::runProgram(
                std::string("env KXR_SIMULATED_GPU=") + device + " " + plat::test::shellQuoted(TAVRIK_HOST_PATH) +
                    " --size 1024x768 --wait " +
                    std::to_string(plat::test::sanitizerScaled(250)) + " --out " + folder + " " + s.stem + ".las",
                out);
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            for (const bool perspective : {false, true})
                plat::test::expectAllGroundShown(
                    out.file(folder + "/" + s.stem + (perspective ? "_view2_perspective.png" : "_view1_top.png")),
                    s.scene, perspective);
        }
    }
}

// An output folder with characters beyond ASCII: the plug-in reads settings_path.txt
// as 8-bit text, so a folder the 8-bit code page can spell is drawn and one it
// cannot is refused with a message, before anything is loaded.
TEST(TavrikHost, OutputFoldersBeyondAscii) {
    const std::string las = sampleLas("simple.las");
    ASSERT_FALSE(las.empty()) << "sample file missing: simple.las (KXR_TEST_DATA)";
    plat::test::TempDir dir;
    setenv("KXR_SIMULATED_GPU", "devices=0", 1);
    const struct {
        const char* folder;
        int exitCode;
    } cases[] = {{"out_\xC3\xBC\xC3\xA9", 0}, {"out_\xCE\xA9", 1}};  // out_üé, out_Ω
    for (const auto& c : cases) {
        const std::string out = dir.file(c.folder);
        const std::string command = std::string(TAVRIK_HOST_PATH) + " --size 160x120 --out '" + out + "' " + las +
                                    " > " + dir.file("log.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        const std::string log = plat::test::readBytes(dir.file("log.txt"));
        ASSERT_EQ(WEXITSTATUS(status), c.exitCode) << c.folder << "\n" << log;
        if (c.exitCode == 0) {
            EXPECT_EQ(plat::test::readBytes(out + "/app/settings_path.txt"),
                      plat::ansiFromWide(plat::wideFromUtf8(out)) + "\n");
            EXPECT_TRUE(plat::fileExists(plat::widePath((out + "/brsca/data/LoadedPoints.prj").c_str()).c_str()));
            EXPECT_NE(log.find("wrote " + out + "/simple_view1_top.png"), std::string::npos) << log;
        } else {
            EXPECT_NE(log.find("settings_path.txt"), std::string::npos) << log;
            EXPECT_FALSE(plat::fileExists(plat::widePath((out + "/app/settings_path.txt").c_str()).c_str()));
        }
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

// The host copies the plug-in into its output folder and names the settings root
// beside it: when that cannot be done it says what failed and where.
TEST(TavrikHost, SaysWhyThePlugInCouldNotBePlacedInTheOutputFolder) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data) << "KXR_TEST_DATA is not set";
    const std::string las = std::string(data) + "/las/autzen.las";
    const std::filesystem::path libs = std::filesystem::path(TAVRIK_HOST_PATH).parent_path().parent_path() / "lib";
    plat::test::TempDir dir;
    // A library folder with the Pelvado stand-in but without the plug-in.
    std::filesystem::create_directories(dir.file("libs"));
    std::filesystem::create_symlink(libs / "libpelva.so", dir.file("libs/libpelva.so"));
    // An output folder whose "app" is a file.
    std::filesystem::create_directories(dir.file("blocked"));
    plat::test::writeBytes(dir.file("blocked/app"), "");
    const struct {
        std::string args;
        std::string said;
    } cases[] = {
        {"--lib libs --out out", "cannot copy the plug-in " + dir.file("libs/libbrsca_tavrik.so")},
        {"--out blocked", "cannot create " + dir.file("blocked/app")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const plat::test::ProgramRun run = plat::test::runProgram(
            "env KXR_SIMULATED_GPU=devices=0 " + plat::test::shellQuoted(TAVRIK_HOST_PATH) + " " + c.args + " " +
                plat::test::shellQuoted(las),
            dir, 60);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_TRUE(plat::test::contains(run.err, c.said)) << run.err;
    }
}

}  // namespace
