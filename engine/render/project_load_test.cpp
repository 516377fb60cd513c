// Project loading and the block streamer in CPU mode, with 1 and 3 render workers,
// on stores written by the project's own conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <thread>

#include "engine/base/default_view.h"
#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/base/gpu_runtime.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"
#include "engine/store/channel_file.h"
#include "engine/jobs/channel_jobs.h"
#include "engine/jobs/conversion.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/store/oct_grid.h"
#include "engine/store/project_file.h"
#include "engine/render/project_load.h"
#include "engine/render/project_load_testutil.h"
#include "engine/render/render_engine.h"
#include "platform/host/redraw_until_quiet.h"
#include "platform/gpu/simulated_gpu.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

class ProjectLoad : public testutil::ProjectFixture {
protected:
    // Converts and loads a LAS project of the given block sizes.
    void convertAndLoad(const std::vector<uint64_t>& counts) {
        ProjectFixture::convertAndLoad(testutil::writeLasProject(dir_, "area", counts));
    }

    // Converts and loads the project, shows it whole and waits until every block is in.
    BlockStreamer& streamInAll(const std::vector<uint64_t>& counts) {
        convertAndLoad(counts);
        BlockStreamer& s = streamer();
        ProjectionImageData view = testutil::fittedView(false);
        s.setView(&view);
        testutil::waitForLoadedBlocks(s, int(counts.size()));
        return s;
    }
};

TEST_P(ProjectLoad, LoadCreatesTheStreamerAndTheLoaderStreamsEveryBlockInView) {
    convertAndLoad({3000, 500, 5000});
    ASSERT_NE(engine().blockStreamer, nullptr);
    BlockStreamer& s = streamer();
    EXPECT_EQ(s.blockCount, 3u);
    EXPECT_EQ(s.table->budgetBytes, engine().cpuMemoryLimitMB.load() * 1000000ull);
    ASSERT_NE(s.gpus[0], nullptr);  // the CPU-mode context: holder of the loaded list
    EXPECT_EQ(s.gpuCount.load(), 1u);
    EXPECT_TRUE(loaderRunning());
    for (int i = 0; i < engine().workerCount; ++i) EXPECT_EQ(engine().mailboxes[i].blockStreamer, &s);
    EXPECT_EQ(s.table->usedBytes, engine().projectTree.load()->memorySize());

    // Nothing loads before the first view.
    plat::sleepMs(30);
    EXPECT_EQ(s.loadedCount.load(), 0);
    ProjectionImageData view = testutil::fittedView(false);
    s.setView(&view);
    testutil::waitForLoadedBlocks(s, 3);
    EXPECT_EQ(s.gpus[0]->loaded.size(), 3u);
    for (const LoadedBlockEntry& entry : s.gpus[0]->loaded) {
        EXPECT_EQ(entry.block, entry.slot);
        EXPECT_EQ(entry.weight, 1.0f);
    }
    uint64_t total = 0, loaded = 0, visible = 0;
    uint32_t blocks = 0, loadedBlocks = 0, visibleBlocks = 0;
    const wchar_t* path = nullptr;
    EXPECT_TRUE(kxrGetProjectInfo(&path, &total, &loaded, &visible, &blocks, &loadedBlocks, &visibleBlocks));
    EXPECT_EQ(total, 8500u);
    EXPECT_EQ(loaded, 8500u);
    EXPECT_EQ(visible, loaded);
    EXPECT_EQ(blocks, 3u);
    EXPECT_EQ(loadedBlocks, 3u);
    EXPECT_EQ(visibleBlocks, 3u);
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    uint64_t used = engine().projectTree.load()->memorySize();
    for (uint32_t b = 0; b < 3; ++b) used += s.table->slots[b].block->memorySize();
    EXPECT_EQ(s.table->usedBytes, used);
}

// Releasing the project ends the loader in its sleep after a pass that found
// nothing to load: the caller waits without taking a processor (it used to yield
// in a loop until the loader woke, up to half a second at every program's end).
TEST_P(ProjectLoad, EndingTheLoaderInItsPassSleepTakesNoProcessorTime) {
    streamInAll({3000, 500});
    plat::sleepMs(30);  // the loader's next pass finds nothing and sleeps
    auto threadMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    const double before = threadMs();
    test::finishesWithin(60, [] { releaseProjectBlocks(); });
    EXPECT_LT(threadMs() - before, 40.0) << "a caller that yields in a loop takes a processor while it waits";
    EXPECT_FALSE(loaderRunning());
}

// The CPU renderer draws whatever is loaded under the streamer's locks: blocks
// keep loading while no frame has taken the last one, so streaming in does not
// wait on the host's redraws.
TEST_P(ProjectLoad, CpuBlocksLoadWithoutAFrameTakingEachOne) {
    convertAndLoad({3000, 500, 5000, 2000});
    BlockStreamer& s = streamer();
    ProjectionImageData view = testutil::fittedView(false);
    s.setView(&view);
    test::finishesWithin(60, [&] {
        for (;;) {
            uint32_t loaded = 0;
            s.table->countBlocks(nullptr, &loaded, nullptr);
            if (loaded == 4) return;
            plat::sleepMs(1);
        }
    });
    EXPECT_EQ(s.gpus[0]->loaded.size(), 4u);
    EXPECT_TRUE(s.acknowledgeUpdate());  // the next frame has news
}

// The engine's end gives up the com tree worker 0 owned (a host that unloads and
// loads the engine again would otherwise keep one per start); a new start loads the
// store again.
TEST_P(ProjectLoad, TheEnginesEndGivesUpTheComTreeAndANewStartLoadsAgain) {
    const std::wstring prj = testutil::writeLasProject(dir_, "area", {3000, 500});
    ProjectFixture::convertAndLoad(prj);
    ASSERT_EQ(engine().mailboxes[0].tree, engine().projectTree.load());
    kxrFree();
    for (int i = 0; i < engine().workerCount; ++i) EXPECT_EQ(engine().mailboxes[i].tree, nullptr) << i;

    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(64, 64, 256, false, folder), nullptr);
    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
    ASSERT_TRUE(engine().projectLoaded.load());
    ASSERT_NE(engine().projectTree.load(), nullptr);
    EXPECT_EQ(engine().projectTree.load()->pointCount, 3500u);
    ProjectionImageData view = testutil::fittedView(false);
    streamer().setView(&view);
    testutil::waitForLoadedBlocks(streamer(), 2);
}

