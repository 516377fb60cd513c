// The frames a pick may read instead of drawing its view again (CPU mode). A pick
// needs the depth map of its view: the first pick after a frame drew the view once
// more for it, at the cost of a frame. A frame that kxrSetView drew is remembered
// with what it was drawn from, and the first pick after it reads its depth map
// when nothing that decides the depth map has changed since: the view record (but
// for what the drawing does not read: the contrast, the slice pointers and the
// rendered flag), the loaded blocks, and the engine's other work (any worker command
// posted since, such as an update pass or an edit, makes the pick draw again). A
// pick draws without contrast, which shades the depth of a finished frame's discs:
// such a frame keeps its discs' flat depth words too, and the pick reads those.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/view_record.h"

namespace kxr {

struct BlockStreamer;
class OctGrid;

// What a CPU frame was drawn from.
struct FrameSource {
    struct Block {
        int32_t slot;
        const OctGrid* grid;
        uint32_t flags;
        bool operator==(const Block&) const = default;
    };
    uint64_t commands = 0;      // worker commands posted until the frame was drawn
    std::vector<Block> blocks;  // the loaded-block list as drawn, with each slot's block
};

// The source of a frame drawn now; the caller holds the streamer's locks.
FrameSource frameSourceOf(const BlockStreamer& streamer);

// A frame as a pick reads it: the view as kxrSetView handed it back (its depth
// planes), and the depth words a pick reads; null: the page's own.
struct FrameForPick {
    ProjectionImageData view{};
    const uint32_t* depth = nullptr;
};

// Remembers a frame of the view's page for the picks: the view as kxrSetView hands
// it back, what the frame was drawn from, and its flat disc depth words when its
// own are shaded (flatDepthOf).
void rememberFrameForPicks(const ProjectionImageData& view, FrameSource source, const uint32_t* flatDepth);

// The remembered frame of the view's page when its depth map is the one a pick of
// this view would draw (takes the streamer's locks to compare its blocks); null
// otherwise. The frame serves one pick: it is forgotten here.
const FrameForPick* frameForPick(const ProjectionImageData& view, BlockStreamer& streamer);

// Forgets every frame remembered for picks: the next pick of each page draws its
// view again.
void forgetFramesForPicks();

}  // namespace kxr
