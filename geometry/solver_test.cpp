/*
 * These tests compare the solvers with answers known in advance: hand-made systems, random systems
 * built from a chosen solution, factors multiplied back and a line fit solved a second way. Since
 * the solvers overwrite their input, a test that needs the original values afterwards makes a copy
 * first. Refused sizes and singular matrices are checked through the return value and, in places,
 * through what stays or becomes zero in the output.
 */
#include "geometry/solver.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/geometry_testutil.h"

TEST(SolverTest, TwoByTwo) {
    // The zero in the first position forces the row exchange. The equations read y = 2 and x = 3,
    // and the exchange must not change the order of the unknowns in v.
    double r0[2] = {0, 1}, r1[2] = {1, 0};
    double* rows[2] = {r0, r1};
    double v[2] = {2, 3};
    EXPECT_EQ(SlvSolve2x2(rows, v), 1);
    EXPECT_EQ(rows[0], r1);  // the rows were exchanged
    EXPECT_DOUBLE_EQ(v[0], 3);
    EXPECT_DOUBLE_EQ(v[1], 2);

    // The second row is twice the first: after the exchange f = 0.5 and the second pivot is 2 -
    // 0.5 * 4 = 0.
    double s0[2] = {1, 2}, s1[2] = {2, 4};
    double* singular[2] = {s0, s1};
    double w[2] = {1, 1};
    EXPECT_EQ(SlvSolve2x2(singular, w), 0);
    // A zero first column fails at the first pivot, before w is used, so its leftover values do
    // not matter.
    double z0[2] = {0, 1}, z1[2] = {0, 2};
    double* zero[2] = {z0, z1};
    EXPECT_EQ(SlvSolve2x2(zero, w), 0);
}

namespace {
// A random well-conditioned system with a known solution.
void randomSystem(geotest::Random& random, double* a, double* x, double* b, int n) {
    for (int i = 0; i < n; ++i) {
        x[i] = random.uniform(-10, 10);
        // Adding n to the diagonal makes it outweigh the other n - 1 entries of its row, which
        // keeps the matrix far from singular.
        for (int j = 0; j < n; ++j) a[i * n + j] = random.uniform(-1, 1) + (i == j ? n : 0);
    }
    // A second loop is needed because each b[i] uses the complete x.
    for (int i = 0; i < n; ++i) {
        b[i] = 0;
        for (int j = 0; j < n; ++j) b[i] += a[i * n + j] * x[j];
    }
}
}  // namespace

TEST(SolverTest, QrSolveAgainstKnownSolutions) {
    double id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double* rows[3] = {id[0], id[1], id[2]};
    const double b[3] = {1, 2, 3};
    double x[3] = {-1, -1, -1};
    EXPECT_EQ(SlvSolve3x3Qr(x, rows, b), 1);
    EXPECT_DOUBLE_EQ(x[0], 1);
    EXPECT_DOUBLE_EQ(x[1], 2);
    EXPECT_DOUBLE_EQ(x[2], 3);

    // x still holds (1, 2, 3) from the solve above, so the zeros below show that a failure clears
    // it.
    double zeroColumn[3][3] = {{0, 1, 2}, {0, 3, 4}, {0, 5, 7}};
    double* zrows[3] = {zeroColumn[0], zeroColumn[1], zeroColumn[2]};
    EXPECT_EQ(SlvSolve3x3Qr(x, zrows, b), 0);
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[1], 0);
    EXPECT_EQ(x[2], 0);

    // Random systems: the solution comes back in its own order (the permutation is
    // the identity, set before it is read).
    geotest::Random random;
    for (int trial = 0; trial < 100; ++trial) {
        double a[9], known[3], rhs[3];
        randomSystem(random, a, known, rhs, 3);
        double* ar[3] = {a, a + 3, a + 6};
        ASSERT_EQ(SlvSolve3x3Qr(x, ar, rhs), 1);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], known[i], 1e-9);
    }
}

TEST(SolverTest, QrFactorsMultiplyBack) {
    geotest::Random random;
    const int n = 5;
    double a[n * n], copy[n * n], q[n * n], r[n * n];
    // The decomposition destroys a, so the product Q R is compared with this copy.
    for (int i = 0; i < n * n; ++i) copy[i] = a[i] = random.uniform(-3, 3);
    double *ar[n], *qr[n], *rr[n];
    for (int i = 0; i < n; ++i) {
        ar[i] = a + i * n;
        qr[i] = q + i * n;
        rr[i] = r + i * n;
    }
    int perm[n] = {0, 1, 2, 3, 4};
    ASSERT_EQ(SlvQrDecompose(qr, rr, perm, ar, n), 1);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(perm[i], i);
        for (int j = 0; j < n; ++j) {
            double qrij = 0, qtq = 0;
            for (int k = 0; k < n; ++k) {
                qrij += q[i * n + k] * r[k * n + j];
                qtq += q[k * n + i] * q[k * n + j];
            }
            EXPECT_NEAR(qrij, copy[i * n + j], 1e-12);
            EXPECT_NEAR(qtq, i == j ? 1 : 0, 1e-12);
            // Exact comparison works because entries below the diagonal are assigned 0.0, not
            // computed.
            if (j < i) {
                EXPECT_EQ(r[i * n + j], 0);
            }
        }
    }
    // The order is refused before any row is read, so the five-row arrays are enough.
    EXPECT_EQ(SlvQrDecompose(qr, rr, perm, ar, 21), 0);

    double upper[2][2] = {{2, 1}, {0, 0}};
    double* ur[2] = {upper[0], upper[1]};
    double rhs[2] = {3, 4};
    EXPECT_EQ(SlvBackSubstitute(rhs, ur, 2), 0);
    EXPECT_EQ(rhs[0], 3);
    // The failed call left rhs at (3, 4), so it serves again: 4 / 2 = 2, then (3 - 1 * 2) / 2 =
    // 0.5.
    upper[1][1] = 2;
    EXPECT_EQ(SlvBackSubstitute(rhs, ur, 2), 1);
    EXPECT_DOUBLE_EQ(rhs[1], 2);
    EXPECT_DOUBLE_EQ(rhs[0], 0.5);
}

