// A host's view of a converted project drawn twice, in CPU mode and in GPU mode on
// the simulated device (KXR_SIMULATED_GPU): once every block has streamed in, the
// two frames agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/render/cells.h"
#include "engine/base/view_testutil.h"
#include "engine/render/frame_testutil.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/store/las_testutil.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

struct Pick {
    bool found;
    int16_t state;
    int32_t hitIndex, blockNumber;
    double world[3];
};

// Picks at a few pixels inside the frame, away from its edges (where a point may
// be drawn by one renderer only, see below).
std::vector<Pick> picksOf(ProjectionImageData& view) {
    std::vector<Pick> picks;
    for (int k = 0; k < 5; ++k) {
        SnapMouse mouse{};
        mouse.x = int16_t(kWidth * (k + 2) / 8);
        mouse.y = int16_t(kHeight * (6 - k) / 8);
        Pick p{};
        p.found = kxrFindPoint(&view, &mouse);
        p.state = mouse.state;
        p.hitIndex = mouse.hitIndex;
        p.blockNumber = mouse.blockNumber;
        for (int a = 0; a < 3; ++a) p.world[a] = mouse.world[a];
        picks.push_back(p);
    }
    return picks;
}

// What a project is converted with and how its view is drawn.
struct Scene {
    uint64_t converted = 1ull << 7;  // the channels the conversion makes (classification)
    float quality = 50.0f;
    int maxChannelWidth = 4;  // the engine's default
    float pointSize = 100.0f;  // the default view's
};

// The engine started in CPU mode or on the simulated device, for frames of `budget`
// times the test's size, with the project converted (when it was not yet) and
// loaded. False when it did not start or load.
bool startAndLoad(const std::wstring& prj, bool gpuMode, const Scene& scene, int budget = 1) {
    if (gpuMode) setenv("KXR_SIMULATED_GPU", "memory_mb=2000", 1);
    else unsetenv("KXR_SIMULATED_GPU");
    kxrDllInit();
    kxrSetCpuMode(!gpuMode);
    wchar_t folder[] = L"";
    const bool started = kxrInit(kHeight * budget, kWidth * budget, 256, false, folder) != nullptr;
    EXPECT_TRUE(started);
    EXPECT_EQ(kxrGetCpuMode(), !gpuMode);
    kxrSetMaxChannelWidth(scene.maxChannelWidth);
    if (kxrConvertPelvadoProject(prj.c_str(), scene.converted, nullptr, 0, false, false) == 1)
        kxr::testutil::waitForJobProgress();
    const int loaded = kxrConvertPelvadoProject(prj.c_str(), scene.converted, nullptr, 0, false, false);
    EXPECT_EQ(loaded, 2);
    return started && loaded == 2 && kxrGetCpuMode() == !gpuMode;
}

// The loaded project shown in `channel`, and a parallel view from above fitted
// to it.
ProjectionImageData fittedView(int32_t channel, uint32_t renderFlags, float quality, float pointSize = 100.0f) {
    kxrSetProjectChannel(channel, nullptr);
    kxr::testutil::waitForJobProgress();
    ProjectionImageData view;
    kxrSetDefaultView(&view);
    view.width = kWidth;
    view.height = kHeight;
    view.channel = channel;
    view.viewFlags |= kViewParallel;
    view.renderFlags = renderFlags;
    view.renderingQuality = quality;
    view.pointSize = pointSize;
    view.backgroundColour = 0x000000;
    view.tagBytes[0] = 0x11;
    view.tagBytes[1] = 0x22;
    kxr::testutil::lookFromAbove(view);  // x right, y up
    kxrSetMatrixAndPLD(&view);
    kxrFitView(&view);
    return view;
}

