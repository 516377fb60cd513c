/*
 * Checks plane and line fitting against fixed cases and seeded random data. The fixed cases pin
 * orientation, degenerate input and which outputs must stay as they were. The random rounds build
 * points from a chosen plane or line, add noise, and expect that plane or line back within a
 * tolerance well above the noise left after averaging. The running-sum tests go through init or
 * clear, add, optional remove, then solve, and they reuse one accumulator, so later expectations
 * rest on earlier sums having been restored.
 */
#include "geometry/plane_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/fit_testutil.h"
#include "geometry/vector.h"

using geotest::expectNear;
using geotest::P;

namespace {

// This is a signed distance when (a, b, c) has length 1: for the plane z = 2, held as (0, 0, 1,
// -2), a point at z = 7 gives 5.
double planeDistance(const PlaneEq& pl, const Point3Dd& p) { return pl.a * p.x + pl.b * p.y + pl.c * p.z + pl.d; }

}  // namespace

TEST(PlaneFitTest, PlaneThroughThreePoints) {
    struct Case {
        Point3Dd a, b, c, normal;
        // Constant term of a*x + b*y + c*z + d = 0, so a plane at z = 4 with normal +z has d = -4.
        double d;
    };
    const Case cases[] = {
        {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, -1), 0},   // normal along (A - C) x (A - B)
        {P(0, 1, 0), P(1, 0, 0), P(0, 0, 0), P(0, 0, 1), 0},
        {P(0, 0, 1), P(1, 1, 2), P(2, 2, 3), P(0, 0, 1), -2},  // collinear: +z and d = -B.z
        {P(4, 4, 4), P(4, 4, 4), P(4, 4, 4), P(0, 0, 1), -4},  // coincident
    };
    for (const Case& c : cases) {
        PlaneEq pl;
        PlaneFromPoints(&pl.a, &pl.b, &pl.c, &pl.d, &c.a, &c.b, &c.c);
        // Tolerance 0, so the degenerate rows must give exactly +z rather than a normal scaled
        // from a near-zero cross product.
        expectNear(P(pl.a, pl.b, pl.c), c.normal, 0);
        EXPECT_EQ(pl.d, c.d);
    }
    geotest::Rng rng(41);
    for (int i = 0; i < 50; ++i) {
        Point3Dd q[3];
        for (Point3Dd& p : q) p = P(rng.uniform(-9, 9), rng.uniform(-9, 9), rng.uniform(-9, 9));
        PlaneEq pl;
        PlaneFromPoints(&pl.a, &pl.b, &pl.c, &pl.d, &q[0], &q[1], &q[2]);
        // A unit normal is what lets the checks below read planeDistance as a length.
        EXPECT_NEAR(pl.a * pl.a + pl.b * pl.b + pl.c * pl.c, 1, 1e-14);
        for (const Point3Dd& p : q) EXPECT_NEAR(planeDistance(pl, p), 0, 1e-12);
        // off keeps the starting position, since the projection overwrites its argument.
        Point3Dd off = P(rng.uniform(-9, 9), rng.uniform(-9, 9), rng.uniform(-9, 9)), on = off;
        PlaneProjectPoint(&on, &pl);
        EXPECT_NEAR(planeDistance(pl, on), 0, 1e-12);
        // It moved along the normal only.
        Point3Dd moved;
        VecSub(&moved, &off, &on);
        const Point3Dd n = P(pl.a, pl.b, pl.c);
        Point3Dd cross;
        // The cross product with the normal vanishes when the move is parallel to it, whichever
        // way the move points.
        VecCross(&cross, &moved, &n);
        EXPECT_NEAR(VecLength(&cross), 0, 1e-12);
    }
}

TEST(PlaneFitTest, AxesOfAPolylineInItsPlane) {
    const PlaneEq pl = {0, 0, 1, -2};
    // The points are off the plane z = 2 at differing heights, and those heights must not tilt the
    // axes. The second is 0.00005 from the first in x and is passed over; the third gives the
    // direction (0, 3), hence x = (0, 1, 0). The fourth would give a diagonal, so it shows that
    // the search stops at the third.
    const Point3Dd pts[4] = {P(1, 1, 7), P(1.00005, 1, 3), P(1, 4, 2), P(9, 9, 9)};
    Point3Dd x, y;
    PlaneAxesOfPolyline(&x, &y, pts, 4, &pl);
    expectNear(x, P(0, 1, 0), 1e-15);  // from the third point: the second is within 1e-4
    // y is the normal crossed with x: (0, 0, 1) x (0, 1, 0) = (-1, 0, 0).
    expectNear(y, P(-1, 0, 0), 1e-15);
    const Point3Dd close[2] = {P(1, 1, 0), P(1.00001, 1, 5)};
    PlaneAxesOfPolyline(&x, &y, close, 2, &pl);  // none differs: the last point is used
    expectNear(x, P(1, 0, 0), 1e-9);
    // Same x and y with different heights, so both fall on one point of the plane.
    const Point3Dd same[2] = {P(1, 1, 0), P(1, 1, 5)};
    for (int n : {2, 1, 0}) {  // coincident points, or no second point at all
        // Preset to 9 so that the zeros checked below must have been written by the call.
        x = y = P(9, 9, 9);
        PlaneAxesOfPolyline(&x, &y, same, n, &pl);
        expectNear(x, P(0, 0, 0), 0);
        expectNear(y, P(0, 0, 0), 0);
    }
}

