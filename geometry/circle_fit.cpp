/*
 * Fits circles to points in plan and uses the fit to smooth polylines. SmoothVertices computes the
 * stations, lets the passes fill one shared array of offsets, three doubles per vertex, and
 * applies them only after the passes have read the original points. A pass builds a window of
 * neighbours around each flagged vertex, with the vertex at the origin, and offsetOntoCircle runs
 * FitCircle on it; a window that fits no circle leaves its vertex where it is. FitCircle works
 * from CircleMoments, while EnclosingCircleApprox stands apart from the fit.
 */
#include "geometry/circle_fit.h"

#include <cfloat>
#include <cmath>

#include "common/utils/memory.h"
#include "geometry/point_array.h"
#include "geometry/vector.h"

namespace {

// Curvature times spread squared, over the size of the coordinates, below which
// a point set is taken as straight: its sagitta is within about 1000 rounding
// units of the coordinates.
constexpr double kStraightCurvature = 1000 * DBL_EPSILON;

// A window entry of vertex i for neighbour j at distance dist along the line.
using WindowEntry = Point3Dd (*)(const Point3Dd& vertex, const Point3Dd& neighbour, double signedDist);

Point3Dd planEntry(const Point3Dd& v, const Point3Dd& p, double) { return {p.x - v.x, p.y - v.y, p.z}; }
// Distance along the line becomes x and height difference becomes y, so the plan fit serves the
// profile as well.
Point3Dd profileEntry(const Point3Dd& v, const Point3Dd& p, double d) { return {d, p.z - v.z, 0}; }

int buildWindow(Point3Dd* window, int capacity, const Point3Dd* points, const double* stations, int n, int i,
                int closed, double windowLength, Point3Dd first, WindowEntry entry) {
    if (capacity < 1) return 0;
    const int half = (capacity - 1) / 2;
    int count = 0;
    window[count++] = first;
    for (int direction = -1; direction <= 1; direction += 2) {
        // half is one more than the neighbours taken on a side: capacity 201 gives half = 100, k
        // runs to 99 and the count reaches 199 at most.
        for (int k = 1; k < half; ++k) {
            const int j = WrapIndex(n, closed, i + direction * k);
            // Open lines end here at their first or last vertex. On a closed line WrapIndex wraps
            // once only, so an index still outside the range also ends the side.
            if (j < 0 || j >= n) break;
            double dist = direction < 0 ? stations[i] - stations[j] : stations[j] - stations[i];
            // A negative distance means the walk crossed the closing vertex, so the full length is
            // added: in a closed square of side 1, vertex 0 back to vertex 3 gives 0 - 3 + 4 = 1.
            if (dist < 0) dist += stations[n - 1];
            if (dist > windowLength) break;
            window[count++] = entry(points[i], points[j], direction * dist);
        }
    }
    return count;
}

// The nearest point of the window's circle to the window's origin (the vertex),
// relative to the vertex; false when there is no circle or the centre sits on
// the vertex.
bool offsetOntoCircle(double* ox, double* oy, const Point3Dd* window, int count) {
    Circle2 c;
    if (FitCircle(nullptr, &c, window, count) < 0) return false;
    const double f = std::sqrt(c.cx * c.cx + c.cy * c.cy);
    // A centre on the vertex has no single nearest point, and k would come from a division by
    // almost 0.
    if (f < 1e-6) return false;
    // The vertex is the origin, so the nearest point lies on the ray from the centre through it:
    // centre (0, -10) with r = 9 gives k = 0.9 and the offset (0, -1).
    const double k = c.r / f;
    *ox = c.cx - k * c.cx;
    *oy = c.cy - k * c.cy;
    return true;
}

// Plan and profile write separate coordinates, so both can be applied from one offset array in
// either order.
int applyOffsets(Point3Dd* points, const double* offsets, const uint8_t* flags, int n, double factor, bool plan) {
    for (int i = 0; i < n; ++i) {
        if (!flags[i]) continue;
        if (plan) {
            points[i].x += factor * offsets[3 * i];
            points[i].y += factor * offsets[3 * i + 1];
        } else {
            points[i].z += factor * offsets[3 * i + 2];
        }
    }
    return n;
}

}  // namespace

