// OctGrid, the octree block: the unit of the point-cloud store. Every point of a
// block is stored once, in the depth-first order of its tree, packed relative to
// the leaf cell that holds it (G16, G11 or G5). The same record serves as the
// project-wide (compact, tree-only) tree and as the handle of the oct-grid exports.
//
// Cell geometry: a cell of level L spans 2^(L+1) grid units in x and y and 2^L in
// z; the root (level 31, origin 0) stands for the whole signed 32-bit space, z over
// [-2^30, 2^30). Child k of a cell: bit 0 of k selects x, bit 1 y, bit 2 z; a set
// bit is the lower half.
//
// OctGrid::fitListNormal is declared here and defined with the other fits in
// engine/analysis/list_plane_fit.cpp. The tree-only merges of the com tree
// (mergeTreeOnly) share their subtrees out from 32 K node units on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/partition.h"
#include "engine/store/kernel_tree.h"
#include "engine/store/oct_records.h"
#include "engine/base/point_types.h"

namespace kxr {

struct PointChannel;
class IdleHelpers;

class OctGrid {
public:
    // Memory accounting figures of the record and of a channel record (kept
    // comparable with the budgets of the rest of the engine).
    static constexpr uint64_t kRecordBytes = 1768;
    static constexpr uint64_t kChannelRecordBytes = 2208;
    static constexpr uint32_t kCurrentVersion = 5;

    OctGrid(uint64_t pointCount, uint32_t nodeCapacity, uint32_t listCount, bool keepOrder, bool compact);
    ~OctGrid();
    OctGrid(const OctGrid&) = delete;
    OctGrid& operator=(const OctGrid&) = delete;

    // ---- lifetime (oct_grid.cpp) ----
    void destroy();
    OctGrid* clone() const;
    // A shallow copy sharing every array and channel with this block (for render
    // workers other than worker 0). This block must outlive it.
    OctGrid* borrowedCopy();
    uint64_t memorySize() const;
    void setFileName(const wchar_t* path);
    void snapshot();
    bool attachChannels(PointChannel* a, PointChannel* b);
    void detachChannels();
    void resetRoot() { root = wholeTreeHandle(); }
    // The root cell as resetRoot makes it, without touching the block.
    GridC32Handle wholeTreeHandle() const;
    void markNode(uint32_t* lowest, uint32_t* highest, uint32_t node, uint32_t amount, bool add);

    // ---- nodes (oct_navigation.cpp) ----
    NodeView* nodeAt(uint32_t index) const { return reinterpret_cast<NodeView*>(nodes + index); }
    NodeView* savedNodeAt(uint32_t index) const { return reinterpret_cast<NodeView*>(savedNodes + index); }
    // Word 0 is read as the walks read it (tree::word0Of): loaders mark coverage in
    // the com tree's words while render workers walk the same tree.
    static uint32_t nodeKind(const NodeView* n) { return tree::word0Of(n) & NodeWord::kKindMask; }
    static uint32_t nodeUnits(const NodeView* n);
    bool isInner(const NodeView* n, int k) const {
        return (uint32_t(stepUp[k]) & (tree::word0Of(n) >> NodeWord::kMaskShift)) != 0;
    }
    uint64_t nodeCount(uint32_t node) const { return countOf(nodeAt(node)); }
    uint64_t savedNodeCount(uint32_t node) const { return countOf(savedNodeAt(node)); }
    static uint64_t nodeG11Count(const NodeView* n);  // 40-bit, full nodes
    static uint64_t nodeG5Count(const NodeView* n);   // 40-bit, full nodes
    // Child k's entry as stored (u8, u16 or u32).
    static uint32_t childEntry(const NodeView* n, int k);

