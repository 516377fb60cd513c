// Small point files of the kinds whose views were framed wrong (offsets, odd
// scales, a few points, one point, a flat plane, an object of centimetres, one
// splat) and what a picture of them shows, for the tests that run the programs a
// user meets on them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "engine/store/las_testutil.h"
#include "engine/store/ply_testutil.h"
#include "platform/testing/test_support.h"

namespace plat::test {

struct FramingCloud {
    const char* name;       // also the file's stem
    const char* extension;  // ".las" or ".ply"
    std::string bytes;
    bool flat = false;      // no height range: a line in a front view
    bool point = false;     // no extent at all
};

// A LAS file of world points in the given grid frame; the header's box is the
// points' unless `headerBox` gives another.
inline std::string framingLas(const std::vector<std::array<double, 3>>& world, const double scale[3],
                              const double offset[3], const double* headerBox = nullptr) {
    kxr::testutil::LasTestFile f = kxr::testutil::lasFileOfWorld(world, scale, offset);
    if (headerBox)
        for (int a = 0; a < 3; ++a) f.minimum[a] = headerBox[a], f.maximum[a] = headerBox[3 + a];
    return kxr::testutil::makeLasFile(f);
}

// n points spread over a box of the given size from its corner (a fixed sequence).
inline std::vector<std::array<double, 3>> spreadPoints(int n, const double corner[3], const double size[3]) {
    std::vector<std::array<double, 3>> points;
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    // The box's corners first, so that the cloud spans it whole.
    for (int k = 0; k < 8 && k < n; ++k)
        points.push_back({corner[0] + (k & 1 ? size[0] : 0), corner[1] + (k & 2 ? size[1] : 0),
                          corner[2] + (k & 4 ? size[2] : 0)});
    while (int(points.size()) < n)
        points.push_back({corner[0] + next() * size[0], corner[1] + next() * size[1], corner[2] + next() * size[2]});
    return points;
}

inline std::vector<FramingCloud> framingClouds() {
    const double centimetre[3] = {0.01, 0.01, 0.01}, millimetre[3] = {0.001, 0.001, 0.001};
    const double zero[3] = {0, 0, 0}, shifted[3] = {-12.34, 56.78, 0}, survey[3] = {637000, 850000, 400};
    const double oddScales[3] = {0.0037, 0.0041, 0.0013}, fine[3] = {0.0001, 0.0001, 0.0001};
    const double field[3] = {100, 60, 5};
    const std::vector<std::array<double, 3>> cloud = spreadPoints(3000, zero, field);
    const double wrongBox[6] = {-1000, -1000, -1000, 1000, 1000, 1000};
    const double fewAt[3] = {637001, 850002, 400}, fewSize[3] = {3, 2, 0.5};
    const double planeAt[3] = {0, 0, 10}, planeSize[3] = {50, 30, 0};
    const double objectSize[3] = {0.05, 0.03, 0.02};

    kxr::testutil::PlyTestFile splat;
    kxr::testutil::PlyTestVertex v;
    v.x = 0.3, v.y = 0.2, v.z = 0.1;
    v.opacity = 5;
    v.scale[0] = v.scale[1] = v.scale[2] = std::log(0.4f);
    v.dc[0] = 2, v.dc[1] = 0.5f, v.dc[2] = -1;
    splat.vertices.push_back(v);

    std::vector<FramingCloud> clouds;
    clouds.push_back({"offsets_zero", ".las", framingLas(cloud, centimetre, zero)});
    clouds.push_back({"offsets_shifted", ".las", framingLas(cloud, centimetre, shifted)});
    clouds.push_back({"odd_scales", ".las", framingLas(cloud, oddScales, shifted)});
    clouds.push_back({"wrong_header", ".las", framingLas(cloud, centimetre, zero, wrongBox)});
    clouds.push_back({"few_points", ".las", framingLas(spreadPoints(9, fewAt, fewSize), millimetre, survey)});
    clouds.push_back({"flat_plane", ".las", framingLas(spreadPoints(2000, planeAt, planeSize), centimetre, zero), true});
    clouds.push_back({"object_5cm", ".las", framingLas(spreadPoints(2000, zero, objectSize), fine, zero)});
    clouds.push_back({"one_point", ".las", framingLas({{637001.5, 850002.25, 400.75}}, millimetre, survey), true, true});
    clouds.push_back({"one_splat", ".ply", kxr::testutil::makePlyFile(splat), false, true});
    return clouds;
}

// Where a picture's drawn pixels lie, as fractions of its size.
struct DrawnExtent {
    bool any = false;
    double across = 0, up = 0;            // the drawn box's width and height
    double centreX = 0, centreY = 0;      // its centre, 0.5 in the picture's middle
    bool touchesBorder = false;
};

inline DrawnExtent drawnExtent(const std::vector<uint32_t>& pixels, int width, int height, uint32_t background) {
    const Coverage c = coverage(pixels.data(), width, height, background);
    DrawnExtent e;
    e.any = c.count > 0;
    if (!e.any) return e;
    e.across = double(c.right - c.left + 1) / width;
    e.up = double(c.bottom - c.top + 1) / height;
    e.centreX = (c.left + c.right + 1) / 2.0 / width;
    e.centreY = (c.top + c.bottom + 1) / 2.0 / height;
    e.touchesBorder = c.left == 0 || c.top == 0 || c.right == width - 1 || c.bottom == height - 1;
    return e;
}

}  // namespace plat::test
