/*
 * Exercises the settings parser, the simulated device and the runtime without a device through
 * their public calls. The device tests build a config, construct a SimulatedGpu from it, then
 * compare return codes with the pending error and the usage counters. Each builds its own device,
 * so call counts start from zero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/gpu/simulated_gpu.h"

using namespace plat::gpu;

TEST(SimulatedGpuConfig, ReadsTheSettingsText) {
    SimulatedGpuConfig config;
    // Commas, semicolons, blanks and mixtures of them separate the items, and their order does not
    // matter.
    ASSERT_TRUE(parseSimulatedGpuConfig("memory_mb=1501, cc=1.3 maphost=0,tcc=1;devices=2 fail_alloc=3 "
                                        "fail_hostalloc=1 fail_copy=2 warp=16",
                                        config));
    EXPECT_EQ(config.totalMemory, 1501000000ull);
    EXPECT_EQ(config.major, 1);
    EXPECT_EQ(config.minor, 3);
    EXPECT_FALSE(config.canMapHostMemory);
    EXPECT_TRUE(config.tccDriver);
    EXPECT_EQ(config.deviceCount, 2);
    EXPECT_EQ(config.failDeviceAlloc, 3);
    EXPECT_EQ(config.failHostAlloc, 1);
    EXPECT_EQ(config.failCopy, 2);
    EXPECT_EQ(config.warpSize, 16);
    // One sample per kind of refusal: no equals sign, unknown key, version without a dot, negative
    // number, and trailing characters after a number.
    for (const char* bad : {"memory_mb", "colour=1", "cc=8", "memory_mb=-5", "memory_mb=12x"}) {
        SimulatedGpuConfig untouched;
        EXPECT_FALSE(parseSimulatedGpuConfig(bad, untouched)) << bad;
        EXPECT_EQ(untouched.totalMemory, SimulatedGpuConfig{}.totalMemory) << bad;
    }
    SimulatedGpuConfig empty;
    // Text without items is valid and leaves the defaults.
    EXPECT_TRUE(parseSimulatedGpuConfig("", empty));
}

TEST(SimulatedGpu, ReportsTheConfiguredDevice) {
    SimulatedGpuConfig config;
    config.totalMemory = 4000000000ull;
    config.tccDriver = true;
    SimulatedGpu gpu(config);
    int count = 0;
    EXPECT_EQ(gpu.getDeviceCount(&count), kSuccess);
    EXPECT_EQ(count, 1);
    DeviceProperties p;
    EXPECT_EQ(gpu.getDeviceProperties(&p, 0), kSuccess);
    EXPECT_EQ(p.totalGlobalMem, 4000000000ull);
    EXPECT_EQ(p.tccDriver, 1);
    // With one device the only valid number is 0.
    EXPECT_EQ(gpu.getDeviceProperties(&p, 1), kErrorInvalidDevice);
    EXPECT_EQ(gpu.lastError(), kErrorInvalidDevice);
    // The first lastError took the code, so the second finds nothing pending.
    EXPECT_EQ(gpu.lastError(), kSuccess);

    // The device keeps its own copy of the config, so this change affects only the one built next.
    config.failDeviceCount = true;
    SimulatedGpu noDriver(config);
    EXPECT_EQ(noDriver.getDeviceCount(&count), kErrorInsufficientDriver);
    EXPECT_EQ(count, 0);
}

TEST(SimulatedGpu, MemoryIsHostMemoryWithinTheDeviceBudget) {
    SimulatedGpuConfig config;
    config.totalMemory = 1000;
    SimulatedGpu gpu(config);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(gpu.malloc(&a, 600), kSuccess);
    // 600 of 1000 bytes are taken, so only 400 are left.
    EXPECT_EQ(gpu.malloc(&b, 600), kErrorMemoryAllocation);  // over the budget
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(gpu.peekError(), kErrorMemoryAllocation);
    // The refused request must not be charged.
    EXPECT_EQ(gpu.deviceBytesInUse(), 600u);
    const char text[] = "hello";
    char back[6] = {};
    // Six bytes include the terminator, which the string comparison below relies on.
    EXPECT_EQ(gpu.memcpy(a, text, 6, CopyKind::HostToDevice), kSuccess);
    EXPECT_EQ(gpu.memcpyAsync(back, a, 6, CopyKind::DeviceToHost), kSuccess);
    EXPECT_STREQ(back, "hello");
    EXPECT_EQ(gpu.memset(a, 0, 600), kSuccess);
    EXPECT_EQ(gpu.free(a), kSuccess);
    EXPECT_EQ(gpu.free(a), kErrorInvalidValue);  // not a live block any more
    EXPECT_EQ(gpu.deviceBlocksInUse(), 0);
}

TEST(SimulatedGpu, FailsTheNthCallOfAKind) {
    SimulatedGpuConfig config;
    config.failDeviceAlloc = 2;
    config.failHostAlloc = 1;
    config.failCopy = 3;
    SimulatedGpu gpu(config);
    void* blocks[3] = {};
    EXPECT_EQ(gpu.malloc(&blocks[0], 8), kSuccess);
    EXPECT_EQ(gpu.malloc(&blocks[1], 8), kErrorMemoryAllocation);
    // Only the second call fails; the third works again.
    EXPECT_EQ(gpu.malloc(&blocks[2], 8), kSuccess);
    void* host = nullptr;
    EXPECT_EQ(gpu.hostAlloc(&host, 8, kHostAllocPortable), kErrorMemoryAllocation);
    EXPECT_EQ(gpu.hostAlloc(&host, 8, kHostAllocPortable), kSuccess);
    EXPECT_EQ(gpu.hostBlocksInUse(), 1);
    char x[8] = {};
    EXPECT_EQ(gpu.memcpy(blocks[0], x, 8, CopyKind::HostToDevice), kSuccess);
    EXPECT_EQ(gpu.memcpy(blocks[0], x, 8, CopyKind::HostToDevice), kSuccess);
    // Plain and asynchronous copies share one counter, so this is the third copy.
    EXPECT_EQ(gpu.memcpyAsync(blocks[0], x, 8, CopyKind::HostToDevice), kErrorLaunchFailure);
    EXPECT_STREQ(gpu.errorText(gpu.lastError()), "unspecified launch failure");
    // blocks[1] is skipped because its allocation failed and left it null.
    gpu.free(blocks[0]);
    gpu.free(blocks[2]);
    gpu.freeHost(host);
}

TEST(NoDeviceRuntime, AnswersInsufficientDriver) {
    Runtime& none = noDeviceRuntime();
    // Starting from a value other than 0 proves that the call writes the count; the pointer below
    // starts non-null for the same reason.
    int count = 5;
    EXPECT_EQ(none.getDeviceCount(&count), kErrorInsufficientDriver);
    EXPECT_EQ(count, 0);
    void* p = &count;
    EXPECT_EQ(none.malloc(&p, 4), kErrorInsufficientDriver);
    EXPECT_EQ(p, nullptr);
}
