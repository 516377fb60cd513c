// The block streamer's GPU branch on the simulated device: placement in the unit
// bitmap, the device copy, eviction by segment priority, refusals, modified blocks
// and the com-tree coverage of placed blocks. The store is written by conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/frame/kxreng.h"
#include "engine/render/block_streamer.h"
#include "engine/render/coverage.h"
#include "engine/render/gpu_engine.h"
#include "engine/store/channel_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/store/project_file.h"
#include "engine/store/project_view.h"
#include "engine/render/project_load.h"
#include "engine/render/project_load_testutil.h"
#include "engine/store/las_testutil.h"
#include "engine/store/splat_records.h"
#include "engine/store/shape_file.h"
#include "platform/gpu/simulated_gpu.h"
#include "platform/log.h"

namespace kxr {
namespace {

constexpr uint32_t kUnits = 50;  // units per block: two fill one segment and most of the next

class GpuStreamer : public testutil::ProjectFixture {
protected:
    void SetUp() override {
        ProjectFixture::SetUp();
        // Three equal lattice blocks, far enough apart to have the same tree.
        std::vector<testutil::LasTestFile> blocks;
        for (int b = 0; b < 3; ++b) blocks.push_back(testutil::latticeLasBlock(b * 65536, 0, 0, 10, 10, 3, 100));
        convertAndLoad(testutil::writeLatticeProject(dir_, "gpu", blocks));
        kxrSetBlockLoaderEnable(false);
        useGpuRuntime(&device_);

        BlockShapes shapes;
        ASSERT_EQ(readShapeFile(*engine().project, 3, shapes), 3u);
        com_ = engine().projectTree.load();
        s_.reset(BlockStreamer::create(std::move(shapes), engine().project, com_, false, 1ull << 40));
        ASSERT_TRUE(s_->addGpu(0, 1000000));
        s_->sizePools(4, 1000000);
        g_ = s_->gpus[0];

        // Size the segments so that one block takes kUnits units.
        ASSERT_TRUE(s_->loadBlock(0));
        const OctGrid& grid = *s_->table->slots[0].block;
        const uint64_t tree = blockTreeBytes(grid.lastNode, grid.listCount, grid.pointCount, grid.g11Count, grid.g5Count);
        s_->unloadBlock(0, true);
        BlockSlotTable& t = *s_->table;
        t.segmentCount = 2;
        t.treeSegmentBytes = (tree * 64 + kUnits - 1) / kUnits;
        t.treeUnitBytes = t.treeSegmentBytes / 64;
        t.channelSegmentBytes = t.channelUnitBytes = 0;
        std::fill(t.lastBytes.begin(), t.lastBytes.end(), 0);
        t.slots.assign(3, BlockSlot{});
        g_->segmentBits.assign(2, 0);
        g_->segmentPriority.assign(2, 0.0f);
        s_->loadedCount = 0;
        s_->acknowledgeUpdate();  // the renderer took the unload
    }
    void TearDown() override {
        BlockStreamer::destroy(s_.release());
        useGpuRuntime(nullptr);
        ProjectFixture::TearDown();
    }

    void setPriorities(float p0, float p1, float p2) {
        s_->table->slots[0].priority = p0;
        s_->table->slots[1].priority = p1;
        s_->table->slots[2].priority = p2;
    }
    const BlockSlot& slot(int b) const { return s_->table->slots[size_t(b)]; }
    static uint64_t bits(uint32_t first, uint32_t count) {
        return (count >= 64 ? ~0ull : ((1ull << count) - 1)) << first;
    }

