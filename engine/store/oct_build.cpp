// OctGrid building: the tree from points, packing into G16/G11/G5, node means,
// merging two blocks and splitting a large block into parts.
#include "engine/store/oct_grid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/store/oct_alloc.h"
#include "engine/base/idle_helpers.h"
#include "engine/base/parallel_for.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {

G16Point packG16(const Point3Di& p) {
    return {uint16_t(uint32_t(p.x) & 0xFFFF), uint16_t(uint32_t(p.y) & 0xFFFF), uint16_t(uint32_t(p.z) & 0x7FFF)};
}

namespace {

constexpr uint64_t kReleaseBytes = OctGrid::kReleaseBytes;
// The step of a parallel merge's child walks: each covers only its share of the
// inputs (a part's points spread over a cell's children, a few megabytes each),
// so with the usual step a round of merges gave almost nothing back before its
// inputs were freed and held its inputs and outputs whole at once.
constexpr uint64_t kChildReleaseBytes = uint64_t(1) << 20;

// A build with helpers hands the subtrees below a cell of at least this many
// points to them (when more than one child of the cell is inner): pieces of a few
// milliseconds and more, a few dozen to a part of millions of points.
constexpr uint64_t kPieceCellPoints = uint64_t(1) << 18;

// Gives back the whole pages of array[from, to) and says where the next give
// back starts: at from when no whole page lay inside (its page goes with a later
// one), else at the first element the pages given back do not wholly hold.
template <typename T>
uint64_t releasedThrough(T* array, uint64_t from, uint64_t to, uint64_t stepBytes = kReleaseBytes) {
    // In pieces of a megabyte or more: each give-back stops every thread of the
    // process a moment (their address translations are flushed).
    if ((to - std::min(from, to)) * sizeof(T) < stepBytes) return from;
    const auto* reached = static_cast<const char*>(plat::releasePages(array + from, array + to));
    return uint64_t(reached - reinterpret_cast<const char*>(array)) / sizeof(T);
}

void setLeafEntry(FullNode& n, int k, uint64_t count) {
    n.word0 &= ~(1u << (NodeWord::kMaskShift + k));
    n.entry[k] = uint32_t(count);
    n.leafHigh[k] = uint8_t(count >> 32);
}

// A fresh inner child handle of cell for octant k, its node already made.
GridC32Handle innerChild(const GridC32Handle& cell, int k, uint32_t node, uint64_t first, uint64_t count) {
    GridC32Handle c{};
    OctGrid::childOrigin(&c, cell, k);
    c.node = node;
    c.flags |= GridC32Handle::kFlagA;
    c.setFirstPoint(first);
    c.setCount(count);
    return c;
}

}  // namespace

uint32_t OctGrid::densityThresholdForClass(uint32_t densityClass) {
    const float x = 9.0f - float(densityClass);
    float v = x * 255.0f;
    if (densityClass > 4)
        v *= 0.5f;
    else if (densityClass <= 1)
        v *= 2.0f;
    return uint32_t(std::max(v, 0.25f * 255.0f));
}

void OctGrid::initFullNode(uint32_t node, uint64_t count) {
    FullNode& n = nodeAt(node)->full;
    std::memset(&n, 0, sizeof n);
    n.count = uint32_t(count);
    n.word0 = (uint32_t((count >> 32) & 0xFF) << NodeWord::kCountHighShift) | NodeWord::kFullNodeInit;
}

void OctGrid::growNodes() {
    const uint64_t capacity = 2ull * nodeCapacity + 100;
    auto* grown = static_cast<GridC8*>(std::realloc(nodes, capacity * sizeof(GridC8)));
    if (!grown) throw std::bad_alloc();
    nodes = grown;
    nodeCapacity = uint32_t(capacity);
}

uint32_t OctGrid::newNode(uint64_t count) {
    if (uint64_t(lastNode) + 10 >= nodeCapacity) growNodes();
    lastNode += 5;
    initFullNode(lastNode, count);
    return lastNode;
}

namespace {

// Runs fn(first, end) over the points [0, count) in pieces of `piece` points, the
// pieces handed to helpers while processors stand idle (the builds of a block's
// parts end at different times), else one after another on this thread, which
// counts as working.
template <class Fn>
void inPieces(IdleHelpers* helpers, uint64_t count, uint64_t piece, Fn&& fn) {
    if (!helpers || count <= piece) {
        fn(uint64_t(0), count);
        return;
    }
    std::vector<std::function<void()>> tasks;
    for (uint64_t first = 0; first < count; first += piece)
        tasks.emplace_back([&fn, first, end = std::min(count, first + piece)] { fn(first, end); });
    helpers->runAll(tasks);
}

}  // namespace

OctGrid* buildOctGrid(Point3Di* points, uint64_t count, const PointCloudSummary& summary, uint32_t densityClass,
                      bool releasePoints, const Point3Di* source, IdleHelpers* helpers) {
    const IdleHelpers::Working working(helpers);
    // The root cell holds z over [kGridMinZ, kGridEndZ) only: a point outside would
    // be packed into the wrong cell.
    constexpr uint64_t kBoundsPiece = uint64_t(1) << 20;
    struct Bounds {
        Point3Di low{INT32_MAX, INT32_MAX, INT32_MAX}, high{INT32_MIN, INT32_MIN, INT32_MIN};
        uint64_t outside = UINT64_MAX;  // the first point outside the grid
    };
    std::vector<Bounds> pieces(std::max<uint64_t>((count + kBoundsPiece - 1) / kBoundsPiece, 1));
    inPieces(helpers, count, kBoundsPiece, [&](uint64_t first, uint64_t end) {
        Bounds& b = pieces[first / kBoundsPiece];
        Point3Di low = b.low, high = b.high;
        for (uint64_t i = first; i < end; ++i) {
            const Point3Di& p = points[i];
            low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
            if (gridHolds(p)) continue;
            b.outside = i;
            break;
        }
        b.low = low, b.high = high;
    });
    Point3Di low{INT32_MAX, INT32_MAX, INT32_MAX}, high{INT32_MIN, INT32_MIN, INT32_MIN};
    for (const Bounds& b : pieces) {
        if (b.outside != UINT64_MAX) {
            plat::logPrintf("Point %llu lies outside the grid (z %d; the grid holds -2^30 to 2^30 - 1)\n",
                            (unsigned long long)b.outside, points[b.outside].z);
            return nullptr;
        }
        low = {std::min(low.x, b.low.x), std::min(low.y, b.low.y), std::min(low.z, b.low.z)};
        high = {std::max(high.x, b.high.x), std::max(high.y, b.high.y), std::max(high.z, b.high.z)};
    }
    auto* g = new OctGrid(count, uint32_t(std::max<uint64_t>(count / 50, 1500)), 0, true, false);
    g->summary = summary;
    g->densityThreshold = OctGrid::densityThresholdForClass(densityClass);
    g->resetRoot();
    g->lastNode = 0;
    g->initFullNode(0, count);
    // The empty block: its root node holds no points, and nothing else is read.
    if (count == 0) return g;
    // The summary's bounds are those of the points themselves, whatever the source's
    // header said: views are fitted to them.
    const PointCloudSummary& f = summary;
    g->summary.minX = low.x * f.scaleX + f.offsetX, g->summary.maxX = high.x * f.scaleX + f.offsetX;
    g->summary.minY = low.y * f.scaleY + f.offsetY, g->summary.maxY = high.y * f.scaleY + f.offsetY;
    g->summary.minZ = low.z * f.scaleZ + f.offsetZ, g->summary.maxZ = high.z * f.scaleZ + f.offsetZ;
    g->buildBoundsValid = true;
    g->buildLow = low;
    g->buildHigh = high;
    g->buildHelpers = helpers;
    g->subdivide(points, g->root, OctGrid::PackMode::Coordinates);
    g->buildBoundsValid = false;
    g->buildHelpers = nullptr;
    if (source) {
        // The order entries say where each point lies in the source: nothing is packed.
        octFree(g->g16);
        g->sourcePoints = source;
        return g;
    }
    // Packed in pieces of whole release steps, so that the same pages go back.
    constexpr uint64_t kReleaseStep = kReleaseBytes / sizeof(Point3Di);
    inPieces(helpers, count, 4 * kReleaseStep, [&](uint64_t first, uint64_t end) {
        for (uint64_t i = first; i < end; ++i) {
            g->g16[i] = packG16(points[i]);
            if (releasePoints && (i + 1) % kReleaseStep == 0)
                plat::releasePages(points + i + 1 - kReleaseStep, points + i + 1);
        }
    });
    return g;
}

