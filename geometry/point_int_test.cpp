/*
 * Checks the integer point, array, box, snapping and plane operations against values worked out by
 * hand and, for random input, against a direct formula or a brute-force search. Tests do not
 * depend on one another, but within a test the steps share variables: an array that was translated
 * or scaled feeds the next check, so the order of statements matters. Many cases aim at what
 * integers easily lose: wide differences, halves in rounding and ties.
 */
#include "geometry/point_int.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "geometry/geometry_testutil.h"

using geotest::expectNear;
using geotest::expectPoint;
using geotest::I;

TEST(PointIntTest, PrimitivesAtTheEndsOfTheRange) {
    // Differences of int32 coordinates can leave the int32 range: they are formed
    // in 64 bits.
    const Point3Di lo = I(INT32_MIN, INT32_MIN, INT32_MIN), hi = I(INT32_MAX, INT32_MAX, INT32_MAX);
    const double span = double(INT32_MAX) - double(INT32_MIN);
    EXPECT_DOUBLE_EQ(PntDist2dI(&lo, &hi), span * std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(PntDistSqI(&lo, &hi), 3 * span * span);
    // The real difference is 4294967295, above the tolerance; wrapped to 32 bits it would be 1 or
    // -1 and the points would count as near.
    EXPECT_EQ(PntNear2dI(&lo, &hi, INT32_MAX), 0);
    Point3Dd d;
    EXPECT_DOUBLE_EQ(VecUnitDirI(&d, &hi, &lo), span * std::sqrt(3.0));
    expectNear(d, 1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0));
    const Point3Di mid = I(0, INT32_MAX, 0);
    // mid lies above the rising diagonal, hence to its left. The cross product contains span *
    // span, close to 2^64, so even signed 64-bit products would overflow here.
    EXPECT_EQ(PntIsLeftTurnI(&lo, &hi, &mid), 1);
    Point3Di out;
    // 0.5 * 4294967295 = 2147483647.5 rounds to 2147483648, and INT32_MIN plus that is 0.
    PntLerpI(&out, &lo, &hi, 0.5);
    expectPoint(out, 0, 0, 0);  // -0.5 + ... rounds half away from zero to 0
    PntLerpI(&out, &lo, &hi, 2);  // extrapolated past the range: kept inside it
    expectPoint(out, INT32_MAX, INT32_MAX, INT32_MAX);
    EXPECT_NEAR(LinDistToPoint2dI(&lo, &hi, &mid), INT32_MAX / std::sqrt(2.0), 1);
    // The foot falls exactly on the end b, and the ends belong to the segment, so the point is
    // moved.
    Point3Di p = I(INT32_MAX, INT32_MIN);
    const Point3Di a = I(INT32_MIN, 0), b = I(INT32_MAX, 0);
    EXPECT_EQ(LinProjectPoint2dI(&p, &a, &b), 1);
    expectPoint(p, INT32_MAX, 0, 0);
}

