// The render workers: one thread per mailbox, polling for posted commands.
//
// An export fills the parameter blocks, posts a command to every worker and, when
// it must see the result, waits until every worker is idle again (sWaitIdle).
// Commands that several workers run together meet at stage barriers, where worker
// 0 is the master. Every wait here sleeps on a mailbox's waitable words (state,
// posted) or on the engine's barrierPassed, and is woken by the store it waits
// for; none spins and none times out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/worker_mailbox.h"

namespace kxr {

// Posts a command to every worker in index order (current = command, state 27, posted).
void postCommand(int command);
// Commands posted since the process started (every postCommand counts once): what
// the workers may have changed shows as a change of this count.
uint64_t commandsPosted();
// Copies a parameter block (at most kParamBytes) into every worker's mailbox.
void setCommandParams(const void* params, size_t bytes);

// Waits until every worker is idle. With abort, a busy calculation is first told
// to stop ("User Interrupted Operation"). A worker without a mailbox mutex (a
// stopped one) counts as idle, and so does a held one, even with a command
// posted to it (that command runs once the hold ends).
void sWaitIdle(bool abort);

// Kept by a poster from before it fills the parameter blocks until its command has
// run, for commands whose parameters point into its own or its caller's memory or
// whose result it reads back. A poster whose guard is refused posts nothing: a job
// holds the workers, the command would run only when the hold ends, long after
// the poster returned, and the next poster would overwrite its parameters
// meanwhile. No hold begins while a guard is kept (parkWorkers waits for it).
class CommandGuard {
public:
    CommandGuard();
    ~CommandGuard();
    CommandGuard(const CommandGuard&) = delete;
    CommandGuard& operator=(const CommandGuard&) = delete;
    bool refused() const { return refused_; }

private:
    bool refused_;
};

// Under a CommandGuard: copies the parameter block (when given) into every mailbox,
// posts the command and waits until every worker has run it. False, with nothing
// posted, when the guard is refused.
bool runCommand(int command, const void* params, size_t bytes);

void waitWorkerStage(int stage, int worker);
void waitWorkerLeaves(int stage, int worker);
void setWorkerStage(int stage, int worker);
// Barrier of all workers; on leaving, the caller's state is the stage.
void stageBarrier(int stage, int worker);
// stageBarrier, then waits until worker 0 has let everyone pass.
void barrierAndWait(int stage, int worker);

// Holds every worker (command 23) and waits until all report held; a command
// still posted or running is waited for first. The hold lasts until
// releaseWorkers or a quit; a command posted meanwhile runs when it ends.
void parkWorkers();
// Ends a hold and waits until every worker is idle.
void releaseWorkers();
// True while any worker is held.
bool workersHeld();

// True from startWorkers (engine/frame/worker_loop.h) until stopWorkers has
// ended the worker threads.
bool workersRunning();

}  // namespace kxr
