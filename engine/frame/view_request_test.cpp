// View requests on a running CPU-mode engine with a block streamer of the tests'
// own making (no project files): refusals, the frame budget, the page hand-over,
// the async pair, update requests, the multi-window layout and visibility masks.
#include "engine/frame/view_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/frame/kxreng.h"
#include "engine/base/progress.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"
#include "platform/gpu/simulated_gpu.h"
#include "platform/log.h"
#include "platform/threads.h"

using kxr::engine;

namespace {

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// True when another thread can take the mutex at once (nobody holds it).
bool freeForOthers(plat::Mutex& mutex) {
    bool taken = false;
    std::thread other([&] {
        taken = mutex.wait(0) == plat::WaitResult::Acquired;
        if (taken) mutex.release();
    });
    other.join();
    return taken;
}

// A CPU-mode engine with a budget of rows x columns and a loaded "project": a
// block streamer with one context and an empty slot table.
class ViewRequests : public testing::TestWithParam<int> {
protected:
    void SetUp() override { start(GetParam(), 60, 80); }
    void TearDown() override {
        kxr::EngineGlobals& e = engine();
        for (int p = 0; p < kxr::kViewPageCount; ++p) kxrReleasePageLockPri(p);
        e.projectLoaded = false;
        e.blockStreamer = nullptr;
        for (auto& m : e.mailboxes) m.blockStreamer = nullptr;
        kxrFree();
        kxr::useGpuRuntime(nullptr);
        plat::setProcessorCountOverride(0);
        kxr::setLogLevel(0);
    }

    // processors 1 gives one worker, 2 gives three; with a simulated device the
    // engine runs in GPU mode.
    void start(int processors, int rows, int columns, plat::gpu::SimulatedGpu* device = nullptr) {
        plat::setProcessorCountOverride(processors);
        kxr::useGpuRuntime(device ? static_cast<plat::gpu::Runtime*>(device) : &plat::gpu::noDeviceRuntime());
        kxrDllInit();
        kxrSetCpuMode(device == nullptr);
        wchar_t folder[] = L"";
        ASSERT_NE(kxrInit(rows, columns, 1000, false, folder), nullptr);
        ASSERT_EQ(engine().cpuMode.load(), device == nullptr);
        table.slots.resize(1);
        table.blockCount = 1;
        streamer.table = &table;
        streamer.gpuCount = 1;
        streamer.gpus[0] = &context;
        streamer.blockCount = 1;
        table.mutex.create();
        context.mutex.create();
        streamer.viewMutex.create();
        kxr::EngineGlobals& e = engine();
        e.blockStreamer = &streamer;
        for (int i = 0; i < e.workerCount; ++i) e.mailboxes[i].blockStreamer = &streamer;
        e.projectLoaded = true;
    }

    ProjectionImageData view(int width, int height, int page = 0) {
        ProjectionImageData v{};
        kxrSetDefaultView(&v);
        v.width = width;
        v.height = height;
        v.pageIndex = int16_t(page);
        v.summary.scaleX = v.summary.scaleY = v.summary.scaleZ = 0.01;
        v.backgroundColour = 0x102030;
        v.tagBytes[0] = 0x40;
        return v;
    }

