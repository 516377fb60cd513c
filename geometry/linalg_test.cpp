/*
 * Tests the dense kernels in two ways: small matrices worked by hand, compared exactly or to a few
 * rounding errors, and generated matrices judged by the equations the result must satisfy. Most
 * kernels overwrite their input, so a generated matrix is kept in one vector and a copy is handed
 * to the kernel; the residual checks then use the untouched original. Error codes are checked
 * together with the promise that a refused call changes nothing. The Jacobi solver, once checked
 * by A v = lambda v, serves as the reference for the closed 3x3 formula.
 */
#include "geometry/linalg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/fit_testutil.h"

using geotest::expectNear;
using geotest::P;

namespace {

// A random symmetric n x n matrix.
std::vector<double> randomSymmetric(geotest::Rng& rng, int n) {
    // The casts to size_t widen the product before it is formed; the index arithmetic below stays
    // in int, which suffices for the small orders used here.
    std::vector<double> a(size_t(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) a[i * n + j] = a[j * n + i] = rng.uniform(-10, 10);
    return a;
}

}  // namespace

TEST(LinalgTest, CholeskySolvesSymmetricPositiveDefiniteSystems) {
    // 4 x = 8 has the factor 2, so x = 8 / 2 / 2 = 2; each step is exact in binary, which allows
    // the comparison without a tolerance.
    double one[1] = {4}, b1[1] = {8};
    EXPECT_EQ(CholeskySolve(one, b1, 1), 1);
    EXPECT_EQ(b1[0], 2);

    geotest::Rng rng(21);
    for (int n = 1; n <= 8; ++n) {
        // A = X^T X + I with a known solution x.
        std::vector<double> x(size_t(n) * n), a(size_t(n) * n, 0.0), sol(n), b(n, 0.0);
        for (double& v : x) v = rng.uniform(-2, 2);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                for (int k = 0; k < n; ++k) a[i * n + j] += x[k * n + i] * x[k * n + j];
                // X^T X alone may be nearly singular. Adding the identity lifts its eigenvalues to
                // at least 1, so the factorisation must succeed and the solution stays well
                // conditioned.
                if (i == j) a[i * n + j] += 1;
            }
        for (double& v : sol) v = rng.uniform(-5, 5);
        // The right-hand side is formed from the full rows of a before the lower triangle is
        // spoiled in the copy. The solve then replaces b with x, which is compared with sol.
        for (int i = 0; i < n; ++i) b[i] = DotN(&a[i * n], sol.data(), n);
        std::vector<double> work = a;
        // Only the upper triangle is read: spoil the lower one.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < i; ++j) work[i * n + j] = 1e300;
        ASSERT_EQ(CholeskySolve(work.data(), b.data(), n), 1);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], sol[i], 1e-9);
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) EXPECT_EQ(work[i * n + j], a[i * n + j]);  // upper kept
    }
}

TEST(LinalgTest, CholeskyRefusesMatricesWithoutPositivePivots) {
    struct Case {
        std::vector<double> a;
        int expect;
    };
    // The code is minus the zero-based row, so a failure in row 0 returns 0 and only a result
    // above 0 means success. In the 3x3 case rows 0 and 1 give pivots 4 and 1, and row 2 is left
    // with 1 - 1 * 1 = 0, hence -2.
    const Case cases[] = {
        {{0}, 0},
        {{-1}, 0},
        {{1, 2, 2, 1}, -1},                  // indefinite: second pivot 1 - 4 < 0
        {{1, 1, 1, 1}, -1},                  // singular: second pivot exactly 0
        {{4, 0, 0, 0, 1, 1, 0, 1, 1}, -2},   // singular in the last row
        {{std::nan(""), 0, 0, 1}, 0},        // a NaN never passes as a pivot
    };
    for (const Case& c : cases) {
        // b is given n * n entries rather than n, so the check below also covers writes past the
        // end of the right-hand side.
        std::vector<double> a = c.a, b(a.size(), 7.0);
        // The order is recovered from the element count; rounding instead of truncating keeps a
        // root just below a whole number from losing one.
        const int n = int(std::lround(std::sqrt(double(a.size()))));
        EXPECT_EQ(CholeskySolve(a.data(), b.data(), n), c.expect);
        for (double v : b) EXPECT_EQ(v, 7.0);  // b unchanged
    }
}

