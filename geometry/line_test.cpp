/*
 * Tests the line functions with small cases whose answers can be worked by hand and with random
 * lines checked by geometric properties, such as a foot lying on its line or a connection at right
 * angles to both. Outputs are often preset to marker values, so a call that reports failure can be
 * shown to have written nothing. The closest-point tests cover both routes of that function: the
 * common perpendicular for skew lines and the plain distance for parallel ones.
 */
#include "geometry/line.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/geometry_testutil.h"
#include "geometry/vector.h"

using geotest::expectNear;
using geotest::P;

TEST(LineTest, CrossingsInPlan) {
    // The height comes from the first segment alone: in the fourth case it rises from 0 to 10, so
    // the crossing at t = 0.5 has z = 5, whatever the 100 of the second. Parameters of exactly 0
    // or 1 still count as inside.
    const struct {
        Point3Dd a[2], b[2];
        int code;
        double x, y, z, t, u;
    } cases[] = {
        {{P(0, 0), P(2, 2)}, {P(0, 2), P(2, 0)}, 2, 1, 1, 0, 0.5, 0.5},
        {{P(0, 0), P(1, 1)}, {P(0, 2), P(2, 0)}, 2, 1, 1, 0, 1, 0.5},  // an end counts
        {{P(0, 0), P(1, 0)}, {P(0, 1), P(1, 1)}, 0, 0, 0, 0, 0, 0},    // parallel
        {{P(0, 0, 0), P(2, 2, 10)}, {P(0, 2, 100), P(2, 0, 100)}, 2, 1, 1, 5, 0.5, 0.5},
        {{P(0, 0), P(1, 0)}, {P(3, -1), P(3, 1)}, 1, 3, 0, 0, 3, 0.5},  // beyond the first segment
    };
    for (const auto& c : cases) {
        Point3Dd out = P(-9, -9, -9);
        double params[2] = {-9, -9};
        EXPECT_EQ(LinIntersect2d(&out, params, c.a, c.b), c.code);
        if (c.code == 0) {
            expectNear(out, -9, -9, -9);
            continue;
        }
        expectNear(out, c.x, c.y, c.z);
        EXPECT_NEAR(params[0], c.t, 1e-12);
        EXPECT_NEAR(params[1], c.u, 1e-12);
    }
    Point3Dd out;
    double params[2];
    // The first line reaches x = 1 at t = 0.5, and the second climbs from y = -1 to 0 at u = 1,
    // its very end, so the code is still 2.
    EXPECT_EQ(LinIntersectParam2d(&out, params, 0, 0, 2, 0, 1, -1, 0, 1), 2);
    expectNear(out, 1, 0, 0);
    EXPECT_NEAR(params[0], 0.5, 1e-15);
    EXPECT_NEAR(params[1], 1, 1e-15);
    EXPECT_EQ(LinIntersectParam2d(&out, nullptr, 0, 0, 1, 1, 5, 5, 2, 2), 0);
}

TEST(LineTest, RandomCrossingsLieOnBothLines) {
    geotest::Random random;
    for (int i = 0; i < 200; ++i) {
        const Point3Dd a[2] = {random.point(), random.point()}, b[2] = {random.point(), random.point()};
        Point3Dd x;
        double params[2];
        // A parallel pair writes neither x nor params, so it has to be skipped before they are
        // read.
        if (!LinIntersect2d(&x, params, a, b)) continue;
        Point3Dd onB;
        // x was computed from t along a; rebuilding the point from u along b tests the second
        // parameter independently.
        PntLerp(&onB, &b[0], &b[1], params[1]);
        EXPECT_NEAR(x.x, onB.x, 1e-7);
        EXPECT_NEAR(x.y, onB.y, 1e-7);
        // The crossing is on line a: its cross product with the direction vanishes.
        const double cross = (a[1].x - a[0].x) * (x.y - a[0].y) - (a[1].y - a[0].y) * (x.x - a[0].x);
        EXPECT_NEAR(cross, 0, 1e-6);
    }
}

