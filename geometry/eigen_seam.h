// Stand-in for the linear-solver and eigen-solver module that is still to come:
// the Givens rotations and the symmetric Jacobi eigen-solver, with the
// signatures that module will have. It replaces this file and keeps these call
// sites working.
#pragma once

#include <cstdint>

// Rotates the pair of rows (or vector entries) i and j.
struct GivensRotation {
    int32_t i, j;
    double c, s, r;
};

// The rotation that maps (x, y) to (r, 0): c = x / r, s = y / r.
void GivensMake(GivensRotation* g, int i, double x, int j, double y);
// v[i] = c v[i] + s v[j], v[j] = -s v[i] + c v[j]; -1 without change when i or j
// is outside 0..n-1, else 0.
int GivensApplyVector(double* v, const GivensRotation* g, int n);
// The same on rows i and j of the column-major matrix a (leading dimension rows)
// for every column from first to columns - 1; -1, -2, -3 for a bad i, j, first.
int GivensApplyColumns(double* a, const GivensRotation* g, int rows, int columns, int first);
// Eigenvalues (unsorted) and eigenvectors (column k of vectors, row-major n x n)
// of the symmetric row-major matrix a, which is destroyed.
void EigenSymJacobi(double* values, double* vectors, double* a, int n);
