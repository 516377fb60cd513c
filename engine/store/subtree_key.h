// SubtreeKey: the compact shape of a block, the occupancy of the upper levels of
// its octree as one child-mask byte per cell in depth-first pre-order, with the
// origin and level of the cell it was built from. Stored as text in the project's
// shape file; walked by the block streamer to rate blocks for a view.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/base/view_record.h"
#include "engine/store/oct_grid.h"

namespace kxr {

struct SubtreeKey {
    // Walk state of one cell.
    struct State {
        uint32_t level = 31;
        uint32_t offset = 0;
        int32_t x = 0, y = 0, z = 0;
        bool emptyOwnByte = false;  // the cell's own byte is a zero byte
    };
    // Called for every child cell met: its centre and level.
    using Visitor = std::function<void(const Point3Di& centre, uint32_t level)>;

    // Bits 0-4 the key level, 5-9 the depth, 10-31 the byte count.
    uint32_t packed = 0;
    int32_t x = 0, y = 0, z = 0;
    std::vector<uint8_t> masks;

    uint32_t keyLevel() const { return packed & 0x1F; }
    uint32_t depth() const { return (packed >> 5) & 0x1F; }
    uint32_t byteCount() const { return packed >> 10; }
    // The key level less the depth, at most 30 (a key of depth 0 still has the
    // bytes of the root's children).
    uint32_t stopLevel() const;

    // Builds the key of a cell of block (normally its root) down to wanted levels;
    // finest: the finest level of a cell with points under cell (OctGrid::finestLevel),
    // when the caller knows it.
    void build(const OctGrid& block, const GridC32Handle& cell, uint32_t wantedDepth);
    void build(const OctGrid& block, const GridC32Handle& cell, uint32_t wantedDepth, uint32_t finest);
    static void countNodes(const OctGrid& block, uint32_t* count, const GridC32Handle& cell, uint32_t stopLevel);
    void fillMasks(const OctGrid& block, uint32_t* cursor, const GridC32Handle& cell, uint32_t stopLevel);

    // "%02x%08x%08x%08x" (level, origin) then "%02x" per byte: 26 + 2 x byte count
    // characters and a terminator; buffer must hold them.
    wchar_t* toText(wchar_t* buffer) const;

    State startState() const;
    // Visits the children of the state's cell and below; returns the bytes consumed.
    uint32_t walk(const Visitor& visitor, const State& state) const;
    bool stepState(State* child, const State& parent, int k, uint32_t p) const;
};

// The visitor with which the block streamer rates how much of a block the view
// would show: cells of the rated level near the view point or on screen add to
// the priority of their level, the more the closer and the nearer the centre.
struct ProjectedPriority {
    uint32_t visited[32] = {};
    uint32_t rated[32] = {};
    Point3Di viewPoint{};  // grid units
    uint32_t ratedLevel = 0;
    double sizeFactor = 1.0;
    const ProjectionImageData* view = nullptr;
    double priority[32] = {};
};

void projectedPriority(ProjectedPriority& record, const Point3Di& centre, uint32_t level);

}  // namespace kxr