// The frame of the fitted view once it no longer changes and every block is in;
// `settled` then gets the view (picks, further frames).
std::vector<uint32_t> settledFrame(const std::wstring& prj, bool gpuMode, int32_t channel, uint32_t renderFlags = 0x11,
                                   const std::function<void(ProjectionImageData&)>& settled = {},
                                   const Scene& scene = {}) {
    startAndLoad(prj, gpuMode, scene, (renderFlags & 8u) ? 2 : 1);  // a supersampled frame is drawn at twice the size
    uint32_t classColours[256], colourIndex[256];
    for (uint32_t i = 0; i < 256; ++i) {
        classColours[i] = 0x00103050u + i * 0x010203u;
        colourIndex[i] = i;
    }
    kxrSetColorTable(classColours, colourIndex);
    ProjectionImageData view = fittedView(channel, renderFlags, scene.quality, scene.pointSize);
    const std::vector<uint32_t> frame = kxr::testutil::settledFrameOf(view, 5);
    if (settled) settled(view);
    kxrSetMaxChannelWidth(4);
    kxrFree();
    unsetenv("KXR_SIMULATED_GPU");
    return frame;
}

size_t drawnPixels(const std::vector<uint32_t>& frame) {
    size_t n = 0;
    for (const uint32_t c : frame) n += c != 0x11000000u ? 1 : 0;
    return n;
}

// The CPU frame draws more than `least` pixels and the device's agrees with it on
// 99% of all pixels and on `drawnShare` (95%) of those that either of them draws
// (the points themselves, not only the background).
void expectSameFrames(const std::vector<uint32_t>& cpu, const std::vector<uint32_t>& gpu, size_t least,
                      double drawnShare = 0.95) {
    ASSERT_EQ(cpu.size(), gpu.size());
    size_t same = 0, drawnEither = 0, drawnSame = 0;
    for (size_t i = 0; i < cpu.size(); ++i) {
        same += cpu[i] == gpu[i] ? 1 : 0;
        if (cpu[i] == 0x11000000u && gpu[i] == 0x11000000u) continue;
        ++drawnEither;
        drawnSame += cpu[i] == gpu[i] ? 1 : 0;
    }
    EXPECT_GT(drawnPixels(cpu), least);
    EXPECT_GE(double(same) / double(cpu.size()), 0.99) << drawnPixels(cpu) << " " << drawnPixels(gpu);
    EXPECT_GE(double(drawnSame) / double(drawnEither), drawnShare) << drawnSame << " of " << drawnEither;
}

// Differing pixels: two points at the same depth on one pixel whose positions
// also move that depth alike (rules::drawnDepth) may resolve to different points,
// and a point whose projection falls within float rounding of a pixel edge may
// land on a neighbouring pixel. Both paths make the same level-of-detail decisions.
TEST(GpuFrameApi, TheSimulatedDeviceDrawsTheCpuRenderersFrame) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "gpu", {30000});
    for (const int32_t channel : {0, 5, 7}) {
        SCOPED_TRACE(channel);
        expectSameFrames(settledFrame(prj, false, channel), settledFrame(prj, true, channel), 1000);
    }
}

// A store made without the Density channel (as kxrhost makes one), drawn with the
// render bits and the parallel point size of the plug-in (5, 3000), which shade by
// density and grow each point into a disc: the points have no density byte, and
// both paths size their discs by the view's point alpha. The CPU renderer took a
// block's missing density channel for one of zeros and drew every point as the
// largest disc.
TEST(GpuFrameApi, DiscsOfAStoreWithoutDensityAreTheSameOnBothPaths) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "nodensity", {30000});
    Scene scene;
    scene.converted = 1ull << 5 | 1ull << 7;  // intensity, classification
    scene.pointSize = 3000.0f;
    for (const int32_t channel : {5, 7}) {
        SCOPED_TRACE(channel);
        expectSameFrames(settledFrame(prj, false, channel, 5, {}, scene), settledFrame(prj, true, channel, 5, {}, scene),
                         1000);
    }
}

