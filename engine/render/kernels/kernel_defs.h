// Kernel sources are written once and compiled twice: by nvcc for the GPU, and as
// plain C++ for the simulated device that runs the same code on the CPU.
//
// A kernel family lives in three files:
//   foo_kernels.cuh     the kernels, inside namespace KXR_KERNEL_NS, using only what
//                       this header provides (threadIdx, blockIdx, blockDim, gridDim);
//   foo_kernels.cu      includes the .cuh and holds the GPU launchers (nvcc only);
//   foo_kernels_sim.cpp includes the .cuh and holds the launchers for the simulated device.
// The two builds of a kernel live in different namespaces (kxr_gpu and kxr_sim), so
// both can be linked into one library.
#pragma once

#include <cstdint>

#if defined(__CUDACC__)

#define KXR_KERNEL_NS kxr_gpu
#define KXR_KERNEL __global__
#define KXR_DEVICE __device__
#define KXR_HOST_DEVICE __host__ __device__

#else

#define KXR_KERNEL_NS kxr_sim
#define KXR_KERNEL
#define KXR_DEVICE
#define KXR_HOST_DEVICE

namespace kxr_sim {

struct dim3 {
    unsigned x, y, z;
    constexpr dim3(unsigned x_ = 1, unsigned y_ = 1, unsigned z_ = 1) : x(x_), y(y_), z(z_) {}
};

// The built-in index variables of the thread that the simulation is running.
extern thread_local dim3 threadIdx;
extern thread_local dim3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;

// Runs every thread of every block of a launch, one after the other, on the
// calling thread. Kernels that synchronise inside a block need more than this.
template <typename Kernel, typename... Args>
void launch(dim3 grid, dim3 block, Kernel kernel, Args... args) {
    gridDim = grid;
    blockDim = block;
    for (unsigned bz = 0; bz < grid.z; ++bz)
        for (unsigned by = 0; by < grid.y; ++by)
            for (unsigned bx = 0; bx < grid.x; ++bx) {
                blockIdx = dim3(bx, by, bz);
                for (unsigned tz = 0; tz < block.z; ++tz)
                    for (unsigned ty = 0; ty < block.y; ++ty)
                        for (unsigned tx = 0; tx < block.x; ++tx) {
                            threadIdx = dim3(tx, ty, tz);
                            kernel(args...);
                        }
            }
}

}  // namespace kxr_sim

#endif
