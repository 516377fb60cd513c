#include "engine/base/workers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/analysis/channel_generation.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/render/picking.h"
#include "engine/jobs/point_edits.h"
#include "engine/base/progress.h"
#include "engine/core/store_seam.h"
#include "engine/render/view_fit.h"
#include "engine/render/render_seam.h"

namespace kxr {

void WorkerMailbox::clear() {
    deviceIndex = 0;
    workerIndex = 0;
    engine = nullptr;
    blockStreamer = nullptr;
    tree = nullptr;
    state = kStateUnstarted;
    mutex.close();
    posted = kCmdNone;
    current = kCmdNone;
    held = false;
    loadResult = 0;
    stepResult = 0;
    view = ProjectionImageData{};
    std::memset(params, 0, sizeof params);
}

namespace {

WorkerMailbox& mailbox(int worker) { return engine().mailboxes[worker]; }

// The worker's state read under its mutex; -1 when the mailbox has no mutex.
int lockedState(WorkerMailbox& m) {
    plat::MutexLock lock(m.mutex);
    if (!lock.acquired()) return -1;
    return m.state.load();
}

}  // namespace

void postCommand(int command) {
    EngineGlobals& e = engine();
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        plat::MutexLock lock(m.mutex);
        if (!lock.acquired()) continue;  // a stopped worker takes nothing
        m.current = command;
        m.state = kStatePosted;
        m.posted = command;
    }
}

void setCommandParams(const void* params, size_t bytes) {
    EngineGlobals& e = engine();
    bytes = std::min(bytes, size_t(kParamBytes));
    for (int i = 0; i < e.workerCount; ++i) std::memcpy(mailbox(i).params, params, bytes);
}

void sWaitIdle(bool abort) {
    EngineGlobals& e = engine();
    if (abort && masterLevel().busy.load()) {
        logPrintf("Forcing calculation abort at sWaitIdle\n");
        raiseError(L"User Interrupted Operation");
    }
    // The caller gives up its processor between polls; once the wait has lasted a
    // few milliseconds (a frame being drawn, a load) it sleeps between them, so that
    // it does not take processor time from the workers it waits for.
    const uint64_t start = plat::tickCountMs();
    auto pause = [start] { plat::sleepMs(plat::tickCountMs() - start < 3 ? 0 : 1); };
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        // A held worker takes nothing until released: what is posted to it waits.
        while (m.posted.load() != kCmdNone && m.mutex.isCreated() && !m.held.load()) pause();
        for (;;) {
            bool settled = true;
            {
                plat::MutexLock lock(m.mutex);
                if (lock.acquired()) {
                    const int s = m.state.load();
                    settled = s == kStateIdle || s == kStateReady || (m.held.load() && s == kStateHeld);
                }
            }
            if (settled) break;
            pause();
        }
    }
}

// The stage waits read the state word alone: it is atomic, and every change of it
// is made under the mailbox's mutex, so the waiting threads of a barrier never queue
// on the mutexes the workers they wait for need to move on.
void waitWorkerStage(int stage, int worker) {
    while (mailbox(worker).state.load() != stage) plat::sleepMs(0);
}

void waitWorkerLeaves(int stage, int worker) {
    while (mailbox(worker).state.load() == stage) plat::sleepMs(0);
}

void setWorkerStage(int stage, int worker) {
    WorkerMailbox& m = mailbox(worker);
    plat::MutexLock lock(m.mutex);
    m.state = stage;
}

void stageBarrier(int stage, int worker) {
    EngineGlobals& e = engine();
    const int n = e.workerCount;
    if (n <= 1) {
        e.barrierPassed = true;
        mailbox(0).state = stage;
        return;
    }
    if (n == 2) {
        const int other = 1 - worker;
        if (worker == 0) {
            setWorkerStage(kStateAtBarrier, 0);
            waitWorkerStage(kStateAtBarrier, other);
            setWorkerStage(stage, 0);
            waitWorkerLeaves(kStateAtBarrier, other);
        } else {
            waitWorkerStage(kStateAtBarrier, other);
            setWorkerStage(kStateAtBarrier, worker);
            waitWorkerLeaves(kStateAtBarrier, other);
            setWorkerStage(stage, worker);
        }
        e.barrierPassed = true;
        return;
    }
    if (worker == 0) {
        setWorkerStage(kStateAtBarrier, 0);
        for (int i = 1; i < n; ++i) waitWorkerStage(kStateAtBarrier, i);
        e.barrierPassed = false;
        setWorkerStage(stage, 0);
        for (int i = 1; i < n; ++i) waitWorkerLeaves(kStateAtBarrier, i);
        e.barrierPassed = true;
    } else {
        waitWorkerStage(kStateAtBarrier, 0);
        setWorkerStage(kStateAtBarrier, worker);
        waitWorkerLeaves(kStateAtBarrier, 0);
        setWorkerStage(stage, worker);
    }
}