    std::unique_ptr<plat::gpu::SimulatedGpu> device;  // outlives the engine's stop
    kxr::BlockSlotTable table;
    kxr::BlockStreamerGpu context;
    kxr::BlockStreamer streamer;
};

// One worker per processor draws and colours a CPU frame; the workers beyond the
// processors (there are half again as many) only meet them at the barriers.
TEST(DrawingWorkers, OnePerProcessorAtMostAllWorkers) {
    struct Case {
        int processors, workers, drawing;
    };
    for (const Case c : {Case{8, 12, 8}, Case{2, 3, 2}, Case{1, 1, 1}, Case{48, 64, 48}, Case{8, 4, 4}, Case{8, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.processors << " processors, " << c.workers << " workers");
        plat::setProcessorCountOverride(c.processors);
        EXPECT_EQ(kxr::drawingWorkers(c.workers), c.drawing);
    }
    plat::setProcessorCountOverride(0);
}

TEST_P(ViewRequests, RefusalsTouchNothingAndPrintOnlyTheirTrace) {
    kxr::setLogLevel(2);
    struct Case {
        const char* name;
        std::function<void(ProjectionImageData&)> set;
        std::function<void()> undo;
    };
    kxr::EngineGlobals& e = engine();
    const std::vector<Case> cases = {
        {"no project", [&](ProjectionImageData&) { e.projectLoaded = false; }, [&] { e.projectLoaded = true; }},
        {"no streamer", [&](ProjectionImageData&) { e.blockStreamer = nullptr; }, [&] { e.blockStreamer = &streamer; }},
        {"busy job", [](ProjectionImageData&) { kxr::masterLevel().busy = true; },
         [] { kxr::masterLevel().busy = false; }},
        {"held workers", [](ProjectionImageData&) { kxr::parkWorkers(); }, [] { kxr::releaseWorkers(); }},
        {"no rows", [](ProjectionImageData& v) { v.height = 0; }, [] {}},
        {"no columns", [](ProjectionImageData& v) { v.width = 0; }, [] {}},
        {"page 8", [](ProjectionImageData& v) { v.pageIndex = 8; }, [] {}},
        {"page -1", [](ProjectionImageData& v) { v.pageIndex = -1; }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectionImageData request = view(40, 30);
        request.rendered = 7;
        c.set(request);  // once: the engine-wide refusals hold for all three calls
        for (int call = 0; call < 3; ++call) {
            ProjectionImageData v = request;
            const ProjectionImageData before = v;
            plat::LogCapture log;
            const int result = call == 0 ? kxrSetView(&v) : call == 1 ? kxrSetViewAsync(&v) : kxrSetViewWaitIdle(&v);
            EXPECT_EQ(result, 0) << call;
            EXPECT_EQ(v.rendered, 0) << call;
            v.rendered = before.rendered;
            EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0) << call;
            const char* trace[] = {"kxrSetView\n", "kxrSetViewAsync\n", "kxrSetViewWaitIdle\n"};
            EXPECT_EQ(log.text(), trace[call]);
            EXPECT_FALSE(e.asyncRenderPending.load());
        }
        c.undo();
    }
}

TEST_P(ViewRequests, RendersIntoThePageAndHandsItOver) {
    kxr::EngineGlobals& e = engine();
    ProjectionImageData v = view(80, 60);
    kxr::test::finishesWithin(60, [&] {
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            ASSERT_EQ(kxrSetView(&v), 1);
            EXPECT_EQ(v.rendered, 1);
            const kxr::ViewPage& page = e.viewPages[0];
            EXPECT_EQ(page.primaryLock.load(), 1);
            // The view shows the page's front half, and every pixel of it was cleared
            // to the tagged background.
            EXPECT_EQ(v.frameSlice, page.colourSlice + page.frontOffsetWords());
            for (int i = 0; i < 80 * 60; ++i) ASSERT_EQ(v.frameSlice[i], 0x40102030u) << i;
            kxrReleasePageLockPri(0);
        }
    });
    // Without a finishing pass the page alternates its halves frame by frame.
    EXPECT_EQ(e.viewPages[0].frontIndex, 1);
}

TEST_P(ViewRequests, AFrameNeverReleasedIsTakenOverByTheNextRender) {
    ProjectionImageData v = view(20, 20);
    plat::LogCapture log;
    kxr::test::finishesWithin(120, [&] {
        ASSERT_EQ(kxrSetView(&v), 1);
        ASSERT_EQ(kxrSetView(&v), 1);  // the host kept page 0 locked
    });
    EXPECT_TRUE(contains(log.text(), "LL*\n")) << log.text();
    EXPECT_TRUE(contains(log.text(), "PRI_LOC:")) << log.text();
    EXPECT_EQ(engine().viewPages[0].primaryLock.load(), 1);  // taken again for this frame
}

TEST_P(ViewRequests, AsyncPairRendersAndReleasesTheStreamer) {
    ProjectionImageData v = view(80, 60);
    kxr::test::finishesWithin(60, [&] {
        ASSERT_EQ(kxrSetViewAsync(&v), 1);
        EXPECT_TRUE(engine().asyncRenderPending.load());
        ASSERT_EQ(kxrSetViewWaitIdle(&v), 1);
    });
    EXPECT_EQ(v.rendered, 1);
    EXPECT_FALSE(engine().asyncRenderPending.load());
    EXPECT_TRUE(freeForOthers(table.mutex));
    EXPECT_TRUE(freeForOthers(context.mutex));
    for (int i = 0; i < 80 * 60; ++i) ASSERT_EQ(v.frameSlice[i], 0x40102030u) << i;
}

TEST_P(ViewRequests, AWaitThatIsRefusedStillEndsThePendingRender) {
    for (const char* how : {"refused", "other page"}) {
        SCOPED_TRACE(how);
        ProjectionImageData v = view(80, 60);
        kxr::test::finishesWithin(60, [&] {
            ASSERT_EQ(kxrSetViewAsync(&v), 1);
            ProjectionImageData wait = v;
            if (how[0] == 'r') {
                wait.width = 0;
                EXPECT_EQ(kxrSetViewWaitIdle(&wait), 0);
            } else {
                wait.pageIndex = 1;
                EXPECT_EQ(kxrSetViewWaitIdle(&wait), 1);
            }
        });
        EXPECT_FALSE(engine().asyncRenderPending.load());
        EXPECT_TRUE(freeForOthers(table.mutex));
        EXPECT_TRUE(freeForOthers(context.mutex));
        for (int w = 0; w < engine().workerCount; ++w) EXPECT_EQ(engine().mailboxes[w].state.load(), kxr::kStateIdle);
    }
}

TEST_P(ViewRequests, UpdateRequestsAndTheDeferredUpdatePass) {
    kxr::EngineGlobals& e = engine();
    e.frameChanged = true;
    EXPECT_EQ(kxrUpdateRequested(), 1);  // once for the changed frame
    EXPECT_EQ(kxrUpdateRequested(), 0);
    context.updateFlag = 1;
    EXPECT_EQ(kxrUpdateRequested(), 1);  // then the contexts with new data
    e.projectLoaded = false;
    EXPECT_EQ(kxrUpdateRequested(), 0);
    e.projectLoaded = true;

    // In CPU mode a render with new data posts the update pass, which resets the
    // contexts to the view's channel.
    ProjectionImageData v = view(40, 30);
    v.channel = 7;
    ASSERT_EQ(kxrSetView(&v), 1);
    EXPECT_TRUE(e.updatePending.load());
    EXPECT_EQ(kxrUpdateRequested(), 1);
    kxr::sWaitIdle(false);
    EXPECT_EQ(context.updateFlag.load(), 0);
    EXPECT_EQ(context.channelId.load(), 7);
    kxrReleasePageLockPri(0);
    ASSERT_EQ(kxrSetView(&v), 1);
    EXPECT_FALSE(e.updatePending.load());
    // Block loading follows the rendered view (every view while the active id is -1).
    EXPECT_EQ(streamer.viewSet.load(), 1);
    EXPECT_EQ(streamer.view.channel, 7);
}

// A changed frame asks for a redraw of its own, after the one an update pass asked
// for: the frame drawn for the update may not show the change yet (a Set Channel
// marks the frame changed as the views are first drawn; taken with the update's
// answer, the device's last frame kept the overview's dots along the project's
// edges).
TEST_P(ViewRequests, AChangedFrameAsksForARedrawOfItsOwn) {
    kxr::EngineGlobals& e = engine();
    e.frameChanged = true;  // left by a Set Channel
    e.updatePending = true;  // the first drawing posted an update pass
    EXPECT_EQ(kxrUpdateRequested(), 1);
    e.updatePending = false;  // the redraw asked for found nothing more to update
    EXPECT_EQ(kxrUpdateRequested(), 1) << "the changed frame was taken with the update's answer";
    EXPECT_EQ(kxrUpdateRequested(), 0);
}

INSTANTIATE_TEST_SUITE_P(Workers, ViewRequests, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("OneWorker") : std::string("ThreeWorkers");
                         });

