// The main job end to end: the MicroStation stand-in host program with the
// plug-in and the Pelvado stand-in on a sample LAS file writes one picture per
// view that shows the cloud where the view's geometry puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/store/las_testutil.h"
#include "engine/store/ply_testutil.h"
#include "platform/host/framing_testutil.h"
#include "platform/files.h"
#include "platform/host/program_testutil.h"
#include "platform/host/uneven_scenes_testutil.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"

namespace {

// The colour the host clears its views to (0xRRGGBB).
constexpr uint32_t kViewBackground = 0x202020;

plat::test::Coverage covered(const plat::RgbImage& image) {
    return plat::test::coverage(image.pixels.data(), image.width, image.height, kViewBackground);
}

TEST(MsStationHost, MainJobDrawsTheCloudInEveryView) {
    const char* data = std::getenv("KXR_TEST_DATA");
    const std::string las = data ? std::string(data) + "/las/autzen_trim.las" : "";
    ASSERT_TRUE(!las.empty() && plat::fileExists(plat::widePath(las.c_str()).c_str()))
        << "sample file missing: " << las << " (KXR_TEST_DATA)";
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

// The sample file's path; empty when KXR_TEST_DATA is not set.
std::string autzenTrim() {
    const char* data = std::getenv("KXR_TEST_DATA");
    return data ? std::string(data) + "/las/autzen_trim.las" : "";
}

// Runs the main job on `file` in CPU mode into out/cpu and in GPU mode on the
// simulated device into out/gpu, at size "WxH"; each run must succeed.
void runInBothModes(const std::string& file, const plat::test::TempDir& out, const std::string& size) {
    for (const char* mode : {"cpu", "gpu"}) {
        const bool gpu = std::string(mode) == "gpu";
        const plat::test::ProgramRun run = plat::test::runProgram(
            std::string(gpu ? "env KXR_SIMULATED_GPU=memory_mb=8000,threads=2 " : "") +
                plat::test::shellQuoted(MSSTATION_HOST_PATH) + (gpu ? " --gpu" : "") + " --size " + size +
                " --wait 250 --out " + mode + " " + plat::test::shellQuoted(file),
            out);
        ASSERT_EQ(run.status, 0) << mode << "\n" << run.out << run.err;
    }
    // The engine ran on the device, not on the CPU after a failed start.
    EXPECT_TRUE(plat::test::contains(plat::test::readBytes(out.file("gpu/msstation.log")), "Prepping GPU"));
}

// The view's picture of each mode, as runInBothModes wrote it for `stem`.
void readBothPictures(const plat::test::TempDir& out, const std::string& stem, const char* view, plat::RgbImage* cpu,
                      plat::RgbImage* gpu) {
    const std::string name = "/" + stem + "_" + view + ".png";
    std::string problem;
    ASSERT_TRUE(plat::readPng(out.file("cpu") + name, *cpu, &problem)) << problem;
    ASSERT_TRUE(plat::readPng(out.file("gpu") + name, *gpu, &problem)) << problem;
    ASSERT_EQ(cpu->pixels.size(), gpu->pixels.size());
}

// Pixels that either picture draws (not the host's view background), and those of
// them that both draw alike.
struct Agreement {
    size_t either = 0, same = 0;
};
Agreement agreementOf(const plat::RgbImage& cpu, const plat::RgbImage& gpu) {
    Agreement a;
    for (size_t p = 0; p < cpu.pixels.size(); ++p) {
        const uint32_t c = cpu.pixels[p] & 0xFFFFFF, g = gpu.pixels[p] & 0xFFFFFF;
        if (c == kViewBackground && g == kViewBackground) continue;
        ++a.either;
        a.same += c == g ? 1 : 0;
    }
    return a;
}

// How many pixels the device's picture draws with no pixel of the CPU's picture
// drawn within three pixels: dots where the file has no points.
size_t drawnAwayFromTheCpusPoints(const plat::RgbImage& cpu, const plat::RgbImage& gpu) {
    const auto drawn = [](const plat::RgbImage& image, int x, int y) {
        return (image.pixels[size_t(y) * image.width + x] & 0xFFFFFF) != kViewBackground;
    };
    size_t away = 0;
    for (int y = 0; y < gpu.height; ++y)
        for (int x = 0; x < gpu.width; ++x) {
            if (!drawn(gpu, x, y)) continue;
            bool near = false;
            for (int v = std::max(0, y - 3); v <= std::min(cpu.height - 1, y + 3) && !near; ++v)
                for (int u = std::max(0, x - 3); u <= std::min(cpu.width - 1, x + 3) && !near; ++u) near = drawn(cpu, u, v);
            away += near ? 0 : 1;
        }
    return away;
}

// The main job in GPU mode on the simulated device shows what it shows on the CPU:
// run once in each mode at the same size, each view agrees on at least 99% of the
// pixels that either picture draws (not the host's view background) and draws
// nothing away from the points (the overview's dots along the project's edges
// stayed in the device's last frame when the redraw the channel's change asked
// for was taken as one already drawn), and the device's views show the file's
// colours (a park seen from above: mostly green, thousands of colours), not white
// or grey points. The views may take minutes where the simulated device runs
// under a sanitizer.
TEST(MsStationHost, GpuModeOnTheSimulatedDeviceDrawsWhatTheCpuDraws) {
    const std::string las = autzenTrim();
    ASSERT_TRUE(!las.empty() && plat::fileExists(plat::widePath(las.c_str()).c_str()))
        << "sample file missing: " << las << " (KXR_TEST_DATA)";
    plat::test::TempDir out;
    runInBothModes(las, out, "800x600");
    if (HasFatalFailure()) return;
    for (const char* view : {"view1_top", "view2_perspective"}) {
        SCOPED_TRACE(view);
        plat::RgbImage cpu, gpu;
        readBothPictures(out, "autzen_trim", view, &cpu, &gpu);
        if (HasFatalFailure()) return;
        size_t green = 0, drawn = 0;
        std::set<uint32_t> colours;
        for (const uint32_t pixel : gpu.pixels) {
            const uint32_t g = pixel & 0xFFFFFF;
            if (g == kViewBackground) continue;
            ++drawn;
            colours.insert(g);
            const uint32_t r = g >> 16, gr = (g >> 8) & 0xFF, b = g & 0xFF;
            green += gr > r && gr > b ? 1 : 0;
        }
        const Agreement a = agreementOf(cpu, gpu);
        EXPECT_GT(drawn, cpu.pixels.size() / 10);
        EXPECT_GE(double(a.same), 0.99 * double(a.either)) << a.same << " of " << a.either;
        EXPECT_EQ(drawnAwayFromTheCpusPoints(cpu, gpu), 0u);
        EXPECT_GT(double(green), 0.5 * double(drawn)) << green << " of " << drawn;
        EXPECT_GT(colours.size(), 5000u);
    }
}

// Public scans in fine survey units far from the origin (1e-5 m; US feet at 1e-6
// to 1.3e-7), sparse clouds whose trees hold more cells than points: the device
// draws them as the CPU does. Their block, given finer lists as it loaded, no
// longer fitted the device segment sized from the file's lists and was never
// placed: the GPU run showed no points and exited 1.
TEST(MsStationHost, GpuModeDrawsFineScaledSurveyFilesAsTheCpuDoes) {
    for (const kxr::testutil::SurveyUnits units : {kxr::testutil::SurveyUnits::Metres, kxr::testutil::SurveyUnits::UsFeet}) {
        SCOPED_TRACE(int(units));
        plat::test::TempDir out;
        plat::test::writeBytes(out.file("survey.las"), kxr::testutil::makeLasFile(kxr::testutil::lasSurveyFile(units)));
        runInBothModes(out.file("survey.las"), out, "400x300");
        if (HasFatalFailure()) return;
        for (const char* view : {"view1_top", "view2_perspective"}) {
            SCOPED_TRACE(view);
            plat::RgbImage cpu, gpu;
            readBothPictures(out, "survey", view, &cpu, &gpu);
            if (HasFatalFailure()) return;
            const Agreement a = agreementOf(cpu, gpu);
            // A sparse cloud (some thousand points): a few per cent of the picture.
            EXPECT_GT(a.either, cpu.pixels.size() / 40);
            EXPECT_GE(double(a.same), 0.99 * double(a.either)) << a.same << " of " << a.either;
        }
    }
}

// Every sample LAS file (versions 1.0 to 1.4, extra bytes, a file of a few dozen
// points) goes through the main job: the host exits 0 only when every view shows
// points, and each view's picture is written.
TEST(MsStationHost, MainJobDrawsEverySampleLasFile) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data != nullptr && std::filesystem::is_directory(std::string(data) + "/las"))
        << "sample folder missing: " << (data ? data : "(KXR_TEST_DATA is not set)");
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

// The main job frames both views on the points (a splat file: on its splats as
// they are drawn), with a margin, whatever the cloud's size, offsets or scales:
// the top view centres the drawn cloud and spans most of the picture (one splat:
// not all of it), the perspective holds it inside the picture. A splat file is
// drawn on the simulated device, where its splats are drawn as splats.
TEST(MsStationHost, FramesEveryViewOnThePoints) {
    plat::test::TempDir dir;
    for (const plat::test::FramingCloud& cloud : plat::test::framingClouds()) {
        SCOPED_TRACE(cloud.name);
        const std::string file = std::string(cloud.name) + cloud.extension;
        plat::test::writeBytes(dir.file(file), cloud.bytes);
        const bool splats = std::string(cloud.extension) == ".ply";
        const plat::test::ProgramRun run = plat::test::runProgram(
            std::string(splats ? "env KXR_SIMULATED_GPU=memory_mb=4000,threads=2 " : "") +
                plat::test::shellQuoted(MSSTATION_HOST_PATH) + (splats ? " --gpu" : "") + " --size 320x240 --out " +
                cloud.name + " " + file,
            dir);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const std::string view : {"view1_top", "view2_perspective"}) {
            SCOPED_TRACE(view);
            plat::RgbImage image;
            ASSERT_TRUE(
                plat::readPng(dir.file(std::string(cloud.name) + "/" + cloud.name + "_" + view + ".png"), image, nullptr));
            const plat::test::DrawnExtent e =
                plat::test::drawnExtent(image.pixels, image.width, image.height, kViewBackground);
            ASSERT_TRUE(e.any);
            if (view == "view1_top") {
                EXPECT_NEAR(e.centreX, 0.5, 0.03);
                EXPECT_NEAR(e.centreY, 0.5, 0.03);
                // (Points are drawn as discs that may reach past the margin; a point
                // as a small disc; a splat as far as the frame, not past it all round.)
                if (!cloud.point) { EXPECT_GT(std::max(e.across, e.up), 0.85) << e.across << " x " << e.up; }
                if (splats) {
                    EXPECT_GT(std::max(e.across, e.up), 0.5) << e.across << " x " << e.up;
                    EXPECT_LT(std::min(e.across, e.up), 0.9) << e.across << " x " << e.up << ": fills the view";
                }
                continue;
            }
            EXPECT_FALSE(e.touchesBorder);
            EXPECT_NEAR(e.centreX, 0.5, 0.15);
            EXPECT_NEAR(e.centreY, 0.5, 0.15);
            if (!cloud.point) { EXPECT_GT(std::max(e.across, e.up), 0.5) << e.across << " x " << e.up; }
            // One round splat in the perspective that holds the bounding sphere of
            // the box it is drawn in (out to where its alpha falls below 1/255):
            // about half of the picture's height.
            if (cloud.point && splats) { EXPECT_GT(std::max(e.across, e.up), 0.45) << e.across << " x " << e.up; }
        }
    }
}

