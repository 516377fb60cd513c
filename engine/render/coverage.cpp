/*
 * Prepares a com tree's per-node point totals and mark counters, and updates them as blocks are
 * added or removed. The totals must be initialised first: without both arrays an update returns at
 * once and leaves the caller's range as it was. Both arrays are indexed by node unit, not by node
 * number.
 */
#include "engine/render/coverage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/store/oct_grid.h"
#include "platform/log.h"

namespace kxr {

void initNodePointIndex(OctGrid& tree) {
    const uint32_t units = tree.lastNode + 5;
    std::free(tree.markTotals);
    std::free(tree.markCounters);
    tree.markTotals = static_cast<uint32_t*>(std::calloc(units, sizeof(uint32_t)));
    tree.markCounters = static_cast<uint32_t*>(std::calloc(units, sizeof(uint32_t)));
    if (!tree.markTotals || !tree.markCounters || !tree.nodes) {
        std::free(tree.markTotals);
        std::free(tree.markCounters);
        tree.markTotals = tree.markCounters = nullptr;
        return;
    }
    const int kind0Shift = tree.version >= 5 ? NodeWord::kKind0CountShift : NodeWord::kKind0CountShiftV4;
    uint32_t i = 0;
    // Nodes take 1, 2 or 5 units by kind, so a kind 1 node at 0 and a kind 2 node at 2 put the
    // next at 7. Units inside a node keep total 0.
    while (i <= tree.lastNode) {
        NodeView* n = tree.nodeAt(i);
        const uint32_t word0 = n->word0;
        uint32_t count = 0, next = i + 1;
        switch (word0 & NodeWord::kKindMask) {
            case 0: count = word0 >> kind0Shift; break;
            case 1: count = n->k1.count; next = i + 2; break;
            case 2: count = (word0 & (0xFFu << 12)) ? 0 : n->full.count; next = i + 5; break;
            default:
                if (i != tree.lastNode) plat::logPrintf("Grid overflow (during point init at %d/%d\n", int(i), int(tree.lastNode));
                return;
        }
        tree.markTotals[i] = count;
        n->word0 &= ~NodeWord::kFlagB;
        i = next;
    }
}

void updateCoverage(OctGrid& tree, int32_t* low, int32_t* high, const OctGrid& block, bool add) {
    if (!tree.markTotals || !tree.markCounters || !block.nodes || block.pointCount == 0) return;
    // The block's root cell in the com tree (both share the project's grid).
    GridC32Handle at = tree.root;
    const uint32_t level = block.root.level();
    // Smaller levels lie deeper. A block root at or above the tree's root level starts at the
    // tree's root; a failed descent changes nothing.
    if (level < tree.root.level() && !tree.descendToLevel(&at, block.root, level)) return;
    uint32_t lo = uint32_t(std::max(*low, 0)), hi = uint32_t(std::max(*high, 0));
    tree.walkPaired(&lo, &hi, at, block.root, block, add, nullptr);
    *low = int32_t(lo);
    *high = int32_t(hi);
}

}  // namespace kxr
