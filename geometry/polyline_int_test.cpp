/*
 * Checks the integer polyline, ring and fit functions against small shapes whose results can be
 * worked out by hand. Five independent tests cover the twins of the double forms, snapping and
 * directions, ring predicates, sides with signed distances, and the fits. Two constant shapes, a
 * clockwise square and a left-turning corner, serve several tests. Many calls move their point or
 * shorten their array in place, so inputs are set again before the next call. The noisy line fit
 * is compared with a closed-form solution computed beside it.
 */
#include "geometry/polyline_int.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "geometry/geometry_testutil.h"
#include "geometry/polygon.h"

using geotest::expectNear;
using geotest::expectPoint;
using geotest::I;

namespace {
// Goes up the left side first, hence clockwise, and repeats its first point as rings must; the
// signed area is -100.
const Point3Di kCwSquare[5] = {I(0, 0), I(0, 10), I(10, 10), I(10, 0), I(0, 0)};
// Turns left at vertex 1. Height rises only on the second segment, so the plan length is 20 while
// the spatial length is 10 + sqrt(200).
const Point3Di kCorner[3] = {I(0, 0, 0), I(10, 0, 0), I(10, 10, 10)};
}  // namespace

TEST(PolylineIntTest, TwinsOfTheDoubleForms) {
    EXPECT_DOUBLE_EQ(PgnSignedAreaI(kCwSquare, 5), -100);
    EXPECT_EQ(PgnIsClockwiseI(kCwSquare, 5), 1);
    EXPECT_EQ(PgnSignedAreaI(kCwSquare, 0), 0);
    EXPECT_EQ(PgnSignedAreaI(nullptr, 5), 0);
    // The sides span 2^32 - 1, which does not fit in int32, so differences taken in 32 bits would
    // overflow here.
    const Point3Di huge[5] = {I(INT32_MIN, INT32_MIN), I(INT32_MIN, INT32_MAX), I(INT32_MAX, INT32_MAX),
                              I(INT32_MAX, INT32_MIN), I(INT32_MIN, INT32_MIN)};
    const double side = double(INT32_MAX) - double(INT32_MIN);
    EXPECT_DOUBLE_EQ(PgnSignedAreaI(huge, 5), -side * side);

    const Point3Di a = I(0, 0), b = I(4, 0), c = I(0, 4), in = I(1, 1), out = I(3, 3);
    EXPECT_EQ(PntInTriangle2dI(&a, &b, &c, &in), 1);
    EXPECT_EQ(PntInTriangle2dI(&a, &b, &c, &out), 0);
    // The third corner equals the first, so the triangle has no area, and a point off its line is
    // not inside.
    EXPECT_EQ(PntInTriangle2dI(&a, &b, &a, &in), 0);

    EXPECT_DOUBLE_EQ(PtlLength2dI(kCorner, 3), 20);
    EXPECT_DOUBLE_EQ(PtlLengthI(kCorner, 3), 10 + std::sqrt(200.0));

    Point3Dd v;
    // The left normals (0, 1) and (-1, 0) of the two segments meet in the miter (-1, 1). At vertex
    // 2 only the last segment counts, which leaves (-1, 0).
    EXPECT_EQ(PtlVertexOffset2dI(&v, kCorner, 3, 1, 1), 1);
    expectNear(v, -1, 1, 0);
    EXPECT_EQ(PtlVertexOffset2dI(&v, kCorner, 3, 2, 1), 1);
    expectNear(v, -1, 0, 0);
    EXPECT_EQ(PtlVertexOffset2dI(&v, kCorner, 1, 0, 1), 0);

    Point3Di at;
    // 15 is the 10 of the first segment plus 5 along the second, where z has also climbed to 5.
    EXPECT_EQ(PtlPointAtDistance2dI(&at, 15, kCorner, 3), 1);
    expectPoint(at, 10, 5, 5);
    // 20 is exactly the full plan length and already gives the end code -1. A negative distance
    // gives -2 and puts the first point into the output.
    EXPECT_EQ(PtlPointAtDistance2dI(&at, 20, kCorner, 3), -1);
    EXPECT_EQ(PtlPointAtDistance2dI(&at, -1, kCorner, 3), -2);
    expectPoint(at, 0, 0, 0);
    EXPECT_EQ(PtlPointAtDistance2dI(&at, 2.5, kCorner, 3), 0);
    expectPoint(at, 3, 0, 0);  // 2.5 rounds away from zero
    Point3Dd normal;
    EXPECT_EQ(PtlPointNormalAtDistance2dI(&at, &normal, kCorner, 3, 5), 1);
    expectPoint(at, 5, 0, 0);
    expectNear(normal, 0, -1, 0);

    // The first segment stays left of x = 0, so its start is dropped. The last point is outside
    // too but stays, because the segment leading to it begins inside the box.
    Point3Di trimmable[5] = {I(-5, 0), I(-4, 1), I(1, 1), I(5, 5), I(20, 5)};
    Point3Di* p = trimmable;
    int count = 5;
    const int32_t min[2] = {0, 0}, max[2] = {10, 10};
    EXPECT_EQ(PtlTrimToBox2dI(&p, &count, min, max), 1);
    // Trimming at the front advances the pointer within the same array, so the caller must keep
    // the original pointer if it owns the memory.
    EXPECT_EQ(p, trimmable + 1);
    EXPECT_EQ(count, 4);

    // (2, 0) is 2 away from the kept (0, 0) but only 1 from its input neighbour (1, 0), so it goes
    // as well.
    Point3Di drift[4] = {I(0, 0), I(1, 0), I(2, 0), I(10, 0)};
    count = 4;
    EXPECT_EQ(PtlRemoveDuplicates2dI(drift, &count, 1), 2);
    EXPECT_EQ(count, 2);
    expectPoint(drift[1], 10, 0, 0);
}

