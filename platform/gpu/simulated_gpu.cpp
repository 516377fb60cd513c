/*
 * Plays the part of a GPU runtime in host memory, with limits and failures taken from a settings
 * text or struct. Allocations are entered in maps, which later validate frees and supply the byte
 * and block counts. Failing calls go through fail, which leaves the code pending until lastError
 * takes it. One mutex guards the bookkeeping, and because it is not recursive, a method that holds
 * it must not call another that locks.
 */
#include "platform/gpu/simulated_gpu.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace plat::gpu {

namespace {

// Accepts a number only if it fills the whole text: for "12x" strtoll stops at the x and the
// result is false. Empty text needs its own check, since there the end pointer would already be at
// the terminator and it would pass as 0.
bool parseInt(const std::string& text, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 10);
    return end && *end == 0;
}

}  // namespace

bool parseSimulatedGpuConfig(const std::string& text, SimulatedGpuConfig& config) {
    // Work is done on a copy that starts from the caller's values, so keys that are not named keep
    // them and an error halfway changes nothing.
    SimulatedGpuConfig parsed = config;
    std::string spaced = text;
    // Once separators are blanks, the stream extraction skips runs of them, so ", " produces no
    // empty item.
    for (char& c : spaced) {
        if (c == ',' || c == ';') c = ' ';
    }
    std::istringstream items(spaced);
    std::string item;
    while (items >> item) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        long long n = 0;
        // Handled before the general number check, which would refuse the dot: "1.3" splits into
        // major 1 and minor 3, while "8" has no dot and fails.
        if (key == "cc") {
            const size_t dot = value.find('.');
            long long major = 0, minor = 0;
            if (dot == std::string::npos || !parseInt(value.substr(0, dot), major) ||
                !parseInt(value.substr(dot + 1), minor))
                return false;
            parsed.major = int(major);
            parsed.minor = int(minor);
            continue;
        }
        if (!parseInt(value, n) || n < 0) return false;
        // memory_mb counts decimal megabytes, so 1501 gives 1501000000 bytes. The thread count is
        // clamped rather than refused: 0 becomes 1 and 1000 becomes 256.
        if (key == "devices") parsed.deviceCount = int(n);
        else if (key == "memory_mb") parsed.totalMemory = uint64_t(n) * 1000000ull;
        else if (key == "warp") parsed.warpSize = int(n);
        else if (key == "threads") parsed.hostThreads = int(n > 0 ? (n < 256 ? n : 256) : 1);
        else if (key == "maphost") parsed.canMapHostMemory = n != 0;
        else if (key == "tcc") parsed.tccDriver = n != 0;
        else if (key == "nodriver") parsed.failDeviceCount = n != 0;
        else if (key == "fail_alloc") parsed.failDeviceAlloc = int(n);
        else if (key == "fail_hostalloc") parsed.failHostAlloc = int(n);
        else if (key == "fail_copy") parsed.failCopy = int(n);
        else return false;
    }
    config = parsed;
    return true;
}

SimulatedGpu::SimulatedGpu(const SimulatedGpuConfig& config) : config_(config) {}

// Blocks still live are released here, so addresses handed out by malloc and hostAlloc must not be
// used after the object is gone.
SimulatedGpu::~SimulatedGpu() {
    for (auto& [block, bytes] : deviceBlocks_) std::free(block);
    for (auto& [block, bytes] : hostBlocks_) std::free(block);
}

uint64_t SimulatedGpu::deviceBytesInUse() const {
    std::lock_guard lock(mutex_);
    return deviceBytes_;
}
int SimulatedGpu::deviceBlocksInUse() const {
    std::lock_guard lock(mutex_);
    return int(deviceBlocks_.size());
}
int SimulatedGpu::hostBlocksInUse() const {
    std::lock_guard lock(mutex_);
    return int(hostBlocks_.size());
}
int SimulatedGpu::currentDevice() const {
    std::lock_guard lock(mutex_);
    return device_;
}
unsigned SimulatedGpu::deviceFlags() const {
    std::lock_guard lock(mutex_);
    return flags_;
}

// The caller must hold the mutex. A newer error replaces an older one, and successful calls leave
// the pending code alone.
int SimulatedGpu::fail(int error) {
    pendingError_ = error;
    return error;
}

// Compares for equality, so exactly one call fails: with failAt 2 the first succeeds, the second
// fails and the third succeeds again. The caller must hold the mutex, as the counter is shared.
bool SimulatedGpu::countedFailure(int& calls, int failAt) {
    ++calls;
    return failAt > 0 && calls == failAt;
}

int SimulatedGpu::getDeviceCount(int* count) {
    std::lock_guard lock(mutex_);
    if (config_.failDeviceCount || config_.deviceCount <= 0) {
        if (count) *count = 0;
        // A missing driver and a driver without devices give different codes; the driver setting
        // wins if both apply.
        return fail(config_.failDeviceCount ? kErrorInsufficientDriver : kErrorNoDevice);
    }
    if (count) *count = config_.deviceCount;
    return kSuccess;
}

