// MERGE SEAM (viewreq -> loadstream): the least of the block streamer that the view
// requests and the render/update commands need to compile and to be tested before
// the block streamer arrives. Field names and widths follow the streamer's data
// model; the lead replaces this file with engine/render/block_streamer.h at merge.
#pragma once

#include <cstdint>

#include "engine/core/view_record.h"
#include "platform/threads.h"

namespace kxr {

struct OctGrid;

// Bits of BlockSlot::flags.
inline constexpr uint32_t kSlotLoaded = 1u << 0;
inline constexpr uint32_t kSlotPlaced = 1u << 1;
inline constexpr uint32_t kSlotOnDevice = 1u << 2;

struct BlockSlot {
    uint32_t flags = 0;
    int32_t gpuIndex = 0;
    float priority = 0.0f;
    OctGrid* block = nullptr;
    uint8_t gpuPart[88] = {};
};

struct BlockSlotTable {
    plat::Mutex mutex;
    BlockSlot* slots = nullptr;
    uint32_t blockCount = 0;
};

// One entry of a context's loaded-block list.
struct LoadedBlockEntry {
    int32_t prioritySlot;
    int32_t storedSlot;
    float mark;
};

struct BlockStreamerGpu {
    plat::Mutex mutex;
    LoadedBlockEntry* loadedList = nullptr;
    int32_t loadedCount = 0;
    int16_t channel = 0;
    uint8_t updated = 0;  // new blocks or images since the last update pass
    uint8_t cpuMode = 0;

    // Rebuilds the loaded-block list from the slots, in priority order.
    bool resetLoadedList();
};

struct BlockStreamer {
    plat::Mutex viewMutex;
    BlockSlotTable* slotTable = nullptr;
    ProjectionImageData view{};
    uint32_t gpuCount = 0;
    BlockStreamerGpu* gpus[2] = {nullptr, nullptr};
    uint8_t viewSet = 0;
    uint32_t blockCount = 0;

    // Waits for every context mutex in index order, then the table mutex; returns
    // the slot array with all of them held.
    BlockSlot* lockAll();
    // Copies the view under the view mutex and marks the view as set.
    void setView(const ProjectionImageData* v);
    // Every context: update flag 0, channel id stored.
    void resetGpuContexts(int channel);
};

}  // namespace kxr
