// Scenes of uneven density for the tests of the host programs, as users bring
// them: a sparse ground with a dense raised layer on it (a parking lot and a
// building) and a splat object on a plane, written as point files, and where the
// ground lands in the hosts' views (a top view and the camera from the south-west),
// to tell whether a picture shows all of it. Header-only: it needs the store's
// LAS and PLY generators (engine/store/las_testutil.cpp, ply_testutil.cpp) linked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/las_testutil.h"
#include "engine/store/ply_testutil.h"
#include "platform/host/host_program.h"
#include "platform/image/png.h"

namespace plat::test {

// A scene: the file's bytes, the box of its points and the rectangle of its
// ground (x0, y0, x1, y1, at height z).
struct UnevenScene {
    std::string bytes;
    double min[3], max[3];
    double ground[4], groundZ;
};

// A ground of 200 x 200 points one unit apart (green) and a roof of 30 x 30 units
// over its middle, `height` units above it, of `roofSide` x `roofSide` points (red),
// as a LAS file (1.2, point format 3, centimetres) placed at (500000, 4000000).
inline UnevenScene groundAndRoofLas(double height = 30, int roofSide = 141) {
    kxr::testutil::LasTestFile las;
    for (int k = 0; k < 3; ++k) las.scale[k] = 0.01;
    las.offset[0] = 500000;
    las.offset[1] = 4000000;
    auto add = [&](double x, double y, double z, bool roof) {
        kxr::testutil::LasTestPoint p;
        p.x = int32_t(std::lround(x / 0.01));
        p.y = int32_t(std::lround(y / 0.01));
        p.z = int32_t(std::lround(z / 0.01));
        p.intensity = 100;
        p.classification = roof ? 6 : 2;
        (roof ? p.red : p.green) = 0xFF00;
        las.points.push_back(p);
    };
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 200; ++j) add(i, j, 0, false);
    for (int i = 0; i < roofSide; ++i)
        for (int j = 0; j < roofSide; ++j) add(85 + 30.0 * i / roofSide, 85 + 30.0 * j / roofSide, height, true);
    UnevenScene s{};
    const double min[3] = {500000, 4000000, 0}, max[3] = {500199, 4000199, height};
    for (int k = 0; k < 3; ++k) {
        s.min[k] = las.minimum[k] = min[k];
        s.max[k] = las.maximum[k] = max[k];
    }
    s.ground[0] = 500000, s.ground[1] = 4000000, s.ground[2] = 500199, s.ground[3] = 4000199;
    s.groundZ = 0;
    s.bytes = kxr::testutil::makeLasFile(las);
    return s;
}

// A sphere of 10,000 splats (red), radius 2, resting on a square of 100 x 100
// splats 0.4 apart (green), as a Gaussian-splat PLY file.
inline UnevenScene sphereOnSquarePly() {
    kxr::testutil::PlyTestFile ply;
    auto splat = [&](double x, double y, double z, bool sphere) {
        kxr::testutil::PlyTestVertex v;
        v.x = x, v.y = y, v.z = z;
        v.opacity = 3;
        v.scale[0] = v.scale[1] = v.scale[2] = -1.5f;
        v.dc[0] = sphere ? 1.5f : -1.5f;
        v.dc[1] = sphere ? -1.5f : 1.5f;
        v.dc[2] = -1.5f;
        ply.vertices.push_back(v);
    };
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 100; ++j) splat(-20 + 0.4 * (i + 0.5), -20 + 0.4 * (j + 0.5), 0, false);
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int k = 0; k < 10000; ++k) {
        const double z = 1 - 2 * (k + 0.5) / 10000, r = std::sqrt(1 - z * z);
        splat(2 * r * std::cos(golden * k), 2 * r * std::sin(golden * k), 2 + 2 * z, true);
    }
    // The box the hosts frame: each splat as far as it is drawn, three deviations.
    const double reach = 3 * std::exp(-1.5);
    UnevenScene s{};
    for (int k = 0; k < 3; ++k) s.min[k] = 1e300, s.max[k] = -1e300;
    for (const auto& v : ply.vertices) {
        const double p[3] = {v.x, v.y, v.z};
        for (int k = 0; k < 3; ++k)
            s.min[k] = std::min(s.min[k], p[k] - reach), s.max[k] = std::max(s.max[k], p[k] + reach);
    }
    s.ground[0] = s.ground[1] = -19.8;
    s.ground[2] = s.ground[3] = 19.8;
    s.groundZ = 0;
    s.bytes = kxr::testutil::makePlyFile(ply);
    return s;
}

// Whether a picture's pixel (0xRRGGBB) is the ground's green.
inline bool groundColour(uint32_t c) {
    const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
    return g > r + 40 && g > b + 40;
}

// Where the ground's corners land in a host's view of the scene's box: in its top
// view or in its camera view from the south-west (pixel columns and rows).
struct GroundQuad {
    double column[4], row[4];
};