// A restart gives up the loaded project, its record included (nothing of it is
// left behind for the leak check), and the store loads again into the new start.
TEST_P(ProjectLoad, ARestartGivesUpTheLoadedProjectAndTheStoreLoadsAgain) {
    const std::wstring prj = testutil::writeLasProject(dir_, "area", {3000, 500});
    ProjectFixture::convertAndLoad(prj);
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_NE(restart == 0 ? kxrReInit() : kxrInit(64, 64, 256, false, nullptr), nullptr);
        EXPECT_EQ(engine().project, nullptr);
        EXPECT_FALSE(engine().projectLoaded.load());
        EXPECT_EQ(engine().blockStreamer, nullptr);
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
        ASSERT_TRUE(engine().projectLoaded.load());
        EXPECT_EQ(engine().projectTree.load()->pointCount, 3500u);
    }
}

TEST_P(ProjectLoad, EveryComTreeNodeIsCoveredOnceAllBlocksAreLoadedAndNoneAfterUnloading) {
    convertAndLoad({3000, 500, 5000});
    kxrSetBlockLoaderEnable(false);
    BlockStreamer& s = streamer();
    OctGrid& com = *engine().projectTree.load();
    ASSERT_NE(com.markTotals, nullptr);
    EXPECT_EQ(s.coverageLow, int32_t(com.lastNode) + 5);
    EXPECT_EQ(s.coverageHigh, 0);
    EXPECT_EQ(testutil::coveredNodes(com), 0u);
    acquireLoaderMutex();
    for (int b = 0; b < 3; ++b) ASSERT_TRUE(s.loadBlock(b));
    EXPECT_LT(s.coverageLow, s.coverageHigh);
    EXPECT_TRUE(com.nodeAt(0)->word0 & NodeWord::kFlagB) << "the root holds every point";
    EXPECT_EQ(com.markCounters[0], com.markTotals[0]);
    s.unloadBlock(1, false);
    EXPECT_FALSE(com.nodeAt(0)->word0 & NodeWord::kFlagB);
    s.unloadBlock(0, false);
    s.unloadBlock(2, false);
    releaseLoaderMutex();
    EXPECT_EQ(testutil::coveredNodes(com), 0u);
    for (uint32_t i = 0; i < com.lastNode + 5; ++i) ASSERT_EQ(com.markCounters[i], 0u) << i;
    EXPECT_EQ(s.table->usedBytes, com.memorySize());
    EXPECT_TRUE(s.gpus[0]->loaded.empty());
}

// Frames draw the com tree while the loader streams the blocks in and marks in the
// same tree which nodes the loaded blocks cover.
TEST_P(ProjectLoad, FramesDrawWhileTheLoaderMarksWhatTheBlocksCover) {
    convertAndLoad({3000, 500, 5000});
    ProjectionImageData view = testutil::fittedView(false);
    streamer().setView(&view);
    test::finishesWithin(60, [&] {
        for (;;) {
            ASSERT_EQ(kxrSetView(&view), 1);
            kxrReleasePageLockPri(view.pageIndex);
            uint32_t loaded = 0;
            streamer().table->countBlocks(nullptr, &loaded, nullptr);
            if (loaded == 3) break;
        }
    });
    ASSERT_EQ(kxrSetView(&view), 1);
    kxrReleasePageLockPri(view.pageIndex);
    EXPECT_TRUE(engine().projectTree.load()->nodeAt(0)->word0 & NodeWord::kFlagB);
}

// A block loaded in CPU mode is ready for the renderer: each list has its fitted
// plane (the renderers weigh a list's level of detail by it).
TEST_P(ProjectLoad, ALoadedBlockHoldsItsListsPlanes) {
    convertAndLoad({3000, 500, 5000});
    kxrSetBlockLoaderEnable(false);
    BlockStreamer& s = streamer();
    acquireLoaderMutex();
    ASSERT_TRUE(s.loadBlock(2));
    releaseLoaderMutex();
    const OctGrid& block = *s.table->slots[2].block;
    ASSERT_NE(block.listHandles, nullptr);
    uint32_t fitted = 0;
    for (uint32_t i = 0; i < block.listCount; ++i) {
        SCOPED_TRACE(i);
        GridC32Handle list;
        block.cellFromList(&list, block.lists[i]);
        if (list.count() == 0) continue;
        EXPECT_EQ(block.listHandles[i].x, list.x);
        EXPECT_EQ(block.listHandles[i].z, list.z);
        fitted += block.listHandles[i].surfaceMarker == 255 ? 1 : 0;
    }
    EXPECT_GT(fitted, 0u);
}

