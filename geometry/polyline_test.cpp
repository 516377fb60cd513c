/*
 * Checks the double-precision polyline functions: lengths, directions, points at a distance,
 * snapping, height crossings and trimming to a box. Most expectations are worked out by hand on
 * one corner-shaped polyline, where plan and spatial measures differ. A randomised test compares
 * nearest-point search and snapping with a direct scan over all segments. Snap calls overwrite the
 * point they are given, so it is assigned again before each new query, and the return codes tell
 * where the result lies or that nothing was found.
 */
#include "geometry/polyline.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/geometry_testutil.h"
#include "geometry/vector.h"

using geotest::expectNear;
using geotest::P;

namespace {
// The second segment measures 10 in plan but sqrt(200) in space, which separates the 2d functions
// from the spatial ones.
const Point3Dd kCorner[3] = {P(0, 0, 0), P(10, 0, 0), P(10, 10, 10)};
}

TEST(PolylineTest, LengthsAndDirections) {
    EXPECT_DOUBLE_EQ(PtlLength2d(kCorner, 3), 20);
    EXPECT_DOUBLE_EQ(PtlLength(kCorner, 3), 10 + std::sqrt(200.0));
    EXPECT_EQ(PtlLength2d(kCorner, 1), 0);

    Point3Dd d;
    EXPECT_EQ(PtlSegmentDir2d(&d, kCorner, 3, 5), 1);  // clamped to the last segment
    expectNear(d, 0, 1, 0);
    // A negative index is clamped to segment 0.
    EXPECT_EQ(PtlSegmentDir(&d, kCorner, 3, -3), 1);
    expectNear(d, 1, 0, 0);
    EXPECT_EQ(PtlSegmentDir2d(&d, kCorner, 1, 0), 0);
    expectNear(d, 1, 0, 0);

    Point3Dd end;
    EXPECT_EQ(PtlStartPointDir(&end, &d, kCorner, 3), 1);
    // The direction at the start points out of the polyline, against the first segment, just as
    // the one at the end points onward.
    expectNear(d, -1, 0, 0);
    EXPECT_EQ(PtlEndPointDir(&end, &d, kCorner, 3), 1);
    expectNear(end, 10, 10, 10);
    expectNear(d, 0, std::sqrt(0.5), std::sqrt(0.5));
    EXPECT_EQ(PtlEndPointDir(&end, nullptr, kCorner, 1), 0);
    EXPECT_EQ(PtlStartPointDir(nullptr, nullptr, nullptr, 3), 0);

    EXPECT_EQ(PtlVertexOffset2d(&d, kCorner, 3, 1, 1), 1);
    expectNear(d, -1, 1, 0);  // the miter: length sqrt(2)
    EXPECT_EQ(PtlVertexOffset2d(&d, kCorner, 3, 0, 2), 1);
    expectNear(d, 0, 2, 0);
    EXPECT_EQ(PtlVertexOffset2d(&d, kCorner, 3, 2, 2), 1);
    expectNear(d, -2, 0, 0);
    // The two directions cancel at vertex 1, so there is no miter and the result is 0.
    const Point3Dd reversal[3] = {P(0, 0), P(5, 0), P(0, 0)};
    EXPECT_EQ(PtlVertexOffset2d(&d, reversal, 3, 1, 1), 0);

    double dx, dy;
    const Point3Dd dense[5] = {P(0, 0), P(1, 0), P(2, 0), P(3, 1), P(3, 5)};
    // From (1, 0) the next point is only 1 away; (3, 1) is the first beyond 2.2, so the direction
    // is (2, 1) / sqrt(5).
    EXPECT_EQ(PtlDirectionOverDistance2d(&dx, &dy, dense, 5, 1, 2.2), 1);  // chord from 1 to 3
    EXPECT_NEAR(dx, 2 / std::sqrt(5.0), 1e-12);
    EXPECT_NEAR(dy, 1 / std::sqrt(5.0), 1e-12);
    // No point lies 100 away, which the code 2 reports instead of 1.
    EXPECT_EQ(PtlDirectionOverDistance2d(&dx, &dy, dense, 5, 1, 100), 2);
    EXPECT_EQ(PtlDirectionOverDistance2d(nullptr, &dy, dense, 5, 1, 1), 0);

    const Point3Dd uneven[4] = {P(0, 0), P(1, 0), P(2, 0), P(12, 0)};
    // The segment lengths are 1, 1 and 10, with mean 12 / 3 = 4. With a last argument of 1 the
    // long segment no longer weighs in and the result is 1.
    EXPECT_DOUBLE_EQ(PtlMeanSegmentLength2d(uneven, 4, 0), 4);
    EXPECT_DOUBLE_EQ(PtlMeanSegmentLength2d(uneven, 4, 1), 1);
}