// ---- circle fit ------------------------------------------------------------------

int CircleMoments(double* moments, Point3Dd* centroid, double* meanR2, Point3Dd* pivot, const Point3Dd* points,
                  int n) {
    if (!points || n <= 2) return 0;
    // Working relative to a point of the set keeps the squares small when the coordinates are
    // large and the points close together.
    const Point3Dd p0 = points[n / 3];
    // The shifted coordinates are formed on the fly: the caller's array is read
    // only, and shifting it back would not restore every coordinate bit for bit.
    Point3Dd mean = {0, 0, 0};
    double r2 = 0;
    for (int i = 0; i < n; ++i) {
        Point3Dd q;
        VecSub(&q, &points[i], &p0);
        VecAdd(&mean, &mean, &q);
        r2 += q.x * q.x + q.y * q.y;
    }
    VecScale(&mean, &mean, 1.0 / n);
    r2 /= n;
    double s[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const double x = points[i].x - p0.x, y = points[i].y - p0.y;
        // Subtracting r2 gives z a mean of 0, so the sums below are central moments in all three
        // terms.
        const double dx = x - mean.x, dy = y - mean.y, z = x * x + y * y - r2;
        s[0] += dx * dx, s[1] += dx * dy, s[2] += dx * z;
        s[3] += dy * dy, s[4] += dy * z, s[5] += z * z;
    }
    for (double& v : s) v /= n;
    const double m[9] = {s[0], s[1], s[2], s[1], s[3], s[4], s[2], s[4], s[5]};
    for (int k = 0; k < 9; ++k) moments[k] = m[k];
    *centroid = mean;
    *meanR2 = r2;
    *pivot = p0;
    return 1;
}

double FitCircle(double* maxDeviation, Circle2* circle, const Point3Dd* points, int n) {
    double m[9];
    Point3Dd mean, pivot;
    double r2;
    if (!CircleMoments(m, &mean, &r2, &pivot, points, n)) return -1;
    const double mxx = m[0], mxy = m[1], mxz = m[2], myy = m[4], myz = m[5], mzz = m[8];
    // The pivot itself has x^2 + y^2 = 0, so a zero spread of z means that all points coincide
    // with it in plan.
    if (mzz == 0.0) return -1;
    // For (1,0), (3,2), (5,0) the pivot is (3,2), theta = 0, a = 1/4 and b = 0, so e = 0, g = 2
    // and the centre is (3, 2 - 2) = (3, 0) with r = 2.
    const double theta = 0.5 * std::atan2(2 * (mzz * mxy - mxz * myz), mzz * (mxx - myy) - mxz * mxz + myz * myz);
    const double c = std::cos(theta), s = std::sin(theta);
    const double a = (mxz * s - myz * c) / mzz;
    // a is the curvature term. Points on a straight line give a = 0 only when
    // their coordinates are exact binary fractions; otherwise the rounding of
    // the coordinates (relative to their size, not to the spread) leaves a a
    // little away from 0: a "circle" of enormous radius whose sagitta over the
    // points is within that rounding. Such points are a line and fit no circle.
    const double spread = std::sqrt(mxx + myy);
    const double size = std::fmax(std::fabs(pivot.x), std::fabs(pivot.y)) + spread;
    if (std::fabs(a) * spread * spread <= kStraightCurvature * size) return -1;
    const double b = -a * r2 + mean.x * s - mean.y * c;
    double d = 1 - 4 * a * b;
    // At or below 0 there is no usable real root, and d is a divisor further on.
    if (d <= 0) return -1;
    d = std::sqrt(d);
    // e is the signed distance from the pivot to the circle, f the signed curvature and g = 1/f
    // the signed radius; the sign of g tells on which side of the fitted direction the centre
    // lies.
    const double e = 2 * b / (d + 1), f = 2 * a / d, g = d / (2 * a);
    *circle = {pivot.x + (e + g) * s, pivot.y - (e + g) * c, std::fabs(g)};
    // The solution is the wrong root when the spread across the fitted
    // direction falls short of the bending term. For points exactly on a circle
    // both are equal, so the comparison allows their rounding.
    const double across = s * s * mxx - 2 * s * c * mxy + c * c * myy, bend = a * a * mzz;
    const double slack = 64 * DBL_EPSILON * (s * s * mxx + std::fabs(2 * s * c * mxy) + c * c * myy + bend);
    if ((f * e + 1) * (f * e + 1) * (across - bend + slack) < 0) return -1;
    return std::sqrt(CircleResidual(maxDeviation, points, n, circle));
}

