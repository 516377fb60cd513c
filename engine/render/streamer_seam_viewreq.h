// MERGE SEAM (viewreq -> loadstream): the least of the block streamer that the view
// requests and the render/update commands need to compile and to be tested before
// the block streamer arrives, with the names and types of
// engine/render/block_streamer.h; the slot records are those of the CPU renderer's
// stand-in (streamer_seam_cpurender.h). The lead replaces this file with that header
// at merge; the callers keep their calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/core/view_record.h"
#include "engine/render/streamer_seam_cpurender.h"
#include "platform/threads.h"

namespace kxr {

struct BlockStreamerGpu {
    plat::Mutex mutex;
    int32_t deviceIndex = 0;
    int32_t channelId = 0;
    std::atomic<uint8_t> updateFlag{0};  // new blocks or images since the last update pass
    std::vector<LoadedBlockEntry> loaded;
};

struct BlockSlotTable {
    plat::Mutex mutex;
    std::vector<BlockSlot> slots;
    uint32_t blockCount = 0;
};

constexpr int kMaxGpuContexts = 2;

struct BlockStreamer {
    plat::Mutex viewMutex;
    BlockSlotTable* table = nullptr;
    ProjectionImageData view{};
    std::atomic<uint32_t> gpuCount{0};
    BlockStreamerGpu* gpus[kMaxGpuContexts] = {};
    std::atomic<uint8_t> viewSet{0};
    uint32_t blockCount = 0;

    // Waits for every context mutex in index order, then the table mutex; returns
    // the slot array with all of them held. unlockAll releases them.
    BlockSlot* lockAll();
    void unlockAll();
    // Copies the view under the view mutex and marks the view as set.
    void setView(const ProjectionImageData* v);
    // The render worker's update step: clears context 0's update flag.
    bool acknowledgeUpdate();
    // Every context: update flag 0, channel id stored.
    void resetGpuContexts(int32_t channel);
};

}  // namespace kxr
