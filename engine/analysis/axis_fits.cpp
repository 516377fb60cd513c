/*
 * Fits planes and lines to points by repeated least squares with outlier trimming. Each round
 * takes the mean and scatter of the remaining points, reads the normal or direction from an
 * eigenvector, measures squared residuals and lets trimResiduals compact the survivors to the
 * front of the caller's array. Points and residuals therefore stay index-aligned, and only the
 * first k entries count afterwards. For steep axes the cross-plane fit adds a search for the
 * centre line from which the points are most evenly distant.
 */
#include "engine/analysis/axis_fits.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/analysis/kxreng_fits.h"
#include "engine/analysis/list_plane_fit.h"

namespace kxr {
namespace {

Point3Dd sub(const Point3Dd& a, const Point3Dd& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Point3Dd& a, const Point3Dd& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point3Dd cross(const Point3Dd& a, const Point3Dd& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(const Point3Dd& a) { return std::sqrt(dot(a, a)); }

// Eigenvector (column) of the smallest or largest eigenvalue: the smaller (larger)
// of 0 and 1, index 0 on a tie, then 2 when eigenvalue 2 is strictly beyond it.
Point3Dd extremeAxis(const ScatterSums& s, bool largest) {
    double a[3][3] = {{s.xx, s.xy, s.xz}, {s.xy, s.yy, s.yz}, {s.xz, s.yz, s.zz}};
    double values[3], vectors[3][3];
    jacobiEigen3d(values, vectors, a);
    auto beyond = [largest](double x, double y) { return largest ? x > y : x < y; };
    // Strict comparisons make ties go to the lower index, so eigenvalues 2, 1, 1 give column 1 as
    // the smallest.
    int k = beyond(values[1], values[0]) ? 1 : 0;
    if (beyond(values[2], values[k])) k = 2;
    return {vectors[0][k], vectors[1][k], vectors[2][k]};
}

}  // namespace

// Adds to the sums already held, so start from a fresh ScatterSums for each fit. The sums are not
// divided by n, since scaling a matrix leaves its eigenvectors unchanged.
void ScatterSums::accumulate(const Point3Dd& c, const Point3Dd* points, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const Point3Dd d = sub(points[i], c);
        xx += d.x * d.x, xy += d.x * d.y, yy += d.y * d.y;
        yz += d.y * d.z, zz += d.z * d.z, xz += d.x * d.z;
    }
}

Point3Dd ScatterSums::smallestAxis() const { return extremeAxis(*this, false); }
Point3Dd ScatterSums::largestAxis() const { return extremeAxis(*this, true); }

Point3Dd meanPoint(const Point3Dd* points, uint32_t n) {
    Point3Dd m{0, 0, 0};
    // No points give the origin rather than 0 / 0.
    if (n == 0) return m;
    for (uint32_t i = 0; i < n; ++i) m.x += points[i].x, m.y += points[i].y, m.z += points[i].z;
    return {m.x / n, m.y / n, m.z / n};
}

void fitPlaneNormal(Point3Dd* normal, Point3Dd* centre, uint32_t n, const Point3Dd* points) {
    *centre = meanPoint(points, n);
    ScatterSums s;
    s.accumulate(*centre, points, n);
    *normal = s.smallestAxis();
}

void fitLineDirection(Point3Dd* direction, Point3Dd* centre, uint32_t n, const Point3Dd* points) {
    *centre = meanPoint(points, n);
    ScatterSums s;
    s.accumulate(*centre, points, n);
    *direction = s.largestAxis();
}

// dot(m, p) - dot(m, c) is a distance only when m has unit length; m is not normalised here. The
// squared array needs room for n values.
double planeResiduals(double* squared, const Point3Dd& c, const Point3Dd& m, const Point3Dd* points, uint32_t n) {
    if (n == 0) return 0;
    const double offset = dot(m, c);
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double d = dot(m, points[i]) - offset;
        squared[i] = d * d;
        sum += squared[i];
    }
    return std::sqrt(sum / n);
}

double lineResiduals(double* squared, const Point3Dd& c, Point3Dd* a, const Point3Dd* points, uint32_t n) {
    const double l = length(*a);
    // The cross product's length equals the distance to the line only for a unit direction. A zero
    // direction is left alone and makes every residual 0.
    if (l != 0) *a = {a->x / l, a->y / l, a->z / l};
    if (n == 0) return 0;
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Point3Dd d = cross(sub(points[i], c), *a);
        squared[i] = dot(d, d);
        sum += squared[i];
    }
    return std::sqrt(sum / n);
}

