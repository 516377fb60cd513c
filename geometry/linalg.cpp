/*
 * Solves small dense problems in the caller's buffers: dot products, Cholesky systems, Givens
 * rotations and symmetric eigenproblems. CholeskyFactor must succeed before CholeskySubstitute can
 * use its result, and CholeskySolve chains the two. EigenSymJacobi handles any size by repeated
 * calls to jacobiRotate, while the 2 x 2 and 3 x 3 solvers use closed formulas and leave their
 * input unchanged.
 */
#include "geometry/linalg.h"

#include <cmath>

double DotN(const double* a, const double* b, int n) {
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += a[k] * b[k];
    return sum;
}

// ---- Cholesky -------------------------------------------------------------------

int CholeskyFactor(double* a, int n) {
    // Reads the upper triangle and writes L into the lower one and the diagonal. Starting j at i
    // sets the pivot before the entries below it are divided by it. [[4, 2], [2, 5]] gives L =
    // [[2, 0], [1, 2]].
    for (int i = 0; i < n; ++i) {
        double pivot = 0;
        for (int j = i; j < n; ++j) {
            double b = a[i * n + j];
            for (int k = 0; k < i; ++k) b -= a[i * n + k] * a[j * n + k];
            // A refused pivot returns -i, which is 0 for the first row, so success has to be
            // tested as > 0.
            if (j == i) {
                // !(b > 0) also refuses a NaN sum, which would spread through L.
                if (!(b > 0.0)) return -i;
                pivot = std::sqrt(b);
            } else {
                a[j * n + i] = b / pivot;
            }
        }
        a[i * n + i] = pivot;
    }
    return 1;
}

// Solves L y = b from the top, then L^T x = y from the bottom, both inside b. The second loop
// reads l[j * n + i], the lower triangle taken as its transpose. With the L above and b = (8, 8),
// y = (4, 2) and x = (1.5, 1).
void CholeskySubstitute(double* b, const double* l, int n) {
    for (int i = 0; i < n; ++i) {
        double x = b[i];
        for (int j = 0; j < i; ++j) x -= l[i * n + j] * b[j];
        b[i] = x / l[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double x = b[i];
        for (int j = i + 1; j < n; ++j) x -= l[j * n + i] * b[j];
        b[i] = x / l[i * n + i];
    }
}

// When the factorisation fails, b is unchanged but a may already be partly overwritten.
int CholeskySolve(double* a, double* b, int n) {
    const int result = CholeskyFactor(a, n);
    if (result > 0) CholeskySubstitute(b, a, n);
    return result;
}

// ---- Givens rotations -------------------------------------------------------------

void GivensMake(GivensRotation* out, int i, double x, int j, double y) {
    out->i = i;
    out->j = j;
    if (x == 0.0) {
        out->c = 0;
        out->s = 1;
        out->r = y;
    } else if (std::fabs(x) > std::fabs(y)) {
        const double t = y / x, g = std::sqrt(1 + t * t);
        out->c = 1 / g;
        out->s = t / g;
        out->r = x * g;
    } else {
        // x is not 0 here and |y| is at least |x|, so the division is defined. r takes the sign of
        // y.
        const double t = x / y, g = std::sqrt(1 + t * t);
        out->s = 1 / g;
        out->c = t / g;
        out->r = y * g;
    }
}

int GivensApplyVector(double* v, const GivensRotation* g, int n) {
    if (g->i < 0 || g->i >= n || g->j < 0 || g->j >= n) return -1;
    const double vi = v[g->i], vj = v[g->j];
    v[g->i] = g->c * vi + g->s * vj;
    v[g->j] = -g->s * vi + g->c * vj;
    return 0;
}

int GivensApplyColumns(double* a, const GivensRotation* g, int rows, int columns, int firstColumn) {
    if (g->i < 0 || g->i >= rows) return -1;
    if (g->j < 0 || g->j >= rows) return -2;
    if (firstColumn < 0 || firstColumn >= columns) return -3;
    for (int c = firstColumn; c < columns; ++c) {
        // Widening before the multiplication keeps the offset of a large matrix from overflowing
        // int.
        double* col = a + int64_t(rows) * c;
        const double xi = col[g->i], xj = col[g->j];
        col[g->i] = g->c * xi + g->s * xj;
        col[g->j] = -g->s * xi + g->c * xj;
    }
    return 0;
}

// ---- eigen-solvers -----------------------------------------------------------------

namespace {

// Rotates the pair (i, j) of the upper triangle of a and the columns i, j of v
// so that a[i][j] becomes 0.
void jacobiRotate(double* a, double* v, int n, int i, int j) {
    double& aii = a[i * n + i];
    double& ajj = a[j * n + j];
    double& aij = a[i * n + j];
    const double t = (aii - ajj) * 0.5 / aij;
    // The smaller root of u^2 + 2tu - 1 = 0, u = -t + sign(t) sqrt(t^2 + 1), in
    // the form that neither cancels nor overflows for large t.
    const double sign = t < 0 ? -1.0 : 1.0;
    const double u = sign / (std::fabs(t) + std::sqrt(t * t + 1));
    const double s2 = u * u / (u * u + 1), c2 = 1 - s2;
    const double s = std::copysign(std::sqrt(s2), u), c = std::sqrt(c2);
    // aii, ajj and aij refer into a, so the old values are saved before the first write. For [[2,
    // 2], [2, 5]], t = -0.75, u = -0.5 and s2 = 0.2, giving a diagonal of 1 and 6.
    const double oldI = aii, oldJ = ajj, oldIJ = aij;
    aii = oldI * c2 + oldJ * s2 + oldIJ * 2 * s * c;
    ajj = oldI * s2 + oldJ * c2 - oldIJ * 2 * s * c;
    aij = 0;
    a[j * n + i] = 0;
    for (int k = 0; k < n; ++k) {
        if (k == i || k == j) continue;
        // Picks whichever of the two mirrored entries lies in the upper triangle. With i = 0, j =
        // 2, k = 1 these are a[0][1] and a[1][2].
        double& ki = k < i ? a[k * n + i] : a[i * n + k];
        double& kj = k < j ? a[k * n + j] : a[j * n + k];
        const double oldKi = ki, oldKj = kj;
        ki = oldKi * c + oldKj * s;
        kj = -oldKi * s + oldKj * c;
    }
    for (int k = 0; k < n; ++k) {
        const double vi = v[k * n + i], vj = v[k * n + j];
        v[k * n + i] = vi * c + vj * s;
        v[k * n + j] = -vi * s + vj * c;
    }
}

}  // namespace

void EigenSymJacobi(double* values, double* vectors, double* a, int n) {
    if (n < 1) return;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) vectors[r * n + c] = r == c ? 1.0 : 0.0;
    double off = 0;
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) off += a[i * n + j] * a[i * n + j];
    // Starts at the norm of the whole off-diagonal part. A diagonal matrix gives 0 and skips the
    // loop; otherwise 16 reductions by ten bring thr below eps and end it.
    double thr = std::sqrt(2 * off);
    const double eps = thr * 2.220446049250313e-16;
    double maxoff = thr + 1;
    while (thr > eps) {
        thr /= 10;
        // No entry reached this threshold in the last scan, so the pass is skipped and thr shrinks
        // again. The initial maxoff of thr + 1 makes sure the first pass runs.
        if (thr > maxoff) continue;
        maxoff = 0;
        for (int i = 0; i < n - 1; ++i) {
            for (int j = i + 1; j < n; ++j)
                if (std::fabs(a[i * n + j]) >= thr) jacobiRotate(a, vectors, n, i, j);
            for (int k = 0; k < n; ++k)
                if (k != i && std::fabs(a[i * n + k]) > maxoff) maxoff = std::fabs(a[i * n + k]);
        }
    }
    for (int k = 0; k < n; ++k) values[k] = a[k * n + k];
}

