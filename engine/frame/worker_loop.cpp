#include "engine/frame/worker_loop.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/base/workers.h"
#include "engine/frame/view_request.h"
#include "engine/jobs/channel_jobs.h"
#include "engine/jobs/point_edits.h"
#include "engine/render/cells.h"
#include "engine/render/image_gpu.h"
#include "engine/render/picking.h"
#include "engine/render/project_load.h"
#include "engine/render/render_commands.h"
#include "engine/render/render_engine.h"
#include "engine/render/view_fit.h"
#include "engine/store/oct_grid.h"
#include "engine/store/project_view.h"
#include "platform/threads.h"

namespace kxr {

namespace {

WorkerMailbox& mailbox(int worker) { return engine().mailboxes[worker]; }

// Sleeps until a command is posted: the poster's store wakes the worker, so an
// idle worker takes no processor time. A GPU worker looks at the device's pending
// error now and then while idle.
constexpr uint32_t kIdleGpuCheckMs = 250;

void idleWait(WorkerMailbox& m, bool cpuMode) {
    m.posted.waitWhile(kCmdNone, cpuMode ? plat::kInfinite : kIdleGpuCheckMs);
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
            storeWorkerState(m, kStateHeld);
        }
        // Woken by a quit (or any other post); the release clears only the flag,
        // which is looked at again after at most 10 ms.
        m.posted.waitWhile(m.posted.load(), 10);
    }
}

// A worker runs in the mode the engine had when it started, whatever the host
// sets meanwhile (kxrSetCpuMode takes effect at the next start).
bool onGpu(const WorkerMailbox& m) { return !m.engine->cpuMode; }

void reportPendingError(const WorkerMailbox& m, const char* format) {
    if (!onGpu(m)) return;
    if (const int error = takePendingGpuError()) logPrintf(format, error);
}

// A command id the table does not hold: logged (once, by worker 0), and the
// command fails on every worker.
void unknownCommandStep(WorkerMailbox& m, int command) {
    if (m.workerIndex == 0) logPrintf("Unknown worker command %d\n", command);
    m.stepResult = 0;
    setWorkerStage(kStateIdle, m.workerIndex);
}

// Command 9's tree: worker 0 owns the loaded tree, so the one it held before goes;
// the others read the same tree.
void adoptWorkerTree(WorkerMailbox& mailbox, OctGrid* tree) {
    if (mailbox.workerIndex == 0) publishLoadedTreeFacts(tree);
    if (mailbox.workerIndex == 0 && mailbox.tree && mailbox.tree != tree) delete mailbox.tree;
    mailbox.tree = tree;
}

// Commands a worker runs while no project is loaded: 9, 11, 15 and 17 (and the
// quit), and the image attach (40) and cell upload (45), which wait for the
// project's tree when the worker has none yet; the table's other commands are
// taken and dropped.
bool runWithoutProject(WorkerMailbox& m, int command) {
    if (command == kCmdQuit) return false;
    if (onGpu(m)) {
        const int error = takePendingGpuError();
        if (error && command == kCmdLoadTree) logPrintf("  **** Pending error before load %d\n", error);
        if (error && command == kCmdLoadProject) logPrintf("  **** Pending error before load  project %d\n", error);
        if (error && command == kCmdSetChannel) logPrintf("  **** Pending error before set channel %d\n", error);
    }
    switch (static_cast<WorkerCommand>(command)) {
        case kCmdLoadTree: case kCmdLoadProject: case kCmdSetChannel: case kCmdGenerateChannel:
        case kCmdAttachImages: case kCmdUploadCell:
            return runWorkerCommand(m, command);
        case kCmdNone: break;
        case kCmdRender: case kCmdUpdate: case kCmdFitView: case kCmdFindPoint: case kCmdHold: case kCmdQuit:
        case kCmdProfilerState: case kCmdSingleShot: case kCmdSearchProject: case kCmdSelectGroups:
        case kCmdClassVisibility: case kCmdUpdateGroups: case kCmdClassifySelected: case kCmdCommitClassification:
        case kCmdCommitGroup: case kCmdChannelReflect: case kCmdDepthEstimation: case kCmdDetachImages:
        case kCmdAssignImageId: case kCmdCommitImageIndex: case kCmdVisibilityUpdate:
        case kCmdColorTables: case kCmdUploadCellInstances:
            setWorkerStage(kStateIdle, m.workerIndex);
            return true;
    }
    unknownCommandStep(m, command);
    return true;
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

bool runWorkerCommand(WorkerMailbox& m, int command) {
    // Every command of the table has its case (the compiler checks that none is
    // left out); an id outside the table falls through to unknownCommandStep.
    switch (static_cast<WorkerCommand>(command)) {
        case kCmdRender: renderCommand(m); return true;
        case kCmdUpdate: updateCommand(m); return true;
        case kCmdFitView: fitViewStep(m); return true;
        case kCmdFindPoint: findPointStep(m); return true;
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
        case kCmdHold: holdLoop(m); return true;
        case kCmdQuit: return false;
        case kCmdProfilerState: setWorkerStage(kStateIdle, m.workerIndex); return true;
        case kCmdSingleShot: singleShotStep(m); return true;
        case kCmdSearchProject: searchProjectStep(m); return true;
        case kCmdSelectGroups: case kCmdClassVisibility: case kCmdUpdateGroups: case kCmdClassifySelected:
        case kCmdCommitClassification: case kCmdCommitGroup: case kCmdAssignImageId: case kCmdCommitImageIndex:
            editCommandStep(m, command);
            return true;
        case kCmdChannelReflect: channelReflectStep(m); return true;
        case kCmdDepthEstimation: estimateDepthStep(m); return true;
        case kCmdDetachImages: detachImagesStep(m); return true;
        case kCmdAttachImages: attachImagesStep(m); return true;
        case kCmdVisibilityUpdate: visibilityUpdateStep(m); return true;
        case kCmdColorTables: colourTablesStep(m); return true;
        case kCmdUploadCell: uploadCellStep(m); return true;
        case kCmdUploadCellInstances: uploadCellInstancesStep(m); return true;
        case kCmdNone: break;
    }
    unknownCommandStep(m, command);
    return true;
}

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
            idleWait(m, cpuMode);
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
            goOn = runWorkerCommand(m, command);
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
    if (m.loadResult > 0 && onGpu(m)) uploadWaitingCells(m.engine->gpu, m.workerIndex == 0);
    barrierAndWait(kStateIdle, m.workerIndex);
}

void releaseWorkerTrees() {
    EngineGlobals& e = engine();
    publishLoadedTreeFacts(nullptr);
    if (e.workerCount > 0) delete e.mailboxes[0].tree;
    for (WorkerMailbox& m : e.mailboxes) m.tree = nullptr;
}

void startWorkers() {
    EngineGlobals& e = engine();
    for (int i = 0; i < kMaxWorkers; ++i) mailbox(i).clear();
    for (int i = 0; i < e.workerCount; ++i) mailbox(i).state = kStateUnstarted;
    e.apiMutex.create();
    publishLoadedTreeFacts(nullptr);
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        m.deviceIndex = e.cpuMode ? 0 : i;
        m.workerIndex = i;
        m.engine = &workerEngine(i);
        m.tree = nullptr;
        m.posted = kCmdNone;
        m.current = kCmdNone;
        m.mutex.create();
    }
    e.barrierPassed = 1;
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
