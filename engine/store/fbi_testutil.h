// A fast binary file generator for the tests of the store: header fields written
// at their byte offsets, then the extra block, the column streams, the records and
// the image-id table, with deterministic attribute values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxr::testutil {

struct FbiTestAttribute {
    uint32_t mask;
    uint32_t widthBits;  // for the coordinates (0x7) the sum of the three widths, 96
};

struct FbiTestFile {
    uint64_t streamPoints = 0;
    uint64_t recordPoints = 0;
    uint32_t layout = 0;
    uint32_t units = 1000;
    double origin[3] = {1000, 2000, 3000};
    double minimum[3] = {-1, -2, -3};
    double maximum[3] = {1, 2, 3};
    std::vector<FbiTestAttribute> attributes;  // any order; written in record order
    std::string extraBlock;
    std::vector<uint64_t> imageIds;
    uint32_t recordPadding = 0;  // bytes after the attributes in each record
    // When not empty, the coordinates of the points (x, y, z each) in place of the
    // generated ones.
    std::vector<int32_t> coordinates;
};

// The bytes of attribute mask for point i (coordinates: x, y, z as int32).
std::string fbiTestValue(uint32_t mask, uint32_t widthBits, uint64_t i);
std::string makeFbiFile(const FbiTestFile& file);

// Header byte offsets of an attribute's width and stream offset fields.
int fbiWidthField(uint32_t mask);
int fbiStreamField(uint32_t mask);

}  // namespace kxr::testutil
