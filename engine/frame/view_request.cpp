#include "engine/frame/view_request.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/default_view.h"
#include "engine/base/parallel_for.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/frame/kxreng_view_request.h"
#include "engine/frame/pick_frames.h"
#include "engine/base/progress.h"
#include "engine/frame/session.h"
#include "engine/render/project_load.h"
#include "engine/render/render_engine.h"
#include "engine/store/project_view.h"
#include "engine/base/view_matrices.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"
#include "platform/threads.h"

namespace kxr {

namespace {

constexpr float kNoDepthValue = 9e25f;

// The streamer that kxrSetViewAsync locked for its render, until the wait.
BlockStreamer* asyncLockedStreamer = nullptr;

float hiresFactorOf(const ProjectionImageData& view) {
    return (view.renderFlags & 8u) ? 2.0f : view.hiresFactor;
}

bool scalesFrame(const ProjectionImageData& view) { return (view.renderFlags & 8u) || view.hiresFactor > 1.0f; }

// A frame no request can draw, whatever the budget: a negative side (its product
// with the other side would pass the budget as negative), a side beyond the 16
// bits a frame side has (the page's check reads 16 bits of it; with a hires
// factor near 0 the budget's product would pass too), a hires factor that is no
// finite number, or a side scaled beyond 16 bits. Said in the log, as the host's
// numbers are wrong.
bool frameOutOfRange(const ProjectionImageData& view) {
    bool outside = view.width < 0 || view.height < 0 || view.width > 65535 || view.height > 65535 ||
                   !std::isfinite(view.hiresFactor);
    if (!outside && scalesFrame(view)) {
        const double f = hiresFactorOf(view);
        outside = double(view.width) * f > 65535.0 || double(view.height) * f > 65535.0;
    }
    if (outside)
        logPrintf("A view of %d x %d pixels at hires factor %g cannot be drawn\n", view.width, view.height,
                  double(view.hiresFactor));
    return outside;
}

// The request is refused before the API lock: no project, held workers, a busy
// job, no streamer, an empty frame or one out of range, or a page outside 0..7.
bool refusedOutright(const ProjectionImageData& view) {
    EngineGlobals& e = engine();
    return !e.projectLoaded.load() || workersHeld() || masterLevel().busy.load() || e.blockStreamer == nullptr ||
           view.height == 0 || view.width == 0 || frameOutOfRange(view) || pageIndexOf(view) < 0;
}

void refuse(ProjectionImageData& view) { view.rendered = 0; }

// A GPU worker whose device buffers could not be had draws nothing: such requests
// are refused rather than answered with a frame nobody drew.
bool gpuFrameRefused(ProjectionImageData& view) {
    EngineGlobals& e = engine();
    if (e.cpuMode) return false;
    if (e.workerCount > 0 && workerEngine(0).gpu.pixelWords) return false;
    logPrintf("No GPU frame buffers: the view was not rendered\n");
    refuse(view);
    return true;
}

// Words a page takes in the buffers: its two halves in CPU mode, else one.
uint64_t pageWords(const ViewPage& page) { return uint64_t(page.wordsPerHalf) * (page.cpuMode ? 2 : 1); }

// Frame budget check. Besides the sum of the lower pages, the page's actual slice
// must leave room for the request, so no render writes past the buffers.
enum class BudgetResult { Fits, TooLarge, TooLargeHires };

BudgetResult checkBudget(const ProjectionImageData& view) {
    EngineGlobals& e = engine();
    const int page = pageIndexOf(view);
    const float m = e.cpuMode ? 2.0f : 1.0f;
    const float budget = float(e.defaultView.height) * float(e.defaultView.width) * (e.stereoBudget ? 2.0f : 1.0f);
    const float f = hiresFactorOf(view);
    const float s = (view.viewFlags & kViewStereo) ? 2.0f : 1.0f;
    uint64_t lower = 0;
    for (int i = 0; i < page; ++i) lower += pageWords(e.viewPages[i]);
    const ViewPage& own = e.viewPages[page];
    if (own.colourSlice && e.frameBuffer) lower = std::max<uint64_t>(lower, uint64_t(own.colourSlice - e.frameBuffer));
    const float need = m * s * float(view.width) * float(view.height) * f * f;
    if (double(need) + double(lower) <= double(m * budget) && own.colourSlice) return BudgetResult::Fits;
    return (view.renderFlags & 8u) ? BudgetResult::TooLargeHires : BudgetResult::TooLarge;
}

void printTooLarge(const ProjectionImageData& view) {
    const ProjectionImageData& budget = engine().defaultView;
    logPrintf("Too large frame size requested (%d %d) of (%d %d) (stereo:%d)\n", view.width, view.height,
              budget.width, budget.height, (view.viewFlags & kViewStereo) ? 1 : 0);
}

void scaleFrame(ProjectionImageData& view, float f) {
    view.width = int32_t(uint16_t(int32_t(float(view.width) * f)));
    view.height = int32_t(uint16_t(int32_t(float(view.height) * f)));
}

void prepareProjection(ProjectionImageData& view) {
    // The matrices map the drawn tree's grid: they are made in its frame, the one
    // the workers and the block loader get the view in.
    EngineGlobals& e = engine();
    PointCloudSummary summary{};
    if (e.workerCount > 0 && engineTreeSummary(workerEngine(0), &summary)) view.summary = summary;
    setProjectMatrixAndPld(view);
    view.noDepth = kNoDepthValue;
    const double camera[3] = {view.cameraN, view.cameraE, view.cameraZ};
    const double offset[3] = {view.summary.offsetX, view.summary.offsetY, view.summary.offsetZ};
    const double scale[3] = {view.summary.scaleX, view.summary.scaleY, view.summary.scaleZ};
    for (int a = 0; a < 3; ++a) {
        // Outside the grid's range the camera is clamped to its edge; without a
        // scale, or when it is no number, it stands at 0.
        view.cameraGrid[a] = scale[a] != 0.0 ? worldToGrid(camera[a], offset[a], scale[a]) : 0;
    }
}

// Renders at the start of the buffers: the page is rebuilt from the view. A view
// already scaled for supersampling is sized as it stands.
void rebuildPageAtStart(ViewPage& page, ProjectionImageData& view, bool scaled) {
    EngineGlobals& e = engine();
    view.frameSlice = e.frameBuffer;
    view.depthSlice = reinterpret_cast<uint32_t*>(e.depthMap);
    ProjectionImageData sizing = view;
    if (scaled) sizing.renderFlags &= ~8u;
    ViewPage::init(page, &sizing);
}

// True when the page's region lies inside the buffers and its half holds the view.
bool pageHolds(const ViewPage& page, const ProjectionImageData& view) {
    EngineGlobals& e = engine();
    if (!page.colourSlice || !page.depthSlice || !e.frameBuffer) return false;
    const uint64_t start = uint64_t(page.colourSlice - e.frameBuffer);
    const uint64_t viewWords = uint64_t(uint16_t(view.width)) * uint64_t(uint16_t(view.height)) *
                               ((view.viewFlags & kViewStereo) ? 2 : 1);
    return viewWords <= page.wordsPerHalf && start + pageWords(page) <= frameCapacityWords();
}

// Locks the streamer for a CPU render and hands its slot array to the workers;
// on the GPU the workers get none.
void handSlotsToWorkers(BlockStreamer* streamer) {
    BlockSlot* slots = nullptr;
    if (engine().cpuMode && streamer) slots = streamer->lockAll();
    setCommandParams(&slots, sizeof slots);
}

// Releases what lockAll took: the slot-table mutex, then every context mutex.
void releaseStreamerLocks(BlockStreamer* streamer) {
    if (streamer) streamer->unlockAll();
}

int updatedContexts(BlockStreamer* streamer) {
    int n = 0;
    for (int i = 0; streamer && i < kMaxGpuContexts; ++i)
        if (BlockStreamerGpu* g = streamer->gpus[i]) n += g->updateFlag.load() ? 1 : 0;
    return n;
}

bool deferredUpdateDue() {
    EngineGlobals& e = engine();
    if (!e.allowDeferredUpdate.load()) return false;
    const uint64_t now = plat::tickCountMs();
    const uint64_t moved = e.lastMouseMove.load();
    if (!e.cpuMode && !(now > moved && now - moved > 200)) return false;
    return updatedContexts(e.blockStreamer) > 0;
}

// Steps shared by the synchronous and the waiting request: block loading follows
// the active view, and a due update pass is posted without waiting.
void followViewAndUpdate(ProjectionImageData& view, bool updateDue) {
    EngineGlobals& e = engine();
    if (e.blockStreamer && (view.pageIndex == e.activeViewId || e.activeViewId == -1)) e.blockStreamer->setView(&view);
    if (updateDue) {
        e.updatePending = true;
        postCommand(kCmdUpdate);
    } else {
        e.updatePending = false;
    }
}

// Waits for an async render still running and gives back the streamer it locked.
void endAsyncRender() {
    EngineGlobals& e = engine();
    if (!e.asyncRenderPending.load()) return;
    sWaitIdle(false);
    releaseStreamerLocks(asyncLockedStreamer);
    asyncLockedStreamer = nullptr;
    e.asyncRenderPending = false;
}

}  // namespace

uint64_t frameCapacityWords() {
    EngineGlobals& e = engine();
    const uint64_t pixels = uint64_t(uint16_t(e.defaultView.height)) * uint64_t(uint16_t(e.defaultView.width)) *
                            ((e.defaultView.viewFlags & kViewStereo) ? 2 : 1);
    return e.cpuMode ? pixels * 2 : pixels;
}

namespace {

// The visibility mask of the loaded host-memory project, made on first use, and
// how many of its bytes the project tree's points have (a mask made for an
// earlier tree covers only its points); null without such a project.
uint8_t* visibilityMask(uint64_t* covered) {
    EngineGlobals& e = engine();
    ProjectRecord* project = e.project;
    OctGrid* tree = e.projectTree.load();
    if (!project || project->storageKind != kStoragePelvado || !tree) return nullptr;
    const uint64_t points = tree->pointCount;
    if (!project->visibilityFlags) {
        project->visibilityFlags = std::make_unique<uint8_t[]>(points ? points : 1);
        project->visibilityCount = points;
    }
    *covered = std::min(points, project->visibilityCount);
    return project->visibilityFlags.get();
}

// Blocks loaded later take the mask as they load; those shown now take it from
// the workers, and the call fails when they could not.
bool showVisibilityMask() {
    EngineGlobals& e = engine();
    BlockStreamer* streamer = e.blockStreamer;
    int channel = 0;
    if (streamer) {
        plat::MutexLock viewLock(streamer->viewMutex);
        channel = streamer->view.channel;
    }
    if (channel == 50) {
        acquireLoaderMutex();  // no block loads meanwhile
        sWaitIdle(false);      // an update pass may still run
        e.mailboxes[0].stepResult = 0;
        postCommand(kCmdVisibilityUpdate);
        sWaitIdle(false);
        releaseLoaderMutex();
        return e.mailboxes[0].stepResult.load() == 1;
    }
    return true;
}

// Points a thread of the visibility fill asks about at a time.
constexpr uint64_t kVisibilityRun = uint64_t(1) << 16;

// ORs answer(bit, point) << bit into every visibility byte of the loaded
// host-memory project; false without one. The answer is called directly: a
// host's function is asked eight times for each of tens of millions of points,
// on every processor, runs of points at a time. It answers for one point and one
// view from the host's display state alone, so the runs may ask it side by side
// (the calling thread waits until every run is done).
template <class Answer>
bool applyVisibility(Answer answer) {
    ApiLockGuard lock;
    if (!lock.held()) return false;
    uint64_t covered = 0;
    uint8_t* mask = visibilityMask(&covered);
    if (!mask) return false;
    const uint64_t runs = (covered + kVisibilityRun - 1) / kVisibilityRun;
    parallelFor(size_t(runs), plat::processorCount(), [&](size_t r) {
        const uint64_t first = uint64_t(r) * kVisibilityRun, end = std::min(covered, first + kVisibilityRun);
        for (uint64_t i = first; i < end; ++i) {
            uint8_t byte = mask[i];
            for (int j = 0; j < 8; ++j) byte |= uint8_t(answer(j, int64_t(i)) << j);
            mask[i] = byte;
        }
    });
    return showVisibilityMask();
}

}  // namespace

bool setVisibilityByFunc(VisibilityBitFunction function) {
    return applyVisibility([function](int bit, int64_t index) { return function(uint32_t(index), bit); });
}

}  // namespace kxr