TEST(PolylineTest, PointsAtDistance) {
    // Covers the inside of a segment, an inner vertex, the exact end, a negative distance and the
    // start. The end already gives -1, and both ends still deliver their point.
    const struct {
        double dist;
        int result;
        double x, y;
    } cases[] = {{15, 1, 10, 5}, {10, 1, 10, 0}, {20, -1, 10, 10}, {-1, -2, 0, 0}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        // Starts at a place no case expects, so a call that leaves the output untouched fails.
        Point3Dd out = P(-9, -9);
        EXPECT_EQ(PtlPointAtDistance2d(&out, c.dist, kCorner, 3), c.result) << c.dist;
        EXPECT_DOUBLE_EQ(out.x, c.x);
        EXPECT_DOUBLE_EQ(out.y, c.y);
    }
    Point3Dd out;
    EXPECT_EQ(PtlPointAtDistance2d(&out, 15, kCorner, 3), 1);
    EXPECT_DOUBLE_EQ(out.z, 5);  // z interpolated
    const Point3Dd withZero[4] = {P(0, 0), P(0, 0), P(4, 0), P(4, 3)};
    EXPECT_EQ(PtlPointAtDistance2d(&out, 1, withZero, 4), 1);  // zero-length segment passed over
    // Measured in space: sqrt(50) is half of the second segment's sqrt(200), so the point is its
    // midpoint.
    EXPECT_EQ(PtlPointAtDistance(&out, 10 + std::sqrt(50.0), kCorner, 3), 1);
    expectNear(out, 10, 5, 5, 1e-12);

    Point3Dd normal;
    const Point3Dd line[2] = {P(0, 0), P(10, 0)};
    EXPECT_EQ(PtlPointNormalAtDistance2d(&out, &normal, line, 2, 5), 1);
    expectNear(out, 5, 0, 0);
    expectNear(normal, 0, -1, 0);
    // Beyond the end this still succeeds, with the last point and the right-hand normal of the
    // last segment, unlike PtlPointAtDistance2d, which reports -1.
    EXPECT_EQ(PtlPointNormalAtDistance2d(&out, &normal, kCorner, 3, 50), 1);  // past the end
    expectNear(out, 10, 10, 10);
    expectNear(normal, 1, 0, 0);
    EXPECT_EQ(PtlPointNormalAtDistance2d(&out, &normal, kCorner, 3, -1), 0);
    EXPECT_EQ(PtlPointNormalAtDistance2d(&out, &normal, kCorner, 1, 1), 0);
}

TEST(PolylineTest, NearestAndSnap) {
    Point3Dd p = P(11, 5);
    EXPECT_EQ(PtlNearestPoint2d(&p, kCorner, 3), 1);
    // The distance is judged in plan, but the foot takes its height from the segment, here 5.
    expectNear(p, 10, 5, 5);
    p = P(12, -3);
    EXPECT_EQ(PtlNearestPoint2d(&p, kCorner, 3), 1);  // vertex 1
    expectNear(p, 10, 0, 0);
    EXPECT_EQ(PtlNearestPoint2d(&p, kCorner, 0), -1);

    const Point3Dd line[2] = {P(0, 0), P(10, 0)};
    double station = -1;
    p = P(5, 0.5);
    EXPECT_EQ(PtlSnapPoint2d(&p, &station, line, 2, 1, 1), 0);
    expectNear(p, 5, 0, 0);
    EXPECT_DOUBLE_EQ(station, 5);
    p = P(5, 0.5);
    EXPECT_EQ(PtlSnapPoint2d(&p, &station, line, 2, 0.5, 1), -1);  // 0.25 is not < 0.25
    expectNear(p, 5, 0.5, 0);
    p = P(10.2, 10.3);
    // The squared distance is 0.04 + 0.09 = 0.13, under 1. The result is the index of the last
    // segment, and the station is the full length 20.
    EXPECT_EQ(PtlSnapPoint2d(&p, &station, kCorner, 3, 1, 1), 1);  // last vertex
    expectNear(p, 10, 10, 10);
    EXPECT_DOUBLE_EQ(station, 20);
    // Without the ends a point just before the start finds nothing on segment 0.
    p = P(-0.1, 0.1);
    // The start is only about 0.14 away, but p projects before it, so with the ends excluded no
    // place qualifies.
    EXPECT_EQ(PtlSnapPointInterior2d(&p, nullptr, kCorner, 3, 1), -1);
    p = P(0.1, 0.1);
    EXPECT_EQ(PtlSnapPointInterior2d(&p, nullptr, kCorner, 3, 1), 0);
    expectNear(p, 0.1, 0, 0);

    p = P(10, 10.1);
    // The codes tell places apart: 3 at the last point, -1 at the first, 0 around the inner corner
    // and -2 when nothing is in reach.
    EXPECT_EQ(PtlSnapPointCoded2d(&p, kCorner, 3, 1), 3);
    p = P(0, 0.1);
    EXPECT_EQ(PtlSnapPointCoded2d(&p, kCorner, 3, 1), -1);
    p = P(10.1, -0.1);
    EXPECT_EQ(PtlSnapPointCoded2d(&p, kCorner, 3, 1), 0);
    p = P(50, 50);
    EXPECT_EQ(PtlSnapPointCoded2d(&p, kCorner, 3, 1), -2);

    p = P(10, 5, 5.5);
    // Projection is in space: along (0, 1, 1) the foot lies at (5 + 5.5) / 2 = 5.25 in both y and
    // z.
    EXPECT_EQ(PtlSnapPoint(&p, kCorner, 3, 1, 1), 1);
    expectNear(p, 10, 5.25, 5.25);
    p = P(10, 5, 9);
    // In plan p is on the line, but its foot is at height 7 and about 2.83 away, beyond the
    // tolerance of 1.
    EXPECT_EQ(PtlSnapPoint(&p, kCorner, 3, 1, 1), -1);  // far off in height

    double dist = -1;
    const Point3Dd q = P(5, 0.1);
    EXPECT_EQ(PtlHitTest2d(&dist, line, 2, &q, 1), 2);
    EXPECT_DOUBLE_EQ(dist, 0.1);
    const Point3Dd nearStart = P(0.5, 0.2);
    // The line is 0.2 away and the start about 0.54; an end within tolerance takes precedence over
    // the segment and gives 1 instead of 2.
    EXPECT_EQ(PtlHitTest2d(&dist, line, 2, &nearStart, 1), 1);
    const Point3Dd far = P(5, 3);
    EXPECT_EQ(PtlHitTest2d(&dist, line, 2, &far, 1), 0);
}

