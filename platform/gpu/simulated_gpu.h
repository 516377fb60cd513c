// A simulated GPU: device memory is host memory, the properties are what a test
// sets, and chosen calls fail on demand, so that the GPU branches of the engine
// (start-up arithmetic, allocation and copy failures, later the kernels through
// their simulated launchers) run on machines without a GPU.
//
// Selected by the engine when the environment variable KXR_SIMULATED_GPU is set
// (see parseSimulatedGpuConfig) or by a test through kxr::useGpuRuntime.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/gpu/gpu_runtime.h"

namespace plat::gpu {

struct SimulatedGpuConfig {
    int deviceCount = 1;
    uint64_t totalMemory = 8000000000ull;  // bytes
    int major = 8;
    int minor = 6;
    int warpSize = 32;
    int multiProcessorCount = 40;
    bool canMapHostMemory = true;
    bool tccDriver = false;
    bool failDeviceCount = false;  // getDeviceCount answers "insufficient driver"
    // The nth call (1 = the first) of a kind fails; 0 = never.
    int failDeviceAlloc = 0;  // malloc
    int failHostAlloc = 0;    // hostAlloc
    int failCopy = 0;         // memcpy and memcpyAsync
    int hostThreads = 1;      // host threads that run the blocks of a kernel launch
};

// Reads "key=value" pairs separated by commas or blanks: devices, memory_mb
// (units of 1,000,000 bytes), cc (major.minor), warp, maphost (0/1), tcc (0/1),
// nodriver (0/1), fail_alloc, fail_hostalloc, fail_copy, threads (host threads of
// the kernel launches, 1 to 256). Unknown keys and bad
// values make it return false (the config is then left as it was).
bool parseSimulatedGpuConfig(const std::string& text, SimulatedGpuConfig& config);

class SimulatedGpu final : public Runtime {
public:
    explicit SimulatedGpu(const SimulatedGpuConfig& config = {});
    ~SimulatedGpu() override;

    const SimulatedGpuConfig& config() const { return config_; }
    // Device bytes and blocks currently allocated, and page-locked blocks.
    uint64_t deviceBytesInUse() const;
    int deviceBlocksInUse() const;
    int hostBlocksInUse() const;
    int currentDevice() const;
    unsigned deviceFlags() const;

    int getDeviceCount(int* count) override;
    int getDeviceProperties(DeviceProperties* properties, int device) override;
    int setDevice(int device) override;
    int setDeviceFlags(unsigned flags) override;
    int malloc(void** pointer, size_t bytes) override;
    int free(void* pointer) override;
    int hostAlloc(void** pointer, size_t bytes, unsigned flags) override;
    int freeHost(void* pointer) override;
    int memcpy(void* target, const void* source, size_t bytes, CopyKind kind) override;
    int memcpyAsync(void* target, const void* source, size_t bytes, CopyKind kind) override;
    int memset(void* pointer, int value, size_t bytes) override;
    int deviceSynchronize() override;
    int lastError() override;
    int peekError() override;
    const char* errorText(int error) override;
    int symbolAddress(void** pointer, const void* symbol) override;

private:
    int fail(int error);  // records the error as pending and returns it
    bool countedFailure(int& calls, int failAt);

    SimulatedGpuConfig config_;
    mutable std::mutex mutex_;
    std::map<void*, size_t> deviceBlocks_;
    std::map<void*, size_t> hostBlocks_;
    uint64_t deviceBytes_ = 0;
    int deviceAllocCalls_ = 0;
    int hostAllocCalls_ = 0;
    int copyCalls_ = 0;
    int pendingError_ = kSuccess;
    int device_ = 0;
    unsigned flags_ = 0;
};

}  // namespace plat::gpu
