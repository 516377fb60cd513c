// The reader of binary little-endian PLY files of Gaussian splats: position,
// opacity, log-scales, rotation quaternion, zero-order colour (f_dc) and up to 45
// higher-order coefficients (f_rest) per vertex. A file may carry the origin of its
// coordinates (an "SRSOrigin=" comment or an origin element after the vertices);
// the reader then sets the engine's fixed transformation to it.
#pragma once

#include <string>
#include <vector>

#include "engine/store/point_reader.h"

namespace kxr {

// What the header says about the vertex records.
struct PlyHeaderState {
    uint64_t vertexCount = 0;
    uint64_t dataStart = 0;
    uint64_t recordSize = 0;
    std::vector<std::string> propertyNames;
    std::vector<uint32_t> propertySizes;
    bool doubleCoordinates = false;
    int64_t opacity = 0;
    int64_t scale[3] = {};
    int64_t rotation[4] = {};
    int64_t colour[3] = {};
    int64_t rest[45] = {};
    int64_t classOffset = -1;      // -1: absent
    int64_t splatOffset[3] = {-1, -1, -1};
    int coefficientCount = 0;      // highest f_rest index + 1
    bool hasOrigin = false;
};

class PlyReader : public LaserPointFileReader {
public:
    PlyReader() = default;
    ~PlyReader() override;

    bool open(const wchar_t* path, uint32_t partCount) override;
    uint64_t readPart(uint32_t partIndex, uint32_t channelId) override;
    std::vector<Point3Di> partCoordinates(uint32_t partIndex) override;
    PointChannelPtr partChannel(uint32_t partIndex, uint32_t channelId) override;
    bool supportsChannel(uint32_t channelId) const override;

    const PlyHeaderState& headerState() const { return header_; }

private:
    bool parseHeader(const wchar_t* path);

    PlyHeaderState header_;
    uint32_t partCount_ = 0;
};

// Colour byte of a spherical-harmonic coefficient c: 255 x (0.5 + 0.28209479 c).
uint8_t plyColourByte(float c);
// Opacity byte of a logit opacity.
uint8_t plyOpacityByte(float opacity);
// IEEE half precision, nearest and ties to even; overflow gives infinity, NaN 0x7FFF.
uint16_t plyHalf(float value);

}  // namespace kxr
