/*
 * Decides how two closed polygons lie to each other by combining cheap box rejections with vertex,
 * edge and midpoint tests. The two polygon tests first obtain both boxes, give up when these are
 * apart, and then hand the same boxes to the smaller tests, stopping at the first one that
 * succeeds. The interior test uses strict versions that ignore contact along the outline and falls
 * back on a constructed interior point when the outlines coincide. Separately, the file walks a
 * single ring to find folds and to tabulate turns and edge lengths.
 */
#include "geometry/polygon_overlap.h"

#include <cmath>
#include <limits>

#include "geometry/point_array.h"
#include "geometry/polygon.h"
#include "geometry/polyline.h"
#include "geometry/solver.h"
#include "geometry/vector.h"

// Projects the vertex after next, k, onto the edge i to j. If it falls short of j along the edge
// and lies within tol of the edge's line, the path has turned back at j. For (0,0), (2,0), (1,0)
// the edge length a is 2, the projection e is 1 and the remainder is 0, so j = 1 is returned.
// Indices wrap modulo n - 1 because the last point repeats the first.
int PgnFindBacktrack(const Point3Dd* polygon, int n, double tol) {
    if (!polygon || n <= 2) return n;
    const int vertices = n - 1;
    for (int i = 0; i < vertices; ++i) {
        const int j = (i + 1) % vertices, k = (j + 1) % vertices;
        Point3Dd u, v;
        const double a = VecUnitDir2d(&u, &polygon[j], &polygon[i]);
        VecSub(&v, &polygon[k], &polygon[i]);
        // Heights must not add to the distance from the line.
        v.z = 0;
        const double e = VecDot(&u, &v);
        if (e > a) continue;
        VecAddScaled(&v, &v, &u, -e);
        if (VecLength(&v) < tol) return j;
    }
    return -1;
}

// The caller provides room for n - 1 entries in out.
int PgnTurnAngles(PgnVertexTurn* out, const Point3Dd* polygon, int n) {
    if (!out || !polygon || n < 3) return -1;
    for (int i = 0; i + 1 < n; ++i) {
        const int prev = i == 0 ? n - 2 : i - 1;
        out[i] = {PntTurnAngle(&polygon[prev], &polygon[i], &polygon[i + 1]), PntDist2d(&polygon[i], &polygon[i + 1])};
    }
    return n - 1;
}

int PgnTurnAngles2d(PgnVertexTurn* out, const double* xy, int n) {
    if (!out || !xy || n < 3) return -1;
    auto at = [xy](int i) { return Point3Dd{xy[2 * i], xy[2 * i + 1], 0.0}; };
    for (int i = 0; i + 1 < n; ++i) {
        const Point3Dd prev = at(i == 0 ? n - 2 : i - 1), cur = at(i), next = at(i + 1);
        out[i] = {PntTurnAngle(&prev, &cur, &next), PntDist2d(&cur, &next)};
    }
    return n - 1;
}

// ---- segment tests ----------------------------------------------------------------

namespace {

// Solves b0 + s (b1 - b0) = a0 + t (a1 - a0) in x and y; false when parallel.
bool crossParams(double* s, double* t, const Point3Dd* a0, const Point3Dd* a1, const Point3Dd* b0,
                 const Point3Dd* b1) {
    // The unknowns are moved to the left side, so each row reads s (b1 - b0) + t (a0 - a1) = a0 -
    // b0. The solver leaves the solution in v: s runs along b and t along a. When it fails, s and
    // t stay unset, so callers must check the result first.
    double row0[2] = {b1->x - b0->x, a0->x - a1->x}, row1[2] = {b1->y - b0->y, a0->y - a1->y};
    double* rows[2] = {row0, row1};
    double v[2] = {a0->x - b0->x, a0->y - b0->y};
    if (!SlvSolve2x2(rows, v)) return false;
    *s = v[0];
    *t = v[1];
    return true;
}

bool within(double v, double low, double high) { return v >= low && v <= high; }

}  // namespace

