// The GPU runtime the engine talks to: the CUDA runtime when the library was built
// with CUDA, the simulated device when KXR_SIMULATED_GPU is set (or a test chose
// one), else a runtime without devices.
#pragma once

#include "platform/gpu/gpu_runtime.h"

namespace kxr {

// The runtime in use. kxrInit re-reads the choice (selectGpuRuntime) before it
// probes the device, so the choice holds from one start-up to its shutdown.
plat::gpu::Runtime& gpu();

// Chooses the runtime: a test's choice first, then KXR_SIMULATED_GPU (a simulated
// device configured from its text), then CUDA, then none.
void selectGpuRuntime();
// The library's start (kxrDllInit): no runtime is chosen, as at load, so the next
// use chooses again from what the process holds then.
void forgetGpuRuntimeChoice();

// Tests: use this runtime until called again with null (which returns to the
// environment's choice). The runtime must outlive its use by the engine.
void useGpuRuntime(plat::gpu::Runtime* runtime);

// The pending error code of the runtime (0 none), cleared.
int takePendingGpuError();

#ifdef KXR_HAVE_CUDA
plat::gpu::Runtime& cudaRuntime();
#endif

}  // namespace kxr
