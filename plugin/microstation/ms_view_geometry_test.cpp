/*
 * Checks the view geometry helpers on a small axis-aligned box: where the eye lies, which near and
 * far distances come out of parallel and camera views, how points and vectors convert between host
 * and engine units, and how the cursor nudge and the mouse tracker work together.
 */
#include "plugin/microstation/ms_view_geometry.h"

#include <gtest/gtest.h>

namespace brsca::ms {
namespace {

// Leaves origin, camera and flags zeroed, so the rear plane is z = 0 and the front plane z = 50.
ViewGeomInfo parallelBox() {
    ViewGeomInfo g{};
    g.delta = {200, 100, 50};
    g.rotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return g;
}

TEST(MsViewGeometry, ParallelViewEyeAndClips) {
    const ModelUnits unit{{0, 0, 0}, 1};
    ViewGeomInfo g = parallelBox();
    const DPoint3d eye = eyeFromGeometry(g, unit);
    EXPECT_EQ(eye.x, 100);
    EXPECT_EQ(eye.y, 50);
    EXPECT_EQ(eye.z, 50);
    float nearDepth = 1, farDepth = 1;
    EXPECT_FALSE(clipDistances(nearDepth, farDepth, g, eye, unit));
    EXPECT_EQ(farDepth, 50);
    // The eye lies on the front face, so near is 0 and far is the whole depth of 50.
    EXPECT_EQ(nearDepth, 0);
    g.flags[1] = kMsViewNoFrontClip;
    clipDistances(nearDepth, farDepth, g, eye, unit);
    EXPECT_EQ(nearDepth, -9e25f);
    g.flags[1] = kMsViewNoBackClip;
    clipDistances(nearDepth, farDepth, g, eye, unit);
    EXPECT_EQ(farDepth, 9e25f);
}

TEST(MsViewGeometry, GlobalOriginMovesPointsNotExtents) {
    const ModelUnits shifted{{0, 0, 1000}, 1000};
    ViewGeomInfo g = parallelBox();
    g.origin = {0, 0, 1000};
    g.delta = {200000, 100000, 50000};
    const DPoint3d eye = eyeFromGeometry(g, shifted);
    EXPECT_EQ(eye.x, 100);
    EXPECT_EQ(eye.z, 50);
    float nearDepth = 1, farDepth = 1;
    clipDistances(nearDepth, farDepth, g, eye, shifted);
    // Extents are only divided by the scale: 50000 / 1000 = 50. Subtracting the global origin as
    // well would give 49.
    EXPECT_EQ(farDepth, 50);
    EXPECT_EQ(nearDepth, 0);
}

TEST(MsViewGeometry, CameraClips) {
    const ModelUnits unit{{0, 0, 0}, 1};
    ViewGeomInfo g = parallelBox();
    g.flags[0] = kMsViewCameraOn;
    g.camera = {100, 50, -10};  // behind its own rear plane
    float nearDepth = 0, farDepth = 0;
    EXPECT_TRUE(clipDistances(nearDepth, farDepth, g, eyeFromGeometry(g, unit), unit));
    EXPECT_EQ(nearDepth, 0.11f);
    g.camera = {100, 50, 30};  // inside the box: the near plane is behind the eye
    clipDistances(nearDepth, farDepth, g, eyeFromGeometry(g, unit), unit);
    EXPECT_EQ(farDepth, 30);
    EXPECT_EQ(nearDepth, 0.1f);
    g.flags[1] = kMsViewNoFrontClip;
    g.camera = {100, 50, 80};
    // The front plane would give 80 - 50 = 30; without front clipping near drops to 0.001, while
    // far stays 80 - 0.
    clipDistances(nearDepth, farDepth, g, eyeFromGeometry(g, unit), unit);
    EXPECT_EQ(nearDepth, 0.001f);
    EXPECT_EQ(farDepth, 80);
}

TEST(MsViewGeometry, UnitsWithoutAModel) {
    mshost::reset();
    mshost::setActiveModel(false, {5, 5, 5}, 7);
    const ModelUnits u = activeModelUnits();
    EXPECT_EQ(u.uorPerMaster, 100);
    EXPECT_EQ(u.origin.x, 0);
    mshost::setActiveModel(true, {1, 2, 3}, 1000);
    EXPECT_EQ(activeModelUnits().uorPerMaster, 1000);
    // The origin comes off before the scale is applied, (1001 - 1) / 1000 = 1; pointToHost
    // reverses the order, 1 * 1000 + 1.
    const DPoint3d p = pointToEngine({1001, 2, 3}, activeModelUnits());
    EXPECT_EQ(p.x, 1);
    const DPoint3d back = pointToHost(p, activeModelUnits());
    EXPECT_EQ(back.x, 1001);
    EXPECT_EQ(vectorToHost(vectorToEngine({500, 0, 0}, activeModelUnits()), activeModelUnits()).x, 500);
}

TEST(MsViewGeometry, NudgeAlternatesAndTheTrackerCompensatesPlusOne) {
    mshost::reset();
    resetTracker();
    SetCursorPos(100, 40);
    trackMouse(100, 40);
    int dx = 9;
    EXPECT_EQ(nudgeCursor(), -1);
    EXPECT_EQ(mshost::cursorX(), 99);
    trackMouse(99, 40);
    trackedMouseState(nullptr, nullptr, &dx, nullptr);
    EXPECT_EQ(dx, 1);
    // The first nudge went to 99, so this loop starts with +1 and the cursor swings 100, 99, 100,
    // 99.
    for (int i = 0; i < 4; ++i) {
        const int direction = nudgeCursor();
        EXPECT_EQ(direction, i % 2 == 0 ? 1 : -1);
        trackMouse(mshost::cursorX(), 40);
        trackedMouseState(nullptr, nullptr, &dx, nullptr);
        EXPECT_EQ(dx, 0) << i;
    }
}

}  // namespace
}  // namespace brsca::ms
