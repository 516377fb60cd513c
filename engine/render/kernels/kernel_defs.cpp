#include "engine/base/kernel_defs.h"

#include <ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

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
};

// The block whose fibres run on this thread, and the fibre running.
struct BlockRun {
    ucontext_t scheduler;
    std::vector<Fibre> fibres;
    size_t current = 0;
    const std::function<void()>* body = nullptr;
};

thread_local BlockRun* running = nullptr;

void fibreMain() {
    BlockRun& run = *running;
    (*run.body)();
    run.fibres[run.current].done = true;
    // Returning resumes uc_link, the scheduler.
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
            swapcontext(&run.scheduler, &f.context);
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
    swapcontext(&f.context, &run->scheduler);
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
