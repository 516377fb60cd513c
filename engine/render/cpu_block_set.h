// What renderViewCpu draws: the block streamer's slot array and its loaded-block
// list, in drawing order.
#pragma once

#include <cstdint>

#include "engine/render/block_streamer.h"

namespace kxr {

struct CpuBlockSet {
    const BlockSlot* slots = nullptr;
    int32_t slotCount = 0;
    const LoadedBlockEntry* loaded = nullptr;
    int32_t loadedCount = 0;
};

}  // namespace kxr
