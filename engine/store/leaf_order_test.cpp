#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "platform/log.h"

namespace kxr {
namespace {

using Leaf = OctGrid::LeafRun;

std::unique_ptr<OctGrid> builtBlock(const std::vector<Point3Di>& source) {
    std::vector<Point3Di> work = source;
    std::unique_ptr<OctGrid> g(buildOctGrid(work.data(), work.size(), testutil::summaryFor(source), 0));
    if (g) {
        plat::LogCapture quiet;
        g->createLists(2048, 4);
    }
    return g;
}

// The leaves found with subtrees walked side by side are those of one walk, in
// stored order: every point once, each leaf after the one before it.
TEST(LeafOrder, LeavesFoundSideBySideAreTheWalkOfOne) {
    const struct {
        const char* name;
        std::vector<Point3Di> points;
    } cases[] = {{"spread", testutil::randomPoints(2000000, 11, {0, 0, 0}, 1 << 20)},
                 {"clustered", testutil::clusteredPoints(1500000, 12)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OctGrid> g = builtBlock(c.points);
        ASSERT_TRUE(g);
        const std::vector<Leaf> one = g->leafRuns(1);
        uint64_t next = 0;
        for (const Leaf& leaf : one) {
            ASSERT_EQ(leaf.first, next);
            next += leaf.count;
        }
        EXPECT_EQ(next, g->pointCount);
        for (const int threads : {3, 8}) {
            const std::vector<Leaf> many = g->leafRuns(threads);
            ASSERT_EQ(many.size(), one.size()) << threads;
            EXPECT_TRUE(std::equal(many.begin(), many.end(), one.begin(), [](const Leaf& a, const Leaf& b) {
                return a.first == b.first && a.count == b.count;
            })) << threads;
        }
    }
}

// Spreading reorders points within their leaves only: the tree, its counts and
// every leaf's points stay, each point keeps its own order index (its source
// point), and the block decodes to the same points leaf by leaf.
TEST(LeafOrder, PointsMoveOnlyWithinTheirLeavesWithTheirOrderIndex) {
    const std::vector<Point3Di> source = testutil::clusteredPoints(60000, 3);
    std::unique_ptr<OctGrid> g = builtBlock(source);
    ASSERT_TRUE(g && g->pointOrder);
    const std::vector<GridC8> nodesBefore(g->nodes, g->nodes + g->lastNode + 5);
    const std::vector<Leaf> leaves = g->leafRuns();
    auto pairsOf = [&](const Leaf& leaf) {
        std::vector<std::tuple<uint16_t, uint16_t, uint16_t, uint32_t>> v;
        for (uint64_t i = leaf.first; i < leaf.first + leaf.count; ++i)
            v.emplace_back(g->g16[i].x, g->g16[i].y, g->g16[i].z, g->pointOrder[i]);
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<std::vector<std::tuple<uint16_t, uint16_t, uint16_t, uint32_t>>> before;
    for (const Leaf& leaf : leaves) before.push_back(pairsOf(leaf));
    const std::vector<uint32_t> orderBefore(g->pointOrder, g->pointOrder + g->pointCount);

    g->spreadLeafPoints();

    ASSERT_EQ(g->lastNode + 5, nodesBefore.size());
    EXPECT_EQ(0, std::memcmp(g->nodes, nodesBefore.data(), nodesBefore.size() * sizeof(GridC8)));
    for (size_t k = 0; k < leaves.size(); ++k) EXPECT_EQ(pairsOf(leaves[k]), before[k]) << "leaf " << k;
    EXPECT_FALSE(std::equal(orderBefore.begin(), orderBefore.end(), g->pointOrder));
    // Each point still decodes to the source point its order index names.
    const std::vector<Point3Di> decoded = testutil::decodeAll(*g);
    for (uint64_t i = 0; i < g->pointCount; i += 97) {
        const Point3Di& s = source[g->pointOrder[i]];
        EXPECT_EQ(decoded[i].x, s.x);
        EXPECT_EQ(decoded[i].y, s.y);
        EXPECT_EQ(decoded[i].z, s.z);
    }
}

// A leaf's first points are spread over it: the first eighth of a leaf's points
// reaches nearly every part of the box its points fill (cut 4 x 4 x 4) that holds
// many points. A wall scanned row by row keeps its rows in its leaves without
// spreading: their first points miss a quarter of those parts.
TEST(LeafOrder, ALeafsFirstPointsReachEveryPartOfIt) {
    std::vector<Point3Di> source;
    for (int32_t z = -1500; z < 1500; z += 6)
        for (int32_t x = -1500; x < 1500; x += 6) source.push_back({x, 7 * x / 100, z});
    // Over all leaves of 128 points or more: the parts the first eighth reaches, of
    // those holding at least 1 / 32 of the leaf's points.
    auto reachedShare = [&](bool spread) {
        std::unique_ptr<OctGrid> g = builtBlock(source);
        if (!g) return -1.0;
        if (spread) g->spreadLeafPoints();
        const std::vector<Leaf> leaves = g->leafRuns();
        uint64_t held = 0, reached = 0;
        for (const Leaf& leaf : leaves) {
            if (leaf.count < 128) continue;
            const G16Point* p = g->g16 + leaf.first;
            int low[3] = {1 << 16, 1 << 16, 1 << 16}, high[3] = {-1, -1, -1};
            for (uint64_t k = 0; k < leaf.count; ++k) {
                const int v[3] = {p[k].x, p[k].y, p[k].z};
                for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], v[a]), high[a] = std::max(high[a], v[a]);
            }
            auto part = [&](uint64_t k) {
                const int v[3] = {p[k].x, p[k].y, p[k].z};
                int at = 0;
                for (int a = 0; a < 3; ++a) at = at * 4 + (v[a] - low[a]) * 4 / (high[a] - low[a] + 1);
                return at;
            };
            std::vector<uint64_t> inPart(64, 0);
            std::vector<bool> firstReach(64, false);
            for (uint64_t k = 0; k < leaf.count; ++k) ++inPart[size_t(part(k))];
            for (uint64_t k = 0; k < leaf.count / 8; ++k) firstReach[size_t(part(k))] = true;
            for (size_t c = 0; c < 64; ++c)
                if (inPart[c] * 32 >= leaf.count) ++held, reached += firstReach[c] ? 1 : 0;
        }
        return held ? double(reached) / double(held) : -1.0;
    };
    const double spread = reachedShare(true), scan = reachedShare(false);
    EXPECT_GE(spread, 0.95) << spread;
    EXPECT_LT(scan, 0.8) << scan;
}

// Blocks it cannot reorder are left alone: no points, or points already packed
// into G11/G5.
TEST(LeafOrder, EmptyAndPackedBlocksAreLeftAlone) {
    std::unique_ptr<OctGrid> empty = builtBlock({});
    ASSERT_TRUE(empty);
    empty->spreadLeafPoints();
    EXPECT_EQ(empty->pointCount, 0u);

    // Dense and middling regions: leaves packed as G5 and G11 points.
    std::vector<Point3Di> source = testutil::randomPoints(8000, 77, {0, 0, 0}, 60);
    const std::vector<Point3Di> middling = testutil::randomPoints(4000, 78, {1 << 20, 0, 0}, 1500);
    source.insert(source.end(), middling.begin(), middling.end());
    std::unique_ptr<OctGrid> packed(testutil::buildPacked(source, 12, true));
    ASSERT_TRUE(packed);
    ASSERT_GT(packed->g11Count + packed->g5Count, 0u);
    const std::vector<Point3Di> before = testutil::decodeAll(*packed);
    packed->spreadLeafPoints();
    const std::vector<Point3Di> after = testutil::decodeAll(*packed);
    ASSERT_EQ(before.size(), after.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), [](const Point3Di& a, const Point3Di& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    }));
}

}  // namespace
}  // namespace kxr
