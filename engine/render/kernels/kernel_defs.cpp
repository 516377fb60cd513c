#include "engine/base/kernel_defs.h"

#include <pthread.h>
#include <ucontext.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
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

constinit thread_local dim3 threadIdx;
constinit thread_local dim3 blockIdx;
constinit thread_local dim3 blockDim;
constinit thread_local dim3 gridDim;

namespace {

constexpr size_t kFibreStackBytes = 256 * 1024;

// A simulated thread of a block: its context and stack, kept by its host thread
// from block to block and launch to launch.
struct Fibre {
    Fibre() : stack(new char[kFibreStackBytes]) {
#ifdef KXR_FIBRES_TSAN
        sanitizerFibre = __tsan_create_fiber(0);
#endif
    }
    ~Fibre() {
#ifdef KXR_FIBRES_TSAN
        __tsan_destroy_fiber(sanitizerFibre);
#endif
    }
    Fibre(const Fibre&) = delete;
    Fibre& operator=(const Fibre&) = delete;

    ucontext_t context;
    std::unique_ptr<char[]> stack;
    dim3 index;
    bool done = false;
    void* fakeStack = nullptr;       // the fibre's frames kept by AddressSanitizer while it waits
    void* sanitizerFibre = nullptr;  // ThreadSanitizer's record of the fibre
};

// The block whose fibres run on this thread, and the fibre running.
struct BlockRun {
    ucontext_t scheduler;
    std::vector<std::unique_ptr<Fibre>> fibres;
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

// A fibre gives the thread back to the scheduler, to wait at a barrier or at its
// end. Its fake stack stays with it for its next block: a fake stack made anew for
// every fibre of every block would cost a mapping of its own each time.
void leaveFibre([[maybe_unused]] BlockRun& run, [[maybe_unused]] Fibre& f) {
#ifdef KXR_FIBRES_ASAN
    __sanitizer_start_switch_fiber(&f.fakeStack, run.schedulerStack, run.schedulerStackBytes);
#endif
#ifdef KXR_FIBRES_TSAN
    __tsan_switch_to_fiber(run.sanitizerScheduler, 0);
#endif
}

void fibreMain() {
    BlockRun& run = *running;
    Fibre& f = *run.fibres[run.current];
    arrivedInFibre(run, f);
    (*run.body)();
    f.done = true;
    leaveFibre(run, f);
    // Back to the scheduler for good, without returning: a sanitizer would see this
    // function's exit on the scheduler's stack.
    setcontext(&run.scheduler);
}

dim3 threadOf(unsigned flat, dim3 block) {
    return dim3(flat % block.x, (flat / block.x) % block.y, flat / (block.x * block.y));
}

// Sets fibre f to start at fibreMain on its own stack. (A function of its own:
// getcontext returns twice, which no loop around it should have to allow for.)
void prepareFibre(BlockRun& run, Fibre& f) {
    f.done = false;
    getcontext(&f.context);
    f.context.uc_stack.ss_sp = f.stack.get();
    f.context.uc_stack.ss_size = kFibreStackBytes;
    f.context.uc_link = &run.scheduler;
    makecontext(&f.context, fibreMain, 0);
}

void runBlockFibres(BlockRun& run, dim3 block) {
    const unsigned threads = block.x * block.y * block.z;
    for (unsigned t = 0; t < threads; ++t) {
        run.fibres[t]->index = threadOf(t, block);
        prepareFibre(run, *run.fibres[t]);
    }
    // Rounds: each live fibre runs until its next barrier or its end. After a
    // round every live fibre waits at the same barrier.
    for (bool live = true; live;) {
        live = false;
        for (unsigned t = 0; t < threads; ++t) {
            Fibre& f = *run.fibres[t];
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
    Fibre& f = *run->fibres[run->current];
    leaveFibre(*run, f);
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
    // This host thread's fibres, kept for its next launch.
    thread_local BlockRun kept;
    BlockRun* outer = running;
    BlockRun& run = kept;
    if (barriers) {
        if (outer == &kept) {
            std::fprintf(stderr, "kxr_sim: a kernel with barriers launched from a kernel with barriers\n");
            std::abort();
        }
        run.body = &body;
        while (run.fibres.size() < threads) run.fibres.push_back(std::make_unique<Fibre>());
#ifdef KXR_FIBRES_TSAN
        run.sanitizerScheduler = __tsan_get_current_fiber();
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
    running = outer;
}

}  // namespace

void setThreadCount(unsigned threads) { hostThreads.store(threads > 0 ? threads : 1); }
unsigned threadCount() { return hostThreads.load(); }

namespace {

// The host threads that help run a launch's blocks. They are kept from launch to
// launch (a thread made for every launch costs more than many small kernels, the
// more so under the sanitizers), and live as long as the process. One launch at a
// time uses them; a launch made while they are busy (from another host thread)
// makes threads of its own.
class HelperPool {
public:
    // Runs task on `helpers` pool threads while the caller does its own share;
    // false when the pool is busy with another launch.
    bool run(unsigned helpers, const std::function<void()>& task) {
        std::unique_lock<std::mutex> owner(ownerMutex_, std::try_to_lock);
        if (!owner.owns_lock()) return false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (threads_ < helpers) {
                std::thread([this, index = threads_] { serve(index); }).detach();
                ++threads_;
            }
            task_ = &task;
            wanted_ = helpers;
            pending_ = helpers;
            ++generation_;
        }
        wake_.notify_all();
        task();
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0; });
        task_ = nullptr;
        return true;
    }

private:
    void serve(unsigned index) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (index >= wanted_) continue;
            const std::function<void()>* task = task_;
            lock.unlock();
            (*task)();
            lock.lock();
            if (--pending_ == 0) done_.notify_all();
        }
    }

    std::mutex ownerMutex_;  // held by the launch using the pool
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    unsigned threads_ = 0, wanted_ = 0, pending_ = 0;
    uint64_t generation_ = 0;
    const std::function<void()>* task_ = nullptr;
};

// Never destroyed: its threads wait on it until the process ends. A child process
// made by fork has none of them: it starts with a new, empty pool.
alignas(HelperPool) unsigned char helperPoolStorage[sizeof(HelperPool)];
HelperPool& helperPool = [] () -> HelperPool& {
    pthread_atfork(nullptr, nullptr, [] { new (helperPoolStorage) HelperPool; });
    return *new (helperPoolStorage) HelperPool;
}();

}  // namespace

void runGrid(dim3 grid, dim3 block, bool barriers, const std::function<void()>& body) {
    std::atomic<uint64_t> next{0};
    const uint64_t blocks = uint64_t(grid.x) * grid.y * grid.z;
    const unsigned helpers = unsigned(std::min<uint64_t>(hostThreads.load(), blocks)) - (blocks > 0 ? 1 : 0);
    const std::function<void()> share = [&] { runBlocks(grid, block, barriers, body, next); };
    if (helpers == 0) {
        share();
        return;
    }
    if (helperPool.run(helpers, share)) return;
    std::vector<std::thread> pool;
    for (unsigned h = 0; h < helpers; ++h) pool.emplace_back(share);
    share();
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