class ViewBudget : public ViewRequests {
protected:
    void SetUp() override {}
};

TEST_F(ViewBudget, MonoFitsAndStereoIsTooLarge) {
    start(1, 2160, 7920);
    ProjectionImageData mono = view(7920, 2160);
    plat::LogCapture log;
    ASSERT_EQ(kxrSetView(&mono), 1);
    EXPECT_EQ(log.text(), "");
    kxrReleasePageLockPri(0);
    ProjectionImageData stereo = mono;
    stereo.viewFlags |= kViewStereo;
    EXPECT_EQ(kxrSetView(&stereo), 0);
    EXPECT_EQ(stereo.rendered, 0);
    EXPECT_EQ(log.text(), "Too large frame size requested (7920 2160) of (7920 2160) (stereo:1)\n");
    plat::LogCapture asyncLog;
    EXPECT_EQ(kxrSetViewAsync(&stereo), 0);
    EXPECT_EQ(asyncLog.text(), "Too large frame size requested\n");
    plat::LogCapture hiresLog;
    ProjectionImageData hires = mono;
    hires.renderFlags |= 8u;
    EXPECT_EQ(kxrSetView(&hires), 0);
    EXPECT_EQ(hiresLog.text(), "Too large frame size requested for hires\n");
}

TEST_F(ViewBudget, OnTheGpuTheBudgetIsCheckedAndTheFrameDrawnByTheKernels) {
    plat::gpu::SimulatedGpuConfig config;
    ASSERT_TRUE(plat::gpu::parseSimulatedGpuConfig("memory_mb=8000", config));
    device = std::make_unique<plat::gpu::SimulatedGpu>(config);
    start(1, 2160, 7920, device.get());
    ProjectionImageData mono = view(7920, 2160);
    ProjectionImageData stereo = mono;
    stereo.viewFlags |= kViewStereo;
    plat::LogCapture log;
    EXPECT_EQ(kxrSetView(&stereo), 0);
    EXPECT_EQ(log.text(), "Too large frame size requested (7920 2160) of (7920 2160) (stereo:1)\n");
    // The mono request fits: the GPU frame step draws it on the simulated device.
    plat::LogCapture monoLog;
    EXPECT_EQ(kxrSetView(&mono), 1);
    EXPECT_EQ(mono.rendered, 1);
    kxrReleasePageLockPri(0);
    // Supersampled frames (a hires factor, or render bit 3 with its 2 x 2 reduction)
    // are drawn too.
    for (const bool bit3 : {false, true}) {
        ProjectionImageData small = view(100, 100);
        if (bit3) small.renderFlags |= 8u;
        else small.hiresFactor = 2.0f;
        EXPECT_EQ(kxrSetView(&small), 1) << bit3;
        EXPECT_EQ(small.rendered, 1);
        EXPECT_EQ(small.width, 100);
        kxrReleasePageLockPri(0);
    }
}

