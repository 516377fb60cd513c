/*
 * Fits planes and lines in two ways: from the points themselves, and from running sums.
 * FitPlaneRansac builds candidates with PlaneFromPoints and keeps the one PlaneFitScore rates
 * highest. The accumulators hold weighted sums that adding and removing update in the same way, so
 * a window can slide without revisiting the points that stay in it. The solvers read the sums
 * without changing them and return 0 when the points do not determine a fit.
 */
#include "geometry/plane_fit.h"

#include <cfloat>
#include <cmath>

#include "geometry/numeric.h"
#include "geometry/point_int.h"
#include "geometry/solver.h"
#include "geometry/vector.h"

namespace {

Point3Dd normalOf(const PlaneEq* p) { return {p->a, p->b, p->c}; }

// Each sum is linear in w, so a removal is an addition with -w and must repeat the values that
// were added. x0 and y0 have to stay fixed while points are held, since the sums use offsets from
// them.
void planeAccumulate(PlaneAccumulator* acc, double x, double y, double z, double w) {
    const double dx = x - acc->x0, dy = y - acc->y0;
    acc->n += w;
    acc->dxdx += w * dx * dx;
    acc->dydy += w * dy * dy;
    acc->dxdy += w * dx * dy;
    acc->dxz += w * dx * z;
    acc->dyz += w * dy * z;
    acc->dx += w * dx;
    acc->dy += w * dy;
    acc->z += w * z;
}

// Only one of the squared sums is kept, so yOnX must be set before the first point and left alone
// until the sums are cleared.
void lineAccumulate(LineAccumulator* acc, double x, double y, double w) {
    acc->sx += w * x;
    acc->sy += w * y;
    acc->sxy += w * x * y;
    if (acc->yOnX)
        acc->sxx += w * x * x;
    else
        acc->syy += w * y * y;
    acc->n += w;
}

// Slope and intercept of v = m u + b from the sums of u, v, u^2 and u v. The
// spread sum u^2 - (sum u)^2 / n is taken as none when it is within the rounding
// error of its two terms: equal u values that are not exact binary fractions
// leave a few ulps there instead of an exact 0.
int slope(double* m, double* b, double su, double sv, double suu, double suv, double n) {
    if (n == 0.0) return 0;
    // Points (0, 1), (1, 3), (2, 5) give su = 3, sv = 9, suu = 5, suv = 13: den = 5 - 3 = 2, k =
    // (13 - 9) / 2 = 2, intercept (9 - 6) / 3 = 1.
    const double den = suu - su * su / n;
    if (std::fabs(den) <= 8 * DBL_EPSILON * std::fabs(suu)) return 0;
    const double k = (suv - su * sv / n) / den;
    *m = k;
    *b = (sv - su * k) / n;
    return 1;
}

// True when the accumulated points lie on one line in plan (or on one point):
// the smaller spread of the centred x, y covariance is within the rounding of
// the sums it comes from. Exactly collinear points make the normal equations
// singular, but coordinates that are not exact binary fractions leave a pivot of
// a few ulps there, whose solve would be a plane of rounding noise.
bool collinearInPlan(const PlaneAccumulator* acc) {
    const double sxx = acc->dxdx - acc->dx * acc->dx / acc->n;
    const double syy = acc->dydy - acc->dy * acc->dy / acc->n;
    const double sxy = acc->dxdy - acc->dx * acc->dy / acc->n;
    // Smaller eigenvalue of the 2x2 matrix: half the trace minus the radius. Points (0, 0), (1,
    // 1), (2, 2) give 2 for all three sums, so 2 - 2 = 0 and they count as collinear.
    const double half = (sxx - syy) / 2;
    const double smaller = (sxx + syy) / 2 - std::sqrt(half * half + sxy * sxy);
    return smaller <= 1000 * DBL_EPSILON * (std::fabs(acc->dxdx) + std::fabs(acc->dydy));
}

}  // namespace