// A scan without colours (point format 1: intensity and class), or whose colour
// fields are all zero, is shown by its intensity, and the host is told so: in
// RGB its points were all white, or all (3,3,3) on the dark view.
TEST(MsStationHost, AScanWithoutColoursIsShownByItsIntensity) {
    plat::test::TempDir out;
    for (const int format : {1, 3}) {
        SCOPED_TRACE("point format " + std::to_string(format));
        // 60 x 60 points 0.1 m apart whose intensity rises from west to east.
        kxr::testutil::LasTestFile file;
        file.pointFormat = format;
        for (double& s : file.scale) s = 0.001;
        file.offset[0] = 637000, file.offset[1] = 850000, file.offset[2] = 400;
        for (int j = 0; j < 3; ++j) file.minimum[j] = file.offset[j];
        file.maximum[0] = 637005.9, file.maximum[1] = 850005.9, file.maximum[2] = 400.5;
        for (int i = 0; i < 3600; ++i) {
            kxr::testutil::LasTestPoint p;
            p.x = 100 * (i % 60), p.y = 100 * (i / 60), p.z = 5 * (i % 7) * 10;
            p.intensity = uint16_t(1000 * (i % 60));
            p.classification = 2;
            file.points.push_back(p);
        }
        const std::string name = "plain" + std::to_string(format);
        plat::test::writeBytes(out.file(name + ".las"), kxr::testutil::makeLasFile(file));
        const plat::test::ProgramRun run = plat::test::runProgram(
            plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size 320x240 --out " + name + " " + name + ".las", out);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(plat::test::contains(run.out, "msstation: output: The points have no colours: the views show their "
                                                  "intensity.\n"))
            << run.out;
        plat::RgbImage top;
        ASSERT_TRUE(plat::readPng(out.file(name + "/" + name + "_view1_top.png"), top, nullptr));
        // Grey points, darker in the west half of the cloud than in the east.
        size_t drawn = 0, grey = 0, white = 0, side[2] = {0, 0};
        double level[2] = {0, 0};
        for (int y = 0; y < top.height; ++y)
            for (int x = 0; x < top.width; ++x) {
                const uint32_t p = top.pixels[size_t(y) * size_t(top.width) + size_t(x)] & 0xFFFFFF;
                if (p == kViewBackground) continue;
                ++drawn;
                const uint32_t r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
                grey += r == g && g == b ? 1 : 0;
                white += p == 0xFFFFFF ? 1 : 0;
                const int east = x >= top.width / 2 ? 1 : 0;
                ++side[east];
                level[east] += g;
            }
        EXPECT_GT(drawn, 320u * 240u / 20);
        EXPECT_EQ(grey, drawn);
        EXPECT_LT(white, drawn / 10);
        ASSERT_GT(side[0] * side[1], 0u);
        EXPECT_GT(level[1] / double(side[1]), level[0] / double(side[0]) + 40) << "west and east as bright";
    }
}