// Public scans in fine survey units (1e-5 m; US feet at 1e-6 to 1.3e-7, grid x
// near the 32-bit limit) far from the origin, each a sparse cloud whose tree has
// more cells than points: the device draws every point the CPU draws. The finer
// lists a block gets when it loads outgrew the device segment sized from the
// file's lists, and the block was never placed.
TEST(GpuFrameApi, FineScaledSurveyFilesDrawTheSameOnBothPaths) {
    for (const kxr::testutil::SurveyUnits units : {kxr::testutil::SurveyUnits::Metres, kxr::testutil::SurveyUnits::UsFeet}) {
        SCOPED_TRACE(int(units));
        plat::test::TempDir dir;
        const std::wstring prj = kxr::testutil::writeLasFileProject(dir, "survey", kxr::testutil::lasSurveyFile(units));
        expectSameFrames(settledFrame(prj, false, 0), settledFrame(prj, true, 0), 500);
    }
}

// The airborne sample scan in the Mean Vector channel (41), at the plug-in's
// channel width (16 bytes, the channel's own) and at the qualities a host draws
// with: both paths draw the same points, as they do the Density channel (28),
// whose colour rule 41 shares. The device took 41 for a channel it draws as
// splats and drew a fifth more of its points (at quality 3 a pixel in eight that
// the CPU left empty).
TEST(GpuFrameApi, TheMeanVectorOfARealScanDrawsTheSameOnBothPaths) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data && *data) << "KXR_TEST_DATA is not set";
    plat::test::TempDir dir;
    std::filesystem::copy_file(std::filesystem::path(data) / "las" / "autzen_trim.las", dir.file("autzen_trim.las"));
    plat::test::writeBytes(dir.file("autzen.prj"), kxr::testutil::projectFileText("LAS1.2", {"autzen_trim"}));
    const std::wstring prj = dir.wideFile("autzen.prj");
    for (const float quality : {1.0f, 3.0f}) {
        for (const int32_t channel : {28, 41}) {  // Density, Mean Vector
            SCOPED_TRACE(testing::Message() << "quality " << quality << ", channel " << channel);
            Scene scene;
            scene.converted = 1ull << 28 | 1ull << 41;
            scene.quality = quality;
            scene.maxChannelWidth = 16;
            expectSameFrames(settledFrame(prj, false, channel, 0x11, {}, scene),
                             settledFrame(prj, true, channel, 0x11, {}, scene), 1000, 0.99);
        }
    }
}

// At the engine's default channel width (4 bytes a point) the device's channel
// segments cannot hold the 16-byte Mean Vector values of a project's largest
// block: that block is said once in the log, with what it needs, and the loader
// goes on with the blocks that fit (it chose the block that could not be placed
// again and again and said nothing; a block of lower priority than it was never
// drawn).
TEST(GpuFrameApi, ABlockThatCannotBePlacedOnTheDeviceIsSaidOnceAndTheOthersAreDrawn) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "wide", {30000, 3000});
    Scene scene;
    scene.converted = 1ull << 41;
    ASSERT_TRUE(startAndLoad(prj, true, scene));
    plat::test::StdoutCapture log;  // the engine's log from the channel on
    ProjectionImageData view = fittedView(41, 0x11, scene.quality);
    const std::regex said("Block 0 needs [0-9]+ units of a segment's 64 with 16-byte channel values: it cannot be placed\n");
    auto saidTimes = [&] {
        const std::string text = log.text();
        return std::distance(std::sregex_iterator(text.begin(), text.end(), said), std::sregex_iterator());
    };
    // Frames until the small block is on the device and the large one was said,
    // then as many loader passes again: the loader passes over the large block
    // without a word. What the test finds is checked once the log is back.
    uint32_t onDevice = 0, blocks = 0;
    int refused = 0;
    auto draw = [&] {
        refused += kxrSetView(&view) == 1 ? 0 : 1;
        kxrReleasePageLockPri(0);
        kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, &blocks, nullptr, &onDevice);
        plat::sleepMs(20);
    };
    for (int frame = 0; frame < 400 && !(onDevice == 1 && saidTimes() == 1); ++frame) draw();
    for (int frame = 0; frame < 20; ++frame) draw();
    const long times = saidTimes();
    kxrFree();
    log.restore();
    unsetenv("KXR_SIMULATED_GPU");
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(onDevice, 1u);
    EXPECT_EQ(times, 1);
}

