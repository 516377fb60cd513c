// Derived channels of one octree block, computed by every render worker together
// (worker command 17): the per-block preparation all workers share, the CPU
// generators by channel id and the division of the block's lists among workers.
//
// The caller fills the block's channel slots first: slot 0 the source channel of
// the filtering generators, slot 1 the Density channel (28) of the generators that
// scale their radius by it, slot 3 the result, one value per point. Generators
// read slots 0 and 1 and write the values of their own list's points in slot 3.
//
// The working arrays hang on the block while a job runs: gridPoints (the grid
// coordinates in the block's point order, point count + 1 entries) and
// worldPoints (grid x scale + offset per axis).
//
// Only as many workers as there are processors run a channel job (fixChannelJobWorkers,
// fixed by the poster); they meet at a plat::MeetingPoint of the job's own. Worker 0
// rebuilds the lists, all read the lists' points and fit their planes together, then
// take runs of lists in turn. The density generator keeps one NeighbourCounter per
// worker and counts exactly what the cursor walk counts; a block's density cells and
// radius grid may be made ahead by the thread that reads the next block
// (prepareDensityAhead, useDensityAhead).
//
// Channel 25 is converted from a 16-byte source (the block's surfel and RGB bytes) by
// worker 0 alone, with the project's point spacing, into a .c25 file of its own. The
// node values of channels 16 and 21 are voted (node_estimation, peak_search), not
// averaged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/store/oct_records.h"

namespace kxr {

class DensityCells;
class OctGrid;

struct PointChannel;
struct ProgressLevel;

// How far a CPU generation of one block is: the workers add the points of each
// list they finish and move `level` from `from` to `to` (of `maximum`) in
// proportion to the block's points done. The job that posts the generation sets
// it for its block and clears it afterwards.
struct GenerationProgress {
    const OctGrid* block = nullptr;
    ProgressLevel* level = nullptr;
    int from = 0, to = 0, maximum = 1;
    std::atomic<uint64_t> pointsDone{0};
    std::atomic<int> shown{0};  // the value set last: it only rises
};
// The progress the workers report to (null: none).
void setGenerationProgress(GenerationProgress* progress);

// Per-list CPU generator: (block, list index, radius in metres).
using ChannelGenerator = void (*)(OctGrid& block, uint32_t list, float radius);

// The per-list CPU generator of a channel id: 6 Elevation, 16 Surface, 17
// Filtered Intensity, 21 Surfel, 24 Filtered RGB, 28 Density, 41 Mean Vector;
// null for every other id.
ChannelGenerator channelGenerator(int channel);
// True for those and for 25 "Surfels as Gaussians", which converts the whole block
// at once (worker 0) from the surfels with colour in slot 0.
bool channelHasGenerator(int channel);
// Whether a channel job can compute the id: a CPU generator, or on the GPU also the
// kernels' 26 "Surfels as Gaussians (no color)".
bool channelCanBeGenerated(int channel, bool onGpu);

// The handle of list and the result channel (slot 3) of a per-list generator;
// false when there is nothing to write (no result, no working arrays, no list).
bool listForGeneration(OctGrid& block, uint32_t list, GridC32Handle* handle, PointChannel** result);

// Worker 0's part of the preparation: fills the two working arrays, rebuilds the
// block's lists (about 15000, height 3) and fits every list's plane (unless
// fitLists is false: the workers of a job fit them together). False, with nothing
// kept, when the arrays cannot be had.
bool prepareBlockForGeneration(OctGrid& block, bool fitLists = true);
// Frees the two working arrays (worker 0, after the job's closing barrier).
void releaseChannelGeneration(OctGrid* block);
// Frees what the calling worker made for the job of the block and no worker reads
// any longer (every worker, after the job's closing barrier, side by side).
void releaseWorkerGeneration(OctGrid* block);

// The workers that run a channel job (command 17): on the CPU one per processor (the
// render workers are half again as many; the rest leave the job at once), on the
// GPU every worker. Fixed by the poster before it posts the job, so that every
// worker of the job reads the same count; 1 until first fixed.
void fixChannelJobWorkers();
int channelJobWorkers();
// Where the `workers` workers of a channel job meet: the worker marks `stage` in its
// mailbox and returns once all of them have arrived. They have a processor each, so
// a waiter looks for the last one for a while before it sleeps (the mailboxes' stage
// barrier, with every render worker, woke them one after another and waited for
// workers without a processor: about a millisecond a meeting, five a job).
void meetChannelJob(int stage, int workerIndex, int workers);

// Run by each of the job's `workers` workers at its start: worker 0 rebuilds the
// block's lists (and fills the working arrays alone when the lists do not hold every
// point in order) while the others wait at stage 35; then every worker fills the
// arrays of every n-th list from its own index and fits its plane; all leave
// together at stage 36. With gridPointsOnly (the CPU density generator, which reads
// nothing else) there are no world points and no planes.
void prepareChannelGeneration(OctGrid* block, int workerIndex, int workers, bool gridPointsOnly = false);

// The density job's preparation of a block made ahead, off the workers, while they
// count the block before (the read of the next block): the grid points, the lists
// and the cells of the counters of radius R (metres) with their radius grid. Null,
// with nothing kept, when the arrays cannot be had. Handed to the block's job by
// useDensityAhead.
std::shared_ptr<DensityCells> prepareDensityAhead(OctGrid& block, float radius);
// The next density job on the CPU of `block` takes these cells and the block's
// prepared arrays in place of making them; null (or a job of another block) drops
// them. Set before the job is posted, cleared after it.
void useDensityAhead(OctGrid* block, std::shared_ptr<DensityCells> cells);

// The CPU generation of worker w of workerCount: lists w, w + workerCount, ...;
// in a job that prepareChannelGeneration opened, runs of lists taken in turn by
// the workers as each becomes free (id 25: the whole block, by worker 0). False
// when the id has no CPU generator (nothing is computed).
bool generateChannelCpu(OctGrid* block, int channel, float radius, int worker, int workerCount);

// The GPU generation of channels 16, 21, 26, 28 and 41 (gpu_generation.h); false,
// with a message, when it failed.
bool generateChannelGpu(OctGrid* block, int channel, float radius);

}  // namespace kxr
