// What renderViewCpu draws: the block streamer's slot array and its loaded-block
// list, in drawing order.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/render/block_streamer.h"

namespace kxr {

struct CpuBlockSet {
    const BlockSlot* slots = nullptr;
    int32_t slotCount = 0;
    const LoadedBlockEntry* loaded = nullptr;
    int32_t loadedCount = 0;
    // The workers' shared place in the frame's lists, zeroed before any of them
    // draws: each worker takes the next run of lists from it whenever it finishes
    // one, so a worker that meets the near, heavy lists does not hold up the
    // others. Null: worker k of n draws the lists k, k + n, ... of every tree.
    std::atomic<uint32_t>* nextRun = nullptr;
};

}  // namespace kxr