    // ---- navigation (oct_navigation.cpp) ----
    uint64_t childCount(uint32_t node, int k) const;
    uint64_t countBefore(uint32_t node, int k) const;
    uint64_t sumBefore(uint32_t node, int k, uint32_t cellLevel, uint64_t* g11Sum, uint64_t* g5Sum) const;
    uint64_t leafListCounts(uint32_t node, int k, uint32_t listLevel, uint64_t* g11, uint64_t* g5) const;
    static void childOrigin(GridC32Handle* child, const GridC32Handle& parent, int k);
    // The octant of a cell of the given level that holds the grid point (x, y, z);
    // under the root (level 31) by sign.
    static int octantOf(int32_t x, int32_t y, int32_t z, uint32_t level);
    uint64_t getChildren(GridC32Handle children[8], const GridC32Handle& cell) const;
    uint64_t getChildrenCompact(GridC32Handle children[8], const GridC32Handle& cell) const;
    bool getChildrenCounted(GridC32Handle children[8], const GridC32Handle& cell) const;
    bool getChildrenAlt(GridC32Handle children[8], const GridC32Handle& cell) const;
    // getChildrenCompact for compact blocks, getChildren otherwise.
    uint64_t getChildrenAny(GridC32Handle children[8], const GridC32Handle& cell) const {
        return compact ? getChildrenCompact(children, cell) : getChildren(children, cell);
    }
    // Child k of cell: origin, node, count and first point (stepChild), and also its
    // G11/G5 offsets and counts (childCell). Both read every node kind; compact kinds
    // keep no G11/G5 counts, so those are zero below them. True for an inner child.
    bool stepChild(GridC32Handle* child, const GridC32Handle& cell, int k) const;
    bool childCell(GridC32Handle* child, const GridC32Handle& cell, int k) const;
    bool descendToLevel(GridC32Handle* out, const GridC32Handle& target, uint32_t level) const;
    bool cellFromList(GridC32Handle* out, const GridListRecord& list) const;
    bool cellFromListFull(GridC32Handle* out, const GridListRecord& list) const;
    // cellFromList over the snapshot (saved lists and saved node items), whose
    // counts follow the compact node kinds; G11/G5 fields zero.
    bool cellFromSavedList(GridC32Handle* out, const GridListRecord& list) const;
    void pointGrid(Point3Di* out, uint64_t index, const GridC32Handle& cell) const;
    void collectCellPoints(Point3Di* out, uint64_t base, const GridC32Handle& cell) const;
    void cellMeanPoint(Point3Di* out, const GridC32Handle& cell) const;
    void cellMeanWorld(Point3Dd* out, const GridC32Handle& cell) const;
    uint32_t gridStart(const GridC32Handle& cell, uint32_t* lastNodeOut) const;
    void finestLevel(uint32_t* level, const GridC32Handle& cell) const;
    // visitor(node count, node index, flag B) -> units to skip (0: the node's size).
    uint32_t walkNodes(const std::function<uint32_t(uint64_t, uint32_t, bool)>& visitor) const;
    void walkPaired(uint32_t* lowest, uint32_t* highest, const GridC32Handle& a, const GridC32Handle& b,
                    const OctGrid& other, bool add, uint32_t* listCursor);
    bool findList(uint32_t* cursor, const GridC32Handle& cell) const;
    uint32_t removeBranch(const GridC32Handle& list, const OctGrid& source);
    uint32_t copyTree(GridC8* outNodes, uint64_t* pointsCopied, G16Point* outG16, uint32_t* outOrder,
                      const GridC32Handle& cell, const OctGrid& source, const GridC32Handle& sourceCell) const;

    // World coordinates of a grid point under this block's summary.
    Point3Dd toWorld(const Point3Di& p) const {
        return {p.x * summary.scaleX + summary.offsetX, p.y * summary.scaleY + summary.offsetY,
                p.z * summary.scaleZ + summary.offsetZ};
    }
    static Point3Di cellCentre(const GridC32Handle& cell);

