// Polygons in plan: signed area and orientation, centroid, point-in-triangle and
// point-in-polygon tests, the crossings of a horizontal line with the outline, the
// right-angle test, the crossing of a line with a triangle and a label point well
// inside a polygon.
//
// A polygon is a closed ring: its last point repeats the first and the count
// includes it. Only x and y take part. The signed area is positive for a
// counter-clockwise ring. The label point expects clockwise rings (interior to the
// right of the direction of travel), as do the expansion and the integer winding
// test. An edge counts for the line y = c when min(y1, y2) <= c < max(y1, y2).
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

// 0 for a null ring or count <= 3.
double PgnSignedArea(const Point3Dd* ring, int64_t count);
// The same for a ring with or without the repeated first point; 0 for count <= 2.
double PgnSignedAreaOpen(const Point3Dd* ring, int64_t count);
int PgnIsClockwise(const Point3Dd* ring, int64_t count);
// Centroid of the area (z = 0); the first point when the area is 0. 0 without
// writing for count <= 3, else 1.
int PgnCentroid(Point3Dd* out, const Point3Dd* ring, int count);
// 1 when p lies in the triangle abc, edges and corners included; 0 for a
// degenerate triangle.
int PntInTriangle2d(const Point3Dd* a, const Point3Dd* b, const Point3Dd* c, const Point3Dd* p);
// 1 when an odd number of counting edges cross the line y = p.y to the left of p.
// Without a boundary tolerance: on an axis-aligned square the bottom and right
// edges are inside, the top and left outside.
int PgnContainsPoint(const Point3Dd* ring, int count, const Point3Dd* p);
// Ascending abscissas of the crossings with the line at height y, the edges going
// up into upX and those going down into downX (each keeps its cap smallest);
// returns the smaller of the two counts.
int PgnScanlineCrossings(double* upX, double* downX, int cap, const Point3Dd* ring, int count, double y);
// 1 when every corner turns by a right angle within tol radians; 0 for count <= 4
// or an even count.
int PgnIsRectilinear(const Point3Dd* ring, int count, double tol);
// Crossing of p + t dir with the triangle (a closed ring of four points): 1 inside,
// -1 outside (out and t hold the crossing in both cases), 0 parallel.
int LinIntersectTriangle(Point3Dd* out, double* t, const Point3Dd* p, const Point3Dd* dir, const Point3Dd* triangle);
// A point inside the clockwise polygon far from its outline: the middle of the
// widest-clearance span on 37 scan lines. 1 with out written, 0 when none is found.
int PgnLabelPoint(Point3Dd* out, const Point3Dd* ring, int count);
