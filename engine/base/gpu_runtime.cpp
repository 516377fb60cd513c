/*
 * Holds the current GPU runtime as an atomic pointer that is filled on first use and cleared to
 * force a new choice. A test's runtime is kept in a second pointer, so it survives
 * forgetGpuRuntimeChoice and wins again at the next selection. References from gpu() should not be
 * kept across a selection, because choosing the simulated device anew destroys the previous one.
 */
#include "engine/base/gpu_runtime.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#include "engine/base/engine_log.h"
#include "platform/gpu/simulated_gpu.h"

namespace kxr {

namespace {

std::atomic<plat::gpu::Runtime*> chosen{nullptr};
std::atomic<plat::gpu::Runtime*> testChoice{nullptr};

plat::gpu::Runtime& environmentChoice() {
    if (const char* text = std::getenv("KXR_SIMULATED_GPU")) {
        static std::unique_ptr<plat::gpu::SimulatedGpu> simulated;
        plat::gpu::SimulatedGpuConfig config;
        if (!plat::gpu::parseSimulatedGpuConfig(text, config))
            logPrintf("KXR_SIMULATED_GPU: cannot read \"%s\", using the default simulated device\n", text);
        // A fresh device per start-up: the previous one is no longer in use
        // once kxrFree has run.
        simulated = std::make_unique<plat::gpu::SimulatedGpu>(config);
        return *simulated;
    }
#ifdef KXR_HAVE_CUDA
    return cudaRuntime();
#else
    return plat::gpu::noDeviceRuntime();
#endif
}

}  // namespace

plat::gpu::Runtime& gpu() {
    // Null means nothing is chosen yet; selectGpuRuntime always stores a runtime, so the second
    // load finds one.
    plat::gpu::Runtime* runtime = chosen.load();
    if (!runtime) {
        selectGpuRuntime();
        runtime = chosen.load();
    }
    return *runtime;
}

void selectGpuRuntime() {
    plat::gpu::Runtime* test = testChoice.load();
    chosen.store(test ? test : &environmentChoice());
}

void forgetGpuRuntimeChoice() { chosen.store(nullptr); }

void useGpuRuntime(plat::gpu::Runtime* runtime) {
    testChoice.store(runtime);
    // Drops the current choice so that the next gpu() call picks up the test's runtime, or the
    // environment's when null was given.
    chosen.store(nullptr);
}

int takePendingGpuError() { return gpu().lastError(); }

}  // namespace kxr
