#include "engine/render/project_load.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/store/kxreng_project.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"
#include "engine/render/coverage.h"
#include "engine/render/render_engine.h"
#include "engine/store/block_octree.h"
#include "engine/store/channel_file.h"
#include "engine/store/list_worker_pool.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"
#include "engine/store/project_view.h"
#include "engine/store/shape_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {

namespace {

// The loader's state. The mutexes are created once and live as long as the
// process: a thread that waits on them never meets a closed or re-created handle.
struct LoaderState {
    plat::Mutex loaderMutex;
    plat::Mutex enableMutex;
    std::atomic<uint8_t> enabled{1};
    std::atomic<uint8_t> stop{0};
    std::atomic<uint8_t> running{0};
    plat::Thread thread;
    plat::Mutex requestMutex;  // guards the Set Channel request and its thread
    SetChannelRequest request;
    plat::Thread setChannelThread;
    // A Set Channel's thread runs: set before it starts, cleared as it ends. Other
    // threads ask this, not the thread object, which the starting call changes.
    std::atomic<bool> setChannelBusy{false};

    LoaderState() {
        loaderMutex.create();
        enableMutex.create();
        requestMutex.create();
    }
};

LoaderState& loader() {
    static LoaderState* state = new LoaderState;  // never destroyed: threads may still poll it
    return *state;
}

double msSince(int64_t start) {
    return double(plat::perfCounter() - start) * 1000.0 / double(plat::perfFrequency());
}

// ---- block-loader thread --------------------------------------------------------

// Sleeps in steps of 10 ms for at most ms, ending early when the loader must stop.
void sleepUnlessStopped(uint32_t ms) {
    LoaderState& l = loader();
    for (uint32_t t = 0; t < ms && !l.stop.load(); t += 10) plat::sleepMs(10);
}

// The sleep after a pass that loaded nothing; a stop ends it.
void loaderPassSleep(BlockStreamer& s) {
    const uint64_t now = plat::tickCountMs();
    const uint64_t lastMove = engine().lastMouseMove.load();
    const bool recentMove = lastMove && now - lastMove < 5000;
    const bool updateRequested = s.gpus[0] && s.gpus[0]->updateFlag.load();
    sleepUnlessStopped(recentMove || updateRequested ? 200 : 500);
}

void loaderThread(BlockStreamer* s) {
    LoaderState& l = loader();
    EngineGlobals& e = engine();
    while (!e.projectTree.load() && !l.stop.load()) plat::sleepMs(10);
    while (!s->viewSet.load() && !l.stop.load()) plat::sleepMs(10);
    while (!l.stop.load()) {
        plat::sleepMs(1);
        if (BlockStreamerGpu* g = s->gpus[0]) {
            plat::MutexLock lock(g->mutex);
            if (int(g->pendingCopies.size()) >= kGpuQueueLimit || int(g->pendingDeletes.size()) >= kGpuQueueLimit)
                continue;
        }
        uint8_t enabled;
        {
            plat::MutexLock lock(l.enableMutex);
            enabled = l.enabled.load();
        }
        if (!enabled) continue;
        ProjectionImageData view;
        s->copyView(&view);
        if (view.unloadAllBlocks) {
            acquireLoaderMutex();
            for (uint32_t b = 0; b < s->blockCount; ++b) {
                BlockSlot slot{};
                s->table->getSlot(&slot, b);
                if (slot.flags & kSlotLoaded) s->unloadBlock(int32_t(b), true);
            }
            releaseLoaderMutex();
            sleepUnlessStopped(200);
            continue;
        }
        acquireLoaderMutex();
        s->copyView(&view);
        bool loaded = false;
        // On the device the placed blocks go over in the render worker's update
        // step, so that no run changes under a draw: the next block waits until
        // that step has taken the last one. The CPU renderer draws under the
        // streamer's locks, so its blocks load one after the other and the next
        // frame takes every one loaded since the last.
        const bool updatePending = !s->cpuMode && s->isUpdated();
        if (!updatePending) {
            const int32_t index = s->updateImages(view);
            if (index >= 0) {
                BlockSlot slot{};
                s->table->getSlot(&slot, uint32_t(index));
                // A read that runs out of memory ends the pass, having given back
                // what it held; a later pass, with memory freed meanwhile, tries again.
                try {
                    if (view.loadedBlocksOnly)
                        loaded = (slot.flags & kSlotLoaded) && s->makeRoomAndLoad(index);
                    else
                        loaded = s->makeRoomAndLoadAhead(index);
                } catch (const std::bad_alloc&) {
                    plat::logPrintf("Block %d could not be loaded: out of memory\n", index);
                }
            }
        }
        releaseLoaderMutex();
        if (updatePending) {
            sleepUnlessStopped(10);
        } else if (!loaded) {
            loaderPassSleep(*s);
        }
    }
    // The mutexes stay: only the running flag tells that the thread ended.
    l.running = 0;
}

void startLoaderThread(BlockStreamer* s) {
    LoaderState& l = loader();
    l.thread.wait();  // an earlier loader has ended (stopProject ran)
    l.stop = 0;
    l.running = 1;
    {
        plat::MutexLock lock(l.enableMutex);
        l.enabled = 1;
    }
    if (!l.thread.start([s] { loaderThread(s); })) l.running = 0;
}

// Ends the loader thread: it finishes the pass it is in (a pass's sleep ends at
// the stop). The caller sleeps until the thread has ended.
void endLoaderThread() {
    LoaderState& l = loader();
    l.stop = 1;
    if (!l.running.load()) {
        l.thread.wait();
        return;
    }
    for (int i = 0; i < 2; ++i) {
        acquireLoaderMutex();
        releaseLoaderMutex();
    }
    l.thread.wait();
}

// ---- Set Channel -----------------------------------------------------------------

// The channel of the posted command 15. It does not travel in the mailboxes'
// parameter block: the Set Channel thread posts while the host may fill that block
// for its own next command. One Set Channel runs at a time.
std::atomic<int32_t> postedChannel{0};

void setChannelThread(SetChannelRequest request, std::atomic<uint8_t>* started) {
    EngineGlobals& e = engine();
    acquireLoaderMutex();
    ClassificationMask256 mask = request.mask;
    mask.normalise();
    channelEngineState().channelClassMask = mask;
    e.projectLoaded = false;
    e.frameChanged = false;
    ProgressLevel& level = openProgressLevel(L"Set Channel");
    if (logLevel() != 0) plat::logPrintf("Progress bar start %d (%s)\n", level.index, "Set Channel");
    ProgressLevel::setValue(level, 1, 10);
    *started = 1;
    if (BlockStreamer* s = e.blockStreamer) {
        s->setChannel(int32_t(request.channel));
        OctGrid* tree = e.projectTree.load();
        setStreamerMemoryInUse(s, tree ? tree->memorySize() : 0);
    }
    ProgressLevel::setValue(level, 2, 10);
    postedChannel = int32_t(request.channel);
    postCommand(kCmdSetChannel);
    sWaitIdle(false);
    releaseLoaderMutex();
    // Loaded again before the progress says done: a host that reads 100 finds the
    // project loaded.
    e.frameChanged = true;
    e.projectLoaded = true;
    progressEnd();
}

// The largest high-range group id of the blocks' group files, at least 0x30000000.
uint32_t highestGroupId(const ProjectRecord& project) {
    uint32_t highest = 0x30000000u;
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        const std::wstring path = channelFileName(project.blockOctreePath(b, L".oct"), 31);
        FILE* f = plat::openFile(path.c_str(), "rb");
        if (!f) continue;
        ChannelFileHeaderV1 head{};
        GroupRangeRecord ranges{};
        if (std::fread(&head, sizeof head, 1, f) == 1 && head.version >= 2) {
            const long rangeAt = head.version >= 3 ? long(sizeof(ChannelFileHeader)) : long(sizeof head);
            if (std::fseek(f, rangeAt, SEEK_SET) == 0 && std::fread(&ranges, sizeof ranges, 1, f) == 1 &&
                ranges.highLast >= ranges.highFirst)
                highest = std::max(highest, ranges.highLast);
        }
        std::fclose(f);
    }
    return highest;
}

