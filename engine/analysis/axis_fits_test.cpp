#include "engine/analysis/axis_fits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace kxr {

TEST(TrimResiduals, DropsTheTopPercentOrAllOfTheLastBin) {
    struct Case {
        std::vector<double> residuals;
        uint32_t kept;
    } cases[] = {
        // 200 values: h = 2; the two large ones are the tail above the cut.
        {[] {
             std::vector<double> d(198, 1.0);
             d.push_back(40.0);
             d.push_back(50.0);
             return d;
         }(),
         198},
        // All equal: one bin, nothing dropped.
        {std::vector<double>(50, 4.0), 50},
        // rms 0: span 0, nothing dropped.
        {std::vector<double>(20, 0.0), 20},
    };
    for (auto& c : cases) {
        const uint32_t n = uint32_t(c.residuals.size());
        std::vector<Point3Dd> points(n);
        for (uint32_t i = 0; i < n; ++i) points[i] = {double(i), c.residuals[i], 0};
        double sum = 0;
        for (double d : c.residuals) sum += d;
        const uint32_t kept = trimResiduals(c.residuals.data(), points.data(), n, std::sqrt(sum / n));
        EXPECT_EQ(kept, c.kept);
        // Kept points stay in order with their residuals.
        for (uint32_t i = 1; i < kept; ++i) EXPECT_LT(points[i - 1].x, points[i].x);
        for (uint32_t i = 0; i < kept; ++i) EXPECT_EQ(points[i].y, c.residuals[i]);
    }
}

TEST(PairwiseSpread, EqualsTheDoubleSumOverAllPairs) {
    const double v[5] = {1, 4, 4, 9, 2};
    double pairs = 0;
    for (double a : v)
        for (double b : v) pairs += (a - b) * (a - b);
    EXPECT_NEAR(pairwiseSpread(v, 5), std::sqrt(pairs / 25), 1e-12);
    EXPECT_EQ(pairwiseSpread(v, 0), 0.0);
}

TEST(CircleCandidates, ElevenPointsAtTheRadiusAroundTheCentre) {
    Point3Dd out[11];
    circleCandidates(out, {1, 2, 3}, {1, 0, 0}, {0, 1, 0}, 2.0);
    for (const Point3Dd& p : out) {
        EXPECT_NEAR(std::hypot(p.x - 1, p.y - 2), 2.0, 1e-12);
        EXPECT_EQ(p.z, 3);
    }
    EXPECT_NEAR(out[0].x, 1 + 2 * std::cos(M_PI / 11), 1e-12);
    EXPECT_NEAR(out[0].y, 2 - 2 * std::sin(M_PI / 11), 1e-12);
}

TEST(LineResiduals, NormalisesTheDirectionAndMeasuresSquaredDistances) {
    const Point3Dd points[2] = {{3, 0, 5}, {0, 4, -2}};
    Point3Dd a{0, 0, 7};
    double d[2];
    const double rms = lineResiduals(d, {0, 0, 0}, &a, points, 2);
    EXPECT_EQ(a.z, 1.0);
    EXPECT_DOUBLE_EQ(d[0], 9);
    EXPECT_DOUBLE_EQ(d[1], 16);
    EXPECT_DOUBLE_EQ(rms, std::sqrt(12.5));
}

// The eigenvector's sign is arbitrary: poles leaning every way by 55 degrees are steep, also
// those whose fitted direction points down, and get the axis search, not the
// centroid.
TEST(FitCrossPlane, PolesLeaningEveryWayAreSteep) {
    int downward = 0;
    for (int lean = 0; lean < 8; ++lean) {
        const double sx = lean & 1 ? -1 : 1, sy = lean & 2 ? -1 : 1, sz = lean & 4 ? -1 : 1;
        std::vector<Point3Dd> points;
        for (int i = 0; i < 200; ++i)
            points.push_back({sx * 0.041 * i + 0.001 * (i % 3), sy * 0.004 * i + 0.001 * (i % 5), sz * 0.0287 * i});
        Point3Dd direction, centre;
        fitLineDirection(&direction, &centre, 200, points.data());
        downward += direction.z < 0;
        std::vector<double> residuals(points.size());
        Point3Dd axis{}, point = {centre.x + 0.3, centre.y, centre.z};
        fitCrossPlaneCore(residuals.data(), &axis, &point, 200, points.data(), 0.4);
        EXPECT_GT(std::fabs(axis.z), 0.5) << lean;
        // A candidate of the search lies on a circle around the line point, never the centroid.
        EXPECT_GT(std::hypot(point.x - centre.x, point.y - centre.y), 1e-6) << lean;
    }
    EXPECT_GT(downward, 0);
}

TEST(FitCrossPlane, NoPointsFitNothing) {
    Point3Dd axis{7, 7, 7}, point{1, 2, 3};
    EXPECT_EQ(fitCrossPlaneCore(nullptr, &axis, &point, 0, nullptr, 1.0), 0u);
    EXPECT_EQ(point.x, 1);
    EXPECT_EQ(axis.x, 7);
}

}  // namespace kxr
