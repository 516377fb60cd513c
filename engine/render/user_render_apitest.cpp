// User renders as a host runs them: its own grid handed in and rendered on a pool
// of one to 64 threads (every visible point reaches the colour function), host
// operations over the lists and the frame finishing.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/store/oct_grid_api_testutil.h"
#include "platform/threads.h"

using kxr::testutil::PointRaster;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr uint32_t kBackground = 0x00203040u;

// What the colour function saw: calls per host point index, and their depths.
struct Reports {
    std::unique_ptr<std::atomic<int>[]> calls;
    std::unique_ptr<std::atomic<float>[]> depths;
    size_t count = 0;
    void reset(size_t n) {
        calls.reset(new std::atomic<int>[n]);
        depths.reset(new std::atomic<float>[n]);
        count = n;
        for (size_t i = 0; i < n; ++i) calls[i] = 0, depths[i] = 0;
    }
};
Reports gReports;

unsigned int recordPoint(unsigned int index, float depth) {
    if (index < gReports.count) {
        ++gReports.calls[index];
        gReports.depths[index] = depth;
    }
    return 0;
}

// A host's grid with a view fitted to it and a frame of its own. The default
// raster is cut into 11 lists, and the fitted view draws every one of its points.
struct HostScene {
    PointRaster raster;
    void* grid = nullptr;
    ProjectionImageData view{};
    std::vector<uint32_t> frame, depth;

    explicit HostScene(bool stereo = false, int side = 60) : raster(side, 5000) {
        grid = kxrCreateOctGrid(raster.points.data(), &raster.summary, 0, 2);
        kxrSetDefaultView(&view);
        view.width = kWidth;
        view.height = kHeight;
        view.backgroundColour = kBackground;
        kxrFitOctGrid(&view, grid);
        if (stereo) {
            view.viewFlags |= kViewStereo;
            view.stereoMode = kStereoFixed;
            view.stereoDistance = 0.01f;
        }
        frame.assign(size_t(kWidth) * kHeight * 2, 0x12345678u);
        depth.assign(frame.size(), 0);
        view.frameSlice = frame.data();
        view.depthSlice = depth.data();
        gReports.reset(raster.points.size());
        kxrAttachColorFunction(grid, recordPoint);
    }
    ~HostScene() { kxrCloseOctGrid(grid); }
};

class UserRenders : public ::testing::TestWithParam<unsigned> {};

}  // namespace

TEST_P(UserRenders, EveryVisiblePointReachesTheColourFunctionOnce) {
    for (bool stereo : {false, true}) {
        HostScene scene(stereo);
        ASSERT_NE(scene.grid, nullptr);
        void* pool = kxrCreateUserRender(GetParam());
        ASSERT_NE(pool, nullptr);
        kxr::test::finishesWithin(60, [&] {
            kxrExecuteUserRender(pool, scene.grid, &scene.view, true);
            kxrWaitUserRender(pool);
        });
        const size_t pixels = size_t(kWidth) * kHeight * (stereo ? 2 : 1);
        for (size_t p = 0; p < scene.frame.size(); ++p) {
            // Cleared (both eyes in stereo), and never drawn into.
            ASSERT_EQ(scene.frame[p], p < pixels ? kBackground : 0x12345678u) << p;
            ASSERT_EQ(scene.depth[p], p < pixels ? std::bit_cast<uint32_t>(1e14f) : 0u) << p;
        }
        for (size_t i = 0; i < scene.raster.points.size(); ++i) {
            Point3Di p = scene.raster.points[i];
            float depth = 0;
            int left = -1, right = -1, row = -1;
            ASSERT_EQ(kxrCalculateProjection(&left, &right, &row, &depth, nullptr, &p, &scene.view), 1) << i;
            EXPECT_EQ(gReports.calls[i].load(), 1) << i;  // once, also when both eyes see it
            EXPECT_NEAR(gReports.depths[i].load(), depth, 1e-3f * depth) << i;
        }
        kxrCloseUserRender(pool);
    }
}

// Each point is tested against the depth stored at its own pixel: with the left
// half of the frame held in front of everything, only the points projected into
// the right half are reported.
TEST_P(UserRenders, PointsAreTestedAtTheirOwnPixel) {
    HostScene scene;
    void* pool = kxrCreateUserRender(GetParam());
    kxr::test::finishesWithin(60, [&] {
        kxrExecuteUserRender(pool, scene.grid, &scene.view, true);
        kxrWaitUserRender(pool);
        for (int row = 0; row < kHeight; ++row)
            for (int column = 0; column < kWidth / 2; ++column)
                scene.depth[size_t(row) * kWidth + size_t(column)] = std::bit_cast<uint32_t>(0.0001f);
        gReports.reset(scene.raster.points.size());
        kxrExecuteUserRender(pool, scene.grid, &scene.view, false);
        kxrWaitUserRender(pool);
    });
    int left = 0, right = 0;
    for (size_t i = 0; i < gReports.count; ++i) {
        Point3Di p = scene.raster.points[i];
        int column = -1, unused = -1, row = -1;
        ASSERT_EQ(kxrCalculateProjection(&column, &unused, &row, nullptr, nullptr, &p, &scene.view), 1);
        if (std::abs(column - kWidth / 2) <= 1) continue;  // on the edge: either way
        const bool hidden = column < kWidth / 2;
        (hidden ? left : right) += 1;
        EXPECT_EQ(gReports.calls[i].load(), hidden ? 0 : 1) << i << " column " << column;
    }
    EXPECT_GT(left, 100);
    EXPECT_GT(right, 100);
    kxrCloseUserRender(pool);
}

