// Points with 32-bit integer coordinates (grid or millimetre units): the twins of
// the double point, box and line operations, a few operations of their own, and
// the plane operations that go with them.
//
// Coordinate differences are formed in 64 bits, so any two int32 points can be
// compared; lengths, distances and directions are doubles. Results that become
// integer coordinates are rounded half away from zero and kept inside the int32
// range. Names ending in 2d or 2dI work in x and y.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"
#include "geometry/pca.h"

// ---- point primitives ---------------------------------------------------------

void PntSwapI(Point3Di* a, Point3Di* b);
int PntEqualI(const Point3Di* a, const Point3Di* b);
// |dx| <= tol and |dy| <= tol (tol 0: x and y equal).
int PntNear2dI(const Point3Di* a, const Point3Di* b, int32_t tol);
double PntDistI(const Point3Di* a, const Point3Di* b);
double PntDist2dI(const Point3Di* a, const Point3Di* b);
double PntDistSqI(const Point3Di* a, const Point3Di* b);
double PntDistSq2dI(const Point3Di* a, const Point3Di* b);
// out = a + round(t (b - a)) per coordinate.
Point3Di* PntLerpI(Point3Di* out, const Point3Di* a, const Point3Di* b, double t);
// out = unit(a - b); returns the length (0 with out = 0 when a equals b).
double VecUnitDirI(Point3Dd* out, const Point3Di* a, const Point3Di* b);
// out = unit(b - a) in x and y (note the order); 1, or 0 with out = 0 when a and b
// share x and y.
int VecUnitDir2dI(Point3Dd* out, const Point3Di* a, const Point3Di* b);
// Distance of p from the line through a and b in x and y; |p - a| when a and b
// coincide.
double LinDistToPoint2dI(const Point3Di* a, const Point3Di* b, const Point3Di* p);
int PntIsLeftTurnI(const Point3Di* a, const Point3Di* b, const Point3Di* c);
// Moves p to its foot on the segment a-b (x and y; z interpolated) when the foot
// lies within the segment: 1; else 0 with p unchanged.
int LinProjectPoint2dI(Point3Di* p, const Point3Di* a, const Point3Di* b);
// Crossing of the segment a1-a2 with the segment b1-b2 (x, y pairs) in plan; out =
// a1 + round(t (a2 - a1)); codes as LinIntersect2d.
int LinIntersect2dI(Point3Di* out, double* params, const Point3Di* a1, const Point3Di* a2, const int32_t* b1,
                    const int32_t* b2);
// The point of the ray p + t dir at height z; 0 for a level direction.
int LinRayPointAtZI(Point3Di* out, const Point3Di* p, const Point3Dd* dir, int32_t z);
// Parameter of the foot of p on the line a->b in x and y; -1 when |b - a|^2 < 1e-9.
double LinParamOfPoint2dI(const Point3Di* p, const Point3Di* a, const Point3Di* b);

// ---- arrays -------------------------------------------------------------------

int PtsReverseI(Point3Di* points, int count);
// Rounded mean; nothing written for a null array or count <= 0.
void PtsMeanI(Point3Di* out, const Point3Di* points, int64_t count);
// Rounded mean of the absolute values per coordinate.
void PtsMeanAbsI(Point3Di* out, const Point3Di* points, int64_t count);
// Mean of the points whose flag equals value; returns how many matched (0 and
// nothing written when none).
int64_t PtsMeanFlaggedI(Point3Dd* out, const Point3Di* points, const uint8_t* flags, int64_t count, uint8_t value);
// The point nearest to p in 2D among those with squared distance < r^2, the lower
// index on ties; -1 when none.
int64_t PtsNearest2dI(const Point3Di* points, int64_t count, const Point3Di* p, int32_t r);
// Index of the first point with exactly that x and y; -1 when none.
int64_t PtsFindXyI(const Point3Di* points, int64_t count, int32_t x, int32_t y);
// Of the points named by the index list, the one nearest to p in 3D (the first of
// equals): its point index; -1 for null arguments or count <= 0.
int64_t PtsNearestOfIndexesI(const Point3Di* points, const int64_t* indexes, int64_t count, const Point3Di* p);
// Smallest and largest z; nothing for count <= 0.
void PtsZRangeI(int32_t* zMin, int32_t* zMax, const Point3Di* points, int64_t count);
int64_t PtsTranslateI(Point3Di* points, int64_t count, const Point3Di* offset);
int64_t PtsTranslateNegI(Point3Di* points, int64_t count, const Point3Di* offset);
void PtsSetZI(Point3Di* points, int64_t count, int32_t z);
// z = round(s z); returns count.
int64_t PtsScaleZI(Point3Di* points, int64_t count, double s);
// Sorts by z ascending in place (comb passes, then shaker sweeps); points of
// equal z may change order.
void PtsSortByZI(Point3Di* points, int count);
// Number of points whose distance from the line through p (x, y) along the unit
// (dx, dy) is below tol.
int64_t PtsCountNearLine2dI(const Point3Di* points, int64_t count, const int32_t* p, double dx, double dy,
                            double tol);

// ---- boxes and snapping ---------------------------------------------------------

// Square of half size round(sqrt(d2)) around p; min and max are x, y pairs.
void BoxAroundPoint2dI(int32_t* min, int32_t* max, const Point3Di* p, double d2);
void BoxOfPointsI(Point3Di* min, Point3Di* max, const Point3Di* points, int64_t count);
void BoxGrowI(Point3Di* min, Point3Di* max, int32_t m);
// min <= p <= max on all three axes.
int BoxContainsI(const Point3Di* min, const Point3Di* max, const Point3Di* p);
// min and max grow to cover the second box; returns max.
Point3Di* BoxUnionI(Point3Di* min, Point3Di* max, const Point3Di* min2, const Point3Di* max2);
// Per axis with a step other than 0: min toward zero, max away from zero, to
// multiples of the step.
void BoxSnapToStepsI(Point3Di* min, Point3Di* max, int32_t stepX, int32_t stepY, int32_t stepZ);
// x, y and z to the nearest multiple of step (an exact half toward zero); nothing
// for step <= 0.
void PntSnapToGridI(Point3Di* p, int32_t step);
// Each coordinate to the next multiple of step away from zero; nothing for
// step <= 0.
void PntSnapAwayI(Point3Di* p, int32_t step);

// ---- planes ---------------------------------------------------------------------

// -(a x + b y + d) / c.
double PlaneZAt(const PlaneEq* plane, double x, double y);
double PlaneEvalI(const PlaneEq* plane, const Point3Di* p);
// The same plane with the normal reversed; returns plane.
PlaneEq* PlaneNegate(PlaneEq* plane);
// The plane through three integer points: normal unit((p0 - p2) x (p0 - p1)),
// (0, 0, 1) when that has zero length; d = -normal . p1.
void PlaneFromPointsI(double* a, double* b, double* c, double* d, const Point3Di* p0, const Point3Di* p1,
                      const Point3Di* p2);
// Moves p onto the plane (unit normal assumed), rounding the move.
void PlaneProjectPointI(Point3Di* p, const PlaneEq* plane);
