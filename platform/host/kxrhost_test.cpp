// The stand-in host end to end: it converts a sample LAS file, loads it and writes
// one picture per channel, each showing points and each different from the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "engine/frame/kxreng.h"
#include "engine/store/fbi_testutil.h"
#include "engine/store/las_testutil.h"
#include "platform/host/framing_testutil.h"
#include "platform/host/program_testutil.h"
#include "platform/host/store_testutil.h"
#include "platform/files.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

using plat::test::autzenTrim;
using plat::test::differingPixels;
using plat::test::drawnPixels;
using plat::test::folderCloud;
using plat::test::HostEdits;
using plat::test::lasCloud;
using plat::test::writeGridLas;
using plat::test::writeLasProject;

// Pixels that either picture draws, and how many of those the two draw alike.
struct Agreement {
    size_t either = 0, same = 0;
};
Agreement agreement(const plat::RgbImage& a, const plat::RgbImage& b) {
    Agreement r;
    for (size_t p = 0; p < a.pixels.size() && p < b.pixels.size(); ++p) {
        if (!a.pixels[p] && !b.pixels[p]) continue;
        ++r.either;
        r.same += a.pixels[p] == b.pixels[p] ? 1 : 0;
    }
    return r;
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
    const std::string las = autzenTrim();
    ASSERT_FALSE(las.empty()) << "sample file missing: autzen_trim.las (KXR_TEST_DATA)";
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

// After its first frame a view is drawn again only when the engine has news (a
// block loaded, its update taken): the quiet second that ends the wait passes
// without drawing, where a redraw every 20 ms drew some 50 frames in it.
TEST(KxrHost, RedrawsAViewOnlyWhenTheEngineHasNews) {
    const std::string las = autzenTrim();
    ASSERT_FALSE(las.empty()) << "sample file missing: autzen_trim.las (KXR_TEST_DATA)";
    plat::test::TempDir dir;
    const std::string command = std::string(KXRHOST_PATH) + " --size 200x150 --views top --channels rgb --out " +
                                dir.file("out") + " " + las + " > " + dir.file("log.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << plat::test::readBytes(dir.file("log.txt"));
    const std::string log = plat::test::readBytes(dir.file("out/kxrhost.log"));
    const std::string said = "kxrhost: top view of channel rgb drawn ";
    const size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    const int frames = std::atoi(log.c_str() + at + said.size());
    EXPECT_GE(frames, 1);
    EXPECT_LT(frames, 20) << "a second without news was drawn over and over";
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/autzen_trim_top_rgb.png")));
}

// The same views of a real file drawn on the CPU and on the simulated device, at
// the default quality: every picture agrees on at least 99% of the pixels either
// of them draws (the same level of detail, the same point kept on each pixel, the
// same com-tree nodes left to the loaded block), and each shows the cloud.
TEST(KxrHost, CpuAndSimulatedDevicePicturesAgree) {
    const std::string las = autzenTrim();
    ASSERT_FALSE(las.empty()) << "sample file missing: autzen_trim.las (KXR_TEST_DATA)";
    plat::test::TempDir dir;
    const std::string arguments =
        " --size 800x600 --views top,front,oblique --channels rgb,intensity,classification,elevation";
    for (const char* mode : {"cpu", "gpu"}) {
        const std::string prefix = std::string(mode) == "gpu" ? "KXR_SIMULATED_GPU=memory_mb=8000,threads=2 " : "";
        const std::string command = prefix + KXRHOST_PATH + arguments + " --out " + dir.file(mode) + " " + las + " > " +
                                    dir.file(std::string(mode) + ".txt") + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << plat::test::readBytes(dir.file(std::string(mode) + ".txt"));
    }
    EXPECT_NE(plat::test::readBytes(dir.file("gpu.txt")).find("rendering on the GPU"), std::string::npos);
    for (const char* view : {"top", "front", "oblique"})
        for (const char* channel : {"rgb", "intensity", "classification", "elevation"}) {
            SCOPED_TRACE(std::string(view) + " " + channel);
            const std::string name = std::string("/autzen_trim_") + view + "_" + channel + ".png";
            plat::RgbImage cpu, gpu;
            std::string error;
            ASSERT_TRUE(plat::readPng(dir.file("cpu") + name, cpu, &error)) << error;
            ASSERT_TRUE(plat::readPng(dir.file("gpu") + name, gpu, &error)) << error;
            ASSERT_EQ(cpu.pixels.size(), gpu.pixels.size());
            const Agreement a = agreement(cpu, gpu);
            EXPECT_GT(drawnPixels(cpu), cpu.pixels.size() / 50);
            EXPECT_GE(double(a.same), 0.99 * double(a.either)) << a.same << " of " << a.either;
        }
}

// Every view is framed on the points themselves, with a margin, whatever the
// file's header, offsets or scales: the top and front views centre the drawn
// cloud and span most of the picture; the oblique perspective holds it inside the
// picture. A cloud without extent (one point, one splat) is drawn in the middle,
// and one without a height range shows in the elevation channel.
TEST(KxrHost, FramesEveryViewOnThePoints) {
    plat::test::TempDir dir;
    for (const plat::test::FramingCloud& cloud : plat::test::framingClouds()) {
        SCOPED_TRACE(cloud.name);
        const std::string file = dir.file(std::string(cloud.name) + cloud.extension);
        plat::test::writeBytes(file, cloud.bytes);
        const std::string command = std::string(KXRHOST_PATH) + " --size 320x240 --channels elevation --out " +
                                    dir.file(cloud.name) + " " + file + " > " + dir.file("log.txt") + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << plat::test::readBytes(dir.file("log.txt"));
        for (const std::string view : {"top", "front", "oblique"}) {
            SCOPED_TRACE(view);
            plat::RgbImage image;
            ASSERT_TRUE(plat::readPng(dir.file(std::string(cloud.name) + "/" + cloud.name + "_" + view + "_elevation.png"),
                                      image, nullptr));
            const plat::test::DrawnExtent e = plat::test::drawnExtent(image.pixels, image.width, image.height, 0);
            ASSERT_TRUE(e.any);
            if (view == "oblique") {
                EXPECT_FALSE(e.touchesBorder);
                EXPECT_NEAR(e.centreX, 0.5, 0.15);
                EXPECT_NEAR(e.centreY, 0.5, 0.15);
                if (!cloud.point) { EXPECT_GT(std::max(e.across, e.up), 0.5) << e.across << " x " << e.up; }
                continue;
            }
            EXPECT_NEAR(e.centreX, 0.5, 0.02);
            EXPECT_NEAR(e.centreY, 0.5, 0.02);
            if (!cloud.point) { EXPECT_GT(std::max(e.across, e.up), 0.85) << e.across << " x " << e.up; }
        }
    }
}

// --info prints each file's summary and none of the engine's log (its start-up
// lines, the GPU it did not find) without -v; with -v the log shows too.
TEST(KxrHost, InfoPrintsTheSummaryWithoutTheEngineLog) {
    const std::string las = autzenTrim();
    ASSERT_FALSE(las.empty()) << "sample file missing: autzen_trim.las (KXR_TEST_DATA)";
    plat::test::TempDir dir;
    const std::string command = plat::test::shellQuoted(KXRHOST_PATH) + " --info " + plat::test::shellQuoted(las);
    const plat::test::ProgramRun quiet = plat::test::runProgram(command, dir, 60);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_TRUE(plat::test::contains(quiet.out, "kxrhost: " + las + ": 110000 points, x ")) << quiet.out;
    for (const char* logLine : {"Sw version", "kxrInit", "Reading "})
        EXPECT_FALSE(plat::test::contains(quiet.out, logLine)) << quiet.out;
    EXPECT_EQ(quiet.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("kxrhost-views"))) << "an output folder for a summary";
    const plat::test::ProgramRun verbose = plat::test::runProgram(command + " -v", dir, 60);
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_TRUE(plat::test::contains(verbose.out, "Sw version")) << verbose.out;
}

// A LAS file of no points is a valid file: --info prints its header and exits 0;
// there is nothing to draw, so a run that would draw it says so and fails.
TEST(KxrHost, InfoPrintsTheHeaderOfAFileWithoutPoints) {
    plat::test::TempDir dir;
    kxr::testutil::LasTestFile empty;
    plat::test::writeBytes(dir.file("empty.las"), kxr::testutil::makeLasFile(empty));
    const plat::test::ProgramRun info =
        plat::test::runProgram(plat::test::shellQuoted(KXRHOST_PATH) + " --info empty.las", dir, 60);
    EXPECT_EQ(info.status, 0) << info.out << info.err;
    EXPECT_TRUE(plat::test::contains(info.out, "kxrhost: empty.las: 0 points, scale 0.01 0.01 0.01\n")) << info.out;
    EXPECT_EQ(info.err, "");
    const plat::test::ProgramRun draw = plat::test::runProgram(
        plat::test::shellQuoted(KXRHOST_PATH) + " --size 64x48 --views top --channels rgb empty.las", dir, 60);
    EXPECT_EQ(draw.status, 1) << draw.out << draw.err;
    EXPECT_TRUE(plat::test::contains(draw.err, "kxrhost: empty.las holds no points\n")) << draw.err;
}

// Points without colours (a format without colour fields, or colour fields that
// are all zero, as many public files of formats 2 and 3 hold) are drawn by their
// intensity in place of rgb, and the run says so, as the plug-in does: the rgb
// picture was black (or white) and said the files held 8-bit colours.
TEST(KxrHost, PointsWithoutColoursAreDrawnByTheirIntensity) {
    plat::test::TempDir dir;
    for (const int format : {1, 3}) {
        SCOPED_TRACE("point format " + std::to_string(format));
        // 60 x 60 points 0.1 m apart whose intensity rises from west to east, with
        // some spread at each place, as a scan's has.
        kxr::testutil::LasTestFile file;
        file.pointFormat = format;
        uint32_t state = 12345;
        for (int i = 0; i < 3600; ++i) {
            kxr::testutil::LasTestPoint p;
            p.x = 10 * (i % 60), p.y = 10 * (i / 60), p.z = 5 * (i % 7);
            state = state * 1664525u + 1013904223u;
            p.intensity = uint16_t(333 * (i % 60) + (state >> 8) % 3000);
            p.classification = 2;
            file.points.push_back(p);
        }
        kxr::testutil::boundLasFile(file);
        const std::string name = "plain" + std::to_string(format);
        plat::test::writeBytes(dir.file(name + ".las"), kxr::testutil::makeLasFile(file));
        const plat::test::ProgramRun run = plat::test::runProgram(
            plat::test::shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top --channels rgb,intensity --out " +
                name + " " + name + ".las",
            dir, 120);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(plat::test::contains(
            run.out, "kxrhost: the points have no colours: the views show their intensity in place of rgb\n"))
            << run.out;
        EXPECT_FALSE(plat::test::contains(run.out, "8-bit colours")) << run.out;
        EXPECT_FALSE(std::filesystem::exists(dir.file(name + "/" + name + "_top_rgb.png")));
        plat::RgbImage top;
        ASSERT_TRUE(plat::readPng(dir.file(name + "/" + name + "_top_intensity.png"), top, nullptr));
        // Grey points, darker in the west half of the cloud than in the east.
        size_t drawn = 0, grey = 0, side[2] = {0, 0};
        double level[2] = {0, 0};
        for (int y = 0; y < top.height; ++y)
            for (int x = 0; x < top.width; ++x) {
                const uint32_t p = top.pixels[size_t(y) * size_t(top.width) + size_t(x)] & 0xFFFFFF;
                if (!p) continue;
                ++drawn;
                const uint32_t r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
                grey += r == g && g == b ? 1 : 0;
                const int east = x >= top.width / 2 ? 1 : 0;
                ++side[east];
                level[east] += g;
            }
        EXPECT_GT(drawn, top.pixels.size() / 10);
        EXPECT_EQ(grey, drawn);
        ASSERT_GT(side[0], 0u);
        ASSERT_GT(side[1], 0u);
        EXPECT_LT(level[0] / double(side[0]) + 20, level[1] / double(side[1]));
    }
}

// Whether points have colours is decided from the store the engine built, whatever
// the input kind: a fast binary file without a colour attribute, a project of LAS
// files whose colours are all zero, and one of LAS files whose colours are all
// full white are drawn by their intensity, as the plug-in shows them (each gave an
// rgb picture of one colour and exit 0); a project of coloured files keeps rgb.
TEST(KxrHost, ColourlessFilesOfEveryKindAreDrawnByTheirIntensity) {
    plat::test::TempDir dir;
    kxr::testutil::FbiTestFile fbi;
    fbi.recordPoints = 3600;
    fbi.attributes = {{0x7, 96}, {0x10, 16}};
    for (int i = 0; i < 3600; ++i)
        fbi.coordinates.insert(fbi.coordinates.end(), {10 * (i % 60), 10 * (i / 60), 5 * (i % 7)});
    fbi.minimum[0] = fbi.minimum[1] = fbi.minimum[2] = 0;
    fbi.maximum[0] = fbi.maximum[1] = 0.59, fbi.maximum[2] = 0.03;
    plat::test::writeBytes(dir.file("plain.fbi"), kxr::testutil::makeFbiFile(fbi));
    const char* const noColours =
        "kxrhost: the points have no colours: the views show their intensity in place of rgb\n";
    // LAS files of one colour all over, and one of colours, each in a project of its own.
    for (const uint16_t level : {uint16_t(0), uint16_t(65535), uint16_t(20000)}) {
        const std::string name = "level" + std::to_string(level);
        writeGridLas(dir.file(name + ".las"), [level](int i) {
            const uint16_t red = level == 20000 ? uint16_t(level + 100 * (i % 60)) : level;
            return std::array<uint16_t, 3>{red, level, level};
        });
        writeLasProject(dir.file(name + "_project.prj"), dir.file(name + ".las"));
    }
    const struct {
        const char* input;
        bool colours;
    } cases[] = {{"plain.fbi", false},
                 {"level0_project.prj", false},
                 {"level65535_project.prj", false},
                 {"level20000_project.prj", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string stem = std::filesystem::path(c.input).stem().string();
        const plat::test::ProgramRun run = plat::test::runProgram(
            plat::test::shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top --channels rgb --out out_" + stem +
                " " + c.input,
            dir, 120);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(plat::test::contains(run.out, noColours), !c.colours) << run.out;
        const std::string shown =
            dir.file("out_" + stem + "/" + stem + "_top_" + (c.colours ? "rgb" : "intensity") + ".png");
        plat::RgbImage top;
        EXPECT_TRUE(plat::readPng(shown, top, nullptr)) << run.out;
        EXPECT_GT(drawnPixels(top), top.pixels.size() / 20);
        EXPECT_EQ(std::filesystem::exists(dir.file("out_" + stem + "/" + stem + "_top_rgb.png")), c.colours);
    }
}

// Each file is drawn in its own colour width: a file of 8-bit colours (in their
// 16-bit fields) beside one of 16-bit colours, and in a project of its own, is
// drawn in its colours as the file given alone is. Beside the 16-bit file it came
// out black (its colours taken as high bytes), and its project was said to have
// no colours and drawn by its intensity.
TEST(KxrHost, EachFileIsDrawnInItsOwnColourWidth) {
    plat::test::TempDir dir;
    // Red points of 8-bit colours in the west, green ones of 16-bit colours 2 m
    // east of them.
    writeGridLas(dir.file("west.las"), [](int i) { return std::array<uint16_t, 3>{uint16_t(200 + i % 40), 30, 40}; });
    writeGridLas(
        dir.file("east.las"), [](int i) { return std::array<uint16_t, 3>{5000, uint16_t(50000 + i % 60), 9000}; }, 800);
    writeLasProject(dir.file("west_project.prj"), dir.file("west.las"));
    const struct {
        const char* name;
        const char* input;
        bool east;
    } cases[] = {{"alone", "west.las", false}, {"project", "west_project.prj", false}, {"both", "west.las east.las", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const plat::test::ProgramRun run = plat::test::runProgram(plat::test::shellQuoted(KXRHOST_PATH) +
                                                                      " --size 160x120 --views top --channels rgb --out " +
                                                                      c.name + " " + c.input,
                                                                  dir, 120);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_FALSE(plat::test::contains(run.out, "no colours")) << run.out;
        const std::string stem = std::filesystem::path(std::string(c.input).substr(0, std::string(c.input).find(' ')))
                                     .stem()
                                     .string();
        plat::RgbImage top;
        if (!plat::readPng(dir.file(std::string(c.name) + "/" + stem + "_top_rgb.png"), top, nullptr)) {
            ADD_FAILURE() << "no rgb picture\n" << run.out;
            continue;
        }
        // Red and green pixels on each side of the view's middle.
        size_t red[2] = {0, 0}, green[2] = {0, 0};
        for (int y = 0; y < top.height; ++y)
            for (int x = 0; x < top.width; ++x) {
                const uint32_t p = top.pixels[size_t(y) * size_t(top.width) + size_t(x)];
                const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                const int side = c.east && x >= top.width / 2 ? 1 : 0;
                red[side] += r > 150 && r > g + 100 && r > b + 100 ? 1 : 0;
                green[side] += g > 150 && g > r + 100 && g > b + 100 ? 1 : 0;
            }
        EXPECT_GT(red[0], top.pixels.size() / 20);
        EXPECT_EQ(green[0], 0u);
        EXPECT_EQ(red[1], 0u);
        if (c.east) {
            EXPECT_GT(green[1], top.pixels.size() / 20);
        }
    }
}

// A store converted before for other channels lacks the files of rgb and
// intensity: they are added to it, and the points' own colours drawn (the points
// were said to have no colours, as the store held none).
TEST(KxrHost, ChannelsAStoreLacksAreAddedToIt) {
    plat::test::TempDir dir;
    writeGridLas(dir.file("scan.las"),
                 [](int i) { return std::array<uint16_t, 3>{uint16_t(1000 * (i % 60)), 30000, 10000}; });
    writeLasProject(dir.file("scan_project.prj"), dir.file("scan.las"));
    const std::string kxrhost = plat::test::shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top ";
    const plat::test::ProgramRun first =
        plat::test::runProgram(kxrhost + "--channels classification --out first scan_project.prj", dir, 120);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const plat::test::ProgramRun second =
        plat::test::runProgram(kxrhost + "--channels rgb --out second scan_project.prj", dir, 120);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_FALSE(plat::test::contains(second.out, "no colours")) << second.out;
    plat::RgbImage top;
    ASSERT_TRUE(plat::readPng(dir.file("second/scan_project_top_rgb.png"), top, nullptr)) << second.out;
    size_t reddish = 0;  // red above green: the east of the cloud
    for (uint32_t p : top.pixels) reddish += ((p >> 16) & 0xFF) > ((p >> 8) & 0xFF) + 20 ? 1 : 0;
    EXPECT_GT(reddish, top.pixels.size() / 50);
}

// A classification made through the engine's exports and not committed outlives
// the next kxrhost run on the file, in a store kxrhost made and in one the main
// job made: neither lists the classification among its channels, and kxrhost made
// it again from the point file each run ("adding channel 7 to the store"), which
// gave every point its file's class back (exit 0, the record still naming the
// edited file).
TEST(KxrHost, AClassificationNotCommittedOutlivesTheNextRun) {
    plat::test::TempDir dir;
    writeGridLas(dir.file("scan.las"), [](int) { return std::array<uint16_t, 3>{30000, 30000, 10000}; });
    writeLasProject(dir.file("survey.prj"), dir.file("scan.las"));
    const std::string kxrhost = plat::test::shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top ";
    const struct {
        const char* maker;
        std::string makes, again, project;
    } cases[] = {
        {"kxrhost", kxrhost + "--out k scan.las", kxrhost + "--out k scan.las", dir.file("k/scan_project.prj")},
        {"the main job", plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120 --out m survey.prj",
         kxrhost + "--out k2 survey.prj", dir.file("survey.prj")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("a store made by ") + c.maker);
        const plat::test::ProgramRun made = plat::test::runProgram(c.makes, dir, 120);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        {
            HostEdits host(c.project);
            ASSERT_EQ(host.showGroups(), "");
            ASSERT_EQ(host.select(-1), 3600u);
            ASSERT_EQ(kxrClassifySelected(9), 1);
        }
        const plat::test::ProgramRun again = plat::test::runProgram(c.again, dir, 120);
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_FALSE(plat::test::contains(again.out, "adding channel 7")) << again.out;
        HostEdits host(c.project);
        ASSERT_EQ(host.showGroups(), "");
        EXPECT_EQ(host.select(9), 3600u);
        EXPECT_EQ(host.select(2), 0u);
    }
}

// Two scans thousands of kilometres apart, each a few pixels of the views that
// hold both: every block is loaded and drawn (the block loader rated them at
// nothing, as if no view saw them, and the run said so: "the views show 0 of the
// project's 2 blocks: the others lie outside every view").
TEST(KxrHost, ScansFarApartAreBothDrawn) {
    plat::test::TempDir dir;
    const double centimetre[3] = {0.01, 0.01, 0.01}, size[3] = {200, 100, 20};
    const double west[3] = {636000, 849000, 400}, east[3] = {4636000, 849000, 400};
    plat::test::writeBytes(dir.file("west.las"),
                           plat::test::framingLas(plat::test::spreadPoints(3000, west, size), centimetre, west));
    plat::test::writeBytes(dir.file("east.las"),
                           plat::test::framingLas(plat::test::spreadPoints(3000, east, size), centimetre, east));
    const plat::test::ProgramRun run = plat::test::runProgram(
        plat::test::shellQuoted(KXRHOST_PATH) + " --views top --channels elevation --out out west.las east.las", dir,
        120);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_FALSE(plat::test::contains(run.out, "blocks")) << run.out;
    plat::RgbImage top;
    ASSERT_TRUE(plat::readPng(dir.file("out/west_top_elevation.png"), top, nullptr));
    size_t lit[2] = {0, 0};
    for (int y = 0; y < top.height; ++y)
        for (int x = 0; x < top.width; ++x)
            if (top.pixels[size_t(y) * size_t(top.width) + size_t(x)] & 0xFFFFFF) ++lit[x < top.width / 2 ? 0 : 1];
    EXPECT_GT(lit[0], 0u);
    EXPECT_GT(lit[1], 0u);
}

// A point memory beyond what --memory takes is refused with the limit.
TEST(KxrHost, PointMemoryBeyondTheLimitIsRefusedWithTheLimit) {
    plat::test::TempDir dir;
    const plat::test::ProgramRun run =
        plat::test::runProgram(plat::test::shellQuoted(KXRHOST_PATH) + " --memory 99999999 a.las", dir, 30);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(plat::test::contains(run.err, "kxrhost: --memory takes megabytes, 1 to 16000000\n")) << run.err;
}

// When it converts, kxrhost prints the extent of the points as they lie, which the
// store is made from, whatever a LAS file's header box says: a 10 m L whose header
// box is wrong or not numbers (the header's box was printed as the file's extent:
// "x -499985.002..1500014.998", "x nan..nan").
TEST(KxrHost, ConvertingPrintsThePointsExtentNotTheHeaders) {
    plat::test::TempDir dir;
    const double nan = std::nan("");
    const struct {
        const char* name;
        double minimum[3], maximum[3];
    } cases[] = {{"wrong", {-499985.002, 3500000, -5000}, {1500014.998, 4500000, 5000}},
                 {"nan", {nan, nan, nan}, {nan, nan, nan}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxr::testutil::LasTestFile file;
        file.scale[0] = file.scale[1] = file.scale[2] = 0.001;
        file.offset[0] = 500000, file.offset[1] = 4000000, file.offset[2] = 100;
        for (int arm = 0; arm < 2; ++arm)
            for (int i = 0; i <= 1000; ++i) {
                kxr::testutil::LasTestPoint p;
                (arm ? p.y : p.x) = 10 * i;
                p.z = 100 * (i % 11);
                p.intensity = 3000;
                file.points.push_back(p);
            }
        std::copy(c.minimum, c.minimum + 3, file.minimum);
        std::copy(c.maximum, c.maximum + 3, file.maximum);
        const std::string las = std::string("l_") + c.name + ".las";
        plat::test::writeBytes(dir.file(las), kxr::testutil::makeLasFile(file));
        const plat::test::ProgramRun run = plat::test::runProgram(
            plat::test::shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top --channels elevation --out out_" +
                c.name + " " + las,
            dir, 120);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: " + las + ": 2002 points, scale 0.001 0.001 0.001\n"))
            << run.out;
        EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: the points lie within x 500000.000..500010.000, y "
                                                  "4000000.000..4000010.000, z 100.000..101.000\n"))
            << run.out;
        for (const char* header : {"-499985", "1500014", "nan..nan"})
            EXPECT_FALSE(plat::test::contains(run.out, header)) << run.out;
    }
}

// A point file exported again under its name (other points in another colour, as
// many bytes) is converted again, not loaded from the first file's store: the
// second run into the same output folder says so and draws what a run into a new
// folder draws.
TEST(KxrHost, AFileChangedUnderItsNameIsConvertedAgain) {
    plat::test::TempDir dir;
    const std::string first = lasCloud(20000, 1.0, 0xFF00, 0x0000), second = lasCloud(20000, 0.4, 0x0000, 0xFF00);
    ASSERT_EQ(first.size(), second.size());
    auto show = [&](const std::string& folder) {
        const std::string command = std::string(KXRHOST_PATH) + " --size 160x120 --views top --channels rgb --out " +
                                    dir.file(folder) + " " + dir.file("scan.las") + " > " + dir.file("log.txt") +
                                    " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << plat::test::readBytes(dir.file("log.txt"));
        return plat::test::readBytes(dir.file("log.txt"));
    };
    plat::test::writeBytes(dir.file("scan.las"), first);
    show("same");
    plat::test::writeBytes(dir.file("scan.las"), second);
    const std::string log = show("same");
    EXPECT_NE(log.find("converting " + dir.file("same/scan_project.prj")), std::string::npos) << log;
    show("fresh");
    plat::RgbImage again, fresh;
    ASSERT_TRUE(plat::readPng(dir.file("same/scan_top_rgb.png"), again, nullptr));
    ASSERT_TRUE(plat::readPng(dir.file("fresh/scan_top_rgb.png"), fresh, nullptr));
    ASSERT_EQ(again.pixels.size(), fresh.pixels.size());
    EXPECT_GT(drawnPixels(fresh), fresh.pixels.size() / 10);
    const plat::test::Agreement a = plat::test::agreement(again.pixels.data(), fresh.pixels.data(), fresh.pixels.size(), 0);
    EXPECT_GE(double(a.same), 0.99 * double(a.either)) << a.same << " of " << a.either;
}

// A splat PLY of side x side Gaussians 0.1 apart, red on the left half, blue on the right.
void writeSplatFile(const std::string& path, int side) {
    std::string text = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(side * side) + "\n";
    for (const char* p : {"x", "y", "z", "nx", "ny", "nz", "f_dc_0", "f_dc_1", "f_dc_2", "opacity", "scale_0", "scale_1",
                          "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
        text += std::string("property float ") + p + "\n";
    text += "end_header\n";
    std::vector<float> record;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const bool red = i < side / 2;
            const float scale = std::log(0.08f);
            const float r[17] = {i * 0.1f, j * 0.1f, 0.0f,  0.0f,  0.0f,  1.0f,  red ? 3.0f : -3.0f, -3.0f, red ? -3.0f : 3.0f,
                                 20.0f,    scale,    scale, scale, 1.0f,  0.0f,  0.0f,               0.0f};
            record.insert(record.end(), r, r + 17);
        }
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size() * sizeof(float)));
}

// --info gives a splat file's own extent (its header has none: the summary was a
// made-up box of 2000 units around the origin) and how far its splats are drawn.
TEST(KxrHost, InfoGivesTheExtentOfASplatFile) {
    plat::test::TempDir dir;
    writeSplatFile(dir.file("splats.ply"), 10);
    const plat::test::ProgramRun run =
        plat::test::runProgram(plat::test::shellQuoted(KXRHOST_PATH) + " --info splats.ply", dir, 60);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Centres 0 to 0.9 apart; each opaque splat drawn out to where its alpha
    // falls below 1/255, sqrt(2 ln 255) x 0.08 beyond its centre.
    EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: splats.ply: 100 splats, x 0.000..0.900, y 0.000..0.900, "
                                              "z 0.000..0.000, drawn within x -0.266..1.166, y -0.266..1.166, "
                                              "z -0.266..0.266\n"))
        << run.out;
    EXPECT_FALSE(plat::test::contains(run.out, "1000.000")) << run.out;
}