int ShiftPoints(Point3Dd* points, int n, const Point3Dd* v) {
    for (int i = 0; i < n; ++i) VecSub(&points[i], &points[i], v);
    return n;
}

int UnshiftPoints(Point3Dd* points, int n, const Point3Dd* v) {
    for (int i = 0; i < n; ++i) VecAdd(&points[i], &points[i], v);
    return n;
}

double CircleResidual(double* maxDeviation, const Point3Dd* points, int n, const Circle2* circle) {
    const Point3Dd centre = {circle->cx, circle->cy, 0};
    double sum = 0, largest = 0;
    for (int i = 0; i < n; ++i) {
        const double e = PntDist2d(&points[i], &centre) - circle->r;
        sum += e * e;
        // e is signed, so points inside the circle never raise largest.
        if (e > largest) largest = e;
    }
    if (maxDeviation) *maxDeviation = largest;
    return n > 0 ? sum / n : 0.0;
}

// ---- enclosing circle -----------------------------------------------------------

double MaxDistance2D(const Point3Dd* points, int64_t n, const Point3Dd* centre) {
    double best = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double d = PntDistSq2d(&points[i], centre);
        if (d > best) best = d;
    }
    return std::sqrt(best);
}

void SignedRadial2D(double* a, double* b, const Point3Dd* centre, const Point3Dd* p) {
    // The sign comes from one axis but the size is the full distance: (4,5) seen from (1,1) gives
    // 5 and 5, not 3 and 4.
    const double d = PntDist2d(centre, p);
    *a = p->x - centre->x < 0 ? -d : d;
    *b = p->y - centre->y < 0 ? -d : d;
}

int EnclosingCircleApprox(Point3Dd* centre, double* radius, const Point3Dd* points, int64_t n, double tolerance) {
    if (!centre || !radius || !points || n <= 0) return 0;
    if (n == 1) {
        *centre = points[0];
        *radius = 0;
        return 1;
    }
    Point3Dd lo, hi, c;
    BoxOfPoints(&lo, &hi, points, n);
    PntMid(&c, &lo, &hi);
    double r = 0;
    for (int shifts = 0;; ++shifts) {
        r = MaxDistance2D(points, n, &c);
        // The limit is tested after the radius is measured, so r belongs to the final c even when
        // the tenth shift has just been made.
        if (shifts == 10) break;
        double aMin = 0, aMax = 0, bMin = 0, bMax = 0;
        for (int64_t i = 0; i < n; ++i) {
            double a, b;
            SignedRadial2D(&a, &b, &c, &points[i]);
            if (i == 0 || a < aMin) aMin = a;
            if (i == 0 || a > aMax) aMax = a;
            if (i == 0 || b < bMin) bMin = b;
            if (i == 0 || b > bMax) bMax = b;
        }
        // Half the imbalance is the shift: extremes of -2 and 4 move the centre by 1.
        const double l = (aMax + aMin) / 2, m = (bMax + bMin) / 2;
        if (std::fabs(l) < tolerance && std::fabs(m) < tolerance) break;
        c.x += l;
        c.y += m;
    }
    *centre = c;
    *radius = r;
    return 1;
}

// ---- vertex smoothing ----------------------------------------------------------

