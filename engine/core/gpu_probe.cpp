/*
 * Answers device queries through the CUDA runtime, or with 0 when KXR_HAVE_CUDA is not defined, so
 * callers need no build check.
 */
#include "engine/core/gpu_probe.h"

#ifdef KXR_HAVE_CUDA
#include <cuda_runtime.h>
#endif

namespace kxr {

int usableDeviceCount() {
#ifdef KXR_HAVE_CUDA
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) {
        cudaGetLastError();  // clear the sticky "no device" error
        return 0;
    }
    return count;
#else
    return 0;
#endif
}

uint64_t deviceTotalMemory(unsigned device) {
#ifdef KXR_HAVE_CUDA
    cudaDeviceProp properties{};
    if (cudaGetDeviceProperties(&properties, int(device)) != cudaSuccess) {
        // Resets the stored error so that a later check does not report this one.
        cudaGetLastError();
        return 0;
    }
    return uint64_t(properties.totalGlobalMem);
#else
    (void)device;
    return 0;
#endif
}

}  // namespace kxr