TEST_F(ViewBudget, WithoutItsDeviceBuffersTheGpuEngineDoesNotStart) {
    // The third buffer (the depth words) cannot be had: the two before it go back,
    // and the start fails rather than leave a worker that would draw nothing.
    plat::gpu::SimulatedGpuConfig config;
    ASSERT_TRUE(plat::gpu::parseSimulatedGpuConfig("memory_mb=8000 fail_alloc=3", config));
    device = std::make_unique<plat::gpu::SimulatedGpu>(config);
    plat::setProcessorCountOverride(1);
    kxr::useGpuRuntime(device.get());
    kxrDllInit();
    kxrSetCpuMode(false);
    wchar_t folder[] = L"";
    plat::LogCapture log;
    EXPECT_EQ(kxrInit(100, 100, 1000, false, folder), nullptr);
    EXPECT_NE(log.text().find("kxrInit...GPU frame buffers could not be allocated: the engine did not start\n"),
              std::string::npos)
        << log.text();
    EXPECT_FALSE(kxr::workersRunning());
    EXPECT_EQ(device->deviceBlocksInUse(), 0) << "no half-allocated engine";
    // The host's second start, in CPU mode, runs.
    kxrSetCpuMode(true);
    EXPECT_NE(kxrInit(100, 100, 1000, false, folder), nullptr);
    EXPECT_TRUE(kxr::workersRunning());
}

TEST_F(ViewBudget, ASecondPageGetsWhatTheFirstLeaves) {
    start(1, 100, 100);
    ProjectionImageData first = view(100, 50, 0);
    ProjectionImageData second = view(100, 50, 1);
    ProjectionImageData* views[] = {&first, &second};
    kxrSetMultiWindow(2, views);
    EXPECT_EQ(kxrSetView(&second), 1);
    kxrReleasePageLockPri(1);
    ProjectionImageData larger = view(100, 51, 1);
    plat::LogCapture log;
    EXPECT_EQ(kxrSetView(&larger), 0);
    EXPECT_TRUE(contains(log.text(), "Too large frame size requested (100 51) of (100 100) (stereo:0)\n"));
}