    plat::gpu::SimulatedGpu device_;
    std::unique_ptr<BlockStreamer> s_;
    BlockStreamerGpu* g_ = nullptr;
    OctGrid* com_ = nullptr;
};

TEST_P(GpuStreamer, BlocksArePlacedCopiedEvictedBySegmentAndRefusedWhenAllRateHigher) {
    setPriorities(5, 3, 4);
    ASSERT_TRUE(s_->makeRoomAndLoad(0));
    EXPECT_EQ(slot(0).flags, kSlotLoaded | kSlotPlaced);
    EXPECT_EQ(slot(0).gpu.unitCount(), kUnits);
    EXPECT_EQ(slot(0).gpu.segment(), 0u);
    EXPECT_EQ(slot(0).gpu.firstUnit(), 0u);
    EXPECT_EQ(g_->segmentBits[0], bits(0, kUnits));
    ASSERT_EQ(g_->pendingCopies.size(), 1u);

    // The streaming step copies the tree into the pool and lists the block.
    s_->streamFrame(*g_);
    EXPECT_EQ(slot(0).flags, kSlotLoaded | kSlotPlaced | kSlotOnDevice);
    ASSERT_EQ(g_->loaded.size(), 1u);
    EXPECT_EQ(g_->loaded[0].slot, 0);
    EXPECT_TRUE(s_->isUpdated());
    const OctGrid& grid = *slot(0).block;
    // The device tree header, then the node units.
    const auto* header = static_cast<const BlockGpuPart*>(g_->treePool);
    EXPECT_EQ(header->listCount, grid.listCount);
    EXPECT_EQ(std::memcmp(header + 1, grid.nodes, (grid.lastNode + 5) * sizeof(GridC8)), 0);
    s_->acknowledgeUpdate();

    // The second block spills from segment 0 into segment 1.
    ASSERT_TRUE(s_->makeRoomAndLoad(1));
    EXPECT_EQ(slot(1).gpu.segment(), 0u);
    EXPECT_EQ(slot(1).gpu.firstUnit(), kUnits);
    EXPECT_EQ(g_->segmentBits[0], ~0ull);
    EXPECT_EQ(g_->segmentBits[1], bits(0, 2 * kUnits - 64));

    // No room for the third: segment 1 rates 3 (block 1 spills into it), below
    // block 2's 4, so block 1 gives up its units; its host copy stays (in budget).
    ASSERT_TRUE(s_->makeRoomAndLoad(2));
    EXPECT_EQ(slot(1).flags, kSlotLoaded);
    EXPECT_EQ(slot(2).flags, kSlotLoaded | kSlotPlaced);
    EXPECT_EQ(slot(2).gpu.segment(), 1u);
    EXPECT_EQ(slot(2).gpu.firstUnit(), 0u);
    EXPECT_EQ(g_->segmentBits[0], bits(0, kUnits));
    EXPECT_EQ(g_->segmentBits[1], bits(0, kUnits));

    // Block 1 now rates below every placed block: refused, nothing moves.
    s_->table->slots[1].priority = 1;
    const uint64_t before[2] = {g_->segmentBits[0], g_->segmentBits[1]};
    EXPECT_FALSE(s_->makeRoomAndLoad(1));
    EXPECT_EQ(slot(0).flags & kSlotPlaced, kSlotPlaced);
    EXPECT_EQ(slot(2).flags & kSlotPlaced, kSlotPlaced);
    EXPECT_EQ(g_->segmentBits[0], before[0]);
    EXPECT_EQ(g_->segmentBits[1], before[1]);

    // Unloading the loaded but unplaced block leaves the bitmap as it is.
    s_->unloadBlock(1, true);
    EXPECT_EQ(slot(1).flags, 0u);
    EXPECT_EQ(g_->segmentBits[0], before[0]);
    EXPECT_EQ(g_->segmentBits[1], before[1]);
}

TEST_P(GpuStreamer, ASegmentHoldingAModifiedBlockIsNeverChosen) {
    setPriorities(1, 3, 4);
    ASSERT_TRUE(s_->makeRoomAndLoad(0));
    ASSERT_TRUE(s_->makeRoomAndLoad(1));
    s_->table->modified[0] = 1;  // block 0's values were edited on the device
    ASSERT_TRUE(s_->makeRoomAndLoad(2));
    EXPECT_EQ(slot(0).flags & kSlotPlaced, kSlotPlaced) << "the lowest priority, but modified";
    EXPECT_EQ(slot(1).flags & kSlotPlaced, 0u);
    EXPECT_EQ(slot(2).flags & kSlotPlaced, kSlotPlaced);
}

TEST_P(GpuStreamer, OnlyPlacedBlocksCountTowardTheCoverage) {
    ASSERT_NE(com_->markCounters, nullptr);
    const uint32_t blockPoints = 300;
    ASSERT_TRUE(s_->loadBlock(0));  // in host memory, not placed
    EXPECT_EQ(com_->markCounters[0], 0u);
    s_->unloadBlock(0, true);
    s_->acknowledgeUpdate();
    EXPECT_EQ(com_->markCounters[0], 0u);

    setPriorities(5, 3, 4);
    ASSERT_TRUE(s_->makeRoomAndLoad(0));
    EXPECT_EQ(com_->markCounters[0], blockPoints);
    ASSERT_TRUE(s_->makeRoomAndLoad(1));
    ASSERT_TRUE(s_->makeRoomAndLoad(2));  // evicts block 1
    EXPECT_EQ(com_->markCounters[0], 2 * blockPoints);
    s_->unloadBlock(0, false);
    s_->unloadBlock(2, false);
    EXPECT_EQ(com_->markCounters[0], 0u);
    EXPECT_EQ(testutil::coveredNodes(*com_), 0u);
}

// The com-tree nodes a block covers reach the device with an update step, also
// when the block's coverage is added while a step sends the nodes of the coverage
// it took: they stay for the next step, which the block's loader asks for. (The
// step cleared the whole range after sending its part, and the device kept drawing
// the overview's dots of the later block's nodes over the block.)
TEST_P(GpuStreamer, CoverageAddedWhileAnUpdateStepRunsGoesUpWithTheNext) {
    GpuEngine engine;
    ASSERT_TRUE(allocateGpuEngine(engine, 64 * 64, 0));
    ASSERT_TRUE(prepareGpuTree(engine, com_));
    ASSERT_TRUE(s_->loadBlock(0));
    ASSERT_TRUE(s_->loadBlock(2));
    // Block 2's nodes wait for the step; block 0's reach further into the com tree.
    s_->addCoverage(*s_->table->slots[2].block, true);
    static BlockStreamer* streamer;
    streamer = s_.get();
    updateStepCoverageTakenHook = [] { streamer->addCoverage(*streamer->table->slots[0].block, true); };
    gpuUpdateStep(engine, *s_);
    updateStepCoverageTakenHook = nullptr;
    gpuUpdateStep(engine, *s_);  // the step block 0's loader asks for
    const size_t bytes = (com_->lastNode + 5) * sizeof(GridC8);
    EXPECT_EQ(std::memcmp(engine.deviceNodes, com_->nodes, bytes), 0) << "a covered node never reached the device";
    s_->addCoverage(*s_->table->slots[0].block, false);
    s_->addCoverage(*s_->table->slots[2].block, false);
    releaseGpuEngine(engine);
}

// A placed block waits for the renderer's update step to reach the device; when it
// is unloaded at once before that, its queued copy goes with it (the grid is gone).
TEST_P(GpuStreamer, AnImmediateUnloadDropsTheQueuedCopy) {
    setPriorities(5, 3, 4);
    ASSERT_TRUE(s_->makeRoomAndLoad(0));
    EXPECT_TRUE(s_->isUpdated());  // the placement asks for the update step
    ASSERT_EQ(g_->pendingCopies.size(), 1u);
    s_->unloadBlock(0, true);
    EXPECT_TRUE(g_->pendingCopies.empty());
    s_->streamFrame(*g_);
    EXPECT_EQ(slot(0).flags, 0u);
    EXPECT_TRUE(g_->loaded.empty());
}

// A wait of more than the long-wait limit for the loader's lock (a block load that
// waits for the update step under heavy load) drops nothing: the block placed and
// queued before it is copied by the next step and drawn. (The wait reset the
// contexts, dropping the queued copy of a block it left placed, so the loader never
// placed it again and the renderer never drew it.)
TEST_P(GpuStreamer, ALongWaitForTheLoaderLockKeepsTheQueuedCopies) {
    setPriorities(5, 3, 4);
    ASSERT_TRUE(s_->makeRoomAndLoad(0));
    ASSERT_EQ(g_->pendingCopies.size(), 1u);
    EngineGlobals& e = engine();
    BlockStreamer* own = e.blockStreamer;
    e.blockStreamer = s_.get();
    const uint32_t longWait = loaderMutexLongWaitMs;
    loaderMutexLongWaitMs = 20;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        acquireLoaderMutex();
        held = true;
        plat::sleepMs(300);
        releaseLoaderMutex();
    });
    while (!held.load()) plat::sleepMs(1);
    acquireLoaderMutex();  // waits past the long-wait limit
    releaseLoaderMutex();
    holder.join();
    loaderMutexLongWaitMs = longWait;
    e.blockStreamer = own;
    EXPECT_TRUE(s_->isUpdated()) << "the placement's update request was dropped";
    s_->streamFrame(*g_);
    EXPECT_EQ(slot(0).flags, kSlotLoaded | kSlotPlaced | kSlotOnDevice);
    EXPECT_EQ(g_->loaded.size(), 1u);
}

