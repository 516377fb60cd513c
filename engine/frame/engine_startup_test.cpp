#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/frame/engine_debug.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/base/workers.h"
#include "engine/jobs/channel_jobs.h"
#include "engine/telemetry/telemetry_log.h"
#include "platform/gpu/simulated_gpu.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

using kxr::engine;

namespace {

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Brings the engine up on a chosen runtime and processor count, and down again.
class StartUp : public ::testing::Test {
protected:
    void TearDown() override {
        kxrFree();
        kxr::useGpuRuntime(nullptr);
        plat::setProcessorCountOverride(0);
        kxr::setLogLevel(0);
    }
    // The engine's folder (its log and telemetry files): a folder of this test's own,
    // so tests running side by side never share one.
    wchar_t* folder() { return folderPath.data(); }
    uint32_t* start(const std::string& simulated, int processors, int rows = 120, int columns = 160,
                    bool stereo = false) {
        plat::setProcessorCountOverride(processors);
        if (simulated == "none") {
            kxr::useGpuRuntime(&plat::gpu::noDeviceRuntime());
        } else {
            plat::gpu::SimulatedGpuConfig config;
            EXPECT_TRUE(plat::gpu::parseSimulatedGpuConfig(simulated, config));
            device = std::make_unique<plat::gpu::SimulatedGpu>(config);
            kxr::useGpuRuntime(device.get());
        }
        kxrDllInit();
        kxrSetCpuMode(false);
        return kxrInit(rows, columns, 1000, stereo, folder());
    }
    plat::test::TempDir folderDir;
    std::wstring folderPath = folderDir.widePath();
    std::unique_ptr<plat::gpu::SimulatedGpu> device;
};

}  // namespace

TEST_F(StartUp, WithoutADriverFallsBackToCpuWorkers) {
    plat::LogCapture log;
    ASSERT_NE(start("none", 4), nullptr);
    EXPECT_TRUE(contains(log.text(), "Sw version 25.7\n"));
    EXPECT_TRUE(contains(log.text(), "Error - insufficient driver or invalid device - reverting to CPU mode\n"));
    EXPECT_TRUE(contains(log.text(), "kxrInit...Detected 4 core in CPU system\n"));
    EXPECT_TRUE(kxrGetCpuMode());
    EXPECT_EQ(kxrGetGPUDetectedMemory(), 0u);
    EXPECT_EQ(engine().renderThreadCount, 6);
    EXPECT_EQ(engine().workerCount, 6);
    EXPECT_EQ(engine().jobThreadCount, 6);
    EXPECT_EQ(engine().backgroundThreadCount, 1);
    EXPECT_EQ(engine().activeViewId, -1);
    EXPECT_EQ(engine().viewPageCount, 1);
    EXPECT_EQ(engine().viewPages[0].colourSlice, engine().frameBuffer);
    EXPECT_FLOAT_EQ(engine().pickDepth, 9e25f);
    EXPECT_EQ(engine().nextGroupId, 0x30000000u);
    // The install root is the folder above the library's (here the test program's) folder.
    const std::wstring module = engine().moduleFile;
    const std::wstring root = engine().installRoot;
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(root.back(), L'/');
    EXPECT_EQ(module.compare(0, root.size(), root), 0);
    EXPECT_EQ(module.substr(root.size()).find(L'/'), module.substr(root.size()).rfind(L'/'));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(engine().mailboxes[i].state.load(), kxr::kStateIdle);
}

