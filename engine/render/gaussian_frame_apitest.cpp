// A splat PLY drawn end to end on the simulated device: five coloured patches of
// Gaussians above a white sheet, seen from above. Each patch's centre shows its
// colour, the white sheet shows only where the patches leave it open, and the
// frame is the same whether the device runs a launch on one host thread or eight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/base/view_testutil.h"
#include "engine/render/frame_testutil.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/store/ply_testutil.h"
#include "platform/files.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace {

constexpr int kWidth = 192;
constexpr int kHeight = 128;
constexpr double kSpacing = 0.05;

struct Patch {
    int column, row;   // of the 3 x 2 layout, 2 units a cell
    float dc[3];       // PLY colour: +3 full, -3 none
    uint32_t colour;   // as drawn
};
const Patch kPatches[] = {
    {0, 0, {3, -3, -3}, 0xFF0000u}, {1, 0, {-3, 3, -3}, 0x00FF00u}, {2, 0, {-3, -3, 3}, 0x0000FFu},
    {0, 1, {3, 3, -3}, 0xFFFF00u},  {2, 1, {3, -3, 3}, 0xFF00FFu},
};

// The sheet covers [0, 6] x [0, 4] at heights below 1; the patches lie above it,
// each of its own height so that no two splats are at one depth.
std::string splatFile() {
    kxr::testutil::PlyTestFile file;
    int k = 0;
    auto add = [&](double x, double y, double z, const float dc[3]) {
        kxr::testutil::PlyTestVertex v;
        v.x = x, v.y = y, v.z = z;
        v.opacity = 20.0f;  // 254 of 255
        for (int c = 0; c < 3; ++c) v.scale[c] = std::log(float(kSpacing));
        for (int c = 0; c < 3; ++c) v.dc[c] = dc[c];
        file.vertices.push_back(v);
        ++k;
    };
    const float white[3] = {3, 3, 3};
    for (int j = 0; j <= 80; ++j)
        for (int i = 0; i <= 120; ++i) add(i * kSpacing, j * kSpacing, 0.5 + k * 1e-4, white);
    for (const Patch& p : kPatches)
        for (int j = 0; j < 28; ++j)
            for (int i = 0; i < 28; ++i)
                add(2.0 * p.column + 0.3 + i * kSpacing, 2.0 * p.row + 0.3 + j * kSpacing, 2.0 + k * 1e-4, p.dc);
    return kxr::testutil::makePlyFile(file);
}

// How a frame is drawn: on a simulated device that runs launches on `threads` host
// threads (or on the CPU), in a Gaussian channel, with the render bits given (bit 0
// fills holes, bit 3 supersamples: the frame is drawn at twice the size); without
// blocks the block loader is off once the project is in, so only the com tree's
// nodes draw.
struct FrameRun {
    int threads = 1;
    uint32_t renderFlags = 0;
    int channel = 49;
    bool blocks = true;
    bool cpu = false;
    float zoom = 1.0f;  // times the fitted view's zoom
};

// The frame of the project seen from above, once it no longer changes.
std::vector<uint32_t> settledFrame(const std::wstring& prj, const FrameRun& run = {}) {
    const std::string config = "memory_mb=2000,threads=" + std::to_string(run.threads);
    if (!run.cpu) setenv("KXR_SIMULATED_GPU", config.c_str(), 1);
    kxrDllInit();
    kxrSetCpuMode(run.cpu);
    kxrSetImageMem(200);
    wchar_t folder[] = L"";
    const int budget = (run.renderFlags & 8u) ? 2 : 1;
    EXPECT_NE(kxrInit(kHeight * budget, kWidth * budget, 256, false, folder), nullptr);
    EXPECT_EQ(kxrGetCpuMode(), run.cpu);
    kxrSetMaxChannelWidth(24);
    const uint64_t channels = 1ull << run.channel;
    if (kxrConvertPelvadoProject(prj.c_str(), channels, nullptr, 0, false, false) == 1)
        kxr::testutil::waitForJobProgress();
    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), channels, nullptr, 0, false, false), 2);
    // Converting and showing the channel report nothing. (A pending error would end
    // the progress waits at once.)
    wchar_t error[1024] = L"";
    EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
    // The channel change unloads the blocks; with the loader off none come back.
    if (!run.blocks) kxrSetBlockLoaderEnable(false);
    kxrSetProjectChannel(run.channel, nullptr);
    kxr::testutil::waitForJobProgress();
    kxr::test::finishesWithin(120, [] {
        while (!kxrIsProjectLoaded()) plat::sleepMs(1);
    });
    EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);

    ProjectionImageData view;
    kxrSetDefaultView(&view);
    view.width = kWidth;
    view.height = kHeight;
    view.channel = run.channel;
    view.viewFlags |= kViewParallel;
    view.renderFlags = run.renderFlags;
    view.renderingQuality = 50.0f;
    view.backgroundColour = 0x000000;
    kxr::testutil::lookFromAbove(view);  // x right, y up
    kxrSetMatrixAndPLD(&view);
    kxrFitView(&view);
    view.zoom *= run.zoom;
    std::vector<uint32_t> frame;
    if (run.blocks) {
        frame = kxr::testutil::settledFrameOf(view, 3);
    } else {
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(kxrSetView(&view), 1);
            frame.assign(view.frameSlice, view.frameSlice + size_t(kWidth) * kHeight);
            kxrReleasePageLockPri(0);
        }
        uint32_t loaded = 1;
        kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &loaded, nullptr);
        EXPECT_EQ(loaded, 0u);
        kxrSetBlockLoaderEnable(true);
    }
    kxrFree();
    unsetenv("KXR_SIMULATED_GPU");
    return frame;
}

