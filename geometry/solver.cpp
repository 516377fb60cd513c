/*
 * Each solver reduces its matrix to triangular form and then substitutes backwards from the last
 * unknown. The 3x3 solve chains SlvQrDecompose, a product with the transposed Q and
 * SlvBackSubstitute, while SlvGauss takes its pivots from SlvPivotRow and substitutes on its own.
 * The least-squares solver works on column-major data, the others on rows. Nothing is kept between
 * calls. A solve that fails midway can leave its matrix and right side partly reduced.
 */
#include "geometry/solver.h"

#include <cmath>

#include "geometry/linalg.h"
#include "geometry/numeric.h"

int SlvSolve2x2(double** rows, double* v) {
    // The larger entry becomes the pivot, so |f| stays at most 1. Only the row pointers move, and
    // v must move with them: rows (0, 1), (1, 0) with v = (2, 3) become (1, 0), (0, 1) with (3,
    // 2).
    if (std::fabs(rows[1][0]) > std::fabs(rows[0][0])) {
        SwapPointer(reinterpret_cast<void**>(&rows[0]), reinterpret_cast<void**>(&rows[1]));
        SwapDouble(&v[0], &v[1]);
    }
    const double p = rows[0][0];
    if (p == 0.0) return 0;
    const double f = rows[1][0] / p;
    rows[1][1] -= f * rows[0][1];
    v[1] -= f * v[0];
    if (rows[1][1] == 0.0) return 0;
    v[1] /= rows[1][1];
    v[0] = (v[0] - v[1] * rows[0][1]) / rows[0][0];
    return 1;
}

