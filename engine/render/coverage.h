// Coverage of the com tree by the loaded blocks: for every node unit of the com
// tree the number of points below it (markTotals) and how many of them loaded
// blocks hold (markCounters); a node is covered (flag B, bit 3 of its first word)
// once all of them are. The renderer draws the com tree where nodes are not covered.
//
// Coverage counts loaded blocks in CPU mode and placed (device) blocks in GPU mode.
#pragma once

#include <cstdint>

namespace kxr {

class OctGrid;

// Builds both tables of the com tree (the loaded table zero) and clears every
// covered bit. An end unit before the node count ends the walk with
// "Grid overflow (during point init at %d/%d\n".
void initNodePointIndex(OctGrid& comTree);

// Adds (add) or removes the block's points from the coverage of the com tree;
// every node whose covered bit changes widens [low, high].
void updateCoverage(OctGrid& comTree, int32_t* low, int32_t* high, const OctGrid& block, bool add);

}  // namespace kxr