// The Gaussian views on the device hold the splats as they are drawn, not only
// their centres: splats of 8 cm, 10 cm apart, at the edge of the cloud stay
// inside every picture (they crossed the frame's edges of the views fitted to
// their centres), given as a PLY file or as a project of it.
TEST(KxrHost, GaussianViewsHoldTheWholeSplats) {
    plat::test::TempDir dir;
    writeSplatFile(dir.file("splats.ply"), 10);
    plat::test::writeBytes(dir.file("project.prj"),
                           "[Pelvado project]\r\nStorage=PlyBinary\r\n\r\nBlock " + dir.file("splats.ply") + "\r\n");
    for (const std::string file : {"splats.ply", "project.prj"}) {
        SCOPED_TRACE(file);
        const std::string stem = std::filesystem::path(file).stem().string();
        const plat::test::ProgramRun run = plat::test::runProgram(
            "env KXR_SIMULATED_GPU=memory_mb=4000 " + plat::test::shellQuoted(KXRHOST_PATH) +
                " --size 160x120 --channels gaussian --out " + stem + " " + file,
            dir, 120);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_TRUE(plat::test::contains(run.out, "rendering on the GPU")) << run.out;
        for (const std::string view : {"top", "front", "oblique"}) {
            SCOPED_TRACE(view);
            plat::RgbImage image;
            ASSERT_TRUE(plat::readPng(dir.file(stem + "/" + stem + "_" + view + "_gaussian.png"), image, nullptr));
            const plat::test::DrawnExtent e = plat::test::drawnExtent(image.pixels, image.width, image.height, 0);
            ASSERT_TRUE(e.any);
            EXPECT_FALSE(e.touchesBorder);
            EXPECT_GT(std::max(e.across, e.up), 0.5) << e.across << " x " << e.up;
        }
    }
}

