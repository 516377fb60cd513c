/*
 * Edits polylines either in place, moving the remaining points forward and returning the smaller
 * count, or into new arrays that the caller owns. Splitting and cutting first snap the given
 * points to the polyline and then build the parts from the segment index the snap returns. The 2D
 * and 3D removals share their loops and differ in the measure used. Thinning takes two passes:
 * thinMark flags the points to keep, then thin packs them to the front.
 */
#include "geometry/polyline_edit.h"

#include <cmath>
#include <cstring>

#include "common/utils/memory.h"
#include "geometry/line.h"
#include "geometry/polyline.h"
#include "geometry/vector.h"

void PtlExtendEnds(Point3Dd* points, int count, double startExt, double endExt) {
    if (!points || count < 2) return;
    Point3Dd dir;
    if (startExt != 0.0 && VecUnitDir(&dir, &points[0], &points[1]) != 0.0)
        VecAddScaled(&points[0], &points[0], &dir, startExt);
    if (endExt != 0.0 && VecUnitDir(&dir, &points[count - 1], &points[count - 2]) != 0.0)
        VecAddScaled(&points[count - 1], &points[count - 1], &dir, endExt);
}

int PtlOffset2d(Point3Dd* out, const Point3Dd* points, int count, double dist) {
    if (!out || !points || count < 2) return 0;
    Point3Dd din, dout;
    VecUnitDir2d(&dout, &points[1], &points[0]);
    out[0] = {points[0].x - dist * dout.y, points[0].y + dist * dout.x, points[0].z};
    for (int i = 1; i < count - 1; ++i) {
        din = dout;
        VecUnitDir2d(&dout, &points[i + 1], &points[i]);
        // The sum of both left normals points along the bisector of the corner, and 1 / cos(half
        // the turn) is the stretch that keeps both offset segments at dist. For (0, 0), (10, 0),
        // (10, 10) and dist 1, m is (-1, 1) / 1.414, the turn is 90 degrees, the length becomes 1
        // / 0.707 = 1.414, and the corner goes to (9, 1).
        Point3Dd m = {-din.y - dout.y, din.x + dout.x, 0.0};
        VecNormalize(&m);
        // points[i - 1] is read here after out[i - 1] was written, so out must not be the same
        // array as points.
        const double c = std::cos(PntTurnAngle(&points[i - 1], &points[i], &points[i + 1]) / 2);
        if (c != 0.0) VecScale(&m, &m, dist / c);
        VecAdd(&out[i], &points[i], &m);
    }
    out[count - 1] = {points[count - 1].x - dist * dout.y, points[count - 1].y + dist * dout.x, points[count - 1].z};
    return 1;
}

namespace {
Point3Dd* allocPoints(int64_t count, const char* tag) {
    return static_cast<Point3Dd*>(MemAlloc(count * int64_t(sizeof(Point3Dd)), tag));
}
}  // namespace

int PtlSplit(Point3Dd** firstOut, int* firstCount, Point3Dd** secondOut, int* secondCount, const Point3Dd* points,
             int count, const Point3Dd* p, double tol) {
    Point3Dd q = *p;
    const int k = PtlSnapPoint2d(&q, nullptr, points, count, tol, 1);
    if (k < 0) return 0;
    Point3Dd* first = allocPoints(k + 2, "PtlSpl");
    if (!first) return 0;
    std::memcpy(first, points, sizeof(Point3Dd) * size_t(k + 1));
    int n = k + 1;
    if (PntDistSq(&q, &points[k]) != 0.0) first[n++] = q;
    *firstOut = first;
    *firstCount = n;

    *secondOut = nullptr;
    *secondCount = 0;
    // Vertices k + 1 to the end are count - k - 1 points, plus one for q. Splitting (0, 0), (10,
    // 0), (20, 0) at (5, 0) gives k = 0 and a second part of 3 points.
    Point3Dd* second = allocPoints(count - k, "PtlSpl");
    if (!second) return 0;
    n = 0;
    if (PntDistSq(&q, &points[k + 1]) != 0.0) second[n++] = q;
    std::memcpy(second + n, points + k + 1, sizeof(Point3Dd) * size_t(count - k - 1));
    *secondOut = second;
    *secondCount = n + count - k - 1;
    return 1;
}