    // ---- building (oct_build.cpp) ----
    enum class PackMode { Coordinates, Packed };
    uint64_t subdivide(void* points, const GridC32Handle& cell, PackMode mode);
    uint64_t createChildren(void* points, const GridC32Handle& cell, PackMode mode, const uint64_t counts[8]);
    // createChildren of a build from coordinates with helpers: the inner children's
    // subtrees built as pieces the helpers may take.
    uint64_t createChildrenApart(Point3Di* points, const GridC32Handle& cell, const uint64_t counts[8]);
    // Whether a child of n points of a cell at level stays a leaf of its parent.
    bool leafChild(uint32_t level, uint64_t n) const;
    bool encodePoints();
    void encodeFromPoints(const Point3Di* source, uint32_t* g11Out, G16Point* g16Out, const GridC32Handle& cell) const;
    // Sets the mean bytes of cell's node and of every node below it; returns the
    // points' mean in world units.
    Point3Dd computeMeans(const GridC32Handle& cell);
    void invertPointOrder();
    // Puts each leaf's points (all still G16, with their order index) in an order
    // whose every prefix is spread over the leaf: sorted by their cell of the
    // points' box along the Morton curve, then taken in the bit-reversed order of
    // their places (the first, the middle one, the quarters, the eighths, ...). The
    // renderers draw the first points of a thinned leaf (rules::keptPoints), which
    // then show an even sample of it, read from one short run. Leaf order only; the
    // tree and its counts stay. On `threads` processors (0: every one). Leaf order
    // (engine/store/leaf_order.cpp).
    void spreadLeafPoints(int threads = 0);
    // The point runs of the tree's leaves (first point, count), in stored order;
    // found on `threads` processors (0: every one).
    struct LeafRun {
        uint64_t first, count;
    };
    std::vector<LeafRun> leafRuns(int threads = 1) const;
    // With releaseInputs the two inputs' points are given back to the system as
    // they are copied (the merge reads each in stored order): the caller frees
    // both inputs afterwards and reads none of their points again.
    // Merges that keep their points share out the subtrees below the first cell
    // that splits them over the processors, from this many points on.
    // With leavesWhole, merged leaves are not split, however many points they hold:
    // for the merges before the last of a block whose points are read from its
    // source, so that the last merge packs each leaf's points from the source and
    // splits them once, rather than every merge doing so again.
    OctGrid* merge(const OctGrid& other, bool compactResult, bool releaseInputs = false,
                   bool leavesWhole = false) const;
    // The tree-only merge (merge(other, true)) on up to `threads` processors: from
    // kParallelTreeOnlyUnits node units on, the subtrees below the first cell that
    // splits the two trees are merged side by side; node for node the tree of one.
    OctGrid* mergeTreeOnly(const OctGrid& other, int threads) const;
    static constexpr uint64_t kParallelTreeOnlyUnits = uint64_t(1) << 15;
    // The most trees one merge keeps the points of (mergeAll).
    static constexpr int kMostMergedTrees = 16;
    // Merges count trees (2 to kMostMergedTrees), keeping their points, as merge
    // does two: each tree's points follow those of the trees before it, in the result
    // and, for trees that read their points from their source, in the source. One
    // merge copies every point once, where merges of pairs copy them once a round.
    static OctGrid* mergeAll(const OctGrid* const* trees, int count, bool releaseInputs = false,
                             bool leavesWhole = false);
    static constexpr uint64_t kParallelMergePoints = uint64_t(1) << 20;
    // Bytes of an array a build or merge gives back at a time.
    static constexpr uint64_t kReleaseBytes = uint64_t(4) << 20;
    // Merges two grids into one, consuming both (the result may be one of them:
    // a grid without points adds nothing). Null when either is null.
    static OctGrid* mergeAndRelease(OctGrid* a, OctGrid* b);
    // Splits into at most kMaxParts parts of about maxPoints points each. Returns
    // the number of parts, or 0 when the block cannot be split (see the .cpp).
    // With releasePoints this block's points and order entries are given back to
    // the system as the parts take them (consecutive ranges, in stored order): the
    // caller frees the block afterwards and reads none of its points again.
    static constexpr uint32_t kMaxParts = 1024;
    uint32_t splitBlock(OctGrid** parts, uint64_t maxPoints, bool releasePoints = false);
    // The points [first, first + count) of each part splitBlock makes (the points of
    // consecutive lists), in order, without making them; nodeUnits is the room the
    // part's nodes may take.
    struct SplitRange {
        uint64_t first, count;
        uint32_t nodeUnits;
    };
    // None (logged) when the block cannot be split: no lists or points, or points
    // already packed into G11/G5.
    std::vector<SplitRange> splitRanges(uint64_t maxPoints) const;
    // The part of one range: this block's tree restricted to the range's points,
    // with its own copies of them and of their order entries. On `threads`
    // processors: parts made side by side each take one.
    OctGrid* splitPart(const SplitRange& range, int threads) const;
    static uint32_t densityThresholdForClass(uint32_t densityClass);
    void initFullNode(uint32_t node, uint64_t count);