TEST(PointIntTest, PrimitivesAgainstTheDoubleForms) {
    const Point3Di a = I(1, 2, 3), b = I(1, 2, 9);
    EXPECT_EQ(PntNear2dI(&a, &b, 0), 1);
    EXPECT_EQ(PntEqualI(&a, &b), 0);
    Point3Di s = a, t = b;
    PntSwapI(&s, &t);
    expectPoint(s, 1, 2, 9);

    Point3Dd d;
    const Point3Di o = I(0, 0), q = I(3, 4);
    EXPECT_EQ(VecUnitDir2dI(&d, &o, &q), 1);
    expectNear(d, 0.6, 0.8, 0);
    // d still holds (0.6, 0.8, 0) here, so the zeros checked next show that the failing call
    // writes its output.
    EXPECT_EQ(VecUnitDir2dI(&d, &a, &b), 0);
    expectNear(d, 0, 0, 0);
    EXPECT_DOUBLE_EQ(LinDistToPoint2dI(&o, &o, &q), 5);

    Point3Di p = I(15, 3, 7);
    const Point3Di e = I(10, 0, 10);
    EXPECT_EQ(LinProjectPoint2dI(&p, &o, &e), 0);
    expectPoint(p, 15, 3, 7);
    // The foot is halfway along the segment, so z becomes 5, halfway between 0 and 10, and the
    // point's own 7 is dropped.
    p = I(5, 3, 7);
    EXPECT_EQ(LinProjectPoint2dI(&p, &o, &e), 1);
    expectPoint(p, 5, 0, 5);

    Point3Di x;
    double params[2];
    const Point3Di a1 = I(0, 0, 0), a2 = I(10, 10, 10);
    // y = 10 - x meets y = x at (5, 5), halfway along both segments; z follows the first segment,
    // the second having none.
    const int32_t b1[2] = {0, 10}, b2[2] = {10, 0};
    EXPECT_EQ(LinIntersect2dI(&x, params, &a1, &a2, b1, b2), 2);
    expectPoint(x, 5, 5, 5);
    EXPECT_DOUBLE_EQ(params[1], 0.5);
    const int32_t c1[2] = {0, 1}, c2[2] = {10, 11};
    EXPECT_EQ(LinIntersect2dI(&x, params, &a1, &a2, c1, c2), 0);

    const Point3Dd dir = {1, 0.5, -1};
    const Point3Di start = I(0, 0, 10);
    EXPECT_EQ(LinRayPointAtZI(&x, &start, &dir, 7), 1);
    expectPoint(x, 3, 2, 7);  // 1.5 rounds away from zero
    const Point3Dd flat = {1, 0, 0};
    EXPECT_EQ(LinRayPointAtZI(&x, &start, &flat, 7), 0);

    const Point3Di m = I(5, 9);
    EXPECT_DOUBLE_EQ(LinParamOfPoint2dI(&m, &o, &e), 0.5);
    EXPECT_EQ(LinParamOfPoint2dI(&m, &o, &o), -1);

    // Random points against the double forms.
    geotest::Random random;
    for (int i = 0; i < 200; ++i) {
        const Point3Di u = I(random.integer(-1000, 1000), random.integer(-1000, 1000), random.integer(-1000, 1000));
        const Point3Di v = I(random.integer(-1000, 1000), random.integer(-1000, 1000), random.integer(-1000, 1000));
        const double dx = double(u.x) - v.x, dy = double(u.y) - v.y, dz = double(u.z) - v.z;
        EXPECT_DOUBLE_EQ(PntDistI(&u, &v), std::sqrt(dx * dx + dy * dy + dz * dz));
        EXPECT_DOUBLE_EQ(PntDistSq2dI(&u, &v), dx * dx + dy * dy);
    }
}

TEST(PointIntTest, Arrays) {
    Point3Di pts[4] = {I(1, 1, 5), I(-3, 4, 1), I(2, -2, 4), I(0, 0, 1)};
    Point3Di mean = I(9, 9, 9);
    PtsMeanI(&mean, pts, 0);
    expectPoint(mean, 9, 9, 9);
    PtsMeanI(&mean, pts, 4);
    expectPoint(mean, 0, 1, 3);  // 0.75 -> 1, 2.75 -> 3
    // The absolute values sum to 6, 7 and 11; divided by 4 they are 1.5, 1.75 and 2.75, so x no
    // longer cancels to 0 as it does above.
    PtsMeanAbsI(&mean, pts, 4);
    expectPoint(mean, 2, 2, 3);
    Point3Dd dm;
    const uint8_t flags[4] = {1, 0, 1, 0};
    EXPECT_EQ(PtsMeanFlaggedI(&dm, pts, flags, 4, 1), 2);
    expectNear(dm, 1.5, -0.5, 4.5);
    EXPECT_EQ(PtsMeanFlaggedI(&dm, pts, flags, 4, 3), 0);
    EXPECT_EQ(PtsFindXyI(pts, 4, 2, -2), 2);
    EXPECT_EQ(PtsFindXyI(pts, 4, 2, 2), -1);
    // Squared distances in list order are 14, 59 and 1, so point 2 wins.
    const int64_t idx[3] = {3, 1, 2};
    const Point3Di near = I(2, -1, 4);
    EXPECT_EQ(PtsNearestOfIndexesI(pts, idx, 3, &near), 2);
    EXPECT_EQ(PtsNearestOfIndexesI(pts, idx, 0, &near), -1);
    int32_t zmin = 0, zmax = 0;
    PtsZRangeI(&zmin, &zmax, pts, 4);
    EXPECT_EQ(zmin, 1);
    EXPECT_EQ(zmax, 5);

    const Point3Di shift = I(1, 2, 3);
    EXPECT_EQ(PtsTranslateI(pts, 4, &shift), 4);
    expectPoint(pts[0], 2, 3, 8);
    EXPECT_EQ(PtsTranslateNegI(pts, 4, &shift), 4);
    expectPoint(pts[0], 1, 1, 5);
    EXPECT_EQ(PtsScaleZI(pts, 4, 0.5), 4);
    expectPoint(pts[0], 1, 1, 3);  // 2.5 rounds away from zero
    PtsSetZI(pts, 4, 7);
    EXPECT_EQ(pts[3].z, 7);
    EXPECT_EQ(PtsReverseI(pts, 4), 2);
    expectPoint(pts[0], 0, 0, 7);

    Point3Di sortable[4] = {I(0, 0, 5), I(1, 0, 1), I(2, 0, 4), I(3, 0, 1)};
    PtsSortByZI(sortable, 4);
    EXPECT_EQ(sortable[0].z, 1);
    EXPECT_EQ(sortable[1].z, 1);
    EXPECT_EQ(sortable[2].z, 4);
    EXPECT_EQ(sortable[3].z, 5);
    geotest::Random random;
    Point3Di many[300];
    for (auto& p : many) p = I(0, 0, random.integer(-50, 50));
    PtsSortByZI(many, 300);
    for (int i = 1; i < 300; ++i) EXPECT_LE(many[i - 1].z, many[i].z);

    // Distances from the x axis are 0, 1, 0, 5 and 1, so only (5, 5) misses the limit of 1.5.
    const Point3Di line[5] = {I(0, 0), I(10, 1), I(20, 0), I(5, 5), I(7, -1)};
    const int32_t through[2] = {0, 0};
    EXPECT_EQ(PtsCountNearLine2dI(line, 5, through, 1, 0, 1.5), 4);
}

