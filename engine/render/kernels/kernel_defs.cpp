#include "engine/render/kernels/kernel_defs.h"

#include <ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

// The sanitizers follow a change of stacks only when told of it: AddressSanitizer
// would take a fibre's frames for the scheduler's (and lose its fake stack, which
// keeps frames after their function returned), ThreadSanitizer would mix the
// fibres' histories.
#if defined(__SANITIZE_ADDRESS__)
#define KXR_FIBRES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KXR_FIBRES_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KXR_FIBRES_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KXR_FIBRES_TSAN 1
#endif
#endif
#ifdef KXR_FIBRES_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef KXR_FIBRES_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace kxr_sim {

thread_local dim3 threadIdx;
thread_local dim3 blockIdx;
thread_local dim3 blockDim;
thread_local dim3 gridDim;

namespace {

constexpr size_t kFibreStackBytes = 256 * 1024;

struct Fibre {
    ucontext_t context;
    std::unique_ptr<char[]> stack;
    dim3 index;
    bool done = false;
    void* fakeStack = nullptr;    // the fibre's frames kept by AddressSanitizer while it waits
    void* sanitizerFibre = nullptr;  // ThreadSanitizer's record of the fibre
};

// The block whose fibres run on this thread, and the fibre running.
struct BlockRun {
    ucontext_t scheduler;
    std::vector<Fibre> fibres;
    size_t current = 0;
    const std::function<void()>* body = nullptr;
    const void* schedulerStack = nullptr;  // the scheduler's stack, as the sanitizer saw it
    size_t schedulerStackBytes = 0;
    void* sanitizerScheduler = nullptr;
};

thread_local BlockRun* running = nullptr;

// The scheduler hands the thread to fibre f and takes it back when f waits or ends.
void switchToFibre(BlockRun& run, Fibre& f) {
#ifdef KXR_FIBRES_ASAN
    void* schedulerFrames = nullptr;
    __sanitizer_start_switch_fiber(&schedulerFrames, f.stack.get(), kFibreStackBytes);
#endif
#ifdef KXR_FIBRES_TSAN
    __tsan_switch_to_fiber(f.sanitizerFibre, 0);
#endif
    swapcontext(&run.scheduler, &f.context);
#ifdef KXR_FIBRES_ASAN
    __sanitizer_finish_switch_fiber(schedulerFrames, nullptr, nullptr);
#endif
}

// A fibre has the thread (first or again).
void arrivedInFibre([[maybe_unused]] BlockRun& run, [[maybe_unused]] Fibre& f) {
#ifdef KXR_FIBRES_ASAN
    __sanitizer_finish_switch_fiber(f.fakeStack, &run.schedulerStack, &run.schedulerStackBytes);
#endif
}

// A fibre gives the thread back to the scheduler: to wait at a barrier, or for
// good when it has ended (its kept frames are then dropped).
void leaveFibre([[maybe_unused]] BlockRun& run, [[maybe_unused]] Fibre& f, [[maybe_unused]] bool ended) {
#ifdef KXR_FIBRES_ASAN
    __sanitizer_start_switch_fiber(ended ? nullptr : &f.fakeStack, run.schedulerStack, run.schedulerStackBytes);
#endif
#ifdef KXR_FIBRES_TSAN
    __tsan_switch_to_fiber(run.sanitizerScheduler, 0);
#endif
}

void fibreMain() {
    BlockRun& run = *running;
    Fibre& f = run.fibres[run.current];
    arrivedInFibre(run, f);
    (*run.body)();
    f.done = true;
    leaveFibre(run, f, true);
    // Back to the scheduler for good, without returning: a sanitizer would see this
    // function's exit on the scheduler's stack.
    setcontext(&run.scheduler);
}

dim3 threadOf(unsigned flat, dim3 block) {
    return dim3(flat % block.x, (flat / block.x) % block.y, flat / (block.x * block.y));
}

void runBlockFibres(BlockRun& run, dim3 block) {
    const unsigned threads = block.x * block.y * block.z;
    for (unsigned t = 0; t < threads; ++t) {
        Fibre& f = run.fibres[t];
        f.index = threadOf(t, block);
        f.done = false;
        getcontext(&f.context);
        f.context.uc_stack.ss_sp = f.stack.get();
        f.context.uc_stack.ss_size = kFibreStackBytes;
        f.context.uc_link = &run.scheduler;
        makecontext(&f.context, fibreMain, 0);
    }
    // Rounds: each live fibre runs until its next barrier or its end. After a
    // round every live fibre waits at the same barrier.
    for (bool live = true; live;) {
        live = false;
        for (unsigned t = 0; t < threads; ++t) {
            Fibre& f = run.fibres[t];
            if (f.done) continue;
            run.current = t;
            threadIdx = f.index;
            switchToFibre(run, f);
            live = live || !f.done;
        }
    }
}

}  // namespace