    // ---- points read from the source's own array ----
    // A block built from points its source holds in memory for the whole build
    // (the host's arrays) keeps no copy of them: point i is the source's point
    // pointOrder[i], sourcePoints[pointOrder[i]] packed, and g16 is null. Merges,
    // the leaf order and splitBlock read them so; materializePoints packs them
    // into g16, which encoding and writing need.
    const Point3Di* sourcePoints = nullptr;
    bool readsSourcePoints() const { return !g16 && sourcePoints && pointOrder; }
    // Points [first, first + n) packed into out.
    void gatherSourcePoints(G16Point* out, uint64_t first, uint64_t n) const;
    // Packs every point into a new g16 on every processor; the source is no longer read.
    void materializePoints();

    // ---- lists, statistics, compaction (oct_lists.cpp) ----
    uint32_t createLists(uint32_t wanted, uint32_t height);
    uint32_t computeHeights(const GridC32Handle& cell, uint8_t* heights) const;
    uint32_t countLists(const GridC32Handle& cell, uint32_t height, const uint8_t* heights) const;
    uint32_t fillLists(const GridC32Handle& cell, uint32_t height, const uint8_t* heights, uint32_t next);
    uint32_t createListsBySize(uint32_t limit);
    uint32_t countListsBySize(uint64_t* levelSum, const GridC32Handle& cell, uint64_t size) const;
    uint32_t fillListsBySize(const GridC32Handle& cell, uint64_t size, uint32_t next);
    // The spacing estimate measures the world size of a cell of kSpacingCellPoints
    // points around each leaf's points: between two cells of a leaf's path from the
    // root, a cell holding at least so many points and its child holding fewer, the
    // size is interpolated by their counts (as a surface's points grow by 4 a level, a
    // volume's by 8). The leaves' own sizes are powers of two of the grid's unit, so
    // that a flat roof's leaves of 1.28 m at 1 cm and of 0.66 m at 0.01 mm gave
    // spacings of 0.23 and 0.18, and its discs differed; at a size the points set,
    // the same points have one spacing whatever their grid's unit. 255 points are the
    // middle of those a surface's leaf holds at the default density (a cell of 510
    // splits: its leaves hold a quarter of that to all of it).
    static constexpr double kSpacingCellPoints = 255;
    // The cell of the path that holds kSpacingCellPoints or more, lowest so far (its
    // level and count; none while above is 0), and the count of its child on the path.
    struct SpacingPath {
        uint32_t level = 0;
        uint64_t above = 0, below = 0;
    };
    // The path on into a child of `count` points of a cell of the given level and count.
    static SpacingPath spacingPathInto(const SpacingPath& path, uint32_t level, uint64_t cellCount, uint64_t count);
    // What a statistics leaf of `count` points, a child of the cell of the given
    // level and count at the end of `path`, adds to levelSpacingVolume: its points
    // times the volume a point has in a cell of kSpacingCellPoints points (grid units
    // cubed; the cell's size, x and y, cubed over the points).
    static double leafSpacingVolume(const SpacingPath& path, uint32_t level, uint64_t cellCount, uint64_t count);
    void accumulateLevelStatistics(const GridC32Handle& cell);  // from the root's path
    void accumulateLevelStatistics(const GridC32Handle& cell, const SpacingPath& path);
    // Whether the level statistics count child c of a cell of the given level as a
    // leaf: a leaf, or a cell the build split only because it lies at the list level
    // or above though it holds fewer points than a leaf may. The statistics then
    // describe the points in the world whatever the grid's unit (at 0.01 mm a roof's
    // leaves were all cut to 0.33 m, an eighth of their size at 1 cm, and its spacing
    // came out half as large: its points drew as smaller discs).
    bool statisticsLeaf(uint32_t level, const GridC32Handle& c) const {
        return c.leaf() || (level >= listLevel && c.count() < densityThreshold);
    }
    // The volume in world units cubed that a point of the leaves of the finest levels
    // holding half of the points has in a cell of kSpacingCellPoints points around it
    // (levelSpacingVolume over their points): what the spacing and the density
    // statistics measure. 0 (or no number) without statistics.
    double typicalPointVolume() const;
    float estimatePointSpacing();
    // Points per square world unit in the tree's typical cells, those of
    // kSpacingCellPoints points whose size the spacing measures (typicalPointVolume);
    // 0 when the statistics hold no such cells.
    double estimatePointDensity() const;
    // Rewrites the full tree in the compact node kinds. The compact tree holds no
    // points: G11/G5 totals become zero and the point arrays are released; the
    // lists keep their cells (node references follow the nodes, G11/G5 offsets zero).
    void compactTree();
    // The plane estimate of list a into listHandles[a] (engine/analysis/list_plane_fit.h).
    void fitListNormal(uint32_t a);
    // One handle per list holding the com-tree cell that covers the list (zero where
    // the com tree has no populated cell there), bits 9-13 of its flags the levels
    // from that cell to the finest below it. The caller owns the array (free).
    // Defined with the CPU renderer (engine/render/cpu_render.cpp).
    GridC32Handle* buildListHandles(const OctGrid& comTree) const;

