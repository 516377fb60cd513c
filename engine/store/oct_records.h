// The fixed-layout records of an octree block: node units (GridC8), cell and list
// handles (GridC32Handle, also read by the GPU kernels) and list records
// (GridListRecord, stored in .oct files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// ---- node items --------------------------------------------------------------
//
// The node array is a sequence of 12-byte units; a node takes 1, 2 or 5 units by
// its kind (bits 0-1 of word 0). Every node is read and written through the
// NodeView union below, never through raw offsets.
struct alignas(4) GridC8 {
    uint8_t bytes[12];
};
static_assert(sizeof(GridC8) == 12);

// Word 0, common to every kind.
namespace NodeWord {
constexpr uint32_t kKindMask = 0x3;     // 0: 1 unit, 1: 2 units, 2: 5 units, 3 invalid
constexpr uint32_t kFlagA = 1u << 2;    // set on every node the builder creates
constexpr uint32_t kFlagB = 1u << 3;    // fully marked (see OctGrid::markNode)
constexpr int kMaskShift = 4;           // bits 4-11: child k is an inner node
constexpr uint32_t kMaskBits = 0xFFu << kMaskShift;
// Kind 2: bits 12-19 bits 32-39 of the point count, bits 20-27 bits 32-39 of the G11 count.
constexpr int kCountHighShift = 12;
constexpr int kG11HighShift = 20;
// Kinds 0 and 1: top three bits of the z, y and x mean bytes in bits 12-14, 15-17, 18-20;
// kind 0 keeps its point count in bits 21-31 (bits 12-31 in version 4 and below).
constexpr int kMeanBitsShift = 12;
constexpr int kKind0CountShift = 21;
constexpr int kKind0CountShiftV4 = 12;
constexpr uint32_t kFullNodeInit = 2u | kFlagA;  // kind 2 with flag A
}  // namespace NodeWord

// Kind 2, the full node (five units).
struct FullNode {
    uint32_t word0;
    uint32_t count;        // bits 0-31 of the node's point count
    uint32_t g11Count;     // bits 0-31 of the node's G11 count
    uint8_t leafHigh[8];   // bits 32-39 of each leaf child's count
    uint32_t entry[8];     // inner: distance in units to the child node; leaf: count bits 0-31
    uint8_t g5High;        // bits 32-39 of the node's G5 count
    uint8_t meanZ, meanY, meanX;  // mean point, 128 at the cell centre
    uint32_t g5Count;      // bits 0-31 of the node's G5 count
};
static_assert(sizeof(FullNode) == 60);
static_assert(offsetof(FullNode, count) == 4);
static_assert(offsetof(FullNode, g11Count) == 8);
static_assert(offsetof(FullNode, leafHigh) == 12);
static_assert(offsetof(FullNode, entry) == 20);
static_assert(offsetof(FullNode, g5High) == 52);
static_assert(offsetof(FullNode, meanZ) == 53);
static_assert(offsetof(FullNode, meanX) == 55);
static_assert(offsetof(FullNode, g5Count) == 56);

// Kind 0 (one unit): u8 entries.
struct CompactNode0 {
    uint32_t word0;
    uint8_t entry[8];
};
static_assert(sizeof(CompactNode0) == 12);

// Kind 1 (two units): point count and u16 entries.
struct CompactNode1 {
    uint32_t word0;
    uint32_t count;
    uint16_t entry[8];
};
static_assert(sizeof(CompactNode1) == 24);
static_assert(offsetof(CompactNode1, entry) == 8);

union NodeView {
    uint32_t word0;
    FullNode full;
    CompactNode0 k0;
    CompactNode1 k1;
};
static_assert(sizeof(NodeView) == 60);

// ---- cell and list handles -----------------------------------------------------
//
// GridC32Handle, 56 bytes, one cell or list as the walks, the kernels and the user
// operations see it. This table is the one meaning of its bits and bytes; every
// user reads the accessors below.
//
//   bytes 0, 4, 8   origin x, y, z (i32 grid units)
//   byte 12         node index: the cell's own node, or for a leaf the node holding its entry
//   bytes 16-23     flag word (u64):
//                     bit 0      leaf: the cell's points are listed directly (the kernels'
//                                no-refine flag)
//                     bits 1-5   level (31 = root)
//                     bit 6      flag A of the node (in counted walks: the child is present)
//                     bit 7      flag B of the node (fully marked; the kernels' hold bit)
//                     bit 8      reserved
//                     bits 9-13  subtree height: levels from this cell to the finest leaf of
//                                its list (the kernels' list level); one less per step down
//                     bit 14     flat: the list carries a fitted normal (list-normal fit)
//                     bits 15-23 reserved
//                     bits 24-63 global index of the cell's first point
//   bytes 24-31     count word (u64): bits 0-23 kept by every walk (zero when built here);
//                   bits 24-63 the cell's point count
//   bytes 32, 36    G11 offset and count (u32)
//   bytes 40, 44    G5 offset and count (u32)
//   bytes 48-55     surface data, left as it was by every walk:
//                     u16 at 48  fit marker (255 after a list-normal fit; in the kernels'
//                                list copies the level-of-detail count of the prepare pass)
//                     i16 x 3 at 50  the list normal x, y, z scaled by 32768
//                   In neighbour-cursor cells bytes 48-51 hold the cell's spacing (f32).
struct GridC32Handle {
    int32_t x, y, z;
    uint32_t node;
    uint64_t flags;
    uint64_t countWord;
    uint32_t g11Offset;
    uint32_t g11Count;
    uint32_t g5Offset;
    uint32_t g5Count;
    uint16_t surfaceMarker;
    int16_t normal[3];

