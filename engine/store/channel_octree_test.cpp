/*
 * Tests the block-wide channel operations on small packed blocks whose class and intensity follow
 * from the point index, so each expected result can be computed from the index alone. Compaction
 * is compared with a plain filter over the decoded points, the parallel histogram with a
 * single-threaded one, and the group and visibility updates with words worked out by hand. The
 * engine's class masks are shared state, which the fixture resets before each test.
 */
#include "engine/store/channel_octree.h"

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/engine_state.h"
#include "engine/store/groups.h"
#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"

namespace kxr {
namespace {

// Runs destroy() before delete, also when a failed ASSERT leaves the test early.
struct GridDeleter {
    void operator()(OctGrid* g) const {
        g->destroy();
        delete g;
    }
};
using GridPtr = std::unique_ptr<OctGrid, GridDeleter>;

// A packed block of n points with a class channel in slot 2 (class = index % 7 + 1)
// and an intensity channel in slot 0 (value = index).
GridPtr blockWithClasses(uint64_t n, uint32_t densityClass) {
    const std::vector<Point3Di> points = testutil::randomPoints(n, 11, {5000, -3000, 200}, 4000);
    GridPtr block(testutil::buildPacked(points, densityClass, true));
    PointChannelPtr classes = PointChannel::create(kChannelClassification, block->pointCount, false);
    PointChannelPtr intensity = PointChannel::create(kChannelIntensity, block->pointCount, false);
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        *classes->value(i) = static_cast<uint8_t>(i % 7 + 1);
        // The value is the index modulo 65536, so in blocks of up to 65536 points it names a point
        // uniquely and shows where that point went.
        const uint16_t v = static_cast<uint16_t>(i);
        std::memcpy(intensity->value(i), &v, 2);
    }
    // The block takes over both channels here; a test that replaces one must release the old one
    // itself.
    block->channels[2] = classes.release();
    block->channels[0] = intensity.release();
    return block;
}

class BlockChannels : public ::testing::Test {
protected:
    // Masks set by one test would otherwise decide which classes the next one keeps.
    void SetUp() override { channelEngineState() = ChannelEngineState(); }
};

TEST_F(BlockChannels, CompactionKeepsThePointsOfTheMaskedClasses) {
    uint64_t packedSmall = 0;
    for (uint32_t densityClass : {0u, 3u, 8u}) {
        GridPtr block = blockWithClasses(20000, densityClass);
        packedSmall += block->g11Count + block->g5Count;
        // Decoded before compaction, since the block's own arrays are replaced by it.
        const std::vector<Point3Di> before = testutil::decodeAll(*block);
        ClassificationMask256 mask;
        mask.count = 1;
        // Bit c of the first word stands for class c, so this keeps classes 2 and 5, the points
        // with index % 7 equal to 1 or 4.
        mask.bits[0] = 1u << 2 | 1u << 5;
        setChannelClassMask(mask);
        std::vector<Point3Di> expected;
        for (uint64_t i = 0; i < before.size(); ++i)
            if (i % 7 + 1 == 2 || i % 7 + 1 == 5) expected.push_back(before[i]);

        std::vector<uint32_t> kept;
        ASSERT_TRUE(compactByMask(*block, &kept));
        EXPECT_EQ(block->pointCount, expected.size());
        EXPECT_EQ(block->g16Count() + block->g11Count + block->g5Count, block->pointCount);
        const std::vector<Point3Di> after = testutil::decodeAll(*block);
        ASSERT_EQ(after.size(), expected.size());
        for (size_t i = 0; i < after.size(); ++i) {
            // Exact equality is right here: compaction moves the encoded values and does not
            // encode them again, so no rounding can creep in.
            ASSERT_EQ(after[i].x, expected[i].x) << i;
            ASSERT_EQ(after[i].y, expected[i].y) << i;
            ASSERT_EQ(after[i].z, expected[i].z) << i;
        }
        ASSERT_EQ(kept.size(), expected.size());
        const PointChannel& intensity = *block->channels[0];
        EXPECT_EQ(intensity.count, expected.size());
        // Every 97th kept point is sampled. Its intensity was its old index, so it must match the
        // index reported in kept, which ties the channel's order to that of the points.
        for (size_t i = 0; i < kept.size(); i += 97) {
            uint16_t v;
            std::memcpy(&v, intensity.value(i), 2);
            EXPECT_EQ(v, static_cast<uint16_t>(kept[i]));
        }
        EXPECT_GT(block->listCount, 0u);
    }
    EXPECT_GT(packedSmall, 0u);  // the G11 and G5 encodings were exercised too
}

// A thread that needs the other classes passes its own mask: the engine's, which
// renderers and streamers read meanwhile, stays as it is.
TEST_F(BlockChannels, CompactionByAGivenMaskLeavesTheEngineMaskAlone) {
    ClassificationMask256 engineMask;
    engineMask.count = 1;
    engineMask.bits[0] = 1u << 2 | 1u << 5;
    setChannelClassMask(engineMask);
    // Read back from the engine, so that the final comparison is against the bytes it really held.
    const ClassificationMask256 stored = channelEngineState().channelClassMask;
    ClassificationMask256 others = stored;
    // Inverting drops classes 2 and 5 instead, which are 2000 of the 7000 points.
    others.invert();

    GridPtr block = blockWithClasses(7000, 0);
    std::vector<uint32_t> kept;
    ASSERT_TRUE(compactByMask(*block, &kept, others));
    EXPECT_EQ(block->pointCount, 5000u);  // classes 1, 3, 4, 6 and 7 of every seven
    // The class is recomputed from the old index, because the block's points have been renumbered.
    for (uint32_t index : kept) ASSERT_NE(index % 7 + 1, 2u) << index;
    for (uint32_t index : kept) ASSERT_NE(index % 7 + 1, 5u) << index;
    EXPECT_EQ(std::memcmp(&channelEngineState().channelClassMask, &stored, sizeof stored), 0);
}

TEST_F(BlockChannels, CompactionWithEveryClassKeptChangesNothing) {
    GridPtr block = blockWithClasses(5000, 0);
    const std::vector<Point3Di> before = testutil::decodeAll(*block);
    const uint64_t g11 = block->g11Count, g5 = block->g5Count;
    // The mask is the one of a freshly reset engine state, so this also checks that the default
    // keeps classes 1 to 7. The null argument covers the path that reports no indices.
    ASSERT_TRUE(compactByMask(*block, nullptr));
    EXPECT_EQ(block->pointCount, before.size());
    EXPECT_EQ(block->g11Count, g11);
    EXPECT_EQ(block->g5Count, g5);
    const std::vector<Point3Di> after = testutil::decodeAll(*block);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(Point3Di)), 0);
}