TEST_P(ProjectLoad, AShapeFileWithFewerBlocksThanTheProjectLoadsNothing) {
    convertAndLoad({3000, 500, 5000});
    // Keep the count line and the first block's pair only.
    std::ifstream in(store("area.inf"), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    size_t cut = 0;
    for (int line = 0; line < 3; ++line) cut = text.find('\n', cut) + 1;
    plat::test::writeBytes(store("area.inf"), text.substr(0, cut));

    stopAndFreeProject();
    EXPECT_EQ(engine().blockStreamer, nullptr);
    EXPECT_FALSE(loaderRunning());
    ProjectRecord record;
    ASSERT_TRUE(record.read(dir_.wideFile("area.prj").c_str(), false));
    engine().project = &record;
    EXPECT_EQ(loadProject(), 0);
    EXPECT_EQ(engine().blockStreamer, nullptr);
    EXPECT_FALSE(loaderRunning());
    engine().project = nullptr;
}

TEST_P(ProjectLoad, EvictionGivesUpTheLowestPrioritiesAndRefusesWhenAllAreHigher) {
    convertAndLoad({3000, 3000, 3000});
    kxrSetBlockLoaderEnable(false);
    BlockStreamer& s = streamer();
    acquireLoaderMutex();
    ASSERT_TRUE(s.loadBlock(0));
    ASSERT_TRUE(s.loadBlock(1));
    const uint64_t blockBytes = s.table->slots[0].block->memorySize();
    // Room for the two loaded blocks and a little more, not a third.
    s.table->budgetBytes = s.table->usedBytes + blockBytes / 4;
    s.table->slots[0].priority = 5;
    s.table->slots[1].priority = 1;
    s.table->slots[2].priority = 3;
    ASSERT_TRUE(s.makeRoomAndLoad(2));
    EXPECT_TRUE(s.table->slots[0].flags & kSlotLoaded);
    EXPECT_FALSE(s.table->slots[1].flags & kSlotLoaded) << "lowest priority goes";
    EXPECT_TRUE(s.table->slots[2].flags & kSlotLoaded);

    // Block 1 now rates below both loaded blocks: nothing is evicted for it.
    s.table->slots[1].priority = 2;
    const uint64_t used = s.table->usedBytes;
    EXPECT_FALSE(s.makeRoomAndLoad(1));
    EXPECT_TRUE(s.table->slots[0].flags & kSlotLoaded);
    EXPECT_TRUE(s.table->slots[2].flags & kSlotLoaded);
    EXPECT_EQ(s.table->usedBytes, used);
    EXPECT_EQ(s.loadedCount.load(), 2);
    releaseLoaderMutex();
}

// A loader pass in CPU mode reads the best block and, on other processors at the
// same time, the next best the views want (one a processor), as many as the point
// memory holds without unloading any. A block that cannot be read is marked and
// the others go in.
TEST_P(ProjectLoad, ALoaderPassReadsTheNextBlocksTheViewsWantBesideTheBest) {
    struct Case {
        int processors;
        double budgetInBlocks;  // room above what is used, in blocks
        const char* missingFile;
        std::vector<int> loaded;
        bool bestLoaded;
    } cases[] = {
        {4, 100, nullptr, {0, 1, 2, 4}, true},
        {2, 100, nullptr, {1, 2}, true},
        {4, 2.5, nullptr, {1, 2}, true},
        {1, 100, nullptr, {1}, true},
        {4, 100, "area2.oct", {0, 1, 4}, true},
        {4, 100, "area1.oct", {0, 2, 4}, false},
    };
    convertAndLoad({3000, 3000, 3000, 3000, 3000});
    kxrSetBlockLoaderEnable(false);
    BlockStreamer& s = streamer();
    BlockSlotTable& t = *s.table;
    acquireLoaderMutex();
    const uint64_t baseline = t.usedBytes;
    const uint64_t blockBytes = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.processors << " processors, room for " << c.budgetInBlocks << " blocks, "
                                        << (c.missingFile ? c.missingFile : "every file") << " there");
        std::string removed;
        if (c.missingFile) {
            removed = store(c.missingFile) + ".aside";
            std::filesystem::rename(store(c.missingFile), removed);
        }
        plat::setProcessorCountOverride(c.processors);
        std::fill(t.lastBytes.begin(), t.lastBytes.end(), blockBytes);  // what each is taken to need
        t.budgetBytes = baseline + uint64_t(c.budgetInBlocks * double(blockBytes));
        // Block 3 is out of view.
        const float priorities[] = {1, 5, 3, 0, 2};
        for (int b = 0; b < 5; ++b) t.slots[size_t(b)].priority = priorities[b];
        const int before = s.loadedCount.load();

        EXPECT_EQ(s.makeRoomAndLoadAhead(1), c.bestLoaded);
        uint64_t held = 0;
        for (int b = 0; b < 5; ++b) {
            const bool expected = std::count(c.loaded.begin(), c.loaded.end(), b) > 0;
            EXPECT_EQ((t.slots[size_t(b)].flags & kSlotLoaded) != 0, expected) << "block " << b;
            if (t.slots[size_t(b)].block) held += t.slots[size_t(b)].block->memorySize();
        }
        EXPECT_EQ(s.loadedCount.load() - before, int(c.loaded.size()));
        EXPECT_EQ(t.usedBytes, baseline + held);
        EXPECT_EQ(s.loadsUnderWay.load(), 0u);

        for (int b = 0; b < 5; ++b)
            if (t.slots[size_t(b)].flags & kSlotLoaded) s.unloadBlock(b, true);
        if (c.missingFile) std::filesystem::rename(removed, store(c.missingFile));
        std::fill(s.failed.begin(), s.failed.end(), 0);
    }
    plat::setProcessorCountOverride(GetParam() == 1 ? 1 : GetParam() * 2 / 3);
    releaseLoaderMutex();
}

// A block read that throws (no memory) while the next blocks are read beside it
// ends the pass: nothing stays "loading", the blocks the other reads took go
// again, and the next pass loads them all. The loader thread lives on through
// such a pass, and the host's loader state settles once every block is in.
TEST_P(ProjectLoad, AReadThatThrowsLeavesNothingLoadingAndTheLoaderGoesOn) {
    convertAndLoad({3000, 3000, 3000, 3000, 3000});
    kxrSetBlockLoaderEnable(false);
    BlockStreamer& s = streamer();
    BlockSlotTable& t = *s.table;
    struct Restore {
        int processors;
        ~Restore() {
            BlockStreamer::failReadForTests = -1;
            plat::setProcessorCountOverride(processors);
        }
    } restore{GetParam() == 1 ? 1 : GetParam() * 2 / 3};
    acquireLoaderMutex();
    plat::setProcessorCountOverride(4);
    const uint64_t baseline = t.usedBytes;
    t.budgetBytes = baseline + 100000000;
    const float priorities[] = {1, 5, 3, 0, 2};
    for (int b = 0; b < 5; ++b) t.slots[size_t(b)].priority = priorities[b];
    const auto loaded = [&] {
        int n = 0;
        for (int b = 0; b < 5; ++b) n += (t.slots[size_t(b)].flags & kSlotLoaded) ? 1 : 0;
        return n;
    };
    uint32_t loading = 99;
    for (const int failing : {1, 2}) {  // the best block, and one read beside it
        SCOPED_TRACE(testing::Message() << "block " << failing << " throws");
        BlockStreamer::failReadForTests = failing;
        EXPECT_THROW(s.makeRoomAndLoadAhead(1), std::bad_alloc);
        ASSERT_TRUE(kxrGetBlockLoaderState(nullptr, nullptr, nullptr, nullptr, nullptr, &loading));
        EXPECT_EQ(loading, 0u);
        EXPECT_EQ(t.usedBytes, baseline) << "the blocks read beside it are held no more";
        EXPECT_EQ(loaded(), 0);
    }
    BlockStreamer::failReadForTests = -1;
    EXPECT_TRUE(s.makeRoomAndLoadAhead(1));
    EXPECT_EQ(loaded(), 4);
    for (int b = 0; b < 5; ++b)
        if (t.slots[size_t(b)].flags & kSlotLoaded) s.unloadBlock(b, true);
    releaseLoaderMutex();

    // The loader thread: a pass that throws is said, and the next passes load every block.
    BlockStreamer::failReadForTests = 0;
    ProjectionImageData view = testutil::fittedView(false);
    s.setView(&view);
    kxrSetBlockLoaderEnable(true);
    test::finishesWithin(60, [&] {
        while (log_.text().find("Block 0 could not be loaded: out of memory") == std::string::npos) plat::sleepMs(2);
    });
    BlockStreamer::failReadForTests = -1;
    testutil::waitForLoadedBlocks(s, 5);
    test::finishesWithin(60, [&] {
        do {
            ASSERT_TRUE(kxrGetBlockLoaderState(nullptr, nullptr, nullptr, nullptr, nullptr, &loading));
        } while (loading != 0);
    });
}