// A channel the project cannot show is refused with the reason, the run failing,
// and no picture is written for it; the other channels asked are drawn. A splat
// file has no intensity nor classification (their views were flat fills), a LAS
// file no Gaussian splats ("the view shows no points"), and the CPU draws no
// Gaussian splats (its gaussian pictures were the splats' centres as dots).
TEST(KxrHost, ChannelsTheProjectCannotShowAreRefusedWithTheReason) {
    plat::test::TempDir dir;
    writeSplatFile(dir.file("splats.ply"), 10);
    plat::test::writeBytes(dir.file("scan.las"), lasCloud(2000, 1.0, 0xFF00, 0x0000));
    const std::string gpu = "env KXR_SIMULATED_GPU=memory_mb=4000 ", cpu = "env KXR_SIMULATED_GPU=devices=0 ";
    struct Case {
        std::string environment, file, channels;
        std::string refused;  // the line on the standard error
        std::vector<std::string> pictures, none;  // channels drawn, channels refused
    };
    const Case cases[] = {
        {cpu, "splats.ply", "elevation,intensity", "the splats have no intensity: no intensity views are drawn",
         {"elevation"}, {"intensity"}},
        {cpu, "splats.ply", "classification", "the splats have no classification: no classification views are drawn",
         {}, {"classification"}},
        {cpu, "splats.ply", "gaussian,elevation",
         "Gaussian splats are drawn on the GPU only: no gaussian views are drawn on the CPU", {"elevation"},
         {"gaussian"}},
        {cpu, "scan.las", "rgb,gaussian-compressed",
         "the project has no Gaussian splats: no gaussian-compressed views are drawn", {"rgb"},
         {"gaussian-compressed"}},
        {gpu, "scan.las", "gaussian", "the project has no Gaussian splats: no gaussian views are drawn", {},
         {"gaussian"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment + c.file + " " + c.channels);
        const std::string out = "out" + std::to_string(n++);
        const plat::test::ProgramRun run = plat::test::runProgram(
            c.environment + plat::test::shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top --channels " +
                c.channels + " --out " + out + " " + c.file,
            dir, 240);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.err, "kxrhost: " + c.refused + "\n");
        const std::string stem = std::filesystem::path(c.file).stem().string();
        for (const std::string& drawn : c.pictures)
            EXPECT_TRUE(std::filesystem::exists(dir.file(out + "/" + stem + "_top_" + drawn + ".png"))) << drawn;
        for (const std::string& refused : c.none)
            EXPECT_FALSE(std::filesystem::exists(dir.file(out + "/" + stem + "_top_" + refused + ".png"))) << refused;
    }
}