TEST(PlaneFitTest, ScoreAndRansac) {
    const PlaneEq ground = {0, 0, 1, 0};
    const Point3Dd onPlane[3] = {P(0, 0, 0), P(5, 1, 0), P(-3, 2, 0)};
    EXPECT_DOUBLE_EQ(PlaneFitScore(onPlane, 3, &ground, 0.1), 100);
    // A point exactly at the tolerance already scores nothing, like one far beyond it.
    const Point3Dd far[2] = {P(0, 0, 0.1), P(0, 0, -5)};
    EXPECT_EQ(PlaneFitScore(far, 2, &ground, 0.1), 0);
    // Half the tolerance away counts 50 and the point beyond it counts 0, which averages to 25
    // over the two points.
    const Point3Dd half[2] = {P(0, 0, 0.05), P(0, 0, 1)};
    EXPECT_DOUBLE_EQ(PlaneFitScore(half, 2, &ground, 0.1), 25);
    EXPECT_EQ(PlaneFitScore(nullptr, 2, &ground, 0.1), 0);
    EXPECT_EQ(PlaneFitScore(half, 0, &ground, 0.1), 0);

    PlaneEq pl = {9, 9, 9, 9};
    // Two points do not define a plane, so the call fails with -1; the check of d below shows that
    // the old plane survives both failures.
    EXPECT_EQ(FitPlaneRansac(&pl, onPlane, 2, 0.1), -1);
    EXPECT_EQ(FitPlaneRansac(&pl, nullptr, 10, 0.1), -1);
    EXPECT_EQ(pl.d, 9);
    EXPECT_EQ(FitPlaneRansac(&pl, onPlane, 3, 0.1), 0);
    // The points fix the normal only up to its sign, and fabs accepts either.
    EXPECT_NEAR(std::fabs(pl.c), 1, 1e-15);

    geotest::Rng rng(42);
    for (int round = 0; round < 10; ++round) {
        Point3Dd n = rng.unitVector();
        // A normal and its opposite describe the same plane directions; taking the upper one
        // matches the sign expected of pl.c below.
        if (n.z < 0) n = P(-n.x, -n.y, -n.z);
        // z is found by dividing by n.z, so near-vertical planes would give huge heights and are
        // skipped.
        if (n.z < 0.2) continue;
        const double d = rng.uniform(-5, 5);
        std::vector<Point3Dd> pts;
        for (int i = 0; i < 300; ++i) {
            const double x = rng.uniform(-10, 10), y = rng.uniform(-10, 10);
            double z = -(n.x * x + n.y * y + d) / n.z + rng.normal(0.005);
            // A lift of at least 1 in z is at least 1 * 0.2 = 0.2 along the normal, well outside
            // the fit tolerance of 0.05 even with the noise of 0.005.
            if (i % 4 == 3) z += rng.uniform(1, 20);  // a quarter are outliers
            pts.push_back(P(x, y, z));
        }
        const int index = FitPlaneRansac(&pl, pts.data(), int(pts.size()), 0.05);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, 300);
        EXPECT_GE(pl.c, 0);
        expectNear(P(pl.a, pl.b, pl.c), n, 0.05);
        EXPECT_LT(std::fabs(planeDistance(pl, pts[index])), 0.05);  // the sample came from the inliers
        // The plane output may be null. Getting the same index again also requires the sampling to
        // repeat from call to call.
        EXPECT_EQ(FitPlaneRansac(nullptr, pts.data(), int(pts.size()), 0.05), index);
    }
}

