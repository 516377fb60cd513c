// The picking exports: a pick makes the page's depth map current (reading the frame
// the host just drew of the same view, engine/frame/pick_frames.h, else rendering
// the page again through the view request when the last frame was not a pick's),
// then runs the pick pass of the render workers (engine/render/picking.h).
#include <cstring>
#include <vector>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/progress.h"
#include "engine/base/projection.h"
#include "engine/base/view_page.h"
#include "engine/base/workers.h"
#include "engine/frame/kxreng_view_request.h"
#include "engine/frame/pick_frames.h"
#include "engine/render/block_streamer.h"
#include "engine/render/kxreng_picking.h"
#include "engine/render/picking.h"
#include "engine/render/render_engine.h"

using namespace kxr;

namespace {

bool refusePick(SnapMouse* mouse) {
    mouse->depth = 9e25f;
    mouse->hitIndex = -1;
    mouse->state = kSnapRefused;
    return false;
}

bool pickRefused(const ProjectionImageData& view, const SnapMouse& mouse) {
    EngineGlobals& e = engine();
    if (workersHeld() || masterLevel().busy.load()) {
        logRefusedWhileJobRuns("kxrFindPoint");
        return true;
    }
    return !e.projectLoaded.load() || view.rendered == 0 || mouse.y < 0 || !e.blockStreamer;
}

// The depth planes of the frame in each page's depth map, as the pick's render
// left them: depth words are read with the planes they were written with.
struct DepthPlanesOfFrame {
    float depthA, depthB, orthoScale, orthoOffset;
};
DepthPlanesOfFrame pickFramePlanes[kViewPageCount];
// The depth words the picks of each page read while its depth map is current: the
// flat disc words of a frame drawn with a contrast; null: the page's own.
const uint32_t* pickDepthWords[kViewPageCount] = {};

// Makes the page's depth map current for the pick. False when it cannot be
// refreshed (the host holds the page or an asynchronous render is pending).
bool depthMapCurrent(const ProjectionImageData& view, int page) {
    EngineGlobals& e = engine();
    Engine& first = workerEngine(0);
    sWaitIdle(false);
    if (first.frameCopied[page]) return true;
    ViewPage& vp = e.viewPages[page];
    bool locked = false;
    if (vp.mutex) {
        plat::MutexLock lock(*vp.mutex);
        locked = vp.primaryLock.load() != 0;
    } else {
        locked = vp.primaryLock.load() != 0;
    }
    if (e.asyncRenderPending.load() || locked) return false;
    // The frame the host just drew is this view's depth map: it is read as it stands.
    if (e.cpuMode && e.blockStreamer) {
        if (const FrameForPick* frame = frameForPick(view, *e.blockStreamer)) {
            const ProjectionImageData& v = frame->view;
            pickFramePlanes[page] = {v.depthA, v.depthB, v.orthoScale, v.orthoOffset};
            pickDepthWords[page] = frame->depth;
            first.frameCopied[page] = 1;
            return true;
        }
    }
    ProjectionImageData copy = view;
    copy.contrast = 0;
    distributeView(&copy);
    e.allowDeferredUpdate = false;
    const int rendered = kxrSetView(&copy);
    e.allowDeferredUpdate = true;
    vp.releasePrimary();
    if (!rendered) return false;
    pickFramePlanes[page] = {copy.depthA, copy.depthB, copy.orthoScale, copy.orthoOffset};
    pickDepthWords[page] = nullptr;
    // Both renderers leave the frame's depth words in the page's host slice (the GPU
    // frame step copies them back): later picks read them until the next render.
    first.frameCopied[page] = 1;
    return true;
}

}  // namespace