TEST(PointIntTest, NearestWithinRadius) {
    const Point3Di pts[4] = {I(10, 0), I(1, 1), I(-1, -1), I(0, 3)};
    const Point3Di origin = I(0, 0);
    EXPECT_EQ(PtsNearest2dI(pts, 4, &origin, 5), 1);  // (1, 1) and (-1, -1) tie: the lower index
    EXPECT_EQ(PtsNearest2dI(pts, 4, &origin, 1), -1);
    EXPECT_EQ(PtsNearest2dI(pts, 1, &origin, 10), -1);  // 100 is not < 100

    geotest::Random random;
    Point3Di cloud[100];
    for (int trial = 0; trial < 50; ++trial) {
        for (auto& p : cloud) p = I(random.integer(-30, 30), random.integer(-30, 30));
        const Point3Di q = I(random.integer(-30, 30), random.integer(-30, 30));
        const int32_t r = random.integer(1, 20);
        int64_t best = -1;
        for (int i = 0; i < 100; ++i) {
            const double d = PntDistSq2dI(&cloud[i], &q);
            // The strict comparison keeps the lower index on ties, as the tested function must;
            // best < 0 comes first so that cloud[-1] is never read.
            if (d < double(r) * r && (best < 0 || d < PntDistSq2dI(&cloud[best], &q))) best = i;
        }
        EXPECT_EQ(PtsNearest2dI(cloud, 100, &q, r), best);
    }
}