void OctGrid::gatherSourcePoints(G16Point* out, uint64_t first, uint64_t n) const {
    const uint32_t* order = pointOrder + first;
    for (uint64_t i = 0; i < n; ++i) out[i] = packG16(sourcePoints[order[i]]);
}

void OctGrid::materializePoints() {
    if (!readsSourcePoints()) return;
    G16Point* packed = octAlloc<G16Point>(pointCount);
    constexpr uint64_t kSlice = uint64_t(1) << 16;
    parallelFor((pointCount + kSlice - 1) / kSlice, plat::processorCount(), [&](size_t k) {
        const uint64_t first = k * kSlice;
        gatherSourcePoints(packed + first, first, std::min(kSlice, pointCount - first));
    });
    g16 = packed;
    sourcePoints = nullptr;
}

uint64_t OctGrid::subdivide(void* points, const GridC32Handle& cell, PackMode mode) {
    if (uint64_t(lastNode) + 10 >= nodeCapacity) growNodes();
    const uint64_t first = cell.firstPoint();
    const uint64_t n = cell.count();
    const uint32_t level = cell.level();
    uint32_t* order = pointOrder ? pointOrder + first : nullptr;
    uint64_t counts[8];
    uint64_t swaps;
    // On the cells above the points' own cell every point lies in one child: the
    // bounds tell which (bit 0 x, bit 1 y, bit 2 z, set for the lower half).
    int single = -1;
    if (mode == PackMode::Coordinates && buildBoundsValid) {
        const Point3Di c = cellCentre(cell);
        auto octant = [&c](const Point3Di& p) { return (p.x < c.x ? 1 : 0) | (p.y < c.y ? 2 : 0) | (p.z < c.z ? 4 : 0); };
        single = octant(buildLow) == octant(buildHigh) ? octant(buildLow) : -1;
        buildBoundsValid = single >= 0;
    }
    if (single >= 0) {
        std::fill(counts, counts + 8, uint64_t(0));
        counts[single] = n;
        swaps = 0;
    } else if (mode == PackMode::Coordinates) {
        Point3Di* items = static_cast<Point3Di*>(points) + first;
        swaps = partitionByZ(counts, cellCentre(cell), n, items, order);
    } else {
        const Point3Di c = cellCentre(cell);
        const G16Point split{uint16_t(uint32_t(c.x) & 0xFFFF), uint16_t(uint32_t(c.y) & 0xFFFF),
                             uint16_t(uint32_t(c.z) & 0x7FFF)};
        swaps = partitionByValue(counts, split, n, static_cast<G16Point*>(points), order);
    }
    if ((swaps > 0 || level >= listLevel) && level >= minLevel) return createChildren(points, cell, mode, counts);
    if (level > 1) {
        bool differ = false;
        if (single >= 0) {
            differ = buildLow.x != buildHigh.x || buildLow.y != buildHigh.y || buildLow.z != buildHigh.z;
        } else if (mode == PackMode::Coordinates) {
            const Point3Di* p = static_cast<const Point3Di*>(points) + first;
            for (uint64_t i = 1; i < n && !differ; ++i)
                differ = p[i].x != p[0].x || p[i].y != p[0].y || p[i].z != p[0].z;
        } else {
            const G16Point* p = static_cast<const G16Point*>(points);
            for (uint64_t i = 1; i < n && !differ; ++i)
                differ = p[i].x != p[0].x || p[i].y != p[0].y || p[i].z != p[0].z;
        }
        if (differ) return createChildren(points, cell, mode, counts);
    }
    FullNode& node = nodeAt(cell.node)->full;
    uint64_t largest = 0;
    for (int k = 0; k < 8; ++k) {
        setLeafEntry(node, k, counts[k]);
        largest = std::max(largest, counts[k]);
    }
    return largest;
}

bool OctGrid::leafChild(uint32_t level, uint64_t n) const {
    return n == 0 || (n < densityThreshold && level < listLevel) || level < minLevel;
}

uint64_t OctGrid::createChildren(void* points, const GridC32Handle& cell, PackMode mode, const uint64_t counts[8]) {
    const uint32_t level = cell.level();
    const uint32_t self = cell.node;
    if (buildHelpers && mode == PackMode::Coordinates && cell.count() >= kPieceCellPoints &&
        std::count_if(counts, counts + 8, [&](uint64_t n) { return !leafChild(level, n); }) > 1)
        return createChildrenApart(static_cast<Point3Di*>(points), cell, counts);
    uint64_t before = 0;
    uint64_t largest = 0;
    for (int k = 0; k < 8; ++k) {
        const uint64_t n = counts[k];
        const bool leaf = leafChild(level, n);
        if (leaf) {
            setLeafEntry(nodeAt(self)->full, k, n);
            largest = std::max(largest, n);
        } else {
            const uint32_t child = newNode(n);
            FullNode& node = nodeAt(self)->full;  // the array may have moved
            node.word0 |= 1u << (NodeWord::kMaskShift + k);
            node.entry[k] = child - self;
            const GridC32Handle h = innerChild(cell, k, child, cell.firstPoint() + before, n);
            void* childPoints = mode == PackMode::Packed ? static_cast<G16Point*>(points) + before : points;
            largest = std::max(largest, subdivide(childPoints, h, mode));
        }
        before += n;
    }
    return largest;
}

