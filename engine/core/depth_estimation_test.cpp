#include <gtest/gtest.h>

#include <cstring>

#include "engine/core/default_view.h"
#include "engine/core/engine_log.h"
#include "engine/core/engine_state.h"
#include "engine/core/kxreng_core.h"
#include "engine/core/kxreng_view.h"
#include "engine/core/view_matrices.h"
#include "platform/log.h"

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

// With running workers: the estimate is taken from worker 0's copy of the view
// (the workers' estimation step is a stand-in that leaves that copy as it was
// handed over), and the caller's record comes back with its own settings.
TEST(DepthEstimationTest, RestoresTheViewAndHandsItBackToTheWorkers) {
    kxrDllInit();
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(64, 32, 256, false, folder), nullptr);
    EngineGlobals& e = engine();
    int streamerStandIn = 0;
    e.blockStreamer = reinterpret_cast<BlockStreamer*>(&streamerStandIn);
    e.projectLoaded = true;

    ProjectionImageData view;
    setDefaultViewRecord(view);
    view.viewFlags = kViewStereo;
    view.closestDepth = 80;
    view.closeDepth = 90;
    view.farDepth = 300;
    setMatrixAndPld(view);

    plat::LogCapture capture;
    setLogLevel(2);
    const float closest = kxrGetDepthEstimation(&view);
    setLogLevel(0);

    EXPECT_EQ(closest, 80.0f);
    EXPECT_EQ(view.closestDepth, 80.0f);
    EXPECT_EQ(view.closeDepth, 90.0f);
    EXPECT_EQ(view.farDepth, 300.0f);
    EXPECT_EQ(view.viewFlags, kViewStereo);
    EXPECT_EQ(view.zoom, 1.0f);
    EXPECT_EQ(view.renderingQuality, 4.0f);
    const ProjectionImageData& workerCopy = e.mailboxes[0].view;
    EXPECT_EQ(workerCopy.viewFlags, kViewStereo);
    EXPECT_EQ(workerCopy.zoom, 1.0f);
    EXPECT_EQ(workerCopy.renderingQuality, 4.0f);
    EXPECT_NE(capture.text().find("kxrGetDepthEstimation: bk:0.000000 closest:80.000000 close:90.000000 "
                                  "far:300.000000\n"),
              std::string::npos)
        << capture.text();

    e.projectLoaded = false;
    e.blockStreamer = nullptr;
    kxrFree();
}

}  // namespace
}  // namespace kxr