TEST(PointIntTest, BoxesAndSnapping) {
    int32_t min2[2], max2[2];
    const Point3Di c = I(10, 20);
    // sqrt(10) = 3.16 rounds to 3, so the square spans 7 to 13 in x and 17 to 23 in y.
    BoxAroundPoint2dI(min2, max2, &c, 10);
    EXPECT_EQ(min2[0], 7);
    EXPECT_EQ(max2[1], 23);

    const Point3Di pts[2] = {I(1, 5, -2), I(-1, 2, 3)};
    Point3Di min, max;
    BoxOfPointsI(&min, &max, pts, 2);
    expectPoint(min, -1, 2, -2);
    expectPoint(max, 1, 5, 3);
    BoxGrowI(&min, &max, 1);
    expectPoint(min, -2, 1, -3);
    EXPECT_EQ(BoxContainsI(&min, &max, &max), 1);
    // z = 4 lies on the upper face, which belongs to the box; the point is outside because y = 0
    // is below the minimum of 1.
    const Point3Di outside = I(0, 0, 4);
    EXPECT_EQ(BoxContainsI(&min, &max, &outside), 0);
    const Point3Di min2b = I(-5, 0, 0), max2b = I(0, 9, 0);
    EXPECT_EQ(BoxUnionI(&min, &max, &min2b, &max2b), &max);
    expectPoint(min, -5, 0, -3);
    expectPoint(max, 2, 9, 4);

    // In x, -15 goes toward zero to -10 and -5 goes away from zero to -10; in y, 5 drops to 0 and
    // 15 rises to 20. The zero step leaves z alone.
    Point3Di bmin = I(-15, 5, 0), bmax = I(-5, 15, 0);
    BoxSnapToStepsI(&bmin, &bmax, 10, 10, 0);
    expectPoint(bmin, -10, 0, 0);
    expectPoint(bmax, -10, 20, 0);

    // An exact half such as 15 goes toward zero to 10. In the last two rows the nearest multiple,
    // 2147483650 or its negative, is outside the int32 range, so the result stops at the limit.
    const struct {
        int32_t step, in, out;
    } grid[] = {{10, 14, 10}, {10, 15, 10}, {10, 16, 20}, {10, -15, -10}, {10, -16, -20}, {5, 7, 5}, {5, 8, 10},
                {10, INT32_MAX, INT32_MAX}, {10, INT32_MIN + 1, INT32_MIN}};
    for (const auto& g : grid) {
        Point3Di p = I(g.in, g.in, g.in);
        PntSnapToGridI(&p, g.step);
        expectPoint(p, g.out, g.out, g.out);
    }
    const struct {
        int32_t in, out;
    } away[] = {{11, 20}, {-11, -20}, {20, 20}, {0, 0}};
    for (const auto& g : away) {
        Point3Di p = I(g.in, g.in, g.in);
        PntSnapAwayI(&p, 10);
        expectPoint(p, g.out, g.out, g.out);
    }
    Point3Di p = I(7, 7, 7);
    PntSnapToGridI(&p, 0);
    PntSnapAwayI(&p, -3);
    expectPoint(p, 7, 7, 7);
}

TEST(PointIntTest, Planes) {
    PlaneEq z2 = {0, 0, 1, -2};
    EXPECT_DOUBLE_EQ(PlaneZAt(&z2, 123, -45), 2);
    const Point3Di p = I(1, 1, 5);
    EXPECT_DOUBLE_EQ(PlaneEvalI(&z2, &p), 3);
    EXPECT_EQ(PlaneNegate(&z2), &z2);
    EXPECT_EQ(z2.c, -1);
    EXPECT_EQ(z2.d, 2);

    PlaneEq plane;
    // (a - c) x (a - b) = (0, -1, 0) x (-1, 0, 0) = (0, 0, -1): points running counterclockwise
    // seen from above give a normal pointing down.
    const Point3Di a = I(0, 0, 0), b = I(1, 0, 0), c = I(0, 1, 0);
    PlaneFromPointsI(&plane.a, &plane.b, &plane.c, &plane.d, &a, &b, &c);
    EXPECT_DOUBLE_EQ(plane.c, -1);
    EXPECT_DOUBLE_EQ(plane.d, 0);
    // The cross product vanishes for these points, so the normal falls back to (0, 0, 1) and d =
    // -7 puts the plane through l1.
    const Point3Di l0 = I(0, 0, 7), l1 = I(2, 0, 7), l2 = I(1, 0, 7);
    PlaneFromPointsI(&plane.a, &plane.b, &plane.c, &plane.d, &l0, &l1, &l2);  // collinear
    EXPECT_EQ(plane.c, 1);
    EXPECT_EQ(plane.d, -7);

    // Random planes: the three points lie on them.
    geotest::Random random;
    for (int i = 0; i < 50; ++i) {
        Point3Di q[3];
        for (auto& v : q) v = I(random.integer(-100, 100), random.integer(-100, 100), random.integer(-100, 100));
        PlaneFromPointsI(&plane.a, &plane.b, &plane.c, &plane.d, &q[0], &q[1], &q[2]);
        EXPECT_NEAR(std::hypot(plane.a, plane.b, plane.c), 1, 1e-12);
        for (auto& v : q) EXPECT_NEAR(PlaneEvalI(&plane, &v), 0, 1e-9);
    }

    // The normal is (0, 0, 1), so only z moves: 25 is 15 above the plane z = 10.
    PlaneEq tilted = {0, 0, 1, -10};
    Point3Di onto = I(3, 4, 25);
    PlaneProjectPointI(&onto, &tilted);
    expectPoint(onto, 3, 4, 10);
}