using kxr::engine;
using kxr::EngineGlobals;

int kxrSetView(ProjectionImageData* view) {
    using namespace kxr;
    if (logLevel() >= 2) logPrintf("kxrSetView\n");
    if (!view) return 0;
    if (refusedOutright(*view)) {
        refuse(*view);
        return 0;
    }
    EngineGlobals& e = engine();
    switch (checkBudget(*view)) {
        case BudgetResult::TooLargeHires:
            logPrintf("Too large frame size requested for hires\n");
            refuse(*view);
            return 0;
        case BudgetResult::TooLarge:
            printTooLarge(*view);
            refuse(*view);
            return 0;
        case BudgetResult::Fits: break;
    }
    if (gpuFrameRefused(*view)) return 0;
    ApiLockGuard lock;
    if (!lock.held()) {
        refuse(*view);
        return 0;
    }
    endAsyncRender();  // a render left running by kxrSetViewAsync ends first
    const bool scaled = scalesFrame(*view);
    const ProjectionImageData original = *view;
    if (scaled) scaleFrame(*view, hiresFactorOf(*view));
    prepareProjection(*view);
    sWaitIdle(false);
    ViewPage& page = e.viewPages[view->pageIndex];
    const ViewPage pageSave = page;
    const bool rebuilt = view->hiresFactor > 1.01f || (e.cpuMode && (view->renderFlags & 0x100u));
    if (rebuilt) rebuildPageAtStart(page, *view, scaled);
    if (!pageHolds(page, *view)) {
        page = pageSave;
        *view = original;
        printTooLarge(*view);
        refuse(*view);
        return 0;
    }
    if (!rebuilt && e.cpuMode) page.swap();
    page.setViewSlices(*view);
    distributeView(view);
    BlockStreamer* streamer = e.blockStreamer;
    handSlotsToWorkers(streamer);
    workerEngine(0).frameCopied[view->pageIndex] = 0;  // a pick renders the page again
    fixFrameWorkers();
    postCommand(kCmdRender);
    sWaitIdle(false);
    // A CPU frame drawn into the page's own slices can serve the first pick after it.
    const bool servesPicks = e.cpuMode && streamer && !rebuilt && !scaled;
    FrameSource source;
    if (servesPicks) source = frameSourceOf(*streamer);
    if (e.cpuMode) releaseStreamerLocks(streamer);
    const ProjectionImageData& rendered = e.mailboxes[0].view;
    page.setViewSlices(*view);
    if (rebuilt) {
        // The render took the start of the buffers: the page returns to its slices.
        page = pageSave;
        page.reset();
    }
    const bool updateDue = deferredUpdateDue();
    if (scaled) {
        view->height = original.height;
        view->width = original.width;
        applyProjectSpacing(*view);
        computeViewProjection(*view);
    } else {
        view->stereoDistance = rendered.stereoDistance;
        view->centreColumnLeft = rendered.centreColumnLeft;
        view->centreColumnRight = rendered.centreColumnRight;
    }
    followViewAndUpdate(*view, updateDue);
    page.acquire();
    view->closestDepth = rendered.closestDepth;
    view->stereoOffset = rendered.stereoOffset;
    view->rendered = 1;
    rememberRenderedView(original);
    if (servesPicks) rememberFrameForPicks(*view, std::move(source), flatDepthOf(view->pageIndex));
    return 1;
}

