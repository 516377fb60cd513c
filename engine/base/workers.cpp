#include "engine/base/workers.h"

#include <algorithm>
#include <cstring>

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

bool workersRunning() {
    for (const plat::Thread& thread : engine().workerThreads)
        if (thread.started()) return true;
    return false;
}

}  // namespace kxr