// Shifts the matrix by its mean diagonal q and solves the cubic by angles. As phi lies between 0
// and pi / 3, the order is largest, smallest, middle: diag(1, 2, 3) gives 3, 1, 2.
void EigenSym3Values(double* values, const double* a) {
    const double q = (a[0] + a[4] + a[8]) / 3;
    double b[9];
    for (int k = 0; k < 9; ++k) b[k] = a[k] - (k % 4 == 0 ? q : 0.0);
    const double h = (b[0] * b[4] * b[8] + 2 * b[1] * b[2] * b[5] - b[0] * b[5] * b[5] - b[4] * b[2] * b[2] -
                      b[8] * b[1] * b[1]) /
                     2;
    double p = 0;
    for (double x : b) p += x * x;
    p /= 6;
    const double bigP = std::pow(p, 1.5);
    const double pi = 3.141592653589793;
    double phi;
    // Rounding can push h / bigP just outside the range of acos, and a multiple of the identity
    // makes both 0. This branch covers both cases without dividing.
    if (std::fabs(bigP) <= std::fabs(h))
        phi = h >= 0 ? 0.0 : pi / 3;
    else
        phi = std::acos(h / bigP) / 3;
    const double r = std::sqrt(p), cp = std::cos(phi), sp = std::sqrt(3.0) * std::sin(phi);
    values[0] = q + 2 * r * cp;
    values[1] = q - r * (cp + sp);
    values[2] = q - r * (cp - sp);
}

int EigenSym2(double* value1, Point3Dd* axis1, double* value2, Point3Dd* axis2, const double* m) {
    const double m00 = m[0], m01 = m[1], m11 = m[3];
    const double a = (m00 + m11) / 2;
    double d = a * a - (m00 * m11 - m01 * m01);
    // Mathematically d is a sum of squares; only rounding can make it negative, and the square
    // root would then be NaN.
    if (d < 0) d = 0;
    d = std::sqrt(d);
    const double l1 = a + d, l2 = a - d;
    double x1, y1, x2, y2;
    if (m01 == 0.0) {
        if (m00 >= m11) {
            x1 = 1, y1 = 0, x2 = 0, y2 = 1;
        } else {
            x1 = 0, y1 = 1, x2 = 1, y2 = 0;
        }
    } else if (std::fabs(l1 - m11) <= std::fabs(l1 - m00)) {
        // Both branches build the vectors from the larger of the two differences, which loses less
        // to cancellation. [[2, 2], [2, 5]] has l1 = 6, l2 = 1 and yields (2, 4) and (-4, 2).
        x1 = m01, y1 = l1 - m00, x2 = l2 - m11, y2 = m01;
    } else {
        x1 = l1 - m11, y1 = m01, x2 = m01, y2 = l2 - m00;
    }
    if (x1 * y2 - y1 * x2 < 0) x2 = -x2, y2 = -y2;
    const double n1 = std::sqrt(x1 * x1 + y1 * y1), n2 = std::sqrt(x2 * x2 + y2 * y2);
    if (n1 == 0.0 || n2 == 0.0) return 0;
    const Point3Dd u1 = {x1 / n1, y1 / n1, 0}, u2 = {x2 / n2, y2 / n2, 0};
    // The order is by magnitude, not by value: eigenvalues 1 and -3 return -3 first.
    if (std::fabs(l1) < std::fabs(l2)) {
        *value1 = l2, *axis1 = u2, *value2 = l1, *axis2 = u1;
    } else {
        *value1 = l1, *axis1 = u1, *value2 = l2, *axis2 = u2;
    }
    return 1;
}
