#include "geometry/line.h"

#include <cmath>

#include "geometry/matrix.h"
#include "geometry/plane_fit.h"
#include "geometry/solver.h"
#include "geometry/vector.h"

namespace {

// Solves r + u (s - r) = p + t (q - p) in x and y for (t, u); 0 when singular.
int crossParams(double* t, double* u, double px, double py, double qpx, double qpy, double rx, double ry,
                double srx, double sry) {
    double row0[2] = {srx, -qpx}, row1[2] = {sry, -qpy};
    double* rows[2] = {row0, row1};
    double v[2] = {px - rx, py - ry};
    if (!SlvSolve2x2(rows, v)) return 0;
    *u = v[0];
    *t = v[1];
    return 1;
}

int crossCode(double t, double u) { return t >= 0 && t <= 1 && u >= 0 && u <= 1 ? 2 : 1; }

}  // namespace

int LinIntersect2dPts(Point3Dd* out, double* params, const Point3Dd* p, const Point3Dd* q, const Point3Dd* r,
                      const Point3Dd* s) {
    double t, u;
    if (!crossParams(&t, &u, p->x, p->y, q->x - p->x, q->y - p->y, r->x, r->y, s->x - r->x, s->y - r->y))
        return 0;
    PntLerp(out, p, q, t);
    if (params) {
        params[0] = t;
        params[1] = u;
    }
    return crossCode(t, u);
}

int LinIntersect2d(Point3Dd* out, double* params, const Point3Dd* a, const Point3Dd* b) {
    return LinIntersect2dPts(out, params, &a[0], &a[1], &b[0], &b[1]);
}

int LinIntersectParam2d(Point3Dd* out, double* params, double x1, double y1, double dx1, double dy1, double x2,
                        double y2, double dx2, double dy2) {
    double t, u;
    if (!crossParams(&t, &u, x1, y1, dx1, dy1, x2, y2, dx2, dy2)) return 0;
    *out = {x1 + t * dx1, y1 + t * dy1, 0.0};
    if (params) {
        params[0] = t;
        params[1] = u;
    }
    return crossCode(t, u);
}

int LinPointAtZ(Point3Dd* out, const Point3Dd* a, const Point3Dd* b, double z) {
    const double dz = b->z - a->z;
    if (dz == 0.0) return 0;
    const double t = (z - a->z) / dz;
    *out = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), z};
    return 1;
}

int LinRayPointAtZ(Point3Dd* out, const Point3Dd* p, const Point3Dd* dir, double z) {
    if (dir->z == 0.0) return 0;
    const double t = (z - p->z) / dir->z;
    *out = {p->x + t * dir->x, p->y + t * dir->y, z};
    return 1;
}

double LinProjectPoint(Point3Dd* p, const Point3Dd* a, const Point3Dd* b) {
    Point3Dd d, v;
    VecSub(&d, b, a);
    const double dd = VecDot(&d, &d);
    if (dd == 0.0) return 0;
    const double t = VecDot(VecSub(&v, p, a), &d) / dd;
    VecAddScaled(p, a, &d, t);
    return t;
}

int LinProjectPoint2d(Point3Dd* p, const Point3Dd* a, const Point3Dd* b) {
    const double dx = b->x - a->x, dy = b->y - a->y;
    if (dx == 0.0 && dy == 0.0) return 0;
    const double t = ((p->x - a->x) * dx + (p->y - a->y) * dy) / (dx * dx + dy * dy);
    *p = {a->x + t * dx, a->y + t * dy, a->z + t * (b->z - a->z)};
    return t >= 0 && t <= 1;
}

double LinDistToPoint(const Point3Dd* a, const Point3Dd* b, const Point3Dd* p) {
    Point3Dd e, v;
    VecUnitDir(&e, b, a);
    VecSub(&v, p, a);
    VecAddScaled(&v, &v, &e, -VecDot(&v, &e));
    return VecLength(&v);
}

int LinIntersectPlane(Point3Dd* out, double* t, const Point3Dd* p, const Point3Dd* dir, double a, double b,
                      double c, double d) {
    const double k = a * dir->x + b * dir->y + c * dir->z;
    if (k == 0.0) return 0;
    const double tt = -(a * p->x + b * p->y + c * p->z + d) / k;
    VecAddScaled(out, p, dir, tt);
    if (t) *t = tt;
    return 1;
}

double LinClosestPoints(Point3Dd* outA, Point3Dd* outB, const Point3Dd* p0, const Point3Dd* p1, const Point3Dd* q0,
                        const Point3Dd* q1) {
    Point3Dd dp, dq, normal, third;
    VecSub(&dp, p1, p0);
    VecSub(&dq, q1, q0);
    VecCross(&normal, &dp, &dq);
    // Parallel up to rounding: the cross product is then noise, and the plane it
    // would give has no meaning. The test is relative to both directions' lengths
    // (the sine of the angle between the lines).
    constexpr double kParallelSine = 1e-9;
    const double scale = VecDot(&dp, &dp) * VecDot(&dq, &dq);
    const bool parallel = VecDot(&normal, &normal) <= kParallelSine * kParallelSine * scale;
    if (parallel) {
        // No common perpendicular: the lines (or a line and a point) are apart by
        // the distance of one from the other.
        if (outA || outB) return -1;
        return VecDot(&dp, &dp) == 0.0 ? LinDistToPoint(q0, q1, p0) : LinDistToPoint(p0, p1, q0);
    }
    // The plane that holds the first line and is parallel to the second.
    VecAdd(&third, p0, &dq);
    double a, b, c, d;
    PlaneFromPoints(&a, &b, &c, &d, p0, p1, &third);
    const double distance = std::fabs(a * q0->x + b * q0->y + c * q0->z + d);
    if (!outA && !outB) return distance;

    // In the frame of that plane both lines run at constant heights; their crossing
    // in plan gives the feet.
    Mat3 frame, toFrame;
    if (!Mat3FromThreePoints(&frame, p0, p1, &third)) return -1;
    Mat3Transpose(&toFrame, &frame);
    Point3Dd rotated[4] = {*p0, *p1, *q0, *q1};
    Mat3ApplyPoints(rotated, &toFrame, 4);
    Point3Dd crossing;
    double params[2];
    if (LinIntersect2d(&crossing, params, &rotated[0], &rotated[2]) == 0) return -1;
    if (outA) VecAddScaled(outA, p0, &dp, params[0]);
    if (outB) VecAddScaled(outB, q0, &dq, params[1]);
    return distance;
}

int PntMoveAcrossLine2d(double* outX, double* outY, double px, double py, double x0, double y0, double x1,
                        double y1, double g) {
    const double dx = x1 - x0, dy = y1 - y0;
    const double m = std::sqrt(dx * dx + dy * dy);
    if (m < 1e-9) return 0;
    const double h = dy / m, l = dx / m;
    const bool leftOrOn = l * (py - y0) - h * (px - x0) >= 0;
    const double mx = leftOrOn ? h : -h, my = leftOrOn ? -l : l;
    *outX = px + g * mx;
    *outY = py + g * my;
    return 1;
}
