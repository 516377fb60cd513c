// Small dense linear solvers: a 2x2 solve with row exchange, a 3x3 solve by
// Householder QR, Gaussian elimination for up to 20 unknowns, a least-squares
// solve by Givens rotations and a singularity test for 3x3 matrices. They work in
// place on caller memory, allocate nothing and report failure by their result.
//
// Row-pointer matrices are arrays of n pointers, each to a row of n doubles.
// Singularity tests compare with exactly 0.0, except the rank test of
// SlvLeastSquaresGivens.
#pragma once

// The largest system of SlvGauss and SlvQrDecompose.
constexpr int kSlvMaxOrder = 20;

// Solves the 2x2 system in place: v holds the right side and receives the
// solution. May exchange the two row pointers and changes rows[1][1]. 1, or 0
// when singular.
int SlvSolve2x2(double** rows, double* v);
// x = A^-1 b by QR; A is overwritten. 0 with x = (0, 0, 0) when A is singular.
int SlvSolve3x3Qr(double* x, double** a, const double* b);
// Householder QR: A = Q R for n <= 20. A is overwritten; perm is left as it is
// (the columns keep their order). 0 when n is out of range or a column is zero
// from the diagonal down.
int SlvQrDecompose(double** q, double** r, int* perm, double** a, int n);
// Solves the upper triangular system R x = x in place; 0 (x untouched) when a
// diagonal element is 0.
int SlvBackSubstitute(double* x, double** r, int n);
// Gaussian elimination with row pivoting on the flat n x n row-major A; A and b
// are overwritten. lastOnly != 0 computes only the last unknown, into x[0].
// 0 when n is outside 1..20, A is null or a pivot is 0.
int SlvGauss(double* x, double* a, double* b, int n, int lastOnly);
// The row i in k..n-1 with the largest |A[i][k]|, the lower index on ties.
int SlvPivotRow(double** rows, int k, int n);
// The column j in col..n-1 with the largest sum of squares over rows
// 0..rowCount-1, the lower index on ties.
int SlvColumnMaxNorm(double** rows, int col, int rowCount, int n);
// Least-squares solution of A x = b for the m x n column-major A (element (i, j)
// at i + m j; overwritten): x in b[0..n-1], b[n..m-1] set to 0. 1, or -k when
// diagonal element k of the triangular factor is negligible (0 for k = 0);
// 0 without change when m < n or n < 1.
int SlvLeastSquaresGivens(double* a, double* b, int m, int n);
// 1 when the determinant of the row-major 3x3 matrix is exactly 0.
int Mat3IsSingular(const double* m);
