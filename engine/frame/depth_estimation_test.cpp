#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/base/default_view.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_core.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/gpu_runtime.h"
#include "engine/base/view_matrices.h"
#include "engine/render/cpu_render_testutil.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {
namespace {

TEST(DepthEstimationTest, WithoutStreamerTheViewIsLeftAlone) {
    ProjectionImageData view;
    setDefaultViewRecord(view);
    engine().projectLoaded = true;  // a project, but no block streamer
    const ProjectionImageData before = view;
    EXPECT_EQ(kxrGetDepthEstimation(&view), 0.0f);
    EXPECT_EQ(std::memcmp(&view, &before, sizeof view), 0);
    engine().projectLoaded = false;
    EXPECT_EQ(kxrGetDepthEstimation(nullptr), 0.0f);
}

// A started engine with a "loaded project" (the estimate asks only that a block
// streamer exists); stopped when it goes.
struct EngineWithProject {
    int dummyStreamer = 0;
    bool started = false;
    explicit EngineWithProject(int rows, int columns, bool cpuMode = false) {
        kxrDllInit();
        kxrSetCpuMode(cpuMode);
        wchar_t folder[] = L"";
        started = kxrInit(rows, columns, 256, false, folder) != nullptr;
        engine().blockStreamer = reinterpret_cast<BlockStreamer*>(&dummyStreamer);
        engine().projectLoaded = true;
    }
    ~EngineWithProject() {
        EngineGlobals& e = engine();
        e.mailboxes[0].tree = nullptr;
        e.projectLoaded = false;
        e.blockStreamer = nullptr;
        kxrFree();
    }
};

// With running workers: a narrow user clip range is estimated from the clip
// planes, and the caller's record comes back with its own settings and the three
// depths; a view whose tree would have to be sampled gets no estimate (0, the
// view unchanged) while no com tree is loaded.
TEST(DepthEstimationTest, EstimatesFromTheClipRangeOrFailsVisibly) {
    EngineWithProject running(64, 32);
    ASSERT_TRUE(running.started);
    EngineGlobals& e = engine();

    ProjectionImageData view;
    setDefaultViewRecord(view);
    view.viewFlags = kViewStereo;
    view.closestDepth = 80;
    view.closeDepth = 90;
    view.farDepth = 300;
    view.userClipFront = 50;
    view.userClipFar = 75;
    setMatrixAndPld(view);

    plat::LogCapture capture;
    setLogLevel(2);
    EXPECT_EQ(kxrGetDepthEstimation(&view), 50.0f);
    setLogLevel(0);
    EXPECT_EQ(view.closestDepth, 50.0f);
    EXPECT_EQ(view.closeDepth, 50.0f);
    EXPECT_EQ(view.farDepth, 75.0f);
    EXPECT_EQ(view.viewFlags, kViewStereo);
    EXPECT_EQ(view.zoom, 1.0f);
    EXPECT_EQ(view.renderingQuality, 4.0f);
    const ProjectionImageData& workerCopy = e.mailboxes[0].view;
    EXPECT_EQ(workerCopy.viewFlags, kViewStereo);
    EXPECT_EQ(workerCopy.zoom, 1.0f);
    EXPECT_EQ(workerCopy.renderingQuality, 4.0f);
    EXPECT_EQ(workerCopy.closestDepth, 50.0f);
    EXPECT_NE(capture.text().find("kxrGetDepthEstimation: bk:0.000000 closest:50.000000 close:50.000000 "
                                  "far:75.000000\n"),
              std::string::npos)
        << capture.text();

    // A wider range needs the tree's depths, and there is no tree: no estimate,
    // nothing changed.
    view.userClipFar = 9e25f;
    setMatrixAndPld(view);
    const ProjectionImageData before = view;
    capture.clear();
    EXPECT_EQ(kxrGetDepthEstimation(&view), 0.0f);
    EXPECT_EQ(std::memcmp(&view, &before, sizeof view), 0);
    EXPECT_EQ(capture.text(), "kxrGetDepthEstimation: no estimate, the view is unchanged\n");
    EXPECT_EQ(e.mailboxes[0].view.zoom, 1.0f);  // the workers have the caller's view back
}

// The com tree of the points, in the frame of the scene view the workers draw in.
std::unique_ptr<OctGrid> sceneComTree(const std::vector<Point3Di>& points) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(points, 0, true));
    if (!block) return nullptr;
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    const PointCloudSummary frame = testutil::sceneView(128, 128).summary;
    com->summary.scaleX = frame.scaleX, com->summary.scaleY = frame.scaleY, com->summary.scaleZ = frame.scaleZ;
    com->summary.offsetX = frame.offsetX, com->summary.offsetY = frame.offsetY, com->summary.offsetZ = frame.offsetZ;
    return com;
}

struct Estimate {
    float returned, closest, close, far;
};