bool kxrFindPoint(ProjectionImageData* view, SnapMouse* mouse) {
    if (!view || !mouse) return false;
    EngineGlobals& e = engine();
    ApiLockGuard api;
    if (!api.held()) return false;
    if (logLevel() >= 2) logPrintf("kxrFindPoint %d %d\n", mouse->x, mouse->y);
    const int page = pageIndexOf(*view);
    if (pickRefused(*view, *mouse) || page < 0) return refusePick(mouse);
    if (!depthMapCurrent(*view, page)) return false;

    // The workers read the depth map of the page's finished frame.
    ProjectionImageData pickView = *view;
    e.viewPages[page].setViewSlices(pickView);
    if (pickDepthWords[page]) pickView.depthSlice = const_cast<uint32_t*>(pickDepthWords[page]);
    const DepthPlanesOfFrame& planes = pickFramePlanes[page];
    pickView.depthA = planes.depthA;
    pickView.depthB = planes.depthB;
    pickView.orthoScale = planes.orthoScale;
    pickView.orthoOffset = planes.orthoOffset;
    distributeView(&pickView);
    const SnapMouse request = *mouse;  // the workers' parameters: the mouse as given
    BlockStreamer* streamer = e.blockStreamer;
    PickState& s = pickState();
    const BlockSlot* slots = streamer->lockAll();
    // The mouse depth and the ray are read here, while the workers wait for the
    // command: they start with the collection.
    std::vector<LoadedBlockEntry> visible;
    if (streamer->gpus[0]) visible = streamer->gpus[0]->loaded;
    preparePick(e.mailboxes[0].view, *mouse, slots, streamer->blockCount, visible);
    readMouseDepth(e.mailboxes[0].view, *mouse);
    // The workers leave their results in the mailboxes.
    if (!postUnlessHeld(kCmdFindPoint, &request, sizeof request)) {
        s.slots = nullptr;
        streamer->unlockAll();
        return refusePick(mouse);
    }
    sWaitIdle(false);
    finishCoarseDepthGrid();

    int best = -1;
    float bestScore = kNoPick;
    for (int i = 0; i < e.workerCount; ++i) {
        const SnapMouse& r = *reinterpret_cast<const SnapMouse*>(e.mailboxes[i].params);
        if (r.hitIndex >= 0 && r.score < bestScore) {
            bestScore = r.score;
            best = i;
        }
    }
    bool result;
    if (best < 0) {
        if (e.pickDepth >= pickView.noDepth) {
            mouse->state = kSnapNothing;
            result = false;
        } else {
            mouse->depth = e.pickDepth;
            mouse->state = kSnapDepthOnly;
            result = isSplatChannel(view->channel);
        }
        mouse->hitIndex = -1;
        const int16_t state = mouse->state;
        mouse->state = kSnapUnproject;
        kxrCalculateInverseProjection(&pickView, mouse);
        mouse->state = state;
    } else {
        std::memcpy(mouse, e.mailboxes[best].params, sizeof *mouse);
        mouse->state = kSnapPoint;
        result = true;
    }
    s.slots = nullptr;
    streamer->unlockAll();
    return result;
}

bool kxrFindPointBelow(ProjectionImageData* view, SnapMouse* mouse) {
    if (!view || !mouse) return false;
    EngineGlobals& e = engine();
    // The search reads the blocks on this thread: the API lock keeps every
    // export that would change them out meanwhile.
    ApiLockGuard api;
    if (!api.held()) return false;
    if (logLevel() >= 2) logPrintf("kxrFindPoint %d %d\n", mouse->x, mouse->y);
    if (!e.projectLoaded.load() || workersHeld() || masterLevel().busy.load() || view->rendered == 0 ||
        !e.blockStreamer) {
        mouse->depth = 9e25f;
        mouse->hitIndex = -1;
        return false;
    }
    ProjectionImageData copy = *view;
    sWaitIdle(false);
    BlockStreamer* streamer = e.blockStreamer;
    const BlockSlot* slots = streamer->lockAll();
    std::vector<LoadedBlockEntry> visible;
    if (streamer->gpus[0]) visible = streamer->gpus[0]->loaded;
    preparePick(copy, *mouse, slots, streamer->blockCount, visible);
    PickState& s = pickState();
    const PointCloudSummary& f = copy.summary;
    s.rayStartGrid = worldToGridPoint(copy.cameraN, copy.cameraE, copy.cameraZ, copy);
    s.rayEndGrid = worldToGridPoint(copy.cameraN, copy.cameraE, copy.cameraZ - 1, copy);
    s.rayStartWorld = gridToWorld(s.rayStartGrid, f);
    s.rayEndWorld = gridToWorld(s.rayEndGrid, f);
    {
        PickContext context;
        context.collect(copy, *mouse, false, 0, -1);
        // One searching thread: every candidate list is its share.
        context.search(copy, *mouse, 0, 0);
    }
    s.slots = nullptr;
    streamer->unlockAll();
    return mouse->hitIndex > 0;
}

void kxrSingleShot(SnapMouse* mouse) {
    if (!mouse) return;
    EngineGlobals& e = engine();
    ApiLockGuard api;
    if (!api.held()) return;
    if (!e.projectLoaded.load() || masterLevel().busy.load()) return;
    runCommand(kCmdSingleShot, mouse, sizeof *mouse);
}
