/*
 * Keeps a pool of threads that draws a host's grid into a view on the CPU, calls a host function
 * on the grid's list handles, or finishes the drawn frame and hands it to a host filter. An
 * execute call waits until the pool is ready, writes the job into the pool and thread records,
 * then sets the thread states to the request and returns without waiting for the result. The
 * threads poll their states, run the job and become ready again. A filter works on the view kept
 * from the last render, so it needs a render before it.
 */
#include "engine/render/user_render.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "engine/render/frame_finish.h"
#include "engine/base/kxreng_view.h"
#include "engine/render/cpu_render.h"
#include "engine/store/oct_grid.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {

namespace {

// The depth a cleared pixel of a user render gets.
constexpr float kUserClearDepth = 1e14f;
// Idle threads yield for this long after a job, then sleep 1 ms between looks.
constexpr uint64_t kBusyPollMs = 1000;
constexpr float kFilterPointSpacing = 2.0f;

// The colour function of a grid without one of its own.
unsigned int pointIndexColour(unsigned int pointIndex, float) { return pointIndex; }

UserRender* poolOf(void* handle) { return static_cast<UserRender*>(handle); }

// Threads leave the barrier in the filter-requested state rather than ready, so waitAllReady holds
// the host back until runFilter has returned.
void filterBarrier(int /*stage*/, int worker, void* context) {
    static_cast<UserRender*>(context)->barrier(uint32_t(worker), kUserFilterRequested);
}

void runRender(UserRenderThread& t) {
    renderUserGridCpu(t.job, t.view, t.pool->colour);
}

void runOperation(UserRenderThread& t) {
    OctGrid* grid = t.job;
    if (!grid || !grid->listHandles || !t.pool->operation) return;
    // The handles are dealt out in turn: with 4 threads, thread 1 takes 1, 5, 9 and so on, and no
    // two threads share one.
    for (uint32_t i = t.index; i < grid->listCount; i += t.count)
        t.pool->operation(grid, &grid->listHandles[i], int(t.index), t.pool->operationUser);
}

// The frame finishing of the last render's view: from the view's own buffers into
// the pool's second half, then each thread copies its band back.
void runFilter(UserRenderThread& t) {
    UserRender& pool = *t.pool;
    ProjectionImageData& view = t.view;
    const size_t words = pool.filterColour.size();
    // Returning here also skips the barriers and the host's filter.
    if (words == 0) return;  // no view to finish: every thread sees the same
    FrameHalves halves;
    halves.colour[0] = view.frameSlice;
    halves.depth[0] = view.depthSlice;
    halves.colour[1] = pool.filterColour.data();
    halves.depth[1] = pool.filterDepth.data();
    halves.barrier = filterBarrier;
    halves.barrierContext = &pool;
    halves.largestDisc = pool.filterLargestDisc;
    finishCpuFrame(kFilterPointSpacing, view, true, halves);
    int first = 0, rows = 0;
    const int eyes = (view.viewFlags & kViewStereo) ? 2 : 1;
    workerBand(view.height * eyes, view, &first, &rows);
    // Rows count through both eyes in stereo: a 400 x 300 stereo view has 600 rows, and a band
    // that starts at row 150 begins at word 60000.
    const size_t begin = size_t(first) * size_t(view.width), n = size_t(rows) * size_t(view.width);
    std::memcpy(view.frameSlice + begin, halves.colour[1] + begin, n * sizeof(uint32_t));
    std::memcpy(view.depthSlice + begin, halves.depth[1] + begin, n * sizeof(uint32_t));
    pool.barrier(t.index, kUserFilterRequested);  // the whole frame is back before the hosts' filters read it
    if (pool.filter) pool.filter(int(t.index), kFilterPointSpacing, &view);
}

}  // namespace

uint32_t UserRenderThread::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// The mutex also publishes the plain job fields: what the host wrote before setting a request is
// visible to the thread that reads it, and the thread's results are visible once ready is read.
void UserRenderThread::setState(uint32_t state) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = state;
}