// For 1, 4, 4, 9, 2 the mean is 4 and the squared deviations sum to 38, so the result is sqrt(2 *
// 38 / 5), about 3.9.
double pairwiseSpread(const double* v, uint32_t n) {
    if (n == 0) return 0;
    // sum_ij (v_i - v_j)^2 / n^2 = 2 sum_i (v_i - mean)^2 / n: linear, not quadratic.
    double mean = 0;
    for (uint32_t i = 0; i < n; ++i) mean += v[i];
    mean /= n;
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += (v[i] - mean) * (v[i] - mean);
    return std::sqrt(2.0 * sum / n);
}

void circleCandidates(Point3Dd out[11], const Point3Dd& c, const Point3Dd& u, const Point3Dd& v, double s) {
    for (int k = 0; k < 11; ++k) {
        const double t = (2 * k + 1) * M_PI / 11.0;
        const double cu = std::cos(t), sv = std::sin(t);
        out[k] = {c.x + s * (cu * u.x - sv * v.x), c.y + s * (cu * u.y - sv * v.y), c.z + s * (cu * u.z - sv * v.z)};
    }
}

// Example: 198 residuals of 1 plus 40 and 50 have a mean square of 1.44, so the range is 0.072 to
// 2.808. The ones fall in bin 33 and the two large values in bin 99. With h = 2 the running count
// first exceeds h at bin 33, which becomes the cut, and 198 points are kept.
uint32_t trimResiduals(double* d, Point3Dd* points, uint32_t n, double rms) {
    const double b = rms * rms;
    const double lo = 0.05 * b;
    const double span = 1.95 * b - lo;
    // A zero rms means that all residuals are 0, so there is nothing to trim, and position() would
    // divide by zero.
    if (span == 0 || !std::isfinite(span)) return n;
    auto position = [&](double value) { return (value - lo) / span * 100.0; };
    uint32_t histogram[100] = {};
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined. Values beyond the range are counted in the end bins.
    for (uint32_t i = 0; i < n; ++i) ++histogram[int(std::clamp(position(d[i]), 0.0, 99.0))];
    const uint32_t h = uint32_t(n * 0.01);
    uint32_t running = 0;
    // The cut never exceeds 98, so whatever lands in bin 99 is dropped even when it is more than 1
    // % of the points.
    int cut = 98;
    for (int bin = 99; bin >= 0; --bin) {
        running += histogram[bin];
        if (running > h) {
            cut = std::min(bin, 98);
            break;
        }
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The unclamped position is compared here, so residuals below the range come out negative
        // and are kept.
        if (std::trunc(position(d[i])) > cut) continue;
        points[kept] = points[i];
        d[kept] = d[i];
        ++kept;
    }
    return kept;
}

