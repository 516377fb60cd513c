// The GPU runtime over the CUDA runtime library (built only with CUDA).
#ifdef KXR_HAVE_CUDA

#include <cuda_runtime.h>

#include <cstdio>
#include <cstring>

#include "engine/base/gpu_runtime.h"

namespace kxr {

namespace {

// Translates the engine's copy direction into CUDA's; any other value falls to cudaMemcpyDefault,
// where CUDA infers the direction from the pointers.
cudaMemcpyKind cudaKind(plat::gpu::CopyKind kind) {
    switch (kind) {
        case plat::gpu::CopyKind::HostToHost: return cudaMemcpyHostToHost;
        case plat::gpu::CopyKind::HostToDevice: return cudaMemcpyHostToDevice;
        case plat::gpu::CopyKind::DeviceToHost: return cudaMemcpyDeviceToHost;
        case plat::gpu::CopyKind::DeviceToDevice: return cudaMemcpyDeviceToDevice;
        default: return cudaMemcpyDefault;
    }
}

// Forwards each call to the CUDA runtime and hands the cudaError_t back as a plain int, 0 being
// cudaSuccess, so that callers need no CUDA header. It keeps no state of its own: the selected
// device and the pending error live in CUDA.
class CudaRuntime final : public plat::gpu::Runtime {
public:
    int getDeviceCount(int* count) override { return int(cudaGetDeviceCount(count)); }
    int getDeviceProperties(plat::gpu::DeviceProperties* out, int device) override {
        cudaDeviceProp p{};
        const cudaError_t error = cudaGetDeviceProperties(&p, device);
        // On failure the caller's record is left as it was; it is reset and filled only after the
        // query succeeded.
        if (error != cudaSuccess) return int(error);
        *out = plat::gpu::DeviceProperties{};
        // Cuts a name too long for the field and still ends it with a zero.
        std::snprintf(out->name, sizeof(out->name), "%s", p.name);
        out->totalGlobalMem = uint64_t(p.totalGlobalMem);
        out->major = p.major;
        out->minor = p.minor;
        out->warpSize = p.warpSize;
        out->multiProcessorCount = p.multiProcessorCount;
        out->canMapHostMemory = p.canMapHostMemory;
        out->tccDriver = p.tccDriver;
        return 0;
    }
    // CUDA keeps the current device per host thread, so each thread that needs a particular device
    // selects it itself.
    int setDevice(int device) override { return int(cudaSetDevice(device)); }
    int setDeviceFlags(unsigned flags) override { return int(cudaSetDeviceFlags(flags)); }
    int malloc(void** pointer, size_t bytes) override { return int(cudaMalloc(pointer, bytes)); }
    int free(void* pointer) override { return int(cudaFree(pointer)); }
    // Page-locked host memory, which must go back through freeHost and not through free, the
    // counterpart of malloc.
    int hostAlloc(void** pointer, size_t bytes, unsigned flags) override {
        return int(cudaHostAlloc(pointer, bytes, flags));
    }
    int freeHost(void* pointer) override { return int(cudaFreeHost(pointer)); }
    int memcpy(void* target, const void* source, size_t bytes, plat::gpu::CopyKind kind) override {
        return int(cudaMemcpy(target, source, bytes, cudaKind(kind)));
    }
    // May return before the copy is done, so both buffers must stay valid and the source unchanged
    // until a synchronisation; an error of the transfer itself can surface in a later call.
    int memcpyAsync(void* target, const void* source, size_t bytes, plat::gpu::CopyKind kind) override {
        return int(cudaMemcpyAsync(target, source, bytes, cudaKind(kind)));
    }
    int memset(void* pointer, int value, size_t bytes) override { return int(cudaMemset(pointer, value, bytes)); }
    int deviceSynchronize() override { return int(cudaDeviceSynchronize()); }
    // Reading the code this way also resets it to success, while peekError leaves it pending for
    // the next reader.
    int lastError() override { return int(cudaGetLastError()); }
    int peekError() override { return int(cudaPeekAtLastError()); }
    const char* errorText(int error) override { return cudaGetErrorString(cudaError_t(error)); }
    int symbolAddress(void** pointer, const void* symbol) override {
        return int(cudaGetSymbolAddress(pointer, symbol));
    }
};

}  // namespace

// Built on first use and shared by all callers; having no members, it needs no set-up order.
plat::gpu::Runtime& cudaRuntime() {
    static CudaRuntime runtime;
    return runtime;
}

}  // namespace kxr

#endif  // KXR_HAVE_CUDA
