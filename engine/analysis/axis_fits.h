// The pieces of the plane and axis fits (kxreng_fits.h): means, centred scatter
// sums, residuals, the outlier trimming and the cross-plane search.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

namespace kxr {

// Centred products of point coordinates, in the order xx, xy, yy, yz, zz, xz.
struct ScatterSums {
    double xx = 0, xy = 0, yy = 0, yz = 0, zz = 0, xz = 0;
    void accumulate(const Point3Dd& centre, const Point3Dd* points, uint32_t n);
    // Eigenvector of the smallest (largest) eigenvalue of the scatter matrix.
    Point3Dd smallestAxis() const;
    Point3Dd largestAxis() const;
};

Point3Dd meanPoint(const Point3Dd* points, uint32_t n);
void fitPlaneNormal(Point3Dd* normal, Point3Dd* centre, uint32_t n, const Point3Dd* points);
void fitLineDirection(Point3Dd* direction, Point3Dd* centre, uint32_t n, const Point3Dd* points);
// Squared distances to the plane through c with normal m; returns their rms.
double planeResiduals(double* squared, const Point3Dd& c, const Point3Dd& m, const Point3Dd* points, uint32_t n);
// Squared distances to the line through c along a (normalised in place when not
// zero); returns their rms.
double lineResiduals(double* squared, const Point3Dd& c, Point3Dd* a, const Point3Dd* points, uint32_t n);
// sqrt(sum over i, j of (v_i - v_j)^2 / n^2), computed as sqrt(2 x variance).
double pairwiseSpread(const double* values, uint32_t n);
// Point k = c + s (cos t_k u - sin t_k v), t_k = (2k + 1) pi / 11.
void circleCandidates(Point3Dd out[11], const Point3Dd& c, const Point3Dd& u, const Point3Dd& v, double s);
// Drops the points whose squared residuals lie in the top tail of a 100-bin
// histogram over [0.05, 1.95] x rms^2 (about 1 % of them), keeping the order of
// points and residuals. Returns the kept count.
uint32_t trimResiduals(double* squared, Point3Dd* points, uint32_t n, double rms);
// The body of kxrFitCrossPlane.
uint32_t fitCrossPlaneCore(double* residuals, Point3Dd* axis, Point3Dd* point, uint32_t n, Point3Dd* points,
                           double radius);

}  // namespace kxr
