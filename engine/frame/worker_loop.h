// The render workers' threads: start-up, the loop that takes posted commands and
// runs each from the command table, and the exit. The mailbox protocol the posters
// and the command bodies use (posting, waits, barriers, holds) is
// engine/base/workers.h.
#pragma once

namespace kxr {

struct WorkerMailbox;

// Starts one worker per mailbox for the engine's workerCount and waits until all
// are idle (kxrInit steps 8 to 12). The API mutex is created here.
void startWorkers();
// Posts the quit to every worker and waits for every thread to end. Takes the API
// lock and does not release it: the API mutex is closed. Returns at once when the
// workers are already stopped.
void stopWorkers();

// The worker thread procedure.
int workerThread(WorkerMailbox* mailbox);
// Runs one taken command of the command table on the worker; false for the quit.
// A command id the table does not hold is logged ("Unknown worker command %d")
// and fails: the worker's stepResult is 0 and the worker goes back to idle.
bool runWorkerCommand(WorkerMailbox& mailbox, int command);
// The worker side of command 9: drops the tree the mailbox held and takes the
// given one (worker 0 the tree itself, the others a borrowed copy), then prepares
// the engine to draw it.
void loadRequest(WorkerMailbox& mailbox);
// Once the workers have ended: frees the tree worker 0 owned and clears every
// mailbox's pointer to it.
void releaseWorkerTrees();

}  // namespace kxr
