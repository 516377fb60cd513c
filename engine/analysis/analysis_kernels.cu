#include <cuda_runtime.h>

#include "engine/analysis/analysis_kernels.cuh"
#include "engine/analysis/analysis_kernels.h"

#define KXR_LAUNCH(grid, block, kernel, ...) kernel<<<grid, block>>>(__VA_ARGS__)
#define KXR_LAUNCH_SYNCED(grid, block, kernel, ...) kernel<<<grid, block>>>(__VA_ARGS__)

namespace kxr_gpu {
#include "engine/analysis/analysis_launchers.inc"
}  // namespace kxr_gpu