int kxrSetViewAsync(ProjectionImageData* view) {
    using namespace kxr;
    if (logLevel() >= 2) logPrintf("kxrSetViewAsync\n");
    if (!view) return 0;
    if (refusedOutright(*view)) {
        refuse(*view);
        return 0;
    }
    if (checkBudget(*view) != BudgetResult::Fits) {
        logPrintf("Too large frame size requested\n");
        refuse(*view);
        return 0;
    }
    if (gpuFrameRefused(*view)) return 0;
    EngineGlobals& e = engine();
    ApiLockGuard lock;
    if (!lock.held()) {
        refuse(*view);
        return 0;
    }
    endAsyncRender();
    e.asyncView = *view;
    if (scalesFrame(*view)) {
        const float f = hiresFactorOf(*view);
        scaleFrame(*view, f);
        view->principalOffsetX *= f;
        view->principalOffsetY *= f;
    }
    if (const float d = view->cameraAdvance; d != 0.0f) {
        view->cameraN += double(view->rotation[2][0] * d);
        view->cameraE += double(view->rotation[2][1] * d);
        view->cameraZ += double(view->rotation[2][2] * d);
        view->clipFar += d;
        view->clipFront += d;
        view->closestDepth += d;
        view->closeDepth += d;
        view->farDepth += d;
    }
    prepareProjection(*view);
    sWaitIdle(false);
    ViewPage& page = e.viewPages[view->pageIndex];
    e.asyncPageSave = page;
    const bool rebuilt = view->hiresFactor > 1.0f;
    if (rebuilt) rebuildPageAtStart(page, *view, scalesFrame(*view));
    if (!pageHolds(page, *view)) {
        page = e.asyncPageSave;
        *view = e.asyncView;
        logPrintf("Too large frame size requested\n");
        refuse(*view);
        return 0;
    }
    if (!rebuilt && e.cpuMode) page.swap();
    page.setViewSlices(*view);
    // The previous render's results, read before the workers get the new view.
    const float closestDepth = e.mailboxes[0].view.closestDepth;
    const float stereoOffset = e.mailboxes[0].view.stereoOffset;
    e.asyncRenderPending = true;
    distributeView(view);
    handSlotsToWorkers(e.blockStreamer);
    if (e.cpuMode) asyncLockedStreamer = e.blockStreamer;
    e.asyncPage = view->pageIndex;
    workerEngine(0).frameCopied[view->pageIndex] = 0;  // a pick renders the page again
    fixFrameWorkers();
    postCommand(kCmdRender);
    view->closestDepth = closestDepth;
    view->stereoOffset = stereoOffset;
    rememberRenderedView(e.asyncView);
    return 1;
}

