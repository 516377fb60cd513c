/*
 * Tests the path from world points to the two tetra grids: bounds and unit conversion, the choice
 * of 0, 1 or 8 samples, the grids with their tetrahedron channel, and refused input. Most tests
 * build a small mesh through the fixture, whose unit scale lets coordinates be read directly as
 * grid units, and check log messages through its capture. The plane fit is tested on
 * buildTetraGrid alone, without a mesh.
 */
#include "engine/analysis/tetra_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/store/oct_testutil.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"

namespace kxr {
namespace {

bool operator==(const Point3Di& a, const Point3Di& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// A reference grid with unit scale and no offset: grid units equal world units.
class TetraMeshTest : public ::testing::Test {
protected:
    // The reference grid holds no points, since the mesh takes nothing but the summary from it.
    TetraMeshTest() : reference_(0, 0, 0, false, false) {
        reference_.summary.scaleX = reference_.summary.scaleY = reference_.summary.scaleZ = 1.0;
    }
    // One tetrahedron per group of four points.
    std::unique_ptr<TetraMesh> mesh(const std::vector<Point3Dd>& points) {
        // Corner i is point i, so tetrahedron t owns the points 4t to 4t + 3 and no two tetrahedra
        // share a point.
        std::vector<uint32_t> corners(points.size());
        for (uint32_t i = 0; i < corners.size(); ++i) corners[i] = i;
        return TetraMesh::create(reference_, points.data(), uint32_t(points.size()), corners.data(),
                                 uint32_t(points.size() / 4));
    }
    // Meshes keep a pointer to this grid; as a fixture member it outlives those made in a test
    // body.
    OctGrid reference_;
    plat::LogCapture log_;
};

TEST_F(TetraMeshTest, CornerBoundsAndGridUnits) {
    // The extremes come from different corners: the minimum takes x from the second, y from the
    // first and z from the fourth.
    const Point3Di c[4] = {{5, -2, 7}, {-3, 4, 7}, {0, 0, 9}, {1, 8, -1}};
    Point3Di lo, hi;
    cornerBoundsI(&lo, &hi, c);
    EXPECT_TRUE(lo == (Point3Di{-3, -2, -1}));
    EXPECT_TRUE(hi == (Point3Di{5, 8, 9}));

    PointCloudSummary s{};
    s.scaleX = s.scaleY = s.scaleZ = 0.5;
    s.offsetX = 10;
    Point3Di g;
    // x is (9.2 - 10) / 0.5 = -1.6, which becomes -1 where rounding down would give -2; y is -2.6
    // and becomes -2, z is 5.8 and becomes 5.
    ASSERT_TRUE(toGridUnits(&g, {9.2, -1.3, 2.9}, s));  // truncation toward zero
    EXPECT_TRUE(g == (Point3Di{-1, -2, 5}));
    // 1e9 / 0.5 = 2e9 would still fit a 32-bit integer, so this checks the narrower range of z.
    EXPECT_FALSE(toGridUnits(&g, {0, 0, 1e9}, s));  // z beyond 2^30 units
    EXPECT_FALSE(toGridUnits(&g, {NAN, 0, 0}, s));
}

TEST_F(TetraMeshTest, SamplesFollowTheCellsOfTheLevel) {
    const uint32_t a = 2;  // x and y cells of 8 units, z cells of 4; too large above 128
    auto m = mesh({
        {1, 1, 1}, {6, 2, 3}, {2, 7, 1}, {3, 3, 2},          // inside one cell: its box centre
        {6, 1, 1}, {9, 2, 1}, {7, 3, 2}, {8, 2, 3},          // crosses x = 8: the eight box corners
        {-7, -7, -3}, {-4, -4, -2}, {-5, -6, -3}, {-6, -5, -2},  // centre rounds toward zero
        {0, 0, 0}, {129, 0, 0}, {0, 1, 0}, {0, 0, 1},        // 129 units wide: too large
        {0, 0, 0}, {128, 0, 0}, {0, 1, 0}, {0, 0, 1},        // 128 units wide: still sampled
    });
    ASSERT_TRUE(m);
    Point3Di s[8];
    uint32_t t[8];
    ASSERT_EQ(m->sampleTetra(s, t, a, 0), 1u);
    // The box runs from (1, 1, 1) to (6, 7, 3); the x sum of 7 halves to 3.
    EXPECT_TRUE(s[0] == (Point3Di{3, 4, 2}));
    EXPECT_EQ(t[0], 0u);

    ASSERT_EQ(m->sampleTetra(s, t, a, 1), 8u);
    // The order is part of the check: it follows the box table in sampleTetra, not a binary count
    // over the axes.
    const Point3Di corners[8] = {{6, 1, 1}, {6, 1, 3}, {6, 3, 1}, {9, 1, 1}, {9, 3, 1}, {6, 3, 3}, {9, 1, 3}, {9, 3, 3}};
    for (int k = 0; k < 8; ++k) {
        EXPECT_TRUE(s[k] == corners[k]) << k;
        EXPECT_EQ(t[k], 1u);
    }
    ASSERT_EQ(m->sampleTetra(s, t, a, 2), 1u);
    // x sums to -11 and z to -5, which halve to -5 and -2; rounding down would give -6 and -3.
    EXPECT_TRUE(s[0] == (Point3Di{-5, -5, -2}));
    EXPECT_EQ(m->sampleTetra(s, t, a, 3), 0u);
    // 128 equals the limit, which only a larger extent exceeds; x = 0 and x = 128 lie in different
    // cells, hence eight samples.
    EXPECT_EQ(m->sampleTetra(s, t, a, 4), 8u);
    // The tetrahedron refused at level 2 fits here: x cells are 256 units wide at level 7, so 0
    // and 129 share one.
    EXPECT_EQ(m->sampleTetra(s, t, a + 5, 3), 1u);  // one cell of the coarser level
}

TEST_F(TetraMeshTest, GridsIndexEverySampleAndFlagOverlargeTetrahedra) {
    std::vector<Point3Dd> points;
    // Adds a corner at (x, y, z) and three more at distance size along the axes, so the bounding
    // box is a cube of that size.
    auto add = [&points](double x, double y, double z, double size) {
        for (const Point3Dd& d : {Point3Dd{0, 0, 0}, Point3Dd{size, 0, 0}, Point3Dd{0, size, 0}, Point3Dd{0, 0, size}})
            points.push_back({x + d.x, y + d.y, z + d.z});
    };
    // Sizes run from 3 to 32, far below the limit of 128, so these 40 belong in grid A whether
    // they give one sample or eight.
    for (int i = 0; i < 40; ++i) add(100.0 * i, 50.0 * (i % 7), 20.0 * (i % 5), 3 + i % 30);  // level 2
    // From x = 5000 to 5400 the box spans the 256-unit cells 19 to 21, which gives the eight
    // points expected in grid B.
    add(5000, 0, 0, 400);     // grid B (level 7: up to 4096 units)
    add(9000, 0, 0, 100000);  // overlarge
    auto m = mesh(points);
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->buildGrids(2));
    const uint32_t last = m->tetraCount() - 1;
    for (uint32_t t = 0; t < last; ++t) EXPECT_EQ(m->indexed()[t], 1u) << t;
    EXPECT_EQ(m->indexed()[last], 0u);
    EXPECT_EQ(m->gridB()->pointCount, 8u);
    const std::string text = log_.text();
    EXPECT_NE(text.find("Trees created have " + std::to_string(m->gridA()->pointCount) + "/8 points (" +
                        std::to_string(m->gridA()->pointCount + 8) + " tpotal)\n"),
              std::string::npos);
    EXPECT_NE(text.find("Amount of overlarge tetrahedra 1\n"), std::string::npos);

    // Every grid point carries a tetrahedron that has it among its samples.
    for (const auto& [grid, level] : {std::pair{m->gridA(), 2u}, std::pair{m->gridB(), 7u}}) {
        ASSERT_TRUE(grid->channels[0]);
        EXPECT_EQ(grid->channels[0]->id, uint32_t(kChannelData32));
        // Decoded points and channel values share the index i, which is what lets the loop below
        // compare them.
        const std::vector<Point3Di> stored = testutil::decodeAll(*grid);
        for (uint64_t i = 0; i < stored.size(); ++i) {
            const uint32_t t = *reinterpret_cast<const uint32_t*>(grid->channels[0]->value(i));
            // Stops the test before a bad channel value is used as a tetrahedron index in
            // sampleTetra.
            ASSERT_LE(t, last);
            Point3Di s[8];
            uint32_t owner[8];
            // Must use the level the grid was built with, as another level could give different
            // samples for the same tetrahedron.
            const uint32_t n = m->sampleTetra(s, owner, level, t);
            EXPECT_TRUE(std::any_of(s, s + n, [&](const Point3Di& p) { return p == stored[i]; })) << i;
        }
    }
}

TEST_F(TetraMeshTest, GridBStaysEmptyWhenEverythingFits) {
    auto m = mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {20, 0, 0}, {21, 0, 0}, {20, 1, 0}, {20, 0, 1}});
    ASSERT_TRUE(m);
    // Cells are 512 units wide in x and y at level 8, so each tetrahedron lies in one cell and
    // gives one sample, two in all.
    m->buildGrids(8);
    EXPECT_EQ(m->gridA()->pointCount, 2u);
    EXPECT_EQ(m->gridB()->pointCount, 0u);
    EXPECT_NE(log_.text().find("Trees created have 2/0 points (2 tpotal)\n"), std::string::npos);
    EXPECT_NE(log_.text().find("Amount of overlarge tetrahedra 0\n"), std::string::npos);
}

