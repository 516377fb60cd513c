// OctGrid lists (cutting the tree by subtree height or by size), level
// statistics with the point-spacing estimate, and compaction of a full tree into
// the compact node kinds.
#include "engine/store/oct_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/store/oct_alloc.h"
#include "platform/log.h"

namespace kxr {

namespace {

GridListRecord listRecord(const GridC32Handle& c, int octant, uint32_t height) {
    GridListRecord r{};
    r.x = c.x;
    r.y = c.y;
    r.z = c.z;
    r.nodeRef = (c.node << 1) | (c.leaf() ? 1u : 0u);
    r.bits = GridListRecord::pack(c.leaf() ? 0 : height, c.firstPoint(), c.level(), uint32_t(octant));
    r.g11Offset = c.g11Offset;
    r.g5Offset = c.g5Offset;
    return r;
}

}  // namespace

uint32_t OctGrid::computeHeights(const GridC32Handle& cell, uint8_t* heights) const {
    uint32_t finest = cell.level();
    GridC32Handle children[8];
    getChildrenAny(children, cell);
    for (const GridC32Handle& c : children) {
        if (c.count() == 0) continue;
        const uint32_t l = c.leaf() ? c.level() : computeHeights(c, heights);
        finest = std::min(finest, l);
    }
    heights[cell.node] = uint8_t(cell.level() - finest);
    return finest;
}

uint32_t OctGrid::countLists(const GridC32Handle& cell, uint32_t height, const uint8_t* heights) const {
    uint32_t count = 0;
    GridC32Handle children[8];
    getChildrenAny(children, cell);
    for (const GridC32Handle& c : children) {
        if (c.count() == 0) continue;
        if (c.leaf() || heights[c.node] <= height)
            ++count;
        else
            count += countLists(c, height, heights);
    }
    return count;
}

uint32_t OctGrid::fillLists(const GridC32Handle& cell, uint32_t height, const uint8_t* heights, uint32_t next) {
    GridC32Handle children[8];
    getChildrenAny(children, cell);
    for (int k = 0; k < 8; ++k) {
        const GridC32Handle& c = children[k];
        if (c.count() == 0) continue;
        if (c.leaf() || heights[c.node] <= height) {
            if (c.node > lastNode) plat::logPrintf("Error at List Creation");
            lists[next++] = listRecord(c, k, heights[c.node]);
        } else {
            next = fillLists(c, height, heights, next);
        }
    }
    return next;
}

uint32_t OctGrid::createLists(uint32_t wanted, uint32_t height) {
    if (compact) {
        resetRoot();
        std::memset(levelFraction, 0, sizeof levelFraction);
        std::memset(levelLeafCount, 0, sizeof levelLeafCount);
        std::memset(levelSpacingVolume, 0, sizeof levelSpacingVolume);
        accumulateLevelStatistics(root);
    } else if (pointCount == 0 || !nodes) {
        std::free(lists);
        lists = octAlloc<GridListRecord>(1);
        listCount = 0;
        return 0;
    }
    std::vector<uint8_t> heights(uint64_t(lastNode) + 5, 0);
    computeHeights(root, heights.data());
    uint32_t chosen = height;
    if (countLists(root, height, heights.data()) < wanted) {
        chosen = height >= 1 ? height - 1 : 0;
        if (countLists(root, chosen, heights.data()) < wanted) chosen = height >= 2 ? height - 2 : 0;
    }
    const uint32_t count = countLists(root, chosen, heights.data());
    std::free(lists);
    std::free(listHandles);
    std::free(listWords);
    listWords = nullptr;
    lists = octAlloc<GridListRecord>(count);
    // The handles are made empty (no cell, no fitted plane): the plane fit fills
    // them as a block loads, and compactTree renames the nodes they name.
    listHandles = octAllocZeroed<GridC32Handle>(count);
    listCount = count;
    fillLists(root, chosen, heights.data(), 0);
    for (uint32_t i = 0; i < count; ++i)
        if (lists[i].height() > chosen) plat::logPrintf("L!");
    return count;
}

uint32_t OctGrid::countListsBySize(uint64_t* levelSum, const GridC32Handle& cell, uint64_t size) const {
    if (cell.leaf()) return 0;
    uint32_t count = 0;
    GridC32Handle children[8];
    getChildrenAny(children, cell);
    for (const GridC32Handle& c : children) {
        if (c.count() == 0) continue;
        if (c.leaf() || (c.count() <= size && c.level() > minLevel)) {
            ++count;
            *levelSum += c.level();
        } else {
            count += countListsBySize(levelSum, c, size);
        }
    }
    return count;
}

uint32_t OctGrid::fillListsBySize(const GridC32Handle& cell, uint64_t size, uint32_t next) {
    if (cell.leaf()) {
        plat::logPrintf("ERRORLargeList");
        return next;
    }
    GridC32Handle children[8];
    getChildrenAny(children, cell);
    for (int k = 0; k < 8; ++k) {
        const GridC32Handle& c = children[k];
        if (c.count() == 0) continue;
        if (c.leaf() || (c.count() <= size && c.level() > minLevel))
            lists[next++] = listRecord(c, k, 0);
        else
            next = fillListsBySize(c, size, next);
    }
    return next;
}

uint32_t OctGrid::createListsBySize(uint32_t limit) {
    static constexpr uint64_t kSizes[16] = {256000000, 128000000, 67108864, 33554432, 16777216, 8388608,
                                            4194304,   2097152,   1048576,  524288,   262144,   131072,
                                            65536,     32768,     16386,    8192};
    uint64_t size = kSizes[0];
    for (int i = 0; i < 16; ++i) {
        size = kSizes[i];
        uint64_t levelSum = 0;
        const uint32_t d = countListsBySize(&levelSum, root, size);
        const double m = d ? double(levelSum) / d : 0.0;
        const bool goOn = d < 5001 || (!compact ? ((m > listLevel + 1 || i < 6) && d < 10001) : limit >= d);
        if (!goOn) break;
    }
    uint64_t levelSum = 0;
    const uint32_t count = countListsBySize(&levelSum, root, size);
    std::free(lists);
    lists = octAlloc<GridListRecord>(count);
    listCount = count;
    fillListsBySize(root, size, 0);
    return count;
}

OctGrid::SpacingPath OctGrid::spacingPathInto(const SpacingPath& path, uint32_t level, uint64_t cellCount,
                                              uint64_t count) {
    return double(cellCount) >= kSpacingCellPoints ? SpacingPath{level, cellCount, count} : path;
}

double OctGrid::leafSpacingVolume(const SpacingPath& path, uint32_t level, uint64_t cellCount, uint64_t count) {
    if (count == 0) return 0;
    // The two counts that bound kSpacingCellPoints: the leaf's cell's and the leaf's
    // when either holds as many (the size then lies within the leaf) or none on the
    // path does, else the path's.
    SpacingPath pair = spacingPathInto(path, level, cellCount, count);
    if (pair.above == 0 || double(count) >= kSpacingCellPoints) pair = {level, cellCount, count};
    // Points grow by 2^d a level, d from 1 (a line) to 3 (a volume).
    const double d = std::clamp(std::log2(double(pair.above) / double(pair.below)), 1.0, 3.0);
    const double size = std::ldexp(1.0, int(pair.level)) * std::pow(kSpacingCellPoints / double(pair.below), 1.0 / d);
    return double(count) * size * size * size / kSpacingCellPoints;
}

void OctGrid::accumulateLevelStatistics(const GridC32Handle& cell) { accumulateLevelStatistics(cell, SpacingPath{}); }

void OctGrid::accumulateLevelStatistics(const GridC32Handle& cell, const SpacingPath& path) {
    GridC32Handle children[8];
    getChildrenCompact(children, cell);
    const uint32_t level = cell.level();
    for (const GridC32Handle& c : children) {
        if (c.count() == 0) continue;
        if (statisticsLeaf(level, c)) {
            levelFraction[level] += pointCount ? double(c.count()) / double(pointCount) : 0.0;
            levelLeafCount[level] += 1;
            levelSpacingVolume[level] += leafSpacingVolume(path, level, cell.count(), c.count());
        } else {
            accumulateLevelStatistics(c, spacingPathInto(path, level, cell.count(), c.count()));
        }
    }
}

namespace {

constexpr double kSpacingCap = 40.96;

}  // namespace

double OctGrid::typicalPointVolume() const {
    double s = 0;
    double volume = 0;
    for (int level = 1; level <= 31; ++level) {
        s += levelFraction[level];
        volume += levelSpacingVolume[level];
        if (s >= 0.5) break;
    }
    return volume / (double(pointCount) * s) * summary.scaleX * summary.scaleX * summary.scaleX;
}

float OctGrid::estimatePointSpacing() {
    // The typical point's volume (typicalPointVolume) as a cube's side, times 1.24 (a
    // point's reach).
    // The cap is a length of the world (4096 units of a centimetre grid), so that
    // the same points get the same spacing, and draw alike, whatever their grid's
    // unit: 4096 units of a 0.1 mm grid capped a sparse ground's spacing at 0.41 m
    // and drew its points as dots where a centimetre grid drew discs.
    const double cap = kSpacingCap;
    double spacing = std::cbrt(typicalPointVolume() * 1.909307875894988);
    if (!(spacing < cap)) spacing = cap;
    pointSpacing = float(spacing);
    return pointSpacing;
}

double OctGrid::estimatePointDensity() const {
    // The density of the cells the spacing measures: kSpacingCellPoints points in a
    // cube of as many times the typical point's volume, over its face.
    const double volume = typicalPointVolume();
    if (!(volume > 0) || !std::isfinite(volume)) return 0.0;  // no statistics: no density
    const double side = std::cbrt(kSpacingCellPoints * volume);
    return kSpacingCellPoints / (side * side);
}

// ---- compaction ----------------------------------------------------------------

namespace {

constexpr uint8_t kLeafBelow65535 = 1;
constexpr uint8_t kNearBelow163835 = 2;
constexpr uint8_t kLeafBelow255 = 4;
constexpr uint8_t kNearBelow1270 = 8;

}  // namespace

uint64_t OctGrid::classifyNodes(uint32_t node, uint8_t* classes) {
    FullNode& n = nodeAt(node)->full;
    n.g11Count = 0;
    n.word0 &= ~(0xFFu << NodeWord::kG11HighShift);
    uint64_t largest = 0;
    uint32_t farthest = 0;
    for (int k = 0; k < 8; ++k) {
        if (isInner(nodeAt(node), k)) {
            const uint32_t e = nodeAt(node)->full.entry[k];
            farthest = std::max(farthest, e);
            largest = std::max(largest, classifyNodes(node + e, classes));
        } else {
            const FullNode& f = nodeAt(node)->full;
            largest = std::max(largest, (uint64_t(f.leafHigh[k]) << 32) | f.entry[k]);
        }
    }
    uint8_t cls = 0;
    if (largest < 65535) {
        cls |= kLeafBelow65535;
        if (largest < 255) cls |= kLeafBelow255;
    }
    if (farthest <= 163834) cls |= kNearBelow163835;
    if (farthest < 1270) cls |= kNearBelow1270;
    if (node / 5 > lastNode)
        plat::logPrintf("OverFlow");
    else
        classes[node / 5] = node == 0 ? 0 : cls;
    return largest;
}

uint32_t OctGrid::compactSizes(uint32_t node, const uint8_t* classes, uint32_t* ownSize,
                               uint32_t* subtreeSize) const {
    const NodeView* n = nodeAt(node);
    uint32_t children = 0;   // subtree units of the inner children
    uint32_t farthest = 0;   // the largest compact distance, less the node's own size
    for (int k = 0; k < 8; ++k) {
        if (!isInner(n, k)) continue;
        farthest = children;
        children += compactSizes(node + n->full.entry[k], classes, ownSize, subtreeSize);
    }
    const uint64_t count = countOf(n);
    const uint8_t cls = classes[node / 5];
    uint32_t own = 5;
    if (node != 0 && count <= 2046 && (cls & kLeafBelow255) && (cls & kNearBelow1270) && farthest + 1 <= 255)
        own = 1;
    else if (node != 0 && count < 0xFFFFFFFFull && (cls & kLeafBelow65535) && (cls & kNearBelow163835) &&
             farthest + 2 <= 65535)
        own = 2;
    ownSize[node / 5] = own;
    subtreeSize[node / 5] = own + children;
    return own + children;
}

void OctGrid::compactTree() {
    if (!nodes) return;
    // A tree compacted before holds smaller node kinds whose entries are compact
    // distances: compacting it again would read them as full nodes. A compact tree
    // made of full nodes only has the full layout, so there is nothing to redo.
    bool compacted = false;
    walkNodes([&](uint64_t, uint32_t index, bool) {
        compacted = compacted || nodeKind(nodeAt(index)) != 2;
        return 0u;
    });
    if (compacted) return;
    resetRoot();
    const uint32_t used = gridStart(root, nullptr);
    const uint32_t n = used / 5;
    if (!compact && pointCount == 0) return;
    std::vector<uint8_t> classes(n + 1, 0);
    std::vector<uint32_t> own(n + 1, 5), subtree(n + 1, 5);
    classifyNodes(0, classes.data());
    compactSizes(0, classes.data(), own.data(), subtree.data());

    uint32_t out = 0;
    std::vector<uint32_t> moved(n + 1, 0);  // the compact index of each full node
    for (uint32_t index = 0; index < used; index += 5) {
        const FullNode f = nodeAt(index)->full;  // read whole before writing over it
        const uint32_t size = own[index / 5];
        moved[index / 5] = out;
        uint32_t distance[8] = {};
        uint32_t run = size;
        for (int k = 0; k < 8; ++k)
            if ((f.word0 >> (NodeWord::kMaskShift + k)) & 1u) {
                distance[k] = run;
                run += subtree[(index + f.entry[k]) / 5];
            }
        const uint32_t mask = f.word0 & NodeWord::kMaskBits;
        const uint32_t meanBits = (uint32_t(f.meanZ >> 5) << NodeWord::kMeanBitsShift) |
                                  (uint32_t(f.meanY >> 5) << (NodeWord::kMeanBitsShift + 3)) |
                                  (uint32_t(f.meanX >> 5) << (NodeWord::kMeanBitsShift + 6));
        const uint64_t count = (uint64_t((f.word0 >> NodeWord::kCountHighShift) & 0xFF) << 32) | f.count;
        NodeView* w = nodeAt(out);
        auto isInnerK = [&](int k) { return ((f.word0 >> (NodeWord::kMaskShift + k)) & 1u) != 0; };
        if (size == 1) {
            w->k0.word0 = 0u | NodeWord::kFlagA | mask | meanBits | uint32_t(count << NodeWord::kKind0CountShift);
            for (int k = 0; k < 8; ++k) w->k0.entry[k] = uint8_t(isInnerK(k) ? distance[k] : f.entry[k]);
        } else if (size == 2) {
            w->k1.word0 = 1u | NodeWord::kFlagA | mask | meanBits;
            w->k1.count = uint32_t(count);
            for (int k = 0; k < 8; ++k) w->k1.entry[k] = uint16_t(isInnerK(k) ? distance[k] : f.entry[k]);
        } else {
            FullNode c{};
            c.word0 = 2u | NodeWord::kFlagA | mask | (f.word0 & (0xFFu << NodeWord::kCountHighShift));
            c.count = f.count;
            std::memcpy(c.leafHigh, f.leafHigh, sizeof c.leafHigh);
            for (int k = 0; k < 8; ++k) c.entry[k] = isInnerK(k) ? distance[k] : f.entry[k];
            c.meanZ = f.meanZ;
            c.meanY = f.meanY;
            c.meanX = f.meanX;
            w->full = c;
        }
        out += size;
    }
    lastNode = out;
    compact = true;
    // A compact tree holds no points: its nodes keep no G11 or G5 counts, so the
    // block's totals and packed arrays go as well (a tree written and read back
    // must say the same). Lists keep their cells, named by the nodes' new places.
    for (uint32_t i = 0; i < listCount; ++i) {
        GridListRecord& r = lists[i];
        if (r.node() % 5 == 0 && r.node() < used) r.nodeRef = (moved[r.node() / 5] << 1) | (r.nodeRef & 1u);
        r.g11Offset = r.g5Offset = 0;
    }
    for (uint32_t i = 0; listHandles && i < listCount; ++i) {
        GridC32Handle& h = listHandles[i];
        if (h.node % 5 == 0 && h.node < used) h.node = moved[h.node / 5];
        h.g11Offset = h.g11Count = h.g5Offset = h.g5Count = 0;
    }
    g11Count = g5Count = 0;
    octFree(g16);
    octFree(g11);
    octFree(g5);
    octFree(g5ZBits);
    resetRoot();
}

}  // namespace kxr
