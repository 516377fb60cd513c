/*
 * Finds the points where polylines meet each other, themselves or an infinite line, in plan. Three
 * segment tests differ in how they treat shared or nearly touching ends; crossingLoop and
 * selfCrossings run one of them over segment pairs after discarding pairs by bounding box. The
 * public functions choose the test, tolerance and box margin. Points go into a caller's array of
 * cap entries, the search stops once it is full, and repeated points are not merged.
 */
#include "geometry/polyline_cross.h"

#include "geometry/line.h"
#include "geometry/point_array.h"
#include "geometry/vector.h"

namespace {

// A square window without its bounds, so a tol of 0 matches nothing, not even equal points.
int strictlyNear(const Point3Dd* a, const Point3Dd* b, double tol) {
    const double dx = a->x - b->x, dy = a->y - b->y;
    return dx < tol && dx > -tol && dy < tol && dy > -tol;
}

// The end of the first segment at the first strictly near pair of end points.
const Point3Dd* snappedEnd(const Point3Dd* a1, const Point3Dd* a2, const Point3Dd* b1, const Point3Dd* b2,
                           double tol) {
    // The returned point belongs to the first segment even when the match is only approximate, so
    // swapping the segments can shift the reported point by up to tol in x and y.
    if (strictlyNear(a1, b1, tol)) return a1;
    if (strictlyNear(a2, b1, tol)) return a2;
    if (strictlyNear(a1, b2, tol)) return a1;
    if (strictlyNear(a2, b2, tol)) return a2;
    return nullptr;
}

bool nearAnyEnd(const Point3Dd* x, const Point3Dd* a1, const Point3Dd* a2, const Point3Dd* b1, const Point3Dd* b2,
                double tol) {
    return PntNear2d(x, a1, tol) || PntNear2d(x, a2, tol) || PntNear2d(x, b1, tol) || PntNear2d(x, b2, tol);
}

}  // namespace

int SegIntersectSnap2d(Point3Dd* out, const Point3Dd* a1, const Point3Dd* a2, const Point3Dd* b1,
                       const Point3Dd* b2, double tol) {
    // Shared ends are settled before intersecting, so segments that meet at a vertex report that
    // vertex itself, even when they are parallel.
    if (const Point3Dd* end = snappedEnd(a1, a2, b1, b2, tol)) {
        *out = *end;
        return 2;
    }
    Point3Dd x;
    if (LinIntersect2dPts(&x, nullptr, a1, a2, b1, b2) != 2) return 0;
    *out = x;
    return 1;
}

int SegIntersectTol2d(Point3Dd* out, const Point3Dd* a1, const Point3Dd* a2, const Point3Dd* b1, const Point3Dd* b2,
                      double tol) {
    // Unlike SegIntersectSnap2d, a shared end is no crossing here, so polylines that merely join
    // at their ends report nothing there.
    if (snappedEnd(a1, a2, b1, b2, tol)) return 0;
    Point3Dd x;
    const int code = LinIntersect2dPts(&x, nullptr, a1, a2, b1, b2);
    if (code == 0) return 0;
    // Tested before the code, so a place near an end gives 2 whether or not the segments reach it.
    // With (0, 0)-(10, 0), (5, 0.001)-(5, 5) and tol 0.01, the lines meet at (5, 0), just short of
    // the second segment, and it still counts.
    if (nearAnyEnd(&x, a1, a2, b1, b2, tol)) {
        *out = x;
        return 2;
    }
    if (code != 2) return 0;
    *out = x;
    return 1;
}

int SegIntersectSnapTol2d(Point3Dd* out, const Point3Dd* a1, const Point3Dd* a2, const Point3Dd* b1,
                          const Point3Dd* b2, double tol) {
    if (const Point3Dd* end = snappedEnd(a1, a2, b1, b2, tol)) {
        *out = *end;
        return 2;
    }
    Point3Dd x;
    const int code = LinIntersect2dPts(&x, nullptr, a1, a2, b1, b2);
    // Accepts the same near misses as SegIntersectTol2d, but returns 1 for them; 2 is kept for
    // shared ends.
    if (code == 0 || (code != 2 && !nearAnyEnd(&x, a1, a2, b1, b2, tol))) return 0;
    *out = x;
    return 1;
}