int SlvQrDecompose(double** q, double** r, int* perm, double** a, int n) {
    (void)perm;
    if (n < 1 || n > kSlvMaxOrder) return 0;
    double c[kSlvMaxOrder], d[kSlvMaxOrder];
    for (int k = 0; k < n; ++k) {
        double s = 0;
        // Scaling by the largest entry keeps the sum of squares from overflowing or underflowing.
        for (int i = k; i < n; ++i) s = std::fmax(s, std::fabs(a[i][k]));
        if (s == 0.0) return 0;
        double sum = 0;
        for (int i = k; i < n; ++i) {
            a[i][k] /= s;
            sum += a[i][k] * a[i][k];
        }
        // sigma takes the sign of a[k][k], so the addition below cannot cancel. Column (3, 4)
        // gives s = 4, scaled (0.75, 1), sigma = 1.25, c = 2.5 and d = -5, the column's length
        // with the opposite sign.
        const double sigma = a[k][k] < 0 ? -std::sqrt(sum) : std::sqrt(sum);
        a[k][k] += sigma;
        c[k] = sigma * a[k][k];
        d[k] = -s * sigma;
        // Column k itself is skipped: its reduced diagonal is d[k], and its storage now holds the
        // reflection vector needed later for Q.
        for (int j = k + 1; j < n; ++j) {
            double dot = 0;
            for (int i = k; i < n; ++i) dot += a[i][k] * a[i][j];
            const double tau = dot / c[k];
            for (int i = k; i < n; ++i) a[i][j] -= tau * a[i][k];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) r[i][j] = i == j ? d[i] : (j > i ? a[i][j] : 0.0);
    // Q = H0 H1 ... H(n-1): the reflections applied to the identity, the last first.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) q[i][j] = i == j;
    for (int k = n - 1; k >= 0; --k) {
        // Columns left of k are still zero in rows k and below, so starting at k loses nothing.
        for (int j = k; j < n; ++j) {
            double dot = 0;
            for (int i = k; i < n; ++i) dot += a[i][k] * q[i][j];
            const double tau = dot / c[k];
            for (int i = k; i < n; ++i) q[i][j] -= tau * a[i][k];
        }
    }
    return 1;
}

int SlvBackSubstitute(double* x, double** r, int n) {
    for (int i = 0; i < n; ++i)
        if (r[i][i] == 0.0) return 0;
    for (int i = n - 1; i >= 0; --i) {
        double sum = x[i];
        for (int j = i + 1; j < n; ++j) sum -= r[i][j] * x[j];
        x[i] = sum / r[i][i];
    }
    return 1;
}

int SlvSolve3x3Qr(double* x, double** a, const double* b) {
    double qData[3][3], rData[3][3];
    double* q[3] = {qData[0], qData[1], qData[2]};
    double* r[3] = {rData[0], rData[1], rData[2]};
    // The decomposition keeps the column order: the permutation is the identity.
    int perm[3] = {0, 1, 2};
    if (!SlvQrDecompose(q, r, perm, a, 3)) {
        x[0] = x[1] = x[2] = 0.0;
        return 0;
    }
    double y[3];
    // Q is orthogonal, so A x = b turns into R x = Q^T b.
    for (int i = 0; i < 3; ++i) y[i] = q[0][i] * b[0] + q[1][i] * b[1] + q[2][i] * b[2];
    if (!SlvBackSubstitute(y, r, 3)) {
        x[0] = x[1] = x[2] = 0.0;
        return 0;
    }
    for (int i = 0; i < 3; ++i) x[perm[i]] = y[i];
    return 1;
}

int SlvPivotRow(double** rows, int k, int n) {
    int best = k;
    for (int i = k + 1; i < n; ++i)
        if (std::fabs(rows[i][k]) > std::fabs(rows[best][k])) best = i;
    return best;
}

int SlvColumnMaxNorm(double** rows, int col, int rowCount, int n) {
    int best = col;
    // Starting below zero lets an all-zero column win, so col is returned when every candidate is
    // zero.
    double bestNorm = -1;
    for (int j = col; j < n; ++j) {
        double norm = 0;
        for (int i = 0; i < rowCount; ++i) norm += rows[i][j] * rows[i][j];
        if (norm > bestNorm) {
            best = j;
            bestNorm = norm;
        }
    }
    return best;
}

int SlvGauss(double* x, double* a, double* b, int n, int lastOnly) {
    if (!a || n < 1 || n > kSlvMaxOrder) return 0;
    double* rows[kSlvMaxOrder];
    for (int i = 0; i < n; ++i) rows[i] = a + i * n;
    for (int k = 0; k < n - 1; ++k) {
        const int p = SlvPivotRow(rows, k, n);
        if (p != k) {
            // Entries left of column k are already zero in both rows and need no exchange.
            for (int j = k; j < n; ++j) SwapDouble(&rows[k][j], &rows[p][j]);
            SwapDouble(&b[k], &b[p]);
        }
        if (rows[k][k] == 0.0) return 0;
        for (int i = k + 1; i < n; ++i) {
            if (rows[i][k] == 0.0) continue;
            const double f = rows[i][k] / rows[k][k];
            rows[i][k] = 0;
            for (int j = k + 1; j < n; ++j) rows[i][j] -= f * rows[k][j];
            b[i] -= f * b[k];
        }
    }
    // Elimination stops before the last row, so its pivot is first tested here; this also covers n
    // = 1.
    for (int i = 0; i < n; ++i)
        if (rows[i][i] == 0.0) return 0;
    if (lastOnly) {
        x[0] = b[n - 1] / rows[n - 1][n - 1];
        return 1;
    }
    for (int i = n - 1; i >= 0; --i) {
        double sum = b[i];
        for (int j = i + 1; j < n; ++j) sum -= rows[i][j] * x[j];
        x[i] = sum / rows[i][i];
    }
    return 1;
}

int SlvLeastSquaresGivens(double* a, double* b, int m, int n) {
    if (n < 1 || m < n) return 0;
    auto at = [a, m](int i, int j) -> double& { return a[i + m * j]; };
    // In a square matrix the last column has nothing below its diagonal to clear.
    const int lastColumn = m == n ? n - 1 : n;
    for (int j = 0; j < lastColumn; ++j) {
        // Going upwards over neighbouring rows keeps earlier columns zero, since both rows already
        // hold zeros there.
        for (int i = m - 1; i > j; --i) {
            GivensRotation g;
            GivensMake(&g, i - 1, at(i - 1, j), i, at(i, j));
            at(i - 1, j) = g.r;
            at(i, j) = 0;
            if (j < n - 1) GivensApplyColumns(a, &g, m, n, j + 1);
            GivensApplyVector(b, &g, m);
        }
    }
    double largest = 0;
    for (int k = 0; k < n; ++k) largest = std::fmax(largest, std::fabs(at(k, k)));
    int result = 1;
    for (int k = n - 1; k >= 0; --k) {
        // On this exit b[k+1..n-1] is solved, while b[0..k] still holds the rotated right side.
        if (std::fabs(at(k, k)) <= 2.220446049250313e-16 * largest) {
            result = -k;
            break;
        }
        double sum = b[k];
        for (int i = k + 1; i < n; ++i) sum -= b[i] * at(k, i);
        b[k] = sum / at(k, k);
    }
    for (int i = n; i < m; ++i) b[i] = 0;
    return result;
}

int Mat3IsSingular(const double* m) {
    const double det = m[0] * m[4] * m[8] + m[3] * m[7] * m[2] + m[1] * m[5] * m[6] - m[2] * m[4] * m[6] -
                       m[1] * m[3] * m[8] - m[0] * m[7] * m[5];
    return det == 0.0;
}