// Worker 0's part of command 15: the com tree's display and mask channels.
void installChannel(OctGrid& tree, uint32_t id, bool reload) {
    EngineGlobals& e = engine();
    const ClassificationMask256& mask = channelEngineState().channelClassMask;
    PointChannel* display = tree.channels[0];
    const bool reuse = reload && display;
    // Views computed meanwhile take the channel as shown until the new one is in.
    if (reuse) {
        tree.channels[0] = nullptr;
    } else {
        delete display;
        display = nullptr;
        tree.channels[0] = nullptr;
    }
    const bool classMaskChannel = id == 7 || id == 12 || id == 35;
    // The node values, one per node unit of the tree and five more.
    const uint64_t nodeValues = uint64_t(tree.lastNode) + 5;
    if (!reuse) {
        PointChannelPtr loaded;
        if (classMaskChannel)
            loaded = loadChannelFromFiles(tree.path, id + 1, false, tree.pointCount, nodeValues);
        else if (id == 0 || id == 10001)
            loaded = PointChannel::create(id, 0, false);
        else
            loaded = loadChannelFromFiles(tree.path, id, true, tree.pointCount, nodeValues);
        display = loaded.release();
    }
    if (!classMaskChannel) {
        const bool keepMask = reload && tree.channels[2];
        if (!keepMask) {
            delete tree.channels[2];
            tree.channels[2] = nullptr;
            if (!mask.holdsAllClasses() || channelUsesGroups(id)) {
                tree.channels[2] = loadChannelFromFiles(tree.path, 8, false, tree.pointCount, nodeValues).release();
                if (channelUsesGroups(id) && e.project) e.nextGroupId = highestGroupId(*e.project);
            }
        }
    }
    if (!display) {
        if (&tree == engine().mailboxes[0].tree) publishLoadedTreeFacts(&tree);
        // A channel the store was never given is no damage: it has to be added.
        const bool stored = classMaskChannel ? channelAvailable(tree.path, id + 1, false)
                                             : channelAvailable(tree.path, id, true);
        if (!stored)
            raiseErrorFormat(L"The project's store has no <%ls> channel: it must be added (Create Channel) "
                             L"before it is shown\n",
                             channelName(id));
        else
            raiseErrorFormat(L"Invalid or corrupt tree channel file <%ls> - please re-create the channel\n",
                             channelName(id));
        return;
    }
    double range[2];
    projectTimeRange(range);
    if (id == 14) std::memcpy(display->timeRange, range, sizeof range);
    if (e.project) display->pointSpacing = e.project->pointSpacing;
    // A channel shown through a look-up table: the stored table, else one built from
    // the com tree (not saved).
    if (channelHasLut(id) && !display->lut && display->count && !loadChannelLut(*display, tree.path))
        buildChannelLut(*display, tree.path, nullptr, false);
    tree.channels[0] = display;
    if (&tree == engine().mailboxes[0].tree) publishLoadedTreeFacts(&tree);
    // Mark every list visible or hidden for the new channel.
    ListWorkerPool pool;
    pool.clear();
    int threads = std::min(plat::processorCount(), ListWorkerPool::kMaxThreads);
    if (threads <= 0) threads = std::max(e.renderThreadCount, 1);
    pool.threadCount = threads;
    pool.start(&tree, markListVisibility);
    pool.wait();
    pool.free();
}

}  // namespace

