#include "engine/analysis/surfel_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/store/encodings.h"
#include "engine/analysis/generation_testutil.h"
#include "engine/render/kernels/gaussian_math.h"
#include "engine/render/kernels/geometry_splat_math.h"

namespace kxr {
namespace {

using testutil::attachChannel;
using testutil::preparedBlock;
using testutil::runAllLists;

}  // namespace

// A flat grid: no extent across the plane (byte 3), equal extents along it, and a
// point in the middle sees its neighbours all around (a short mean offset).
TEST(SurfelGenerator, PlaneSurfelsAreFlat) {
    std::vector<Point3Di> points;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j) points.push_back({i * 10, j * 10, 500});
    auto block = preparedBlock(points, kChannelSurfel, 0.1);  // points 1 m apart
    ASSERT_TRUE(block);
    attachChannel(*block, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 60; });
    runAllLists(*block, kChannelSurfel, 3.0f, 2);  // ring radius 17 grid units
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        const uint8_t* v = block->channels[3]->value(i);
        ASSERT_EQ(v[3], 0) << i;
        ASSERT_GT(v[4], 0) << i;
        const Point3Di p = block->gridPoints[i];
        if (p.x == 150 && p.y == 150) {
            EXPECT_EQ(v[4], v[5]);
            EXPECT_LE(v[8], 1);
        }
        for (int k = 9; k < 12; ++k) ASSERT_EQ(v[k], 0) << i;
    }
}

// The orientation bytes of a surfel on a plane decode, in every reader's way, to
// the plane's normal: the rotation matrix of the surfel readers (row 0) and the
// geometry splat's frame (its normal column), for level, tilted and upright planes.
TEST(SurfelGenerator, OrientationBytesDecodeToThePlaneNormal) {
    struct Plane {
        const char* name;
        double u[3], v[3];  // unit vectors along the plane
    };
    const double c30 = std::cos(M_PI / 6), s30 = 0.5, r = std::sqrt(0.5);
    const Plane planes[] = {
        {"level", {1, 0, 0}, {0, 1, 0}},
        {"tilted 30 degrees about x", {1, 0, 0}, {0, c30, s30}},
        {"tilted 60 degrees about a diagonal", {r, r, 0}, {-r * 0.5, r * 0.5, c30}},
        {"upright", {1, 0, 0}, {0, 0, 1}},
        {"upright along a diagonal", {r, -r, 0}, {0, 0, 1}},
    };
    for (const Plane& plane : planes) {
        SCOPED_TRACE(plane.name);
        const double n[3] = {plane.u[1] * plane.v[2] - plane.u[2] * plane.v[1],
                             plane.u[2] * plane.v[0] - plane.u[0] * plane.v[2],
                             plane.u[0] * plane.v[1] - plane.u[1] * plane.v[0]};
        std::vector<Point3Di> points;
        for (int i = 0; i < 25; ++i)
            for (int j = 0; j < 25; ++j) {
                Point3Di p;
                p.x = int32_t(std::lround(100000 + 100.0 * (i * plane.u[0] + j * plane.v[0])));
                p.y = int32_t(std::lround(100000 + 100.0 * (i * plane.u[1] + j * plane.v[1])));
                p.z = int32_t(std::lround(100000 + 100.0 * (i * plane.u[2] + j * plane.v[2])));
                points.push_back(p);
            }
        auto block = preparedBlock(points, kChannelSurfel, 0.01);  // points 1 m apart
        ASSERT_TRUE(block);
        attachChannel(*block, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 60; });
        runAllLists(*block, kChannelSurfel, 3.0f, 2);
        uint64_t checked = 0;
        for (uint64_t i = 0; i < block->pointCount; ++i) {
            const uint8_t* value = block->channels[3]->value(i);
            if (value[4] == 0) continue;  // no ring neighbours
            RotationCode code;
            std::memcpy(&code, value, sizeof code);
            Matrix3f m;
            rotationFromNormalAngles(m, code);
            const double readerCos = std::fabs(m.m[0] * n[0] + m.m[1] * n[1] + m.m[2] * n[2]);
            const surfel::Frame f = surfel::surfelFrame(code.azimuth, code.elevation, code.angle);
            const double splatCos = std::fabs(f.normal.x * n[0] + f.normal.y * n[1] + f.normal.z * n[2]);
            ASSERT_GT(readerCos, std::cos(4 * M_PI / 180)) << "point " << i;
            ASSERT_GT(splatCos, std::cos(4 * M_PI / 180)) << "point " << i;
            ++checked;
        }
        EXPECT_GT(checked, block->pointCount / 2);
    }
}

