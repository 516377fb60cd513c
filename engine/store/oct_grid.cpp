// OctGrid: construction, destruction, copies, memory accounting, snapshots,
// channel slots and node marking.
#include "engine/store/oct_grid.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/store/oct_alloc.h"
#include "engine/store/point_channel.h"

namespace kxr {

namespace {

// Drops one reference through the channel's own release() and nulls the caller's slot through the
// reference parameter, so releasing the same slot again does nothing.
void releaseChannel(PointChannel*& c) {
    if (c) c->release();
    c = nullptr;
}

}  // namespace

// Entry k of stepUp doubles as the single-bit mask that isInner tests. The shifts are done
// unsigned because 1 << 31 does not fit a signed int: stepUp[3] is 8 and stepDown[3] is -8, while
// at k = 31 both tables hold the same bit pattern, 0x80000000.
void OctGrid::fillStepTables() {
    for (int k = 0; k < 32; ++k) {
        stepUp[k] = int32_t(uint32_t(1) << k);
        stepDown[k] = int32_t(uint32_t(0) - (uint32_t(1) << k));
    }
}

OctGrid::OctGrid(uint64_t points, uint32_t capacity, uint32_t lists_, bool keepOrder, bool compact_) {
    fillStepTables();
    compact = compact_;
    nodeCapacity = capacity;
    // The used length of the node array is taken as lastNode + 5 in clone, snapshot and
    // memorySize, so a capacity of 100 gives lastNode 95 and all 100 units count as used.
    lastNode = capacity > 5 ? capacity - 5 : 0;
    pointCount = points;
    listCount = lists_;
    if (lists_ > 0) {
        lists = octAlloc<GridListRecord>(lists_);
        listHandles = octAllocZeroed<GridC32Handle>(lists_);  // empty until fitted
    }
    // Full trees get about half as much room again, compact ones just 5 spare units: a capacity of
    // 100 allocates 151 or 105. The 64-bit arithmetic keeps 3 * capacity from wrapping.
    if (capacity > 0) nodes = octAlloc<GridC8>(compact ? uint64_t(capacity) + 5 : (3ull * capacity + 3) / 2);
    if (points > 0 && !compact) {
        g16 = octAlloc<G16Point>(points);
        if (keepOrder) {
            pointOrder = octAlloc<uint32_t>(points);
            // Starts as the identity, so entry i names the point's input position until something
            // reorders the points.
            for (uint64_t i = 0; i < points; ++i) pointOrder[i] = uint32_t(i);
        }
    }
}

OctGrid::~OctGrid() { destroy(); }

// Ownership decides the path: a borrowed copy only forgets its pointers, since freeing them would
// pull the arrays from under the source block. userPoints and colourFunction are freed on neither
// path, and the counts keep their old values.
void OctGrid::destroy() {
    if (!borrowed) {
        releaseChannel(channels[0]);
        releaseChannel(channels[1]);
        releaseChannel(channels[3]);
    }
    channels[0] = channels[1] = channels[3] = nullptr;
    if (borrowed) {
        // Everything else belongs to the source block.
        channels[2] = nullptr;
        markTotals = markCounters = nullptr;
        g16 = nullptr;
        g11 = nullptr;
        g5 = nullptr;
        g5ZBits = nullptr;
        rebasedListHandles = nullptr;
        worldPoints = nullptr;
        gridPoints = nullptr;
        nodes = savedNodes = nullptr;
        pointOrder = nullptr;
        lists = savedLists = nullptr;
        listHandles = nullptr;
        listWords = nullptr;
        return;
    }
    path.clear();
    releaseChannel(channels[2]);
    octFree(markTotals);
    octFree(markCounters);
    octFree(g16);
    octFree(g11);
    octFree(g5);
    octFree(g5ZBits);
    octFree(rebasedListHandles);
    octFree(worldPoints);
    octFree(gridPoints);
    octFree(nodes);
    octFree(savedNodes);
    savedNodeUnits = 0;
    octFree(pointOrder);
    octFree(lists);
    octFree(savedLists);
    octFree(listHandles);
    octFree(listWords);
}

// Overwrites the target's pointers without freeing them, so the target must own nothing yet; both
// callers pass a new block. The borrowed flag, copyMarker and borrowedCopyLink are left out, which
// lets the caller settle who owns the arrays. A new array field needs matching entries here and in
// clone, destroy and memorySize.
void OctGrid::shallowCopyInto(OctGrid& c) const {
    c.pointSpacing = pointSpacing;
    std::memcpy(c.stepUp, stepUp, sizeof stepUp);
    std::memcpy(c.stepDown, stepDown, sizeof stepDown);
    c.markTotals = markTotals;
    c.markCounters = markCounters;
    c.root = root;
    c.savedRoot = savedRoot;
    c.g16 = g16;
    c.g11 = g11;
    c.g5 = g5;
    c.g5ZBits = g5ZBits;
    std::memcpy(c.channels, channels, sizeof channels);
    c.rebasedListHandles = rebasedListHandles;
    c.worldPoints = worldPoints;
    c.gridPoints = gridPoints;
    c.userPoints = userPoints;
    c.colourFunction = colourFunction;
    c.compact = compact;
    std::memcpy(c.levelFraction, levelFraction, sizeof levelFraction);
    std::memcpy(c.levelLeafCount, levelLeafCount, sizeof levelLeafCount);
    std::memcpy(c.levelSpacingVolume, levelSpacingVolume, sizeof levelSpacingVolume);
    c.pointCount = pointCount;
    c.g11Count = g11Count;
    c.g5Count = g5Count;
    c.listLevel = listLevel;
    c.minLevel = minLevel;
    c.densityThreshold = densityThreshold;
    c.nodes = nodes;
    c.savedNodes = savedNodes;
    c.savedNodeUnits = savedNodeUnits;
    c.pointOrder = pointOrder;
    c.orderLoaded = orderLoaded;
    c.nodeCapacity = nodeCapacity;
    c.lastNode = lastNode;
    c.summary = summary;
    c.path = path;
    c.lists = lists;
    c.savedLists = savedLists;
    c.listHandles = listHandles;
    c.listWords = listWords;
    c.listCount = listCount;
    c.savedListCount = savedListCount;
    c.version = version;
}

// The shallow copy brings the scalars first, then each shared pointer is replaced by a duplicate.
// borrowed stays false, so the clone frees its own arrays; userPoints and colourFunction remain
// shared with the source.
OctGrid* OctGrid::clone() const {
    auto* c = new OctGrid();
    shallowCopyInto(*c);
    // Every owned array duplicated with its own length.
    const uint64_t units = uint64_t(lastNode) + 5;
    c->nodes = octCopy(nodes, units);
    c->savedNodes = octCopy(savedNodes, savedNodeUnits);
    c->markTotals = octCopy(markTotals, units);
    c->markCounters = octCopy(markCounters, units);
    c->lists = octCopy(lists, listCount);
    c->listWords = octCopy(listWords, listCount);
    c->savedLists = octCopy(savedLists, savedListCount);
    c->listHandles = octCopy(listHandles, listCount);
    c->rebasedListHandles = octCopy(rebasedListHandles, listCount);
    // Only points not packed as G11 or G5 are still here: 1000 points with 600 in G11 and 300 in
    // G5 leave 100 to copy.
    c->g16 = octCopy(g16, g16Count());
    c->g11 = octCopy(g11, g11Count);
    c->g5 = octCopy(g5, g5Count);
    // One bit per G5 point, rounded up to whole bytes: 9 points take 2 bytes.
    c->g5ZBits = octCopy(g5ZBits, (g5Count + 7) / 8);
    c->pointOrder = octCopy(pointOrder, pointCount);
    c->gridPoints = octCopy(gridPoints, pointCount);
    c->worldPoints = octCopy(worldPoints, pointCount);
    for (int s = 0; s < 4; ++s) c->channels[s] = channels[s] ? channels[s]->duplicate().release() : nullptr;
    c->nodeCapacity = nodes ? uint32_t(units) : 0;  // the copy holds exactly the used units
    return c;
}

// The copy keeps the pointers and counts as they are at this moment. Anything that replaces an
// array of this block, such as snapshot or destroy, leaves the copy pointing at freed memory, so
// it must not run while the copy is in use. borrowedCopyLink remembers only the latest copy and
// does not delete it.
OctGrid* OctGrid::borrowedCopy() {
    auto* c = new OctGrid();
    shallowCopyInto(*c);
    c->borrowed = true;
    c->copyMarker = 1;
    borrowedCopyLink = c;
    return c;
}

// A borrowed copy counts just its record, so shared arrays are not counted twice. Nodes are
// counted by used units, not by nodeCapacity, which leaves spare room out of the figure.
uint64_t OctGrid::memorySize() const {
    uint64_t bytes = kRecordBytes;
    if (borrowed) return bytes;
    for (const PointChannel* c : channels)
        if (c) bytes += kChannelRecordBytes + c->width * c->count;
    bytes += path.size() * 2;
    const uint64_t units = uint64_t(lastNode) + 5;
    if (nodes) bytes += units * sizeof(GridC8);
    if (savedNodes) bytes += uint64_t(savedNodeUnits) * sizeof(GridC8);
    if (lists) bytes += uint64_t(listCount) * sizeof(GridListRecord);
    if (savedLists) bytes += uint64_t(savedListCount) * sizeof(GridListRecord);
    if (listHandles) bytes += uint64_t(listCount) * sizeof(GridC32Handle);
    if (listWords) bytes += uint64_t(listCount) * 4;
    if (rebasedListHandles) bytes += uint64_t(listCount) * sizeof(GridC32Handle);
    if (g16) bytes += g16Count() * 6;
    if (g11) bytes += g11Count * 4;
    if (g5) bytes += g5Count * 2 + (g5Count + 7) / 8;
    if (pointOrder) bytes += pointCount * 4;
    if (markTotals) bytes += units * 4;
    if (markCounters) bytes += units * 4;
    if (worldPoints) bytes += pointCount * 24;
    if (gridPoints) bytes += pointCount * 12;
    return bytes;
}

void OctGrid::setFileName(const wchar_t* newPath) { path = newPath ? newPath : L""; }

// Replaces any earlier snapshot. The lengths are stored with the copies because lastNode and
// listCount may change afterwards, and clone and memorySize size the saved arrays by them.
void OctGrid::snapshot() {
    octFree(savedNodes);
    octFree(savedLists);
    savedNodeUnits = lastNode + 5;
    savedNodes = octCopy(nodes, savedNodeUnits);
    savedLists = octCopy(lists, listCount);
    savedListCount = listCount;
    savedRoot = root;
}

// The block takes over the caller's references without adding its own: an owning block releases
// them in detachChannels or destroy. Slot 3 is left empty.
bool OctGrid::attachChannels(PointChannel* a, PointChannel* b) {
    detachChannels();
    channels[0] = a;
    channels[1] = b;
    return true;
}

// Slot 2 is left alone and lives until destroy. A borrowed copy clears its slots without
// releasing, since the references belong to the source.
void OctGrid::detachChannels() {
    if (!borrowed) {
        releaseChannel(channels[0]);
        releaseChannel(channels[1]);
        releaseChannel(channels[3]);
    }
    channels[0] = channels[1] = channels[3] = nullptr;
}

GridC32Handle OctGrid::wholeTreeHandle() const {
    // Zero initialisation also supplies the root's origin of 0.
    GridC32Handle h{};
    h.flags = 0x7E;  // level 31, flag A
    h.setCount(pointCount);
    h.g11Count = uint32_t(g11Count);
    h.g5Count = uint32_t(g5Count);
    return h;
}

// Adds up the amounts marked on a node and sets flag B once they reach its total; taking an amount
// away from a full node clears it. Nodes with a total of 0 keep their flag, yet still widen the
// lowest/highest range. That range is updated without atomics, so threads marking together each
// need their own pair.
void OctGrid::markNode(uint32_t* lowest, uint32_t* highest, uint32_t node, uint32_t amount, bool add) {
    if (markTotals && markCounters && markTotals[node] != 0) {
        std::atomic_ref<uint32_t> counter(markCounters[node]);
        const uint32_t total = markTotals[node];
        // Markers on other threads may flip the same flag at the same time.
        std::atomic_ref<uint32_t> word0(nodeAt(node)->word0);
        if (add) {
            // fetch_add returns the value before the addition, so the amount is added again for
            // the test. With a total of 100, marks of 60 and 40 give 60, then 100, and only the
            // second sets the flag. The atomic or leaves the other bits of word 0 intact.
            if (counter.fetch_add(amount) + amount == total) word0.fetch_or(NodeWord::kFlagB);
        } else {
            // Here the value before the subtraction is the one wanted: the flag goes only when the
            // node was full until now, so going from 100 to 60 clears it and from 60 to 20 does
            // not touch it.
            if (counter.fetch_sub(amount) == total) word0.fetch_and(~NodeWord::kFlagB);
        }
    }
    if (node < *lowest) *lowest = node;
    if (node > *highest) *highest = node;
}

int32_t treeListCount(const OctGrid* tree) { return tree ? int32_t(tree->listCount) : 0; }
double treeScaleX(const OctGrid* tree) { return tree ? tree->summary.scaleX : 1.0; }
uint64_t treeMemorySize(const OctGrid* tree) { return tree ? tree->memorySize() : 0; }

void freeTreeCoordinates(OctGrid* tree) {
    if (!tree) return;
    std::free(tree->worldPoints);
    std::free(tree->gridPoints);
    // destroy also frees these two arrays, so a pointer left set here would be freed twice;
    // memorySize likewise stops counting them once they are null.
    tree->worldPoints = nullptr;
    tree->gridPoints = nullptr;
}

}  // namespace kxr