TEST(SolverTest, GaussAgainstKnownSolutions) {
    geotest::Random random;
    // Size 1 skips the elimination loop and 20 is the largest order accepted.
    for (int n : {1, 2, 3, 7, 20}) {
        double a[400], known[20], b[20], x[20];
        randomSystem(random, a, known, b, n);
        double a2[400], b2[20];
        for (int i = 0; i < n * n; ++i) a2[i] = a[i];
        for (int i = 0; i < n; ++i) b2[i] = b[i];
        ASSERT_EQ(SlvGauss(x, a, b, n, 0), 1);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], known[i], 1e-9) << n;
        double last[2] = {-7, -7};
        ASSERT_EQ(SlvGauss(last, a2, b2, n, 1), 1);
        EXPECT_NEAR(last[0], known[n - 1], 1e-9);
        EXPECT_EQ(last[1], -7);  // only x[0] is written
    }
    double a[441] = {}, b[21] = {}, x[21];
    EXPECT_EQ(SlvGauss(x, a, b, 21, 0), 0);
    EXPECT_EQ(SlvGauss(x, nullptr, b, 3, 0), 0);
    EXPECT_EQ(SlvGauss(x, a, b, 0, 1), 0);
    double singular[4] = {1, 2, 2, 4}, rhs[2] = {1, 2};
    EXPECT_EQ(SlvGauss(x, singular, rhs, 2, 0), 0);
}

TEST(SolverTest, PivotAndColumnChoice) {
    double m[3][3] = {{1, 4, 0}, {-3, 2, 0}, {3, 1, 5}};
    double* rows[3] = {m[0], m[1], m[2]};
    EXPECT_EQ(SlvPivotRow(rows, 0, 3), 1);  // |-3| = |3|: the lower index
    EXPECT_EQ(SlvPivotRow(rows, 1, 3), 1);
    // The sums of squares are 19, 21 and 25; over the first two rows alone they are 10, 20 and 0.
    EXPECT_EQ(SlvColumnMaxNorm(rows, 0, 3, 3), 2);
    EXPECT_EQ(SlvColumnMaxNorm(rows, 0, 2, 3), 1);
}

TEST(SolverTest, LeastSquaresGivens) {
    // Rank deficient: columns (1, 1, 0) and (2, 2, 0).
    double a[6] = {1, 1, 0, 2, 2, 0};
    double b[3] = {1, 2, 3};
    // The second column is twice the first, so diagonal element 1 vanishes and the result is -1.
    EXPECT_EQ(SlvLeastSquaresGivens(a, b, 3, 2), -1);
    EXPECT_EQ(b[2], 0);

    // A fit of a line to noisy points against the normal equations solved here.
    geotest::Random random;
    const int m = 30;
    // am is column-major: the x values come first, then a column of ones, so bm[0] becomes the
    // slope and bm[1] the intercept.
    double am[m * 2], bm[m], sxx = 0, sx = 0, sxy = 0, sy = 0;
    for (int i = 0; i < m; ++i) {
        const double xi = random.uniform(-5, 5), yi = 3 * xi - 2 + random.uniform(-0.1, 0.1);
        am[i] = xi;
        am[i + m] = 1;
        bm[i] = yi;
        sxx += xi * xi;
        sx += xi;
        sxy += xi * yi;
        sy += yi;
    }
    ASSERT_EQ(SlvLeastSquaresGivens(am, bm, m, 2), 1);
    // Cramer's rule on the 2x2 normal equations gives the expected slope and intercept.
    const double det = sxx * m - sx * sx;
    EXPECT_NEAR(bm[0], (sxy * m - sx * sy) / det, 1e-10);
    EXPECT_NEAR(bm[1], (sxx * sy - sx * sxy) / det, 1e-10);
    for (int i = 2; i < m; ++i) EXPECT_EQ(bm[i], 0);

    // Square system: the exact solution.
    double sq[4] = {2, 1, 1, 3};  // columns (2, 1) and (1, 3)
    // The equations are 2x + y = 5 and x + 3y = 10, so x = 1 and y = 3.
    double sb[2] = {5, 10};
    ASSERT_EQ(SlvLeastSquaresGivens(sq, sb, 2, 2), 1);
    EXPECT_NEAR(sb[0], 1, 1e-12);
    EXPECT_NEAR(sb[1], 3, 1e-12);
    // Fewer equations than unknowns is refused.
    double wide[2] = {1, 1}, wb[1] = {1};
    EXPECT_EQ(SlvLeastSquaresGivens(wide, wb, 1, 2), 0);
}

TEST(SolverTest, SingularThreeByThree) {
    const double twoEqualRows[9] = {1, 2, 3, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Mat3IsSingular(twoEqualRows), 1);
    // The product 1e-300 is still a nonzero double, so small entries alone do not make the matrix
    // singular.
    const double tiny[9] = {1e-100, 0, 0, 0, 1e-100, 0, 0, 0, 1e-100};
    EXPECT_EQ(Mat3IsSingular(tiny), 0);
    const double rotation[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(Mat3IsSingular(rotation), 0);
}
