/*
 * Measures and queries polygon rings in x and y, from area and containment to a label position.
 * Except for the open area, a ring repeats its first point at the end, so count is the corners
 * plus one and loops run over the edges i to i + 1. Containment and scanline crossings share one
 * half-open rule for which edges a level line meets.
 */
#include "geometry/polygon.h"

#include <cmath>

#include "geometry/line.h"
#include "geometry/numeric.h"
#include "geometry/plane_fit.h"
#include "geometry/point_array.h"
#include "geometry/polyline.h"
#include "geometry/vector.h"

namespace {

// Shoelace sum relative to ring[0], positive for counterclockwise rings. Edges touching ring[0]
// add nothing, so a missing closing point does not change the result. For the unit square from (0,
// 0) the terms are 0, 1 and 1, giving area 1.
double fanSum(const Point3Dd* ring, int64_t count) {
    const Point3Dd& o = ring[0];
    double sum = 0;
    for (int64_t i = 0; i + 1 < count; ++i)
        sum += (ring[i].x - o.x) * (ring[i + 1].y - o.y) - (ring[i].y - o.y) * (ring[i + 1].x - o.x);
    return 0.5 * sum;
}

// An edge counts for the line y = c when min(y1, y2) <= c < max(y1, y2).
bool edgeCounts(const Point3Dd* a, const Point3Dd* b, double c) {
    // Leaving out the upper end counts a vertex the line passes through once, and a peak or valley
    // zero or two times, which keeps the parity right.
    return a->y != b->y && std::fmin(a->y, b->y) <= c && c < std::fmax(a->y, b->y);
}

// Divides by the edge's height, so edgeCounts must have accepted the edge first.
double crossingX(const Point3Dd* a, const Point3Dd* b, double c) {
    return b->x + (a->x - b->x) * (c - b->y) / (a->y - b->y);
}

double cross2d(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

}  // namespace

double PgnSignedArea(const Point3Dd* ring, int64_t count) {
    if (!ring || count <= 3) return 0;
    return fanSum(ring, count);
}

double PgnSignedAreaOpen(const Point3Dd* ring, int64_t count) {
    if (!ring || count <= 2) return 0;
    return fanSum(ring, count);
}

int PgnIsClockwise(const Point3Dd* ring, int64_t count) { return PgnSignedArea(ring, count) < 0; }

// Averages the triangles fanned out from ring[0], weighted by twice their signed area, so concave
// parts subtract. Zero total weight yields ring[0] itself, still with result 1; a ring that is too
// short leaves out untouched.
int PgnCentroid(Point3Dd* out, const Point3Dd* ring, int count) {
    if (!ring || count <= 3) return 0;
    const Point3Dd& o = ring[0];
    double w = 0, mx = 0, my = 0;
    for (int i = 1; i + 2 < count; ++i) {
        const Point3Dd &a = ring[i], &b = ring[i + 1];
        const double wi = cross2d(a.x - o.x, a.y - o.y, b.x - o.x, b.y - o.y);
        w += wi;
        mx += wi * (o.x + a.x + b.x);
        my += wi * (o.y + a.y + b.y);
    }
    if (w == 0.0)
        *out = o;
    else
        *out = {mx / 3 / w, my / 3 / w, 0.0};
    return 1;
}

int PntInTriangle2d(const Point3Dd* a, const Point3Dd* b, const Point3Dd* c, const Point3Dd* p) {
    const double bx = b->x - a->x, by = b->y - a->y, cx = c->x - a->x, cy = c->y - a->y;
    const double px = p->x - a->x, py = p->y - a->y;
    const double l = cross2d(bx, by, cx, cy);
    if (l == 0.0) return 0;
    // Dividing by l, twice the signed area, cancels the winding, so either corner order works;
    // points on the border count as inside.
    const double beta = cross2d(px, py, cx, cy) / l;
    if (beta < 0) return 0;
    const double gamma = cross2d(bx, by, px, py) / l;
    if (gamma < 0) return 0;
    return beta + gamma <= 1;
}

int PgnContainsPoint(const Point3Dd* ring, int count, const Point3Dd* p) {
    if (!ring) return 0;
    int inside = 0;
    for (int i = 0; i + 1 < count; ++i)
        if (edgeCounts(&ring[i], &ring[i + 1], p->y) && p->x > crossingX(&ring[i], &ring[i + 1], p->y)) inside ^= 1;
    return inside;
}

int PgnScanlineCrossings(double* upX, double* downX, int cap, const Point3Dd* ring, int count, double y) {
    int up = 0, down = 0;
    if (!ring || cap <= 0) return 0;
    for (int i = 0; i + 1 < count; ++i) {
        const Point3Dd *a = &ring[i], *b = &ring[i + 1];
        if (!edgeCounts(a, b, y)) continue;
        const double x = crossingX(a, b, y);
        if (a->y < b->y)
            SortedInsertBounded(upX, &up, cap, x);
        else
            SortedInsertBounded(downX, &down, cap, x);
    }
    return up < down ? up : down;
}

int PgnIsRectilinear(const Point3Dd* ring, int count, double tol) {
    if (!ring || count <= 4 || count % 2 == 0) return 0;
    for (int i = 0; i + 1 < count; ++i) {
        // The last point repeats ring[0], so the corner before the first is count - 2.
        const int prev = i == 0 ? count - 2 : i - 1;
        const double angle = PntTurnAngle(&ring[prev], &ring[i], &ring[i + 1]);
        if (std::fabs(std::fabs(angle) - kGeoHalfPi) > tol) return 0;
    }
    return 1;
}

int LinIntersectTriangle(Point3Dd* out, double* t, const Point3Dd* p, const Point3Dd* dir, const Point3Dd* triangle) {
    double a, b, c, d;
    PlaneFromPoints(&a, &b, &c, &d, &triangle[0], &triangle[1], &triangle[2]);
    if (!LinIntersectPlane(out, t, p, dir, a, b, c, d)) return 0;
    // Reads four points: the triangle must be closed. For -1, out still holds the hit on the
    // plane, outside the triangle.
    return PgnContainsPoint(triangle, 4, out) ? 1 : -1;
}

// Tries 37 level lines from 5% to 95% of the height and keeps the span middle farthest from the
// outline. Spans run from a rising edge right to a falling one, which is the interior only for
// clockwise rings; a convex ring wound the other way gives 0. out is written only when a point is
// found.
int PgnLabelPoint(Point3Dd* out, const Point3Dd* ring, int count) {
    if (!out || !ring || count < 4) return 0;
    Point3Dd min, max;
    BoxOfPoints(&min, &max, ring, count - 1);
    const double step = 0.025 * (max.y - min.y);
    double best = 0;
    int found = 0;
    for (int line = 2; line <= 38; ++line) {
        const double y = min.y + line * step;
        for (int j = 0; j + 1 < count; ++j) {
            const Point3Dd *a = &ring[j], *b = &ring[j + 1];
            if (!(a->y <= y && y < b->y)) continue;
            const double xe = a->x + (b->x - a->x) / (b->y - a->y) * (y - a->y);
            // The span ends at the nearest edge going down to the right.
            bool closed = false;
            double xr = 0;
            for (int k = 0; k + 1 < count; ++k) {
                const Point3Dd *c = &ring[k], *e = &ring[k + 1];
                if (k == j || !(e->y <= y && y < c->y)) continue;
                const double xk = c->x + (e->x - c->x) / (e->y - c->y) * (y - c->y);
                if (xk > xe && (!closed || xk < xr)) {
                    xr = xk;
                    closed = true;
                }
            }
            if (!closed || xr - xe <= best) continue;
            const Point3Dd middle = {(xe + xr) / 2, y, 0.0};
            Point3Dd q = middle;
            // The reach is slightly over half the span, so that the span's own ends are within it.
            if (PtlSnapPoint2d(&q, nullptr, ring, count, (xr - xe) / 2 + 0.001, 0) < 0) continue;
            const double clearance = PntDist2d(&middle, &q);
            if (clearance > best) {
                best = clearance;
                *out = middle;
                found = 1;
            }
        }
    }
    return found;
}