TEST(PolylineIntTest, SnappingAndDirections) {
    const Point3Di line[3] = {I(0, 0), I(10, 0), I(20, 0)};
    Point3Di p = I(5, 2);
    // The 7 is a value no snap here returns, so the check for -1 proves that vertex is written.
    int vertex = 7, station = -1;
    EXPECT_EQ(PtlSnapPoint2dI(&p, &vertex, &station, line, 3, 3, 1), 0);
    expectPoint(p, 5, 0, 0);
    EXPECT_EQ(vertex, -1);
    EXPECT_EQ(station, 5);
    // A vertex counts only from outside its corner.
    p = I(10, -1);
    // The foot falls exactly on the end of segment 0, which still counts as outside the corner.
    // The result is segment 0, while vertex names the corner itself.
    EXPECT_EQ(PtlSnapPoint2dI(&p, &vertex, &station, kCorner, 3, 3, 1), 0);
    EXPECT_EQ(vertex, 1);
    p = I(11, -1);
    EXPECT_EQ(PtlSnapPoint2dI(&p, &vertex, &station, kCorner, 3, 3, 1), 0);
    expectPoint(p, 10, 0, 0);
    EXPECT_EQ(station, 10);
    p = I(50, 50);
    // A miss leaves p where it was.
    EXPECT_EQ(PtlSnapPoint2dI(&p, &vertex, &station, kCorner, 3, 3, 1), -1);
    expectPoint(p, 50, 50, 0);

    Point3Dd dir;
    const Point3Di dense[5] = {I(0, 0), I(1, 0), I(2, 0), I(3, 0), I(3, 4)};
    // Points 1 and 3 are only 1 away from point 2, not beyond 1.5, so the chord runs from (0, 0)
    // to (3, 4), giving 3/5 and 4/5.
    EXPECT_EQ(PtlDirectionOverDistances2dI(&dir, dense, 2, 5, 1.5, 1.5), 1);  // from 0 to 4
    expectNear(dir, 0.6, 0.8, 0);
    EXPECT_EQ(PtlDirectionOverDistances2dI(&dir, dense, 5, 5, 1, 1), 0);
    const Point3Di same[2] = {I(1, 1), I(1, 1)};
    EXPECT_EQ(PtlDirectionOverDistances2dI(&dir, same, 0, 2, 1, 1), 0);

    // First hit, not the nearest: the hint wins when it is within tol.
    const Point3Di twoLines[4] = {I(0, 0), I(10, 0), I(10, 1), I(0, 1)};
    p = I(5, 0);
    // Segment 0 passes through p at distance 0, yet hint segment 2 at distance 1 is tried first
    // and takes it.
    EXPECT_EQ(PtlSnapFirstHit2dI(&p, 2, twoLines, 4, 2), 2);
    expectPoint(p, 5, 1, 0);
    p = I(5, 0);
    // A hint of -1 names no segment. All vertices are at least 5 away, so the search reaches the
    // segments and stops at 0.
    EXPECT_EQ(PtlSnapFirstHit2dI(&p, 2, twoLines, 4, -1), 0);
    expectPoint(p, 5, 0, 0);
    p = I(11, 1);
    // The squared distance 1 equals tol^2 and still qualifies; vertex 1 at squared distance 2 does
    // not.
    EXPECT_EQ(PtlSnapFirstHit2dI(&p, 1, twoLines, 4, -1), 1);  // vertex 2
    expectPoint(p, 10, 1, 0);
    p = I(30, 30);
    EXPECT_EQ(PtlSnapFirstHit2dI(&p, 1, twoLines, 4, 0), -2);
    EXPECT_EQ(PtlSnapFirstHit2dI(&p, 1, twoLines, 1, 0), -2);
}

