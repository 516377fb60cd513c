// The byte layouts of LAS files (ASPRS LAS 1.0 to 1.4): the public header block
// and the point data record formats 0 to 10. All little-endian, packed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxr {

#pragma pack(push, 1)

// The public header block; 375 bytes in version 1.4, 227 up to 1.2 and 235 in 1.3
// (the fields from waveformStart on exist from 1.3 and 1.4 on).
struct LasHeader {
    char signature[4];  // "LASF"
    uint16_t fileSourceId;
    uint16_t globalEncoding;
    uint32_t guid1;
    uint16_t guid2;
    uint16_t guid3;
    uint8_t guid4[8];
    uint8_t versionMajor;
    uint8_t versionMinor;
    char systemIdentifier[32];
    char generatingSoftware[32];
    uint16_t creationDay;
    uint16_t creationYear;
    uint16_t headerSize;
    uint32_t pointDataOffset;
    uint32_t vlrCount;
    uint8_t pointFormat;
    uint16_t recordLength;
    uint32_t legacyPointCount;
    uint32_t legacyPointsByReturn[5];
    double scale[3];
    double offset[3];
    double maxX, minX;
    double maxY, minY;
    double maxZ, minZ;
    uint64_t waveformStart;  // 1.3 on
    uint64_t evlrStart;      // 1.4 on
    uint32_t evlrCount;
    uint64_t pointCount;
    uint64_t pointsByReturn[15];
};

// Formats 0 to 5 start with this core; 1, 3, 4 and 5 add the GPS time after it,
// 2, 3 and 5 the colour, 4 and 5 a wave packet.
struct LasPointLegacy {
    int32_t x, y, z;
    uint16_t intensity;
    uint8_t returnBits;
    uint8_t classification;  // whole byte: class and the three flag bits
    int8_t scanAngleRank;
    uint8_t userData;
    uint16_t pointSourceId;
};

// Formats 6 to 10 start with this core; 7, 8 and 10 add the colour, 8 and 10 the
// near infrared, 9 and 10 a wave packet.
struct LasPointExtended {
    int32_t x, y, z;
    uint16_t intensity;
    uint8_t returnBits;
    uint8_t flags;
    uint8_t classification;
    uint8_t userData;
    int16_t scanAngle;
    uint16_t pointSourceId;
    double gpsTime;
};

struct LasRgb {
    uint16_t red, green, blue;
};

struct LasWavePacket {
    uint8_t descriptorIndex;
    uint64_t dataOffset;
    uint32_t packetSize;
    float returnPointLocation;
    float dx, dy, dz;
};

struct LasPoint1 { LasPointLegacy core; double gpsTime; };
struct LasPoint2 { LasPointLegacy core; LasRgb rgb; };
struct LasPoint3 { LasPointLegacy core; double gpsTime; LasRgb rgb; };
struct LasPoint4 { LasPointLegacy core; double gpsTime; LasWavePacket wave; };
struct LasPoint5 { LasPointLegacy core; double gpsTime; LasRgb rgb; LasWavePacket wave; };
struct LasPoint7 { LasPointExtended core; LasRgb rgb; };
struct LasPoint8 { LasPointExtended core; LasRgb rgb; uint16_t nir; };
struct LasPoint9 { LasPointExtended core; LasWavePacket wave; };
struct LasPoint10 { LasPointExtended core; LasRgb rgb; uint16_t nir; LasWavePacket wave; };

#pragma pack(pop)

static_assert(sizeof(LasHeader) == 375);
static_assert(offsetof(LasHeader, versionMajor) == 24);
static_assert(offsetof(LasHeader, headerSize) == 94);
static_assert(offsetof(LasHeader, pointDataOffset) == 96);
static_assert(offsetof(LasHeader, pointFormat) == 104);
static_assert(offsetof(LasHeader, recordLength) == 105);
static_assert(offsetof(LasHeader, legacyPointCount) == 107);
static_assert(offsetof(LasHeader, scale) == 131);
static_assert(offsetof(LasHeader, offset) == 155);
static_assert(offsetof(LasHeader, maxX) == 179);
static_assert(offsetof(LasHeader, minZ) == 219);
static_assert(offsetof(LasHeader, waveformStart) == 227);
static_assert(offsetof(LasHeader, evlrStart) == 235);
static_assert(offsetof(LasHeader, evlrCount) == 243);
static_assert(offsetof(LasHeader, pointCount) == 247);
static_assert(offsetof(LasHeader, pointsByReturn) == 255);
constexpr size_t kLasHeaderSize12 = offsetof(LasHeader, waveformStart);  // 227
constexpr size_t kLasHeaderSize13 = offsetof(LasHeader, evlrStart);      // 235

static_assert(sizeof(LasPointLegacy) == 20 && sizeof(LasPointExtended) == 30);
static_assert(sizeof(LasWavePacket) == 29);
static_assert(sizeof(LasPoint1) == 28 && sizeof(LasPoint2) == 26 && sizeof(LasPoint3) == 34);
static_assert(sizeof(LasPoint4) == 57 && sizeof(LasPoint5) == 63);
static_assert(sizeof(LasPoint7) == 36 && sizeof(LasPoint8) == 38);
static_assert(sizeof(LasPoint9) == 59 && sizeof(LasPoint10) == 67);
static_assert(offsetof(LasPoint3, rgb) == 28 && offsetof(LasPoint7, rgb) == 30);

// Where a point format keeps the values the reader takes; -1 for absent ones.
struct LasFormatLayout {
    uint16_t length;  // the format's standard record length
    int16_t classificationOffset;
    int16_t pointSourceOffset;
    int16_t gpsTimeOffset;
    int16_t rgbOffset;
};

constexpr int kLasLastFormat = 10;

constexpr LasFormatLayout lasFormatLayout(int format) {
    constexpr int16_t legacyClass = offsetof(LasPointLegacy, classification);
    constexpr int16_t legacySource = offsetof(LasPointLegacy, pointSourceId);
    constexpr int16_t extClass = offsetof(LasPointExtended, classification);
    constexpr int16_t extSource = offsetof(LasPointExtended, pointSourceId);
    constexpr int16_t extTime = offsetof(LasPointExtended, gpsTime);
    switch (format) {
        case 0: return {sizeof(LasPointLegacy), legacyClass, legacySource, -1, -1};
        case 1: return {sizeof(LasPoint1), legacyClass, legacySource, offsetof(LasPoint1, gpsTime), -1};
        case 2: return {sizeof(LasPoint2), legacyClass, legacySource, -1, offsetof(LasPoint2, rgb)};
        case 3: return {sizeof(LasPoint3), legacyClass, legacySource, offsetof(LasPoint3, gpsTime), offsetof(LasPoint3, rgb)};
        case 4: return {sizeof(LasPoint4), legacyClass, legacySource, offsetof(LasPoint4, gpsTime), -1};
        case 5: return {sizeof(LasPoint5), legacyClass, legacySource, offsetof(LasPoint5, gpsTime), offsetof(LasPoint5, rgb)};
        case 6: return {sizeof(LasPointExtended), extClass, extSource, extTime, -1};
        case 7: return {sizeof(LasPoint7), extClass, extSource, extTime, offsetof(LasPoint7, rgb)};
        case 8: return {sizeof(LasPoint8), extClass, extSource, extTime, offsetof(LasPoint8, rgb)};
        case 9: return {sizeof(LasPoint9), extClass, extSource, extTime, -1};
        case 10: return {sizeof(LasPoint10), extClass, extSource, extTime, offsetof(LasPoint10, rgb)};
        default: return {0, -1, -1, -1, -1};
    }
}

}  // namespace kxr
