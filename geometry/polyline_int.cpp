/*
 * Does geometry, mostly in plan, on polylines and rings with int32 coordinates: areas, lengths,
 * snapping, side and containment tests, and line and plane fits. Coordinates are subtracted in 64
 * bits or in double, and resulting points are brought back to int32 at the end. Several operations
 * just supply integer distances and tests to loops in geo_detail. The segment index a snap returns
 * can serve as the seg argument of the side and distance functions.
 */
#include "geometry/polyline_int.h"

#include <cmath>
#include <cstring>

#include "geometry/linalg.h"
#include "geometry/numeric.h"
#include "geometry/point_int.h"
#include "geometry/polyline.h"
#include "geometry/polyline_walk.h"
#include "geometry/vector.h"

namespace {

// The difference of two int32 values can reach 4294967295, more than int32 holds. In 64 bits it is
// exact, and so is its conversion to double, being far below 2^53.
int64_t diff(int32_t a, int32_t b) { return int64_t(a) - int64_t(b); }
double diffD(int32_t a, int32_t b) { return double(diff(a, b)); }
Point3Dd toDouble(const Point3Di& p) { return {double(p.x), double(p.y), double(p.z)}; }

// Both ends of segment k beyond the same side of the window p +- tol.
bool segmentOutsideWindow(const Point3Di* points, int k, const Point3Di* p, int32_t tol) {
    const Point3Di &a = points[k], &b = points[k + 1];
    return geo_detail::bothBeyond(a.x, b.x, int64_t(p->x) - tol, int64_t(p->x) + tol) ||
           geo_detail::bothBeyond(a.y, b.y, int64_t(p->y) - tol, int64_t(p->y) + tol);
}

}  // namespace

// ---- twins of the double operations ---------------------------------------------

double PgnSignedAreaI(const Point3Di* ring, int count) {
    if (!ring || count <= 0) return 0;
    // Coordinates relative to the first vertex keep the products small. Edges that touch it add
    // nothing, so for the square (0, 0), (10, 0), (10, 10), (0, 10), (0, 0) two edges give 100
    // each and the area is +100; clockwise it is -100.
    const Point3Di& o = ring[0];
    double sum = 0;
    for (int i = 0; i + 1 < count; ++i)
        sum += diffD(ring[i].x, o.x) * diffD(ring[i + 1].y, o.y) - diffD(ring[i].y, o.y) * diffD(ring[i + 1].x, o.x);
    return 0.5 * sum;
}

int PgnIsClockwiseI(const Point3Di* ring, int count) { return PgnSignedAreaI(ring, count) < 0; }

int PntInTriangle2dI(const Point3Di* a, const Point3Di* b, const Point3Di* c, const Point3Di* p) {
    const double bx = diffD(b->x, a->x), by = diffD(b->y, a->y), cx = diffD(c->x, a->x), cy = diffD(c->y, a->y);
    const double px = diffD(p->x, a->x), py = diffD(p->y, a->y);
    // l is twice the signed area of the triangle. Dividing by it makes beta and gamma, the weights
    // of b and c, independent of the triangle's orientation; borders count as inside. For (0, 0),
    // (10, 0), (0, 10) the point (5, 5) has weights 0.5 and 0.5, and the sum 1 is still in.
    const double l = bx * cy - by * cx;
    if (l == 0.0) return 0;
    const double beta = (px * cy - py * cx) / l;
    if (beta < 0) return 0;
    const double gamma = (bx * py - by * px) / l;
    if (gamma < 0) return 0;
    return beta + gamma <= 1;
}

double PtlLength2dI(const Point3Di* points, int count) {
    double length = 0;
    for (int k = 0; k + 1 < count; ++k) length += PntDist2dI(&points[k], &points[k + 1]);
    return length;
}

double PtlLengthI(const Point3Di* points, int count) {
    double length = 0;
    for (int k = 0; k + 1 < count; ++k) length += PntDistI(&points[k], &points[k + 1]);
    return length;
}

int PtlVertexOffset2dI(Point3Dd* out, const Point3Di* points, int count, int k, double dist) {
    if (!out || !points || count < 2) return 0;
    // Only the vertex and its neighbours matter: hand them to the double form.
    const int first = k <= 0 ? 0 : (k >= count - 1 ? count - 2 : k - 1);
    // An end has one neighbour, so 2 points are passed, otherwise 3. With count 5, k = 2 passes
    // points 1 to 3 and k = 4 passes 3 and 4; the vertex is local index 1 in both.
    const int n = k <= 0 || k >= count - 1 ? 2 : 3;
    Point3Dd local[3];
    for (int i = 0; i < n; ++i) local[i] = toDouble(points[first + i]);
    return PtlVertexOffset2d(out, local, n, k <= 0 ? 0 : 1, dist);
}

