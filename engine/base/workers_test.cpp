#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/analysis/channel_generation.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/frame/kxreng.h"
#include "engine/base/progress.h"
#include "engine/frame/worker_loop.h"
#include "engine/jobs/channel_jobs.h"
#include "engine/jobs/point_edits.h"
#include "engine/render/project_load.h"
#include "engine/render/render_engine.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/base/workers.h"
#include "platform/gpu/simulated_gpu.h"
#include "platform/log.h"

using kxr::engine;

namespace {

int countOf(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Real worker threads in CPU mode, as many as the parameter says.
class Workers : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        kxr::resetProgress();
        engine().cpuMode = true;
        engine().projectLoaded = false;
        engine().updatePending = false;  // kxrInit clears it; these workers start without it
        engine().workerCount = GetParam();
        engine().jobThreadCount = GetParam();
        kxr::startWorkers();
    }
    void TearDown() override {
        kxr::stopWorkers();
        kxr::resetProgress();
    }
    static kxr::WorkerMailbox& box(int i) { return engine().mailboxes[i]; }
    static int workers() { return engine().workerCount; }
};

}  // namespace

TEST_P(Workers, StartIdleAndTakeEveryPostedCommand) {
    for (int i = 0; i < workers(); ++i) EXPECT_EQ(box(i).state.load(), kxr::kStateIdle);
    for (int command : {int(kxr::kCmdProfilerState), 99, int(kxr::kCmdRender), int(kxr::kCmdFitView)}) {
        kxr::postCommand(command);
        kxr::sWaitIdle(false);
        for (int i = 0; i < workers(); ++i) {
            EXPECT_EQ(box(i).posted.load(), 0);
            EXPECT_EQ(box(i).current.load(), command);
            EXPECT_EQ(box(i).state.load(), kxr::kStateIdle);
        }
    }
}

// An id outside the command table is taken, logged once and fails on every
// worker, with or without a project; a command of the table that the workers drop
// while no project is loaded stays silent and reports nothing.
TEST_P(Workers, AnIdOutsideTheTableIsLoggedAndFails) {
    const struct {
        bool projectLoaded;
        int command;
        bool known;
    } cases[] = {
        {true, 46, false},   // a gap in the table
        {true, 99, false},   // beyond it
        {false, -5, false},  // below it
        {false, 48, false},
        {false, int(kxr::kCmdRender), true},  // dropped without a project
        {true, int(kxr::kCmdProfilerState), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("command " + std::to_string(c.command) + (c.projectLoaded ? " with a project" : ""));
        engine().projectLoaded = c.projectLoaded;
        for (int i = 0; i < workers(); ++i) box(i).stepResult = 1;
        plat::LogCapture log;
        kxr::postCommand(c.command);
        kxr::sWaitIdle(false);
        const std::string line = "Unknown worker command " + std::to_string(c.command) + "\n";
        EXPECT_EQ(countOf(log.text(), line), c.known ? 0 : 1) << log.text();
        for (int i = 0; i < workers(); ++i) {
            EXPECT_EQ(box(i).stepResult.load(), c.known ? 1 : 0) << "worker " << i;
            EXPECT_EQ(box(i).state.load(), kxr::kStateIdle) << "worker " << i;
            EXPECT_EQ(box(i).current.load(), c.command) << "worker " << i;
        }
    }
    engine().projectLoaded = false;
}

// One worker per processor runs the job and meets the others at its stages; the rest
// leave it at once. Every worker comes back to idle with the success flag set.
TEST_P(Workers, ChannelJobRunsOnOneWorkerPerProcessor) {
    for (int processors : {0, 2}) {
        SCOPED_TRACE("processors " + std::to_string(processors));
        plat::setProcessorCountOverride(processors);
        const int running = std::min(plat::processorCount(), workers());
        kxr::fixChannelJobWorkers();
        EXPECT_EQ(kxr::channelJobWorkers(), running);
        kxr::ChannelJobParams job{28, 0.5f, 0, 0, nullptr};
        kxr::setCommandParams(&job, sizeof job);
        plat::LogCapture log;
        kxr::postCommand(kxr::kCmdGenerateChannel);
        kxr::sWaitIdle(false);
        EXPECT_EQ(countOf(log.text(), "Begin with 0.000000 / 0.500000\n"), running);
        for (int i = 0; i < workers(); ++i) {
            kxr::ChannelJobParams out;
            std::memcpy(&out, box(i).params, sizeof out);
            EXPECT_EQ(out.success, 1);
            EXPECT_EQ(box(i).state.load(), kxr::kStateIdle);
        }
        log.clear();
        job.channel = 5;
        kxr::setCommandParams(&job, sizeof job);
        kxr::postCommand(kxr::kCmdGenerateChannel);
        kxr::sWaitIdle(false);
        EXPECT_EQ(countOf(log.text(), "Unknown channel generation request\n"), running);
    }
    plat::setProcessorCountOverride(0);
}

// A poster waiting for the workers sleeps through the stages a command passes (a
// frame's barriers mark a dozen): it wakes when a worker comes back to idle, not at
// each stage, so it takes no processor from workers that have one each.
TEST_P(Workers, APosterSleepsThroughTheStagesOfACommand) {
    auto switches = [] {
        rusage use{};
        getrusage(RUSAGE_THREAD, &use);
        return use.ru_nvcsw;
    };
    kxr::setWorkerStage(50, 0);  // worker 0 in the middle of a command
    std::thread stages([] {
        for (int k = 0; k < 20; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            kxr::setWorkerStage(51 + k % 2, 0);
        }
        kxr::setWorkerStage(kxr::kStateIdle, 0);
    });
    const long before = switches();
    const auto start = std::chrono::steady_clock::now();
    kxr::sWaitIdle(false);
    const long woken = switches() - before;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    stages.join();
    EXPECT_EQ(box(0).state.load(), kxr::kStateIdle);
    // Its waits look again every 10 ms; 20 stages would wake it 20 times.
    EXPECT_LE(woken, waited.count() / 10 + 3) << "the poster woke at the worker's stages";
}

// A command's last barrier into idle is a return the poster sees, also with one
// worker (whose barrier is a plain store): a poster that missed it slept until its
// wait looked again, 10 ms a command.
TEST_P(Workers, ABarrierIntoIdleWakesThePoster) {
    const int32_t before = box(0).settles.load();
    std::thread worker([] { kxr::barrierAndWait(kxr::kStateIdle, 0, 1); });
    worker.join();
    EXPECT_NE(box(0).settles.load(), before);
    EXPECT_EQ(box(0).state.load(), kxr::kStateIdle);
}

TEST_P(Workers, HoldLastsUntilReleased) {
    kxr::parkWorkers();
    EXPECT_TRUE(kxr::workersHeld());
    plat::sleepMs(60);  // several passes of the hold loop
    for (int i = 0; i < workers(); ++i) EXPECT_EQ(box(i).state.load(), kxr::kStateHeld);
    EXPECT_TRUE(kxr::workersHeld());
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 99);
    float weights[] = {1};
    EXPECT_FALSE(kxrCalculateSetProgressTopLevel(1, weights));
    kxr::releaseWorkers();
    EXPECT_FALSE(kxr::workersHeld());
    for (int i = 0; i < workers(); ++i) EXPECT_EQ(box(i).state.load(), kxr::kStateIdle);
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 100);
}

