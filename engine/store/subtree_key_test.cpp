/*
 * Checks the text form of a key against literal strings, then checks keys built from a grid of
 * clustered points. The expected cells come from a plain recursion over the grid, so build and
 * walk are compared with something that does not use the mask bytes. The last test shortens a
 * finished key to see how filling and walking behave when the bytes run out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>
#include <vector>

#include "engine/store/oct_testutil.h"
#include "engine/store/subtree_key.h"
#include "platform/log.h"

namespace kxr {
namespace {

using Cell = std::tuple<int32_t, int32_t, int32_t, uint32_t>;

// The buffer size comes from the packed byte count, not from masks, so a test must set the two in
// agreement.
std::wstring text(const SubtreeKey& key) {
    std::vector<wchar_t> buffer(26 + 2 * key.byteCount() + 1);
    return key.toText(buffer.data());
}

TEST(SubtreeKeyText, LevelOriginAndMaskBytes) {
    SubtreeKey key;
    key.packed = (1u << 10) | 31u;
    key.masks = {0x81};
    EXPECT_EQ(text(key), L"1f00000000000000000000000081");
    key.x = -1;
    key.y = 0x1234;
    key.z = INT32_MIN;
    // Two bytes, depth 3, level 14: the text starts with 0e for the level, and the depth does not
    // appear in it.
    key.packed = (2u << 10) | (3u << 5) | 14u;
    key.masks = {0x0F, 0x00};
    EXPECT_EQ(text(key), L"0effffffff00001234800000000f00");
    EXPECT_EQ(text(key).size(), 26u + 4u);
}

std::unique_ptr<OctGrid> sample() {
    auto points = testutil::clusteredPoints(20000, 4);
    return std::unique_ptr<OctGrid>(testutil::buildPacked(points, 9, false));
}

// Every non-empty cell whose parent lies at or above the stop level.
void expectedCells(const OctGrid& g, const GridC32Handle& cell, uint32_t stop, std::vector<Cell>& out) {
    // The level test applies to the parent, so with stop 30 the cells of level 29 are still
    // listed.
    if (cell.level() < stop || cell.leaf()) return;
    GridC32Handle children[8];
    g.getChildren(children, cell);
    for (const auto& c : children) {
        if (c.count() == 0) continue;
        const Point3Di centre = OctGrid::cellCentre(c);
        out.emplace_back(centre.x, centre.y, centre.z, c.level());
        expectedCells(g, c, stop, out);
    }
}

TEST(SubtreeKeyBuild, DepthZeroStopsAtLevel30) {
    auto g = sample();
    SubtreeKey key;
    key.build(*g, g->root, 0);
    EXPECT_EQ(key.depth(), 0u);
    EXPECT_EQ(key.keyLevel(), 31u);
    EXPECT_EQ(key.stopLevel(), 30u);
    uint32_t nonEmpty = 0;
    GridC32Handle children[8];
    g->getChildren(children, g->root);
    for (const auto& c : children) nonEmpty += c.count() > 0;
    // One byte for the root plus one for each non-empty child at level 30.
    EXPECT_EQ(key.byteCount(), 1 + nonEmpty);
}

TEST(SubtreeKeyBuild, WalkVisitsTheCellsOfTheKey) {
    auto g = sample();
    for (uint32_t depth : {2u, 8u, 18u, 30u}) {
        SubtreeKey key;
        key.build(*g, g->root, depth);
        std::vector<Cell> walked;
        const uint32_t used = key.walk([&](const Point3Di& c, uint32_t level) { walked.emplace_back(c.x, c.y, c.z, level); },
                                       key.startState());
        EXPECT_EQ(used, key.byteCount()) << depth;
        std::vector<Cell> expected;
        // The stop level is taken from the key because build may have reduced the wanted depth.
        expectedCells(*g, g->root, key.stopLevel(), expected);
        std::sort(walked.begin(), walked.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(walked, expected) << "depth " << depth;
    }
}

TEST(SubtreeKeyBuild, FinestLevelLimitsTheDepth) {
    auto g = sample();
    uint32_t finest = 31;
    g->finestLevel(&finest, g->root);
    SubtreeKey key;
    key.build(*g, g->root, 31);
    // With a finest level of 20 the depth would be 10, which puts the stop level at 21, the
    // parents of the finest cells.
    EXPECT_EQ(key.depth(), 31 - finest - 1);
}

TEST(SubtreeKeyBuild, ShortKeyReportsAndWalksWhatItHas) {
    auto g = sample();
    SubtreeKey key;
    key.build(*g, g->root, 6);
    ASSERT_GT(key.byteCount(), 4u);
    SubtreeKey cut = key;
    // Sets the byte count to 3 and keeps the low ten bits, level and depth.
    cut.packed = (3u << 10) | (cut.packed & 0x3FF);
    cut.masks.resize(3);
    uint32_t cursor = 0;
    plat::LogCapture log;
    cut.fillMasks(*g, &cursor, g->root, cut.stopLevel());
    EXPECT_NE(log.text().find("E&ShapeSet"), std::string::npos);
    int visited = 0;
    EXPECT_LE(cut.walk([&](const Point3Di&, uint32_t) { ++visited; }, cut.startState()), 3u + 8u);
    EXPECT_GT(visited, 0);
}

}  // namespace
}  // namespace kxr