TEST(LinalgTest, GivensRotations) {
    struct Case {
        double x, y, c, s, r;
    };
    // r takes the sign of the component of larger magnitude: (-4, 3) gives -5 but (-3, 4) gives
    // +5. The pair (0, 0) must still yield a proper rotation, c = 0 and s = 1, not a division by
    // zero.
    const Case cases[] = {{3, 4, 0.6, 0.8, 5}, {0, -2, 0, 1, -2}, {4, 3, 0.8, 0.6, 5}, {-4, 3, 0.8, -0.6, -5},
                          {-3, 4, -0.6, 0.8, 5}, {0, 0, 0, 1, 0}};
    for (const Case& c : cases) {
        GivensRotation g;
        GivensMake(&g, 1, c.x, 3, c.y);
        EXPECT_EQ(g.i, 1);
        EXPECT_EQ(g.j, 3);
        EXPECT_NEAR(g.c, c.c, 1e-15);
        EXPECT_NEAR(g.s, c.s, 1e-15);
        EXPECT_NEAR(g.r, c.r, 1e-15);
        // The pair sits at entries 1 and 3, matching the i and j given above. For (3, 4) the
        // rotation gives 0.6 * 3 + 0.8 * 4 = 5 and -0.8 * 3 + 0.6 * 4 = 0.
        double v[4] = {9, c.x, 9, c.y};
        ASSERT_EQ(GivensApplyVector(v, &g, 4), 0);
        EXPECT_NEAR(v[1], c.r, 1e-15);
        EXPECT_NEAR(v[3], 0, 1e-15);
        EXPECT_EQ(v[0], 9);
    }

    GivensRotation g;
    GivensMake(&g, 0, 3, 2, 4);
    double v[2] = {1, 2};
    EXPECT_EQ(GivensApplyVector(v, &g, 2), -1);  // j outside
    EXPECT_EQ(v[0], 1);
    // Column-major 3 x 2 matrix; rotate rows 0 and 2 from column 1 on.
    double a[6] = {1, 5, 3, 4, 6, 8};
    // Each call breaks one limit: first column 2 of 2 columns, then j = 2 with only 2 rows, then a
    // negative i. The successful call below relies on all three leaving a unchanged.
    EXPECT_EQ(GivensApplyColumns(a, &g, 3, 2, 2), -3);
    EXPECT_EQ(GivensApplyColumns(a, &g, 2, 2, 0), -2);
    GivensRotation bad = g;
    bad.i = -1;
    EXPECT_EQ(GivensApplyColumns(a, &bad, 3, 2, 0), -1);
    // Column 1 is a[3..5] = 4, 6, 8. Rows 0 and 2 become 8.8 and 1.6, while row 1 keeps its 6.
    ASSERT_EQ(GivensApplyColumns(a, &g, 3, 2, 1), 0);
    EXPECT_EQ(a[0], 1);  // column 0 untouched
    EXPECT_NEAR(a[3], 0.6 * 4 + 0.8 * 8, 1e-15);
    EXPECT_NEAR(a[5], -0.8 * 4 + 0.6 * 8, 1e-15);
    EXPECT_EQ(a[4], 6);
}

TEST(LinalgTest, JacobiWorkedCases) {
    double diag[9] = {3, 0, 0, 0, -1, 0, 0, 0, 2}, values[3], vectors[9];
    // With no off-diagonal entries there is nothing to rotate, so the values keep their diagonal
    // order and the vectors are exactly the identity.
    EigenSymJacobi(values, vectors, diag, 3);
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[1], -1);
    EXPECT_EQ(values[2], 2);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_EQ(vectors[k], identity[k]);

    double a[4] = {2, 1, 1, 2}, v2[4], l2[2];
    EigenSymJacobi(l2, v2, a, 2);
    // The solver does not sort, so the slot holding 3 is looked up first. Vector k is a column,
    // with components v2[k] and v2[2 + k]; for k = 1 - big the second index is 3 - big.
    const int big = l2[0] > l2[1] ? 0 : 1;
    EXPECT_NEAR(l2[big], 3, 1e-14);
    EXPECT_NEAR(l2[1 - big], 1, 1e-14);
    const double h = std::sqrt(0.5);
    geotest::expectParallel(P(v2[big], v2[2 + big]), P(h, h), 1e-14);
    geotest::expectParallel(P(v2[1 - big], v2[3 - big]), P(-h, h), 1e-14);

    double single[1] = {-4}, l1[1], v1[1];
    EigenSymJacobi(l1, v1, single, 1);
    EXPECT_EQ(l1[0], -4);
    EXPECT_EQ(v1[0], 1);
}

