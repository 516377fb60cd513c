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

// With running workers: a narrow user clip range is estimated from the clip
// planes, and the caller's record comes back with its own settings and the three
// depths; a view whose tree would have to be sampled gets no estimate (0, the
// view unchanged) until the render engine can draw it.
TEST(DepthEstimationTest, EstimatesFromTheClipRangeOrFailsVisibly) {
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

    // A wider range needs the tree's depths: no estimate, nothing changed.
    view.userClipFar = 9e25f;
    setMatrixAndPld(view);
    const ProjectionImageData before = view;
    capture.clear();
    EXPECT_EQ(kxrGetDepthEstimation(&view), 0.0f);
    EXPECT_EQ(std::memcmp(&view, &before, sizeof view), 0);
    EXPECT_EQ(capture.text(), "kxrGetDepthEstimation: no estimate, the view is unchanged\n");
    EXPECT_EQ(e.mailboxes[0].view.zoom, 1.0f);  // the workers have the caller's view back

    e.projectLoaded = false;
    e.blockStreamer = nullptr;
    kxrFree();
}

}  // namespace
}  // namespace kxr