    // ---- .oct file (oct_file.cpp) ----
    // Reads the order index from the block's own file: true, with pointOrder
    // replaced, when the file holds one entry for every point; else nothing changes
    // but orderLoaded, which becomes false.
    bool loadPointOrder();

    // ---- fields ----
    float pointSpacing = 0;
    int32_t stepUp[32];
    int32_t stepDown[32];
    uint32_t* markTotals = nullptr;
    uint32_t* markCounters = nullptr;
    GridC32Handle root{};
    GridC32Handle savedRoot{};
    G16Point* g16 = nullptr;
    uint32_t* g11 = nullptr;
    uint16_t* g5 = nullptr;
    uint8_t* g5ZBits = nullptr;
    PointChannel* channels[4] = {};
    GridC32Handle* rebasedListHandles = nullptr;
    Point3Dd* worldPoints = nullptr;
    Point3Di* gridPoints = nullptr;
    Point3Di* userPoints = nullptr;
    bool borrowed = false;
    OctGrid* borrowedCopyLink = nullptr;
    void* colourFunction = nullptr;
    bool compact = false;
    uint32_t copyMarker = 0;
    double levelFraction[32] = {};
    uint64_t levelLeafCount[32] = {};
    double levelSpacingVolume[32] = {};  // leafSpacingVolume of the leaves of each level
    uint64_t pointCount = 0;
    uint64_t g11Count = 0;
    uint64_t g5Count = 0;
    uint32_t listLevel = 16;
    uint32_t minLevel = 2;
    uint32_t densityThreshold = 255;
    GridC8* nodes = nullptr;
    GridC8* savedNodes = nullptr;
    uint32_t savedNodeUnits = 0;  // the snapshot's own length: the live tree may grow or shrink after it
    uint32_t* pointOrder = nullptr;
    bool orderLoaded = false;
    uint32_t nodeCapacity = 0;
    uint32_t lastNode = 0;
    PointCloudSummary summary{};
    std::wstring path;
    GridListRecord* lists = nullptr;
    GridListRecord* savedLists = nullptr;
    GridC32Handle* listHandles = nullptr;
    uint32_t* listWords = nullptr;
    uint32_t listCount = 0;
    uint32_t savedListCount = 0;
    uint32_t version = kCurrentVersion;
    // While a build from coordinates descends the cells that hold every point (the
    // levels above the points' own cell), the points' bounds decide the one child
    // that holds them all, without passes over the points (see subdivide).
    bool buildBoundsValid = false;
    Point3Di buildLow{}, buildHigh{};
    // While a build from coordinates runs: the helpers it may hand subtrees to.
    IdleHelpers* buildHelpers = nullptr;