// A single-shot pick reports the drawn block whose bounds hold the picked point and whose points include the hit index; one past the last point is not
// the block's (the report names no block then).
TEST_P(GpuStreamer, TheSingleShotReportFindsTheBlockOfThePickedPoint) {
    setPriorities(5, 3, 4);
    ASSERT_TRUE(s_->makeRoomAndLoad(0));
    s_->streamFrame(*g_);
    ASSERT_EQ(slot(0).flags & kSlotOnDevice, kSlotOnDevice);
    const GridC32Handle& root = slot(0).gpu.root;
    const PointCloudSummary& bounds = slot(0).block->summary;
    ASSERT_LT(bounds.minX, bounds.maxX);
    const Point3Dd world{bounds.minX, bounds.maxY, (bounds.minZ + bounds.maxZ) / 2};
    const int64_t first = int64_t(root.firstPoint()), count = int64_t(root.count());
    ASSERT_GT(count, 0);

    GpuEngine engine;
    ASSERT_EQ(device_.malloc(&engine.sampleBuffer, kSampleBlockBytes), 0);
    std::vector<uint32_t> words(kSampleBlockBytes / 4, 0);
    for (uint32_t i = 0; i <= 10; ++i) words[i] = i;
    words[100] = 7;
    words[100 + 33 * 34 + 33] = 12;
    std::memcpy(engine.sampleBuffer, words.data(), kSampleBlockBytes);

    SnapMouse snap{};
    snap.world[0] = world.x, snap.world[1] = world.y, snap.world[2] = world.z;
    struct Case {
        int64_t hit;
        int32_t slot;
    };
    for (const Case c : {Case{first, 0}, Case{first + count - 1, 0}, Case{first + count, -1}, Case{-1, -1}}) {
        SCOPED_TRACE(c.hit);
        snap.hitIndex = int32_t(c.hit);
        plat::LogCapture log;
        EXPECT_EQ(reportPickedBlock(&engine, *s_, snap), c.slot);
        if (c.slot < 0) {
            EXPECT_EQ(log.text(), "i.");
            continue;
        }
        const std::string text = log.text();
        EXPECT_NE(text.find("Executing block "), std::string::npos);
        EXPECT_NE(text.find(" " + std::to_string(c.hit) + "\n"), std::string::npos);
        EXPECT_NE(text.find("1.400000 0 1 2 3 4 5 6 7 <<8/9/10>>\n 7 0"), std::string::npos);
        EXPECT_NE(text.find(" 0 0 0 012\n\n"), std::string::npos);
    }
    // A point outside every drawn block: nothing reported.
    snap.world[0] = bounds.maxX + 1;
    snap.hitIndex = int32_t(first);
    plat::LogCapture log;
    EXPECT_EQ(reportPickedBlock(&engine, *s_, snap), -1);
    EXPECT_EQ(log.text(), "");
    device_.free(engine.sampleBuffer);
}

