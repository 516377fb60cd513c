/*
 * Fits an affine map to a field of vectors at points and derives from it a corrected normal, or
 * two values with their axes. Both uses go through FitNormalFieldAffine: the normal yields a
 * frame, points and vectors are taken into it, and FitAffine2D solves vector = t + M point by
 * least squares in x and y. The caller's arrays are overwritten on the way, first with local and
 * then with centred coordinates, so they must be filled afresh for another call.
 */
#include "geometry/normal_field.h"

#include <cmath>
#include <utility>

#include "geometry/linalg.h"
#include "geometry/quad_fit.h"
#include "geometry/vector.h"

void PerpendicularOf(Point3Dd* out, const Point3Dd* n) {
    // Each branch gives a vector whose dot product with n is 0, not normalised: (3, 0, 4) gives
    // (4, 0, -3). Using the larger of x and y keeps the result from shrinking towards zero when
    // n.z is tiny.
    if (n->z == 0.0)
        *out = {0, 0, 1};
    else if (std::fabs(n->x) > std::fabs(n->y))
        *out = {n->z, 0, -n->x};
    else
        *out = {0, n->z, -n->y};
}

// Works on locals and assigns at the end, so a failure leaves u, v and w alone and n may be one of
// them. v = w x u makes the frame right-handed.
int FrameFromNormal(Point3Dd* u, Point3Dd* v, Point3Dd* w, const Point3Dd* n) {
    Point3Dd ww = *n, uu, vv;
    if (!VecNormalize(&ww)) return 0;
    PerpendicularOf(&uu, &ww);
    if (!VecNormalize(&uu)) return 0;
    VecCross(&vv, &ww, &uu);
    if (!VecNormalize(&vv)) return 0;
    *u = uu, *v = vv, *w = ww;
    return 1;
}

int FrameToLocalPoints(Point3Dd* points, int count, const Point3Dd* u, const Point3Dd* v, const Point3Dd* w,
                       const Point3Dd* origin) {
    for (int i = 0; i < count; ++i) FrameToLocal(&points[i], &points[i], u, v, w, origin);
    return count;
}

void Centroid2D(Point3Dd* out, const Point3Dd* points, int count) {
    double x = 0, y = 0;
    for (int i = 0; i < count; ++i) x += points[i].x, y += points[i].y;
    *out = count > 0 ? Point3Dd{x / count, y / count, 0} : Point3Dd{0, 0, 0};
}

int Subtract2D(Point3Dd* points, int count, const Point3Dd* v) {
    for (int i = 0; i < count; ++i) points[i].x -= v->x, points[i].y -= v->y;
    return count;
}

// Solves a x + b y = -d, b x + c y = -e and stores (x, y, 1), so callers pass negated right-hand
// sides. For a = 2, b = 0, c = 4, d = -6, e = -8 the determinant is 8 and the result (3, 2, 1).
int Solve2Sym(double* out, double a, double b, double c, double d, double e) {
    const double det = c * a - b * b;
    // !(det >= 1e-8) also refuses a NaN determinant.
    if (!(det >= 1e-8)) return 0;
    out[0] = (e * b - d * c) / det;
    out[1] = (d * b - e * a) / det;
    out[2] = 1;
    return 1;
}

int Dehomogenise2(double* t, double* row, double* h, double xMean, double yMean, double targetMean) {
    if (h[2] == 0.0) return 0;
    *t = (targetMean * h[2] - h[0] * xMean - h[1] * yMean) / h[2];
    row[0] = h[0] / h[2];
    row[1] = h[1] / h[2];
    h[2] = 1 / h[2];
    return 1;
}

