/*
 * Checks the frame builder, the small solvers, the 2D affine fit and the two field fits against
 * geometry whose answer is known in closed form. The cases go from single frames and hand-solved
 * systems to synthetic fields: a uniform one that must show no bending, and a cylinder that must
 * bend by 1/r across its axis. The fits rewrite their input arrays, so the field tests keep master
 * arrays and hand over copies. Random data comes from generators with fixed seeds.
 */
#include "geometry/normal_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/fit_testutil.h"
#include "geometry/vector.h"

using geotest::expectNear;
using geotest::expectParallel;
using geotest::P;

namespace {

// Points of a cylinder of radius r about the world x axis near its top
// (0, 0, r), with their outward unit normals.
void cylinderPatch(std::vector<Point3Dd>* points, std::vector<Point3Dd>* normals, double r, geotest::Rng& rng) {
    // The normal's y is sin(phi), which equals the point's y divided by r, so in the frame of the
    // z axis the field is an exactly linear function of position. That allows a tolerance of 1e-9
    // although the surface is curved.
    for (int i = 0; i < 60; ++i) {
        const double x = rng.uniform(-0.5, 0.5), phi = rng.uniform(-0.1, 0.1);
        points->push_back(P(x, r * std::sin(phi), r * std::cos(phi)));
        normals->push_back(P(0, std::sin(phi), std::cos(phi)));
    }
}

}  // namespace

TEST(NormalFieldTest, FramesAroundNormals) {
    struct Case {
        Point3Dd n, u, v, w;
    };
    // The three normals take the three branches of PerpendicularOf. For (3, 0, 4) the x part
    // outweighs the y part, so the perpendicular is (4, 0, -3), u is that divided by 5, and w x u
    // gives (0, 1, 0).
    const Case cases[] = {
        {P(0, 0, 2), P(0, 1, 0), P(-1, 0, 0), P(0, 0, 1)},
        {P(1, 0, 0), P(0, 0, 1), P(0, -1, 0), P(1, 0, 0)},
        {P(3, 0, 4), P(0.8, 0, -0.6), P(0, 1, 0), P(0.6, 0, 0.8)},
    };
    for (const Case& c : cases) {
        Point3Dd u, v, w;
        ASSERT_EQ(FrameFromNormal(&u, &v, &w, &c.n), 1);
        expectNear(u, c.u, 1e-15);
        expectNear(v, c.v, 1e-15);
        expectNear(w, c.w, 1e-15);
    }
    Point3Dd u = P(9, 9, 9), v = u, w = u;
    const Point3Dd zero = P(0, 0, 0);
    EXPECT_EQ(FrameFromNormal(&u, &v, &w, &zero), 0);
    expectNear(u, P(9, 9, 9), 0);

    Point3Dd perp;
    const Point3Dd flat = P(3, 4, 0), steep = P(5, 1, 2);
    PerpendicularOf(&perp, &flat);
    expectNear(perp, P(0, 0, 1), 0);
    PerpendicularOf(&perp, &steep);
    expectNear(perp, P(2, 0, -5), 0);

    geotest::Rng rng(71);
    for (int i = 0; i < 100; ++i) {
        const Point3Dd n = rng.unitVector();
        ASSERT_EQ(FrameFromNormal(&u, &v, &w, &n), 1);
        // Orthonormality alone would also accept a mirrored frame; the determinant of +1 rules
        // that out. Neither property changes under transposition, so the order in which mat3 takes
        // its entries does not matter.
        const Mat3 frame = geotest::mat3({u.x, v.x, w.x, u.y, v.y, w.y, u.z, v.z, w.z});
        EXPECT_TRUE(Mat3IsOrthonormal(&frame));
        EXPECT_NEAR(geotest::det3(frame), 1, 1e-12);  // u x v = w
        expectNear(w, n, 1e-15);
    }
}

