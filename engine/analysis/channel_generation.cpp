#include "engine/analysis/channel_generation.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "engine/analysis/density_generators.h"
#include "engine/analysis/filter_generators.h"
#include "engine/analysis/gpu_generation.h"
#include "engine/analysis/surface_generator.h"
#include "engine/analysis/surfel_generator.h"
#include "engine/base/parallel_for.h"
#include "engine/base/progress.h"
#include "engine/base/engine_state.h"
#include "engine/store/project_view.h"
#include "engine/base/workers.h"
#include "engine/store/oct_alloc.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {
namespace {

constexpr uint32_t kGenerationLists = 15000;
constexpr uint32_t kGenerationListHeight = 3;

// The block worker 0 prepared; the other workers take its arrays.
std::atomic<OctGrid*> sharedBlock{nullptr};

std::atomic<GenerationProgress*> generationProgress{nullptr};

// A worker finished `list` of `block`: the progress moves on by its points.
void reportListDone(const OctGrid& block, uint32_t list) {
    GenerationProgress* p = generationProgress.load();
    if (!p || p->block != &block || !p->level || !block.lists || list >= block.listCount || block.pointCount == 0)
        return;
    GridC32Handle handle{};
    block.cellFromListFull(&handle, block.lists[list]);
    const uint64_t done = std::min(p->pointsDone += handle.count(), block.pointCount);
    const int value = p->from + int(double(p->to - p->from) * double(done) / double(block.pointCount));
    int shown = p->shown.load();
    while (value > shown && !p->shown.compare_exchange_weak(shown, value)) {
    }
    if (value > shown) ProgressLevel::setValue(*p->level, value, p->maximum);
}

// The block of the running job and its first list no worker has taken yet: a
// worker takes the next run of lists whenever it is free, so none waits idle
// while lists are left (neighbouring lists, taken together, share cells). A run
// is a share of the lists left (1 / (2 x workers)), at least 4 lists: long runs
// while many lists are left, so that fewer cells lie on the edges of two workers'
// runs, and short ones at the end, so that the workers finish together.
std::atomic<OctGrid*> claimBlock{nullptr};
std::atomic<uint32_t> nextList{0};
constexpr uint32_t kListRun = 4;

// The cells the density counters of the running job share: made by the first
// worker that counts, let go when the job's block is released.
std::mutex jobCellsMutex;
std::shared_ptr<DensityCells> jobCells;

// The preparation of the next density job made ahead (useDensityAhead).
std::mutex aheadMutex;
OctGrid* aheadBlock = nullptr;
std::shared_ptr<DensityCells> aheadCells;

std::shared_ptr<DensityCells> takeDensityAhead(const OctGrid* block) {
    std::lock_guard<std::mutex> lock(aheadMutex);
    std::shared_ptr<DensityCells> cells = std::move(aheadCells);  // the slot is empty after
    const bool ours = block && aheadBlock == block;
    aheadBlock = nullptr;
    return ours ? cells : nullptr;
}

std::shared_ptr<DensityCells> cellsOfJob(OctGrid& block, float radius) {
    if (&block != claimBlock.load()) return nullptr;
    std::lock_guard<std::mutex> lock(jobCellsMutex);
    if (!jobCells) jobCells = densityCells(block, radius);
    return jobCells;
}

void releaseOwnJobCells() {
    std::shared_ptr<DensityCells> cells;
    {
        std::lock_guard<std::mutex> lock(jobCellsMutex);
        cells = jobCells;
    }
    if (cells) releaseOwnBuilds(*cells);
}

void releaseJobCells() {
    std::shared_ptr<DensityCells> released;
    std::lock_guard<std::mutex> lock(jobCellsMutex);
    released.swap(jobCells);
}

// Calls eachRun(first, end) for runs of consecutive lists of worker of workerCount:
// runs taken as above in a job, else the lists worker, worker + workerCount, ...
// one at a time. A job's runs are taken by no more workers than there are
// processors (the workers beyond them leave at once): more would only take turns
// on the processors, each turn with its own cells and candidates in the caches.
template <typename EachRun>
void forWorkerListRuns(OctGrid& block, int worker, int workerCount, EachRun&& eachRun) {
    if (&block == claimBlock.load()) {
        const int active = std::clamp(plat::processorCount(), 1, std::max(workerCount, 1));
        if (worker >= active) return;
        const uint32_t shares = 2 * uint32_t(active);
        uint32_t first = nextList.load();
        for (;;) {
            if (first >= block.listCount) return;
            const uint32_t run = std::max(kListRun, (block.listCount - first) / shares);
            if (!nextList.compare_exchange_weak(first, first + run)) continue;
            eachRun(first, std::min(first + run, block.listCount));
            first = nextList.load();
        }
    }
    const uint32_t step = uint32_t(workerCount > 0 ? workerCount : 1);
    for (uint32_t list = uint32_t(worker); list < block.listCount; list += step) eachRun(list, list + 1);
}

// Calls each(list) for the lists of worker of workerCount, as forWorkerListRuns.
template <typename Each>
void forWorkerLists(OctGrid& block, int worker, int workerCount, Each&& each) {
    forWorkerListRuns(block, worker, workerCount, [&](uint32_t first, uint32_t end) {
        for (uint32_t list = first; list < end; ++list) each(list);
    });
}

}  // namespace