// Without --channels, a splat file is drawn in the default channels it has: those
// it lacks (intensity, classification) are left out with a word, and the run is no
// failure.
TEST(KxrHost, TheDefaultChannelsASplatFileLacksAreLeftOut) {
    plat::test::TempDir dir;
    writeSplatFile(dir.file("splats.ply"), 10);
    const plat::test::ProgramRun run = plat::test::runProgram(
        "env KXR_SIMULATED_GPU=devices=0 " + plat::test::shellQuoted(KXRHOST_PATH) +
            " --size 160x120 --views top --out out splats.ply",
        dir, 240);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* drawn : {"rgb", "elevation"})
        EXPECT_TRUE(std::filesystem::exists(dir.file(std::string("out/splats_top_") + drawn + ".png"))) << drawn;
    for (const char* left : {"intensity", "classification"}) {
        EXPECT_FALSE(std::filesystem::exists(dir.file(std::string("out/splats_top_") + left + ".png"))) << left;
        EXPECT_NE(run.out.find(std::string("the splats have no ") + left), std::string::npos) << run.out;
    }
}

TEST(KxrHost, DrawsASplatFileOnTheSimulatedDevice) {
    plat::test::TempDir dir;
    writeSplatFile(dir.file("splats.ply"), 100);
    const std::string command = "KXR_SIMULATED_GPU=memory_mb=4000 " + std::string(KXRHOST_PATH) +
                                " --size 160x120 --channels gaussian --views top --out " + dir.file("out") + " " +
                                dir.file("splats.ply") + " > " + dir.file("log.txt") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << plat::test::readBytes(dir.file("log.txt"));
    EXPECT_NE(plat::test::readBytes(dir.file("log.txt")).find("rendering on the GPU"), std::string::npos);
    plat::RgbImage image;
    std::string error;
    ASSERT_TRUE(plat::readPng(dir.file("out/splats_top_gaussian.png"), image, &error)) << error;
    EXPECT_GT(drawnPixels(image), image.pixels.size() / 10);
    size_t red = 0, blue = 0;
    for (uint32_t p : image.pixels) {
        const uint32_t r = (p >> 16) & 0xFF, b = p & 0xFF;
        red += r > 128 && b < 64 ? 1 : 0;
        blue += b > 128 && r < 64 ? 1 : 0;
    }
    EXPECT_GT(red, drawnPixels(image) / 5);
    EXPECT_GT(blue, drawnPixels(image) / 5);
}