TEST(NormalFieldTest, SmallSolvers) {
    double h[3];
    EXPECT_EQ(Solve2Sym(h, 1, 0, 1e-9, 1, 1), 0);  // det 1e-9
    // The determinant is 1 - 4 = -3; the limit applies to the signed value, not to its magnitude.
    EXPECT_EQ(Solve2Sym(h, 1, 2, 1, 1, 1), 0);     // negative det
    ASSERT_EQ(Solve2Sym(h, 2, 1, 3, -5, -10), 1);  // (2 1; 1 3)(x, y) = (5, 10)
    EXPECT_NEAR(h[0], 1, 1e-15);
    EXPECT_NEAR(h[1], 3, 1e-15);
    EXPECT_EQ(h[2], 1);

    double t, row[2], hz[3] = {2, 4, 0};
    EXPECT_EQ(Dehomogenise2(&t, row, hz, 1, 1, 1), 0);
    hz[2] = 2;
    ASSERT_EQ(Dehomogenise2(&t, row, hz, 1, 0.5, 3), 1);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[1], 2);
    EXPECT_EQ(t, (3 * 2 - 2 * 1 - 4 * 0.5) / 2);
    EXPECT_EQ(hz[2], 0.5);

    double m[4] = {1, 2, 3, 4};
    const double t0[2] = {0, 0};
    // With no tilt the removed direction is (0, 1, -1, 0). The coefficient of (1, 2, 3, 4) along
    // it is (2 - 3) / 2 = -0.5, and taking that part away moves both off-diagonal entries to 2.5.
    ASSERT_EQ(Mat2ProjectOffTilt(m, t0), 1);  // removes the antisymmetric part
    geotest::expectMatNear(m, std::vector<double>{1, 2.5, 2.5, 4}.data(), 4, 1e-15);
    double m2[4] = {1, 2, 3, 4};
    const double t1[2] = {0.3, -0.4};
    ASSERT_EQ(Mat2ProjectOffTilt(m2, t1), 1);
    const double g[4] = {0.3 * -0.4, 1 - 0.09, 0.16 - 1, 0.12};
    EXPECT_NEAR(m2[0] * g[0] + m2[1] * g[1] + m2[2] * g[2] + m2[3] * g[3], 0, 1e-14);

    Point3Dd pts[3] = {P(1, 2, 9), P(3, 4, 9), P(5, 9, 9)}, c;
    Centroid2D(&c, pts, 3);
    expectNear(c, P(3, 5, 0), 0);
    Centroid2D(&c, pts, 0);
    expectNear(c, P(0, 0, 0), 0);
    const Point3Dd shift = P(3, 4, 100);
    EXPECT_EQ(Subtract2D(pts, 3, &shift), 3);
    expectNear(pts[0], P(-2, -2, 9), 0);  // z untouched
    expectNear(pts[2], P(2, 5, 9), 0);
}

TEST(NormalFieldTest, AffineFit) {
    std::vector<Point3Dd> a = {P(0, 0, 1), P(1, 0, 2), P(0, 2, 3), P(3, 1, 4), P(-1, 5, 5)}, b;
    for (const Point3Dd& p : a) b.push_back(P(-p.y + 5, p.x + 7, -3));  // turned by 90 degrees, moved (5, 7)
    double t[2], m[4];
    ASSERT_EQ(FitAffine2D(t, m, a.data(), b.data(), 5), 1);
    geotest::expectMatNear(m, std::vector<double>{0, 1, -1, 0}.data(), 4, 1e-14);
    // The linear part comes from centred points, so t depends on the means: (3.4, 7.6) for b less
    // M (0.6, 1.6) = (-1.6, 0.6) gives (5, 7).
    geotest::expectMatNear(t, std::vector<double>{5, 7}.data(), 2, 1e-14);
    Point3Dd ca;
    Centroid2D(&ca, a.data(), 5);
    EXPECT_NEAR(ca.x, 0, 1e-15);  // left centred

    std::vector<Point3Dd> line = {P(0, 0), P(1, 1), P(2, 2), P(3, 3)}, any = line;
    EXPECT_EQ(FitAffine2D(t, m, line.data(), any.data(), 4), 0);
    EXPECT_EQ(FitAffine2D(t, m, line.data(), any.data(), 0), 0);

    geotest::Rng rng(72);
    for (int round = 0; round < 20; ++round) {
        double mm[4], tt[2];
        for (double& x : mm) x = rng.uniform(-2, 2);
        for (double& x : tt) x = rng.uniform(-10, 10);
        std::vector<Point3Dd> pa, pb;
        for (int i = 0; i < 100; ++i) {
            const Point3Dd p = P(rng.uniform(-5, 5), rng.uniform(-5, 5));
            pa.push_back(p);  // column-major M: (M00, M10, M01, M11)
            pb.push_back(P(mm[0] * p.x + mm[2] * p.y + tt[0] + rng.normal(1e-3),
                           mm[1] * p.x + mm[3] * p.y + tt[1] + rng.normal(1e-3)));
        }
        ASSERT_EQ(FitAffine2D(t, m, pa.data(), pb.data(), 100), 1);
        geotest::expectMatNear(m, mm, 4, 1e-3);
        geotest::expectMatNear(t, tt, 2, 2e-3);
    }
}

