// The render workers: one thread per mailbox, polling for posted commands.
//
// An export fills the parameter blocks, posts a command to every worker and, when
// it must see the result, waits until every worker is idle again (sWaitIdle).
// Commands that several workers run together meet at stage barriers, where worker
// 0 is the master. Every wait here sleeps on a mailbox's waitable words (state,
// posted) or on the engine's barrierPassed, and is woken by the store it waits
// for; none spins and none times out.
//
// sWaitIdle sleeps on a mailbox's settles count (its returns to idle, ready and held),
// not on its state word, so the host sleeps through the stages a command passes; waits
// that also depend on a flag or a closing mutex look again after at most 10 ms. Idle
// workers sleep on posted; a GPU worker looks at the device's pending error every 250
// ms. The dispatch of each command to its body is engine/frame/worker_loop.cpp; without
// a loaded project the workers run only commands 9, 11, 15 and 17.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/worker_mailbox.h"

namespace kxr {

// Posts a command to every worker in index order (current = command, state 27, posted).
// A mailbox whose last command is still posted is waited for until its worker took
// that command (unless the worker is held): no poster overwrites another's command.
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

// For commands whose parameters point into the poster's or its caller's memory,
// or whose result the poster reads back: posts the command (after copying the
// parameter block, when given) unless a job holds the workers. Such a command would
// run only when the hold ends, long after the poster returned, and the next poster
// would overwrite its parameters meanwhile: false, with nothing posted. The check
// and the post are one step against parkWorkers, so a hold asked for later waits
// until the command has run.
bool postUnlessHeld(int command, const void* params, size_t bytes);
// Waits until every worker is idle, posts as postUnlessHeld and waits until the
// command has run. False, with nothing posted, while a job holds the workers.
bool runCommand(int command, const void* params, size_t bytes);

void waitWorkerStage(int stage, int worker);
void waitWorkerLeaves(int stage, int worker);
void setWorkerStage(int stage, int worker);
// Stores a worker's state, counting its returns to idle, ready and held (the
// caller holds the mailbox's mutex). Every such return goes
// through here: a poster asleep in sWaitIdle sees no other.
void storeWorkerState(WorkerMailbox& m, int state);
// Barrier of the first `workers` workers (all when 0 or more than there are); on
// leaving, the caller's state is the stage.
void stageBarrier(int stage, int worker, int workers = 0);
// stageBarrier, then waits until worker 0 has let everyone pass.
void barrierAndWait(int stage, int worker, int workers = 0);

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
