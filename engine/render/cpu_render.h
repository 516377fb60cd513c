// The CPU renderer: every render worker draws its share of the view into the shared
// frame (one colour word per pixel) and depth map (one float per pixel) of the view,
// lock-free: a pixel's depth changes by compare-and-swap (tried again while the
// point is still nearer), and only the worker whose swap succeeded stores its
// colour. A mono frame drawn with frame words (CpuBlockSet::frameWords) keeps the
// depth and a reference to the point in one 64-bit word per pixel instead, and
// colourViewCpu colours each pixel once after every worker has drawn. The workers
// take runs of lists (of the loaded blocks, then of the com tree) from a counter
// they share (CpuBlockSet::nextRun); without one, worker k of n draws the root
// lists k, k + n, ... of every loaded block and the lists k, k + n, ... of the com
// tree.
//
// Only one worker per processor clears, draws, colours and finishes a frame
// (drawingWorkers; the count is fixed when the command is posted, fixFrameWorkers), and
// only those meet between the stages, at the render command's own plat::MeetingPoint;
// the other workers leave the command at once. A run of lists shrinks toward the end of
// each part (frameRunLength), so no worker ends a frame with a long run of heavy lists.
//
// Each block's lists are taken nearest first and the descent visits a cell's children
// nearest first, so most points drawn later fail the plain depth test before a
// compare-and-swap. A frame projected eight points at a time leaves out each cell whose
// every point would fail its depth test (boxHidden; allowHiddenCells lets tests compare
// the frames).
//
// Thinning, as on the device (kernel_rules.h): a leaf drawn with budget b keeps about
// b^2 / 950 of its points, its first ones (rules::keptPoints), which
// OctGrid::spreadLeafPoints (leaf_order.cpp) spreads over the leaf; a drawn cell keeps
// its share of its list's kept points (rules::cellStep), and every step is a fraction
// (rules::listStep), never a whole stride.
//
// The wide batches (AVX-512, AVX, SSE2) use the scalar rule's products, sums and
// conversions in the same order, so pixels and depths are the same (allowWideBatches).
// A drawn block's point arrays and drawn channels of 4 MB and more are backed by large
// pages; nothing else asks for them (plat::LargePageScope).
//
// Depth estimation (command 38) samples the host's com tree in both modes, and its
// estimate is a bound: every cell the walk stops at counts with its whole box's depth
// range whenever the box may reach into the frame.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/base/view_record.h"
#include "engine/render/cpu_block_set.h"

namespace kxr {

class OctGrid;

// The far depth every cleared pixel gets.
constexpr float kCpuFarDepth = 9e25f;

// The depth-estimation sample block (shared with the GPU depth estimation).
struct DepthSampleBlock {
    float nearest;
    float farthest;
    float histogramStart;  // set by the caller
    float binWidth;        // set by the caller
    uint32_t bins[2000];
    uint32_t total;        // updated by the GPU path only
};
static_assert(sizeof(DepthSampleBlock) == 8020);

// First row and row count of this worker's band of `rows` rows (workerStride + 1
// workers; the last one also takes the rows left over).
void workerBand(int rows, const ProjectionImageData& view, int* first, int* count);

// Fills this worker's band of the view's frame (both eyes in stereo) with the
// background word (background alpha << 24 | background colour) and depth 9e25, or,
// when the frame is to be coloured after drawing (the blocks' frame words, see
// colourViewCpu), that band of the frame words with depth 9e25, unless the last
// frame's colour pass left them so (every frame drawn into the words is coloured
// before the next one is cleared).
void clearViewDataCpu(const ProjectionImageData& view, const OctGrid* comTree = nullptr,
                      const CpuBlockSet* blocks = nullptr);

// Whether mono frames whose pixels refer to their points project, test and colour
// their points with the wide routines (cpu_render_wide.h, on every vector target;
// the default); tests turn it off to compare with the scalar road. Returns the
// setting before.
bool allowWideBatches(bool allowed);

// Whether those frames leave out the cells whose every point would fail its depth
// test (the default): the pixels a cell's box may reach already hold nearer
// points. The frame is the same either way; tests turn it off to compare. Returns
// the setting before.
bool allowHiddenCells(bool allowed);

// Draws this worker's share of the view: the loaded blocks in the order of the
// loaded-block list (unless the view's blocks-off flag is set), then the com tree.
// comTree may be null. The caller's record is not changed. Returns the number of
// block points this worker handed to the point routines (its share of the work).
// With the blocks' frame words, a mono frame is final only after colourViewCpu.
uint64_t renderViewCpu(OctGrid* comTree, const ProjectionImageData& view, const CpuBlockSet& blocks);

// How many lists a worker takes from the frame's shared counter when `at` lists are
// taken of `total`, the first `blockLists` of them the loaded blocks' and the rest
// the com tree's, with `workers` workers drawing: runs of up to 32 neighbouring
// lists (workers that drew neighbouring lists at once would fight over the same
// cache lines of the frame: runs of 8 cost a third more processor time),
// shrinking toward the end of the blocks' lists and of the com tree's, down to one
// list, so that no worker is left with a long run of heavy lists while the others
// wait for it. A run never crosses from the blocks' lists into the com tree's; 0
// once every list is taken.
uint32_t frameRunLength(uint64_t at, uint64_t blockLists, uint64_t total, int workers);

// Called by the colour pass with each row of the frame it has just coloured.
using ColouredRow = std::function<void(int row)>;

// Writes this worker's share of the depth map and frame of a view that every
// worker has drawn with renderViewCpu, when the view is a mono one drawn with the
// blocks' frame words: each drawn pixel gets the colour of its point, the others the
// background, and each row of the share then goes to `coloured` (when set) while it
// is still in the cache. Other frames are left as they are (returns false). Call it
// once per worker after all of them drew, with the same view, tree and blocks as the
// clear and the draw: it clears the frame words for the next frame.
bool colourViewCpu(OctGrid* comTree, const ProjectionImageData& view, const CpuBlockSet& blocks,
                   const ColouredRow& coloured = {});

// The com-tree pass in depth-estimation mode: fills the nearest and farthest depth
// that the points of the com-tree cells the view may show can have, and the
// histogram of those cells (the histogram start and bin width come in set).
void renderDepthEstimationCpu(DepthSampleBlock* sample, const ProjectionImageData& view, OctGrid* comTree,
                              float depthScale);

// A host's function that user renders report visible points to: the host's point
// index and the depth. Called from every thread of the pool at once.
using UserPointFunction = unsigned int (*)(unsigned int pointIndex, float depth);

// One thread's share of a user render of a host's grid (worker k of n draws the
// lists k, k + n, ...): every point of the grid that would be drawn in the view
// and lies in front of the depth already stored at its pixel is reported to
// `report` with the host's index of the point (once per point, also in stereo).
// Writes nothing to the frame or the depth map.
void renderUserGridCpu(OctGrid* grid, const ProjectionImageData& view, UserPointFunction report);

}  // namespace kxr