// kxrChannelReflect as a GPU-mode engine runs it with this streamer and the groups
// channel shown on the com tree (published as worker 0 publishes a channel it
// installs); the engine's own streamer, mode and published tree come back after.
unsigned reflectInGpuMode(BlockStreamer& streamer) {
    EngineGlobals& e = engine();
    BlockStreamer* own = e.blockStreamer;
    OctGrid* tree = e.projectTree.load();
    PointChannel* shown = tree->channels[0];
    PointChannelPtr treeGroups = PointChannel::create(kChannelGroups, 1, true);
    tree->channels[0] = treeGroups.get();
    publishLoadedTreeFacts(tree);
    e.blockStreamer = &streamer;
    e.cpuMode = false;
    const unsigned result = kxrChannelReflect();
    e.cpuMode = true;
    e.blockStreamer = own;
    tree->channels[0] = shown;
    publishLoadedTreeFacts(e.workerCount > 0 ? e.mailboxes[0].tree : nullptr);
    return result;
}

// The group words the kernels edit live in the device's channel pool: the channel
// reflect export brings them back into the host channels of the blocks on the
// device, and leaves a block that is only queued as it is.
TEST_P(GpuStreamer, ChannelReflectCopiesTheDeviceWordsBackIntoTheBlocks) {
    BlockSlotTable& t = *s_->table;
    t.channelSegmentBytes = 64 * 64;  // 64-byte units: a run of 50 holds 800 words
    t.channelUnitBytes = 64;
    setPriorities(5, 4, 3);
    const auto words = [](uint32_t base, uint64_t count) {
        PointChannelPtr c = PointChannel::create(kChannelGroups, count, false);
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t w = base + uint32_t(i);
            std::memcpy(c->value(i), &w, 4);
        }
        return c;
    };
    for (int b = 0; b < 2; ++b) {
        ASSERT_TRUE(s_->makeRoomAndLoad(b));
        OctGrid& grid = *t.slots[size_t(b)].block;
        if (grid.channels[0]) grid.channels[0]->release();
        grid.channels[0] = words(1000 * uint32_t(b + 1), grid.pointCount).release();
        if (b == 0) s_->streamFrame(*g_);  // block 1 stays queued
    }
    ASSERT_TRUE(slot(0).flags & kSlotOnDevice);
    ASSERT_FALSE(slot(1).flags & kSlotOnDevice);
    // The kernels select every point of block 0 on the device (state bits 30-31).
    PointChannel& zero = *slot(0).block->channels[0];
    auto* device = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(g_->treePool) + t.segmentCount * t.treeSegmentBytes +
                                               uint64_t(slot(0).gpu.channelOffset) * 4);
    ASSERT_EQ(device[5], 1005u);
    for (uint64_t i = 0; i < zero.count; ++i) device[i] |= 1u << 30;

    EXPECT_EQ(reflectInGpuMode(*s_), 1u);
    for (uint64_t i = 0; i < zero.count; ++i) {
        uint32_t w = 0;
        std::memcpy(&w, zero.value(i), 4);
        ASSERT_EQ(w, (1000u + uint32_t(i)) | 1u << 30) << i;
    }
    uint32_t queued = 0;
    std::memcpy(&queued, slot(1).block->channels[0]->value(3), 4);
    EXPECT_EQ(queued, 2003u);
}

// Before any block reaches the device there is nothing to bring back: the export
// reports that it did what there was to do, not a failure.
TEST_P(GpuStreamer, ChannelReflectWithNoBlockOnTheDeviceSucceeds) {
    ASSERT_TRUE(s_->makeRoomAndLoad(0));
    ASSERT_FALSE(slot(0).flags & kSlotOnDevice);
    EXPECT_EQ(reflectInGpuMode(*s_), 1u);
}

INSTANTIATE_TEST_SUITE_P(Workers, GpuStreamer, testing::Values(1));

