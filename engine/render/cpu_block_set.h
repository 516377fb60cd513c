// What renderViewCpu draws: the block streamer's slot array and its loaded-block
// list, in drawing order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "engine/render/block_streamer.h"

namespace kxr {

// The frame words of the CPU frames one group of render workers draws, one frame
// at a time (see colourViewCpu): a word per pixel, kept from frame to frame. The
// colour pass clears the word of each drawn pixel as it reads it (the others hold
// the far depth already), so once every worker has coloured a frame its words are
// clear for the next one, and clearViewDataCpu leaves them.
class CpuFrameWords {
public:
    // The words of a frame of `count` pixels (null when there is no memory for
    // them). Every worker of a frame asks for the same count, and the first to ask
    // grows the store when it is too small, so all of them get the same answer.
    // `clear`, when given, tells whether the first `count` words hold the far depth.
    uint64_t* wordsFor(size_t count, bool* clear = nullptr);
    // Called by one worker of a frame of `count` pixels once every worker has drawn
    // it (and so asked whether its words were clear), before the colour pass clears
    // them: the first `count` words are clear for the next frame.
    void colouring(size_t count);

private:
    struct Free {
        void operator()(uint64_t* p) const { std::free(p); }
    };
    std::mutex mutex_;
    std::unique_ptr<uint64_t[], Free> words_;
    size_t capacity_ = 0;
    size_t clear_ = 0;           // words [0, clear_) hold the far depth
    size_t refused_ = SIZE_MAX;  // the smallest count no words could be had for
};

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
    // Where the workers keep a mono frame's depths and point references while they
    // draw, so that each pixel is coloured once afterwards (colourViewCpu). Null:
    // points are coloured while they are drawn.
    CpuFrameWords* frameWords = nullptr;
};

}  // namespace kxr