TEST_P(Workers, ACommandPostedDuringAHoldRunsWhenItEnds) {
    kxr::test::finishesWithin(30, [this] {
        kxr::parkWorkers();
        kxr::postCommand(kxr::kCmdProfilerState);
        kxr::sWaitIdle(false);  // held workers count as idle
        plat::sleepMs(60);      // several passes of the hold loop
        EXPECT_TRUE(kxr::workersHeld());
        for (int i = 0; i < workers(); ++i) {
            EXPECT_TRUE(box(i).held.load());
            EXPECT_EQ(box(i).posted.load(), kxr::kCmdProfilerState);  // not taken yet
            EXPECT_EQ(box(i).state.load(), kxr::kStateHeld);
        }
        kxr::releaseWorkers();
        EXPECT_FALSE(kxr::workersHeld());
        for (int i = 0; i < workers(); ++i) {
            EXPECT_EQ(box(i).posted.load(), kxr::kCmdNone);
            EXPECT_EQ(box(i).current.load(), kxr::kCmdProfilerState);
            EXPECT_EQ(box(i).state.load(), kxr::kStateIdle);
        }
    });
}

TEST_P(Workers, SetChannelIsRefusedWhileAProjectIsLoaded) {
    plat::LogCapture log;
    kxr::test::finishesWithin(30, [] {
        engine().projectLoaded = true;
        kxr::postCommand(kxr::kCmdSetChannel);
        kxr::sWaitIdle(false);
        engine().projectLoaded = false;
        kxr::postCommand(kxr::kCmdSetChannel);
        kxr::sWaitIdle(false);
    });
    EXPECT_EQ(log.text(), "Set channel refused: a project is loaded\n");
    for (int i = 0; i < workers(); ++i) EXPECT_EQ(box(i).state.load(), kxr::kStateIdle);
}

