/*
 * Builds, compares, multiplies and inverts row-major rotation and affine matrices, and moves
 * arrays of points through them. The 3x3 constructors fill their output through setRows, both
 * Rotate functions share rotateRows, and point transforms go through applyLinear, where a stride
 * of 3 or 4 selects the Mat3 or Mat34 layout. Products and rotations finish in a local matrix that
 * is copied out last, which is what lets the output also be an input.
 */
#include "geometry/matrix.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "geometry/vector.h"

namespace {

void setRows(Mat3* out, double a, double b, double c, double d, double e, double f, double g, double h, double i) {
    const double v[9] = {a, b, c, d, e, f, g, h, i};
    std::memcpy(out->m, v, sizeof v);
}

// rows = r * rows for a block of three rows of `columns` doubles each, stored
// with the given row stride.
void leftMultiply(double* rows, int columns, int stride, const Mat3& r) {
    for (int c = 0; c < columns; ++c) {
        // The whole column is read before any of it is written; otherwise the second row would be
        // computed from an already turned first row.
        const double x = rows[c], y = rows[stride + c], z = rows[2 * stride + c];
        rows[c] = r.m[0] * x + r.m[1] * y + r.m[2] * z;
        rows[stride + c] = r.m[3] * x + r.m[4] * y + r.m[5] * z;
        rows[2 * stride + c] = r.m[6] * x + r.m[7] * y + r.m[8] * z;
    }
}

// Rx(a) Ry(b) Rz(c) applied on the left of a block of three rows; a zero angle
// is skipped.
void rotateRows(double* rows, int columns, int stride, double a, double b, double c) {
    Mat3 r;
    // Each step multiplies from the left, so the rightmost factor Rz has to go first and Rx last;
    // another order gives a different rotation.
    if (c != 0.0) {
        Mat3RotZ(&r, c);
        leftMultiply(rows, columns, stride, r);
    }
    if (b != 0.0) {
        const double cb = std::cos(b), sb = std::sin(b);
        setRows(&r, cb, 0, sb, 0, 1, 0, -sb, 0, cb);
        leftMultiply(rows, columns, stride, r);
    }
    if (a != 0.0) {
        const double ca = std::cos(a), sa = std::sin(a);
        setRows(&r, 1, 0, 0, 0, ca, -sa, 0, sa, ca);
        leftMultiply(rows, columns, stride, r);
    }
}

// Applies just the 3x3 part; with stride 4 the fourth entry of each row is passed over and
// Mat34ApplyPoints adds it. The copy q keeps the old coordinates while p is overwritten.
void applyLinear(Point3Dd* p, const double* m, int stride) {
    const Point3Dd q = *p;
    p->x = m[0] * q.x + m[1] * q.y + m[2] * q.z;
    p->y = m[stride] * q.x + m[stride + 1] * q.y + m[stride + 2] * q.z;
    p->z = m[2 * stride] * q.x + m[2 * stride + 1] * q.y + m[2 * stride + 2] * q.z;
}

}  // namespace

// ---- construction of Mat3 ----------------------------------------------------

void Mat3Identity(Mat3* out) { setRows(out, 1, 0, 0, 0, 1, 0, 0, 0, 1); }

void Mat3RotZ(Mat3* out, double a) {
    const double c = std::cos(a), s = std::sin(a);
    setRows(out, c, -s, 0, s, c, 0, 0, 0, 1);
}

void Mat3FromQuaternion(Mat3* out, double w, double x, double y, double z) {
    setRows(out, 1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * w * z, 2 * x * z + 2 * w * y,  //
            2 * x * y + 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * w * x,      //
            2 * x * z - 2 * w * y, 2 * y * z + 2 * w * x, 1 - 2 * x * x - 2 * y * y);
}

