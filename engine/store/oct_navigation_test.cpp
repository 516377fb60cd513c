/*
 * Checks OctGrid navigation in two ways. Small trees written by hand pin down edge cases such as
 * node kinds, versions and the top level. Blocks built from generated points compare independent
 * routes through the same tree: direct stepping against enumeration, descent against list records,
 * and a repacked copy against its source. Tests that edit or mark a tree work on a clone or pair
 * the tree with one, so that there is an unchanged tree to compare with.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "platform/log.h"

namespace kxr {
namespace {

// Merges two point sets so that the block has both G5 and G11 points;
// ChildCellAgreesWithEnumeration asserts this before it relies on it.
std::unique_ptr<OctGrid> mixedBlock() {
    auto points = testutil::randomPoints(6000, 12, {0, 0, 0}, 80);
    const auto sparse = testutil::randomPoints(3000, 13, {1 << 22, -(1 << 22), 0}, 3000);
    points.insert(points.end(), sparse.begin(), sparse.end());
    return std::unique_ptr<OctGrid>(testutil::buildPacked(points, 12, true));
}

TEST(OctNavigation, GridStartOfARootWithoutInnerChildren) {
    OctGrid g(0, 10, 0, false, false);
    g.initFullNode(0, 3);
    // With no mask bit set, entry 2 is a leaf of 3 points rather than an offset, so the subtree is
    // the root's 5 units alone.
    g.nodeAt(0)->full.entry[2] = 3;
    g.resetRoot();
    EXPECT_EQ(g.gridStart(g.root, nullptr), 5u);
    uint32_t last = 99;
    auto b = mixedBlock();
    // lastNode is the start of the last node, so the whole tree ends 5 units later.
    EXPECT_EQ(b->gridStart(b->root, &last), b->lastNode + 5);
    EXPECT_EQ(last, b->lastNode);
}

TEST(OctNavigation, Kind0CountDependsOnTheVersion) {
    OctGrid g(0, 5, 0, false, true);
    std::memset(g.nodes, 0, 10 * sizeof(GridC8));
    g.nodeAt(0)->word0 = (1000u << 21) | NodeWord::kFlagA;  // kind 0
    // The count is first read from bit 21 up. Version 4 reads it from bit 12, so the same word
    // gives 1000 shifted left by 21 - 12 = 9.
    EXPECT_EQ(g.nodeCount(0), 1000u);
    g.version = 4;
    EXPECT_EQ(g.nodeCount(0), (1000u << 9) | 0u);  // bits 12-31
    g.nodeAt(0)->word0 = (77u << 12) | NodeWord::kFlagA;
    EXPECT_EQ(g.nodeCount(0), 77u);
}

TEST(OctNavigation, CountedChildrenNeedAFullNode) {
    OctGrid g(0, 5, 0, false, true);
    std::memset(g.nodes, 0, 10 * sizeof(GridC8));
    g.nodeAt(0)->word0 = 1u;  // kind 1
    GridC32Handle cell = g.wholeTreeHandle();
    // A non-zero count makes sure the refusal comes from the node kind and not from an empty cell.
    cell.setCount(5);
    GridC32Handle children[8];
    // The fill pattern shows that the call leaves the handles untouched when it refuses the node.
    std::memset(children, 0xAB, sizeof children);
    EXPECT_FALSE(g.getChildrenCounted(children, cell));
    EXPECT_EQ(children[3].x, int32_t(0xABABABABu));
}

TEST(OctNavigation, CellMeanPointMovesFromTheCentre) {
    OctGrid g(0, 5, 0, false, false);
    g.initFullNode(0, 1);
    FullNode& n = g.nodeAt(0)->full;
    n.meanX = n.meanY = n.meanZ = 128;
    GridC32Handle cell{};
    cell.setLevel(10);
    cell.x = 4096;
    Point3Di p;
    g.cellMeanPoint(&p, cell);
    // At level 10 the cell is 2048 wide and 1024 high, so its centre lies 1024 above the origin in
    // x and y and 512 in z. Bytes of 128 add nothing to that.
    EXPECT_EQ(p.x, 4096 + 1024);
    EXPECT_EQ(p.y, 1024);
    EXPECT_EQ(p.z, 512);
    // Byte 0 moves x by 1024 * -128 / 128 = -1024, back to the cell's lower edge.
    n.meanX = 0;
    g.cellMeanPoint(&p, cell);
    EXPECT_EQ(p.x, 4096);
    cell.setLevel(31);
    g.cellMeanPoint(&p, cell);
    EXPECT_EQ(p.x, 0);
}

TEST(OctNavigation, ChildCellAgreesWithEnumeration) {
    auto b = mixedBlock();
    ASSERT_GT(b->g5Count, 0u);
    ASSERT_GT(b->g11Count, 0u);
    std::vector<GridC32Handle> stack = {b->root};
    int compared = 0;
    while (!stack.empty()) {
        const GridC32Handle cell = stack.back();
        stack.pop_back();
        GridC32Handle children[8];
        b->getChildren(children, cell);
        for (int k = 0; k < 8; ++k) {
            GridC32Handle one{};
            // The output is a separate handle, so the origin is computed as well; stepping in
            // place would keep the old one.
            const bool inner = b->childCell(&one, cell, k);
            if (children[k].count() == 0) {
                EXPECT_EQ(one.count(), 0u);
                continue;
            }
            EXPECT_EQ(inner, !children[k].leaf());
            EXPECT_EQ(one.firstPoint(), children[k].firstPoint());
            EXPECT_EQ(one.count(), children[k].count());
            EXPECT_EQ(one.g11Offset, children[k].g11Offset);
            EXPECT_EQ(one.g11Count, children[k].g11Count);
            EXPECT_EQ(one.g5Offset, children[k].g5Offset);
            EXPECT_EQ(one.g5Count, children[k].g5Count);
            EXPECT_EQ(one.x, children[k].x);
            EXPECT_EQ(one.z, children[k].z);
            GridC32Handle stepped{};
            b->stepChild(&stepped, cell, k);
            // stepChild sets no G11 or G5 fields, so those are not compared.
            EXPECT_EQ(stepped.firstPoint(), children[k].firstPoint());
            ++compared;
            // The enumerated handle is followed, so its accumulated offsets become the base for
            // the next level of the comparison.
            if (inner) stack.push_back(children[k]);
        }
    }
    // Guards against a tree so small that the loop proves nothing.
    EXPECT_GT(compared, 100);
}

TEST(OctNavigation, DescendToLevel) {
    auto b = mixedBlock();
    GridC32Handle out;
    EXPECT_TRUE(b->descendToLevel(&out, b->root, 31));
    EXPECT_EQ(out.level(), 31u);
    EXPECT_EQ(out.count(), b->pointCount);
    // Any list's cell is found again by descending to its level.
    for (uint32_t i = 0; i < b->listCount; i += 7) {
        GridC32Handle list;
        b->cellFromList(&list, b->lists[i]);
        // A list's origin lies inside its own cell, so its coordinates lead back to it, whether it
        // is a leaf or has a node.
        ASSERT_TRUE(b->descendToLevel(&out, list, list.level()));
        EXPECT_EQ(out.firstPoint(), list.firstPoint());
        EXPECT_EQ(out.count(), list.count());
    }
}

TEST(OctNavigation, WalkNodesVisitsEveryNodeBelowTheLast) {
    auto b = mixedBlock();
    std::vector<uint32_t> seen;
    const uint32_t n = b->walkNodes([&](uint64_t, uint32_t index, bool) {
        seen.push_back(index);
        return 0u;
    });
    // Every node here is 5 units long and the last is not visited: with lastNode at 20 the walk
    // sees 0, 5, 10 and 15, which is 20 / 5 = 4 nodes.
    EXPECT_EQ(n, b->lastNode / 5);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i * 5);
}

TEST(OctNavigation, FinestLevelAndMeanWorld) {
    auto points = testutil::identicalPoints(10, {5, 5, 5});
    std::unique_ptr<OctGrid> g(testutil::buildPacked(points, 12, false));
    uint32_t level = 99;
    g->finestLevel(&level, g->root);
    EXPECT_EQ(level, g->listLevel - 2);  // the leaf under the first cell below the list level
    Point3Dd m;
    g->cellMeanWorld(&m, g->root);
    EXPECT_GT(m.x, 0.0);
}

// The mean weighs each non-empty child by its points: a leaf, or a cell at level
// 10 or below, counts as its centre (a level-l cell is 2^(l+1) units wide in x and
// y and 2^l in z, aligned to its width); inner cells above level 10 are followed.
TEST(OctNavigation, MeanWorldWeighsCellCentres) {
    const Point3Di a = {5, 5, 5}, b = {-5000, 9000, 3000};
    // 96 points near a and 64 near b, each group inside one level-10 cell: enough
    // points (63 for density class 12) for the cells to be split below level 10.
    std::vector<Point3Di> groups;
    // The offsets fill a box 4 wide, 4 deep and 6 high without repeating a point; the second group
    // is 4 high.
    for (int i = 0; i < 96; ++i) groups.push_back({a.x + i % 4, a.y + i / 4 % 4, a.z + i / 16});
    for (int i = 0; i < 64; ++i) groups.push_back({b.x + i % 4, b.y + i / 4 % 4, b.z + i / 16});
    const struct {
        const char* what;
        std::vector<Point3Di> points;
        bool deep;  // leaves below level 10 (else each group is one leaf at level 14)
        double x, y, z;
    } cases[] = {
        // Few points stay one leaf at level 14 each: (16384, 16384, 8192) and
        // (-16384, 16384, 8192), weighed 3 : 1.
        {"few points", {a, a, a, b}, false, 8192, 16384, 8192},
        // Groups split below level 10: the level-10 cells count, (1024, 1024, 512)
        // and (-5120, 9216, 2560), weighed 96 : 64.
        {"split", groups, true, -1433.6, 4300.8, 1331.2},
    };
    // For the split case x is (96 * 1024 - 64 * 5120) / 160 = -1433.6. For the few points it is (3
    // * 16384 - 16384) / 4 = 8192.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<OctGrid> g(testutil::buildPacked(c.points, 12, false));
        ASSERT_TRUE(g);
        uint32_t finest = 99;
        g->finestLevel(&finest, g->root);
        // The expected means hold only if the tree has the intended shape, so that is checked
        // first.
        if (c.deep)
            ASSERT_LT(finest, 10u);
        else
            ASSERT_EQ(finest, 14u);
        // Each axis has its own scale and offset, so a mix-up between axes would show. Scaling the
        // mean equals averaging scaled centres, which is why the expected values can be converted
        // directly: 8192 becomes 5096 in x.
        g->summary.scaleX = 0.5, g->summary.scaleY = 0.25, g->summary.scaleZ = 0.125;
        g->summary.offsetX = 1000, g->summary.offsetY = -2000, g->summary.offsetZ = 30;
        Point3Dd m;
        g->cellMeanWorld(&m, g->root);
        EXPECT_NEAR(m.x, c.x * 0.5 + 1000, 1e-9);
        EXPECT_NEAR(m.y, c.y * 0.25 - 2000, 1e-9);
        EXPECT_NEAR(m.z, c.z * 0.125 + 30, 1e-9);
    }
}

TEST(OctNavigation, RemovingBranchesAndRepackingKeepsTheRest) {
    auto b = mixedBlock();
    // Back to G16 only: rebuild from the decoded points.
    auto points = testutil::decodeAll(*b);
    std::unique_ptr<OctGrid> src(testutil::buildPacked(points, 12, false));
    ASSERT_GE(src->listCount, 4u);
    // removeBranch walks the source by its original counts, so the edits go to a clone with the
    // same node layout.
    std::unique_ptr<OctGrid> part(src->clone());
    std::vector<GridC32Handle> lists(src->listCount);
    for (uint32_t i = 0; i < src->listCount; ++i) src->cellFromListFull(&lists[i], src->lists[i]);
    // Keep the second half of the lists.
    const uint32_t keepFrom = src->listCount / 2;
    uint64_t kept = 0;
    plat::LogCapture log;
    for (uint32_t i = 0; i < src->listCount; ++i) {
        if (i >= keepFrom) {
            kept += lists[i].count();
            continue;
        }
        part->removeBranch(lists[i], *src);
    }
    // removeBranch logs when it can't find a branch, so an empty log means each one was matched.
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(part->pointCount, kept);
    // Removing branches can't make the tree longer, so the source's length is enough room.
    std::vector<GridC8> nodes(src->lastNode + 5);
    std::vector<G16Point> g16(kept);
    std::vector<uint32_t> order(kept);
    uint64_t copied = 0;
    const uint32_t units = part->copyTree(nodes.data(), &copied, g16.data(), order.data(), part->root, *src, src->root);
    EXPECT_EQ(copied, kept);
    EXPECT_LE(units, src->lastNode + 5);
    // The repacked points are the tail of the source's stored points.
    const uint64_t first = lists[keepFrom].firstPoint();
    for (uint64_t i = 0; i < kept; ++i) {
        EXPECT_EQ(order[i], src->pointOrder[first + i]);
        EXPECT_EQ(g16[i].x, src->g16[first + i].x);
    }
}

TEST(OctNavigation, PairedWalkMarksMatchingNodes) {
    auto points = testutil::clusteredPoints(4000, 8);
    std::unique_ptr<OctGrid> a(testutil::buildPacked(points, 9, false));
    std::unique_ptr<OctGrid> b(a->clone());
    const uint32_t units = a->lastNode + 5;
    std::vector<uint32_t> totals(units, 0), counters(units, 0);
    // The mark arrays are indexed by node position in units, so just every fifth slot is used.
    for (uint32_t i = 0; i <= a->lastNode; i += 5) totals[i] = uint32_t(a->nodeCount(i));
    a->markTotals = totals.data();
    a->markCounters = counters.data();
    uint32_t lo = UINT32_MAX, hi = 0;
    // The clone has the same shape, so each node here meets its twin with an equal count. The null
    // cursor means no list ends the descent early.
    a->walkPaired(&lo, &hi, a->root, b->root, *b, true, nullptr);
    for (uint32_t i = 0; i <= a->lastNode; i += 5) EXPECT_TRUE(a->nodeAt(i)->word0 & NodeWord::kFlagB) << i;
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, a->lastNode);
    a->walkPaired(&lo, &hi, a->root, b->root, *b, false, nullptr);
    for (uint32_t i = 0; i <= a->lastNode; i += 5) EXPECT_FALSE(a->nodeAt(i)->word0 & NodeWord::kFlagB) << i;
    // The vectors are destroyed before the grid, so it must not keep pointers into them.
    a->markTotals = a->markCounters = nullptr;
}

}  // namespace
}  // namespace kxr
