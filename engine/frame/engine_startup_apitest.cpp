// The engine as a host sees it: libkxreng.so through kxreng.h only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "engine/frame/kxreng.h"
#include "platform/testing/test_support.h"

namespace {

using plat::test::StdoutCapture;

// Threads of the process. The first call starts and ends one thread of its own,
// so that helper threads a sanitizer starts with the first thread already run.
int threadCount() {
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

TEST(EngineHost, BringsTheEngineUpInCpuModeAndTakesItDown) {
    unsetenv("KXR_SIMULATED_GPU");
    plat::test::TempDir dir;
    const int threadsBefore = threadCount();
    StdoutCapture out;

    kxrDllInit();
    kxrSetTelemetrySession(8, 1, 2, 3, 4);
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), 0);
    kxrInitDebug(1);
    std::wstring folder = dir.widePath();
    uint32_t* frame = kxrInit(240, 320, 1000, false, folder.data());
    ASSERT_NE(frame, nullptr);
    frame[240 * 320 - 1] = 0xFF00FF;
    EXPECT_TRUE(kxrGetCpuMode());
    EXPECT_EQ(kxrGetGPUDetectedMemory(), 0u);
    EXPECT_FALSE(kxrGetTeslaMode());
    EXPECT_GT(threadCount(), threadsBefore);  // the render workers run
    EXPECT_EQ(kxrCalcFrameBufMemory(2160, 7920, false), 342u);

    // Progress while no job runs; an interrupt then raises nothing.
    float weights[] = {9, 1};
    EXPECT_TRUE(kxrCalculateSetProgressTopLevel(2, weights));
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 100);
    wchar_t description[2048] = L"kept";
    kxrCalculateGetProgressStatusDescription(description);
    EXPECT_STREQ(description, L"kept");
    kxrCalculateInterrupt();
    wchar_t error[1024];
    EXPECT_FALSE(kxrGetError(error));

    uint32_t* again = kxrReInit();
    ASSERT_NE(again, nullptr);
    again[240 * 320 - 1] = 1;

    wchar_t value[1025];
    EXPECT_EQ(kxrGetDefaultUserSetting(value, L"Colour", L"blue"), 1);
    EXPECT_STREQ(value, L"blue");
    kxrSetUserSetting(L"7", L"Size");
    kxrFree();
    const std::string log = out.text();
    out.restore();

    EXPECT_EQ(threadCount(), threadsBefore);  // no worker left behind
    EXPECT_TRUE(contains(log, "kxrInitDebug 1\n"));
    EXPECT_TRUE(contains(log, "kxrInit 240 320 1000 0 " + dir.path() + "\n"));
    EXPECT_TRUE(contains(log, "Sw version 25.7\n"));
    EXPECT_TRUE(contains(log, "Starting telemetry service\n"));
    EXPECT_TRUE(contains(log, "Error - insufficient driver or invalid device - reverting to CPU mode\n"));
    EXPECT_TRUE(contains(log, "kxrCalcFrameBufMemory 2160 7920 0\n"));
    EXPECT_TRUE(contains(log, "kxrCalculateInterrupt\n"));
    EXPECT_TRUE(contains(log, "kxrGetError\n"));
    EXPECT_TRUE(contains(log, "kxrReInit\n"));
    EXPECT_TRUE(contains(log, "kxrFree\n"));
    EXPECT_EQ(plat::test::readBytes(dir.file("user.upf")), "[Lumivex CAD Plugin]\r\nColour=blue\r\nSize=7\r\n");
    kxrInitDebug(0);
}

TEST(EngineHost, RunsInGpuModeOnTheSimulatedDevice) {
    setenv("KXR_SIMULATED_GPU", "memory_mb=6000,cc=7.5,tcc=1", 1);
    const int threadsBefore = threadCount();
    StdoutCapture out;
    kxrDllInit();
    kxrSetCpuMode(false);
    EXPECT_EQ(kxrGetTotalCudaMemory_bytes(0), 6000000000ull);
    plat::test::TempDir dir;
    std::wstring folder = dir.widePath();
    uint32_t* frame = kxrInit(2160, 7920, 2000, false, folder.data());
    ASSERT_NE(frame, nullptr);
    frame[2160 * 7920 - 1] = 5;
    EXPECT_FALSE(kxrGetCpuMode());
    EXPECT_TRUE(kxrGetTeslaMode());
    EXPECT_EQ(kxrGetGPUDetectedMemory(), 6000u);
    EXPECT_EQ(kxrCalcFrameBufMemory(2160, 7920, false), 410u);
    // One GPU worker, and the run and use record threads of telemetry (it logs to
    // the folder and, with no endpoint set, uploads nothing).
    EXPECT_EQ(threadCount(), threadsBefore + 3);
    ASSERT_NE(kxrReInit(), nullptr);
    kxrFree();
    const std::string log = out.text();
    out.restore();
    unsetenv("KXR_SIMULATED_GPU");
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_TRUE(contains(log, "kxrInit...Device 0 has compute capability 7.5. WarpSize 32\n"));
    EXPECT_TRUE(contains(log, "kxrInit...Device version 7.5\nMax Global memory 6000 Mbyte\nDedicated for computing:1\n"));
    EXPECT_FALSE(contains(log, "Warning! CPU mode memory used for frame buffer"));
}