int FitAffine2D(double* t, double* m, Point3Dd* a, Point3Dd* b, int count) {
    if (count <= 0) return 0;
    Point3Dd ca, cb;
    Centroid2D(&ca, a, count);
    Subtract2D(a, count, &ca);
    Centroid2D(&cb, b, count);
    Subtract2D(b, count, &cb);
    double sxx = 0, sxy = 0, syy = 0, bxax = 0, bxay = 0, byax = 0, byay = 0;
    for (int i = 0; i < count; ++i) {
        sxx += a[i].x * a[i].x, sxy += a[i].x * a[i].y, syy += a[i].y * a[i].y;
        bxax += b[i].x * a[i].x, bxay += b[i].x * a[i].y;
        byax += b[i].y * a[i].x, byay += b[i].y * a[i].y;
    }
    sxx /= count, sxy /= count, syy /= count;
    bxax /= count, bxay /= count, byax /= count, byay /= count;
    double h[3], rows[4], shift[2];
    if (!Solve2Sym(h, sxx, sxy, syy, -bxax, -bxay)) return 0;
    // Moves the fit on centred data back to the original origin. It cannot fail here, since
    // Solve2Sym has set h[2] to 1.
    Dehomogenise2(&shift[0], &rows[0], h, ca.x, ca.y, cb.x);
    if (!Solve2Sym(h, sxx, sxy, syy, -byax, -byay)) return 0;
    Dehomogenise2(&shift[1], &rows[2], h, ca.x, ca.y, cb.y);
    // rows holds M row by row; the swap makes m column-major, so m[1] is the slope of b.y over a.x
    // and m[2] that of b.x over a.y.
    std::swap(rows[1], rows[2]);
    for (int k = 0; k < 4; ++k) m[k] = rows[k];
    t[0] = shift[0];
    t[1] = shift[1];
    return 1;
}

int FitNormalFieldAffine(double* t, double* m, Point3Dd* u, Point3Dd* v, Point3Dd* w, Point3Dd* points,
                         Point3Dd* vectors, int count, const Point3Dd* normal, const Point3Dd* origin) {
    if (!FrameFromNormal(u, v, w, normal)) return 0;
    FrameToLocalPoints(points, count, u, v, w, origin);
    FrameToLocalPoints(vectors, count, u, v, w, nullptr);
    return FitAffine2D(t, m, points, vectors, count);
}

int Mat2ProjectOffTilt(double* m, const double* t) {
    // M loses its component along g. With t = (0, 0), g is (0, 1, -1, 0) before scaling, so m[1] =
    // 3 and m[2] = 1 both become 2.
    double g[4] = {t[0] * t[1], 1 - t[0] * t[0], t[1] * t[1] - 1, -t[0] * t[1]};
    const double length = std::sqrt(DotN(g, g, 4));
    if (length == 0.0) return 0;
    for (double& x : g) x /= length;
    const double along = DotN(m, g, 4);
    for (int k = 0; k < 4; ++k) m[k] -= along * g[k];
    return 1;
}

int NormalFieldPrincipal(double* value1, Point3Dd* axis1, double* value2, Point3Dd* axis2, Point3Dd* points,
                         Point3Dd* vectors, int count, const Point3Dd* normal, const Point3Dd* origin) {
    *value1 = *value2 = 0;
    *axis1 = *axis2 = {0, 0, 0};
    double t[2], m[4];
    Point3Dd u, v, w;
    if (!FitNormalFieldAffine(t, m, &u, &v, &w, points, vectors, count, normal, origin)) return 0;
    if (t[0] * t[0] + t[1] * t[1] >= 1) return 0;
    if (!Mat2ProjectOffTilt(m, t)) return 0;
    // With a tilt the off-diagonal entries can still differ, so their mean makes the matrix
    // symmetric. The signs are flipped: M = identity, a field spreading outwards, gives diag(-1,
    // -1).
    const double mean = (m[1] + m[2]) / 2;
    const double sym[4] = {-m[0], -mean, -mean, -m[3]};
    Point3Dd a1, a2;
    if (!EigenSym2(value1, &a1, value2, &a2, sym)) return 0;
    FrameToWorld(axis1, &a1, &u, &v, &w, nullptr);
    FrameToWorld(axis2, &a2, &u, &v, &w, nullptr);
    return 1;
}

int NormalFieldRefine(Point3Dd* out, Point3Dd* points, Point3Dd* vectors, int count, const Point3Dd* normal,
                      const Point3Dd* origin) {
    *out = *normal;
    double t[2], m[4];
    Point3Dd u, v, w;
    if (!FitNormalFieldAffine(t, m, &u, &v, &w, points, vectors, count, normal, origin)) return 0;
    const double b = t[0] * t[0] + t[1] * t[1];
    // Written so that a NaN is refused too; out then keeps the given normal. Otherwise the root
    // completes t to a unit vector: t = (0.6, 0) gives (0.6, 0, 0.8).
    if (!(b < 1)) return 0;
    const Point3Dd local = {t[0], t[1], std::sqrt(1 - b)};
    FrameToWorld(out, &local, &u, &v, &w, nullptr);
    if (VecDot(out, normal) < 0) VecScale(out, out, -1);
    return 1;
}
