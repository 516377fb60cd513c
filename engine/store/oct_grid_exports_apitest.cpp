// The oct-grid exports as a host uses them: its own points built into a grid on
// one to 64 threads, asked for lists and order, and searched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/store/oct_grid_api_testutil.h"

using kxr::testutil::PointRaster;

namespace {

// The exports hand back eight cells per search, so the array must hold eight handles. Comparing
// raw bytes covers whole handles, not just their point counts.
bool allZero(const GridC32Handle* cells) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(cells);
    return std::all_of(bytes, bytes + 8 * sizeof(GridC32Handle), [](unsigned char b) { return b == 0; });
}

// Every point of the host's array is found at its tree position through the order index.
void expectEveryPointFound(void* grid, const PointRaster& raster) {
    // The ASSERT macros return from this helper only, so after a failure here the calling test
    // carries on and still closes its grid.
    unsigned int lists = 0, *order = nullptr;
    GridC32Handle* handles = nullptr;
    kxrGetOctGridInfo(&lists, &handles, &order, grid);
    ASSERT_GT(lists, 0u);
    ASSERT_NE(handles, nullptr);
    ASSERT_NE(order, nullptr);
    // The order index belongs to the grid and maps tree positions to host indices, so a copy is
    // sorted. If the sorted copy reads 0, 1, 2 and so on, no host index is missing or doubled by
    // the slice merges.
    std::vector<unsigned int> sorted(order, order + raster.points.size());
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
    uint64_t listed = 0;
    for (unsigned int i = 0; i < lists; ++i) listed += handles[i].count();
    EXPECT_EQ(listed, raster.points.size());
    for (Point3Di p : raster.points) {
        // Radius 0 takes the exact containsPoint path rather than a neighbour seek, so a hit means
        // this very point was located.
        GridC32Handle cells[8];
        ASSERT_GT(kxrSearchOctGridSingle(cells, &p, 0, grid), 0u) << p.x << " " << p.y;
    }
}

}  // namespace

TEST(OctGridExports, BuildsOnAnyThreadCount) {
    // 900 points do not divide evenly by 64 threads: the slices hold 14 points each and the last
    // one takes the remaining 18.
    const PointRaster raster(30, 50);
    // Up to 64 threads; no log2 count shifts past the word.
    for (unsigned log2 : {0u, 1u, 3u, 6u, 10u, 31u, 32u, 0xFFFFFFFFu}) {
        // The grid keeps a pointer to this array, so it must live until the grid is closed at the
        // end of the round.
        std::vector<Point3Di> points = raster.points;
        PointCloudSummary summary = raster.summary;
        void* grid = kxrCreateOctGrid(points.data(), &summary, 0, log2);
        ASSERT_NE(grid, nullptr) << log2;
        // The host's array is left as it was.
        EXPECT_EQ(std::memcmp(points.data(), raster.points.data(), points.size() * sizeof(Point3Di)), 0);
        expectEveryPointFound(grid, raster);
        kxrCloseOctGrid(grid);
    }
}

TEST(OctGridExports, SmallAndEmptyPointSets) {
    // With 8 threads, 3 points give slices of 0: seven threads build empty grids and the last
    // builds halves of 1 and 2 points. This drives the merge branches where one or both sides are
    // empty.
    for (unsigned n : {0u, 1u, 3u, 100u}) {
        PointRaster raster(10, 40);
        raster.points.resize(n);
        // The build reads its point count from the summary, so it has to follow the resize.
        raster.summary.count = n;
        void* grid = kxrCreateOctGrid(raster.points.data(), &raster.summary, 0, 3);
        ASSERT_NE(grid, nullptr) << n;
        // An empty set still yields a grid, but the helper insists on at least one list.
        if (n > 0) expectEveryPointFound(grid, raster);
        kxrCloseOctGrid(grid);
    }
}

TEST(OctGridExports, PointsOutsideTheGridAreRefused) {
    // The second z is 2^30, one above the largest value the grid holds.
    std::vector<Point3Di> points{{0, 0, 0}, {5, 5, 1 << 30}};
    PointCloudSummary summary{};
    summary.count = points.size();
    summary.scaleX = summary.scaleY = summary.scaleZ = 0.01;
    EXPECT_EQ(kxrCreateOctGrid(points.data(), &summary, 0, 1), nullptr);
    // The count is still 2, so a null array is refused before any point is read.
    EXPECT_EQ(kxrCreateOctGrid(nullptr, &summary, 0, 1), nullptr);
}