int PtlCut(Point3Dd** out, const Point3Dd* points, int count, const Point3Dd* p1, const Point3Dd* p2, double tol,
           double dupTol) {
    Point3Dd a = *p1, b = *p2;
    double stationA = 0, stationB = 0;
    int c = PtlSnapPoint2d(&a, &stationA, points, count, tol, 1);
    int e = PtlSnapPoint2d(&b, &stationB, points, count, tol, 1);
    if (c < 0 || e < 0) return 0;
    // On a closed polyline the second point snapped to the shared start and end is
    // taken as the end.
    if (e == 0 && PntNear2d(&b, &points[count - 1], dupTol)) {
        b = points[count - 1];
        e = count - 2;
        stationB = PtlLength2d(points, count);
    }
    // The piece runs forward along the polyline, whichever point was given first.
    if (e < c || (e == c && stationB < stationA)) {
        // Points and segments are swapped together, so that a lies in segment c, b in segment e,
        // and c <= e holds for the size below.
        PntSwap(&a, &b);
        const int t = c;
        c = e;
        e = t;
    }
    // The two cut points and the e - c vertices between them. Cutting x = 0, 10, 20, 30 from 5 to
    // 25 has c = 0 and e = 2, which makes 4 points.
    Point3Dd* piece = allocPoints(e - c + 2, "PntCut");
    if (!piece) return 0;
    int n = 0;
    piece[n++] = a;
    for (int i = c + 1; i <= e; ++i) piece[n++] = points[i];
    piece[n++] = b;
    *out = piece;
    return int(PtlRemoveDuplicates2d(piece, n, dupTol));
}

namespace {

template <typename Count>
Count removeNearPredecessors(Point3Dd* points, Count count, double tol,
                             int (*near)(const Point3Dd*, const Point3Dd*, double)) {
    if (!points || count <= 1) return count;
    Count kept = 1;
    // The comparison is with the last point kept, not the direct predecessor, so a chain of small
    // steps is thinned rather than swallowed: with tol 1, x = 0, 0.6, 1.2 keeps 0 and 1.2.
    for (Count j = 1; j < count; ++j)
        if (!near(&points[j], &points[kept - 1], tol)) points[kept++] = points[j];
    return kept;
}

void removeAt(Point3Dd* points, int count, int index, int n) {
    std::memmove(points + index, points + index + n, sizeof(Point3Dd) * size_t(count - index - n));
}

}  // namespace

int PtlRemoveDuplicates(Point3Dd* points, int count, double tol) {
    return removeNearPredecessors(points, count, tol, PntNear);
}

int64_t PtlRemoveDuplicates2d(Point3Dd* points, int64_t count, double tol) {
    return removeNearPredecessors(points, count, tol, PntNear2d);
}

int PtlRemoveSpikes(Point3Dd* points, int count, int closed, double tol) {
    if (!points) return count;
    bool found = true;
    // A removal can bring a new spike together, so the scan starts again from the first point;
    // count falls by 2 each time, which ends the loop.
    while (count > 2 && found) {
        found = false;
        const int end = closed ? count - 1 : count - 2;
        for (int i = 0; i < end; ++i) {
            int b = i + 2;
            // Reached on a closed ring at i = count - 2: the last point is the copy of the first,
            // so the second successor is point 1.
            if (b == count) b = 1;
            if (!PntNear(&points[i], &points[b], tol)) continue;
            if (b == 1) {
                // The spike is at the shared start: drop the first point and its
                // closing copy; the ring now starts at the old second point.
                removeAt(points, count, 0, 1);
            } else {
                removeAt(points, count, i + 1, 2);
            }
            count -= 2;
            found = true;
            break;
        }
    }
    return count;
}

namespace {

int removeBacktracks(Point3Dd* ring, int count, double tol, bool in3d) {
    if (!ring) return count;
    int i = 0;
    while (count > 3 && i < count - 1) {
        int j = i + 1, k = i + 2;
        if (i == count - 3) k = 0;
        if (i == count - 2) {
            j = 0;
            k = 1;
        }
        Point3Dd e, v;
        const double length = in3d ? VecUnitDir(&e, &ring[k], &ring[j]) : VecUnitDir2d(&e, &ring[k], &ring[j]);
        VecSub(&v, &ring[i], &ring[j]);
        if (!in3d) v.z = 0;
        // s is how far vertex i lies along the edge from j to k. With 0 <= s <= length and a small
        // sideways rest, that edge runs back over vertex i, so j is the turning point and goes.
        // For (4, 4), (4, 6), (4, 3), s is 2 of length 3 and (4, 6) is removed.
        const double s = VecDot(&e, &v);
        VecAddScaled(&v, &v, &e, -s);
        if (s >= 0 && s <= length && VecLength(&v) < tol) {
            removeAt(ring, count, j, 1);
            --count;
            // The closing copy is rewritten because the removed vertex may have been the first. i
            // stays, so that vertex i is tested against its new successors.
            ring[count - 1] = ring[0];
        } else {
            ++i;
        }
    }
    return count;
}

double chordDistance2d(const Point3Dd* a, const Point3Dd* b, const Point3Dd* p) {
    const double cx = b->x - a->x, cy = b->y - a->y;
    const double length = std::sqrt(cx * cx + cy * cy);
    // A chord without length gives 0, so a vertex between two equal neighbours counts as
    // collinear.
    if (length == 0.0) return 0;
    return std::fabs(cx * (p->y - a->y) - cy * (p->x - a->x)) / length;
}

int removeCollinear(Point3Dd* points, int count, double tol,
                    double (*distance)(const Point3Dd*, const Point3Dd*, const Point3Dd*),
                    int (*near)(const Point3Dd*, const Point3Dd*, double)) {
    if (!points) return count;
    int i = 1;
    while (i < count - 1) {
        if (distance(&points[i - 1], &points[i + 1], &points[i]) < tol) {
            removeAt(points, count, i, 1);
            --count;
        } else {
            ++i;
        }
    }
    // Point 0 of a closed polyline is no inner vertex for the loop above, so it is tested here
    // between its neighbours count - 2 and 1. If it goes, the new first point becomes the closing
    // copy.
    if (count > 3 && near(&points[0], &points[count - 1], 1e-6) &&
        distance(&points[count - 2], &points[1], &points[0]) < tol) {
        removeAt(points, count, 0, 1);
        --count;
        points[count - 1] = points[0];
    }
    return count;
}

}  // namespace

