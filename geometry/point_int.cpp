/*
 * Does point, line, box and plane geometry on int32 coordinates. Values are widened to int64 or
 * double before they are subtracted or multiplied, and computed coordinates are rounded and
 * clamped on the way back to int32. Interpolation supplies the rounding for line projection and
 * intersection, while intersection and plane construction convert their input and call the double
 * routines. Array edits happen in place on the caller's memory, and nothing is kept between calls.
 */
#include "geometry/point_int.h"

#include <cmath>
#include <cstdlib>

#include "geometry/line.h"
#include "geometry/numeric.h"
#include "geometry/plane_fit.h"
#include "geometry/vector.h"

namespace {

// A coordinate difference, exact for any two int32 values.
int64_t diff(int32_t a, int32_t b) { return int64_t(a) - int64_t(b); }
// A difference needs at most 33 bits with its sign, which double holds exactly.
double diffD(int32_t a, int32_t b) { return double(diff(a, b)); }

// a + round(x), kept inside the int32 range.
int32_t offsetRounded(int32_t a, double x) { return ClampInt32(int64_t(a) + RoundInt64(x)); }

Point3Dd toDouble(const Point3Di* p) { return {double(p->x), double(p->y), double(p->z)}; }

}  // namespace

// ---- point primitives ---------------------------------------------------------

void PntSwapI(Point3Di* a, Point3Di* b) {
    const Point3Di t = *a;
    *a = *b;
    *b = t;
}

int PntEqualI(const Point3Di* a, const Point3Di* b) { return a->x == b->x && a->y == b->y && a->z == b->z; }

// The tolerance is inclusive and applies to x and y separately, so it describes a square, not a
// circle. A negative tol matches nothing.
int PntNear2dI(const Point3Di* a, const Point3Di* b, int32_t tol) {
    return std::llabs(diff(a->x, b->x)) <= tol && std::llabs(diff(a->y, b->y)) <= tol;
}

// Computed in double because the square of a difference can reach almost 2^64, beyond int64.
// Results are exact up to 2^53 and rounded above that.
double PntDistSq2dI(const Point3Di* a, const Point3Di* b) {
    const double dx = diffD(a->x, b->x), dy = diffD(a->y, b->y);
    return dx * dx + dy * dy;
}

double PntDistSqI(const Point3Di* a, const Point3Di* b) {
    const double dz = diffD(a->z, b->z);
    return PntDistSq2dI(a, b) + dz * dz;
}

double PntDistI(const Point3Di* a, const Point3Di* b) { return std::sqrt(PntDistSqI(a, b)); }

double PntDist2dI(const Point3Di* a, const Point3Di* b) { return std::sqrt(PntDistSq2dI(a, b)); }

// t is not limited to 0..1, so values outside extrapolate until the clamp stops them. All three
// coordinates are computed before out is assigned, so out may be a or b.
Point3Di* PntLerpI(Point3Di* out, const Point3Di* a, const Point3Di* b, double t) {
    *out = {offsetRounded(a->x, t * diffD(b->x, a->x)), offsetRounded(a->y, t * diffD(b->y, a->y)),
            offsetRounded(a->z, t * diffD(b->z, a->z))};
    return out;
}

// Points from b to a, the opposite sense to VecUnitDir2dI. Returns the length before scaling; for
// equal points that is 0 and out holds the zero vector.
double VecUnitDirI(Point3Dd* out, const Point3Di* a, const Point3Di* b) {
    *out = {diffD(a->x, b->x), diffD(a->y, b->y), diffD(a->z, b->z)};
    const double length = VecLength(out);
    if (length == 0.0) return 0;
    VecScale(out, out, 1.0 / length);
    return length;
}

// Points from a to b with z forced to 0, so height differences do not shorten the x/y part.
int VecUnitDir2dI(Point3Dd* out, const Point3Di* a, const Point3Di* b) {
    *out = {diffD(b->x, a->x), diffD(b->y, a->y), 0.0};
    return VecNormalize(out);
}

// Distance to the endless line through a and b, found as the cross product over the length: for a
// = (0, 0), b = (10, 0), p = (20, 3) it is |10 * 3 - 0 * 20| / 10 = 3, although p is beyond b.
// When a and b coincide in x and y it is the distance to a.
double LinDistToPoint2dI(const Point3Di* a, const Point3Di* b, const Point3Di* p) {
    const double dx = diffD(b->x, a->x), dy = diffD(b->y, a->y);
    const double px = diffD(p->x, a->x), py = diffD(p->y, a->y);
    const double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0.0) return std::sqrt(px * px + py * py);
    return std::fabs(dx * py - dy * px) / length;
}