// With equal true this waits until the state is the wanted one, with false until it is any other.
void UserRenderThread::waitFor(uint32_t wanted, bool equal) const {
    while ((state() == wanted) != equal) plat::sleepMs(0);
}

void UserRender::waitAllReady() const {
    for (uint32_t i = 0; i < threadCount; ++i) threads[i].waitFor(kUserReady);
}

// Threads start as soon as their own state changes, so the whole job must be written before this
// call.
void UserRender::release(uint32_t state) {
    for (uint32_t i = 0; i < threadCount; ++i) threads[i].setState(state);
}

// Thread 0 leads: it announces the barrier, waits for the others to arrive, then lets them go by
// moving to next. Every thread of the pool must call it the same number of times per job, and next
// must differ from kUserAtBarrier.
void UserRender::barrier(uint32_t index, uint32_t next) {
    if (threadCount <= 1) return;
    UserRenderThread& first = threads[0];
    if (index == 0) {
        first.setState(kUserAtBarrier);
        for (uint32_t i = 1; i < threadCount; ++i) threads[i].waitFor(kUserAtBarrier);
        first.setState(next);
        // Thread 0 waits until the others have left; otherwise its next barrier could take a state
        // left over from this one for an arrival.
        for (uint32_t i = 1; i < threadCount; ++i) threads[i].waitFor(kUserAtBarrier, false);
        return;
    }
    UserRenderThread& self = threads[index];
    first.waitFor(kUserAtBarrier);
    self.setState(kUserAtBarrier);
    first.waitFor(kUserAtBarrier, false);
    self.setState(next);
}

void userRenderThread(UserRenderThread* self) {
    self->setState(kUserReady);
    uint64_t lastJobEnd = plat::tickCountMs();
    while (true) {
        const uint32_t state = self->state();
        switch (state) {
            case kUserRenderRequested: runRender(*self); break;
            case kUserFilterRequested: runFilter(*self); break;
            case kUserOperationRequested: runOperation(*self); break;
            case kUserCloseRequested: self->setState(kUserEnded); return;
            default:
                plat::sleepMs(plat::tickCountMs() - lastJobEnd > kBusyPollMs ? 1 : 0);
                // Skips the change to ready below: a request posted since the state was read would
                // be overwritten and lost.
                continue;
        }
        self->setState(kUserReady);
        lastJobEnd = plat::tickCountMs();
    }
}

}  // namespace kxr

using kxr::UserRender;
using kxr::UserRenderThread;

// Counts above kMaxThreads are cut to it. A pool without threads is still a valid handle, on which
// renders and operations run no job.
void* kxrCreateUserRender(unsigned int count) {
    auto* pool = new (std::nothrow) UserRender;
    if (!pool) return nullptr;
    pool->threadCount = std::min<uint32_t>(count, UserRender::kMaxThreads);
    for (uint32_t i = 0; i < pool->threadCount; ++i) {
        UserRenderThread& t = pool->threads[i];
        t.index = i;
        t.count = pool->threadCount;
        t.pool = pool;
    }
    for (uint32_t i = 0; i < pool->threadCount; ++i) {
        try {
            pool->threads[i].thread = std::thread(kxr::userRenderThread, &pool->threads[i]);
        } catch (...) {
            plat::logPrintf("User render: thread %u could not be started\n", i);
            pool->threadCount = i;  // the pool keeps the threads it has
            break;
        }
    }
    // runOperation steps by count, so after a failed start the smaller number must reach every
    // thread, or some handles would be left out. Threads read it only once a request arrives.
    for (uint32_t i = 0; i < pool->threadCount; ++i) pool->threads[i].count = pool->threadCount;
    return pool;
}

