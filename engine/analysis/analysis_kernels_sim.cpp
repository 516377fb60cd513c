/*
 * Compiles the shared launcher bodies into namespace kxr_sim, with the launch macros mapped to
 * plain launch and launchSynced calls.
 */
#include "engine/analysis/analysis_kernels.cuh"
#include "engine/analysis/analysis_kernels.h"

#define KXR_LAUNCH(grid, block, kernel, ...) launch(grid, block, kernel, __VA_ARGS__)
#define KXR_LAUNCH_SYNCED(grid, block, kernel, ...) launchSynced(grid, block, kernel, __VA_ARGS__)

namespace kxr_sim {
#include "engine/analysis/analysis_launchers.inc"
}  // namespace kxr_sim
