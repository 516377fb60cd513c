/*
 * Checks the projection in both directions against positions worked out by hand from a simple
 * default view, and by round trips through a deliberately irregular one. Helpers build a view,
 * project into fields preset with a marker value, and fill mouse records, so a test can tell an
 * output that was written from one left alone. The matrix is derived from the view's fields, so a
 * test that changes the camera, stereo or zoom has to call setMatrixAndPld again before
 * projecting. The log level and the project flag are engine-wide state, and tests that set them
 * put them back.
 */
#include "engine/base/projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/base/default_view.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/view_matrices.h"
#include "platform/log.h"

namespace kxr {
namespace {

// Marks an output that was not written; it lies far from the positions, depths and sizes expected
// here, so it can be compared exactly.
constexpr float kUnset = -12345.0f;

// The default view: camera at (1e4, 1e4, 1e4) looking along -y, so a world point
// (1e4 + x, 1e4 - d, 1e4 + z) lies at depth d, column 200 - 400 z / d and row
// 200 + 400 x / d (focal length 2, 400 x 400 frame).
ProjectionImageData defaultView() {
    ProjectionImageData view;
    setDefaultViewRecord(view);
    setMatrixAndPld(view);
    return view;
}

Point3Di grid(const ProjectionImageData& view, double x, double y, double z) { return worldToGridPoint(x, y, z, view); }

// The outputs start as kUnset, so whatever projectGridPoint skips stays recognisable.
struct Projected {
    int result;
    float left = kUnset, right = kUnset, row = kUnset, depth = kUnset, size = kUnset;
};

Projected projectGrid(const ProjectionImageData& view, const Point3Di& g) {
    Projected p;
    p.result = projectGridPoint(&p.left, &p.right, &p.row, &p.depth, &p.size, g, view);
    return p;
}

TEST(ProjectGridPointTest, PerspectiveCases) {
    // Each unit to the side moves 4 pixels at depth 100. So 5 up in z gives column 200 - 20 = 180,
    // and 10 along x gives row 200 + 40 = 240. The two rear clip rows show that a depth equal to
    // clipFar still passes, and the last two rows straddle the right edge at 399 and 400.
    const struct {
        const char* name;
        double x, y, z;
        float clipFar;
        int result;
        float left, row, depth;  // kUnset = not written
    } cases[] = {
        {"on the view axis", 1e4, 9900, 1e4, 9e25f, 1, 200, 200, 100},
        {"off the axis", 1e4 + 10, 9900, 1e4 + 5, 9e25f, 1, 180, 240, 100},
        {"on the rear clip", 1e4, 9900, 1e4, 100, 1, 200, 200, 100},
        {"beyond the rear clip", 1e4, 9900, 1e4, 99, 0, kUnset, kUnset, 100},
        {"behind the camera", 1e4, 10100, 1e4, 9e25f, 0, kUnset, kUnset, -100},
        {"between the clips, off-screen", 1e4 + 1000, 9900, 1e4, 9e25f, 0, 200, 4200, 100},
        {"left of the frame", 1e4, 9900, 1e4 + 60, 9e25f, 0, -40, 200, 100},
        {"last column is inside", 1e4, 9900, 1e4 - 49.75, 9e25f, 1, 399, 200, 100},
        {"width is outside", 1e4, 9900, 1e4 - 50, 9e25f, 0, 400, 200, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectionImageData view = defaultView();
        // The projection reads the clip planes straight from the record, so this change needs no
        // new matrix.
        view.clipFar = c.clipFar;
        const Projected p = projectGrid(view, grid(view, c.x, c.y, c.z));
        EXPECT_EQ(p.result, c.result);
        EXPECT_FLOAT_EQ(p.depth, c.depth);
        // The size is expected for rejected points too, and stays positive behind the camera,
        // where the depth is -100.
        EXPECT_FLOAT_EQ(p.size, std::fabs(1.0f / c.depth));
        // An unset left column stands for all three positions, since a clipped point gets none of
        // them.
        if (c.left == kUnset) {
            EXPECT_EQ(p.left, kUnset);
            EXPECT_EQ(p.right, kUnset);
            EXPECT_EQ(p.row, kUnset);
        } else {
            EXPECT_NEAR(p.left, c.left, 1e-3);
            // Without stereo both eyes share one column, so the table needs a single value.
            EXPECT_NEAR(p.right, c.left, 1e-3);
            EXPECT_NEAR(p.row, c.row, 1e-3);
        }
    }
}

TEST(ProjectGridPointTest, ZeroClipWTakesNoDepthAsScale) {
    ProjectionImageData view = defaultView();
    // The point lies 3 to the side in the camera's own plane, which makes the depth exactly 0. The
    // front clip then rejects it, but depth and size have already been written.
    const Projected p = projectGrid(view, grid(view, 1e4 + 3, 1e4, 1e4));
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.depth, 0.0f);
    EXPECT_EQ(p.size, 9e25f);
    EXPECT_EQ(p.left, kUnset);
}

TEST(ProjectGridPointTest, StereoEyesShiftApart) {
    ProjectionImageData view = defaultView();
    view.viewFlags = kViewStereo;
    view.stereoMode = kStereoFixed;
    view.stereoDistance = 2;
    view.stereoOffset = 0;
    // The matrix has to be rebuilt after the stereo fields change, or it would still describe the
    // view without stereo.
    setMatrixAndPld(view);
    const Projected p = projectGrid(view, grid(view, 1e4, 9900, 1e4));
    EXPECT_EQ(p.result, 1);
    EXPECT_FLOAT_EQ(p.left, 204);   // (0 + 2) * 200 / 100 + 200
    EXPECT_FLOAT_EQ(p.right, 196);  // (0 - 2) * 200 / 100 + 200
}

TEST(ProjectGridPointTest, ParallelDepthComesFromTheViewAxis) {
    ProjectionImageData view = defaultView();
    view.viewFlags = kViewParallel;
    // A hugely negative front plane lets points behind the camera through, which the second
    // projection below depends on.
    view.clipFront = -9e25f;
    view.farDepth = 1000;
    view.zoom = 0.01f;
    view.elevationK = 3;
    view.elevationZ0 = 1e4;
    setMatrixAndPld(view);
    // z is exaggerated about z0: 1e4 + 5 shows as 1e4 + 15.
    const Projected p = projectGrid(view, grid(view, 1e4 + 10, 9900, 1e4 + 5));
    EXPECT_EQ(p.result, 1);
    EXPECT_FLOAT_EQ(p.depth, 100);
    EXPECT_FLOAT_EQ(p.size, 0.01f);
    // Exaggeration turns the height of 5 into 15, so the column is 200 - 30 = 170; x is not
    // exaggerated, and the row is 200 + 20 = 220. Depth plays no part in either.
    EXPECT_NEAR(p.left, 200 - 0.01 * 15 * 200, 1e-3);
    EXPECT_NEAR(p.row, 200 + 0.01 * 10 * 200, 1e-3);

    // One unit behind the camera: the depth is negative, yet the point is visible.
    const Projected behind = projectGrid(view, grid(view, 1e4, 1e4 + 1, 1e4));
    EXPECT_EQ(behind.result, 1);  // no front clip in this parallel view
    EXPECT_FLOAT_EQ(behind.depth, -1);
}

// A view that exercises every term: non-square, zoomed, exaggerated, shifted
// principal point, tilted rotation and non-zero project offsets.
ProjectionImageData skewedView(uint32_t flags) {
    // Terms that are 0 or 1 in the default view could hide a wrong sign or a missing factor; here
    // they take distinct values, so such a slip would break the round trip.
    ProjectionImageData view;
    setDefaultViewRecord(view);
    view.viewFlags = flags;
    view.stereoMode = kStereoFixed;
    view.stereoOffset = 0.02f;
    view.stereoDistance = 0.05f;
    view.width = 640;
    view.height = 480;
    view.zoom = 1.3f;
    view.focalLength = 1.7f;
    view.elevationK = 1.5f;
    view.elevationZ0 = 9990;
    view.principalOffsetX = 7;
    view.principalOffsetY = -4;
    view.summary.offsetX = 9000;
    view.summary.offsetY = 8000;
    view.summary.offsetZ = 9900;
    view.summary.scaleX = view.summary.scaleY = view.summary.scaleZ = 0.001;
    // The default rotation, turned about the world z axis and tilted about eye x.
    const double yaw = 0.4, pitch = -0.3;
    const double turn[3][3] = {{std::cos(yaw), -std::sin(yaw), 0}, {std::sin(yaw), std::cos(yaw), 0}, {0, 0, 1}};
    const double base[3][3] = {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}};
    const double tilt[3][3] = {{1, 0, 0}, {0, std::cos(pitch), -std::sin(pitch)}, {0, std::sin(pitch), std::cos(pitch)}};
    // The order matters: the turn about world z is applied first, then the base rotation, then the
    // tilt in eye space. Both product arrays must start at zero because the loops add into them.
    double baseTurn[3][3] = {};
    float r[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) baseTurn[i][j] += base[i][k] * turn[k][j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += static_cast<float>(tilt[i][k] * baseTurn[k][j]);
    // Copies the raw array, which relies on the view holding its rotation as nine consecutive
    // floats in row order.
    std::memcpy(view.rotation, r, sizeof r);
    // In a parallel view the zoom alone sets the scale: at 0.004, half the frame height covers 250
    // world units, enough to keep the test points inside.
    if (flags & kViewParallel) {
        view.clipFront = -9e25f;
        view.farDepth = 5000;
        view.zoom = 0.004f;
    }
    // Comes last because the matrix is built from the fields set above.
    setMatrixAndPld(view);
    return view;
}

TEST(InverseProjectionTest, WorldPointsRoundTripWithinAPixel) {
    const Point3Dd points[] = {{10000, 9800, 10000}, {10020, 9900, 9985}, {9950, 9700, 10040}, {10003, 9990, 9999}};
    // Covers perspective, stereo and parallel, since screenToWorld treats the parallel case
    // separately and removes the stereo shift in perspective.
    for (uint32_t flags : {0u, kViewStereo, kViewParallel}) {
        const ProjectionImageData view = skewedView(flags);
        for (const Point3Dd& w : points) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " point " << w.x << " " << w.y << " " << w.z);
            double left, right, row, depth, size;
            // An assertion rather than an expectation, because the outputs are uninitialised and
            // stay so unless the call returns 1.
            ASSERT_EQ(projectWorldPointD(&left, &right, &row, &depth, &size, glm::dvec3(w.x, w.y, w.z), view), 1);
            // The left column goes in, as screenToWorld undoes the left eye's shift.
            const Point3Dd back = screenToWorld(left, row, depth, view);
            // Back on the screen, the unprojected point lands within a pixel.
            double left2, right2, row2, depth2, size2;
            ASSERT_EQ(projectWorldPointD(&left2, &right2, &row2, &depth2, &size2,
                                         glm::dvec3(back.x, back.y, back.z), view),
                      1);
            // An exact match can't be expected: each projection truncates its point to the 0.001
            // grid and hands its outputs back in single precision.
            EXPECT_NEAR(left2, left, 1.0);
            EXPECT_NEAR(right2, right, 1.0);
            EXPECT_NEAR(row2, row, 1.0);
            EXPECT_NEAR(depth2, depth, 1e-2);
            // And in the world within a few grid units.
            EXPECT_NEAR(back.x, w.x, 0.01);
            EXPECT_NEAR(back.y, w.y, 0.01);
            EXPECT_NEAR(back.z, w.z, 0.01);
        }
    }
}

