// User renders beside the engine's own frames in CPU mode, with 1 and 3 render
// workers (the worker count needs the engine's internals, hence a unit test).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/store/oct_grid_api_testutil.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

using kxr::testutil::PointRaster;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// One counter per point index: the 60 by 60 raster below has 3600 points, and the final loop
// indexes this array with each of them, so a larger raster needs a larger array.
std::atomic<int> gCalls[3600];

// Runs on the pool's threads, several at once with 3 workers, hence the atomic counters.
unsigned int countPoint(unsigned int index, float) {
    if (index < 3600) ++gCalls[index];
    return 0;
}

void waitForJob() {
    kxr::test::finishesWithin(120, [] {
        while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
    });
}

class UserRendersBesideFrames : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(UserRendersBesideFrames, InterleaveWithoutDeadlock) {
    const int workers = GetParam();
    // One processor gives 3/2 = 1 worker in whole numbers, two give 3. The override has to stand
    // before kxrInit, and the worker count is checked after it.
    plat::setProcessorCountOverride(workers == 1 ? 1 : 2);  // 3/2 render workers per processor
    kxrDllInit();
    kxrSetCpuMode(true);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(kHeight, kWidth, 256, false, folder), nullptr);
    ASSERT_EQ(kxr::engine().workerCount, workers);
    // A project of the engine's own, so that its frames are drawn.
    plat::test::TempDir dir;
    const std::wstring prj = kxr::testutil::writeLasProject(dir, "frames", {50});
    // Only a return of 1 leaves a job to wait for; the repeated call must then answer 2 before a
    // channel is chosen.
    if (kxrConvertPelvadoProject(prj.c_str(), 1ull << 7, nullptr, 0, false, false) == 1) waitForJob();
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 7, nullptr, 0, false, false), 2);
    kxrSetProjectChannel(7, nullptr);
    waitForJob();

    PointRaster raster(60, 5000);
    void* grid = kxrCreateOctGrid(raster.points.data(), &raster.summary, 0, 2);
    ASSERT_NE(grid, nullptr);
    kxrAttachColorFunction(grid, countPoint);
    ProjectionImageData view;
    kxrSetDefaultView(&view);
    view.width = kWidth;
    view.height = kHeight;
    kxrFitOctGrid(&view, grid);
    std::vector<uint32_t> frame(size_t(kWidth) * kHeight), depth(frame.size());
    view.frameSlice = frame.data();
    view.depthSlice = depth.data();

    ProjectionImageData frameView;
    kxrSetDefaultView(&frameView);
    frameView.width = kWidth;
    frameView.height = kHeight;
    void* pool = kxrCreateUserRender(unsigned(workers));
    kxr::test::finishesWithin(120, [&] {
        for (int round = 0; round < 20; ++round) {
            // The pool is idle here, since the previous round ended with a wait. Clearing each
            // round makes the final counts 1 per point, not 20.
            for (auto& c : gCalls) c = 0;
            kxrExecuteUserRender(pool, grid, &view, true);
            // The engine's frame is requested between the start of the pool's job and the wait for
            // it, so the two can overlap.
            EXPECT_EQ(kxrSetView(&frameView), 1);
            kxrReleasePageLockPri(frameView.pageIndex);
            kxrWaitUserRender(pool);
            // The second overlap pairs a frame with the filter, which calls no colour function and
            // so leaves the counts alone.
            kxrExecuteUserFilter(pool, &view, nullptr);
            EXPECT_EQ(kxrSetView(&frameView), 1);
            kxrReleasePageLockPri(frameView.pageIndex);
            kxrWaitUserRender(pool);
        }
    });
    // The last render reported every point of the grid.
    for (size_t i = 0; i < raster.points.size(); ++i) EXPECT_EQ(gCalls[i].load(), 1) << i;
    // The pool goes before the grid its threads read.
    kxrCloseUserRender(pool);
    kxrCloseOctGrid(grid);
    kxrFree();
    plat::setProcessorCountOverride(0);
}

// Other values do not fit the override above: 4, for instance, would still set two processors,
// give 3 workers and fail the worker count check.
INSTANTIATE_TEST_SUITE_P(Workers, UserRendersBesideFrames, ::testing::Values(1, 3));