TEST(PolylineTest, SnapAgainstBruteForce) {
    geotest::Random random;
    Point3Dd pts[20];
    for (int trial = 0; trial < 100; ++trial) {
        for (auto& p : pts) p = random.point(0, 20);
        const Point3Dd q = random.point(0, 20);
        // Reference: the smallest distance to any segment (clamped foot).
        double best = 1e300;
        for (int k = 0; k < 19; ++k) {
            const Point3Dd &a = pts[k], &b = pts[k + 1];
            const double dx = b.x - a.x, dy = b.y - a.y;
            // Parameter of the foot along the segment; clamping it to 0..1 turns feet beyond an
            // end into that end point.
            double t = ((q.x - a.x) * dx + (q.y - a.y) * dy) / (dx * dx + dy * dy);
            t = t < 0 ? 0 : (t > 1 ? 1 : t);
            best = std::fmin(best, std::hypot(a.x + t * dx - q.x, a.y + t * dy - q.y));
        }
        // Works on a copy, because the calls move p and q is still needed to measure how far.
        Point3Dd p = q;
        ASSERT_GE(PtlNearestPoint2d(&p, pts, 20), 0);
        EXPECT_NEAR(PntDist2d(&p, &q), best, 1e-9);
        p = q;
        if (PtlSnapPoint2d(&p, nullptr, pts, 20, 3, 1) >= 0) {
            EXPECT_NEAR(PntDist2d(&p, &q), best, 1e-9);
        } else {
            // A miss is right only if the nearest place is at least the tolerance 3 away; the
            // small slack absorbs rounding.
            EXPECT_GE(best, 3 - 1e-9);
        }
    }
}

TEST(PolylineTest, CrossingsWithAHeight) {
    // Both segments are vertical with no plan length, so the stations can only come from spatial
    // length.
    const Point3Dd updown[3] = {P(0, 0, 0), P(0, 0, 10), P(0, 0, 0)};
    Point3Dd out;
    double station;
    // The last argument selects among the crossings: 0 the first at station 5, 1 the second at 10
    // + 5 = 15, -1 the last. There is no third, so 2 gives -1.
    EXPECT_EQ(PtlCrossZ(&out, &station, updown, 3, 5, 1), 1);
    EXPECT_DOUBLE_EQ(station, 15);
    EXPECT_EQ(PtlCrossZ(&out, &station, updown, 3, 5, -1), 1);
    EXPECT_EQ(PtlCrossZ(&out, &station, updown, 3, 5, 0), 0);
    EXPECT_DOUBLE_EQ(station, 5);
    EXPECT_EQ(PtlCrossZ(&out, &station, updown, 3, 5, 2), -1);
    EXPECT_EQ(PtlCrossZ(&out, &station, updown, 3, 50, -1), -1);
    EXPECT_EQ(PtlCrossZ(&out, &station, kCorner, 3, 4, 0), 1);
    expectNear(out, 10, 4, 4);
}

TEST(PolylineTest, TrimToBox) {
    Point3Dd pts[6] = {P(-5, 0), P(-4, 1), P(-3, 5), P(5, 5), P(6, 20), P(7, 30)};
    const double min[2] = {0, 0}, max[2] = {10, 10};
    Point3Dd* p = pts;
    int count = 6;
    // Segments 0 and 1 lie left of the box and the last one above it, so points 0, 1 and 5 go.
    // Points 2 and 4 are outside but stay as ends of segments that meet the box.
    EXPECT_EQ(PtlTrimToBox2d(&p, &count, min, max), 3);
    EXPECT_EQ(p, pts + 2);
    EXPECT_EQ(count, 3);
    Point3Dd outside[3] = {P(-5, 0), P(-4, 1), P(-3, 5)};
    p = outside;
    count = 3;
    // No segment meets the box, yet the polyline is not emptied: its last point remains, so count
    // ends at 1, not 0.
    EXPECT_EQ(PtlTrimToBox2d(&p, &count, min, max), 2);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(p, outside + 2);
}
