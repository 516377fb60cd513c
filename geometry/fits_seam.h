// Stand-in for the plane-fit module that is still to come: the plane record and
// the plane through three points, with the signatures that module will have.
// The fit module replaces this file and keeps these call sites working.
#pragma once

#include "engine/store/point_types.h"

// a x + b y + c z + d = 0 with (a, b, c) the unit normal.
struct PlaneEq {
    double a, b, c, d;
};

// normal = unit((A - C) x (A - B)), (0, 0, 1) when that cross product has zero
// length; d = -(normal . B).
void PlaneFromPoints(double* a, double* b, double* c, double* d, const Point3Dd* pa, const Point3Dd* pb,
                     const Point3Dd* pc);