int kxrSetViewWaitIdle(ProjectionImageData* view) {
    using namespace kxr;
    if (logLevel() >= 2) logPrintf("kxrSetViewWaitIdle\n");
    if (!view) return 0;
    EngineGlobals& e = engine();
    if (refusedOutright(*view)) {
        // A pending render still ends here, so its locks do not outlive the refusal.
        ApiLockGuard lock;
        if (lock.held()) endAsyncRender();
        refuse(*view);
        return 0;
    }
    ViewPage& page = e.viewPages[view->pageIndex];
    if (view->pageIndex != e.asyncPage || !e.asyncRenderPending.load()) {
        ApiLockGuard lock;
        if (lock.held()) endAsyncRender();
        page.setViewSlices(*view);
        return 1;
    }
    ApiLockGuard lock;
    if (!lock.held()) {
        refuse(*view);
        return 0;
    }
    sWaitIdle(false);
    releaseStreamerLocks(asyncLockedStreamer);
    asyncLockedStreamer = nullptr;
    page.setViewSlices(*view);
    const bool updateDue = deferredUpdateDue();
    if (scalesFrame(*view)) {
        view->height = e.asyncView.height;
        view->width = e.asyncView.width;
        view->principalOffsetX = e.asyncView.principalOffsetX;
        view->principalOffsetY = e.asyncView.principalOffsetY;
        applyProjectSpacing(*view);
        computeViewProjection(*view);
        if (view->hiresFactor > 1.0f) {
            page = e.asyncPageSave;
            page.reset();
        }
    }
    followViewAndUpdate(*view, updateDue);
    page.acquire();
    view->rendered = 1;
    e.asyncRenderPending = false;
    return 1;
}

