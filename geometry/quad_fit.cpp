/*
 * Fits a quadratic of six terms to points by least squares and projects a query point onto the
 * result. A projection centres and scales the points, takes a principal-axis frame from them, fits
 * in that frame, then carries the query through the same steps and back. All fits share one design
 * builder and one solver; they differ in where their work arrays live and how many points they
 * admit. A refusal is reported as 0, with the coefficients or the query left as they were.
 */
#include "geometry/quad_fit.h"

#include <cmath>

#include "common/utils/memory.h"
#include "geometry/linalg.h"
#include "geometry/matrix.h"
#include "geometry/pca.h"
#include "geometry/vector.h"

namespace {

// The order 1, x, y, x^2, y^2, x y is relied on by designRows, QuadEval, the gradient in
// projectOnQuad and flatInPlan, so a change to it has to reach all four.
constexpr int kTerms = 6;
// Share of a design column's length squared below which it counts as lying in
// the span of the earlier columns.
constexpr double kRankTolerance = 1e-12;

// True when the (weighted) points spread along one line in plan only: the
// smaller spread of their centred x, y covariance, taken from the first three
// columns' sums, is below kRankTolerance of the larger. Across such a strip the
// y^2 and x y terms are rounding noise (or exactly dependent).
bool flatInPlan(const double* normal) {
    const double* row0 = normal;
    const double* row1 = normal + kTerms;
    const double* row2 = normal + 2 * kTerms;
    // Entry 0 is the point count, or the sum of squared weights, and is divided by below. The
    // negated test also turns away NaN.
    if (!(row0[0] > 0)) return true;
    const double sxx = row1[1] - row0[1] * row0[1] / row0[0];
    const double syy = row2[2] - row0[2] * row0[2] / row0[0];
    const double sxy = row1[2] - row0[1] * row0[2] / row0[0];
    // The covariance has the eigenvalues mid - root and mid + root. Plan points (0,0), (1,1),
    // (2,2) give sxx = syy = sxy = 2, hence 0 and 4, and count as flat; (0,0), (1,0), (0,1) give
    // 1/3 and 1 and pass.
    const double mid = (sxx + syy) / 2, half = (sxx - syy) / 2;
    const double root = std::sqrt(half * half + sxy * sxy);
    return mid - root <= kRankTolerance * (mid + root);
}

// Normal equations from the design matrix and solved by Cholesky; 1 with the
// coefficients written, else 0.
int solveDesign(QuadCoeffs* q, const double* design, const double* rhs, int n) {
    double normal[kTerms * kTerms] = {};
    double r[kTerms];
    for (int i = 0; i < kTerms; ++i) {
        // Only the upper triangle is filled. The 64-bit column offset keeps i * n from overflowing
        // int for large n.
        for (int j = i; j < kTerms; ++j) normal[i * kTerms + j] = DotN(design + int64_t(i) * n, design + int64_t(j) * n, n);
        r[i] = DotN(design + int64_t(i) * n, rhs, n);
    }
    if (flatInPlan(normal)) return 0;
    // The factorisation overwrites the matrix, so the squared column lengths are saved first for
    // the pivot test.
    double diagonal[kTerms];
    for (int i = 0; i < kTerms; ++i) diagonal[i] = normal[i * kTerms + i];
    if (CholeskyFactor(normal, kTerms) <= 0) return 0;
    // A pivot squared is what is left of its column's length squared once the
    // earlier columns are taken out. Points on one line in plan (or fewer than
    // six distinct ones) leave nothing, exactly or up to rounding; a fit on
    // rounding noise is refused like an exactly singular one.
    for (int i = 0; i < kTerms; ++i) {
        const double pivot = normal[i * kTerms + i];
        if (pivot * pivot <= kRankTolerance * diagonal[i]) return 0;
    }
    // r goes in as the right-hand side and comes out as the solution. q is written only after
    // every refusal has been passed.
    CholeskySubstitute(r, normal, kTerms);
    for (int i = 0; i < kTerms; ++i) q->c[i] = r[i];
    return 1;
}

// Stores term i of point k at design[i * n + k], which keeps each column contiguous for DotN. Row
// and z are both multiplied by w, so the normal equations carry w^2: a weight of 2 counts like
// four equal points.
int designRows(double* design, double* rhs, const Point3Dd* points, const double* weights, int n) {
    for (int k = 0; k < n; ++k) {
        const Point3Dd& p = points[k];
        const double w = weights ? weights[k] : 1.0;
        const double row[kTerms] = {1, p.x, p.y, p.x * p.x, p.y * p.y, p.x * p.y};
        for (int i = 0; i < kTerms; ++i) design[int64_t(i) * n + k] = w * row[i];
        rhs[k] = w * p.z;
    }
    return n;
}

// The count is checked before the fixed arrays are filled, and n < kTerms also rejects zero and
// negative counts. With a bound of 4000 the design alone takes 6 * 4000 * 8 = 192000 bytes of
// stack.
template <int Bound>
int fitBounded(QuadCoeffs* q, const Point3Dd* points, const double* weights, int n) {
    if (!points || n > Bound || n < kTerms) return 0;
    double design[kTerms * Bound];
    double rhs[Bound];
    designRows(design, rhs, points, weights, n);
    return solveDesign(q, design, rhs, n);
}

// Sums are taken about the origin, not the mean, so the points must already be centred for the
// axes to follow their spread.
int framePca(LocalFrame* frame, const Point3Dd* points, const double* weights, int n) {
    if (!points || n <= 2) return 0;
    double s[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const Point3Dd& p = points[i];
        const double w2 = weights ? weights[i] * weights[i] : 1.0;
        s[0] += w2 * p.x * p.x, s[1] += w2 * p.x * p.y, s[2] += w2 * p.x * p.z;
        s[3] += w2 * p.y * p.y, s[4] += w2 * p.y * p.z, s[5] += w2 * p.z * p.z;
    }
    Mat3 scatter = {{s[0], s[1], s[2], s[1], s[3], s[4], s[2], s[4], s[5]}};
    Mat3 vectors;
    double values[3];
    EigenSymJacobi(values, vectors.m, scatter.m, 3);
    // Puts the largest spread first, so that column 2 becomes the normal axis. An eigenvector's
    // sign is arbitrary, so w may point to either side.
    EigenOrder3(values, vectors.m);
    Mat3GetColumn(&frame->u, &vectors, 0);
    Mat3GetColumn(&frame->v, &vectors, 1);
    Mat3GetColumn(&frame->w, &vectors, 2);
    frame->origin = {0, 0, 0};
    return 1;
}

// The projection of QuadSurfaceProject on caller-given work arrays of n points.
// Weights, when given, select the weighted centring and fit.
double projectOnQuad(Point3Dd* query, Point3Dd* normal, const Point3Dd* points, const double* weights, int n,
                     double scale, Point3Dd* centred, Point3Dd* local) {
    if (!points || scale == 0.0 || !std::isfinite(scale)) return 0;
    const double f = 1.0 / scale;
    Point3Dd c;
    if (weights)
        CentreAndScaleWeighted(centred, &c, points, weights, n, f);
    else
        CentreAndScale(centred, &c, points, n, f);
    // For n <= 0 the unweighted centring leaves c unset; the frame refuses n <= 2 before c is
    // read.
    LocalFrame frame;
    if (!LocalFramePca(&frame, centred, n)) return 0;
    for (int i = 0; i < n; ++i) FrameToLocal(&local[i], &centred[i], &frame.u, &frame.v, &frame.w, nullptr);
    QuadCoeffs k;
    const int fitted = weights ? QuadFitWeighted(&k, local, weights, n) : QuadFit(&k, local, n);
    if (!fitted) return 0;

    Point3Dd q;
    VecSub(&q, query, &c);
    VecScale(&q, &q, f);
    FrameToLocal(&q, &q, &frame.u, &frame.v, &frame.w, nullptr);
    const double h = QuadEval(q.x, q.y, &k);
    const double distance = std::fabs(q.z - h);
    q.z = h;
    Point3Dd world;
    FrameToWorld(&world, &q, &frame.u, &frame.v, &frame.w, nullptr);
    // Undoes the scaling and the centring. This is the first write to query, after the last
    // refusal.
    VecAddScaled(query, &c, &world, scale);
    if (normal) {
        // The upward normal of z = f(x, y) is (-df/dx, -df/dy, 1). Dividing all coordinates by one
        // scale leaves slopes unchanged, so it needs turning back but no rescaling.
        Point3Dd m = {-(k.c[1] + 2 * k.c[3] * q.x + k.c[5] * q.y), -(k.c[2] + 2 * k.c[4] * q.y + k.c[5] * q.x), 1};
        VecNormalize(&m);
        FrameToWorld(normal, &m, &frame.u, &frame.v, &frame.w, nullptr);
    }
    // The height gap was measured in scaled units: at scale 0.2 a gap of 2.5 is 12.5 there, and
    // 12.5 * 0.2 restores it.
    return distance * scale;
}

}  // namespace

