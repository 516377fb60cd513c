// Grids of known points for the tests of the oct-grid and user-render exports.
// Header-only: the API test program links the shared library alone.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/point_types.h"

namespace kxr::testutil {

// A side x side raster of points `spacing` grid units apart in x and y, on a
// gentle slope in z, with centimetre units around the origin.
struct PointRaster {
    std::vector<Point3Di> points;
    PointCloudSummary summary{};

    PointRaster(int side, int spacing) {
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) points.push_back({x * spacing, y * spacing, (x + y) * spacing / 8});
        summary.count = points.size();
        summary.scaleX = summary.scaleY = summary.scaleZ = 0.01;
        summary.minX = summary.minY = summary.minZ = 0;
        summary.maxX = summary.maxY = (side - 1) * spacing * 0.01;
        summary.maxZ = 2 * (side - 1) * spacing / 8 * 0.01;
    }
};

}  // namespace kxr::testutil