int PtlPointAtDistance2dI(Point3Di* out, double dist, const Point3Di* points, int count) {
    return geo_detail::pointAtDistance(out, dist, points, count, PntDist2dI, PntLerpI);
}

int PtlPointNormalAtDistance2dI(Point3Di* point, Point3Dd* normal, const Point3Di* points, int count, double dist) {
    return geo_detail::pointNormalAtDistance(point, normal, points, count, dist, PtlPointAtDistance2dI,
                                             [&](Point3Dd* d, int k) { VecUnitDir2dI(d, &points[k], &points[k + 1]); });
}

int PtlTrimToBox2dI(Point3Di** points, int* count, const int32_t* min, const int32_t* max) {
    return geo_detail::trimSegments(points, count, [&](const Point3Di& a, const Point3Di& b) {
        return geo_detail::bothBeyond(a.x, b.x, min[0], max[0]) || geo_detail::bothBeyond(a.y, b.y, min[1], max[1]);
    });
}

int PtlRemoveDuplicates2dI(Point3Di* points, int* count, int32_t tol) {
    if (!points || !count || *count <= 1) return 0;
    const int n = *count;
    Point3Di previous = points[0];
    int kept = 1;
    for (int j = 1; j < n; ++j) {
        const Point3Di current = points[j];
        if (!PntNear2dI(&current, &previous, tol)) points[kept++] = current;
        // The next point is compared with this one even if it was just dropped, so a chain of
        // small steps collapses to its first point: x = 0, 1, 2, 3 with tol 2 leaves 0.
        previous = current;
    }
    *count = kept;
    return n - kept;
}

int PtlSnapPoint2dI(Point3Di* p, int* vertex, int* station, const Point3Di* points, int count, int32_t tol,
                    int withEnds) {
    if (!points || count <= 1) return -1;
    double d = double(tol) * double(tol);
    int result = -1, bestVertex = -1;
    Point3Di best{};
    const int firstVertex = withEnds ? 0 : 1, lastVertex = withEnds ? count - 1 : count - 2;
    for (int i = firstVertex; i <= lastVertex; ++i) {
        const Point3Di* v = &points[i];
        if (!PntNear2dI(v, p, tol)) continue;
        const double di = PntDistSq2dI(v, p);
        // d is the best squared distance so far and starts at tol squared, so a point exactly at
        // tol does not snap, and with tol 0 nothing does.
        if (!(di < d)) continue;
        // Only from outside the corner: p lies beyond both adjacent segments.
        if (i > 0 && LinParamOfPoint2dI(p, &points[i - 1], v) < 1) continue;
        if (i < count - 2 && LinParamOfPoint2dI(p, v, &points[i + 1]) > 0) continue;
        d = di;
        best = *v;
        result = i > 0 ? i - 1 : 0;
        bestVertex = i;
    }
    for (int k = 0; k + 1 < count; ++k) {
        if (segmentOutsideWindow(points, k, p, tol)) continue;
        Point3Di foot = *p;
        if (!LinProjectPoint2dI(&foot, &points[k], &points[k + 1])) continue;
        const double dk = PntDistSq2dI(&foot, p);
        if (dk < d) {
            d = dk;
            best = foot;
            result = k;
            bestVertex = -1;
        }
    }
    if (result < 0) return -1;
    // Length up to the start of the segment plus the rest within it: on x = 0, 10, 20 a foot at 14
    // has result 1 and station 10 + 4.
    if (station) *station = RoundIntClamped(PtlLength2dI(points, result + 1) + PntDist2dI(&points[result], &best));
    if (vertex) *vertex = bestVertex;
    *p = best;
    return result;
}

