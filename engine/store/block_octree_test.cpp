/*
 * Checks how a block is cut into parts, built into one tree and marked for display, from the pure
 * planning functions up to builds from a real LAS file. Expected values come from written tables,
 * from a single-threaded walk, or from the functions that generate the test points, so each result
 * is compared with something worked out another way. Several tests set engine-wide state (the
 * write flag, thread and core counts, class masks, the memory limit), so they must not run at the
 * same time in one process.
 */
#include "engine/store/block_octree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/store/list_worker_pool.h"
#include "engine/jobs/conversion.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/project_file.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {
namespace {

TEST(BlockPartPlan, PartsAndConcurrencyFollowSizeCoresAndMemory) {
    struct Case {
        uint64_t points;
        int32_t cores;
        uint64_t memoryMB;
        uint32_t parts, concurrency;
    };
    // Memory and cores pull the plan separately: the same 50,000,000 points on 8 cores take 16
    // parts under 12000 MB, where two a core decides, but 32 under 2000 MB, where 19 are needed to
    // fit and the count goes up to a power of two.
    const Case cases[] = {
        {0, 8, 2000, 2, 2},
        {400000, 8, 2000, 2, 2},
        {3000000, 8, 2000, 16, 6},          // f = 6: trunc(6 x 3e6 x 4.72e-8) + 1 = 1, at least 2f -> 16
        {50000000, 8, 12000, 16, 8},        // f = 8: trunc(3.1) + 1 = 4, at least two parts a core -> 16
        {50000000, 8, 2000, 32, 8},         // f = 8: trunc(18.9) + 1 = 19 -> 32
        {100000000, 8, 2000, 64, 8},        // f = 16 limited to 8: 38 -> 64
        {100000000, 2, 2000, 8, 1},         // g = 5 > f = 2: one part at a time, 5 -> 8
        {100000000, 8, 100, 128, 1},        // g = 95 -> 128
        {1000000000, 64, 100, 256, 1},      // g = 945 rounds to none of 2..512: 256
        {500000000, 64, 200, 256, 1},       // g = 237 -> 256
        {3000000000, 64, 2000, 256, 1},     // g = 142 -> 256
        {1000000, 1, 2000, 2, 1},           // f = 4 limited to the one core
        {400000, 1, 2000, 2, 2},            // f = 2 is not limited
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " points, " << c.cores << " cores, " << c.memoryMB << " MB");
        const BlockPartPlan plan = blockPartPlan(c.points, c.cores, c.memoryMB);
        EXPECT_EQ(plan.parts, c.parts);
        EXPECT_EQ(plan.concurrency, c.concurrency);
    }
}

TEST(BlockPartPlan, SubBlockTargetIsSixtyFourBit) {
    EXPECT_EQ(subBlockTarget(0), 1000000u);
    EXPECT_EQ(subBlockTarget(3), 3000000u);
    EXPECT_EQ(subBlockTarget(5000), 5000000000u);  // wraps in 32 bits
    // The product with 1,000,000 does not fit 64 bits here; the result must stay at the largest
    // value instead of wrapping to a small target.
    EXPECT_EQ(subBlockTarget(UINT64_MAX), UINT64_MAX);
}

TEST(OctreeWriteGuard, OneWriterAtATime) {
    // The flag is shared by the whole process, so it is cleared first; left set, no guard below
    // could ever be taken.
    engine().octreeWriteBusy = false;
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                OctreeWriteGuard guard(0);
                // Counts the threads inside the guard, this one included, so any value above 1
                // means that two held it at once.
                const int now = ++inside;
                int seen = most.load();
                // Raises the maximum without a lock: a failed exchange reloads seen, and the loop
                // ends once this thread has stored its count or another has stored one at least as
                // high.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Gives the other threads a chance to run while the guard is held, which makes an
                // overlap likelier to show.
                std::this_thread::yield();
                --inside;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_FALSE(engine().octreeWriteBusy.load());
}

