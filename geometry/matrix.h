// Rotation and transformation matrices in double precision on caller storage.
// Mat3 is a 3x3 matrix stored row-major (element (r, c) at m[3r + c]) and applied
// to column vectors: p' = M p. Mat34 is an affine matrix of three rows of four,
// (R | t), applied as p' = R p + t; in products it stands for the 4x4 matrix with
// the row (0, 0, 0, 1) below. Nothing allocates.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

struct Mat3 {
    double m[9];
};

struct Mat34 {
    double m[12];
};

// ---- construction of Mat3 ----------------------------------------------------

void Mat3Identity(Mat3* out);
// Rotation by a radians about z: rows (cos, -sin, 0), (sin, cos, 0), (0, 0, 1).
void Mat3RotZ(Mat3* out, double a);
// The rotation of the unit quaternion (w, x, y, z), scalar part first.
void Mat3FromQuaternion(Mat3* out, double w, double x, double y, double z);
// Columns u = unit(p1 - p0), v = unit(p2 - foot of p2 on the line p0 p1), w = u x v.
// 0 without writing when p1 equals p0 or p2 lies on the line; else 1.
int Mat3FromThreePoints(Mat3* out, const Point3Dd* p0, const Point3Dd* p1, const Point3Dd* p2);
// A frame whose third column is the unit normal n and whose first column is
// horizontal; identity for n near +z, diag(1, -1, -1) for n near -z. n is not
// normalised here.
void Mat3FromNormal(Mat3* out, const Point3Dd* n);
// The linear part of an affine matrix.
void Mat3FromMat34(Mat3* out, const Mat34* a);

// World-to-view rotations: rows are the view's right, up and towards-the-viewer
// directions. The identity is the top view.
void Mat3ViewFront(Mat3* out);
void Mat3ViewRight(Mat3* out);
void Mat3ViewLeft(Mat3* out);
void Mat3ViewBack(Mat3* out);
void Mat3ViewBottom(Mat3* out);
void Mat3ViewIso(Mat3* out);
void Mat3ViewRightIso(Mat3* out);

// ---- access, tests and algebra of Mat3 ------------------------------------------

void Mat3GetColumn(Point3Dd* out, const Mat3* m, int k);
void Mat3GetRow(Point3Dd* out, const Mat3* m, int k);
// Does nothing for a null matrix or k outside 0..2.
void Mat3SetRow(Mat3* m, int k, double x, double y, double z);
// Exact comparisons.
int Mat3IsIdentity(const Mat3* m);
int Mat3Equal(const Mat3* a, const Mat3* b);
// Columns of unit length and mutually perpendicular within 1e-10.
int Mat3IsOrthonormal(const Mat3* m);
// out = a b; out may be a or b.
void Mat3Mul(Mat3* out, const Mat3* a, const Mat3* b);
// Each column divided by its length; a zero column leaves that column of dst as
// it was.
void Mat3NormaliseColumns(Mat3* dst, const Mat3* src);
// dst must differ from src.
void Mat3Transpose(Mat3* dst, const Mat3* src);
// The 2x2 minor without row r and column c; 0 for r or c outside 0..2.
double Mat3Minor(const Mat3* m, int r, int c);
// Adjugate over determinant; the identity when the determinant is exactly 0.
// dst must differ from src.
void Mat3Inverse(Mat3* dst, const Mat3* src);
// dst = Rx(a) Ry(b) Rz(c) src; an angle of exactly 0 is skipped. dst may be src.
void Mat3Rotate(Mat3* dst, const Mat3* src, double a, double b, double c);
// p = M p for each point in place; returns n.
int64_t Mat3ApplyPoints(Point3Dd* points, const Mat3* m, int64_t n);
// p = inverse(M) p in place (the transpose for an orthonormal M); returns n.
int64_t Mat3ApplyInversePoints(Point3Dd* points, const Mat3* m, int64_t n);

// ---- Mat34 -------------------------------------------------------------------

void Mat34Identity(Mat34* out);
// Replaces the linear part; the translation stays.
void Mat34SetRotation(Mat34* a, const Mat3* m);
int Mat34Equal(const Mat34* a, const Mat34* b);
// out = a b as 4x4 products; out may be a or b.
void Mat34Mul(Mat34* out, const Mat34* a, const Mat34* b);
// out = a m with m as an affine matrix without translation; out may be a.
void Mat34MulMat3(Mat34* out, const Mat34* a, const Mat3* m);
// dst = Rx(a) Ry(b) Rz(c) src on the 4x4 form (the translation turns too).
void Mat34Rotate(Mat34* dst, const Mat34* src, double a, double b, double c);
// The first, second and third columns of the linear part times a, b and c.
void Mat34ScaleColumns(Mat34* dst, const Mat34* src, double a, double b, double c);
void Mat34GetTranslation(Point3Dd* out, const Mat34* a);
void Mat34SetTranslation(Mat34* a, const Point3Dd* t);
// dst = src with (dx, dy, dz) added to the translation.
void Mat34Translate(Mat34* dst, const Mat34* src, double dx, double dy, double dz);
// t = p - R p: the linear part acts about p, which maps to itself.
void Mat34SetPivot(Mat34* a, const Point3Dd* p);
// p = R p + t in place; returns n.
int64_t Mat34ApplyPoints(Point3Dd* points, const Mat34* a, int64_t n);