TEST(LineTest, HeightsProjectionsAndDistances) {
    Point3Dd out;
    const Point3Dd a = P(0, 0, 0), b = P(10, 20, 10);
    // z = 5 is halfway up, t = 0.5, giving (5, 10, 5); z = 20 gives t = 2, beyond b.
    EXPECT_EQ(LinPointAtZ(&out, &a, &b, 5), 1);
    expectNear(out, 5, 10, 5);
    EXPECT_EQ(LinPointAtZ(&out, &a, &b, 20), 1);  // extrapolates
    expectNear(out, 20, 40, 20);
    const Point3Dd level = P(4, 4, 0);
    EXPECT_EQ(LinPointAtZ(&out, &a, &level, 1), 0);
    const Point3Dd dir = P(1, 0, 2), flat = P(1, 1, 0);
    EXPECT_EQ(LinRayPointAtZ(&out, &a, &dir, 4), 1);
    expectNear(out, 2, 0, 4);
    EXPECT_EQ(LinRayPointAtZ(&out, &a, &flat, 4), 0);

    Point3Dd p = P(3, 5, 1);
    const Point3Dd e = P(10, 0, 0);
    // t = (3 * 10) / (10 * 10) = 0.3, as a fraction of the segment and not a length.
    EXPECT_DOUBLE_EQ(LinProjectPoint(&p, &a, &e), 0.3);
    expectNear(p, 3, 0, 0);
    p = P(3, 5, 1);
    // A line without length returns 0, the same value as a foot at the start point, so the result
    // alone does not tell the two apart.
    EXPECT_EQ(LinProjectPoint(&p, &a, &a), 0.0);
    expectNear(p, 3, 5, 1);

    const Point3Dd s0 = P(0, 0, 0), s1 = P(2, 0, 4);
    p = P(5, 1, 9);
    // In plan t = 5 * 2 / 4 = 2.5, so z becomes 2.5 * 4 = 10 and the point's own height of 9 plays
    // no part.
    EXPECT_EQ(LinProjectPoint2d(&p, &s0, &s1), 0);  // beyond the end, moved all the same
    expectNear(p, 5, 0, 10);
    p = P(1, 1, 9);
    EXPECT_EQ(LinProjectPoint2d(&p, &s0, &s1), 1);
    expectNear(p, 1, 0, 2);
    // This line is vertical and shrinks to a point in plan, so there is no direction to project on
    // and p stays where it was.
    const Point3Dd above = P(0, 0, 5);
    p = P(1, 1, 9);
    EXPECT_EQ(LinProjectPoint2d(&p, &s0, &above), 0);
    expectNear(p, 1, 1, 9);

    const Point3Dd q = P(3, 4, 12);
    // The line is the x axis, so only y and z count: sqrt(4 * 4 + 12 * 12). With both ends equal
    // the result is the distance to that point, sqrt(9 + 16 + 144) = 13.
    EXPECT_DOUBLE_EQ(LinDistToPoint(&a, &e, &q), std::sqrt(16.0 + 144.0));
    EXPECT_DOUBLE_EQ(LinDistToPoint(&a, &a, &q), 13);

    double t;
    const Point3Dd start = P(1, 2, 10), down = P(0, 0, -2);
    // The plane is z = 4. The direction changes the plane's left side by -2 per unit of t, and the
    // start is 6 above, so t = 3.
    EXPECT_EQ(LinIntersectPlane(&out, &t, &start, &down, 0, 0, 1, -4), 1);
    expectNear(out, 1, 2, 4);
    EXPECT_DOUBLE_EQ(t, 3);
    EXPECT_EQ(LinIntersectPlane(&out, nullptr, &start, &flat, 0, 0, 1, -4), 0);
}

