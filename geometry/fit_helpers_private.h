// PRIVATE STAND-INS, to be replaced at merge: minimal copies of the point-array
// mean and box (PtsMean, BoxOfPoints), the Gaussian elimination SlvGauss and the
// plane sign flip PlaneNegate, which belong to the point-array, linear-solver and
// integer-plane modules of this library. The fits call these until those modules
// are in the tree; then each call goes to the real function and this file goes.
// Included by the fit sources only.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/store/point_types.h"

namespace geo_private {

// PtsMean: nothing written for count <= 0.
inline void ptsMean(Point3Dd* out, const Point3Dd* points, int64_t count) {
    if (count <= 0) return;
    double x = 0, y = 0, z = 0;
    for (int64_t i = 0; i < count; ++i) x += points[i].x, y += points[i].y, z += points[i].z;
    *out = {x / double(count), y / double(count), z / double(count)};
}

// BoxOfPoints: nothing written for count <= 0.
inline void boxOfPoints(Point3Dd* min, Point3Dd* max, const Point3Dd* points, int64_t count) {
    if (count <= 0) return;
    *min = *max = points[0];
    for (int64_t i = 1; i < count; ++i) {
        const Point3Dd& p = points[i];
        min->x = std::fmin(min->x, p.x), min->y = std::fmin(min->y, p.y), min->z = std::fmin(min->z, p.z);
        max->x = std::fmax(max->x, p.x), max->y = std::fmax(max->y, p.y), max->z = std::fmax(max->z, p.z);
    }
}

// SlvGauss without the last-component option: elimination with row pivoting on
// a flat row-major n x n matrix (n <= 20); 0 when a pivot is exactly 0.
inline int slvGauss(double* x, double* a, double* b, int n) {
    if (!a || n > 20) return 0;
    for (int k = 0; k < n - 1; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a[i * n + k]) > std::fabs(a[p * n + k])) p = i;
        if (p != k) {
            for (int j = k; j < n; ++j) std::swap(a[k * n + j], a[p * n + j]);
            std::swap(b[k], b[p]);
        }
        if (a[k * n + k] == 0.0) return 0;
        for (int i = k + 1; i < n; ++i) {
            if (a[i * n + k] == 0.0) continue;
            const double f = a[i * n + k] / a[k * n + k];
            a[i * n + k] = 0;
            for (int j = k + 1; j < n; ++j) a[i * n + j] -= f * a[k * n + j];
            b[i] -= f * b[k];
        }
    }
    for (int k = 0; k < n; ++k)
        if (a[k * n + k] == 0.0) return 0;
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < n; ++j) s -= a[i * n + j] * x[j];
        x[i] = s / a[i * n + i];
    }
    return 1;
}

}  // namespace geo_private