// The slack applies to the parameters, not to distances, so it grows with the segment: 1e-10 on a
// segment 1000 long allows 1e-7 at its ends.
int SegCross2d(const Point3Dd* a0, const Point3Dd* a1, const Point3Dd* b0, const Point3Dd* b1) {
    double s, t;
    if (!crossParams(&s, &t, a0, a1, b0, b1)) return 0;
    return within(s, -1e-10, 1.0000000001) && within(t, -1e-10, 1.0000000001);
}

int SegCrossStrict2d(const Point3Dd* a0, const Point3Dd* a1, const Point3Dd* b0, const Point3Dd* b1) {
    double s, t;
    if (!crossParams(&s, &t, a0, a1, b0, b1)) return 0;
    return within(s, 1e-10, 0.9999999999) && within(t, 1e-10, 0.9999999999);
}

// ---- vertex and edge tests --------------------------------------------------------

namespace {

bool inBox2d(const Point3Dd* min, const Point3Dd* max, const Point3Dd* p) {
    return min->x <= p->x && p->x <= max->x && min->y <= p->y && p->y <= max->y;
}

// The box is a quick rejection but also part of the answer: a box smaller than the polygon makes
// points outside it count as outside.
bool inside(const Point3Dd* a, int countA, const Point3Dd* minA, const Point3Dd* maxA, const Point3Dd* p) {
    return inBox2d(minA, maxA, p) && PgnContainsPoint(a, countA, p);
}

// Inside and not within 1e-6 of the outline.
bool strictlyInside(const Point3Dd* a, int countA, const Point3Dd* minA, const Point3Dd* maxA, const Point3Dd* p) {
    if (!inside(a, countA, minA, maxA, p)) return false;
    // The snap takes a point it may change, so it gets a copy; a negative result means that the
    // outline is not within reach.
    Point3Dd q = *p;
    return PtlSnapPoint2d(&q, nullptr, a, countA, 1e-6, 0) < 0;
}

using SegmentTest = int (*)(const Point3Dd*, const Point3Dd*, const Point3Dd*, const Point3Dd*);

// Compares edges pairwise, with two filters ahead of the exact test. The corners minB and maxB are
// read without a null check, so callers must supply them.
int anyEdgesCross(const Point3Dd* a, int countA, const Point3Dd* b, int countB, const Point3Dd* minB,
                  const Point3Dd* maxB, SegmentTest test) {
    if (!a || !b) return 0;
    for (int i = 0; i + 1 < countA; ++i) {
        const Point3Dd *e0 = &a[i], *e1 = &a[i + 1];
        const double minX = std::fmin(e0->x, e1->x), maxX = std::fmax(e0->x, e1->x);
        const double minY = std::fmin(e0->y, e1->y), maxY = std::fmax(e0->y, e1->y);
        // Skips an edge of a that lies beside b's box. Equality counts as beside, so an edge that
        // merely reaches the box is dropped as well.
        if (maxB->x <= minX || minY >= maxB->y || minB->x >= maxX || maxY <= minB->y) continue;
        for (int k = 0; k + 1 < countB; ++k) {
            const Point3Dd *f0 = &b[k], *f1 = &b[k + 1];
            // The same filter for a single edge of b against the bounds of the edge of a: both of
            // its ends on or beyond one side rule it out.
            if ((f0->x >= maxX && f1->x >= maxX) || (f0->y >= maxY && f1->y >= maxY) ||
                (f0->x <= minX && f1->x <= minX) || (f0->y <= minY && f1->y <= minY))
                continue;
            if (test(e0, e1, f0, f1)) return 1;
        }
    }
    return 0;
}

// A point strictly inside the polygon: the middle between the first two crossings
// of a horizontal line placed halfway between the two lowest vertex heights, so
// that no vertex and no level edge lies on it. False for a polygon without area.
bool interiorPoint(Point3Dd* out, const Point3Dd* polygon, int count) {
    if (!polygon || count < 4) return false;
    double y0 = polygon[0].y;
    for (int i = 1; i < count; ++i) y0 = std::fmin(y0, polygon[i].y);
    bool found = false;
    double y1 = y0;
    // Finds the lowest height above y0. The flag is needed because y1 starts at y0 and would
    // otherwise block every candidate.
    for (int i = 0; i < count; ++i)
        if (polygon[i].y > y0 && (!found || polygon[i].y < y1)) {
            y1 = polygon[i].y;
            found = true;
        }
    if (!found) return false;
    const double y = (y0 + y1) / 2;
    // The two leftmost crossings.
    double x0 = std::numeric_limits<double>::infinity(), x1 = x0;
    int crossings = 0;
    for (int i = 0; i + 1 < count; ++i) {
        const Point3Dd *a = &polygon[i], *b = &polygon[i + 1];
        // Only edges with ends on different sides of the line pass, so b->y - a->y below cannot be
        // zero.
        if ((a->y < y) == (b->y < y)) continue;
        const double x = a->x + (b->x - a->x) * (y - a->y) / (b->y - a->y);
        if (x < x0) {
            x1 = x0;
            x0 = x;
        } else if (x < x1) {
            x1 = x;
        }
        ++crossings;
    }
    // Two crossings at the same abscissa leave no width between them and are refused. The unit
    // square has y0 = 0 and y1 = 1, crosses y = 0.5 at 0 and 1, and yields (0.5, 0.5).
    if (crossings < 2 || !(x0 < x1)) return false;
    *out = {(x0 + x1) / 2, y, 0.0};
    return true;
}

// The boxes of both polygons (from the arguments when both corners are given,
// else computed); false when the polygons are missing or the boxes are apart
// (boxes that only touch count as apart).
bool boxesMeet(Point3Dd* boxA, Point3Dd* boxB, const Point3Dd* a, int countA, const Point3Dd* b, int countB,
               const Point3Dd* minA, const Point3Dd* maxA, const Point3Dd* minB, const Point3Dd* maxB) {
    // Checked before the boxes are computed, so an empty polygon never reaches BoxOfPoints.
    if (!a || !b || countA <= 0 || countB <= 0) return false;
    auto boxOf = [](Point3Dd* box, const Point3Dd* min, const Point3Dd* max, const Point3Dd* polygon, int count) {
        if (min && max) {
            box[0] = *min;
            box[1] = *max;
        } else {
            BoxOfPoints(&box[0], &box[1], polygon, count);
        }
    };
    boxOf(boxA, minA, maxA, a, countA);
    boxOf(boxB, minB, maxB, b, countB);
    return !(boxA[0].x >= boxB[1].x || boxA[0].y >= boxB[1].y || boxB[0].x >= boxA[1].x || boxB[0].y >= boxA[1].y);
}

}  // namespace

