// The worker side of the view requests: render command 1 and update command 2.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/render/frame_finish.h"
#include "engine/base/render_stats.h"
#include "engine/store/project_view.h"
#include "engine/render/render_engine.h"
#include "engine/frame/view_request.h"
#include "engine/base/workers.h"
#include "engine/render/cpu_render.h"
#include "engine/render/block_streamer.h"
#include "engine/render/gpu_engine.h"
#include "engine/base/view_page.h"
#include "platform/threads.h"

namespace kxr {

std::atomic<uint64_t>& cpuPointsDrawn() {
    static std::atomic<uint64_t> drawn{0};
    return drawn;
}

std::atomic<uint64_t>& cpuDrawNanoseconds() {
    static std::atomic<uint64_t> spent{0};
    return spent;
}

namespace {

constexpr int kStateRendering = 21;
constexpr int kStateUpdating = 34;

// The workers' shared place in the lists of the frame being drawn, and its words.
std::atomic<uint32_t> frameRuns{0};
CpuFrameWords frameWords;

uint64_t threadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

// The flat disc depth words of each page's last finished frame whose discs the
// contrast shades in depth (FrameHalves::flatDepth), and whether they are held.
std::vector<uint32_t> flatDepthWords[kViewPageCount];
bool flatDepthHeld[kViewPageCount] = {};

// Before a frame of the page is finished (worker 0, before the workers meet): the
// flat depth words are kept when its discs are drawn and shaded in depth, at full
// size (no hires reduction follows).
void prepareFlatDepth(const ProjectionImageData& view, int page, bool finishing) {
    const bool shaded = finishing && (view.renderFlags & 6u) && !(view.renderFlags & 8u) && view.contrast != 0.0f;
    flatDepthHeld[page] = shaded;
    if (shaded)
        flatDepthWords[page].resize(size_t(view.width) * size_t(view.height) *
                                    ((view.viewFlags & kViewStereo) ? 2 : 1));
}

// Where the workers that draw a CPU frame meet between its stages (clearing, drawing,
// colouring and the finishing passes): they have a processor each, so a waiter looks
// for the last one for a while before it sleeps. The stage barrier of the mailboxes
// took four wakes one after another, about a quarter millisecond a meeting.
plat::MeetingPoint frameMeeting;
constexpr uint32_t kFrameMeetingPollUs = 300;

void frameBarrier(int drawing) { frameMeeting.arriveAndWait(drawing, kFrameMeetingPollUs); }

// Each drawing worker's largest disc of the frame being finished (FrameHalves::largestDisc).
int frameLargestDisc[kMaxWorkers];

}  // namespace

int drawingWorkers(int workers) { return std::clamp(plat::processorCount(), 1, std::max(workers, 1)); }

namespace {
std::atomic<int> frameWorkers{1};
}  // namespace

void fixFrameWorkers() { frameWorkers = drawingWorkers(engine().workerCount); }

void renderCommand(WorkerMailbox& m) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    setWorkerStage(kStateRendering, w);
    if (!m.engine->cpuMode) {
        const int pageIndex = pageIndexOf(m.view);
        gpuFrameStep(m.engine->gpu, m.view, m.blockStreamer, pageIndex >= 0 ? &e.viewPages[pageIndex] : nullptr);
        setWorkerStage(kStateIdle, w);
        return;
    }
    // There are half again as many workers as processors: the frame is cleared,
    // drawn, coloured and finished by the first worker of each processor, and only
    // they meet at its barriers, so that no worker waits for a processor while the
    // others wait for it. The rest have nothing to do.
    const int drawing = std::clamp(frameWorkers.load(), 1, std::max(e.workerCount, 1));
    if (w >= drawing) {
        setWorkerStage(kStateIdle, w);
        return;
    }
    ProjectionImageData* view = &m.view;
    // The host holds the streamer's locks for the whole render: the slot array it
    // handed over and context 0's loaded-block list stay as they are.
    CpuBlockSet blocks;
    BlockSlot* slots = nullptr;
    std::memcpy(&slots, m.params, sizeof slots);
    if (BlockStreamer* streamer = m.blockStreamer; streamer && slots) {
        blocks.slots = slots;
        blocks.slotCount = int32_t(streamer->table->slots.size());
        if (BlockStreamerGpu* context = streamer->gpus[0]) {
            blocks.loaded = context->loaded.data();
            blocks.loadedCount = int32_t(context->loaded.size());
        }
    }
    blocks.nextRun = &frameRuns;
    blocks.frameWords = &frameWords;
    const int pageIndex = pageIndexOf(*view);
    ViewPage* page = pageIndex >= 0 ? &e.viewPages[pageIndex] : nullptr;