TEST(PlaneFitTest, RunningPlaneSums) {
    PlaneAccumulator acc;
    // The reference position (1, 1) is not the centroid of the points, and the solved plane must
    // not depend on it.
    PlaneAccumulatorInit(&acc, 1, 1);
    for (double x : {0.0, 1.0, 2.0, 3.0})
        for (double y : {-1.0, 0.0, 4.0}) PlaneAccumulatorAdd(&acc, x, y, 2 * x + 3);
    PlaneEq pl;
    ASSERT_EQ(PlaneAccumulatorSolve(&pl, &acc), 1);
    // z = 2x + 3 rewritten as -2x + 0y + z - 3 = 0 gives this normal before scaling.
    Point3Dd n = P(-2, 0, 1);
    VecNormalize(&n);
    expectNear(P(pl.a, pl.b, pl.c), n, 1e-14);
    EXPECT_NEAR(planeDistance(pl, P(1, 1, 5)), 0, 1e-13);

    // Adding and taking away a point leaves the sums as they were.
    const PlaneAccumulator before = acc;
    PlaneAccumulatorAdd(&acc, 7.5, -2.25, 11);
    PlaneAccumulatorRemove(&acc, 7.5, -2.25, 11);
    PlaneAccumulatorAddWeighted(&acc, 0.1, 0.2, 0.3, 2.5);
    PlaneAccumulatorRemoveWeighted(&acc, 0.1, 0.2, 0.3, 2.5);
    // Compares 11 consecutive doubles from x0 on, so it depends on the fields lying side by side.
    // The tolerance allows for rounding in the add and remove pairs.
    geotest::expectMatNear(&acc.x0, &before.x0, 11, 1e-12);

    // A weight of 2 counts as the point twice.
    PlaneAccumulator twice, weighted;
    PlaneAccumulatorInit(&twice, 0, 0);
    PlaneAccumulatorInit(&weighted, 0, 0);
    PlaneAccumulatorAdd(&twice, 1, 2, 3);
    PlaneAccumulatorAdd(&twice, 1, 2, 3);
    PlaneAccumulatorAddWeighted(&weighted, 1, 2, 3, 2);
    // Sums of small whole numbers are exact in double, so no tolerance is needed.
    geotest::expectMatNear(&weighted.x0, &twice.x0, 11, 0);

    // The integer-point form sets d only when asked.
    const Point3Di origin = {1, 1, 5};
    PlaneEq partial = {0, 0, 0, 42};
    ASSERT_EQ(PlaneAccumulatorNormal(&partial, &acc, &origin, 0), 1);
    EXPECT_EQ(partial.d, 42);
    ASSERT_EQ(PlaneAccumulatorNormal(&partial, &acc, &origin, 1), 1);
    EXPECT_NEAR(partial.d, pl.d, 1e-13);
    partial.d = 42;
    // Without an origin point d stays as it was, even though it is asked for.
    ASSERT_EQ(PlaneAccumulatorNormal(&partial, &acc, nullptr, 1), 1);
    EXPECT_EQ(partial.d, 42);

    // Too few or collinear points make the system singular.
    struct Case {
        std::vector<Point3Dd> pts;
    };
    // The last set is collinear in x and y only: its heights 1, 2, 0 put it on a vertical plane,
    // which cannot be written as z over x and y.
    const Case singular[] = {{{}}, {{P(1, 1, 1)}}, {{P(0, 0, 1), P(1, 0, 2)}}, {{P(0, 0, 1), P(1, 1, 2), P(2, 2, 0)}}};
    for (const Case& c : singular) {
        PlaneAccumulatorInit(&acc, 0, 0);
        for (const Point3Dd& p : c.pts) PlaneAccumulatorAdd(&acc, p.x, p.y, p.z);
        // Recognisable values, so that a write on failure would show.
        PlaneEq untouched = {1, 2, 3, 4};
        EXPECT_EQ(PlaneAccumulatorSolve(&untouched, &acc), 0);
        EXPECT_EQ(untouched.d, 4);
    }

    geotest::Rng rng(43);
    for (int round = 0; round < 10; ++round) {
        const double a = rng.uniform(-2, 2), b = rng.uniform(-2, 2), c = rng.uniform(-100, 100);
        PlaneAccumulatorInit(&acc, 500, 300);
        for (int i = 0; i < 200; ++i) {
            const double x = 500 + rng.uniform(-5, 5), y = 300 + rng.uniform(-5, 5);
            PlaneAccumulatorAdd(&acc, x, y, a * (x - 500) + b * (y - 300) + c + rng.normal(0.01));
        }
        ASSERT_EQ(PlaneAccumulatorSolve(&pl, &acc), 1);
        Point3Dd expect = P(-a, -b, 1);
        VecNormalize(&expect);
        // The x spread is about 2.9, so the slope error is near 0.01 / (2.9 * sqrt(200)) =
        // 0.00024, far below this tolerance.
        expectNear(P(pl.a, pl.b, pl.c), expect, 2e-3);
        EXPECT_NEAR(planeDistance(pl, P(500, 300, c)), 0, 5e-3);
    }
}