uint64_t OctGrid::createChildrenApart(Point3Di* points, const GridC32Handle& cell, const uint64_t counts[8]) {
    // Each inner child's subtree is built into nodes of its own, under a stand-in of
    // this cell's node, as a piece that an idle processor may take; the subtrees are
    // then laid out one after the other in child order, as one thread lays them out
    // (a node names its children by their distance, so a subtree moves whole). The
    // children's points are ranges of their own.
    struct Piece {
        std::unique_ptr<OctGrid> nodes;
        uint64_t largest = 0;
        ~Piece() {
            if (nodes) nodes->pointOrder = nullptr;  // this tree's
        }
    };
    const uint32_t level = cell.level();
    const uint32_t self = cell.node;
    Piece pieces[8];
    std::vector<std::function<void()>> tasks;
    uint64_t before = 0;
    uint64_t largest = 0;
    for (int k = 0; k < 8; ++k) {
        const uint64_t n = counts[k];
        if (leafChild(level, n)) {
            setLeafEntry(nodeAt(self)->full, k, n);
            largest = std::max(largest, n);
        } else {
            const uint64_t first = cell.firstPoint() + before;
            tasks.emplace_back([this, &pieces, &cell, points, k, first, n] {
                Piece& piece = pieces[k];
                piece.nodes = subtreeArena(cell.count());
                OctGrid& arena = *piece.nodes;
                arena.pointOrder = pointOrder;
                arena.buildHelpers = buildHelpers;
                GridC32Handle stand = cell;
                stand.node = 0;
                const uint32_t child = arena.newNode(n);
                piece.largest = arena.subdivide(points, innerChild(stand, k, child, first, n), PackMode::Coordinates);
            });
        }
        before += n;
    }
    buildHelpers->runAll(tasks);
    for (int k = 0; k < 8; ++k) {
        if (!pieces[k].nodes) continue;
        appendSubtree(self, k, *pieces[k].nodes);
        largest = std::max(largest, pieces[k].largest);
    }
    return largest;
}

void OctGrid::EncodeState::add(EncodeKind kind, uint64_t first, uint64_t count, uint64_t to) {
    if (!runs.empty()) {
        EncodeRun& last = runs.back();
        if (last.kind == kind && last.first + last.count == first && last.to + last.count == to) {
            last.count += count;
            return;
        }
    }
    runs.push_back({first, count, to, kind});
}

uint64_t OctGrid::encodeCell(const GridC32Handle& cell, EncodeState& s) {
    const uint64_t g11Before = s.packed11, g5Before = s.packed5;
    for (int k = 0; k < 8; ++k) {
        GridC32Handle c = cell;
        const bool inner = stepChild(&c, cell, k);
        const uint64_t n = c.count();
        if (n == 0) continue;
        const uint64_t first = c.firstPoint();
        if (s.listCursor < listCount && lists[s.listCursor].firstPoint() == first) {
            lists[s.listCursor].g11Offset = uint32_t(s.packed11);
            lists[s.listCursor].g5Offset = uint32_t(s.packed5);
            ++s.listCursor;
        }
        if (inner) {
            encodeCell(c, s);
            continue;
        }
        const uint32_t level = c.level();
        if (level >= 11) {
            if (s.packed11 + s.packed5 > 0) s.add(EncodeKind::Moved, first, n, first - s.packed11 - s.packed5);
        } else if (level >= 6) {
            s.add(EncodeKind::G11, first, n, s.packed11);
            s.packed11 += n;
        } else {
            s.add(EncodeKind::G5, first, n, s.packed5);
            s.packed5 += n;
        }
    }
    FullNode& node = nodeAt(cell.node)->full;
    const uint64_t under5 = s.packed5 - g5Before, under11 = s.packed11 - g11Before;
    node.g5Count = uint32_t(under5);
    node.g5High = uint8_t(under5 >> 32);
    node.g11Count = uint32_t(under11);
    node.word0 = (node.word0 & ~(0xFFu << NodeWord::kG11HighShift)) |
                 (uint32_t((under11 >> 32) & 0xFF) << NodeWord::kG11HighShift);
    return under11 + under5;
}

namespace {

// Points packed by one processor at a time: pieces of runs spread the packing
// over every processor.
constexpr uint64_t kEncodePiece = uint64_t(1) << 16;

void packG11(const G16Point* from, uint64_t n, uint32_t* to) {
    for (uint64_t i = 0; i < n; ++i)
        to[i] = (uint32_t(from[i].x) & 0x7FF) | ((uint32_t(from[i].y) & 0x7FF) << 11) |
                ((uint32_t(from[i].z) & 0x3FF) << 22);
}

// The z bits of two pieces can share a byte: they are set with an atomic or.
void packG5(const G16Point* from, uint64_t n, uint64_t to, uint16_t* g5, uint8_t* zBits) {
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t j = to + i;
        g5[j] = uint16_t((from[i].x & 63u) | ((from[i].y & 63u) << 6) | (((from[i].z >> 1) & 15u) << 12));
        if (from[i].z & 1u)
            std::atomic_ref<uint8_t>(zBits[j >> 3]).fetch_or(uint8_t(1u << (j & 7)), std::memory_order_relaxed);
    }
}

}  // namespace