bool setChannelRunning() { return loader().setChannelBusy.load(); }

// ---- loader mutex ------------------------------------------------------------------

uint32_t loaderMutexLongWaitMs = 11000;

// A long wait only says so: the holder (a block load waiting for the update step,
// a Set Channel) ends on its own. The streamer's queues stay as they are: a queued
// copy dropped here would leave its block placed and never copied, so never drawn.
void acquireLoaderMutex() {
    LoaderState& l = loader();
    const int64_t start = plat::perfCounter();
    while (l.loaderMutex.wait(loaderMutexLongWaitMs) != plat::WaitResult::Acquired)
        plat::logPrintf("The block loader's lock has been held for %.0f s\n", msSince(start) / 1000.0);
    const double ms = msSince(start);
    if (ms > 2000) plat::logPrintf("UT1:%lfms\n", ms);
}

void releaseLoaderMutex() { loader().loaderMutex.release(); }

bool loaderRunning() { return loader().running.load() != 0; }

// ---- project load ----------------------------------------------------------------

int loadProject() {
    EngineGlobals& e = engine();
    const ProjectRecord* project = e.project;
    if (!project || project->blockCount == 0) return 0;
    BlockShapes shapes;
    const uint32_t read = readShapeFile(*project, project->blockCount, shapes);
    if (read != project->blockCount || shapes.size() != project->blockCount) return 0;
    for (const BlockShapeRecord& shape : shapes)
        if (!shape.key) return 0;
    // A loader of an earlier project ends before its streamer goes.
    endLoaderThread();
    OctGrid* tree = e.projectTree.load();
    BlockStreamer* s = BlockStreamer::create(std::move(shapes), project, tree, e.cpuMode.load(),
                                             cpuMemoryLimitMB() * 1000000ull);
    const LoadProjectParams params{0, s};
    setCommandParams(&params, sizeof params);
    postCommand(kCmdLoadProject);
    sWaitIdle(false);
    BlockStreamer* old = e.blockStreamer;
    e.blockStreamer = s;
    for (int i = 0; i < e.workerCount; ++i) e.mailboxes[i].blockStreamer = s;
    BlockStreamer::destroy(old);
    if (tree) {
        initNodePointIndex(*tree);
        {
            plat::MutexLock lock(s->coverageMutex);
            s->coverageLow = int32_t(tree->lastNode) + 5;
            s->coverageHigh = 0;
        }
        plat::MutexLock lock(s->table->mutex);
        s->table->usedBytes = tree->memorySize();
    } else {
        plat::logPrintf("No tree loaded\n");
    }
    startLoaderThread(s);
    return 1;
}