TEST(PlaneFitTest, RunningLineSums) {
    LineAccumulator acc;
    LineAccumulatorClear(&acc);
    // Selects y as a function of x; it has to follow the clear, which resets it.
    acc.yOnX = 1;
    for (const auto& [x, y] : {std::pair{0.0, 1.0}, {1.0, 3.0}, {2.0, 5.0}}) LineAccumulatorAdd(&acc, x, y);
    Point3Dd point, dir;
    ASSERT_EQ(LineAccumulatorSolve(&point, &dir, &acc), 1);
    // The line y = 2x + 1 is reported by its point at x = 0 and the unit form of (1, 2).
    expectNear(point, P(0, 1, 0), 1e-14);
    expectNear(dir, P(1 / std::sqrt(5.0), 2 / std::sqrt(5.0), 0), 1e-15);
    double m, b;
    ASSERT_EQ(LineSlopeYOnX(&m, &b, &acc), 1);
    EXPECT_NEAR(m, 2, 1e-14);
    EXPECT_NEAR(b, 1, 1e-14);

    // x as a function of y.
    LineAccumulatorClear(&acc);
    for (const auto& [x, y] : {std::pair{4.0, 0.0}, {3.0, 1.0}, {2.0, 2.0}}) LineAccumulatorAddWeighted(&acc, x, y, 2);
    ASSERT_EQ(LineAccumulatorSolve(&point, &dir, &acc), 1);
    expectNear(point, P(4, 0, 0), 1e-14);
    expectNear(dir, P(-1 / std::sqrt(2.0), 1 / std::sqrt(2.0), 0), 1e-15);
    LineAccumulatorRemoveWeighted(&acc, 2, 2, 2);
    LineAccumulatorRemoveWeighted(&acc, 3, 1, 2);
    // What remains is (4, 0) with weight 2: n = 2, sx = 2 * 4 = 8 and syy = 0.
    EXPECT_EQ(acc.n, 2);
    EXPECT_EQ(acc.sx, 8);
    EXPECT_EQ(acc.syy, 0);

    // Independent values without spread (also ones that are not binary
    // fractions, whose spread sum only rounds to near 0), or no points: 0.
    struct Case {
        std::vector<std::pair<double, double>> pts;
        int yOnX;
    };
    const Case degenerate[] = {
        {{{2, 0}, {2, 1}, {2, 5}}, 1},
        {{{0.1, 0}, {0.1, 1}, {0.1, 5}}, 1},
        {{{0.3, 0.7}, {1.9, 0.7}, {4.1, 0.7}, {-2, 0.7}}, 0},
        {{}, 1},
        {{}, 0},
    };
    for (const Case& c : degenerate) {
        LineAccumulatorClear(&acc);
        acc.yOnX = c.yOnX;
        for (const auto& [x, y] : c.pts) LineAccumulatorAdd(&acc, x, y);
        // The 9s must survive, because a failed solve writes neither output.
        point = dir = P(9, 9, 9);
        EXPECT_EQ(LineAccumulatorSolve(&point, &dir, &acc), 0);
        expectNear(point, P(9, 9, 9), 0);
        expectNear(dir, P(9, 9, 9), 0);
    }
    // The accumulator is empty after the last case, so adding and removing one point brings it
    // back to no points.
    LineAccumulatorAdd(&acc, 1, 1);
    LineAccumulatorRemove(&acc, 1, 1);
    EXPECT_EQ(LineSlopeXOnY(&m, &b, &acc), 0);

    geotest::Rng rng(44);
    for (int round = 0; round < 10; ++round) {
        const double slope = rng.uniform(-3, 3), icpt = rng.uniform(-50, 50);
        LineAccumulatorClear(&acc);
        acc.yOnX = 1;
        for (int i = 0; i < 100; ++i) {
            const double x = rng.uniform(1000, 1010);
            LineAccumulatorAdd(&acc, x, slope * x + icpt + rng.normal(0.01));
        }
        ASSERT_EQ(LineSlopeYOnX(&m, &b, &acc), 1);
        EXPECT_NEAR(m, slope, 2e-3);
        // Compared in the middle of the data: a slope error of 0.0003 would shift the intercept at
        // x = 0 by about 0.3, but has almost no effect at 1005.
        EXPECT_NEAR(m * 1005 + b, slope * 1005 + icpt, 5e-3);
    }
}
