/*
 * Checks the point array functions on small hand-computed arrays, and the nearest-point searches
 * against a plain scan of random clouds. Several tests carry one array or box through successive
 * calls, so each expected value builds on the edits before it. Outputs are preset to recognisable
 * values wherever a call is expected to write nothing.
 */
#include "geometry/point_array.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/geometry_testutil.h"
#include "geometry/vector.h"

using geotest::expectNear;
using geotest::P;

TEST(PointArrayTest, BulkEditsAndInsertion) {
    // Six slots for five points: the spare one gives PtsInsert room to append.
    Point3Dd pts[6] = {P(0, 0, 1), P(1, 0, 2), P(2, 0, 3), P(3, 0, 4), P(4, 0, 5)};
    EXPECT_EQ(PtsAddZ(pts, 5, 1), 5);
    EXPECT_EQ(PtsScaleZ(pts, 5, 2), 5);
    // The height goes 1 + 1 = 2, then 2 * 2 = 4.
    expectNear(pts[0], 0, 0, 4);
    EXPECT_EQ(PtsTranslate(pts, 5, 1, 2, -4), 5);
    // The last point had z = 5, which became 12 after the add and scale; the shift of -4 leaves 8.
    expectNear(pts[4], 5, 2, 8);
    PtsFlattenToMeanZ(pts, 5);
    // The heights are now 0, 2, 4, 6, 8, whose mean is 4.
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(pts[i].z, 4);
    EXPECT_EQ(PtsSetZ(pts, 5, 7), 5);
    EXPECT_EQ(pts[2].z, 7);

    Point3Dd one = P(1, 2, 3);
    PtsFlattenToMeanZ(&one, 1);
    expectNear(one, 1, 2, 3);

    // Reversal of 5 points swaps two pairs.
    EXPECT_EQ(PtsReverse(pts, 5), 2);
    EXPECT_EQ(pts[0].x, 5);
    // The middle point of an odd count keeps its place.
    EXPECT_EQ(pts[2].x, 3);

    const Point3Dd q = P(9, 9, 9);
    // Index 6 is past the end for 5 points, so the count comes back unchanged; index 5 further
    // down is the append position and is allowed.
    EXPECT_EQ(PtsInsert(pts, 5, 6, &q), 5);
    EXPECT_EQ(PtsInsert(pts, 5, -1, &q), 5);
    EXPECT_EQ(PtsInsert(pts, 5, 5, &q), 6);
    expectNear(pts[5], 9, 9, 9);
    // Passing 4 treats the array as shorter: points 1 to 3 move up, and the old point 1 with x = 4
    // lands in slot 2.
    EXPECT_EQ(PtsInsert(pts, 4, 1, &q), 5);
    expectNear(pts[1], 9, 9, 9);
    EXPECT_EQ(pts[2].x, 4);
}

TEST(PointArrayTest, MeansAndCentring) {
    const Point3Dd pts[4] = {P(0, 0, 0), P(2, 0, 0), P(2, 2, 4), P(0, 2, 8)};
    Point3Dd mean = P(-1, -1, -1);
    PtsMean(&mean, pts, 0);
    expectNear(mean, -1, -1, -1);
    PtsMean(&mean, pts, 4);
    expectNear(mean, 1, 1, 3);

    const uint8_t flags[4] = {1, 0, 1, 0};
    EXPECT_EQ(PtsMeanFlagged(&mean, pts, flags, 4, 1), 1);
    // Points 0 and 2 are selected: (0 + 2) / 2, (0 + 2) / 2, (0 + 4) / 2.
    expectNear(mean, 1, 1, 2);
    mean = P(7, 7, 7);
    // No flag equals 5, so the 7s must survive.
    EXPECT_EQ(PtsMeanFlagged(&mean, pts, flags, 4, 5), 0);
    expectNear(mean, 7, 7, 7);

    Point3Dd out[4] = {P(9, 9, 9), P(9, 9, 9), P(9, 9, 9), P(9, 9, 9)};
    EXPECT_EQ(PtsCentre(out, &mean, pts, flags, 4), 2);
    expectNear(mean, 1, 1, 2);
    expectNear(out[0], -1, -1, -2);
    expectNear(out[1], 9, 9, 9);  // unselected: left as it was
    expectNear(out[2], 1, 1, 2);

    // In place, all points; no point selected writes nothing (no division by 0).
    Point3Dd same[2] = {P(1, 1, 1), P(3, 3, 3)};
    EXPECT_EQ(PtsCentre(same, &mean, same, nullptr, 2), 2);
    // The mean is 2 on each axis, so the first point becomes 1 - 2 = -1.
    expectNear(same[0], -1, -1, -1);
    const uint8_t none[2] = {0, 0};
    mean = P(5, 5, 5);
    EXPECT_EQ(PtsCentre(same, &mean, same, none, 2), 0);
    expectNear(mean, 5, 5, 5);
    EXPECT_FALSE(std::isnan(same[0].x));
}

