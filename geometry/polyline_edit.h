// Polyline editing and thinning: extending the ends, offsetting, splitting and
// cutting (into new arrays), removing duplicates, spikes, backtracks and nearly
// collinear vertices, and Douglas-Peucker thinning with one 3D tolerance or with
// separate horizontal and vertical ones.
//
// In-place removals keep the order of the remaining points and return the new
// count. New arrays are memory blocks (MemAlloc) that belong to the caller, who
// releases them with MemFree.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

// With count >= 2 moves the first point by startExt along the unit vector p0 - p1
// and the last by endExt along p[n-1] - p[n-2] (3D; negative values shorten; a
// zero-length end segment stays as it is).
void PtlExtendEnds(Point3Dd* points, int count, double startExt, double endExt);
// Writes into out (count points) the polyline offset by dist to its left, with
// miter corners; heights carry over. 0 for null arrays or count < 2, else 1.
int PtlOffset2d(Point3Dd* out, const Point3Dd* points, int count, double dist);
// Splits at the point of the polyline nearest to p (within tol, ends included)
// into two new arrays that both hold the split point. 1 on success; 0 when p is
// not within tol or memory runs out (then *secondOut is null and a first part
// already made is the caller's through *firstOut).
int PtlSplit(Point3Dd** firstOut, int* firstCount, Point3Dd** secondOut, int* secondCount, const Point3Dd* points,
             int count, const Point3Dd* p, double tol);
// New array with the piece of the polyline between the points nearest to p1 and
// p2 (each within tol), in the polyline's direction whichever point comes first,
// with points within dupTol of their predecessor removed. Returns its count; 0
// (nothing allocated) when a point is not within tol or memory runs out.
int PtlCut(Point3Dd** out, const Point3Dd* points, int count, const Point3Dd* p1, const Point3Dd* p2, double tol,
           double dupTol);
// Removes each point PntNear (PntNear2d) within tol to the point kept before it;
// returns the new count.
int PtlRemoveDuplicates(Point3Dd* points, int count, double tol);
int64_t PtlRemoveDuplicates2d(Point3Dd* points, int64_t count, double tol);
// Removes out-and-back spikes: a point whose second successor lies within tol of
// it goes out and comes back, and the two points after it go (around the ring
// when closed). Returns the new count.
int PtlRemoveSpikes(Point3Dd* points, int count, int closed, double tol);
// Closed ring with count > 3: removes the vertices at which the outline doubles
// back over itself within tol; returns the new count.
int PgnRemoveBacktracks(Point3Dd* ring, int count, double tol);
int PgnRemoveBacktracks2d(Point3Dd* ring, int count, double tol);
// Removes the vertices closer than tol to the chord of their neighbours (also the
// shared start of a closed polyline); returns the new count.
int PtlRemoveCollinear2d(Point3Dd* points, int count, double tol);
int PtlRemoveCollinear(Point3Dd* points, int count, double tol);
// Douglas-Peucker thinning in place; returns the kept count (the count unchanged
// for count < 3, a tolerance not above 0 or no memory for the flags).
int PtlThin(Point3Dd* points, int count, double tol);
// The same with a horizontal and a vertical tolerance: a point's deviation is
// max(2D distance / tolXy, |dz| / tolZ), kept above 1.
int PtlThinXyZ(Point3Dd* points, int count, double tolXy, double tolZ);
// The marking step on the span (i0, i1): flags 1 the points of largest deviation
// beyond the limit, span by span.
void PtlThinMark(const Point3Dd* points, uint8_t* flags, int i0, int i1, double tol);
void PtlThinMarkXyZ(const Point3Dd* points, uint8_t* flags, int i0, int i1, double tolXy, double tolZ);