TEST(LinalgTest, JacobiReconstructsRandomSymmetricMatrices) {
    geotest::Rng rng(22);
    for (int n = 2; n <= 12; ++n) {
        for (int round = 0; round < 5; ++round) {
            const std::vector<double> a = randomSymmetric(rng, n);
            std::vector<double> work = a, values(n), v(size_t(n) * n);
            EigenSymJacobi(values.data(), v.data(), work.data(), n);
            // The rounding error grows with the size of the entries and with the order, so the
            // residual is measured against the largest entry times n.
            double scale = 0;
            for (double x : a) scale = std::max(scale, std::fabs(x));
            for (int k = 0; k < n; ++k) {
                for (int r = 0; r < n; ++r) {  // A v = lambda v
                    double av = 0;
                    for (int c = 0; c < n; ++c) av += a[r * n + c] * v[c * n + k];
                    EXPECT_NEAR(av, values[k] * v[r * n + k], 1e-11 * scale * n) << "n " << n;
                }
                // j runs over k as well, so unit length and mutual orthogonality are tested by the
                // same loop.
                for (int j = 0; j < n; ++j) {  // orthonormal columns
                    double dot = 0;
                    for (int r = 0; r < n; ++r) dot += v[r * n + k] * v[r * n + j];
                    EXPECT_NEAR(dot, k == j ? 1.0 : 0.0, 1e-12 * n);
                }
            }
        }
    }
}

TEST(LinalgTest, Sym3ValuesWorkedCasesAndAgainstJacobi) {
    struct Case {
        double a[9];
        double e[3];
    };
    // The slots hold largest, smallest, middle, so diag(3, 2, 1) is expected as 3, 1, 2. The
    // matrices with three equal values have no spread between eigenvalues, a case the usual
    // trigonometric formula cannot divide through.
    const Case cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 0}, {1, 0, 1}},
        {{5, 0, 0, 0, 5, 0, 0, 0, 5}, {5, 5, 5}},
        {{3, 0, 0, 0, 2, 0, 0, 0, 1}, {3, 1, 2}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        double e[3];
        EigenSym3Values(e, c.a);
        geotest::expectMatNear(e, c.e, 3, 1e-14);
    }

    geotest::Rng rng(23);
    for (int i = 0; i < 200; ++i) {
        const std::vector<double> a = randomSymmetric(rng, 3);
        std::vector<double> work = a;
        double e[3], ref[3], v[9];
        EigenSym3Values(e, a.data());
        // The slot order has to be checked here, because the sort below discards it.
        EXPECT_GE(e[0], e[2]);
        EXPECT_GE(e[2], e[1]);
        EigenSymJacobi(ref, v, work.data(), 3);
        std::sort(ref, ref + 3);
        std::sort(e, e + 3);
        geotest::expectMatNear(e, ref, 3, 1e-9);
    }
}

