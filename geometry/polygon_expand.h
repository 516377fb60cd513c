// Offsetting closed polygons in plan: a miter offset that moves every vertex along
// its corner bisector (in place or into a new array), and an offset that meets the
// offset edges at inner and shallow outer corners and bevels sharp outer corners.
// Every offset moves to the left of the direction of travel, so a positive
// distance grows a clockwise ring and shrinks a counter-clockwise one. Heights
// carry over. New arrays are memory blocks (MemAlloc, tag "PtExpNp") of
// 3 x count points that belong to the caller (MemFree).
#pragma once

#include "engine/base/point_types.h"

// Miter offset of every vertex in place (the closing point moves as the first).
// 0 when count <= 3 or no memory is left for the working copy (ring unchanged).
int PgnExpandInPlace(Point3Dd* ring, int count, double dist);
// A new array holding the ring expanded by PgnExpandInPlace; returns count, or 0
// (nothing allocated) for count <= 3, a null argument or no memory.
int PgnExpand(Point3Dd** out, const Point3Dd* ring, int count, double dist);
// A new array with the beveled offset outline, closed on its first point, points
// within dupTol of their predecessor removed when dupTol > 1e-9; returns its
// count, or 0 as PgnExpand.
int PgnExpandBevel(Point3Dd** out, const Point3Dd* ring, int count, double dist, double dupTol);
// Segment j of the ring (j = -1: the closing segment from point count - 2 to
// count - 1) moved by dist along its unit left normal, into out[0], out[1].
void PgnOffsetSegment(Point3Dd* out, const Point3Dd* ring, int j, int count, double dist);
// Corner point of two consecutive offset segments turning by a: 3 with the middle
// of the end of s1 and the start of s2 when |a| < 0.001, else the code of
// LinIntersect2d of s1 and s2 with out at their crossing.
int PgnOffsetCorner(Point3Dd* out, const Point3Dd* s1, const Point3Dd* s2, double a);