// A block of 100 to 4000 lists gets finer lists as it loads only while its tree
// still fits a tree segment, sized from the files' list counts. The sparse survey
// block (more cells than points) outgrew its segment with them (65 units and more
// of a 64-unit segment) and was never placed on the device; with a segment twice
// as large it takes them. A CPU-mode streamer judges alike, so that both modes draw
// from the same lists.
class ListRefinement : public testutil::ProjectFixture {
protected:
    // Block 0 loaded through a streamer of the test's own whose tree segments are
    // `room` times the size the shapes give: its list count and its units.
    std::pair<uint32_t, uint32_t> load(bool cpuMode, uint64_t room) {
        BlockShapes shapes;
        EXPECT_EQ(readShapeFile(*engine().project, 1, shapes), 1u);
        std::unique_ptr<BlockStreamer> s(
            BlockStreamer::create(std::move(shapes), engine().project, engine().projectTree.load(), cpuMode, 1ull << 40));
        EXPECT_TRUE(s->addGpu(0, 100000000));
        s->sizePools(4, 100000000);
        BlockSlotTable& t = *s->table;
        t.treeSegmentBytes *= room;
        t.treeUnitBytes = t.treeSegmentBytes / 64;
        EXPECT_TRUE(s->loadBlock(0));
        const BlockSlot& slot = t.slots[0];
        const std::pair<uint32_t, uint32_t> result{slot.block ? slot.block->listCount : 0, slot.gpu.unitCount()};
        BlockStreamer::destroy(s.release());
        return result;
    }
    plat::gpu::SimulatedGpu device_;
};

TEST_P(ListRefinement, FinerListsOnlyWhileTheBlockFitsItsSegment) {
    convertAndLoad(testutil::writeLasFileProject(dir_, "survey", testutil::lasSurveyFile(testutil::SurveyUnits::Metres)));
    kxrSetBlockLoaderEnable(false);
    useGpuRuntime(&device_);
    BlockShapes shapes;
    ASSERT_EQ(readShapeFile(*engine().project, 1, shapes), 1u);
    const uint32_t fileLists = uint32_t(shapes[0].listSlots / 4);
    ASSERT_GT(fileLists, 100u);
    ASSERT_LT(fileLists, 4000u);
    for (const bool cpuMode : {false, true}) {
        SCOPED_TRACE(cpuMode ? "CPU mode" : "GPU mode");
        const auto [lists, units] = load(cpuMode, 1);
        EXPECT_EQ(lists, fileLists);
        EXPECT_LE(units, 64u);
        const auto [roomyLists, roomyUnits] = load(cpuMode, 2);
        EXPECT_GT(roomyLists, fileLists);
        EXPECT_LE(roomyUnits, 64u);
    }
    useGpuRuntime(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Workers, ListRefinement, testing::Values(1));

// Blocks of the splat channels, loaded by a CPU-mode streamer of the test's own.
class StreamerSplats : public testutil::ProjectFixture {};

// A block loaded for channel 50 takes the project's visibility byte of each of its
// points (the mask is in the project's point order) into the value's last byte.
TEST_P(StreamerSplats, Channel50BlocksTakeTheProjectsVisibilityBytesAsTheyLoad) {
    convertAndLoad(testutil::writeLatticeProject(dir_, "vis", {testutil::latticeLasBlock(0, 0, 0, 10, 10, 3, 100)}));
    kxrSetBlockLoaderEnable(false);
    ProjectRecord& project = *engine().project;
    std::unique_ptr<OctGrid> probe(loadBlockOctree(project, 0, true, true));
    ASSERT_TRUE(probe);
    ASSERT_TRUE(probe->pointOrder);
    const uint64_t points = probe->pointCount;
    PointChannelPtr splats = PointChannel::create(kChannelGaussianSplatCompressed, points, false);
    for (uint64_t i = 0; i < points; ++i) splats->value(i)[15] = 0xEE;
    ASSERT_TRUE(writeChannelFile(*splats, project.blockOctreePath(0, L".oct")));
    project.visibilityFlags = std::make_unique<uint8_t[]>(points);
    project.visibilityCount = points;
    for (uint64_t i = 0; i < points; ++i) project.visibilityFlags[i] = uint8_t(i * 7 + 1);

    BlockShapes shapes;
    ASSERT_EQ(readShapeFile(project, 1, shapes), 1u);
    std::unique_ptr<BlockStreamer> s(BlockStreamer::create(std::move(shapes), &project, nullptr, true, 1ull << 40));
    ASSERT_TRUE(s->addGpu(0, 1ull << 30));  // CPU mode's context 0
    ASSERT_TRUE(s->setChannel(kChannelGaussianSplatCompressed));
    ASSERT_TRUE(s->loadBlock(0));
    const OctGrid* grid = s->table->slots[0].block;
    ASSERT_TRUE(grid && grid->channels[0]);
    ASSERT_EQ(grid->pointCount, points);
    size_t wrong = 0;
    for (uint64_t i = 0; i < points; ++i) {
        wrong += grid->channels[0]->value(i)[15] != project.visibilityFlags[probe->pointOrder[i]];
    }
    EXPECT_EQ(wrong, 0u);
    BlockStreamer::destroy(s.release());
    project.visibilityFlags.reset();
    project.visibilityCount = 0;
}

// A block loaded for channel 51 holds each splat as the 16-byte record the splat
// draw reads, not the 224 bytes of its file.
TEST_P(StreamerSplats, Channel51BlocksHoldTheDrawnRecord) {
    convertAndLoad(testutil::writeLatticeProject(dir_, "hq", {testutil::latticeLasBlock(0, 0, 0, 10, 10, 3, 100)}));
    kxrSetBlockLoaderEnable(false);
    ProjectRecord& project = *engine().project;
    const uint64_t points = engine().projectTree.load()->pointCount;
    PointChannelPtr stored = PointChannel::create(kChannelGaussianSplatHq, points, false);
    for (uint64_t i = 0; i < points; ++i) {
        uint8_t* v = stored->value(i);
        v[0] = uint8_t(i), v[1] = 60, v[2] = uint8_t(3 * i);
        v[3] = v[4] = v[5] = uint8_t(100 + i % 50);
        v[6] = 200, v[7] = uint8_t(i), v[8] = 1, v[9] = 2;
    }
    ASSERT_TRUE(writeChannelFile(*stored, project.blockOctreePath(0, L".oct")));

    BlockShapes shapes;
    ASSERT_EQ(readShapeFile(project, 1, shapes), 1u);
    std::unique_ptr<BlockStreamer> s(BlockStreamer::create(std::move(shapes), &project, nullptr, true, 1ull << 40));
    ASSERT_TRUE(s->addGpu(0, 1ull << 30));
    ASSERT_TRUE(s->setChannel(kChannelGaussianSplatHq));
    ASSERT_TRUE(s->loadBlock(0));
    const PointChannel* drawn = s->table->slots[0].block->channels[0];
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->id, uint32_t(kChannelGaussianSplatHq));
    ASSERT_EQ(drawn->width, 16u);
    ASSERT_EQ(drawn->count, points);
    size_t wrong = 0;
    for (uint64_t i = 0; i < points; ++i) {
        uint8_t expected[16];
        drawnSplatRecord(stored->value(i), expected);
        wrong += std::memcmp(drawn->value(i), expected, 16) != 0;
    }
    EXPECT_EQ(wrong, 0u);
    BlockStreamer::destroy(s.release());
}

