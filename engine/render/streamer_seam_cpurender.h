// STAND-IN until the block streamer is merged: the least of its slot table that the
// CPU renderer reads, with the names and layout of the streamer's own records. The
// view requests' streamer stand-in (streamer_seam_viewreq.h) builds on these. The
// real BlockSlot and loaded-block list replace them; renderViewCpu keeps its calls.
#pragma once

#include <cstdint>

namespace kxr {

class OctGrid;

// Bits of BlockSlot::flags.
inline constexpr uint32_t kSlotLoaded = 1u << 0;    // an OctGrid exists in host memory
inline constexpr uint32_t kSlotPlaced = 1u << 1;    // GPU: units reserved, copy queued
inline constexpr uint32_t kSlotOnDevice = 1u << 2;  // GPU: copied to the device pool

// One project block's slot (the fields in the streamer's order).
struct BlockSlot {
    uint32_t flags = 0;
    int32_t gpuIndex = 0;
    float priority = 0.0f;
    OctGrid* block = nullptr;
    uint8_t gpu[88] = {};  // the block's device tree header
};
static_assert(sizeof(BlockSlot) == 112);

// One entry of a context's loaded-block list; CPU mode appends {index, index, 1.0}
// per loaded block. A negative slot is an empty entry.
struct LoadedBlockEntry {
    int32_t block;
    int32_t slot;
    float weight;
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
