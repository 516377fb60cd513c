// A splat PLY generator for the tests of the store: the ASCII header and the
// little-endian vertex records, with optional class, splat offsets, coefficients,
// an origin comment and an origin element.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxr::testutil {

struct PlyTestVertex {
    double x = 0, y = 0, z = 0;
    float opacity = 0;
    float scale[3] = {};
    float rotation[4] = {1, 0, 0, 0};
    float dc[3] = {};
    float rest[45] = {};
    uint8_t classification = 0;
    int16_t splatOffset[3] = {};
};

struct PlyTestFile {
    std::string format = "binary_little_endian 1.0";
    bool doubleCoordinates = false;
    int restCount = 0;  // f_rest_0 .. f_rest_{restCount-1}
    bool withClass = false;
    bool withSplatOffsets = false;
    std::vector<std::string> comments;
    bool originElement = false;
    double origin[3] = {};
    std::vector<PlyTestVertex> vertices;
};

std::string makePlyFile(const PlyTestFile& file);

}  // namespace kxr::testutil