// A project whose blocks do not fit the point memory is drawn from its overview
// where blocks are missing: the picture is written, and the run fails, naming the
// point memory that holds none of the blocks the view sees (it exited 0).
TEST(KxrHost, SaysWhenAPictureComesFromTheOverview) {
    plat::test::TempDir dir;
    kxr::testutil::LasTestFile file;
    for (uint64_t i = 0; i < 600000; ++i) file.points.push_back(kxr::testutil::lasTestPoint(i));
    file.minimum[0] = -1000, file.minimum[1] = -1500, file.minimum[2] = -1;
    file.maximum[0] = 1000, file.maximum[1] = 1500, file.maximum[2] = 49;
    plat::test::writeBytes(dir.file("big.las"), kxr::testutil::makeLasFile(file));
    const std::string command = std::string(KXRHOST_PATH) + " --memory 1 --size 160x120 --views top --channels rgb --out " +
                                dir.file("out") + " " + dir.file("big.las") + " > " + dir.file("log.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string log = plat::test::readBytes(dir.file("log.txt"));
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(WEXITSTATUS(status), 1) << log;
    EXPECT_NE(log.find("kxrhost: big_top_rgb.png is drawn from the overview where blocks are missing: the views show 0 "
                       "of the 1 blocks they see (of the project's 1): 1 does not fit the point memory (1 MB, "
                       "--memory)\n"),
              std::string::npos)
        << log;
    plat::RgbImage image;
    EXPECT_TRUE(plat::readPng(dir.file("out/big_top_rgb.png"), image, nullptr));
}

// A project of several blocks drawn on the simulated device, whose memory has room
// for all of them, shows every block: the same picture as on the CPU. Terrain
// blocks like these, whose lists the loader cuts finer as it reads them, outgrew
// the device's segments and were never placed: the picture was the overview's
// sparse dots, said as blocks that "fit" no point memory.
TEST(KxrHost, EveryBlockOfAProjectReachesTheSimulatedDevice) {
    plat::test::TempDir dir;
    std::string files;
    for (int b = 0; b < 2; ++b) {
        const std::string name = dir.file("terrain" + std::to_string(b) + ".las");
        plat::test::writeBytes(name, kxr::testutil::makeLasFile(kxr::testutil::terrainLasFile(150000, 250, 250.0 * b)));
        files += " " + name;
    }
    for (const char* mode : {"cpu", "gpu"}) {
        const std::string prefix = std::string(mode) == "gpu" ? "KXR_SIMULATED_GPU=memory_mb=8000,threads=2 " : "";
        const std::string command = prefix + KXRHOST_PATH + " --size 320x240 --views top --channels rgb --out " +
                                    dir.file(mode) + files + " > " + dir.file(std::string(mode) + ".txt") + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << plat::test::readBytes(dir.file(std::string(mode) + ".txt"));
        const std::string said = plat::test::readBytes(dir.file(std::string(mode) + ".txt"));
        EXPECT_EQ(said.find("blocks"), std::string::npos) << said;
    }
    EXPECT_NE(plat::test::readBytes(dir.file("gpu.txt")).find("rendering on the GPU"), std::string::npos);
    plat::RgbImage cpu, gpu;
    std::string error;
    ASSERT_TRUE(plat::readPng(dir.file("cpu/terrain0_top_rgb.png"), cpu, &error)) << error;
    ASSERT_TRUE(plat::readPng(dir.file("gpu/terrain0_top_rgb.png"), gpu, &error)) << error;
    ASSERT_EQ(cpu.pixels.size(), gpu.pixels.size());
    const Agreement a = agreement(cpu, gpu);
    EXPECT_GT(drawnPixels(cpu), cpu.pixels.size() / 2);
    EXPECT_GE(double(a.same), 0.999 * double(a.either)) << a.same << " of " << a.either;
}

// When the disk fills up (here the file size limit), the host says which file
// could not be written and why, leaves no cut tree behind and no store that a
// later run takes as converted: the next run converts the project whole.
TEST(KxrHost, AFullDiskIsSaidAndLeavesNoStoreBehind) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data) << "KXR_TEST_DATA is not set";
    plat::test::TempDir dir;
    const std::string run = std::string(KXRHOST_PATH) + " --size 64x48 --views top --channels rgb --out " +
                            dir.file("out") + " " + data + "/las/autzen_trim.las";
    const std::string limited = "bash -c " + std::string("'trap \"\" XFSZ; ulimit -f 64; exec ") + run + "' > " +
                                dir.file("full.txt") + " 2>&1";
    EXPECT_NE(std::system(limited.c_str()), 0);
    const std::string said = plat::test::readBytes(dir.file("full.txt"));
    // The tree and its channel files are written side by side: whichever meets the
    // limit first is the one said.
    const std::regex full("Cannot write the (octree file <" + dir.file("out/octree/autzen_trim") +
                          "\\.oct>|channel file <" + dir.file("out/octree/autzen_trim") +
                          "\\.c[0-9][0-9]>): File too large");
    EXPECT_TRUE(std::regex_search(said, full)) << said;
    EXPECT_EQ(said.find("check project file names"), std::string::npos) << said;
    EXPECT_EQ(said.find("unable to retrieve"), std::string::npos) << said;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/octree/autzen_trim.oct")));
    const std::string again = run + " > " + dir.file("again.txt") + " 2>&1";
    ASSERT_EQ(std::system(again.c_str()), 0) << plat::test::readBytes(dir.file("again.txt"));
    EXPECT_NE(plat::test::readBytes(dir.file("again.txt")).find("converting"), std::string::npos);
}

}  // namespace

// Point files whose names start alike (tiles "scan" and "scan_0001", a dated
// "scan_20240101", "a" and "a_0001_b") keep their stores side by side in one
// output folder: converting one never removes the other's files, and each is drawn
// again from its own store.
TEST(KxrHost, ConvertingOneFileKeepsTheStoresOfOthersInTheFolder) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data) << "KXR_TEST_DATA is not set";
    const std::string simple = plat::test::readBytes(std::string(data) + "/las/simple.las");
    ASSERT_FALSE(simple.empty());
    // The second is converted first; the first takes a stem of its own where it
    // could be cut into the second's (scan_0001 is a sub-block's stem of scan).
    const struct {
        std::string first, second, firstStem;
    } pairs[] = {{"scan", "scan_0001", "scan~2"}, {"scan", "scan_20240101", "scan~2"}, {"a", "a_0001_b", "a"}};
    for (const auto& [first, second, firstStem] : pairs) {
        SCOPED_TRACE(first + " and " + second);
        plat::test::TempDir dir;
        plat::test::writeBytes(dir.file(first + ".las"), simple);
        plat::test::writeBytes(dir.file(second + ".las"), simple);
        auto show = [&](const std::string& stem) {
            const std::string command = plat::test::shellQuoted(KXRHOST_PATH) +
                                        " --size 160x120 --channels intensity --views top --out " + dir.file("o") +
                                        " " + dir.file(stem + ".las");
            return plat::test::runProgram(command, dir, 120);
        };
        for (const std::string& stem : {second, first, second, first}) {
            SCOPED_TRACE(stem);
            const std::string picture = dir.file("o/" + stem + "_top_intensity.png");
            std::filesystem::remove(picture);
            const plat::test::ProgramRun run = show(stem);
            EXPECT_EQ(run.status, 0) << run.err << run.out;
            plat::RgbImage image;
            ASSERT_TRUE(plat::readPng(picture, image, nullptr)) << run.err << run.out;
            EXPECT_GT(drawnPixels(image), 0u);
        }
        // The second round found both stores and loaded them.
        for (const auto& [stem, block] : {std::pair{first, firstStem}, std::pair{second, second}})
            for (const std::string& f : {block + ".oct", stem + "_project.oct", stem + "_project.inf"})
                EXPECT_TRUE(std::filesystem::exists(dir.file("o/octree/" + f))) << f;
    }
}

// A point file only touched (or copied back with a new time) keeps its store: the
// next run loads it. A store that does not record the files it was made of and is
// older than them is made again, and the run says why on the standard error.
TEST(KxrHost, ATouchedFileKeepsItsStoreAndAnUnrecordedOlderStoreSaysWhyItIsMadeAgain) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data) << "KXR_TEST_DATA is not set";
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("scan.las"), plat::test::readBytes(std::string(data) + "/las/simple.las"));
    auto show = [&] {
        return plat::test::runProgram(plat::test::shellQuoted(KXRHOST_PATH) +
                                          " --size 160x120 --channels intensity --views top --out " + dir.file("o") +
                                          " " + dir.file("scan.las"),
                                      dir, 120);
    };
    const std::string project = dir.file("o/scan_project.prj");
    plat::test::ProgramRun run = show();
    ASSERT_EQ(run.status, 0) << run.err;
    const auto stamp = std::filesystem::last_write_time(dir.file("scan.las"));
    std::filesystem::last_write_time(dir.file("scan.las"), stamp + std::chrono::hours(1));
    run = show();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: loading " + project)) << run.out;
    EXPECT_EQ(run.err, "");

    ASSERT_TRUE(std::filesystem::remove(dir.file("o/octree/scan_project.src")));
    std::filesystem::last_write_time(dir.file("scan.las"), stamp + std::chrono::hours(2));
    run = show();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: converting " + project)) << run.out;
    EXPECT_TRUE(plat::test::contains(run.err, "kxrhost: The store of the project <" + project +
                                                  "> does not record the point files it was made of, and <" +
                                                  dir.file("scan.las") +
                                                  "> is newer than the store: the store is made again.\n"))
        << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir.file("o/scan_top_intensity.png")));
}

namespace {

// Runs kxrhost on files (or one project file) into the output folder o, drawing
// rgb from the top.
plat::test::ProgramRun showInFolder(const plat::test::TempDir& dir, const std::vector<std::string>& files) {
    std::string command = plat::test::shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top --channels rgb --out o";
    for (const std::string& f : files) command += " " + plat::test::shellQuoted(dir.file(f));
    return plat::test::runProgram(command, dir, 120);
}

}  // namespace