int PtlDirectionOverDistances2dI(Point3Dd* out, const Point3Di* points, int k, int count, double forward,
                                 double backward) {
    if (!out || !points || count <= 1 || k < 0 || k >= count) return 0;
    // The chord runs between the first vertices on each side that are further from vertex k than
    // the given distance, measured straight and not along the polyline; without one, the end is
    // used. For x = 0, 10, 20, 30, 40, k = 2, forward 15 and backward 5 it goes from 10 to 40.
    int from = 0, to = count - 1;
    for (int i = k - 1; i >= 0; --i)
        if (PntDist2dI(&points[k], &points[i]) > backward) {
            from = i;
            break;
        }
    for (int i = k + 1; i < count; ++i)
        if (PntDist2dI(&points[k], &points[i]) > forward) {
            to = i;
            break;
        }
    return VecUnitDir2dI(out, &points[from], &points[to]);
}

// ---- integer-only operations ------------------------------------------------------

namespace {
bool edgeCountsI(const Point3Di& a, const Point3Di& b, int32_t y) {
    // The lower end belongs to the edge and the upper one does not, so a vertex passed at level y
    // counts once: of edges with y 0-5 and 5-10, y = 5 counts the second. Horizontal edges never
    // count, which also keeps crossingXI from dividing by zero.
    return a.y != b.y && (a.y < b.y ? a.y : b.y) <= y && y < (a.y > b.y ? a.y : b.y);
}
double crossingXI(const Point3Di& a, const Point3Di& b, int32_t y) {
    return b.x + diffD(a.x, b.x) * diffD(y, b.y) / diffD(a.y, b.y);
}
}  // namespace

int PgnContainsPointI(const Point3Di* ring, int count, const int32_t* p) {
    if (!ring || !p) return 0;
    int w = 0;
    for (int i = 0; i + 1 < count; ++i) {
        const Point3Di &a = ring[i], &b = ring[i + 1];
        if (!edgeCountsI(a, b, p[1]) || !(crossingXI(a, b, p[1]) < p[0])) continue;
        // Edges that cross to the left of p add 1 when they rise and -1 when they fall. A simple
        // clockwise ring rises on its left, so its interior gives 1; a counter-clockwise one gives
        // -1 and the answer 0.
        w += a.y < b.y ? 1 : -1;
    }
    return w > 0;
}

int SegMeetsBox2dI(const Point3Di* a, const Point3Di* b, const int32_t* min, const int32_t* max) {
    auto outcode = [&](const Point3Di* q) {
        return (q->x < min[0] ? 1 : 0) | (q->y < min[1] ? 2 : 0) | (q->x > max[0] ? 4 : 0) | (q->y > max[1] ? 8 : 0);
    };
    const int ca = outcode(a), cb = outcode(b);
    if (ca == 0 || cb == 0) return 1;
    if (ca == cb) return 0;
    const int32_t corners[5][2] = {
        {min[0], min[1]}, {min[0], max[1]}, {max[0], max[1]}, {max[0], min[1]}, {min[0], min[1]}};
    // Different outer regions do not prove a crossing, since the segment may pass a corner by.
    // With both ends outside it has to cross a side to meet the box, so the four sides are tried.
    for (int e = 0; e < 4; ++e) {
        Point3Di at;
        if (LinIntersect2dI(&at, nullptr, a, b, corners[e], corners[e + 1]) == 2) return 1;
    }
    return 0;
}

int PgnPointOnOutlineI(double* dist, const Point3Di* ring, int count, const int32_t* p) {
    if (!ring || !p) return 0;
    for (int i = 0; i + 1 < count; ++i) {
        const Point3Di &a = ring[i], &b = ring[i + 1];
        if (a.y != b.y) {
            if (!edgeCountsI(a, b, p[1])) continue;
            if (a.x != b.x) {
                const double e = std::fabs(p[0] - crossingXI(a, b, p[1]));
                // e is measured along x at the height of p, and half a unit is the limit. On the
                // edge (0, 0)-(10, 3) at y = 1 the crossing is x = 3.33, so p at x = 3 is on it
                // and x = 4 is not.
                if (e < 0.5) {
                    if (dist) *dist = e;
                    return 3;
                }
            } else if (a.x == p[0]) {
                if (dist) *dist = 0;
                return 2;
            }
        } else if (a.y == p[1] && (a.x < b.x ? a.x : b.x) <= p[0] && p[0] <= (a.x > b.x ? a.x : b.x)) {
            if (dist) *dist = 0;
            return 1;
        }
    }
    return 0;
}

int PgnIsAxisRectangleI(const Point3Di* ring, int count) {
    if (!ring || count != 5) return 0;
    if (ring[0].x != ring[4].x || ring[0].y != ring[4].y) return 0;
    for (int i = 0; i < 4; ++i) {
        const bool sameX = ring[i].x == ring[i + 1].x, sameY = ring[i].y == ring[i + 1].y;
        if (sameX == sameY) return 0;
    }
    return 1;
}