TEST_F(StartUp, ThreadCountsFollowTheProcessorCount) {
    const struct {
        const char* gpu;
        int processors;
        int render, workers, background, cores;
    } cases[] = {
        {"none", 4, 6, 6, 1, 4},
        {"none", 48, 64, 64, 23, 48},
        {"none", 8, 12, 12, 3, 8},
        {"none", 1, 1, 1, 1, 1},
        {"memory_mb=4000", 8, 12, 1, 5, 8},
        {"memory_mb=4000", 2, 3, 1, 1, 2},
    };
    for (const auto& c : cases) {
        ASSERT_NE(start(c.gpu, c.processors), nullptr);
        EXPECT_EQ(engine().renderThreadCount, c.render) << c.gpu << " " << c.processors;
        EXPECT_EQ(engine().workerCount, c.workers) << c.gpu << " " << c.processors;
        EXPECT_EQ(engine().backgroundThreadCount, c.background) << c.gpu << " " << c.processors;
        EXPECT_EQ(engine().coreCount, c.cores) << c.gpu << " " << c.processors;
        kxrFree();
    }
}

TEST_F(StartUp, RefusesOldOrSmallDevices) {
    const struct {
        const char* gpu;
        bool cpu;
        const char* message;
    } cases[] = {
        {"memory_mb=1500", true, "kxrInit...Unsupported GPU - too little memory available\n"},
        {"memory_mb=1501", false, "Max Global memory 1501 Mbyte\n"},
        {"memory_mb=4000 cc=1.2", true, "kxrInit...Unsupported GPU - too old version of CUDA\n"},
        {"memory_mb=4000 cc=1.3", false, "kxrInit...Device version 1.3\n"},
        {"memory_mb=4000 cc=100.0", true, "kxrInit...Unsupported GPU - too old version of CUDA\n"},
        {"memory_mb=4000 cc=0.9", true, "kxrInit...Unsupported GPU - too old version of CUDA\n"},
        {"nodriver=1", true, "Error - insufficient driver or invalid device - reverting to CPU mode\n"},
    };
    for (const auto& c : cases) {
        plat::LogCapture log;
        ASSERT_NE(start(c.gpu, 8), nullptr);
        EXPECT_EQ(kxrGetCpuMode(), c.cpu) << c.gpu;
        EXPECT_TRUE(contains(log.text(), c.message)) << c.gpu << "\n" << log.text();
        if (c.cpu) {
            EXPECT_EQ(kxrGetGPUDetectedMemory(), 0u) << c.gpu;
        }
        kxrFree();
    }
}

// A GPU start leaves the Gaussian splat buffers to the first splat frame: the
// image budget they share is the host's to set after the start, so the default
// budget (larger than this device) neither fails in the log nor leaves an error.
TEST_F(StartUp, AGpuStartSizesNoSplatBuffersFromTheDefaultBudget) {
    plat::LogCapture log;
    ASSERT_NE(start("memory_mb=4000", 2), nullptr);
    ASSERT_FALSE(kxrGetCpuMode());
    EXPECT_FALSE(contains(log.text(), "Gaussian splat buffers")) << log.text();
    EXPECT_FALSE(contains(log.text(), "MAX GS")) << log.text();
    EXPECT_EQ(device->peekError(), 0);
    kxrSetImageMem(200);
    EXPECT_EQ(device->peekError(), 0);
}

TEST_F(StartUp, GpuModeMapsTheFrameIntoPageLockedMemory) {
    plat::LogCapture log;
    uint32_t* frame = start("memory_mb=8000 tcc=1 devices=2", 8, 100, 200, true);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(kxrGetCpuMode());
    EXPECT_TRUE(kxrGetTeslaMode());
    EXPECT_EQ(kxrGetGPUDetectedMemory(), 8000u);
    EXPECT_TRUE(contains(log.text(), "*** WARNING - Multiple cuda devices available"));
    EXPECT_TRUE(contains(log.text(), "kxrInit...Device 1 has compute capability 8.6. WarpSize 32\n"));
    EXPECT_FALSE(contains(log.text(), "GPU driver not set to compute mode"));
    EXPECT_TRUE(engine().frameBufferPinned);
    EXPECT_TRUE(engine().depthMapPinned);
    EXPECT_EQ(device->hostBlocksInUse(), 2);
    EXPECT_EQ(device->deviceFlags(), 1u);
    // The worker's engine holds the frame buffers of the stereo frame budget (pixel,
    // colour, depth and surfel words: 20 bytes a pixel) and the sample block.
    EXPECT_EQ(device->deviceBytesInUse(), 100u * 200u * 2u * 20u + 8020u);
    frame[100 * 200 * 2 - 1] = 7;  // the whole stereo frame is there
    kxrFree();
    EXPECT_EQ(device->hostBlocksInUse(), 0);
    EXPECT_EQ(device->deviceBlocksInUse(), 0);
    EXPECT_EQ(engine().frameBuffer, nullptr);
}

