// View fit, project search and the project statistics on converted lattice
// projects, with 1 and 3 render workers.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <memory>
#include <set>
#include <tuple>

#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/base/projection.h"
#include "engine/render/view_fit.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/project_file.h"
#include "engine/render/project_load_testutil.h"

namespace kxr {
namespace {

class ProjectServices : public testutil::ProjectFixture {
protected:
    // Two lattice blocks side by side: 20 x 15 x 4 points one world unit apart,
    // the second 30 units further in x.
    void loadLattice() {
        blocks_ = {testutil::latticeLasBlock(0, 0, 0, 20, 15, 4, 100),
                   testutil::latticeLasBlock(3000, 0, 0, 20, 15, 4, 100)};
        convertAndLoad(testutil::writeLatticeProject(dir_, "grid", blocks_));
        ProjectionImageData view = testutil::fittedView(true);
        streamer().setView(&view);
        testutil::waitForLoadedBlocks(streamer(), 2);
        kxrSetBlockLoaderEnable(false);
        points_ = testutil::worldPoints(blocks_);
    }

    // Points within radius of centre as the search defines it: in grid units of
    // the store, with the centre truncated to the grid.
    uint32_t bruteForceCount(const Point3Dd& centre, float radius) const {
        const PointCloudSummary& f = engine().projectTree.load()->summary;
        const double g[3] = {std::trunc((centre.x - f.offsetX) / f.scaleX), std::trunc((centre.y - f.offsetY) / f.scaleY),
                             std::trunc((centre.z - f.offsetZ) / f.scaleZ)};
        const double r = double(radius) / f.scaleX;
        uint32_t n = 0;
        for (const Point3Dd& p : points_) {
            const double d[3] = {std::round((p.x - f.offsetX) / f.scaleX) - g[0],
                                 std::round((p.y - f.offsetY) / f.scaleY) - g[1],
                                 std::round((p.z - f.offsetZ) / f.scaleZ) - g[2]};
            if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= r * r) ++n;
        }
        return n;
    }