// The statistics worked out on threads are those of one walk from the root.
TEST(LevelStatistics, ThreadsGiveTheSumsOfOneWalkFromTheRoot) {
    auto points = testutil::clusteredPoints(30000, 11);
    std::unique_ptr<OctGrid> a(testutil::buildPacked(points, 5, true));
    std::unique_ptr<OctGrid> b(testutil::buildPacked(points, 5, true));
    for (OctGrid* tree : {a.get(), b.get()}) {
        tree->compactTree();
        tree->createLists(2048, 4);
    }
    // More lists than the five threads set below, so that the work is really divided.
    ASSERT_GT(a->listCount, 5u);
    engine().poolThreadCount = 5;
    computeLevelStatistics(*a);
    // Clears b's sums so that they hold the walk from the root and nothing from before it.
    std::fill(std::begin(b->levelFraction), std::end(b->levelFraction), 0.0);
    std::fill(std::begin(b->levelLeafCount), std::end(b->levelLeafCount), 0);
    b->accumulateLevelStatistics(b->wholeTreeHandle());
    for (int level = 1; level < 32; ++level) {
        // The fractions are floating-point sums, and adding them in another order changes the last
        // bits; the leaf counts are integers and must match exactly.
        EXPECT_NEAR(a->levelFraction[level], b->levelFraction[level], 1e-9) << level;
        EXPECT_EQ(a->levelLeafCount[level], b->levelLeafCount[level]) << level;
    }
}

TEST(ListVisibility, CellsWhoseClassWordMeetsTheMaskAreMarked) {
    auto points = testutil::clusteredPoints(20000, 3);
    std::unique_ptr<OctGrid> tree(testutil::buildPacked(points, 5, false));
    tree->compactTree();
    tree->createLists(2048, 4);
    ASSERT_GT(tree->listCount, 4u);
    // Class word of node i: bit (i % 3).
    PointChannelPtr classes = PointChannel::create(kChannelData32, uint64_t(tree->lastNode) + 5, false);
    ASSERT_TRUE(classes);
    classes->width = 4;
    for (uint64_t i = 0; i < classes->count; ++i) {
        const uint32_t w = 1u << (i % 3);
        std::memcpy(classes->value(i), &w, 4);
    }
    tree->channels[2] = classes.release();
    ChannelEngineState& state = channelEngineState();
    // The masks are engine-wide; they are kept here and put back at the end for the tests that
    // follow.
    const ClassificationMask256 channelMask = state.channelClassMask, visibleMask = state.pointVisibleClassMask;
    state.channelClassMask = ClassificationMask256{1, {0x2}};  // only bit 1 is shown
    state.pointVisibleClassMask = ClassificationMask256{1, {0x5}};

    for (uint32_t channel : {uint32_t(kChannelIntensity), uint32_t(kChannelGroups)}) {
        SCOPED_TRACE(channel);
        const uint32_t mask = channel == kChannelGroups ? 0x5 : 0x2;
        ListWorkerPool pool;
        pool.clear();
        pool.threadCount = 3;
        // The pool keeps a pointer to the loop variable, so wait() has to return before this pass
        // ends.
        pool.context = &channel;
        pool.start(tree.get(), markListVisibility);
        pool.wait();
        uint32_t marked = 0, cleared = 0;
        for (uint32_t l = 0; l < tree->listCount; ++l) {
            GridC32Handle cell;
            tree->cellFromList(&cell, tree->lists[l]);
            if (cell.leaf()) continue;  // marks only its handle
            // Node 7 has class word 1 << (7 % 3) = 2: it meets mask 0x2 and is shown for the
            // intensity channel, but misses 0x5 and is hidden for the groups.
            const bool expected = ((1u << (cell.node % 3)) & mask) != 0;
            const bool flag = (tree->nodeAt(cell.node)->word0 & NodeWord::kFlagA) != 0;
            EXPECT_EQ(flag, expected) << l;
            (flag ? marked : cleared) += 1;
        }
        // Both outcomes must occur, else the loop could pass with every cell a leaf or all flags
        // alike.
        EXPECT_GT(marked, 0u);
        EXPECT_GT(cleared, 0u);
    }
    // A mask that restricts nothing (no words: every class, as the plug-in gives
    // it) shows every cell, and so does a tree without a class channel.
    uint32_t channel = kChannelIntensity;
    ListWorkerThread thread;
    thread.context = &channel;
    auto expectAllShown = [&] {
        for (uint32_t l = 0; l < tree->listCount; ++l) {
            GridC32Handle cell;
            tree->cellFromList(&cell, tree->lists[l]);
            // Clears the handle's flag so that the mark seen afterwards comes from this call. The
            // node's flag is left as it was, so on the second round it shows only that the call
            // did not clear it.
            cell.flags &= ~GridC32Handle::kFlagA;
            markListVisibility(tree.get(), &cell, &thread);
            EXPECT_TRUE(cell.flags & GridC32Handle::kFlagA) << l;
            if (!cell.leaf()) {
                EXPECT_NE(tree->nodeAt(cell.node)->word0 & NodeWord::kFlagA, 0u) << l;
            }
        }
    };
    state.channelClassMask = ClassificationMask256{};
    expectAllShown();
    tree->channels[2]->release();
    tree->channels[2] = nullptr;
    // A mask that does restrict, so that the cells are shown because a tree without the channel
    // gives a class word of all ones.
    state.channelClassMask = ClassificationMask256{1, {0x2}};
    expectAllShown();
    state.channelClassMask = channelMask;
    state.pointVisibleClassMask = visibleMask;
}