void PlaneFromPoints(double* pa, double* pb, double* pc, double* pd, const Point3Dd* a, const Point3Dd* b,
                     const Point3Dd* c) {
    Point3Dd ac, ab, n;
    VecSub(&ac, a, c);
    VecSub(&ab, a, b);
    VecCross(&n, &ac, &ab);
    if (!VecNormalize(&n)) n = {0, 0, 1};
    *pa = n.x;
    *pb = n.y;
    *pc = n.z;
    *pd = -VecDot(&n, b);
}

void PlaneProjectPoint(Point3Dd* p, const PlaneEq* plane) {
    const Point3Dd n = normalOf(plane);
    // Moves p back by its signed distance, which is right only for a unit normal: with z = 5 as
    // the plane, z = 8 moves by -3.
    VecAddScaled(p, p, &n, -(VecDot(&n, p) + plane->d));
}

void PlaneAxesOfPolyline(Point3Dd* xAxis, Point3Dd* yAxis, const Point3Dd* points, int n, const PlaneEq* plane) {
    if (!points || n < 1) {
        *xAxis = *yAxis = {0, 0, 0};
        return;
    }
    Point3Dd q0 = points[0], q1 = points[n - 1];
    PlaneProjectPoint(&q0, plane);
    PlaneProjectPoint(&q1, plane);
    // Points are compared after projection, so one displaced from the first only along the normal
    // is passed over too.
    for (int i = 1; i < n - 1; ++i) {
        Point3Dd q = points[i];
        PlaneProjectPoint(&q, plane);
        if (!PntNear(&q0, &q, 1e-4)) {
            q1 = q;
            break;
        }
    }
    VecUnitDir(xAxis, &q1, &q0);
    const Point3Dd normal = normalOf(plane);
    VecCross(yAxis, &normal, xAxis);
    VecNormalize(yAxis);
}

double PlaneFitScore(const Point3Dd* points, int n, const PlaneEq* plane, double tolerance) {
    if (!points || n <= 0) return 0;
    const Point3Dd normal = normalOf(plane);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        const double distance = std::fabs(VecDot(&normal, &points[i]) + plane->d);
        // With tolerance 0.1, a distance of 0.025 adds 0.75. A tolerance of 0 or less admits no
        // point, so the division is never by zero.
        if (distance < tolerance) sum += 1 - distance / tolerance;
    }
    return 100 * sum / n;
}

int FitPlaneRansac(PlaneEq* plane, const Point3Dd* points, int n, double tolerance) {
    if (!points || n <= 2) return -1;
    PlaneEq candidate;
    if (n == 3) {
        PlaneFromPoints(&candidate.a, &candidate.b, &candidate.c, &candidate.d, &points[0], &points[1], &points[2]);
        if (plane) *plane = candidate;
        return 0;
    }
    const int iterations = RoundInt(std::pow(double(n), 0.7)) + 10;
    PermState perm;
    uint32_t current = PermInit(&perm, uint32_t(n));
    PlaneEq best = {};
    double bestScore = 0;
    int bestIndex = -1;
    for (int it = 0; it < iterations; ++it) {
        const uint32_t d = PermNext(current, &perm);
        const uint32_t b = PermNext(d, &perm);
        // Updated before the duplicate test, so a skipped sample still moves the sequence on.
        current = b;
        if (b == d) continue;
        const uint32_t e = PermNext(b, &perm);
        current = e;
        if (e == d || e == b) continue;
        PlaneFromPoints(&candidate.a, &candidate.b, &candidate.c, &candidate.d, &points[d], &points[b],
                        &points[e]);
        // The score uses absolute distances, so turning the normal upwards does not affect it.
        if (candidate.c < 0) PlaneNegate(&candidate);
        const double score = PlaneFitScore(points, n, &candidate, tolerance);
        // The first usable sample is taken even with score 0; later ones must be strictly better,
        // so ties keep the earliest.
        if (bestIndex < 0 || score > bestScore) {
            best = candidate;
            bestScore = score;
            bestIndex = int(d);
        }
    }
    if (bestIndex < 0) return -1;
    if (plane) *plane = best;
    return bestIndex;
}

// ---- running plane sums -----------------------------------------------------------

void PlaneAccumulatorInit(PlaneAccumulator* acc, double x0, double y0) {
    *acc = {};
    acc->x0 = x0;
    acc->y0 = y0;
}