// Crosses b->a with b->c, so a left turn comes out negative. For (0, 0), (1, 0), (1, 1) that is
// (-1) * 1 - 0 * 0 = -1, a left turn. Collinear points give 0 and do not count.
int PntIsLeftTurnI(const Point3Di* a, const Point3Di* b, const Point3Di* c) {
    return diffD(a->x, b->x) * diffD(c->y, b->y) - diffD(a->y, b->y) * diffD(c->x, b->x) < 0;
}

// Moves p onto the segment, and leaves it alone when the foot lies outside it or the segment has
// no x/y length. z is interpolated as well: with a = (0, 0, 0), b = (10, 0, 20) and p = (4, 3,
// 99), t is 0.4 and p becomes (4, 0, 8).
int LinProjectPoint2dI(Point3Di* p, const Point3Di* a, const Point3Di* b) {
    const double dx = diffD(b->x, a->x), dy = diffD(b->y, a->y);
    const double dd = dx * dx + dy * dy;
    if (dd == 0.0) return 0;
    const double t = (diffD(p->x, a->x) * dx + diffD(p->y, a->y) * dy) / dd;
    if (t < 0 || t > 1) return 0;
    PntLerpI(p, a, b, t);
    return 1;
}

int LinIntersect2dI(Point3Di* out, double* params, const Point3Di* a1, const Point3Di* a2, const int32_t* b1,
                    const int32_t* b2) {
    // Measured from a1, so the double system stays exact for any int32 input.
    const Point3Dd p = {0, 0, 0}, q = {diffD(a2->x, a1->x), diffD(a2->y, a1->y), 0};
    const Point3Dd r = {diffD(b1[0], a1->x), diffD(b1[1], a1->y), 0};
    const Point3Dd s = {diffD(b2[0], a1->x), diffD(b2[1], a1->y), 0};
    Point3Dd x;
    double tu[2];
    const int code = LinIntersect2dPts(&x, tu, &p, &q, &r, &s);
    if (code == 0) return 0;
    // x is relative to a1 and is dropped; the parameter does not change with the shift, so it is
    // applied to the original points. This also gives out a z, taken from the first segment alone.
    PntLerpI(out, a1, a2, tu[0]);
    if (params) {
        params[0] = tu[0];
        params[1] = tu[1];
    }
    return code;
}

int LinRayPointAtZI(Point3Di* out, const Point3Di* p, const Point3Dd* dir, int32_t z) {
    const Point3Dd start = toDouble(p);
    Point3Dd at;
    // x and y are rounded, but z is the requested height itself, so no rounding can move the point
    // off that level.
    if (!LinRayPointAtZ(&at, &start, dir, z)) return 0;
    *out = {RoundIntClamped(at.x), RoundIntClamped(at.y), z};
    return 1;
}

double LinParamOfPoint2dI(const Point3Di* p, const Point3Di* a, const Point3Di* b) {
    const double dx = diffD(b->x, a->x), dy = diffD(b->y, a->y);
    const double dd = dx * dx + dy * dy;
    // With whole coordinates the squared length is either 0 or at least 1, so this catches just
    // the case of equal x and y.
    if (dd < 1e-9) return -1;
    return (diffD(p->x, a->x) * dx + diffD(p->y, a->y) * dy) / dd;
}

// ---- arrays -------------------------------------------------------------------

int PtsReverseI(Point3Di* points, int count) {
    if (!points || count <= 0) return 0;
    for (int i = 0; i < count / 2; ++i) PntSwapI(&points[i], &points[count - 1 - i]);
    return count / 2;
}

namespace {
template <typename Value>
void meanOf(Point3Di* out, const Point3Di* points, int64_t count, Value value) {
    if (!out || !points || count <= 0) return;
    double sx = 0, sy = 0, sz = 0;
    for (int64_t i = 0; i < count; ++i) {
        sx += value(points[i].x);
        sy += value(points[i].y);
        sz += value(points[i].z);
    }
    const double n = double(count);
    *out = {RoundIntClamped(sx / n), RoundIntClamped(sy / n), RoundIntClamped(sz / n)};
}
}  // namespace