TEST_P(ProjectLoad, ABlockThatFailsToLoadIsSkippedAndTheOthersStillLoad) {
    convertAndLoad({3000, 500, 5000});
    std::filesystem::remove(store("area1.oct"));
    BlockStreamer& s = streamer();
    kxrSetBlockLoaderEnable(false);
    acquireLoaderMutex();
    EXPECT_FALSE(s.makeRoomAndLoad(1)) << "the load's own result";
    EXPECT_EQ(s.loadedCount.load(), 0);
    releaseLoaderMutex();
    kxrSetBlockLoaderEnable(true);
    ProjectionImageData view = testutil::fittedView(false);
    s.setView(&view);
    testutil::waitForLoadedBlocks(s, 2);
    EXPECT_FALSE(s.table->slots[1].flags & kSlotLoaded);
    EXPECT_TRUE(s.table->slots[0].flags & kSlotLoaded);
    EXPECT_TRUE(s.table->slots[2].flags & kSlotLoaded);
}

TEST_P(ProjectLoad, TheLoaderWaitsWhileDisabled) {
    convertAndLoad({3000, 500});
    BlockStreamer& s = streamer();
    kxrSetBlockLoaderEnable(false);
    ProjectionImageData view = testutil::fittedView(false);
    s.setView(&view);
    plat::sleepMs(600);  // longer than a pass that loads nothing sleeps
    EXPECT_EQ(s.loadedCount.load(), 0);
    kxrSetBlockLoaderEnable(true);
    testutil::waitForLoadedBlocks(s, 2);
}

TEST_P(ProjectLoad, TheViewCanUnloadEveryBlockAndLimitLoadingToLoadedSlots) {
    convertAndLoad({3000, 500});
    BlockStreamer& s = streamer();
    ProjectionImageData view = testutil::fittedView(false);
    view.loadedBlocksOnly = 1;  // no slot is loaded yet: nothing loads
    s.setView(&view);
    plat::sleepMs(600);
    EXPECT_EQ(s.loadedCount.load(), 0);
    view.loadedBlocksOnly = 0;
    s.setView(&view);
    testutil::waitForLoadedBlocks(s, 2);
    view.unloadAllBlocks = 1;
    s.setView(&view);
    test::finishesWithin(30, [&] {
        uint32_t loaded = 1;
        while (loaded) {
            plat::sleepMs(5);
            s.table->countBlocks(nullptr, &loaded, nullptr);
        }
    });
    EXPECT_EQ(s.table->usedBytes, engine().projectTree.load()->memorySize());
}

TEST_P(ProjectLoad, LoadingTheProjectAgainReplacesTheStreamerWhileTheOldOneStreams) {
    convertAndLoad({3000, 500, 5000});
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        BlockStreamer& s = streamer();
        ProjectionImageData view = testutil::fittedView(false);
        s.setView(&view);
        testutil::waitForLoadedBlocks(s, 1);
        // The loader is still streaming the other blocks.
        ASSERT_EQ(kxrConvertPelvadoProject(dir_.wideFile("area.prj").c_str(), 0, nullptr, 0, false, false), 2);
        ASSERT_NE(engine().blockStreamer, nullptr);
        EXPECT_TRUE(loaderRunning());
    }
    ProjectionImageData view = testutil::fittedView(false);
    streamer().setView(&view);
    testutil::waitForLoadedBlocks(streamer(), 3);
}

TEST_P(ProjectLoad, UsedBytesNeverGoNegative) {
    convertAndLoad({3000});
    BlockStreamer& s = streamer();
    kxrSetBlockLoaderEnable(false);
    s.table->usedBytes = 1000;
    s.decreaseUsed(400);
    EXPECT_EQ(s.table->usedBytes, 600u);
    s.decreaseUsed(601);
    EXPECT_EQ(s.table->usedBytes, 0u);
    EXPECT_NE(log_.text().find("Mismatch in grid size - defaulting to zero\n"), std::string::npos);
}

TEST_P(ProjectLoad, PrioritiesPreferTheBlockInFrontOfTheCamera) {
    convertAndLoad({3000, 3000, 3000});
    kxrSetBlockLoaderEnable(false);
    BlockStreamer& s = streamer();
    // A close parallel view centred on each block in turn picks that block first.
    for (int32_t target = 0; target < 3; ++target) {
        SCOPED_TRACE(target);
        ProjectionImageData view = testutil::viewOnBlock(s, uint32_t(target));
        EXPECT_EQ(s.table->computePriorities(view, true), target);
        for (int32_t b = 0; b < 3; ++b)
            if (b != target) {
                EXPECT_LT(s.table->slots[b].priority, s.table->slots[target].priority);
            }
    }
    // A loaded block is no candidate.
    acquireLoaderMutex();
    ASSERT_TRUE(s.loadBlock(1));
    releaseLoaderMutex();
    ProjectionImageData view = testutil::viewOnBlock(s, 1);
    EXPECT_NE(s.table->computePriorities(view, true), 1);
}

// A view on the block as host view `number` (viewFlags bits 6-8) hands it over.
ProjectionImageData hostViewOnBlock(const BlockStreamer& s, uint32_t block, uint32_t number) {
    ProjectionImageData v = testutil::viewOnBlock(s, block);
    v.viewFlags = (v.viewFlags & ~kViewHostNumberMask) | (number << kViewHostNumberShift);
    return v;
}

// A host with two views draws them in turn, so the last view handed over is
// mostly the second one: the blocks only the first one shows are still chosen
// once the second one has all of its own. Views of one host number replace each
// other; a closed one steers no more.
TEST_P(ProjectLoad, EveryHostViewSteersBlockLoadingNotOnlyTheLastOne) {
    convertAndLoad({3000, 3000, 3000});
    kxrSetBlockLoaderEnable(false);
    BlockStreamer& s = streamer();
    const ProjectionImageData first = hostViewOnBlock(s, 0, 1);
    const ProjectionImageData second = hostViewOnBlock(s, 2, 2);
    ASSERT_EQ(s.table->computePriorities(second, true), 2);
    ASSERT_EQ(s.table->slots[0].priority, 0.0f) << "the second view must not show block 0";
    acquireLoaderMutex();
    ASSERT_TRUE(s.loadBlock(1));
    ASSERT_TRUE(s.loadBlock(2));
    releaseLoaderMutex();

    // Host view 2 looked at block 0 before it moved: that view steers no more.
    const ProjectionImageData before = hostViewOnBlock(s, 0, 2);
    s.setView(&before);
    s.setView(&second);
    EXPECT_EQ(s.updateImages(second), -1);
    EXPECT_EQ(s.table->slots[0].priority, 0.0f);

    // Host view 1 shows block 0 and was drawn before host view 2.
    s.setView(&first);
    s.setView(&second);
    EXPECT_EQ(s.updateImages(second), 0);
    EXPECT_GT(s.table->slots[0].priority, 0.0f);
    EXPECT_GT(s.table->slots[2].priority, 0.0f);

    // A host view the host closed steers no more, the last one handed over too
    // (the loader works on that one); handed over again, it steers again.
    s.forgetHostView(2);
    EXPECT_EQ(s.updateImages(second), 0);
    EXPECT_EQ(s.table->slots[2].priority, 0.0f);
    s.forgetHostView(1);
    EXPECT_EQ(s.updateImages(second), -1);
    for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(s.table->slots[b].priority, 0.0f) << b;
    s.setView(&second);
    s.updateImages(second);
    EXPECT_GT(s.table->slots[2].priority, 0.0f);
}

