// Lines, planes and intersections: the crossing of two lines in plan, the point
// of a line at a height, the foot of a point on a line, the distance of a point
// from a line, the crossing of a line with a plane and the closest points of two
// lines. A segment record is two consecutive Point3Dd (start, end). A plane is
// A x + B y + C z + D = 0. t runs along the first line (0 at its start, 1 at its
// end), u along the second.
//
// Crossing codes: 0 the lines are parallel or degenerate (nothing written),
// 1 they cross outside at least one segment, 2 both parameters lie in [0, 1].
#pragma once

#include "engine/base/point_types.h"

// Crossing of the lines of segments a and b in x and y; out takes z along a;
// params (when given) receive t then u.
int LinIntersect2d(Point3Dd* out, double* params, const Point3Dd* a, const Point3Dd* b);
int LinIntersect2dPts(Point3Dd* out, double* params, const Point3Dd* p, const Point3Dd* q, const Point3Dd* r,
                      const Point3Dd* s);
// Crossing of (x1, y1) + t (dx1, dy1) and (x2, y2) + u (dx2, dy2); out.z = 0.
int LinIntersectParam2d(Point3Dd* out, double* params, double x1, double y1, double dx1, double dy1, double x2,
                        double y2, double dx2, double dy2);
// The point of the line a-b at height z (extrapolated); 0 for a level line.
int LinPointAtZ(Point3Dd* out, const Point3Dd* a, const Point3Dd* b, double z);
// The point of the ray p + t dir at height z; 0 for a level direction.
int LinRayPointAtZ(Point3Dd* out, const Point3Dd* p, const Point3Dd* dir, double z);
// Moves p to its foot on the 3D line a-b and returns its parameter t; 0 with p
// unchanged when a equals b.
double LinProjectPoint(Point3Dd* p, const Point3Dd* a, const Point3Dd* b);
// Moves p to its foot on the line a-b in x and y (z interpolated along a-b);
// 1 when the foot lies within the segment, else 0 (p moved either way); 0 with p
// unchanged when a and b share x and y.
int LinProjectPoint2d(Point3Dd* p, const Point3Dd* a, const Point3Dd* b);
// Distance of p from the 3D line through a and b; |p - a| when a equals b.
double LinDistToPoint(const Point3Dd* a, const Point3Dd* b, const Point3Dd* p);
// Crossing of p + t dir with the plane; 0 when dir is parallel to it.
int LinIntersectPlane(Point3Dd* out, double* t, const Point3Dd* p, const Point3Dd* dir, double a, double b,
                      double c, double d);
// Distance between the infinite lines p0-p1 and q0-q1; outA and outB (each when
// given) receive the feet of the common perpendicular. With an output asked,
// parallel lines (the sine of their angle below 1e-9) return -1. Without
// outputs, parallel lines return their true distance.
double LinClosestPoints(Point3Dd* outA, Point3Dd* outB, const Point3Dd* p0, const Point3Dd* p1, const Point3Dd* q0,
                        const Point3Dd* q1);
// Moves (px, py) by g at right angles to the line (x0, y0)-(x1, y1), toward the
// line (away to the right when the point lies on it); 0 for a line shorter than
// 1e-9, else 1.
int PntMoveAcrossLine2d(double* outX, double* outY, double px, double py, double x0, double y0, double x1,
                        double y1, double g);
