// Helpers shared by the geometry library's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "engine/base/point_types.h"

namespace geotest {

inline Point3Dd P(double x, double y, double z = 0) { return {x, y, z}; }
inline Point3Di I(int32_t x, int32_t y, int32_t z = 0) { return {x, y, z}; }

inline void expectNear(const Point3Dd& p, double x, double y, double z, double tol = 1e-12) {
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
    EXPECT_NEAR(p.z, z, tol);
}

inline void expectPoint(const Point3Di& p, int32_t x, int32_t y, int32_t z) {
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
    EXPECT_EQ(p.z, z);
}

// The x and y of count points against the wanted pairs.
inline void expectXy(const Point3Dd* pts, int count, const std::vector<std::pair<double, double>>& want,
                     double tol = 1e-9) {
    ASSERT_EQ(count, int(want.size()));
    for (int i = 0; i < count; ++i) {
        EXPECT_NEAR(pts[i].x, want[i].first, tol) << i;
        EXPECT_NEAR(pts[i].y, want[i].second, tol) << i;
    }
}

// A fixed-seed source of random points for the randomised checks.
struct Random {
    std::mt19937_64 engine{20261214};
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(engine); }
    int32_t integer(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(engine); }
    Point3Dd point(double lo = -100, double hi = 100) { return {uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)}; }
};

}  // namespace geotest