TEST(PolylineIntTest, RingTests) {
    const int32_t centre[2] = {5, 5};
    EXPECT_EQ(PgnContainsPointI(kCwSquare, 5, centre), 1);
    Point3Di ccw[5];
    // Reading a closed ring backwards keeps it closed and flips the sign of its winding number.
    for (int i = 0; i < 5; ++i) ccw[i] = kCwSquare[4 - i];
    EXPECT_EQ(PgnContainsPointI(ccw, 5, centre), 0);
    const int32_t outside[2] = {15, 5};
    EXPECT_EQ(PgnContainsPointI(kCwSquare, 5, outside), 0);

    const int32_t bmin[2] = {0, 0}, bmax[2] = {10, 10};
    const Point3Di d0 = I(-5, 3), d1 = I(15, 8), l0 = I(-5, 0), l1 = I(-1, 20), in0 = I(5, 5), c0 = I(-5, -5),
                   c1 = I(-1, 30);
    // The line rises 5 over 20, so at x = 0 it is at y = 3 + 1.25 = 4.25, within the box side.
    EXPECT_EQ(SegMeetsBox2dI(&d0, &d1, bmin, bmax), 1);  // diagonally through, both ends outside
    EXPECT_EQ(SegMeetsBox2dI(&l0, &l1, bmin, bmax), 0);  // wholly left
    EXPECT_EQ(SegMeetsBox2dI(&in0, &l0, bmin, bmax), 1);
    // One end is below left and the other above left; both share the left side, which rules out a
    // meeting.
    EXPECT_EQ(SegMeetsBox2dI(&c0, &c1, bmin, bmax), 0);  // different codes, still outside

    // One row for each result code. The slanted ring has 4 points instead of 5, so the loop picks
    // the count by comparing ring pointers.
    const Point3Di ccwSquare[5] = {I(0, 0), I(10, 0), I(10, 10), I(0, 10), I(0, 0)};
    const Point3Di slanted[4] = {I(0, 0), I(10, 10), I(10, 0), I(0, 0)};
    const struct {
        const Point3Di* ring;
        int32_t x, y;
        int code;
    } outline[] = {{ccwSquare, 5, 0, 1}, {ccwSquare, 0, 5, 2}, {slanted, 3, 3, 3}, {ccwSquare, 5, 5, 0}};
    for (const auto& o : outline) {
        const int32_t p[2] = {o.x, o.y};
        double dist = -1;
        EXPECT_EQ(PgnPointOnOutlineI(&dist, o.ring, o.ring == slanted ? 4 : 5, p), o.code) << o.x << "," << o.y;
    }

    Point3Di rect[5];
    const Point3Di rmin = I(1, 2, 3), rmax = I(4, 6, 8);
    PgnRectangleI(rect, &rmin, &rmax);
    EXPECT_EQ(PgnIsAxisRectangleI(rect, 5), 1);
    EXPECT_EQ(PgnIsClockwiseI(rect, 5), 1);
    expectPoint(rect[2], 4, 6, 8);
    EXPECT_EQ(PgnIsAxisRectangleI(rect, 6), 0);
    // Each edge changes both x and y, so being closed with 5 points is not enough.
    const Point3Di diamond[5] = {I(5, 0), I(10, 5), I(5, 10), I(0, 5), I(5, 0)};
    EXPECT_EQ(PgnIsAxisRectangleI(diamond, 5), 0);
    Point3Di square[5];
    const Point3Di around = I(10, 20, 30);
    PgnSquareAroundI(square, &around, 5);
    expectPoint(square[0], 5, 15, 30);
    expectPoint(square[2], 15, 25, 30);
    EXPECT_EQ(PgnIsClockwiseI(square, 5), 0);
    EXPECT_EQ(PgnIsAxisRectangleI(square, 5), 1);
}

