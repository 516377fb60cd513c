#include "engine/render/kernels/render_kernels.cuh"
#include "engine/render/kernels/render_kernels.h"

#define KXR_LAUNCH(grid, block, kernel, ...) launch(grid, block, kernel, __VA_ARGS__)
#define KXR_LAUNCH_SYNCED(grid, block, kernel, ...) launchSynced(grid, block, kernel, __VA_ARGS__)
#define KXR_LAUNCH_ASYNC KXR_LAUNCH

namespace kxr_sim {
#include "engine/render/kernels/render_launchers.inc"
}  // namespace kxr_sim