void releaseProjectBlocks() {
    EngineGlobals& e = engine();
    loader().setChannelThread.wait();
    endLoaderThread();
    if (BlockStreamer* s = e.blockStreamer) {
        if (workersRunning()) sWaitIdle(false);
        for (int i = 0; i < e.workerCount; ++i) e.mailboxes[i].blockStreamer = nullptr;
        e.blockStreamer = nullptr;
        BlockStreamer::destroy(s);
    }
}

void stopProject() {
    EngineGlobals& e = engine();
    plat::logPrintf("Stopping project %p\n", static_cast<void*>(e.blockStreamer));
    releaseProjectBlocks();
    // A command still running reads the project (a channel job its spacing): it
    // ends first, with a block streamer or without.
    if (workersRunning()) sWaitIdle(false);
    e.projectLoaded = false;
    e.project = nullptr;
}

void stopAndFreeProject() {
    ProjectRecord* project = engine().project;
    stopProject();
    if (project) {
        project->free();
        delete project;
    }
}

// ---- worker steps --------------------------------------------------------------------

void gpuProbe(WorkerMailbox& m) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    setWorkerStage(2, w);
    LoadProjectParams params;
    std::memcpy(&params, m.params, sizeof params);
    BlockStreamer* s = params.streamer;
    m.blockStreamer = s;
    if (!s) {
        barrierAndWait(kStateIdle, w);
        return;
    }
    uint64_t size = 0;
    if (m.engine->cpuMode) {
        size = cpuMemoryLimitMB() * 1000000ull;
        barrierAndWait(23, w);
        if (w == 0 && !s->addGpu(0, size)) plat::logPrintf("Block streamer context could not be created\n");
        barrierAndWait(25, w);
    } else {
        size = e.pointMemoryMB * 1000000ull;
        const uint64_t deviceBytes = e.gpuMemoryMB * 1000000ull;
        if (size == 0 || size >= deviceBytes) {
            const float share = e.tccMode ? 0.95f : 0.85f;
            const float mb = float(e.gpuMemoryMB) * share -
                             float(frameBufferMegabytes(e.frameHeight, e.frameWidth, e.stereoBudget, false));
            size = mb > 0 ? uint64_t(mb * 1000000.0f) : 0;
        }
        const bool owner = m.deviceIndex == w && w < kMaxGpuContexts;
        for (int attempt = 0; attempt < 30; ++attempt) {
            barrierAndWait(23, w);
            const bool made = owner && s->addGpu(m.deviceIndex, size);
            barrierAndWait(25, w);
            const int wanted = std::min(std::max(e.gpuCount, 1), kMaxGpuContexts);
            bool all = true;
            for (int g = 0; g < wanted; ++g) all = all && s->gpus[g];
            barrierAndWait(25, w);  // every worker has judged this try before any context goes
            if (all) {
                if (s->gpus[m.deviceIndex]) size = s->gpus[m.deviceIndex]->poolBytes;
                break;
            }
            if (made) {
                BlockStreamerGpu* g = s->gpus[m.deviceIndex];
                if (g->treePool) gpu().free(g->treePool);
                g->mutex.close();
                delete g;
                s->gpus[m.deviceIndex] = nullptr;
                --s->gpuCount;
            }
            size = uint64_t(double(size) * 0.9);
        }
    }
    barrierAndWait(24, w);
    if (w == 0) {
        s->sizePools(maxChannelWidth(), s->gpus[0] ? s->gpus[0]->poolBytes : 0);
        if (!m.engine->cpuMode)
            if (const int error = takePendingGpuError())
                plat::logPrintf("  **** Pending error AFTER GPU Probe handler %d\n", error);
    }
    barrierAndWait(kStateIdle, w);
}

