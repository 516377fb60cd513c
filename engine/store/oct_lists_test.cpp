#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/store/block_octree.h"
#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "platform/log.h"

namespace kxr {
namespace {

std::unique_ptr<OctGrid> block(uint64_t n, uint32_t seed) {
    auto points = testutil::clusteredPoints(n, seed);
    const auto wide = testutil::randomPoints(n / 4, seed + 1, {0, 0, 0}, 1 << 24);
    points.insert(points.end(), wide.begin(), wide.end());
    return std::unique_ptr<OctGrid>(testutil::buildPacked(points, 9, false));
}

TEST(OctLists, HeightIsLoweredUntilEnoughLists) {
    auto g = block(20000, 1);
    std::vector<uint8_t> heights(g->lastNode + 5);
    g->computeHeights(g->root, heights.data());
    const uint32_t at4 = g->countLists(g->root, 4, heights.data());
    const uint32_t at2 = g->countLists(g->root, 2, heights.data());
    ASSERT_LT(at4, at2);
    plat::LogCapture log;
    // Asking for more lists than height 2 gives: height 2 is used anyway.
    EXPECT_EQ(g->createLists(at2 + 1000, 4), at2);
    EXPECT_EQ(g->createLists(at4, 4), at4);
    EXPECT_EQ(log.text(), "");
    for (uint32_t i = 0; i < g->listCount; ++i) EXPECT_LE(g->lists[i].height(), 4u);
}

TEST(OctLists, ListRecordsExpandToTheirCells) {
    auto g = block(8000, 3);
    uint64_t next = 0;
    for (uint32_t i = 0; i < g->listCount; ++i) {
        const GridListRecord& r = g->lists[i];
        GridC32Handle h;
        const bool isNode = g->cellFromListFull(&h, r);
        EXPECT_EQ(isNode, !r.leaf());
        EXPECT_EQ(h.firstPoint(), next);
        EXPECT_EQ(h.height(), r.height());
        GridC32Handle again;
        ASSERT_TRUE(g->descendToLevel(&again, h, h.level()));
        EXPECT_EQ(again.count(), h.count());
        next += h.count();
    }
    EXPECT_EQ(next, g->pointCount);
}

TEST(OctLists, BySizeOnASmallBlockEndsWithTheSmallestSize) {
    auto g = block(3000, 5);
    uint64_t sum = 0;
    const uint32_t expected = g->countListsBySize(&sum, g->root, 8192);
    EXPECT_EQ(g->createListsBySize(100000), expected);
    EXPECT_TRUE(testutil::listsCoverAllPoints(*g));
    for (uint32_t i = 0; i < g->listCount; ++i) EXPECT_EQ(g->lists[i].bits & 0xFFFF, 0u);
}

TEST(OctLists, BySizeOnALeafReportsTheError) {
    auto g = block(500, 6);
    GridC32Handle leaf = g->root;
    leaf.setLeaf(true);
    plat::LogCapture log;
    EXPECT_EQ(g->fillListsBySize(leaf, 8192, 0), 0u);
    EXPECT_EQ(log.text(), "ERRORLargeList");
}

// Level statistics set by hand: leaves of levels 3, 4 and 5 with 20 %, 40 % and 30 %
// of 1000 points, their points having 8 and 27 cubic units in a cell of
// kSpacingCellPoints. The sum reaches half at level 4 (S = 0.6): the spacing is
// cbrt((200 x 8 + 400 x 27) x 1.909307875894988 / (1000 x 0.6)) units, whatever
// level 5 holds, in the grid's unit.
TEST(OctLists, PointSpacingOfKnownLevelStatistics) {
    const struct {
        double unit, volumeAtLevel5;
        float spacing;
    } cases[] = {{0.001, 300 * 64.0, 0.0034044644189621847f}, {0.001, 300 * 1e6, 0.0034044644189621847f},
                 {0.01, 300 * 64.0, 0.034044644189621845f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unit << " " << c.volumeAtLevel5);
        OctGrid g(1000, 8, 0, false, false);
        g.summary.scaleX = c.unit;
        g.levelFraction[3] = 0.2, g.levelLeafCount[3] = 10, g.levelSpacingVolume[3] = 200 * 8.0;
        g.levelFraction[4] = 0.4, g.levelLeafCount[4] = 30, g.levelSpacingVolume[4] = 400 * 27.0;
        g.levelFraction[5] = 0.3, g.levelLeafCount[5] = 99, g.levelSpacingVolume[5] = c.volumeAtLevel5;
        EXPECT_FLOAT_EQ(g.estimatePointSpacing(), c.spacing);
        EXPECT_FLOAT_EQ(g.pointSpacing, c.spacing);
    }
}

// The same points of a surface have the same spacing whatever their grid's unit,
// though their trees' leaves differ (powers of two of the unit: the spacing, taken
// from the leaves' size, was up to a quarter larger from one unit to another): that
// of a cell of kSpacingCellPoints points, 1.24 x 255^(1/6) over the square root of
// the points' density. The statistics of the conversions (computeLevelStatistics)
// and of a compact tree's lists (accumulateLevelStatistics) are the same.
TEST(OctLists, PointSpacingDoesNotFollowTheGridUnit) {
    const struct {
        const char* name;
        double side;  // of the square of 60,000 points
    } cases[] = {{"dense", 30}, {"sparse", 120}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double expected = 1.24 * std::pow(255.0, 1.0 / 6) / std::sqrt(60000 / (c.side * c.side));
        std::mt19937 rng(17);
        std::uniform_real_distribution<double> across(0, c.side);
        std::vector<std::array<double, 3>> world(60000);
        for (auto& w : world) w = {across(rng), across(rng), 0.0};
        double first = 0;
        for (const double unit : {0.01, 0.001, 1e-4, 1e-5}) {
            SCOPED_TRACE(unit);
            std::vector<Point3Di> points;
            for (const auto& w : world)
                points.push_back({int32_t(std::lround(w[0] / unit)), int32_t(std::lround(w[1] / unit)),
                                  int32_t(std::lround(w[2] / unit))});
            std::unique_ptr<OctGrid> g(testutil::buildPacked(points, 5, false));
            ASSERT_TRUE(g);
            g->summary.scaleX = g->summary.scaleY = g->summary.scaleZ = unit;
            computeLevelStatistics(*g);
            const float spacing = g->estimatePointSpacing();
            if (first == 0) first = spacing;
            EXPECT_NEAR(spacing, first, 0.03 * first);
            EXPECT_NEAR(spacing, expected, 0.1 * expected);

            double volumes[32];
            std::copy(std::begin(g->levelSpacingVolume), std::end(g->levelSpacingVolume), volumes);
            std::fill(std::begin(g->levelSpacingVolume), std::end(g->levelSpacingVolume), 0.0);
            g->accumulateLevelStatistics(g->root);
            for (int level = 1; level < 32; ++level)
                EXPECT_NEAR(g->levelSpacingVolume[level], volumes[level], 1e-9 * volumes[level]) << level;
        }
    }
}

// The cap is a world length (40.96), the same whatever the grid's unit.
TEST(OctLists, PointSpacingIsCapped) {
    auto g = block(5000, 7);
    g->accumulateLevelStatistics(g->root);
    double total = 0;
    for (double f : g->levelFraction) total += f;
    EXPECT_NEAR(total, 1.0, 1e-9);
    const float s = g->estimatePointSpacing();
    EXPECT_GT(s, 0.0f);
    EXPECT_LE(s, 40.96f);
    EXPECT_EQ(g->pointSpacing, s);
    // A block whose points are all far apart hits the cap.
    auto sparse = testutil::randomPoints(50, 8, {0, 0, 0}, 1 << 29);
    std::unique_ptr<OctGrid> h(testutil::buildPacked(sparse, 9, false));
    h->accumulateLevelStatistics(h->root);
    for (const double unit : {1.0, 0.01, 1e-5}) {
        h->summary.scaleX = unit;
        EXPECT_FLOAT_EQ(h->estimatePointSpacing(), 40.96f) << unit;
    }
}

// The same child counts through the compact tree as through the full one.
void compareTrees(const OctGrid& full, const GridC32Handle& a, const OctGrid& compact, const GridC32Handle& b) {
    GridC32Handle ca[8], cb[8];
    full.getChildren(ca, a);
    compact.getChildrenCompact(cb, b);
    for (int k = 0; k < 8; ++k) {
        ASSERT_EQ(ca[k].count(), cb[k].count());
        if (ca[k].count() == 0) continue;
        ASSERT_EQ(ca[k].leaf(), cb[k].leaf());
        ASSERT_EQ(ca[k].firstPoint(), cb[k].firstPoint());
        ASSERT_EQ(ca[k].x, cb[k].x);
        if (!ca[k].leaf()) compareTrees(full, ca[k], compact, cb[k]);
    }
}

TEST(OctLists, CompactTreeGivesTheSameChildCounts) {
    auto g = block(30000, 9);
    std::unique_ptr<OctGrid> full(g->clone());
    const uint32_t fullUnits = g->lastNode + 5;
    g->computeMeans(g->root);
    g->compactTree();
    EXPECT_TRUE(g->compact);
    EXPECT_LT(g->lastNode, fullUnits);
    EXPECT_EQ(OctGrid::nodeKind(g->nodeAt(0)), 2u);
    compareTrees(*full, full->root, *g, g->root);
    // Every kind is used and the compact walk covers exactly the compact length.
    bool kinds[3] = {};
    g->walkNodes([&](uint64_t, uint32_t index, bool) {
        kinds[OctGrid::nodeKind(g->nodeAt(index))] = true;
        return 0u;
    });
    EXPECT_TRUE(kinds[0]);
    EXPECT_TRUE(kinds[2]);
    EXPECT_EQ(g->gridStart(g->root, nullptr), g->lastNode);
    // Compacting again changes nothing.
    const std::vector<uint8_t> once(reinterpret_cast<const uint8_t*>(g->nodes),
                                    reinterpret_cast<const uint8_t*>(g->nodes) + g->lastNode * sizeof(GridC8));
    const uint32_t onceUnits = g->lastNode;
    g->compactTree();
    ASSERT_EQ(g->lastNode, onceUnits);
    EXPECT_EQ(0, std::memcmp(once.data(), g->nodes, once.size()));
    compareTrees(*full, full->root, *g, g->root);
    // The lists cut before compaction name the same cells in the compact tree.
    ASSERT_EQ(g->listCount, full->listCount);
    for (uint32_t i = 0; i < g->listCount; ++i) {
        GridC32Handle a, b;
        full->cellFromList(&a, full->lists[i]);
        g->cellFromList(&b, g->lists[i]);
        ASSERT_EQ(a.count(), b.count()) << "list " << i;
        ASSERT_EQ(a.firstPoint(), b.firstPoint()) << "list " << i;
        ASSERT_EQ(b.g11Offset, 0u);
    }
    // Lists of a compact tree are cut by size and expand to compact counts.
    g->createListsBySize(100000);
    EXPECT_TRUE(testutil::listsCoverAllPoints(*g));
}

// Lists cut anew carry no fitted plane until the plane fit runs: whatever the
// memory of the handle array held before (here, planes claimed for the very cells
// the new lists name) is not taken for a plane of the new lists, which the
// renderers would draw them with.
TEST(OctLists, ListsCutAnewClaimNoFittedPlane) {
    auto g = block(8000, 3);
    const uint32_t count = g->createLists(2048, 4);
    ASSERT_GT(count, 2u);
    for (uint32_t i = 0; i < count; ++i) {
        GridC32Handle& h = g->listHandles[i];
        g->cellFromList(&h, g->lists[i]);
        h.flags |= GridC32Handle::kFlat;
        h.normal[0] = h.normal[1] = 0;
        h.normal[2] = 1000;
    }
    // The same lists again: the old arrays go back to the heap and new ones come.
    ASSERT_EQ(g->createLists(2048, 4), count);
    for (uint32_t i = 0; i < count; ++i) {
        GridC32Handle cell;
        g->cellFromList(&cell, g->lists[i]);
        const GridC32Handle& h = g->listHandles[i];
        EXPECT_FALSE((h.flags & GridC32Handle::kFlat) && h.x == cell.x && h.y == cell.y && h.z == cell.z)
            << "list " << i << " claims a plane";
    }
    // Compacting the tree leaves the handles without a plane as well.
    g->computeMeans(g->root);
    g->compactTree();
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(g->listHandles[i].flags & GridC32Handle::kFlat, 0u) << "list " << i;
}

TEST(OctLists, CompactNodeKindFollowsTheCount) {
    // root -> a -> b, every leaf below 255 points and b right after a: node a
    // becomes kind 0 with 2046 points and kind 1 with 2047.
    for (uint32_t n : {2046u, 2047u}) {
        OctGrid g(0, 20, 0, false, false);
        std::memset(g.nodes, 0, 30 * sizeof(GridC8));
        g.lastNode = 10;
        g.initFullNode(0, n);
        g.initFullNode(5, n);
        g.initFullNode(10, 1000);
        FullNode& root = g.nodeAt(0)->full;
        root.word0 |= 1u << NodeWord::kMaskShift;
        root.entry[0] = 5;
        FullNode& a = g.nodeAt(5)->full;
        a.word0 |= 1u << NodeWord::kMaskShift;
        a.entry[0] = 5;
        uint32_t left = n - 1000;
        for (int k = 1; k < 8; ++k) {
            a.entry[k] = left / uint32_t(8 - k);
            left -= a.entry[k];
        }
        for (int k = 0; k < 8; ++k) g.nodeAt(10)->full.entry[k] = 125;
        g.pointCount = n;
        g.compactTree();
        EXPECT_EQ(OctGrid::nodeKind(g.nodeAt(0)), 2u);
        EXPECT_EQ(OctGrid::nodeKind(g.nodeAt(5)), n == 2046 ? 0u : 1u) << n;
        EXPECT_EQ(g.nodeCount(5), n);
        const uint32_t bAt = 5 + OctGrid::nodeUnits(g.nodeAt(5));
        EXPECT_EQ(g.nodeCount(bAt), 1000u);
        EXPECT_EQ(g.childCount(5, 0), 1000u);
    }
}

}  // namespace
}  // namespace kxr
