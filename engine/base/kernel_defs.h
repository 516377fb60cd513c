// Kernel sources are written once and compiled twice: by nvcc for the GPU, and as
// plain C++ for the simulated device that runs the same code on the CPU.
//
// A kernel family lives in three files:
//   foo_kernels.cuh     the kernels, inside namespace KXR_KERNEL_NS, using only what
//                       this header provides (threadIdx, blockIdx, blockDim, gridDim,
//                       KXR_SHARED, __syncthreads, the atomic functions);
//   foo_kernels.cu      includes the .cuh and holds the GPU launchers (nvcc only);
//   foo_kernels_sim.cpp includes the .cuh and holds the launchers for the simulated device.
// The two builds of a kernel live in different namespaces (kxr_gpu and kxr_sim), so
// both can be linked into one library.
//
// The simulated device runs a launch block after block on the calling thread, or
// shares its blocks out over a few host threads (setThreadCount).
// Kernels without block barriers run thread after thread (launch). Kernels that
// meet at __syncthreads run every thread of a block as a fibre of its own
// (launchSynced): the block's fibres take turns, each running until its next
// barrier, so every thread reaches a barrier before any passes it, as on the GPU.
// Shared memory (KXR_SHARED) is thread-local storage: one copy per block in flight.
//
// The helper threads are a pool kept for the process (a launch from another host thread
// while it is busy makes threads of its own; a forked child starts with an empty pool).
// A fibre ends by switching back to its scheduler, never by returning, and every switch
// is told to AddressSanitizer and ThreadSanitizer. A kernel reads a word that other
// threads change through atomicRead.
#pragma once

#include <cstdint>

#if defined(__CUDACC__)

#define KXR_KERNEL_NS kxr_gpu
#define KXR_KERNEL __global__
#define KXR_DEVICE __device__
#define KXR_HOST_DEVICE __host__ __device__
#define KXR_SHARED __shared__
#define KXR_CONSTANT __constant__

// A word that other threads change with the atomic functions, read as it stands.
template <typename T>
__device__ inline T atomicRead(const T* address) {
    return *reinterpret_cast<const volatile T*>(address);
}

#else

#include <functional>

#define KXR_KERNEL_NS kxr_sim
#define KXR_KERNEL
#define KXR_DEVICE
#define KXR_HOST_DEVICE
#define KXR_SHARED static thread_local
#define KXR_CONSTANT

namespace kxr_sim {

struct dim3 {
    unsigned x, y, z;
    constexpr dim3(unsigned x_ = 1, unsigned y_ = 1, unsigned z_ = 1) : x(x_), y(y_), z(z_) {}
};

// The built-in index variables of the thread that the simulation is running.
// (constinit: initialised before any use, so a read is a plain thread-local access
// with no initialisation wrapper in between.)
extern constinit thread_local dim3 threadIdx;
extern constinit thread_local dim3 blockIdx;
extern constinit thread_local dim3 blockDim;
extern constinit thread_local dim3 gridDim;

// The block barrier. Only kernels run by launchSynced may call it; elsewhere it
// ends the program (a kernel that needs barriers was launched without them).
void syncThreads();

// Runs body once per thread of every block of the grid; with barriers, each
// block's threads as fibres that meet at syncThreads. The blocks are shared out
// over the simulated device's host threads (setThreadCount; 1 = the caller alone).
void runGrid(dim3 grid, dim3 block, bool barriers, const std::function<void()>& body);

// Host threads that run the blocks of a launch (at least 1).
void setThreadCount(unsigned threads);
unsigned threadCount();

// Runs every thread of every block of a launch, one after the other.
template <typename Kernel, typename... Args>
void launch(dim3 grid, dim3 block, Kernel kernel, Args... args) {
    runGrid(grid, block, false, [&] { kernel(args...); });
}

// The same for kernels whose threads meet at block barriers.
template <typename Kernel, typename... Args>
void launchSynced(dim3 grid, dim3 block, Kernel kernel, Args... args) {
    runGrid(grid, block, true, [&] { kernel(args...); });
}

// The atomic functions of the device (each returns the old value).
unsigned atomicAdd(unsigned* address, unsigned value);
int atomicAdd(int* address, int value);
unsigned long long atomicAdd(unsigned long long* address, unsigned long long value);
unsigned atomicMin(unsigned* address, unsigned value);
int atomicMin(int* address, int value);
unsigned long long atomicMin(unsigned long long* address, unsigned long long value);
unsigned atomicMax(unsigned* address, unsigned value);
int atomicMax(int* address, int value);
unsigned long long atomicMax(unsigned long long* address, unsigned long long value);
unsigned atomicCAS(unsigned* address, unsigned compare, unsigned value);
unsigned long long atomicCAS(unsigned long long* address, unsigned long long compare, unsigned long long value);
unsigned atomicExch(unsigned* address, unsigned value);

// A word that other threads change with the atomic functions, read as it stands:
// on the host a relaxed atomic load, since a plain read would race with them.
template <typename T>
inline T atomicRead(const T* address) {
    return __atomic_load_n(address, __ATOMIC_RELAXED);
}

}  // namespace kxr_sim

#define __syncthreads() ::kxr_sim::syncThreads()

#endif