TEST(PointArrayTest, SearchesAgainstBruteForce) {
    const Point3Dd pts[4] = {P(0, 0, 0), P(3, 4, 0), P(3, 4, 0.5), P(-3, -4, 0)};
    const Point3Dd q = P(3.1, 4.1, 0.6);
    // In x and y point 1 is already close enough and comes first. In 3D its height is 0.6 off, so
    // point 2, only 0.1 off in z, is found instead.
    EXPECT_EQ(PtsFindNear2d(pts, 4, &q, 0.2), 1);
    EXPECT_EQ(PtsFindNear(pts, 4, &q, 0.2), 2);
    EXPECT_EQ(PtsFindNear(pts, 4, &q, 0.05), -1);
    EXPECT_EQ(PtsNearest2d(pts, 0, &q), -1);
    EXPECT_EQ(PtsNearest(pts, 0, &q), -1);
    // Equal smallest distance: the lower index.
    const Point3Dd origin = P(0, 0, 0);
    // All three points lie 5 from the origin in 2D. The index counts from the pointer passed in,
    // so 0 means pts[1].
    EXPECT_EQ(PtsNearest2d(pts + 1, 3, &origin), 0);

    geotest::Random random;
    Point3Dd cloud[200];
    for (int trial = 0; trial < 50; ++trial) {
        for (auto& p : cloud) p = random.point();
        const Point3Dd p = random.point();
        int best2d = 0, best3d = 0;
        // The reference scan uses the same strict comparison, so both sides agree on ties.
        for (int i = 1; i < 200; ++i) {
            if (PntDistSq2d(&cloud[i], &p) < PntDistSq2d(&cloud[best2d], &p)) best2d = i;
            if (PntDistSq(&cloud[i], &p) < PntDistSq(&cloud[best3d], &p)) best3d = i;
        }
        EXPECT_EQ(PtsNearest2d(cloud, 200, &p), best2d);
        EXPECT_EQ(PtsNearest(cloud, 200, &p), best3d);
    }
}

