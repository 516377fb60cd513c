/*
 * Measures polylines and answers position queries by walking their segments in order. The 2D and
 * 3D variants share one body and differ in the distance or direction function, or in a flag, that
 * they pass in. The snapping functions all run snapSearch, which gathers the nearest vertex or
 * segment foot in a SnapFind, and then turn that into their own return code and station. Searches
 * work on copies and replace the caller's point only at the end, because it is also the query
 * point.
 */
#include "geometry/polyline.h"

#include <cmath>

#include "geometry/line.h"
#include "geometry/polyline_walk.h"
#include "geometry/vector.h"

// ---- lengths and directions ---------------------------------------------------

double PtlLength2d(const Point3Dd* points, int count) {
    double length = 0;
    for (int k = 0; k + 1 < count; ++k) length += PntDist2d(&points[k], &points[k + 1]);
    return length;
}

double PtlLength(const Point3Dd* points, int count) {
    double length = 0;
    for (int k = 0; k + 1 < count; ++k) length += PntDist(&points[k], &points[k + 1]);
    return length;
}

namespace {

// Needs count >= 2, since the last segment is count - 2: with 5 points, k = 9 becomes 3 and k = -1
// becomes 0.
int clampSegment(int k, int count) { return k < 0 ? 0 : (k > count - 2 ? count - 2 : k); }

int segmentDir(Point3Dd* out, const Point3Dd* points, int count, int k,
               double (*unitDir)(Point3Dd*, const Point3Dd*, const Point3Dd*)) {
    if (count < 2) {
        *out = {1.0, 0.0, 0.0};
        return 0;
    }
    k = clampSegment(k, count);
    // The unit direction functions take the target first and the origin second, so this points
    // from k to k + 1.
    unitDir(out, &points[k + 1], &points[k]);
    return 1;
}

}  // namespace

int PtlSegmentDir2d(Point3Dd* out, const Point3Dd* points, int count, int k) {
    return segmentDir(out, points, count, k, VecUnitDir2d);
}

int PtlSegmentDir(Point3Dd* out, const Point3Dd* points, int count, int k) {
    return segmentDir(out, points, count, k, VecUnitDir);
}

int PtlStartPointDir(Point3Dd* start, Point3Dd* dir, const Point3Dd* points, int count) {
    if (!points || count < 2) return 0;
    if (start) *start = points[0];
    // The order is reversed against segmentDir: from the second point towards the first, which
    // leads out of the polyline.
    if (dir) VecUnitDir(dir, &points[0], &points[1]);
    return 1;
}

int PtlEndPointDir(Point3Dd* end, Point3Dd* dir, const Point3Dd* points, int count) {
    if (!points || count < 2) return 0;
    if (end) *end = points[count - 1];
    if (dir) VecUnitDir(dir, &points[count - 1], &points[count - 2]);
    return 1;
}

int PtlVertexOffset2d(Point3Dd* out, const Point3Dd* points, int count, int k, double dist) {
    if (!out || !points || count < 2) return 0;
    Point3Dd b;
    // An end vertex has one segment to follow, so it gets that segment's plain normal; a closed
    // polyline is not mitred across its joint.
    if (k <= 0 || k >= count - 1) {
        PtlSegmentDir2d(&b, points, count, k <= 0 ? 0 : count - 2);
    } else {
        Point3Dd din, dout;
        VecUnitDir2d(&din, &points[k], &points[k - 1]);
        VecUnitDir2d(&dout, &points[k + 1], &points[k]);
        VecAdd(&b, &din, &dout);
        b.z = 0;
        VecNormalize(&b);
        // f is the cosine of half the turning angle, and dividing by it lengthens the offset to
        // the miter. Going along +x and then +y, b = (0.707, 0.707) and f = 0.707, so dist 1
        // becomes 1.414 and the result is (-1, 1). When the path doubles back f tends to 0 and no
        // miter exists, so out stays unwritten.
        const double f = VecDot(&din, &b);
        if (f < 1e-9) return 0;
        dist /= f;
    }
    *out = {-dist * b.y, dist * b.x, 0.0};
    return 1;
}

int PtlDirectionOverDistance2d(double* dx, double* dy, const Point3Dd* points, int count, int k, double minDist) {
    if (!dx || !dy || !points || count < 2) return 0;
    k = clampSegment(k, count);
    // The chord grows forwards first, and backwards only if the last point is reached while it is
    // still too short. With points at x = 0, 1, 2, 3, k = 1 and minDist 2.5, i runs to 3 (length
    // 2), then k drops to 0 (length 3).
    int i = k + 1;
    while (PntDist2d(&points[k], &points[i]) < minDist && i < count - 1) ++i;
    while (PntDist2d(&points[k], &points[i]) < minDist && k > 0) --k;
    Point3Dd d;
    VecUnitDir2d(&d, &points[i], &points[k]);
    *dx = d.x;
    *dy = d.y;
    // Still too short here means that both loops ran out, so the chord joins the first and last
    // points; on a closed polyline that can happen however long the path is.
    return PntDist2d(&points[k], &points[i]) < minDist ? 2 : 1;
}

