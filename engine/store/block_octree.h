// Per-block octree creation: a block's source is read once, in parts, part after
// part; each part's coordinates are decoded and built into a tree on its own
// thread while the next part is read, and the part trees are merged pairwise into
// the block's tree, whose point order maps every stored point to its source index.
// Also the engine-wide octree write flag and the level statistics of a tree.
//
// A block's parts (two a core) are merged at once, up to sixteen in one merge
// (OctGrid::mergeAll); a merge of a million points or more shares the subtrees below
// the first branching cell out among threads (mergeCellsParallel), laid out as one
// thread lays them out. Merges give their inputs' pages back as they copy them
// (plat::releasePages), so a build's peak holds about one copy of the block's points.
//
// Only one .oct file is written at a time (OctreeWriteGuard); encoding runs before the
// guard is taken, and a split block holds it from its first sub-block to its last. A
// source that holds its coordinates in memory (pointsInSource) is built without packed
// points: parts copy their coordinates only for their own build, and merges copy order
// entries only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/store/oct_records.h"
#include "engine/store/point_channel.h"
#include "engine/store/shape_file.h"

namespace kxr {

class OctGrid;
struct ProjectRecord;

// How a source of pointCount points is cut: parts (a power of two, 2 to 256) and
// how many of them may hold raw or decoded data at once (concurrency), so that
// they fit the CPU memory limit and use the cores.
struct BlockPartPlan {
    uint32_t parts = 2;
    uint32_t concurrency = 2;
};
BlockPartPlan blockPartPlan(uint64_t pointCount, int32_t coreCount, uint64_t cpuMemoryLimitMB);

// The point target of a sub-block of a shadow project: the shadow block size (in
// millions of points) times 1,000,000, at least 1,000,000.
uint64_t subBlockTarget(uint64_t shadowBlockSize);

// Holds the engine's octree write flag for a scope: only one .oct file is encoded
// and written at a time. Taking it is one atomic step; the wait polls every pollMs.
class OctreeWriteGuard {
public:
    explicit OctreeWriteGuard(int pollMs = 1);
    ~OctreeWriteGuard();
    OctreeWriteGuard(const OctreeWriteGuard&) = delete;
    OctreeWriteGuard& operator=(const OctreeWriteGuard&) = delete;
};
// Waits until no .oct file is being written.
void waitOctreeWriteIdle(int pollMs);

// The block's tree from its source, its points in G16 form with their point order
// (source index per stored point); null when the source cannot be read, a point
// lies outside the grid, or the job is interrupted. The LAS blocks of a project
// share one frame, chosen from all their files' points (lasStoreFrame).
// With channels, the channels of its ids are decoded from the same read when the
// source's parts hold every field (LAS); each comes back in source order, so that
// the tree's point order selects its values (values[c] for ids[c], null when it
// could not be had that way).
struct BlockChannels {
    std::vector<uint32_t> ids;
    std::vector<PointChannelPtr> values;
};
// whenRead, when given, is called once the source has been read (while the parts
// are still being built and merged), so that the next block's read can start.
// With pointsInSource, a source that holds its coordinates in memory for the whole
// conversion (the host's arrays, coordinatesInMemory) is not copied into the tree:
// the tree reads its points there (OctGrid::readsSourcePoints), and its leaves'
// points are left in merge order for the caller to spread (spreadLeafPoints).
OctGrid* buildBlockFromSource(const ProjectRecord& project, uint32_t blockIndex, uint32_t densityClass,
                              BlockChannels* channels = nullptr, const std::function<void()>& whenRead = {},
                              bool pointsInSource = false);

// buildBlockFromSource, cut into lists and written to the block's .oct (for sorted
// fast binary projects the source is sorted into tree order and the .oct holds the
// tree only). Null when the tree cannot be built or written.
OctGrid* createBlockOctree(const ProjectRecord& project, uint32_t blockIndex, uint32_t densityClass, bool rebuild);
// The second half of createBlockOctree for a tree built by buildBlockFromSource:
// its path and lists, its encoding and its .oct. False when it cannot be written.
bool storeBlockOctree(const ProjectRecord& project, uint32_t blockIndex, OctGrid& tree, bool rebuild);

// The block's tree cut into sub-blocks of at most subBlockTarget points, each
// written as "<block stem>_%04d.oct" and freed once written. Returns the
// sub-blocks' files in order, none on failure.
struct SubBlockFile {
    std::wstring path;  // the .oct file
    uint64_t pointCount = 0;
    BlockShapeRecord shape;  // the shape of the tree as written
};
std::vector<SubBlockFile> createSplitBlockOctrees(const ProjectRecord& project, uint32_t blockIndex,
                                                 uint32_t densityClass);

// Fills the tree's level statistics (leaf fractions, counts and spacing volumes per
// level, the cells OctGrid::statisticsLeaf takes for leaves) on every processor.
void computeLevelStatistics(OctGrid& tree);

// List pool job (the pool's context points to the channel id, a uint32_t): marks
// the list cell and every inner cell under it visible (flag A of the node's first
// word and of the cell handle) when its class word shares a bit with the mask
// word, else clears both; a leaf list cell, whose node is its parent's and shared
// with the lists beside it, marks its handle only. The class word of node i: for the class-mask channels
// (8, 36) the first 32 bits of value i of slot 0, for 13 bits 32 to 63 of it, for
// other channels value i of the 4-byte channel in slot 2 (all ones without one).
// The mask word: word 0 of the point visibility mask for the group channels (23,
// 27, 31, 44, 45), else word 0 of the channel class mask.
struct ListWorkerThread;
void markListVisibility(OctGrid* tree, GridC32Handle* cell, ListWorkerThread* thread);

}  // namespace kxr
