// The thread pool behind the user-render exports (kxreng_user_render.h).
//
// Each thread has a state word under its own mutex; the starting calls and the
// waits poll those words (yielding between looks), and the threads poll their own
// (yielding while a job may come soon, sleeping 1 ms after a second of idleness).
// The job's parameters belong to the pool, so pools are independent of each
// other and of the engine's render workers.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/base/view_record.h"
#include "engine/render/cpu_render.h"
#include "engine/render/kxreng_user_render.h"

namespace kxr {

class OctGrid;

// Thread states.
enum UserRenderState : uint32_t {
    kUserCreated = 0,
    kUserReady = 1,
    kUserRenderRequested = 2,
    kUserFilterRequested = 4,
    kUserOperationRequested = 9,
    kUserAtBarrier = 11,
    kUserCloseRequested = 12,
    kUserEnded = 13,
};

struct UserRender;

struct UserRenderThread {
    std::thread thread;
    uint32_t index = 0;
    uint32_t count = 0;
    // The thread's copy of the job's view: workerIndex = index, workerStride =
    // count - 1, so the renderer's list interleaving and row bands apply.
    ProjectionImageData view{};
    OctGrid* job = nullptr;
    UserRender* pool = nullptr;

    uint32_t state() const;
    void setState(uint32_t state);
    // Polls until the state is `wanted` (equal) or leaves it (!equal).
    void waitFor(uint32_t wanted, bool equal = true) const;

private:
    mutable std::mutex mutex_;
    uint32_t state_ = kUserCreated;
};

struct UserRender {
    static constexpr uint32_t kMaxThreads = 64;

    uint32_t threadCount = 0;
    UserRenderThread threads[kMaxThreads];
    // The job's parameters, written by the starting call while every thread is ready.
    UserPointFunction colour = nullptr;
    KxrUserOperation operation = nullptr;
    void* operationUser = nullptr;
    KxrUserFilter filter = nullptr;
    // The filter's second half of the view's frame and depth (the finishing pass
    // reads one half and writes the other), copied back band by band.
    std::vector<uint32_t> filterColour, filterDepth;
    int filterLargestDisc[kMaxThreads] = {};  // FrameHalves::largestDisc of the threads

    void waitAllReady() const;
    // Sets every thread's state (after its record was filled).
    void release(uint32_t state);
    // The meeting point of the filter's stages: thread 0 waits for all others at
    // the barrier, then lets them go; none passes before every one has arrived.
    void barrier(uint32_t index, uint32_t next);
};

// The body of one pool thread.
void userRenderThread(UserRenderThread* self);

}  // namespace kxr