    const uint32_t stride = view->workerStride;
    view->workerStride = uint32_t(drawing - 1);
    clearViewDataCpu(*view, e.mailboxes[0].tree, &blocks);
    // Every worker finished the last frame's lists before its last barrier, and none
    // takes a list of this one before the next.
    if (w == 0) frameRuns.store(0, std::memory_order_relaxed);
    frameBarrier(drawing);
    const uint64_t drawStart = threadCpuNanoseconds();
    cpuPointsDrawn().fetch_add(renderViewCpu(e.mailboxes[0].tree, *view, blocks), std::memory_order_relaxed);
    cpuDrawNanoseconds().fetch_add(threadCpuNanoseconds() - drawStart, std::memory_order_relaxed);
    frameBarrier(drawing);
    const bool finishing = page && (view->renderFlags & 14u);
    FrameHalves halves = page ? FrameHalves::ofPage(*page) : FrameHalves{};
    int meeting = drawing;
    halves.barrier = [](int, int, void* count) { frameBarrier(*static_cast<int*>(count)); };
    halves.barrierContext = &meeting;
    halves.largestDisc = frameLargestDisc;
    float spacing = view->depthScale;  // the disc scale without a project's spacing, as on the device
    projectSpacing(&spacing);
    const bool discs = finishing && (view->renderFlags & 6u);
    const uint64_t colourStart = threadCpuNanoseconds();
    if (discs) {
        // The finishing's discs are measured row by row as the rows are coloured.
        DiscMeasure measure(*view, spacing, halves);
        halves.discsMeasured = colourViewCpu(e.mailboxes[0].tree, *view, blocks, [&](int row) { measure.row(row); });
        if (halves.discsMeasured) frameLargestDisc[w] = measure.largest();
    } else {
        colourViewCpu(e.mailboxes[0].tree, *view, blocks);
    }
    cpuDrawNanoseconds().fetch_add(threadCpuNanoseconds() - colourStart, std::memory_order_relaxed);
    if (w == 0 && page) {
        // Finishing writes into the half the host may still be reading.
        if (const uint64_t waited = page->waitRendered()) logPrintf("PRI_LOC:%lld ", (long long)waited);
    }
    if (page && w == 0) prepareFlatDepth(*view, pageIndex, finishing);
    // Without finishing passes no worker writes the page again: no need to meet (nor
    // to read what worker 0 set up for them, which it may be writing meanwhile).
    int passes = 0;
    if (finishing) {
        frameBarrier(drawing);
        if (page && flatDepthHeld[pageIndex]) halves.flatDepth = flatDepthWords[pageIndex].data();
        if (discs) passes = finishCpuFrame(spacing, *view, false, halves);
        if (view->renderFlags & 8u) passes += halveHiresFrame(*view, passes, halves);
    }
    if ((passes & 1) && w == 0 && page) page->swap();
    view->workerStride = stride;
    setWorkerStage(kStateIdle, w);
}

const uint32_t* flatDepthOf(int page) {
    return page >= 0 && page < kViewPageCount && flatDepthHeld[page] ? flatDepthWords[page].data() : nullptr;
}

void updateCommand(WorkerMailbox& m) {
    const int w = m.workerIndex;
    setWorkerStage(kStateUpdating, w);
    if (m.engine->cpuMode && w == 0 && m.blockStreamer) {
        // The loaded-block list is taken as it is now, then the contexts return to
        // the view's channel.
        m.blockStreamer->acknowledgeUpdate();
        m.blockStreamer->resetGpuContexts(m.view.channel);
    }
    if (!m.engine->cpuMode && w == 0 && m.blockStreamer) gpuUpdateStep(m.engine->gpu, *m.blockStreamer);
    setWorkerStage(kStateIdle, w);
}

}  // namespace kxr