// Without ring neighbours the scatter is zero: the rotation code of the axes (no
// rotation), no extents and (no mean offset) zeros in bytes 6-8.
TEST(SurfelGenerator, APointWithoutNeighboursGetsTheAxesAndZeros) {
    auto block = preparedBlock({{0, 0, 0}, {500000, 0, 0}}, kChannelSurfel, 0.01);
    ASSERT_TRUE(block);
    runAllLists(*block, kChannelSurfel, 0.3f, 1);
    const RotationCode axes{0, 127, 0};
    for (uint64_t i = 0; i < 2; ++i) {
        const uint8_t* v = block->channels[3]->value(i);
        EXPECT_EQ(std::memcmp(v, &axes, 3), 0);
        for (int k = 3; k < 12; ++k) EXPECT_EQ(v[k], 0) << k;
    }
}

// A noisy cloud leans its band on the timestamp byte: neighbours of another pass
// (byte 4 far from the point's own) do not enter the fit.
TEST(SurfelGenerator, NeighboursOfAnotherPassAreLeftOut) {
    std::vector<Point3Di> points;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
            points.push_back({i * 10, j * 10, 0});       // pass A: flat, byte 4 = 10
            points.push_back({i * 10 + 5, j * 10 + 5, 37 * ((i * 7 + j * 3) % 5)});  // pass B: rough, byte 4 = 200
        }
    auto block = preparedBlock(points, kChannelSurfel, 0.01);
    ASSERT_TRUE(block);
    attachChannel(*block, 0, kChannelTimestamp, [](uint8_t* v, Point3Di p) { v[4] = p.x % 10 == 0 ? 10 : 200; });
    attachChannel(*block, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 60; });
    runAllLists(*block, kChannelSurfel, 0.3f, 1);
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        const Point3Di p = block->gridPoints[i];
        if (p.x % 10 != 0 || p.x < 50 || p.x > 140 || p.y < 50 || p.y > 140) continue;
        EXPECT_EQ(block->channels[3]->value(i)[3], 0) << p.x << " " << p.y;  // pass A alone: flat
    }
}

TEST(SurfelBand, BoundsFollowTheHistogramAndStayBytes) {
    uint32_t histogram[256] = {};
    int low, high;
    surfelBand(&low, &high, histogram, 9, 100.0, 5);  // nine entries or fewer: everything
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
    // Twenty entries in the last bin of a width of 1000 grid units: the upper bound
    // 256 x 1000 / 256 = 1000 is clamped to 255.
    histogram[255] = 20;
    surfelBand(&low, &high, histogram, 20, 1000.0, 0);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 255);
    // Own byte above all entries: e = 1, u = 1, lower count 0.5 n.
    std::memset(histogram, 0, sizeof histogram);
    histogram[10] = 10, histogram[20] = 10;
    surfelBand(&low, &high, histogram, 20, 256.0, 100);
    EXPECT_EQ(low, 11);
    EXPECT_EQ(high, 21);
}