double QuadEval(double x, double y, const QuadCoeffs* q) {
    const double* c = q->c;
    return c[0] + c[1] * x + c[2] * y + c[3] * x * x + c[4] * y * y + c[5] * x * y;
}

void FrameToLocal(Point3Dd* out, const Point3Dd* p, const Point3Dd* u, const Point3Dd* v, const Point3Dd* w,
                  const Point3Dd* origin) {
    // The copy lets out and p be the same point, as in projectOnQuad.
    Point3Dd q = *p;
    if (origin) VecSub(&q, &q, origin);
    *out = {VecDot(&q, u), VecDot(&q, v), VecDot(&q, w)};
}

void FrameToWorld(Point3Dd* out, const Point3Dd* p, const Point3Dd* u, const Point3Dd* v, const Point3Dd* w,
                  const Point3Dd* origin) {
    const Point3Dd q = *p;
    *out = {q.x * u->x + q.y * v->x + q.z * w->x, q.x * u->y + q.y * v->y + q.z * w->y,
            q.x * u->z + q.y * v->z + q.z * w->z};
    if (origin) VecAdd(out, out, origin);
}

int CentreAndScale(Point3Dd* out, Point3Dd* centroid, const Point3Dd* points, int n, double factor) {
    if (n <= 0) return 0;
    Point3Dd c = {0, 0, 0};
    for (int i = 0; i < n; ++i) VecAdd(&c, &c, &points[i]);
    VecScale(&c, &c, 1.0 / n);
    for (int i = 0; i < n; ++i) {
        VecSub(&out[i], &points[i], &c);
        VecScale(&out[i], &out[i], factor);
    }
    *centroid = c;
    return n;
}

