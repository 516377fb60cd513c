/*
 * Checks the matrix functions against hand-written values, against products from geotest::matMul,
 * and by identities that hold for random input. Tolerance 0 and exact comparisons stand where both
 * sides must agree to the last bit; elsewhere the tolerance leaves room for rounding. Each test
 * with random input makes its own generator from a fixed number, and the tests share no state.
 */
#include "geometry/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/fit_testutil.h"

using geotest::expectMatNear;
using geotest::expectNear;
using geotest::mat3;
using geotest::P;

namespace {

// Rx(a) Ry(b) Rz(c) written out from the axis rotations.
Mat3 xyzRotation(double a, double b, double c) {
    const Mat3 rx = mat3({1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)});
    const Mat3 ry = mat3({std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)});
    const Mat3 rz = mat3({std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1});
    // Ry Rz is formed first and Rx put in front of it, so z acts first, the same order in which
    // Mat3Rotate applies its steps.
    const auto ryz = geotest::matMul(ry.m, rz.m, 3);
    const auto r = geotest::matMul(rx.m, ryz.data(), 3);
    Mat3 out;
    for (int k = 0; k < 9; ++k) out.m[k] = r[k];
    return out;
}

}  // namespace

TEST(MatrixTest, ViewMatricesAreRotationsWithTheirRows) {
    struct Case {
        void (*make)(Mat3*);
        Point3Dd right, up, toViewer;
    };
    const double h = 0.5 * std::sqrt(2.0), s = std::sqrt(1.0 / 6), t = std::sqrt(3.0) / 3;
    const Case cases[] = {
        {Mat3Identity, P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)},
        {Mat3ViewFront, P(1, 0, 0), P(0, 0, 1), P(0, -1, 0)},
        {Mat3ViewRight, P(0, 1, 0), P(0, 0, 1), P(1, 0, 0)},
        {Mat3ViewLeft, P(0, -1, 0), P(0, 0, 1), P(-1, 0, 0)},
        {Mat3ViewBack, P(-1, 0, 0), P(0, 0, 1), P(0, 1, 0)},
        {Mat3ViewBottom, P(1, 0, 0), P(0, -1, 0), P(0, 0, -1)},
        {Mat3ViewIso, P(h, -h, 0), P(s, s, 2 * s), P(-t, -t, t)},
        {Mat3ViewRightIso, P(h, h, 0), P(-s, s, 2 * s), P(t, -t, t)},
    };
    for (const Case& c : cases) {
        Mat3 m;
        c.make(&m);
        Point3Dd row;
        Mat3GetRow(&row, &m, 0);
        expectNear(row, c.right, 1e-15);
        Mat3GetRow(&row, &m, 1);
        expectNear(row, c.up, 1e-15);
        Mat3GetRow(&row, &m, 2);
        expectNear(row, c.toViewer, 1e-15);
        EXPECT_TRUE(Mat3IsOrthonormal(&m));
        // Orthonormal columns allow a determinant of -1 as well; this rules out a mirrored view.
        EXPECT_NEAR(geotest::det3(m), 1.0, 1e-12);
    }
}

TEST(MatrixTest, AxisAndQuaternionRotationsAgree) {
    geotest::Rng rng(11);
    for (int i = 0; i < 50; ++i) {
        // The range goes past pi on both sides, so angles beyond a half turn are covered.
        const double a = rng.uniform(-4, 4);
        Mat3 z, q;
        Mat3RotZ(&z, a);
        EXPECT_NEAR(z.m[1], -std::sin(a), 1e-15);  // rows (cos, -sin, 0), (sin, cos, 0)
        // The quaternion carries half the angle: 1 - 2 sin^2(a/2) = cos(a) and 2 cos(a/2) sin(a/2)
        // = sin(a), the entries of the z rotation.
        Mat3FromQuaternion(&q, std::cos(a / 2), 0, 0, std::sin(a / 2));
        expectMatNear(q.m, z.m, 9, 1e-14);
        const Mat3 r = rng.rotation();
        EXPECT_TRUE(Mat3IsOrthonormal(&r));
        EXPECT_NEAR(geotest::det3(r), 1.0, 1e-12);
    }
}

