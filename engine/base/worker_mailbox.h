// A render worker's mailbox: where an export posts a command and its parameters,
// and where the worker reports its state. state, posted and current are written
// under `mutex`; the waits read them without it, so the three are atomics, and
// state and posted are waitable words: a thread waiting for a worker's state or
// for a command sleeps until a store wakes it.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/base/view_record.h"
#include "platform/threads.h"

namespace kxr {

struct Engine;
struct BlockStreamer;
class OctGrid;

constexpr int kMaxWorkers = 64;
constexpr int kParamBytes = 8024;

// Worker states that other threads test; other values are informative stage marks.
enum WorkerState : int32_t {
    kStateUnstarted = 0,
    kStateReady = 1,
    kStateIdle = 12,
    kStateAtBarrier = 26,
    kStatePosted = 27,
    kStateTaken = 28,
    kStateEnded = 30,
    kStateHeld = 37,
    kStateJobLocked = 39,
};

enum WorkerCommand : int32_t {
    kCmdNone = 0,
    kCmdRender = 1,
    kCmdUpdate = 2,
    kCmdFitView = 3,
    kCmdFindPoint = 4,
    kCmdLoadTree = 9,
    kCmdLoadProject = 11,
    kCmdSetChannel = 15,
    kCmdGenerateChannel = 17,
    kCmdHold = 23,
    kCmdQuit = 24,
    kCmdProfilerState = 25,
    kCmdSingleShot = 28,
    kCmdSearchProject = 29,
    kCmdSelectGroups = 30,
    kCmdClassVisibility = 32,
    kCmdUpdateGroups = 33,
    kCmdClassifySelected = 34,
    kCmdCommitClassification = 35,
    kCmdCommitGroup = 36,
    kCmdChannelReflect = 37,
    kCmdDepthEstimation = 38,
    kCmdDetachImages = 39,
    kCmdAttachImages = 40,
    kCmdAssignImageId = 41,
    kCmdCommitImageIndex = 42,
    kCmdVisibilityUpdate = 43,
    kCmdColorTables = 44,
    kCmdUploadCell = 45,
    kCmdUploadCellInstances = 47,
};

struct WorkerMailbox {
    int32_t deviceIndex = 0;   // GPU of the worker: its index on the GPU, 0 in CPU mode
    int32_t workerIndex = 0;
    Engine* engine = nullptr;  // engine number workerIndex
    BlockStreamer* blockStreamer = nullptr;
    OctGrid* tree = nullptr;   // worker 0: the project tree; others: a borrowed copy
    plat::WaitableWord state{kStateUnstarted};
    // Counts the worker's returns to a state a command's poster waits for (idle,
    // ready, held), so that the poster sleeps through the stages a command passes
    // (a frame's barriers change the state a dozen times): a poster woken at each
    // of them takes a processor from the workers and holds up the barriers.
    plat::WaitableWord settles{0};
    plat::Mutex mutex;
    plat::WaitableWord posted{kCmdNone};
    std::atomic<int32_t> current{kCmdNone};
    // Set by parkWorkers and cleared only by releaseWorkers or the quit: the hold
    // lasts while it is set, whatever the worker did with the posted 23.
    std::atomic<bool> held{false};
    int32_t loadResult = 0;
    // What the worker side of a command that reports back (37 channel reflect, 38
    // depth estimation) did: 1 done, 0 not; 0 too after an id outside the command
    // table. The poster clears it before posting.
    std::atomic<int32_t> stepResult{0};
    ProjectionImageData view{};
    alignas(8) uint8_t params[kParamBytes] = {};

    // Zeroes every field; the mutex is closed.
    void clear();
};

}  // namespace kxr