// A lower memory limit reaches the loaded project at once: blocks are unloaded
// until the loaded ones fit it; a higher one lets them load again.
TEST_P(ProjectLoad, ALowerMemoryLimitUnloadsBlocksDownToIt) {
    BlockStreamer& s = streamInAll({3000, 500, 5000});
    const uint64_t treeBytes = engine().projectTree.load()->memorySize();
    ASSERT_GT(s.table->usedBytes, treeBytes);

    kxrSetCpuMemoryUsageLimit(0);
    EXPECT_EQ(s.table->budgetBytes, 0u);
    uint32_t loaded = 7;
    s.table->countBlocks(nullptr, &loaded, nullptr);
    EXPECT_EQ(loaded, 0u);
    EXPECT_EQ(s.table->usedBytes, treeBytes) << "only the com tree is left";
    for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(s.table->slots[b].block, nullptr) << b;

    kxrSetCpuMemoryUsageLimit(2000);
    EXPECT_EQ(s.table->budgetBytes, 2000000000u);
    testutil::waitForLoadedBlocks(s, 3);
}

// A limit set while another caller holds the interface lock past the wait cannot
// reach the loaded project: the log says so, rather than nothing.
TEST_P(ProjectLoad, AMemoryLimitThatCannotReachTheProjectSaysSo) {
    BlockStreamer& s = streamInAll({3000});
    const uint64_t before = s.table->budgetBytes;
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        ApiLockGuard lock;
        held = true;
        while (!done) plat::sleepMs(5);
    });
    while (!held) plat::sleepMs(1);
    plat::LogCapture log;
    kxrSetCpuMemoryUsageLimit(1);
    done = true;
    holder.join();
    EXPECT_EQ(s.table->budgetBytes, before);
    EXPECT_NE(log.text().find("kxrSetCpuMemoryUsageLimit: the engine is busy; the loaded project keeps its point "
                              "memory until it is loaded again\n"),
              std::string::npos)
        << log.text();
    kxrSetCpuMemoryUsageLimit(2000);
}

// A host that waits for its views to settle takes a project whose blocks do not all
// fit the point memory as settled once the blocks in memory stop changing, instead
// of waiting for blocks that will never come in.
TEST_P(ProjectLoad, ViewsSettleOnTheBlocksThePointMemoryHolds) {
    streamInAll({3000, 500, 5000});
    kxrSetCpuMemoryUsageLimit(0);  // no block fits any more
    int redraws = 0;
    const bool settled = plat::redrawUntilQuiet([] {}, [] { return false; }, [&](bool) { ++redraws; }, 100, 20000);
    EXPECT_TRUE(settled) << "the wait ran to its limit";
    const plat::ProjectBlocks blocks = plat::projectBlocks();
    EXPECT_EQ(blocks.blocks, 3u);
    EXPECT_EQ(blocks.loaded, 0u);
    EXPECT_GE(redraws, 2) << "drawn at the start and once more when settled";
    kxrSetCpuMemoryUsageLimit(2000);
}

// A channel job asked while a Set Channel waits for the loader (its progress level
// not open yet) is refused: the Set Channel's command would reach some workers in
// place of the job's hold and wait at its barrier for the held ones for ever.
TEST_P(ProjectLoad, AChannelJobIsRefusedWhileASetChannelIsUnderWay) {
    convertAndLoad({3000});
    kxr::test::finishesWithin(60, [] {
        acquireLoaderMutex();
        std::thread host([] { kxrSetProjectChannel(kChannelIntensity, nullptr); });
        while (!setChannelRunning()) plat::sleepMs(1);
        const int started = kxrUpdateChannel(kChannelIntensity);
        releaseLoaderMutex();
        host.join();
        while (kxrCalculateGetProgressStatus() < 100 || !kxrIsProjectLoaded()) plat::sleepMs(2);
        EXPECT_EQ(started, 0);
    });
    wchar_t error[1024] = L"";
    EXPECT_FALSE(kxrGetError(error));
    // Once the Set Channel has ended, the job runs.
    kxr::test::finishesWithin(60, [] {
        while (setChannelRunning()) plat::sleepMs(1);
        ASSERT_EQ(kxrUpdateChannel(kChannelIntensity), 1);
        while (kxrCalculateGetProgressStatus() < 100 || !kxrIsProjectLoaded()) plat::sleepMs(2);
    });
}

// The calls a job refuses while it holds the workers say so in the log, once a
// job however often the host asks: a host reading the log tells "refused" from
// "nothing found".
TEST_P(ProjectLoad, CallsRefusedWhileAJobRunsAreSaidOnceAJob) {
    streamInAll({3000});
    ProjectionImageData view = testutil::fittedView(false);
    view.rendered = 1;
    struct Hold {
        ~Hold() { holdCreateChannelJobForTests = false; }
    } hold;
    const auto said = [&](const std::string& what) {
        const std::string text = log_.text(), line = what + " refused: a job runs";
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
        return n;
    };
    for (int job = 1; job <= 2; ++job) {
        SCOPED_TRACE(testing::Message() << "job " << job);
        holdCreateChannelJobForTests = true;
        ASSERT_EQ(kxrUpdateChannel(kChannelIntensity), 1);
        for (int ask = 0; ask < 3; ++ask) {
            EXPECT_EQ(kxrUpdateChannel(kChannelIntensity), 0);
            SnapMouse mouse{};
            mouse.x = int16_t(view.width / 2);
            mouse.y = int16_t(view.height / 2);
            EXPECT_FALSE(kxrFindPoint(&view, &mouse));
            ProjectionImageData fitted = view;
            kxrFitView(&fitted);
            EXPECT_EQ(std::memcmp(&fitted, &view, sizeof view), 0);
            Point3Dd near{view.cameraN, view.cameraE, view.cameraZ}, out[4];
            EXPECT_EQ(kxrSearchProject(out, nullptr, 4, &near, 1e6f, nullptr, &view), 0u);
            ProjectionImageData depth = view;
            EXPECT_EQ(kxrGetDepthEstimation(&depth), 0.0f);
        }
        holdCreateChannelJobForTests = false;
        test::finishesWithin(120, [] {
            waitForCreateChannelJob();
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
        });
        wchar_t error[1024] = L"";
        kxrGetError(error);
        for (const char* what : {"Create Channel", "kxrFindPoint", "kxrFitView", "kxrSearchProject",
                                 "Command 38" /* the depth estimation's */})
            EXPECT_EQ(said(what), job) << what << " in\n" << log_.text();
    }
}