void barrierAndWait(int stage, int worker) {
    stageBarrier(stage, worker);
    while (!engine().barrierPassed.load()) plat::sleepMs(0);
}

void parkWorkers() {
    EngineGlobals& e = engine();
    // A command still posted or running ends first: the hold would take its place
    // in a mailbox not yet served, or move a worker that waits at a barrier out of
    // its stage, and the other workers would wait for it for ever.
    sWaitIdle(false);
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        plat::MutexLock lock(m.mutex);
        if (!lock.acquired()) continue;
        m.current = kCmdHold;
        m.state = kStateIdle;
        m.held = true;
        m.posted = kCmdHold;
    }
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        for (;;) {
            const int s = lockedState(m);
            if (s == kStateHeld || s < 0) break;
            plat::sleepMs(0);
        }
    }
}

void releaseWorkers() {
    EngineGlobals& e = engine();
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        plat::MutexLock lock(m.mutex);
        if (!lock.acquired()) continue;
        m.held = false;
        m.current = kCmdNone;
        // A command posted during the hold stays posted and is taken now.
        if (m.posted.load() == kCmdHold) m.posted = kCmdNone;
        if (m.state.load() == kStateHeld) m.state = kStateIdle;
    }
    sWaitIdle(false);
}

bool workersHeld() {
    EngineGlobals& e = engine();
    for (int i = 0; i < e.workerCount; ++i) {
        if (mailbox(i).held.load()) return true;
    }
    return false;
}

void distributeView(ProjectionImageData* view) {
    EngineGlobals& e = engine();
    e.defaultView.pointColour = view->pointColour;
    e.defaultView.backgroundColour = view->backgroundColour;
    e.defaultView.clearColour = view->clearColour;
    PointCloudSummary summary{};
    if (e.workerCount > 0 && engineTreeSummary(e.engines[0], &summary)) view->summary = summary;
    view->workerStride = uint32_t(std::max(e.workerCount - 1, 0));
    view->gridUnit = float(view->summary.scaleX);
    view->aspect = view->width ? float(view->height) / float(view->width) : 0.0f;
    float spacing = 0.0f;
    if (projectSpacing(&spacing)) view->projectSpacing = spacing;
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        m.view = *view;
        m.view.deviceIndex = int16_t(e.cpuMode ? 0 : i);
        m.view.workerIndex = int16_t(i);
    }
}