void PtsMeanI(Point3Di* out, const Point3Di* points, int64_t count) {
    meanOf(out, points, count, [](int32_t v) { return double(v); });
}

// Averages magnitudes per coordinate, so signs do not cancel: -3 and 1 give 2 here but -1 in
// PtsMeanI.
void PtsMeanAbsI(Point3Di* out, const Point3Di* points, int64_t count) {
    meanOf(out, points, count, [](int32_t v) { return std::fabs(double(v)); });
}

// Unlike the other integer means the result stays in double, unrounded. Returns the number of
// matches; with none, out is not written.
int64_t PtsMeanFlaggedI(Point3Dd* out, const Point3Di* points, const uint8_t* flags, int64_t count, uint8_t value) {
    if (!out || !points || !flags || count <= 0) return 0;
    Point3Dd sum = {0, 0, 0};
    int64_t matched = 0;
    for (int64_t i = 0; i < count; ++i) {
        if (flags[i] != value) continue;
        const Point3Dd p = toDouble(&points[i]);
        VecAdd(&sum, &sum, &p);
        ++matched;
    }
    if (matched) VecScale(out, &sum, 1.0 / double(matched));
    return matched;
}

// Finds the nearest point strictly closer than r in x and y; one at exactly r is not found. The
// search starts with r squared as the distance to beat, and each hit lowers it and narrows the
// window, so the first of equally near points wins.
int64_t PtsNearest2dI(const Point3Di* points, int64_t count, const Point3Di* p, int32_t r) {
    if (!points || r <= 0) return -1;
    double d = double(r) * double(r);
    int64_t best = -1;
    int32_t min[2], max[2];
    BoxAroundPoint2dI(min, max, p, d);
    for (int64_t i = 0; i < count; ++i) {
        // The window is inclusive: its half size is rounded, and a point whose
        // squared distance is below d lies at most that far off in x and in y.
        const Point3Di& q = points[i];
        if (q.x < min[0] || q.x > max[0] || q.y < min[1] || q.y > max[1]) continue;
        const double di = PntDistSq2dI(&q, p);
        if (di < d) {
            d = di;
            best = i;
            BoxAroundPoint2dI(min, max, p, d);
        }
    }
    return best;
}

int64_t PtsFindXyI(const Point3Di* points, int64_t count, int32_t x, int32_t y) {
    if (!points) return -1;
    for (int64_t i = 0; i < count; ++i)
        if (points[i].x == x && points[i].y == y) return i;
    return -1;
}

// Compares 3D distances and returns the point's own index, not its position in the list. The
// indexes are used without a range check, so they must be valid for points.
int64_t PtsNearestOfIndexesI(const Point3Di* points, const int64_t* indexes, int64_t count, const Point3Di* p) {
    if (!points || !indexes || !p || count <= 0) return -1;
    int64_t best = indexes[0];
    double d = PntDistSqI(&points[best], p);
    for (int64_t i = 1; i < count; ++i) {
        const double di = PntDistSqI(&points[indexes[i]], p);
        if (di < d) {
            d = di;
            best = indexes[i];
        }
    }
    return best;
}

void PtsZRangeI(int32_t* zMin, int32_t* zMax, const Point3Di* points, int64_t count) {
    if (!points || count <= 0) return;
    int32_t lo = points[0].z, hi = points[0].z;
    for (int64_t i = 1; i < count; ++i) {
        if (points[i].z < lo) lo = points[i].z;
        if (points[i].z > hi) hi = points[i].z;
    }
    *zMin = lo;
    *zMax = hi;
}

namespace {
// The offset is widened before it is multiplied by sign, because the negative of the lowest int32
// does not fit in an int32. Results are clamped, so a shift that hits the limit is not undone by
// the opposite one.
int64_t translate(Point3Di* points, int64_t count, const Point3Di* offset, int sign) {
    if (!points) return count;
    for (int64_t i = 0; i < count; ++i) {
        Point3Di& p = points[i];
        p = {ClampInt32(p.x + sign * int64_t(offset->x)), ClampInt32(p.y + sign * int64_t(offset->y)),
             ClampInt32(p.z + sign * int64_t(offset->z))};
    }
    return count;
}
}  // namespace