void setGenerationProgress(GenerationProgress* progress) { generationProgress = progress; }

ChannelGenerator channelGenerator(int channel) {
    switch (channel) {
        case kChannelElevation: return generateElevation;
        case kChannelSurface: return generateSurface;
        case kChannelFilteredIntensity: return generateFilteredIntensity;
        case kChannelSurfel: return generateSurfel;
        case kChannelFilteredRgb: return generateFilteredRgb;
        case kChannelDensity: return generateDensity;
        case kChannelMeanVector: return generateMeanVector;
        default: return nullptr;
    }
}

bool channelHasGenerator(int channel) {
    return channel == kChannelSurfelGaussians || channelGenerator(channel) != nullptr;
}

bool channelCanBeGenerated(int channel, bool onGpu) {
    return channelHasGenerator(channel) || (onGpu && channel == kChannelSurfelGaussiansNoColor);
}

bool listForGeneration(OctGrid& block, uint32_t list, GridC32Handle* handle, PointChannel** result) {
    *result = block.channels[3];
    if (!*result || !block.gridPoints || !block.lists || list >= block.listCount) return false;
    block.cellFromListFull(handle, block.lists[list]);
    return true;
}

namespace {

// The working arrays of a block (without world points: the grid points alone),
// not yet filled. False, with nothing kept, when the arrays cannot be had.
bool allocateGeneration(OctGrid& block, bool world) {
    releaseChannelGeneration(&block);
    try {
        block.gridPoints = octAlloc<Point3Di>(block.pointCount + 1);
        if (world) block.worldPoints = octAlloc<Point3Dd>(block.pointCount);
    } catch (const std::bad_alloc&) {
        plat::logPrintf("Not enough memory for the channel generation of %llu points\n",
                        static_cast<unsigned long long>(block.pointCount));
        releaseChannelGeneration(&block);
        return false;
    }
    return true;
}

// Fills the working arrays of the points first .. end - 1 from the cell that holds
// exactly them.
void fillGenerationPoints(OctGrid& block, const GridC32Handle& cell, uint64_t first, uint64_t end) {
    if (end > first) block.collectCellPoints(block.gridPoints, 0, cell);
    if (block.worldPoints)
        for (uint64_t i = first; i < end; ++i) block.worldPoints[i] = block.toWorld(block.gridPoints[i]);
}

// Whether the block's lists hold each of its points once, in order, so that the
// arrays can be filled list by list.
bool listsHoldEveryPoint(const OctGrid& block) {
    uint64_t next = 0;
    for (uint32_t a = 0; a < block.listCount; ++a) {
        GridC32Handle h{};
        block.cellFromListFull(&h, block.lists[a]);
        if (h.firstPoint() != next) return false;
        next += h.count();
    }
    return next == block.pointCount;
}

void fillListPoints(OctGrid& block, uint32_t a, GridPointBounds* widen = nullptr) {
    GridC32Handle h{};
    block.cellFromListFull(&h, block.lists[a]);
    fillGenerationPoints(block, h, h.firstPoint(), h.firstPoint() + h.count());
    if (widen) widen->widen(block.gridPoints + h.firstPoint(), h.count());
}

// Set by worker 0 when the workers of a job fill the arrays list by list.
std::atomic<bool> fillByLists{false};

}  // namespace