    std::vector<testutil::LasTestFile> blocks_;
    std::vector<Point3Dd> points_;
};

TEST_P(ProjectServices, SearchEqualsABruteForceCount) {
    loadLattice();
    const Point3Dd first = points_.front();
    struct Case {
        Point3Dd centre;
        float radius;
    };
    const Case cases[] = {
        {first, 0.001f},                                   // below a grid unit: the point itself
        {{first.x + 5, first.y + 5, first.z + 1}, 0.001f},  // a lattice point inside
        {{first.x + 5.5, first.y + 5, first.z}, 0.001f},    // between points: none
        {{first.x + 5, first.y + 7, first.z + 1}, 2.5f},
        {{first.x + 19, first.y + 7, first.z + 1}, 6.0f},   // near the first block's edge
        {{first.x + 25, first.y + 7, first.z + 1}, 8.0f},   // across the gap into both blocks
        {{first.x + 25, first.y + 7, first.z}, 1000.0f},    // every point
        {{first.x - 500, first.y, first.z}, 3.0f},          // far outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.centre.x << " " << c.centre.y << " " << c.centre.z << " r " << c.radius);
        const uint32_t expected = bruteForceCount(c.centre, c.radius);
        const uint32_t room = uint32_t(points_.size());
        std::vector<Point3Dd> out(room);
        std::vector<uint32_t> values(room, 0xDEADu);
        Point3Dd centre = c.centre;
        ProjectionImageData view = testutil::fittedView(true);
        const uint32_t n = kxrSearchProject(out.data(), values.data(), room, &centre, c.radius, nullptr, &view);
        EXPECT_EQ(n, expected);
        std::set<std::tuple<double, double, double>> seen;
        for (uint32_t i = 0; i < n; ++i) {
            const double d = std::hypot(out[i].x - c.centre.x, out[i].y - c.centre.y, out[i].z - c.centre.z);
            EXPECT_LE(d, c.radius + 0.02) << i;
            EXPECT_TRUE(seen.insert({out[i].x, out[i].y, out[i].z}).second) << "point returned twice";
        }
    }
}

TEST_P(ProjectServices, MoreHitsThanRoomGiveExactlyTheRoomAndTouchNothingBeyond) {
    loadLattice();
    Point3Dd centre = points_.front();
    centre.x += 10;
    ASSERT_GT(bruteForceCount(centre, 5.0f), 50u);
    for (uint32_t room : {1u, 2u, 7u, 50u}) {
        SCOPED_TRACE(room);
        // The caller's arrays hold room entries and a guard: staging is the engine's.
        std::vector<Point3Dd> out(room + 1, Point3Dd{-1, -1, -1});
        std::vector<uint32_t> values(room + 1, 0xDEADu);
        const uint32_t n = kxrSearchProject(out.data(), values.data(), room, &centre, 5.0f, nullptr, nullptr);
        EXPECT_EQ(n, room);
        EXPECT_EQ(out[room].x, -1);
        EXPECT_EQ(values[room], 0xDEADu);
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_LE(std::hypot(out[i].x - centre.x, out[i].y - centre.y, out[i].z - centre.z), 5.02);
    }
}

TEST_P(ProjectServices, SearchWithoutAProjectOrRoomFindsNothing) {
    Point3Dd centre{0, 0, 0};
    Point3Dd out[4];
    EXPECT_EQ(kxrSearchProject(out, nullptr, 4, &centre, 10.0f, nullptr, nullptr), 0u);
    loadLattice();
    centre = points_.front();
    EXPECT_EQ(kxrSearchProject(out, nullptr, 0, &centre, 10.0f, nullptr, nullptr), 0u);
    EXPECT_EQ(kxrSearchProject(out, nullptr, 4, nullptr, 10.0f, nullptr, nullptr), 0u);
}

TEST_P(ProjectServices, FitViewPutsEveryPointInsideTheFrame) {
    loadLattice();
    for (bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "perspective");
        ProjectionImageData view = testutil::topView(parallel);
        // Start far away and off to the side.
        view.cameraN += 5000;
        view.cameraE -= 3000;
        view.cameraZ += 700;
        view.zoom = parallel ? 0.0001f : 1.0f;
        kxrSetMatrixAndPLD(&view);
        kxrFitView(&view);
        kxrSetMatrixAndPLD(&view);
        EXPECT_EQ(view.viewFlags & kViewParallel, parallel ? kViewParallel : 0u);
        if (!parallel) {
            EXPECT_EQ(view.zoom, 1.0f);
        }
        int outside = 0;
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        for (const Point3Dd& p : points_) {
            double l, r, row, depth, size;
            if (projectWorldPointD(&l, &r, &row, &depth, &size, glm::dvec3(p.x, p.y, p.z), view) != 1) ++outside;
            lo[0] = std::min(lo[0], l), hi[0] = std::max(hi[0], l);
            lo[1] = std::min(lo[1], row), hi[1] = std::max(hi[1], row);
        }
        EXPECT_EQ(outside, 0);
        // And the points fill the frame across or up, not a speck in its middle.
        EXPECT_TRUE(hi[0] - lo[0] > view.width / 3.0 || hi[1] - lo[1] > view.height / 3.0)
            << hi[0] - lo[0] << " x " << hi[1] - lo[1];
    }
}

// A leaf cell may reach far beyond its few points (and a cell on one side of the
// grid's zero holds the points there): the fit frames the points themselves, with
// the fit's margin, centred, whatever box the file's header gives.
TEST_P(ProjectServices, FitViewFramesThePointsNotTheirCells) {
    const struct {
        const char* name;
        testutil::LasTestFile block;
    } clouds[] = {
        {"nine points in one leaf", testutil::latticeLasBlock(-150, -100, 0, 3, 3, 1, 150)},
        {"a strip across the grid's zero", testutil::latticeLasBlock(1000, -500, 0, 40, 8, 1, 250)},
    };
    for (const auto& cloud : clouds) {
        SCOPED_TRACE(cloud.name);
        testutil::LasTestFile block = cloud.block;
        // A header box that is not the points'.
        block.minimum[0] -= 500, block.maximum[0] += 2000, block.maximum[1] += 3000;
        blocks_ = {block};
        convertAndLoad(testutil::writeLatticeProject(dir_, cloud.name[0] == 'n' ? "nine" : "strip", blocks_));
        points_ = testutil::worldPoints(blocks_);
        for (bool parallel : {true, false}) {
            SCOPED_TRACE(parallel ? "parallel" : "perspective");
            ProjectionImageData view = testutil::topView(parallel);
            view.zoom = parallel ? 0.0001f : 1.0f;
            kxrSetMatrixAndPLD(&view);
            kxrFitView(&view);
            kxrSetMatrixAndPLD(&view);
            double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
            for (const Point3Dd& p : points_) {
                double l, r, row, depth, size;
                EXPECT_EQ(projectWorldPointD(&l, &r, &row, &depth, &size, glm::dvec3(p.x, p.y, p.z), view), 1);
                lo[0] = std::min(lo[0], l), hi[0] = std::max(hi[0], l);
                lo[1] = std::min(lo[1], row), hi[1] = std::max(hi[1], row);
            }
            // Across or up the points span the frame less its margin.
            EXPECT_TRUE(hi[0] - lo[0] > 0.85 * view.width || hi[1] - lo[1] > 0.85 * view.height)
                << hi[0] - lo[0] << " x " << hi[1] - lo[1];
            EXPECT_NEAR((lo[0] + hi[0]) / 2, view.width / 2.0, 0.02 * view.width);
            EXPECT_NEAR((lo[1] + hi[1]) / 2, view.height / 2.0, 0.02 * view.height);
        }
    }
}

