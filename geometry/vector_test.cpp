/*
 * These tests check the vector and point functions against values worked out by hand, mostly with
 * 3-4-5 and 3-4-12 triangles whose lengths are whole numbers. Two helpers build points and compare
 * them by coordinate. Degenerate input, such as zero vectors, repeated points and full reversals,
 * is tested next to the ordinary cases, because those results come from separate branches. Exact
 * comparison is used where a branch returns a constant, and a tolerance where rounding enters.
 */
#include "geometry/vector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
Point3Dd P(double x, double y, double z = 0) { return {x, y, z}; }
void expectPoint(const Point3Dd& p, double x, double y, double z) {
    EXPECT_DOUBLE_EQ(p.x, x);
    EXPECT_DOUBLE_EQ(p.y, y);
    EXPECT_DOUBLE_EQ(p.z, z);
}
}  // namespace

TEST(VectorTest, AlgebraAgainstHandValues) {
    const Point3Dd a = P(1, 2, 3), b = P(4, -5, 6), c = P(0.5, 0.5, 0.5);
    Point3Dd out;
    expectPoint(*VecAdd(&out, &a, &b), 5, -3, 9);
    expectPoint(*VecSub(&out, &a, &b), -3, 7, -3);
    expectPoint(*VecScale(&out, &a, -2), -2, -4, -6);
    expectPoint(*VecAddScaled(&out, &a, &b, 0.5), 3, -0.5, 6);
    expectPoint(*VecSum3(&out, &a, &b, &c), 5.5, -2.5, 9.5);
    EXPECT_DOUBLE_EQ(VecDot(&a, &b), 4 - 10 + 18);
    // The expected vector is (27, 6, -13).
    expectPoint(*VecCross(&out, &a, &b), 2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4);
    // Aliasing the output with an input is allowed for the componentwise operations.
    Point3Dd d = a;
    VecAdd(&d, &d, &d);
    expectPoint(d, 2, 4, 6);

    const Point3Dd v = P(3, 4, 12);
    EXPECT_DOUBLE_EQ(VecLength(&v), 13);
    EXPECT_DOUBLE_EQ(VecLength2d(&v.x), 5);
    // The longest vector stands in the middle, so keeping just the first or last length would
    // fail.
    const Point3Dd list[] = {P(1, 0, 0), v, P(0, 0, -2)};
    EXPECT_DOUBLE_EQ(VecMaxLength(list, 3), 13);
    EXPECT_EQ(VecMaxLength(list, 0), 0.0);
}

TEST(VectorTest, NormalisingAndUnitDirections) {
    Point3Dd zero = P(0, 0, 0);
    EXPECT_EQ(VecNormalize(&zero), 0);
    expectPoint(zero, 0, 0, 0);
    Point3Dd v = P(3, 4, 0);
    EXPECT_EQ(VecNormalize(&v), 1);
    expectPoint(v, 0.6, 0.8, 0);

    // The nines make it visible that the function really clears out.
    Point3Dd out = P(9, 9, 9);
    const Point3Dd a = P(1, 1, 1);
    EXPECT_EQ(VecUnitDir(&out, &a, &a), 0.0);
    expectPoint(out, 0, 0, 0);
    // b differs from a in z alone: the points are 4 apart in space but coincide in the plane.
    const Point3Dd b = P(1, 1, 5);
    out = P(9, 9, 9);
    EXPECT_EQ(VecUnitDir2d(&out, &b, &a), 0.0);
    expectPoint(out, 0, 0, 0);
    const Point3Dd c = P(4, 5, 7);
    // The differences are (3, 4, 6), giving the root of 61 in space and 5 in the plane.
    EXPECT_DOUBLE_EQ(VecUnitDir(&out, &c, &a), std::sqrt(9 + 16 + 36.0));
    EXPECT_DOUBLE_EQ(VecUnitDir2d(&out, &c, &a), 5);
    expectPoint(out, 0.6, 0.8, 0);
}

TEST(PointTest, DistancesAndComparisons) {
    const Point3Dd a = P(0, 0, 0), b = P(3, 4, 12);
    EXPECT_DOUBLE_EQ(PntDist(&a, &b), 13);
    EXPECT_DOUBLE_EQ(PntDist2d(&a, &b), 5);
    EXPECT_DOUBLE_EQ(PntDistSq(&a, &b), 169);
    EXPECT_DOUBLE_EQ(PntDistSq2d(&a, &b), 25);
    EXPECT_EQ(PntEqual(&b, &b), 1);
    EXPECT_EQ(PntEqual(&a, &b), 0);
    const Point3Dd one = P(1, 1, 1), past = P(1.0000001, 0, 0);
    EXPECT_EQ(PntNear(&a, &a, 0), 1);
    EXPECT_EQ(PntNear(&a, &one, 0), 0);
    // Every coordinate differs by exactly 1 and passes, although the distance is about 1.73: the
    // tolerance is a box, not a sphere.
    EXPECT_EQ(PntNear(&a, &one, 1), 1);
    EXPECT_EQ(PntNear(&a, &past, 1), 0);
    const Point3Dd high = P(0, 0, 50);
    EXPECT_EQ(PntNear2d(&a, &high, 0), 1);
    EXPECT_EQ(PntNear(&a, &high, 0), 0);

    // seg3 differs from seg1 in its second point alone, so both points must be compared.
    const Point3Dd seg1[2] = {a, b}, seg2[2] = {a, b}, seg3[2] = {a, one};
    EXPECT_EQ(PntPairEqual(seg1, seg2), 1);
    EXPECT_EQ(PntPairEqual(seg1, seg3), 0);
}

