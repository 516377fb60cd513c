// Polyline measures and queries: lengths, directions, points at a distance,
// offsets at a vertex, the nearest point of the polyline with and without a
// tolerance, hit tests, crossings with a height and trimming to a box.
//
// A polyline is an array of Point3Dd with an int count; segment k joins points k
// and k + 1. A closed polyline repeats its first point at the end. Stations are
// 2D distances along the polyline (3D in PtlCrossZ). Snapping searches a window
// of half size tol around the query point (bounds included) for a place strictly
// closer than tol; on success the query point is replaced by the place found
// (z interpolated along the segment), else it is left as it was.
#pragma once

#include "engine/base/point_types.h"

// ---- lengths and directions ---------------------------------------------------

double PtlLength2d(const Point3Dd* points, int count);
double PtlLength(const Point3Dd* points, int count);
// Unit direction of segment k (k clamped to 0..count-2); out = (1, 0, 0) and 0
// when count < 2, else 1.
int PtlSegmentDir2d(Point3Dd* out, const Point3Dd* points, int count, int k);
int PtlSegmentDir(Point3Dd* out, const Point3Dd* points, int count, int k);
// The first (last) point and the unit vector pointing out of the polyline there;
// each output when given. 0 for a null array or count < 2.
int PtlStartPointDir(Point3Dd* start, Point3Dd* dir, const Point3Dd* points, int count);
int PtlEndPointDir(Point3Dd* end, Point3Dd* dir, const Point3Dd* points, int count);
// The vector that moves vertex k by dist to the left of the polyline, lengthened
// at a corner to keep the offset edges at dist (the miter). 0 for null arrays,
// count < 2 or a vertex at which the polyline turns back.
int PtlVertexOffset2d(Point3Dd* out, const Point3Dd* points, int count, int k, double dist);
// Unit direction of the chord around vertex k that is at least minDist long:
// 1, or 2 when the whole polyline is shorter; 0 for null arguments or count < 2.
int PtlDirectionOverDistance2d(double* dx, double* dy, const Point3Dd* points, int count, int k, double minDist);
// Mean 2D segment length; with factor > 0 the mean of the segments not longer than
// factor times that mean (the plain mean when there is none). 0 for count < 2.
double PtlMeanSegmentLength2d(const Point3Dd* points, int count, double factor);

// ---- points at a distance ---------------------------------------------------

// The point at station dist: its segment index; -1 (out = last point) past the
// end, -2 (out = first point) for a negative distance. A distance that falls on a
// vertex lands at the start of the following segment.
int PtlPointAtDistance2d(Point3Dd* out, double dist, const Point3Dd* points, int count);
int PtlPointAtDistance(Point3Dd* out, double dist, const Point3Dd* points, int count);
// The point at station dist and the unit normal to the right of its segment
// (each when given); past the end the last point and segment. 0 for count < 2 or
// a negative distance, else 1.
int PtlPointNormalAtDistance2d(Point3Dd* point, Point3Dd* normal, const Point3Dd* points, int count, double dist);

// ---- nearest points and hits --------------------------------------------------

// Moves p to the nearest point of the polyline: the index of the vertex or segment
// it lies on; -1 for a null array or count <= 0.
int PtlNearestPoint2d(Point3Dd* p, const Point3Dd* points, int count);
// Nearest place within tol: its segment index (i - 1 for vertex i > 0, 0 for
// vertex 0); station (when given) along the polyline. -1 when nothing is within
// tol or count <= 1. withEnds = 0 leaves out the first and last vertex.
int PtlSnapPoint2d(Point3Dd* p, double* station, const Point3Dd* points, int count, double tol, int withEnds);
int PtlSnapPointInterior2d(Point3Dd* p, double* station, const Point3Dd* points, int count, double tol);
// As PtlSnapPoint2d over all vertices, coded: -1 the first vertex, count the last,
// i - 1 another vertex i, k segment k; -2 when nothing is within tol; -1 also
// for count < 2.
int PtlSnapPointCoded2d(Point3Dd* p, const Point3Dd* points, int count, double tol);
// The 3D form of PtlSnapPoint2d (the window has a z range too; segments shorter
// than 1e-8 are skipped).
int PtlSnapPoint(Point3Dd* p, const Point3Dd* points, int count, double tol, int withEnds);
// 1 when a vertex (but the last) lies in the window p +- tol, 2 when a segment
// passes within tol, else 0; dist (when given) receives the distance.
int PtlHitTest2d(double* dist, const Point3Dd* points, int count, const Point3Dd* p, double tol);
// Crossing number n (from 0) of the polyline with the height z, or the last
// crossing for n < 0: its segment index, with the point and its 3D station; -1
// (nothing written) when there is no such crossing.
int PtlCrossZ(Point3Dd* out, double* station, const Point3Dd* points, int count, double z, int n);
// Drops the leading and trailing segments that lie wholly beyond one side of the
// box (x, y corners): *points advances, *count shrinks; returns the number of
// points dropped. When every segment lies beyond a side only the last point stays.
int PtlTrimToBox2d(Point3Dd** points, int* count, const double* min, const double* max);