// For p0 = (1, 1, 1), p1 = (3, 1, 1), p2 = (7, 4, 1): u = (1, 0, 0), the offset 6 along u puts the
// foot at (7, 1, 1), v = (0, 1, 0) and w = (0, 0, 1), which is the identity.
int Mat3FromThreePoints(Mat3* out, const Point3Dd* p0, const Point3Dd* p1, const Point3Dd* p2) {
    Point3Dd u, v, w, d, foot;
    if (VecUnitDir(&u, p1, p0) == 0.0) return 0;
    VecSub(&d, p2, p0);
    VecAddScaled(&foot, p0, &u, VecDot(&d, &u));
    // p2 on the line: its distance to the foot is 0, or, for coordinates that
    // are not exact binary fractions, within the rounding of the points.
    const double size = std::fmax(VecLength(p0), std::fmax(VecLength(p1), VecLength(p2)));
    // The bound grows with the largest distance from the origin: about 1.4e-14 for points at
    // distance 1, about 1e-7 for coordinates around 7.3 million.
    if (VecUnitDir(&v, p2, &foot) <= 64 * DBL_EPSILON * size) return 0;
    VecCross(&w, &u, &v);
    if (!VecNormalize(&w)) return 0;
    setRows(out, u.x, v.x, w.x, u.y, v.y, w.y, u.z, v.z, w.z);
    return 1;
}

void Mat3FromNormal(Mat3* out, const Point3Dd* n) {
    constexpr double kPoleGap = 3.8077e-05;
    // The two pole tests also catch n.z beyond 1 or -1, so the root below is taken of a positive
    // number and b stays above 0.0087.
    if (1.0 - n->z < kPoleGap) {
        Mat3Identity(out);
    } else if (n->z + 1.0 < kPoleGap) {
        setRows(out, 1, 0, 0, 0, -1, 0, 0, 0, -1);
    } else {
        // For a unit n, b is the length of its horizontal part; the first column is (-n.y, n.x, 0)
        // / b and the second is n x first column, which makes the frame right-handed.
        const double b = std::sqrt(1.0 - n->z * n->z);
        setRows(out, -n->y / b, -n->z * n->x / b, n->x,  //
                n->x / b, -n->z * n->y / b, n->y,        //
                0, b, n->z);
    }
}

void Mat3FromMat34(Mat3* out, const Mat34* a) {
    const double* s = a->m;
    setRows(out, s[0], s[1], s[2], s[4], s[5], s[6], s[8], s[9], s[10]);
}

// As rows are view axes, (x, y, z) becomes (x, z, -y): the viewer stands on the -y side and depth
// grows towards them.
void Mat3ViewFront(Mat3* out) { setRows(out, 1, 0, 0, 0, 0, 1, 0, -1, 0); }
void Mat3ViewRight(Mat3* out) { setRows(out, 0, 1, 0, 0, 0, 1, 1, 0, 0); }
void Mat3ViewLeft(Mat3* out) { setRows(out, 0, -1, 0, 0, 0, 1, -1, 0, 0); }
void Mat3ViewBack(Mat3* out) { setRows(out, -1, 0, 0, 0, 0, 1, 0, 1, 0); }
void Mat3ViewBottom(Mat3* out) { setRows(out, 1, 0, 0, 0, -1, 0, 0, 0, -1); }

namespace {
const double kIsoH = 0.5 * std::sqrt(2.0);
const double kIsoS = std::sqrt(0.16666666666666666);
const double kIsoT = std::sqrt(3.0) / 3.0;
}  // namespace

void Mat3ViewIso(Mat3* out) {
    setRows(out, kIsoH, -kIsoH, 0, kIsoS, kIsoS, 2 * kIsoS, -kIsoT, -kIsoT, kIsoT);
}

void Mat3ViewRightIso(Mat3* out) {
    setRows(out, kIsoH, kIsoH, 0, -kIsoS, kIsoS, 2 * kIsoS, kIsoT, -kIsoT, kIsoT);
}

// ---- access, tests and algebra of Mat3 ------------------------------------------

void Mat3GetColumn(Point3Dd* out, const Mat3* m, int k) { *out = {m->m[k], m->m[3 + k], m->m[6 + k]}; }