bool near(uint32_t a, uint32_t b, int tolerance = 3) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 255u) - int((b >> shift) & 255u);
        if (d < -tolerance || d > tolerance) return false;
    }
    return true;
}

// The splat PLY file of the patches and its project, in `dir`.
std::wstring patchesProject(const plat::test::TempDir& dir) {
    const std::string ply = dir.file("patches.ply");
    {
        std::ofstream out(ply, std::ios::binary);
        out << splatFile();
    }
    const std::string project = dir.file("patches_project.prj");
    {
        std::ofstream out(project, std::ios::binary);
        out << "[Pelvado project]\r\nStorage=PlyBinary\r\n\r\nBlock " << ply << "\r\n";
    }
    return plat::widePath(project.c_str());
}

// Each patch's centre pixel has the patch's colour (within `tolerance` per
// component); the sheet shows behind.
void expectPatchesOverTheSheet(const std::vector<uint32_t>& frame, int tolerance = 3) {
    ASSERT_EQ(frame.size(), size_t(kWidth * kHeight));
    // Where the sheet lies in the frame: the box of every pixel drawn.
    int x0 = kWidth, x1 = -1, y0 = kHeight, y1 = -1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (frame[size_t(y) * kWidth + size_t(x)] & 0xFFFFFFu) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    ASSERT_GT(x1 - x0, kWidth / 2);
    ASSERT_GT(y1 - y0, kHeight / 3);
    auto at = [&](double x, double y) {  // world x in [0, 6], y in [0, 4]; rows from the bottom
        const int px = x0 + int((x1 - x0) * x / 6.0 + 0.5), py = y0 + int((y1 - y0) * y / 4.0 + 0.5);
        return frame[size_t(py) * kWidth + size_t(px)] & 0xFFFFFFu;
    };
    for (const Patch& p : kPatches)
        EXPECT_TRUE(near(at(2.0 * p.column + 1.0, 2.0 * p.row + 1.0), p.colour, tolerance))
            << p.column << "," << p.row << ": " << std::hex << at(2.0 * p.column + 1.0, 2.0 * p.row + 1.0);
    // The sheet behind: in the open cell and between the patches.
    EXPECT_TRUE(near(at(3.0, 3.0), 0xFFFFFFu, tolerance)) << std::hex << at(3.0, 3.0);
    EXPECT_TRUE(near(at(2.0, 1.0), 0xFFFFFFu, tolerance)) << std::hex << at(2.0, 1.0);
}

TEST(GaussianFrameApi, ASplatFileDrawsItsPatchesOverTheSheet) {
    plat::test::TempDir dir;
    const std::wstring prj = patchesProject(dir);
    const std::vector<uint32_t> frame = settledFrame(prj);
    expectPatchesOverTheSheet(frame);
    // Eight host threads draw the same frame.
    EXPECT_EQ(settledFrame(prj, {.threads = 8}), frame);
}

// The splats' own filters: holes filled (bit 0), and a supersampled frame reduced
// 2 x 2 to the view's size (bit 3).
TEST(GaussianFrameApi, FilledAndSupersampledSplatFramesKeepThePatches) {
    plat::test::TempDir dir;
    const std::wstring prj = patchesProject(dir);
    for (const uint32_t flags : {0x1u, 0x8u, 0x9u}) {
        SCOPED_TRACE(flags);
        expectPatchesOverTheSheet(settledFrame(prj, {.renderFlags = flags}));
    }
}

// The compressed and the high quality records of the same splats draw the same
// patches (the high quality ones from the record the blocks hold for drawing). The
// high quality record keeps extents of at most about 6 mm (its codes' range), so
// its splats of 5 cm come out smaller and blend a little of what lies behind them.
TEST(GaussianFrameApi, CompressedAndHighQualitySplatsDrawThePatchesToo) {
    for (const int channel : {50, 51}) {
        SCOPED_TRACE(channel);
        plat::test::TempDir dir;  // a store of its own, converted with the channel
        // The high quality splats' sizes are coded: magnified to fill the frame they
        // leave the sheet showing through between them, so they are seen smaller.
        const FrameRun run{.channel = channel, .zoom = channel == 51 ? 0.6f : 1.0f};
        expectPatchesOverTheSheet(settledFrame(patchesProject(dir), run), channel == 51 ? 8 : 3);
    }
}

// With no block loaded the CPU draws the com tree's nodes (a few dots here) in the
// colours of their splats: those of the high quality splats as those of the
// compressed ones, which show the patches' colours. (On the device the tile
// renderer covers the nodes of every Gaussian channel.)
TEST(GaussianFrameApi, HighQualitySplatComTreeNodesDrawAsTheCompressedOnes) {
    std::vector<uint32_t> frames[2];
    for (const int channel : {50, 51}) {
        SCOPED_TRACE(channel);
        plat::test::TempDir dir;
        frames[channel - 50] = settledFrame(patchesProject(dir), {.channel = channel, .blocks = false, .cpu = true});
    }
    ASSERT_EQ(frames[0].size(), size_t(kWidth * kHeight));
    EXPECT_TRUE(frames[1] == frames[0]);
    const auto coloured = std::count_if(frames[0].begin(), frames[0].end(), [](uint32_t c) {
        const uint32_t r = (c >> 16) & 255u, g = (c >> 8) & 255u, b = c & 255u;
        return r != g || g != b;
    });
    EXPECT_GE(coloured, 10);
    EXPECT_TRUE(std::find(frames[0].begin(), frames[0].end(), 0xFFFF0000u) != frames[0].end());  // red patch
}

}  // namespace