namespace {

// Sleeps between polls of an empty mailbox: only yields while the mouse moved or
// the worker worked in the last 2 ms, 1 ms within 250 ms, 2 ms within a second,
// else 10 ms. Idle workers that yield stay runnable and take the processors from
// the threads that work (the conversion between two channel jobs, the host).
void idleSleep(uint64_t lastWork) {
    const uint64_t now = plat::tickCountMs();
    const uint64_t recent = std::max(lastWork, engine().lastMouseMove.load());
    const uint64_t since = now > recent ? now - recent : 0;
    plat::sleepMs(since < 2 ? 0 : since < 250 ? 1 : since < 1000 ? 2 : 10);
}

// Command 23: stays held until released or until the quit is posted. Another
// command posted meanwhile stays posted and is taken once the hold ends.
void holdLoop(WorkerMailbox& m) {
    for (;;) {
        {
            plat::MutexLock lock(m.mutex);
            if (!m.held.load()) break;
            if (m.posted.load() == kCmdQuit) {
                m.held = false;
                break;
            }
            m.state = kStateHeld;
        }
        plat::sleepMs(10);
    }
}

// A worker runs in the mode the engine had when it started, whatever the host
// sets meanwhile (kxrSetCpuMode takes effect at the next start).
bool onGpu(const WorkerMailbox& m) { return !m.engine->cpuMode; }

void reportPendingError(const WorkerMailbox& m, const char* format) {
    if (!onGpu(m)) return;
    if (const int error = takePendingGpuError()) logPrintf(format, error);
}

// Runs a command of the table; false for the quit.
bool runCommand(WorkerMailbox& m, int command) {
    switch (command) {
        case kCmdLoadTree: loadRequest(m); return true;
        case kCmdLoadProject: loadProjectStep(m); return true;
        case kCmdSetChannel:
            // Only a project being loaded takes its channel this way; a loaded one
            // changes channel through the reload step of its jobs.
            if (engine().projectLoaded.load()) {
                if (m.workerIndex == 0) logPrintf("Set channel refused: a project is loaded\n");
                setWorkerStage(kStateIdle, m.workerIndex);
            } else {
                setChannelStep(m);
            }
            return true;
        case kCmdGenerateChannel: channelJob(m); return true;
        case kCmdFitView: fitViewStep(m); return true;
        case kCmdSearchProject: searchProjectStep(m); return true;
        case kCmdFindPoint: findPointStep(m); return true;
        case kCmdSelectGroups: case kCmdClassVisibility: case kCmdUpdateGroups: case kCmdClassifySelected:
        case kCmdCommitClassification: case kCmdCommitGroup: case kCmdAssignImageId: case kCmdCommitImageIndex:
            editCommandStep(m, command);
            return true;
        case kCmdQuit: return false;
        case kCmdProfilerState: setWorkerStage(kStateIdle, m.workerIndex); return true;
        case kCmdRender: case kCmdUpdate: case kCmdSingleShot:
        case kCmdChannelReflect: case kCmdDepthEstimation: case kCmdDetachImages: case kCmdAttachImages:
        case kCmdVisibilityUpdate: case kCmdColorTables:
        case kCmdUploadCell: case kCmdUploadCellInstances:
            runRendererCommand(m, command);
            return true;
        default:
            setWorkerStage(kStateIdle, m.workerIndex);  // unknown: taken and dropped
            return true;
    }
}

// Commands a worker runs while no project is loaded; the rest are dropped.
bool runWithoutProject(WorkerMailbox& m, int command) {
    if (command == kCmdQuit) return false;
    if (onGpu(m)) {
        const int error = takePendingGpuError();
        if (error && command == kCmdLoadTree) logPrintf("  **** Pending error before load %d\n", error);
        if (error && command == kCmdLoadProject) logPrintf("  **** Pending error before load  project %d\n", error);
        if (error && command == kCmdSetChannel) logPrintf("  **** Pending error before set channel %d\n", error);
    }
    switch (command) {
        case kCmdLoadTree: case kCmdLoadProject: case kCmdSetChannel: case kCmdGenerateChannel:
            return runCommand(m, command);
        default:
            setWorkerStage(kStateIdle, m.workerIndex);
            return true;
    }
}

void exitSequence(WorkerMailbox& m) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    barrierAndWait(29, w);
    barrierAndWait(38, w);
    e.projectTree = nullptr;
    barrierAndWait(23, w);
    if (w == 0 && m.blockStreamer) e.blockStreamer = nullptr;
    m.blockStreamer = nullptr;
    {
        plat::MutexLock lock(m.mutex);
        m.state = kStateEnded;
    }
    m.mutex.close();
    releaseEngine(*m.engine);
    if (onGpu(m)) {
        // The GPU worker gives back the frame memory, each block to its allocator.
        auto freeBuffer = [](void* buffer, bool pinned) {
            if (!buffer) return;
            if (pinned) gpu().freeHost(buffer);
            else std::free(buffer);
        };
        freeBuffer(e.frameBuffer, e.frameBufferPinned);
        freeBuffer(e.depthMap, e.depthMapPinned);
        e.frameBuffer = nullptr;
        e.depthMap = nullptr;
        e.frameBufferPinned = e.depthMapPinned = false;
    }
}

}  // namespace

int workerThread(WorkerMailbox* mailboxPointer) {
    WorkerMailbox& m = *mailboxPointer;
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    const bool cpuMode = e.cpuMode;
    if (!cpuMode) {
        if (m.deviceIndex == 0) gpu().setDeviceFlags(plat::gpu::kDeviceScheduleSpin);
        gpu().setDevice(m.deviceIndex);
    }
    // The engine always points at the current frame template and depth map: a
    // restart in CPU mode has given both new memory.
    Engine& renderEngine = *m.engine;
    renderEngine.frameTemplate = &e.defaultView;
    renderEngine.depthMap = e.depthMap;
    renderEngine.workerIndex = w;
    renderEngine.cpuMode = cpuMode;
    std::fill(std::begin(renderEngine.frameCopied), std::end(renderEngine.frameCopied), 0);  // new frame memory
    if (!cpuMode) {
        allocateEngine(renderEngine);
        if (const int error = gpu().peekError()) logPrintf("  **** Pending error after allocateEngine %d\n", error);
    }
    setWorkerStage(kStateReady, w);
    barrierAndWait(kStateIdle, w);

    uint64_t lastWork = plat::tickCountMs();
    for (;;) {
        int command = kCmdNone;
        {
            plat::MutexLock lock(m.mutex);
            command = m.posted.load();
            if (command != kCmdNone) {
                m.posted = kCmdNone;
                m.current = command;
                m.state = kStateTaken;
            }
        }
        if (command == kCmdNone) {
            if (!cpuMode) {
                if (const int error = takePendingGpuError())
                    logPrintf("  **** Pending error IDLE %d (%s)\n", error, gpu().errorText(error));
            }
            idleSleep(lastWork);
            continue;
        }
        if (command == kCmdHold) {
            holdLoop(m);
            continue;
        }
        bool goOn;
        if (!e.projectLoaded.load()) {
            goOn = runWithoutProject(m, command);
        } else {
            lastWork = plat::tickCountMs();
            goOn = runCommand(m, command);
        }
        if (!goOn) break;
    }
    exitSequence(m);
    return 0;
}