bool OctGrid::encodePoints() {
    // The walk of the tree plans the encoding and sets the nodes' and lists' counts
    // without touching a point. The G11 and G5 points are then packed on every
    // processor (each piece reads its own G16 points and writes its own places);
    // last, the points that stay G16 move towards the front in their order, each
    // to a place at or before its own, past every point still to be moved.
    materializePoints();
    EncodeState s;
    uint32_t* packed11 = octAlloc<uint32_t>(pointCount);
    uint16_t* packed5 = octAlloc<uint16_t>(pointCount);
    uint8_t* zBits = octAllocZeroed<uint8_t>(pointCount / 8 + 1);
    g11Count = g5Count = 0;
    resetRoot();
    if (nodes && pointCount > 0) encodeCell(root, s);
    std::vector<EncodeRun> pieces;
    for (const EncodeRun& run : s.runs) {
        if (run.kind == EncodeKind::Moved) continue;
        for (uint64_t at = 0; at < run.count; at += kEncodePiece) {
            const uint64_t n = std::min(kEncodePiece, run.count - at);
            pieces.push_back({run.first + at, n, run.to + at, run.kind});
        }
    }
    parallelFor(pieces.size(), plat::processorCount(), [&](size_t i) {
        const EncodeRun& piece = pieces[i];
        if (piece.kind == EncodeKind::G11)
            packG11(g16 + piece.first, piece.count, packed11 + piece.to);
        else
            packG5(g16 + piece.first, piece.count, piece.to, packed5, zBits);
    });
    for (const EncodeRun& run : s.runs)
        if (run.kind == EncodeKind::Moved) std::memmove(g16 + run.to, g16 + run.first, run.count * sizeof(G16Point));
    g11Count = s.packed11;
    g5Count = s.packed5;
    std::free(g11);
    std::free(g5);
    std::free(g5ZBits);
    g11 = nullptr;
    g5 = nullptr;
    g5ZBits = nullptr;
    if (g11Count == 0) {
        std::free(packed11);
    } else {
        g11 = static_cast<uint32_t*>(std::realloc(packed11, g11Count * sizeof(uint32_t)));
        if (!g11) g11 = packed11;
    }
    if (g5Count == 0) {
        std::free(packed5);
        std::free(zBits);
    } else {
        g5 = static_cast<uint16_t*>(std::realloc(packed5, g5Count * sizeof(uint16_t)));
        if (!g5) g5 = packed5;
        g5ZBits = zBits;
    }
    resetRoot();
    plat::logPrintf("NGRID:%ld NTOTAL:%lld NG11:%lld NG5:%lld\n", long(lastNode), (long long)pointCount,
                    (long long)g11Count, (long long)g5Count);
    return true;
}

void OctGrid::encodeFromPoints(const Point3Di* source, uint32_t* g11Out, G16Point* g16Out,
                               const GridC32Handle& cell) const {
    GridC32Handle children[8];
    getChildren(children, cell);
    for (const GridC32Handle& c : children) {
        const uint64_t n = c.count();
        if (n == 0) continue;
        if (!c.leaf()) {
            encodeFromPoints(source, g11Out, g16Out, c);
            continue;
        }
        // A leaf's points are G11 where the walks read them so (a leaf below level
        // 11 of a tree that holds G11 points): a tree stored without any keeps its
        // deep leaves' points as G16.
        const uint64_t first = c.firstPoint();
        const bool g11 = c.g11Count != 0;
        for (uint64_t i = 0; i < n; ++i) {
            const Point3Di& p = source[first + i];
            if (!g11)
                g16Out[first + i - c.g11Offset] = packG16(p);
            else
                g11Out[c.g11Offset + i] = (uint32_t(p.x) & 0x7FF) | ((uint32_t(p.y) & 0x7FF) << 11) |
                                          ((uint32_t(p.z) & 0x3FF) << 22);
        }
    }
}

namespace {

// A tree of at least this many points has its means worked out on every processor.
constexpr uint64_t kParallelMeansPoints = uint64_t(1) << 18;

// The inner cells below cell whose subtrees are worked out apart: the largest that
// hold at most share points, in tree order.
void meanSubtrees(const OctGrid& g, const GridC32Handle& cell, uint64_t share, std::vector<GridC32Handle>& out) {
    GridC32Handle children[8];
    g.getChildren(children, cell);
    for (const GridC32Handle& c : children) {
        if (c.count() == 0 || c.leaf()) continue;
        if (c.count() <= share)
            out.push_back(c);
        else
            meanSubtrees(g, c, share, out);
    }
}

}  // namespace