// Parking right after a post: the command runs on every worker of the job (none loses it to
// the hold, none is moved out of a barrier), then all are held.
TEST_P(Workers, AHoldWaitsForTheCommandStillPostedOrRunning) {
    constexpr int kRounds = 50;
    kxr::ChannelJobParams job{5, 0.5f, 0, 0, nullptr};
    kxr::setCommandParams(&job, sizeof job);
    kxr::fixChannelJobWorkers();
    plat::LogCapture log;
    kxr::test::finishesWithin(60, [this] {
        for (int round = 0; round < kRounds; ++round) {
            kxr::postCommand(kxr::kCmdGenerateChannel);
            kxr::parkWorkers();
            for (int i = 0; i < workers(); ++i) EXPECT_EQ(box(i).state.load(), kxr::kStateHeld);
            kxr::releaseWorkers();
        }
    });
    EXPECT_EQ(countOf(log.text(), "Unknown channel generation request\n"), kRounds * kxr::channelJobWorkers());
}

// The worker sides of channel reflect and depth estimation say whether they did
// their work; neither can without the block streamer and the render engine.
TEST_P(Workers, ReflectAndDepthStepsReportWhatTheyDid) {
    plat::LogCapture log;
    kxr::test::finishesWithin(30, [this] {
        engine().projectLoaded = true;
        box(0).stepResult = 1;
        kxr::postCommand(kxr::kCmdChannelReflect);
        kxr::sWaitIdle(false);
        EXPECT_EQ(box(0).stepResult.load(), 0);

        for (int i = 0; i < workers(); ++i) {
            box(i).view.userClipFront = 10;
            box(i).view.userClipFar = 40;  // a range of 30: the clip planes answer
        }
        kxr::postCommand(kxr::kCmdDepthEstimation);
        kxr::sWaitIdle(false);
        EXPECT_EQ(box(0).stepResult.load(), 1);
        EXPECT_EQ(box(0).view.closestDepth, 10.0f);
        EXPECT_EQ(box(0).view.closeDepth, 10.0f);
        EXPECT_EQ(box(0).view.farDepth, 40.0f);

        for (int i = 0; i < workers(); ++i) box(i).view.userClipFar = 41;
        box(0).view.closestDepth = 7;
        kxr::postCommand(kxr::kCmdDepthEstimation);
        kxr::sWaitIdle(false);
        EXPECT_EQ(box(0).stepResult.load(), 0);
        EXPECT_EQ(box(0).view.closestDepth, 7.0f);
        engine().projectLoaded = false;
    });
    EXPECT_EQ(log.text(), "Channel Reflect: no block streamer, nothing copied\n");
}

TEST_P(Workers, QuitEndsAHoldAndStoppingTwiceReturnsAtOnce) {
    kxr::parkWorkers();
    kxr::postCommand(kxr::kCmdProfilerState);  // waits for the hold to end
    kxr::test::finishesWithin(30, [] { kxr::stopWorkers(); });
    for (int i = 0; i < workers(); ++i) {
        EXPECT_EQ(box(i).state.load(), kxr::kStateEnded);
        EXPECT_FALSE(box(i).mutex.isCreated());
        EXPECT_TRUE(engine().workerThreads[i].finished());
    }
    EXPECT_FALSE(engine().apiMutex.isCreated());
    kxr::stopWorkers();
    kxr::sWaitIdle(false);  // stopped workers count as idle
}

TEST_P(Workers, WaitWithAbortInterruptsABusyCalculation) {
    kxr::ProgressLevel::initSingle(kxr::masterLevel());
    kxr::masterLevel().busy = true;
    plat::LogCapture log;
    kxrCalculateInterrupt();
    EXPECT_NE(log.text().find("Forcing calculation abort at sWaitIdle\n"), std::string::npos);
    EXPECT_TRUE(kxr::masterLevel().abort.load());
    wchar_t error[1024];
    ASSERT_TRUE(kxrGetError(error));
    EXPECT_STREQ(error, L"User Interrupted Operation\n");
}

// The host may switch the mode at any time (it takes effect at the next start);
// the idle workers read it meanwhile.
TEST_P(Workers, HostSetsTheModeWhileTheWorkersPoll) {
    for (int i = 0; i < 20; ++i) {
        kxrSetCpuMode(true);
        plat::sleepMs(1);
    }
    kxr::postCommand(kxr::kCmdProfilerState);
    kxr::sWaitIdle(false);
    for (int i = 0; i < workers(); ++i) EXPECT_EQ(box(i).state.load(), kxr::kStateIdle);
}