    static constexpr uint64_t kLeaf = 1ull << 0;
    static constexpr int kLevelShift = 1;
    static constexpr uint64_t kLevelMask = 0x1Full << kLevelShift;
    static constexpr uint64_t kFlagA = 1ull << 6;
    static constexpr uint64_t kPresent = kFlagA;  // the same bit in counted walks
    static constexpr uint64_t kFlagB = 1ull << 7;
    static constexpr int kHeightShift = 9;
    static constexpr uint64_t kHeightMask = 0x1Full << kHeightShift;
    static constexpr uint64_t kFlat = 1ull << 14;
    static constexpr int kIndexShift = 24;  // first point (flags) and count (countWord)
    static constexpr uint64_t kLowBits = (1ull << kIndexShift) - 1;
    static constexpr uint64_t kMax40 = (1ull << 40) - 1;

    bool leaf() const { return (flags & kLeaf) != 0; }
    void setLeaf(bool on) { flags = on ? (flags | kLeaf) : (flags & ~kLeaf); }
    uint32_t level() const { return uint32_t((flags & kLevelMask) >> kLevelShift); }
    void setLevel(uint32_t level) { flags = (flags & ~kLevelMask) | (uint64_t(level & 0x1F) << kLevelShift); }
    uint32_t height() const { return uint32_t((flags & kHeightMask) >> kHeightShift); }
    void setHeight(uint32_t h) { flags = (flags & ~kHeightMask) | (uint64_t(h & 0x1F) << kHeightShift); }
    uint64_t firstPoint() const { return flags >> kIndexShift; }
    void setFirstPoint(uint64_t i) { flags = (flags & kLowBits) | ((i & kMax40) << kIndexShift); }
    uint64_t count() const { return countWord >> kIndexShift; }
    void setCount(uint64_t n) { countWord = (countWord & kLowBits) | ((n & kMax40) << kIndexShift); }
    // The cell's G16 points (those its G11 and G5 counts leave) and where their run
    // starts in the block's G16 array.
    uint64_t g16Count() const {
        const uint64_t packed = uint64_t(g11Count) + g5Count;
        return count() >= packed ? count() - packed : 0;
    }
    uint64_t g16Start() const { return firstPoint() - g11Offset - g5Offset; }
    bool flagA() const { return (flags & kFlagA) != 0; }
    bool flagB() const { return (flags & kFlagB) != 0; }
    float spacing() const {
        float s;
        std::memcpy(&s, &surfaceMarker, sizeof s);
        return s;
    }
    void setSpacing(float s) { std::memcpy(&surfaceMarker, &s, sizeof s); }
};
static_assert(sizeof(GridC32Handle) == 56);
static_assert(offsetof(GridC32Handle, node) == 12);
static_assert(offsetof(GridC32Handle, flags) == 16);
static_assert(offsetof(GridC32Handle, countWord) == 24);
static_assert(offsetof(GridC32Handle, g11Offset) == 32);
static_assert(offsetof(GridC32Handle, g11Count) == 36);
static_assert(offsetof(GridC32Handle, g5Offset) == 40);
static_assert(offsetof(GridC32Handle, g5Count) == 44);
static_assert(offsetof(GridC32Handle, surfaceMarker) == 48);
static_assert(offsetof(GridC32Handle, normal) == 50);

// GridListRecord, 32 bytes: one list in compact form, as stored in .oct files.
//   byte 12       bit 0 set for a leaf child of a node; bits 1-31 the node index
//   bytes 16-23   bits 0-10 reserved; 11-15 subtree height (0 for a leaf list);
//                 16-55 first point; 56-60 level; 61-63 octant within the parent
struct GridListRecord {
    int32_t x, y, z;
    uint32_t nodeRef;
    uint64_t bits;
    uint32_t g11Offset;
    uint32_t g5Offset;  // zero in files below version 4

    static constexpr int kHeightShift = 11;
    static constexpr int kFirstShift = 16;
    static constexpr int kLevelShift = 56;
    static constexpr int kOctantShift = 61;

    bool leaf() const { return (nodeRef & 1u) != 0; }
    uint32_t node() const { return nodeRef >> 1; }
    uint32_t height() const { return uint32_t((bits >> kHeightShift) & 0x1F); }
    uint64_t firstPoint() const { return (bits >> kFirstShift) & ((1ull << 40) - 1); }
    uint32_t level() const { return uint32_t((bits >> kLevelShift) & 0x1F); }
    uint32_t octant() const { return uint32_t(bits >> kOctantShift); }
    static uint64_t pack(uint32_t height, uint64_t first, uint32_t level, uint32_t octant) {
        return (uint64_t(height & 0x1F) << kHeightShift) | ((first & ((1ull << 40) - 1)) << kFirstShift) |
               (uint64_t(level & 0x1F) << kLevelShift) | (uint64_t(octant & 7) << kOctantShift);
    }
};
static_assert(sizeof(GridListRecord) == 32);
static_assert(offsetof(GridListRecord, nodeRef) == 12);
static_assert(offsetof(GridListRecord, bits) == 16);
static_assert(offsetof(GridListRecord, g11Offset) == 24);
static_assert(offsetof(GridListRecord, g5Offset) == 28);
