/*
 * Turns a tetrahedral mesh into two grids of sample points, so that tetrahedra can be looked up by
 * position. create checks the corner indices and converts the points to grid units; buildGrids
 * then runs sampleTetra in two passes, first at the given level and then five levels coarser for
 * the tetrahedra that gave no samples. indexed_ carries the result of the first pass into the
 * second. Building a grid reorders the samples while the array of their tetrahedra keeps its
 * order, so the two are matched again through the grid's inverted point order.
 */
#include "engine/analysis/tetra_mesh.h"

#include <algorithm>
#include <cstdlib>

#include "engine/store/oct_alloc.h"
#include "engine/store/point_channel.h"
#include "engine/store/point_reader.h"
#include "platform/log.h"

namespace kxr {

void cornerBoundsI(Point3Di* minimum, Point3Di* maximum, const Point3Di corners[4]) {
    *minimum = corners[0];
    *maximum = corners[0];
    for (int k = 1; k < 4; ++k) {
        const Point3Di& c = corners[k];
        *minimum = {std::min(minimum->x, c.x), std::min(minimum->y, c.y), std::min(minimum->z, c.z)};
        *maximum = {std::max(maximum->x, c.x), std::max(maximum->y, c.y), std::max(maximum->z, c.z)};
    }
}

bool toGridUnits(Point3Di* out, const Point3Dd& world, const PointCloudSummary& s) {
    // One flag is shared by the three axes, so a single bad coordinate refuses the point; out is
    // written even then.
    bool fits = true;
    *out = {gridUnit((world.x - s.offsetX) / s.scaleX, fits), gridUnit((world.y - s.offsetY) / s.scaleY, fits),
            gridUnit((world.z - s.offsetZ) / s.scaleZ, fits, true)};
    return fits;
}

OctGrid* buildTetraGrid(Point3Di* samples, uint64_t n, const PointCloudSummary& summary, uint32_t level) {
    // The capacity has a floor of 1,500,000, which holds below 7.5 million samples; ten million
    // give 200,000 * 10 = 2,000,000.
    const uint64_t capacity = std::max<uint64_t>(n / 50, 150000) * 10;
    auto* g = new OctGrid(n, uint32_t(capacity), 0, true, false);
    // Cells at or above the level are always split, cells below it never.
    g->minLevel = level ? level : 10;
    g->listLevel = level ? level : 16;
    g->summary = summary;
    // An empty grid keeps its summary and levels but gets no lists; buildGrids gets such a grid B
    // when the first pass placed every tetrahedron.
    if (n == 0) return g;
    g->densityThreshold = 255;
    g->resetRoot();
    g->lastNode = 0;
    g->initFullNode(0, n);
    g->subdivide(samples, g->root, OctGrid::PackMode::Coordinates);
    // Must follow subdivide, which puts the samples into tree order; packing earlier would pair
    // the entries with the wrong points.
    for (uint64_t i = 0; i < n; ++i) g->g16[i] = packG16(samples[i]);
    g->resetRoot();
    g->createLists(1024, 4);
    std::free(g->listWords);
    g->listWords = octAlloc<uint32_t>(g->listCount);
    // Lists in their own order, each with its handle and fitted plane.
    for (uint32_t i = 0; i < g->listCount; ++i) {
        g->listWords[i] = i;
        g->fitListNormal(i);
    }
    return g;
}

std::unique_ptr<TetraMesh> TetraMesh::create(const OctGrid& reference, const Point3Dd* points, uint32_t pointCount,
                                             const uint32_t* corners, uint32_t tetraCount) {
    std::unique_ptr<TetraMesh> mesh(new TetraMesh);
    // Only the address is kept and buildGrids reads the summary through it, so the reference grid
    // must still exist then.
    mesh->reference_ = &reference;
    mesh->tetraCount_ = tetraCount;
    mesh->corners_.assign(corners, corners + 4ull * tetraCount);
    // Checked once here because sampleTetra uses the corners as indices into gridPoints_ without a
    // test of its own.
    for (uint32_t c : mesh->corners_) {
        if (c < pointCount) continue;
        plat::logPrintf("Tetra mesh: corner index %u beyond the %u points\n", c, pointCount);
        return nullptr;
    }
    mesh->gridPoints_.resize(pointCount);
    for (uint32_t i = 0; i < pointCount; ++i) {
        if (toGridUnits(&mesh->gridPoints_[i], points[i], reference.summary)) continue;
        plat::logPrintf("Tetra mesh: point %u (%g %g %g) lies outside the grid of the reference block\n", i,
                        points[i].x, points[i].y, points[i].z);
        return nullptr;
    }
    return mesh;
}

uint32_t TetraMesh::sampleTetra(Point3Di* samples, uint32_t* tetra, uint32_t level, uint32_t t) const {
    Point3Di c[4];
    for (int k = 0; k < 4; ++k) c[k] = gridPoints_[corners_[4ull * t + k]];
    Point3Di lo, hi;
    cornerBoundsI(&lo, &hi, c);
    // This is 16 cells in x and y: level 2 gives 16 << 3 = 128 units. The differences are taken in
    // 64 bits because two int32 coordinates can lie further apart than an int32 can hold.
    const int64_t limit = int64_t(16) << (level + 1);
    if (int64_t(hi.x) - lo.x > limit || int64_t(hi.y) - lo.y > limit || int64_t(hi.z) - lo.z > limit) return 0;
    // z cells are half as tall as x and y cells are wide.
    const uint32_t xy = level + 1;
    // The shifts round down for negative coordinates too: with xy = 3, -7 and -4 both fall into
    // cell -1, and 0 into cell 0.
    if ((lo.x >> xy) == (hi.x >> xy) && (lo.y >> xy) == (hi.y >> xy) && (lo.z >> level) == (hi.z >> level)) {
        samples[0] = {int32_t((int64_t(lo.x) + hi.x) / 2), int32_t((int64_t(lo.y) + hi.y) / 2),
                      int32_t((int64_t(lo.z) + hi.z) / 2)};
        tetra[0] = t;
        return 1;
    }
    // Only the box corners are sampled, so a box several cells wide can leave cells between them
    // without a sample.
    const Point3Di box[8] = {{lo.x, lo.y, lo.z}, {lo.x, lo.y, hi.z}, {lo.x, hi.y, lo.z}, {hi.x, lo.y, lo.z},
                             {hi.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}};
    for (int k = 0; k < 8; ++k) {
        samples[k] = box[k];
        tetra[k] = t;
    }
    return 8;
}

namespace {

// The grid's Data32 channel: the tetrahedron of every grid point, in tree order.
void attachTetraChannel(OctGrid& grid, const uint32_t* tetra, uint64_t n) {
    PointChannelPtr channel = PointChannel::create(kChannelData32, n, false);
    if (!channel) throw std::bad_alloc();
    // tetra follows the order in which the samples were written, the channel that of the tree; the
    // inverted pointOrder gives the tree position of sample i.
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t at = grid.pointOrder ? grid.pointOrder[i] : uint32_t(i);
        if (at < n) *reinterpret_cast<uint32_t*>(channel->value(at)) = tetra[i];
    }
    grid.attachChannels(channel.release(), nullptr);
}

// Reorders samples in place, so the caller may refill the array but not rely on its old order. The
// unique_ptr frees the grid if attaching the channel throws.
OctGrid* buildIndexGrid(std::vector<Point3Di>& samples, const std::vector<uint32_t>& tetra, uint64_t n,
                        const PointCloudSummary& summary, uint32_t level) {
    std::unique_ptr<OctGrid> grid(buildTetraGrid(samples.data(), n, summary, level));
    grid->invertPointOrder();
    attachTetraChannel(*grid, tetra.data(), n);
    return grid.release();
}

}  // namespace