INSTANTIATE_TEST_SUITE_P(Workers, StreamerSplats, testing::Values(1));

// A GPU-mode streamer of the test's own on the simulated device, over a converted
// project of airborne-like terrain blocks, with a renderer that takes the placed
// blocks to the device.
class GpuSegmentsOfTerrain : public testutil::ProjectFixture {
protected:
    void load(const std::vector<uint64_t>& counts, uint32_t maxChannelWidth) {
        std::vector<testutil::LasTestFile> blocks;
        for (size_t b = 0; b < counts.size(); ++b)
            blocks.push_back(testutil::terrainLasFile(counts[b], 250, 250.0 * double(b)));
        convertAndLoad(testutil::writeLatticeProject(dir_, "terrain", blocks));
        kxrSetBlockLoaderEnable(false);
        useGpuRuntime(&device_);
        BlockShapes shapes;
        ASSERT_EQ(readShapeFile(*engine().project, uint32_t(counts.size()), shapes), counts.size());
        s_.reset(BlockStreamer::create(std::move(shapes), engine().project, engine().projectTree.load(), false,
                                       1ull << 40));
        ASSERT_TRUE(s_->addGpu(0, 100000000));
        s_->sizePools(maxChannelWidth, 100000000);
        // The render worker's update step: placed blocks go to the device.
        renderer_ = std::thread([this] {
            while (!stop_) {
                if (s_->isUpdated()) {
                    s_->streamFrame(*s_->gpus[0]);
                    s_->acknowledgeUpdate();
                }
                plat::sleepMs(1);
            }
        });
    }
    void TearDown() override {
        stop_ = true;
        if (renderer_.joinable()) renderer_.join();
        BlockStreamer::destroy(s_.release());
        useGpuRuntime(nullptr);
        ProjectFixture::TearDown();
    }
    // Waits until the renderer has taken every placed block.
    void waitForTheDevice() {
        test::finishesWithin(60, [&] {
            while (s_->isUpdated()) plat::sleepMs(1);
        });
    }
    plat::gpu::SimulatedGpu device_;
    std::unique_ptr<BlockStreamer> s_;
    std::thread renderer_;
    std::atomic<bool> stop_{false};
};

