// Stand-in for the rotation-matrix module that is still to come: the three
// operations the line code needs, with the signatures that module will have.
// Mat3: nine doubles, row-major, element (r, c) at index 3r + c; p' = M·p.
// The matrix module replaces this file and keeps these call sites working.
#pragma once

#include "engine/store/point_types.h"

// Columns u = unit(p1 - p0), v = unit(p2 - foot of p2 on the line p0-p1),
// w = unit(u x v). 0 without writing m when p1 equals p0 or p2 lies on the line.
int Mat3FromThreePoints(double* m, const Point3Dd* p0, const Point3Dd* p1, const Point3Dd* p2);
// dst = transpose of src; dst and src must be different matrices.
void Mat3Transpose(double* dst, const double* src);
// p = M·p for each of n points in place; returns n.
int Mat3ApplyPoints(Point3Dd* points, const double* m, int n);