void PgnRectangleI(Point3Di* out, const Point3Di* min, const Point3Di* max) {
    out[0] = {min->x, min->y, min->z};
    // Going up the left side first makes the ring clockwise, the direction in which
    // PgnContainsPointI finds points inside; PgnSquareAroundI runs the other way.
    out[1] = {min->x, max->y, min->z};
    out[2] = {max->x, max->y, max->z};
    out[3] = {max->x, min->y, min->z};
    out[4] = out[0];
}

void PgnSquareAroundI(Point3Di* out, const Point3Di* p, int32_t h) {
    const int32_t x0 = ClampInt32(int64_t(p->x) - h), x1 = ClampInt32(int64_t(p->x) + h);
    const int32_t y0 = ClampInt32(int64_t(p->y) - h), y1 = ClampInt32(int64_t(p->y) + h);
    out[0] = {x0, y0, p->z};
    out[1] = {x1, y0, p->z};
    out[2] = {x1, y1, p->z};
    out[3] = {x0, y1, p->z};
    out[4] = out[0];
}

int PtlIsLeftOfI(const Point3Di* points, int count, const int32_t* p, int seg, int vertex) {
    if (!points || !p || count < 2) return 0;
    const Point3Di q = {p[0], p[1], 0};
    if (vertex < 0) {
        // A negative segment names no place on the polyline.
        if (seg < 0) return 0;
        if (seg > count - 2) seg = count - 2;
        return PntIsLeftTurnI(&points[seg], &points[seg + 1], &q);
    }
    if (vertex > count - 1) vertex = count - 1;
    Point3Dd dir;
    if (vertex == 0) {
        VecUnitDir2dI(&dir, &points[0], &points[1]);
    } else if (vertex == count - 1) {
        VecUnitDir2dI(&dir, &points[count - 2], &points[count - 1]);
    } else {
        Point3Dd din, dout;
        VecUnitDir2dI(&din, &points[vertex - 1], &points[vertex]);
        VecUnitDir2dI(&dout, &points[vertex], &points[vertex + 1]);
        VecAdd(&dir, &din, &dout);
        VecNormalize(&dir);
    }
    const Point3Di& ref = points[vertex];
    return dir.x * diffD(q.y, ref.y) - dir.y * diffD(q.x, ref.x) > 0;
}

double PtlSignedDistance2dI(const Point3Di* p, const Point3Di* points, int seg, int count) {
    if (!points || count <= 0) return 0;
    if (count == 1) return PntDist2dI(p, &points[0]);
    seg = seg < 0 ? 0 : (seg > count - 2 ? count - 2 : seg);
    const Point3Di &a = points[seg], &b = points[seg + 1];
    const double dx = diffD(b.x, a.x), dy = diffD(b.y, a.y);
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0) return PntDist2dI(p, &a);
    // Positive on the right, negative on the left, and measured to the segment's line without
    // regard to its ends. For (0, 0)-(10, 0) and p = (5, 3) it is (0 * 5 - 10 * 3) / 10 = -3.
    return (dy * diffD(p->x, a.x) - dx * diffD(p->y, a.y)) / length;
}

int PtlSnapFirstHit2dI(Point3Di* p, int32_t tol, const Point3Di* points, int count, int hint) {
    if (!points || count <= 1) return -2;
    const double d = double(tol) * double(tol);
    auto footWithin = [&](int k, Point3Di* foot) {
        *foot = *p;
        return LinProjectPoint2dI(foot, &points[k], &points[k + 1]) && PntDistSq2dI(foot, p) <= d;
    };
    Point3Di foot;
    // The hint comes first, then the vertices, then the segments, and the first hit is returned
    // even if a later one is nearer. Here a distance of exactly tol counts.
    if (hint >= 0 && hint <= count - 2 && footWithin(hint, &foot)) {
        *p = foot;
        return hint;
    }
    if (PntDistSq2dI(&points[0], p) <= d) {
        *p = points[0];
        return 0;
    }
    for (int i = 1; i < count; ++i) {
        if (PntNear2dI(&points[i], p, tol) && PntDistSq2dI(&points[i], p) <= d) {
            *p = points[i];
            return i - 1;
        }
    }
    for (int k = 0; k + 1 < count; ++k) {
        if (segmentOutsideWindow(points, k, p, tol)) continue;
        if (footWithin(k, &foot)) {
            *p = foot;
            return k;
        }
    }
    return -2;
}