void kxrSetMultiWindow(int count, ProjectionImageData** views) {
    using namespace kxr;
    if (logLevel() >= 2) logPrintf("kxrSetMultiWindow %d\n", count);
    EngineGlobals& e = engine();
    ApiLockGuard lock;
    if (!lock.held() || !views) return;
    count = std::clamp(count, 0, kViewPageCount);
    std::fill(std::begin(workerEngine(0).frameCopied), std::end(workerEngine(0).frameCopied), 0);  // pages move
    forgetFramesForPicks();
    const uint64_t capacity = frameCapacityWords();
    uint64_t offset = 0;
    int laid = 0;
    for (; laid < count && views[laid]; ++laid) {
        ProjectionImageData* view = views[laid];
        ViewPage& page = e.viewPages[laid];
        // Sized first, then placed: a page that would reach past the buffers gets
        // no slices (and its requests are refused) instead of memory not its own.
        view->frameSlice = nullptr;
        view->depthSlice = nullptr;
        ViewPage::init(page, view);
        const uint64_t words = pageWords(page);
        if (e.frameBuffer && e.depthMap && offset + words <= capacity) {
            page.colourSlice = e.frameBuffer + offset;
            page.depthSlice = e.depthMap + offset;
        }
        view->frameSlice = page.colourSlice;
        view->depthSlice = reinterpret_cast<uint32_t*>(page.depthSlice);
        page.depthOffset = int32_t(offset);
        page.pixelOffset = int32_t(offset);
        if (page.colourSlice) offset += words;
    }
    e.viewPageCount = std::max(e.viewPageCount, laid);
}