TEST_P(ProjectServices, FitViewRefusesWithoutAProject) {
    ProjectionImageData view = testutil::topView(true);
    const ProjectionImageData before = view;
    kxrFitView(&view);
    EXPECT_EQ(view.cameraN, before.cameraN);
    EXPECT_EQ(view.zoom, before.zoom);
}

TEST_P(ProjectServices, VolumeIsEstimatedAtLoadAndDensityOfAnEmptyLevelIsZero) {
    EXPECT_EQ(kxrGetVolume(0), 1.0);
    EXPECT_EQ(kxrGetPointDensityStatistics(0), 1.0);
    loadLattice();
    const double spacing = kxrGetVolume(0);
    EXPECT_GT(spacing, 0.0);
    EXPECT_EQ(engine().project->pointSpacing, float(spacing));
    EXPECT_EQ(kxrGetVolume(0), spacing);
    const double density = kxrGetPointDensityStatistics(0);
    EXPECT_TRUE(std::isfinite(density));
    EXPECT_GT(density, 0.0);

    // Half the points at a level with no cells counted: no density, not NaN. The
    // export answers what was estimated when the tree was loaded.
    OctGrid& tree = *engine().projectTree.load();
    std::fill(std::begin(tree.levelFraction), std::end(tree.levelFraction), 0.0);
    std::fill(std::begin(tree.levelLeafCount), std::end(tree.levelLeafCount), 0);
    std::fill(std::begin(tree.levelSpacingVolume), std::end(tree.levelSpacingVolume), 0.0);
    tree.levelFraction[5] = 0.6;
    EXPECT_EQ(tree.estimatePointDensity(), 0.0);
    EXPECT_EQ(kxrGetPointDensityStatistics(0), density);
}

INSTANTIATE_TEST_SUITE_P(Workers, ProjectServices, testing::Values(1, 3));

// A tree of one point has no extent: the fit keeps the zoom and, in perspective,
// the distance along the view axis (a top view: the camera's height).
TEST(FitViewToTree, ASinglePointKeepsZoomAndDistance) {
    plat::LogCapture quiet;
    std::unique_ptr<OctGrid> tree(testutil::buildPacked({{1000, 2000, 300}}, 0, true));
    ASSERT_TRUE(tree);
    const Point3Dd point = tree->toWorld({1000, 2000, 300});
    for (bool parallel : {true, false}) {
        SCOPED_TRACE(parallel ? "parallel" : "perspective");
        ProjectionImageData view = testutil::topView(parallel);
        view.summary = tree->summary;
        view.cameraN = point.x + 40;
        view.cameraE = point.y - 30;
        view.cameraZ = point.z + 250;
        view.zoom = 0.5f;
        kxrSetMatrixAndPLD(&view);
        fitViewToTree(&view, tree.get());
        EXPECT_EQ(view.zoom, 0.5f);
        EXPECT_TRUE(std::isfinite(view.cameraN) && std::isfinite(view.cameraE) && std::isfinite(view.cameraZ));
        double l, r, row, depth, size;
        EXPECT_EQ(projectWorldPointD(&l, &r, &row, &depth, &size, glm::dvec3(point.x, point.y, point.z), view), 1);
    }
}

}  // namespace
}  // namespace kxr