void Mat3GetRow(Point3Dd* out, const Mat3* m, int k) { *out = {m->m[3 * k], m->m[3 * k + 1], m->m[3 * k + 2]}; }

void Mat3SetRow(Mat3* m, int k, double x, double y, double z) {
    if (!m || k < 0 || k > 2) return;
    m->m[3 * k] = x;
    m->m[3 * k + 1] = y;
    m->m[3 * k + 2] = z;
}

int Mat3IsIdentity(const Mat3* m) {
    Mat3 id;
    Mat3Identity(&id);
    return Mat3Equal(m, &id);
}

int Mat3Equal(const Mat3* a, const Mat3* b) {
    for (int i = 0; i < 9; ++i)
        if (a->m[i] != b->m[i]) return 0;
    return 1;
}

// The length test works on squares, so a column may be off by about 5e-11 in length. The
// determinant's sign is not looked at: a reflection such as diag(1, 1, -1) passes too.
int Mat3IsOrthonormal(const Mat3* m) {
    constexpr double kTol = 1e-10;
    Point3Dd col[3];
    for (int k = 0; k < 3; ++k) Mat3GetColumn(&col[k], m, k);
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(VecDot(&col[i], &col[i]) - 1.0) > kTol) return 0;
        for (int j = i + 1; j < 3; ++j)
            if (std::fabs(VecDot(&col[i], &col[j])) > kTol) return 0;
    }
    return 1;
}

void Mat3Mul(Mat3* out, const Mat3* a, const Mat3* b) {
    Mat3 c;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c.m[3 * r + k] = a->m[3 * r] * b->m[k] + a->m[3 * r + 1] * b->m[3 + k] + a->m[3 * r + 2] * b->m[6 + k];
    *out = c;
}

void Mat3NormaliseColumns(Mat3* dst, const Mat3* src) {
    for (int k = 0; k < 3; ++k) {
        Point3Dd col;
        Mat3GetColumn(&col, src, k);
        const double length = VecLength(&col);
        if (length == 0.0) continue;
        for (int r = 0; r < 3; ++r) dst->m[3 * r + k] = src->m[3 * r + k] / length;
    }
}

// In place, m[3] would be overwritten with m[1] before m[1] could take its old value, and the
// lower triangle would be lost.
void Mat3Transpose(Mat3* dst, const Mat3* src) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) dst->m[3 * c + r] = src->m[3 * r + c];
}

double Mat3Minor(const Mat3* m, int r, int c) {
    if (r < 0 || r > 2 || c < 0 || c > 2) return 0;
    const int r1 = r == 0 ? 1 : 0, r2 = r == 2 ? 1 : 2;
    const int c1 = c == 0 ? 1 : 0, c2 = c == 2 ? 1 : 2;
    const double* a = m->m;
    return a[3 * r1 + c1] * a[3 * r2 + c2] - a[3 * r1 + c2] * a[3 * r2 + c1];
}

void Mat3Inverse(Mat3* dst, const Mat3* src) {
    const double* a = src->m;
    const double det = a[0] * a[4] * a[8] + a[3] * a[7] * a[2] + a[1] * a[5] * a[6] - a[6] * a[4] * a[2] -
                       a[3] * a[1] * a[8] - a[7] * a[5] * a[0];
    // Only an exact 0 falls back; a nearly singular matrix is divided by its tiny determinant and
    // gets huge entries. The caller cannot tell this identity from a true inverse.
    if (det == 0.0) {
        Mat3Identity(dst);
        return;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double sign = (i + j) % 2 ? -1.0 : 1.0;
            // The indices are swapped, (j, i) for entry (i, j), which transposes the cofactors.
            // Since src is still read here, writing into it would spoil later entries.
            dst->m[3 * i + j] = sign * Mat3Minor(src, j, i) / det;
        }
}

void Mat3Rotate(Mat3* dst, const Mat3* src, double a, double b, double c) {
    Mat3 work = *src;
    rotateRows(work.m, 3, 3, a, b, c);
    *dst = work;
}

