#include "engine/base/workers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/progress.h"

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

std::atomic<uint64_t> postedCommands{0};

// Kept by postUnlessHeld from its check to its post and by parkWorkers for the
// whole hold request: a hold never swallows a command whose poster waits for it.
std::mutex& holdMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

uint64_t commandsPosted() { return postedCommands.load(); }

// A wait whose condition also depends on more than the word (a hold flag, a mutex
// that a stopping worker closes) sleeps on the word at most this long before it
// looks again.
constexpr uint32_t kRecheckMs = 10;

void postCommand(int command) {
    EngineGlobals& e = engine();
    ++postedCommands;
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        // A command posted by another thread (the host's, while a Set Channel thread
        // posts its own) stays until the worker took it: overwritten, it would be
        // lost, and its poster would wait for a frame that never comes. A held
        // worker takes nothing until released, so what is posted to it is replaced.
        for (;;) {
            int32_t waiting = kCmdNone;
            {
                plat::MutexLock lock(m.mutex);
                if (!lock.acquired()) break;  // a stopped worker takes nothing
                waiting = m.posted.load();
                if (waiting == kCmdNone || m.held.load()) {
                    m.current = command;
                    m.state = kStatePosted;
                    m.posted = command;
                    break;
                }
            }
            m.posted.waitWhile(waiting, kRecheckMs);
        }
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
    // The caller sleeps on each worker's words until the worker took its command
    // and came back to idle, so it takes no processor time from the workers.
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        // A held worker takes nothing until released: what is posted to it waits.
        for (;;) {
            const int32_t posted = m.posted.load();
            if (posted == kCmdNone || !m.mutex.isCreated() || m.held.load()) break;
            m.posted.waitWhile(posted, kRecheckMs);
        }
        for (;;) {
            // Read before the state: a return to idle after this read changes it.
            const int32_t epoch = m.settles.load();
            bool settled = true;
            int32_t seen = 0;
            {
                plat::MutexLock lock(m.mutex);
                if (lock.acquired()) {
                    seen = m.state.load();
                    settled = seen == kStateIdle || seen == kStateReady || (m.held.load() && seen == kStateHeld);
                }
            }
            if (settled) break;
            m.settles.waitWhile(epoch, kRecheckMs);
        }
    }
}

bool postUnlessHeld(int command, const void* params, size_t bytes) {
    std::lock_guard<std::mutex> lock(holdMutex());
    if (workersHeld()) {
        logRefusedWhileJobRuns("Command " + std::to_string(command));
        return false;
    }
    if (params) setCommandParams(params, bytes);
    postCommand(command);
    return true;
}

bool runCommand(int command, const void* params, size_t bytes) {
    sWaitIdle(false);
    if (!postUnlessHeld(command, params, bytes)) return false;
    sWaitIdle(false);
    return true;
}

// The stage waits read the state word alone: it is atomic, and every change of it
// is made under the mailbox's mutex, so the waiting threads of a barrier never queue
// on the mutexes the workers they wait for need to move on. They sleep until the
// worker's next store.
void waitWorkerStage(int stage, int worker) {
    mailbox(worker).state.waitUntil([stage](int32_t s) { return s == stage; });
}

void waitWorkerLeaves(int stage, int worker) {
    mailbox(worker).state.waitUntil([stage](int32_t s) { return s != stage; });
}

void setWorkerStage(int stage, int worker) {
    WorkerMailbox& m = mailbox(worker);
    plat::MutexLock lock(m.mutex);
    storeWorkerState(m, stage);
}

void storeWorkerState(WorkerMailbox& m, int state) {
    m.state = state;
    if (state == kStateIdle || state == kStateReady || state == kStateHeld) m.settles = m.settles.load() + 1;
}

void stageBarrier(int stage, int worker, int workers) {
    EngineGlobals& e = engine();
    const int n = workers > 0 && workers < e.workerCount ? workers : e.workerCount;
    if (n <= 1) {
        e.barrierPassed = 1;
        setWorkerStage(stage, 0);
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
        e.barrierPassed = 1;
        return;
    }
    if (worker == 0) {
        setWorkerStage(kStateAtBarrier, 0);
        for (int i = 1; i < n; ++i) waitWorkerStage(kStateAtBarrier, i);
        e.barrierPassed = 0;
        setWorkerStage(stage, 0);
        for (int i = 1; i < n; ++i) waitWorkerLeaves(kStateAtBarrier, i);
        e.barrierPassed = 1;
    } else {
        waitWorkerStage(kStateAtBarrier, 0);
        setWorkerStage(kStateAtBarrier, worker);
        waitWorkerLeaves(kStateAtBarrier, 0);
        setWorkerStage(stage, worker);
    }
}

void barrierAndWait(int stage, int worker, int workers) {
    stageBarrier(stage, worker, workers);
    engine().barrierPassed.waitUntil([](int32_t passed) { return passed != 0; });
}

void parkWorkers() {
    EngineGlobals& e = engine();
    std::lock_guard<std::mutex> lock(holdMutex());
    // A command still posted or running ends first: the hold would take its place
    // in a mailbox not yet served, or move a worker that waits at a barrier out of
    // its stage, and the other workers would wait for it for ever.
    sWaitIdle(false);
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        plat::MutexLock lock(m.mutex);
        if (!lock.acquired()) continue;
        m.current = kCmdHold;
        storeWorkerState(m, kStateIdle);
        m.held = true;
        m.posted = kCmdHold;
    }
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = mailbox(i);
        for (;;) {
            const int s = lockedState(m);
            if (s == kStateHeld || s < 0) break;
            m.state.waitWhile(s, kRecheckMs);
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
        if (m.state.load() == kStateHeld) storeWorkerState(m, kStateIdle);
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

bool workersRunning() {
    for (const plat::Thread& thread : engine().workerThreads)
        if (thread.started()) return true;
    return false;
}

}  // namespace kxr
