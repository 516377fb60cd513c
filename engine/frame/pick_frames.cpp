#include "engine/frame/pick_frames.h"

#include <cstring>

#include "engine/base/engine_state.h"
#include "engine/base/view_page.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"

namespace kxr {

namespace {

struct RememberedFrame {
    bool valid = false;
    FrameForPick frame;
    FrameSource source;
};
RememberedFrame remembered[kViewPageCount];
// The frame handed out by the last frameForPick, which the caller reads.
FrameForPick served;

// The view as the drawing reads it: without the fields a frame does not draw with.
ProjectionImageData drawnPart(const ProjectionImageData& view) {
    ProjectionImageData v = view;
    v.contrast = 0;  // a pick draws with none; only the device's splat pipeline reads it
    v.frameSlice = nullptr;
    v.depthSlice = nullptr;
    v.rendered = 0;
    return v;
}

bool sameDrawing(const ProjectionImageData& a, const ProjectionImageData& b) {
    const ProjectionImageData x = drawnPart(a), y = drawnPart(b);
    return std::memcmp(&x, &y, sizeof x) == 0;
}

}  // namespace

FrameSource frameSourceOf(const BlockStreamer& streamer) {
    FrameSource source;
    source.commands = commandsPosted();
    const BlockStreamerGpu* context = streamer.gpus[0];
    if (!context || !streamer.table) return source;
    const std::vector<BlockSlot>& slots = streamer.table->slots;
    source.blocks.reserve(context->loaded.size());
    for (const LoadedBlockEntry& e : context->loaded) {
        const bool known = e.slot >= 0 && size_t(e.slot) < slots.size();
        source.blocks.push_back({e.slot, known ? slots[size_t(e.slot)].block : nullptr,
                                 known ? slots[size_t(e.slot)].flags : 0u});
    }
    return source;
}

void rememberFrameForPicks(const ProjectionImageData& view, FrameSource source, const uint32_t* flatDepth) {
    const int page = pageIndexOf(view);
    if (page < 0) return;
    remembered[page] = {true, {view, flatDepth}, std::move(source)};
}

const FrameForPick* frameForPick(const ProjectionImageData& view, BlockStreamer& streamer) {
    const int page = pageIndexOf(view);
    if (page < 0 || !remembered[page].valid) return nullptr;
    RememberedFrame frame = std::move(remembered[page]);
    remembered[page].valid = false;
    // The page's slices must still be those the frame was drawn into.
    ProjectionImageData slices = view;
    engine().viewPages[page].setViewSlices(slices);
    if (slices.depthSlice != frame.frame.view.depthSlice || !sameDrawing(view, frame.frame.view) ||
        commandsPosted() != frame.source.commands)
        return nullptr;
    streamer.lockAll();
    const bool sameBlocks = frameSourceOf(streamer).blocks == frame.source.blocks;
    streamer.unlockAll();
    if (!sameBlocks) return nullptr;
    served = frame.frame;
    return &served;
}

void forgetFramesForPicks() {
    for (RememberedFrame& frame : remembered) frame = RememberedFrame{};
}

}  // namespace kxr