int kxrUpdateRequested() {
    using namespace kxr;
    EngineGlobals& e = engine();
    ApiLockGuard lock;
    if (!lock.held()) return 0;
    if (logLevel() >= 3) logPrintf("kxrUpdateRequested\n");
    if (!e.projectLoaded.load() || workersHeld() || masterLevel().busy.load() || !e.blockStreamer) return 0;
    if (e.updatePending.load()) return 1;
    if (e.frameChanged.exchange(false)) return 1;
    return updatedContexts(e.blockStreamer);
}

void kxrSetMouseMove() {
    using namespace kxr;
    ApiLockGuard lock;
    if (!lock.held()) return;
    if (logLevel() >= 2) logPrintf("kxrSetMouseMove\n");
    engine().lastMouseMove = plat::tickCountMs();
}

namespace {

kxr::ViewPage* pageAt(int index) {
    if (index < 0 || index >= kxr::kViewPageCount) return nullptr;
    kxr::ViewPage& page = engine().viewPages[index];
    return page.mutex ? &page : nullptr;
}

}  // namespace

void kxrReleasePageLockPri(int page) {
    if (kxr::ViewPage* p = pageAt(page)) p->releasePrimary();
}

void kxrReleasePageLockSec(int page) {
    if (kxr::ViewPage* p = pageAt(page)) p->releaseSecondary();
}

void kxrLockPageSec(int page) {
    if (kxr::ViewPage* p = pageAt(page)) p->lockSecondary();
}

void kxrHostViewClosed(int viewNumber) {
    using namespace kxr;
    EngineGlobals& e = engine();
    ApiLockGuard lock;
    if (!lock.held()) return;
    if (logLevel() >= 2) logPrintf("kxrHostViewClosed %d\n", viewNumber);
    if (e.blockStreamer && viewNumber >= 0) e.blockStreamer->forgetHostView(uint32_t(viewNumber));
}

void kxrSetActiveViewId(int page) { engine().activeViewId = page; }

int kxrGetActiveViewId() { return engine().activeViewId; }

void kxrSetColorTable(uint32_t* colors) {
    if (colors) std::memcpy(engine().symbologyColors, colors, sizeof engine().symbologyColors);
}

void kxrSetColorTable(uint32_t* classColors, uint32_t* colorIndex) {
    using namespace kxr;
    EngineGlobals& e = engine();
    ApiLockGuard lock;
    if (!lock.held()) return;
    setClassColorTable(classColors);
    // Without an index table the one in use stays.
    if (colorIndex) std::memcpy(e.classColorIndex, colorIndex, sizeof e.classColorIndex);
    e.colorTablesSet = true;
    if (!workersHeld() && !masterLevel().busy.load() && e.blockStreamer && e.projectLoaded.load()) {
        sWaitIdle(false);
        postCommand(kCmdColorTables);
        sWaitIdle(false);
    }
}

void kxrSetDepthOffset(double offset, int page) {
    if (page >= 0 && page < kxr::kViewPageCount) engine().depthOffsets[page] = offset;
}

bool kxrSetVisibilityByFunc(KxrVisibilityCallback callback) {
    if (!callback) return false;
    return kxr::applyVisibility(callback);
}

void kxrSetProfilerState(bool on) {
    using namespace kxr;
    EngineGlobals& e = engine();
    ApiLockGuard lock;
    if (!lock.held()) return;
    if (logLevel() != 0) logPrintf("kxrSetProfilerState %d\n", int(on));
    // The parameters change only once no command reads them.
    sWaitIdle(false);
    for (int i = 0; i < e.workerCount; ++i) e.mailboxes[i].params[0] = on ? 1 : 0;
    postCommand(kCmdProfilerState);
    sWaitIdle(false);
}

void kxrProcessImage(ProjectionImageData*) {}