TEST(MatrixTest, FrameFromNormal) {
    Mat3 m, expect;
    const Point3Dd up = P(0, 0, 1), down = P(0, 0, -1), east = P(1, 0, 0);
    Mat3FromNormal(&m, &up);
    EXPECT_TRUE(Mat3IsIdentity(&m));
    Mat3FromNormal(&m, &down);
    expect = mat3({1, 0, 0, 0, -1, 0, 0, 0, -1});
    EXPECT_TRUE(Mat3Equal(&m, &expect));
    Mat3FromNormal(&m, &east);  // columns (0, 1, 0), (0, 0, 1), (1, 0, 0)
    expect = mat3({0, 0, 1, 1, 0, 0, 0, 1, 0});
    expectMatNear(m.m, expect.m, 9, 1e-15);

    geotest::Rng rng(12);
    for (int i = 0; i < 100; ++i) {
        const Point3Dd n = rng.unitVector();
        Mat3FromNormal(&m, &n);
        // Within the pole gap the third column is +z or -z instead of n, so the checks below need
        // not hold.
        if (std::fabs(n.z) > 1 - 3.8077e-05) continue;
        Point3Dd c0, c2;
        Mat3GetColumn(&c0, &m, 0);
        Mat3GetColumn(&c2, &m, 2);
        // The normal is copied unchanged and the first column's z is a literal 0, hence no
        // tolerance.
        expectNear(c2, n, 0);
        EXPECT_EQ(c0.z, 0.0);  // horizontal first axis
        EXPECT_TRUE(Mat3IsOrthonormal(&m));
        EXPECT_NEAR(geotest::det3(m), 1.0, 1e-12);
    }
}

TEST(MatrixTest, FrameFromThreePoints) {
    const Point3Dd p0 = P(1, 1, 1), p1 = P(3, 1, 1), p2 = P(7, 4, 1);
    Mat3 m;
    ASSERT_EQ(Mat3FromThreePoints(&m, &p0, &p1, &p2), 1);
    expectMatNear(m.m, mat3({1, 0, 0, 0, 1, 0, 0, 0, 1}).m, 9, 1e-15);

    const Point3Dd onLine = P(-5, 1, 1);
    // Filled with nines so that a write by a failing call shows in the comparison with copy.
    Mat3 untouched = mat3({9, 9, 9, 9, 9, 9, 9, 9, 9}), copy = untouched;
    EXPECT_EQ(Mat3FromThreePoints(&untouched, &p0, &p1, &onLine), 0);
    EXPECT_EQ(Mat3FromThreePoints(&untouched, &p0, &p0, &p2), 0);
    // On one line up to the rounding of coordinates that are not binary
    // fractions: still no frame.
    const Point3Dd d0 = P(0.1, 0.2, 0.3), d1 = P(0.4, 0.5, 0.6), d2 = P(1.3, 1.4, 1.5);
    EXPECT_EQ(Mat3FromThreePoints(&untouched, &d0, &d1, &d2), 0);
    // f2 - f0 is three times f1 - f0, (9.9, 3.3, 3.3) against (3.3, 1.1, 1.1). Coordinates in the
    // millions carry rounding far above DBL_EPSILON, which is why the bound has to scale with the
    // points.
    const Point3Dd f0 = P(512000.1, 7300000.7, 310.3), f1 = P(512003.4, 7300001.8, 311.4),
                   f2 = P(512010.0, 7300004.0, 313.6);
    EXPECT_EQ(Mat3FromThreePoints(&untouched, &f0, &f1, &f2), 0);
    EXPECT_TRUE(Mat3Equal(&untouched, &copy));

    geotest::Rng rng(13);
    for (int i = 0; i < 50; ++i) {
        const Point3Dd a = P(rng.uniform(-9, 9), rng.uniform(-9, 9), rng.uniform(-9, 9));
        const Point3Dd b = P(rng.uniform(-9, 9), rng.uniform(-9, 9), rng.uniform(-9, 9));
        const Point3Dd c = P(rng.uniform(-9, 9), rng.uniform(-9, 9), rng.uniform(-9, 9));
        ASSERT_EQ(Mat3FromThreePoints(&m, &a, &b, &c), 1);
        EXPECT_TRUE(Mat3IsOrthonormal(&m));
        EXPECT_NEAR(geotest::det3(m), 1.0, 1e-12);
        // p2 lies in the plane of the first two columns, on the side of v.
        Point3Dd local = {c.x - a.x, c.y - a.y, c.z - a.z};
        // The frame is orthonormal, so this goes through the transpose and yields the coordinates
        // of c - a along u, v and w.
        Mat3ApplyInversePoints(&local, &m, 1);
        EXPECT_NEAR(local.z, 0, 1e-9);
        EXPECT_GT(local.y, 0);
    }
}

