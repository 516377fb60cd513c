/*
 * Tests of OctGrid's storage: what its constructor allocates, how points and child cells are
 * decoded, and what copies, snapshots and marking do to shared arrays. Most cases build a grid
 * directly or through testutil::buildPacked, change its public fields and compare the result with
 * hand-worked numbers or with the source grid. Node positions and lengths are in GridC8 units, and
 * a full node takes five of them, which is why lengths appear as lastNode + 5. Tests that plug
 * stack arrays into a grid must unplug them before it is destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>

#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_channel.h"

namespace kxr {
namespace {

TEST(OctGridModel, ConstructorAllocatesByItsArguments) {
    OctGrid none(0, 0, 0, false, false);
    EXPECT_EQ(none.nodes, nullptr);
    EXPECT_EQ(none.lastNode, 0u);
    EXPECT_EQ(none.memorySize(), OctGrid::kRecordBytes);
    EXPECT_EQ(none.listLevel, 16u);
    EXPECT_EQ(none.minLevel, 2u);
    EXPECT_EQ(none.densityThreshold, 255u);
    EXPECT_EQ(none.version, 5u);
    // 1 << 31 does not fit a positive int32_t, so both tables hold the same bit pattern at 31.
    // Below that they differ in sign: stepDown[3] is -(1 << 3) = -8.
    EXPECT_EQ(none.stepUp[31], int32_t(0x80000000u));
    EXPECT_EQ(none.stepDown[31], int32_t(0x80000000u));
    EXPECT_EQ(none.stepDown[3], -8);

    OctGrid small(10, 5, 3, true, false);
    EXPECT_EQ(small.lastNode, 0u);
    EXPECT_NE(small.nodes, nullptr);
    EXPECT_NE(small.lists, nullptr);
    EXPECT_NE(small.listHandles, nullptr);
    ASSERT_NE(small.pointOrder, nullptr);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(small.pointOrder[i], i);

    // With the last argument true, neither point array is allocated despite the 1000 points.
    // lastNode is where the last full node starts: 100 units less 5 gives 95.
    OctGrid tree(1000, 100, 0, true, true);
    EXPECT_EQ(tree.g16, nullptr);
    EXPECT_EQ(tree.pointOrder, nullptr);
    EXPECT_EQ(tree.lastNode, 95u);
}

TEST(OctGridModel, DecodesThePackedEncodings) {
    OctGrid g(8, 0, 0, false, false);
    // The word holds 63 for x in its low six bits, 0 for y in the next six and 15 for z in the top
    // four. The z offset has five bits, so g5ZBits supplies the missing one and z becomes 31.
    // Added to the leaf origin this gives 64 + 63, 128 + 0 and 32 + 31.
    uint16_t g5[1] = {0xF03F};
    uint8_t bits[1] = {1};
    uint32_t g11[1] = {0xFFFFFFFFu};
    g.g5 = g5;
    g.g5ZBits = bits;
    g.g11 = g11;

    GridC32Handle leaf{};
    leaf.x = 64;
    leaf.y = 128;
    leaf.z = 32;
    leaf.setLeaf(true);
    leaf.setCount(1);
    leaf.g5Count = 1;
    Point3Di p;
    g.pointGrid(&p, 0, leaf);
    EXPECT_EQ(p.x, 127);
    EXPECT_EQ(p.y, 128);
    EXPECT_EQ(p.z, 63);

    leaf.g5Count = 0;
    // With all 32 bits set, the offsets are 2047, 2047 and 1023: eleven bits each for x and y, ten
    // for z. They are added upwards even from a negative origin.
    leaf.g11Count = 1;
    leaf.x = 1 << 20;
    leaf.y = -(1 << 20);
    leaf.z = 0;
    g.pointGrid(&p, 0, leaf);
    EXPECT_EQ(p.x, (1 << 20) + 2047);
    EXPECT_EQ(p.y, -(1 << 20) + 2047);
    EXPECT_EQ(p.z, 1023);

    // G16: the index is the global index less both offsets.
    leaf.g11Count = 0;
    leaf.g11Offset = 2;
    leaf.g5Offset = 3;
    leaf.x = leaf.y = leaf.z = 0;
    for (uint16_t i = 0; i < 8; ++i) g.g16[i] = {i, uint16_t(i * 2), uint16_t(i * 3)};
    // 7 - 2 - 3 = 2, so entry 2 of g16 is read, and the zero origin leaves its values unchanged.
    g.pointGrid(&p, 7, leaf);
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 4);
    EXPECT_EQ(p.z, 6);
    // These point to arrays on the stack, so they are detached before the grid's destructor runs.
    g.g5 = nullptr;
    g.g5ZBits = nullptr;
    g.g11 = nullptr;
}

TEST(OctGridModel, RootChildOrigins) {
    GridC32Handle root{};
    root.flags = 0x7E;
    GridC32Handle c{};
    OctGrid::childOrigin(&c, root, 0);
    EXPECT_EQ(c.x, 0);
    EXPECT_EQ(c.y, 0);
    EXPECT_EQ(c.z, 0);
    EXPECT_EQ(c.level(), 30u);
    // At the root a set octant bit selects the negative half. The step is 2^31 in x and y, which
    // is INT32_MIN as a signed value, but only 2^30 in z, since cells are half as high as they are
    // wide.
    OctGrid::childOrigin(&c, root, 7);
    EXPECT_EQ(c.x, INT32_MIN);
    EXPECT_EQ(c.y, INT32_MIN);
    EXPECT_EQ(c.z, -(1 << 30));
    // Below the root a clear octant bit sets the origin bit of the upper half.
    GridC32Handle cell{};
    cell.setLevel(4);
    // For a level 4 cell the step is 1 << 4 = 16 in x and y and 1 << 3 = 8 in z.
    OctGrid::childOrigin(&c, cell, 0);
    EXPECT_EQ(c.x, 16);
    EXPECT_EQ(c.y, 16);
    EXPECT_EQ(c.z, 8);
    EXPECT_EQ(c.level(), 3u);
}

TEST(OctGridModel, BorrowedCopySharesAndLeavesTheSourceIntact) {
    auto points = testutil::randomPoints(300, 1, {0, 0, 0}, 1000);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(points, 7, true));
    g->attachChannels(PointChannel::create(5, g->pointCount, true).release(), nullptr);
    const uint64_t size = g->memorySize();
    OctGrid* copy = g->borrowedCopy();
    EXPECT_TRUE(copy->borrowed);
    EXPECT_EQ(copy->copyMarker, 1u);
    EXPECT_EQ(g->borrowedCopyLink, copy);
    EXPECT_EQ(copy->nodes, g->nodes);
    // The shared arrays are counted with the source, so the copy accounts for its record alone.
    EXPECT_EQ(copy->memorySize(), OctGrid::kRecordBytes);
    // Deleting the copy must leave the shared arrays alone; decoding every point of the source
    // afterwards reads through them.
    delete copy;
    ASSERT_NE(g->channels[0], nullptr);
    EXPECT_EQ(g->memorySize(), size);
    EXPECT_EQ(testutil::decodeAll(*g).size(), points.size());
}

TEST(OctGridModel, CloneIsDeepAndEqual) {
    auto points = testutil::clusteredPoints(2000, 2);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(points, 9, true));
    g->setFileName(L"C:\\data\\octree\\b.oct");
    g->attachChannels(PointChannel::create(5, g->pointCount, true).release(), nullptr);
    std::unique_ptr<OctGrid> c(g->clone());
    EXPECT_NE(c->nodes, g->nodes);
    EXPECT_EQ(std::memcmp(c->nodes, g->nodes, (g->lastNode + 5) * sizeof(GridC8)), 0);
    EXPECT_EQ(c->path, g->path);
    ASSERT_NE(c->channels[0], nullptr);
    EXPECT_NE(c->channels[0], g->channels[0]);
    EXPECT_EQ(std::memcmp(c->channels[0]->values.get(), g->channels[0]->values.get(), g->channels[0]->byteSize()), 0);
    const auto a = testutil::decodeAll(*g), b = testutil::decodeAll(*c);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3Di)), 0);
    EXPECT_EQ(c->memorySize(), g->memorySize());
}

TEST(OctGridModel, MemorySizeCountsEachPresentArray) {
    OctGrid g(100, 20, 4, true, false);
    // Here lastNode is 15, so the nodes take 20 * 12 = 240 bytes. Lists add 128, list handles 224,
    // G16 points 600 and the point order 400.
    const uint64_t expected = OctGrid::kRecordBytes + (g.lastNode + 5) * 12 + 4 * 32 + 4 * 56 + 100 * 6 + 100 * 4;
    EXPECT_EQ(g.memorySize(), expected);
    g.setFileName(L"abc");
    // The path counts two bytes a character, with no terminator: 3 * 2 = 6.
    EXPECT_EQ(g.memorySize(), expected + 6);
}

TEST(OctGridModel, SnapshotKeepsTheTreeAsItWas) {
    auto points = testutil::randomPoints(500, 3, {0, 0, 0}, 5000);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(points, 7, false));
    g->snapshot();
    ASSERT_NE(g->savedNodes, nullptr);
    EXPECT_EQ(g->savedListCount, g->listCount);
    const uint32_t before = g->nodeAt(0)->full.count;
    g->nodeAt(0)->full.count = 1;
    EXPECT_EQ(g->savedNodeAt(0)->full.count, before);
    EXPECT_EQ(g->savedNodeCount(0), before);
}

// The tree may grow or shrink after a snapshot (edits, compaction): copies and
// memory figures keep to the snapshot's own length.
TEST(OctGridModel, SnapshotKeepsItsOwnLengthWhenTheTreeChanges) {
    for (const bool grow : {true, false}) {
        SCOPED_TRACE(grow ? "grown" : "compacted");
        auto points = testutil::clusteredPoints(3000, 4);
        std::unique_ptr<OctGrid> g(testutil::buildPacked(points, 9, false));
        if (grow) {
            const uint32_t last = g->lastNode;
            g->lastNode = 0;  // the root alone at the snapshot, the whole tree after it
            g->snapshot();
            g->lastNode = last;
        } else {
            g->snapshot();
            g->compactTree();
        }
        const uint64_t snapshotUnits = g->savedNodeUnits;
        // If both lengths were equal, the checks below could not tell which one the grid used.
        ASSERT_NE(snapshotUnits, uint64_t(g->lastNode) + 5);
        const uint64_t withSnapshot = g->memorySize();
        // Hiding the snapshot makes memorySize leave it out, so the difference is its share alone.
        // The pointer is put back before clone, which has to copy it.
        GridC8* saved = std::exchange(g->savedNodes, nullptr);
        EXPECT_EQ(withSnapshot - g->memorySize(), snapshotUnits * sizeof(GridC8));
        g->savedNodes = saved;

        std::unique_ptr<OctGrid> c(g->clone());
        EXPECT_EQ(c->savedNodeUnits, snapshotUnits);
        EXPECT_EQ(std::memcmp(c->savedNodes, g->savedNodes, snapshotUnits * sizeof(GridC8)), 0);
        EXPECT_EQ(c->memorySize(), withSnapshot);
    }
}

TEST(OctGridModel, MarkingSetsAndClearsFlagB) {
    OctGrid g(0, 10, 0, false, false);
    g.initFullNode(0, 50);
    uint32_t totals[15] = {}, counters[15] = {};
    totals[0] = 50;
    g.markTotals = totals;
    g.markCounters = counters;
    // The range starts inverted, so the first marked node sets both ends.
    uint32_t lo = 100, hi = 0;
    g.markNode(&lo, &hi, 0, 30, true);
    EXPECT_FALSE(g.nodeAt(0)->word0 & NodeWord::kFlagB);
    // 30 + 20 reaches the node's total of 50, which sets the flag; taking 20 away leaves 30 and
    // clears it.
    g.markNode(&lo, &hi, 0, 20, true);
    EXPECT_TRUE(g.nodeAt(0)->word0 & NodeWord::kFlagB);
    g.markNode(&lo, &hi, 0, 20, false);
    EXPECT_FALSE(g.nodeAt(0)->word0 & NodeWord::kFlagB);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 0u);
    g.markNode(&lo, &hi, 5, 1, true);  // no total: only the range widens
    EXPECT_EQ(hi, 5u);
    EXPECT_EQ(counters[5], 0u);
    g.markTotals = g.markCounters = nullptr;
}

}  // namespace
}  // namespace kxr