// The device main job run again and again, two runs side by side sharing the
// processors, ends every time with both pictures: the views settle once the
// project's block is on the device. (On a busy machine two such runs of a small
// public file in about forty sat idle past the time allowed, the views owing a
// redraw the host put off by three redraw lengths.)
TEST(MsStationHost, TheDeviceMainJobEndsWithBothPicturesRunAfterRunUnderLoad) {
    plat::test::TempDir out;
    // 3,000 points without colours, as a small public survey file comes (shown by
    // their intensity).
    kxr::testutil::LasTestFile file;
    file.pointFormat = 1;
    for (uint64_t i = 0; i < 3000; ++i) file.points.push_back(kxr::testutil::lasTestPoint(i));
    kxr::testutil::boundLasFile(file);
    plat::test::writeBytes(out.file("small.las"), kxr::testutil::makeLasFile(file));
    const std::string run = "env KXR_SIMULATED_GPU=memory_mb=8000,threads=2 " +
                            plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --gpu --size 640x480 --wait " +
                            std::to_string(plat::test::sanitizerScaled(120)) + " small.las";
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Two runs at once, each into its own folder; each one's exit status into a file.
        std::string both;
        for (const char* side : {"a", "b"}) {
            const std::string folder = "r" + std::to_string(round) + side;
            both += "(" + run + " --out " + folder + " > " + folder + ".txt 2>&1; echo $? > " + folder + ".status) & ";
        }
        const plat::test::ProgramRun pair = plat::test::runProgram("bash -c " + plat::test::shellQuoted(both + "wait"), out);
        ASSERT_EQ(pair.status, 0) << pair.out << pair.err;
        for (const char* side : {"a", "b"}) {
            const std::string folder = "r" + std::to_string(round) + side;
            const std::string said = plat::test::readBytes(out.file(folder + ".txt"));
            EXPECT_EQ(plat::test::readBytes(out.file(folder + ".status")), "0\n") << side << "\n" << said;
            EXPECT_TRUE(plat::test::contains(said, "rendering on the GPU")) << said;
            for (const char* view : {"view1_top", "view2_perspective"}) {
                plat::RgbImage picture;
                ASSERT_TRUE(plat::readPng(out.file(folder + "/small_" + view + ".png"), picture, nullptr))
                    << side << " " << view << "\n" << said;
                EXPECT_GT(covered(picture).count, 0) << side << " " << view;
            }
        }
    }
}

