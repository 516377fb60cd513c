// STAND-IN until the block streamer is merged: the least of its slot table that the
// CPU renderer reads, laid out as the streamer's data model gives it. The real
// BlockSlot and loaded-block list replace this file; renderViewCpu keeps its calls.
#pragma once

#include <cstdint>

namespace kxr {

struct OctGrid;

// One project block's slot (the fields in the streamer's order).
struct BlockSlot {
    static constexpr uint32_t kLoaded = 1u << 0;    // an OctGrid exists in host memory
    static constexpr uint32_t kPlaced = 1u << 1;    // GPU: units reserved, copy queued
    static constexpr uint32_t kOnDevice = 1u << 2;  // GPU: copied to the device pool
    uint32_t flags = 0;
    int32_t gpuIndex = 0;
    float priority = 0;
    OctGrid* block = nullptr;
    uint8_t gpuPart[88] = {};
};

// One entry of the loaded-block list (12 bytes): the slot index first, negative for
// an empty entry.
struct LoadedBlockEntry {
    int32_t slot = -1;
    uint32_t reserved[2] = {};
};
static_assert(sizeof(LoadedBlockEntry) == 12);

// What renderViewCpu draws: the slot array and the loaded-block list in drawing order.
struct CpuBlockSet {
    const BlockSlot* slots = nullptr;
    int32_t slotCount = 0;
    const LoadedBlockEntry* loaded = nullptr;
    int32_t loadedCount = 0;
};

}  // namespace kxr