TEST_P(UserRenders, OperationsVisitEveryListOnceOnItsThread) {
    HostScene scene;
    unsigned int lists = 0;
    GridC32Handle* handles = nullptr;
    kxrGetOctGridInfo(&lists, &handles, nullptr, scene.grid);
    struct Visits {
        std::vector<std::atomic<int>> byList;
        GridC32Handle* first;
        unsigned threads;
        std::atomic<int> wrongThread{0};
    } visits{std::vector<std::atomic<int>>(lists), handles, std::max(GetParam(), 1u)};
    auto operation = [](void*, GridC32Handle* list, int thread, void* user) -> unsigned {
        auto* v = static_cast<Visits*>(user);
        const size_t i = size_t(list - v->first);
        ++v->byList[i];
        if (i % v->threads != unsigned(thread)) ++v->wrongThread;
        return 0;
    };
    void* pool = kxrCreateUserRender(GetParam());
    kxr::test::finishesWithin(60, [&] {
        for (int round = 0; round < 3; ++round) kxrExecuteUserOperation(pool, scene.grid, operation, &visits);
        kxrWaitUserRender(pool);
    });
    for (unsigned i = 0; i < lists; ++i) EXPECT_EQ(visits.byList[i].load(), 3) << i;
    EXPECT_EQ(visits.wrongThread.load(), 0);
    kxrCloseUserRender(pool);
}

// The filter finishes the last render's frame band by band; the threads meet
// between its stages, and each hands its view copy to the host's filter.
TEST_P(UserRenders, FilterFinishesTheFrameOnEveryThread) {
    HostScene scene;
    static std::atomic<int> filtered;
    filtered = 0;
    void* pool = kxrCreateUserRender(GetParam());
    kxr::test::finishesWithin(60, [&] {
        kxrExecuteUserRender(pool, scene.grid, &scene.view, true);
        for (int round = 0; round < 5; ++round)
            kxrExecuteUserFilter(pool, &scene.view, [](int, float spacing, ProjectionImageData* view) {
                if (spacing == 2.0f && view) ++filtered;
            });
        kxrWaitUserRender(pool);
    });
    EXPECT_EQ(filtered.load(), 5 * int(GetParam()));
    // The cleared frame held no point: it is background throughout.
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) ASSERT_EQ(scene.frame[p] & 0xFFFFFFu, kBackground) << p;
    kxrCloseUserRender(pool);
}

// Closing waits for a running job before it ends each thread.
TEST_P(UserRenders, CloseWaitsForTheRunningJob) {
    HostScene scene;
    static std::atomic<int> finished;
    finished = 0;
    unsigned int lists = 0;
    kxrGetOctGridInfo(&lists, nullptr, nullptr, scene.grid);
    void* pool = kxrCreateUserRender(GetParam());
    kxr::test::finishesWithin(60, [&] {
        kxrExecuteUserOperation(
            pool, scene.grid,
            [](void*, GridC32Handle*, int, void*) -> unsigned {
                plat::sleepMs(2);
                ++finished;
                return 0;
            },
            nullptr);
        kxrCloseUserRender(pool);
    });
    EXPECT_EQ(finished.load(), int(lists));
}

INSTANTIATE_TEST_SUITE_P(Threads, UserRenders, ::testing::Values(1u, 3u, 64u));

TEST(UserRenderPools, ThreadCountIsCappedAndAnEmptyPoolReturnsAtOnce) {
    HostScene scene(false, 300);
    unsigned int lists = 0;
    kxrGetOctGridInfo(&lists, nullptr, nullptr, scene.grid);
    ASSERT_GE(lists, 64u);
    static std::atomic<uint64_t> threadsSeen;
    threadsSeen = 0;
    auto operation = [](void*, GridC32Handle*, int thread, void*) -> unsigned {
        threadsSeen.fetch_or(uint64_t(1) << (thread & 63));
        return 0;
    };
    kxr::test::finishesWithin(60, [&] {
        void* pool = kxrCreateUserRender(100);
        kxrExecuteUserOperation(pool, scene.grid, operation, nullptr);
        kxrWaitUserRender(pool);
        kxrCloseUserRender(pool);
        EXPECT_EQ(threadsSeen.load(), ~uint64_t(0));  // 64 threads, each with its lists

        void* none = kxrCreateUserRender(0);
        ASSERT_NE(none, nullptr);
        kxrExecuteUserRender(none, scene.grid, &scene.view, false);
        kxrExecuteUserOperation(none, scene.grid, operation, nullptr);
        kxrExecuteUserFilter(none, &scene.view, nullptr);
        kxrWaitUserRender(none);
        kxrCloseUserRender(none);
    });
    kxrCloseUserRender(nullptr);
    kxrWaitUserRender(nullptr);
}
