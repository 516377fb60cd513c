// Block draws. The prepare kernel rates every list of the loaded blocks (one list
// per thread): its screen size and normal weighting give the list's point budget,
// kept in the list copy's u16 at byte 48 (0 culled, else budget + 1, at most
// 65535). The draw kernel serves 4 lists per block of 64 threads: cells whose
// budget still allows refinement wait on a stack in shared memory, up to 8 of them
// are split per round (8 threads per cell, one per octant), and the cells to draw
// are drawn by all 64 threads, every stride-th point by its budget, as the CPU
// renderer thins them. Rounds are separated by block barriers.
#pragma once

#include "engine/base/partition.h"
#include "engine/render/kernels/render_geometry.cuh"

namespace KXR_KERNEL_NS {

using kxr::BlockGpuPart;
using kxr::ConstMemoryBlockStreamer;

// Where a loaded block's arrays lie in the tree pool.
struct BlockArrays {
    const uint8_t* base;
    const GridC8* nodes;
    GridC32Handle* lists;
    const kxr::G16Point* g16;
    const uint32_t* g11;
    const uint16_t* g5;
    const uint8_t* g5ZBits;
    uint64_t g11Total, g5Total;
    uint64_t indexBase;  // bias + the block's channel element offset
    const uint8_t* values;
    int valueWidth;
    kxr::rules::ListThinning thinning;  // the list's, for the cells of it that are drawn
};

KXR_DEVICE inline BlockArrays blockArrays(const ConstMemoryBlockStreamer& bs, const BlockGpuPart& d) {
    BlockArrays a{};
    a.base = reinterpret_cast<const uint8_t*>(bs.treePool) + uint64_t(d.segment()) * bs.treeSegmentBytes +
             uint64_t(d.firstUnit()) * bs.treeUnitBytes;
    const uint8_t* p = a.base + sizeof(BlockGpuPart);
    a.nodes = reinterpret_cast<const GridC8*>(p);
    p += uint64_t(d.gridCellCount) * 12;
    a.lists = reinterpret_cast<GridC32Handle*>(const_cast<uint8_t*>(p));
    p += uint64_t(d.listCount) * sizeof(GridC32Handle);
    a.g16 = reinterpret_cast<const kxr::G16Point*>(p);
    p += uint64_t(d.g16Count) * 6;
    a.g11 = reinterpret_cast<const uint32_t*>(p);
    p += uint64_t(d.g11Count) * 4;
    a.g5 = reinterpret_cast<const uint16_t*>(p);
    p += uint64_t(d.g5Count) * 2;
    a.g5ZBits = p;
    a.g11Total = d.g11Count;
    a.g5Total = d.g5Count;
    a.indexBase = uint64_t(grid32_c.nodeCount) + 5 + d.channelOffset;
    a.valueWidth = bs.channelWidth;
    a.values = bs.channelPool && bs.channelWidth > 0
                   ? reinterpret_cast<const uint8_t*>(bs.channelPool) + uint64_t(d.channelOffset) * uint64_t(bs.channelWidth)
                   : nullptr;
    return a;
}

// The descriptor whose list range holds global list g, and g's index inside it; -1
// for a gap left by the alignment of the ranges.
KXR_DEVICE inline int findBlock(const ConstMemoryBlockStreamer& bs, uint32_t g, uint32_t* local) {
    const BlockGpuPart* d = reinterpret_cast<const BlockGpuPart*>(bs.descriptors);
    for (uint32_t b = 0; b < bs.loadedBlocks; ++b) {
        if (g >= d[b].firstList && g < d[b].firstList + d[b].listCount) {
            *local = g - d[b].firstList;
            return int(b);
        }
    }
    return -1;
}

// The level-of-detail weight of a list with a fitted normal.
KXR_DEVICE inline float listQuality(const ProjectionImageData& v, const GridC32Handle& h, float q) {
    if (!(h.flags & GridC32Handle::kFlat)) return q;
    int32_t cx, cy, cz;
    kxr::tree::cellCentre(h, &cx, &cy, &cz);
    return kxr::rules::flatListQuality(v, cx, cy, cz, h.normal, q);
}

KXR_DEVICE inline void prepareList(uint32_t n, const ConstMemoryBlockStreamer* list) {
    const uint32_t g = blockIdx.x * blockDim.x + threadIdx.x;
    if (g >= n) return;
    uint32_t local = 0;
    const int b = findBlock(*list, g, &local);
    if (b < 0) return;
    const BlockGpuPart& d = reinterpret_cast<const BlockGpuPart*>(list->descriptors)[b];
    GridC32Handle& h = blockArrays(*list, d).lists[local];
    const ProjectionImageData& v = view32_c;
    uint32_t rated = 0;
    if (kxr::tree::countOf(h) >= 1) {
        const int64_t size = cellScreenSize(v, h);
        if (size > 0) {
            const int64_t budget = kxr::rules::saturateInt(double(size) * listQuality(v, h, v.renderingQuality));
            rated = budget < 0 ? 1u : (budget >= 65534 ? 65535u : uint32_t(budget) + 1);
        }
    }
    h.surfaceMarker = uint16_t(rated);
}

KXR_KERNEL void C32DrawKernelStorageListPrepare(uint32_t n, const ConstMemoryBlockStreamer* list) { prepareList(n, list); }
KXR_KERNEL void C32DrawParallelKernelStorageListPrepare(uint32_t n, const ConstMemoryBlockStreamer* list) {
    prepareList(n, list);
}

struct CellEntry {
    GridC32Handle cell;
    int32_t budget;
    int32_t block;  // 0..3: which of the block's lists it came from
};

constexpr unsigned kRefineCapacity = 256;
constexpr unsigned kDrawCapacity = 64;
constexpr unsigned kDrawThreads = 64;

// Whether block point i passes the group display rules.
KXR_DEVICE inline bool pointShown(const ProjectionImageData& v, const BlockArrays& a, uint64_t i) {
    if (!kxr::rules::groupChannel(v.channel)) return true;
    if (!a.values || a.valueWidth < 4) return false;
    const uint8_t* p = a.values + i * uint64_t(a.valueWidth);
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    const uint32_t state = word >> 30, mode = v.groupDisplayMode;
    if (state == 3 || (state == 1 && mode == 2)) return false;
    if ((state == 0 || state == 2) && mode == 3) return false;
    return true;
}

// Visits the points at(e, 0), at(e, 1), ... (rising) of each encoding e (0 the
// G16, 1 the G11, 2 the G5 points) of a cell, up to the encoding's count:
// fn(block point index, grid x, y, z).
template <typename At, typename PointFn>
KXR_DEVICE inline void visitCellAt(const BlockArrays& a, const GridC32Handle& h, At at, PointFn fn) {
    const uint64_t first = kxr::tree::firstOf(h);
    const uint32_t ox = uint32_t(h.x), oy = uint32_t(h.y), oz = uint32_t(h.z);
    const uint64_t n11 = h.g11Count, n5 = h.g5Count;
    const uint64_t n16 = kxr::tree::g16CountOf(h);
    const kxr::G16Point* run16 = a.g16 + (first - h.g11Offset - h.g5Offset);
    for (uint64_t m = 0, k = at(0, 0); k < n16; k = at(0, ++m))
        fn(first + k, run16[k].x | ox, run16[k].y | oy, run16[k].z | oz);
    for (uint64_t m = 0, k = at(1, 0); k < n11; k = at(1, ++m)) {
        const uint32_t w = a.g11[h.g11Offset + k];
        fn(first + n16 + k, (w & 0x7FFu) | ox, ((w >> 11) & 0x7FFu) | oy, (w >> 22) | oz);
    }
    for (uint64_t m = 0, k = at(2, 0); k < n5; k = at(2, ++m)) {
        const uint64_t j = h.g5Offset + k;
        const uint32_t w = a.g5[j];
        const uint32_t zBit = (a.g5ZBits[j >> 3] >> (j & 7)) & 1u;
        fn(first + n16 + n11 + k, (w & 63u) | ox, ((w >> 6) & 63u) | oy, ((((w >> 12) & 15u) << 1) | zBit) | oz);
    }
}

// Visits the points start, start + step, ... of each encoding of a cell.
template <typename PointFn>
KXR_DEVICE inline void visitCell(const BlockArrays& a, const GridC32Handle& h, uint64_t start, uint64_t step,
                                 PointFn fn) {
    visitCellAt(a, h, [&](int, uint64_t m) { return start + m * step; }, fn);
}

// Thread t's share of the points of one cell: the points it keeps of each
// encoding's run (rules::cellStep, counted along its list's runs; a leaf's first
// ones, rules::keptPoints), the t-th, (t + 64)-th, ... of them.
KXR_DEVICE inline void drawCell(unsigned long long* pixels, float* depth, const BlockArrays& a, const CellEntry& e,
                                unsigned t) {
    const ProjectionImageData& v = view32_c;
    const kxr::rules::ListThinning& list = a.thinning;
    const uint64_t step = kxr::rules::cellStep(list, kxr::tree::countOf(e.cell), e.budget);
    const uint64_t offsets[3] = {kxr::tree::firstOf(e.cell) - e.cell.g11Offset - e.cell.g5Offset - list.start16,
                                 e.cell.g11Offset - list.start11, e.cell.g5Offset - list.start5};
    const uint64_t firstSteps[3] = {kxr::rules::firstThinnedStep(offsets[0], step),
                                    kxr::rules::firstThinnedStep(offsets[1], step),
                                    kxr::rules::firstThinnedStep(offsets[2], step)};
    const bool leaf = kxr::tree::leafOf(e.cell);
    const uint64_t n16 = kxr::tree::g16CountOf(e.cell);
    const uint64_t kept[3] = {leaf ? kxr::rules::keptPoints(offsets[0], n16, step) : 0,
                              leaf ? kxr::rules::keptPoints(offsets[1], e.cell.g11Count, step) : 0,
                              leaf ? kxr::rules::keptPoints(offsets[2], e.cell.g5Count, step) : 0};
    const auto at = [&](int run, uint64_t m) -> uint64_t {
        if (leaf) {
            const uint64_t k = t + m * kDrawThreads;
            return k < kept[run] ? k : ~uint64_t(0);
        }
        return kxr::rules::thinnedPoint(firstSteps[run] + t + m * kDrawThreads, step) - offsets[run];
    };
    visitCellAt(a, e.cell, at, [&](uint64_t i, uint32_t x, uint32_t y, uint32_t z) {
        if (!pointShown(v, a, i)) return;
        const uint64_t index = a.indexBase + i;
        plotPoint(v, pixels, depth, double(int32_t(x)), double(int32_t(y)), double(int32_t(z)), 0.0f,
                  [&](float fx, float fy) { return kxr::rules::pointPixelWord(index, fx, fy); });
    });
}

// The walk of the draw kernels: block b takes lists 4b..4b+3, refines the cells
// whose budget allows it and hands every cell to draw to drawCellFn(arrays, cell,
// thread) on all 64 threads.
template <typename CellFn>
KXR_DEVICE inline void walkLists(uint32_t n, const ConstMemoryBlockStreamer* list, CellFn drawCellFn) {
    KXR_SHARED CellEntry refine[kRefineCapacity];
    KXR_SHARED CellEntry draw[kDrawCapacity];
    KXR_SHARED CellEntry current[8];
    KXR_SHARED BlockArrays arrays[4];
    KXR_SHARED unsigned refineCount, drawCount, currentCount;
    const unsigned t = threadIdx.x;
    if (t == 0) refineCount = drawCount = currentCount = 0;
    __syncthreads();
    if (t < 4) {
        const uint32_t g = blockIdx.x * 4 + t;
        uint32_t local = 0;
        const int b = g < n ? findBlock(*list, g, &local) : -1;
        if (b >= 0) {
            const BlockGpuPart& d = reinterpret_cast<const BlockGpuPart*>(list->descriptors)[b];
            arrays[t] = blockArrays(*list, d);
            const GridC32Handle h = arrays[t].lists[local];
            const uint32_t rated = h.surfaceMarker;
            if (rated > 0 && kxr::tree::countOf(h) >= 1) {
                const CellEntry e{h, int32_t(rated - 1), int32_t(t)};
                arrays[t].thinning = kxr::rules::listThinning(kxr::tree::countOf(h), kxr::tree::firstOf(h), h.g11Offset,
                                                              h.g5Offset, e.budget);
                if (e.budget < 16 || kxr::tree::leafOf(h)) draw[atomicAdd(&drawCount, 1u)] = e;
                else refine[atomicAdd(&refineCount, 1u)] = e;
            }
        }
    }
    __syncthreads();
    for (;;) {
        for (unsigned k = 0; k < drawCount; ++k) drawCellFn(arrays[draw[k].block], draw[k], t);
        __syncthreads();
        if (t == 0) {
            drawCount = 0;
            // Take up to 8 cells off the stack, leaving room for their children.
            unsigned room = (kRefineCapacity - refineCount) / 7;
            unsigned p = refineCount < 8 ? refineCount : 8;
            if (p > room) p = room > 0 ? room : 1;
            for (unsigned k = 0; k < p; ++k) current[k] = refine[refineCount - 1 - k];
            refineCount -= p;
            currentCount = p;
        }
        __syncthreads();
        if (currentCount == 0) break;
        if (t < currentCount * 8) {
            const CellEntry& parent = current[t / 8];
            const BlockArrays& a = arrays[parent.block];
            GridC32Handle kids[8] = {};
            kxr::tree::children(a.nodes, 5 /* full nodes: counts independent of the version */, a.g11Total, a.g5Total, parent.cell, kids);
            const GridC32Handle& c = kids[t % 8];
            if (kxr::tree::countOf(c) > 0) {
                const CellEntry e{c, parent.budget / 2 + 1, parent.block};
                bool queued = false;
                if (e.budget >= 16 && !kxr::tree::leafOf(c)) {
                    const unsigned slot = atomicAdd(&refineCount, 1u);
                    if (slot < kRefineCapacity) {
                        refine[slot] = e;
                        queued = true;
                    } else {
                        atomicAdd(&refineCount, unsigned(-1));
                    }
                }
                // A full stack draws the cell as it stands (thinned by its budget).
                if (!queued) draw[atomicAdd(&drawCount, 1u)] = e;
            }
        }
        __syncthreads();
    }
}

KXR_DEVICE inline void drawLists(unsigned long long* pixels, float* depth, uint32_t n,
                                 const ConstMemoryBlockStreamer* list) {
    walkLists(n, list, [&](const BlockArrays& a, const CellEntry& e, unsigned t) { drawCell(pixels, depth, a, e, t); });
}

KXR_KERNEL void C32DrawKernelStorageList(unsigned long long* pixels, float* depth, uint32_t n,
                                         const ConstMemoryBlockStreamer* list, void* unused) {
    (void)unused;
    drawLists(pixels, depth, n, list);
}
KXR_KERNEL void C32DrawParallelKernelStorageList(unsigned long long* pixels, float* depth, uint32_t n,
                                                 const ConstMemoryBlockStreamer* list, void* unused) {
    (void)unused;
    drawLists(pixels, depth, n, list);
}

}  // namespace KXR_KERNEL_NS
