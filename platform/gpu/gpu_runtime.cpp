/*
 * Supplies the error texts shared by the runtimes and a runtime for machines without a device.
 * That runtime keeps no data: its calls refuse with one fixed code and clear the outputs they are
 * given, so start-up code can run its normal path and find no GPU.
 */
#include "platform/gpu/gpu_runtime.h"

namespace plat::gpu {

// The texts are literals, so the caller never frees them. Codes outside the GpuError list fall to
// the default.
const char* gpuErrorText(int error) {
    switch (error) {
        case kSuccess: return "no error";
        case kErrorInvalidValue: return "invalid argument";
        case kErrorMemoryAllocation: return "out of memory";
        case kErrorInvalidSymbol: return "invalid device symbol";
        case kErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
        case kErrorNoDevice: return "no CUDA-capable device is detected";
        case kErrorInvalidDevice: return "invalid device ordinal";
        case kErrorLaunchFailure: return "unspecified launch failure";
        default: return "unknown error";
    }
}

namespace {

class NoDeviceRuntime final : public Runtime {
public:
    int getDeviceCount(int* count) override {
        // The count is cleared as well, so a caller that looks only at the number sees no devices.
        if (count) *count = 0;
        return kErrorInsufficientDriver;
    }
    int getDeviceProperties(DeviceProperties*, int) override { return kErrorInsufficientDriver; }
    int setDevice(int) override { return kErrorInsufficientDriver; }
    int setDeviceFlags(unsigned) override { return kErrorInsufficientDriver; }
    int malloc(void** pointer, size_t) override {
        // A caller that skips the result code then holds null instead of an old address.
        if (pointer) *pointer = nullptr;
        return kErrorInsufficientDriver;
    }
    int free(void*) override { return kErrorInsufficientDriver; }
    int hostAlloc(void** pointer, size_t, unsigned) override {
        if (pointer) *pointer = nullptr;
        return kErrorInsufficientDriver;
    }
    int freeHost(void*) override { return kErrorInsufficientDriver; }
    int memcpy(void*, const void*, size_t, CopyKind) override { return kErrorInsufficientDriver; }
    int memcpyAsync(void*, const void*, size_t, CopyKind) override { return kErrorInsufficientDriver; }
    int memset(void*, int, size_t) override { return kErrorInsufficientDriver; }
    int deviceSynchronize() override { return kErrorInsufficientDriver; }
    int lastError() override { return kSuccess; }
    int peekError() override { return kSuccess; }
    const char* errorText(int error) override { return gpuErrorText(error); }
    int symbolAddress(void** pointer, const void*) override {
        if (pointer) *pointer = nullptr;
        return kErrorInsufficientDriver;
    }
};

}  // namespace

Runtime& noDeviceRuntime() {
    // Built on the first call and shared by later ones; the language makes that first construction
    // thread-safe.
    static NoDeviceRuntime runtime;
    return runtime;
}

}  // namespace plat::gpu
