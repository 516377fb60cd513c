// Records shared by the host and the render kernels, with fixed byte layouts:
// the constant records (GpuBase behind base_c, the com-tree record behind grid32_c,
// the block streamer's record behind blockStreamer_c) and the device tree header
// of a block in the GPU pool. Included by nvcc and by the host compiler alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/kernel_defs.h"
#include "engine/store/oct_records.h"
#include "engine/base/point_types.h"

namespace kxr {

// The block's device tree header (88 bytes): written at the start of the block's
// units in the tree pool; as a descriptor of the loaded list its `firstList` holds
// the block's first global list index.
struct BlockGpuPart {
    GridC32Handle root;         // the grid's root list record
    uint32_t channelOffset;     // channel element offset in the channel pool
    uint32_t placement;         // segment bits 2-18, first unit bits 19-24, unit count bits 25-31
    uint32_t gridCellCount;     // node units of the grid, raised to even
    uint32_t listCount;
    uint32_t firstList;         // 0 in the header; descriptors: the first global list index
    uint32_t g16Count;          // raised to a multiple of 4
    uint32_t g11Count;          // raised to even
    uint32_t g5Count;           // raised to a multiple of 4

    static constexpr int kSegmentShift = 2, kFirstShift = 19, kUnitsShift = 25;
    KXR_HOST_DEVICE uint32_t segment() const { return (placement >> kSegmentShift) & 0x1FFFF; }
    KXR_HOST_DEVICE uint32_t firstUnit() const { return (placement >> kFirstShift) & 0x3F; }
    KXR_HOST_DEVICE uint32_t unitCount() const { return placement >> kUnitsShift; }
    // Keeps the segment and first unit; units are 0..127.
    void setUnitCount(uint32_t units) { placement = (placement & ~(0x7Fu << kUnitsShift)) | ((units & 0x7F) << kUnitsShift); }
    void setPlace(uint32_t segment, uint32_t first) {
        placement = (placement & (0x7Fu << kUnitsShift)) | ((segment & 0x1FFFF) << kSegmentShift) |
                    ((first & 0x3F) << kFirstShift);
    }
};
static_assert(sizeof(BlockGpuPart) == 88);
static_assert(offsetof(BlockGpuPart, channelOffset) == 56);
static_assert(offsetof(BlockGpuPart, placement) == 60);
static_assert(offsetof(BlockGpuPart, firstList) == 72);
static_assert(offsetof(BlockGpuPart, g11Count) == 80);

// The block streamer's constant record (504 bytes).
struct ConstMemoryBlockStreamer {
    uint64_t self;               // device address of blockStreamer_c
    uint64_t treePool;
    uint64_t fillMask;
    uint64_t treeSegmentBytes;
    uint64_t treeUnitBytes;
    uint64_t channelSegmentBytes;  // 0: no channel pool
    uint32_t segmentCount;
    uint16_t channelId;
    int16_t channelWidth;
    uint64_t channelPool;
    uint64_t descriptors;        // GpuBlockDescriptor array, in loaded-list order
    uint8_t pairFirst[28];
    uint8_t pairSecond[28];
    int32_t scaleMinimum;
    uint32_t scaleBits;          // f32
    uint8_t lutMap[256];
    PointCloudSummary summary;
    uint32_t loadedBlocks;
    uint32_t lutSet;             // 1: the scale and map hold the channel's table
};
static_assert(sizeof(ConstMemoryBlockStreamer) == 504);
static_assert(offsetof(ConstMemoryBlockStreamer, segmentCount) == 48);
static_assert(offsetof(ConstMemoryBlockStreamer, channelId) == 52);
static_assert(offsetof(ConstMemoryBlockStreamer, channelWidth) == 54);
static_assert(offsetof(ConstMemoryBlockStreamer, channelPool) == 56);
static_assert(offsetof(ConstMemoryBlockStreamer, descriptors) == 64);
static_assert(offsetof(ConstMemoryBlockStreamer, pairFirst) == 72);
static_assert(offsetof(ConstMemoryBlockStreamer, pairSecond) == 100);
static_assert(offsetof(ConstMemoryBlockStreamer, scaleMinimum) == 128);
static_assert(offsetof(ConstMemoryBlockStreamer, lutMap) == 136);
static_assert(offsetof(ConstMemoryBlockStreamer, summary) == 392);
static_assert(offsetof(ConstMemoryBlockStreamer, loadedBlocks) == 496);

// The shared per-frame record behind base_c (2136 bytes).
struct GpuBase {
    uint64_t view;              // device address of view32_c
    uint64_t grid;              // device address of grid32_c
    uint64_t blockStreamer;     // device address of blockStreamer_c
    uint64_t gaussianRecord;    // device address of gaussianRenderMemory_c
    uint32_t palette[256];
    uint32_t classMap[256];
    uint8_t pairFirst[28];
    uint8_t pairSecond[28];
};
static_assert(sizeof(GpuBase) == 2136);
static_assert(offsetof(GpuBase, palette) == 32);
static_assert(offsetof(GpuBase, classMap) == 1056);
static_assert(offsetof(GpuBase, pairFirst) == 2080);
static_assert(offsetof(GpuBase, pairSecond) == 2108);

// Disc tables: for diameter j (0..32) the entries [start[j], start[j] + count[j])
// of the two offset arrays; ranges are consecutive from entry 0.
constexpr int kDiscDiameters = 33;
constexpr int kDiscEntries = 9984;

// The com tree's device record behind grid32_c (20368 bytes).
struct Grid32Record {
    uint64_t nodes;             // node units (GridC8), lastNode + 5 of them
    uint64_t points;            // decoded points (Point3Di), null for a compact tree
    uint32_t channelKind;
    uint32_t reserved20;
    uint32_t imageLimit;
    uint32_t cameraCount;
    uint64_t residency;         // u32 per resident image
    uint64_t lists;             // GridListRecord, listCount of them
    uint64_t cameras;           // camera records of 144 bytes
    uint64_t channel2;          // channel slot 1 values
    uint64_t channel3;          // the third channel array
    uint64_t nodeValues;        // channel slot 0 values, one per node
    uint32_t listCount;
    uint32_t snapClassMask;     // first bits word of the point-snap class mask
    GridC32Handle root;
    uint32_t nodeCount;         // lastNode
    uint32_t treeVersion;       // file version of the com tree (node kind 0 counts)
    uint32_t classMask;         // first bits word of the channel class mask
    uint32_t nodeValueWidth;    // bytes per node value
    uint8_t pairFirst[28];
    uint8_t pairSecond[28];
    int16_t discStart[kDiscDiameters];
    int16_t discCount[kDiscDiameters];
    int8_t discColumn[kDiscEntries];
    int8_t discRow[kDiscEntries];
    uint8_t reserved[20368 - 348 - 2 * kDiscEntries];
};
static_assert(sizeof(Grid32Record) == 20368);
static_assert(offsetof(Grid32Record, lists) == 40);
static_assert(offsetof(Grid32Record, nodeValues) == 72);
static_assert(offsetof(Grid32Record, root) == 88);
static_assert(offsetof(Grid32Record, nodeCount) == 144);
static_assert(offsetof(Grid32Record, classMask) == 152);
static_assert(offsetof(Grid32Record, discStart) == 216);
static_assert(offsetof(Grid32Record, discColumn) == 348);

}  // namespace kxr
