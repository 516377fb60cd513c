#include <cub/cub.cuh>
#include <cuda_runtime.h>

#include "engine/render/kernels/render_kernels.cuh"
#include "engine/render/kernels/gaussian_launchers.h"
#include "engine/render/kernels/render_kernels.h"

#define KXR_LAUNCH(grid, block, kernel, ...)      \
    do {                                          \
        kernel<<<grid, block>>>(__VA_ARGS__);     \
        cudaDeviceSynchronize();                  \
    } while (0)
#define KXR_LAUNCH_SYNCED KXR_LAUNCH
#define KXR_LAUNCH_ASYNC(grid, block, kernel, ...) kernel<<<grid, block>>>(__VA_ARGS__)

// The status of the last launch once the device is done with it.
static int kxrLaunchStatus() {
    const cudaError_t done = cudaDeviceSynchronize(), launched = cudaGetLastError();
    return int(done != cudaSuccess ? done : launched);
}
#define KXR_STATUS() kxrLaunchStatus()

namespace kxr_gpu {
#include "engine/render/kernels/render_launchers.inc"
#include "engine/render/kernels/gaussian_launchers.inc"
}  // namespace kxr_gpu
