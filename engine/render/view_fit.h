// Services on the loaded project around picking: fitting a view to a tree, the
// search for stored points near a world point (on the render workers in CPU mode),
// and the point spacing and density of the project tree.
//
// fitViewToTree bounds the corners of the tree's leaf cells, each cut first to the box
// of the tree's points, so a fit frames the points and not cells that reach far past
// them; a cell whose cut corners all lie inside the bounds found so far is passed over.
// kxrSearchProject stages each worker's hits itself, so the caller's arrays need only
// maxPoints entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/base/view_record.h"
#include "engine/store/oct_records.h"
#include "engine/base/point_types.h"

namespace kxr {

class OctGrid;
struct WorkerMailbox;

// Places the camera (and in a parallel view the zoom) so that the tree fits the
// frame. A tree whose cells give no extent keeps the zoom and the distance: the
// camera only moves sideways onto it.
void fitViewToTree(ProjectionImageData* view, OctGrid* tree);

// One block that can hold hits: the cells the neighbour search found for the centre.
struct SearchBlock {
    OctGrid* block;
    uint32_t slot;
    GridC32Handle cells[8];
    Point3Di centre;  // the search centre in this block's grid units
};

// The cells of a block around a world point (radius in world units): the search
// centre in the block's grid units and the cells the neighbour search finds.
// Returns the points those cells hold.
uint64_t findSearchCells(OctGrid* block, uint32_t slot, const Point3Dd& centre, float radius, SearchBlock* entry);

// A search of the loaded blocks. The engine stages each worker's hits itself, so
// the caller's arrays need only maxPoints entries.
struct ProjectSearch {
    Point3Dd* out = nullptr;
    uint32_t* values = nullptr;  // may be null
    uint32_t maxPoints = 0;
    double radiusSquared = 0;    // in grid units of the blocks (x scale)
    std::vector<SearchBlock> blocks;
    uint64_t totalPoints = 0;
    uint32_t perWorkerMax = 0;   // at least 1
    const ProjectionImageData* view = nullptr;  // the view test of the single-thread search
    uint32_t count = 0;                          // single-thread search
    std::atomic<uint32_t> sharedCount{0};        // CPU mode: points written by the workers

    // Single-thread collection of a block's cell with the view test.
    void collectInView(const SearchBlock& block, const GridC32Handle& cell);
};

// Worker sides of command 3 (fit view: worker 0 fits its copy of the view to its
// tree) and command 29 (search: every worker collects its share of the points).
void fitViewStep(WorkerMailbox& mailbox);
void searchProjectStep(WorkerMailbox& mailbox);

}  // namespace kxr
