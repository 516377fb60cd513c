// Point arrays and bounding boxes: bulk edits of Point3Dd arrays (heights,
// translation, reversal, insertion), means and centring, searches for a point
// near a given one, axis-aligned boxes and snapping to a grid. Everything works
// in place on caller-owned arrays; nothing allocates. A count of 0 or less is an
// empty array; indexes name points, -1 meaning none. Flag arrays hold one byte
// per point. A 2D box corner is two doubles (x, y): pass &point.x for a Point3Dd.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

// ---- bulk edits (each returns the count it was given) -------------------------

int PtsSetZ(Point3Dd* points, int count, double z);
int PtsAddZ(Point3Dd* points, int count, double dz);
int PtsTranslate(Point3Dd* points, int count, double dx, double dy, double dz);
int PtsScaleZ(Point3Dd* points, int count, double s);
// Every z becomes the mean z (only for a non-null array of more than one point).
void PtsFlattenToMeanZ(Point3Dd* points, int count);
// Reverses the order in place; returns count / 2, the number of pairs exchanged.
int64_t PtsReverse(Point3Dd* points, int64_t count);
// For 0 <= index <= count: shifts points index.. up by one, writes p at index and
// returns count + 1 (the array must have room). Otherwise returns count.
int PtsInsert(Point3Dd* points, int count, int index, const Point3Dd* p);

// ---- means --------------------------------------------------------------------

// Mean of x, y and z; nothing written for count <= 0.
void PtsMean(Point3Dd* out, const Point3Dd* points, int64_t count);
// Mean of the points whose flag equals value; 1, or 0 with out unchanged when
// nothing matches.
int PtsMeanFlagged(Point3Dd* out, const Point3Dd* points, const uint8_t* flags, int64_t count, uint8_t value);
// mean = mean of the selected points (flags null: all; else non-zero flags), then
// outPoints[i] = inPoints[i] - mean for each selected i; in and out may be the
// same array. Returns the number selected; with none selected nothing is written.
int PtsCentre(Point3Dd* outPoints, Point3Dd* mean, const Point3Dd* inPoints, const uint8_t* flags, int count);

// ---- searches -------------------------------------------------------------------

// Index of the first point PntNear2d / PntNear to p within tol; -1 when none.
int64_t PtsFindNear2d(const Point3Dd* points, int64_t count, const Point3Dd* p, double tol);
int64_t PtsFindNear(const Point3Dd* points, int64_t count, const Point3Dd* p, double tol);
// Index of the point nearest to p (2D / 3D), the lower index on ties; -1 when
// count <= 0.
int64_t PtsNearest2d(const Point3Dd* points, int64_t count, const Point3Dd* p);
int PtsNearest(const Point3Dd* points, int count, const Point3Dd* p);

// ---- boxes ------------------------------------------------------------------

// Per-axis minimum and maximum; nothing written for count <= 0.
void BoxOfPoints(Point3Dd* min, Point3Dd* max, const Point3Dd* points, int64_t count);
// Box of the points whose flag equals value; returns how many matched (0 and
// nothing written for null arrays or no match).
int64_t BoxOfFlaggedPoints(Point3Dd* min, Point3Dd* max, const Point3Dd* points, const uint8_t* flags,
                           int64_t count, uint8_t value);
// Grows the box to include (x, y, z); returns max.
Point3Dd* BoxExtendByXyz(Point3Dd* min, Point3Dd* max, double x, double y, double z);
void BoxGrow(Point3Dd* min, Point3Dd* max, double m);
// Per axis, exchanges the coordinates of a and b when a's is greater; returns the
// number of axes exchanged.
int BoxOrder(Point3Dd* a, Point3Dd* b);
// Corners of the cube of half size h: (+,+,+), (+,-,+), (-,-,+), (-,+,+), then the
// same four with -z; returns 8.
int BoxCubeCorners(Point3Dd* out, const Point3Dd* centre, double h);
// The square of half size sqrt(d2) around p in x and y.
void BoxAroundPoint2d(double* min, double* max, const Point3Dd* p, double d2);
int BoxContainsStrict2d(const double* min, const double* max, const Point3Dd* p);
int BoxContainsStrict(const Point3Dd* min, const Point3Dd* max, const Point3Dd* p);
// Touching boxes overlap.
int BoxOverlap2d(const double* minA, const double* maxA, const double* minB, const double* maxB);

// ---- grid snapping ----------------------------------------------------------------

// Moves x and then y to the nearest multiple of step (an exact half goes toward
// zero; a remainder within 1e-8 leaves the value). Nothing for step <= 0.
void PntSnapToGrid2d(Point3Dd* p, double step);