TEST(OctGridExports, SingleSearches) {
    PointRaster raster(20, 100);
    void* grid = kxrCreateOctGrid(raster.points.data(), &raster.summary, 0, 2);
    ASSERT_NE(grid, nullptr);
    GridC32Handle cells[8];
    // The filler shows that a search which finds nothing clears the output itself.
    std::memset(static_cast<void*>(cells), 0x77, sizeof cells);
    // Raster points lie at multiples of 100, so x = 50 falls between two columns.
    Point3Di absent{50, 50, 12};
    EXPECT_EQ(kxrSearchOctGridSingle(cells, &absent, 0, grid), 0u);
    EXPECT_TRUE(allZero(cells));

    // Index 42 in rows of 20 is column 2, row 2: the point (200, 200, 50).
    Point3Di present = raster.points[42];
    EXPECT_GT(kxrSearchOctGridSingle(cells, &present, 0, grid), 0u);
    // A radius whose level the leaves reach: the neighbour cells hold points.
    const unsigned total = kxrSearchOctGridSingle(cells, &present, 10000, grid);
    EXPECT_GT(total, 1u);
    uint64_t sum = 0;
    for (const GridC32Handle& c : cells) sum += c.count();
    EXPECT_EQ(sum, total);
    kxrCloseOctGrid(grid);
}

TEST(OctGridExports, ListSearchVisitsEveryPointOfTheList) {
    PointRaster raster(16, 100);
    void* grid = kxrCreateOctGrid(raster.points.data(), &raster.summary, 0, 1);
    ASSERT_NE(grid, nullptr);
    unsigned int lists = 0, *order = nullptr;
    GridC32Handle* handles = nullptr;
    kxrGetOctGridInfo(&lists, &handles, &order, grid);
    struct Seen {
        std::vector<int> hits;
        const Point3Di* points;
    } seen{std::vector<int>(raster.points.size()), raster.points.data()};
    // The lambda captures nothing, so it can be passed as a plain function pointer; its state
    // travels through the user argument. The index is a tree position, which order turns into the
    // host's index. Returning 1 per point with neighbours makes the summed result a count of such
    // points, 256 for this raster.
    auto callback = [](unsigned index, unsigned radius, GridC32Handle* cells, unsigned* order, void* user) {
        auto* s = static_cast<Seen*>(user);
        ++s->hits[order[index]];
        uint64_t held = 0;
        for (int i = 0; i < 8; ++i) held += cells[i].count();
        return held > 0 && radius == 10000 ? 1u : 0u;
    };
    uint64_t total = 0;
    for (unsigned int i = 0; i < lists; ++i)
        total += kxrSearchOctGridHandle(&seen, callback, 10000, &handles[i], grid);
    EXPECT_EQ(total, raster.points.size());
    // Exactly one hit each shows that the lists cover the points without overlapping.
    for (int h : seen.hits) EXPECT_EQ(h, 1);
    kxrCloseOctGrid(grid);
}

TEST(OctGridExports, NullArgumentsDoNothing) {
    kxrCloseOctGrid(nullptr);
    PointRaster raster(4, 100);
    void* grid = kxrCreateOctGrid(raster.points.data(), &raster.summary, 0, 0);
    ASSERT_NE(grid, nullptr);
    kxrGetOctGridInfo(nullptr, nullptr, nullptr, grid);
    kxrGetOctGridInfo(nullptr, nullptr, nullptr, nullptr);
    // A null output array returns 0 before the clearing of the cells would write to it.
    EXPECT_EQ(kxrSearchOctGridSingle(nullptr, &raster.points[0], 0, grid), 0u);
    EXPECT_EQ(kxrSearchOctGridHandle(nullptr, nullptr, 10, nullptr, grid), 0u);
    kxrCloseOctGrid(grid);
}

TEST(OctGridExports, FittedViewShowsEveryPoint) {
    PointRaster raster(12, 200);
    void* grid = kxrCreateOctGrid(raster.points.data(), &raster.summary, 0, 2);
    ASSERT_NE(grid, nullptr);
    ProjectionImageData view;
    kxrSetDefaultView(&view);
    view.width = 160;
    view.height = 120;
    kxrFitOctGrid(&view, grid);
    // All 144 points must project with result 1; the two outputs not needed here are passed as
    // null.
    for (Point3Di p : raster.points) {
        int left = -1, right = -1, row = -1;
        EXPECT_EQ(kxrCalculateProjection(&left, &right, &row, nullptr, nullptr, &p, &view), 1) << p.x << " " << p.y;
    }
    kxrCloseOctGrid(grid);
}
