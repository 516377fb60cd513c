/*
 * Checks the default record, depth planes, matrices, stereo centres and rolling clip against
 * values worked out by hand. The tests of the maths start from defaultView, change a few fields,
 * call setMatrixAndPld or computeViewProjection, and compare what was written back into the
 * record. Render mode, log level and rolling clip are process-wide, so a test that changes one
 * puts it back at its end; others rely on the initial values.
 */
#include "engine/base/view_matrices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/base/default_view.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "platform/log.h"

namespace kxr {
namespace {

// The render mode and rolling clip in force at the time of the call go into the record, so a test
// must set them before calling this.
ProjectionImageData defaultView() {
    ProjectionImageData view;
    setDefaultViewRecord(view);
    return view;
}

TEST(DefaultViewTest, FreshRecordHoldsTheDefaults) {
    ProjectionImageData view;
    // Filling the record with a non-zero pattern first makes a field that setDefaultViewRecord
    // skips show up, where fresh memory might happen to hold the expected zero.
    std::memset(&view, 0x5A, sizeof view);
    setDefaultViewRecord(view);
    EXPECT_EQ(view.cameraN, 10000.0);
    EXPECT_EQ(view.cameraE, 10000.0);
    EXPECT_EQ(view.cameraZ, 10000.0);
    EXPECT_EQ(view.viewFlags, 0u);
    EXPECT_EQ(view.width, 400);
    EXPECT_EQ(view.height, 400);
    EXPECT_FLOAT_EQ(view.clipFront, 0.001f);
    EXPECT_EQ(view.clipFar, 9e25f);
    EXPECT_EQ(view.focalLength, 2.0f);
    EXPECT_EQ(view.zoom, 1.0f);
    EXPECT_EQ(view.closestDepth, 50.0f);
    EXPECT_EQ(view.closeDepth, 55.0f);
    EXPECT_EQ(view.farDepth, 40.0f);
    EXPECT_EQ(view.stereoMode, kStereoAuto);
    EXPECT_EQ(view.userClipFront, rollingFrontClip());
    EXPECT_EQ(view.userClipFar, 9e25f);
    EXPECT_EQ(view.noDepth, 9e25f);
    EXPECT_EQ(view.summary.count, 0u);
    EXPECT_EQ(view.summary.scaleX, 0.01);
    EXPECT_EQ(view.summary.scaleZ, 0.01);
    EXPECT_EQ(view.summary.offsetX, 0.0);
    EXPECT_EQ(view.tagBytes[0], 0);
    EXPECT_EQ(view.tagBytes[3], 255);
    EXPECT_EQ(view.pointColour, 0x404040u);
    EXPECT_EQ(view.surfelSizeLimit, 220);
    EXPECT_EQ(view.imageTolerance, 5u);
    EXPECT_EQ(view.highlightBand[1], 9e25f);
    EXPECT_EQ(view.stereoUsedDistance, 10.0f);
    EXPECT_EQ(view.frameSlice, nullptr);
    EXPECT_EQ(view.tree, nullptr);
    EXPECT_EQ(view.channel, 0);
    // The rows are the eye axes in world terms: eye x is -z, eye y is +x and eye z is +y. As the
    // eye looks along its own -z, the default camera faces world -y.
    const float rotation[3][3] = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_EQ(std::memcmp(view.rotation, rotation, sizeof rotation), 0);
}

TEST(DefaultViewTest, RenderFlagsFollowTheRenderMode) {
    for (const bool cpu : {false, true}) {
        engine().cpuMode = cpu;
        // The two expected values differ only in bit 0, which is set when CPU mode is off.
        EXPECT_EQ(defaultView().renderFlags, cpu ? 16u : 17u);
    }
    engine().cpuMode = false;
}

TEST(DefaultViewTest, FrontClipDefaultFollowsTheRollingClip) {
    setRollingFrontClip(0.25f);
    EXPECT_EQ(defaultView().userClipFront, 0.25f);
    // Accepted because the minimum itself passes the setter's comparison; DefaultViewWorkedValues
    // and SmallValuesAreIgnored depend on this value.
    setRollingFrontClip(0.001f);
}

// The default view seen through the maths: camera at (1e4, 1e4, 1e4) looking
// along -y, grid unit 0.01, offsets 0, near 0.001, far 0.001 + 10000.
TEST(ComputeViewProjectionTest, DefaultViewWorkedValues) {
    ProjectionImageData view = defaultView();
    setMatrixAndPld(view);

    // Focal length 2, zoom 1 and aspect 1 double the eye coordinates. Eye x is -(0.01 * gz -
    // 10000), giving -0.02 and 20000; eye y is 0.01 * gx - 10000, giving 0.02 and -20000. The last
    // row is w, minus eye z, so -0.01 * gy + 10000.
    const double host[3][4] = {{0, 0, -0.02, 20000}, {0.02, 0, 0, -20000}, {0, -0.01, 0, 10000}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(view.hostMatrix[i][j], host[i][j], 1e-9) << i << "," << j;

    // Kept in float so that the sums round as they do in computeViewProjection.
    const float n = 0.001f;
    const float f = n + 10000.0f;
    EXPECT_FLOAT_EQ(view.depthA, 1.0000002f);
    EXPECT_FLOAT_EQ(view.depthB, -0.0020000002f);
    EXPECT_FLOAT_EQ(view.orthoScale, 2.0f / (f - n));
    EXPECT_FLOAT_EQ(view.orthoOffset, -(f + n) / (f - n));
    EXPECT_EQ(view.emptyDepthWord, 0xFFFFFFFFu);

    // Device rows: x and y without the camera's x/y translation, row 1 without aspect.
    EXPECT_FLOAT_EQ(view.deviceMatrix[0][2], -0.02f);
    // Eye x follows world z in this rotation, so the camera's height stays in the matrix. Row 1
    // follows world x, whose shift is left to offsetGrid, and therefore ends in 0.
    EXPECT_FLOAT_EQ(view.deviceMatrix[0][3], 20000.0f);
    EXPECT_FLOAT_EQ(view.deviceMatrix[1][0], 0.02f);
    EXPECT_FLOAT_EQ(view.deviceMatrix[1][3], 0.0f);
    // The perspective z row is -depthA times eye z plus depthB, and eye z here is 0.01 times grid
    // y with no shift.
    EXPECT_FLOAT_EQ(view.deviceMatrix[2][1], -0.01f * view.depthA);
    EXPECT_FLOAT_EQ(view.deviceMatrix[2][3], view.depthB);
    EXPECT_FLOAT_EQ(view.deviceMatrix[3][1], -0.01f);
    EXPECT_FLOAT_EQ(view.deviceMatrix[3][3], 0.0f);

    EXPECT_EQ(view.aspect, 1.0f);
    EXPECT_EQ(view.stereoDistance, 0.0f);
    EXPECT_EQ(view.centreColumnLeft, 200.0f);
    EXPECT_EQ(view.centreColumnRight, 200.0f);
    EXPECT_EQ(view.centreColumn, 200.0f);
    EXPECT_EQ(view.centreRow, 200.0f);
    EXPECT_EQ(view.halfWidth, 200.0f);
    EXPECT_EQ(view.pixelCount, 160000);
    EXPECT_EQ(view.lastRow, 399);
    EXPECT_EQ(view.lastColumn, 399);
    // (0 - 10000) / 0.01: the dataset origin as seen from the camera, in grid units.
    EXPECT_EQ(view.offsetGrid[0], -1000000);
    EXPECT_EQ(view.offsetGrid[1], -1000000);
    // Each rotation row holds a single entry of size 1, so with no exaggeration and zoom 1 the
    // three extents are 1.
    EXPECT_EQ(view.extent[0], 1.0f);
    EXPECT_EQ(view.extent[1], 1.0f);
    EXPECT_EQ(view.extent[2], 1.0f);
    EXPECT_EQ(view.focalLength, 2.0f);
}

TEST(ComputeViewProjectionTest, HostMatrixFollowsTheExaggeratedGridToEyeChain) {
    ProjectionImageData view = defaultView();
    // A frame that is not square makes a missing or doubled aspect factor visible; in the default
    // 400 x 400 view it would multiply by 1 and go unnoticed.
    view.height = 300;
    view.width = 600;
    view.zoom = 1.5f;
    view.elevationK = 2.0f;
    view.elevationZ0 = 100.0f;
    view.summary.offsetX = 5000;
    view.summary.offsetY = 7000;
    view.summary.offsetZ = 50;
    view.summary.scaleZ = 0.001;
    // A rotation about the view axis and a tilt.
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    const float rotation[3][3] = {{c, s, 0}, {0, 0, 1}, {s, -c, 0}};
    std::memcpy(view.rotation, rotation, sizeof rotation);
    setMatrixAndPld(view);

    const Point3Di g{123456, -654321, 777};
    const PointCloudSummary& sm = view.summary;
    const double x = g.x * sm.scaleX + sm.offsetX - view.cameraN;
    const double y = g.y * sm.scaleY + sm.offsetY - view.cameraE;
    // Written out step by step, apart from the matrices: 777 is 50.777 in world z, 49.223 below
    // the centre of 100, which doubles to 98.446 below it before the camera's height is taken off.
    const double z = 100.0 + 2.0 * (g.z * sm.scaleZ + sm.offsetZ - 100.0) - view.cameraZ;
    double eye[3];
    for (int i = 0; i < 3; ++i) eye[i] = rotation[i][0] * x + rotation[i][1] * y + rotation[i][2] * z;
    const double aspect = 0.5;
    // 2.0 is the focal length and 1.5 the zoom. Row 0 gets its aspect factor from the projection
    // and row 1 from the host scaling, so both carry it once. Row 2 is clip w, the distance in
    // front of the eye.
    const double expected[3] = {2.0 * 1.5 * aspect * eye[0], 2.0 * 1.5 * eye[1] * aspect, -eye[2]};
    for (int r = 0; r < 3; ++r) {
        const auto& m = view.hostMatrix[r];
        EXPECT_NEAR(m[0] * g.x + m[1] * g.y + m[2] * g.z + m[3], expected[r], 1e-6) << "row " << r;
    }
    EXPECT_EQ(view.aspect, 0.5f);
    EXPECT_EQ(view.centreRow, 150.0f);
    EXPECT_EQ(view.pixelCount, 180000);
    // (5000 - 10000) / 0.01 and, for y, (7000 - 10000) / 0.01.
    EXPECT_EQ(view.offsetGrid[0], -500000);
    EXPECT_EQ(view.offsetGrid[1], -300000);

    // The kernels add offsetGrid to grid x and y and apply deviceMatrix, whose row 1
    // the frame step scales by aspect: the same clip values as the host's rows.
    const double shifted[4] = {double(g.x) + view.offsetGrid[0], double(g.y) + view.offsetGrid[1], double(g.z), 1};
    const auto deviceRow = [&](int r) {
        double sum = 0;
        for (int j = 0; j < 4; ++j) sum += double(view.deviceMatrix[r][j]) * shifted[j];
        return sum;
    };
    // The tolerance is far wider than for the host rows because deviceMatrix is narrowed to float
    // and then multiplied by coordinates near a million.
    EXPECT_NEAR(deviceRow(0), expected[0], 1e-2);
    EXPECT_NEAR(deviceRow(1) * view.aspect, expected[1], 1e-2);
    EXPECT_NEAR(deviceRow(3), expected[2], 1e-2);
}

TEST(ViewDepthPlanesTest, NearAndFarFromClosestDepthAndClips) {
    // The perspective cases straddle the 5000 limit, which is strict: closest 5000 keeps the front
    // clip as near plane and the 10000 span. Closest 25000 gives a span of (2 + 1) * 10000 from
    // near 5000, hence 35000. The rear clip is applied last and cuts 25000 down to 20000.
    const struct {
        const char* name;
        bool parallel;
        float clipFront, closest, farDepth, clipFar;
        float nearPlane, farPlane;
    } cases[] = {
        {"close perspective", false, 0.001f, 50, 40, 9e25f, 0.001f, 0.001f + 10000},
        {"closest 12000", false, 0.5f, 12000, 40, 9e25f, 5000, 25000},
        {"far depth beyond the span", false, 0.5f, 12000, 30000, 9e25f, 5000, 30000},
        {"capped by the rear clip", false, 0.5f, 12000, 40, 20000, 5000, 20000},
        {"front clip beyond 5000", false, 6000, 12000, 40, 9e25f, 6000, 26000},
        {"closest 25000", false, 1, 25000, 40, 9e25f, 5000, 35000},
        {"closest exactly 5000", false, 2, 5000, 40, 9e25f, 2, 10002},
        {"parallel without front clip", true, -9e25f, 50, 1000, 9e25f, 50, 1000},
        {"parallel with a front clip", true, 80, 50, 1000, 500, 80, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectionImageData view = defaultView();
        view.viewFlags = c.parallel ? kViewParallel : 0;
        view.clipFront = c.clipFront;
        view.closestDepth = c.closest;
        view.farDepth = c.farDepth;
        view.clipFar = c.clipFar;
        const DepthPlanes planes = viewDepthPlanes(view);
        EXPECT_FLOAT_EQ(planes.nearPlane, c.nearPlane);
        EXPECT_FLOAT_EQ(planes.farPlane, c.farPlane);
    }
}

TEST(ComputeViewProjectionTest, ParallelViewTakesNearAsFocalLength) {
    ProjectionImageData view = defaultView();
    view.viewFlags = kViewParallel;
    view.clipFront = -9e25f;
    view.closestDepth = 80;
    view.farDepth = 1000;
    view.zoom = 0.01f;
    setMatrixAndPld(view);
    // The near plane, here the closest depth because no front clip is set, has replaced the
    // default focal length of 2.
    EXPECT_EQ(view.focalLength, 80.0f);
    // 920 is the far depth 1000 less the near plane 80, and 1080 below is their sum.
    EXPECT_FLOAT_EQ(view.orthoScale, 2.0f / 920);
    EXPECT_FLOAT_EQ(view.orthoOffset, -1080.0f / 920);
    // Clip x = zoom * aspect * eye x; clip w row is the constant 1.
    EXPECT_NEAR(view.hostMatrix[0][2], -0.01 * 0.01, 1e-9);
    EXPECT_NEAR(view.hostMatrix[2][3], 1.0, 1e-12);
    EXPECT_NEAR(view.hostMatrix[2][1], 0.0, 1e-12);
    EXPECT_FLOAT_EQ(view.extent[0], 0.01f);
    EXPECT_FLOAT_EQ(view.extent[2], 1.0f);  // not scaled by zoom in parallel views
}

TEST(ComputeViewProjectionTest, StereoCentres) {
    // Below the cap, q is 400 / 50 = 8 and the separation is -1 + 2 * 2.7083335 * 8 = 42.33, half
    // to each side of 200. With closest 10, q uses 30 instead, so the capped distance is 40 * 30 /
    // 400 = 3. With offset 0.75 and q 4, the separation is 2 + 8 = 10.
    const struct {
        const char* name;
        uint32_t flags;
        int32_t mode;
        float closest, stereoDistance, stereoOffset, principalX;
        float left, right, distanceAfter;
    } cases[] = {
        {"mono", 0, kStereoAuto, 50, 3, 0.2f, 5, 205, 205, 0},
        {"auto, below the cap", kViewStereo, kStereoAuto, 50, 2.7083335f, 0, 0, 178.83333f, 221.16667f, 2.7083335f},
        {"auto, capped", kViewStereo, kStereoAuto, 50, 20, 0, 0, 160, 240, 5},
        {"auto, capped, closest below 30", kViewStereo, kStereoAuto, 10, 20, 0, 0, 160, 240, 3},
        {"auto, with offset", kViewStereo, kStereoAuto, 100, 1, 0.75f, 0, 195, 205, 1},
        {"fixed", kViewStereo, kStereoFixed, 50, 2, 0.1f, 5, 165, 245, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectionImageData view = defaultView();
        // Sets the aspect from the frame size. The case's values go in afterwards and
        // computeViewProjection is called directly, because setMatrixAndPld would replace
        // stereoDistance in the automatic stereo cases.
        setMatrixAndPld(view);
        view.viewFlags = c.flags;
        view.stereoMode = c.mode;
        view.closestDepth = c.closest;
        view.stereoDistance = c.stereoDistance;
        view.stereoOffset = c.stereoOffset;
        view.principalOffsetX = c.principalX;
        computeViewProjection(view);
        EXPECT_FLOAT_EQ(view.centreColumnLeft, c.left);
        EXPECT_FLOAT_EQ(view.centreColumnRight, c.right);
        EXPECT_FLOAT_EQ(view.centreColumn, (c.left + c.right) / 2);
        // Mono clears the distance and the capped cases lower it; the others must come back
        // unchanged.
        EXPECT_FLOAT_EQ(view.stereoDistance, c.distanceAfter);
    }
}

TEST(SetMatrixAndPldTest, AutomaticStereoDistanceFromClosestDepth) {
    const struct {
        float closest, distance;
    } cases[] = {
        {50, 2.7083335f},       // min(50, 50) * 0.0010833334 * 50
        {5, 0.2422407f},        // closest below 10 counts as 10
        {1000, 54.16667f},      // the 50 cap
        {20, 0.6851602f},       // 20 * sqrt(2.5) * 0.0010833334 * 20
    };
    for (const auto& c : cases) {
        ProjectionImageData view = defaultView();
        view.viewFlags = kViewStereo;
        view.closestDepth = c.closest;
        view.width = 100000;  // keep the separation below its cap
        setMatrixAndPld(view);
        EXPECT_NEAR(view.stereoDistance, c.distance, 1e-4) << c.closest;
    }
    ProjectionImageData fixed = defaultView();
    fixed.viewFlags = kViewStereo;
    fixed.stereoMode = kStereoFixed;
    fixed.stereoDistance = 1.25f;
    setMatrixAndPld(fixed);
    // Outside the automatic mode neither the formula nor the separation cap touches the distance
    // the host gave.
    EXPECT_EQ(fixed.stereoDistance, 1.25f);
}

TEST(SetMatrixAndPldTest, LogsAtLevelTwo) {
    ProjectionImageData view = defaultView();
    plat::LogCapture capture;
    // Below level 2 the call must print nothing, so the text compared at the end comes from the
    // second call alone.
    setMatrixAndPld(view);
    EXPECT_EQ(capture.text(), "");
    setLogLevel(2);
    setMatrixAndPld(view);
    setLogLevel(0);
    EXPECT_EQ(capture.text(), "kxrSetMatrixAndPLD\n");
}

// Facts for a loaded tree whose count, scales and x offset differ from the default record's, so a
// test can tell which summary a view ended up with. The channel stays at -1 until a test sets it.
class LoadedProjectTest : public testing::Test {
protected:
    void SetUp() override {
        facts.treeLoaded = true;
        facts.treeSummary.count = 42;
        facts.treeSummary.scaleX = facts.treeSummary.scaleY = facts.treeSummary.scaleZ = 0.001;
        facts.treeSummary.offsetX = 1000;
    }
    ViewProjectFacts facts;
};

TEST_F(LoadedProjectTest, ZeroScaleTakesTheProjectSummary) {
    ProjectionImageData view = defaultView();
    // Zeroing the x scale alone is enough for the whole summary to be replaced, count and offsets
    // included.
    view.summary.scaleX = 0;
    setMatrixAndPld(view, facts);
    EXPECT_EQ(view.summary.count, 42u);
    EXPECT_EQ(view.summary.offsetX, 1000.0);

    // A view with its own non-zero scale keeps its summary even though a tree is loaded.
    ProjectionImageData own = defaultView();
    setMatrixAndPld(own, facts);
    EXPECT_EQ(own.summary.count, 0u);
    EXPECT_EQ(own.summary.scaleX, 0.01);
}

TEST_F(LoadedProjectTest, ChannelFromTheProjectWhenNoFrameSlice) {
    // 8, 13 and 36 are shown as one less and other channels pass through, so 7 is reached from
    // both 7 and 8. An attached channel of -1 means none and leaves the view's 99.
    const struct {
        int32_t attached, shown;
    } cases[] = {{8, 7}, {13, 12}, {36, 35}, {5, 5}, {7, 7}, {-1, 99}};
    for (const auto& c : cases) {
        facts.channel = c.attached;
        ProjectionImageData view = defaultView();
        view.channel = 99;
        setMatrixAndPld(view, facts);
        EXPECT_EQ(view.channel, c.shown) << c.attached;
    }
    // Only its address matters: a frame slice that is not null makes the view keep its own
    // channel.
    uint32_t frame = 0;
    facts.channel = 8;
    ProjectionImageData withSlice = defaultView();
    withSlice.frameSlice = &frame;
    withSlice.channel = 3;
    setMatrixAndPld(withSlice, facts);
    EXPECT_EQ(withSlice.channel, 3);
}

TEST(SetMatrixAndPldTest, WithoutProjectSummaryAndChannelStay) {
    ProjectionImageData view = defaultView();
    view.summary.scaleX = 0;
    view.channel = 8;
    // Without facts the default argument has no tree loaded, so channel 8 is not even turned into
    // 7. The zero scale then divides in worldToGrid, where the infinite result saturates.
    setMatrixAndPld(view);
    EXPECT_EQ(view.summary.scaleX, 0.0);
    EXPECT_EQ(view.channel, 8);
}

TEST(WorldToGridTest, TruncatesAndSaturates) {
    // -0.019 / 0.01 is -1.9 and truncates to -1, where rounding down would give -2. 21474836.48 /
    // 0.01 is 2147483648, one above the largest int32_t. A zero scale gives infinity, which
    // saturates, while NaN gives 0.
    const struct {
        double world, offset, scale;
        int32_t grid;
    } cases[] = {
        {0.019, 0, 0.01, 1},
        {-0.019, 0, 0.01, -1},
        {105.0, 100.0, 0.5, 10},
        {1e30, 0, 0.01, INT32_MAX},
        {-1e30, 0, 0.01, INT32_MIN},
        {21474836.48, 0, 0.01, INT32_MAX},
        {NAN, 0, 0.01, 0},
        {1, 0, 0, INT32_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(worldToGrid(c.world, c.offset, c.scale), c.grid) << c.world;
}

TEST(RollingFrontClipTest, SmallValuesAreIgnored) {
    EXPECT_FLOAT_EQ(rollingFrontClip(), 0.001f);
    // Below the minimum, so the request is dropped rather than raised to 0.001.
    setRollingFrontClip(0.0005f);
    EXPECT_FLOAT_EQ(rollingFrontClip(), 0.001f);
    setRollingFrontClip(0.5f);
    EXPECT_EQ(rollingFrontClip(), 0.5f);
    setRollingFrontClip(0.001f);
    EXPECT_EQ(rollingFrontClip(), 0.001f);
}

}  // namespace
}  // namespace kxr