TEST_F(BlockChannels, CompactionNeedsAClassChannel) {
    GridPtr block = blockWithClasses(100, 0);
    block->channels[2]->release();
    // Cleared so that the block no longer points at the released channel, and so that compaction
    // sees the slot as empty.
    block->channels[2] = nullptr;
    EXPECT_FALSE(compactByMask(*block, nullptr));
}

TEST_F(BlockChannels, HistogramOverTheListsCountsEveryLeafOnce) {
    GridPtr block = blockWithClasses(3000, 0);
    // A channel of one value per node unit, as the com tree's channels are.
    PointChannelPtr perNode = PointChannel::create(kChannelIntensity, uint64_t(block->lastNode) + 5, false);
    for (uint64_t u = 0; u < perNode->count; ++u) {
        // Values run from 100 to 149 and start again at unit 50, which gives the bounds checked at
        // the end.
        const uint16_t v = static_cast<uint16_t>(100 + u % 50);
        std::memcpy(perNode->value(u), &v, 2);
    }
    const HistogramTreeSource tree = histogramSourceOf(*block);
    uint64_t leaves = 0;
    // One thread, because the counter is a plain integer that parallel visits would race on.
    tree.forEachLeafInParallel(1, [&](unsigned, uint64_t) { ++leaves; });
    ChannelHistogram h;
    h.init(kLutHistogramBins, 0, 0);
    buildU16Histogram(h, tree, *perNode, 3);
    EXPECT_EQ(h.sampleCount, leaves);
    EXPECT_GT(leaves, 0u);
    ChannelHistogram single;
    single.init(kLutHistogramBins, 0, 0);
    // How the lists are shared out among threads must not change the result, so one thread has to
    // fill the same bins as three.
    buildU16Histogram(single, tree, *perNode, 1);
    EXPECT_EQ(single.bins, h.bins);
    EXPECT_GE(h.lower, 100.0);
    EXPECT_LE(h.upper, 149.0);
}

TEST_F(BlockChannels, GroupStatesFromTheBlockClassChannel) {
    GridPtr block = blockWithClasses(50, 0);
    PointChannelPtr groups = PointChannel::create(kChannelGroups, block->pointCount, false);
    // The start word has bit 30 set. Afterwards class 2 must have lost it, giving 0x00000001, and
    // the other classes must have gained bit 31 as well, giving 0xC0000001.
    for (uint64_t i = 0; i < block->pointCount; ++i) setGroupWordAt(*groups, i, 0x40000001u);
    block->channels[0]->release();
    block->channels[0] = groups.release();
    ClassificationMask256 visible;
    visible.count = 1;
    visible.bits[0] = 1u << 2;
    setPointClassMasks(visible, ClassificationMask256());
    setGroupStatesFromClassMasks(*block, true);
    // Fourteen points cover each of the seven classes twice.
    for (uint64_t i = 0; i < 14; ++i)
        EXPECT_EQ(groupWordAt(*block->channels[0], i), i % 7 + 1 == 2 ? 0x00000001u : 0xC0000001u) << i;
}

TEST_F(BlockChannels, VisibilityMaskFollowsThePointOrder) {
    GridPtr block = blockWithClasses(10, 0);
    PointChannelPtr splats = PointChannel::create(kChannelGaussianSplatCompressed, block->pointCount, false);
    block->channels[0]->release();
    block->channels[0] = splats.release();
    std::vector<uint32_t> order(block->pointCount);
    // The order is reversed, so value 0 takes the last mask byte, which equals the mask's size,
    // and the last value takes mask[0], which is 1. An update that ignored the order would swap
    // the two.
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(order.size() - 1 - i);
    std::free(block->pointOrder);
    // With an order already in the block, applyVisibilityMask does not try to load one from a tree
    // file.
    block->pointOrder = static_cast<uint32_t*>(std::malloc(order.size() * sizeof(uint32_t)));
    std::memcpy(block->pointOrder, order.data(), order.size() * sizeof(uint32_t));
    std::vector<uint8_t> mask(order.size());
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(i + 1);
    applyVisibilityMask(*block, mask.data(), mask.size());
    EXPECT_EQ(block->channels[0]->value(0)[15], mask.size());
    EXPECT_EQ(block->channels[0]->value(mask.size() - 1)[15], 1);
    plat::LogCapture log;
    applyVisibilityMask(*block, nullptr, 0);
    EXPECT_EQ(log.text(), "No visibility mask available!\n");
}

}  // namespace
}  // namespace kxr
