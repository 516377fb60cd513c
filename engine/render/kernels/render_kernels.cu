#include <cuda_runtime.h>

#include "engine/render/kernels/render_kernels.cuh"
#include "engine/render/kernels/render_kernels.h"

#define KXR_LAUNCH(grid, block, kernel, ...)      \
    do {                                          \
        kernel<<<grid, block>>>(__VA_ARGS__);     \
        cudaDeviceSynchronize();                  \
    } while (0)
#define KXR_LAUNCH_SYNCED KXR_LAUNCH
#define KXR_LAUNCH_ASYNC(grid, block, kernel, ...) kernel<<<grid, block>>>(__VA_ARGS__)

namespace kxr_gpu {
#include "engine/render/kernels/render_launchers.inc"
}  // namespace kxr_gpu