// Projects in one output folder that share a point file, or only its name, and a
// copy of a project file: whatever the second converts, the first project's
// store stays as it was (no file of it written again or removed) and the first
// draws again what it drew before (the second rewrote the tree of the shared
// file in its own frame, and the first drew that tree without a word).
TEST(KxrHost, AnotherProjectInTheFolderLeavesTheFirstsStoreAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> second;  // {"copy"}: a copy of the first's project file
    };
    const Case cases[] = {{"a project of one of its files", {"t2.las"}},
                          {"a project sharing one file", {"t2.las", "t3.las"}},
                          {"a copy of its project file", {"copy"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::TempDir dir;
        for (const std::string f : {"t1.las", "t2.las", "t3.las"}) plat::test::writeBytes(dir.file(f), folderCloud(f));
        plat::test::ProgramRun run = showInFolder(dir, {"t1.las", "t2.las"});
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        plat::RgbImage before;
        ASSERT_TRUE(plat::readPng(dir.file("o/t1_top_rgb.png"), before, nullptr));
        ASSERT_GT(drawnPixels(before), before.pixels.size() / 20);
        // Each file of the store with its bytes and time: one written again is changed.
        using Stored = std::pair<std::string, std::filesystem::file_time_type>;
        auto storeFiles = [&] {
            std::map<std::string, Stored> files;
            for (const auto& entry : std::filesystem::directory_iterator(dir.file("o/octree")))
                files[entry.path().filename().string()] = {plat::test::readBytes(entry.path().string()),
                                                           entry.last_write_time()};
            return files;
        };
        const std::map<std::string, Stored> firstStore = storeFiles();

        if (c.second == std::vector<std::string>{"copy"}) {
            std::filesystem::copy_file(dir.file("o/t1_project.prj"), dir.file("o/copy.prj"));
            run = showInFolder(dir, {"o/copy.prj"});
        } else {
            run = showInFolder(dir, c.second);
        }
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        const std::map<std::string, Stored> after = storeFiles();
        for (const auto& [name, bytes] : firstStore) {
            const auto kept = after.find(name);
            EXPECT_TRUE(kept != after.end() && kept->second == bytes) << name << " was changed or removed";
        }

        std::filesystem::remove(dir.file("o/t1_top_rgb.png"));
        run = showInFolder(dir, {"t1.las", "t2.las"});
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: loading ")) << run.out;
        plat::RgbImage again;
        ASSERT_TRUE(plat::readPng(dir.file("o/t1_top_rgb.png"), again, nullptr));
        ASSERT_EQ(again.pixels.size(), before.pixels.size());
        size_t differ = 0;
        for (size_t p = 0; p < before.pixels.size(); ++p) differ += before.pixels[p] != again.pixels[p] ? 1 : 0;
        EXPECT_EQ(differ, 0u) << "of " << before.pixels.size() << " pixels";
    }
}

// Point files named alike in one project (one name in two folders, a name in two
// letter cases) are each a block of their own: the run draws every one of them,
// as it draws the same files named apart (it kept one tree for both and said
// that the views show 1 of the project's 2 blocks).
TEST(KxrHost, LikeNamedFilesOfOneProjectAreAllDrawn) {
    const std::pair<std::string, std::string> pairs[] = {{"day1/scan.las", "day2/scan.las"},
                                                         {"scan.las", "scan.LAS"}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first + " and " + second);
        plat::test::TempDir dir;
        std::filesystem::create_directories(dir.file("day1"));
        std::filesystem::create_directories(dir.file("day2"));
        plat::test::writeBytes(dir.file(first), folderCloud("t1"));
        plat::test::writeBytes(dir.file(second), folderCloud("t2"));
        plat::test::writeBytes(dir.file("t1.las"), folderCloud("t1"));
        plat::test::writeBytes(dir.file("t2.las"), folderCloud("t2"));
        plat::test::ProgramRun run = showInFolder(dir, {first, second});
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        EXPECT_FALSE(plat::test::contains(run.out, "blocks")) << run.out;
        run = showInFolder(dir, {"t1.las", "t2.las"});
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        plat::RgbImage alike, apart;
        ASSERT_TRUE(plat::readPng(dir.file("o/scan_top_rgb.png"), alike, nullptr));
        ASSERT_TRUE(plat::readPng(dir.file("o/t1_top_rgb.png"), apart, nullptr));
        ASSERT_EQ(alike.pixels.size(), apart.pixels.size());
        EXPECT_GT(drawnPixels(apart), apart.pixels.size() / 20);
        EXPECT_TRUE(alike.pixels == apart.pixels);
    }
}

namespace {

// Runs the main job on a project, its views into the folder m.
plat::test::ProgramRun showInMainJob(const plat::test::TempDir& dir, const std::string& project) {
    return plat::test::runProgram(plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120 --out m " +
                                      plat::test::shellQuoted(dir.file(project)),
                                  dir, 240);
}

// The picture kxrhost draws of files into o (showInFolder), named after the first.
plat::RgbImage pictureOf(const plat::test::TempDir& dir, const std::vector<std::string>& files, bool loads,
                         const std::string& picture) {
    std::filesystem::remove(dir.file("o/" + picture + "_top_rgb.png"));
    const plat::test::ProgramRun run = showInFolder(dir, files);
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    if (loads) { EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: loading ")) << run.out; }
    plat::RgbImage image;
    EXPECT_TRUE(plat::readPng(dir.file("o/" + picture + "_top_rgb.png"), image, nullptr)) << run.err << run.out;
    return image;
}

}  // namespace

// Tiles named like the sub-blocks the main job cuts a block into ("scan_0000.las"
// beside a merged "scan.las") keep their stores in a folder where the main job
// opens a project of the merged file, whether a project of its own or kxrhost's
// project of the file changed since: each tile is loaded and drawn again as
// before. The main job wrote its sub-blocks over the tiles' stores, which were
// then drawn with the merged file's points.
TEST(KxrHost, TilesNamedLikeSubBlocksKeepTheirStoresBesideTheMainJobsProject) {
    struct Case {
        const char* name;
        std::string block;
        std::vector<std::string> tiles;
        uint64_t points;      // of the merged file
        bool kxrhostProject;  // the main job opens kxrhost's project of the merged file
        size_t subBlocks;     // the main job cuts the merged file into
    };
    const Case cases[] = {
        {"a project of the merged file", "scan", {"scan_0000"}, 20000, false, 1},
        {"kxrhost's project of the merged file, changed", "area", {"area_0000"}, 20000, true, 1},
        // Sub-blocks hold at most a million points.
        {"a project of a merged file cut in three", "scan", {"scan_0001", "scan_0002"}, 2100000, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::TempDir dir;
        std::filesystem::create_directories(dir.file("f"));
        std::vector<plat::RgbImage> before;
        for (size_t t = 0; t < c.tiles.size(); ++t) {
            const std::string tile = "f/" + c.tiles[t] + ".las";
            plat::test::writeBytes(dir.file(tile), lasCloud(9000, 0.4, 0x0000, 0xFF00, int32_t(40000 * t)));
            before.push_back(pictureOf(dir, {tile}, false, c.tiles[t]));
            ASSERT_GT(drawnPixels(before.back()), 0u);
        }
        const std::string merged = "f/" + c.block + ".las";
        plat::test::writeBytes(dir.file(merged), lasCloud(c.points, 1.0, 0xFF00, 0x0000));
        std::string project = "o/other.prj";
        if (c.kxrhostProject) {
            pictureOf(dir, {merged}, false, c.block);
            project = "o/" + c.block + "_project.prj";
            plat::test::writeBytes(dir.file(merged), lasCloud(c.points, 1.0, 0xFF00, 0x0000, 7));
        } else {
            plat::test::writeBytes(dir.file(project),
                                   "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock " + dir.file(merged) + "\r\n");
        }
        const plat::test::ProgramRun main = showInMainJob(dir, project);
        ASSERT_EQ(main.status, 0) << main.err << main.out;
        const std::string shadow =
            plat::test::readBytes(dir.file(project.substr(0, project.size() - 4) + "_shadow.prj"));
        size_t blocks = 0;
        for (size_t at = 0; (at = shadow.find(std::string("B\0l\0o\0c\0k\0 \0", 12), at)) != std::string::npos; ++at)
            ++blocks;
        EXPECT_EQ(blocks, c.subBlocks);

        for (size_t t = 0; t < c.tiles.size(); ++t) {
            SCOPED_TRACE(c.tiles[t]);
            const plat::RgbImage again = pictureOf(dir, {"f/" + c.tiles[t] + ".las"}, true, c.tiles[t]);
            EXPECT_EQ(differingPixels(before[t], again), 0u) << "of " << again.pixels.size() << " pixels";
        }
    }
}

// A folder that an older naming left with two projects' records naming one block's
// files ({t1, t2}, then {t2} of another folder's t2.las, which wrote its tree over
// the first's): the first project's store is made again under names of its own,
// and the run says so, instead of drawing the other project's tree of t2. The
// other project's files stay as they were.
TEST(KxrHost, AStoreWhoseFilesAnotherRecordNamesIsMadeAgainUnderItsOwn) {
    plat::test::TempDir dir;
    std::filesystem::create_directories(dir.file("b"));
    for (const std::string f : {"t1.las", "t2.las"}) plat::test::writeBytes(dir.file(f), folderCloud(f));
    plat::test::writeBytes(dir.file("b/t2.las"), folderCloud("t3"));
    const plat::RgbImage before = pictureOf(dir, {"t1.las", "t2.las"}, false, "t1");
    ASSERT_GT(drawnPixels(before), before.pixels.size() / 20);
    pictureOf(dir, {"b/t2.las"}, false, "t2");
    // The second project's files as the older naming wrote them: under t2.
    std::vector<std::string> renamed;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("o/octree")))
        if (entry.path().filename().string().starts_with("t2~2")) renamed.push_back(entry.path().filename().string());
    ASSERT_FALSE(renamed.empty());
    for (const std::string& name : renamed)
        std::filesystem::rename(dir.file("o/octree/" + name), dir.file("o/octree/t2" + name.substr(4)));
    std::string record = plat::test::readBytes(dir.file("o/octree/t2_project.src"));
    for (size_t at; (at = record.find("t2~2")) != std::string::npos;) record.replace(at, 4, "t2");
    plat::test::writeBytes(dir.file("o/octree/t2_project.src"), record);
    std::map<std::string, std::string> second;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("o/octree"))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("t2.") || name.starts_with("t2_")) second[name] = plat::test::readBytes(entry.path().string());
    }
    ASSERT_TRUE(second.contains("t2.oct"));

    const plat::test::ProgramRun run = showInFolder(dir, {"t1.las", "t2.las"});
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_TRUE(plat::test::contains(run.err, "kxrhost: The store of the project <" + dir.file("o/t1_project.prj") +
                                                  "> shares file names with another project's store: it is made "
                                                  "again under names of its own."))
        << run.err;
    plat::RgbImage again;
    ASSERT_TRUE(plat::readPng(dir.file("o/t1_top_rgb.png"), again, nullptr)) << run.err << run.out;
    EXPECT_EQ(differingPixels(before, again), 0u) << "of " << again.pixels.size() << " pixels";
    for (const auto& [name, bytes] : second)
        EXPECT_EQ(plat::test::readBytes(dir.file("o/octree/" + name)), bytes) << name << " was changed or removed";
    EXPECT_EQ(differingPixels(before, pictureOf(dir, {"t1.las", "t2.las"}, true, "t1")), 0u);
}