TEST_F(StartUp, GpuFailuresFallBackOrAreReported) {
    {
        plat::LogCapture log;
        ASSERT_NE(start("memory_mb=8000 fail_hostalloc=1", 8), nullptr);
        EXPECT_TRUE(contains(log.text(), "*** Mapped memory allocation error (frameBuf) ***\n"));
        EXPECT_TRUE(contains(log.text(), "kxrInit...******** Warning! CPU mode memory used for frame buffer ********\n"));
        EXPECT_TRUE(contains(log.text(), "*** WARNING - GPU driver not set to compute mode *** \n"));
        EXPECT_FALSE(engine().frameBufferPinned);
        EXPECT_TRUE(engine().depthMapPinned);
        kxrFree();
    }
    {
        plat::LogCapture log;
        ASSERT_NE(start("memory_mb=8000 maphost=0", 8), nullptr);
        EXPECT_TRUE(contains(log.text(), "*** Warning - device does not support mapped memory ***\n"));
        EXPECT_FALSE(engine().depthMapPinned);
        kxrFree();
    }
    {
        plat::LogCapture log;
        EXPECT_EQ(start("memory_mb=8000 fail_alloc=1", 8), nullptr);
        EXPECT_TRUE(contains(log.text(), "  **** Pending error after allocateEngine 2\n"));
        EXPECT_TRUE(contains(log.text(), "kxrInit...GPU frame buffers could not be allocated"));
        EXPECT_FALSE(kxr::workersRunning());
        kxrFree();
    }
}

TEST_F(StartUp, ReInitKeepsTheFirstArgumentsAndGivesANewFrame) {
    ASSERT_NE(start("none", 3, 50, 60), nullptr);
    EXPECT_EQ(engine().workerCount, 4);
    wchar_t other[] = L"/elsewhere";
    kxrFree();
    kxrDllInit();
    ASSERT_NE(kxrInit(50, 60, 1000, false, other), nullptr);
    uint32_t* again = kxrReInit();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(engine().defaultView.height, 50);
    EXPECT_EQ(engine().defaultView.width, 60);
    EXPECT_EQ(engine().frameHeight, 50);
    EXPECT_STREQ(engine().baseFolder, L"/elsewhere");
    EXPECT_EQ(engine().viewPages[0].colourSlice, again);
    for (int i = 0; i < engine().workerCount; ++i) EXPECT_EQ(engine().mailboxes[i].state.load(), kxr::kStateIdle);
    EXPECT_TRUE(engine().apiMutex.isCreated());
}

// kxrInit called again without kxrFree restarts the engine instead of clearing
// the mailboxes under the running workers.
TEST_F(StartUp, InitAgainWhileRunningRestartsTheWorkers) {
    ASSERT_NE(start("none", 3, 50, 60), nullptr);
    uint32_t* frame = nullptr;
    kxr::test::finishesWithin(60, [&] { frame = kxrInit(50, 60, 1000, false, folder()); });
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(engine().viewPages[0].colourSlice, frame);
    EXPECT_TRUE(engine().apiMutex.isCreated());
    for (int i = 0; i < engine().workerCount; ++i) EXPECT_EQ(engine().mailboxes[i].state.load(), kxr::kStateIdle);
    kxrFree();
    EXPECT_FALSE(kxr::workersRunning());
}