void loadProjectStep(WorkerMailbox& m) { gpuProbe(m); }

void setChannelJob(WorkerMailbox& m, int32_t channel, bool reload) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    barrierAndWait(2, w);
    OctGrid* tree = e.projectTree.load();
    if (w == 0 && tree && m.deviceIndex == 0) {
        installChannel(*tree, uint32_t(channel), reload);
        if (BlockStreamer* s = m.blockStreamer)
            if (BlockStreamerGpu* g = s->gpus[0]) {
                plat::MutexLock lock(g->mutex);
                g->channelId = channel;
            }
    }
    barrierAndWait(18, w);
}

void setChannelStep(WorkerMailbox& m) {
    setChannelJob(m, postedChannel.load(), false);
    barrierAndWait(kStateIdle, m.workerIndex);
}

// ---- streamer questions ------------------------------------------------------------

void setStreamerChannel(BlockStreamer* s, int channel) {
    if (s) s->setChannel(channel);
}

void setStreamerMemoryInUse(BlockStreamer* s, uint64_t bytes) {
    if (!s) return;
    plat::MutexLock lock(s->table->mutex);
    s->table->usedBytes = bytes;
}

void setStreamerBudget(uint64_t bytes) {
    BlockStreamer* s = engine().blockStreamer;
    if (!s) return;
    acquireLoaderMutex();  // the loader loads nothing meanwhile
    {
        plat::MutexLock lock(s->table->mutex);
        s->table->budgetBytes = bytes;
    }
    while (s->cpuMode) {
        int32_t victim = -1;
        {
            plat::MutexLock lock(s->table->mutex);
            const BlockSlotTable& t = *s->table;
            if (t.usedBytes <= t.budgetBytes) break;
            float lowest = 0.0f;
            for (uint32_t b = 0; b < t.blockCount; ++b) {
                const BlockSlot& slot = t.slots[b];
                if (!(slot.flags & kSlotLoaded) || !slot.block) continue;
                if (victim < 0 || slot.priority < lowest) {
                    victim = int32_t(b);
                    lowest = slot.priority;
                }
            }
        }
        if (victim < 0) break;
        s->unloadBlock(victim, false);
    }
    releaseLoaderMutex();
}

bool streamerHasNewData(const BlockStreamer* s) {
    if (!s) return false;
    for (const BlockStreamerGpu* g : s->gpus)
        if (g && g->updateFlag.load()) return true;
    return false;
}

void releaseStreamerMainLock(BlockStreamer* s) {
    if (s && s->table && s->table->mutex.ownedByCaller()) s->unlockAll();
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

bool loadProjectBlocks() {
    if (loadProject()) return true;
    plat::logPrintf("Project blocks could not be loaded\n");
    return false;
}

}  // namespace kxr

// ---- exports -----------------------------------------------------------------------

using namespace kxr;

void kxrSetProjectChannel(int channel, ClassificationMask256* mask) {
    if (logLevel() != 0) plat::logPrintf("kxrSetProjectChannel %d %x\n", channel, mask ? mask->bits[0] : 0u);
    ApiLockGuard api;
    if (!api.held()) return;
    // Without a loaded project there is no channel to set (and nothing to mark loaded after).
    if (!engine().blockStreamer || !engine().projectTree.load()) return;
    // A job holds the workers (a channel creation): the workers would install the
    // channel only when it ends, long after the project counted as loaded again.
    if (workersHeld()) {
        logPrintf("A job holds the workers; the channel is not changed\n");
        return;
    }
    LoaderState& l = loader();
    plat::MutexLock lock(l.requestMutex);
    l.setChannelThread.wait();  // one Set Channel at a time
    SetChannelRequest request;
    request.channel = uint32_t(channel);
    if (channelUsesGroups(uint32_t(channel)))
        request.mask = ClassificationMask256::allClasses();
    else if (mask)
        request.mask = *mask;
    else
        request.mask = ClassificationMask256::allClasses();
    // The thread works on its own copy: a later call cannot change the running one.
    l.request = request;
    l.request.started = 0;
    static std::atomic<uint8_t> started;
    started = 0;
    l.setChannelBusy = true;
    if (!l.setChannelThread.start([request] {
            setChannelThread(request, &started);
            loader().setChannelBusy = false;
        })) {
        l.setChannelBusy = false;
        return;
    }
    while (!started.load()) plat::sleepMs(1);
    l.request.started = 1;
}