TEST_F(ViewBudget, MultiWindowLaysOutAtMostEightPagesInsideTheBuffers) {
    start(1, 100, 100);
    kxr::EngineGlobals& e = engine();
    std::vector<ProjectionImageData> views(10);
    std::vector<ProjectionImageData*> pointers;
    for (int i = 0; i < 10; ++i) {
        views[i] = view(50, 40, i);
        pointers.push_back(&views[i]);
    }
    kxrSetMultiWindow(10, pointers.data());
    EXPECT_EQ(e.viewPageCount, 8);
    // CPU mode: each page takes two halves of 2 000 words; 20 000 words hold five.
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        if (i < 5) {
            EXPECT_EQ(e.viewPages[i].colourSlice, e.frameBuffer + 4000 * i);
            EXPECT_EQ(e.viewPages[i].depthSlice, e.depthMap + 4000 * i);
            EXPECT_EQ(e.viewPages[i].pixelOffset, 4000 * i);
            EXPECT_EQ(views[i].frameSlice, e.frameBuffer + 4000 * i);
        } else {
            EXPECT_EQ(e.viewPages[i].colourSlice, nullptr);
            EXPECT_EQ(views[i].frameSlice, nullptr);
        }
    }
    EXPECT_EQ(views[8].frameSlice, nullptr);  // never laid out
    // A page without slices renders nothing.
    EXPECT_EQ(kxrSetView(&views[6]), 0);
    EXPECT_EQ(kxrSetView(&views[4]), 1);
}

TEST_F(ViewBudget, PageLockExportsIgnorePagesOutsideTheRange) {
    start(1, 10, 10);
    for (int page : {-1, 8, 100}) {
        kxrReleasePageLockPri(page);
        kxrReleasePageLockSec(page);
        kxrLockPageSec(page);
        kxrSetDepthOffset(1.0, page);
    }
    kxrSetDepthOffset(2.5, 3);
    EXPECT_EQ(engine().depthOffsets[3], 2.5);
    kxrLockPageSec(0);
    std::atomic<bool> second{false};
    kxr::test::finishesWithin(20, [&] {
        std::thread other([&] {
            kxrLockPageSec(0);
            second = true;
        });
        plat::sleepMs(30);
        EXPECT_FALSE(second.load());
        kxrReleasePageLockSec(0);
        other.join();
    });
    EXPECT_TRUE(second.load());
    kxrReleasePageLockSec(0);
}

// Records every call of the visibility callback.
std::vector<std::pair<int, int64_t>> calls;
int everyOtherPointAnswer(int bit, int64_t index) { return (bit == 0 && index % 2 == 0) || bit == 5 ? 1 : 0; }
int everyOtherPoint(int bit, int64_t index) {
    calls.emplace_back(bit, index);
    return everyOtherPointAnswer(bit, index);
}

// The engine's project (and the streamer's) of a three-point tree, of the given
// kind, while it lives.
struct ThreePointProject {
    kxr::OctGrid tree{3, 8, 1, false, false};
    kxr::ProjectRecord project;
    ThreePointProject(int storageKind, kxr::BlockStreamer& streamer) {
        tree.pointCount = 3;
        project.storageKind = storageKind;
        engine().project = &project;
        engine().projectTree = &tree;
        streamer.project = &project;
    }
    ~ThreePointProject() {
        engine().projectTree = nullptr;
        engine().project = nullptr;
    }
};

TEST_F(ViewBudget, VisibilityByCallbackOnlyForHostMemoryProjects) {
    start(1, 10, 10);
    ThreePointProject held(kxr::kStorageLas12, streamer);
    kxr::ProjectRecord& project = held.project;
    calls.clear();
    EXPECT_FALSE(kxrSetVisibilityByFunc(&everyOtherPoint));
    EXPECT_TRUE(calls.empty());

    project.storageKind = kxr::kStoragePelvado;  // 3: host-memory points
    streamer.view.channel = 50;
    EXPECT_TRUE(kxrSetVisibilityByFunc(&everyOtherPoint));
    ASSERT_EQ(calls.size(), 24u);
    EXPECT_EQ(calls[1], std::make_pair(1, int64_t(0)));
    EXPECT_EQ(calls[8], std::make_pair(0, int64_t(1)));
    ASSERT_NE(project.visibilityFlags, nullptr);
    EXPECT_EQ(project.visibilityFlags[0], 0x21);
    EXPECT_EQ(project.visibilityFlags[1], 0x20);
    EXPECT_EQ(project.visibilityFlags[2], 0x21);
}