// A square of side x side splats `spacing` apart, on waves along x, in the colour
// of the colour coefficients dc.
kxr::testutil::PlyTestFile splatWaves(int side, double spacing = 0.2, float dc = 0.0f) {
    kxr::testutil::PlyTestFile ply;
    for (int i = 0; i < side * side; ++i) {
        kxr::testutil::PlyTestVertex v;
        v.x = spacing * (i % side);
        v.y = spacing * (i / side);
        v.z = std::sin(0.2 * (i % side));
        v.opacity = 3;
        v.scale[0] = v.scale[1] = v.scale[2] = -2.5f;
        v.dc[0] = dc;
        v.dc[2] = -dc;
        ply.vertices.push_back(v);
    }
    return ply;
}

TEST(MsStationHost, APlyFileIsLoadedThroughThePlugInsLoadCommand) {
    plat::test::TempDir out;
    plat::test::writeBytes(out.file("waves.ply"), kxr::testutil::makePlyFile(splatWaves(50)));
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

// A PLY file exported again under its name (other splats in another colour, as
// many bytes) is shown as it is now: the second run into the same output folder
// draws what a run into a new folder draws, not the splats of the first file's
// store framed by the new file's extent.
TEST(MsStationHost, AFileChangedUnderItsNameIsShownAsItIsNow) {
    plat::test::TempDir out;
    const std::string first = kxr::testutil::makePlyFile(splatWaves(40));
    const std::string second = kxr::testutil::makePlyFile(splatWaves(40, 0.35, 2.0f));
    ASSERT_EQ(first.size(), second.size());
    auto show = [&](const std::string& folder) {
        const plat::test::ProgramRun run = plat::test::runProgram(
            plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120 --out " + folder + " scan.ply", out);
        EXPECT_EQ(run.status, 0) << folder << "\n" << run.out << run.err;
    };
    plat::test::writeBytes(out.file("scan.ply"), first);
    show("same");
    std::filesystem::copy_file(out.file("same/scan_view1_top.png"), out.file("first_top.png"));
    plat::test::writeBytes(out.file("scan.ply"), second);
    show("same");
    show("fresh");
    for (const char* view : {"view1_top", "view2_perspective"}) {
        SCOPED_TRACE(view);
        const std::string name = std::string("/scan_") + view + ".png";
        plat::RgbImage again, fresh;
        ASSERT_TRUE(plat::readPng(out.file("same") + name, again, nullptr));
        ASSERT_TRUE(plat::readPng(out.file("fresh") + name, fresh, nullptr));
        ASSERT_EQ(again.pixels.size(), fresh.pixels.size());
        const plat::test::Agreement a =
            plat::test::agreement(again.pixels.data(), fresh.pixels.data(), fresh.pixels.size(), kViewBackground);
        EXPECT_GT(covered(fresh).count, 160 * 120 / 50);
        EXPECT_GE(double(a.same), 0.99 * double(a.either)) << a.same << " of " << a.either;
    }
    // The two files' pictures differ: the test sees which file was drawn.
    plat::RgbImage before, after;
    ASSERT_TRUE(plat::readPng(out.file("first_top.png"), before, nullptr));
    ASSERT_TRUE(plat::readPng(out.file("fresh/scan_view1_top.png"), after, nullptr));
    const plat::test::Agreement a =
        plat::test::agreement(before.pixels.data(), after.pixels.data(), after.pixels.size(), kViewBackground);
    EXPECT_LT(double(a.same), 0.5 * double(a.either)) << a.same << " of " << a.either;
}

// Update Loaded makes the store of the points it hands over afresh: every file of
// the store before goes, also the numbered sub-blocks a bigger cloud left (here
// stand-ins for them, named by the store's record) and the channels the new store
// does not make; files that are not the store's stay.
TEST(MsStationHost, UpdateLoadedLeavesNothingOfTheStoreBefore) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data) << "KXR_TEST_DATA is not set";
    plat::test::TempDir out;
    auto show = [&](const std::string& file) {
        const plat::test::ProgramRun run = plat::test::runProgram(
            plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120 --out views " +
                plat::test::shellQuoted(std::string(data) + "/las/" + file),
            out);
        EXPECT_EQ(run.status, 0) << file << "\n" << run.out << run.err;
    };
    show("autzen_trim.las");
    const std::string store = out.file("views/brsca/data/octree/");
    const std::vector<std::string> old = {"singleblock_0001.oct", "singleblock_0001.c28", "singleblock_0012.c05",
                                          "singleblock_0001_LUT.c05", "LoadedPoints.c50", "singleblock.c41"};
    // Files the store never wrote stay, though named like its sub-blocks.
    const std::vector<std::string> others = {"notes.txt", "singleblocks.oct", "LoadedPoints2.oct", "singleblock_0002.oct"};
    for (const std::string& f : old) plat::test::writeBytes(store + f, "old");
    for (const std::string& f : others) plat::test::writeBytes(store + f, "other");
    // The sub-blocks of a larger store before, as its record names them.
    const std::string record = plat::test::readBytes(store + "LoadedPoints.src");
    ASSERT_NE(record.find("stem singleblock_0000\n"), std::string::npos) << record;
    plat::test::writeBytes(store + "LoadedPoints.src", record + "stem singleblock_0001\nstem singleblock_0012\n");
    show("simple.las");
    for (const std::string& f : old) EXPECT_FALSE(std::filesystem::exists(store + f)) << f;
    for (const std::string& f : others) EXPECT_TRUE(std::filesystem::exists(store + f)) << f;
    EXPECT_TRUE(std::filesystem::exists(store + "singleblock_0000.oct"));
    EXPECT_TRUE(std::filesystem::exists(out.file("views/simple_view1_top.png")));
}

