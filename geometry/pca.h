// Principal-axis fits: the dominant direction of a set of vectors, the best plane
// through a set of points (optionally one class of them), and the statistics that
// tell whether a neighbourhood of points is linear, planar or scattered. All
// answers come from the eigen-decomposition of a 3x3 scatter matrix; nothing
// allocates.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"
#include "geometry/matrix.h"

// a x + b y + c z + d = 0 with (a, b, c) the unit normal.
struct PlaneEq {
    double a;
    double b;
    double c;
    double d;
};

// Means, count and the unnormalised sums of products of the deviations from the
// mean.
struct ShapeStats {
    double meanX;
    double meanY;
    double meanZ;
    int32_t count;
    double xx;
    double xy;
    double xz;
    double yy;
    double yz;
    double zz;
};

// Index of the smallest of three eigenvalues, the first one on ties.
int EigenSmallestOf3(const double* values);
// Reorders three eigenvalues and their eigenvector columns (row-major 3x3) so that
// column 0 belongs to the largest value and column 2 to the smallest.
void EigenOrder3(double* values, double* vectors);

// The eigenvector of the largest eigenvalue; the scatter matrix is destroyed.
void PrincipalDirection3(Point3Dd* direction, Mat3* scatter);
// Dominant direction of n vectors from sum(v v^T) without centring. 0 for a null
// array or n <= 2, else 1.
int FitDirection(Point3Dd* direction, const Point3Dd* vectors, int n);
// As FitDirection over the vectors whose flag byte is non-zero; n and the result
// count all vectors. The direction is written when given; a given vector is
// replaced by its projection onto the direction. 0 also for null flags.
int FitDirectionFlagged(Point3Dd* vector, Point3Dd* direction, const Point3Dd* vectors, const uint8_t* flags,
                        int n);
// Best plane through the points whose class byte equals classValue (all points
// when classes is null). Returns the number of points used, or 0 when fewer than
// three are selected (or n <= 2).
int FitPlanePca(PlaneEq* plane, const Point3Dd* points, const uint8_t* classes, int n, uint8_t classValue);

// Means, count and sums; n <= 0 gives an all-zero record.
void ShapeStatsCompute(ShapeStats* stats, const Point3Dd* points, int n);
// 1 linear, 2 planar, 3 scattered by the share x of the largest eigenvalue(s) in
// the total; 3 for fewer than four points; 0 for a null record or no spread.
int ShapeClass(const ShapeStats* stats, double x);
// Covariance about the mean divided by n, all nine elements; zero for n <= 0.
void Covariance3(Mat3* cov, const Point3Dd* points, int n);
// (wl (l1 - l2) / l1, (l2 - l3) / l1, ws l3 / l1) from the ordered covariance
// eigenvalues. 0 for a null array, n <= 3 or no spread, else 1.
int ShapeFeatures(double* features, const Point3Dd* points, int n, double wl, double ws);
// 1, 2 or 3: which feature is largest (the first on ties); the value, from the
// feature vector made unit, is written when value is given. 0 when ShapeFeatures
// fails.
int ShapeFeatureDominant(double* value, const Point3Dd* points, int n, double wl, double ws);
