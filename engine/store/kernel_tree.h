// Octree navigation for the render kernels: the child cells of a cell from the
// node units, as OctGrid::getChildren (full nodes of a block) and
// OctGrid::getChildrenCompact (the com tree's compact nodes) make them on the host,
// and a list record's cell as OctGrid::cellFromList makes it. Runs on the host and
// on the device; tested against the host walks.
#pragma once

#include <stdint.h>

#include "engine/base/kernel_defs.h"
#include "engine/store/oct_records.h"

namespace kxr::tree {

using H = GridC32Handle;

KXR_HOST_DEVICE inline uint64_t with40(uint32_t low, uint32_t high8) { return (uint64_t(high8 & 0xFF) << 32) | low; }
KXR_HOST_DEVICE inline uint32_t levelOf(const H& h) { return uint32_t((h.flags & H::kLevelMask) >> H::kLevelShift); }
KXR_HOST_DEVICE inline uint64_t countOf(const H& h) { return h.countWord >> H::kIndexShift; }
KXR_HOST_DEVICE inline uint64_t firstOf(const H& h) { return h.flags >> H::kIndexShift; }
KXR_HOST_DEVICE inline bool leafOf(const H& h) { return (h.flags & H::kLeaf) != 0; }
// The cell's G16 points: the count less its G11 and G5 points, none when a damaged
// tree gives those more than the count.
KXR_HOST_DEVICE inline uint64_t g16CountOf(const H& h) {
    const uint64_t count = countOf(h), packed = uint64_t(h.g11Count) + h.g5Count;
    return count >= packed ? count - packed : 0;
}
KXR_HOST_DEVICE inline void setCount(H& h, uint64_t n) {
    h.countWord = (h.countWord & H::kLowBits) | ((n & H::kMax40) << H::kIndexShift);
}
KXR_HOST_DEVICE inline void setFirst(H& h, uint64_t i) {
    h.flags = (h.flags & H::kLowBits) | ((i & H::kMax40) << H::kIndexShift);
}
KXR_HOST_DEVICE inline void setLevel(H& h, uint32_t level) {
    h.flags = (h.flags & ~H::kLevelMask) | (uint64_t(level & 0x1F) << H::kLevelShift);
}
KXR_HOST_DEVICE inline uint32_t heightOf(const H& h) { return uint32_t((h.flags & H::kHeightMask) >> H::kHeightShift); }
KXR_HOST_DEVICE inline void setHeight(H& h, uint32_t v) {
    h.flags = (h.flags & ~H::kHeightMask) | (uint64_t(v & 0x1F) << H::kHeightShift);
}

// Word 0 of a node as the walks read it. On the host, loaders mark a block's
// coverage (NodeWord::kFlagB) in the com tree's words with atomic operations while
// render workers walk it, so the host reads the word atomically too.
KXR_HOST_DEVICE inline uint32_t word0Of(const NodeView* n) {
#ifdef __CUDA_ARCH__
    return n->word0;
#else
    return __atomic_load_n(&n->word0, __ATOMIC_RELAXED);
#endif
}

KXR_HOST_DEVICE inline const NodeView* nodeAt(const GridC8* nodes, uint32_t index) {
    return reinterpret_cast<const NodeView*>(nodes + index);
}
KXR_HOST_DEVICE inline uint32_t kindOf(const NodeView* n) { return word0Of(n) & NodeWord::kKindMask; }
KXR_HOST_DEVICE inline bool isInner(const NodeView* n, int k) { return ((word0Of(n) >> NodeWord::kMaskShift) >> k) & 1u; }

// A node's point count (version: the tree's file version, for kind 0).
KXR_HOST_DEVICE inline uint64_t nodeCount(const NodeView* n, uint32_t version) {
    switch (kindOf(n)) {
        case 0: return word0Of(n) >> (version > 4 ? NodeWord::kKind0CountShift : NodeWord::kKind0CountShiftV4);
        case 1: return n->k1.count;
        case 2: return with40(n->full.count, word0Of(n) >> NodeWord::kCountHighShift);
        default: return 0;
    }
}
KXR_HOST_DEVICE inline uint32_t childEntry(const NodeView* n, int k) {
    switch (kindOf(n)) {
        case 0: return n->k0.entry[k];
        case 1: return n->k1.entry[k];
        case 2: return n->full.entry[k];
        default: return 0;
    }
}

KXR_HOST_DEVICE inline void setChildFlags(H* c, bool leaf, uint32_t nodeWord0, uint64_t first) {
    uint64_t f = c->flags & ~(H::kLeaf | H::kFlagA | H::kFlagB);
    if (leaf) f |= H::kLeaf;
    if (nodeWord0 & NodeWord::kFlagA) f |= H::kFlagA;
    if (nodeWord0 & NodeWord::kFlagB) f |= H::kFlagB;
    c->flags = f;
    setFirst(*c, first);
}

KXR_HOST_DEVICE inline void childOrigin(H* child, const H& parent, int k) {
    const uint32_t level = levelOf(parent);
    uint32_t x = uint32_t(parent.x), y = uint32_t(parent.y), z = uint32_t(parent.z);
    if (level >= 31) {
        x = (k & 1) ? 0x80000000u : 0u;
        y = (k & 2) ? 0x80000000u : 0u;
        z = (k & 4) ? 0xC0000000u : 0u;
    } else {
        if (!(k & 1)) x |= 1u << level;
        if (!(k & 2)) y |= 1u << level;
        if (!(k & 4) && level > 0) z |= 1u << (level - 1);
    }
    child->x = int32_t(x);
    child->y = int32_t(y);
    child->z = int32_t(z);
    setLevel(*child, level - 1);
    setHeight(*child, heightOf(parent) - 1);
}

// The centre of a cell (x and y set bit `level`, z bit `level - 1`).
KXR_HOST_DEVICE inline void cellCentre(const H& cell, int32_t* x, int32_t* y, int32_t* z) {
    const uint32_t level = levelOf(cell);
    if (level >= 31) {
        *x = *y = *z = 0;
        return;
    }
    const uint32_t half = 1u << level, halfZ = level > 0 ? 1u << (level - 1) : 0;
    *x = int32_t(uint32_t(cell.x) + half);
    *y = int32_t(uint32_t(cell.y) + half);
    *z = int32_t(uint32_t(cell.z) + halfZ);
}

// Children of a cell of a full tree (a block); blockG11/blockG5: the block's totals
// (the leaf rule of the point encodings needs only whether they are zero). Fields
// of out[] that a child does not set are left as they were.
KXR_HOST_DEVICE inline uint64_t children(const GridC8* nodes, uint32_t version, uint64_t blockG11, uint64_t blockG5,
                                         const H& cell, H out[8]) {
    for (int k = 0; k < 8; ++k) setCount(out[k], 0);
    if (leafOf(cell) || countOf(cell) == 0) return 0;
    const NodeView* n = nodeAt(nodes, cell.node);
    const uint32_t level = levelOf(cell);
    uint64_t first = firstOf(cell), sum = 0;
    uint32_t off11 = cell.g11Offset, off5 = cell.g5Offset;
    for (int k = 0; k < 8; ++k) {
        H* c = &out[k];
        const uint32_t e = n->full.entry[k];
        uint64_t count, advance;
        if (isInner(n, k)) {
            const NodeView* cn = nodeAt(nodes, cell.node + e);
            count = advance = nodeCount(cn, version);
            c->node = cell.node + e;
            c->g11Count = cn->full.g11Count;
            c->g5Count = cn->full.g5Count;
            setChildFlags(c, false, word0Of(cn), first);
        } else {
            count = e;
            advance = with40(e, n->full.leafHigh[k]);
            c->node = cell.node;
            c->g11Count = 0;
            c->g5Count = 0;
            if (level != 0) {
                if (level <= 6 && blockG5 != 0) c->g5Count = uint32_t(advance);
                else if (level <= 11 && blockG11 != 0) c->g11Count = uint32_t(advance);
            }
            setChildFlags(c, true, word0Of(n), first);
        }
        setCount(*c, count);
        c->g11Offset = off11;
        c->g5Offset = off5;
        if (count > 0) childOrigin(c, cell, k);
        first += advance;
        off11 += c->g11Count;
        off5 += c->g5Count;
        sum += count;
    }
    return sum;
}

// Children of a cell of a compact tree (the com tree), as children() leaves them.
KXR_HOST_DEVICE inline uint64_t childrenCompact(const GridC8* nodes, uint32_t version, const H& cell, H out[8]) {
    for (int k = 0; k < 8; ++k) setCount(out[k], 0);
    if (leafOf(cell) || countOf(cell) == 0) return 0;
    const NodeView* n = nodeAt(nodes, cell.node);
    uint64_t first = firstOf(cell), sum = 0;
    for (int k = 0; k < 8; ++k) {
        H* c = &out[k];
        const uint32_t e = childEntry(n, k);
        uint64_t count, advance;
        if (isInner(n, k)) {
            const NodeView* cn = nodeAt(nodes, cell.node + e);
            count = advance = nodeCount(cn, version);
            c->node = cell.node + e;
            setChildFlags(c, false, word0Of(cn), first);
        } else {
            count = e;
            advance = kindOf(n) == 2 ? with40(e, n->full.leafHigh[k]) : e;
            c->node = cell.node;
            setChildFlags(c, true, word0Of(n), first);
        }
        setCount(*c, count);
        c->g11Offset = c->g11Count = c->g5Offset = c->g5Count = 0;
        if (count > 0) childOrigin(c, cell, k);
        first += advance;
        sum += count;
    }
    return sum;
}

// The cell of a com-tree list record (compact tree).
KXR_HOST_DEVICE inline void cellFromCompactList(const GridC8* nodes, uint32_t version, const GridListRecord& list,
                                                H* out) {
    const uint32_t node = list.nodeRef >> 1;
    const NodeView* n = nodeAt(nodes, node);
    *out = H{};
    out->x = list.x;
    out->y = list.y;
    out->z = list.z;
    out->node = node;
    setLevel(*out, uint32_t((list.bits >> GridListRecord::kLevelShift) & 0x1F));
    setFirst(*out, (list.bits >> GridListRecord::kFirstShift) & ((1ull << 40) - 1));
    if (list.nodeRef & 1u) out->flags |= H::kLeaf;
    if (word0Of(n) & NodeWord::kFlagA) out->flags |= H::kFlagA;
    out->g11Offset = list.g11Offset;
    out->g5Offset = list.g5Offset;
    if (list.nodeRef & 1u) {
        const int k = int(list.bits >> GridListRecord::kOctantShift);
        const uint32_t e = childEntry(n, k);
        setCount(*out, isInner(n, k) ? nodeCount(nodeAt(nodes, node + e), version)
                                      : (kindOf(n) == 2 ? with40(e, n->full.leafHigh[k]) : e));
    } else {
        setCount(*out, nodeCount(n, version));
    }
}

}  // namespace kxr::tree
