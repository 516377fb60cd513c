/*
 * Cuts a grid's lists into contiguous runs, gives each run to a detached thread and lets the
 * caller poll for the end. start() fills a record per thread before launching any; completion is
 * then told through each record's busy flag alone. As no thread is joined, the pool and the grid
 * must stay alive until busy() returns false.
 */
#include "engine/store/list_worker_pool.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/threads.h"

namespace kxr {

namespace {

void runLists(ListWorkerThread* t, bool saved) {
    OctGrid* g = t->grid;
    for (uint32_t i = 0; i < t->listCount; ++i) {
        t->currentList = t->firstList + i;
        GridC32Handle h;
        if (saved)
            g->cellFromSavedList(&h, g->savedLists[t->currentList]);
        else
            g->cellFromList(&h, g->lists[t->currentList]);
        t->started = 1;
        t->callback(g, &h, t);
    }
    // This must be the thread's last touch of the record, as the caller may destroy the pool once
    // it reads 0. The release makes the callbacks' writes visible to the acquire load in busy().
    t->busy.store(0, std::memory_order_release);
}

int effectiveThreads(int32_t n) { return std::clamp<int32_t>(n, 0, ListWorkerPool::kMaxThreads); }

}  // namespace

void listPoolThread(ListWorkerThread* thread) { runLists(thread, false); }

void listPoolThreadAlt(ListWorkerThread* thread) { runLists(thread, true); }

// Drops the userData pointers without releasing them, so a pool that owns them needs free() first.
void ListWorkerPool::clear() {
    threadCount = 0;
    std::fill(std::begin(userData), std::end(userData), nullptr);
    context = nullptr;
    ownsUserData = 0;
}

void ListWorkerPool::free() {
    if (!ownsUserData) return;
    for (int t = 0; t < effectiveThreads(threadCount); ++t) {
        std::free(userData[t]);
        userData[t] = nullptr;
    }
}

void ListWorkerPool::start(OctGrid* grid, ListWorkerCallback callback) {
    const int n = effectiveThreads(threadCount);
    if (n == 0) return;
    const uint32_t lists = grid->listCount;
    const uint32_t per = lists / uint32_t(n);
    for (int t = 0; t < n; ++t) {
        ListWorkerThread& r = threads[t];
        r.grid = grid;
        r.threadIndex = t;
        r.firstList = uint32_t(t) * per;
        r.currentList = r.firstList;
        // The last run takes the remainder: 11 lists on 3 threads give 3, 3 and 5.
        r.listCount = t == n - 1 ? lists - uint32_t(n - 1) * per : per;
        r.started = 0;
        r.context = context;
        r.userData = userData[t];
        r.callback = callback;
        // Set here and not by the thread, or wait() could return before a thread had begun.
        r.busy.store(1, std::memory_order_release);
    }
    for (int t = 0; t < n; ++t) std::thread(listPoolThread, &threads[t]).detach();
}

bool ListWorkerPool::busy() const {
    for (int t = 0; t < effectiveThreads(threadCount); ++t)
        if (threads[t].busy.load(std::memory_order_acquire)) return true;
    return false;
}

void ListWorkerPool::wait() const {
    while (busy()) plat::sleepMs(1);
}

}  // namespace kxr
