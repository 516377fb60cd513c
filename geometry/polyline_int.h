// Polylines and polygons of integer points (Point3Di), with a 2D regression line
// and a best-fit plane. Arithmetic as in point_int.h: differences in 64 bits,
// measures in double, integer results rounded half away from zero. Rings repeat
// their first point at the end; PgnContainsPointI reports only points inside
// clockwise rings. Points given as "x, y" are pairs of int32.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"
#include "geometry/pca.h"

// ---- twins of the double operations ---------------------------------------------

// Signed area measured from the first point (positive counter-clockwise); 0 for a
// null ring or count <= 0.
double PgnSignedAreaI(const Point3Di* ring, int count);
int PgnIsClockwiseI(const Point3Di* ring, int count);
int PntInTriangle2dI(const Point3Di* a, const Point3Di* b, const Point3Di* c, const Point3Di* p);
double PtlLength2dI(const Point3Di* points, int count);
double PtlLengthI(const Point3Di* points, int count);
// As PtlVertexOffset2d.
int PtlVertexOffset2dI(Point3Dd* out, const Point3Di* points, int count, int k, double dist);
// As PtlPointAtDistance2d, the point rounded.
int PtlPointAtDistance2dI(Point3Di* out, double dist, const Point3Di* points, int count);
// As PtlPointNormalAtDistance2d: integer point, double normal.
int PtlPointNormalAtDistance2dI(Point3Di* point, Point3Dd* normal, const Point3Di* points, int count, double dist);
// As PtlTrimToBox2d with integer box corners (x, y).
int PtlTrimToBox2dI(Point3Di** points, int* count, const int32_t* min, const int32_t* max);
// Removes each point within tol (PntNear2dI) of its predecessor in the input;
// *count is updated and the number removed returned. A chain of points each
// within tol of the one before collapses to its first point.
int PtlRemoveDuplicates2dI(Point3Di* points, int* count, int32_t tol);
// As PtlSnapPoint2d with an integer tolerance; a vertex qualifies only when p lies
// beyond both its adjacent segments (outside the corner). vertex (when given)
// receives the vertex index or -1 for a segment foot; station is rounded.
int PtlSnapPoint2dI(Point3Di* p, int* vertex, int* station, const Point3Di* points, int count, int32_t tol,
                    int withEnds);
// Unit 2D direction from the first point farther than backward before k (or point
// 0) to the first point farther than forward after k (or the last point). 0 for
// null arguments, count <= 1, k outside 0..count-1 or when the two coincide.
int PtlDirectionOverDistances2dI(Point3Dd* out, const Point3Di* points, int k, int count, double forward,
                                 double backward);

// ---- integer-only operations ------------------------------------------------------

// 1 when the winding number of the ring around p (x, y) is above 0.
int PgnContainsPointI(const Point3Di* ring, int count, const int32_t* p);
// 1 when the segment a-b meets the box (x, y corners), bounds included.
int SegMeetsBox2dI(const Point3Di* a, const Point3Di* b, const int32_t* min, const int32_t* max);
// 3, 2 or 1 when p (x, y) lies on a slanted (within 0.5 in x), vertical or
// horizontal edge, with the x offset (0 for the exact cases) into dist when given;
// 0 when on none.
int PgnPointOnOutlineI(double* dist, const Point3Di* ring, int count, const int32_t* p);
// 1 for an axis-aligned rectangle: 5 points, closed in x and y, each edge keeping
// exactly one of x or y.
int PgnIsAxisRectangleI(const Point3Di* ring, int count);
// The clockwise ring (min.x, min.y), (min.x, max.y), (max.x, max.y), (max.x, min.y),
// (min.x, min.y); heights min.z except max.z at the third corner.
void PgnRectangleI(Point3Di* out, const Point3Di* min, const Point3Di* max);
// The counter-clockwise square of half size h around p, z = p.z.
void PgnSquareAroundI(Point3Di* out, const Point3Di* p, int32_t h);
// 1 when p (x, y) lies left of the polyline: with vertex < 0 of segment seg (capped
// at count - 2; a negative seg gives 0), else at vertex `vertex`, whose direction
// is the mean of its adjacent segment directions.
int PtlIsLeftOfI(const Point3Di* points, int count, const int32_t* p, int seg, int vertex);
// Signed distance of p from the line of segment seg (clamped), positive to the
// right; the plain distance to the only point for count 1; 0 for null points or
// count <= 0.
double PtlSignedDistance2dI(const Point3Di* p, const Point3Di* points, int seg, int count);
// Snaps p to the first place within tol (squared distance <= tol^2): the hint
// segment, point 0, the vertices, the segments, in this order. The segment index
// (i - 1 for vertex i > 0), -2 when nothing is within tol or count <= 1.
int PtlSnapFirstHit2dI(Point3Di* p, int32_t tol, const Point3Di* points, int count, int hint);

// ---- fits -------------------------------------------------------------------------

// Regression line in plan through the rounded mean: 1, or 0 when it fails.
int FitLine2dI(Point3Di* point, Point3Dd* dir, const Point3Di* points, int64_t count);
// Least squares y = slope u + intercept with u = x - ref.x, v = y - ref.y; 0 for
// count <= 1 or when all x are equal.
int FitLineYOnXI(double* slope, double* intercept, const Point3Di* points, int64_t count, const Point3Di* ref);
int FitLineXOnYI(double* slope, double* intercept, const Point3Di* points, int64_t count, const Point3Di* ref);
// Best-fit plane through the selected points (flags null: all; else flag equal
// to value): the number used, 0 (plane untouched) when fewer than 3.
int64_t FitPlaneI(PlaneEq* plane, const Point3Di* points, const uint8_t* flags, int64_t count, uint8_t value);