// A pattern that tells the points and views apart, from the arguments alone.
int patterned(int bit, int64_t index) { return (index * 7 + bit * 3) % 5 < 2 ? 1 : 0; }

// Many points: every point's byte holds its eight answers, OR-ed into what the
// mask held, however the points are spread over threads.
TEST_F(ViewBudget, VisibilityByCallbackFillsEveryPointOfALargeProject) {
    start(1, 10, 10);
    ThreePointProject held(kxr::kStoragePelvado, streamer);
    kxr::OctGrid& tree = held.tree;
    kxr::ProjectRecord& project = held.project;
    const uint64_t points = 300007;  // several runs of points and a part of one
    tree.pointCount = points;
    EXPECT_TRUE(kxrSetVisibilityByFunc(&everyOtherPointAnswer));
    EXPECT_TRUE(kxrSetVisibilityByFunc(&patterned));
    ASSERT_NE(project.visibilityFlags, nullptr);
    uint64_t wrong = 0;
    for (uint64_t i = 0; i < points; ++i) {
        uint8_t expected = uint8_t((i % 2 == 0 ? 1 : 0) | 0x20);
        for (int j = 0; j < 8; ++j) expected |= uint8_t(patterned(j, int64_t(i)) << j);
        wrong += project.visibilityFlags[i] != expected;
    }
    EXPECT_EQ(wrong, 0u);
}

// A loaded block of three compressed splats (every last byte 0xEE) whose point i
// is project point order[i] = 2, 0, 1, in slot 0 of the test's streamer.
struct Channel50Block {
    kxr::OctGrid block{3, 8, 1, false, false};
    explicit Channel50Block(kxr::BlockSlotTable& table, uint32_t flags) {
        block.channels[0] = kxr::PointChannel::create(kxr::kChannelGaussianSplatCompressed, 3, false).release();
        for (uint64_t i = 0; i < 3; ++i) block.channels[0]->value(i)[15] = 0xEE;
        block.pointOrder = static_cast<uint32_t*>(std::malloc(3 * sizeof(uint32_t)));
        const uint32_t order[3] = {2, 0, 1};
        std::memcpy(block.pointOrder, order, sizeof order);
        block.orderLoaded = true;
        table.slots[0].flags = flags;
        table.slots[0].block = &block;
    }
    uint8_t visibility(uint64_t i) const { return block.channels[0]->value(i)[15]; }
};

// Channel 50 shown: the workers write each point's visibility byte into the last
// byte of its value in every loaded block, through the block's order index (the
// points' places in the project); a block without one fails the call.
TEST_F(ViewBudget, VisibilityReachesTheLoadedBlocksOfChannel50) {
    start(1, 10, 10);
    ThreePointProject held(kxr::kStoragePelvado, streamer);
    streamer.view.channel = 50;
    Channel50Block loaded(table, kxr::kSlotLoaded);

    calls.clear();
    EXPECT_TRUE(kxrSetVisibilityByFunc(&everyOtherPoint));
    // Project points 0 and 2 have bits 0 and 5, point 1 bit 5 alone.
    EXPECT_EQ(loaded.visibility(0), 0x21);
    EXPECT_EQ(loaded.visibility(1), 0x21);
    EXPECT_EQ(loaded.visibility(2), 0x20);

    // A loaded block whose order index cannot be had: nothing reaches it.
    std::free(loaded.block.pointOrder);
    loaded.block.pointOrder = nullptr;
    loaded.block.orderLoaded = false;
    loaded.block.channels[0]->value(0)[15] = 0xEE;
    EXPECT_FALSE(kxrSetVisibilityByFunc(&everyOtherPoint));
    EXPECT_EQ(loaded.visibility(0), 0xEE);

    table.slots[0] = kxr::BlockSlot{};
}