int WrapIndex(int n, int closed, int j) {
    if (!closed) return j;
    if (j < 0) j += n - 1;
    if (j >= n) j -= n - 1;
    return j;
}

int SmoothWindowPlan(Point3Dd* window, int capacity, const Point3Dd* points, const double* stations, int n, int i,
                     int closed, double windowLength) {
    return buildWindow(window, capacity, points, stations, n, i, closed, windowLength, {0, 0, points[i].z},
                       planEntry);
}

int SmoothWindowProfile(Point3Dd* window, int capacity, const Point3Dd* points, const double* stations, int n, int i,
                        int closed, double windowLength) {
    return buildWindow(window, capacity, points, stations, n, i, closed, windowLength, {0, 0, 0}, profileEntry);
}

int SmoothPassPlan(double* offsets, const Point3Dd* points, const double* stations, const uint8_t* flags, int n,
                   int closed, double windowLength) {
    Point3Dd window[kSmoothWindowCapacity];
    for (int i = 0; i < n; ++i) {
        if (!flags[i]) continue;
        const int count =
            SmoothWindowPlan(window, kSmoothWindowCapacity, points, stations, n, i, closed, windowLength);
        double ox, oy;
        // Windows of fewer than three entries end here too, since the fit refuses them, and the
        // vertex keeps the offset it had.
        if (!offsetOntoCircle(&ox, &oy, window, count)) continue;
        offsets[3 * i] = ox;
        offsets[3 * i + 1] = oy;
    }
    return n;
}

int SmoothPassProfile(double* offsets, const Point3Dd* points, const double* stations, const uint8_t* flags, int n,
                      int closed, double windowLength) {
    Point3Dd window[kSmoothWindowCapacity];
    for (int i = 0; i < n; ++i) {
        if (!flags[i]) continue;
        const int count =
            SmoothWindowProfile(window, kSmoothWindowCapacity, points, stations, n, i, closed, windowLength);
        double along, dz;
        // Only the height part is kept: along would move the vertex on the line, which the profile
        // mode leaves alone.
        if (!offsetOntoCircle(&along, &dz, window, count)) continue;
        offsets[3 * i + 2] = dz;
    }
    return n;
}

int ApplyOffsetsPlan(Point3Dd* points, const double* offsets, const uint8_t* flags, int n, double factor) {
    return applyOffsets(points, offsets, flags, n, factor, true);
}

int ApplyOffsetsProfile(Point3Dd* points, const double* offsets, const uint8_t* flags, int n, double factor) {
    return applyOffsets(points, offsets, flags, n, factor, false);
}

int SmoothVertices(Point3Dd* points, const uint8_t* flags, int n, int closed, int mode, double windowLength) {
    // An empty line succeeds before the pointers are looked at, so null arrays with n = 0 return
    // 1.
    if (n <= 0) return 1;
    if (!points || !flags) return 0;
    // The zeroed memory serves as the offset of every vertex that no pass writes.
    auto* offsets = static_cast<double*>(MemAllocZero(int64_t(n) * 24, "SmtVrt"));
    auto* stations = static_cast<double*>(MemAlloc(int64_t(n) * 8, "SmtStn"));
    if (!offsets || !stations) {
        if (offsets) MemFree(offsets);
        if (stations) MemFree(stations);
        return 0;
    }
    stations[0] = 0;
    for (int i = 1; i < n; ++i) stations[i] = stations[i - 1] + PntDist2d(&points[i - 1], &points[i]);
    const bool plan = mode == 2 || mode == 3, profile = mode == 1 || mode == 3;
    if (plan) SmoothPassPlan(offsets, points, stations, flags, n, closed, windowLength);
    if (profile) SmoothPassProfile(offsets, points, stations, flags, n, closed, windowLength);
    if (plan) ApplyOffsetsPlan(points, offsets, flags, n, 1.0);
    if (profile) ApplyOffsetsProfile(points, offsets, flags, n, 1.0);
    MemFree(offsets);
    MemFree(stations);
    return 1;
}