void loadRequest(WorkerMailbox& m) {
    reportPendingError(m, "  **** Pending error before loadRequest handler %d\n");
    setWorkerStage(2, m.workerIndex);
    OctGrid* tree = nullptr;
    std::memcpy(&tree, m.params, sizeof tree);
    adoptWorkerTree(m, tree);
    if (onGpu(m) && tree) barrierAndWait(17, m.workerIndex);
    m.loadResult = prepareEngineTree(*m.engine, m.tree);
    barrierAndWait(kStateIdle, m.workerIndex);
}

void channelJob(WorkerMailbox& m) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    setWorkerStage(17, w);
    barrierAndWait(17, w);
    ChannelJobParams job;
    std::memcpy(&job, m.params, sizeof job);
    job.success = 1;
    prepareChannelGeneration(job.tree, w);
    if (!onGpu(m) || job.channel == 6 || job.channel == 25) {
        float spacing = 0.0f;
        projectSpacing(&spacing);
        logPrintf("Begin with %lf / %lf\n", double(spacing), double(job.radius));
        if (!generateChannelCpu(job.tree, job.channel, job.radius, w, std::max(e.workerCount, 1)))
            logPrintf("Unknown channel generation request\n");
    } else if (!generateChannelGpu(job.tree, job.channel, job.radius)) {
        logPrintf("GPU ERROR\n");
        job.success = 0;
    }
    std::memcpy(m.params + offsetof(ChannelJobParams, success), &job.success, sizeof job.success);
    barrierAndWait(29, w);
    if (w == 0) releaseChannelGeneration(job.tree);
    barrierAndWait(18, w);
    barrierAndWait(kStateIdle, w);
}

void reloadStep(WorkerMailbox& m, bool reload) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    barrierAndWait(17, w);
    if (reload) {
        if (w == 0) {
            e.frameChanged = false;
            e.projectLoaded = false;
            setStreamerChannel(m.blockStreamer, m.view.channel);
            setStreamerMemoryInUse(m.blockStreamer, treeMemorySize(e.projectTree.load()));
        }
        setChannelJob(m, m.view.channel, true);
        if (w == 0) {
            e.frameChanged = true;
            e.projectLoaded = true;
        }
    }
    if (w == 0) {
        releaseStreamerMainLock(m.blockStreamer);
        progressEnd();
    }
    barrierAndWait(kStateIdle, w);
}

void updateIfStreamerPending() {
    EngineGlobals& e = engine();
    acquireLoaderMutex();
    if (streamerHasNewData(e.blockStreamer)) {
        sWaitIdle(false);
        e.updatePending = true;
        postCommand(kCmdUpdate);
    }
    sWaitIdle(false);
}

void startWorkers() {
    EngineGlobals& e = engine();
    for (int i = 0; i < kMaxWorkers; ++i) mailbox(i).clear();
    for (int i = 0; i < e.workerCount; ++i) mailbox(i).state = kStateUnstarted;
    e.apiMutex.create();
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        m.deviceIndex = e.cpuMode ? 0 : i;
        m.workerIndex = i;
        m.engine = &e.engines[i];
        m.tree = nullptr;
        m.posted = kCmdNone;
        m.current = kCmdNone;
        m.mutex.create();
    }
    e.barrierPassed = true;
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox* m = &mailbox(i);
        e.workerThreads[i].start([m] { workerThread(m); });
    }
    sWaitIdle(false);
    // A worker counts as idle from its start (state 1), but it is still meeting
    // the others at its first barrier then: a command posted now would overwrite
    // the barrier's state. Wait until every worker has passed it.
    for (int i = 0; i < e.workerCount; ++i) waitWorkerStage(kStateIdle, i);
}

bool workersRunning() {
    for (const plat::Thread& thread : engine().workerThreads)
        if (thread.started()) return true;
    return false;
}

void stopWorkers() {
    EngineGlobals& e = engine();
    const int firstState = mailbox(0).state.load();
    if (e.workerCount <= 0 || firstState == kStateEnded || !mailbox(0).mutex.isCreated()) return;
    apiLock();
    sWaitIdle(true);
    e.projectLoaded = false;
    postCommand(kCmdQuit);
    for (int i = 0; i < e.workerCount; ++i) e.workerThreads[i].wait();
    e.apiMutex.close();
    e.asyncRenderPending = false;
}

}  // namespace kxr