// kxrGetDepthEstimation of the view over the com tree, in CPU mode with the
// workers of that many processors.
Estimate estimateOnCpu(OctGrid* com, ProjectionImageData view, int processors) {
    plat::setProcessorCountOverride(processors);
    useGpuRuntime(&plat::gpu::noDeviceRuntime());
    Estimate r{};
    {
        EngineWithProject running(view.height, view.width, true);
        EXPECT_TRUE(running.started);
        engine().mailboxes[0].tree = com;
        r.returned = kxrGetDepthEstimation(&view);
        r.closest = view.closestDepth;
        r.close = view.closeDepth;
        r.far = view.farDepth;
    }
    useGpuRuntime(nullptr);
    plat::setProcessorCountOverride(0);
    return r;
}

// In CPU mode with a com tree every worker samples its share of the tree and worker
// 0 merges the samples: one and three workers give the same depths around the
// scene (40 to 60 units in front of the camera), and a camera with the scene and
// the tree's cells around it behind it samples nothing, which gives near 1 and far
// 1000.
TEST(DepthEstimationTest, SamplesTheComTreeOnEveryWorker) {
    std::unique_ptr<OctGrid> com = sceneComTree(testutil::scenePoints(20000, 6));
    ASSERT_TRUE(com);
    auto estimate = [&](int processors, double cameraE) {
        ProjectionImageData view = testutil::sceneView(128, 128);
        view.cameraE = cameraE;
        setMatrixAndPld(view);
        return estimateOnCpu(com.get(), view, processors);
    };
    const Estimate one = estimate(1, 1e4);
    EXPECT_GT(one.closest, 0.0f);
    EXPECT_LT(one.closest, 45.0f);
    EXPECT_GT(one.far, 55.0f);
    EXPECT_EQ(one.returned, one.closest);
    EXPECT_EQ(one.close, one.closest);
    const Estimate three = estimate(2, 1e4);
    EXPECT_EQ(three.closest, one.closest);
    EXPECT_EQ(three.far, one.far);
    for (int processors : {1, 2}) {
        SCOPED_TRACE(processors);
        const Estimate behind = estimate(processors, 1e4 - 300);
        EXPECT_EQ(behind.closest, 1.0f);
        EXPECT_EQ(behind.close, 1.0f);
        EXPECT_EQ(behind.far, 1000.0f);
    }
}

// The estimate holds the depth of every point the view shows, however unevenly
// dense the scene: a sparse floor, one point a unit, that runs from 5 to 95 units
// in front of the camera, under a dense block 50 units away (a parking lot and a
// building), seen in perspective and in parallel. Clip planes narrowed to it cut
// nothing the view shows away.
TEST(DepthEstimationTest, HoldsEveryPointTheViewShows) {
    std::vector<Point3Di> points;
    for (int y = 5; y <= 95; ++y)
        for (int z = -40; z <= 40; ++z) points.push_back({1000000 + 600, 1000000 - 100 * y, 1000000 + 100 * z});
    for (const Point3Di& p : testutil::randomPoints(30000, 3, Point3Di{1000000 + 300, 995000, 1000000}, 300))
        points.push_back(p);
    std::unique_ptr<OctGrid> com = sceneComTree(points);
    ASSERT_TRUE(com);
    for (const uint32_t flags : {0u, uint32_t(kViewParallel)}) {
        SCOPED_TRACE(flags);
        ProjectionImageData view = testutil::sceneView(160, 120, flags);
        if (flags & kViewParallel) {
            view.cameraE = 1e4 + 20;  // the whole floor in front of the camera
            view.clipFront = 0;
            setMatrixAndPld(view);
        }
        // The depths of the points the view shows.
        double nearest = 9e25, farthest = -9e25;
        size_t shown = 0;
        for (const Point3Di& p : points) {
            const double* m[3] = {view.hostMatrix[0], view.hostMatrix[1], view.hostMatrix[2]};
            auto row = [&](int k) { return m[k][0] * p.x + m[k][1] * p.y + m[k][2] * p.z + m[k][3]; };
            const bool parallel = (flags & kViewParallel) != 0;
            const double d = parallel ? view.cameraE - (p.y * 0.01 + view.summary.offsetY) : row(2);
            if (!(view.clipFront < float(d) && float(d) <= view.clipFar)) continue;
            const double s = parallel ? view.halfWidth : view.halfWidth / d;
            const double r = row(1) * s + view.centreRow, c = row(0) * s + view.centreColumnLeft;
            if (r < 0 || c < 0 || r >= view.height || c >= view.width) continue;
            ++shown;
            nearest = std::min(nearest, d);
            farthest = std::max(farthest, d);
        }
        ASSERT_GT(shown, 1000u);
        const Estimate e = estimateOnCpu(com.get(), view, 2);
        EXPECT_LE(e.closest, nearest);
        EXPECT_GE(e.far, farthest);
    }
}

}  // namespace
}  // namespace kxr
