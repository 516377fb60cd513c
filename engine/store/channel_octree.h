// The channel operations that work on a whole octree block: histograms over a tree's
// lists, group states from the block's class channel, and the visibility mask of
// splat channels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/channel_histogram.h"
#include "engine/base/class_mask.h"

namespace kxr {

class OctGrid;

// The loaded project's com tree (the engine's projectTree): the path of its ".oct"
// file and what the histogram builders read of it. Empty while no project is
// loaded. Its channels are not part of it: a Set Channel replaces them on worker 0
// (exports read the copy worker 0 publishes, engine/store/project_view.h).
struct ComTreeView {
    std::wstring treePath;
    std::shared_ptr<const HistogramTreeSource> treeSource;
};
ComTreeView comTreeView();

// What the histogram builders read of a tree: its node units in array order and the
// node index of every leaf under each list's cell, the lists run on the list worker
// pool. The grid must outlive the source.
HistogramTreeSource histogramSourceOf(OctGrid& grid);

// Sets the state bits of the block's display channel (slot 0, a group channel) from
// its class channel (slot 2). Nothing happens without both.
void setGroupStatesFromClassMasks(OctGrid& block, bool reset);

// Byte 15 of every channel 50 value of slot 0 := mask[order[i]], the order index
// loaded from the block's tree file first when the block does not hold it.
void applyVisibilityMask(OctGrid& block, const uint8_t* mask, uint64_t maskCount);

// Removes from a (non-compact) block every point whose class (slot 2's byte) is not in
// the engine's channelClassMask: the kept points move up in order in their arrays, the
// counts of every leaf, node and the block shrink, the channels of slots 0, 1 and 3
// keep the values of the kept points, and the lists are rebuilt. With keptIndices,
// receives the old index of every kept point in order. False (nothing changed) for a
// compact block, a block without a class channel or without memory.
bool compactByMask(OctGrid& block, std::vector<uint32_t>* keptIndices);
// The same with the classes of mask kept (threads that need another subset pass their
// own mask rather than change the engine's, which renderers and streamers read).
bool compactByMask(OctGrid& block, std::vector<uint32_t>* keptIndices, const ClassificationMask256& mask);

}  // namespace kxr