int PgnAnyVertexInside(const Point3Dd* a, int countA, const Point3Dd* minA, const Point3Dd* maxA, const Point3Dd* b,
                       int countB) {
    if (!a || !b) return 0;
    for (int i = 0; i < countB; ++i)
        if (inside(a, countA, minA, maxA, &b[i])) return 1;
    return 0;
}

int PgnAllVerticesInside(const Point3Dd* a, int countA, const Point3Dd* minA, const Point3Dd* maxA,
                         const Point3Dd* b, int countB) {
    // Must come before the check of a: an empty b counts as inside even when a is null.
    if (!b || countB <= 0) return 1;
    if (!a) return 0;
    for (int i = 0; i < countB; ++i)
        if (!inside(a, countA, minA, maxA, &b[i])) return 0;
    return 1;
}

int PgnAnyVertexStrictlyInside(const Point3Dd* a, int countA, const Point3Dd* minA, const Point3Dd* maxA,
                               const Point3Dd* b, int countB) {
    if (!a || !b) return 0;
    for (int i = 0; i < countB; ++i)
        if (strictlyInside(a, countA, minA, maxA, &b[i])) return 1;
    return 0;
}

int PgnAnyEdgeMidpointStrictlyInside(const Point3Dd* a, int countA, const Point3Dd* minA, const Point3Dd* maxA,
                                     const Point3Dd* b, int countB) {
    if (!a || !b) return 0;
    for (int i = 0; i + 1 < countB; ++i) {
        Point3Dd middle;
        PntMid(&middle, &b[i], &b[i + 1]);
        // PntMid may carry a height, and only the plan position matters here.
        middle.z = 0;
        if (strictlyInside(a, countA, minA, maxA, &middle)) return 1;
    }
    return 0;
}