    uint64_t g16Count() const { return pointCount - g11Count - g5Count; }

private:
    // The means of the subtrees already worked out, by node (sorted).
    using KnownMeans = std::vector<std::pair<uint32_t, Point3Dd>>;
    Point3Dd cellMeans(const GridC32Handle& cell, const KnownMeans& known);

    OctGrid() = default;  // for clone and borrowed copies
    void shallowCopyInto(OctGrid& c) const;
    uint64_t countOf(const NodeView* n) const;
    uint64_t childCountIn(const NodeView* base, uint32_t node, int k) const;
    void leafCounts(GridC32Handle* child, uint32_t cellLevel, uint64_t count) const;
    bool countedChildren(const GridC8* base, GridC32Handle children[8], const GridC32Handle& cell) const;
    void fillStepTables();
    void growNodes();
    // A run of G16 points [first, first + count) that goes to place `to` of its
    // array: packed as G11 or G5, or moved within the G16 points.
    enum class EncodeKind : uint8_t { Moved, G11, G5 };
    struct EncodeRun {
        uint64_t first, count, to;
        EncodeKind kind;
    };
    // The encoding's plan: its runs in tree order (adjacent leaves of one kind in one
    // run), the points packed so far and the next list.
    struct EncodeState {
        std::vector<EncodeRun> runs;
        uint64_t packed11 = 0, packed5 = 0;
        uint32_t listCursor = 0;
        void add(EncodeKind kind, uint64_t first, uint64_t count, uint64_t to);
    };
    // Plans cell's points into s and sets the counts of its nodes and the offsets
    // of its lists; returns the points below it that are packed (G11 and G5).
    uint64_t encodeCell(const GridC32Handle& cell, EncodeState& s);
    uint32_t newNode(uint64_t count);  // a full node after lastNode, growing the array
    // Writes the subtree of cell restricted to the points [p0, p1) as full nodes,
    // adding the runs of its points, in stored order, to `runs` ({first, count}
    // each; the copy is the caller's). `copied` counts the points.
    uint32_t copyPointRange(GridC8* out, uint64_t* copied, std::vector<std::pair<uint64_t, uint64_t>>& runs,
                            const GridC32Handle& cell, uint64_t p0, uint64_t p1) const;
    // Copies the G16 points (and order entries, when outOrder is given) of the runs
    // one after the other into the arrays, on `threads` processors (points read
    // from the source are packed from their order entries).
    void copyRuns(const std::vector<std::pair<uint64_t, uint64_t>>& runs, G16Point* outG16, uint32_t* outOrder,
                  int threads) const;
    // The trees a merge joins, in their order, and the points before each.
    struct MergeSides {
        const OctGrid* tree[kMostMergedTrees] = {};
        uint64_t orderBias[kMostMergedTrees] = {};
        int count = 0;
        const OctGrid& first() const { return *tree[0]; }
    };
    // The sides of a merge of two trees, first's points before second's.
    static MergeSides twoSides(const OctGrid& first, const OctGrid& second);
    // `treeThreads`: the processors a tree-only merge may take (a merge that keeps
    // points takes every one from kParallelMergePoints on).
    static OctGrid* mergeTrees(const MergeSides& sides, bool compactResult, bool releaseInputs, bool leavesWhole,
                               int treeThreads = 1);
    // How far a merge has given back the points of each input (see merge); none
    // for a merge that keeps them.
    struct MergeRelease {
        bool on = false;
        // Per side: the first point whose G16 point, and whose order entry, is not
        // given back yet (the pages run on past it).
        uint64_t g16From[kMostMergedTrees] = {}, orderFrom[kMostMergedTrees] = {};
        // Bytes of an input array given back at a time (see releasedThrough).
        uint64_t stepBytes = kReleaseBytes;
        bool leavesWhole = false;  // see merge
    };
    // Copies a cell's G16 points and order entries (plus orderBias) into result at to;
    // side of the merge's release.
    void copyRange(OctGrid& result, uint64_t to, const GridC32Handle& cell, uint64_t orderBias,
                   MergeRelease& release, int side) const;
    // Merges the sides' cells (cells[s] of side s; a count of 0 where a side has
    // none) into result cell r. folded: points of leaves of the other sides
    // (tree-only merges) spread over r's children.
    static void mergeCells(OctGrid& result, const GridC32Handle& r, const GridC32Handle* cells,
                           const MergeSides& sides, uint64_t folded, MergeRelease& release);
    // The children of a merged cell: each side's child cells, whether they are
    // inner, and each merged child's points (folded ones spread) and first point.
    struct MergeChildren {
        GridC32Handle cell[8][kMostMergedTrees];
        bool inner[8][kMostMergedTrees];
        uint64_t share[8] = {}, count[8] = {}, first[8] = {};
    };
    // Sets r's mean and finds its children.
    static MergeChildren mergeCellStart(OctGrid& result, const GridC32Handle& r, const GridC32Handle* cells,
                                        const MergeSides& sides, uint64_t folded);
    // Merges child k of r (its entry in r's node, its subtree, its points); a child
    // inner on every side has its subtree merged as mergeCellsParallel does on up to
    // threads threads.
    static void mergeChild(OctGrid& result, const GridC32Handle& r, const MergeChildren& children, int k,
                           const MergeSides& sides, MergeRelease& release, int threads = 1);
    // mergeCells, the subtrees below the first cell with more than one child with
    // points merged on up to threads threads (in a tree-only merge those threads
    // are shared out among the children, so that a child of a cell with few
    // children splits in turn).
    static void mergeCellsParallel(OctGrid& result, const GridC32Handle& r, const GridC32Handle* cells,
                                   const MergeSides& sides, const MergeRelease& release, int threads);
    // A node array of its own for a subtree made apart (a thread's share of a merge
    // or a build): node 0 stands in for the parent's node, of count points; the
    // levels, the density threshold and whether it keeps points are this tree's.
    std::unique_ptr<OctGrid> subtreeArena(uint64_t count) const;
    // Lays the subtree made apart in arena (its units from 5 on) after this tree's
    // nodes, as child k of node parent (a node names its children by their
    // distance, so a subtree moves whole).
    void appendSubtree(uint32_t parent, int k, const OctGrid& arena);
    // mergeChild into a node array of its own (arena), under node 0 standing in
    // for r's, on up to threads threads; the points go to result's arrays.
    static void mergeChildApart(std::unique_ptr<OctGrid>& arena, const OctGrid& result, const GridC32Handle& r,
                                const MergeChildren& children, int k, const MergeSides& sides,
                                const MergeRelease& release, int threads);

