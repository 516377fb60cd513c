// A host's view of a converted project drawn twice, in CPU mode and in GPU mode on
// the simulated device (KXR_SIMULATED_GPU): once every block has streamed in, the
// two frames agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/render/cells.h"
#include "engine/base/view_testutil.h"
#include "engine/render/frame_testutil.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/jobs/conversion_testutil.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

void waitForJob() {
    kxr::test::finishesWithin(120, [] {
        while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
    });
}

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

// The frame of the fitted view once it no longer changes and every block is in,
// and the picks on it.
std::vector<uint32_t> settledFrame(const std::wstring& prj, bool gpuMode, int32_t channel,
                                   std::vector<Pick>* picks = nullptr, uint32_t renderFlags = 0x11) {
    if (gpuMode) setenv("KXR_SIMULATED_GPU", "memory_mb=2000", 1);
    else unsetenv("KXR_SIMULATED_GPU");
    kxrDllInit();
    kxrSetCpuMode(!gpuMode);
    wchar_t folder[] = L"";
    const int budget = (renderFlags & 8u) ? 2 : 1;  // a supersampled frame is drawn at twice the size
    EXPECT_NE(kxrInit(kHeight * budget, kWidth * budget, 256, false, folder), nullptr);
    EXPECT_EQ(kxrGetCpuMode(), !gpuMode);
    const uint64_t classification = 1ull << 7;
    if (kxrConvertPelvadoProject(prj.c_str(), classification, nullptr, 0, false, false) == 1) waitForJob();
    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), classification, nullptr, 0, false, false), 2);
    uint32_t classColours[256], colourIndex[256];
    for (uint32_t i = 0; i < 256; ++i) {
        classColours[i] = 0x00103050u + i * 0x010203u;
        colourIndex[i] = i;
    }
    kxrSetColorTable(classColours, colourIndex);
    kxrSetProjectChannel(channel, nullptr);
    waitForJob();

    ProjectionImageData view;
    kxrSetDefaultView(&view);
    view.width = kWidth;
    view.height = kHeight;
    view.channel = channel;
    view.viewFlags |= kViewParallel;
    view.renderFlags = renderFlags;
    view.renderingQuality = 50.0f;
    view.backgroundColour = 0x000000;
    view.tagBytes[0] = 0x11;
    view.tagBytes[1] = 0x22;
    kxr::testutil::lookFromAbove(view);  // x right, y up
    kxrSetMatrixAndPLD(&view);
    kxrFitView(&view);
    const std::vector<uint32_t> frame = kxr::testutil::settledFrameOf(view, 5);
    if (picks) *picks = picksOf(view);
    kxrFree();
    unsetenv("KXR_SIMULATED_GPU");
    return frame;
}

size_t drawnPixels(const std::vector<uint32_t>& frame) {
    size_t n = 0;
    for (const uint32_t c : frame) n += c != 0x11000000u ? 1 : 0;
    return n;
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
        const std::vector<uint32_t> cpu = settledFrame(prj, false, channel);
        const std::vector<uint32_t> gpu = settledFrame(prj, true, channel);
        ASSERT_EQ(cpu.size(), gpu.size());
        size_t same = 0, drawnEither = 0, drawnSame = 0;
        for (size_t i = 0; i < cpu.size(); ++i) {
            same += cpu[i] == gpu[i] ? 1 : 0;
            if (cpu[i] == 0x11000000u && gpu[i] == 0x11000000u) continue;
            ++drawnEither;
            drawnSame += cpu[i] == gpu[i] ? 1 : 0;
        }
        EXPECT_GT(drawnPixels(cpu), 1000u);
        EXPECT_GE(double(same) / double(cpu.size()), 0.99) << drawnPixels(cpu) << " " << drawnPixels(gpu);
        // The points themselves, not only the background, agree.
        EXPECT_GE(double(drawnSame) / double(drawnEither), 0.95) << drawnSame << " of " << drawnEither;
    }
}

// A pick on the GPU frame finds what the same pick finds on the CPU frame.
TEST(GpuFrameApi, APickOnTheGpuFrameFindsTheCpuFramesPoint) {
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "gpu", {30000});
    std::vector<Pick> cpu, gpu;
    settledFrame(prj, false, 0, &cpu);
    settledFrame(prj, true, 0, &gpu);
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
    setenv("KXR_SIMULATED_GPU", "memory_mb=2000", 1);
    kxrDllInit();
    kxrSetCpuMode(false);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(kHeight, kWidth, 256, false, folder), nullptr);
    ASSERT_FALSE(kxrGetCpuMode());
    if (kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false) == 1) waitForJob();
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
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
        const std::vector<uint32_t> cpu = settledFrame(prj, false, channel, nullptr, 0x19);
        const std::vector<uint32_t> gpu = settledFrame(prj, true, channel, nullptr, 0x19);
        ASSERT_EQ(cpu.size(), gpu.size());
        size_t same = 0;
        for (size_t i = 0; i < cpu.size(); ++i) same += cpu[i] == gpu[i] ? 1 : 0;
        EXPECT_GT(drawnPixels(cpu), 1000u);
        EXPECT_GE(double(same) / double(cpu.size()), 0.99) << drawnPixels(cpu) << " " << drawnPixels(gpu);
    }
}

}  // namespace