Point3Dd OctGrid::computeMeans(const GridC32Handle& cell) {
    // The subtrees of a large tree are worked out on every processor first, each
    // writing only its own nodes; the cells above them then weigh their means in
    // child order, as one processor does, so every byte is the same.
    KnownMeans known;
    const int processors = plat::processorCount();
    if (processors > 1 && cell.count() >= kParallelMeansPoints) {
        std::vector<GridC32Handle> subtrees;
        meanSubtrees(*this, cell, std::max<uint64_t>(cell.count() / (8 * uint64_t(processors)), 1), subtrees);
        known.resize(subtrees.size());
        parallelFor(subtrees.size(), processors,
                    [&](size_t i) { known[i] = {subtrees[i].node, cellMeans(subtrees[i], {})}; });
        std::sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return cellMeans(cell, known);
}

Point3Dd OctGrid::cellMeans(const GridC32Handle& cell, const KnownMeans& known) {
    GridC32Handle children[8];
    getChildren(children, cell);
    Point3Dd mean{0, 0, 0};
    double total = 0;
    for (const GridC32Handle& c : children) {
        const uint64_t n = c.count();
        if (n == 0) continue;
        Point3Dd m;
        const auto found = c.leaf() ? known.end()
                                    : std::lower_bound(known.begin(), known.end(), c.node,
                                                       [](const auto& k, uint32_t node) { return k.first < node; });
        if (found != known.end() && found->first == c.node) {
            m = found->second;
        } else if (c.leaf()) {
            double sx = 0, sy = 0, sz = 0;
            const uint64_t first = c.firstPoint();
            for (uint64_t i = first; i < first + n; ++i) {
                Point3Di p;
                pointGrid(&p, i, c);
                sx += p.x;
                sy += p.y;
                sz += p.z;
            }
            m = {sx / double(n) * summary.scaleX + summary.offsetX, sy / double(n) * summary.scaleY + summary.offsetY,
                 sz / double(n) * summary.scaleZ + summary.offsetZ};
        } else {
            m = cellMeans(c, known);
        }
        total += double(n);
        const double w = double(n) / total;
        mean.x = w * m.x + (1 - w) * mean.x;
        mean.y = w * m.y + (1 - w) * mean.y;
        mean.z = w * m.z + (1 - w) * mean.z;
    }
    const double h = std::ldexp(1.0, int(cell.level())) * summary.scaleX;
    const Point3Dd centre = toWorld(cellCentre(cell));
    auto meanByte = [h](double d) -> uint8_t {
        if (!(h > 0)) return 128;
        d = std::clamp(d, -h, h);
        // A cell of a grid so fine that 127 / h overflows (a damaged file's scale of
        // 1e-317) takes its share of h by a division instead.
        const double perUnit = 127.0 / h;
        const double byte = std::isfinite(perUnit) ? d * perUnit + 128.0 : d / h * 127.0 + 128.0;
        // World coordinates that overflow (a damaged file's frame) give no number: the centre's byte.
        return std::isnan(byte) ? 128 : uint8_t(int(byte));
    };
    FullNode& node = nodeAt(cell.node)->full;
    node.meanX = meanByte(mean.x - centre.x);
    node.meanY = meanByte(mean.y - centre.y);
    node.meanZ = meanByte(mean.z - centre.z);
    return mean;
}

void OctGrid::invertPointOrder() {
    if (!pointOrder) return;
    uint32_t* inverse = octAlloc<uint32_t>(pointCount);
    for (uint64_t i = 0; i < pointCount; ++i)
        if (pointOrder[i] < pointCount) inverse[pointOrder[i]] = uint32_t(i);
    std::free(pointOrder);
    pointOrder = inverse;
}

namespace {

void meanBytes(const NodeView* n, uint8_t out[3]) {  // z, y, x
    if (OctGrid::nodeKind(n) == 2) {
        out[0] = n->full.meanZ;
        out[1] = n->full.meanY;
        out[2] = n->full.meanX;
        return;
    }
    // Compact kinds keep the top three bits of each mean byte.
    for (int a = 0; a < 3; ++a) out[a] = uint8_t(((n->word0 >> (NodeWord::kMeanBitsShift + 3 * a)) & 7u) << 5);
}

}  // namespace

OctGrid::MergeSides OctGrid::twoSides(const OctGrid& first, const OctGrid& second) {
    MergeSides sides;
    sides.tree[0] = &first, sides.tree[1] = &second;
    sides.orderBias[1] = first.pointCount;
    sides.count = 2;
    return sides;
}

OctGrid* OctGrid::merge(const OctGrid& other, bool compactResult, bool releaseInputs, bool leavesWhole) const {
    return mergeTrees(twoSides(*this, other), compactResult, releaseInputs, leavesWhole);
}

OctGrid* OctGrid::mergeTreeOnly(const OctGrid& other, int threads) const {
    return mergeTrees(twoSides(*this, other), true, false, false, threads);
}

OctGrid* OctGrid::mergeAll(const OctGrid* const* trees, int count, bool releaseInputs, bool leavesWhole) {
    if (count < 2 || count > kMostMergedTrees) throw std::logic_error("a merge joins 2 to kMostMergedTrees trees");
    MergeSides sides;
    uint64_t before = 0;
    for (int s = 0; s < count; ++s) {
        sides.tree[s] = trees[s];
        sides.orderBias[s] = before;
        before += trees[s]->pointCount;
    }
    sides.count = count;
    return mergeTrees(sides, false, releaseInputs, leavesWhole);
}

OctGrid* OctGrid::mergeTrees(const MergeSides& sides, bool compactResult, bool releaseInputs, bool leavesWhole,
                             int treeThreads) {
    // (Tree-only merges fold a leaf's points into the other side's subtree: two sides.)
    if (compactResult && sides.count != 2) throw std::logic_error("tree-only merges join two trees");
    const OctGrid& a = sides.first();
    uint64_t total = 0, units = 20, g11 = 0, g5 = 0, rootCount = 0;
    bool anyFromSource = false, allFromSource = true;
    for (int s = 0; s < sides.count; ++s) {
        const OctGrid& t = *sides.tree[s];
        total += t.pointCount;
        units += 2 * uint64_t(t.lastNode);
        g11 += t.g11Count;
        g5 += t.g5Count;
        rootCount += t.root.count();
        anyFromSource |= t.readsSourcePoints();
        // Blocks that read their source's points merge into one that does, when
        // each one's points follow the one's before it in the source (the order
        // entries of each side are offset by the points before it).
        allFromSource &= t.readsSourcePoints() && (s == 0 || t.sourcePoints == a.sourcePoints + sides.orderBias[s]);
    }
    const bool fromSource = !compactResult && anyFromSource;
    if (fromSource && !allFromSource)
        throw std::logic_error("merged blocks read their points from different sources");
    auto* r = new OctGrid(fromSource ? 0 : total, uint32_t(units), 0, false, compactResult);
    if (fromSource) r->sourcePoints = a.sourcePoints;
    r->listLevel = a.listLevel;
    r->densityThreshold = a.densityThreshold;
    // The bounds of the points of every side: those of the first side with points
    // (else of the last side), widened by the later sides with points.
    r->summary = a.summary;
    int withPoints = sides.count - 1;
    for (int s = 0; s < sides.count; ++s)
        if (sides.tree[s]->pointCount != 0) {
            withPoints = s;
            break;
        }
    const PointCloudSummary& b = sides.tree[withPoints]->summary;
    r->summary.maxX = b.maxX, r->summary.minX = b.minX;
    r->summary.maxY = b.maxY, r->summary.minY = b.minY;
    r->summary.maxZ = b.maxZ, r->summary.minZ = b.minZ;
    for (int s = withPoints + 1; s < sides.count; ++s) {
        const OctGrid& t = *sides.tree[s];
        if (t.pointCount == 0) continue;
        r->summary.maxX = std::max(r->summary.maxX, t.summary.maxX);
        r->summary.minX = std::min(r->summary.minX, t.summary.minX);
        r->summary.maxY = std::max(r->summary.maxY, t.summary.maxY);
        r->summary.minY = std::min(r->summary.minY, t.summary.minY);
        r->summary.maxZ = std::max(r->summary.maxZ, t.summary.maxZ);
        r->summary.minZ = std::min(r->summary.minZ, t.summary.minZ);
    }
    // Every node is cleared as it is made: the room for the nodes is not touched
    // (it is several times what a merge of spread points uses).
    r->initFullNode(0, rootCount);
    r->pointCount = total;
    r->g11Count = g11;
    r->g5Count = g5;
    r->resetRoot();
    r->lastNode = 0;
    if (!compactResult) r->pointOrder = octAlloc<uint32_t>(total);
    MergeRelease release;
    release.on = releaseInputs && !compactResult;
    release.leavesWhole = leavesWhole && !compactResult;
    GridC32Handle roots[kMostMergedTrees];
    for (int s = 0; s < sides.count; ++s) roots[s] = sides.tree[s]->root;
    // Large merges share out the subtrees below the first cell that splits the
    // points; the result is the one thread's, node for node.
    const int threads = compactResult ? treeThreads : plat::processorCount();
    const bool large = compactResult ? units >= kParallelTreeOnlyUnits : total >= kParallelMergePoints;
    if (threads > 1 && large)
        mergeCellsParallel(*r, r->root, roots, sides, release, threads);
    else
        mergeCells(*r, r->root, roots, sides, 0, release);
    r->resetRoot();
    r->orderLoaded = !compactResult;
    return r;
}

void OctGrid::copyRange(OctGrid& result, uint64_t to, const GridC32Handle& cell, uint64_t orderBias,
                        MergeRelease& release, int side) const {
    const uint64_t n = cell.count();
    if (n == 0) return;
    const uint64_t from = cell.firstPoint();
    if (g16) std::memcpy(result.g16 + to, g16 + from, n * sizeof(G16Point));
    for (uint64_t i = 0; i < n; ++i)
        result.pointOrder[to + i] = uint32_t((pointOrder ? pointOrder[from + i] : from + i) + orderBias);
    if (!release.on) return;
    // The walk meets each input's cells in stored order: what lies below this
    // cell's end is read no more.
    if (g16) release.g16From[side] = releasedThrough(g16, release.g16From[side], from + n, release.stepBytes);
    if (pointOrder)
        release.orderFrom[side] = releasedThrough(pointOrder, release.orderFrom[side], from + n, release.stepBytes);
}

namespace {

// Spreads folded points over the eight children of a cell in proportion to their
// merged counts (the remainder to the largest child), so that a node still counts
// exactly its children's points.
void spreadFolded(uint64_t folded, const uint64_t weight[8], uint64_t share[8]) {
    unsigned __int128 total = 0;
    int largest = 0;
    for (int k = 0; k < 8; ++k) {
        total += weight[k];
        if (weight[k] > weight[largest]) largest = k;
    }
    uint64_t given = 0;
    for (int k = 0; k < 8; ++k) {
        share[k] = total ? uint64_t((unsigned __int128)folded * weight[k] / total) : 0;
        given += share[k];
    }
    share[largest] += folded - given;
}

}  // namespace

OctGrid::MergeChildren OctGrid::mergeCellStart(OctGrid& result, const GridC32Handle& r, const GridC32Handle* cells,
                                               const MergeSides& sides, uint64_t folded) {
    {
        // The mean of the sides' means, as merges of pairs round by round make it:
        // each pair's the halved sum where both sides have points, else the one's.
        uint8_t m[kMostMergedTrees][3];
        bool has[kMostMergedTrees];
        for (int s = 0; s < sides.count; ++s) {
            has[s] = cells[s].count() > 0;
            if (has[s]) meanBytes(sides.tree[s]->nodeAt(cells[s].node), m[s]);
        }
        for (int width = sides.count; width > 1; width = (width + 1) / 2) {
            for (int j = 0; 2 * j < width; ++j) {
                const int left = 2 * j, right = 2 * j + 1;
                if (right < width && has[right]) {
                    for (int i = 0; i < 3; ++i)
                        m[j][i] = has[left] ? uint8_t((unsigned(m[left][i]) + m[right][i]) / 2) : m[right][i];
                } else if (has[left]) {
                    for (int i = 0; i < 3; ++i) m[j][i] = m[left][i];
                }
                has[j] = has[left] || (right < width && has[right]);
            }
        }
        if (has[0]) {
            FullNode& rn = result.nodeAt(r.node)->full;
            rn.meanZ = m[0][0];
            rn.meanY = m[0][1];
            rn.meanX = m[0][2];
        }
    }
    MergeChildren c;
    uint64_t merged[8] = {};
    for (int k = 0; k < 8; ++k)
        for (int s = 0; s < sides.count; ++s) {
            c.cell[k][s] = cells[s];
            c.inner[k][s] = sides.tree[s]->stepChild(&c.cell[k][s], cells[s], k);
            merged[k] += c.cell[k][s].count();
        }
    if (folded) spreadFolded(folded, merged, c.share);
    uint64_t p = r.firstPoint();
    for (int k = 0; k < 8; ++k) {
        c.first[k] = p;
        c.count[k] = merged[k] + c.share[k];
        p += c.count[k];
    }
    return c;
}

void OctGrid::mergeCells(OctGrid& result, const GridC32Handle& r, const GridC32Handle* cells, const MergeSides& sides,
                         uint64_t folded, MergeRelease& release) {
    const MergeChildren c = mergeCellStart(result, r, cells, sides, folded);
    for (int k = 0; k < 8; ++k) mergeChild(result, r, c, k, sides, release);
}

void OctGrid::mergeChild(OctGrid& result, const GridC32Handle& r, const MergeChildren& c, int k,
                         const MergeSides& sides, MergeRelease& release, int threads) {
    const OctGrid& a = sides.first();
    const uint32_t level = r.level();
    const bool keepPoints = !result.compact;
    const uint64_t n = c.count[k], p = c.first[k];
    const GridC32Handle* cells = c.cell[k];
    bool anyLeaf = false, anyInner = false;
    for (int s = 0; s < sides.count; ++s) {
        if (cells[s].count() == 0) continue;
        (c.inner[k][s] ? anyInner : anyLeaf) = true;
    }
    if (n == 0) {
        setLeafEntry(result.nodeAt(r.node)->full, k, 0);
        return;
    }
    // Every side's points of the child, one side after another.
    auto copyPoints = [&] {
        uint64_t to = p;
        for (int s = 0; s < sides.count; ++s) {
            sides.tree[s]->copyRange(result, to, cells[s], sides.orderBias[s], release, s);
            to += cells[s].count();
        }
    };
    // The sides' cells below: those that are inner, the others none.
    GridC32Handle below[kMostMergedTrees];
    for (int s = 0; s < sides.count; ++s) below[s] = cells[s].count() > 0 && c.inner[k][s] ? cells[s] : GridC32Handle{};
    if (anyLeaf) {
        if (keepPoints) copyPoints();
        if (keepPoints && (n >= a.densityThreshold || level >= a.listLevel) && level >= a.minLevel &&
            !release.leavesWhole) {
            const uint32_t child = result.newNode(n);
            FullNode& rn = result.nodeAt(r.node)->full;
            rn.word0 |= 1u << (NodeWord::kMaskShift + k);
            rn.entry[k] = child - r.node;
            const GridC32Handle cell = innerChild(r, k, child, p, n);
            if (result.g16) {
                result.subdivide(result.g16 + p, cell, PackMode::Packed);
            } else {
                // The points are packed for the partition, which moves their order entries.
                std::vector<G16Point> points(n);
                result.gatherSourcePoints(points.data(), p, n);
                result.subdivide(points.data(), cell, PackMode::Packed);
            }
        } else if (!keepPoints && anyInner) {
            // Tree only: where the leaf sides' points lie inside the cell is not
            // known; they are folded into the inner sides' subtrees.
            const uint32_t child = result.newNode(n);
            FullNode& rn = result.nodeAt(r.node)->full;
            rn.word0 |= 1u << (NodeWord::kMaskShift + k);
            rn.entry[k] = child - r.node;
            uint64_t folded = c.share[k];
            for (int s = 0; s < sides.count; ++s)
                if (!c.inner[k][s]) folded += cells[s].count();
            mergeCells(result, innerChild(r, k, child, p, n), below, sides, folded, release);
        } else {
            setLeafEntry(result.nodeAt(r.node)->full, k, n);
        }
    } else if (a.leafChild(level, n)) {
        if (keepPoints) copyPoints();
        setLeafEntry(result.nodeAt(r.node)->full, k, n);
    } else {
        const uint32_t child = result.newNode(n);
        FullNode& rn = result.nodeAt(r.node)->full;
        rn.word0 |= 1u << (NodeWord::kMaskShift + k);
        rn.entry[k] = child - r.node;
        if (threads > 1 && c.share[k] == 0)
            mergeCellsParallel(result, innerChild(r, k, child, p, n), below, sides, release, threads);
        else
            mergeCells(result, innerChild(r, k, child, p, n), below, sides, c.share[k], release);
    }
}

void OctGrid::mergeCellsParallel(OctGrid& result, const GridC32Handle& r, const GridC32Handle* cells,
                                 const MergeSides& sides, const MergeRelease& release, int threads) {
    const MergeChildren c = mergeCellStart(result, r, cells, sides, 0);
    int populated = 0, only = -1;
    for (int k = 0; k < 8; ++k)
        if (c.count[k] > 0) ++populated, only = k;
    const auto innerOnEverySide = [&](int k) {
        for (int s = 0; s < sides.count; ++s)
            if (c.cell[k][s].count() > 0 && !c.inner[k][s]) return false;
        return true;
    };
    if (populated == 1 && innerOnEverySide(only) && !sides.first().leafChild(r.level(), c.count[only])) {
        // One inner child holds every point (the levels above the points' own
        // cell): it is made here and the split looked for below it.
        for (int k = 0; k < 8; ++k)
            if (k != only) setLeafEntry(result.nodeAt(r.node)->full, k, 0);
        const uint32_t child = result.newNode(c.count[only]);
        FullNode& rn = result.nodeAt(r.node)->full;
        rn.word0 |= 1u << (NodeWord::kMaskShift + only);
        rn.entry[only] = child - r.node;
        GridC32Handle below[kMostMergedTrees];
        for (int s = 0; s < sides.count; ++s)
            below[s] = c.cell[only][s].count() > 0 ? c.cell[only][s] : GridC32Handle{};
        mergeCellsParallel(result, innerChild(r, only, child, c.first[only], c.count[only]), below, sides, release,
                           threads);
        return;
    }
    // Each child's subtree is merged on a thread of its own into nodes of its own,
    // under a stand-in of this cell's node; the subtrees are then laid out one after
    // the other in child order, as the merge of one thread lays them out (a node
    // names its children by their distance, so a subtree moves whole). The points
    // go straight to their places in the result: the children's ranges do not meet.
    struct Part {
        std::unique_ptr<OctGrid> nodes;
        std::exception_ptr failure;
        ~Part() {
            if (nodes) nodes->g16 = nullptr, nodes->pointOrder = nullptr;  // the result's
        }
    };
    Part parts[8];
    // In a tree-only merge, threads the children do not take go on to split a
    // child's subtree in turn (the com tree's last merges, one or two on every
    // processor). A merge that keeps its points runs beside the other blocks'
    // builds: its children's subtrees are not shared out again.
    const int each = result.compact ? std::max(threads / populated, 1) : 1;
    parallelFor(8, threads, [&](size_t k) {
        if (c.count[k] == 0) return;
        try {
            mergeChildApart(parts[k].nodes, result, r, c, int(k), sides, release, each);
        } catch (...) {
            parts[k].failure = std::current_exception();
        }
    });
    for (const Part& part : parts)
        if (part.failure) std::rethrow_exception(part.failure);
    for (int k = 0; k < 8; ++k) {
        const OctGrid* arena = parts[k].nodes.get();
        const FullNode* stand = arena ? &arena->nodeAt(0)->full : nullptr;
        if (stand && (stand->word0 & (1u << (NodeWord::kMaskShift + k))))
            result.appendSubtree(r.node, k, *arena);
        else
            setLeafEntry(result.nodeAt(r.node)->full, k,
                         stand ? uint64_t(stand->entry[k]) | (uint64_t(stand->leafHigh[k]) << 32) : 0);
    }
}

std::unique_ptr<OctGrid> OctGrid::subtreeArena(uint64_t count) const {
    auto arena = std::make_unique<OctGrid>(0, 1024, 0, false, compact);
    arena->listLevel = listLevel;
    arena->minLevel = minLevel;
    arena->densityThreshold = densityThreshold;
    arena->lastNode = 0;
    arena->initFullNode(0, count);
    return arena;
}

void OctGrid::appendSubtree(uint32_t parent, int k, const OctGrid& arena) {
    const uint32_t units = arena.lastNode;  // the subtree: units 5 to lastNode + 4
    const uint32_t base = lastNode + 5;
    while (uint64_t(base) + units + 10 >= nodeCapacity) growNodes();
    std::memcpy(nodes + base, arena.nodes + 5, uint64_t(units) * sizeof(GridC8));
    lastNode = base + units - 5;
    FullNode& node = nodeAt(parent)->full;  // after the array may have moved
    node.word0 |= 1u << (NodeWord::kMaskShift + k);
    node.entry[k] = base - parent;
}

void OctGrid::mergeChildApart(std::unique_ptr<OctGrid>& arena, const OctGrid& result, const GridC32Handle& r,
                              const MergeChildren& c, int k, const MergeSides& sides, const MergeRelease& release,
                              int threads) {
    arena = result.subtreeArena(c.count[k]);
    arena->g16 = result.g16;
    arena->pointOrder = result.pointOrder;
    arena->sourcePoints = result.sourcePoints;
    GridC32Handle stand = r;
    stand.node = 0;
    // Each child reads its own ranges of the inputs, in stored order.
    MergeRelease own = release;
    for (int s = 0; s < sides.count; ++s)
        own.g16From[s] = own.orderFrom[s] = c.cell[k][s].count() > 0 ? c.cell[k][s].firstPoint() : 0;
    own.stepBytes = kChildReleaseBytes;
    mergeChild(*arena, stand, c, k, sides, own, threads);
}

uint32_t OctGrid::copyPointRange(GridC8* out, uint64_t* copied, std::vector<std::pair<uint64_t, uint64_t>>& runs,
                                 const GridC32Handle& cell, uint64_t p0, uint64_t p1) const {
    auto overlap = [&](uint64_t first, uint64_t n, uint64_t* from) {
        const uint64_t lo = std::max(first, p0), hi = std::min(first + n, p1);
        *from = lo;
        return hi > lo ? hi - lo : 0;
    };
    uint64_t from = 0;
    const uint64_t count = overlap(cell.firstPoint(), cell.count(), &from);
    FullNode& w = reinterpret_cast<NodeView*>(out)->full;
    std::memset(&w, 0, sizeof w);
    w.count = uint32_t(count);
    w.word0 = (uint32_t((count >> 32) & 0xFF) << NodeWord::kCountHighShift) | NodeWord::kFullNodeInit;
    uint32_t written = 5;
    GridC32Handle children[8];
    getChildren(children, cell);
    for (int k = 0; k < 8; ++k) {
        const GridC32Handle& c = children[k];
        const uint64_t n = c.leaf() ? childCount(cell.node, k) : c.count();
        if (c.count() == 0) continue;
        const uint64_t o = overlap(c.firstPoint(), n, &from);
        if (o == 0) continue;
        if (c.leaf()) {
            w.entry[k] = uint32_t(o);
            w.leafHigh[k] = uint8_t(o >> 32);
            if (!runs.empty() && runs.back().first + runs.back().second == from)
                runs.back().second += o;
            else
                runs.emplace_back(from, o);
            *copied += o;
        } else {
            w.word0 |= 1u << (NodeWord::kMaskShift + k);
            w.entry[k] = written;
            written += copyPointRange(out + written, copied, runs, c, p0, p1);
        }
    }
    return written;
}

void OctGrid::copyRuns(const std::vector<std::pair<uint64_t, uint64_t>>& runs, G16Point* outG16,
                       uint32_t* outOrder, int threads) const {
    // In slices of a megabyte: a part's points and order entries (10 MB for a
    // million points) then keep every processor busy making the new arrays' pages.
    std::vector<CopySpan> spans;
    uint64_t at = 0;
    for (const auto& [first, count] : runs) {
        if (g16) spans.push_back({outG16 + at, g16 + first, size_t(count * sizeof(G16Point))});
        if (outOrder) spans.push_back({outOrder + at, pointOrder + first, size_t(count * sizeof(uint32_t))});
        at += count;
    }
    parallelCopy(spans, threads, size_t(1) << 20);
    if (g16) return;
    // Points read from the source are packed from their order entries.
    constexpr uint64_t kSlice = uint64_t(1) << 17;
    std::vector<std::pair<uint64_t, uint64_t>> slices;  // (run, offset in it)
    for (size_t r = 0; r < runs.size(); ++r)
        for (uint64_t o = 0; o < runs[r].second; o += kSlice) slices.emplace_back(r, o);
    std::vector<uint64_t> runAt(runs.size() + 1, 0);
    for (size_t r = 0; r < runs.size(); ++r) runAt[r + 1] = runAt[r] + runs[r].second;
    parallelFor(slices.size(), threads, [&](size_t k) {
        const auto [r, o] = slices[k];
        const uint64_t n = std::min(kSlice, runs[r].second - o);
        gatherSourcePoints(outG16 + runAt[r] + o, runs[r].first + o, n);
    });
}

std::vector<OctGrid::SplitRange> OctGrid::splitRanges(uint64_t maxPoints) const {
    std::vector<SplitRange> ranges;
    if (listCount == 0 || pointCount == 0 || maxPoints == 0 || !(g16 || readsSourcePoints()) || g11Count != 0 ||
        g5Count != 0) {
        plat::logPrintf("Block split needs a block of G16 points with lists\n");
        return ranges;
    }
    uint64_t e = pointCount % maxPoints == 0 ? maxPoints : pointCount / (pointCount / maxPoints + 1) + 1;
    // Every part but the last holds at least e points: raise e so that no more
    // than kMaxParts parts are made and no point is left out.
    e = std::max<uint64_t>(e, (pointCount + kMaxParts - 1) / kMaxParts);
    // A part's nodes are at most the whole tree's.
    const uint32_t units = gridStart(root, nullptr);
    GridC32Handle handle{};
    uint32_t next = 0;
    while (next < listCount && ranges.size() < kMaxParts) {
        cellFromListFull(&handle, lists[next]);
        const uint64_t first = handle.firstPoint();
        uint32_t end = next;
        uint64_t sum = 0;
        while (end < listCount && sum < e) {
            cellFromListFull(&handle, lists[end++]);
            sum += handle.count();
        }
        ranges.push_back({first, sum, units});
        next = end;
    }
    return ranges;
}

OctGrid* OctGrid::splitPart(const SplitRange& range, int threads) const {
    // This block's tree restricted to the points of the range's lists (lists are
    // consecutive cells in point order), repacked into arrays of exactly the used
    // size. This is the tree that cutting every other list out (removeBranch) and
    // repacking (copyTree) leaves, built in one pass.
    const uint64_t p0 = range.first, p1 = range.first + range.count;
    auto part = std::make_unique<OctGrid>(0, 0, 0, false, false);
    part->summary = summary;
    part->listLevel = listLevel;
    part->minLevel = minLevel;
    part->densityThreshold = densityThreshold;
    part->version = version;
    part->path = path;
    GridC8* packedNodes = octAlloc<GridC8>(uint64_t(range.nodeUnits) + 5);
    part->nodes = packedNodes;
    part->g16 = octAlloc<G16Point>(range.count);
    part->pointOrder = pointOrder ? octAlloc<uint32_t>(range.count) : nullptr;
    uint64_t copied = 0;
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    const uint32_t used = copyPointRange(packedNodes, &copied, runs, root, p0, p1);
    copyRuns(runs, part->g16, part->pointOrder, threads);
    auto* fitted = static_cast<GridC8*>(std::realloc(packedNodes, (uint64_t(used) + 5) * sizeof(GridC8)));
    if (fitted) part->nodes = fitted;
    part->nodeCapacity = used + 5;
    part->lastNode = used - 5;  // the last node in pre-order: every repacked node is a full one
    part->pointCount = copied;
    part->orderLoaded = part->pointOrder != nullptr;
    part->resetRoot();
    part->createLists(uint32_t(copied * 2048 / pointCount), 4);
    return part.release();
}

uint32_t OctGrid::splitBlock(OctGrid** parts, uint64_t maxPoints, bool releasePoints) {
    uint32_t made = 0;
    // With releasePoints: the first point whose G16 point, and whose order entry,
    // is not given back yet (the parts take the points in stored order).
    uint64_t g16From = 0, orderFrom = 0;
    for (const SplitRange& range : splitRanges(maxPoints)) {
        parts[made++] = splitPart(range, plat::processorCount());
        if (releasePoints) {
            const uint64_t p1 = range.first + range.count;
            if (g16) g16From = releasedThrough(g16, g16From, p1);
            if (pointOrder) orderFrom = releasedThrough(pointOrder, orderFrom, p1);
        }
    }
    return made;
}

}  // namespace kxr