TEST(InverseProjectionTest, ScreenToGridTruncatesTheWorldPoint) {
    const ProjectionImageData view = defaultView();
    const Point3Di g = screenToGrid(180, 240, 100, view);  // world (1e4 + 10, 9900, 1e4 + 5)
    // 10010 divided by the grid unit of 0.01 is 1001000. A world value a hair below that truncates
    // to 1000999, hence the tolerance of one unit.
    EXPECT_NEAR(g.x, 1001000, 1);
    EXPECT_NEAR(g.y, 990000, 1);
    EXPECT_NEAR(g.z, 1000500, 1);
}

TEST(ProjectWorldPointDTest, WritesOnlyWhenInside) {
    ProjectionImageData view = defaultView();
    double left = -1, right = -1, row = -1, depth = -1, size = -1;
    EXPECT_EQ(projectWorldPointD(&left, &right, &row, &depth, &size, glm::dvec3(1e4 + 10, 9900, 1e4 + 5), view), 1);
    EXPECT_NEAR(left, 180, 1e-3);
    EXPECT_NEAR(right, 180, 1e-3);
    EXPECT_NEAR(row, 240, 1e-3);
    EXPECT_NEAR(depth, 100, 1e-4);
    EXPECT_NEAR(size, 0.01, 1e-7);

    // With x 1000 off the axis the row would be 4200. The point lies between the clips but
    // off-screen, and unlike the float form this one then holds back depth and size as well.
    double untouched[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(projectWorldPointD(&untouched[0], &untouched[1], &untouched[2], &untouched[3], &untouched[4],
                                 glm::dvec3(1e4 + 1000, 9900, 1e4), view),
              0);
    for (double v : untouched) EXPECT_EQ(v, -1);
    // With all outputs null the call still works as a plain visibility test.
    EXPECT_EQ(projectWorldPointD(nullptr, nullptr, nullptr, nullptr, nullptr, glm::dvec3(1e4, 9900, 1e4), view), 1);
}

TEST(CalculateProjectionTest, IntegerFormsDeliverOffScreenPositions) {
    ProjectionImageData view = defaultView();
    // The extra 0.004 is less than a grid unit of 0.01 and is dropped, so the row is 200 + 4 *
    // 1000 = 4200.
    Point3Dd world{1e4 + 1000.004, 9900, 1e4 + 5};
    int left = -1, right = -1, row = -1;
    float depth = 0, size = 0;
    // The result is 0 because row 4200 is off-screen, yet the integer form still hands over the
    // position.
    EXPECT_EQ(kxrCalculateProjection(&left, &right, &row, &depth, &size, &world, &view), 0);
    EXPECT_EQ(left, 180);
    EXPECT_EQ(right, 180);
    EXPECT_EQ(row, 4200);
    EXPECT_FLOAT_EQ(depth, 100);

    Point3Di g = grid(view, 1e4 + 10, 9900, 1e4 + 5);
    EXPECT_EQ(kxrCalculateProjection(&left, &right, &row, nullptr, nullptr, &g, &view), 1);
    EXPECT_EQ(row, 240);
    EXPECT_EQ(left, 180);

    // Behind the camera: only the depth comes back.
    Point3Dd behind{1e4, 10100, 1e4};
    // Fresh markers, since the calls above have already filled these variables.
    left = right = row = -7;
    EXPECT_EQ(kxrCalculateProjection(&left, &right, &row, &depth, nullptr, &behind, &view), 0);
    EXPECT_EQ(left, -7);
    EXPECT_EQ(row, -7);
    EXPECT_FLOAT_EQ(depth, -100);
}

TEST(CalculateProjectionTest, FarOutPointsSaturateInsteadOfOverflowing) {
    ProjectionImageData view = defaultView();
    // Positions are delivered between the clips alone, so the front plane is moved almost to the
    // camera. The y value truncates to 9999.99 on the grid, which leaves a depth of about 0.01.
    view.clipFront = 1e-30f;
    // Far off to the side and barely in front: the grid and the columns leave the
    // 32-bit range and are saturated.
    Point3Dd world{1e4 + 1e12, 1e4 - 1e-3, 1e4 - 1e13};
    int left = 0, right = 0, row = 0;
    EXPECT_EQ(kxrCalculateProjection(&left, &right, &row, nullptr, nullptr, &world, &view), 0);
    EXPECT_EQ(worldToGridPoint(world.x, world.y, world.z, view).x, INT32_MAX);
    EXPECT_EQ(worldToGridPoint(world.x, world.y, world.z, view).z, INT32_MIN);
    // Either end of the range is accepted; a wrapped value somewhere in between is what would
    // fail.
    EXPECT_TRUE(left == INT32_MAX || left == INT32_MIN) << left;
    EXPECT_TRUE(row == INT32_MAX || row == INT32_MIN) << row;
}

TEST(CalculateProjectionTest, LogsAboveLevelTwo) {
    ProjectionImageData view = defaultView();
    Point3Dd world{1.5, 2.25, 3.125};
    Point3Di g{1, -2, 3};
    plat::LogCapture capture;
    kxrCalculateProjection(nullptr, nullptr, nullptr, nullptr, nullptr, &world, &view);
    // Level 2 is the highest that stays silent, and level 3 is the first that logs.
    setLogLevel(2);
    kxrCalculateProjection(nullptr, nullptr, nullptr, nullptr, nullptr, &world, &view);
    EXPECT_EQ(capture.text(), "");
    setLogLevel(3);
    kxrCalculateProjection(nullptr, nullptr, nullptr, nullptr, nullptr, &world, &view);
    kxrCalculateProjection(nullptr, nullptr, nullptr, nullptr, nullptr, &g, &view);
    // Reset before the comparison, so a mismatch can't leave logging on for later tests.
    setLogLevel(0);
    EXPECT_EQ(capture.text(), "kxrCalculateProjection 1.500 2.250000 3.125\nkxrCalculateProjection 1 -2 3\n");
}

SnapMouse snapAt(int16_t x, int16_t y, float depth, int16_t state) {
    // Zeroing the record gives the world position a known start, which the refusal test below
    // relies on.
    SnapMouse snap{};
    snap.x = x;
    snap.y = y;
    snap.depth = depth;
    snap.state = state;
    return snap;
}

TEST(CalculateInverseProjectionTest, WithoutProjectUnprojectsTheMouse) {
    ProjectionImageData view = defaultView();
    // The mouse row counts from the top, so 160 here means row 240 from the bottom, the same pixel
    // as in the off-axis case above.
    SnapMouse snap = snapAt(180, 400 - 240, 100, kSnapPoint);
    EXPECT_EQ(kxrCalculateInverseProjection(&view, &snap), 1);
    EXPECT_EQ(snap.state, kSnapDepthOnly);
    // The tight tolerance holds because no project is loaded, so the point is not moved onto the
    // grid.
    EXPECT_NEAR(snap.world[0], 1e4 + 10, 1e-6);
    EXPECT_NEAR(snap.world[1], 9900, 1e-6);
    EXPECT_NEAR(snap.world[2], 1e4 + 5, 1e-6);
}

TEST(CalculateInverseProjectionTest, StateZeroTakesADepthJustBeyondNear) {
    ProjectionImageData view = defaultView();
    // The depth of 0 passed in is ignored, as the refused state makes the call choose one: 10 for
    // a thousandth of the range, plus the near plane at 0.001.
    SnapMouse snap = snapAt(200, 200, 0, kSnapRefused);
    EXPECT_EQ(kxrCalculateInverseProjection(&view, &snap), 1);
    EXPECT_FLOAT_EQ(snap.depth, 10000 * 0.001f + 0.001f);
    EXPECT_EQ(snap.state, kSnapDepthOnly);
    EXPECT_NEAR(snap.world[1], 1e4 - snap.depth, 1e-4);

    view.closestDepth = 12000;
    view.clipFar = 15000;
    // A new record is needed because the first call changed the state to kSnapDepthOnly, which
    // would keep the old depth.
    snap = snapAt(200, 200, 0, kSnapRefused);
    kxrCalculateInverseProjection(&view, &snap);
    EXPECT_FLOAT_EQ(snap.depth, 10000 * 0.001f + 5000);
}

TEST(CalculateInverseProjectionTest, PerspectiveWithoutFocalLengthIsRefused) {
    ProjectionImageData view = defaultView();
    view.focalLength = 0;
    SnapMouse snap = snapAt(10, 10, 50, kSnapPoint);
    EXPECT_EQ(kxrCalculateInverseProjection(&view, &snap), 0);
    // The call gives up before it touches the state or the world position, so both keep their
    // starting values.
    EXPECT_EQ(snap.state, kSnapPoint);
    EXPECT_EQ(snap.world[0], 0.0);
}

// Sets the engine-wide flag that makes the snap form work on grid points, and clears it afterwards
// so that tests without a project take the direct path.
class LoadedProjectInverseTest : public testing::Test {
protected:
    void SetUp() override { engine().projectLoaded = true; }
    void TearDown() override { engine().projectLoaded = false; }
};

TEST_F(LoadedProjectInverseTest, WorldPointSnapsToTheGrid) {
    ProjectionImageData view = defaultView();
    SnapMouse snap = snapAt(180, 400 - 240, 100, kSnapPoint);
    EXPECT_EQ(kxrCalculateInverseProjection(&view, &snap), 1);
    EXPECT_EQ(snap.state, kSnapDepthOnly);
    // Grid units of 0.01, truncated.
    EXPECT_NEAR(snap.world[0], 1e4 + 10, 0.0100001);
    EXPECT_NEAR(snap.world[1], 9900, 0.0100001);
    EXPECT_NEAR(snap.world[2], 1e4 + 5, 0.0100001);
    // A coordinate on the grid is a whole number of hundredths, so rounding it changes nothing.
    EXPECT_EQ(std::round(snap.world[0] * 100), snap.world[0] * 100);
}

TEST_F(LoadedProjectInverseTest, UnprojectOnlyStateKeepsItsState) {
    ProjectionImageData view = defaultView();
    // Mouse row 0 becomes row 400, one past the last row inside the frame. This state returns
    // before the visibility test, so the call still succeeds.
    SnapMouse snap = snapAt(0, 0, 100, kSnapUnproject);  // the top row: off the frame
    EXPECT_EQ(kxrCalculateInverseProjection(&view, &snap), 1);
    EXPECT_EQ(snap.state, kSnapUnproject);
    EXPECT_NEAR(snap.world[1], 9900, 0.0100001);
}

TEST_F(LoadedProjectInverseTest, PointOutsideTheFrameIsRefused) {
    ProjectionImageData view = defaultView();
    // The same mouse row as in the test before, but kSnapPoint does go through the visibility test
    // and is refused.
    SnapMouse snap = snapAt(100, 0, 100, kSnapPoint);  // row 400 from the bottom
    EXPECT_EQ(kxrCalculateInverseProjection(&view, &snap), 0);
    EXPECT_EQ(snap.state, kSnapRefused);
}

TEST(CalculateInverseProjectionTest, ScreenFormIsTheInverseOfTheProjection) {
    ProjectionImageData view = defaultView();
    // This form takes its row from the bottom already, so 240 goes in without the flip that the
    // mouse form makes.
    glm::dvec3 world(0.0), screen(180, 240, 100);
    EXPECT_EQ(kxrCalculateInverseProjection(&world, &screen, &view), 1);
    EXPECT_NEAR(world.x, 1e4 + 10, 1e-6);
    EXPECT_NEAR(world.y, 9900, 1e-6);
    EXPECT_NEAR(world.z, 1e4 + 5, 1e-6);
}

TEST(CalculateInverseProjectionTest, LogsAboveLevelTwo) {
    ProjectionImageData view = defaultView();
    SnapMouse snap = snapAt(3, 4, 1.5f, kSnapPoint);
    plat::LogCapture capture;
    setLogLevel(3);
    // The message is written before the call changes anything, so it shows the depth as passed in.
    kxrCalculateInverseProjection(&view, &snap);
    setLogLevel(0);
    EXPECT_EQ(capture.text(), "kxrCalculateInverseProjection 3 4 1.500000\n");
}

}  // namespace
}  // namespace kxr
