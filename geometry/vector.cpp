/*
 * Computes vector algebra, distances, angles and turn directions from the arguments alone, with no
 * shared state. Most functions that write a point also return its pointer, so a call can be used
 * directly as an argument. The unsigned angles pass their dot products to angleOf, and the signed
 * turns pass a sine and a dot product to turnAngle. The left and right tests need only the sign of
 * a cross product and skip roots and trigonometry.
 */
#include "geometry/vector.h"

#include <cmath>

// ---- vector algebra -----------------------------------------------------------

Point3Dd* VecAdd(Point3Dd* out, const Point3Dd* a, const Point3Dd* b) {
    *out = {a->x + b->x, a->y + b->y, a->z + b->z};
    return out;
}

// The right side is computed in full before it is assigned, so out may be a or b.
Point3Dd* VecSub(Point3Dd* out, const Point3Dd* a, const Point3Dd* b) {
    *out = {a->x - b->x, a->y - b->y, a->z - b->z};
    return out;
}

Point3Dd* VecScale(Point3Dd* out, const Point3Dd* v, double s) {
    *out = {v->x * s, v->y * s, v->z * s};
    return out;
}

Point3Dd* VecAddScaled(Point3Dd* out, const Point3Dd* p, const Point3Dd* v, double s) {
    *out = {p->x + v->x * s, p->y + v->y * s, p->z + v->z * s};
    return out;
}

Point3Dd* VecSum3(Point3Dd* out, const Point3Dd* a, const Point3Dd* b, const Point3Dd* c) {
    *out = {a->x + b->x + c->x, a->y + b->y + c->y, a->z + b->z + c->z};
    return out;
}