// CPU mode chosen by the host before kxrInit holds for every start until the
// library starts again (kxrDllInit), also across kxrFree and kxrReInit, where a
// device could be had.
TEST(EngineHost, TheCpuModeTheHostChoseOutlivesAStop) {
    setenv("KXR_SIMULATED_GPU", "memory_mb=6000,cc=7.5", 1);
    plat::test::TempDir dir;
    std::wstring folder = dir.widePath();
    kxrDllInit();
    kxrSetCpuMode(true);
    ASSERT_NE(kxrInit(120, 160, 1000, false, folder.data()), nullptr);
    EXPECT_TRUE(kxrGetCpuMode());
    EXPECT_EQ(kxrGetGPUDetectedMemory(), 0u) << "the device is not looked at";
    kxrFree();
    EXPECT_TRUE(kxrGetCpuMode());
    ASSERT_NE(kxrInit(120, 160, 1000, false, folder.data()), nullptr);
    EXPECT_TRUE(kxrGetCpuMode()) << "the restart went to the GPU";
    ASSERT_NE(kxrReInit(), nullptr);
    EXPECT_TRUE(kxrGetCpuMode());
    kxrFree();

    // A new start of the library renders on the device where it can.
    kxrDllInit();
    EXPECT_FALSE(kxrGetCpuMode());
    ASSERT_NE(kxrInit(120, 160, 1000, false, folder.data()), nullptr);
    EXPECT_FALSE(kxrGetCpuMode());
    kxrFree();
    unsetenv("KXR_SIMULATED_GPU");
}

// A host that brings the engine up again in the same process (it loaded the library
// once more, and the library stayed): the new run starts as the first one did,
// with nothing the earlier run found or was told.
TEST(EngineHost, ABringUpAfterAnEarlierRunStartsAsTheFirst) {
    plat::test::TempDir dir;
    std::wstring folder = dir.widePath();
    // The earlier run: on a GPU, with the host's own user-settings file, and in
    // CPU mode at its end, as after a fallback.
    setenv("KXR_SIMULATED_GPU", "memory_mb=6000,cc=7.5,tcc=1", 1);
    kxrDllInit();
    kxrSetCpuMode(false);
    kxrInitUserSettings(dir.wideFile("host.upf").c_str());
    ASSERT_NE(kxrInit(120, 160, 1000, false, folder.data()), nullptr);
    EXPECT_EQ(kxrGetGPUDetectedMemory(), 6000u);
    EXPECT_TRUE(kxrGetTeslaMode());
    kxrSetUserSetting(L"1", L"Earlier");
    kxrSetCpuMode(true);
    kxrFree();
    EXPECT_TRUE(kxrGetCpuMode());  // the host's choice, until the library starts again

    // The next run, on a machine without a device.
    unsetenv("KXR_SIMULATED_GPU");
    StdoutCapture out;
    kxrDllInit();
    EXPECT_FALSE(kxrGetCpuMode());  // the setting of a loaded library
    EXPECT_EQ(kxrGetTotalCudaMemory_bytes(0), 0u);
    EXPECT_EQ(kxrGetGPUDetectedMemory(), 0u);
    EXPECT_FALSE(kxrGetTeslaMode());
    ASSERT_NE(kxrInit(120, 160, 1000, false, folder.data()), nullptr);
    EXPECT_TRUE(kxrGetCpuMode());
    EXPECT_EQ(kxrGetGPUDetectedMemory(), 0u);
    kxrSetUserSetting(L"2", L"Later");
    kxrFree();
    const std::string log = out.text();
    out.restore();
    EXPECT_TRUE(contains(log, "Error - insufficient driver or invalid device - reverting to CPU mode\n")) << log;
    // The engine's own settings file takes this run's settings; the host's file of
    // the earlier run is left as that run wrote it.
    EXPECT_EQ(plat::test::readBytes(dir.file("host.upf")), "[Lumivex CAD Plugin]\r\nEarlier=1\r\n");
    EXPECT_NE(plat::test::readBytes(dir.file("kxreng_user.upf")).find("Later=2"), std::string::npos);
}