namespace {

using SegmentTest = int (*)(Point3Dd*, const Point3Dd*, const Point3Dd*, const Point3Dd*, const Point3Dd*, double);

// Both ends of the segment a-b lie beyond the same side of the box grown by margin.
bool segmentBeyondBox(const Point3Dd* a, const Point3Dd* b, const Point3Dd* min, const Point3Dd* max, double margin) {
    return (a->x < min->x - margin && b->x < min->x - margin) || (a->y < min->y - margin && b->y < min->y - margin) ||
           (a->x > max->x + margin && b->x > max->x + margin) || (a->y > max->y + margin && b->y > max->y + margin);
}

// Needs the true box of inner in minInner and maxInner: an outer segment beyond it is skipped
// without looking at any inner segment. The margin widens the boxes so that contacts within the
// tolerance survive this filter.
int crossingLoop(Point3Dd* out, int cap, const Point3Dd* outer, int countOuter, const Point3Dd* inner,
                 int countInner, const Point3Dd* minInner, const Point3Dd* maxInner, SegmentTest test, double tol,
                 double margin) {
    int stored = 0;
    if (!out || cap <= 0 || !outer || !inner) return 0;
    for (int i = 0; i + 1 < countOuter; ++i) {
        const Point3Dd *a1 = &outer[i], *a2 = &outer[i + 1];
        if (segmentBeyondBox(a1, a2, minInner, maxInner, margin)) continue;
        Point3Dd min = *a1, max = *a1;
        BoxExtendByXyz(&min, &max, a2->x, a2->y, a2->z);
        for (int k = 0; k + 1 < countInner; ++k) {
            const Point3Dd *b1 = &inner[k], *b2 = &inner[k + 1];
            if (segmentBeyondBox(b1, b2, &min, &max, margin)) continue;
            // The test writes straight into the next free slot, which is kept only on a nonzero
            // result; returning at cap keeps that slot within the array. With SegIntersectSnap2d,
            // an interior vertex common to both polylines is found by four segment pairs and
            // stored four times.
            if (test(&out[stored], a1, a2, b1, b2, tol) && ++stored == cap) return stored;
        }
    }
    return stored;
}

double planArea(const Point3Dd* min, const Point3Dd* max) { return (max->x - min->x) * (max->y - min->y); }

int crossingsOfTwo(Point3Dd* out, int cap, const Point3Dd* a, int countA, const Point3Dd* b, int countB,
                   SegmentTest test, double tol, double margin) {
    if (!a || !b || countA < 2 || countB < 2) return 0;
    Point3Dd minA, maxA, minB, maxB;
    BoxOfPoints(&minA, &maxA, a, countA);
    BoxOfPoints(&minB, &maxB, b, countB);
    // The polyline with the larger box goes outside, where the smaller box can discard more of its
    // segments at once. The order of the results, and whose end is copied for a shared end,
    // therefore depend on the areas; equal areas put b outside.
    if (planArea(&minA, &maxA) > planArea(&minB, &maxB))
        return crossingLoop(out, cap, a, countA, b, countB, &minB, &maxB, test, tol, margin);
    return crossingLoop(out, cap, b, countB, a, countA, &minA, &maxA, test, tol, margin);
}

int selfCrossings(Point3Dd* out, int cap, const Point3Dd* points, int count, SegmentTest test, double tol,
                  double closeTol) {
    // Three segments, hence four points, are the least that contain a pair without a common
    // vertex.
    if (!out || cap <= 0 || !points || count < 4) return 0;
    const bool closed = PntNear2d(&points[0], &points[count - 1], closeTol);
    int stored = 0;
    for (int j = 0; j + 1 < count; ++j) {
        const Point3Dd *a1 = &points[j], *a2 = &points[j + 1];
        Point3Dd min = *a1, max = *a1;
        BoxExtendByXyz(&min, &max, a2->x, a2->y, a2->z);
        // The last segment of a closed polyline shares the first point.
        const int lastK = j == 0 && closed ? count - 3 : count - 2;
        // Starting at j + 2 skips the neighbour that shares a vertex. In a closed square of 5
        // points, segment 0 is compared with 2 only and segment 1 with 3, so its corners are not
        // reported.
        for (int k = j + 2; k <= lastK; ++k) {
            const Point3Dd *b1 = &points[k], *b2 = &points[k + 1];
            if (segmentBeyondBox(b1, b2, &min, &max, 0)) continue;
            if (test(&out[stored], a1, a2, b1, b2, tol) && ++stored == cap) return stored;
        }
    }
    return stored;
}

}  // namespace