// A store before that cannot be removed (its data folder cannot be changed) gives
// no picture of the old store's points in the new points' colours: the plug-in says
// which file stays and why, and the host writes no picture and fails.
TEST(MsStationHost, AStoreBeforeThatCannotBeRemovedGivesNoPicture) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data) << "KXR_TEST_DATA is not set";
    plat::test::TempDir out;
    const std::string host = plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120 --wait 20 --out views ";
    const plat::test::ProgramRun first =
        plat::test::runProgram(host + plat::test::shellQuoted(std::string(data) + "/las/autzen_trim.las"), out);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    plat::test::UnchangeableFolder fixed(out.file("views/brsca/data"));
    if (!fixed.held()) GTEST_SKIP() << fixed.why();
    const plat::test::ProgramRun run =
        plat::test::runProgram(host + plat::test::shellQuoted(std::string(data) + "/las/simple.las"), out);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    // The first of the old store's files that stays (its shadow project or a file of
    // its octree folder) is named.
    const std::string said = "msstation: message: The old store file <" + out.file("views/brsca/data/LoadedPoints");
    ASSERT_TRUE(plat::test::contains(run.err, said)) << run.err;
    EXPECT_NE(run.err.find("> cannot be removed: Operation not permitted.", run.err.find(said)), std::string::npos)
        << run.err;
    EXPECT_FALSE(plat::test::contains(run.out, "wrote")) << run.out;
    EXPECT_FALSE(std::filesystem::exists(out.file("views/simple_view1_top.png")));
}

