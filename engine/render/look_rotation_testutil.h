// The rotation of a view looking towards an azimuth, some degrees below the
// horizon, for tests and benchmarks that go through kxreng.h alone. Header-only.
#pragma once

#include <cmath>

#include "engine/frame/kxreng.h"

namespace kxr::testutil {

// Rows right, up and back of a view that looks towards azimuth (radians from the x
// axis towards y) and down by elevation (radians; below pi / 2).
inline void setLookRotation(ProjectionImageData& view, double azimuth, double elevation) {
    const double look[3] = {std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                            -std::sin(elevation)};
    double right[3] = {look[1], -look[0], 0};
    const double n = std::hypot(right[0], right[1]);
    right[0] /= n, right[1] /= n;
    const double up[3] = {right[1] * look[2] - right[2] * look[1], right[2] * look[0] - right[0] * look[2],
                          right[0] * look[1] - right[1] * look[0]};
    for (int j = 0; j < 3; ++j) {
        view.rotation[0][j] = float(right[j]);
        view.rotation[1][j] = float(up[j]);
        view.rotation[2][j] = float(-look[j]);
    }
}

}  // namespace kxr::testutil
