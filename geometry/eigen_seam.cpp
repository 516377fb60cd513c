/*
 * Provides plane rotations that zero one entry of a pair, and an eigen-solver for symmetric
 * matrices built on the same idea. GivensMake fills a rotation, which the two apply functions then
 * use on a vector or on two matrix rows. EigenSymJacobi computes its own rotations and works on
 * the caller's matrix in place.
 */
#include "geometry/eigen_seam.h"

#include <cmath>

void GivensMake(GivensRotation* g, int i, double x, int j, double y) {
    g->i = i;
    g->j = j;
    if (x == 0.0) {
        g->c = 0;
        g->s = 1;
        g->r = y;
    } else if (std::fabs(x) > std::fabs(y)) {
        // Dividing by the larger component keeps |t| at most 1, so t * t cannot overflow. For x =
        // 4, y = 3: t = 0.75, h = 1.25, c = 0.8, s = 0.6, r = 5.
        const double t = y / x, h = std::sqrt(1 + t * t);
        g->c = 1 / h;
        g->s = t / h;
        g->r = x * h;
    } else {
        const double t = x / y, h = std::sqrt(1 + t * t);
        g->s = 1 / h;
        g->c = t / h;
        g->r = y * h;
    }
}

namespace {
void rotatePair(double* vi, double* vj, const GivensRotation* g) {
    // Both old values are needed for both results, so they are copied before either is
    // overwritten.
    const double a = *vi, b = *vj;
    *vi = g->c * a + g->s * b;
    *vj = -g->s * a + g->c * b;
}
}  // namespace

int GivensApplyVector(double* v, const GivensRotation* g, int n) {
    if (g->i < 0 || g->i >= n || g->j < 0 || g->j >= n) return -1;
    rotatePair(&v[g->i], &v[g->j], g);
    return 0;
}

int GivensApplyColumns(double* a, const GivensRotation* g, int rows, int columns, int first) {
    if (g->i < 0 || g->i >= rows) return -1;
    if (g->j < 0 || g->j >= rows) return -2;
    if (first < 0 || first >= columns) return -3;
    for (int c = first; c < columns; ++c) rotatePair(&a[g->i + rows * c], &a[g->j + rows * c], g);
    return 0;
}

void EigenSymJacobi(double* values, double* vectors, double* a, int n) {
    if (n < 1) return;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) vectors[r * n + c] = r == c;
    // Cyclic sweeps until the off-diagonal part vanishes to rounding.
    for (int sweep = 0; sweep < 100; ++sweep) {
        double off = 0, diag = 0;
        for (int i = 0; i < n; ++i) {
            diag += a[i * n + i] * a[i * n + i];
            for (int j = i + 1; j < n; ++j) off += a[i * n + j] * a[i * n + j];
        }
        // The test is relative to the diagonal; the separate zero check covers an all-zero matrix.
        if (off <= 1e-30 * diag || off == 0.0) break;
        for (int p = 0; p < n - 1; ++p) {
            for (int q = p + 1; q < n; ++q) {
                const double apq = a[p * n + q];
                if (apq == 0.0) continue;
                const double theta = (a[q * n + q] - a[p * n + p]) / (2 * apq);
                // The smaller root of t^2 + 2 theta t - 1 = 0 keeps the rotation within 45
                // degrees. For [[2, 1], [1, 2]], theta = 0 and t = 1, which leaves 1 and 3 on the
                // diagonal.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), s = t * c;
                for (int k = 0; k < n; ++k) {
                    const double akp = a[k * n + p], akq = a[k * n + q];
                    a[k * n + p] = c * akp - s * akq;
                    a[k * n + q] = s * akp + c * akq;
                }
                // This row pass must follow the complete column pass, because it works on the
                // entries that pass has just changed.
                for (int k = 0; k < n; ++k) {
                    const double apk = a[p * n + k], aqk = a[q * n + k];
                    a[p * n + k] = c * apk - s * aqk;
                    a[q * n + k] = s * apk + c * aqk;
                }
                // Applying the same rotation to the columns of vectors keeps column k paired with
                // values[k].
                for (int k = 0; k < n; ++k) {
                    const double vkp = vectors[k * n + p], vkq = vectors[k * n + q];
                    vectors[k * n + p] = c * vkp - s * vkq;
                    vectors[k * n + q] = s * vkp + c * vkq;
                }
            }
        }
    }
    for (int i = 0; i < n; ++i) values[i] = a[i * n + i];
}