// Worker-side steps run by plain threads on mailboxes of their own, one thread
// per worker.
class StageBarrier : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        engine().workerCount = GetParam();
        for (int i = 0; i < GetParam(); ++i) {
            engine().mailboxes[i].clear();
            engine().mailboxes[i].workerIndex = i;
            engine().mailboxes[i].mutex.create();
        }
        engine().barrierPassed = true;
    }
    void TearDown() override {
        for (int i = 0; i < GetParam(); ++i) engine().mailboxes[i].clear();
        kxr::resetProgress();
    }
};

// The barrier on its own: no worker leaves a stage before every worker reached it.
TEST_P(StageBarrier, NobodyPassesBeforeEveryoneArrived) {
    const int n = GetParam();
    std::atomic<int> arrived[3] = {0, 0, 0};
    std::atomic<int> early{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < n; ++w) {
        threads.emplace_back([&, w] {
            for (int round = 0; round < 3; ++round) {
                if (w == n - 1) plat::sleepMs(5);  // the last one comes late
                ++arrived[round];
                kxr::barrierAndWait(40 + round, w);
                if (arrived[round].load() != n) ++early;
                if (engine().mailboxes[w].state.load() != 40 + round && n > 1) ++early;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(early.load(), 0);
    EXPECT_TRUE(engine().barrierPassed.load());
}

// A barrier of the first workers (a CPU frame's, drawn by one worker per
// processor) waits for those alone: the others never come and stay as they were.
TEST_P(StageBarrier, ABarrierOfTheFirstWorkersWaitsForThemAlone) {
    const int n = GetParam();
    if (n < 3) GTEST_SKIP() << "needs a worker beyond the barrier's";
    const int k = n - 1;
    std::atomic<int> arrived{0}, early{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < k; ++w)
        threads.emplace_back([&, w] {
            if (w == k - 1) plat::sleepMs(5);  // the last one comes late
            ++arrived;
            kxr::barrierAndWait(40, w, k);
            if (arrived.load() != k || engine().mailboxes[w].state.load() != 40) ++early;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(early.load(), 0);
    EXPECT_TRUE(engine().barrierPassed.load());
    EXPECT_NE(engine().mailboxes[n - 1].state.load(), 40);
}

// Workers that wait at a barrier for a late one sleep: over the 200 ms the last
// one keeps them waiting, the others take next to no processor time.
TEST_P(StageBarrier, WaitingWorkersTakeNoProcessorTime) {
    const int n = GetParam();
    if (n < 2) GTEST_SKIP() << "a single worker never waits";
    auto processMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    std::atomic<int> arrived{0};
    std::atomic<double> cpuWhileWaiting{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < n; ++w) {
        threads.emplace_back([&, w] {
            if (w == n - 1) {
                while (arrived.load() < n - 1) plat::sleepMs(1);
                plat::sleepMs(20);  // the others are asleep in the barrier now
                const double before = processMs();
                plat::sleepMs(200);
                cpuWhileWaiting = processMs() - before;
            } else {
                ++arrived;
            }
            kxr::barrierAndWait(40, w);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LT(cpuWhileWaiting.load(), 40.0) << "waiters that yield in a loop take most of a processor each";
    for (int w = 0; w < n; ++w) EXPECT_EQ(engine().mailboxes[w].state.load(), 40);
}

TEST(WorkerView, DistributeViewGivesEveryWorkerItsOwnCopy) {
    engine().cpuMode = true;
    engine().workerCount = 3;
    ProjectionImageData view{};
    view.width = 200;
    view.height = 100;
    view.pointColour = 0x123456;
    view.clearColour = 0x654321;
    view.summary.scaleX = 0.001;
    kxr::distributeView(&view);
    EXPECT_EQ(engine().defaultView.pointColour, 0x123456u);
    EXPECT_EQ(engine().defaultView.clearColour, 0x654321u);
    for (int i = 0; i < 3; ++i) {
        const ProjectionImageData& copy = engine().mailboxes[i].view;
        EXPECT_EQ(copy.workerStride, 2u);
        EXPECT_FLOAT_EQ(copy.aspect, 0.5f);
        EXPECT_FLOAT_EQ(copy.gridUnit, 0.001f);
        EXPECT_EQ(copy.workerIndex, i);
        EXPECT_EQ(copy.deviceIndex, 0);
    }
    engine().workerCount = 0;
}

// One GPU worker on the simulated device.
TEST(GpuWorker, ReportsPendingErrorsAndFailedChannelJobs) {
    plat::gpu::SimulatedGpu device;
    kxr::useGpuRuntime(&device);
    engine().cpuMode = false;
    engine().projectLoaded = false;
    engine().workerCount = 1;
    engine().jobThreadCount = 1;
    kxr::startWorkers();
    EXPECT_EQ(device.deviceFlags(), 1u);

    plat::LogCapture log;
    device.getDeviceProperties(nullptr, 0);  // leaves an error pending
    kxr::postCommand(kxr::kCmdLoadTree);
    kxr::sWaitIdle(false);
    const bool reported = log.text().find("  **** Pending error before load 1\n") != std::string::npos ||
                          log.text().find("  **** Pending error IDLE 1 (invalid argument)\n") != std::string::npos;
    EXPECT_TRUE(reported) << log.text();
    EXPECT_EQ(engine().mailboxes[0].loadResult, 0);

    kxr::ChannelJobParams job{28, 1.0f, 0, 0, nullptr};
    kxr::setCommandParams(&job, sizeof job);
    log.clear();
    kxr::postCommand(kxr::kCmdGenerateChannel);
    kxr::sWaitIdle(false);
    EXPECT_NE(log.text().find("GPU ERROR\n"), std::string::npos);
    kxr::ChannelJobParams out;
    std::memcpy(&out, engine().mailboxes[0].params, sizeof out);
    EXPECT_EQ(out.success, 0);

    kxr::stopWorkers();
    EXPECT_EQ(engine().mailboxes[0].state.load(), kxr::kStateEnded);
    kxr::useGpuRuntime(nullptr);
    engine().cpuMode = true;
}

// Two posters: the host posts a command, and another thread (the Set Channel's)
// posts before the workers took it. The second waits until every worker took the
// first, so each runs both in turn. (The second overwrote the first, and the host
// waited for a frame whose command no worker ever took.)
TEST_P(StageBarrier, ACommandPostedBeforeTheWorkersTookTheLastWaitsForThem) {
    const int n = GetParam();
    // What a worker does in its loop: takes the posted command under the mutex.
    auto take = [](int w) {
        kxr::WorkerMailbox& m = engine().mailboxes[w];
        EXPECT_TRUE(m.posted.waitUntil([](int32_t p) { return p != kxr::kCmdNone; }, 2000));
        plat::MutexLock lock(m.mutex);
        const int32_t command = m.posted.load();
        m.posted = kxr::kCmdNone;
        m.current = command;
        m.state = kxr::kStateTaken;
        return command;
    };
    kxr::postCommand(kxr::kCmdUpdate);
    std::atomic<bool> secondPosted{false};
    std::thread setChannel([&] {
        kxr::postCommand(kxr::kCmdSetChannel);
        secondPosted = true;
    });
    // The second poster has had its chance before any worker takes a command.
    for (int i = 0; i < 200 && !secondPosted.load(); ++i) plat::sleepMs(1);
    for (int w = 0; w < n; ++w) EXPECT_EQ(take(w), kxr::kCmdUpdate) << "worker " << w << " lost the host's command";
    for (int w = 0; w < n; ++w) EXPECT_EQ(take(w), kxr::kCmdSetChannel) << "worker " << w;
    setChannel.join();
}

TEST_P(StageBarrier, ReloadStepEndsTheJobAndSetsTheProjectAgain) {
    const int n = GetParam();
    for (bool reload : {false, true}) {
        kxr::resetProgress();
        kxr::ProgressLevel::initSingle(kxr::masterLevel());
        kxr::masterLevel().busy = true;
        engine().projectLoaded = false;
        engine().frameChanged = false;
        std::vector<std::thread> threads;
        for (int w = 0; w < n; ++w) threads.emplace_back([w, reload] { kxr::reloadStep(engine().mailboxes[w], reload); });
        for (auto& t : threads) t.join();
        EXPECT_FALSE(kxr::masterLevel().busy.load());
        EXPECT_EQ(kxrCalculateGetProgressStatus(), 100);
        EXPECT_EQ(engine().projectLoaded.load(), reload);
        EXPECT_EQ(engine().frameChanged.load(), reload);
        for (int i = 0; i < n; ++i) EXPECT_EQ(engine().mailboxes[i].state.load(), kxr::kStateIdle);
    }
}

TEST_P(Workers, UpdatePassWithoutNewDataOnlyWaits) {
    kxr::updateIfStreamerPending();
    kxr::releaseLoaderMutex();
    EXPECT_FALSE(engine().updatePending.load());
    for (int i = 0; i < workers(); ++i) EXPECT_EQ(box(i).current.load(), kxr::kCmdNone);
}

INSTANTIATE_TEST_SUITE_P(WorkerCounts, Workers, ::testing::Values(1, 2, 3, 8));
INSTANTIATE_TEST_SUITE_P(WorkerCounts, StageBarrier, ::testing::Values(1, 2, 3, 8));