int64_t PtsTranslateI(Point3Di* points, int64_t count, const Point3Di* offset) {
    return translate(points, count, offset, 1);
}

int64_t PtsTranslateNegI(Point3Di* points, int64_t count, const Point3Di* offset) {
    return translate(points, count, offset, -1);
}

void PtsSetZI(Point3Di* points, int64_t count, int32_t z) {
    if (!points) return;
    for (int64_t i = 0; i < count; ++i) points[i].z = z;
}

int64_t PtsScaleZI(Point3Di* points, int64_t count, double s) {
    if (!points) return count;
    // Each height is rounded on its own, so repeated scaling accumulates rounding error.
    for (int64_t i = 0; i < count; ++i) points[i].z = RoundIntClamped(s * points[i].z);
    return count;
}

// Sorts by ascending z in place, without extra memory. Passes over a shrinking gap first move
// points far from their place in long jumps; for 20 points the gaps are 10, 8, 6, 4, 2. Points of
// equal z may change their relative order in those passes.
void PtsSortByZI(Point3Di* points, int count) {
    if (!points || count < 2) return;
    int gap = count / 2;
    while (gap > 1) {
        for (int i = 0; i + gap < count; ++i)
            if (points[i].z > points[i + gap].z) PntSwapI(&points[i], &points[i + gap]);
        gap = gap > 5 ? gap * 4 / 5 : gap / 2;
    }
    bool swapped = true;
    // The gap passes alone do not guarantee order. Sweeping up and then down until nothing moves
    // does, and the strict comparison ends the loop when heights are equal.
    while (swapped) {
        swapped = false;
        for (int i = 0; i + 1 < count; ++i)
            if (points[i].z > points[i + 1].z) {
                PntSwapI(&points[i], &points[i + 1]);
                swapped = true;
            }
        for (int i = count - 2; i >= 0; --i)
            if (points[i].z > points[i + 1].z) {
                PntSwapI(&points[i], &points[i + 1]);
                swapped = true;
            }
    }
}

// The compared value is the distance from the line times the length of (dx, dy), so tol is a plain
// distance only for a unit direction. For direction (3, 4) through the origin, the point (0, 5)
// gives |3 * 5 - 4 * 0| = 15, which is its distance 3 times the length 5.
int64_t PtsCountNearLine2dI(const Point3Di* points, int64_t count, const int32_t* p, double dx, double dy,
                            double tol) {
    if (!points || !p) return 0;
    int64_t near = 0;
    for (int64_t i = 0; i < count; ++i)
        if (std::fabs(dx * diffD(points[i].y, p[1]) - dy * diffD(points[i].x, p[0])) < tol) ++near;
    return near;
}

// ---- boxes and snapping ---------------------------------------------------------

void BoxAroundPoint2dI(int32_t* min, int32_t* max, const Point3Di* p, double d2) {
    const int64_t h = RoundInt64(std::sqrt(d2));
    min[0] = ClampInt32(p->x - h);
    min[1] = ClampInt32(p->y - h);
    max[0] = ClampInt32(p->x + h);
    max[1] = ClampInt32(p->y + h);
}

void BoxOfPointsI(Point3Di* min, Point3Di* max, const Point3Di* points, int64_t count) {
    if (!points || count <= 0) return;
    *min = *max = points[0];
    // A point is passed as a box whose two corners coincide.
    for (int64_t i = 1; i < count; ++i) BoxUnionI(min, max, &points[i], &points[i]);
}

void BoxGrowI(Point3Di* min, Point3Di* max, int32_t m) {
    *min = {ClampInt32(int64_t(min->x) - m), ClampInt32(int64_t(min->y) - m), ClampInt32(int64_t(min->z) - m)};
    *max = {ClampInt32(int64_t(max->x) + m), ClampInt32(int64_t(max->y) + m), ClampInt32(int64_t(max->z) + m)};
}

// Points on the faces are inside, in contrast to the strict double versions.
int BoxContainsI(const Point3Di* min, const Point3Di* max, const Point3Di* p) {
    return min->x <= p->x && p->x <= max->x && min->y <= p->y && p->y <= max->y && min->z <= p->z && p->z <= max->z;
}

