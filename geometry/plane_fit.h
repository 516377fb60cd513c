// Plane and line fits: planes through three points, projection onto a plane, a
// random-sample (RANSAC) plane fit scored by the points near the plane, and
// running-sum least-squares fits of a plane z = f(x, y) and of a 2D line whose
// sums can be added to and taken away from point by point (a sliding window).
// Nothing allocates.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"
#include "geometry/pca.h"

// Sums for z = a dx + b dy + c with dx = x - x0, dy = y - y0; z enters unchanged.
struct PlaneAccumulator {
    double x0;
    double y0;
    double n;  // point count or weight sum
    double dxdx;
    double dydy;
    double dxdy;
    double dxz;
    double dyz;
    double dx;
    double dy;
    double z;
};

// Sums of a 2D line fit. yOnX non-zero fits y as a function of x (and keeps
// sum x^2), zero fits x as a function of y (and keeps sum y^2).
struct LineAccumulator {
    double sx;
    double sy;
    double sxx;
    double syy;
    double sxy;
    double n;  // count or weight sum
    int32_t yOnX;
};

// normal = unit((a - c) x (a - b)), (0, 0, 1) when that is zero; d = -(normal . b).
void PlaneFromPoints(double* pa, double* pb, double* pc, double* pd, const Point3Dd* a, const Point3Dd* b,
                     const Point3Dd* c);
// p = p - (n . p + d) n.
void PlaneProjectPoint(Point3Dd* p, const PlaneEq* plane);
// In-plane axes of a polyline (n >= 2): x from the first projected point towards
// the first later one that differs by more than 1e-4 in some coordinate (else the
// last), y = unit(normal x x). Zero axes where the points coincide (or there is
// no second point).
void PlaneAxesOfPolyline(Point3Dd* xAxis, Point3Dd* yAxis, const Point3Dd* points, int n, const PlaneEq* plane);
// 100 * sum over points nearer than tolerance of (1 - distance / tolerance) / n;
// 0 for a null array or n <= 0.
double PlaneFitScore(const Point3Dd* points, int n, const PlaneEq* plane, double tolerance);
// Best plane (normal z >= 0) of random three-point samples by PlaneFitScore. The
// index of the first point of the best sample, 0 for exactly three points, -1
// for a null array, n <= 2 or no usable sample. plane may be null.
int FitPlaneRansac(PlaneEq* plane, const Point3Dd* points, int n, double tolerance);

void PlaneAccumulatorInit(PlaneAccumulator* acc, double x0, double y0);
void PlaneAccumulatorAdd(PlaneAccumulator* acc, double x, double y, double z);
void PlaneAccumulatorRemove(PlaneAccumulator* acc, double x, double y, double z);
void PlaneAccumulatorAddWeighted(PlaneAccumulator* acc, double x, double y, double z, double w);
void PlaneAccumulatorRemoveWeighted(PlaneAccumulator* acc, double x, double y, double z, double w);
// Least-squares plane z = a dx + b dy + c as a PlaneEq through (x0, y0, c); 0 when
// the normal equations are singular (fewer than three non-collinear points).
int PlaneAccumulatorSolve(PlaneEq* plane, const PlaneAccumulator* acc);
// The same solve; the normal is written, and d = -(normal . p) only when
// setOffset is non-zero and p is given.
int PlaneAccumulatorNormal(PlaneEq* plane, const PlaneAccumulator* acc, const Point3Di* p, int setOffset);

// Zeroes the sums and the orientation flag.
void LineAccumulatorClear(LineAccumulator* acc);
void LineAccumulatorAdd(LineAccumulator* acc, double x, double y);
void LineAccumulatorRemove(LineAccumulator* acc, double x, double y);
void LineAccumulatorAddWeighted(LineAccumulator* acc, double x, double y, double w);
void LineAccumulatorRemoveWeighted(LineAccumulator* acc, double x, double y, double w);
// y = slope x + intercept; 0 without writing when the x values do not spread
// (or the accumulator is empty).
int LineSlopeYOnX(double* slope, double* intercept, const LineAccumulator* acc);
// x = slope y + intercept; 0 without writing when the y values do not spread.
int LineSlopeXOnY(double* slope, double* intercept, const LineAccumulator* acc);
// The fitted line as a point on an axis and a unit direction (z = 0), by the
// accumulator's orientation; 0 with nothing written when degenerate.
int LineAccumulatorSolve(Point3Dd* point, Point3Dd* direction, const LineAccumulator* acc);