// On entry *point is the caller's estimate of a point on the axis, used when the axis is steep; on
// return it is the result. With n = 0 neither output is written. The residuals array is working
// space for n values.
uint32_t fitCrossPlaneCore(double* residuals, Point3Dd* axis, Point3Dd* point, uint32_t n, Point3Dd* points,
                           double radius) {
    if (n == 0) return 0;
    // Trimming overwrites points in place, so the full set is saved for the second pass.
    const std::vector<Point3Dd> copy(points, points + n);
    uint32_t k = n;
    Point3Dd a{0, 0, 1}, c{0, 0, 0};
    // First pass: finds the direction from the points alone. It stops early when fewer than an
    // eighth of the points or fewer than 10 remain, or when the fit was exact.
    for (int iteration = 0; iteration < 10; ++iteration) {
        fitLineDirection(&a, &c, k, points);
        // The eigenvector's sign is arbitrary: a downward axis is as steep as an upward one.
        if (std::fabs(a.z) < 0.5) {
            *point = c;
            *axis = a;
            // A flat axis, more than 60 degrees from z for a unit direction, ends here with the
            // centroid as its point. The points stay trimmed.
            return k;
        }
        const double w = lineResiduals(residuals, c, &a, points, k);
        k = trimResiduals(residuals, points, k, w);
        fitLineDirection(&a, &c, k, points);
        if (k < n / 8 || k < 10 || w == 0) break;
    }
    // Second pass: starts again from all points, keeping only the direction found so far. Its
    // first residuals are measured from the caller's point, so outliers are judged around that
    // estimate; later rounds use the fitted mean.
    std::copy(copy.begin(), copy.end(), points);
    k = n;
    Point3Dd linePoint = *point;
    for (int iteration = 0; iteration < 3; ++iteration) {
        const double w = lineResiduals(residuals, linePoint, &a, points, k);
        k = trimResiduals(residuals, points, k, w);
        fitLineDirection(&a, &linePoint, k, points);
        if (k < n / 8 || k < 10 || w == 0) break;
    }
    *axis = a;
    // h is horizontal and perpendicular to the axis; a vertical axis has no such unique direction,
    // so x is used. Together with u it spans the plane across the axis, in which the candidates
    // lie.
    Point3Dd h{1, 0, 0};
    if (a.x != 0 || a.y != 0) {
        const double l = std::hypot(a.x, a.y);
        h = {-a.y / l, a.x / l, 0};
    }
    Point3Dd u = cross(h, a);
    if (const double l = length(u); l != 0) u = {u.x / l, u.y / l, u.z / l};
    double best = 1e15;
    Point3Dd bestPoint = linePoint;
    // Tries 11 rings of 11 points, with radii from radius / 44 to radius / 4. The lowest spread of
    // squared distances wins, as points on a round surface are equally far from its true axis. The
    // strict comparison keeps the first of equal candidates.
    for (int j = 1; j <= 11; ++j) {
        Point3Dd candidates[11];
        circleCandidates(candidates, linePoint, u, h, j * radius / 44.0);
        for (const Point3Dd& q : candidates) {
            lineResiduals(residuals, q, &a, points, k);
            const double spread = pairwiseSpread(residuals, k);
            if (spread < best) {
                best = spread;
                bestPoint = q;
            }
        }
    }
    *point = bestPoint;
    return k;
}

}  // namespace kxr

// Returns the number of points kept, which are moved to the front of the array, or 0 for null or
// empty input, when nothing is written. On entry *point is a reference position; on return it is
// that position projected onto the plane.
int kxrFitPlane(Point3Dd* point, Point3Dd* normal, Point3Dd* points, unsigned n, float) {
    using namespace kxr;
    if (!point || !normal || !points || n == 0) return 0;
    const Point3Dd reference = *point;
    Point3Dd c, m;
    fitPlaneNormal(&m, &c, n, points);
    uint32_t k = n;
    // Three or fewer points get a single fit without trimming.
    if (n > 3) {
        std::vector<double> residuals(n);
        for (int iteration = 0; iteration < 50; ++iteration) {
            const double rms = planeResiduals(residuals.data(), c, m, points, k);
            const uint32_t kept = trimResiduals(residuals.data(), points, k, rms);
            if (kept == 0) break;  // keeps the last fit
            k = kept;
            fitPlaneNormal(&m, &c, k, points);
            if (k < n / 16 || k < 10 || rms == 0) break;
        }
    }
    // Signed distance of the reference from the plane along m; stepping back by it gives the
    // projection, provided m has unit length.
    const double along = dot(m, reference) - dot(m, c);
    *point = {reference.x - along * m.x, reference.y - along * m.y, reference.z - along * m.z};
    *normal = m;
    return int(k);
}

// Allocates the working residuals and runs the core in double precision. The contents of *point
// matter on entry, as the core uses them for steep axes.
int kxrFitCrossPlane(Point3Dd* point, Point3Dd* axis, Point3Dd* points, unsigned*, unsigned n, int, float radius) {
    if (!point || !axis || !points || n == 0) return 0;
    std::vector<double> residuals(n);
    return int(kxr::fitCrossPlaneCore(residuals.data(), axis, point, n, points, double(radius)));
}