// ---- fits -------------------------------------------------------------------------

namespace {

// Least squares of w on u, with u and w picked from each point relative to ref.
int regression(double* slope, double* intercept, const Point3Di* points, int64_t count, const Point3Di* ref, bool yOnX) {
    if (!points || !ref || count <= 1) return 0;
    double su = 0, sv = 0, suu = 0, suv = 0;
    bool allEqual = true;
    for (int64_t i = 0; i < count; ++i) {
        const double u = yOnX ? diffD(points[i].x, ref->x) : diffD(points[i].y, ref->y);
        const double v = yOnX ? diffD(points[i].y, ref->y) : diffD(points[i].x, ref->x);
        // The spread of equal values can come out slightly off 0 through rounding, so equality is
        // checked on the integers.
        if ((yOnX ? points[i].x : points[i].y) != (yOnX ? points[0].x : points[0].y)) allEqual = false;
        su += u;
        sv += v;
        suu += u * u;
        suv += u * v;
    }
    const double n = double(count);
    const double spread = suu - su * su / n;
    if (allEqual || spread == 0.0) return 0;
    *slope = (suv - su * sv / n) / spread;
    *intercept = (sv - su * *slope) / n;
    return 1;
}

}  // namespace

int FitLineYOnXI(double* slope, double* intercept, const Point3Di* points, int64_t count, const Point3Di* ref) {
    return regression(slope, intercept, points, count, ref, true);
}

int FitLineXOnYI(double* slope, double* intercept, const Point3Di* points, int64_t count, const Point3Di* ref) {
    return regression(slope, intercept, points, count, ref, false);
}

int FitLine2dI(Point3Di* point, Point3Dd* dir, const Point3Di* points, int64_t count) {
    if (!point || !dir || !points || count <= 1) return 0;
    Point3Di min, max, mean;
    BoxOfPointsI(&min, &max, points, count);
    PtsMeanI(&mean, points, count);
    // The axis with the larger extent is the independent one, so a vertical row of points is
    // fitted as x on y rather than failing for lack of spread.
    const bool yOnX = diff(max.x, min.x) >= diff(max.y, min.y);
    double slope, intercept;
    if (!regression(&slope, &intercept, points, count, &mean, yOnX)) return 0;
    // mean is in whole units, so the fitted line can pass beside it; the intercept is that gap.
    const int32_t shift = RoundIntClamped(intercept);
    *point = {mean.x, mean.y, 0};
    if (yOnX)
        point->y = ClampInt32(int64_t(point->y) + shift);
    else
        point->x = ClampInt32(int64_t(point->x) + shift);
    const double g = std::sqrt(slope * slope + 1);
    *dir = yOnX ? Point3Dd{1 / g, slope / g, 0.0} : Point3Dd{slope / g, 1 / g, 0.0};
    return 1;
}

int64_t FitPlaneI(PlaneEq* plane, const Point3Di* points, const uint8_t* flags, int64_t count, uint8_t value) {
    if (!plane || !points || count <= 2) return 0;
    auto selected = [&](int64_t i) { return !flags || flags[i] == value; };
    Point3Dd mean = {0, 0, 0};
    int64_t used = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (!selected(i)) continue;
        const Point3Dd p = toDouble(points[i]);
        VecAdd(&mean, &mean, &p);
        ++used;
    }
    if (used < 3) return 0;
    VecScale(&mean, &mean, 1.0 / double(used));
    // Products of the offsets from the mean, summed. The eigenvector with the smallest eigenvalue
    // is the direction in which the points spread least, and that is the plane's normal.
    double scatter[9] = {};
    for (int64_t i = 0; i < count; ++i) {
        if (!selected(i)) continue;
        const double o[3] = {points[i].x - mean.x, points[i].y - mean.y, points[i].z - mean.z};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) scatter[3 * r + c] += o[r] * o[c];
    }
    double values[3], vectors[9];
    EigenSymJacobi(values, vectors, scatter, 3);
    const int k = EigenSmallestOf3(values);
    // The eigenvectors are the columns of a row-major 3 x 3 array, hence the step of 3.
    plane->a = vectors[k];
    plane->b = vectors[3 + k];
    plane->c = vectors[6 + k];
    plane->d = -(plane->a * mean.x + plane->b * mean.y + plane->c * mean.z);
    return used;
}