bool TetraMesh::buildGrids(uint32_t level) {
    destroyGrids();
    // Room for eight samples per tetrahedron, so each grid is built over one array.
    std::vector<Point3Di> samples(8ull * tetraCount_);
    std::vector<uint32_t> tetra(8ull * tetraCount_);
    indexed_.assign(tetraCount_, 0);
    uint64_t n = 0;
    for (uint32_t t = 0; t < tetraCount_; ++t) {
        const uint32_t got = sampleTetra(&samples[n], &tetra[n], level, t);
        indexed_[t] = got > 0;
        n += got;
    }
    gridA_ = buildIndexGrid(samples, tetra, n, reference_->summary, level);

    // The buffers are refilled from the start, which is possible only because grid A has already
    // been built from them.
    n = 0;
    int32_t overlarge = 0;
    for (uint32_t t = 0; t < tetraCount_; ++t) {
        if (indexed_[t]) continue;
        // Five levels more make the size limit 32 times larger: from 128 to 4096 units when level
        // is 2.
        const uint32_t got = sampleTetra(&samples[n], &tetra[n], level + 5, t);
        indexed_[t] = got > 0;
        if (!got) ++overlarge;
        n += got;
    }
    gridB_ = buildIndexGrid(samples, tetra, n, reference_->summary, level + 5);

    plat::logPrintf("Trees created have %lld/%lld points (%lld tpotal)\n", (long long)gridA_->pointCount,
                    (long long)gridB_->pointCount, (long long)(gridA_->pointCount + gridB_->pointCount));
    plat::logPrintf("Amount of overlarge tetrahedra %d\n", overlarge);
    return true;
}

void TetraMesh::destroyGrids() {
    delete gridA_;
    delete gridB_;
    // Nulled so that a second call, such as the destructor's after destroy, deletes nothing.
    gridA_ = gridB_ = nullptr;
}

// tetraCount_ and reference_ keep their values, so sampleTetra and buildGrids must not be called
// afterwards.
void TetraMesh::destroy() {
    destroyGrids();
    corners_ = {};
    gridPoints_ = {};
    indexed_ = {};
}

}  // namespace kxr
