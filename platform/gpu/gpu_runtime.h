// The handful of GPU runtime calls the engine makes, as an interface, so that the
// engine runs against the CUDA runtime on a machine with a GPU and against the
// simulated device (simulated_gpu.h) everywhere else.
//
// Calls mirror the CUDA runtime: results are error codes (0 success, values as
// the runtime's), and a failed call also leaves its error pending until
// lastError() takes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::gpu {

// Error codes the engine tests for (the runtime's own numbers).
enum GpuError : int {
    kSuccess = 0,
    kErrorInvalidValue = 1,
    kErrorMemoryAllocation = 2,
    kErrorInsufficientDriver = 35,
    kErrorNoDevice = 100,
    kErrorInvalidDevice = 101,
    kErrorInvalidSymbol = 13,
    kErrorLaunchFailure = 719,
};

enum class CopyKind { HostToHost = 0, HostToDevice = 1, DeviceToHost = 2, DeviceToDevice = 3, Default = 4 };

// Flags of hostAlloc and setDeviceFlags as the engine passes them.
constexpr unsigned kHostAllocPortable = 1;
constexpr unsigned kDeviceScheduleSpin = 1;

struct DeviceProperties {
    char name[256] = {};
    uint64_t totalGlobalMem = 0;
    int major = 0;
    int minor = 0;
    int warpSize = 32;
    int multiProcessorCount = 0;
    int canMapHostMemory = 0;
    int tccDriver = 0;
};

class Runtime {
public:
    virtual ~Runtime() = default;

    virtual int getDeviceCount(int* count) = 0;
    virtual int getDeviceProperties(DeviceProperties* properties, int device) = 0;
    virtual int setDevice(int device) = 0;
    virtual int setDeviceFlags(unsigned flags) = 0;

    virtual int malloc(void** pointer, size_t bytes) = 0;
    virtual int free(void* pointer) = 0;
    // Page-locked host memory.
    virtual int hostAlloc(void** pointer, size_t bytes, unsigned flags) = 0;
    virtual int freeHost(void* pointer) = 0;

    virtual int memcpy(void* target, const void* source, size_t bytes, CopyKind kind) = 0;
    virtual int memcpyAsync(void* target, const void* source, size_t bytes, CopyKind kind) = 0;
    virtual int memset(void* pointer, int value, size_t bytes) = 0;
    virtual int deviceSynchronize() = 0;

    // The pending error, cleared (lastError) or kept (peekError).
    virtual int lastError() = 0;
    virtual int peekError() = 0;
    virtual const char* errorText(int error) = 0;

    // Device address of a constant symbol of the kernel units.
    virtual int symbolAddress(void** pointer, const void* symbol) = 0;
};

// A runtime without any device: every query answers "insufficient driver".
Runtime& noDeviceRuntime();

// Text of the error codes above ("no error", "out of memory", ...).
const char* gpuErrorText(int error);

}  // namespace plat::gpu