Point3Di* BoxUnionI(Point3Di* min, Point3Di* max, const Point3Di* min2, const Point3Di* max2) {
    if (min2->x < min->x) min->x = min2->x;
    if (min2->y < min->y) min->y = min2->y;
    if (min2->z < min->z) min->z = min2->z;
    if (max2->x > max->x) max->x = max2->x;
    if (max2->y > max->y) max->y = max2->y;
    if (max2->z > max->z) max->z = max2->z;
    return max;
}

void BoxSnapToStepsI(Point3Di* min, Point3Di* max, int32_t stepX, int32_t stepY, int32_t stepZ) {
    int32_t* lo[3] = {&min->x, &min->y, &min->z};
    int32_t* hi[3] = {&max->x, &max->y, &max->z};
    const int32_t steps[3] = {stepX, stepY, stepZ};
    for (int axis = 0; axis < 3; ++axis) {
        const double step = steps[axis];
        // A step of 0 leaves the axis as it is and avoids dividing by zero.
        if (step == 0) continue;
        const double qLo = *lo[axis] / step, qHi = *hi[axis] / step;
        *lo[axis] = RoundIntClamped((*lo[axis] < 0 ? std::ceil(qLo) : std::floor(qLo)) * step);
        *hi[axis] = RoundIntClamped((*hi[axis] < 0 ? std::floor(qHi) : std::ceil(qHi)) * step);
    }
}

namespace {

// The remainder takes the sign of v. With step 5, 8 leaves 3, more than 5 / 2 = 2, and goes up to
// 10; 7 leaves 2 and goes down to 5; -8 goes to -10. An exact half, possible for even steps, goes
// towards zero.
int32_t snapNearest(int32_t v, int32_t step) {
    const int64_t r = v % step;
    if (r == 0) return v;
    if (std::llabs(r) > step / 2) return ClampInt32(r > 0 ? v + (step - r) : v - (step + r));
    return int32_t(v - r);
}

// Moves to the next multiple farther from zero, however small the remainder: with step 5, 6
// becomes 10 and -6 becomes -10, while 5 stays.
int32_t snapAway(int32_t v, int32_t step) {
    const int64_t r = v % step;
    if (r < 0) return ClampInt32(v - (step + r));
    if (r > 0) return ClampInt32(v + (step - r));
    return v;
}

}  // namespace

void PntSnapToGridI(Point3Di* p, int32_t step) {
    if (step <= 0) return;
    p->x = snapNearest(p->x, step);
    p->y = snapNearest(p->y, step);
    p->z = snapNearest(p->z, step);
}

void PntSnapAwayI(Point3Di* p, int32_t step) {
    if (step <= 0) return;
    p->x = snapAway(p->x, step);
    p->y = snapAway(p->y, step);
    p->z = snapAway(p->z, step);
}

// ---- planes ---------------------------------------------------------------------

double PlaneZAt(const PlaneEq* plane, double x, double y) { return -(plane->a * x + plane->b * y + plane->d) / plane->c; }

// The sign tells the side of the plane, positive being where the normal points. It is a distance
// when the normal has unit length.
double PlaneEvalI(const PlaneEq* plane, const Point3Di* p) {
    return plane->a * p->x + plane->b * p->y + plane->c * p->z + plane->d;
}

// The same plane with its normal turned round, so PlaneEvalI changes sign at each point.
PlaneEq* PlaneNegate(PlaneEq* plane) {
    *plane = {-plane->a, -plane->b, -plane->c, -plane->d};
    return plane;
}

void PlaneFromPointsI(double* a, double* b, double* c, double* d, const Point3Di* p0, const Point3Di* p1,
                      const Point3Di* p2) {
    // int32 coordinates and their differences are exact in double.
    const Point3Dd q0 = toDouble(p0), q1 = toDouble(p1), q2 = toDouble(p2);
    PlaneFromPoints(a, b, c, d, &q0, &q1, &q2);
}

// Steps back along the normal by the evaluated value, which lands on the plane only for a unit
// normal. For (0, 0, 1, -2) and z = 7 the value is 5 and z becomes 2. Each coordinate is rounded,
// so on a slanted plane the result may be slightly off it.
void PlaneProjectPointI(Point3Di* p, const PlaneEq* plane) {
    const double s = PlaneEvalI(plane, p);
    *p = {offsetRounded(p->x, -s * plane->a), offsetRounded(p->y, -s * plane->b), offsetRounded(p->z, -s * plane->c)};
}