int CentreAndScaleWeighted(Point3Dd* out, Point3Dd* centroid, const Point3Dd* points, const double* weights, int n,
                           double factor) {
    Point3Dd c = {0, 0, 0};
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        // Squared to match the fit, whose rows are multiplied by w and whose residuals therefore
        // count by w^2.
        const double w2 = weights[i] * weights[i];
        VecAddScaled(&c, &c, &points[i], w2);
        sum += w2;
    }
    // With all weights 0 the sum c is already zero, and the factor 1 avoids a division by zero.
    VecScale(&c, &c, sum == 0.0 ? 1.0 : 1.0 / sum);
    for (int i = 0; i < n; ++i) {
        VecSub(&out[i], &points[i], &c);
        VecScale(&out[i], &out[i], factor);
    }
    *centroid = c;
    return n;
}

int LocalFramePca(LocalFrame* frame, const Point3Dd* points, int n) { return framePca(frame, points, nullptr, n); }

int LocalFramePcaWeighted(LocalFrame* frame, const Point3Dd* points, const double* weights, int n) {
    return framePca(frame, points, weights, n);
}

int QuadDesign(double* design, double* rhs, const Point3Dd* points, int n) {
    return designRows(design, rhs, points, nullptr, n);
}

int QuadDesignWeighted(double* design, double* rhs, const Point3Dd* points, const double* weights, int n) {
    return designRows(design, rhs, points, weights, n);
}

int QuadFit(QuadCoeffs* q, const Point3Dd* points, int n) { return fitBounded<kQuadMaxPoints>(q, points, nullptr, n); }

int QuadFitWeighted(QuadCoeffs* q, const Point3Dd* points, const double* weights, int n) {
    // A null array would otherwise be taken as unit weights by designRows.
    if (!weights) return 0;
    return fitBounded<kQuadMaxWeightedPoints>(q, points, weights, n);
}

int QuadFitAlloc(QuadCoeffs* q, const Point3Dd* points, int n) {
    if (!points || n < kTerms) return 0;
    auto* design = static_cast<double*>(MemAlloc(int64_t(n) * kTerms * 8, "QuadMat"));
    auto* rhs = static_cast<double*>(MemAlloc(int64_t(n) * 8, "QuadVec"));
    int result = 0;
    if (design && rhs) {
        designRows(design, rhs, points, nullptr, n);
        result = solveDesign(q, design, rhs, n);
    }
    // Each block is released on its own, since one may exist when the other allocation failed.
    if (design) MemFree(design);
    if (rhs) MemFree(rhs);
    return result;
}

double QuadSurfaceProject(Point3Dd* query, Point3Dd* normal, const Point3Dd* points, int n, double scale) {
    // Has to precede the centring, which fills the fixed arrays before QuadFit makes its own check
    // of n.
    if (n > kQuadMaxPoints) return 0;
    Point3Dd centred[kQuadMaxPoints], local[kQuadMaxPoints];
    return projectOnQuad(query, normal, points, nullptr, n, scale, centred, local);
}

double QuadSurfaceProjectWeighted(Point3Dd* query, Point3Dd* normal, const Point3Dd* points, const double* weights,
                                  int n, double scale) {
    if (n > kQuadMaxWeightedPoints || !weights) return 0;
    Point3Dd centred[kQuadMaxWeightedPoints], local[kQuadMaxWeightedPoints];
    return projectOnQuad(query, normal, points, weights, n, scale, centred, local);
}