void PlaneAccumulatorAdd(PlaneAccumulator* acc, double x, double y, double z) { planeAccumulate(acc, x, y, z, 1); }
void PlaneAccumulatorRemove(PlaneAccumulator* acc, double x, double y, double z) {
    planeAccumulate(acc, x, y, z, -1);
}
void PlaneAccumulatorAddWeighted(PlaneAccumulator* acc, double x, double y, double z, double w) {
    planeAccumulate(acc, x, y, z, w);
}
void PlaneAccumulatorRemoveWeighted(PlaneAccumulator* acc, double x, double y, double z, double w) {
    planeAccumulate(acc, x, y, z, -w);
}

int PlaneAccumulatorSolve(PlaneEq* plane, const PlaneAccumulator* acc) {
    // n is tested first because collinearInPlan divides by it.
    if (!(acc->n > 0) || collinearInPlan(acc)) return 0;
    double m[9] = {acc->dxdx, acc->dxdy, acc->dx, acc->dxdy, acc->dydy, acc->dy, acc->dx, acc->dy, acc->n};
    double rhs[3] = {acc->dxz, acc->dyz, acc->z};
    double abc[3];
    if (!SlvGauss(abc, m, rhs, 3, 0)) return 0;
    // z = a dx + b dy + c rearranged to -a dx - b dy + z - c = 0, so the normal's z is positive
    // and a vertical plane cannot be expressed.
    Point3Dd normal = {-abc[0], -abc[1], 1};
    VecNormalize(&normal);
    *plane = {normal.x, normal.y, normal.z, -(normal.x * acc->x0 + normal.y * acc->y0 + normal.z * abc[2])};
    return 1;
}

int PlaneAccumulatorNormal(PlaneEq* plane, const PlaneAccumulator* acc, const Point3Di* p, int setOffset) {
    PlaneEq solved;
    if (!PlaneAccumulatorSolve(&solved, acc)) return 0;
    // Copied one by one so that d keeps the caller's value unless an offset through p is asked
    // for.
    plane->a = solved.a;
    plane->b = solved.b;
    plane->c = solved.c;
    if (setOffset && p) plane->d = -(solved.a * p->x + solved.b * p->y + solved.c * p->z);
    return 1;
}

// ---- running line sums -------------------------------------------------------------

void LineAccumulatorClear(LineAccumulator* acc) { *acc = {}; }
// Clearing resets yOnX to zero, so fitting y on x needs the flag set again before adding.
void LineAccumulatorAdd(LineAccumulator* acc, double x, double y) { lineAccumulate(acc, x, y, 1); }
void LineAccumulatorRemove(LineAccumulator* acc, double x, double y) { lineAccumulate(acc, x, y, -1); }
void LineAccumulatorAddWeighted(LineAccumulator* acc, double x, double y, double w) {
    lineAccumulate(acc, x, y, w);
}
void LineAccumulatorRemoveWeighted(LineAccumulator* acc, double x, double y, double w) {
    lineAccumulate(acc, x, y, -w);
}

int LineSlopeYOnX(double* m, double* b, const LineAccumulator* acc) {
    return slope(m, b, acc->sx, acc->sy, acc->sxx, acc->sxy, acc->n);
}

int LineSlopeXOnY(double* m, double* b, const LineAccumulator* acc) {
    // Swapping the roles of x and y reuses the same formula; it reads syy, which is filled only
    // while yOnX is zero.
    return slope(m, b, acc->sy, acc->sx, acc->syy, acc->sxy, acc->n);
}

int LineAccumulatorSolve(Point3Dd* point, Point3Dd* direction, const LineAccumulator* acc) {
    double m, b;
    if (acc->yOnX) {
        if (!LineSlopeYOnX(&m, &b, acc)) return 0;
        *point = {0, b, 0};
        *direction = {1, m, 0};
    } else {
        if (!LineSlopeXOnY(&m, &b, acc)) return 0;
        *point = {b, 0, 0};
        *direction = {m, 1, 0};
    }
    VecScale(direction, direction, 1.0 / std::sqrt(1 + m * m));
    return 1;
}