TEST(PointTest, InterpolationAndRecords) {
    const Point3Dd a = P(0, 0, 0), b = P(2, 0, 0);
    Point3Dd out;
    EXPECT_DOUBLE_EQ(PntMid(&out, &a, &b), 1);
    expectPoint(out, 1, 0, 0);
    const Point3Dd c = P(2, 4, 6);
    expectPoint(*PntLerp(&out, &a, &c, 0.25), 0.5, 1, 1.5);
    // t = 1.5 goes past the end point, which shows that t is not limited to 1.
    expectPoint(*PntLerp(&out, &a, &c, 1.5), 3, 6, 9);
    Point3Dd p, q = P(7, 8, 9);
    expectPoint(*PntSet(&p, 1, 2, 3), 1, 2, 3);
    PntSwap(&p, &q);
    expectPoint(p, 7, 8, 9);
    expectPoint(q, 1, 2, 3);
    PntZero(&p);
    expectPoint(p, 0, 0, 0);
}

TEST(AngleTest, AnglesBetweenVectors) {
    // y has length 2, so a right result without the unit flag depends on dividing by the lengths.
    const Point3Dd x = P(1, 0, 0), mx = P(-1, 0, 0), y = P(0, 2, 0), zero = P(0, 0, 0), diag = P(1, 1, 0);
    EXPECT_EQ(VecAngle(&x, &zero, 0), 0.0);
    EXPECT_EQ(VecAngle(&x, &mx, 0), kGeoPi);
    EXPECT_DOUBLE_EQ(VecAngle(&x, &y, 0), kGeoHalfPi);
    EXPECT_DOUBLE_EQ(VecAngle(&x, &diag, 0), kGeoPi / 4);
    // With the unit flag the lengths are not divided out.
    EXPECT_EQ(VecAngle(&y, &y, 1), 0.0);
    const double a2[] = {1, 0}, b2[] = {0, 3};
    EXPECT_DOUBLE_EQ(VecAngle2d(a2, b2, 0), kGeoHalfPi);

    // Even tol = 3 rejects the opposite direction, because cos(3) is about -0.99 and still above
    // -1.
    for (double tol : {0.0, 0.1, 3.0}) EXPECT_EQ(VecIsParallel(&x, &mx, tol), 0) << tol;
    // This vector lies about 0.01 radians off the x axis, between the two tolerances used with it.
    const Point3Dd nearX = P(1, 0.01, 0);
    EXPECT_EQ(VecIsParallel(&x, &nearX, 0.02), 1);
    EXPECT_EQ(VecIsParallel(&x, &nearX, 0.005), 0);
    EXPECT_EQ(VecIsParallel(&x, &zero, 1), 0);
    EXPECT_EQ(VecIsPerpendicular(&x, &y, 0), 1);
    EXPECT_EQ(VecIsPerpendicular(&nearX, &y, 0.02), 1);
    EXPECT_EQ(VecIsPerpendicular(&nearX, &y, 0.005), 0);
    EXPECT_EQ(VecIsPerpendicular(&zero, &y, 1), 0);
}

TEST(AngleTest, TurnsAndDirections) {
    const Point3Dd o = P(0, 0), e = P(1, 0), ne = P(1, 1), se = P(1, -1), far = P(2, 0), back = P(0, 1);
    // Each case holds three points, the expected signed turn at b and the expected left and right
    // flags. The reversal o, e, o has a turn of -pi but neither flag, since its cross product is
    // zero.
    struct Case {
        Point3Dd a, b, c;
        double angle;
        int left, right;
    } cases[] = {
        {o, e, ne, kGeoHalfPi, 1, 0},
        {o, e, se, -kGeoHalfPi, 0, 1},
        {o, e, o, -kGeoPi, 0, 0},
        {o, e, far, 0.0, 0, 0},
        {o, e, e, 0.0, 0, 0},
        {o, e, back, kGeoPi - kGeoPi / 4, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(PntTurnAngle(&c.a, &c.b, &c.c), c.angle, 1e-15);
        EXPECT_EQ(PntIsLeftTurn(&c.a, &c.b, &c.c), c.left);
        EXPECT_EQ(PntIsRightTurn(&c.a, &c.b, &c.c), c.right);
        // Not left is the complement of left, so straight paths and reversals give 1 here while
        // the right test gives 0.
        EXPECT_EQ(PntIsNotLeftTurn(&c.a, &c.b, &c.c), 1 - c.left);
    }
    const Point3Dd ux = P(1, 0), uy = P(0, 1), umx = P(-1, 0);
    EXPECT_DOUBLE_EQ(VecTurnAngle2d(&ux, &uy), kGeoHalfPi);
    EXPECT_DOUBLE_EQ(VecTurnAngle2d(&uy, &ux), -kGeoHalfPi);
    EXPECT_DOUBLE_EQ(VecTurnAngle2d(&ux, &umx), -kGeoPi);
    EXPECT_DOUBLE_EQ(PntDirAngle(&o, &ne), kGeoPi / 4);
    // atan2 gives +pi for the direction straight back along x, whereas the turn functions give -pi
    // for a reversal.
    EXPECT_DOUBLE_EQ(PntDirAngle(&e, &o), kGeoPi);
}