bool prepareBlockForGeneration(OctGrid& block, bool fitLists) {
    if (!allocateGeneration(block, true)) return false;
    fillGenerationPoints(block, block.wholeTreeHandle(), 0, block.pointCount);
    block.createLists(kGenerationLists, kGenerationListHeight);
    if (fitLists)
        for (uint32_t a = 0; a < block.listCount; ++a) block.fitListNormal(a);
    return true;
}

void releaseWorkerGeneration(OctGrid* block) {
    if (block && block == claimBlock.load()) releaseOwnJobCells();
}

void releaseChannelGeneration(OctGrid* block) {
    if (!block) return;
    OctGrid* claimed = block;
    if (claimBlock.compare_exchange_strong(claimed, nullptr)) releaseJobCells();
    std::free(block->gridPoints);
    std::free(block->worldPoints);
    block->gridPoints = nullptr;
    block->worldPoints = nullptr;
}

namespace {

// The block's generation lists and, where they do not hold every point in order
// (a compact tree's are rebuilt from its root after its points are read), its
// points; true when the lists' points are still to be read, list by list.
bool makeGenerationLists(OctGrid& block) {
    if (block.compact) {
        fillGenerationPoints(block, block.wholeTreeHandle(), 0, block.pointCount);
        block.createLists(kGenerationLists, kGenerationListHeight);
        return false;
    }
    block.createLists(kGenerationLists, kGenerationListHeight);
    if (listsHoldEveryPoint(block)) return true;
    fillGenerationPoints(block, block.wholeTreeHandle(), 0, block.pointCount);
    return false;
}

}  // namespace

namespace {
std::atomic<int> jobWorkers{1};
plat::MeetingPoint jobMeeting;
constexpr uint32_t kJobMeetingPollUs = 300;
}  // namespace

void fixChannelJobWorkers() {
    const EngineGlobals& e = engine();
    const int workers = std::max(e.workerCount, 1);
    jobWorkers = e.cpuMode ? std::clamp(plat::processorCount(), 1, workers) : workers;
}

int channelJobWorkers() { return jobWorkers.load(); }

void meetChannelJob(int stage, int workerIndex, int workers) {
    setWorkerStage(stage, workerIndex);
    jobMeeting.arriveAndWait(workers, kJobMeetingPollUs);
}

void prepareChannelGeneration(OctGrid* block, int workerIndex, int workers, bool gridPointsOnly) {
    if (workerIndex == 0) {
        // The lists, then the points, by all workers when the lists hold them. A
        // density job whose block was prepared ahead takes what was made.
        bool byLists = false;
        std::shared_ptr<DensityCells> ahead = takeDensityAhead(block);
        if (!gridPointsOnly || !block || !block->gridPoints || !block->lists || block->worldPoints) ahead.reset();
        if (!ahead && block && allocateGeneration(*block, !gridPointsOnly)) byLists = makeGenerationLists(*block);
        fillByLists = byLists;
        nextList = 0;
        releaseJobCells();
        if (ahead) {
            std::lock_guard<std::mutex> lock(jobCellsMutex);
            jobCells = std::move(ahead);
        }
        claimBlock = block;
        sharedBlock = block;
    }
    meetChannelJob(35, workerIndex, workers);
    OctGrid* shared = sharedBlock.load();
    if (workerIndex != 0 && block && shared && block != shared) {
        block->gridPoints = shared->gridPoints;
        block->worldPoints = shared->worldPoints;
    }
    if (shared && shared->gridPoints) {
        const bool byLists = fillByLists.load();
        const uint32_t step = uint32_t(std::max(workers, 1));
        for (uint32_t a = uint32_t(workerIndex); a < shared->listCount; a += step) {
            if (byLists) fillListPoints(*shared, a);
            if (!gridPointsOnly) shared->fitListNormal(a);
        }
    }
    meetChannelJob(36, workerIndex, workers);
}