void syncThreads() {
    BlockRun* run = running;
    if (!run) {
        std::fprintf(stderr, "kxr_sim: __syncthreads in a kernel launched without barriers\n");
        std::abort();
    }
    Fibre& f = run->fibres[run->current];
    leaveFibre(*run, f, false);
    swapcontext(&f.context, &run->scheduler);
    arrivedInFibre(*run, f);
}

namespace {

std::atomic<unsigned> hostThreads{1};

// Runs blocks taken from `next` until none is left, on this host thread.
void runBlocks(dim3 grid, dim3 block, bool barriers, const std::function<void()>& body, std::atomic<uint64_t>& next) {
    gridDim = grid;
    blockDim = block;
    const unsigned threads = block.x * block.y * block.z;
    const uint64_t blocks = uint64_t(grid.x) * grid.y * grid.z;
    BlockRun run;
    BlockRun* outer = running;
    if (barriers) {
        run.body = &body;
        run.fibres.resize(threads);
        for (Fibre& f : run.fibres) f.stack.reset(new char[kFibreStackBytes]);
#ifdef KXR_FIBRES_TSAN
        run.sanitizerScheduler = __tsan_get_current_fiber();
        for (Fibre& f : run.fibres) f.sanitizerFibre = __tsan_create_fiber(0);
#endif
        running = &run;
    }
    for (uint64_t b = next.fetch_add(1); b < blocks; b = next.fetch_add(1)) {
        blockIdx = dim3(unsigned(b % grid.x), unsigned((b / grid.x) % grid.y), unsigned(b / (uint64_t(grid.x) * grid.y)));
        if (barriers) {
            runBlockFibres(run, block);
            continue;
        }
        for (unsigned t = 0; t < threads; ++t) {
            threadIdx = threadOf(t, block);
            body();
        }
    }
#ifdef KXR_FIBRES_TSAN
    for (Fibre& f : run.fibres) __tsan_destroy_fiber(f.sanitizerFibre);
#endif
    running = outer;
}

}  // namespace

void setThreadCount(unsigned threads) { hostThreads.store(threads > 0 ? threads : 1); }
unsigned threadCount() { return hostThreads.load(); }

void runGrid(dim3 grid, dim3 block, bool barriers, const std::function<void()>& body) {
    std::atomic<uint64_t> next{0};
    const uint64_t blocks = uint64_t(grid.x) * grid.y * grid.z;
    const unsigned helpers = unsigned(std::min<uint64_t>(hostThreads.load(), blocks)) - (blocks > 0 ? 1 : 0);
    std::vector<std::thread> pool;
    for (unsigned h = 0; h < helpers; ++h)
        pool.emplace_back([&] { runBlocks(grid, block, barriers, body, next); });
    runBlocks(grid, block, barriers, body, next);
    for (std::thread& t : pool) t.join();
}

// Blocks of a launch run one at a time, but the host may read buffers while a
// kernel runs on another thread: the atomics are real ones.
namespace {
template <typename T>
T fetchMin(T* a, T v) {
    std::atomic_ref<T> r(*a);
    T old = r.load();
    while (v < old && !r.compare_exchange_weak(old, v)) {
    }
    return old;
}
template <typename T>
T fetchMax(T* a, T v) {
    std::atomic_ref<T> r(*a);
    T old = r.load();
    while (v > old && !r.compare_exchange_weak(old, v)) {
    }
    return old;
}
template <typename T>
T compareSwap(T* a, T compare, T v) {
    std::atomic_ref<T> r(*a);
    r.compare_exchange_strong(compare, v);
    return compare;  // the old value, whether or not the swap happened
}
}  // namespace

unsigned atomicAdd(unsigned* a, unsigned v) { return std::atomic_ref<unsigned>(*a).fetch_add(v); }
int atomicAdd(int* a, int v) { return std::atomic_ref<int>(*a).fetch_add(v); }
unsigned long long atomicAdd(unsigned long long* a, unsigned long long v) {
    return std::atomic_ref<unsigned long long>(*a).fetch_add(v);
}
unsigned atomicMin(unsigned* a, unsigned v) { return fetchMin(a, v); }
int atomicMin(int* a, int v) { return fetchMin(a, v); }
unsigned long long atomicMin(unsigned long long* a, unsigned long long v) { return fetchMin(a, v); }
unsigned atomicMax(unsigned* a, unsigned v) { return fetchMax(a, v); }
int atomicMax(int* a, int v) { return fetchMax(a, v); }
unsigned long long atomicMax(unsigned long long* a, unsigned long long v) { return fetchMax(a, v); }
unsigned atomicCAS(unsigned* a, unsigned c, unsigned v) { return compareSwap(a, c, v); }
unsigned long long atomicCAS(unsigned long long* a, unsigned long long c, unsigned long long v) {
    return compareSwap(a, c, v);
}
unsigned atomicExch(unsigned* a, unsigned v) { return std::atomic_ref<unsigned>(*a).exchange(v); }

}  // namespace kxr_sim
