// Surface files for the tests of the surface loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/point_types.h"

namespace kxr::testutil {

struct TinTestTriangle {
    uint32_t a, b, c;
    uint32_t flags;
};

// A .tin file: the header length, a header of that many bytes with the counts at
// offsets 44 and 48 (the rest filled with 0x5A), the vertex and triangle records.
std::string makeTinFile(const std::vector<Point3Di>& vertices, const std::vector<TinTestTriangle>& triangles,
                        uint32_t headerLength = 100);

// An .obj model of a unit square in two triangles, four texture coordinates and
// the lines a reader skips (comment, normal, group, material).
std::string squareObjModel();

}  // namespace kxr::testutil
