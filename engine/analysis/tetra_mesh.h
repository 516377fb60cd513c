// TetraMesh: a tetrahedral mesh held in the grid units of a reference octree block
// (block 0 of the loaded project), with a spatial index of its tetrahedra made of
// two tetra grids. A tetrahedron that fits a fine cell is sampled into grid A, a
// larger one into the coarser grid B; one that fits neither is "overlarge" and not
// indexed. Each tetra grid carries a Data32 channel: the tetrahedron of every grid
// point.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/store/oct_grid.h"
#include "engine/base/point_types.h"

namespace kxr {

// Per axis the minimum and maximum of four corners.
void cornerBoundsI(Point3Di* minimum, Point3Di* maximum, const Point3Di corners[4]);

// The grid units of a world point under a summary: trunc((world - offset) / scale)
// per axis. False when the point lies outside the grid (or is not a number).
bool toGridUnits(Point3Di* out, const Point3Dd& world, const PointCloudSummary& summary);

// A tetra grid over n samples (left in tree order), split to exactly the given
// level, with its lists made and their handles expanded. Throws std::bad_alloc.
OctGrid* buildTetraGrid(Point3Di* samples, uint64_t n, const PointCloudSummary& summary, uint32_t level);

class TetraMesh {
public:
    // Copies the corners (4 per tetrahedron, each below pointCount) and converts
    // every point to grid units of the reference grid. Null, with a message, when a
    // point lies outside the grid.
    static std::unique_ptr<TetraMesh> create(const OctGrid& reference, const Point3Dd* points, uint32_t pointCount,
                                             const uint32_t* corners, uint32_t tetraCount);
    ~TetraMesh() { destroy(); }
    TetraMesh(const TetraMesh&) = delete;
    TetraMesh& operator=(const TetraMesh&) = delete;

    // Builds both tetra grids (grid A at level a, grid B at a + 5) and the indexed
    // flags; logs the grid sizes and the number of overlarge tetrahedra.
    bool buildGrids(uint32_t level);
    // Writes 0, 1 or 8 samples of tetrahedron t at level a (and t once per sample
    // into tetra); returns how many.
    uint32_t sampleTetra(Point3Di* samples, uint32_t* tetra, uint32_t level, uint32_t t) const;
    // Releases the grids and arrays (the reference grid is not owned).
    void destroy();

    const OctGrid* referenceGrid() const { return reference_; }
    uint32_t tetraCount() const { return tetraCount_; }
    uint32_t pointCount() const { return uint32_t(gridPoints_.size()); }
    const uint32_t* corners() const { return corners_.data(); }
    const std::vector<Point3Di>& gridPoints() const { return gridPoints_; }
    const OctGrid* gridA() const { return gridA_; }
    const OctGrid* gridB() const { return gridB_; }
    // 1 for a tetrahedron with samples in grid A or B, 0 when it is overlarge.
    const std::vector<uint8_t>& indexed() const { return indexed_; }

private:
    TetraMesh() = default;
    void destroyGrids();
    const OctGrid* reference_ = nullptr;
    uint32_t tetraCount_ = 0;
    std::vector<uint32_t> corners_;
    std::vector<Point3Di> gridPoints_;
    OctGrid* gridA_ = nullptr;
    OctGrid* gridB_ = nullptr;
    std::vector<uint8_t> indexed_;
};

}  // namespace kxr