// A block the loader takes longer to read than the quiet period (a large block on a
// busy processor) is waited for: the views settle once it is in, instead of saying
// it does not fit the point memory.
TEST_P(ProjectLoad, ViewsWaitForABlockTheLoaderIsReading) {
    convertAndLoad({3000});
    BlockStreamer& s = streamer();
    ASSERT_FALSE(plat::projectBlocks().allIn());
    BlockStreamer::loadPauseMsForTests = 1000;
    const ProjectionImageData view = testutil::viewOnBlock(s, 0);
    s.setView(&view);
    const bool settled = plat::redrawUntilQuiet([] {}, [] { return false; }, [](bool) {}, 100, 20000);
    BlockStreamer::loadPauseMsForTests = 0;
    EXPECT_TRUE(settled);
    EXPECT_TRUE(plat::projectBlocks().allIn());
    EXPECT_TRUE(plat::shownBlocks().whole()) << plat::shownBlocks().account();
}

// Settled views account for the blocks they do not show: blocks outside every view
// leave no gap (the views are whole and the account says where the others are),
// blocks a view sees that the point memory cannot hold are named with the memory.
// (Every missing block was said not to fit the point memory.)
TEST_P(ProjectLoad, SettledViewsSayWhyBlocksAreMissing) {
    convertAndLoad({3000, 3000, 3000});
    BlockStreamer& s = streamer();
    const ProjectionImageData view = testutil::viewOnBlock(s, 0);
    s.setView(&view);
    testutil::waitForLoadedBlocks(s, 1);
    EXPECT_TRUE(plat::redrawUntilQuiet([] {}, [] { return false; }, [](bool) {}, 100, 20000));
    plat::ShownBlocks shown = plat::shownBlocks();
    EXPECT_EQ(shown.project.blocks, 3u);
    EXPECT_EQ(shown.inView, 1u);
    EXPECT_EQ(shown.drawnInView, 1u);
    EXPECT_TRUE(shown.whole());
    EXPECT_EQ(shown.account(), "the views show 1 of the project's 3 blocks: the others lie outside every view");

    kxrSetCpuMemoryUsageLimit(0);  // the block in view no longer fits
    EXPECT_TRUE(plat::redrawUntilQuiet([] {}, [] { return false; }, [](bool) {}, 100, 20000));
    shown = plat::shownBlocks();
    EXPECT_FALSE(shown.whole());
    EXPECT_EQ(shown.overMemory(), 1u);
    EXPECT_FALSE(shown.gpu);
    EXPECT_EQ(shown.account(),
              "the views show 0 of the 1 blocks they see (of the project's 3): 1 does not fit the point memory (0 MB)");
    kxrSetCpuMemoryUsageLimit(2000);
}

// With every block in and drawn, the wait ends once the update that follows a
// block's arrival would have come, not a whole quiet period later; a redraw that
// fails ends it at once.
TEST_P(ProjectLoad, ViewsSettleSoonOnceEveryBlockIsInAndAFailedRedrawEndsTheWait) {
    streamInAll({3000, 500, 5000});
    ASSERT_TRUE(plat::projectBlocks().allIn());
    int redraws = 0;
    uint64_t start = plat::tickCountMs();
    EXPECT_TRUE(plat::redrawUntilQuiet([] {}, [] { return false; }, [&](bool) { ++redraws; }, 60000, 120000));
    EXPECT_LT(plat::tickCountMs() - start, 30000u) << "waited for the whole quiet period";
    EXPECT_EQ(redraws, 1) << "every block was in for the first drawing";

    int tries = 0;
    start = plat::tickCountMs();
    EXPECT_FALSE(plat::redrawUntilQuiet([] {}, [] { return true; }, [&](bool) { return ++tries < 2; }, 60000,
                                        120000));
    EXPECT_EQ(tries, 2);
    EXPECT_LT(plat::tickCountMs() - start, 30000u);
}

// Views that ask to be redrawn all the time are redrawn at most every
// kRedrawGapMs (a frame on the processors holds up the blocks coming in); a
// request made within the gap is still drawn before the wait ends.
TEST_P(ProjectLoad, ViewsAreRedrawnAtMostOnceAGapAndNoRequestIsLost) {
    streamInAll({3000, 500});
    ASSERT_TRUE(plat::projectBlocks().allIn());
    int redraws = 0;
    const uint64_t start = plat::tickCountMs();
    EXPECT_FALSE(plat::redrawUntilQuiet([] {}, [] { return true; }, [&](bool) { ++redraws; }, 60000, 1000));
    const uint64_t elapsed = plat::tickCountMs() - start;
    EXPECT_GE(redraws, 2);
    EXPECT_LE(uint64_t(redraws), elapsed / plat::kRedrawGapMs + 2);

    int asked = 0;
    redraws = 0;
    EXPECT_TRUE(plat::redrawUntilQuiet([] {}, [&] { return ++asked == 1; }, [&](bool) { ++redraws; }, 60000,
                                       120000));
    EXPECT_EQ(redraws, 2) << "the first drawing, then the one asked for right after it";
}

// Redraws slower than the gap leave the blocks two thirds of the time while they
// stream in: views that ask all the time are redrawn at most once every three
// redraw lengths. Once every block is in nothing waits for the processors, and a
// view that asks is redrawn after the short gap. (The long gap after every block
// was in kept a request of views that had settled waiting three redraw lengths;
// the simulated device's views sat idle past the time allowed.)
TEST_P(ProjectLoad, SlowRedrawsTakeAtMostAThirdOfTheTimeWhileBlocksStreamIn) {
    streamInAll({3000, 500});
    constexpr uint64_t kRedrawMs = 2 * plat::kRedrawGapMs;
    for (const bool allIn : {false, true}) {
        SCOPED_TRACE(allIn ? "every block in" : "blocks to come");
        // No block fits a point memory of 0 MB: the views wait for blocks that do not come.
        kxrSetCpuMemoryUsageLimit(allIn ? 2000 : 0);
        if (allIn) testutil::waitForLoadedBlocks(streamer(), 2);
        ASSERT_EQ(plat::projectBlocks().allIn(), allIn);
        uint64_t drawing = 0, longest = 0;
        int redraws = 0;
        const uint64_t start = plat::tickCountMs();
        EXPECT_FALSE(plat::redrawUntilQuiet([] {}, [] { return true; },
                                            [&](bool) {
                                                const uint64_t began = plat::tickCountMs();
                                                plat::sleepMs(uint32_t(kRedrawMs));
                                                const uint64_t took = plat::tickCountMs() - began;
                                                drawing += took;
                                                longest = std::max(longest, took);
                                                ++redraws;
                                            },
                                            60000, 20 * kRedrawMs));
        const uint64_t elapsed = plat::tickCountMs() - start;
        if (allIn) {
            // Back to back but for the short gaps: three redraw lengths apart would be seven.
            EXPECT_GE(redraws, 12) << "drew " << drawing << " ms of " << elapsed;
        } else {
            // The last redraw may begin just before the time is up.
            EXPECT_LE(drawing, elapsed / 3 + longest) << "drew " << drawing << " ms of " << elapsed;
        }
    }
    kxrSetCpuMemoryUsageLimit(2000);
}