TEST(MatrixTest, InverseTransposeAndMinors) {
    Mat3 inv, expect;
    // The second row is twice the first; with small integers the determinant is exactly 4 + 6 - 4
    // - 6 = 0.
    const Mat3 singular = mat3({1, 2, 3, 2, 4, 6, 0, 1, 1});
    Mat3Inverse(&inv, &singular);
    EXPECT_TRUE(Mat3IsIdentity(&inv));
    // Powers of two keep the divisions exact: the determinant is 64 and the first entry 32 / 64 =
    // 0.5. Some zeros come out as -0, which compares equal to 0.
    const Mat3 diag = mat3({2, 0, 0, 0, 4, 0, 0, 0, 8});
    Mat3Inverse(&inv, &diag);
    expect = mat3({0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125});
    EXPECT_TRUE(Mat3Equal(&inv, &expect));

    const Mat3 a = mat3({1, 2, 3, 4, 5, 6, 7, 8, 10});
    EXPECT_EQ(Mat3Minor(&a, 0, 0), 5 * 10 - 6 * 8);
    // Rows 0 and 2 and columns 0 and 1 remain: 8 - 14 = -6. The minor carries no cofactor sign.
    EXPECT_EQ(Mat3Minor(&a, 1, 2), 1 * 8 - 2 * 7);
    EXPECT_EQ(Mat3Minor(&a, 3, 0), 0.0);
    EXPECT_EQ(Mat3Minor(&a, 0, -1), 0.0);

    geotest::Rng rng(14);
    for (int i = 0; i < 100; ++i) {
        Mat3 m, product, t, tt;
        for (double& x : m.m) x = rng.uniform(-5, 5);  // non-symmetric
        // The inverse grows as 1 / det, so close to singular the rounding could exceed the 1e-9
        // allowed below.
        if (std::fabs(geotest::det3(m)) < 1e-3) continue;
        Mat3Inverse(&inv, &m);
        Mat3Mul(&product, &m, &inv);
        expectMatNear(product.m, mat3({1, 0, 0, 0, 1, 0, 0, 0, 1}).m, 9, 1e-9);
        Mat3Transpose(&t, &m);
        Mat3Transpose(&tt, &t);
        EXPECT_TRUE(Mat3Equal(&tt, &m));
        // The double transpose would also hold for a plain copy; this entry shows that rows and
        // columns do change places.
        EXPECT_EQ(t.m[1], m.m[3]);
    }
}

