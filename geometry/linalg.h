// Dense linear-algebra kernels in double precision on caller storage: a Cholesky
// factorisation and solve, Givens plane rotations, a cyclic Jacobi eigen-solver
// for symmetric matrices of any order and closed forms for symmetric 3x3
// eigenvalues and 2x2 eigen-decompositions. Nothing allocates.
//
// Square matrices of the Cholesky and Jacobi functions are n*n doubles stored
// row-major; matrices of the Givens functions are column-major with a leading
// dimension of `rows` (element (r, c) at r + rows * c).
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

// A plane rotation of the pair of rows (or vector entries) i and j that maps
// (x, y) to (r, 0): c = x / r, s = y / r.
struct GivensRotation {
    int32_t i;
    int32_t j;
    double c;
    double s;
    double r;
};

double DotN(const double* a, const double* b, int n);

// A = L L^T in place, reading only the upper triangle and the diagonal; L ends in
// the lower triangle and the diagonal, the strict upper triangle keeps the input.
// 1 on success; -i (<= 0) when row i has no positive pivot.
int CholeskyFactor(double* a, int n);
// Solves L L^T x = b in place with the factor of CholeskyFactor.
void CholeskySubstitute(double* b, const double* l, int n);
// Factor and solve; returns the factor's result, b unchanged unless it is > 0.
int CholeskySolve(double* a, double* b, int n);

void GivensMake(GivensRotation* out, int i, double x, int j, double y);
// v[i] = c v[i] + s v[j], v[j] = -s v[i] + c v[j]. -1 without change when i or j
// is outside 0..n-1, else 0.
int GivensApplyVector(double* v, const GivensRotation* g, int n);
// The rotation on rows i and j of the columns firstColumn..columns-1. -1 for a bad
// i, -2 for a bad j, -3 for a bad first column (nothing changed), else 0.
int GivensApplyColumns(double* a, const GivensRotation* g, int rows, int columns, int firstColumn);

// Eigenvalues (unsorted) and eigenvectors of a symmetric n x n matrix by cyclic
// Jacobi rotations with a falling threshold; eigenvector k is column k of
// `vectors` (element (r, k) at r n + k). a is destroyed.
void EigenSymJacobi(double* values, double* vectors, double* a, int n);
// The three eigenvalues of a symmetric 3x3 matrix by the trigonometric formula,
// in the order e1 >= e3 >= e2 (sort them where order matters).
void EigenSym3Values(double* values, const double* a);
// Eigen-decomposition of the symmetric 2x2 matrix m = (m00, m01, m10, m11); the
// value of larger magnitude comes first, axes are unit vectors with z = 0 forming
// a right-handed pair. 0 with nothing written when an axis degenerates, else 1.
int EigenSym2(double* value1, Point3Dd* axis1, double* value2, Point3Dd* axis2, const double* m);