// A path of `length` characters below `base` that ends in "/" + `name`, through
// folders of at most 110 characters.
std::string pathOfLength(const std::string& base, size_t length, const std::string& name) {
    std::string path = base;
    while (length - path.size() - name.size() > 110) path += "/" + std::string(100, 'd');
    return path + "/" + std::string(length - path.size() - name.size() - 2, 'p') + "/" + name;
}

// The plug-in's file dialogs hold paths of up to 399 characters: a PLY file and a
// splat project of that length are taken whole; one character more is refused
// with the limit named, never cut or taken for another file.
TEST(MsStationHost, PathsOfThePlyCommandUpToTheDialogsLimit) {
    plat::test::TempDir out;
    plat::test::writeBytes(out.file("waves.ply"), kxr::testutil::makePlyFile(splatWaves(20)));
    const std::string project = "/waves_splat.prj";  // the host's project in its output folder
    struct Case {
        const char* name;
        std::string ply, views;
        size_t longest;  // characters of the longer path, the PLY file's or the project's
    };
    const Case cases[] = {
        {"a PLY path of 399", pathOfLength(out.path(), 399, "waves.ply"), out.file("views"), 399},
        {"a PLY path of 400", pathOfLength(out.path(), 400, "waves.ply"), out.file("views"), 400},
        {"a project path of 399", out.file("waves.ply"), pathOfLength(out.path(), 399 - project.size(), "v"), 399},
        {"a project path of 400", out.file("waves.ply"), pathOfLength(out.path(), 400 - project.size(), "v"), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::max(c.ply.size(), c.views.size() + project.size()), c.longest);
        const bool taken = c.longest <= 399;
        if (c.ply != out.file("waves.ply")) {
            std::filesystem::create_directories(std::filesystem::path(c.ply).parent_path());
            std::filesystem::copy_file(out.file("waves.ply"), c.ply);
        }
        const plat::test::ProgramRun run = plat::test::runProgram(
            plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120 --wait 30 --out " +
                plat::test::shellQuoted(c.views) + " " + plat::test::shellQuoted(c.ply),
            out);
        if (taken) {
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_TRUE(std::filesystem::exists(c.views + "/waves_view1_top.png")) << run.out << run.err;
        } else {
            EXPECT_EQ(run.status, 1) << run.out << run.err;
            EXPECT_TRUE(plat::test::contains(run.err, "msstation: message: The chosen path is longer than 399 "
                                                      "characters"))
                << run.err;
            EXPECT_FALSE(plat::test::contains(run.err, "Not a Pelvado project file")) << run.err;
            // The refusal is all that happened: no view was asked to show points.
            EXPECT_FALSE(plat::test::contains(run.err, "shows no points")) << run.err;
        }
    }
}