// The host switches the mode while the workers run: they still end in the mode
// they started in (only a GPU worker gives back the frame memory, so no CPU
// worker frees it, let alone every one of them), and the restart runs in the new
// mode with a usable frame.
TEST_F(StartUp, ModeSetWhileTheWorkersRunTakesEffectAtTheRestart) {
    ASSERT_NE(start("none", 4, 50, 60), nullptr);
    ASSERT_GT(engine().workerCount, 1);
    kxrSetCpuMode(false);
    uint32_t* frame = kxrReInit();
    ASSERT_NE(frame, nullptr);
    frame[50 * 60 - 1] = 1;
    EXPECT_TRUE(kxrGetCpuMode());  // the restart found no device again
    kxrFree();
    EXPECT_EQ(engine().frameBuffer, nullptr);

    // CPU workers on a machine with a GPU, then the switch to it.
    ASSERT_NE(start("memory_mb=4000", 4, 50, 60), nullptr);
    kxrSetCpuMode(true);
    ASSERT_NE(kxrReInit(), nullptr);
    ASSERT_EQ(engine().workerCount, 6);
    kxrSetCpuMode(false);
    frame = kxrReInit();
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(kxrGetCpuMode());
    EXPECT_EQ(engine().workerCount, 1);
    EXPECT_TRUE(engine().frameBufferPinned);
    frame[50 * 60 - 1] = 1;
    kxrFree();
    EXPECT_EQ(device->hostBlocksInUse(), 0);
}

// kxrFree ends workers that are held or still running a command; before kxrInit
// and after kxrFree the exports find no engine and return at once.
TEST_F(StartUp, FreeEndsHeldOrBusyWorkersAndLaterExportsReturnAtOnce) {
    kxr::test::finishesWithin(60, [this] {
        kxrFree();
        EXPECT_EQ(kxrReInit(), nullptr);
        kxrCalculateInterrupt();
        ASSERT_NE(start("none", 3), nullptr);
        kxr::parkWorkers();
        kxrFree();
        EXPECT_FALSE(kxr::workersRunning());
        ASSERT_NE(start("none", 3), nullptr);
        const kxr::ChannelJobParams job{28, 0.5f, 0, 0, nullptr};
        kxr::setCommandParams(&job, sizeof job);
        kxr::postCommand(kxr::kCmdGenerateChannel);
        kxrFree();
        EXPECT_FALSE(kxr::workersRunning());
        kxrFree();
        EXPECT_EQ(kxrReInit(), nullptr);
        kxrCalculateInterrupt();
        wchar_t error[1024];
        EXPECT_FALSE(kxrGetError(error));
    });
}

// Host threads that start and stop the engine at the same time take turns: the
// frame memory is freed once, and what the last call leaves is consistent.
TEST_F(StartUp, StartAndStopFromSeveralThreadsTakeTurns) {
    for (int round = 0; round < 10; ++round) {
        ASSERT_NE(start("none", 4, 60, 80), nullptr);
        std::vector<std::thread> hosts;
        hosts.emplace_back([] { kxrReInit(); });
        hosts.emplace_back([] { kxrFree(); });
        hosts.emplace_back([] { kxrFree(); });
        for (auto& host : hosts) host.join();
        EXPECT_FALSE(kxr::workersRunning());
        EXPECT_EQ(engine().frameBuffer, nullptr);
        EXPECT_EQ(engine().depthMap, nullptr);
    }
}

TEST_F(StartUp, FrameMemoryEstimate) {
    kxr::useGpuRuntime(&plat::gpu::noDeviceRuntime());
    kxrSetCpuMode(false);
    EXPECT_EQ(kxrCalcFrameBufMemory(2160, 7920, false), 410u);
    EXPECT_EQ(kxrCalcFrameBufMemory(2160, 7920, true), 821u);
    kxrSetCpuMode(true);
    EXPECT_EQ(kxrCalcFrameBufMemory(2160, 7920, false), 342u);
    EXPECT_EQ(kxrCalcFrameBufMemory(0, 0, false), 0u);
}