TEST(PolylineIntTest, SidesAndSignedDistances) {
    const int32_t left[2] = {5, 3}, right[2] = {5, -3};
    EXPECT_EQ(PtlIsLeftOfI(kCorner, 3, left, 0, -1), 1);
    EXPECT_EQ(PtlIsLeftOfI(kCorner, 3, right, 0, -1), 0);
    // 9 is capped to segment 1, which heads up along x = 10, so x = 5 is on its left.
    EXPECT_EQ(PtlIsLeftOfI(kCorner, 3, left, 9, -1), 1);  // capped at the last segment
    // A negative segment names no place on the polyline.
    EXPECT_EQ(PtlIsLeftOfI(kCorner, 3, left, -1, -1), 0);
    EXPECT_EQ(PtlIsLeftOfI(kCorner, 3, left, INT_MIN, -1), 0);
    const int32_t insideCorner[2] = {8, 2}, outsideCorner[2] = {12, -2};
    // The mean of (1, 0) and (0, 1) points along the diagonal. (8, 2) is offset (-2, 2) from the
    // vertex, to the left; (12, -2) mirrors it to the right.
    EXPECT_EQ(PtlIsLeftOfI(kCorner, 3, insideCorner, 0, 1), 1);
    EXPECT_EQ(PtlIsLeftOfI(kCorner, 3, outsideCorner, 0, 1), 0);
    EXPECT_EQ(PtlIsLeftOfI(kCorner, 3, left, 0, 0), 1);

    const Point3Di p = I(5, -3), q = I(3, 4);
    EXPECT_DOUBLE_EQ(PtlSignedDistance2dI(&p, kCorner, 0, 3), 3);  // right is positive
    // Segment -4 is clamped to 0 here, whereas PtlIsLeftOfI answers 0 for a negative segment.
    EXPECT_DOUBLE_EQ(PtlSignedDistance2dI(&q, kCorner, -4, 3), -4);
    // With one point there is no side, so the result is the unsigned distance sqrt(9 + 16) = 5.
    EXPECT_DOUBLE_EQ(PtlSignedDistance2dI(&q, kCorner, 0, 1), 5);
    EXPECT_EQ(PtlSignedDistance2dI(&q, nullptr, 0, 3), 0);
}

