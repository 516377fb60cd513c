// Crossings in plan between two segments, between two polylines, of a polyline
// with itself and of a polyline (extended at both ends) with an infinite line.
// All tests are in x and y; a crossing takes its height from the first segment.
// Polyline operations store at most cap crossings, in the order the segments were
// visited, and return the number stored.
//
// End-point tests: two points are strictly near when |dx| < tol and |dy| < tol,
// near when PntNear2d holds (<= tol).
#pragma once

#include "engine/base/point_types.h"

// End points strictly near each other (pairs a1-b1, a2-b1, a1-b2, a2-b2, the
// first wins): out = that end of the first segment and 2; else a crossing within
// both segments: 1; else 0.
int SegIntersectSnap2d(Point3Dd* out, const Point3Dd* a1, const Point3Dd* a2, const Point3Dd* b1,
                       const Point3Dd* b2, double tol);
// End points strictly near each other: 0 (touching segments do not count); a
// crossing near any end point: 2 (even just outside a segment); a crossing within
// both: 1; else 0.
int SegIntersectTol2d(Point3Dd* out, const Point3Dd* a1, const Point3Dd* a2, const Point3Dd* b1, const Point3Dd* b2,
                      double tol);
// End points strictly near each other: that end of the first segment and 2; a
// crossing near an end point or within both segments: 1; else 0.
int SegIntersectSnapTol2d(Point3Dd* out, const Point3Dd* a1, const Point3Dd* a2, const Point3Dd* b1,
                          const Point3Dd* b2, double tol);

// Crossings of two polylines by SegIntersectSnap2d with tol 1e-8.
int PtlIntersectPtl(Point3Dd* out, int cap, const Point3Dd* a, int countA, const Point3Dd* b, int countB);
// The same loop over the segments of a, with b's box given.
int PtlIntersectPtlInBox(Point3Dd* out, int cap, const Point3Dd* a, int countA, const Point3Dd* b, int countB,
                         const Point3Dd* minB, const Point3Dd* maxB);
// Crossings of two polylines by SegIntersectTol2d with tol.
int PtlIntersectPtlTol(Point3Dd* out, int cap, const Point3Dd* a, int countA, const Point3Dd* b, int countB,
                       double tol);
int PtlIntersectPtlTolInBox(Point3Dd* out, int cap, const Point3Dd* a, int countA, const Point3Dd* b, int countB,
                            const Point3Dd* minB, const Point3Dd* maxB, double tol);
// Crossings of a polyline with itself (SegIntersectSnap2d, tol 1e-8; closed
// within 1e-6); the closing vertex of a closed polyline is not a crossing.
int PtlSelfIntersections(Point3Dd* out, int cap, const Point3Dd* points, int count);
// The same with SegIntersectSnapTol2d, tol 1e-5, closed within 1e-5.
int PtlSelfIntersectionsTol(Point3Dd* out, int cap, const Point3Dd* points, int count);
// Crossings (z = 0) of the polyline, extended beyond both ends, with the line
// linePoint + s lineDir (x, y pairs). segIds (when given) receive -1 for the
// extension before the start, k for segment k, count - 1 after the end.
int PtlIntersectLine2d(Point3Dd* out, int* segIds, int cap, const Point3Dd* points, int count,
                       const double* linePoint, const double* lineDir);