inline GroundQuad groundInView(const UnevenScene& s, bool perspective, int width, int height) {
    GroundQuad q{};
    const double corners[4][2] = {
        {s.ground[0], s.ground[1]}, {s.ground[2], s.ground[1]}, {s.ground[2], s.ground[3]}, {s.ground[0], s.ground[3]}};
    double min[3], max[3];
    std::copy(s.min, s.min + 3, min);
    std::copy(s.max, s.max + 3, max);
    plat::host::widenBox(min, max);
    for (int k = 0; k < 4; ++k) {
        const double x = corners[k][0], y = corners[k][1];
        if (!perspective) {
            const plat::host::TopFrame f = plat::host::topFrame(min, max, width, height);
            q.column[k] = (x - (f.centreX - f.width / 2)) / f.width * width;
            q.row[k] = ((f.centreY + f.height / 2) - y) / f.height * height;
            continue;
        }
        const plat::host::CameraFrame f = plat::host::southWestCamera(min, max, width, height);
        double v[3] = {x, y, s.groundZ};
        for (int j = 0; j < 3; ++j) v[j] -= f.centre[j] - f.look[j] * f.distance;
        const double depth = v[0] * f.look[0] + v[1] * f.look[1] + v[2] * f.look[2];
        const double across = v[0] * f.right[0] + v[1] * f.right[1] + v[2] * f.right[2];
        const double up = v[0] * f.up[0] + v[1] * f.up[1] + v[2] * f.up[2];
        q.column[k] = (across * f.distance / depth / f.viewWidth + 0.5) * width;
        q.row[k] = (0.5 - up * f.distance / depth / f.viewHeight) * height;
    }
    return q;
}

// The ground a picture shows of its quad: the share of the 8 x 8 pixel squares
// wholly inside the quad that hold a ground-coloured pixel (points and splats
// drawn apart leave gaps between them), and how near the ground comes to each of
// the quad's extremes (pixels short of its leftmost, rightmost, topmost and
// bottommost corner, or of the picture's edge where the corner lies beyond it).
struct GroundShown {
    double share = 0;
    double shortOf[4] = {};
};

inline GroundShown groundShown(const std::vector<uint32_t>& pixels, int width, int height, const GroundQuad& q) {
    auto inside = [&](double x, double y) {
        int sign = 0;
        for (int k = 0; k < 4; ++k) {
            const int n = (k + 1) % 4;
            const double cross = (q.column[n] - q.column[k]) * (y - q.row[k]) - (q.row[n] - q.row[k]) * (x - q.column[k]);
            const int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
            if (s != 0 && sign != 0 && s != sign) return false;
            if (s != 0) sign = s;
        }
        return true;
    };
    auto ground = [&](int x, int y) { return groundColour(pixels[size_t(y) * size_t(width) + size_t(x)]); };
    constexpr int kSquare = 8;
    size_t squares = 0, shown = 0;
    for (int y = 0; y + kSquare <= height; y += kSquare)
        for (int x = 0; x + kSquare <= width; x += kSquare) {
            if (!inside(x, y) || !inside(x + kSquare, y) || !inside(x, y + kSquare) || !inside(x + kSquare, y + kSquare))
                continue;
            ++squares;
            bool any = false;
            for (int j = 0; j < kSquare && !any; ++j)
                for (int i = 0; i < kSquare && !any; ++i) any = ground(x + i, y + j);
            shown += any ? 1 : 0;
        }
    double left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (ground(x, y)) {
                left = std::min(left, double(x)), right = std::max(right, double(x));
                top = std::min(top, double(y)), bottom = std::max(bottom, double(y));
            }
    GroundShown result;
    result.share = squares ? double(shown) / double(squares) : 0;
    const auto [minColumn, maxColumn] = std::minmax_element(q.column, q.column + 4);
    const auto [minRow, maxRow] = std::minmax_element(q.row, q.row + 4);
    result.shortOf[0] = left - std::max(*minColumn, 0.0);
    result.shortOf[1] = std::min(*maxColumn, double(width - 1)) - right;
    result.shortOf[2] = top - std::max(*minRow, 0.0);
    result.shortOf[3] = std::min(*maxRow, double(height - 1)) - bottom;
    return result;
}

// Expects the picture a host wrote of its top or perspective view of the scene to
// show all of its ground: nearly every square of it, and no corner cut short.
inline void expectAllGroundShown(const std::string& png, const UnevenScene& s, bool perspective) {
    SCOPED_TRACE(png);
    plat::RgbImage image;
    std::string problem;
    ASSERT_TRUE(plat::readPng(png, image, &problem)) << problem;
    const GroundShown shown =
        groundShown(image.pixels, image.width, image.height, groundInView(s, perspective, image.width, image.height));
    EXPECT_GT(shown.share, 0.9);
    for (double gap : shown.shortOf) EXPECT_LE(gap, 3.0);
}

}  // namespace plat::test
