// Helpers of the fit and matrix tests, beside those of geometry_testutil.h: seeded
// random data, independent references (plain products, determinants) and
// closeness checks on points and matrices.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/base/point_types.h"
#include "geometry/geometry_testutil.h"
#include "geometry/matrix.h"

namespace geotest {

inline void expectNear(const Point3Dd& p, const Point3Dd& q, double tol) {
    EXPECT_NEAR(p.x, q.x, tol);
    EXPECT_NEAR(p.y, q.y, tol);
    EXPECT_NEAR(p.z, q.z, tol);
}

// p equals q or -q within tol (directions whose sign is free).
inline void expectParallel(const Point3Dd& p, const Point3Dd& q, double tol) {
    const double s = p.x * q.x + p.y * q.y + p.z * q.z < 0 ? -1.0 : 1.0;
    expectNear(p, Point3Dd{s * q.x, s * q.y, s * q.z}, tol);
}

inline void expectMatNear(const double* a, const double* b, int count, double tol) {
    for (int k = 0; k < count; ++k) EXPECT_NEAR(a[k], b[k], tol) << "element " << k;
}

inline Mat3 mat3(std::initializer_list<double> v) {
    Mat3 m{};
    int k = 0;
    for (double x : v) m.m[k++] = x;
    return m;
}

// c = a b for row-major n x n matrices, written plainly.
inline std::vector<double> matMul(const double* a, const double* b, int n) {
    std::vector<double> c(size_t(n) * n, 0.0);
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j) c[size_t(r) * n + k] += a[r * n + j] * b[j * n + k];
    return c;
}

inline double det3(const Mat3& m) {
    const double* a = m.m;
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
}

struct Rng {
    std::mt19937_64 engine;
    explicit Rng(uint64_t seed) : engine(seed) {}
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
    double normal(double sigma) { return std::normal_distribution<double>(0.0, sigma)(engine); }
    Point3Dd unitVector() {
        for (;;) {
            Point3Dd v = {uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
            const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            if (l > 0.1 && l <= 1) return {v.x / l, v.y / l, v.z / l};
        }
    }
    // A random rotation from a random unit quaternion.
    Mat3 rotation() {
        double q[4], l = 0;
        for (double& x : q) x = normal(1), l += x * x;
        l = std::sqrt(l);
        Mat3 m;
        Mat3FromQuaternion(&m, q[0] / l, q[1] / l, q[2] / l, q[3] / l);
        return m;
    }
};

}  // namespace geotest
