// Vector and point primitives on Point3Dd: algebra, distances, comparisons, angles
// and turn tests. Functions whose names end in 2d read only x and y (and set z to 0
// where they write a vector). Angles are radians. Degenerate input is an exact
// comparison with 0.0 unless a tolerance is an argument.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

constexpr double kGeoPi = 3.141592653589793;
constexpr double kGeoHalfPi = 1.5707963267948966;

// ---- vector algebra (out may alias an input unless stated) -------------------

Point3Dd* VecAdd(Point3Dd* out, const Point3Dd* a, const Point3Dd* b);
Point3Dd* VecSub(Point3Dd* out, const Point3Dd* a, const Point3Dd* b);
Point3Dd* VecScale(Point3Dd* out, const Point3Dd* v, double s);
// out = p + v * s
Point3Dd* VecAddScaled(Point3Dd* out, const Point3Dd* p, const Point3Dd* v, double s);
Point3Dd* VecSum3(Point3Dd* out, const Point3Dd* a, const Point3Dd* b, const Point3Dd* c);
double VecDot(const Point3Dd* a, const Point3Dd* b);
// out must not alias a or b.
Point3Dd* VecCross(Point3Dd* out, const Point3Dd* a, const Point3Dd* b);
double VecLength(const Point3Dd* v);
// Length of the two doubles at xy.
double VecLength2d(const double* xy);
// The largest length in the array; 0 for count <= 0.
double VecMaxLength(const Point3Dd* vectors, int64_t count);
// 0 and v unchanged for a zero vector; else v scaled to length 1 and 1.
int VecNormalize(Point3Dd* v);
// out = (a - b) / |a - b| and the length; (0, 0, 0) and 0 when a equals b.
double VecUnitDir(Point3Dd* out, const Point3Dd* a, const Point3Dd* b);
// The same on x and y; out->z is 0.
double VecUnitDir2d(Point3Dd* out, const Point3Dd* a, const Point3Dd* b);

// ---- distances and comparisons of points --------------------------------------

double PntDist(const Point3Dd* a, const Point3Dd* b);
double PntDist2d(const Point3Dd* a, const Point3Dd* b);
double PntDistSq(const Point3Dd* a, const Point3Dd* b);
double PntDistSq2d(const Point3Dd* a, const Point3Dd* b);
int PntEqual(const Point3Dd* a, const Point3Dd* b);
// Two records of two points each (segments, boxes) compared exactly.
int PntPairEqual(const Point3Dd* a, const Point3Dd* b);
// Box tolerance: each coordinate difference within tol.
int PntNear(const Point3Dd* a, const Point3Dd* b, double tol);
int PntNear2d(const Point3Dd* a, const Point3Dd* b, double tol);
// out = (1 - t) a + t b.
Point3Dd* PntLerp(Point3Dd* out, const Point3Dd* a, const Point3Dd* b, double t);
// out = the midpoint; returns half the distance.
double PntMid(Point3Dd* out, const Point3Dd* a, const Point3Dd* b);
void PntZero(Point3Dd* p);
Point3Dd* PntSet(Point3Dd* p, double x, double y, double z);
void PntSwap(Point3Dd* a, Point3Dd* b);

// ---- angles and turn tests --------------------------------------------------

// Angle between a and b in [0, pi]; unitFlag != 0 takes them as unit vectors.
double VecAngle(const Point3Dd* a, const Point3Dd* b, int unitFlag);
double VecAngle2d(const double* a, const double* b, int unitFlag);
// Same direction within the angle tol (opposite directions are not parallel).
int VecIsParallel(const Point3Dd* a, const Point3Dd* b, double tol);
// Within tol of a right angle.
int VecIsPerpendicular(const Point3Dd* a, const Point3Dd* b, double tol);
// Signed turn at b from a->b to b->c in x and y, in [-pi, pi): positive turning left.
double PntTurnAngle(const Point3Dd* a, const Point3Dd* b, const Point3Dd* c);
// Signed angle from unit vector d1 to unit vector d2 in x and y.
double VecTurnAngle2d(const Point3Dd* d1, const Point3Dd* d2);
// Direction of a->b: atan2 in (-pi, pi].
double PntDirAngle(const Point3Dd* a, const Point3Dd* b);
int PntIsLeftTurn(const Point3Dd* a, const Point3Dd* b, const Point3Dd* c);
int PntIsRightTurn(const Point3Dd* a, const Point3Dd* b, const Point3Dd* c);
int PntIsNotLeftTurn(const Point3Dd* a, const Point3Dd* b, const Point3Dd* c);
