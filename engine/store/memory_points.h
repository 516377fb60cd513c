// Points held in the host application's memory: the arrays handed over by
// kxrSetMemoryPoints and kxrSetMemoryPointsCheckGS (borrowed, never copied or
// freed), and PelvadoReader, which serves them as a point source.
#pragma once

#include "engine/store/point_reader.h"

namespace kxr {

// The borrowed arrays, one entry per point.
struct MemoryPointSet {
    const Point3Di* points = nullptr;
    const uint8_t* classes = nullptr;
    const uint16_t* intensities = nullptr;
    const uint16_t* colours = nullptr;  // red, green, blue
    PointCloudSummary summary{};
    // Splat attributes: rot_0..3, scale_0..2, opacity, f_dc_0..2; offsets splat_dx..dz.
    const float* rotation[4] = {};
    const float* scale[3] = {};
    const float* opacity = nullptr;
    const float* colour[3] = {};
    const int16_t* splatOffset[3] = {};
};

MemoryPointSet memoryPointSet();
void setMemoryPointSet(const MemoryPointSet& set);

// The host's point record, as far as the engine reads it.
#pragma pack(push, 1)
struct HostPointRecord {
    uint8_t reserved0[48];
    const uint16_t* colours;
    const uint16_t* intensities;
    uint8_t reserved64[56];
    const uint8_t* classes;
    uint8_t reserved128[200];
    char16_t attributeNames[80][92];
    const void* attributes[80];
    int32_t attributeCount;
};
#pragma pack(pop)
static_assert(offsetof(HostPointRecord, colours) == 48);
static_assert(offsetof(HostPointRecord, intensities) == 56);
static_assert(offsetof(HostPointRecord, classes) == 120);
static_assert(offsetof(HostPointRecord, attributeNames) == 328);
static_assert(offsetof(HostPointRecord, attributes) == 15048);
static_assert(offsetof(HostPointRecord, attributeCount) == 15688);
constexpr int kHostAttributeSlots = 80;

class PelvadoReader : public LaserPointFileReader {
public:
    bool open(const wchar_t* path, uint32_t partCount) override;
    uint64_t readPart(uint32_t partIndex, uint32_t channelId) override;
    std::vector<Point3Di> partCoordinates(uint32_t partIndex) override;
    PointChannelPtr partChannel(uint32_t partIndex, uint32_t channelId) override;
    bool supportsChannel(uint32_t channelId) const override;
    // The host's coordinates, unless splat offsets move them.
    const Point3Di* coordinatesInMemory() const override;
    // RGB, intensity and classification, from the host's arrays.
    ValueSelector channelInMemory(uint32_t channelId) const override;

private:
    MemoryPointSet set_;  // the arrays in force when the reader opened
};

}  // namespace kxr