double VecDot(const Point3Dd* a, const Point3Dd* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

Point3Dd* VecCross(Point3Dd* out, const Point3Dd* a, const Point3Dd* b) {
    // Each component is stored before the next is computed, and the later lines read x and y of
    // the inputs again; an aliased out would corrupt them.
    out->x = a->y * b->z - a->z * b->y;
    out->y = a->z * b->x - a->x * b->z;
    out->z = a->x * b->y - a->y * b->x;
    return out;
}

double VecLength(const Point3Dd* v) { return std::sqrt(VecDot(v, v)); }

double VecLength2d(const double* xy) { return std::sqrt(xy[0] * xy[0] + xy[1] * xy[1]); }

double VecMaxLength(const Point3Dd* vectors, int64_t count) {
    double best = 0;
    for (int64_t i = 0; i < count; ++i) {
        // Squared lengths order the same way as lengths, so one root at the end is enough.
        const double sq = VecDot(&vectors[i], &vectors[i]);
        if (sq > best) best = sq;
    }
    return std::sqrt(best);
}

int VecNormalize(Point3Dd* v) {
    const double sq = VecDot(v, v);
    if (sq == 0.0) return 0;
    VecScale(v, v, 1.0 / std::sqrt(sq));
    return 1;
}

double VecUnitDir(Point3Dd* out, const Point3Dd* a, const Point3Dd* b) {
    VecSub(out, a, b);
    const double length = VecLength(out);
    // The squares of a tiny difference such as 1e-170 underflow to 0, so out is cleared explicitly
    // to match the returned 0.
    if (length == 0.0) {
        PntZero(out);
        return 0;
    }
    VecScale(out, out, 1.0 / length);
    return length;
}

double VecUnitDir2d(Point3Dd* out, const Point3Dd* a, const Point3Dd* b) {
    *out = {a->x - b->x, a->y - b->y, 0.0};
    // Passing &out->x as two doubles relies on y following x directly in Point3Dd.
    const double length = VecLength2d(&out->x);
    if (length == 0.0) {
        PntZero(out);
        return 0;
    }
    out->x /= length;
    out->y /= length;
    return length;
}

// ---- distances and comparisons of points --------------------------------------

double PntDistSq(const Point3Dd* a, const Point3Dd* b) {
    const double dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    return dx * dx + dy * dy + dz * dz;
}

double PntDistSq2d(const Point3Dd* a, const Point3Dd* b) {
    const double dx = a->x - b->x, dy = a->y - b->y;
    return dx * dx + dy * dy;
}

double PntDist(const Point3Dd* a, const Point3Dd* b) { return std::sqrt(PntDistSq(a, b)); }

double PntDist2d(const Point3Dd* a, const Point3Dd* b) { return std::sqrt(PntDistSq2d(a, b)); }

int PntEqual(const Point3Dd* a, const Point3Dd* b) { return a->x == b->x && a->y == b->y && a->z == b->z; }

int PntPairEqual(const Point3Dd* a, const Point3Dd* b) { return PntEqual(&a[0], &b[0]) && PntEqual(&a[1], &b[1]); }

// The bounds are inclusive, so tol = 0 accepts equal coordinates.
int PntNear2d(const Point3Dd* a, const Point3Dd* b, double tol) {
    return std::fabs(a->x - b->x) <= tol && std::fabs(a->y - b->y) <= tol;
}

int PntNear(const Point3Dd* a, const Point3Dd* b, double tol) {
    return PntNear2d(a, b, tol) && std::fabs(a->z - b->z) <= tol;
}

// t is not clamped: values outside 0..1 extrapolate along the line.
Point3Dd* PntLerp(Point3Dd* out, const Point3Dd* a, const Point3Dd* b, double t) {
    *out = {(1 - t) * a->x + t * b->x, (1 - t) * a->y + t * b->y, (1 - t) * a->z + t * b->z};
    return out;
}

double PntMid(Point3Dd* out, const Point3Dd* a, const Point3Dd* b) {
    // The distance is taken before out is written, so out may be a or b.
    const double half = PntDist(a, b) / 2;
    *out = {a->x + (b->x - a->x) / 2, a->y + (b->y - a->y) / 2, a->z + (b->z - a->z) / 2};
    return half;
}

void PntZero(Point3Dd* p) { *p = {0.0, 0.0, 0.0}; }

Point3Dd* PntSet(Point3Dd* p, double x, double y, double z) {
    *p = {x, y, z};
    return p;
}

void PntSwap(Point3Dd* a, Point3Dd* b) {
    const Point3Dd t = *a;
    *a = *b;
    *b = t;
}

// ---- angles and turn tests --------------------------------------------------

namespace {

double angleOf(double dot, double squaredA, double squaredB, int unitFlag) {
    double divisor = 1.0;
    if (!unitFlag) {
        if (squaredA == 0.0 || squaredB == 0.0) return 0;
        divisor = std::sqrt(squaredA * squaredB);
    }
    const double c = dot / divisor;
    // Rounding can push the ratio slightly past 1 or -1, where acos would return NaN. With
    // unitFlag set, vectors that are not of unit length can also land here.
    if (c >= 1) return 0;
    if (c <= -1) return kGeoPi;
    return std::acos(c);
}

// The turn of steps 3 and 4: s is the sine of the turn, dot tells whether it
// exceeds a right angle.
double turnAngle(double s, double dot) {
    // Sines rounded past the ends are cut off before asin. Exactly -1 passes on and still gives
    // minus a right angle.
    if (s >= 1) return kGeoHalfPi;
    if (s < -1) return -kGeoHalfPi;
    if (dot >= 0) return std::asin(s);
    // asin covers only a right angle either way, so larger turns are mirrored. Directions (1, 0)
    // and (-1, 1) give s = 0.707 and pi - pi/4 = 3pi/4; a full reversal has s = 0 and gives -pi.
    return s > 0 ? kGeoPi - std::asin(s) : -kGeoPi - std::asin(s);
}

}  // namespace

double VecAngle(const Point3Dd* a, const Point3Dd* b, int unitFlag) {
    return angleOf(VecDot(a, b), VecDot(a, a), VecDot(b, b), unitFlag);
}

double VecAngle2d(const double* a, const double* b, int unitFlag) {
    return angleOf(a[0] * b[0] + a[1] * b[1], a[0] * a[0] + a[1] * a[1], b[0] * b[0] + b[1] * b[1], unitFlag);
}

int VecIsParallel(const Point3Dd* a, const Point3Dd* b, double tol) {
    const double s = VecDot(a, a) * VecDot(b, b);
    if (s == 0.0) return 0;
    const double c = VecDot(a, b) / std::sqrt(s);
    if (c >= 1) return 1;
    // c keeps its sign, so opposite vectors give -1 and fail for any tol from 0 up to, but not
    // including, pi.
    return c >= std::cos(tol);
}

int VecIsPerpendicular(const Point3Dd* a, const Point3Dd* b, double tol) {
    const double s = VecDot(a, a) * VecDot(b, b);
    if (s == 0.0) return 0;
    const double c = std::fabs(VecDot(a, b)) / std::sqrt(s);
    // The last comparison is strict, so an exact right angle needs this line to pass with tol = 0.
    if (c == 0.0) return 1;
    return c < std::sin(tol);
}

double PntTurnAngle(const Point3Dd* a, const Point3Dd* b, const Point3Dd* c) {
    const double d1x = b->x - a->x, d1y = b->y - a->y;
    const double d2x = c->x - b->x, d2y = c->y - b->y;
    const double sq1 = d1x * d1x + d1y * d1y, sq2 = d2x * d2x + d2y * d2y;
    // A repeated point has no direction and counts as no turn, which also avoids dividing by zero.
    if (sq1 == 0.0 || sq2 == 0.0) return 0;
    const double s = (d1x * d2y - d1y * d2x) / std::sqrt(sq1 * sq2);
    return turnAngle(s, d1x * d2x + d1y * d2y);
}

double VecTurnAngle2d(const Point3Dd* d1, const Point3Dd* d2) {
    // Nothing is divided by the lengths, so both must be 1: (2, 0) and (1, 1) would give s = 2 and
    // a right angle instead of pi/4.
    return turnAngle(d1->x * d2->y - d2->x * d1->y, d1->x * d2->x + d1->y * d2->y);
}

double PntDirAngle(const Point3Dd* a, const Point3Dd* b) { return std::atan2(b->y - a->y, b->x - a->x); }

int PntIsLeftTurn(const Point3Dd* a, const Point3Dd* b, const Point3Dd* c) {
    // Both vectors start at b, so a left turn makes the product negative: (0, 0), (1, 0), (1, 1)
    // gives -1.
    return (a->x - b->x) * (c->y - b->y) - (a->y - b->y) * (c->x - b->x) < 0;
}

int PntIsRightTurn(const Point3Dd* a, const Point3Dd* b, const Point3Dd* c) {
    // Here the vectors follow the path a to b to c, so a negative product means right.
    return (b->x - a->x) * (c->y - b->y) - (c->x - b->x) * (b->y - a->y) < 0;
}

// Straight and reversed paths count as not left, though they are not right turns either.
int PntIsNotLeftTurn(const Point3Dd* a, const Point3Dd* b, const Point3Dd* c) { return !PntIsLeftTurn(a, b, c); }