// A store record is outside input: one whose block lines give two blocks one
// stem, or a block the project's own, is damaged. The run says so and makes the
// store again, drawing every block (it drew t1 twice and t2 not at all, or blamed
// the project file's name).
TEST(KxrHost, AStoreRecordThatGivesTwoBlocksOneStemIsDamaged) {
    const struct {
        const char* name;
        const char* line;
    } cases[] = {{"one stem for two blocks", "block 1 t1\n"},
                 {"one stem in another letter case", "block 1 T1\n"},
                 {"the project's stem for a block", "block 1 t1_project\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::TempDir dir;
        for (const std::string f : {"t1.las", "t2.las"}) plat::test::writeBytes(dir.file(f), folderCloud(f));
        const plat::RgbImage before = pictureOf(dir, {"t1.las", "t2.las"}, false, "t1");
        std::string record = plat::test::readBytes(dir.file("o/octree/t1_project.src"));
        const size_t at = record.find("block 1 t2\n");
        ASSERT_NE(at, std::string::npos) << record;
        record.replace(at, std::strlen("block 1 t2\n"), c.line);
        plat::test::writeBytes(dir.file("o/octree/t1_project.src"), record);

        const plat::test::ProgramRun run = showInFolder(dir, {"t1.las", "t2.las"});
        EXPECT_EQ(run.status, 0) << run.err << run.out;
        EXPECT_TRUE(plat::test::contains(run.err, "kxrhost: The store record <" + dir.file("o/octree/t1_project.src") +
                                                      "> is damaged: the store is made again."))
            << run.err;
        EXPECT_FALSE(plat::test::contains(run.err, "rename")) << run.err;
        plat::RgbImage again;
        ASSERT_TRUE(plat::readPng(dir.file("o/t1_top_rgb.png"), again, nullptr)) << run.err << run.out;
        EXPECT_EQ(differingPixels(before, again), 0u) << "of " << again.pixels.size() << " pixels";
    }
}

// The store record that names blocks by the stems it chose is one that builds
// before it do not take as their own: they read a record of another block count
// and make the store again (they drew another project's tree of the block's file
// name), while they still find the stems it names, and keep off their files. This
// build still opens stores whose record is of the layout before.
TEST(KxrHost, StoreRecordsOfTheLayoutBeforeOpenAndOlderBuildsTakeNoneOfTheNew) {
    plat::test::TempDir dir;
    for (const std::string f : {"t1.las", "t2.las"}) plat::test::writeBytes(dir.file(f), folderCloud(f));
    const plat::RgbImage before = pictureOf(dir, {"t1.las", "t2.las"}, false, "t1");
    const std::string record = plat::test::readBytes(dir.file("o/octree/t1_project.src"));
    std::vector<std::string> lines;
    std::istringstream text(record);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 4u) << record;
    // The older builds' reading: their header, then the block count, then a line
    // per block; a record of another count is of other files.
    EXPECT_EQ(lines[0], "kxr store record 2");
    EXPECT_NE(lines[1], "2") << record;
    EXPECT_NE(record.find("\nstem t1\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\nstem t2\n"), std::string::npos) << record;

    // The layout before: the header, the block count and the rest as they are.
    ASSERT_EQ(lines[2], "kxr store record 3") << record;
    std::string older = lines[0] + "\n";
    for (size_t l = 3; l < lines.size(); ++l) older += lines[l] + "\n";
    plat::test::writeBytes(dir.file("o/octree/t1_project.src"), older);
    EXPECT_EQ(differingPixels(before, pictureOf(dir, {"t1.las", "t2.las"}, true, "t1")), 0u);
}

// Point files whose names differ only in letter case, in any script, keep stores
// apart as a file system that ignores letter case would have them: the second
// takes a stem of its own.
TEST(KxrHost, NamesThatDifferOnlyInLetterCaseGetStemsOfTheirOwn) {
    const std::pair<std::string, std::string> pairs[] = {{"\xC3\x84rzte", "\xC3\xA4rzte"},  // Ärzte, ärzte
                                                         {"\xCE\x9B\xCE\x9F\xCE\x93\xCE\x9F\xCE\xA3",
                                                          "\xCE\xBB\xCE\xBF\xCE\xB3\xCE\xBF\xCF\x82"}};  // ΛΟΓΟΣ, λογος
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first + " and " + second);
        plat::test::TempDir dir;
        plat::test::writeBytes(dir.file(first + ".las"), folderCloud("t1"));
        plat::test::writeBytes(dir.file(second + ".las"), folderCloud("t2"));
        pictureOf(dir, {first + ".las"}, false, first);
        pictureOf(dir, {second + ".las"}, false, second);
        EXPECT_TRUE(std::filesystem::exists(dir.file("o/octree/" + first + ".oct")));
        EXPECT_TRUE(std::filesystem::exists(dir.file("o/octree/" + second + "~2.oct")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("o/octree/" + second + ".oct")));
    }
}

// Two runs started together on two projects of one folder (whose stores both go
// into its octree/), naming files of one name (A/scan.las, B/scan.las), each into
// an output folder of its own: their stores take stems apart, and each draws its
// own points, as its project draws them alone in a folder of its own (both took
// the stem "scan": one drew the other's points, or none). KXR_TEST_STEM_MEETING
// holds each conversion, once it has chosen its stems, until the other has
// chosen too (or five seconds passed), so that the two always meet there. The
// engine host and the main job alike.
TEST(KxrHost, TwoRunsOnProjectsOfOneFolderEachDrawTheirOwnPoints) {
    struct Program {
        const char* name;
        std::string command;
        const char* picture;  // after the project's stem
    };
    const Program programs[] = {
        {"kxrhost", plat::test::shellQuoted(KXRHOST_PATH) + " --views top --channels rgb", "_top_rgb.png"},
        {"msstation_host", plat::test::shellQuoted(MSSTATION_HOST_PATH) + " --wait 60", "_view1_top.png"}};
    for (const Program& program : programs) {
        SCOPED_TRACE(program.name);
        plat::test::TempDir dir, runA, runB;
        for (const char* folder : {"f/A", "f/B", "alone", "meet"}) std::filesystem::create_directories(dir.file(folder));
        plat::test::writeBytes(dir.file("f/A/scan.las"), folderCloud("t1"));
        plat::test::writeBytes(dir.file("f/B/scan.las"), folderCloud("t2"));
        for (const std::string folder : {"f", "alone"}) {
            writeLasProject(dir.file(folder + "/pa.prj"), dir.file("f/A/scan.las"));
            writeLasProject(dir.file(folder + "/pb.prj"), dir.file("f/B/scan.las"));
        }
        auto show = [&](const std::string& project, const std::string& out, const plat::test::TempDir& in,
                        const std::string& environment) {
            return plat::test::runProgram("env " + environment + " " + program.command + " --size 160x120 --out " +
                                              plat::test::shellQuoted(dir.file(out)) + " " +
                                              plat::test::shellQuoted(dir.file(project)),
                                          in, 120);
        };
        const std::string meeting = "KXR_TEST_STEM_MEETING=" + plat::test::shellQuoted(dir.file("meet"));
        auto a = std::async(std::launch::async, [&] { return show("f/pa.prj", "oa", runA, meeting); });
        auto b = std::async(std::launch::async, [&] { return show("f/pb.prj", "ob", runB, meeting); });
        const plat::test::ProgramRun ranA = a.get(), ranB = b.get();
        EXPECT_EQ(ranA.status, 0) << ranA.err << ranA.out;
        EXPECT_EQ(ranB.status, 0) << ranB.err << ranB.out;
        auto blockStem = [&](const std::string& record) {
            const std::string text = plat::test::readBytes(dir.file("f/octree/" + record));
            const size_t at = text.find("\nblock 0 ");
            return at == std::string::npos ? std::string("(none)")
                                           : text.substr(at + 9, text.find('\n', at + 1) - at - 9);
        };
        EXPECT_NE(blockStem("pa.src"), blockStem("pb.src"));

        for (const std::string stem : {"pa", "pb"}) {
            SCOPED_TRACE(stem);
            const plat::test::ProgramRun alone = show("alone/" + stem + ".prj", "alone/o", runA, "");
            ASSERT_EQ(alone.status, 0) << alone.err << alone.out;
            plat::RgbImage together, apart;
            ASSERT_TRUE(plat::readPng(dir.file("o" + stem.substr(1) + "/" + stem + program.picture), together, nullptr));
            ASSERT_TRUE(plat::readPng(dir.file("alone/o/" + stem + program.picture), apart, nullptr));
            ASSERT_EQ(together.pixels.size(), apart.pixels.size());
            EXPECT_GT(drawnPixels(apart), apart.pixels.size() / 20);
            size_t differ = 0;
            for (size_t p = 0; p < apart.pixels.size(); ++p) differ += together.pixels[p] != apart.pixels[p] ? 1 : 0;
            EXPECT_EQ(differ, 0u) << "of " << apart.pixels.size() << " pixels";
        }
    }
}