TEST(LineTest, ClosestPointsOfTwoLines) {
    const Point3Dd p0 = P(0, 0, 0), p1 = P(1, 0, 0), q0 = P(0, 0, 1), q1 = P(0, 1, 1);
    Point3Dd fa, fb;
    EXPECT_DOUBLE_EQ(LinClosestPoints(&fa, &fb, &p0, &p1, &q0, &q1), 1);
    expectNear(fa, 0, 0, 0);
    expectNear(fb, 0, 0, 1);
    EXPECT_DOUBLE_EQ(LinClosestPoints(nullptr, nullptr, &p0, &p1, &q0, &q1), 1);

    // Parallel lines: no feet, but their true distance when only that is asked.
    const Point3Dd r0 = P(5, 3, 4), r1 = P(9, 3, 4);
    // Along x the second line is only shifted; the remaining offset (3, 4) in y and z gives the
    // distance 5 expected below.
    EXPECT_EQ(LinClosestPoints(&fa, nullptr, &p0, &p1, &r0, &r1), -1);
    EXPECT_DOUBLE_EQ(LinClosestPoints(nullptr, nullptr, &p0, &p1, &r0, &r1), 5);

    // Random skew lines: the feet lie on their lines, the connection is at right
    // angles to both and as long as the distance.
    geotest::Random random;
    for (int i = 0; i < 100; ++i) {
        const Point3Dd a0 = random.point(), a1 = random.point(), b0 = random.point(), b1 = random.point();
        const double d = LinClosestPoints(&fa, &fb, &a0, &a1, &b0, &b1);
        // A result of -1 would leave the feet from an earlier round in fa and fb, so the test
        // stops here before using them.
        ASSERT_GE(d, 0);
        Point3Dd link, da, db;
        VecSub(&link, &fb, &fa);
        VecSub(&da, &a1, &a0);
        VecSub(&db, &b1, &b0);
        // The distance comes from a plane equation and the feet from a crossing in that plane's
        // frame, so their agreement checks one computation against the other.
        EXPECT_NEAR(VecLength(&link), d, 1e-7);
        EXPECT_NEAR(VecDot(&link, &da) / VecLength(&da), 0, 1e-7);
        EXPECT_NEAR(VecDot(&link, &db) / VecLength(&db), 0, 1e-7);
        EXPECT_NEAR(LinDistToPoint(&a0, &a1, &fa), 0, 1e-7);
        EXPECT_NEAR(LinDistToPoint(&b0, &b1, &fb), 0, 1e-7);
    }
}

// Lines that are parallel up to rounding (the second a scaled copy of the
// first's direction, moved aside) take the parallel path: their distance is that
// of the second line's start from the first line, and no feet are given.
TEST(LineTest, ClosestPointsOfLinesParallelUpToRounding) {
    geotest::Random random;
    int roundedApart = 0;
    for (int i = 0; i < 200; ++i) {
        const Point3Dd p0 = random.point(), p1 = random.point(), aside = random.point(-10, 10);
        Point3Dd dp, q0, q1;
        VecSub(&dp, &p1, &p0);
        VecAdd(&q0, &p0, &aside);
        // The factor may be negative, so lines running in opposite directions are covered too.
        VecAddScaled(&q1, &q0, &dp, random.uniform(-3, 3));
        Point3Dd cross, dq;
        VecSub(&dq, &q1, &q0);
        VecCross(&cross, &dp, &dq);
        // Counts the pairs whose cross product is not exactly zero after rounding; these need the
        // relative threshold, since a plain test for zero would miss them.
        if (VecDot(&cross, &cross) != 0.0) ++roundedApart;
        const double reference = LinDistToPoint(&p0, &p1, &q0);
        EXPECT_NEAR(LinClosestPoints(nullptr, nullptr, &p0, &p1, &q0, &q1), reference, 1e-9 * (1 + reference)) << i;
        Point3Dd fa;
        EXPECT_EQ(LinClosestPoints(&fa, nullptr, &p0, &p1, &q0, &q1), -1) << i;
    }
    EXPECT_GT(roundedApart, 0);  // the cases are not all exactly parallel
    // A pair at a small but real angle keeps its common perpendicular.
    const Point3Dd a0 = P(0, 0, 0), a1 = P(1000, 0, 0), b0 = P(0, 1e-3, 1), b1 = P(1000, 1e-3 + 1e-3, 1);
    Point3Dd fa, fb;
    // The second line drifts 1e-3 over a length of 1000, a sine of 1e-6, well above the limit of
    // 1e-9. The lines cross in plan at x = -1000, outside both segments, and lie 1 apart in
    // height.
    EXPECT_NEAR(LinClosestPoints(&fa, &fb, &a0, &a1, &b0, &b1), 1, 1e-9);
}

TEST(LineTest, MoveAcrossLine) {
    // The line is the x axis and the step is 1. A point on either side moves onto the line, while
    // one already on it counts as left and moves right, to y = -1.
    const struct {
        double px, py, x, y;
    } cases[] = {{0, 1, 0, 0}, {0, -1, 0, 0}, {0, 0, 0, -1}};
    for (const auto& c : cases) {
        double x, y;
        EXPECT_EQ(PntMoveAcrossLine2d(&x, &y, c.px, c.py, 0, 0, 1, 0, 1), 1);
        EXPECT_DOUBLE_EQ(x, c.x);
        EXPECT_DOUBLE_EQ(y, c.y);
    }
    // Both ends coincide, so no normal exists; the 7 must survive the refused call.
    double x = 7, y = 7;
    EXPECT_EQ(PntMoveAcrossLine2d(&x, &y, 0, 1, 2, 2, 2, 2, 1), 0);
    EXPECT_EQ(x, 7);
}