int64_t Mat3ApplyPoints(Point3Dd* points, const Mat3* m, int64_t n) {
    for (int64_t i = 0; i < n; ++i) applyLinear(&points[i], m->m, 3);
    return n;
}

int64_t Mat3ApplyInversePoints(Point3Dd* points, const Mat3* m, int64_t n) {
    Mat3 inverse;
    // The inverse is built once for all n points. A singular M yields the identity, so the points
    // then stay where they are.
    if (Mat3IsOrthonormal(m))
        Mat3Transpose(&inverse, m);
    else
        Mat3Inverse(&inverse, m);
    return Mat3ApplyPoints(points, &inverse, n);
}

// ---- Mat34 -------------------------------------------------------------------

void Mat34Identity(Mat34* out) {
    std::memset(out->m, 0, sizeof out->m);
    out->m[0] = out->m[5] = out->m[10] = 1.0;
}

void Mat34SetRotation(Mat34* a, const Mat3* m) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a->m[4 * r + c] = m->m[3 * r + c];
}

int Mat34Equal(const Mat34* a, const Mat34* b) {
    for (int i = 0; i < 12; ++i)
        if (a->m[i] != b->m[i]) return 0;
    return 1;
}

void Mat34Mul(Mat34* out, const Mat34* a, const Mat34* b) {
    Mat34 c;
    for (int r = 0; r < 3; ++r) {
        const double* ar = &a->m[4 * r];
        for (int k = 0; k < 4; ++k)
            c.m[4 * r + k] = ar[0] * b->m[k] + ar[1] * b->m[4 + k] + ar[2] * b->m[8 + k];
        // The implied bottom row (0, 0, 0, 1) adds to the last column alone, so a's translation
        // enters here.
        c.m[4 * r + 3] += ar[3];
    }
    *out = c;
}

void Mat34MulMat3(Mat34* out, const Mat34* a, const Mat3* m) {
    Mat34 affine;
    Mat34Identity(&affine);
    Mat34SetRotation(&affine, m);
    Mat34Mul(out, a, &affine);
}

void Mat34Rotate(Mat34* dst, const Mat34* src, double a, double b, double c) {
    Mat34 work = *src;
    rotateRows(work.m, 4, 4, a, b, c);
    *dst = work;
}

void Mat34ScaleColumns(Mat34* dst, const Mat34* src, double a, double b, double c) {
    const double factor[4] = {a, b, c, 1.0};
    // The column is i % 4, and the factor 1 keeps the translation. This is src times diag(a, b, c,
    // 1), so points are scaled before the linear part acts.
    for (int i = 0; i < 12; ++i) dst->m[i] = src->m[i] * factor[i % 4];
}

void Mat34GetTranslation(Point3Dd* out, const Mat34* a) { *out = {a->m[3], a->m[7], a->m[11]}; }

void Mat34SetTranslation(Mat34* a, const Point3Dd* t) {
    a->m[3] = t->x;
    a->m[7] = t->y;
    a->m[11] = t->z;
}

void Mat34Translate(Mat34* dst, const Mat34* src, double dx, double dy, double dz) {
    *dst = *src;
    dst->m[3] += dx;
    dst->m[7] += dy;
    dst->m[11] += dz;
}

// The old translation plays no part. For a quarter turn about z and p = (10, -4, 3), R p = (4, 10,
// 3) and t = (6, -14, 0), which brings p back to itself.
void Mat34SetPivot(Mat34* a, const Point3Dd* p) {
    Point3Dd turned = *p;
    applyLinear(&turned, a->m, 4);
    const Point3Dd t = {p->x - turned.x, p->y - turned.y, p->z - turned.z};
    Mat34SetTranslation(a, &t);
}

int64_t Mat34ApplyPoints(Point3Dd* points, const Mat34* a, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        applyLinear(&points[i], a->m, 4);
        points[i].x += a->m[3];
        points[i].y += a->m[7];
        points[i].z += a->m[11];
    }
    return n;
}