    void walkPairedImpl(uint32_t* lowest, uint32_t* highest, const GridC32Handle& a, const GridC32Handle& b,
                        const OctGrid& other, bool add, uint32_t* listCursor);
    uint64_t classifyNodes(uint32_t node, uint8_t* classes);
    uint32_t compactSizes(uint32_t node, const uint8_t* classes, uint32_t* ownSize, uint32_t* subtreeSize) const;
};

// A point as stored in a G16 leaf: x and y as their low 16 bits, z as its low 15.
G16Point packG16(const Point3Di& p);

// Builds a block from points (left in tree order on return); see oct_build.cpp.
// Null (with a message) when a point lies outside the grid (gridHolds).
// With releasePoints, the points' memory is given back to the system as they are
// packed (the caller only frees them afterwards).
// With source (the array the points were copied from, which outlives the block:
// points[i] is source[i] before the build), the block reads its points from it
// (readsSourcePoints) and keeps no packed copy.
// With helpers, the subtrees of large cells are pieces that idle processors may
// build (the tree is the same).
OctGrid* buildOctGrid(Point3Di* points, uint64_t count, const PointCloudSummary& summary, uint32_t densityClass,
                      bool releasePoints = false, const Point3Di* source = nullptr, IdleHelpers* helpers = nullptr);

// What the workers and the channel jobs ask of a tree that may be absent.
// Number of point lists of a tree (0 for null).
int32_t treeListCount(const OctGrid* tree);
// The tree's x scale (1 for null).
double treeScaleX(const OctGrid* tree);
// Bytes the tree takes in host memory (0 for null).
uint64_t treeMemorySize(const OctGrid* tree);
// Frees the two temporary coordinate arrays that channel preparation fills.
void freeTreeCoordinates(OctGrid* tree);

}  // namespace kxr
