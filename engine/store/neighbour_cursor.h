// NeighbourCursor: finds the cells of an octree block that hold the points within
// a distance of a grid point (the cells, at a level chosen from the radius, that
// contain the eight corners of the cube point +- r, without duplicates), tests
// whether a point is stored, and bounds a tree under a view.
#pragma once

#include <cstdint>

#include "engine/base/view_record.h"
#include "engine/store/oct_grid.h"
#include "engine/base/point_types.h"

namespace kxr {

// The cells that earlier corner descents of seekNear found, by the corner's cell
// at the target level (direct-mapped). One belongs to one tree.
struct CornerCellCache {
    static constexpr uint32_t kSlots = 4096;
    struct Entry {
        int32_t key[4];  // x, y, z of the corner's target-level cell; the radius
        bool used;
        bool reached;
        float spacing;
        GridC32Handle cell;
    };
    Entry entries[kSlots] = {};
    // The nodes kAncestorLevels above the target level that the descents passed
    // through, by the corner's cell at their level: a descent that misses above
    // starts from there instead of the root (a block's tree lies some twenty
    // levels below it).
    static constexpr int kAncestorLevels = 4;
    static constexpr uint32_t kAncestorSlots = 256;
    struct Ancestor {
        int32_t key[4];  // x, y, z of the corner's cell at the ancestor's level; the level
        bool used;
        bool found;  // the path reaches that level through inner nodes
        GridC32Handle cell;
    };
    Ancestor ancestors[kAncestorSlots] = {};
};

struct NeighbourCursor {
    Point3Di corners[8];      // the probe points of the last search
    GridC32Handle cells[8];   // the cell found for each corner (count 0: empty or duplicate)
    uint32_t totalPoints;     // sum of the counts of cells
    float spacing[8];         // per corner: sqrt(count * 0.0002) above 5000 points, else 1
    OctGrid* tree;            // not owned
    bool boundsUnset[6];      // min x, y, z, max x, y, z have no value yet
    uint8_t pairFirst[28], pairSecond[28];  // the octant pairs (j, k), j < k
    int32_t signX[8], signY[8], signZ[8];   // -1 where the octant bit is set (lower half)
    bool cellsKept;  // the last search was a seekNear that kept the cells it had

    void init(OctGrid* grid);
    // Returns 1 when at least one corner's descent reached the target level.
    uint8_t seek(Point3Di point, int32_t radius);
    // The same result as seek, reusing the descents of earlier corners that lay in
    // the same cell of the target level (a descent to the target level reads only
    // the coordinate bits above it); when the last search was a seekNear through
    // the same cache whose corners had the same keys, its cells are kept as found.
    uint8_t seekNear(Point3Di point, int32_t radius, CornerCellCache& cache);
    // The cells that hold the points of the box lo .. hi (kept inside the grid
    // space as the corners are; the corners' cells at the level of radius r,
    // through the cache): every cell a search of radius r finds from a point whose
    // +- r box lies inside it. False, with no cells sought, when the box reaches
    // over more than two cells of that level in some axis, or the level is one
    // that seekNear searches without its cache. Sets cellsKept as seekNear does.
    bool seekBox(const int64_t lo[3], const int64_t hi[3], int32_t r, CornerCellCache& cache);
    bool containsPoint(Point3Di point);
    // The level at which a search of radius r stops: truncate(log2(4r)) in single
    // precision; -1 (descend to the leaves) for r <= 0.
    static int targetLevel(int32_t r);
    // Bounds of the tree's cell centres as the view sees them: eye coordinates in a
    // parallel view; column, row and depth in a perspective one (cells outside the
    // clip planes are skipped). Returns false, with both outputs zero, when no cell
    // was bounded.
    bool viewBounds(const ProjectionImageData* view, Point3Dd* minimum, Point3Dd* maximum);

private:
    // The last seekNear's cache, radius, corner keys and result (no cache: none).
    const CornerCellCache* nearCache;
    int32_t nearRadius;
    int nearTarget;  // targetLevel(nearRadius)
    int32_t nearKeys[8][3];
    uint8_t nearResult;

    // Corners of point +- r, kept inside the grid space.
    void placeCorners(Point3Di point, int32_t r);
    // findCells through the cache, keeping the cells of the last search when its
    // corners had the same keys (cellsKept).
    uint8_t findCellsNear(int32_t r, CornerCellCache& cache);
    // The descents of the corners (through the cache when there is one), the
    // removal of duplicate cells and the totals.
    uint8_t findCells(int32_t r, CornerCellCache* cache);

    void boundCells(const ProjectionImageData& view, const GridC32Handle& cell, double lo[3], double hi[3]);
    bool boundCell(const ProjectionImageData& view, const GridC32Handle& cell, double lo[3], double hi[3]);
    // Descends from the root towards a corner; reached is set when a cell at or
    // below targetLevel was reached (targetLevel < 0: descend as far as possible).
    // from: a node on the way, above targetLevel, to start from instead of the root.
    GridC32Handle descend(const Point3Di& corner, int targetLevel, bool* reached, float* spacingOut,
                          const GridC32Handle* from = nullptr) const;
    // The cache's ancestor of the corner's descent to the target level (none where
    // the way ends above it or the level is the root's first step or above).
    const GridC32Handle* ancestorOf(const Point3Di& corner, int target, CornerCellCache& cache) const;
    // The node at level (below the root's first step) on the way from the root
    // towards a corner; false when the way ends above it.
    bool ancestor(const Point3Di& corner, int level, GridC32Handle* out) const;
};

}  // namespace kxr
