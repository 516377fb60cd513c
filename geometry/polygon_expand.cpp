/*
 * Moves the outline of a closed ring sideways, either vertex by vertex along the corner bisectors
 * or by shifting whole edges and joining them again. The miter path reads from a padded copy of
 * the ring, so a vertex already moved does not disturb the next corner. The bevel path builds each
 * corner from the two shifted edges that meet there, as one joined point or as two or three
 * separate ones.
 */
#include "geometry/polygon_expand.h"

#include <cmath>
#include <cstring>

#include "common/utils/memory.h"
#include "geometry/line.h"
#include "geometry/polyline_edit.h"
#include "geometry/vector.h"

namespace {

Point3Dd* allocPoints(int64_t count, const char* tag) {
    return static_cast<Point3Dd*>(MemAlloc(count * int64_t(sizeof(Point3Dd)), tag));
}

// Unit bisector of the left normals of the unit directions d1 and d2.
Point3Dd normalBisector(const Point3Dd* d1, const Point3Dd* d2) {
    Point3Dd n = {-d1->y - d2->y, d1->x + d2->x, 0.0};
    VecNormalize(&n);
    return n;
}

}  // namespace

int PgnExpandInPlace(Point3Dd* ring, int count, double dist) {
    if (!ring || count <= 3) return 0;
    Point3Dd* w = allocPoints(int64_t(count) + 2, "PtExpSh");
    if (!w) return 0;
    // The copy is padded at both ends, so the first and the closing point see the same two
    // neighbours and move alike, which keeps the ring closed.
    w[0] = ring[count - 2];
    std::memcpy(w + 1, ring, sizeof(Point3Dd) * size_t(count));
    w[count + 1] = ring[1];
    for (int l = 0; l < count; ++l) {
        const Point3Dd *prev = &w[l], *cur = &w[l + 1], *next = &w[l + 2];
        Point3Dd d1, d2;
        VecUnitDir2d(&d1, cur, prev);
        VecUnitDir2d(&d2, next, cur);
        Point3Dd n = normalBisector(&d1, &d2);
        const double c = std::cos(PntTurnAngle(prev, cur, next) / 2);
        // The step along the bisector is longer than dist by 1 / cos(half the turn), so that the
        // edges themselves move by dist. At a square corner c is about 0.707, and dist 1 gives a
        // step of 1.414.
        if (c != 0.0) VecScale(&n, &n, dist / c);
        VecAdd(&ring[l], cur, &n);
    }
    MemFree(w);
    return 1;
}

int PgnExpand(Point3Dd** out, const Point3Dd* ring, int count, double dist) {
    if (!out || !ring || count <= 3) return 0;
    Point3Dd* copy = allocPoints(3 * int64_t(count), "PtExpNp");
    if (!copy) return 0;
    std::memcpy(copy, ring, sizeof(Point3Dd) * size_t(count));
    PgnExpandInPlace(copy, count, dist);
    *out = copy;
    return count;
}

void PgnOffsetSegment(Point3Dd* out, const Point3Dd* ring, int j, int count, double dist) {
    const Point3Dd* start = j < 0 ? &ring[count - 2] : &ring[j];
    const Point3Dd* end = j < 0 ? &ring[count - 1] : &ring[j + 1];
    Point3Dd d;
    VecUnitDir2d(&d, end, start);
    const Point3Dd shift = {-d.y * dist, d.x * dist, 0.0};
    VecAdd(&out[0], start, &shift);
    VecAdd(&out[1], end, &shift);
}

int PgnOffsetCorner(Point3Dd* out, const Point3Dd* s1, const Point3Dd* s2, double a) {
    // Nearly parallel edges have no well-defined crossing, while the offset ends at their shared
    // vertex almost coincide. The nonzero 3 tells the bevel loop that a corner was found.
    if (std::fabs(a) < 0.001) {
        PntMid(out, &s1[1], &s2[0]);
        return 3;
    }
    return LinIntersect2d(out, nullptr, s1, s2);
}

int PgnExpandBevel(Point3Dd** out, const Point3Dd* ring, int count, double dist, double dupTol) {
    if (!out || !ring || count <= 3) return 0;
    // Each of the count - 1 corners adds at most three points, so the closing point still fits.
    Point3Dd* outline = allocPoints(3 * int64_t(count), "PtExpNp");
    if (!outline) return 0;
    const double quarterPi = kGeoPi / 4;
    int n = 0;
    for (int j = 0; j + 1 < count; ++j) {
        Point3Dd s1[2], s2[2], d1, d2, corner;
        PgnOffsetSegment(s1, ring, j - 1, count, dist);
        PgnOffsetSegment(s2, ring, j, count, dist);
        VecUnitDir2d(&d1, &s1[1], &s1[0]);
        VecUnitDir2d(&d2, &s2[1], &s2[0]);
        const double a = VecTurnAngle2d(&d1, &d2);
        // Inner corners and shallow outer ones meet; sharp outer ones are beveled.
        int r = 0;
        if (a * dist > 0 || std::fabs(a) < quarterPi) r = PgnOffsetCorner(&corner, s1, s2, a);
        if (r != 0) {
            outline[n++] = corner;
            continue;
        }
        outline[n++] = s1[1];
        // A corner of a quarter turn (up to rounding of the angle) needs no bevel point.
        if (std::fabs(a) > quarterPi + 1e-12) {
            const Point3Dd bisector = normalBisector(&d1, &d2);
            VecAddScaled(&outline[n++], &ring[j], &bisector, dist);
        }
        outline[n++] = s2[0];
    }
    if (dupTol > 1e-9) n = int(PtlRemoveDuplicates2d(outline, n, dupTol));
    outline[n] = outline[0];
    *out = outline;
    return n + 1;
}