TEST(NormalFieldTest, UniformFieldGivesTheNormalAndNoBending) {
    geotest::Rng rng(73);
    const Point3Dd normal = P(0.3, -0.2, 2);
    std::vector<Point3Dd> a, b;
    for (int i = 0; i < 30; ++i) {
        a.push_back(P(rng.uniform(-1, 1) + 10, rng.uniform(-1, 1) + 20, rng.uniform(-0.1, 0.1)));
        b.push_back(normal);
    }
    const Point3Dd origin = P(10, 20, 0);
    std::vector<Point3Dd> a1 = a, b1 = b;
    Point3Dd refined;
    ASSERT_EQ(NormalFieldRefine(&refined, a1.data(), b1.data(), 30, &normal, &origin), 1);
    Point3Dd unit = normal;
    VecNormalize(&unit);
    expectNear(refined, unit, 1e-14);

    std::vector<Point3Dd> a2 = a, b2 = b;
    double v1 = 9, v2 = 9;
    Point3Dd ax1, ax2, u, v, w;
    ASSERT_EQ(NormalFieldPrincipal(&v1, &ax1, &v2, &ax2, a2.data(), b2.data(), 30, &normal, &origin), 1);
    EXPECT_NEAR(v1, 0, 1e-14);
    EXPECT_NEAR(v2, 0, 1e-14);
    // With a zero linear part no direction is preferred, so the expected axes are simply the u and
    // v of the normal's frame.
    FrameFromNormal(&u, &v, &w, &normal);
    expectNear(ax1, u, 1e-14);
    expectNear(ax2, v, 1e-14);

    // Failures: a zero normal, points on a line; the refined vector keeps the
    // given normal and the principal outputs are zero.
    const Point3Dd zero = P(0, 0, 0);
    a1 = a, b1 = b;
    EXPECT_EQ(NormalFieldRefine(&refined, a1.data(), b1.data(), 30, &zero, &origin), 0);
    expectNear(refined, zero, 0);
    std::vector<Point3Dd> onLine;
    for (int i = 0; i < 5; ++i) onLine.push_back(P(i, 2 * i, 0));
    b1.assign(5, normal);
    EXPECT_EQ(NormalFieldRefine(&refined, onLine.data(), b1.data(), 5, &normal, &origin), 0);
    expectNear(refined, normal, 0);
    // onLine was rewritten by the call above and is not refilled; moving and centring keep the
    // points on one line, which is all this case needs.
    EXPECT_EQ(NormalFieldPrincipal(&v1, &ax1, &v2, &ax2, onLine.data(), b1.data(), 5, &normal, &origin), 0);
    EXPECT_EQ(v1, 0);
    expectNear(ax1, zero, 0);
    // A tilt of length 1 or more has no unit vector.
    std::vector<Point3Dd> sideways(30, P(1, 0, 0));
    a1 = a;
    const Point3Dd up = P(0, 0, 1);
    // In the frame of up, u is (0, 1, 0) and v is (-1, 0, 0), so the vectors (1, 0, 0) become (0,
    // -1): a tilt of exactly 1, with nothing left along the normal.
    EXPECT_EQ(NormalFieldRefine(&refined, a1.data(), sideways.data(), 30, &up, &origin), 0);
    expectNear(refined, up, 0);
}

TEST(NormalFieldTest, CylinderBendsAcrossItsAxis) {
    geotest::Rng rng(74);
    for (double r : {2.0, 5.0, 40.0}) {
        std::vector<Point3Dd> pts, normals;
        cylinderPatch(&pts, &normals, r, rng);
        const Point3Dd origin = P(0, 0, r), up = P(0, 0, 1);
        std::vector<Point3Dd> a = pts, b = normals;
        double v1, v2;
        Point3Dd ax1, ax2;
        ASSERT_EQ(NormalFieldPrincipal(&v1, &ax1, &v2, &ax2, a.data(), b.data(), 60, &up, &origin), 1);
        // The slope across the axis is 1/r and the linear part is negated, so r = 2 gives -0.5.
        // Along the axis the normals do not change, and that 0 comes second as the smaller
        // magnitude.
        EXPECT_NEAR(v1, -1 / r, 1e-9);
        EXPECT_NEAR(v2, 0, 1e-9);
        expectParallel(ax1, P(0, 1, 0), 1e-9);  // across the axis
        expectParallel(ax2, P(1, 0, 0), 1e-9);  // along it

        // A tilted starting normal is brought back to the cylinder's normal at
        // the origin.
        Point3Dd tilted = P(0.02, -0.03, 1), refined;
        a = pts, b = normals;
        ASSERT_EQ(NormalFieldRefine(&refined, a.data(), b.data(), 60, &tilted, &origin), 1);
        // In a tilted frame the two fitted coordinates of the normals also pick up a share of
        // cos(phi), which is not linear in the points' coordinates. The fit keeps a small error,
        // hence 2e-3 here.
        expectNear(refined, up, 2e-3);
        EXPECT_NEAR(VecLength(&refined), 1, 1e-14);
    }
}
