// The project's shape file ("<project folder>octree/<project stem>.inf"): one
// compact description per block (point centroid, a radius around it, the size of
// the tree and its upper levels as a SubtreeKey), so that a project can be loaded,
// sized and streamed without opening the blocks' .oct files.
//
// Plain 8-bit text, lines ending CR LF: the block count, then per block a data line
//   centreX centreY centreZ radius nodeUnits listCount pointCount g11Count keyBytes keyDepth g5Count
// (tab-separated, reals with 3 decimals) and the key line (SubtreeKey::toText).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/store/subtree_key.h"

namespace kxr {

class OctGrid;
struct ProjectRecord;

// One block's pair of lines in memory. A new record is all zero.
struct BlockShapeRecord {
    std::wstring octPath;     // the block's .oct path
    std::wstring sourcePath;  // the block's path in the project
    double centreX = 0, centreY = 0, centreZ = 0;
    double radius = 0;
    int32_t nodeUnits = 0;
    int32_t pointCount = 0;
    int32_t g11Count = 0;
    int32_t g5Count = 0;
    int32_t listSlots = 0;  // four times the list count of the file
    std::unique_ptr<SubtreeKey> key;
};

using BlockShapes = std::vector<BlockShapeRecord>;

// The largest child-mask byte count a key line may announce (the key's 22-bit
// byte-count field); a longer one marks a damaged file.
constexpr int32_t kMaxShapeKeyBytes = (1 << 22) - 1;

// Reads the shape file of the project for its first count blocks. Returns the
// number of complete pairs read and fills shapes with count records (the rest
// zero); 0 with shapes empty when the file is missing or its block count is 0 or
// above count. A damaged pair ends the reading with a message.
uint32_t readShapeFile(const ProjectRecord& project, uint32_t count, BlockShapes& shapes);

// The shape of a block tree (centroid, radius, counts, key); an empty tree (null
// or without points) gets its centre at the offset, radius 0 and the key of level
// 31 with depth 0 and no bytes. Its walks take `threads` processors.
BlockShapeRecord computeBlockShape(const OctGrid* tree, int threads = 1);

// The pair of lines of a record ("\n" line ends), the list count written as
// listSlots / 4; empty when the record's numbers do not fit the line the reader
// takes (a centre or radius of hundreds of digits).
std::wstring shapePairText(const BlockShapeRecord& shape);

// The radius step of the shape: the radius (in grid units) around centre that
// holds about 80 % of the points, by the halving and refining search over the
// cell counts of a NeighbourCursor. Never above kMaxShapeRadius.
constexpr int32_t kMaxShapeRadius = 1 << 30;
uint32_t shapeRadius(OctGrid& tree, const Point3Di& centre);

}  // namespace kxr
