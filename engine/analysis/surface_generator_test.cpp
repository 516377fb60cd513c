#include "engine/analysis/surface_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/store/encodings.h"
#include "engine/analysis/generation_testutil.h"

namespace kxr {
namespace {

using testutil::preparedBlock;
using testutil::runAllLists;

double angleDegrees(const float a[3], const double b[3]) {
    const double la = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
    const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    const double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
    return std::acos(std::clamp(c, -1.0, 1.0)) * 180 / M_PI;
}

void storedNormal(float out[3], const uint8_t* v) { normalFromAngleBytes(out, int8_t(v[0]), int8_t(v[1])); }

}  // namespace

// A tilted plane: every point's stored normal is the plane's, upward, within 2
// degrees (the angle bytes are about 1.4 and 0.7 degrees apart); neighbours in the
// plane fall in row 15, so the upper coverage is 0.
TEST(SurfaceGenerator, PlaneNormalsPointUpWithinTwoDegrees) {
    std::vector<Point3Di> points;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j) points.push_back({i * 10, j * 10, int32_t(std::lround(0.3 * i * 10 - 0.2 * j * 10))});
    auto block = preparedBlock(points, kChannelSurface, 0.01);
    ASSERT_TRUE(block);
    runAllLists(*block, kChannelSurface, 0.2f, 3);
    const double expected[3] = {-0.3, 0.2, 1.0};
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        const uint8_t* v = block->channels[3]->value(i);
        float n[3];
        storedNormal(n, v);
        ASSERT_LT(angleDegrees(n, expected), 2.0) << i;
    }
}

// A sphere: normals radial (turned upward) within 5 degrees away from the equator's
// rounding; a point at the bottom of a bowl sees its neighbours above it only.
TEST(SurfaceGenerator, SphereNormalsAreRadialAndABowlBottomSeesOnlyUpward) {
    std::vector<Point3Di> points;
    const double radius = 400;
    for (int a = 0; a < 80; ++a)
        for (int b = 1; b < 40; ++b) {
            const double az = a * 2 * M_PI / 80, el = -M_PI / 2 + b * M_PI / 40;
            points.push_back({int32_t(std::lround(radius * std::cos(el) * std::cos(az))),
                              int32_t(std::lround(radius * std::cos(el) * std::sin(az))),
                              int32_t(std::lround(radius * std::sin(el)))});
        }
    auto block = preparedBlock(points, kChannelSurface, 0.01);
    ASSERT_TRUE(block);
    runAllLists(*block, kChannelSurface, 0.3f, 2);
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        const Point3Di p = block->gridPoints[i];
        double radial[3] = {double(p.x), double(p.y), double(p.z)};
        if (radial[2] < 0)
            for (double& r : radial) r = -r;
        float n[3];
        storedNormal(n, block->channels[3]->value(i));
        // At the equator up and down are a matter of rounding: the line counts.
        const double angle = angleDegrees(n, radial);
        ASSERT_LT(std::abs(p.z) < 20 ? std::min(angle, 180 - angle) : angle, 5.0) << p.x << " " << p.y << " " << p.z;
    }

    std::vector<Point3Di> bowl;
    for (int i = -10; i <= 10; ++i)
        for (int j = -10; j <= 10; ++j) bowl.push_back({i * 10, j * 10, (i * i + j * j) / 2});
    auto b = preparedBlock(bowl, kChannelSurface, 0.01);
    ASSERT_TRUE(b);
    runAllLists(*b, kChannelSurface, 0.2f, 1);
    for (uint64_t i = 0; i < b->pointCount; ++i) {
        if (b->gridPoints[i].x != 0 || b->gridPoints[i].y != 0) continue;
        const uint8_t* v = b->channels[3]->value(i);
        EXPECT_EQ(int8_t(v[1]), 127);
        EXPECT_EQ(v[2], 0);
        EXPECT_GT(v[3], 0);
    }
}

TEST(SurfaceGenerator, APointWithoutRingNeighboursHasTheNormalOfAxisX) {
    auto block = preparedBlock({{0, 0, 0}, {100000, 0, 0}}, kChannelSurface, 0.01);
    ASSERT_TRUE(block);
    runAllLists(*block, kChannelSurface, 0.2f, 1);
    for (uint64_t i = 0; i < 2; ++i) {
        const uint8_t* v = block->channels[3]->value(i);
        EXPECT_EQ(v[0], 63);
        EXPECT_EQ(v[1], 0);
        EXPECT_EQ(v[2], 0);
        EXPECT_EQ(v[3], 0);
    }
}

// Nearly straight down lies just below row 0 of the bitmap (row -1 unclamped).
// Exactly along the normal's axis the azimuth is undefined: elevation pi / 2.
TEST(DirectionCell, RowsOfStraightUpAndDownStayInTheBitmap) {
    const double n[3] = {0, 0, 1}, t[3] = {1, 0, 0}, b[3] = {0, 1, 0};
    const struct {
        double u[3];
        int row;
    } cases[] = {{{1e-4, 0, -0.999999995}, 0}, {{0, 0, -1}, 31}, {{0, 0, 1}, 31}, {{1, 0, 0}, 15}, {{0, 0.7071067811865476, -0.7071067811865476}, 7}};
    for (const auto& c : cases) {
        int row = -9, column = -9;
        directionCell(&row, &column, c.u, n, t, b);
        EXPECT_EQ(row, c.row) << c.u[2];
        EXPECT_GE(column, 0);
        EXPECT_LT(column, 64);
    }
}

TEST(DirectionBitmap, CoverageWeighsRowsBySine) {
    DirectionBitmap bitmap;
    bitmap.set(31, 0);
    bitmap.set(31, 5);
    bitmap.set(0, 1);
    double up, down;
    bitmap.coverage(&up, &down);
    EXPECT_NEAR(up, 2 * std::sin(31 * 0.09817477315664291 - 1.5217089839279652), 1e-12);
    EXPECT_NEAR(down, -std::sin(-1.5217089839279652), 1e-12);
}

}  // namespace kxr