// On the GPU the values of a block on the device are copied to its place in the
// channel pool again.
TEST_F(ViewBudget, VisibilityReachesTheDeviceCopyOfChannel50Blocks) {
    plat::gpu::SimulatedGpuConfig config;
    ASSERT_TRUE(plat::gpu::parseSimulatedGpuConfig("memory_mb=2000", config));
    device = std::make_unique<plat::gpu::SimulatedGpu>(config);
    start(1, 10, 10, device.get());
    ThreePointProject held(kxr::kStoragePelvado, streamer);
    streamer.view.channel = 50;
    Channel50Block placed(table, kxr::kSlotLoaded | kxr::kSlotPlaced | kxr::kSlotOnDevice);
    // One tree segment of 64 bytes, then the channel pool; the block's values first in it.
    table.segmentCount = 1;
    table.treeSegmentBytes = 64;
    context.cpuMode = false;
    ASSERT_EQ(device->malloc(&context.treePool, 64 + 3 * 16), 0);
    std::memset(context.treePool, 0, 64 + 3 * 16);

    EXPECT_TRUE(kxrSetVisibilityByFunc(&everyOtherPoint));
    const uint8_t* pool = static_cast<const uint8_t*>(context.treePool) + 64;
    EXPECT_EQ(pool[15], 0x21);
    EXPECT_EQ(pool[16 + 15], 0x21);
    EXPECT_EQ(pool[32 + 15], 0x20);
    EXPECT_EQ(std::memcmp(pool, placed.block.channels[0]->values.get(), 3 * 16), 0);

    device->free(context.treePool);
    context.treePool = nullptr;
    table.slots[0] = kxr::BlockSlot{};
}

TEST_F(ViewBudget, ColourTablesAndActiveView) {
    start(1, 10, 10);
    kxr::EngineGlobals& e = engine();
    uint32_t symbology[256], classes[256], index[256];
    for (uint32_t i = 0; i < 256; ++i) {
        symbology[i] = i * 3;
        classes[i] = 0xFF0000 + i;
        index[i] = 255 - i;
    }
    kxrSetColorTable(symbology);
    EXPECT_EQ(e.symbologyColors[10], 30u);
    kxrSetColorTable(classes, index);
    EXPECT_EQ(e.classColors[2], 0xFF0002u);
    EXPECT_EQ(e.classColorIndex[0], 255u);
    kxrSetColorTable(nullptr, nullptr);  // built-in class colours, the index table kept
    EXPECT_EQ(e.classColorIndex[0], 255u);
    EXPECT_TRUE(e.colorTablesSet);
    kxrSetActiveViewId(3);
    EXPECT_EQ(kxrGetActiveViewId(), 3);
}

}  // namespace

namespace {

TEST_F(ViewBudget, SupersampledAndHiresRequestsComeBackAtTheirOwnSize) {
    start(2, 100, 100);
    kxr::EngineGlobals& e = engine();
    ProjectionImageData v = view(40, 30);
    v.renderFlags |= 8u;  // supersampled: rendered at 80 x 60
    ProjectionImageData* views[] = {&v};
    kxrSetMultiWindow(1, views);
    EXPECT_EQ(e.viewPages[0].wordsPerHalf, 4800u);
    ASSERT_EQ(kxrSetView(&v), 1);
    EXPECT_EQ(v.width, 40);
    EXPECT_EQ(v.height, 30);
    kxrReleasePageLockPri(0);

    // A hires factor renders at the start of the buffers; the page keeps its slices.
    ProjectionImageData hires = view(30, 20);
    hires.hiresFactor = 2.0f;
    const kxr::ViewPage before = e.viewPages[0];
    ASSERT_EQ(kxrSetView(&hires), 1);
    EXPECT_EQ(hires.width, 30);
    EXPECT_EQ(hires.height, 20);
    EXPECT_EQ(e.viewPages[0].colourSlice, before.colourSlice);
    EXPECT_EQ(e.viewPages[0].wordsPerHalf, before.wordsPerHalf);
    EXPECT_EQ(e.viewPages[0].frontIndex, 0);
    EXPECT_EQ(e.viewPages[0].primaryLock.load(), 1);

    // A supersampled request on a page laid out without supersampling does not fit it.
    ProjectionImageData plain = view(40, 30);
    ProjectionImageData* plainViews[] = {&plain};
    kxrReleasePageLockPri(0);
    kxrSetMultiWindow(1, plainViews);
    plain.renderFlags |= 8u;
    EXPECT_EQ(kxrSetView(&plain), 0);
    EXPECT_EQ(plain.width, 40);
}

}  // namespace