// A pick on the GPU frame finds what the same pick finds on the CPU frame.
TEST(GpuFrameApi, APickOnTheGpuFrameFindsTheCpuFramesPoint) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "gpu", {30000});
    std::vector<Pick> cpu, gpu;
    settledFrame(prj, false, 0, 0x11, [&](ProjectionImageData& view) { cpu = picksOf(view); });
    settledFrame(prj, true, 0, 0x11, [&](ProjectionImageData& view) { gpu = picksOf(view); });
    ASSERT_EQ(cpu.size(), gpu.size());
    int found = 0;
    for (size_t k = 0; k < cpu.size(); ++k) {
        SCOPED_TRACE(k);
        found += cpu[k].found ? 1 : 0;
        EXPECT_EQ(cpu[k].found, gpu[k].found);
        EXPECT_EQ(cpu[k].state, gpu[k].state);
        EXPECT_EQ(cpu[k].hitIndex, gpu[k].hitIndex);
        EXPECT_EQ(cpu[k].blockNumber, gpu[k].blockNumber);
        for (int a = 0; a < 3; ++a) EXPECT_DOUBLE_EQ(cpu[k].world[a], gpu[k].world[a]);
    }
    EXPECT_GE(found, 3);  // most of the pixels hold a point
}

// Cells on the GPU worker: a created cell has its device record, and the instances
// go up; after a deleted cell its instances are gone from what goes up.
TEST(GpuFrameApi, CellsAndTheirInstancesReachTheDevice) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "gpu", {3000});
    Scene scene;
    scene.converted = 0;
    ASSERT_TRUE(startAndLoad(prj, true, scene));
    kxr::CellSplat splats[3] = {};
    for (int k = 0; k < 3; ++k) splats[k].position[0] = float(k);
    void* cell = kxrCreateCell(3, 64, splats);
    ASSERT_NE(cell, nullptr);
    EXPECT_NE(static_cast<kxr::Cell*>(cell)->deviceRecord, 0u);
    double at[3] = {10, 20, 30};
    EXPECT_NE(kxrAddCellInstance(cell, at, nullptr, nullptr), nullptr);
    EXPECT_EQ(kxrSynchCellInstances(), 1);
    kxrDeleteCell(cell);
    EXPECT_EQ(kxrAddCellInstance(cell, at, nullptr, nullptr), nullptr);
    EXPECT_EQ(kxrSynchCellInstances(), 1);  // an empty instance list goes up too
    kxrFree();
    unsetenv("KXR_SIMULATED_GPU");
}

// A supersampled view (render bit 3): both renderers draw it at twice the size and
// reduce it 2 x 2 to the view's size. The CPU renderer smooths the large frame
// before it halves it, the GPU only resamples it: a pixel differs where the
// smoothing filled a hole or replaced a point that lies behind its neighbours.
// Seen from above, the project's points lie nearly at one depth, so that is rare.
TEST(GpuFrameApi, ASupersampledGpuViewAgreesWithTheCpuHiresFrame) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "gpu", {30000});
    for (const int32_t channel : {0, 7}) {
        SCOPED_TRACE(channel);
        const std::vector<uint32_t> cpu = settledFrame(prj, false, channel, 0x19);
        const std::vector<uint32_t> gpu = settledFrame(prj, true, channel, 0x19);
        ASSERT_EQ(cpu.size(), gpu.size());
        size_t same = 0;
        for (size_t i = 0; i < cpu.size(); ++i) same += cpu[i] == gpu[i] ? 1 : 0;
        EXPECT_GT(drawnPixels(cpu), 1000u);
        EXPECT_GE(double(same) / double(cpu.size()), 0.99) << drawnPixels(cpu) << " " << drawnPixels(gpu);
    }
}

// One frame of the view as it stands: its colour words and depths.
struct Frame {
    std::vector<uint32_t> colour;
    std::vector<float> depth;
};
Frame frameOf(ProjectionImageData& view) {
    const size_t pixels = size_t(view.width) * size_t(view.height);
    EXPECT_EQ(kxrSetView(&view), 1);
    Frame f{std::vector<uint32_t>(view.frameSlice, view.frameSlice + pixels),
            std::vector<float>(reinterpret_cast<const float*>(view.depthSlice),
                               reinterpret_cast<const float*>(view.depthSlice) + pixels)};
    kxrReleasePageLockPri(0);
    return f;
}