double PtlMeanSegmentLength2d(const Point3Dd* points, int count, double factor) {
    if (!points || count < 2) return 0;
    const double mean = PtlLength2d(points, count) / (count - 1);
    // Written as a negation so that a NaN factor also yields the plain mean.
    if (!(factor > 0)) return mean;
    double sum = 0;
    int used = 0;
    for (int k = 0; k + 1 < count; ++k) {
        const double length = PntDist2d(&points[k], &points[k + 1]);
        // Leaves out unusually long segments: lengths 1, 1 and 10 have the mean 4, so factor 2
        // drops the 10 and the result is 1. A factor below 1 can drop them all, hence the fallback
        // at the end.
        if (length > factor * mean) continue;
        sum += length;
        ++used;
    }
    return used ? sum / used : mean;
}

// ---- points at a distance ---------------------------------------------------

int PtlPointAtDistance2d(Point3Dd* out, double dist, const Point3Dd* points, int count) {
    return geo_detail::pointAtDistance(out, dist, points, count, PntDist2d, PntLerp);
}

int PtlPointAtDistance(Point3Dd* out, double dist, const Point3Dd* points, int count) {
    return geo_detail::pointAtDistance(out, dist, points, count, PntDist, PntLerp);
}

int PtlPointNormalAtDistance2d(Point3Dd* point, Point3Dd* normal, const Point3Dd* points, int count, double dist) {
    // The walk chooses the segment, and the callback supplies its direction, from which the normal
    // is made.
    return geo_detail::pointNormalAtDistance(point, normal, points, count, dist, PtlPointAtDistance2d,
                                             [&](Point3Dd* d, int k) { PtlSegmentDir2d(d, points, count, k); });
}

// ---- nearest points and hits --------------------------------------------------

int PtlNearestPoint2d(Point3Dd* p, const Point3Dd* points, int count) {
    if (!points || count <= 0) return -1;
    Point3Dd best = points[0];
    double d = PntDistSq2d(p, &best);
    int result = 0;
    for (int i = 1; i < count; ++i) {
        const double di = PntDistSq2d(p, &points[i]);
        // Strict comparison keeps the earlier candidate on a tie, so a vertex wins over a foot
        // that falls on it. The result is therefore a vertex index or a segment index, and the
        // return value does not tell which.
        if (di < d) {
            d = di;
            best = points[i];
            result = i;
        }
    }
    for (int k = 0; k + 1 < count; ++k) {
        // The projection works in place, so it gets a copy and *p stays the query point for the
        // remaining segments.
        Point3Dd foot = *p;
        if (!LinProjectPoint2d(&foot, &points[k], &points[k + 1])) continue;
        const double dk = PntDistSq2d(p, &foot);
        if (dk < d) {
            d = dk;
            best = foot;
            result = k;
        }
    }
    *p = best;
    return result;
}

namespace {

// The place a snapping search found: a vertex (vertex >= 0) or the foot on
// segment `segment` (vertex = -1).
struct SnapFind {
    Point3Dd point;
    int vertex;
    int segment;
};

// The nearest vertex in firstVertex..lastVertex or segment foot strictly closer
// than tol, within the window p +- tol (with z in 3D).
bool snapSearch(SnapFind* found, const Point3Dd* p, const Point3Dd* points, int count, double tol, int firstVertex,
                int lastVertex, bool in3d) {
    // Starting from the squared tolerance makes the strict comparisons below reject places at
    // exactly tol; later hits must beat the best so far.
    double d = tol * tol;
    bool any = false;
    for (int i = firstVertex; i <= lastVertex; ++i) {
        const Point3Dd* v = &points[i];
        if (!(in3d ? PntNear(v, p, tol) : PntNear2d(v, p, tol))) continue;
        const double di = in3d ? PntDistSq(v, p) : PntDistSq2d(v, p);
        // Vertex i is credited to the segment that ends there, and vertex 0 to segment 0, so that
        // the station can be measured from the start of found->segment.
        if (di < d) {
            d = di;
            *found = {*v, i, i > 0 ? i - 1 : 0};
            any = true;
        }
    }
    for (int k = 0; k + 1 < count; ++k) {
        const Point3Dd *a = &points[k], *b = &points[k + 1];
        if (geo_detail::bothBeyond(a->x, b->x, p->x - tol, p->x + tol) ||
            geo_detail::bothBeyond(a->y, b->y, p->y - tol, p->y + tol))
            continue;
        Point3Dd foot = *p;
        if (in3d) {
            if (geo_detail::bothBeyond(a->z, b->z, p->z - tol, p->z + tol)) continue;
            Point3Dd e, v;
            const double length = VecUnitDir(&e, b, a);
            // Too short for a reliable direction.
            if (length < 1e-8) continue;
            const double s = VecDot(&e, VecSub(&v, p, a));
            // A foot beyond either end is not on the segment; the ends themselves are candidates
            // of the vertex loop.
            if (s < 0 || s > length) continue;
            VecAddScaled(&foot, a, &e, s);
        } else if (!LinProjectPoint2d(&foot, a, b)) {
            continue;
        }
        const double dk = in3d ? PntDistSq(&foot, p) : PntDistSq2d(&foot, p);
        if (dk < d) {
            d = dk;
            *found = {foot, -1, k};
            any = true;
        }
    }
    return any;
}

}  // namespace

