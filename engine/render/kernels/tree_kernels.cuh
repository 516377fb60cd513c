// Com-tree draws: drawTree and drawTreeParallel walk the com tree from its lists
// and draw each selected node as one point at its cell origin, a little behind a
// block point at the same place, with the node's index in the pixel word. One
// list per thread; each thread walks its list's subtree with a stack of its own.
#pragma once

#include "engine/render/kernels/render_geometry.cuh"

namespace KXR_KERNEL_NS {

struct TreeEntry {
    GridC32Handle cell;
    int64_t budget;
};

constexpr int kTreeStack = 8 * 32;

// The depth-estimation sample block: f32 nearest and farthest depth, two f32 set by
// the host, u32 bins [2000] and the u32 total.
constexpr int kSampleBins = 2000;

// Float minimum / maximum by compare-and-swap (depths here may be negative).
KXR_DEVICE inline void atomicMinFloat(float* at, float v) {
    unsigned* word = reinterpret_cast<unsigned*>(at);
    unsigned seen = atomicRead(word);
    while (v < kxr::rules::depthOf(seen)) {
        const unsigned old = atomicCAS(word, seen, kxr::rules::depthBits(v));
        if (old == seen) return;
        seen = old;
    }
}
KXR_DEVICE inline void atomicMaxFloat(float* at, float v) {
    unsigned* word = reinterpret_cast<unsigned*>(at);
    unsigned seen = atomicRead(word);
    while (v > kxr::rules::depthOf(seen)) {
        const unsigned old = atomicCAS(word, seen, kxr::rules::depthBits(v));
        if (old == seen) return;
        seen = old;
    }
}

// A node seen at depth d with half size h: the depth range, and the histogram of
// ln d in bins of 1.005 (bin k: depth 1.005^k) with the weights 1 4 6 4 1; a
// parallel view only flags bin 0.
KXR_DEVICE inline void sampleNode(const ProjectionImageData& v, float* sample, float d, double h) {
    atomicMinFloat(sample + 0, float(d - h));
    atomicMaxFloat(sample + 1, float(d + h));
    unsigned* bins = reinterpret_cast<unsigned*>(sample + 4);
    unsigned* total = bins + kSampleBins;
    if (v.viewFlags & kViewParallel) {
        atomicAdd(bins, 1u);
        atomicAdd(total, 1u);
        return;
    }
    int k = kxr::rules::saturateInt(log(double(d)) / 0.00498754);
    k = k < 2 ? 2 : (k > kSampleBins - 3 ? kSampleBins - 3 : k);
    const unsigned weights[5] = {1, 4, 6, 4, 1};
    for (int j = 0; j < 5; ++j) atomicAdd(bins + k - 2 + j, weights[j]);
    atomicAdd(total, 16u);
}

KXR_DEVICE inline void plotNode(const ProjectionImageData& v, unsigned long long* pixels, float* depth,
                                const GridC32Handle& h) {
    const uint32_t level = kxr::tree::levelOf(h);
    const double hs = ldexp(1.0, int(level) + 1) * v.summary.scaleX * 0.5;
    if (!pixels) {
        Projected p;
        if (projectPoint(v, h.x, h.y, h.z, &p)) sampleNode(v, depth, p.depth, hs);
        return;
    }
    const float extra = float(hs + level * 0.001);
    const uint64_t node = h.node;
    plotPoint(v, pixels, depth, h.x, h.y, h.z, extra,
              [&](float fx, float fy) { return kxr::rules::nodePixelWord(node, level, fx, fy); });
}

KXR_DEVICE inline void drawTreeList(unsigned long long* pixels, float* depth, uint32_t i) {
    const ProjectionImageData& v = view32_c;
    const kxr::Grid32Record& g = grid32_c;
    const GridC8* nodes = reinterpret_cast<const GridC8*>(g.nodes);
    const GridListRecord* lists = reinterpret_cast<const GridListRecord*>(g.lists);
    const uint32_t version = g.treeVersion;
    const GridListRecord record = lists[i];
    const uint32_t item = kxr::tree::nodeAt(nodes, record.nodeRef >> 1)->word0;
    if (!(item & NodeWord::kFlagA)) return;
    GridC32Handle h;
    kxr::tree::cellFromCompactList(nodes, version, record, &h);
    const int64_t size = cellScreenSize(v, h);
    if (size == 0) return;
    // Sampling sees every node: the blocks' cover matters only to drawing.
    const bool hold = pixels && (item & NodeWord::kFlagB) != 0;
    if (hold && size > 130) return;
    h.flags |= GridC32Handle::kFlagA;
    h.flags = hold ? (h.flags | GridC32Handle::kFlagB) : (h.flags & ~GridC32Handle::kFlagB);
    TreeEntry stack[kTreeStack];
    int top = 0;
    stack[top++] = TreeEntry{h, kxr::rules::saturateInt(double(v.renderingQuality) * 0.675 * double(size))};
    while (top > 0) {
        const TreeEntry e = stack[--top];
        const GridC32Handle& c = e.cell;
        if (e.budget > 32 && !kxr::tree::leafOf(c)) {
            GridC32Handle kids[8] = {};
            kxr::tree::childrenCompact(nodes, version, c, kids);
            // Pushed in reverse so that the children are drawn in octant order.
            for (int k = 7; k >= 0; --k) {
                if (kxr::tree::countOf(kids[k]) < 1 || !(kids[k].flags & GridC32Handle::kFlagA)) continue;
                if (top < kTreeStack) stack[top++] = TreeEntry{kids[k], e.budget / 2};
                else if (kxr::tree::countOf(kids[k]) >= 21) plotNode(v, pixels, depth, kids[k]);
            }
            continue;
        }
        if (pixels && kxr::tree::leafOf(c) && (c.flags & GridC32Handle::kFlagB)) continue;
        if (kxr::tree::countOf(c) >= 21) plotNode(v, pixels, depth, c);
    }
}

// List index = thread index x block count + block index. With no pixel buffer the
// kernels sample depths into the sample block passed for the depth buffer.
KXR_KERNEL void drawTree(unsigned long long* pixels, float* depth, uint32_t n) {
    const uint32_t i = threadIdx.x * gridDim.x + blockIdx.x;
    if (i < n) drawTreeList(pixels, depth, i);
}

KXR_KERNEL void drawTreeParallel(unsigned long long* pixels, float* depth, uint32_t n) {
    const uint32_t i = threadIdx.x * gridDim.x + blockIdx.x;
    if (i < n) drawTreeList(pixels, depth, i);
}

}  // namespace KXR_KERNEL_NS