// A splat project as the engine reads it: a block named without its extension, in
// a data folder given relative to the project file (not to where the host runs).
TEST(MsStationHost, ReadsASplatProjectAsTheEngineDoes) {
    plat::test::TempDir out;
    std::filesystem::create_directories(out.file("project/sub"));
    plat::test::writeBytes(out.file("project/sub/tiles.ply"), kxr::testutil::makePlyFile(splatWaves(20)));
    plat::test::writeBytes(out.file("project/survey.prj"),
                           "[Lumivex project]\r\nStorage=PlyBinary\r\nDirectory=./sub\r\n\r\nBlock tiles\r\n");
    const plat::test::ProgramRun run = plat::test::runProgram(
        plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120 --out views project/survey.prj", out);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The project given is the one loaded; no other is named (nor written).
    EXPECT_TRUE(plat::test::contains(run.out, "msstation: Load splat project " + out.file("project/survey.prj") + "\n"))
        << run.out;
    EXPECT_FALSE(plat::test::contains(run.out, "_splat.prj")) << run.out;
    EXPECT_FALSE(std::filesystem::exists(out.file("views/survey_splat.prj")));
    for (const char* view : {"view1_top", "view2_perspective"}) {
        plat::RgbImage image;
        EXPECT_TRUE(plat::readPng(out.file(std::string("views/survey_") + view + ".png"), image, nullptr)) << view;
    }
}

// A project of LAS files (as kxrhost writes one) is shown as the main job shows
// point files: in the points' colours, or by their intensity when they have none,
// which the plug-in says. It was taken for a splat project and drawn as one white
// silhouette (white dots on the device).
TEST(MsStationHost, ShowsAProjectOfLasFilesInTheirColours) {
    plat::test::TempDir out;
    // 40 x 40 points 0.1 m apart: red ones of 8-bit colours, and ones without
    // colour fields whose intensity rises from west to east.
    for (const int format : {3, 1}) {
        kxr::testutil::LasTestFile las;
        las.pointFormat = format;
        for (int i = 0; i < 1600; ++i) {
            kxr::testutil::LasTestPoint p;
            p.x = 10 * (i % 40), p.y = 10 * (i / 40), p.z = 3 * (i % 5);
            p.intensity = uint16_t(1500 * (i % 40) + 2000);
            p.classification = 2;
            p.red = 210, p.green = 30, p.blue = 40;
            las.points.push_back(p);
        }
        kxr::testutil::boundLasFile(las);
        const std::string name = "format" + std::to_string(format);
        plat::test::writeBytes(out.file(name + ".las"), kxr::testutil::makeLasFile(las));
        plat::test::writeBytes(out.file(name + "_project.prj"), "\xEF\xBB\xBF[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock " +
                                                                    out.file(name + ".las") + "\r\n");
    }
    const struct {
        const char* project;
        bool colours, gpu;
    } cases[] = {{"format3_project.prj", true, false},
                 {"format3_project.prj", true, true},
                 {"format1_project.prj", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.project) + (c.gpu ? " on the simulated device" : " on the CPU"));
        const std::string stem = std::filesystem::path(c.project).stem().string();
        const std::string folder = std::string("views_") + (c.gpu ? "gpu_" : "cpu_") + stem;
        const plat::test::ProgramRun run = plat::test::runProgram(
            std::string(c.gpu ? "env KXR_SIMULATED_GPU=memory_mb=8000,threads=2 " : "") +
                plat::test::shellQuoted(MSSTATION_HOST_PATH) + (c.gpu ? " --gpu --wait 250" : "") +
                " --size 160x120 --out " + folder + " " + c.project,
            out);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_FALSE(plat::test::contains(run.out, "splat")) << run.out;
        EXPECT_EQ(plat::test::contains(run.out, "The points have no colours: the views show their intensity."),
                  !c.colours)
            << run.out;
        for (const char* view : {"view1_top", "view2_perspective"}) {
            SCOPED_TRACE(view);
            plat::RgbImage image;
            if (!plat::readPng(out.file(folder + "/" + stem + "_" + view + ".png"), image, nullptr)) {
                ADD_FAILURE() << "no picture";
                continue;
            }
            size_t drawn = 0, red = 0, white = 0;
            for (uint32_t p : image.pixels) {
                if ((p & 0xFFFFFF) == kViewBackground) continue;
                const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                ++drawn;
                red += r > g + 80 && r > b + 80 ? 1 : 0;
                white += r > 240 && g > 240 && b > 240 ? 1 : 0;
            }
            EXPECT_GT(drawn, image.pixels.size() / 20);
            // Red points in their colour; points without colours in greys, not white.
            if (c.colours) {
                EXPECT_GT(red, drawn * 3 / 4);
            } else {
                EXPECT_EQ(red, 0u);
            }
            EXPECT_LT(white, drawn / 10);
        }
    }
}

// Scans whose density is uneven show all their ground in both views, on the CPU
// and on the simulated device: a sparse ground under a dense roof 30 or 12 units
// up (a parking lot and a building), and a sphere of splats resting on a square
// of splats. The views lost most of such a ground (the top view all of it) to
// clip planes narrowed to a depth estimate that did not see it, and the far
// corner of the ground to an estimate short of the cells it sampled.
TEST(MsStationHost, ViewsOfAnUnevenScanShowAllItsGround) {
    const struct {
        const char* file;
        plat::test::UnevenScene scene;
    } scenes[] = {{"lot.las", plat::test::groundAndRoofLas(30)},
                  {"low_roof.las", plat::test::groundAndRoofLas(12)},
                  {"sphere.ply", plat::test::sphereOnSquarePly()}};
    plat::test::TempDir out;
    for (const auto& s : scenes) {
        plat::test::writeBytes(out.file(s.file), s.scene.bytes);
        const std::string stem = std::filesystem::path(s.file).stem().string();
        for (const char* mode : {"cpu", "gpu"}) {
            SCOPED_TRACE(std::string(s.file) + " " + mode);
            const bool gpu = std::string(mode) == "gpu";
            const std::string folder = stem + "_" + mode;
            const plat::test::ProgramRun run = plat::test::runProgram(
                std::string(gpu ? "env KXR_SIMULATED_GPU=memory_mb=8000,threads=2 " : "") +
                    plat::test::shellQuoted(MSSTATION_HOST_PATH) + (gpu ? " --gpu" : "") + " --size 1024x768 --wait " +
                    std::to_string(plat::test::sanitizerScaled(250)) + " --out " +
                    folder + " " + s.file,
                out);
            ASSERT_EQ(run.status, 0) << run.out << run.err;
            for (const bool perspective : {false, true})
                plat::test::expectAllGroundShown(
                    out.file(folder + "/" + stem + (perspective ? "_view2_perspective.png" : "_view1_top.png")), s.scene,
                    perspective);
        }
    }
}