// A project file edited to name day2/scan.las where it named day1/scan.las: the
// run says that the project names another file, which one it named and which it
// names now (it said the first file had changed, which it had not), and keeps the
// old store's edits that were not committed aside, as for a file that changed.
TEST(KxrHost, AProjectThatNowNamesAnotherFileSaysWhichFilesItNamed) {
    plat::test::TempDir dir;
    std::filesystem::create_directories(dir.file("day1"));
    std::filesystem::create_directories(dir.file("day2"));
    std::filesystem::create_directories(dir.file("o"));
    plat::test::writeBytes(dir.file("day1/scan.las"), folderCloud("t1"));
    plat::test::writeBytes(dir.file("day2/scan.las"), folderCloud("t2"));
    const std::string project = dir.file("o/survey.prj");
    auto show = [&] {
        return plat::test::runProgram(plat::test::shellQuoted(KXRHOST_PATH) +
                                          " --size 160x120 --views top --channels classification --out o " +
                                          plat::test::shellQuoted(project),
                                      dir, 120);
    };
    writeLasProject(project, dir.file("day1/scan.las"));
    plat::test::ProgramRun run = show();
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    // The class channel of the first store holds edits not committed.
    ASSERT_TRUE(std::filesystem::exists(dir.file("o/octree/scan.c07")));
    std::ofstream(dir.file("o/octree/survey.src"), std::ios::app) << "edited scan.c07\n";

    writeLasProject(project, dir.file("day2/scan.las"));
    run = show();
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_TRUE(plat::test::contains(run.err, "The project <" + project + "> now names the point file <" +
                                                  dir.file("day2/scan.las") + "> in place of <" +
                                                  dir.file("day1/scan.las") + ">: its store is made again."))
        << run.err;
    EXPECT_FALSE(plat::test::contains(run.err, "changed since")) << run.err;
    EXPECT_TRUE(plat::test::contains(run.err, "were kept in <" + dir.file("o/survey_uncommitted_edits_"))) << run.err;
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("o")))
        kept = kept || std::filesystem::exists(entry.path() / "scan.c07");
    EXPECT_TRUE(kept) << "the edited channel file was not kept aside";
}

namespace {

// Runs kxrhost on point files or a project, drawing rgb and classification from
// the top into the output folder R.
plat::test::ProgramRun showInR(const plat::test::TempDir& dir, const std::vector<std::string>& files,
                               const std::string& out = "R") {
    std::string command = plat::test::shellQuoted(KXRHOST_PATH) +
                          " --size 160x120 --views top --channels rgb,classification --out " + out;
    for (const std::string& f : files) command += " " + plat::test::shellQuoted(f);
    return plat::test::runProgram(command, dir, 120);
}

// The point files f/scan.las and f/other.las, clouds apart.
void writeScanAndOther(const plat::test::TempDir& dir) {
    std::filesystem::create_directories(dir.file("f"));
    plat::test::writeBytes(dir.file("f/scan.las"), folderCloud("t1"));
    plat::test::writeBytes(dir.file("f/other.las"), folderCloud("t2"));
}

// The bytes of every file in a folder, by name.
std::map<std::string, std::string> filesIn(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = plat::test::readBytes(entry.path().string());
    return files;
}

}  // namespace

// A project file of other point files in the output folder is never written over
// by the project of bare point files, whether another run wrote it (of
// f/scan.las and f/other.las, then f/scan.las alone) or it was written by hand:
// this run's project takes the first free name, and the run says which and why.
// The other project, its store and the edits its record holds stay byte for byte
// as they were; a later run of the same files finds the same project again; each
// project draws its own points. (kxrhost wrote the project of one file over that
// of two, made its store again with the edits kept aside, and said that the point
// files had changed, which none had.)
TEST(KxrHost, AProjectFileOfOtherPointFilesIsNeverWrittenOver) {
    const struct {
        const char* name;
        bool byHand;
        const char* said;  // of R/scan_project.prj
    } cases[] = {{"a project kxrhost wrote", false, "The project <%s> names other point files"},
                 {"a project written by hand", true, "<%s> is not kxrhost's project of these point files"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::TempDir dir;
        writeScanAndOther(dir);
        const std::string old = dir.file("R/scan_project.prj"), ours = dir.file("R/scan_project~2.prj");
        plat::test::ProgramRun run;
        std::string oldPicture = dir.file("R/scan_top_rgb.png");
        if (c.byHand) {
            std::filesystem::create_directories(dir.file("R"));
            plat::test::writeBytes(old, "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock " + dir.file("f/scan.las") +
                                            "\r\nBlock " + dir.file("f/other.las") + "\r\n");
            run = showInR(dir, {old});
            oldPicture = dir.file("R/scan_project_top_rgb.png");
        } else {
            run = showInR(dir, {"f/scan.las", "f/other.las"});
        }
        ASSERT_EQ(run.status, 0) << run.err << run.out;
        plat::RgbImage both;
        ASSERT_TRUE(plat::readPng(oldPicture, both, nullptr));
        // The class channel of the store holds edits not committed.
        ASSERT_TRUE(std::filesystem::exists(dir.file("R/octree/scan.c07")));
        std::ofstream(dir.file("R/octree/scan_project.src"), std::ios::app) << "edited scan.c07\n";
        const std::map<std::string, std::string> store = filesIn(dir.file("R/octree"));
        const std::string project = plat::test::readBytes(old);

        char said[1024];
        std::snprintf(said, sizeof said, c.said, old.c_str());
        for (const bool again : {false, true}) {
            SCOPED_TRACE(again ? "the same file again" : "a file of the project");
            run = showInR(dir, {"f/scan.las"});
            EXPECT_EQ(run.status, 0) << run.err << run.out;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: " + std::string(said) + ": this run's project is <" +
                                                          ours + ">.\n"))
                << run.out;
            EXPECT_TRUE(plat::test::contains(run.out, (again ? "kxrhost: loading " : "kxrhost: wrote project ") + ours))
                << run.out;
            EXPECT_FALSE(std::filesystem::exists(dir.file("R/scan_project~3.prj")));
            EXPECT_EQ(plat::test::readBytes(old), project);
            const std::map<std::string, std::string> now = filesIn(dir.file("R/octree"));
            for (const auto& [name, bytes] : store) {
                const auto kept = now.find(name);
                EXPECT_TRUE(kept != now.end() && kept->second == bytes) << name << " was changed or removed";
            }
            for (const auto& entry : std::filesystem::directory_iterator(dir.file("R")))
                EXPECT_FALSE(plat::test::contains(entry.path().filename().string(), "uncommitted")) << entry.path();
        }
        plat::RgbImage one, alone;
        ASSERT_TRUE(plat::readPng(dir.file("R/scan_top_rgb.png"), one, nullptr));
        ASSERT_EQ(showInR(dir, {"f/scan.las"}, "alone").status, 0);
        ASSERT_TRUE(plat::readPng(dir.file("alone/scan_top_rgb.png"), alone, nullptr));
        EXPECT_GT(drawnPixels(alone), alone.pixels.size() / 20);
        EXPECT_EQ(differingPixels(one, alone), 0u) << "of " << alone.pixels.size() << " pixels";
        EXPECT_GT(differingPixels(both, alone), alone.pixels.size() / 20);

        std::filesystem::remove(dir.file("R/scan_project_top_rgb.png"));
        run = showInR(dir, {old});
        EXPECT_EQ(run.status, 0) << run.err << run.out;
        EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: loading " + old)) << run.out;
        plat::RgbImage bothAgain;
        ASSERT_TRUE(plat::readPng(dir.file("R/scan_project_top_rgb.png"), bothAgain, nullptr));
        EXPECT_EQ(differingPixels(both, bothAgain), 0u) << "of " << both.pixels.size() << " pixels";
    }
}

// kxrhost's project of these very point files keeps its name, also where a path
// is spelled another way (f/./scan.las) or the project's storage line is another
// (written when the file was of another LAS version: it is written again); one of
// the same files in another order is another project, and the run says so.
TEST(KxrHost, AProjectOfTheSamePointFilesKeepsItsName) {
    const struct {
        const char* name;
        std::vector<std::string> second;
        std::string storage;  // the storage line the first project is given
        bool another;         // the second run's project is another
        const char* said;     // of the second run's project
    } cases[] = {{"a path spelled another way", {"f/./scan.las", "f/other.las"}, "LAS1.2", false, "loading "},
                 {"another storage line", {"f/scan.las", "f/other.las"}, "LAS1.4", false, "wrote project "},
                 {"the files in another order", {"f/other.las", "f/scan.las"}, "LAS1.2", true, "wrote project "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::TempDir dir;
        writeScanAndOther(dir);
        ASSERT_EQ(showInR(dir, {"f/scan.las", "f/other.las"}).status, 0);
        const std::string first = dir.file("R/scan_project.prj");
        std::string text = plat::test::readBytes(first);
        const size_t at = text.find("Storage=LAS1.2\r\n");
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at + 8, 6, c.storage);
        plat::test::writeBytes(first, text);

        // The second run's project is named after its first file; of the files in
        // the other order, other_project.prj there names them in the first order.
        const std::string name = std::filesystem::path(c.second[0]).stem().string() + "_project";
        if (c.another) plat::test::writeBytes(dir.file("R/" + name + ".prj"), text);
        const plat::test::ProgramRun run = showInR(dir, c.second);
        EXPECT_EQ(run.status, 0) << run.err << run.out;
        const std::string project = dir.file("R/" + name + (c.another ? "~2" : "") + ".prj");
        EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: " + std::string(c.said) + project)) << run.out;
        EXPECT_EQ(plat::test::contains(run.out, "this run's project"), c.another) << run.out;
        if (c.another) {
            EXPECT_TRUE(plat::test::contains(run.out, "kxrhost: The project <" + dir.file("R/" + name + ".prj") +
                                                          "> names these point files in another order"))
                << run.out;
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir.file("R/" + name + "~2.prj")));
            EXPECT_TRUE(plat::test::contains(plat::test::readBytes(project), "Storage=LAS1.2\r\n"));
        }
    }
}