TEST(LinalgTest, Sym2Decomposition) {
    double v1, v2;
    Point3Dd a1, a2;
    const double diag[4] = {1, 0, 0, 3};
    ASSERT_EQ(EigenSym2(&v1, &a1, &v2, &a2, diag), 1);
    // The larger magnitude, 3, belongs to the y axis and comes first. The second axis is the first
    // turned a quarter to the left, (0, 1) to (-1, 0), which fixes its sign.
    EXPECT_EQ(v1, 3);
    EXPECT_EQ(v2, 1);
    expectNear(a1, P(0, 1, 0), 0);
    expectNear(a2, P(-1, 0, 0), 0);

    const double m[4] = {2, 1, 1, 2};
    ASSERT_EQ(EigenSym2(&v1, &a1, &v2, &a2, m), 1);
    EXPECT_NEAR(v1, 3, 1e-15);
    EXPECT_NEAR(v2, 1, 1e-15);
    const double h = std::sqrt(0.5);
    geotest::expectParallel(a1, P(h, h), 1e-15);
    geotest::expectParallel(a2, P(-h, h), 1e-15);

    geotest::Rng rng(24);
    for (int i = 0; i < 200; ++i) {
        const double p = rng.uniform(-5, 5), q = rng.uniform(-5, 5), r = rng.uniform(-5, 5);
        const double s[4] = {p, q, q, r};
        ASSERT_EQ(EigenSym2(&v1, &a1, &v2, &a2, s), 1);
        // The order is by magnitude, not by signed value: -4 comes before 3.
        EXPECT_GE(std::fabs(v1), std::fabs(v2));
        for (const auto& [value, axis] : {std::pair{v1, a1}, std::pair{v2, a2}}) {
            EXPECT_NEAR(p * axis.x + q * axis.y, value * axis.x, 1e-12);
            EXPECT_NEAR(q * axis.x + r * axis.y, value * axis.y, 1e-12);
            EXPECT_NEAR(axis.x * axis.x + axis.y * axis.y, 1, 1e-14);
            EXPECT_EQ(axis.z, 0);
        }
        EXPECT_NEAR(a1.x * a2.x + a1.y * a2.y, 0, 1e-12);
    }
}

TEST(LinalgTest, JacobiRecoversKnownSpectraWithRepeatsAndWideRange) {
    geotest::Rng rng(25);
    for (int n : {3, 8, 20}) {
        // A = Q diag(lambda) Q^T with Q orthonormal by Gram-Schmidt; every third
        // value is 5 (repeated), the others spread over 1e-6 .. 1e6 of either sign.
        std::vector<double> q(size_t(n) * n);
        for (double& x : q) x = rng.normal(1);
        for (int c = 0; c < n; ++c) {
            // The projection d is taken from the column as already reduced by the earlier k, which
            // loses less orthogonality than using the original column. It needs no division
            // because columns before c already have unit length.
            for (int k = 0; k < c; ++k) {
                double d = 0;
                for (int r = 0; r < n; ++r) d += q[r * n + c] * q[r * n + k];
                for (int r = 0; r < n; ++r) q[r * n + c] -= d * q[r * n + k];
            }
            double l = 0;
            for (int r = 0; r < n; ++r) l += q[r * n + c] * q[r * n + c];
            for (int r = 0; r < n; ++r) q[r * n + c] /= std::sqrt(l);
        }
        // For n = 8 the entries 0, 3 and 6 are 5; of the others, odd indices are positive and even
        // ones negative.
        std::vector<double> lambda(n);
        for (int i = 0; i < n; ++i)
            lambda[i] = i % 3 == 0 ? 5.0 : std::pow(10.0, rng.uniform(-6, 6)) * (i % 2 ? 1 : -1);
        std::vector<double> a(size_t(n) * n, 0.0);
        for (int r = 0; r < n; ++r)
            for (int c = r; c < n; ++c) {
                for (int k = 0; k < n; ++k) a[r * n + c] += q[r * n + k] * lambda[k] * q[c * n + k];
                // Mirroring the sum makes a exactly symmetric; computing both halves separately
                // could round them differently.
                a[c * n + r] = a[r * n + c];
            }
        std::vector<double> work = a, values(n), v(size_t(n) * n);
        EigenSymJacobi(values.data(), v.data(), work.data(), n);
        std::vector<double> got = values, want = lambda;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        for (int i = 0; i < n; ++i) EXPECT_NEAR(got[i], want[i], 1e-8) << "n " << n;  // 1e-14 of 1e6
        // The vectors of the repeated value 5 may be any orthonormal basis of its eigenspace, so
        // they are tested by A v = lambda v and not against the columns of q.
        for (int k = 0; k < n; ++k)
            for (int r = 0; r < n; ++r) {
                double av = 0;
                for (int c = 0; c < n; ++c) av += a[r * n + c] * v[c * n + k];
                EXPECT_NEAR(av, values[k] * v[r * n + k], 1e-8);
            }
    }
}