int PtlIntersectPtl(Point3Dd* out, int cap, const Point3Dd* a, int countA, const Point3Dd* b, int countB) {
    return crossingsOfTwo(out, cap, a, countA, b, countB, SegIntersectSnap2d, 1e-8, 0);
}

int PtlIntersectPtlInBox(Point3Dd* out, int cap, const Point3Dd* a, int countA, const Point3Dd* b, int countB,
                         const Point3Dd* minB, const Point3Dd* maxB) {
    return crossingLoop(out, cap, a, countA, b, countB, minB, maxB, SegIntersectSnap2d, 1e-8, 0);
}

int PtlIntersectPtlTol(Point3Dd* out, int cap, const Point3Dd* a, int countA, const Point3Dd* b, int countB,
                       double tol) {
    return crossingsOfTwo(out, cap, a, countA, b, countB, SegIntersectTol2d, tol, tol);
}

int PtlIntersectPtlTolInBox(Point3Dd* out, int cap, const Point3Dd* a, int countA, const Point3Dd* b, int countB,
                            const Point3Dd* minB, const Point3Dd* maxB, double tol) {
    return crossingLoop(out, cap, a, countA, b, countB, minB, maxB, SegIntersectTol2d, tol, tol);
}

int PtlSelfIntersections(Point3Dd* out, int cap, const Point3Dd* points, int count) {
    return selfCrossings(out, cap, points, count, SegIntersectSnap2d, 1e-8, 1e-6);
}

int PtlSelfIntersectionsTol(Point3Dd* out, int cap, const Point3Dd* points, int count) {
    return selfCrossings(out, cap, points, count, SegIntersectSnapTol2d, 1e-5, 1e-5);
}

// Treats the polyline as prolonged straight beyond both ends. For (0, 0), (10, 0), (10, 10), the
// line x = -5 is met by the backward ray with id -1, x = 5 by segment 0, and y = 20 by the forward
// ray with id 2, which is count - 1. Results follow the path from start to end.
int PtlIntersectLine2d(Point3Dd* out, int* segIds, int cap, const Point3Dd* points, int count,
                       const double* linePoint, const double* lineDir) {
    if (!out || cap <= 0 || !points || count < 2) return 0;
    int stored = 0;
    auto store = [&](const Point3Dd& x, int id) {
        // Once the arrays are full, further hits are dropped while the walk runs on.
        if (stored >= cap) return;
        if (segIds) segIds[stored] = id;
        out[stored++] = x;
    };
    auto cross = [&](Point3Dd* x, const Point3Dd* from, const Point3Dd* dir, double* t) {
        double params[2];
        if (!LinIntersectParam2d(x, params, from->x, from->y, dir->x, dir->y, linePoint[0], linePoint[1],
                                 lineDir[0], lineDir[1]))
            return false;
        *t = params[0];
        return true;
    };
    Point3Dd dir, x;
    double t;
    VecUnitDir2d(&dir, &points[0], &points[1]);
    // The ray excludes t = 0, because segment 0 already covers the first point.
    if (cross(&x, &points[0], &dir, &t) && t > 0) store(x, -1);
    for (int j = 0; j + 1 < count; ++j) {
        const double length = VecUnitDir2d(&dir, &points[j + 1], &points[j]);
        // dir has unit length, so t is a distance and compares directly with length. Both ends are
        // included, so a line through an interior vertex can be stored for both adjoining
        // segments.
        if (cross(&x, &points[j], &dir, &t) && t >= 0 && t <= length) store(x, j);
    }
    VecUnitDir2d(&dir, &points[count - 1], &points[count - 2]);
    if (cross(&x, &points[count - 1], &dir, &t) && t > 0) store(x, count - 1);
    return stored;
}
