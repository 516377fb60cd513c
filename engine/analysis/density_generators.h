// The per-list generators of channels 6 "Elevation" (the point's world z as a
// float), 28 "Density" (min(255, floor(10 (c + 1)^(1/3) + 0.5)) for c points
// within the radius, the point included) and 41 "Mean Vector" (byte 0: a log code
// of the distance at which the point's neighbours spread out; bytes 1-15 zero).
//
// Neighbours are found through a NeighbourCursor: its eight cells are walked point
// by point, or sampled in nodes of more than 5000 points (step sqrt(count x 0.0002)).
// Squared distances are single precision from integer grid differences.
//
// A NeighbourCounter gives countNeighbours' count for the points of one block with
// one radius, at a cost that follows the points near the ball rather than the
// cells: the cursor's corner descents are kept by the corners' cells, and the
// points each cell's walk visits are bucketed once on a grid of about a quarter to
// half the radius. The points of a cube of a half to a whole radius share their
// candidates: the points of the buckets within reach of the cube, of every cell
// that the cursor of some point of the cube finds (the cells of the cube widened
// by the radius; a cell a point's own cursor does not find lies beyond its +- r
// box), copied once into one array that each point's count reads whole (eight at a
// time with AVX2). Sparse cubes that come together in the Morton order (up to
// 4 x 4 x 2 of them, with few points) share one set of candidates. A channel job
// keeps one counter per worker for all its lists and counts runs of lists together.
//
// Where no cell the cursor can find holds more than 5000 points (its walks then
// never sample), a point's count is that of all the block's points within the
// radius: the counters of a job then read the block's points in columns (x, y) of
// about the radius, made once for the block on every processor, instead of the
// cursor's cells (sixteen at a time with AVX-512).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/point_types.h"

namespace kxr {

class OctGrid;
struct NeighbourCursor;

// The bucketed cells of one block for one radius, shared by the counters of a
// channel job's workers: each cell's walked points are bucketed once, by the first
// counter that reads the cell, rather than once by every worker whose lists reach
// it (about three times a cell with eight workers). Safe to share among threads.
class DensityCells;

class NeighbourCounter {
public:
    // radius in grid units; the cells shared with other counters, or none (the
    // counter then buckets and keeps its own).
    NeighbourCounter(OctGrid& block, int32_t radius, std::shared_ptr<DensityCells> shared = nullptr);
    ~NeighbourCounter();
    NeighbourCounter(const NeighbourCounter&) = delete;
    NeighbourCounter& operator=(const NeighbourCounter&) = delete;
    // countNeighbours(block, index, cursor sought to the point, radius).
    uint32_t count(uint64_t index);
    // The same for the points first .. end - 1 into counts[0 ..]: the points are
    // taken cube by cube, so that the points of one cube share their candidates.
    void countRange(uint64_t first, uint64_t end, uint32_t* counts);

private:
    struct State;
    std::unique_ptr<State> state;
};

void generateElevation(OctGrid& block, uint32_t list, float radius);
void generateDensity(OctGrid& block, uint32_t list, float radius);
// The same with the counter of a run over many lists (made by densityCounter).
void generateDensity(OctGrid& block, uint32_t list, NeighbourCounter& counter);
// The same for the lists from firstList on, before endList, whose points follow on
// from each other, about kDensityPiecePoints at most (at least one list): points
// counted together share the candidates of their cubes. Returns the list after the
// last one done.
constexpr uint64_t kDensityPiecePoints = uint64_t(1) << 16;
uint32_t generateDensity(OctGrid& block, uint32_t firstList, uint32_t endList, NeighbourCounter& counter);
// The counter generateDensity uses for radius R (metres) on the block, reading the
// shared cells when they are the block's for that radius.
std::unique_ptr<NeighbourCounter> densityCounter(OctGrid& block, float radius,
                                                 std::shared_ptr<DensityCells> shared = nullptr);
// Cells the counters of radius R (metres) on the block can share.
std::shared_ptr<DensityCells> densityCells(const OctGrid& block, float radius);
// The least and greatest grid coordinates of points, per axis (low above high
// while it holds none).
struct GridPointBounds {
    Point3Di low{INT32_MAX, INT32_MAX, INT32_MAX}, high{INT32_MIN, INT32_MIN, INT32_MIN};
    void widen(const Point3Di* points, uint64_t n);
    void widen(const GridPointBounds& other);
};
// Makes the block's radius grid of the cells for the counters of radius R (metres),
// as the first of them would: true when they count from it (their walks never
// sample). Bounds, when given, are those of the block's grid points (else they are
// found first).
bool makeRadiusGrid(DensityCells& cells, float radius, const GridPointBounds* bounds = nullptr);
// Frees the buckets of the cells that the calling thread bucketed, once no counter
// reads the cells: the threads that built them free them side by side, each in its
// own allocator's memory, rather than the last owner alone.
void releaseOwnBuilds(DensityCells& cells);
void generateMeanVector(OctGrid& block, uint32_t list, float radius);

// Points of the cursor's cells within radius (grid units) of point index.
uint32_t countNeighbours(const OctGrid& block, uint64_t index, const NeighbourCursor& cursor, int32_t radius);
// The point of the cursor's cells nearest to point index whose squared distance
// d2 satisfies distance^2 < d2 <= radius^2; distance becomes floor(sqrt(d2)).
// -1, with distance unchanged, when no point qualifies.
int64_t nearestBeyond(int32_t& distance, const OctGrid& block, uint64_t index, const NeighbourCursor& cursor,
                      int32_t radius);

}  // namespace kxr