int PtlSnapPoint2d(Point3Dd* p, double* station, const Point3Dd* points, int count, double tol, int withEnds) {
    if (!points || count <= 1) return -1;
    SnapFind found;
    if (!snapSearch(&found, p, points, count, tol, withEnds ? 0 : 1, withEnds ? count - 1 : count - 2, false))
        return -1;
    // The first found.segment + 1 points span the segments before the found one. For vertex 3 the
    // segment is 2: the lengths of segments 0 and 1, plus the distance from point 2 to point 3.
    if (station) *station = PtlLength2d(points, found.segment + 1) + PntDist2d(&points[found.segment], &found.point);
    *p = found.point;
    return found.segment;
}

int PtlSnapPointInterior2d(Point3Dd* p, double* station, const Point3Dd* points, int count, double tol) {
    return PtlSnapPoint2d(p, station, points, count, tol, 0);
}

int PtlSnapPointCoded2d(Point3Dd* p, const Point3Dd* points, int count, double tol) {
    if (!points || count < 2) return -1;
    SnapFind found;
    if (!snapSearch(&found, p, points, count, tol, 0, count - 1, false)) return -2;
    *p = found.point;
    // With 5 points, the first vertex gives -1, the last 5, and vertex 2 gives 1, the same code as
    // a foot on segment 1.
    if (found.vertex == 0) return -1;
    if (found.vertex == count - 1) return count;
    return found.segment;
}

int PtlSnapPoint(Point3Dd* p, const Point3Dd* points, int count, double tol, int withEnds) {
    if (!points || count <= 1) return -1;
    SnapFind found;
    if (!snapSearch(&found, p, points, count, tol, withEnds ? 0 : 1, withEnds ? count - 1 : count - 2, true))
        return -1;
    *p = found.point;
    return found.segment;
}

int PtlHitTest2d(double* dist, const Point3Dd* points, int count, const Point3Dd* p, double tol) {
    if (!points) return 0;
    // The first match in order wins, not the nearest, and vertices go before segments. The vertex
    // window is a square, so *dist can exceed tol: an offset of (0.9, 0.9) with tol 1 gives 1.27.
    for (int i = 0; i + 1 < count; ++i) {
        if (!PntNear2d(&points[i], p, tol)) continue;
        if (dist) *dist = PntDist2d(&points[i], p);
        return 1;
    }
    for (int k = 0; k + 1 < count; ++k) {
        const Point3Dd *a = &points[k], *b = &points[k + 1];
        if (p->x < std::fmin(a->x, b->x) - tol || p->x > std::fmax(a->x, b->x) + tol ||
            p->y < std::fmin(a->y, b->y) - tol || p->y > std::fmax(a->y, b->y) + tol)
            continue;
        Point3Dd foot = *p;
        if (!LinProjectPoint2d(&foot, a, b)) continue;
        const double d = PntDist2d(&foot, p);
        if (d < tol) {
            if (dist) *dist = d;
            return 2;
        }
    }
    return 0;
}

int PtlCrossZ(Point3Dd* out, double* station, const Point3Dd* points, int count, double z, int n) {
    if (!points) return -1;
    int result = -1, crossings = 0;
    Point3Dd at{};
    double atStation = 0, walked = 0;
    for (int k = 0; k + 1 < count; ++k) {
        const Point3Dd *a = &points[k], *b = &points[k + 1];
        const double length = PntDist(a, b);
        // Half-open test: with z = 5, heights 0, 5, 10 cross once, as do 10, 5, 0. A peak 0, 5, 0
        // counts twice and a valley 10, 5, 10 not at all. Level segments never match, so the
        // division below cannot be by zero.
        if ((a->z < z && z <= b->z) || (a->z >= z && z > b->z)) {
            const double t = (z - a->z) / (b->z - a->z);
            at = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), z};
            atStation = walked + t * length;
            result = k;
            // For n < 0 the counter stays at 0 and the walk goes on, so the last crossing remains.
            // For n = 1 the second crossing stops it with crossings at 2; finding just one leaves
            // 1, which the check after the loop rejects.
            if (n >= 0 && crossings++ == n) break;
        }
        walked += length;
    }
    if (n >= 0 && crossings <= n) return -1;
    if (result < 0) return -1;
    *out = at;
    *station = atStation;
    return result;
}

int PtlTrimToBox2d(Point3Dd** points, int* count, const double* min, const double* max) {
    // A segment that passes outside a corner, with its ends beyond different sides, is kept, so
    // the remaining part may still start or end outside the box.
    return geo_detail::trimSegments(points, count, [&](const Point3Dd& a, const Point3Dd& b) {
        return geo_detail::bothBeyond(a.x, b.x, min[0], max[0]) || geo_detail::bothBeyond(a.y, b.y, min[1], max[1]);
    });
}