TEST(PolylineIntTest, Fits) {
    const Point3Di diagonal[3] = {I(0, 0), I(10, 10), I(20, 20)};
    Point3Di point;
    Point3Dd dir;
    ASSERT_EQ(FitLine2dI(&point, &dir, diagonal, 3), 1);
    expectPoint(point, 10, 10, 0);
    expectNear(dir, std::sqrt(0.5), std::sqrt(0.5), 0);
    const Point3Di vertical[3] = {I(5, 0), I(5, 10), I(5, 30)};
    ASSERT_EQ(FitLine2dI(&point, &dir, vertical, 3), 1);  // x on y
    expectNear(dir, 0, 1, 0);
    EXPECT_EQ(point.x, 5);

    double slope, intercept;
    const Point3Di origin = I(0, 0);
    EXPECT_EQ(FitLineYOnXI(&slope, &intercept, vertical, 3, &origin), 0);  // all x equal
    EXPECT_EQ(FitLineYOnXI(&slope, &intercept, vertical, 1, &origin), 0);
    // The roles swap: y is the free variable, so the constant x gives slope 0 and intercept 5.
    ASSERT_EQ(FitLineXOnYI(&slope, &intercept, vertical, 3, &origin), 1);
    EXPECT_DOUBLE_EQ(slope, 0);
    EXPECT_DOUBLE_EQ(intercept, 5);

    // Random points on y = 3x - 7 with noise: against the closed-form fit.
    geotest::Random random;
    Point3Di noisy[60];
    // All values are small integers, with y within 309 of 0, so these double sums are exact and a
    // tight tolerance on the slope is possible.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (auto& n : noisy) {
        const int32_t x = random.integer(-100, 100);
        n = I(x, 3 * x - 7 + random.integer(-2, 2));
        sx += n.x;
        sy += n.y;
        sxx += double(n.x) * n.x;
        sxy += double(n.x) * n.y;
    }
    ASSERT_EQ(FitLineYOnXI(&slope, &intercept, noisy, 60, &origin), 1);
    EXPECT_NEAR(slope, (60 * sxy - sx * sy) / (60 * sxx - sx * sx), 1e-12);
    EXPECT_NEAR(intercept, (sy - slope * sx) / 60, 1e-9);

    PlaneEq plane;
    const Point3Di flat[4] = {I(0, 0, 5), I(10, 0, 5), I(0, 10, 5), I(10, 10, 5)};
    EXPECT_EQ(FitPlaneI(&plane, flat, nullptr, 4, 0), 4);
    // The sign of the normal is left open, so the check takes the absolute value. d follows from c
    // * 5 + d = 0 for either sign.
    EXPECT_NEAR(std::fabs(plane.c), 1, 1e-12);
    EXPECT_NEAR(plane.d, -5 * plane.c, 1e-9);
    const uint8_t flags[4] = {1, 1, 0, 1};
    EXPECT_EQ(FitPlaneI(&plane, flat, flags, 4, 1), 3);
    // Only one point carries flag 0, fewer than the 3 a plane needs.
    EXPECT_EQ(FitPlaneI(&plane, flat, flags, 4, 0), 0);
    EXPECT_EQ(FitPlaneI(&plane, flat, nullptr, 2, 0), 0);

    // A tilted plane with points spread over it.
    Point3Di tilted[40];
    for (auto& t : tilted) {
        const int32_t x = random.integer(-50, 50), y = random.integer(-50, 50);
        // These points satisfy 2x - y - z + 4 = 0 exactly; the normal (2, -1, -1) has length
        // sqrt(6), the divisor used below.
        t = I(x, y, 2 * x - y + 4);
    }
    ASSERT_EQ(FitPlaneI(&plane, tilted, nullptr, 40, 0), 40);
    const double norm = std::sqrt(6.0);
    EXPECT_NEAR(std::fabs(plane.a), 2 / norm, 1e-9);
    for (auto& t : tilted) EXPECT_NEAR(plane.a * t.x + plane.b * t.y + plane.c * t.z + plane.d, 0, 1e-7);

    // Collinear points: a plane through them, never NaN.
    const Point3Di line[3] = {I(0, 0, 0), I(1, 1, 1), I(2, 2, 2)};
    ASSERT_EQ(FitPlaneI(&plane, line, nullptr, 3, 0), 3);
    EXPECT_FALSE(std::isnan(plane.a) || std::isnan(plane.d));
    // Many planes contain this line, so only the unit length of the normal is checked, not its
    // direction.
    EXPECT_NEAR(std::hypot(plane.a, plane.b, plane.c), 1, 1e-12);
}
