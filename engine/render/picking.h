// Picking: the stored point under the mouse in a rendered view, and the ground
// height below the camera.
//
// A pick works in two stages. The picking export reads the view's depth map around
// the mouse (readMouseDepth), which gives the pick ray from the camera through the
// mouse to that depth. Then every render worker collects the candidate lists of its share of the
// visible blocks along the ray, and after a barrier scores its share of the lists
// against the mouse position and the depth; the best worker's result wins.
//
// kxrFindPoint makes the page's depth map current: a pick draws the page once with
// contrast 0 unless the page's last render was a pick's (Engine::frameCopied), and in
// CPU mode the first pick after a kxrSetView frame reads that frame instead
// (engine/frame/pick_frames.h). The request's y counts rows from the top, the frame's
// rows from the bottom. The lowest score wins, the lower worker on ties.
// kxrFindPointBelow runs on the calling thread under the API lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/base/view_record.h"
#include "engine/render/block_streamer.h"
#include "engine/store/channel_histogram.h"
#include "engine/store/oct_records.h"
#include "engine/base/point_types.h"

namespace kxr {

class OctGrid;
struct WorkerMailbox;

constexpr uint32_t kPickListCapacity = 1000;
// The score of no pick (and the depth of a refused one).
constexpr float kNoPick = 9e25f;

// The candidate lists one block contributed to a pick.
struct PickListEntry {
    uint32_t listCount = 0;
    uint32_t capacity = kPickListCapacity;
    OctGrid* block = nullptr;
    int32_t blockNumber = 0;
    std::unique_ptr<GridC32Handle[]> lists;
};

// The engine-wide state of one pick: written by the preparing worker, read by all.
struct PickState {
    Point3Di rayStartGrid{};
    Point3Di rayEndGrid{};
    Point3Dd rayStartWorld{};
    Point3Dd rayEndWorld{};
    int32_t mouseColumn = 0;
    int32_t mouseRow = 0;
    std::vector<PickListEntry> candidates;
    uint32_t candidateLists = 0;
    // The visible block list of the streamer's first context and its slot array,
    // taken at preparation (the streamer stays locked for the whole pick).
    std::vector<LoadedBlockEntry> visibleBlocks;
    const BlockSlot* slots = nullptr;
    uint32_t slotCount = 0;
    std::mutex pickListMutex;
};

PickState& pickState();

// Channels drawn as splats (25, 26, 49, 50, 51): a pick without a point there
// still reports the depth.
bool isSplatChannel(int32_t channel);
// World coordinates of a grid point in the frame of the summary.
Point3Dd gridToWorld(const Point3Di& g, const PointCloudSummary& s);

// The coarse depth grid of the last pick: 20 rows of 40 cells of mean linear
// distance (-1 for a cell without points) and the smallest distance found (0 at
// most). A pick's workers write the cells while the block loader's image pass may
// be reading them: both sides access a cell as a relaxed atomic (each value stands
// on its own).
struct CoarseDepthGrid {
    float cells[20][40] = {};
    float minimum = 0;
    float rowMinimum[20] = {};
};
CoarseDepthGrid& coarseDepthGrid();
// Cell rows firstRow, firstRow + rowStep, ... of the grid from the view's depth
// map (the workers share the rows of a pick); then the grid minimum.
void refreshCoarseDepthRows(const ProjectionImageData& view, int firstRow, int rowStep);
void finishCoarseDepthGrid();

// The linear distance along the view axis of a depth value e in (0, 1).
double depthWordDistance(double e, const ProjectionImageData& view);

// Frees the previous pick's candidate lists and takes the streamer's visible
// block list (slots: the locked slot array).
void preparePick(const ProjectionImageData& view, const SnapMouse& mouse, const BlockSlot* slots, uint32_t slotCount,
                 const std::vector<LoadedBlockEntry>& visible);
// Sets the engine's pickDepth, the ray and its world ends from the depth map around
// the mouse (view.depthSlice, 32-bit depth words).
void readMouseDepth(const ProjectionImageData& view, const SnapMouse& mouse);

// True when the infinite line through start with direction 1 / inverse crosses
// the box [lo, hi]. An axis along which the line does not move (inverse infinite)
// crosses only when the start lies within the box's extent on it.
bool rayHitsBox(const Point3Di& lo, const Point3Di& hi, const Point3Di& start, const double inverse[3]);

// The candidate lists along the ray below cell (of block), at most capacity.
uint32_t collectRayLists(const OctGrid& block, GridC32Handle* out, uint32_t capacity, const double inverse[3],
                         const Point3Di& start, const GridC32Handle& cell);

// Whether a point with group word `word` passes the view's group rule.
bool passesGroupRule(uint32_t word, const ProjectionImageData& view);

// One worker's (or one below-the-camera call's) search.
struct PickContext {
    uint32_t pointsCounted = 0;
    uint32_t pointsSkipped = 0;
    uint32_t pointsTested = 0;
    uint8_t bestValue[24] = {};
    double bestScore = 9e25;
    int32_t bestIndex = -1;
    int32_t bestGroup = 0;
    uint32_t bestClass = 0;
    OctGrid* bestBlock = nullptr;
    int32_t bestBlockNumber = 0;
    GridC32Handle bestList{};
    Point3Di bestGrid{};
    bool windowMode = true;
    ChannelHistogram fineHeights, coarseHeights;

    // Collects the lists of this worker's share of the visible blocks (every
    // block when stride is negative: a single searching thread).
    void collect(const ProjectionImageData& view, SnapMouse& mouse, bool window, int first, int stride);
    void collectBlock(OctGrid& block, int32_t blockNumber, const ProjectionImageData& view);
    // Scores lists first, first + stride + 1, ... of all entries and writes the result.
    void search(const ProjectionImageData& view, SnapMouse& out, uint32_t first, uint32_t stride);

private:
    void searchCell(const GridC32Handle& cell, OctGrid& block, int32_t blockNumber, const ProjectionImageData& view);
    void testPoints(const GridC32Handle& cell, OctGrid& block, int32_t blockNumber, const ProjectionImageData& view);
};

// Worker side of command 4 (CPU mode): every worker collects its share of the
// blocks, meets the others, and searches its share of the lists; the result is the
// worker's SnapMouse in its parameter block.
void findPointStep(WorkerMailbox& mailbox);

}  // namespace kxr
