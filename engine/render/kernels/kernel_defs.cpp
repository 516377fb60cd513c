#include "engine/render/kernels/kernel_defs.h"

#include <ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

void runGrid(dim3 grid, dim3 block, bool barriers, const std::function<void()>& body) {
    gridDim = grid;
    blockDim = block;
    const unsigned threads = block.x * block.y * block.z;
    if (!barriers) {
        for (unsigned bz = 0; bz < grid.z; ++bz)
            for (unsigned by = 0; by < grid.y; ++by)
                for (unsigned bx = 0; bx < grid.x; ++bx) {
                    blockIdx = dim3(bx, by, bz);
                    for (unsigned t = 0; t < threads; ++t) {
                        threadIdx = threadOf(t, block);
                        body();
                    }
                }
        return;
    }
    BlockRun run;
    run.body = &body;
    run.fibres.resize(threads);
    for (Fibre& f : run.fibres) f.stack.reset(new char[kFibreStackBytes]);
    BlockRun* outer = running;
    running = &run;
    for (unsigned bz = 0; bz < grid.z; ++bz)
        for (unsigned by = 0; by < grid.y; ++by)
            for (unsigned bx = 0; bx < grid.x; ++bx) {
                blockIdx = dim3(bx, by, bz);
                runBlockFibres(run, block);
            }
    running = outer;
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
