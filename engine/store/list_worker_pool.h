// ListWorkerPool: runs one job over every list of a block on several threads. The
// lists are split into contiguous runs, one per thread; each thread expands each
// list of its run into a GridC32Handle and hands it to the job's callback. The pool
// lives on its caller's stack for one job; its threads end by themselves.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/store/oct_grid.h"

namespace kxr {

struct ListWorkerThread;
using ListWorkerCallback = void (*)(OctGrid* grid, GridC32Handle* list, ListWorkerThread* thread);

struct ListWorkerThread {
    OctGrid* grid = nullptr;
    int32_t threadIndex = 0;
    uint32_t firstList = 0;
    uint32_t currentList = 0;
    uint32_t listCount = 0;
    uint8_t started = 0;  // a list has been handed to the callback
    void* context = nullptr;
    void* userData = nullptr;
    ListWorkerCallback callback = nullptr;
    std::atomic<uint8_t> busy{0};  // 1 from the start until the run is done
};

struct ListWorkerPool {
    static constexpr int kMaxThreads = 64;

    int32_t threadCount = 0;  // 1 to 64
    void* userData[kMaxThreads] = {};
    void* context = nullptr;
    uint8_t ownsUserData = 0;  // free() releases userData[0 .. threadCount-1] (malloc'd)
    ListWorkerThread threads[kMaxThreads];

    void clear();
    void free();
    // Starts threadCount threads over the grid's lists and returns at once.
    void start(OctGrid* grid, ListWorkerCallback callback);
    // True while any thread of the last start is still running.
    bool busy() const;
    // Polls the busy flags, sleeping 1 ms between polls.
    void wait() const;
};

// Thread bodies: over the grid's lists, and over its saved lists and saved node
// items (the snapshot; the block streamer starts this one directly).
void listPoolThread(ListWorkerThread* thread);
void listPoolThreadAlt(ListWorkerThread* thread);

}  // namespace kxr