int SimulatedGpu::getDeviceProperties(DeviceProperties* properties, int device) {
    std::lock_guard lock(mutex_);
    if (!properties) return fail(kErrorInvalidValue);
    if (device < 0 || device >= config_.deviceCount) return fail(kErrorInvalidDevice);
    *properties = DeviceProperties{};
    // The struct was just zeroed and one byte is held back, so the name stays terminated.
    std::strncpy(properties->name, "Simulated GPU", sizeof(properties->name) - 1);
    properties->totalGlobalMem = config_.totalMemory;
    properties->major = config_.major;
    properties->minor = config_.minor;
    properties->warpSize = config_.warpSize;
    properties->multiProcessorCount = config_.multiProcessorCount;
    properties->canMapHostMemory = config_.canMapHostMemory ? 1 : 0;
    properties->tccDriver = config_.tccDriver ? 1 : 0;
    return kSuccess;
}

int SimulatedGpu::setDevice(int device) {
    std::lock_guard lock(mutex_);
    if (device < 0 || device >= config_.deviceCount) return fail(kErrorInvalidDevice);
    // Set only after the range check, so a refused number keeps the previous device.
    device_ = device;
    return kSuccess;
}

int SimulatedGpu::setDeviceFlags(unsigned flags) {
    std::lock_guard lock(mutex_);
    flags_ = flags;
    return kSuccess;
}

int SimulatedGpu::malloc(void** pointer, size_t bytes) {
    std::lock_guard lock(mutex_);
    if (!pointer) return fail(kErrorInvalidValue);
    *pointer = nullptr;
    // The counter runs first, so calls refused for lack of memory count too. deviceBytes_ never
    // exceeds totalMemory, so the subtraction cannot wrap, whereas adding a huge request might.
    // With 600 of 1000 in use, 400 remain.
    if (countedFailure(deviceAllocCalls_, config_.failDeviceAlloc) || bytes > config_.totalMemory - deviceBytes_)
        return fail(kErrorMemoryAllocation);
    // A request for 0 bytes still gets a real address, since null means failure, but it is charged
    // as 0.
    void* block = std::calloc(1, bytes ? bytes : 1);
    if (!block) return fail(kErrorMemoryAllocation);
    deviceBlocks_[block] = bytes;
    deviceBytes_ += bytes;
    *pointer = block;
    return kSuccess;
}

int SimulatedGpu::free(void* pointer) {
    std::lock_guard lock(mutex_);
    if (!pointer) return kSuccess;
    // Only the exact start of a live device block is accepted. A second free or a pointer from
    // hostAlloc is reported without touching the heap.
    auto it = deviceBlocks_.find(pointer);
    if (it == deviceBlocks_.end()) return fail(kErrorInvalidValue);
    // The size must be read before the entry is erased.
    deviceBytes_ -= it->second;
    std::free(it->first);
    deviceBlocks_.erase(it);
    return kSuccess;
}

int SimulatedGpu::hostAlloc(void** pointer, size_t bytes, unsigned) {
    std::lock_guard lock(mutex_);
    if (!pointer) return fail(kErrorInvalidValue);
    *pointer = nullptr;
    // Host blocks have their own counter and map and are not charged against device memory.
    if (countedFailure(hostAllocCalls_, config_.failHostAlloc)) return fail(kErrorMemoryAllocation);
    void* block = std::calloc(1, bytes ? bytes : 1);
    if (!block) return fail(kErrorMemoryAllocation);
    hostBlocks_[block] = bytes;
    *pointer = block;
    return kSuccess;
}

int SimulatedGpu::freeHost(void* pointer) {
    std::lock_guard lock(mutex_);
    if (!pointer) return kSuccess;
    auto it = hostBlocks_.find(pointer);
    if (it == hostBlocks_.end()) return fail(kErrorInvalidValue);
    std::free(it->first);
    hostBlocks_.erase(it);
    return kSuccess;
}

int SimulatedGpu::memcpy(void* target, const void* source, size_t bytes, CopyKind) {
    std::lock_guard lock(mutex_);
    // Copies count before their arguments are checked, so a call with bad pointers also uses up a
    // number.
    if (countedFailure(copyCalls_, config_.failCopy)) return fail(kErrorLaunchFailure);
    if (bytes && (!target || !source)) return fail(kErrorInvalidValue);
    // Both sides are host memory and may overlap, which memmove allows. The direction of the copy
    // makes no difference here.
    if (bytes) std::memmove(target, source, bytes);
    return kSuccess;
}

int SimulatedGpu::memcpyAsync(void* target, const void* source, size_t bytes, CopyKind kind) {
    // No lock is taken here, because memcpy locks and a second lock would deadlock. The copy is
    // also counted once, in the same sequence as the plain ones.
    return memcpy(target, source, bytes, kind);  // the simulated stream completes at once
}

int SimulatedGpu::memset(void* pointer, int value, size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes && !pointer) return fail(kErrorInvalidValue);
    if (bytes) std::memset(pointer, value, bytes);
    return kSuccess;
}

int SimulatedGpu::deviceSynchronize() { return kSuccess; }  // all simulated work is done at once

int SimulatedGpu::lastError() {
    std::lock_guard lock(mutex_);
    // Reading and clearing under one lock ensures that two threads cannot both take the same
    // error.
    const int error = pendingError_;
    pendingError_ = kSuccess;
    return error;
}

int SimulatedGpu::peekError() {
    std::lock_guard lock(mutex_);
    return pendingError_;
}

const char* SimulatedGpu::errorText(int error) { return gpuErrorText(error); }

int SimulatedGpu::symbolAddress(void** pointer, const void* symbol) {
    std::lock_guard lock(mutex_);
    if (!pointer || !symbol) return fail(kErrorInvalidSymbol);
    *pointer = const_cast<void*>(symbol);  // the simulated kernels' constants live in host memory
    return kSuccess;
}

}  // namespace plat::gpu
