// The plane and axis fits as a host sees them: through kxreng.h and the shared library.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/frame/kxreng.h"

namespace {

double dot(const Point3Dd& a, const Point3Dd& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Points on the plane z = 0.2 x - 0.1 y + 5 with small noise and a few far outliers.
std::vector<Point3Dd> planePoints(int n, double noise, int outliers) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(-10, 10), e(-noise, noise);
    std::vector<Point3Dd> points;
    for (int i = 0; i < n; ++i) {
        const double x = u(random), y = u(random);
        points.push_back({x, y, 0.2 * x - 0.1 * y + 5 + e(random)});
    }
    for (int i = 0; i < outliers; ++i) points.push_back({u(random), u(random), 40.0 + i});
    return points;
}

// Points on a vertical cylinder of radius 0.3 around (2, -1), z from 0 to 6.
std::vector<Point3Dd> cylinderPoints(int rings, int perRing) {
    std::vector<Point3Dd> points;
    for (int r = 0; r < rings; ++r)
        for (int k = 0; k < perRing; ++k) {
            const double t = 2 * M_PI * k / perRing;
            points.push_back({2 + 0.3 * std::cos(t), -1 + 0.3 * std::sin(t), 6.0 * r / (rings - 1)});
        }
    return points;
}

}  // namespace

TEST(FitPlaneExport, FitsTheNormalAndProjectsThePickedPoint) {
    std::vector<Point3Dd> points = planePoints(2000, 0.01, 30);
    const unsigned n = unsigned(points.size());
    Point3Dd point{1, 1, 20}, normal{};
    const int kept = kxrFitPlane(&point, &normal, points.data(), n, 0.5f);
    // Trimming goes on while at least n / 16 points remain: the last fit holds the
    // points nearest the plane.
    EXPECT_LT(kept, int(n));
    EXPECT_GE(kept, 10);
    const Point3Dd expected{-0.2, 0.1, 1.0};
    const double cosine = std::fabs(dot(normal, expected)) / std::sqrt(dot(expected, expected));
    EXPECT_GT(cosine, std::cos(0.5 * M_PI / 180));  // within half a degree
    EXPECT_NEAR(std::sqrt(dot(normal, normal)), 1.0, 1e-12);
    EXPECT_NEAR(point.z, 0.2 * point.x - 0.1 * point.y + 5, 0.02);
}

TEST(FitPlaneExport, ExactPlaneKeepsEveryPointAndThreePointsFitOnce) {
    // Exactly on the horizontal plane z = 5: the first rms is 0 and every point stays.
    std::vector<Point3Dd> exact;
    for (int i = 0; i < 100; ++i) exact.push_back({0.37 * i, std::sin(double(i)), 5.0});
    Point3Dd point{1, 1, 9}, normal{};
    EXPECT_EQ(kxrFitPlane(&point, &normal, exact.data(), 100, 0), 100);
    EXPECT_EQ(std::fabs(normal.z), 1.0);
    EXPECT_EQ(point.z, 5.0);
    Point3Dd triangle[3] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    point = {0.3, 0.3, 4};
    EXPECT_EQ(kxrFitPlane(&point, &normal, triangle, 3, 0), 3);
    EXPECT_NEAR(std::fabs(normal.z), 1.0, 1e-12);
    EXPECT_NEAR(point.z, 1.0, 1e-12);
    point = {1, 2, 3};
    EXPECT_EQ(kxrFitPlane(&point, &normal, triangle, 0, 0), 0);  // no points: nothing fitted
}

TEST(FitCrossPlaneExport, FindsTheVerticalAxisOfACylinder) {
    std::vector<Point3Dd> points = cylinderPoints(30, 40);
    Point3Dd point{2.05, -0.95, 3}, axis{};
    const int kept = kxrFitCrossPlane(&point, &axis, points.data(), nullptr, unsigned(points.size()), 3, 1.0f);
    EXPECT_GT(kept, 0);
    EXPECT_GT(std::fabs(axis.z), std::cos(M_PI / 180));
    // A candidate at distance r / 44 from the centroid, the closest to the axis.
    EXPECT_NEAR(std::hypot(point.x - 2, point.y + 1), 1.0 / 44, 1e-6);
}

TEST(FitCrossPlaneExport, AFlatLineReturnsItsCentroidAndDirection) {
    std::vector<Point3Dd> points;
    for (int i = 0; i < 50; ++i) points.push_back({0.1 * i, 0.05 * i, 2.0});
    const std::vector<Point3Dd> before = points;
    Point3Dd point{9, 9, 9}, axis{};
    EXPECT_EQ(kxrFitCrossPlane(&point, &axis, points.data(), nullptr, 50, 3, 1.0f), 50);
    EXPECT_NEAR(point.x, 2.45, 1e-9);
    EXPECT_NEAR(point.y, 1.225, 1e-9);
    EXPECT_NEAR(std::fabs(axis.x), 2 / std::sqrt(5.0), 1e-9);
    for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].x, before[i].x);
    EXPECT_EQ(kxrFitCrossPlane(&point, &axis, points.data(), nullptr, 0, 3, 1.0f), 0);
}