// What the plug-in reports as a failure (its message box) is an error: on the
// standard error, and the host fails.
TEST(MsStationHost, ThePlugInsFailuresAreErrors) {
    plat::test::TempDir out;
    plat::test::writeBytes(out.file("tiles.ply"), kxr::testutil::makePlyFile(splatWaves(10)));
    plat::test::writeBytes(out.file("tiles.prj"), "[Lumivex project]\r\nStorage=PlyBinary\r\n\r\nBlock tiles\r\n");
    const plat::test::ProgramRun run = plat::test::runProgram(
        plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120 --wait 5 --out views tiles.prj", out);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(plat::test::contains(run.err, "msstation: message: The project file has the name of one of its point files"))
        << run.err;
    EXPECT_FALSE(plat::test::contains(run.out, "message:")) << run.out;
}

// A full disk (here the file size limit) is named, with the file that could not be
// written, in the plug-in's message.
TEST(MsStationHost, AFullDiskIsNamed) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data) << "KXR_TEST_DATA is not set";
    plat::test::TempDir out;
    const std::string run = plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size 64x48 --wait 10 --out views " +
                            plat::test::shellQuoted(std::string(data) + "/las/autzen_trim.las");
    const plat::test::ProgramRun limited =
        plat::test::runProgram("bash -c " + plat::test::shellQuoted("trap '' XFSZ; ulimit -f 64; exec " + run), out);
    EXPECT_EQ(limited.status, 1) << limited.out << limited.err;
    EXPECT_TRUE(plat::test::contains(limited.err, "msstation: message: Cannot write the octree file <" +
                                                      out.file("views/brsca/data/octree/")))
        << limited.err;
    EXPECT_TRUE(plat::test::contains(limited.err, ">: File too large.")) << limited.err;
}

// A picture written is the finished frame of the whole project: when the views
// were still loading at the end of the time allowed, the host says so, writes no
// picture and fails.
TEST(MsStationHost, ViewsStillLoadingAreNoPictures) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data) << "KXR_TEST_DATA is not set";
    plat::test::TempDir out;
    const plat::test::ProgramRun run = plat::test::runProgram(
        plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --wait 0 --size 160x120 --out views " +
            plat::test::shellQuoted(std::string(data) + "/las/autzen_trim.las"),
        out);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(plat::test::contains(run.err, "view 1 (top) was still loading ")) << run.err;
    EXPECT_TRUE(plat::test::contains(run.err, " s after it was first drawn (--wait 0): no picture written")) << run.err;
    EXPECT_FALSE(plat::test::contains(run.out, "wrote")) << run.out;
    EXPECT_FALSE(std::filesystem::exists(out.file("views/autzen_trim_view1_top.png")));
}

// Both views share the engine's frame budget: a size they cannot have is refused
// before anything starts, not drawn black after a minute.
TEST(MsStationHost, RefusesASizeBeyondTheFrameBudget) {
    plat::test::TempDir out;
    plat::test::writeBytes(out.file("a.las"), "");
    for (const char* size : {"4200x4200", "8192x1100"}) {
        SCOPED_TRACE(size);
        const plat::test::ProgramRun run = plat::test::runProgram(
            plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size " + size + " --out views a.las", out, 30);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_TRUE(plat::test::contains(run.err, "frame budget")) << run.err;
        EXPECT_FALSE(std::filesystem::exists(out.file("views")));
    }
}

// The run script builds and runs the main job from where the user stands: a
// relative point file and output folder are the user's, not the repository's.
TEST(MsStationHost, RunScriptTakesPathsFromWhereTheUserStands) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data) << "KXR_TEST_DATA is not set";
    plat::test::TempDir here;
    std::filesystem::copy_file(std::string(data) + "/las/autzen.las", here.file("mine.las"));
    const std::filesystem::path build = std::filesystem::path(MSSTATION_HOST_PATH).parent_path().parent_path();
    const plat::test::ProgramRun run = plat::test::runProgram(
        "env KXR_JOBS=1 KXR_BUILD_DIR=" + plat::test::shellQuoted(build.string()) + " " +
            plat::test::shellQuoted(std::string(KXR_SOURCE_DIR) + "/scripts/run.sh") + " --size 64x48 --out pictures mine.las",
        here, 280);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(std::filesystem::exists(here.file("pictures/mine_view1_top.png"))) << run.out << run.err;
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
