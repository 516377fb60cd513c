// The worker side of the view requests: render command 1 and update command 2.
#include <cstring>

#include "engine/core/engine_log.h"
#include "engine/core/engine_state.h"
#include "engine/core/store_seam.h"
#include "engine/core/view_request.h"
#include "engine/core/workers.h"
#include "engine/render/cpurender_seam_viewreq.h"
#include "engine/render/streamer_seam_viewreq.h"

namespace kxr {

namespace {

constexpr int kStateRendering = 21;
constexpr int kStateUpdating = 34;

// Worker barrier of the CPU frame; a single worker passes every one at once.
void frameBarrier(int stage, int worker) {
    if (engine().workerCount > 1) barrierAndWait(stage, worker);
}

}  // namespace

void renderCommand(WorkerMailbox& m) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    setWorkerStage(kStateRendering, w);
    if (!m.engine->cpuMode) {
        // The GPU frame step belongs to the GPU renderer; without it nothing is drawn.
        setWorkerStage(kStateIdle, w);
        return;
    }
    ProjectionImageData* view = &m.view;
    BlockSlot* slots = nullptr;
    std::memcpy(&slots, m.params, sizeof slots);
    const int pageIndex = pageIndexOf(*view);
    ViewPage* page = pageIndex >= 0 ? &e.viewPages[pageIndex] : nullptr;

    clearViewDataCpu(view);
    frameBarrier(5, w);
    renderViewCpu(e.mailboxes[0].tree, view, slots);
    frameBarrier(6, w);
    if (w == 0 && page && page->mutex) {
        // Finishing writes into the half the host may still be reading.
        if (const uint64_t waited = page->waitRendered()) logPrintf("PRI_LOC:%lld ", (long long)waited);
    }
    frameBarrier(5, w);
    int passes = 0;
    if (view->renderFlags & 6u) {
        float spacing = 0.0f;
        projectSpacing(&spacing);
        passes = finishCpuFrame(spacing, view, false);
    }
    if (view->renderFlags & 8u) passes += halveHiresFrame(view, passes);
    if ((passes & 1) && w == 0 && page && page->mutex) page->swap();
    setWorkerStage(kStateIdle, w);
}

void updateCommand(WorkerMailbox& m) {
    const int w = m.workerIndex;
    setWorkerStage(kStateUpdating, w);
    if (m.engine->cpuMode && w == 0 && m.blockStreamer) {
        BlockStreamer* streamer = m.blockStreamer;
        if (streamer->gpuCount > 0) streamer->gpus[0]->resetLoadedList();
        streamer->resetGpuContexts(m.view.channel);
    }
    setWorkerStage(kStateIdle, w);
}

}  // namespace kxr