TEST(MatrixTest, TestsAndRowAccess) {
    Mat3 m;
    Mat3Identity(&m);
    // A nonzero entry counts however small it is, as the comparison has no tolerance.
    m.m[1] = 1e-300;
    EXPECT_FALSE(Mat3IsIdentity(&m));
    m.m[1] = 0;
    m.m[4] = 1 + 1e-12;  // a rotation off by 1e-12 in one entry
    EXPECT_TRUE(Mat3IsOrthonormal(&m));
    // The square of the last entry is off by about 2e-6, far over the limit of 1e-10; the 1e-12
    // above gave just 2e-12.
    const Mat3 stretched = mat3({1, 0, 0, 0, 1, 0, 0, 0, 1.000001});
    EXPECT_FALSE(Mat3IsOrthonormal(&stretched));
    // These columns still have unit length in double precision; the dot product 1e-9 of the first
    // two is what fails.
    const Mat3 sheared = mat3({1, 1e-9, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_FALSE(Mat3IsOrthonormal(&sheared));

    Mat3Identity(&m);
    const Mat3 before = m;
    Mat3SetRow(&m, 3, 7, 7, 7);
    Mat3SetRow(&m, -1, 7, 7, 7);
    Mat3SetRow(nullptr, 0, 7, 7, 7);
    EXPECT_TRUE(Mat3Equal(&m, &before));
    Mat3SetRow(&m, 1, 4, 5, 6);
    Point3Dd row, col;
    Mat3GetRow(&row, &m, 1);
    expectNear(row, P(4, 5, 6), 0);
    Mat3GetColumn(&col, &m, 2);
    expectNear(col, P(0, 6, 1), 0);

    Mat3 dst = mat3({7, 7, 7, 7, 7, 7, 7, 7, 7});
    // The columns are (3, 4, 0) of length 5, a zero column and (1, 0, 0), so the sevens survive in
    // the middle column alone.
    const Mat3 src = mat3({3, 0, 1, 4, 0, 0, 0, 0, 0});
    Mat3NormaliseColumns(&dst, &src);
    expectMatNear(dst.m, mat3({0.6, 7, 1, 0.8, 7, 0, 0, 7, 0}).m, 9, 1e-15);
}

TEST(MatrixTest, RotateAppliesZThenYThenXOnTheLeft) {
    geotest::Rng rng(15);
    for (int i = 0; i < 30; ++i) {
        const Mat3 src = rng.rotation();
        const double a = rng.uniform(-3, 3), b = rng.uniform(-3, 3), c = rng.uniform(-3, 3);
        Mat3 got, expect;
        // Three zero angles skip the multiplications, so the result equals the source exactly.
        Mat3Rotate(&got, &src, 0, 0, 0);
        EXPECT_TRUE(Mat3Equal(&got, &src));
        Mat3Rotate(&got, &src, 0, 0, c);
        Mat3RotZ(&expect, c);
        Mat3Mul(&expect, &expect, &src);
        expectMatNear(got.m, expect.m, 9, 1e-15);
        const Mat3 r = xyzRotation(a, b, c);
        Mat3Mul(&expect, &r, &src);
        got = src;
        Mat3Rotate(&got, &got, a, b, c);  // in place
        expectMatNear(got.m, expect.m, 9, 1e-14);
        EXPECT_TRUE(Mat3IsOrthonormal(&got));

        // The affine form turns the translation as well.
        Mat34 affine, turned;
        Mat34Identity(&affine);
        Mat34SetRotation(&affine, &src);
        const Point3Dd t = P(rng.uniform(-9, 9), rng.uniform(-9, 9), rng.uniform(-9, 9));
        Mat34SetTranslation(&affine, &t);
        Mat34Rotate(&turned, &affine, a, b, c);
        Mat3 linear;
        Mat3FromMat34(&linear, &turned);
        expectMatNear(linear.m, expect.m, 9, 1e-14);
        Point3Dd moved = t, expectT = t;
        Mat34GetTranslation(&moved, &turned);
        // The expected translation is the reference rotation applied to t as if it were a point.
        Mat3ApplyPoints(&expectT, &r, 1);
        expectNear(moved, expectT, 1e-13);
    }
}

TEST(MatrixTest, AffineProductsAgreeWithFourByFour) {
    geotest::Rng rng(16);
    auto random34 = [&] {
        Mat34 m;
        for (double& x : m.m) x = rng.uniform(-3, 3);
        return m;
    };
    // Appends the implied row (0, 0, 0, 1): the zero fill supplies three entries and f[15] the 1.
    auto as4 = [](const Mat34& m) {
        std::vector<double> f(16, 0.0);
        for (int k = 0; k < 12; ++k) f[k] = m.m[k];
        f[15] = 1;
        return f;
    };
    for (int i = 0; i < 30; ++i) {
        const Mat34 a = random34(), b = random34();
        const auto ref = geotest::matMul(as4(a).data(), as4(b).data(), 4);
        Mat34 c = a;
        Mat34Mul(&c, &c, &b);  // output aliases the first factor
        expectMatNear(c.m, ref.data(), 12, 1e-12);

        Mat3 r = rng.rotation();
        Mat34 withR;
        Mat34Identity(&withR);
        Mat34SetRotation(&withR, &r);
        Mat34 viaMul, viaMat3;
        Mat34Mul(&viaMul, &a, &withR);
        Mat34MulMat3(&viaMat3, &a, &r);
        expectMatNear(viaMat3.m, viaMul.m, 12, 1e-14);
        // The translation of a gains nothing but products with 0, so it comes through exactly.
        EXPECT_EQ(viaMat3.m[3], a.m[3]);

        // Applying the product equals applying b, then a.
        Point3Dd p = P(rng.uniform(-5, 5), rng.uniform(-5, 5), rng.uniform(-5, 5)), q = p;
        Mat34ApplyPoints(&p, &c, 1);
        Mat34ApplyPoints(&q, &b, 1);
        Mat34ApplyPoints(&q, &a, 1);
        expectNear(p, q, 1e-11);

        // A non-orthonormal linear part goes back through the general inverse.
        Mat3 linear;
        Mat3FromMat34(&linear, &a);
        // A small determinant could magnify the rounding of the round trip past 1e-9.
        if (std::fabs(geotest::det3(linear)) < 1e-2) continue;
        Point3Dd there = p;
        EXPECT_EQ(Mat3ApplyPoints(&there, &linear, 1), 1);
        EXPECT_EQ(Mat3ApplyInversePoints(&there, &linear, 1), 1);
        expectNear(there, p, 1e-9);
    }
}

TEST(MatrixTest, PivotScaleAndTranslation) {
    Mat34 a, b;
    Mat34Identity(&a);
    Mat3 r;
    Mat3RotZ(&r, 0.7);
    Mat34SetRotation(&a, &r);
    const Point3Dd pivot = P(10, -4, 3);
    Mat34SetPivot(&a, &pivot);
    // The second point sits one unit along x from the pivot, so it lands at the pivot plus (cos
    // 0.7, sin 0.7, 0).
    Point3Dd pts[2] = {pivot, P(11, -4, 3)};
    EXPECT_EQ(Mat34ApplyPoints(pts, &a, 2), 2);
    expectNear(pts[0], pivot, 1e-13);
    expectNear(pts[1], P(10 + std::cos(0.7), -4 + std::sin(0.7), 3), 1e-13);

    Mat34Translate(&b, &a, 1, 2, 3);
    Point3Dd t0, t1;
    Mat34GetTranslation(&t0, &a);
    Mat34GetTranslation(&t1, &b);
    expectNear(t1, P(t0.x + 1, t0.y + 2, t0.z + 3), 0);
    EXPECT_FALSE(Mat34Equal(&a, &b));
    // b is overwritten from a, so the shift just added is gone and b's last column must equal a's.
    Mat34ScaleColumns(&b, &a, 2, 3, 4);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(b.m[4 * row], 2 * a.m[4 * row]);
        EXPECT_EQ(b.m[4 * row + 1], 3 * a.m[4 * row + 1]);
        EXPECT_EQ(b.m[4 * row + 2], 4 * a.m[4 * row + 2]);
        EXPECT_EQ(b.m[4 * row + 3], a.m[4 * row + 3]);
    }
    b = a;
    EXPECT_TRUE(Mat34Equal(&a, &b));
}
