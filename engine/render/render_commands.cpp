#include "engine/render/render_commands.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"
#include "engine/render/cells.h"
#include "engine/render/cpu_render.h"
#include "engine/render/render_engine.h"
#include "engine/store/project_view.h"

namespace kxr {

void visibilityUpdateStep(WorkerMailbox& m) {
    const int w = m.workerIndex;
    if (w == 0) {
        setWorkerStage(39, w);
        logPrintf("Channel Update\n");
        bool applied = false;
        if (BlockStreamer* s = m.blockStreamer) {
            s->lockAll();
            applied = s->applyVisibility();
            s->unlockAll();
        }
        m.stepResult = applied ? 1 : 0;
    }
    barrierAndWait(kStateIdle, w);
}

void channelReflectStep(WorkerMailbox& m) {
    const int w = m.workerIndex;
    if (w == 0) {
        // Without a block streamer nothing is copied back and the export fails.
        BlockStreamer* streamer = engine().blockStreamer;
        if (!streamer) {
            m.stepResult = 0;
            logPrintf("Channel Reflect: no block streamer, nothing copied\n");
        } else {
            logPrintf("Channel Reflect\n");
            m.stepResult = streamer->reflectChannels() ? 1 : 0;
        }
    }
    barrierAndWait(kStateIdle, w);
}

namespace {

// Worker 0 folds the other workers' sample blocks into its own: smallest of the
// nearest, largest of the farthest, and the bins (only bin 0 of a parallel view).
void mergeDepthSamples(DepthSampleBlock& into, bool parallel) {
    EngineGlobals& e = engine();
    for (int i = 1; i < e.workerCount; ++i) {
        const auto& other = *reinterpret_cast<const DepthSampleBlock*>(e.mailboxes[i].params);
        into.nearest = std::min(into.nearest, other.nearest);
        into.farthest = std::max(into.farthest, other.farthest);
        const int bins = parallel ? 1 : int(std::size(into.bins));
        for (int k = 0; k < bins; ++k) into.bins[k] += other.bins[k];
    }
}

}  // namespace

void estimateDepthStep(WorkerMailbox& m) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    setWorkerStage(21, w);
    ProjectionImageData& view = m.view;
    if (view.userClipFar - view.userClipFront <= 30) {
        // A narrow user clip range is the answer without drawing anything.
        view.closeDepth = view.closestDepth = view.userClipFront;
        view.farDepth = view.userClipFar;
        m.stepResult = 1;
        setWorkerStage(kStateIdle, w);
        return;
    }
    OctGrid* comTree = e.mailboxes[0].tree;
    // Both modes sample the host's com tree alike, so that a view gets the same near
    // and far planes on the CPU and on the device (the device's own sampling kept a
    // nearer far plane and cut off the back of a scene). Only without a host tree
    // does the device sample the tree it holds.
    if (!m.engine->cpuMode && !comTree) {
        float spacing = 0.0f;
        projectSpacing(&spacing);
        m.stepResult = estimateDepthGpu(m.engine->gpu, view, spacing) ? 1 : 0;
        setWorkerStage(kStateIdle, w);
        return;
    }
    if (!comTree) {
        // Without a loaded com tree there is nothing to sample: no estimate.
        m.stepResult = 0;
        setWorkerStage(kStateIdle, w);
        return;
    }
    // Every worker samples its share of the com tree into the block in its
    // parameter block, then worker 0 merges them.
    static_assert(sizeof(DepthSampleBlock) <= sizeof(m.params));
    auto& sample = *reinterpret_cast<DepthSampleBlock*>(m.params);
    float spacing = 0.0f;
    projectSpacing(&spacing);
    renderDepthEstimationCpu(&sample, view, comTree, spacing);
    barrierAndWait(22, w);
    if (w != 0) {
        setWorkerStage(kStateIdle, w);
        return;
    }
    const bool parallel = (view.viewFlags & kViewParallel) != 0;
    mergeDepthSamples(sample, parallel);
    float near = sample.nearest, far = sample.farthest;
    if (parallel && sample.bins[0] != 0) {
        view.farDepth = far;
        view.closestDepth = view.closeDepth = near;
    } else if (far <= 0) {
        // Nothing sampled in front of the camera.
        view.closestDepth = view.closeDepth = 1.0f;
        view.farDepth = 1000.0f;
    } else {
        if (far - near <= 30) far = std::min(far, near + 30);
        view.closestDepth = view.closeDepth = near;
        view.farDepth = far;
    }
    m.stepResult = 1;
    setWorkerStage(kStateIdle, w);
}

void singleShotStep(WorkerMailbox& m) {
    // One report: the streamer's context 0 is shared by the CPU workers.
    if (m.blockStreamer && m.workerIndex == 0)
        reportPickedBlock(m.engine->cpuMode ? nullptr : &m.engine->gpu, *m.blockStreamer,
                          *reinterpret_cast<const SnapMouse*>(m.params));
    setWorkerStage(kStateIdle, m.workerIndex);
}

void colourTablesStep(WorkerMailbox& m) {
    if (!m.engine->cpuMode) uploadColourTables(m.engine->gpu);
    setWorkerStage(kStateIdle, m.workerIndex);
}

void uploadCellStep(WorkerMailbox& m) {
    // Parameters: the cell at 0; the device record's address back at 8.
    // A cell created before the project's tree waits for it (loadRequest).
    Cell* cell = nullptr;
    std::memcpy(&cell, m.params, sizeof cell);
    uint64_t record = 0;
    if (cell && !m.engine->cpuMode) {
        if (m.tree) record = uploadCell(m.engine->gpu, *cell);
        else m.engine->gpu.cells.waiting.push_back(cell);
    }
    std::memcpy(m.params + 8, &record, sizeof record);
    setWorkerStage(kStateIdle, m.workerIndex);
}

void uploadCellInstancesStep(WorkerMailbox& m) {
    // Parameters: the count at 0, the instances at 8; the table's address back at 16.
    int32_t count = 0;
    const CellInstance* instances = nullptr;
    std::memcpy(&count, m.params, sizeof count);
    std::memcpy(&instances, m.params + 8, sizeof instances);
    const uint64_t table = (count >= 0 && (instances || count == 0) && !m.engine->cpuMode)
                               ? uploadCellInstances(m.engine->gpu, uint32_t(count), instances)
                               : 0;
    std::memcpy(m.params + 16, &table, sizeof table);
    setWorkerStage(kStateIdle, m.workerIndex);
}

}  // namespace kxr
