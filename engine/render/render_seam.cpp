#include "engine/render/render_seam.h"

#include <algorithm>

#include "engine/core/engine_log.h"
#include "engine/core/engine_state.h"
#include "engine/core/gpu_runtime.h"
#include "engine/core/view_request.h"
#include "engine/core/workers.h"

namespace kxr {

bool allocateEngine(Engine& engine) {
    const ProjectionImageData* frame = engine.frameTemplate;
    const uint64_t eyes = frame && (frame->viewFlags & kViewStereo) ? 2 : 1;
    engine.pixelCapacity = frame ? uint64_t(uint16_t(frame->width)) * uint64_t(uint16_t(frame->height)) * eyes : 0;
    if (engine.cpuMode || engine.pixelWords) return true;
    void* words = nullptr;
    if (gpu().malloc(&words, engine.pixelCapacity * sizeof(uint32_t)) != plat::gpu::kSuccess) return false;
    engine.pixelWords = words;
    return true;
}

void releaseEngine(Engine& engine) {
    if (engine.pixelWords) gpu().free(engine.pixelWords);
    engine.pixelWords = nullptr;
    engine.pixelCapacity = 0;
}

uint64_t frameBufferMegabytes(int rows, int columns, bool stereo, bool cpuMode) {
    const int64_t pixels = int64_t(rows) * int64_t(columns) * (stereo ? 2 : 1);
    const int64_t bytes = cpuMode ? pixels * 20 : pixels * 24 + 3072;
    return uint64_t(bytes / 1000000);
}

// No project can be loaded in this build, so there is never a streamer.
void releaseStreamerMainLock(BlockStreamer*) {}
void setStreamerChannel(BlockStreamer*, int) {}
void setStreamerMemoryInUse(BlockStreamer*, uint64_t) {}
bool streamerHasNewData(const BlockStreamer* streamer) { return streamer != nullptr; }

namespace {
// The image list: none is attached in this build, so only its mutex lives.
plat::Mutex imageListMutex;
}  // namespace

void resetImageList() { imageListMutex.create(); }

void closeImageList() { imageListMutex.close(); }

void detachImageList() {
    EngineGlobals& e = engine();
    if (e.workerCount <= 0 || !e.mailboxes[0].mutex.isCreated()) return;
    postCommand(kCmdDetachImages);
    sWaitIdle(false);
}

void stopProject() {
    EngineGlobals& e = engine();
    e.projectLoaded = false;
    e.project = nullptr;
}

bool setVisibilityByFunc(VisibilityBitFunction function) {
    return applyVisibilityByFunc([function](int bit, int64_t index) { return function(uint32_t(index), bit); });
}

void channelReflectStep(WorkerMailbox& m) {
    const int w = m.workerIndex;
    if (w == 0) {
        // The copy walks the block streamer's slots (project loading brings the
        // streamer); without one nothing is copied back and the export fails.
        m.stepResult = 0;
        logPrintf("Channel Reflect: no block streamer, nothing copied\n");
    }
    barrierAndWait(kStateIdle, w);
}

void estimateDepthStep(WorkerMailbox& m) {
    const int w = m.workerIndex;
    setWorkerStage(21, w);
    ProjectionImageData& view = m.view;
    if (view.userClipFar - view.userClipFront <= 30) {
        // A narrow user clip range is the answer without drawing anything.
        view.closeDepth = view.closestDepth = view.userClipFront;
        view.farDepth = view.userClipFar;
        m.stepResult = 1;
    } else {
        // Sampling the project tree's depths needs its drawing (the render engine
        // with the block streamer); until then there is no estimate.
        m.stepResult = 0;
    }
    setWorkerStage(kStateIdle, w);
}

void runRendererCommand(WorkerMailbox& mailbox, int command) {
    switch (command) {
        case kCmdRender: renderCommand(mailbox); break;
        case kCmdUpdate: updateCommand(mailbox); break;
        case kCmdChannelReflect: channelReflectStep(mailbox); break;
        case kCmdDepthEstimation: estimateDepthStep(mailbox); break;
        default:
            // The other renderer commands leave the worker idle until their owners arrive.
            setWorkerStage(kStateIdle, mailbox.workerIndex);
            break;
    }
}

}  // namespace kxr