// A colour word with one component x 1.5 (at most 255) and the other two x 2/3.
uint32_t tinted(uint32_t colour, int strongShift) {
    uint32_t out = colour & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (colour >> shift) & 0xFFu;
        out |= (shift == strongShift ? std::min(c * 3 / 2, 255u) : c * 2 / 3) << shift;
    }
    return out;
}

// A view's highlight band tints green the points whose distance from the camera
// along the view's horizontal axis lies in it, and its depth mark then tints red
// the points within 0.25 of that depth; the alpha byte stays. In this parallel
// view from above, the horizontal distance is the pixel column's: the band is
// set to the edges of columns 50 to 89, so that no pixel centre lies near a bound.
// The depth mark alone, without a band, changes nothing. Both renderers tint alike.
TEST(GpuFrameApi, TheHighlightBandAndDepthMarkTintBothRenderersFrames) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "gpu", {30000});
    constexpr int kFirst = 50, kLast = 89;
    struct Frames {
        Frame plain, markOnly, highlighted;
        float mark;
    };
    auto framesOn = [&](bool gpuMode) {
        Frames f{};
        settledFrame(prj, gpuMode, 5, 0x11, [&](ProjectionImageData& view) {
            f.plain = frameOf(view);
            const size_t middle = size_t(kHeight / 2) * kWidth + kWidth / 2;
            ASSERT_NE(f.plain.colour[middle], 0x11000000u);
            f.mark = view.depthMark = f.plain.depth[middle];
            f.markOnly = frameOf(view);
            // Parallel: column = (x x zoom x aspect + stereo shift) x half width + centre.
            auto edge = [&](int column) {
                return ((float(column) - view.centreColumnLeft) / view.halfWidth - view.stereoDistance) /
                       (view.zoom * view.aspect);
            };
            view.highlightBand[0] = edge(kFirst);
            view.highlightBand[1] = edge(kLast + 1);
            f.highlighted = frameOf(view);
        });
        return f;
    };
    const Frames cpu = framesOn(false), gpu = framesOn(true);
    for (const Frames* f : {&cpu, &gpu}) {
        SCOPED_TRACE(f == &cpu ? "cpu" : "gpu");
        EXPECT_EQ(f->markOnly.colour, f->plain.colour);
        EXPECT_EQ(f->highlighted.depth, f->plain.depth);
        size_t green = 0, red = 0, kept = 0;
        for (size_t i = 0; i < f->plain.colour.size(); ++i) {
            const int column = int(i % kWidth);
            uint32_t expected = f->plain.colour[i];
            if (expected != 0x11000000u) {
                const bool inBand = column >= kFirst && column <= kLast;
                const bool nearMark = std::fabs(f->plain.depth[i] - f->mark) <= 0.25f;
                if (inBand) expected = tinted(expected, 8);
                if (nearMark) expected = tinted(expected, 16);
                green += inBand ? 1 : 0;
                red += nearMark ? 1 : 0;
                kept += !inBand && !nearMark ? 1 : 0;
            }
            ASSERT_EQ(f->highlighted.colour[i], expected) << "row " << i / kWidth << " column " << column;
        }
        EXPECT_GT(green, 1000u);
        EXPECT_GT(red, 10u);
        EXPECT_GT(kept, 1000u);
    }
    // Where both renderers drew the same point, they tint it alike.
    size_t same = 0;
    for (size_t i = 0; i < cpu.plain.colour.size(); ++i) {
        if (cpu.plain.colour[i] != gpu.plain.colour[i] || cpu.plain.depth[i] != gpu.plain.depth[i]) continue;
        ++same;
        EXPECT_EQ(cpu.highlighted.colour[i], gpu.highlighted.colour[i]) << i;
    }
    EXPECT_GE(double(same) / double(cpu.plain.colour.size()), 0.99);
}

}  // namespace