int PgnRemoveBacktracks(Point3Dd* ring, int count, double tol) { return removeBacktracks(ring, count, tol, true); }

int PgnRemoveBacktracks2d(Point3Dd* ring, int count, double tol) { return removeBacktracks(ring, count, tol, false); }

int PtlRemoveCollinear2d(Point3Dd* points, int count, double tol) {
    return removeCollinear(points, count, tol, chordDistance2d, PntNear2d);
}

int PtlRemoveCollinear(Point3Dd* points, int count, double tol) {
    return removeCollinear(points, count, tol, LinDistToPoint, PntNear);
}

// ---- Douglas-Peucker thinning ------------------------------------------------

namespace {

struct ThinLimits {
    double tol;    // 3D tolerance, or 0 for the scaled form
    double tolXy;  // scaled form: horizontal and vertical tolerances
    double tolZ;
};

// Deviation of p from its reference point, in units where the limit is `limit`.
double deviation(const Point3Dd* p, const Point3Dd* ref, const ThinLimits& limits) {
    if (limits.tol > 0) return PntDist(p, ref);
    return std::fmax(PntDist2d(p, ref) / limits.tolXy, std::fabs(p->z - ref->z) / limits.tolZ);
}

void thinMark(const Point3Dd* points, uint8_t* flags, int i0, int i1, const ThinLimits& limits) {
    const double limit = limits.tol > 0 ? limits.tol : 1.0;
    // Recurses into the shorter span and loops on the longer one, so the depth stays
    // logarithmic whatever the shape.
    while (i0 + 1 < i1) {
        const Point3Dd *a = &points[i0], *b = &points[i1];
        Point3Dd u;
        const double length = VecUnitDir(&u, b, a);
        int pos = -1;
        double worst = limit;
        for (int i = i0 + 1; i < i1; ++i) {
            Point3Dd ref = *a, v;
            // On a chord this short, as for a closed polyline, the direction is of no use and
            // distances are taken from a. Otherwise ref is the nearest point of the chord, clamped
            // to its ends.
            if (length > 1e-4) {
                const double s = VecDot(&u, VecSub(&v, &points[i], a));
                if (s > length)
                    ref = *b;
                else if (s >= 0)
                    VecAddScaled(&ref, a, &u, s);
            }
            const double d = deviation(&points[i], &ref, limits);
            if (d > worst) {
                worst = d;
                pos = i;
            }
        }
        if (pos < 0) return;
        flags[pos] = 1;
        if (pos - i0 < i1 - pos) {
            thinMark(points, flags, i0, pos, limits);
            i0 = pos;
        } else {
            thinMark(points, flags, pos, i1, limits);
            i1 = pos;
        }
    }
}

int thin(Point3Dd* points, int count, const ThinLimits& limits, const char* tag) {
    if (!points || count < 3) return count;
    auto* flags = static_cast<uint8_t*>(MemAlloc(count, tag));
    if (!flags) return count;
    std::memset(flags, 0, size_t(count));
    // thinMark flags inner points only, so the ends have to be set here.
    flags[0] = flags[count - 1] = 1;
    thinMark(points, flags, 0, count - 1, limits);
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (flags[i]) points[kept++] = points[i];
    MemFree(flags);
    return kept;
}

}  // namespace

void PtlThinMark(const Point3Dd* points, uint8_t* flags, int i0, int i1, double tol) {
    // Flags are set but not cleared, and those of i0 and i1 are left alone: the caller prepares
    // them.
    if (tol > 0) thinMark(points, flags, i0, i1, {tol, 0, 0});
}

void PtlThinMarkXyZ(const Point3Dd* points, uint8_t* flags, int i0, int i1, double tolXy, double tolZ) {
    if (tolXy > 0 && tolZ > 0) thinMark(points, flags, i0, i1, {0, tolXy, tolZ});
}

int PtlThin(Point3Dd* points, int count, double tol) {
    if (!(tol > 0)) return count;
    return thin(points, count, {tol, 0, 0}, "PntFlg");
}

int PtlThinXyZ(Point3Dd* points, int count, double tolXy, double tolZ) {
    if (!(tolXy > 0) || !(tolZ > 0)) return count;
    return thin(points, count, {0, tolXy, tolZ}, "DleFlg");
}
