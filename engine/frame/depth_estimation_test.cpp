#include <gtest/gtest.h>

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
    EngineWithProject(int rows, int columns) {
        kxrDllInit();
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

// In CPU mode with a com tree every worker samples its share of the tree and worker
// 0 merges the samples: one and three workers give the same depths around the
// scene (40 to 60 units in front of the camera), and a camera with the scene
// behind it samples nothing, which gives near 1 and far 1000.
TEST(DepthEstimationTest, SamplesTheComTreeOnEveryWorker) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::scenePoints(20000, 6), 0, true));
    ASSERT_TRUE(block);
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    // The workers draw in the loaded tree's frame: the scene view's.
    const PointCloudSummary frame = testutil::sceneView(128, 128).summary;
    com->summary.scaleX = frame.scaleX, com->summary.scaleY = frame.scaleY, com->summary.scaleZ = frame.scaleZ;
    com->summary.offsetX = frame.offsetX, com->summary.offsetY = frame.offsetY, com->summary.offsetZ = frame.offsetZ;
    struct Result {
        float returned, closest, close, far;
    };
    auto estimate = [&](int processors, double cameraE) {
        plat::setProcessorCountOverride(processors);
        useGpuRuntime(&plat::gpu::noDeviceRuntime());
        kxrSetCpuMode(true);
        Result r{};
        {
            EngineWithProject running(128, 128);
            EXPECT_TRUE(running.started);
            engine().mailboxes[0].tree = com.get();
            ProjectionImageData view = testutil::sceneView(128, 128);
            view.cameraE = cameraE;
            setMatrixAndPld(view);
            r.returned = kxrGetDepthEstimation(&view);
            r.closest = view.closestDepth;
            r.close = view.closeDepth;
            r.far = view.farDepth;
        }
        useGpuRuntime(nullptr);
        plat::setProcessorCountOverride(0);
        return r;
    };
    const Result one = estimate(1, 1e4);
    EXPECT_GT(one.closest, 0.0f);
    EXPECT_LT(one.closest, 45.0f);
    EXPECT_GT(one.far, 55.0f);
    EXPECT_EQ(one.returned, one.closest);
    EXPECT_EQ(one.close, one.closest);
    const Result three = estimate(2, 1e4);
    EXPECT_EQ(three.closest, one.closest);
    EXPECT_EQ(three.far, one.far);
    for (int processors : {1, 2}) {
        SCOPED_TRACE(processors);
        const Result behind = estimate(processors, 1e4 - 100);
        EXPECT_EQ(behind.closest, 1.0f);
        EXPECT_EQ(behind.close, 1.0f);
        EXPECT_EQ(behind.far, 1000.0f);
    }
}

}  // namespace
}  // namespace kxr