TEST_F(StartUp, FreeWaitsOnlyForTheTelemetryThreadsThatStarted) {
    ASSERT_NE(start("none", 2), nullptr);
    kxr::TelemetryState& t = kxr::telemetry();
    {
        plat::MutexLock lock(t.telemetryMutex);
        t.running = true;
        t.startedCount = 2;
        t.exitCount = 2;
    }
    kxrFree();  // returns: both started threads have ended
    EXPECT_FALSE(t.running);
    EXPECT_FALSE(t.telemetryMutex.isCreated());
    EXPECT_FALSE(t.logMutex.isCreated());
}

TEST(EngineTables, InitialClassColoursAndIndexes) {
    uint32_t colours[256], indexes[256];
    kxr::fillInitialColourTables(colours, indexes);
    const struct {
        int i;
        uint32_t colour;
    } expected[] = {
        {0, 0xFFFFFF},  {1, 0x0000FF},  {6, 0xFF7F00},  {15, 0x00F0F0},  {16, 0xF0F0F0},
        {17, 0x0000F0}, {22, 0xF07A00}, {24, 0xF0F0F0}, {30, 0xF07A00},  {31, 0x00E1E1},
        {32, 0xE1E1E1}, {38, 0xE17500}, {47, 0x00D2D2}, {240, 0x1E1E1E}, {246, 0x1E3400},
        {253, 0x1E001E}, {254, 0xC0C0C0}, {255, 0x85FFFB},
    };
    for (const auto& e : expected) EXPECT_EQ(colours[e.i], e.colour) << e.i;
    const uint32_t firstIndexes[12] = {0, 0, 6, 114, 50, 2, 3, 5, 43, 41, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(indexes[i], firstIndexes[i]) << i;
    EXPECT_EQ(indexes[12], 8u);
    EXPECT_EQ(indexes[31], 27u);
    EXPECT_EQ(indexes[32], 0u);
    EXPECT_EQ(indexes[255], 0u);
}

TEST(EngineLock, IsReentrantForItsHolder) {
    engine().apiMutex.create();
    ASSERT_TRUE(kxr::apiLock());
    ASSERT_TRUE(kxr::apiLock());
    kxr::apiUnlock();
    kxr::apiUnlock();
    plat::LogCapture log;
    kxr::apiUnlock();  // one more than taken
    EXPECT_EQ(log.text(), "Lock release failed!\n");
    engine().apiMutex.close();
    EXPECT_FALSE(kxr::apiLock());  // no engine running: nothing to lock
}

// Another thread keeps the API lock: after 5 s the export gives up, says so and
// touches nothing.
TEST(EngineLock, AWaitThatTimesOutGivesUp) {
    kxr::EngineGlobals& e = engine();
    e.apiMutex.create();
    int dummyStreamer = 0;
    e.blockStreamer = reinterpret_cast<kxr::BlockStreamer*>(&dummyStreamer);
    e.projectLoaded = true;
    std::atomic<bool> taken{false}, done{false};
    std::thread holder([&] {
        EXPECT_TRUE(kxr::apiLock());
        taken = true;
        while (!done.load()) plat::sleepMs(1);
        kxr::apiUnlock();
    });
    while (!taken.load()) plat::sleepMs(1);
    ProjectionImageData view;
    kxr::setDefaultViewRecord(view);
    const ProjectionImageData before = view;
    plat::LogCapture log;
    kxr::test::finishesWithin(60, [&] { EXPECT_EQ(kxrGetDepthEstimation(&view), 0.0f); });
    EXPECT_EQ(log.text(), "Lock wait failed\n");
    EXPECT_EQ(std::memcmp(&view, &before, sizeof view), 0);
    done = true;
    holder.join();
    EXPECT_TRUE(kxr::apiLock());  // free again
    kxr::apiUnlock();
    e.projectLoaded = false;
    e.blockStreamer = nullptr;
    e.apiMutex.close();
}

TEST(EngineLog, LevelsGateTheTraceLines) {
    const struct {
        int level;
        bool firstRow, thirdRow;
    } cases[] = {{0, false, false}, {-1, true, false}, {1, true, false}, {2, true, false}, {3, true, true}};
    for (const auto& c : cases) {
        plat::LogCapture log;
        kxrInitDebug(c.level);
        EXPECT_EQ(kxr::logLevel(), c.level);
        log.clear();
        kxrGetTeslaMode();
        kxrGetCpuMode();
        EXPECT_EQ(contains(log.text(), "kxrGetTeslaMode 0\n"), c.firstRow) << c.level;
        EXPECT_EQ(contains(log.text(), "kxrGetCpuMode "), c.thirdRow) << c.level;
    }
    plat::LogCapture log;
    kxrInitDebug(0);
    kxrSetDebug(true);
    EXPECT_EQ(log.text(), "");
}

TEST(EngineDebug, PatternIsAppliedOneCallLate) {
    engine().debugPattern = false;
    EXPECT_EQ(kxr::debugPatternBit(10, 0), 0);
    {
        // No in-memory project takes the mask: said so, and the flag still turns.
        plat::LogCapture log;
        kxrDebug(nullptr);
        EXPECT_EQ(log.text(), "kxrDebug: no in-memory project, no visibility mask applied\n");
    }
    EXPECT_EQ(kxr::debugPatternBit(10, 0), 1);
    EXPECT_EQ(kxr::debugPatternBit(11, 0), 0);
    EXPECT_EQ(kxr::debugPatternBit(4, 3), 1);
    EXPECT_EQ(kxr::debugPatternBit(5, 3), 0);
    kxrDebug(nullptr);
    EXPECT_EQ(kxr::debugPatternBit(10, 0), 0);
}

TEST_F(StartUp, ReInitSlicesEveryPageFromTheNewBuffers) {
    ASSERT_NE(start("none", 2, 100, 100), nullptr);
    // Three pages of a quarter of the budget each, built in CPU mode, and a
    // fourth that no longer fits.
    ProjectionImageData quarter{};
    quarter.width = 50;
    quarter.height = 50;
    for (int i = 0; i < 3; ++i) kxr::ViewPage::init(engine().viewPages[i], &quarter);
    ProjectionImageData half = quarter;
    half.height = 100;
    kxr::ViewPage::init(engine().viewPages[3], &half);
    engine().viewPageCount = 4;
    uint32_t* frame = kxrReInit();
    ASSERT_NE(frame, nullptr);
    // Each page takes twice its 2 500 words (CPU mode), in page order.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(engine().viewPages[i].colourSlice, frame + 5000 * i) << i;
        EXPECT_EQ(engine().viewPages[i].depthSlice, engine().depthMap + 5000 * i) << i;
    }
    EXPECT_EQ(engine().viewPages[3].colourSlice, nullptr);  // 15 000 + 10 000 > 20 000 words
    EXPECT_EQ(engine().viewPages[3].depthSlice, nullptr);
    engine().viewPageCount = 1;
}

// A host that ends without kxrFree: its workers still run at exit, and the
// process ends all the same (the unload neither waits for them nor destroys
// the engine state under them).
TEST(EngineUnload, AHostThatEndsWithoutFreeStillExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            plat::setProcessorCountOverride(2);
            kxr::useGpuRuntime(&plat::gpu::noDeviceRuntime());
            kxrDllInit();
            plat::test::TempDir dir;
            std::wstring folder = dir.widePath();
            if (!kxrInit(20, 20, 1000, false, folder.data())) std::_Exit(1);
            kxr::test::finishesWithin(60, [] { std::exit(0); });
        },
        ::testing::ExitedWithCode(0), "");
}