std::shared_ptr<DensityCells> prepareDensityAhead(OctGrid& block, float radius) try {
    if (!allocateGeneration(block, false)) return nullptr;
    // The lists' points are in cache as they are filled: their bounds are taken
    // then, rather than by a pass of the grid's own over every point.
    std::optional<GridPointBounds> bounds;
    if (makeGenerationLists(block)) {
        // In runs of lists on every processor (the workers count meanwhile).
        const uint32_t runs = std::min<uint32_t>(block.listCount, 64);
        std::vector<GridPointBounds> runBounds(runs);
        parallelFor(runs, plat::processorCount(), [&](size_t r) {
            for (uint32_t a = uint32_t(block.listCount * r / runs); a < block.listCount * (r + 1) / runs; ++a)
                fillListPoints(block, a, &runBounds[r]);
        });
        bounds.emplace();
        for (const GridPointBounds& b : runBounds) bounds->widen(b);
    }
    std::shared_ptr<DensityCells> cells = densityCells(block, radius);
    makeRadiusGrid(*cells, radius, bounds ? &*bounds : nullptr);
    return cells;
} catch (const std::bad_alloc&) {
    // The job makes them itself then (and says so when it cannot either).
    releaseChannelGeneration(&block);
    return nullptr;
}

void useDensityAhead(OctGrid* block, std::shared_ptr<DensityCells> cells) {
    std::lock_guard<std::mutex> lock(aheadMutex);
    const bool held = block && cells;
    aheadBlock = held ? block : nullptr;
    aheadCells = held ? std::move(cells) : nullptr;
}

bool generateChannelCpu(OctGrid* block, int channel, float radius, int worker, int workerCount) {
    if (channel == kChannelSurfelGaussians) {
        // The whole block in one call, once: worker 0 alone.
        if (block && worker == 0 && block->summary.scaleX != 0)
            convertSurfelsToGaussians(*block, float(double(radius) / block->summary.scaleX), generationSpacing());
        return true;
    }
    const ChannelGenerator generate = channelGenerator(channel);
    if (!generate) return false;
    if (!block) return true;
    if (channel == kChannelDensity) {
        // One counter for all of this worker's lists: neighbouring lists share cells,
        // and in a job the workers share them too. The lists of a run are counted in
        // pieces of many lists, whose points share the candidates of their cubes.
        const std::unique_ptr<NeighbourCounter> counter = densityCounter(*block, radius, cellsOfJob(*block, radius));
        forWorkerListRuns(*block, worker, workerCount, [&](uint32_t first, uint32_t end) {
            for (uint32_t list = first; list < end;) {
                const uint32_t done = generateDensity(*block, list, end, *counter);
                for (; list < done; ++list) reportListDone(*block, list);
            }
        });
        return true;
    }
    forWorkerLists(*block, worker, workerCount, [&](uint32_t list) {
        generate(*block, list, radius);
        reportListDone(*block, list);
    });
    return true;
}

bool generateChannelGpu(OctGrid* block, int channel, float radius) {
    if (!block) return false;
    GpuChannelBuffers buffers;
    return generateChannelGpu(buffers, *block, channel, radius);
}

}  // namespace kxr
