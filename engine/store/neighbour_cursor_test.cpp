/*
 * Checks radius searches and point lookups of a cursor over an octree by comparing them with
 * independent answers. Each test builds a grid, hands the cursor a raw pointer to it through init,
 * and then reads the cells, counts and spacings that the last search left in the cursor. The
 * expected results come from a brute force distance check over the decoded points, from a second
 * cursor that searches in full, or from small sets whose answer is known. The parameterised tests
 * run once for each entry of kSearches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_testutil.h"

namespace kxr {
namespace {

// Every stored point within radius r of q lies in one of the cursor's cells, and
// no two cells share points.
void expectFindsAll(NeighbourCursor& cur, const std::vector<Point3Di>& stored, Point3Di q, int32_t r) {
    cur.seek(q, r);
    // Indexed by stored position, the numbering that firstPoint and count use, so stored must be
    // in the grid's order and not the source's.
    std::vector<int> cover(stored.size(), 0);
    uint64_t total = 0;
    for (const auto& c : cur.cells) {
        if (c.count() == 0) continue;
        total += c.count();
        for (uint64_t i = c.firstPoint(); i < c.firstPoint() + c.count(); ++i) ++cover[i];
    }
    EXPECT_EQ(total, cur.totalPoints);
    // The ASSERTs below leave only this helper; the calling test goes on with its next probe.
    for (size_t i = 0; i < stored.size(); ++i) {
        ASSERT_LE(cover[i], 1) << "point " << i << " in two cells";
        // Converted to double before subtracting: near the grid's ends an int32 difference would
        // overflow.
        const double dx = double(stored[i].x) - q.x, dy = double(stored[i].y) - q.y, dz = double(stored[i].z) - q.z;
        // The radius is inclusive: an offset of (3, 4, 0) counts for r = 5, as 25 <= 25. Cells may
        // also hold points further away, which is no failure.
        if (dx * dx + dy * dy + dz * dz <= double(r) * r) {
            ASSERT_EQ(cover[i], 1) << "point " << i << " within " << r << " of (" << q.x << "," << q.y << "," << q.z
                                   << ") not found";
        }
    }
}

TEST(NeighbourCursor, TargetLevelFromTheRadius) {
    // Each is the smallest level L with 2^L above 2r: 32 is above 20 where 16 is not, and 256 is
    // above 200 where 128 is not. Radius 0 has no such level and gives -1.
    EXPECT_EQ(NeighbourCursor::targetLevel(10), 5);
    EXPECT_EQ(NeighbourCursor::targetLevel(100), 8);
    EXPECT_EQ(NeighbourCursor::targetLevel(0), -1);
}

TEST(NeighbourCursor, InitFillsTheTables) {
    NeighbourCursor cur;
    cur.init(nullptr);
    EXPECT_EQ(cur.pairFirst[0], 0);
    EXPECT_EQ(cur.pairSecond[0], 1);
    // Eight corners make 8 * 7 / 2 = 28 pairs, so index 27 is the last, (6, 7).
    EXPECT_EQ(cur.pairFirst[27], 6);
    EXPECT_EQ(cur.pairSecond[27], 7);
    // Bit 0 of the index makes x negative and bit 2 makes z negative, the octant numbering
    // subdivide uses for lower halves.
    const int32_t x[8] = {1, -1, 1, -1, 1, -1, 1, -1}, z[8] = {1, 1, 1, 1, -1, -1, -1, -1};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(cur.signX[i], x[i]);
        EXPECT_EQ(cur.signZ[i], z[i]);
    }
}

struct SearchCase {
    const char* name;
    // A plain function pointer, which the captureless lambdas below convert to; the points are
    // made only when a test calls it.
    std::vector<Point3Di> (*points)();
    Point3Di centre;
    int32_t spread;
};

const SearchCase kSearches[] = {
    {"random", [] { return testutil::randomPoints(30000, 61, {0, 0, 0}, 3000); }, {0, 0, 0}, 3000},
    {"clustered", [] { return testutil::clusteredPoints(30000, 62); }, {0, 0, 0}, 0},
    {"edge of the grid",
     [] { return testutil::randomPoints(20000, 63, {INT32_MAX - 1500, INT32_MIN + 1500, (1 << 30) - 800}, 1500); },
     {INT32_MAX - 1500, INT32_MIN + 1500, (1 << 30) - 800}, 1500},
};

class NeighbourSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(NeighbourSearch, FindsEveryPointWithinTheRadius) {
    const SearchCase& sc = GetParam();
    const auto source = sc.points();
    std::unique_ptr<OctGrid> g(testutil::buildPacked(source, 9, true));
    // Building reorders the points as it partitions them, so they are read back from the grid.
    const auto stored = testutil::decodeAll(*g);
    NeighbourCursor cur;
    cur.init(g.get());
    std::mt19937 rng(7);
    // Needs at least one stored point: size() - 1 of an empty vector would wrap.
    std::uniform_int_distribution<size_t> pick(0, stored.size() - 1);
    std::uniform_int_distribution<int32_t> jitter(-40, 40);
    for (int round = 0; round < 60; ++round) {
        Point3Di q = stored[pick(rng)];
        // Added in 64 bits, as INT32_MAX - 10 + 40 does not fit in 32. z gets no jitter and so
        // stays within its narrower range.
        q.x = int32_t(std::clamp<int64_t>(int64_t(q.x) + jitter(rng), INT32_MIN, INT32_MAX));
        q.y = int32_t(std::clamp<int64_t>(int64_t(q.y) + jitter(rng), INT32_MIN, INT32_MAX));
        for (int32_t r : {1, 10, 37, 100, 600}) expectFindsAll(cur, stored, q, r);
    }
    // Probes right at the corners of the grid space: corners are clamped, not wrapped.
    expectFindsAll(cur, stored, {INT32_MAX, INT32_MIN, (1 << 30) - 1}, 2000);
    // The lowest z is -2^30, not INT32_MIN. A wrapped corner would turn x = INT32_MIN - 2000 into
    // INT32_MAX - 1999, the far side of the grid.
    expectFindsAll(cur, stored, {INT32_MIN, INT32_MAX, -(1 << 30)}, 2000);
}

// Points visited in stored order, as the generators do, then jumping about: a
// search that reuses earlier descents finds byte for byte what a full one finds.
TEST_P(NeighbourSearch, SeekNearFindsWhatSeekFinds) {
    const auto source = GetParam().points();
    std::unique_ptr<OctGrid> g(testutil::buildPacked(source, 9, true));
    const auto stored = testutil::decodeAll(*g);
    NeighbourCursor near, full;
    near.init(g.get());
    full.init(g.get());
    // One cache serves all the radii, so what a smaller radius left in it must not mislead a
    // larger one.
    auto cache = std::make_unique<CornerCellCache>();
    std::mt19937 rng(8);
    std::uniform_int_distribution<size_t> pick(0, stored.size() - 1);
    for (int32_t r : {0, 1, 37, 600, 5000, 1 << 28, 1 << 29}) {
        for (size_t n = 0; n < 3000; ++n) {
            // The first 2000 queries follow stored order and the last 1000 jump; every set must
            // therefore hold at least 2000 points.
            const Point3Di q = stored[n < 2000 ? n : pick(rng)];
            ASSERT_EQ(near.seekNear(q, r, *cache), full.seek(q, r)) << n << " r " << r;
            ASSERT_EQ(near.totalPoints, full.totalPoints) << n << " r " << r;
            // Compares whole arrays, so cells without points must match in every byte too.
            ASSERT_EQ(std::memcmp(near.cells, full.cells, sizeof near.cells), 0) << n << " r " << r;
            ASSERT_EQ(std::memcmp(near.spacing, full.spacing, sizeof near.spacing), 0) << n << " r " << r;
            ASSERT_EQ(std::memcmp(near.corners, full.corners, sizeof near.corners), 0) << n << " r " << r;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, NeighbourSearch, ::testing::ValuesIn(kSearches),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // Test names may hold only letters, digits and underscores: "edge of
                             // the grid" becomes "edge_of_the_grid".
                             for (char& c : n)
                                 if (c == ' ') c = '_';
                             return n;
                         });

TEST(NeighbourCursor, FarPointFindsNothing) {
    const auto source = testutil::randomPoints(5000, 64, {0, 0, 0}, 1000);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(source, 9, true));
    NeighbourCursor cur;
    cur.init(g.get());
    EXPECT_EQ(cur.seek({1 << 30, 1 << 30, 1 << 29}, 10), 0);
    EXPECT_EQ(cur.totalPoints, 0u);
    for (const auto& c : cur.cells) EXPECT_EQ(c.count(), 0u);
}

TEST(NeighbourCursor, CornersInOneCellKeepItOnce) {
    auto source = testutil::identicalPoints(300, {100, 100, 100});
    std::unique_ptr<OctGrid> g(testutil::buildPacked(source, 12, true));
    NeighbourCursor cur;
    cur.init(g.get());
    // All eight corners fall into the same cell. Counted for each corner, its 300 points would add
    // up to 2400.
    cur.seek({100, 100, 100}, 1);
    EXPECT_EQ(cur.cells[0].count(), 300u);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(cur.cells[i].count(), 0u) << i;
    EXPECT_EQ(cur.totalPoints, 300u);
    EXPECT_FLOAT_EQ(cur.cells[0].spacing(), 1.0f);
}

TEST(NeighbourCursor, SpacingAboveFiveThousandPoints) {
    for (uint32_t n : {5000u, 5001u}) {
        // The point lies on a cell boundary in every axis, so corners on its lower sides reach
        // cells without points and one cell remains.
        auto source = testutil::identicalPoints(n, {1 << 20, 1 << 20, 1 << 19});
        std::unique_ptr<OctGrid> g(testutil::buildPacked(source, 12, true));
        NeighbourCursor cur;
        cur.init(g.get());
        EXPECT_EQ(cur.seek(source[0], 1 << 14), 1);  // target level 16
        // 2r is 2^15, which level 15 only equals, hence 16.
        EXPECT_EQ(cur.cells[0].level(), 16u);
        // The formula meets 1.0 at 5000 points; 5001 give about 1.0001, far enough apart for
        // EXPECT_FLOAT_EQ to tell.
        const float expected = n > 5000 ? std::sqrt(float(n) * 0.0002f) : 1.0f;
        EXPECT_FLOAT_EQ(cur.spacing[0], expected);
        EXPECT_FLOAT_EQ(cur.cells[0].spacing(), expected);
        EXPECT_EQ(cur.totalPoints, n);
    }
}

TEST(NeighbourCursor, ContainsExactlyTheStoredPoints) {
    const auto source = testutil::randomPoints(20000, 65, {-500, 700, 20}, 200);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(source, 12, true));
    // Makes sure the lookups meet G5 points, which keep only the low coordinate bits and need
    // their cell for the rest.
    ASSERT_GT(g->g5Count, 0u);
    NeighbourCursor cur;
    cur.init(g.get());
    std::set<std::tuple<int, int, int>> all;
    for (const auto& p : source) all.insert({p.x, p.y, p.z});
    for (size_t i = 0; i < source.size(); i += 97) {
        EXPECT_TRUE(cur.containsPoint(source[i]));
        Point3Di moved = source[i];
        // From an even z this changes just the lowest bit, which G5 points keep apart in g5ZBits.
        ++moved.z;
        // The moved point may itself be a stored one, so the set decides.
        EXPECT_EQ(cur.containsPoint(moved), all.count({moved.x, moved.y, moved.z}) > 0);
    }
    EXPECT_FALSE(cur.containsPoint({INT32_MAX, INT32_MAX, INT32_MAX}));
}

// The project-wide tree is compact (nodes of one, two or five units): the cursor
// finds the same cells in it as in the full tree it was compacted from.
TEST(NeighbourCursor, CompactTreeGivesTheCellsOfTheFullTree) {
    const auto source = testutil::clusteredPoints(30000, 66);
    std::unique_ptr<OctGrid> full(testutil::buildPacked(source, 9, false));
    std::unique_ptr<OctGrid> compact(full->clone());
    compact->compactTree();
    bool kinds[3] = {};
    compact->walkNodes([&](uint64_t, uint32_t index, bool) {
        kinds[OctGrid::nodeKind(compact->nodeAt(index))] = true;
        return 0u;
    });
    // Without both kinds the comparison would not cover a tree of mixed node sizes.
    ASSERT_TRUE(kinds[0] && kinds[2]);
    NeighbourCursor a, b;
    a.init(full.get());
    b.init(compact.get());
    for (size_t i = 0; i < source.size(); i += 331) {
        for (int32_t r : {0, 3, 50, 700, 20000}) {
            SCOPED_TRACE(testing::Message() << "point " << i << " radius " << r);
            // containsPoint also leaves its cells in the cursor, and the checks below compare
            // those even though the two answers may differ.
            if (r == 0) {
                a.containsPoint(source[i]);
                EXPECT_FALSE(b.containsPoint(source[i]));  // a tree without points stores none
            } else {
                EXPECT_EQ(a.seek(source[i], r), b.seek(source[i], r));
            }
            EXPECT_EQ(a.totalPoints, b.totalPoints);
            for (int c = 0; c < 8; ++c) {
                EXPECT_EQ(a.cells[c].count(), b.cells[c].count());
                EXPECT_EQ(a.cells[c].firstPoint(), b.cells[c].firstPoint());
                EXPECT_EQ(a.cells[c].level(), b.cells[c].level());
                EXPECT_EQ(a.cells[c].leaf(), b.cells[c].leaf());
            }
        }
    }
}

}  // namespace
}  // namespace kxr
