/*
 * Checks the plan crossings on small shapes whose results can be read off the coordinates, then
 * compares the polyline loop with a brute force count over random zigzags. The first test gives
 * the three segment tests the same inputs, since they differ in how they rate touching ends and
 * near misses. The later ones go through the polyline functions and also pin down the cap, the
 * closing vertex and the segment ids.
 */
#include "geometry/polyline_cross.h"

#include <gtest/gtest.h>

#include "geometry/geometry_testutil.h"

using geotest::expectNear;
using geotest::P;

TEST(PolylineCrossTest, SegmentTests) {
    const Point3Dd a1 = P(0, 0), a2 = P(10, 0), b1 = P(10, 0), b2 = P(10, 10);
    Point3Dd out = P(-1, -1);
    EXPECT_EQ(SegIntersectSnap2d(&out, &a1, &a2, &b1, &b2, 1e-8), 2);
    expectNear(out, 10, 0, 0);
    EXPECT_EQ(SegIntersectTol2d(&out, &a1, &a2, &b1, &b2, 1e-8), 0);
    EXPECT_EQ(SegIntersectSnapTol2d(&out, &a1, &a2, &b1, &b2, 1e-8), 2);

    // The crossing lies at (10.0001, 0), 0.0001 past a2 and so within the tolerance of 0.001, but
    // no end points are near each other because c1 and c2 are 1 away in y. The three functions
    // therefore give 2, 0 and 1.
    const Point3Dd c1 = P(10.0001, -1), c2 = P(10.0001, 1);
    EXPECT_EQ(SegIntersectTol2d(&out, &a1, &a2, &c1, &c2, 0.001), 2);  // although t > 1
    expectNear(out, 10.0001, 0, 0, 1e-9);
    EXPECT_EQ(SegIntersectSnap2d(&out, &a1, &a2, &c1, &c2, 0.001), 0);
    EXPECT_EQ(SegIntersectSnapTol2d(&out, &a1, &a2, &c1, &c2, 0.001), 1);

    const Point3Dd d1 = P(5, -5, 0), d2 = P(5, 5, 0), za = P(0, 0, 0), zb = P(10, 0, 10);
    EXPECT_EQ(SegIntersectSnap2d(&out, &za, &zb, &d1, &d2, 1e-8), 1);
    expectNear(out, 5, 0, 5);  // height from the first segment
    EXPECT_EQ(SegIntersectTol2d(&out, &za, &zb, &d1, &d2, 1e-3), 1);
    const Point3Dd e1 = P(0, 1), e2 = P(10, 1);
    EXPECT_EQ(SegIntersectSnap2d(&out, &a1, &a2, &e1, &e2, 1e-8), 0);  // parallel
    EXPECT_EQ(SegIntersectTol2d(&out, &a1, &a2, &e1, &e2, 1e-8), 0);
}

TEST(PolylineCrossTest, PolylinesAndSelfCrossings) {
    const Point3Dd square[5] = {P(0, 0), P(10, 0), P(10, 10), P(0, 10), P(0, 0)};
    const Point3Dd through[2] = {P(-5, 5), P(15, 5)};
    Point3Dd out[8];
    EXPECT_EQ(PtlIntersectPtl(out, 8, square, 5, through, 2), 2);
    // Two crossings exist but cap is 1: the result is what was stored, not what was found.
    EXPECT_EQ(PtlIntersectPtl(out, 1, square, 5, through, 2), 1);
    EXPECT_EQ(PtlIntersectPtlTol(out, 8, through, 2, square, 5, 1e-6), 2);
    const Point3Dd min = P(0, 0), max = P(10, 10);
    EXPECT_EQ(PtlIntersectPtlInBox(out, 8, through, 2, square, 5, &min, &max), 2);
    EXPECT_EQ(PtlIntersectPtlTolInBox(out, 8, through, 2, square, 5, &min, &max, 1e-6), 2);
    const Point3Dd apart[2] = {P(20, 0), P(20, 10)};
    EXPECT_EQ(PtlIntersectPtl(out, 8, square, 5, apart, 2), 0);

    EXPECT_EQ(PtlSelfIntersections(out, 8, square, 5), 0);  // the closing vertex is no crossing
    EXPECT_EQ(PtlSelfIntersectionsTol(out, 8, square, 5), 0);
    // The diagonals (0, 0)-(10, 10) and (10, 0)-(0, 10) cross at (5, 5), the one crossing apart
    // from the shared start.
    const Point3Dd eight[5] = {P(0, 0), P(10, 10), P(10, 0), P(0, 10), P(0, 0)};
    EXPECT_EQ(PtlSelfIntersections(out, 8, eight, 5), 1);
    expectNear(out[0], 5, 5, 0);
    EXPECT_EQ(PtlSelfIntersectionsTol(out, 8, eight, 5), 1);
    EXPECT_EQ(PtlSelfIntersections(out, 0, eight, 5), 0);

    // A zigzag crossed by a line: brute force over all segment pairs.
    geotest::Random random;
    Point3Dd zig[30], line[2];
    for (int trial = 0; trial < 20; ++trial) {
        for (int i = 0; i < 30; ++i) zig[i] = P(i, random.uniform(-5, 5));
        // The line runs from x = -1 to 31 and so spans the whole zigzag, x = 0 to 29, with neither
        // of its ends near a vertex.
        line[0] = P(-1, random.uniform(-3, 3));
        line[1] = P(31, random.uniform(-3, 3));
        int expected = 0;
        for (int k = 0; k < 29; ++k) {
            Point3Dd x;
            expected += SegIntersectSnap2d(&x, &line[0], &line[1], &zig[k], &zig[k + 1], 1e-8) != 0;
        }
        Point3Dd found[30];
        EXPECT_EQ(PtlIntersectPtl(found, 30, zig, 30, line, 2), expected);
    }
}

TEST(PolylineCrossTest, LineThroughExtendedPolyline) {
    const Point3Dd pts[2] = {P(0, 0), P(10, 0)};
    const double vertical[2] = {0, 1};
    Point3Dd out[4];
    int ids[4];
    // The verticals at x = -5 and 15 hit the extensions, with ids -1 and count - 1 = 1; x = 4
    // falls in segment 0.
    const double before[2] = {-5, 0}, after[2] = {15, 3}, inside[2] = {4, 9};
    EXPECT_EQ(PtlIntersectLine2d(out, ids, 4, pts, 2, before, vertical), 1);
    expectNear(out[0], -5, 0, 0);
    EXPECT_EQ(ids[0], -1);
    EXPECT_EQ(PtlIntersectLine2d(out, ids, 4, pts, 2, after, vertical), 1);
    expectNear(out[0], 15, 0, 0);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(PtlIntersectLine2d(out, nullptr, 4, pts, 2, inside, vertical), 1);
    expectNear(out[0], 4, 0, 0);

    const Point3Dd zig[4] = {P(0, 0), P(2, 2), P(4, 0), P(6, 2)};
    const double level[2] = {0, 1}, horizontal[2] = {1, 0};
    // The level y = 1 meets the three segments at x = 1, 3 and 5. The extensions add none: they
    // run on below y = 0 and above y = 2.
    EXPECT_EQ(PtlIntersectLine2d(out, ids, 4, zig, 4, level, horizontal), 3);
    EXPECT_EQ(PtlIntersectLine2d(out, ids, 2, zig, 4, level, horizontal), 2);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[1], 1);
}