// Surfels as Gaussians: the identity surfel's frame, log-scale terms and the fixed bytes.
TEST(SurfelsAsGaussians, ConvertsEverySurfelWithItsColour) {
    auto block = preparedBlock({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, kChannelSurfelGaussians, 0.01);
    ASSERT_TRUE(block);
    attachChannel(*block, 0, kChannelSurfelGaussians, [](uint8_t* v, Point3Di p) {
        const uint8_t surfel[15] = {0, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(p.x == 20 ? 0 : 100), 7, 8, 9};
        std::memcpy(v, surfel, sizeof surfel);
        if (p.x == 10) v[3] = v[4] = v[5] = 255;
    });
    convertSurfelsToGaussians(*block, 2.0f, 0.05f);
    // M rows (0, 0, 1), (0, 1, 0), (-1, 0, 0): a quarter turn about y.
    Matrix3f m{{0, 0, 1, 0, 1, 0, -1, 0, 0}};
    Quaternion q;
    matrixToQuaternion(q, m);
    for (uint64_t i = 0; i < 3; ++i) {
        GaussianValue g;
        std::memcpy(&g, block->channels[3]->value(i), sizeof g);
        EXPECT_EQ(g.rotation[0], quaternionByte(q.w));
        EXPECT_EQ(g.rotation[2], quaternionByte(q.y));
        EXPECT_EQ(g.opacity, 133);
        EXPECT_EQ(g.colour[0], 7);
        EXPECT_EQ(g.colour[2], 9);
        EXPECT_EQ(g.flag, 1);
        EXPECT_EQ(g.reserved, 0);
        const int x = block->gridPoints[i].x;
        if (x == 0) {  // size bytes 0: a_k = lo_k, t_k = ln(0.4 x spacing)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(g.scale[k], halfFromFloat(std::log(0.4f * 0.05f))) << k;
        } else if (x == 10) {  // size bytes 255: a_k = hi_k, normal (byte 3) last
            const float v = 31.748022f / 99.5f * 2.0f;
            const float lo = 0.01f * v, hi = 5.0f * v;
            EXPECT_EQ(g.scale[2], halfFromFloat(splatScaleTerm((hi - lo) * 0.01f, 0.05f)));
        }
    }
    // A spacing of 0 gives -infinity; an empty source leaves the result alone.
    convertSurfelsToGaussians(*block, 2.0f, 0.0f);
    GaussianValue g;
    std::memcpy(&g, block->channels[3]->value(0), sizeof g);
    EXPECT_EQ(g.scale[0], 0xFC00);
    block->channels[0]->count = 0;
    std::memset(block->channels[3]->value(0), 0xAB, 16);
    convertSurfelsToGaussians(*block, 2.0f, 0.05f);
    EXPECT_EQ(block->channels[3]->value(0)[0], 0xAB);
}

namespace {

// The variance along the unit direction d (world units squared) of a Gaussian
// record of channel 25 as the splat renderer draws it at the default point size.
double drawnVariance(const GaussianValue& g, const double d[3]) {
    float scales[3], cov[6];
    for (int k = 0; k < 3; ++k) scales[k] = gs::recordScale(floatFromHalf(g.scale[k]), 25, gs::kDefaultSplatSize - 1);
    gs::covariance(g.rotation, scales, cov);
    const double S[3][3] = {{cov[0], cov[1], cov[2]}, {cov[1], cov[3], cov[4]}, {cov[2], cov[4], cov[5]}};
    double v = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) v += d[r] * S[r][c] * d[c];
    return v;
}

// One surfel (rows: normal, tangent, bitangent; size bytes 3-5; the density byte,
// 0 for the CPU generator's surfels, whose bytes 9-11 are 0) converted with the
// spacing and a size factor of 1 m in a grid of 1 cm.
GaussianValue convertedSurfel(const double rows[3][3], const uint8_t sizes[3], float spacing, uint8_t density = 40) {
    auto block = preparedBlock({{0, 0, 0}}, kChannelSurfelGaussians, 0.01);
    EXPECT_TRUE(block);
    GaussianValue g{};
    if (!block) return g;
    Matrix3f m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[3 * r + c] = float(rows[r][c]);
    RotationCode code;
    encodeGaussianFromCovariance(code, m);
    attachChannel(*block, 0, kChannelSurfelGaussians, [&](uint8_t* v, Point3Di) {
        std::memcpy(v, &code, sizeof code);
        std::memcpy(v + 3, sizes, 3);
        v[11] = density;
    });
    convertSurfelsToGaussians(*block, 100.0f, spacing);
    std::memcpy(&g, block->channels[3]->value(0), sizeof g);
    return g;
}

}  // namespace