// A one-block LAS project of 60,000 points built in 8 parts, one at a time
// (10,588 points a part under a 1 MB limit on 4 cores).
class BlockBuild : public ::testing::Test {
protected:
    // Core count and memory limit are set before any build, since the part plan is worked out from
    // them.
    void SetUp() override {
        ASSERT_TRUE(project.read(testutil::writeLasProject(dir, "p", {60000}).c_str(), false));
        engine().coreCount = 4;
        setCpuMemoryLimitMB(1);
    }
    void TearDown() override { setCpuMemoryLimitMB(2000); }

    plat::test::TempDir dir;
    plat::LogCapture quiet;
    ProjectRecord project;
};

TEST_F(BlockBuild, PartsMergeIntoOneTreeWithTheSourceOrder) {
    std::unique_ptr<OctGrid> tree(buildBlockFromSource(project, 0, 5));
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->pointCount, 60000u);
    std::vector<uint8_t> seen(60000, 0);
    // A source index met twice fails at once; 60,000 entries without a repeat, over 60,000
    // indexes, leave none out.
    for (uint64_t i = 0; i < tree->pointCount; ++i) ASSERT_EQ(seen[tree->pointOrder[i]]++, 0) << i;
}

// The channels decoded from the tree's read come back whole and in source order;
// a source shorter than its header says gives no tree (and no channels).
TEST_F(BlockBuild, ChannelsFromTheSameReadAndShortSources) {
    BlockChannels made;
    made.ids = {kChannelIntensity, kChannelClassification};
    std::unique_ptr<OctGrid> tree(buildBlockFromSource(project, 0, 5, &made));
    ASSERT_TRUE(tree);
    ASSERT_EQ(made.values.size(), 2u);
    ASSERT_TRUE(made.values[0] && made.values[1]);
    ASSERT_EQ(made.values[0]->count, 60000u);
    // Values are looked up by source index i, not through the tree's point order. The step of 997
    // samples 61 points spread over the block.
    for (uint64_t i = 0; i < 60000; i += 997) {
        const testutil::LasTestPoint p = testutil::projectTestPoint(0, i);
        uint16_t intensity;
        std::memcpy(&intensity, made.values[0]->value(i), 2);
        EXPECT_EQ(intensity, p.intensity) << i;
        EXPECT_EQ(made.values[1]->value(i)[0], p.classification) << i;
    }

    // Cuts 3,400 bytes off the end and leaves the header alone, so the file still announces 60,000
    // points.
    std::filesystem::resize_file(dir.file("p0.las"), std::filesystem::file_size(dir.file("p0.las")) - 34 * 100);
    BlockChannels again;
    again.ids = made.ids;
    EXPECT_EQ(buildBlockFromSource(project, 0, 5, &again), nullptr);
    // Accepts an empty list as well as null entries; what must not come back is a partly filled
    // channel.
    for (const PointChannelPtr& v : again.values) EXPECT_FALSE(v);
}

TEST(ConversionOrder, ClassificationFirstAndMergeWidths) {
    EXPECT_EQ(channelOrder(0), std::vector<uint32_t>{});
    EXPECT_EQ(channelOrder((1 << 1) | (1 << 7)), (std::vector<uint32_t>{7, 1}));
    // Bit c of the mask asks for channel c. Channel 7 comes first, then 5, then the rest in rising
    // order, so bits 1, 5, 7 and 9 give 7, 5, 1, 9.
    EXPECT_EQ(channelOrder((1 << 1) | (1 << 5) | (1 << 7) | (1 << 9)), (std::vector<uint32_t>{7, 5, 1, 9}));
    EXPECT_EQ(channelOrder((1 << 5) | (1ull << 40)), (std::vector<uint32_t>{5, 40}));
    // The slot count is the block count rounded up to a power of two: 5 blocks take 8 slots, while
    // 4 stay at 4.
    const std::pair<int32_t, int32_t> widths[] = {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {100, 128}};
    for (auto [blocks, slots] : widths) EXPECT_EQ(mergeSlotCount(blocks), slots) << blocks;
}

}  // namespace
}  // namespace kxr
