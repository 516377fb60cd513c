/*
 * Builds the shared launcher sources inside kxr_sim, after defining the launch macros they use as
 * calls of launch and launchSynced.
 */
#include "engine/render/kernels/render_kernels.cuh"
#include "engine/render/kernels/gaussian_launchers.h"
#include "engine/render/kernels/render_kernels.h"
#include "engine/render/kernels/sim_cub.h"

// __VA_OPT__ leaves out the comma when a kernel takes no arguments.
#define KXR_LAUNCH(grid, block, kernel, ...) launch(grid, block, kernel __VA_OPT__(, ) __VA_ARGS__)
#define KXR_LAUNCH_SYNCED(grid, block, kernel, ...) launchSynced(grid, block, kernel, __VA_ARGS__)
#define KXR_LAUNCH_ASYNC KXR_LAUNCH

#define KXR_STATUS() 0

namespace kxr_sim {
#include "engine/render/kernels/render_launchers.inc"
#include "engine/render/kernels/gaussian_launchers.inc"
}  // namespace kxr_sim