// A surfel's splat lies on the surfel's surface, as the renderer draws it: thinnest
// along the normal, longest along the axis of the largest size, whatever the
// surfel's tilt; and it is at least 0.4 x the spacing wide across the surface.
TEST(SurfelsAsGaussians, SplatsLieAlongTheSurfelsSurface) {
    const double c30 = std::cos(M_PI / 6), s30 = 0.5, r = std::sqrt(0.5);
    const struct {
        const char* name;
        double rows[3][3];
    } frames[] = {
        {"level", {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}},
        {"tilted 30 degrees", {{0, -s30, c30}, {1, 0, 0}, {0, c30, s30}}},
        {"upright along a diagonal", {{r, r, 0}, {-r, r, 0}, {0, 0, 1}}},
    };
    const uint8_t sizes[3] = {20, 200, 220};
    const float spacing = 0.5f;
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.name);
        const GaussianValue g = convertedSurfel(frame.rows, sizes, spacing);
        const double normal = drawnVariance(g, frame.rows[0]), tangent = drawnVariance(g, frame.rows[1]),
                     bitangent = drawnVariance(g, frame.rows[2]);
        EXPECT_LT(normal, 0.5 * tangent);
        EXPECT_LT(tangent, bitangent);
        EXPECT_GE(std::sqrt(tangent), 0.4 * spacing * 0.99);
    }
}

// The splat grows with the surfel's size in world units, from 0.4 x the spacing at
// size byte 0, for log-scaled sizes and for the CPU generator's extents alike;
// every size and spacing gives a finite scale, a spacing of 0 none.
TEST(SurfelsAsGaussians, SplatsGrowWithTheSurfelsSizes) {
    const double level[3][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}};
    const double across[3] = {0, 1, 0};  // the bitangent, of size byte 5
    for (const uint8_t density : {40, 0}) {
        for (const float spacing : {0.05f, 0.5f, 9.0f}) {
            SCOPED_TRACE(testing::Message() << "density byte " << int(density) << ", spacing " << spacing);
            double previous = 0;
            for (const int byte : {0, 1, 50, 100, 150, 200, 255}) {
                const uint8_t sizes[3] = {uint8_t(byte), uint8_t(byte), uint8_t(byte)};
                const GaussianValue g = convertedSurfel(level, sizes, spacing, density);
                for (const uint16_t h : g.scale) ASSERT_TRUE(std::isfinite(floatFromHalf(h))) << byte;
                const double sigma = std::sqrt(drawnVariance(g, across));
                if (byte == 0) { EXPECT_NEAR(sigma, 0.4 * spacing, 0.002 * spacing); }
                EXPECT_GE(sigma, previous) << byte;
                previous = sigma;
            }
            EXPECT_GT(previous, 0.4 * spacing * 1.01);  // the largest surfel: a wider splat
            if (density == 0) {  // extents of 25.5 m at the most: an eighth adds in squares
                EXPECT_NEAR(previous, std::hypot(0.4 * spacing, 25.5 / 8), 0.01 * previous);
            }
        }
    }
    // The extent grows the splat in world units: an extent of 8 m adds 1 m in squares.
    EXPECT_FLOAT_EQ(std::exp(splatScaleTerm(8.0f, 0.05f)), std::sqrt(0.02f * 0.02f + 1.0f));
    EXPECT_EQ(splatScaleTerm(8.0f, 0.0f), -INFINITY);
}

}  // namespace kxr
