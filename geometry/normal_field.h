// Local frames around a normal, a least-squares 2D affine map between two point
// sets, and the fits built on them that study a field of unit vectors (such as
// surface normals) attached to a neighbourhood of points: both sets go into the
// frame of the normal at the neighbourhood's origin, the map from the points'
// frame coordinates to the vectors' is fitted, and its translation gives a
// refined unit vector at the origin while its negated, symmetrised linear part
// gives two principal values with their directions.
//
// A 2D affine map B ~ M A + t has the translation (tx, ty) and the matrix M
// stored column by column (M00, M10, M01, M11). Nothing allocates; the point and
// vector arrays passed to the fits are rewritten in place.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

// A vector perpendicular to n, not normalised: (n.z, 0, -n.x) when |n.x| > |n.y|,
// else (0, n.z, -n.y); (0, 0, 1) when n.z is 0.
void PerpendicularOf(Point3Dd* out, const Point3Dd* n);
// Right-handed frame with w = unit(n), u perpendicular to it, v = w x u. 0 when
// any of them would be a zero vector, else 1.
int FrameFromNormal(Point3Dd* u, Point3Dd* v, Point3Dd* w, const Point3Dd* n);
// FrameToLocal on each point in place; returns count.
int FrameToLocalPoints(Point3Dd* points, int count, const Point3Dd* u, const Point3Dd* v, const Point3Dd* w,
                       const Point3Dd* origin);
// (mean x, mean y, 0); zero for count <= 0.
void Centroid2D(Point3Dd* out, const Point3Dd* points, int count);
// Subtracts v's x and y from every point; returns count.
int Subtract2D(Point3Dd* points, int count, const Point3Dd* v);
// Solves ((a, b), (b, c)) (x, y) = (-d, -e) into out = (x, y, 1); 0 when the
// determinant is below 1e-8, else 1.
int Solve2Sym(double* out, double a, double b, double c, double d, double e);
// t = (targetMean h.z - h.x xMean - h.y yMean) / h.z, row = (h.x, h.y) / h.z and
// h.z becomes 1 / h.z; 0 when h.z is 0.
int Dehomogenise2(double* t, double* row, double* h, double xMean, double yMean, double targetMean);
// Least-squares affine map b ~ M a + t from the x and y of two point sets; both
// arrays are left centred. 0 for count <= 0 or when the points of a lie on one
// line, else 1.
int FitAffine2D(double* t, double* m, Point3Dd* a, Point3Dd* b, int count);
// Frame of the normal, the points (relative to origin) and the vectors into it,
// then FitAffine2D; 0 when the normal is zero or the fit fails.
int FitNormalFieldAffine(double* t, double* m, Point3Dd* u, Point3Dd* v, Point3Dd* w, Point3Dd* points,
                         Point3Dd* vectors, int count, const Point3Dd* normal, const Point3Dd* origin);
// Removes from M (as a 4-vector in stored order) its component along
// (tx ty, 1 - tx^2, ty^2 - 1, -tx ty); 0 when that vector is zero, else 1.
int Mat2ProjectOffTilt(double* m, const double* t);
// Principal values (larger magnitude first) and world directions of the vector
// field's change across the points; values and axes are zero on failure (0).
int NormalFieldPrincipal(double* value1, Point3Dd* axis1, double* value2, Point3Dd* axis2, Point3Dd* points,
                         Point3Dd* vectors, int count, const Point3Dd* normal, const Point3Dd* origin);
// The field's unit vector at the origin, on the normal's side; the given normal
// is kept (and 0 returned) when the fit fails or its tilt reaches 1.
int NormalFieldRefine(Point3Dd* out, Point3Dd* points, Point3Dd* vectors, int count, const Point3Dd* normal,
                      const Point3Dd* origin);
