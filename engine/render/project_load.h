// Project loading and the block loader: makes a converted store viewable and keeps
// it streaming.
//
// loadProject reads the shape file into the streamer's slot table, has every render
// worker size the streamer to the memory budget (command 11, gpuProbe) and starts
// the block-loader thread, which for the life of the project takes the current
// view, picks the next block and loads it. kxrSetProjectChannel pauses the loader
// (it holds the loader mutex), loads the chosen channel of the com tree and has
// every worker switch to it (command 15).
//
// Lock order: API lock, then the loader mutex, then the streamer's mutexes. The two
// loader mutexes live as long as the engine and are never closed, so a thread that
// waits on them can never meet a closed handle.
//
// stopProject ends the loader thread and frees the streamer while the workers still run
// (the loader's sleeps end within 10 ms of the stop); releaseProjectBlocks does the
// same without clearing the project, and runs before the project record (and with it
// the com tree) is replaced. loadConvertedStore (conversion.h) marks the project loaded
// only when the com tree and the blocks both loaded; else the caller raises "Octree
// loading failure".
//
// A block loaded for channel 51 holds its splats in the 16-byte record the draw reads
// (splat_records.h), and the com tree's node values of channel 51 take the same form. A
// block loaded for channel 50 takes the project's visibility bytes
// (kxrSetVisibilityByFunc) into each value's last byte through its order index, before
// any class compaction.
#pragma once

#include <cstdint>

#include "engine/base/class_mask.h"

namespace kxr {

struct BlockStreamer;
struct WorkerMailbox;

// The request that kxrSetProjectChannel fills and the Set Channel thread copies.
struct SetChannelRequest {
    uint32_t channel = 0;
    ClassificationMask256 mask;
    uint8_t started = 0;
};

// Parameter block of command 11: a zero word, then the streamer.
struct LoadProjectParams {
    uint64_t zero;
    BlockStreamer* streamer;
};

// 1 when the engine's project was loaded into a new streamer; 0 when its shape file
// is missing or lists fewer complete blocks than the project (no streamer created).
int loadProject();
// loadProject for a converted store: returns when every worker is idle. False,
// with "Project blocks could not be loaded", when the blocks could not be loaded.
bool loadProjectBlocks();

// Takes the loader mutex without ever giving up; every loaderMutexLongWaitMs
// (11 s; tests shorten it) of waiting is logged, and a wait above 2000 ms logs
// "UT1:%lfms\n". Nothing of the streamer is dropped while it waits.
extern uint32_t loaderMutexLongWaitMs;
void acquireLoaderMutex();
void releaseLoaderMutex();
// A Set Channel is under way (its thread has started and not ended): it will post
// its command to the workers.
bool setChannelRunning();

// Ends the loader thread and frees the streamer (workers must still run).
void stopProject();
// The same, and frees the project record: at the engine's end, once no job that
// reads the record runs any more.
void stopAndFreeProject();
// The same, leaving the project record and the loaded flag alone: before the
// project record or the com tree that the streamer reads from is replaced.
void releaseProjectBlocks();

// True while the loader thread runs.
bool loaderRunning();

// Worker sides of command 11 (size the streamer) and 15 (switch the channel).
void gpuProbe(WorkerMailbox& mailbox);
void setChannelJob(WorkerMailbox& mailbox, int32_t channel, bool reload);
void loadProjectStep(WorkerMailbox& mailbox);
void setChannelStep(WorkerMailbox& mailbox);

// Streamer questions of the worker loop and the edit jobs.
void setStreamerChannel(BlockStreamer* streamer, int channel);
void setStreamerMemoryInUse(BlockStreamer* streamer, uint64_t bytes);
// Makes bytes the host memory budget of the loaded project's streamer, if any; in
// CPU mode loaded blocks are unloaded, lowest priority first, until those left fit.
void setStreamerBudget(uint64_t bytes);
bool streamerHasNewData(const BlockStreamer* streamer);
void releaseStreamerMainLock(BlockStreamer* streamer);

// Takes the block loader's lock (kept for the caller, who releases it once its
// edit command is posted) and, when the block streamer has new data, runs an
// update pass on all workers; then waits until every worker is idle. Needs a
// loaded project.
void updateIfStreamerPending();

}  // namespace kxr