// Each thread gets its own copy of the view, but the grid and the frame and depth buffers are
// shared and must live until the pool is ready again.
void kxrExecuteUserRender(void* handle, void* gridHandle, ProjectionImageData* view, bool clear) {
    UserRender* pool = kxr::poolOf(handle);
    auto* grid = static_cast<kxr::OctGrid*>(gridHandle);
    if (!pool || !grid || !view) return;
    kxrSetMatrixAndPLD(view);
    pool->waitAllReady();
    // Clearing comes after the wait, since an earlier job may still be writing to the same
    // buffers.
    if (clear && view->frameSlice && view->depthSlice && view->width > 0 && view->height > 0) {
        const size_t pixels = size_t(view->width) * size_t(view->height) * ((view->viewFlags & kViewStereo) ? 2 : 1);
        // The tag byte goes into the top 8 bits: tag 1 on background 0xFFFFFF fills with
        // 0x01FFFFFF.
        const uint32_t background = (uint32_t(view->tagBytes[0]) << 24) | view->backgroundColour;
        std::fill(view->frameSlice, view->frameSlice + pixels, background);
        std::fill(view->depthSlice, view->depthSlice + pixels, std::bit_cast<uint32_t>(kxr::kUserClearDepth));
    }
    pool->colour = grid->colourFunction ? reinterpret_cast<kxr::UserPointFunction>(grid->colourFunction)
                                        : kxr::pointIndexColour;
    for (uint32_t i = 0; i < pool->threadCount; ++i) {
        UserRenderThread& t = pool->threads[i];
        t.view = *view;
        t.view.workerIndex = int16_t(i);
        // The stride is the last worker index, not the count: 3 for 4 threads.
        t.view.workerStride = pool->threadCount - 1;
        t.job = grid;
    }
    pool->release(kxr::kUserRenderRequested);
}

void kxrExecuteUserOperation(void* handle, void* gridHandle, KxrUserOperation operation, void* user) {
    UserRender* pool = kxr::poolOf(handle);
    if (!pool) return;
    pool->waitAllReady();
    pool->operation = operation;
    pool->operationUser = user;
    for (uint32_t i = 0; i < pool->threadCount; ++i) {
        UserRenderThread& t = pool->threads[i];
        // Only the job and the worker fields change; the rest of the view stays that of the last
        // render, so a later filter still finds its frame.
        t.job = static_cast<kxr::OctGrid*>(gridHandle);
        t.view.workerIndex = int16_t(i);
        t.view.workerStride = pool->threadCount - 1;
    }
    pool->release(kxr::kUserOperationRequested);
}

// The view argument is ignored; the size and buffers come from thread 0's copy of the last
// rendered view.
void kxrExecuteUserFilter(void* handle, ProjectionImageData* /*view*/, KxrUserFilter filter) {
    UserRender* pool = kxr::poolOf(handle);
    if (!pool || pool->threadCount == 0) return;
    pool->waitAllReady();
    pool->filter = filter;
    // The second half the finishing pass writes: as large as the last render's frame.
    const ProjectionImageData& view = pool->threads[0].view;
    size_t words = 0;
    if (view.frameSlice && view.depthSlice && view.width > 0 && view.height > 0)
        words = size_t(view.width) * size_t(view.height) * ((view.viewFlags & kViewStereo) ? 2 : 1);
    try {
        pool->filterColour.assign(words, 0);
        pool->filterDepth.assign(words, 0);
    } catch (const std::bad_alloc&) {
        plat::logPrintf("User filter: out of memory\n");
        // No thread has been released yet, so the frame stays as drawn and the filter is not
        // called.
        return;
    }
    pool->release(kxr::kUserFilterRequested);
}

// Must not be called from an operation or filter callback: that pool thread becomes ready only
// after the callback returns, so it would wait for itself.
void kxrWaitUserRender(void* handle) {
    if (UserRender* pool = kxr::poolOf(handle)) pool->waitAllReady();
}

void kxrCloseUserRender(void* handle) {
    UserRender* pool = kxr::poolOf(handle);
    if (!pool) return;
    for (uint32_t i = 0; i < pool->threadCount; ++i) {
        UserRenderThread& t = pool->threads[i];
        // A running job is finished first; a close request set earlier would be overwritten when
        // the thread returns to ready.
        t.waitFor(kxr::kUserReady);
        t.setState(kxr::kUserCloseRequested);
        t.waitFor(kxr::kUserEnded);
        t.thread.join();
    }
    delete pool;
}
