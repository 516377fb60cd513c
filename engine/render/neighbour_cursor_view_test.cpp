// The view bounds of the neighbour cursor and the streamer's block rating, which
// both read a view record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/subtree_key.h"

namespace kxr {
namespace {

// A perspective view whose clip w is the grid z and whose columns are x / z scaled.
ProjectionImageData perspectiveView() {
    // The memset matters because the fields not set below, such as the summary offsets and the
    // view flags, must be zero for the expected values to hold.
    ProjectionImageData v;
    std::memset(&v, 0, sizeof v);
    v.width = 200;
    v.height = 100;
    v.halfWidth = 100;
    v.centreColumnLeft = v.centreColumnRight = 100;
    v.centreRow = 50;
    v.clipFront = 0;
    v.clipFar = 9e25f;
    v.noDepth = 9e25f;
    v.hostMatrix[0][0] = v.hostMatrix[1][1] = v.hostMatrix[2][2] = 1;
    v.summary.scaleX = v.summary.scaleY = v.summary.scaleZ = 1;
    return v;
}

ProjectionImageData parallelView() {
    ProjectionImageData v = perspectiveView();
    v.viewFlags = kViewParallel;
    v.zoom = 1;
    v.elevationK = 1;
    v.rotation[0][0] = v.rotation[1][1] = v.rotation[2][2] = 1;
    // A non-zero x offset makes world x differ from grid x, so a bound that ignored the offset
    // would fail; y and z keep offset 0.
    v.summary.offsetX = 1000;
    return v;
}

// The bounds of the leaf centres, walked independently of the cursor.
void leafCentres(const OctGrid& g, const GridC32Handle& cell, Point3Dd& lo, Point3Dd& hi) {
    // lo and hi accumulate over the recursion, so the caller seeds them inverted (lo huge, hi
    // hugely negative) and the first leaf replaces both.
    GridC32Handle children[8];
    g.getChildren(children, cell);
    for (const auto& c : children) {
        if (c.count() == 0) continue;
        if (!c.leaf()) {
            leafCentres(g, c, lo, hi);
            continue;
        }
        const Point3Di p = OctGrid::cellCentre(c);
        lo = {std::min(lo.x, double(p.x)), std::min(lo.y, double(p.y)), std::min(lo.z, double(p.z))};
        hi = {std::max(hi.x, double(p.x)), std::max(hi.y, double(p.y)), std::max(hi.z, double(p.z))};
    }
}

TEST(ViewBounds, ParallelViewBoundsTheLeafCentres) {
    const auto source = testutil::randomPoints(3000, 71, {5000, -4000, 100}, 2000);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(source, 9, false));
    // Keeps this test on the small side of 1000 lists, where leaf centres are expected;
    // ManyListsBoundTheListCentres asserts the other side, where list centres are.
    ASSERT_LE(g->listCount, 1000u);
    Point3Dd lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    leafCentres(*g, g->root, lo, hi);
    NeighbourCursor cur;
    cur.init(g.get());
    const ProjectionImageData view = parallelView();
    Point3Dd mn, mx;
    ASSERT_TRUE(cur.viewBounds(&view, &mn, &mx));
    // The 1000 is the view's summary.offsetX.
    EXPECT_DOUBLE_EQ(mn.x, lo.x + 1000);
    EXPECT_DOUBLE_EQ(mx.x, hi.x + 1000);
    EXPECT_DOUBLE_EQ(mn.y, lo.y);
    EXPECT_DOUBLE_EQ(mx.z, hi.z);
}

TEST(ViewBounds, ManyListsBoundTheListCentres) {
    // The points centre on z = 33554432, so even a spread of 16777216 to either side leaves every
    // z positive, in front of the camera.
    const auto source = testutil::randomPoints(60000, 72, {0, 0, 1 << 25}, 1 << 24);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(source, 12, false));
    ASSERT_GT(g->listCount, 1000u);
    const ProjectionImageData view = perspectiveView();
    double loZ = 1e300, hiZ = -1e300;
    for (uint32_t i = 0; i < g->listCount; ++i) {
        GridC32Handle h;
        g->cellFromList(&h, g->lists[i]);
        // Lists of up to three points do not count towards the expected bounds, except list 0,
        // which counts whatever its size.
        if (h.count() <= 3 && i > 0) continue;
        const double z = OctGrid::cellCentre(h).z;
        loZ = std::min(loZ, z);
        hiZ = std::max(hiZ, z);
    }
    NeighbourCursor cur;
    cur.init(g.get());
    Point3Dd mn, mx;
    ASSERT_TRUE(cur.viewBounds(&view, &mn, &mx));
    EXPECT_DOUBLE_EQ(mn.z, loZ);
    EXPECT_DOUBLE_EQ(mx.z, hiZ);
    // x is only checked for a non-empty range; the exact comparison is made on z, the view's depth
    // axis.
    EXPECT_LT(mn.x, mx.x);
}

TEST(ViewBounds, NothingInFrontOfTheCameraReportsNoBounds) {
    // With z near -1048576 and clip w equal to z, every point lies behind the camera.
    const auto source = testutil::randomPoints(2000, 73, {0, 0, -(1 << 20)}, 1000);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(source, 9, false));
    NeighbourCursor cur;
    cur.init(g.get());
    const ProjectionImageData view = perspectiveView();
    // Values other than zero show that a failed call still overwrites both outputs with zeros.
    Point3Dd mn{123, 123, 123}, mx{456, 456, 456};
    EXPECT_FALSE(cur.viewBounds(&view, &mn, &mx));
    EXPECT_EQ(mn.x, 0.0);
    EXPECT_EQ(mx.z, 0.0);
    for (bool unset : cur.boundsUnset) EXPECT_TRUE(unset);
}

TEST(ProjectedPriority, RatesOnlyTheRatedLevelAndFavoursNearCells) {
    const ProjectionImageData view = perspectiveView();
    ProjectedPriority near;
    near.view = &view;
    near.viewPoint = {0, 0, 1000};
    near.ratedLevel = 6;
    // Copied before the first rating, so both start with the same view, view point and rated level
    // and with untouched counters.
    ProjectedPriority far = near;
    projectedPriority(near, {0, 0, 1000}, 6);  // at the view point: d = 0
    projectedPriority(near, {0, 0, 1000}, 7);  // another level: counted, not rated
    // x and y are 0 here too, so this cell also projects to the frame centre and only its distance
    // of 899000 from the view point sets it apart.
    projectedPriority(far, {0, 0, 900000}, 6);
    EXPECT_EQ(near.visited[6], 1u);
    EXPECT_EQ(near.visited[7], 1u);
    EXPECT_EQ(near.rated[6], 1u);
    EXPECT_EQ(near.rated[7], 0u);
    EXPECT_EQ(near.priority[7], 0.0);
    EXPECT_GT(near.priority[6], far.priority[6]);
    // At the view point D = 0.01 and W = 8192 + (3t)^2 with t = 2^8; the centre
    // projects to the frame centre, so v = 0.
    const double w = 8192 + (3 * 256.0) * (3 * 256.0);
    // w is 8192 + 768 * 768 = 598016, so the expected priority is 59801600 squared, about
    // 3.576e15.
    EXPECT_DOUBLE_EQ(near.priority[6], (w / 0.01) * (w / 0.01));
}

}  // namespace
}  // namespace kxr