TEST(PointArrayTest, Boxes) {
    const Point3Dd pts[3] = {P(1, 5, -2), P(-1, 2, 3), P(0, 7, 0)};
    Point3Dd min = P(9, 9, 9), max = P(9, 9, 9);
    BoxOfPoints(&min, &max, pts, 0);
    expectNear(min, 9, 9, 9);
    BoxOfPoints(&min, &max, pts, 3);
    expectNear(min, -1, 2, -2);
    expectNear(max, 1, 7, 3);

    const uint8_t flags[3] = {2, 0, 2};
    // Flags are matched by value, not as true or false: points 0 and 2 carry the value 2.
    EXPECT_EQ(BoxOfFlaggedPoints(&min, &max, pts, flags, 3, 2), 2);
    expectNear(min, 0, 5, -2);
    expectNear(max, 1, 7, 0);
    EXPECT_EQ(BoxOfFlaggedPoints(&min, &max, pts, nullptr, 3, 2), 0);
    EXPECT_EQ(BoxOfFlaggedPoints(&min, &max, pts, flags, 3, 1), 0);

    EXPECT_EQ(BoxExtendByXyz(&min, &max, 4, 4, 4), &max);
    // Only x and z of max grow; its y of 7 already covers 4, while the y of min drops from 5 to 4.
    expectNear(max, 4, 7, 4);
    BoxGrow(&min, &max, 1);
    // One less than (0, 4, -2) on each axis.
    expectNear(min, -1, 3, -3);

    Point3Dd a = P(1, 0, 5), b = P(0, 2, 3);
    // x and z are out of order and get exchanged; y already has 0 below 2.
    EXPECT_EQ(BoxOrder(&a, &b), 2);
    expectNear(a, 0, 0, 3);
    expectNear(b, 1, 2, 5);

    Point3Dd corners[8];
    const Point3Dd centre = P(10, 20, 30);
    EXPECT_EQ(BoxCubeCorners(corners, &centre, 1), 8);
    expectNear(corners[0], 11, 21, 31);
    expectNear(corners[1], 11, 19, 31);
    expectNear(corners[2], 9, 19, 31);
    expectNear(corners[3], 9, 21, 31);
    expectNear(corners[6], 9, 19, 29);

    double lo[2], hi[2];
    // The argument is a squared distance, so 4 gives a half size of 2: 10 - 2 = 8 and 20 + 2 = 22.
    BoxAroundPoint2d(lo, hi, &centre, 4);
    EXPECT_EQ(lo[0], 8);
    EXPECT_EQ(hi[1], 22);

    const Point3Dd bmin = P(0, 0, 0), bmax = P(1, 1, 1), edge = P(1, 0.5, 0.5), mid = P(0.5, 0.5, 0.5);
    // x = 1 lies on the border, which the strict test leaves out.
    EXPECT_EQ(BoxContainsStrict2d(&bmin.x, &bmax.x, &edge), 0);
    EXPECT_EQ(BoxContainsStrict2d(&bmin.x, &bmax.x, &mid), 1);
    EXPECT_EQ(BoxContainsStrict(&bmin, &bmax, &mid), 1);
    // Inside in x and y but on the bottom face, so the z test decides.
    const Point3Dd low = P(0.5, 0.5, 0);
    EXPECT_EQ(BoxContainsStrict(&bmin, &bmax, &low), 0);

    const double a0[2] = {0, 0}, a1[2] = {1, 1}, b0[2] = {1, 1}, b1[2] = {2, 2}, c0[2] = {1.5, 0}, c1[2] = {2, 1};
    // The boxes share just the corner (1, 1), which counts; the next pair has a gap between x = 1
    // and x = 1.5.
    EXPECT_EQ(BoxOverlap2d(a0, a1, b0, b1), 1);
    EXPECT_EQ(BoxOverlap2d(a0, a1, c0, c1), 0);
}

TEST(PointArrayTest, GridSnapping) {
    const struct {
        double in, out;
    } cases[] = {{7.4, 5}, {7.6, 10}, {-7.6, -10}, {7.5, 5}, {-7.5, -5}, {10.000000001, 10.000000001}, {0, 0}};
    for (const auto& c : cases) {
        Point3Dd p = P(c.in, c.in, 3);
        PntSnapToGrid2d(&p, 5);
        EXPECT_DOUBLE_EQ(p.x, c.out) << c.in;
        EXPECT_DOUBLE_EQ(p.y, c.out) << c.in;
        EXPECT_EQ(p.z, 3);
    }
    Point3Dd p = P(7.4, 7.6);
    // A step of 0 has no multiples to snap to, so the point stays put.
    PntSnapToGrid2d(&p, 0);
    expectNear(p, 7.4, 7.6, 0);
}