TEST(TetraGridTest, ListsOfAFlatSampleFitAVerticalNormal) {
    // Samples on the plane z = 7: every list that holds points fits a normal along z.
    std::vector<Point3Di> samples;
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 200; ++y) samples.push_back({x * 37, y * 41, 7});
    PointCloudSummary summary{};
    summary.scaleX = summary.scaleY = summary.scaleZ = 0.001;
    // Level 0 selects the default levels 10 and 16 instead of one fixed level.
    std::unique_ptr<OctGrid> grid(buildTetraGrid(samples.data(), samples.size(), summary, 0));
    ASSERT_TRUE(grid);
    ASSERT_GT(grid->listCount, 0u);
    uint32_t fitted = 0;
    for (uint32_t i = 0; i < grid->listCount; ++i) {
        const GridC32Handle& h = grid->listHandles[i];
        // Fewer than three points do not determine a plane, so such lists are passed over.
        if (h.count() < 3) continue;
        ++fitted;
        // The + 1 demands a z component above 100 even when x and y are zero, so a null normal
        // fails.
        EXPECT_GT(std::abs(int(h.normal[2])), 100 * (std::abs(int(h.normal[0])) + std::abs(int(h.normal[1])) + 1))
            << "list " << i;
    }
    // Without this the test would pass if the loop had skipped every list.
    EXPECT_GT(fitted, 0u);
}

TEST_F(TetraMeshTest, PointsOutsideTheGridAreRefused) {
    EXPECT_FALSE(mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2e9}}));
    EXPECT_NE(log_.text().find("lies outside the grid"), std::string::npos);
    const Point3Dd p[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // The points are all in range but index 4 is one past the last, so the refusal comes from the
    // corner check.
    const uint32_t corners[4] = {0, 1, 2, 4};
    EXPECT_FALSE(TetraMesh::create(reference_, p, 4, corners, 1));
}

}  // namespace
}  // namespace kxr
