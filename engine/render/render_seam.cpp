#include "engine/render/render_seam.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/core/store_seam.h"
#include "engine/frame/view_request.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"
#include "engine/render/cpu_render.h"
#include "engine/render/image_gpu.h"

namespace kxr {

bool allocateEngine(Engine& engine) {
    const ProjectionImageData* frame = engine.frameTemplate;
    const uint64_t eyes = frame && (frame->viewFlags & kViewStereo) ? 2 : 1;
    engine.pixelCapacity = frame ? uint64_t(uint16_t(frame->width)) * uint64_t(uint16_t(frame->height)) * eyes : 0;
    if (engine.cpuMode || engine.gpu.pixelWords) return true;
    if (!allocateGpuEngine(engine.gpu, engine.pixelCapacity, engine.workerIndex)) return false;
    // The splat buffers wait for the first frame that draws splats: the host sets
    // the image budget they share after the start. Without them (a budget the
    // device cannot hold) every other channel still draws; the Gaussian channels
    // say so each frame.
    if (frame) {
        engine.gpu.gaussianFrameHeight = uint32_t(uint16_t(frame->height));
        engine.gpu.gaussianFrameWidth = uint32_t(uint16_t(frame->width));
    }
    return true;
}

void releaseEngine(Engine& engine) {
    releaseGpuEngine(engine.gpu);
    engine.pixelCapacity = 0;
}

uint64_t frameBufferMegabytes(int rows, int columns, bool stereo, bool cpuMode) {
    const int64_t pixels = int64_t(rows) * int64_t(columns) * (stereo ? 2 : 1);
    const int64_t bytes = cpuMode ? pixels * 20 : pixels * 24 + 3072;
    return uint64_t(bytes / 1000000);
}

bool setVisibilityByFunc(VisibilityBitFunction function) {
    return applyVisibilityByFunc([function](int bit, int64_t index) { return function(uint32_t(index), bit); });
}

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

void runRendererCommand(WorkerMailbox& mailbox, int command) {
    switch (command) {
        case kCmdRender: renderCommand(mailbox); break;
        case kCmdUpdate: updateCommand(mailbox); break;
        case kCmdChannelReflect: channelReflectStep(mailbox); break;
        case kCmdVisibilityUpdate: visibilityUpdateStep(mailbox); break;
        case kCmdDepthEstimation: estimateDepthStep(mailbox); break;
        case kCmdSingleShot:
            // One report: the streamer's context 0 is shared by the CPU workers.
            if (mailbox.blockStreamer && mailbox.workerIndex == 0)
                reportPickedBlock(mailbox.engine->cpuMode ? nullptr : &mailbox.engine->gpu, *mailbox.blockStreamer,
                                  *reinterpret_cast<const SnapMouse*>(mailbox.params));
            setWorkerStage(kStateIdle, mailbox.workerIndex);
            break;
        case kCmdDetachImages: detachImagesStep(mailbox); break;
        case kCmdAttachImages: attachImagesStep(mailbox); break;
        case kCmdColorTables:
            if (!mailbox.engine->cpuMode) uploadColourTables(mailbox.engine->gpu);
            setWorkerStage(kStateIdle, mailbox.workerIndex);
            break;
        case kCmdUploadCell: {
            // Parameters: the cell at 0; the device record's address back at 8.
            const Cell* cell = nullptr;
            std::memcpy(&cell, mailbox.params, sizeof cell);
            const uint64_t record = (cell && !mailbox.engine->cpuMode) ? uploadCell(mailbox.engine->gpu, *cell) : 0;
            std::memcpy(mailbox.params + 8, &record, sizeof record);
            setWorkerStage(kStateIdle, mailbox.workerIndex);
            break;
        }
        case kCmdUploadCellInstances: {
            // Parameters: the count at 0, the instances at 8; the table's address back at 16.
            int32_t count = 0;
            const CellInstance* instances = nullptr;
            std::memcpy(&count, mailbox.params, sizeof count);
            std::memcpy(&instances, mailbox.params + 8, sizeof instances);
            const uint64_t table = (count >= 0 && (instances || count == 0) && !mailbox.engine->cpuMode)
                                       ? uploadCellInstances(mailbox.engine->gpu, uint32_t(count), instances)
                                       : 0;
            std::memcpy(mailbox.params + 16, &table, sizeof table);
            setWorkerStage(kStateIdle, mailbox.workerIndex);
            break;
        }
        default:
            // The other renderer commands leave the worker idle until their owners arrive.
            setWorkerStage(kStateIdle, mailbox.workerIndex);
            break;
    }
}

}  // namespace kxr