void kxrSetBlockLoaderEnable(bool enable) {
    LoaderState& l = loader();
    plat::MutexLock lock(l.enableMutex);
    l.enabled = enable ? 1 : 0;
}

void kxrSetMaxChannelWidth(int width) {
    ApiLockGuard api;
    if (api.held()) setMaxChannelWidth(uint32_t(std::max(width, 0)));
}

int kxrGetMaxChannelWidth() {
    ApiLockGuard api;
    return int(maxChannelWidth());
}

bool kxrIsProjectLoaded() {
    EngineGlobals& e = engine();
    if (logLevel() > 2) plat::logPrintf("kxrIsProjectLoaded\n");
    if (!e.projectLoaded.load()) return false;
    if (workersHeld()) return false;
    for (int i = 0; i < e.workerCount; ++i)
        if (e.mailboxes[i].posted.load() == kCmdHold || e.mailboxes[i].current.load() == kCmdHold) return false;
    if (masterLevel().busy.load()) return false;
    return true;
}

bool kxrGetBlockLoaderState(uint32_t* inView, uint32_t* drawnInView, uint32_t* unreadable, uint32_t* oversized,
                            uint64_t* memoryMB, uint32_t* loading) {
    EngineGlobals& e = engine();
    ApiLockGuard api;
    BlockStreamer* s = api.held() ? e.blockStreamer : nullptr;
    if (!s) return false;
    const BlockStreamer::BlockCounts c = s->blockCounts();
    const BlockStreamerGpu* g = s->gpus[0];
    const uint64_t bytes = s->cpuMode ? s->table->budgetBytes : g ? g->poolBytes : 0;
    if (inView) *inView = c.inView;
    if (drawnInView) *drawnInView = c.drawnInView;
    if (unreadable) *unreadable = c.unreadable;
    if (oversized) *oversized = c.oversized;
    if (memoryMB) *memoryMB = bytes / 1000000;
    if (loading) *loading = c.loading;
    return true;
}

bool kxrGetProjectInfo(const wchar_t** projectPath, uint64_t* totalPoints, uint64_t* loadedPoints,
                       uint64_t* visiblePoints, uint32_t* blockCount, uint32_t* loadedBlocks, uint32_t* visibleBlocks) {
    EngineGlobals& e = engine();
    ApiLockGuard api;
    const bool result = kxrIsProjectLoaded();
    if (!api.held()) return result;
    if (projectPath && e.project) *projectPath = e.project->projectPath.c_str();
    BlockStreamer* s = e.blockStreamer;
    if (!s) return result;
    uint64_t total = 0, loaded = 0, visible = 0;
    BlockSlotTable& t = *s->table;
    {
        const int64_t start = plat::perfCounter();
        plat::MutexLock lock(t.mutex);
        const double ms = msSince(start);
        if (ms > 2000) plat::logPrintf("BSTRDATA1:%lf ms\n", ms);
        for (uint32_t b = 0; b < t.blockCount; ++b) {
            if (b < t.shapes.size()) total += uint64_t(std::max(t.shapes[b].pointCount, 0));
            const BlockSlot& slot = t.slots[b];
            const uint64_t points = slot.block ? slot.block->pointCount : 0;
            if (slot.flags & kSlotLoaded) loaded += points;
            if (slot.flags & kSlotOnDevice) visible += points;
        }
    }
    if (s->cpuMode) visible = loaded;
    uint32_t blocks = 0, loadedN = 0, visibleN = 0;
    t.countBlocks(&blocks, &loadedN, &visibleN);
    if (s->cpuMode) visibleN = loadedN;
    if (totalPoints) *totalPoints = total;
    if (loadedPoints) *loadedPoints = loaded;
    if (visiblePoints) *visiblePoints = visible;
    if (blockCount) *blockCount = blocks;
    if (loadedBlocks) *loadedBlocks = loadedN;
    if (visibleBlocks) *visibleBlocks = visibleN;
    return result;
}