// A block that needs more than a segment (its shown channel is wider than the
// pool was divided for) is left out of the block choice with its reason, so the
// blocks that fit still come in; it used to be chosen again at every pass and no
// other block was loaded.
TEST_P(GpuSegmentsOfTerrain, ABlockLargerThanASegmentIsLeftOutAndTheOthersStillLoad) {
    load({150000, 2000}, 4);
    s_->gpus[0]->channelId = kChannelGaussianSplatCompressed;  // 16 bytes a point, not 4
    // Both blocks in view, the large one in the middle.
    ProjectionImageData view = testutil::viewOnBlock(*s_, 0);
    view.zoom = 0.002f;
    kxrSetMatrixAndPLD(&view);
    s_->setView(&view);
    plat::LogCapture log;
    int32_t first = s_->updateImages(view);
    ASSERT_EQ(first, 0) << "the large block rates higher";
    EXPECT_FALSE(s_->makeRoomAndLoad(first));
    EXPECT_EQ(s_->failure(0), kBlockOversized);
    EXPECT_NE(log.text().find("Block 0 needs "), std::string::npos) << log.text();
    ASSERT_EQ(s_->updateImages(view), 1);
    EXPECT_TRUE(s_->makeRoomAndLoad(1));
    EXPECT_EQ(s_->table->slots[1].flags & kSlotPlaced, kSlotPlaced);
    waitForTheDevice();
    const BlockStreamer::BlockCounts counts = s_->blockCounts();
    EXPECT_EQ(counts.inView, 2u);
    EXPECT_EQ(counts.drawnInView, 1u);
    EXPECT_EQ(counts.oversized, 1u);
    EXPECT_EQ(counts.unreadable, 0u);
    // Another channel is another width: the block is chosen again.
    s_->setChannel(0);
    EXPECT_EQ(s_->failure(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Workers, GpuSegmentsOfTerrain, testing::Values(1));

// Segment sizes from shapes: the largest tree raised past the next multiple of
// 512, the channel segment at the densest rate, never more segments than blocks.
TEST(GpuSegments, SizesFromTheBlockShapes) {
    BlockSlotTable t;
    t.shapes.resize(3);
    for (BlockShapeRecord& r : t.shapes) {
        r.nodeUnits = 20;
        r.pointCount = 1000;
        r.listSlots = 8;
    }
    t.blockCount = 3;
    const uint64_t tree = blockTreeBytes(20, 2, 1000, 0, 0);
    plat::LogCapture log;
    SegmentSizes z = t.computeSegmentSizes(0, 100000000);
    EXPECT_EQ(z.treeSegment, tree - tree % 512 + 512);
    EXPECT_EQ(z.channelSegment, 0u);
    EXPECT_EQ(log.text(), "");
    // A tree of an exact multiple of 512 still gets a whole 512 more.
    t.shapes[0].pointCount = 1000 + int32_t((512 - tree % 512) / 6);
    const uint64_t exact = blockTreeBytes(20, 2, uint64_t(t.shapes[0].pointCount), 0, 0);
    ASSERT_EQ(exact % 512, 0u);
    EXPECT_EQ(t.computeSegmentSizes(0, 100000000).treeSegment, exact + 512);
    t.shapes[0].pointCount = 1000;

    const SegmentSizes c = t.computeSegmentSizes(4, 10 * (z.treeSegment + 4000 + 512));
    EXPECT_EQ(c.channelSegment, 4000u + 512);
    EXPECT_EQ(c.segmentCount, 10u);
    EXPECT_NE(log.text().find("MAXSIZE CHANNEL: 4000 @4\n"), std::string::npos);
    EXPECT_NE(log.text().find("LOT SIZE AT: " + std::to_string(z.treeSegment) + "\n"), std::string::npos);
    // A pool of 10 segments for 3 blocks gives 3.
    t.sizeSegments(4, 10 * (z.treeSegment + 4000 + 512));
    EXPECT_EQ(t.segmentCount, 3u);
    EXPECT_EQ(t.treeUnitBytes, z.treeSegment / 64);
    EXPECT_EQ(t.treeUnitBytes % 8, 0u);  // every run starts 8-aligned
}

// Every block's own placement estimate fits one segment, whatever its tree size:
// the largest block alone beside a small one, trees just below, at and just above
// a multiple of 512 bytes, with and without a channel pool.
TEST(GpuSegments, EveryBlockEstimateFitsItsSegment) {
    struct Shape {
        int32_t nodeUnits, lists, points, g11, g5;
    };
    const Shape cases[] = {
        {20, 2, 81, 0, 0},       // tree 1028 bytes: 4 above 1024
        {20, 2, 79, 0, 0},       // tree 1016 bytes: 8 below 1024
        {20, 2, 1000, 0, 0},
        {0, 0, 30, 0, 0},
        {1, 1, 64, 10, 6},
        {3000, 400, 60000, 9000, 7000},
    };
    for (const Shape& c : cases) {
        for (uint32_t width : {0u, 4u, 8u}) {
            SCOPED_TRACE(testing::Message() << "nodes " << c.nodeUnits << " points " << c.points << " width " << width);
            BlockSlotTable t;
            t.shapes.resize(2);
            t.shapes[0].nodeUnits = c.nodeUnits;
            t.shapes[0].listSlots = 4 * c.lists;
            t.shapes[0].pointCount = c.points;
            t.shapes[0].g11Count = c.g11;
            t.shapes[0].g5Count = c.g5;
            t.shapes[1].nodeUnits = 5;
            t.shapes[1].listSlots = 4;
            t.shapes[1].pointCount = std::max(c.points / 8, 1);
            t.blockCount = 2;
            plat::LogCapture log;
            t.sizeSegments(width, 1ull << 32);
            ASSERT_EQ(t.segmentCount, 2u);
            for (uint32_t b = 0; b < 2; ++b) {
                const uint32_t units = t.estimatedUnits(b, width);
                EXPECT_GE(units, 1u) << "block " << b;
                EXPECT_LE(units, 64u) << "block " << b;
            }
        }
    }
}

TEST(GpuSegments, FreeRunsSpillOnlyIntoANextSegment) {
    BlockStreamerGpu g;
    g.segmentBits = {0x00000000FFFFFFFFull, 0, 0xFFFFull};
    plat::LogCapture log;
    EXPECT_EQ(g.findFreeRun(0, 0), -1);
    EXPECT_EQ(g.findFreeRun(0, 65), -1);
    EXPECT_EQ(log.text(), "E (Width=0)\nE (Width=65)\n");
    EXPECT_EQ(g.findFreeRun(0, 64), -1);  // half full: a whole segment never spills
    EXPECT_EQ(g.findFreeRun(1, 64), 0);
    EXPECT_EQ(g.findFreeRun(0, 40), 32);  // spills 8 units into segment 1
    EXPECT_EQ(g.findFreeRun(2, 48), 16);  // the last segment: a run may end at unit 63
    EXPECT_EQ(g.findFreeRun(2, 49), -1);  // but never spill
}

TEST(GpuSegments, TheTwentyFirstPlacementBeforeAnUpdateIsRefused) {
    BlockStreamerGpu g;
    g.segmentBits.assign(30, 0);
    for (int i = 0; i < kGpuQueueLimit; ++i) {
        BlockSlot s{};
        s.gpu.setUnitCount(1);
        g.placeBlock(s, uint32_t(i), 0);
        EXPECT_EQ(s.flags & kSlotPlaced, kSlotPlaced);
    }
    BlockSlot s{};
    s.flags = kSlotLoaded | kSlotPlaced;
    s.gpu.setUnitCount(1);
    g.placeBlock(s, 25, 0);
    EXPECT_EQ(s.flags, kSlotLoaded);
    EXPECT_EQ(g.segmentBits[25], 0u);
    EXPECT_EQ(g.pendingCopies.size(), size_t(kGpuQueueLimit));
}

// Dropping entries keeps the priority column a permutation of the stored one: the
// entry that held a dropped slot in priority order takes the dropped entry's place.
TEST(GpuLoadedList, DroppedEntriesHandTheirPriorityPlaceOnAndTheListStaysWhole) {
    BlockStreamerGpu g;
    g.cpuMode = false;
    // {priority-order slot, stored slot}
    g.loaded = {{4, 1, 1.0f}, {1, 4, 1.0f}, {2, 2, 1.0f}, {6, 3, 1.0f}, {3, 6, 1.0f}};
    ASSERT_TRUE(BlockStreamerGpu::checkLoadedList(g.loaded));
    g.dropLoadedEntries([](int32_t s) { return s == 1 || s == 6; });
    ASSERT_EQ(g.loaded.size(), 3u);
    EXPECT_EQ(g.loaded[0].slot, 4);
    EXPECT_EQ(g.loaded[1].slot, 2);
    EXPECT_EQ(g.loaded[2].slot, 3);
    plat::LogCapture log;
    EXPECT_TRUE(BlockStreamerGpu::checkLoadedList(g.loaded));
    EXPECT_EQ(log.text(), "");

    // A stored slot without a counterpart, and equal neighbours.
    const std::vector<LoadedBlockEntry> broken = {{2, 2, 1.0f}, {2, 5, 1.0f}, {7, 5, 1.0f}};
    EXPECT_FALSE(BlockStreamerGpu::checkLoadedList(broken));
    EXPECT_EQ(log.text(),
              "Priority check failed - no counterpart for index 1\n"
              "Priority check failed - no counterpart for index 2\n"
              "Double priority\nDouble loc\n");
}

// At most 20 deletions wait for the update step; each queued one asks for it.
TEST(GpuLoadedList, TheTwentyFirstQueuedDeletionIsRefused) {
    BlockStreamerGpu g;
    g.cpuMode = false;
    for (int i = 0; i <= kGpuQueueLimit; ++i) {
        BlockSlot s{};
        s.gpuIndex = i;
        g.queueDelete(s);
    }
    ASSERT_EQ(g.pendingDeletes.size(), size_t(kGpuQueueLimit));
    EXPECT_EQ(g.pendingDeletes.back().gpuIndex, kGpuQueueLimit - 1);
    EXPECT_EQ(g.updateFlag.load(), 1);
}

}  // namespace
}  // namespace kxr