int PgnAnyEdgesCross(const Point3Dd* a, int countA, const Point3Dd* b, int countB, const Point3Dd* minB,
                     const Point3Dd* maxB) {
    return anyEdgesCross(a, countA, b, countB, minB, maxB, SegCross2d);
}

int PgnAnyEdgesCrossStrict(const Point3Dd* a, int countA, const Point3Dd* b, int countB, const Point3Dd* minB,
                           const Point3Dd* maxB) {
    return anyEdgesCross(a, countA, b, countB, minB, maxB, SegCrossStrict2d);
}

// ---- polygon tests ------------------------------------------------------------------

int PgnIntersect(const Point3Dd* a, int countA, const Point3Dd* b, int countB, const Point3Dd* minA,
                 const Point3Dd* maxA, const Point3Dd* minB, const Point3Dd* maxB) {
    Point3Dd boxA[2], boxB[2];
    if (!boxesMeet(boxA, boxB, a, countA, b, countB, minA, maxA, minB, maxB)) return 0;
    // Both directions are needed because a polygon that surrounds the other has no vertex inside
    // it. The edge test catches shapes that pass through each other like a plus sign, where
    // neither has a vertex in the other.
    return PgnAnyVertexInside(a, countA, &boxA[0], &boxA[1], b, countB) ||
           PgnAnyVertexInside(b, countB, &boxB[0], &boxB[1], a, countA) ||
           PgnAnyEdgesCross(a, countA, b, countB, &boxB[0], &boxB[1]);
}

int PgnOverlapInterior(const Point3Dd* a, int countA, const Point3Dd* b, int countB, const Point3Dd* minA,
                       const Point3Dd* maxA, const Point3Dd* minB, const Point3Dd* maxB) {
    Point3Dd boxA[2], boxB[2];
    if (!boxesMeet(boxA, boxB, a, countA, b, countB, minA, maxA, minB, maxB)) return 0;
    // The midpoint tests catch an edge that runs through the interior while both of its ends lie
    // on the other outline, which the vertex and strict crossing tests do not report.
    if (PgnAnyVertexStrictlyInside(a, countA, &boxA[0], &boxA[1], b, countB) ||
        PgnAnyVertexStrictlyInside(b, countB, &boxB[0], &boxB[1], a, countA) ||
        PgnAnyEdgesCrossStrict(a, countA, b, countB, &boxB[0], &boxB[1]) ||
        PgnAnyEdgeMidpointStrictlyInside(a, countA, &boxA[0], &boxA[1], b, countB) ||
        PgnAnyEdgeMidpointStrictlyInside(b, countB, &boxB[0], &boxB[1], a, countA))
        return 1;
    // Outlines that coincide wholly or along edges (equal polygons, or one inside
    // the other sharing edges) pass every test above: a point strictly inside one
    // polygon that lies strictly inside the other settles it.
    Point3Dd p;
    // Tried from both sides, since a point of the larger polygon may miss the smaller one while a
    // point of the smaller lies in the larger. For two identical unit squares the first try
    // already succeeds with (0.5, 0.5).
    if (interiorPoint(&p, b, countB) && strictlyInside(a, countA, &boxA[0], &boxA[1], &p)) return 1;
    if (interiorPoint(&p, a, countA) && strictlyInside(b, countB, &boxB[0], &boxB[1], &p)) return 1;
    return 0;
}