// The time allowed is wall time from the call, the first drawing included, and
// no redraw begins once it is over: a first drawing longer than the time allowed
// ends the wait as soon as it is done (the wait took the first drawing and then
// the whole time again), and the caller learns how long the wait took, to say so.
TEST_P(ProjectLoad, TheTimeAllowedCountsFromTheFirstDrawing) {
    streamInAll({3000, 500});
    constexpr uint64_t kFirstDrawingMs = 2000, kLimitMs = 1000;
    int redraws = 0;
    uint64_t waited = 0;
    const uint64_t start = plat::tickCountMs();
    EXPECT_FALSE(plat::redrawUntilQuiet([] {}, [] { return true; },
                                        [&](bool) {
                                            if (++redraws == 1) plat::sleepMs(uint32_t(kFirstDrawingMs));
                                        },
                                        60000, kLimitMs, &waited));
    const uint64_t elapsed = plat::tickCountMs() - start;
    EXPECT_EQ(redraws, 1) << "redrawn after the time was over";
    EXPECT_LT(elapsed, kFirstDrawingMs + kLimitMs / 2) << "the first drawing did not count";
    EXPECT_GE(waited, kFirstDrawingMs);
    EXPECT_LE(waited, elapsed);
}

TEST_P(ProjectLoad, SettingAChannelReloadsBlocksWithItsValues) {
    BlockStreamer& s = streamInAll({3000, 500});

    ClassificationMask256 all = ClassificationMask256::allClasses();
    kxrSetProjectChannel(5, &all);  // intensity
    testutil::waitForChannel();
    OctGrid& com = *engine().projectTree.load();
    ASSERT_NE(com.channels[0], nullptr);
    EXPECT_EQ(com.channels[0]->id, 5u);
    // The com tree's channel holds a value per node unit, as the conversion wrote it.
    EXPECT_GE(com.channels[0]->count, uint64_t(com.lastNode) + 5);
    EXPECT_LT(com.channels[0]->count, com.pointCount);
    EXPECT_NE(com.channels[0]->lut, nullptr) << "intensity is shown through a table";
    EXPECT_EQ(s.gpus[0]->channelId.load(), 5);
    EXPECT_TRUE(s.channelActive);
    testutil::waitForLoadedBlocks(s, 2);
    for (uint32_t b = 0; b < 2; ++b) {
        ASSERT_NE(s.table->slots[b].block->channels[0], nullptr);
        EXPECT_EQ(s.table->slots[b].block->channels[0]->id, 5u);
    }
    // "No coloring" streams no values.
    kxrSetProjectChannel(0, &all);
    testutil::waitForChannel();
    EXPECT_FALSE(s.channelActive);
    testutil::waitForLoadedBlocks(s, 2);
    EXPECT_EQ(s.table->slots[0].block->channels[0], nullptr);
    for (int i = 0; i < engine().workerCount; ++i) EXPECT_EQ(engine().mailboxes[i].state.load(), kStateIdle);
}

TEST_P(ProjectLoad, MasksAreNormalisedAndGroupChannelsTakeEveryClass) {
    convertAndLoad({3000});
    struct Case {
        int channel;
        uint32_t words[8];
        uint32_t count;
        bool allClasses;
    };
    const Case cases[] = {
        {1, {0xFFFFFFFFu, 0xFFFFFFFFu}, 2, true},  // first count words all set: all classes
        {1, {(1u << 2) | (1u << 6)}, 1, false},     // a real restriction
        {31, {(1u << 2) | (1u << 6)}, 1, true},     // group channel: every class
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        ClassificationMask256 mask;
        mask.count = c.count;
        std::copy(std::begin(c.words), std::end(c.words), mask.bits);
        kxrSetProjectChannel(c.channel, &mask);
        testutil::waitForChannel();
        EXPECT_EQ(channelEngineState().channelClassMask.holdsAllClasses(), c.allClasses);
        if (c.channel == 31) {
            EXPECT_GE(engine().nextGroupId, 0x30000000u);
        }
    }
}

TEST_P(ProjectLoad, ADamagedComTreeChannelReportsItAndEveryWorkerEndsIdle) {
    convertAndLoad({3000, 500});
    // The com tree's intensity file: shorter than a header.
    plat::test::writeBytes(store("area.c05"), std::string(20, 'x'));
    wchar_t error[kErrorTextChars] = L"";
    kxrGetError(error);  // what the conversion left (its project channel jobs)
    ClassificationMask256 all = ClassificationMask256::allClasses();
    kxrSetProjectChannel(5, &all);
    testutil::waitForChannel();
    EXPECT_TRUE(kxrGetError(error));
    EXPECT_NE(std::wstring(error).find(L"Invalid or corrupt tree channel file <"), std::wstring::npos) << error;
    EXPECT_EQ(engine().projectTree.load()->channels[0], nullptr);
    for (int i = 0; i < engine().workerCount; ++i) EXPECT_EQ(engine().mailboxes[i].state.load(), kStateIdle);
    EXPECT_TRUE(engine().projectLoaded.load());
}

// A channel the store was never given (elevation, which another program's
// conversion leaves out) is said to be missing, not damaged: it was called a
// corrupt file to be re-created.
TEST_P(ProjectLoad, AChannelTheStoreLacksIsSaidToBeMissingNotCorrupt) {
    convertAndLoad({3000, 500});
    wchar_t error[kErrorTextChars] = L"";
    kxrGetError(error);  // what the conversion left
    kxrSetProjectChannel(kChannelElevation, nullptr);
    testutil::waitForChannel();
    ASSERT_TRUE(kxrGetError(error));
    EXPECT_NE(std::wstring(error).find(L"store has no <Elevation> channel"), std::wstring::npos) << error;
    EXPECT_EQ(std::wstring(error).find(L"corrupt"), std::wstring::npos) << error;
    EXPECT_TRUE(engine().projectLoaded.load());
}

