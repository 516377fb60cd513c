#include <gtest/gtest.h>

#include <string>

#include "engine/store/kxreng_octree.h"
#include "engine/store/oct_grid_api_testutil.h"
#include "platform/log.h"

using kxr::testutil::PointRaster;

// 2^log2Threads threads, at most 64: counts of 6 and more, up to the whole word,
// give 64 (a shift by 32 or more would be undefined).
TEST(OctGridBuild, ThreadCountIsCappedAt64) {
    const PointRaster raster(10, 50);
    const struct {
        unsigned log2;
        int threads;
    } cases[] = {{0, 1}, {3, 8}, {6, 64}, {10, 64}, {31, 64}, {32, 64}, {0xFFFFFFFFu, 64}};
    for (const auto& c : cases) {
        PointRaster copy = raster;
        plat::LogCapture log;
        void* grid = kxrCreateOctGrid(copy.points.data(), &copy.summary, 0, c.log2);
        ASSERT_NE(grid, nullptr);
        EXPECT_NE(log.text().find("Using " + std::to_string(c.threads) + " threads for sorting 100 points\n"),
                  std::string::npos)
            << log.text();
        // A single build thread makes no merge pass.
        EXPECT_EQ(log.text().find(":") != std::string::npos, c.threads > 1);
        kxrCloseOctGrid(grid);
    }
}
