#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <tuple>

#include "engine/base/idle_helpers.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

using testutil::buildPacked;
using testutil::decodeAll;

bool samePoint(const Point3Di& a, const Point3Di& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Every stored point decodes to the source point its order entry names, and the
// order index is a permutation.
void expectExact(const OctGrid& g, const std::vector<Point3Di>& source) {
    ASSERT_EQ(g.pointCount, source.size());
    ASSERT_NE(g.pointOrder, nullptr);
    const std::vector<Point3Di> decoded = decodeAll(g);
    std::vector<bool> seen(source.size(), false);
    for (uint64_t i = 0; i < source.size(); ++i) {
        const uint32_t s = g.pointOrder[i];
        ASSERT_LT(s, source.size());
        ASSERT_FALSE(seen[s]) << "order entry used twice: " << s;
        seen[s] = true;
        ASSERT_TRUE(samePoint(decoded[i], source[s]))
            << "point " << i << " decodes to " << decoded[i].x << "," << decoded[i].y << "," << decoded[i].z
            << " but its source is " << source[s].x << "," << source[s].y << "," << source[s].z;
    }
}

// A node's count is the sum of its children's, its G11/G5 counts likewise.
uint64_t checkCounts(const OctGrid& g, const GridC32Handle& cell) {
    GridC32Handle children[8];
    const uint64_t sum = g.getChildren(children, cell);
    EXPECT_EQ(sum, cell.count());
    uint64_t g11 = 0, g5 = 0;
    for (const auto& c : children) {
        if (c.count() == 0) continue;
        g11 += c.g11Count;
        g5 += c.g5Count;
        if (!c.leaf()) checkCounts(g, c);
    }
    EXPECT_EQ(g11, cell.g11Count);
    EXPECT_EQ(g5, cell.g5Count);
    return sum;
}

struct PointSet {
    const char* name;
    std::vector<Point3Di> (*make)();
};

const PointSet kSets[] = {
    {"random wide", [] { return testutil::randomPoints(20000, 7, {0, 0, 0}, 1 << 29); }},
    {"random small box", [] { return testutil::randomPoints(30000, 11, {-5000, 7000, -300}, 400); }},
    {"random at grid edge", [] { return testutil::randomPoints(5000, 3, {INT32_MAX - 1000, INT32_MIN + 1000, (1 << 30) - 600}, 500); }},
    {"clustered", [] { return testutil::clusteredPoints(40000, 5); }},
    {"identical", [] { return testutil::identicalPoints(3000, {-17, 99, 5}); }},
    {"line", [] { return testutil::linePoints(5000, {1 << 20, -3, 0}); }},
    {"single", [] { return testutil::identicalPoints(1, {1, 2, 3}); }},
};

class BuildProperty : public ::testing::TestWithParam<std::tuple<int, uint32_t, bool>> {};

TEST_P(BuildProperty, EveryPointDecodesToItsSource) {
    const auto [set, densityClass, encode] = GetParam();
    SCOPED_TRACE(kSets[set].name);
    const std::vector<Point3Di> source = kSets[set].make();
    std::unique_ptr<OctGrid> g(buildPacked(source, densityClass, encode));
    expectExact(*g, source);
    checkCounts(*g, g->root);
    EXPECT_EQ(g->g16Count() + g->g11Count + g->g5Count, g->pointCount);
    EXPECT_TRUE(testutil::listsCoverAllPoints(*g));
}

INSTANTIATE_TEST_SUITE_P(Sets, BuildProperty,
                         ::testing::Combine(::testing::Range(0, int(std::size(kSets))), ::testing::Values(0u, 7u, 12u),
                                            ::testing::Bool()));

TEST(BuildOctGrid, DensityThresholdsByClass) {
    const uint32_t expected[] = {4590, 4080, 1785, 1530, 1275, 510, 382, 255, 127, 63, 63, 63, 63};
    for (uint32_t c = 0; c < std::size(expected); ++c)
        EXPECT_EQ(OctGrid::densityThresholdForClass(c), expected[c]) << "class " << c;
    EXPECT_EQ(OctGrid::densityThresholdForClass(1000), 63u);
}

TEST(BuildOctGrid, IdenticalPointsStayInOneLeafBelowTheListLevel) {
    auto points = testutil::identicalPoints(1000, {12345, -678, 910});
    std::unique_ptr<OctGrid> g(buildOctGrid(points.data(), points.size(), testutil::summaryFor(points), 9));
    ASSERT_LT(g->densityThreshold, 1000u);
    // Walk down: every cell at or above the list level is split; the first below
    // it keeps all points in one leaf entry.
    GridC32Handle cell = g->root;
    while (true) {
        GridC32Handle children[8];
        g->getChildren(children, cell);
        const GridC32Handle* only = nullptr;
        for (const auto& c : children)
            if (c.count() > 0) {
                ASSERT_EQ(only, nullptr) << "points split at level " << cell.level();
                only = &c;
            }
        ASSERT_NE(only, nullptr);
        ASSERT_EQ(only->count(), 1000u);
        if (only->leaf()) {
            EXPECT_EQ(cell.level(), g->listLevel - 1);
            break;
        }
        cell = *only;
    }
}

// The root cell spans z over [-2^30, 2^30): points at both ends are stored exactly,
// a point one unit outside refuses the whole block instead of being packed into
// the wrong cell.
TEST(BuildOctGrid, RefusesPointsOutsideTheRootHeight) {
    const std::vector<Point3Di> edges = {{INT32_MIN, INT32_MAX, kGridMinZ}, {INT32_MAX, INT32_MIN, kGridEndZ - 1}, {0, 0, 0}};
    std::unique_ptr<OctGrid> g(buildPacked(edges, 9, true));
    ASSERT_TRUE(g);
    expectExact(*g, edges);

    for (const int32_t z : {kGridEndZ, kGridMinZ - 1, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(z);
        std::vector<Point3Di> points = {{1, 2, 3}, {4, 5, z}, {7, 8, 9}};
        plat::LogCapture log;
        std::unique_ptr<OctGrid> refused(buildOctGrid(points.data(), points.size(), testutil::summaryFor(points), 9));
        EXPECT_FALSE(refused);
        EXPECT_NE(log.text().find("Point 1 lies outside the grid"), std::string::npos) << log.text();
    }
    // A build with helpers reads its points in pieces: the first point outside is
    // the one said, though a later piece holds another.
    std::vector<Point3Di> many = testutil::randomPoints(3000000, 76, {0, 0, 0}, 1 << 20);
    many[2500000].z = kGridEndZ;
    many[1500000].z = kGridMinZ - 1;
    IdleHelpers spare(4, 3);
    plat::LogCapture log;
    std::unique_ptr<OctGrid> refused(
        buildOctGrid(many.data(), many.size(), testutil::summaryFor(many), 9, true, nullptr, &spare));
    EXPECT_FALSE(refused);
    EXPECT_NE(log.text().find("Point 1500000 lies outside the grid"), std::string::npos) << log.text();
}

// The empty block is a root node of no points: stored as a conversion stores a
// block and loaded again, it reads no node that was never written.
TEST(BuildOctGrid, EmptyInputGivesAnEmptyBlock) {
    std::unique_ptr<OctGrid> g(buildOctGrid(nullptr, 0, PointCloudSummary{}, 3));
    EXPECT_EQ(g->pointCount, 0u);
    EXPECT_EQ(g->g16, nullptr);
    EXPECT_EQ(g->lastNode, 0u);
    EXPECT_EQ(g->root.count(), 0u);

    plat::test::TempDir dir;
    const std::wstring path = dir.wideFile("empty.oct");
    g->createLists(2048, 4);
    g->encodePoints();
    g->computeMeans(g->wholeTreeHandle());
    ASSERT_TRUE(writeOct(*g, path.c_str(), true, true));
    std::unique_ptr<OctGrid> loaded(loadOct(path.c_str(), true, true, true, true));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->pointCount, 0u);
    EXPECT_EQ(loaded->lastNode, 0u);
    EXPECT_EQ(testutil::decodeAll(*loaded).size(), 0u);
}

TEST(BuildOctGrid, BuildsWithoutGrowingWhenCapacityIsSmall) {
    // Far more nodes than the initial capacity of 1500: the array grows on the way.
    const auto source = testutil::randomPoints(120000, 21, {0, 0, 0}, 1 << 26);
    std::unique_ptr<OctGrid> g(buildPacked(source, 12, true));
    EXPECT_GT(g->lastNode, 1500u * 5);
    expectExact(*g, source);
}

TEST(EncodePoints, HighLeavesKeepEverythingInG16) {
    // Points spread so that every leaf lies above level 10.
    std::vector<Point3Di> source;
    for (int i = 0; i < 64; ++i) source.push_back({i * (1 << 20), -i * (1 << 19), i * (1 << 18)});
    std::unique_ptr<OctGrid> g(buildPacked(source, 0, false));
    g->listLevel = 2;  // (no effect on the built tree; the leaves are already high)
    plat::LogCapture log;
    EXPECT_TRUE(g->encodePoints());
    EXPECT_EQ(g->g11, nullptr);
    EXPECT_EQ(g->g5, nullptr);
    EXPECT_EQ(g->g5ZBits, nullptr);
    EXPECT_EQ(g->g16Count(), g->pointCount);
    EXPECT_NE(log.text().find("NGRID:"), std::string::npos);
    expectExact(*g, source);
}

TEST(EncodePoints, FromFullCoordinatesRewritesTheSameArrays) {
    // A block with G16 and G11 leaves only.
    const auto source = testutil::randomPoints(8000, 15, {1000, -2000, 300}, 1500);
    std::unique_ptr<OctGrid> g(buildPacked(source, 7, true));
    ASSERT_EQ(g->g5Count, 0u);
    ASSERT_GT(g->g11Count, 0u);
    const auto stored = decodeAll(*g);
    std::vector<uint32_t> g11(g->g11Count, 0);
    std::vector<G16Point> g16(g->g16Count(), G16Point{});
    g->encodeFromPoints(stored.data(), g11.data(), g16.data(), g->root);
    EXPECT_EQ(std::memcmp(g11.data(), g->g11, g11.size() * 4), 0);
    // memcmp takes no null pointer, not even for 0 bytes: the block may hold no G16 points.
    EXPECT_TRUE(g16.empty() || std::memcmp(g16.data(), g->g16, g16.size() * sizeof(G16Point)) == 0);
}

// The packing runs on every processor: the arrays, the nodes' counts and the
// lists' offsets are those of one processor, on a block whose leaves keep G16,
// G11 and G5 points (a dense cluster in sparse points, so every kind meets the
// others in the tree's order).
TEST(EncodePoints, ManyProcessorsEncodeAsOne) {
    std::vector<Point3Di> points = testutil::randomPoints(400000, 81, {0, 0, 0}, 1 << 22);
    for (const Point3Di& p : testutil::randomPoints(300000, 82, {1 << 20, 1 << 20, 1 << 10}, 300)) points.push_back(p);
    for (const Point3Di& p : testutil::randomPoints(200000, 83, {1 << 21, 0, 0}, 1 << 13)) points.push_back(p);
    std::vector<std::unique_ptr<OctGrid>> trees;
    for (int processors : {1, 8}) {
        plat::setProcessorCountOverride(processors);
        trees.emplace_back(buildPacked(points, 5, true));
        ASSERT_TRUE(trees.back());
    }
    plat::setProcessorCountOverride(0);
    const OctGrid& one = *trees[0];
    const OctGrid& many = *trees[1];
    ASSERT_GT(one.g16Count(), 0u);
    ASSERT_GT(one.g11Count, 0u);
    ASSERT_GT(one.g5Count, 0u);
    ASSERT_EQ(one.g11Count, many.g11Count);
    ASSERT_EQ(one.g5Count, many.g5Count);
    EXPECT_EQ(std::memcmp(one.g16, many.g16, one.g16Count() * sizeof(G16Point)), 0);
    EXPECT_EQ(std::memcmp(one.g11, many.g11, one.g11Count * sizeof(uint32_t)), 0);
    EXPECT_EQ(std::memcmp(one.g5, many.g5, one.g5Count * sizeof(uint16_t)), 0);
    EXPECT_EQ(std::memcmp(one.g5ZBits, many.g5ZBits, one.g5Count / 8 + 1), 0);
    ASSERT_EQ(one.lastNode, many.lastNode);
    EXPECT_EQ(std::memcmp(one.nodes, many.nodes, (one.lastNode + 1) * sizeof(GridC8)), 0);
    ASSERT_EQ(one.listCount, many.listCount);
    for (uint32_t i = 0; i < one.listCount; ++i) {
        EXPECT_EQ(one.lists[i].g11Offset, many.lists[i].g11Offset) << i;
        EXPECT_EQ(one.lists[i].g5Offset, many.lists[i].g5Offset) << i;
    }
    expectExact(many, points);
}

TEST(ComputeMeans, CentreGives128AndFarMeansClamp) {
    // Two identical points at the centre of the level-15 cell at origin 0. With a
    // z scale far above the x scale, z differences in world units pass the
    // cell's half size in the coarser cells and clamp.
    const Point3Di p{1 << 15, 1 << 15, 1 << 14};
    auto same = testutil::identicalPoints(2, p);
    PointCloudSummary s = testutil::summaryFor(same);
    s.scaleZ = 100.0;
    std::unique_ptr<OctGrid> g(buildOctGrid(same.data(), same.size(), s, 5));
    const Point3Dd mean = g->computeMeans(g->root);
    EXPECT_DOUBLE_EQ(mean.z, p.z * 100.0);
    bool sawCentre = false, sawClamp = false;
    GridC32Handle cell = g->root;
    while (true) {
        GridC32Handle kids[8];
        g->getChildren(kids, cell);
        const GridC32Handle* next = nullptr;
        for (const auto& c : kids)
            if (c.count() > 0) next = &c;
        if (!next || next->leaf()) break;
        const FullNode& n = g->nodeAt(next->node)->full;
        if (next->level() == 15) {
            EXPECT_EQ(n.meanX, 128);
            EXPECT_EQ(n.meanY, 128);
            EXPECT_EQ(n.meanZ, 128);
            sawCentre = true;
        }
        if (next->level() == 16) {
            EXPECT_EQ(n.meanZ, 1);  // far below the centre in z
            sawClamp = true;
        }
        cell = *next;
    }
    EXPECT_TRUE(sawCentre);
    EXPECT_TRUE(sawClamp);
}

// A frame whose world coordinates overflow (a damaged file's offsets and scales)
// gives means that are not numbers: their bytes are the centre's, 128.
TEST(ComputeMeans, MeansThatAreNotNumbersGiveTheCentre) {
    auto points = testutil::identicalPoints(2, Point3Di{1 << 15, -(1 << 15), 1 << 14});
    PointCloudSummary s = testutil::summaryFor(points);
    s.scaleX = s.scaleY = s.scaleZ = 1e300;
    s.offsetX = s.offsetY = s.offsetZ = -1e308;
    std::unique_ptr<OctGrid> g(buildOctGrid(points.data(), points.size(), s, 5));
    ASSERT_TRUE(g);
    g->computeMeans(g->root);
    const FullNode& root = g->nodeAt(g->root.node)->full;
    EXPECT_EQ(root.meanX, 128);
    EXPECT_EQ(root.meanY, 128);
    EXPECT_EQ(root.meanZ, 128);
}

// The means of a large tree are worked out on every processor: every node's bytes,
// and the mean returned, are the ones a single processor gives, on spread points
// and on points crowded into one corner (a deep chain of one-child cells).
TEST(ComputeMeans, ManyProcessorsGiveTheMeansOfOne) {
    const struct {
        const char* name;
        std::vector<Point3Di> points;
    } cases[] = {
        {"spread", testutil::randomPoints(1200000, 71, {0, 0, 0}, 1 << 20)},
        {"one corner", testutil::randomPoints(900000, 72, {1 << 12, 1 << 12, 0}, 1 << 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<GridC8>> nodes;
        std::vector<Point3Dd> means;
        for (int processors : {1, 8}) {
            plat::setProcessorCountOverride(processors);
            std::unique_ptr<OctGrid> g(buildPacked(c.points, 5, true));
            ASSERT_TRUE(g);
            means.push_back(g->computeMeans(g->root));
            nodes.emplace_back(g->nodes, g->nodes + g->lastNode + 1);
        }
        plat::setProcessorCountOverride(0);
        EXPECT_EQ(means[0].x, means[1].x);
        EXPECT_EQ(means[0].y, means[1].y);
        EXPECT_EQ(means[0].z, means[1].z);
        ASSERT_EQ(nodes[0].size(), nodes[1].size());
        EXPECT_EQ(std::memcmp(nodes[0].data(), nodes[1].data(), nodes[0].size() * sizeof(GridC8)), 0);
    }
}

TEST(InvertPointOrder, GivesTheInversePermutation) {
    auto source = testutil::randomPoints(500, 2, {0, 0, 0}, 1 << 16);
    std::unique_ptr<OctGrid> g(buildPacked(source, 5, false));
    std::vector<uint32_t> before(g->pointOrder, g->pointOrder + g->pointCount);
    g->invertPointOrder();
    for (uint32_t i = 0; i < before.size(); ++i) EXPECT_EQ(g->pointOrder[before[i]], i);
}

TEST(MergeBlocks, HoldsBothBlocksPoints) {
    const auto a = testutil::randomPoints(6000, 31, {0, 0, 0}, 1 << 18);
    const auto b = testutil::clusteredPoints(5000, 32);
    std::unique_ptr<OctGrid> ga(buildPacked(a, 7, false));
    std::unique_ptr<OctGrid> gb(buildPacked(b, 7, false));
    // Merging reads the blocks' own order: express it in source indices of a + b.
    std::unique_ptr<OctGrid> m(ga->merge(*gb, false));
    std::vector<Point3Di> both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_TRUE(m->orderLoaded);
    expectExact(*m, both);
    checkCounts(*m, m->root);

    std::unique_ptr<OctGrid> tree(ga->merge(*gb, true));
    EXPECT_TRUE(tree->compact);
    EXPECT_EQ(tree->root.count(), a.size() + b.size());
    EXPECT_EQ(tree->g16, nullptr);
}

// A merge that gives its inputs' points back as it copies them makes the same tree
// as one that keeps them (it reads each input in stored order, so nothing it still
// needs is given back), and a merge of merges keeps doing so.
TEST(MergeBlocks, GivingTheInputsBackAsTheyAreCopiedChangesNoPoint) {
    // Inputs of several megabytes: pages go back a few megabytes at a time.
    const auto a = testutil::randomPoints(1500000, 41, {0, 0, 0}, 1 << 18);
    const auto b = testutil::clusteredPoints(1200000, 42);
    const auto c = testutil::randomPoints(1000000, 43, {1 << 16, 0, 0}, 1 << 17);
    auto build = [](const std::vector<Point3Di>& p) { return std::unique_ptr<OctGrid>(buildPacked(p, 7, false)); };
    auto same = [](const OctGrid& x, const OctGrid& y) {
        ASSERT_EQ(x.pointCount, y.pointCount);
        ASSERT_EQ(x.lastNode, y.lastNode);
        EXPECT_EQ(std::memcmp(x.g16, y.g16, x.pointCount * sizeof(G16Point)), 0);
        EXPECT_EQ(std::memcmp(x.pointOrder, y.pointOrder, x.pointCount * sizeof(uint32_t)), 0);
        EXPECT_EQ(std::memcmp(x.nodes, y.nodes, (uint64_t(x.lastNode) + 5) * sizeof(GridC8)), 0);
    };
    std::unique_ptr<OctGrid> kept(build(a)->merge(*build(b), false));
    std::unique_ptr<OctGrid> keptAll(kept->merge(*build(c), false));
    std::unique_ptr<OctGrid> ga = build(a), gb = build(b), gc = build(c);
    // On one thread the merge walks each input whole, so several pieces go back.
    plat::setProcessorCountOverride(1);
    std::unique_ptr<OctGrid> given(ga->merge(*gb, false, true));
    ga.reset(), gb.reset();
    same(*given, *kept);
    std::unique_ptr<OctGrid> givenAll(given->merge(*gc, false, true));
    plat::setProcessorCountOverride(0);
    same(*givenAll, *keptAll);
    std::vector<Point3Di> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    expectExact(*givenAll, all);
}

// A build that gives its points back as it packs them makes the same block.
TEST(BuildOctGrid, GivingThePointsBackAsTheyArePackedChangesNothing) {
    const auto source = testutil::randomPoints(1500000, 61, {0, 0, 0}, 1 << 19);
    std::vector<Point3Di> kept = source, given = source;
    std::unique_ptr<OctGrid> a(buildOctGrid(kept.data(), kept.size(), testutil::summaryFor(source), 7));
    std::unique_ptr<OctGrid> b(buildOctGrid(given.data(), given.size(), testutil::summaryFor(source), 7, true));
    ASSERT_EQ(b->lastNode, a->lastNode);
    EXPECT_EQ(std::memcmp(b->g16, a->g16, a->pointCount * sizeof(G16Point)), 0);
    EXPECT_EQ(std::memcmp(b->pointOrder, a->pointOrder, a->pointCount * sizeof(uint32_t)), 0);
    EXPECT_EQ(std::memcmp(b->nodes, a->nodes, (uint64_t(a->lastNode) + 5) * sizeof(GridC8)), 0);
}

// Points spread over a square and a thin layer of heights.
std::vector<Point3Di> flatPoints(size_t n, uint32_t seed) {
    std::vector<Point3Di> points = testutil::randomPoints(n, seed, {0, 0, 0}, 1 << 20);
    for (Point3Di& p : points) p.z &= 63;
    return points;
}

// A build that hands its large subtrees to helpers makes the tree of a build on
// one thread, node for node, whatever the shape of the points and whether the
// helpers take the pieces (idle processors) or leave them to the build.
TEST(BuildOctGrid, ABuildWithHelpersIsTheBuildOfOne) {
    struct Case {
        const char* name;
        std::vector<Point3Di> points;
    };
    const Case cases[] = {
        {"spread", testutil::randomPoints(1500000, 71, {0, 0, 0}, 1 << 20)},
        // Level ground: the first split has four children, each of over a million points.
        {"flat ground", flatPoints(2400000, 72)},
        {"one corner beside sparse", [] {
             auto p = testutil::randomPoints(900000, 73, {1 << 12, 1 << 12, 0}, 1 << 9);
             const auto sparse = testutil::randomPoints(200, 74, {0, 0, 0}, 1 << 20);
             p.insert(p.end(), sparse.begin(), sparse.end());
             return p;
         }()},
        {"clustered", testutil::clusteredPoints(1200000, 75)},
    };
    struct Helpers {
        const char* name;
        int processors, threads;
    };
    const Helpers helpers[] = {{"idle processors", 4, 3}, {"no idle processor", 1, 3}, {"no helper", 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PointCloudSummary summary = testutil::summaryFor(c.points);
        std::vector<Point3Di> alone = c.points;
        std::unique_ptr<OctGrid> one(buildOctGrid(alone.data(), alone.size(), summary, 7));
        for (const Helpers& h : helpers) {
            SCOPED_TRACE(h.name);
            IdleHelpers spare(h.processors, h.threads);
            std::vector<Point3Di> work = c.points;
            std::unique_ptr<OctGrid> many(buildOctGrid(work.data(), work.size(), summary, 7, true, nullptr, &spare));
            ASSERT_EQ(many->lastNode, one->lastNode);
            EXPECT_EQ(std::memcmp(many->nodes, one->nodes, (uint64_t(one->lastNode) + 5) * sizeof(GridC8)), 0);
            EXPECT_EQ(std::memcmp(many->g16, one->g16, one->pointCount * sizeof(G16Point)), 0);
            EXPECT_EQ(std::memcmp(many->pointOrder, one->pointOrder, one->pointCount * sizeof(uint32_t)), 0);
            EXPECT_EQ(many->buildHelpers, nullptr);
            // The bounds of the points, gathered piece by piece.
            EXPECT_EQ(std::memcmp(&many->summary, &one->summary, sizeof(PointCloudSummary)), 0);
            checkCounts(*many, many->root);
        }
    }
}

// A large merge shares out the subtrees below the first cell that splits the
// points; it makes the tree of the merge on one thread, node for node, whether
// the points spread over many cells, sit in one corner, or one side is sparse.
TEST(MergeBlocks, AMergeOnSeveralThreadsIsTheMergeOfOne) {
    struct Case {
        const char* name;
        std::vector<Point3Di> a, b;
    };
    const Case cases[] = {
        {"spread", testutil::randomPoints(700000, 51, {0, 0, 0}, 1 << 20),
         testutil::randomPoints(600000, 52, {0, 0, 0}, 1 << 20)},
        // Each child's share of each input is over a megabyte: the child walks
        // give pages back while the others still read theirs.
        {"spread, children of megabytes", testutil::randomPoints(2200000, 57, {0, 0, 0}, 1 << 20),
         testutil::randomPoints(2200000, 58, {0, 0, 0}, 1 << 20)},
        {"one corner", testutil::randomPoints(800000, 53, {1 << 12, 1 << 12, 0}, 1 << 9),
         testutil::clusteredPoints(400000, 54)},
        {"sparse beside dense", testutil::randomPoints(1100000, 55, {0, 0, 0}, 4000),
         testutil::randomPoints(300, 56, {0, 0, 0}, 4000)},
        // Level ground: the first split has four children, each of over a million points.
        {"flat ground", flatPoints(2400000, 59), flatPoints(2400000, 60)},
    };
    auto build = [](const std::vector<Point3Di>& p) { return std::unique_ptr<OctGrid>(buildPacked(p, 7, false)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OctGrid> ga = build(c.a), gb = build(c.b);
        ASSERT_GE(ga->pointCount + gb->pointCount, OctGrid::kParallelMergePoints);
        plat::setProcessorCountOverride(1);
        std::unique_ptr<OctGrid> one(ga->merge(*gb, false));
        plat::setProcessorCountOverride(8);
        std::unique_ptr<OctGrid> many(ga->merge(*gb, false, true));
        plat::setProcessorCountOverride(0);
        ASSERT_EQ(many->pointCount, one->pointCount);
        ASSERT_EQ(many->lastNode, one->lastNode);
        EXPECT_EQ(std::memcmp(many->nodes, one->nodes, (uint64_t(one->lastNode) + 5) * sizeof(GridC8)), 0);
        EXPECT_EQ(std::memcmp(many->g16, one->g16, one->pointCount * sizeof(G16Point)), 0);
        EXPECT_EQ(std::memcmp(many->pointOrder, one->pointOrder, one->pointCount * sizeof(uint32_t)), 0);
        checkCounts(*many, many->root);
    }
}

// A large tree-only merge (the com tree's) shares out its subtrees as a merge of
// points does: node for node the tree one thread makes, where the trees spread,
// sit in one corner (levels of one child above the split), lie flat (fewer
// children than threads at the split), or a sparse tree's leaves meet a dense
// tree's nodes and are folded into them.
TEST(MergeBlocks, ATreeOnlyMergeOnSeveralThreadsIsTheMergeOfOne) {
    struct Case {
        const char* name;
        std::vector<Point3Di> a, b;
    };
    const Case cases[] = {
        {"spread", testutil::randomPoints(1500000, 71, {0, 0, 0}, 1 << 20),
         testutil::randomPoints(1200000, 72, {0, 0, 0}, 1 << 20)},
        {"one corner", testutil::randomPoints(1600000, 73, {1 << 12, 1 << 12, 0}, 1 << 10),
         testutil::clusteredPoints(800000, 74)},
        {"sparse leaves over dense nodes", testutil::randomPoints(300, 75, {0, 0, 0}, 1 << 18),
         testutil::randomPoints(2400000, 76, {0, 0, 0}, 1 << 18)},
        // Four children at the split: each takes two of eight threads and splits again.
        {"flat ground", flatPoints(1500000, 77), flatPoints(1200000, 78)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OctGrid> ga(buildPacked(c.a, 7, false)), gb(buildPacked(c.b, 7, false));
        ASSERT_GE(20 + 2 * (uint64_t(ga->lastNode) + gb->lastNode), OctGrid::kParallelTreeOnlyUnits);
        std::unique_ptr<OctGrid> one(ga->mergeTreeOnly(*gb, 1));
        for (const int threads : {2, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            std::unique_ptr<OctGrid> many(ga->mergeTreeOnly(*gb, threads));
            ASSERT_EQ(many->root.count(), c.a.size() + c.b.size());
            ASSERT_EQ(many->lastNode, one->lastNode);
            EXPECT_EQ(std::memcmp(many->nodes, one->nodes, (uint64_t(one->lastNode) + 5) * sizeof(GridC8)), 0);
            EXPECT_TRUE(testutil::countsAddUp(*many, many->root));
        }
        // The merge of one thread is the pairwise merge the com tree was made by.
        std::unique_ptr<OctGrid> pair(ga->merge(*gb, true));
        ASSERT_EQ(pair->lastNode, one->lastNode);
        EXPECT_EQ(std::memcmp(pair->nodes, one->nodes, (uint64_t(one->lastNode) + 5) * sizeof(GridC8)), 0);
    }
}

// Where one block has a leaf and the other a node for the same cell, the tree-only
// merge folds the leaf's points into the node's subtree: every node still counts
// exactly its children's points, and lists cut from it cover every point once.
TEST(MergeBlocks, TreeOnlyMergeKeepsNodeCountsWhereALeafMeetsANode) {
    const auto dense = testutil::randomPoints(20000, 33, {0, 0, 0}, 3000);
    const auto sparse = testutil::randomPoints(400, 34, {0, 0, 0}, 3000);
    std::unique_ptr<OctGrid> ga(buildPacked(dense, 7, false));
    std::unique_ptr<OctGrid> gb(buildPacked(sparse, 7, false));
    for (const bool denseFirst : {true, false}) {
        SCOPED_TRACE(denseFirst ? "dense first" : "sparse first");
        const OctGrid& a = denseFirst ? *ga : *gb;
        const OctGrid& b = denseFirst ? *gb : *ga;
        std::unique_ptr<OctGrid> tree(a.merge(b, true));
        ASSERT_EQ(tree->root.count(), dense.size() + sparse.size());
        EXPECT_TRUE(testutil::countsAddUp(*tree, tree->root));
        plat::LogCapture quiet;
        tree->createLists(2048, 1);
        EXPECT_TRUE(testutil::listsCoverAllPoints(*tree));
        tree->compactTree();
        EXPECT_TRUE(testutil::countsAddUp(*tree, tree->root));
        tree->createLists(2048, 1);
        EXPECT_TRUE(testutil::listsCoverAllPoints(*tree));
    }
}

// A block whose points stay in its source (only their order entries are kept)
// merges, takes its leaf order and splits as the block of packed copies does: the
// same nodes and order entries throughout, and the parts' points packed from the
// source. The cases merge on several threads, and merge leaves of a sparse part
// with nodes of a dense one (whose points are then packed to be partitioned).
TEST(SourcePoints, ABlockReadFromItsSourceIsTheBlockOfCopies) {
    struct Case {
        const char* name;
        std::vector<Point3Di> first, second;  // the source: the second part follows the first
    };
    const Case cases[] = {
        {"spread", testutil::randomPoints(700000, 61, {0, 0, 0}, 1 << 20),
         testutil::randomPoints(600000, 62, {0, 0, 0}, 1 << 20)},
        {"a sparse part over a dense one", testutil::randomPoints(300, 63, {0, 0, 0}, 4000),
         testutil::randomPoints(200000, 64, {0, 0, 0}, 4000)},
        {"one corner", testutil::clusteredPoints(400000, 65),
         testutil::randomPoints(800000, 66, {1 << 12, 1 << 12, 0}, 1 << 9)},
    };
    plat::setProcessorCountOverride(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Point3Di> source = c.first;
        source.insert(source.end(), c.second.begin(), c.second.end());
        const PointCloudSummary summary = testutil::summaryFor(source);
        auto build = [&](uint64_t first, uint64_t n, bool inSource) {
            std::vector<Point3Di> work(source.begin() + first, source.begin() + first + n);
            return std::unique_ptr<OctGrid>(
                buildOctGrid(work.data(), n, summary, 7, true, inSource ? source.data() + first : nullptr));
        };
        const uint64_t na = c.first.size(), nb = c.second.size();
        std::unique_ptr<OctGrid> copiesA = build(0, na, false), copiesB = build(na, nb, false);
        std::unique_ptr<OctGrid> readA = build(0, na, true), readB = build(na, nb, true);
        ASSERT_TRUE(readA->readsSourcePoints());
        EXPECT_EQ(readA->g16, nullptr);
        EXPECT_THROW(std::unique_ptr<OctGrid>(readB->merge(*readA, false)), std::logic_error);

        std::unique_ptr<OctGrid> copies(copiesA->merge(*copiesB, false, true));
        std::unique_ptr<OctGrid> read(readA->merge(*readB, false, true));
        ASSERT_TRUE(read->readsSourcePoints());
        copies->spreadLeafPoints();
        read->spreadLeafPoints();
        ASSERT_EQ(read->pointCount, copies->pointCount);
        ASSERT_EQ(read->lastNode, copies->lastNode);
        EXPECT_EQ(std::memcmp(read->nodes, copies->nodes, (uint64_t(copies->lastNode) + 5) * sizeof(GridC8)), 0);
        EXPECT_EQ(std::memcmp(read->pointOrder, copies->pointOrder, copies->pointCount * sizeof(uint32_t)), 0);

        plat::LogCapture quiet;
        copies->createLists(2048, 4);
        read->createLists(2048, 4);
        const auto ranges = read->splitRanges(read->pointCount / 3 + 1);
        ASSERT_GE(ranges.size(), 3u);
        for (const OctGrid::SplitRange& range : ranges) {
            std::unique_ptr<OctGrid> a(copies->splitPart(range, 4)), b(read->splitPart(range, 4));
            ASSERT_EQ(b->pointCount, a->pointCount);
            ASSERT_EQ(b->lastNode, a->lastNode);
            EXPECT_EQ(std::memcmp(b->g16, a->g16, a->pointCount * sizeof(G16Point)), 0);
            EXPECT_EQ(std::memcmp(b->pointOrder, a->pointOrder, a->pointCount * sizeof(uint32_t)), 0);
            EXPECT_EQ(std::memcmp(b->nodes, a->nodes, (uint64_t(a->lastNode) + 5) * sizeof(GridC8)), 0);
        }
        // Packed whole, the block is the block of copies, and encodes so.
        read->materializePoints();
        ASSERT_FALSE(read->readsSourcePoints());
        EXPECT_EQ(std::memcmp(read->g16, copies->g16, copies->pointCount * sizeof(G16Point)), 0);
        read->encodePoints();
        expectExact(*read, source);
    }
    plat::setProcessorCountOverride(0);
}

// Merges that leave merged leaves whole, then a last merge that splits them, make
// the tree of merges that split them every time: the same nodes, each leaf holding
// the same points (in an order of its own).
TEST(MergeBlocks, LeavesMergedWholeAreSplitByTheLastMerge) {
    struct Case {
        const char* name;
        std::vector<Point3Di> points;
    };
    const Case cases[] = {
        {"spread", testutil::randomPoints(1600000, 71, {0, 0, 0}, 1 << 20)},
        {"clustered", testutil::clusteredPoints(300000, 72)},
        {"a small box", testutil::randomPoints(200000, 73, {0, 0, 0}, 3000)},
    };
    plat::setProcessorCountOverride(8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Point3Di>& source = c.points;
        const PointCloudSummary summary = testutil::summaryFor(source);
        const uint64_t quarter = source.size() / 4;
        auto part = [&](int k, bool inSource) {
            const uint64_t first = k * quarter, n = k == 3 ? source.size() - first : quarter;
            std::vector<Point3Di> work(source.begin() + first, source.begin() + first + n);
            return std::unique_ptr<OctGrid>(
                buildOctGrid(work.data(), n, summary, 7, true, inSource ? source.data() + first : nullptr));
        };
        auto mergeFour = [&](bool inSource, bool leavesWhole) {
            std::unique_ptr<OctGrid> p[4] = {part(0, inSource), part(1, inSource), part(2, inSource), part(3, inSource)};
            std::unique_ptr<OctGrid> left(p[0]->merge(*p[1], false, true, leavesWhole));
            std::unique_ptr<OctGrid> right(p[2]->merge(*p[3], false, true, leavesWhole));
            return std::unique_ptr<OctGrid>(left->merge(*right, false, true));
        };
        std::unique_ptr<OctGrid> split = mergeFour(false, false), whole = mergeFour(true, true);
        ASSERT_EQ(whole->pointCount, split->pointCount);
        ASSERT_EQ(whole->lastNode, split->lastNode);
        EXPECT_EQ(std::memcmp(whole->nodes, split->nodes, (uint64_t(split->lastNode) + 5) * sizeof(GridC8)), 0);
        for (const OctGrid::LeafRun& leaf : split->leafRuns()) {
            std::vector<uint32_t> a(split->pointOrder + leaf.first, split->pointOrder + leaf.first + leaf.count);
            std::vector<uint32_t> b(whole->pointOrder + leaf.first, whole->pointOrder + leaf.first + leaf.count);
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            ASSERT_EQ(a, b) << "the leaf at " << leaf.first;
        }
        whole->encodePoints();
        expectExact(*whole, source);
    }
    plat::setProcessorCountOverride(0);
}

// One merge of several parts makes the tree that merges of pairs make round by
// round (an odd part passing to the next round): the same nodes, each leaf holding
// the same points (in an order of its own), every point once; on one processor and
// on several, giving the inputs back or not, and for parts that read their points
// from the source.
TEST(MergeBlocks, OneMergeOfManyIsTheMergeOfPairsRoundByRound) {
    struct Case {
        const char* name;
        std::vector<Point3Di> points;
        int parts;
        bool inSource;
    };
    const Case cases[] = {
        {"spread, four parts", testutil::randomPoints(1600000, 81, {0, 0, 0}, 1 << 20), 4, false},
        {"spread, eight parts from the source", testutil::randomPoints(1600000, 82, {0, 0, 0}, 1 << 20), 8, true},
        {"spread, the most parts one merge takes", testutil::randomPoints(1600000, 86, {0, 0, 0}, 1 << 20),
         OctGrid::kMostMergedTrees, false},
        {"clustered, three parts", testutil::clusteredPoints(300000, 83), 3, false},
        {"a small box, five parts", testutil::randomPoints(200000, 84, {0, 0, 0}, 3000), 5, false},
        {"flat ground, two parts", flatPoints(1200000, 85), 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Point3Di>& source = c.points;
        const PointCloudSummary summary = testutil::summaryFor(source);
        const uint64_t share = source.size() / uint64_t(c.parts);
        auto parts = [&] {
            std::vector<std::unique_ptr<OctGrid>> out;
            for (int k = 0; k < c.parts; ++k) {
                const uint64_t first = uint64_t(k) * share, n = k == c.parts - 1 ? source.size() - first : share;
                std::vector<Point3Di> work(source.begin() + first, source.begin() + first + n);
                out.emplace_back(buildOctGrid(work.data(), n, summary, 7, true, c.inSource ? source.data() + first : nullptr));
            }
            return out;
        };
        std::vector<std::unique_ptr<OctGrid>> round = parts();
        while (round.size() > 1) {
            std::vector<std::unique_ptr<OctGrid>> next;
            for (size_t j = 0; j < round.size(); j += 2)
                next.emplace_back(j + 1 < round.size() ? round[j]->merge(*round[j + 1], false) : round[j].release());
            round = std::move(next);
        }
        const OctGrid& pairs = *round[0];
        for (const int processors : {1, 8}) {
            for (const bool giveBack : {false, true}) {
                SCOPED_TRACE(testing::Message() << processors << " processors, inputs given back: " << giveBack);
                std::vector<std::unique_ptr<OctGrid>> inputs = parts();
                std::vector<const OctGrid*> trees;
                for (const auto& t : inputs) trees.push_back(t.get());
                plat::setProcessorCountOverride(processors);
                std::unique_ptr<OctGrid> one(OctGrid::mergeAll(trees.data(), int(trees.size()), giveBack));
                plat::setProcessorCountOverride(0);
                inputs.clear();
                ASSERT_EQ(one->pointCount, pairs.pointCount);
                ASSERT_EQ(one->lastNode, pairs.lastNode);
                EXPECT_EQ(std::memcmp(one->nodes, pairs.nodes, (uint64_t(pairs.lastNode) + 5) * sizeof(GridC8)), 0);
                EXPECT_EQ(std::memcmp(&one->summary, &pairs.summary, sizeof(PointCloudSummary)), 0);
                EXPECT_EQ(one->readsSourcePoints(), c.inSource);
                for (const OctGrid::LeafRun& leaf : pairs.leafRuns()) {
                    std::vector<uint32_t> a(pairs.pointOrder + leaf.first, pairs.pointOrder + leaf.first + leaf.count);
                    std::vector<uint32_t> b(one->pointOrder + leaf.first, one->pointOrder + leaf.first + leaf.count);
                    std::sort(a.begin(), a.end());
                    std::sort(b.begin(), b.end());
                    ASSERT_EQ(a, b) << "the leaf at " << leaf.first;
                }
                checkCounts(*one, one->root);
                if (c.inSource) one->materializePoints();
                one->encodePoints();
                expectExact(*one, source);
            }
        }
    }
}

TEST(SplitBlock, PartSizeFollowsTheFormula) {
    const auto source = testutil::randomPoints(250000, 41, {0, 0, 0}, 1 << 22);
    std::unique_ptr<OctGrid> g(buildPacked(source, 9, false));
    OctGrid* parts[OctGrid::kMaxParts] = {};
    plat::LogCapture quiet;
    const uint32_t n = g->splitBlock(parts, 100000);  // part size 250000 / 3 + 1 = 83334
    ASSERT_GE(n, 3u);
    uint64_t total = 0;
    std::vector<bool> seen(source.size(), false);
    for (uint32_t i = 0; i < n; ++i) {
        std::unique_ptr<OctGrid> part(parts[i]);
        if (i + 1 < n) {
            EXPECT_GE(part->pointCount, 83334u);
        }
        total += part->pointCount;
        checkCounts(*part, part->root);
        const auto decoded = decodeAll(*part);
        for (uint64_t j = 0; j < part->pointCount; ++j) {
            const uint32_t s = part->pointOrder[j];
            ASSERT_FALSE(seen[s]);
            seen[s] = true;
            ASSERT_TRUE(samePoint(decoded[j], source[s]));
        }
        EXPECT_GT(part->listCount, 0u);
        EXPECT_LE(uint64_t(part->lastNode) + 5, part->nodeCapacity);
    }
    EXPECT_EQ(total, source.size());
}

TEST(SplitBlock, GivingTheBlocksPointsBackLeavesThePartsAsTheyAre) {
    // Parts of 800,001 points: each range is several megabytes, so pages
    // are given back while the later parts are still to be copied.
    const auto source = testutil::randomPoints(2400000, 45, {0, 0, 0}, 1 << 22);
    std::unique_ptr<OctGrid> kept(buildPacked(source, 9, false));
    std::unique_ptr<OctGrid> released(buildPacked(source, 9, false));
    std::vector<OctGrid*> keptParts(OctGrid::kMaxParts, nullptr), releasedParts(OctGrid::kMaxParts, nullptr);
    plat::LogCapture quiet;
    const uint32_t n = kept->splitBlock(keptParts.data(), 1000000);
    ASSERT_EQ(released->splitBlock(releasedParts.data(), 1000000, true), n);
    ASSERT_GE(n, 3u);
    for (uint32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        std::unique_ptr<OctGrid> a(keptParts[i]), b(releasedParts[i]);
        ASSERT_EQ(a->pointCount, b->pointCount);
        ASSERT_EQ(a->lastNode, b->lastNode);
        EXPECT_EQ(std::memcmp(a->g16, b->g16, a->pointCount * sizeof(G16Point)), 0);
        EXPECT_EQ(std::memcmp(a->pointOrder, b->pointOrder, a->pointCount * sizeof(uint32_t)), 0);
        EXPECT_EQ(std::memcmp(a->nodes, b->nodes, (uint64_t(a->lastNode) + 5) * sizeof(GridC8)), 0);
    }
    // The first pages of the block that gave them back read zero; the other's do not.
    const auto zeroBytes = [](const OctGrid& g) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(g.g16 + 1000);
        return std::all_of(bytes, bytes + 1000 * sizeof(G16Point), [](uint8_t b) { return b == 0; });
    };
    EXPECT_TRUE(zeroBytes(*released));
    EXPECT_FALSE(zeroBytes(*kept));
}

TEST(SplitBlock, NeverDropsPointsBeyondTheLastPart) {
    // A part size this small would make thousands of parts: the size is raised so
    // that at most 1024 parts hold every point.
    const auto source = testutil::randomPoints(60000, 43, {0, 0, 0}, 1 << 24);
    std::unique_ptr<OctGrid> g(buildPacked(source, 12, false));
    ASSERT_GT(g->listCount, 1024u);
    std::vector<OctGrid*> parts(OctGrid::kMaxParts, nullptr);
    plat::LogCapture quiet;
    const uint32_t n = g->splitBlock(parts.data(), 1);
    EXPECT_LE(n, OctGrid::kMaxParts);
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        total += parts[i]->pointCount;
        delete parts[i];
    }
    EXPECT_EQ(total, source.size());
}

TEST(SplitBlock, RefusesAPackedBlock) {
    const auto source = testutil::randomPoints(3000, 44, {0, 0, 0}, 300);
    std::unique_ptr<OctGrid> g(buildPacked(source, 12, true));
    ASSERT_GT(g->g11Count + g->g5Count, 0u);
    OctGrid* parts[4] = {};
    plat::LogCapture log;
    EXPECT_EQ(g->splitBlock(parts, 1000), 0u);
}

}  // namespace
}  // namespace kxr