TEST_P(ProjectLoad, StoppingWhileAnotherThreadWaitsForTheLoaderMutexLeavesItUsable) {
    convertAndLoad({3000, 500});
    ProjectionImageData view = testutil::fittedView(false);
    streamer().setView(&view);
    std::atomic<bool> holding{false};
    std::thread holder([&] {
        acquireLoaderMutex();
        holding = true;
        plat::sleepMs(100);
        releaseLoaderMutex();
    });
    while (!holding) plat::sleepMs(1);
    std::thread waiter([] {
        acquireLoaderMutex();
        releaseLoaderMutex();
    });
    test::finishesWithin(30, [] { stopAndFreeProject(); });
    holder.join();
    waiter.join();
    EXPECT_FALSE(loaderRunning());
    EXPECT_EQ(engine().blockStreamer, nullptr);
    test::finishesWithin(5, [] {
        acquireLoaderMutex();
        releaseLoaderMutex();
    });
}

TEST_P(ProjectLoad, ASecondChannelCallRunsAfterTheFirstOnItsOwnRequest) {
    convertAndLoad({3000, 500});
    ClassificationMask256 all = ClassificationMask256::allClasses();
    ClassificationMask256 ground;
    ground.count = 1;
    ground.bits[0] = 1u << 2;
    kxrSetProjectChannel(5, &all);
    kxrSetProjectChannel(1, &ground);  // while the first may still run
    testutil::waitForChannel();
    OctGrid& com = *engine().projectTree.load();
    ASSERT_NE(com.channels[0], nullptr);
    EXPECT_EQ(com.channels[0]->id, 1u);
    EXPECT_EQ(streamer().gpus[0]->channelId.load(), 1);
    EXPECT_FALSE(channelEngineState().channelClassMask.holdsAllClasses());
    EXPECT_EQ(channelEngineState().channelClassMask.bits[0], 1u << 2);
}

TEST_P(ProjectLoad, ARestrictingClassMaskDropsThePointsOfHiddenClassesFromLoadedBlocks) {
    convertAndLoad({3000, 500});
    ClassificationMask256 ground;
    ground.count = 1;
    ground.bits[0] = 1u << 2;  // of classes 0 to 31 only ground; the higher words are not restricted
    uint64_t expected = 0, total = 0;
    for (uint32_t b = 0; b < 2; ++b)
        for (const testutil::LasTestPoint& p : testutil::projectLasBlock(b, b == 0 ? 3000 : 500).points) {
            ++total;
            if (ground.contains(p.classification)) ++expected;
        }
    ASSERT_LT(expected, total);
    kxrSetProjectChannel(1, &ground);
    testutil::waitForChannel();
    BlockStreamer& s = streamer();
    ProjectionImageData view = testutil::fittedView(false);
    s.setView(&view);
    testutil::waitForLoadedBlocks(s, 2);
    uint64_t kept = 0;
    for (uint32_t b = 0; b < 2; ++b) {
        const OctGrid& block = *s.table->slots[b].block;
        kept += block.pointCount;
        EXPECT_EQ(block.channels[2], nullptr) << "the class channel is released again";
        ASSERT_NE(block.channels[0], nullptr);
        EXPECT_EQ(block.channels[0]->count, block.pointCount);
    }
    EXPECT_EQ(kept, expected);
}

TEST_P(ProjectLoad, NotLoadedWhileWorkersAreHeldOrACalculationRuns) {
    EXPECT_FALSE(kxrIsProjectLoaded());
    ClassificationMask256 all = ClassificationMask256::allClasses();
    kxrSetProjectChannel(5, &all);  // no project: nothing happens
    EXPECT_FALSE(engine().projectLoaded.load());
    convertAndLoad({3000});
    EXPECT_TRUE(kxrIsProjectLoaded());
    parkWorkers();
    EXPECT_FALSE(kxrIsProjectLoaded());
    releaseWorkers();
    EXPECT_TRUE(kxrIsProjectLoaded());
    masterLevel().busy = true;
    EXPECT_FALSE(kxrIsProjectLoaded());
    masterLevel().busy = false;
    EXPECT_TRUE(kxrIsProjectLoaded());
}

INSTANTIATE_TEST_SUITE_P(Workers, ProjectLoad, testing::Values(1, 3));

}  // namespace
}  // namespace kxr

namespace kxr {
namespace {

// The streamer's GPU pool on a simulated device of 1600 MB: without a point budget
// the probe asks for 85 % of the device less the frame buffers (single precision);
// a refused allocation is tried again with 90 % of the amount.
class GpuProbe : public testing::TestWithParam<int> {};

TEST_P(GpuProbe, FirstAskAndTheTryAfterARefusal) {
    const int refusedTries = GetParam();
    plat::LogCapture quiet;
    plat::gpu::SimulatedGpuConfig config;
    config.totalMemory = 1600000000ull;  // above the 1500 MB the engine needs (device memory is allocated lazily)
    plat::gpu::SimulatedGpu device(config);
    useGpuRuntime(&device);
    kxrDllInit();
    kxrSetCpuMode(false);
    wchar_t folder[] = L"";
    ASSERT_NE(kxrInit(64, 64, 0, false, folder), nullptr);
    ASSERT_FALSE(engine().cpuMode.load());
    const float mb = float(engine().gpuMemoryMB) * 0.85f - float(frameBufferMegabytes(64, 64, false, false));
    uint64_t expected = uint64_t(mb * 1000000.0f);
    // Take device memory so that the first refusedTries asks do not fit and the next does.
    const double free = double(expected) * (refusedTries == 0 ? 1.05 : std::pow(0.9, refusedTries) + 0.02);
    void* taken = nullptr;
    const uint64_t take = config.totalMemory - device.deviceBytesInUse() - uint64_t(free);
    ASSERT_EQ(gpu().malloc(&taken, take), plat::gpu::kSuccess);
    for (int i = 0; i < refusedTries; ++i) expected = uint64_t(double(expected) * 0.9);

    BlockStreamer* s = BlockStreamer::create({}, nullptr, nullptr, false, 1);
    const LoadProjectParams params{0, s};
    setCommandParams(&params, sizeof params);
    postCommand(kCmdLoadProject);
    test::finishesWithin(30, [] { sWaitIdle(false); });
    ASSERT_NE(s->gpus[0], nullptr);
    EXPECT_EQ(s->gpus[0]->poolBytes, expected);
    EXPECT_EQ(s->gpuCount.load(), 1u);
    BlockStreamer::destroy(s);
    gpu().free(taken);
    kxrFree();
    useGpuRuntime(nullptr);
    kxrSetCpuMode(true);
}

INSTANTIATE_TEST_SUITE_P(Refusals, GpuProbe, testing::Values(0, 1, 2));

}  // namespace
}  // namespace kxr
