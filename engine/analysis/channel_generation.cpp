#include "engine/analysis/channel_generation.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "engine/analysis/density_generators.h"
#include "engine/analysis/filter_generators.h"
#include "engine/analysis/gpu_generation.h"
#include "engine/analysis/surface_generator.h"
#include "engine/analysis/surfel_generator.h"
#include "engine/base/progress.h"
#include "engine/base/engine_state.h"
#include "engine/store/project_view.h"
#include "engine/base/workers.h"
#include "engine/store/oct_alloc.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"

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
// while lists are left (neighbouring lists, taken together, share cells).
std::atomic<OctGrid*> claimBlock{nullptr};
std::atomic<uint32_t> nextList{0};
constexpr uint32_t kListRun = 16;

// Calls each(list) for the lists of worker of workerCount: runs taken as above in
// a job, else lists worker, worker + workerCount, ...
template <typename Each>
void forWorkerLists(OctGrid& block, int worker, int workerCount, Each&& each) {
    if (&block == claimBlock.load()) {
        for (;;) {
            const uint32_t first = nextList.fetch_add(kListRun);
            if (first >= block.listCount) return;
            const uint32_t end = std::min(first + kListRun, block.listCount);
            for (uint32_t list = first; list < end; ++list) each(list);
        }
    }
    const uint32_t step = uint32_t(workerCount > 0 ? workerCount : 1);
    for (uint32_t list = uint32_t(worker); list < block.listCount; list += step) each(list);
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

bool prepareBlockForGeneration(OctGrid& block, bool fitLists) {
    releaseChannelGeneration(&block);
    try {
        block.gridPoints = octAlloc<Point3Di>(block.pointCount + 1);
        block.worldPoints = octAlloc<Point3Dd>(block.pointCount);
    } catch (const std::bad_alloc&) {
        plat::logPrintf("Not enough memory for the channel generation of %llu points\n",
                        static_cast<unsigned long long>(block.pointCount));
        releaseChannelGeneration(&block);
        return false;
    }
    if (block.pointCount) block.collectCellPoints(block.gridPoints, 0, block.wholeTreeHandle());
    for (uint64_t i = 0; i < block.pointCount; ++i) block.worldPoints[i] = block.toWorld(block.gridPoints[i]);
    block.createLists(kGenerationLists, kGenerationListHeight);
    if (fitLists)
        for (uint32_t a = 0; a < block.listCount; ++a) block.fitListNormal(a);
    return true;
}

void releaseChannelGeneration(OctGrid* block) {
    if (!block) return;
    OctGrid* claimed = block;
    claimBlock.compare_exchange_strong(claimed, nullptr);
    std::free(block->gridPoints);
    std::free(block->worldPoints);
    block->gridPoints = nullptr;
    block->worldPoints = nullptr;
}

void prepareChannelGeneration(OctGrid* block, int workerIndex) {
    if (workerIndex == 0) {
        if (block) prepareBlockForGeneration(*block, false);
        nextList = 0;
        claimBlock = block;
        sharedBlock = block;
    }
    barrierAndWait(35, workerIndex);
    OctGrid* shared = sharedBlock.load();
    if (workerIndex != 0 && block && shared && block != shared) {
        block->gridPoints = shared->gridPoints;
        block->worldPoints = shared->worldPoints;
    }
    if (shared && shared->gridPoints) {
        const uint32_t step = uint32_t(std::max(engine().workerCount, 1));
        for (uint32_t a = uint32_t(workerIndex); a < shared->listCount; a += step) shared->fitListNormal(a);
    }
    barrierAndWait(36, workerIndex);
}

bool generateChannelCpu(OctGrid* block, int channel, float radius, int worker, int workerCount) {
    if (channel == kChannelSurfelGaussians) {
        // The whole block in one call, once: worker 0 alone.
        if (block && worker == 0 && block->summary.scaleX != 0) {
            float spacing = 0.0f;
            projectSpacing(&spacing);
            convertSurfelsToGaussians(*block, float(double(radius) / block->summary.scaleX), spacing);
        }
        return true;
    }
    const ChannelGenerator generate = channelGenerator(channel);
    if (!generate) return false;
    if (!block) return true;
    if (channel == kChannelDensity) {
        // One counter for all of this worker's lists: neighbouring lists share cells.
        const std::unique_ptr<NeighbourCounter> counter = densityCounter(*block, radius);
        forWorkerLists(*block, worker, workerCount, [&](uint32_t list) {
            generateDensity(*block, list, *counter);
            reportListDone(*block, list);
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
