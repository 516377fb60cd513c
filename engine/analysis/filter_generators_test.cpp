#include "engine/analysis/filter_generators.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/analysis/generation_testutil.h"

namespace kxr {
namespace {

using testutil::attachChannel;
using testutil::preparedBlock;
using testutil::runAllLists;

uint16_t intensityOf(const PointChannel& c, uint64_t i) {
    uint16_t v;
    std::memcpy(&v, c.value(i), 2);
    return v;
}

}  // namespace

// Isolated points keep their own value through the 256-wide fine window around
// the coarse median: 800 stays, 900 and 1000 both become 895. (A lone 65535 lies
// past its window, 65152 to 65407, and so becomes 65407.)
TEST(FilteredIntensity, APointAloneIsFilteredThroughItsWindow) {
    const struct {
        uint16_t in, out;
    } cases[] = {{800, 800}, {900, 895}, {1000, 895}, {65535, 65407}, {5, 5}};
    std::vector<Point3Di> points;
    for (size_t k = 0; k < std::size(cases); ++k) points.push_back({int32_t(k) * 100000, 0, 0});
    auto block = preparedBlock(points, kChannelFilteredIntensity, 0.01);
    ASSERT_TRUE(block);
    attachChannel(*block, 0, kChannelIntensity, [&](uint8_t* v, Point3Di p) {
        std::memcpy(v, &cases[p.x / 100000].in, 2);
    });
    runAllLists(*block, kChannelFilteredIntensity, 0.5f, 2);
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        const auto& c = cases[block->gridPoints[i].x / 100000];
        EXPECT_EQ(intensityOf(*block->channels[3], i), c.out) << c.in;
    }
}

// A neighbourhood of many equal values and one outlier keeps the common value; the
// radius grows as the density byte falls (density 0 counts as 1).
TEST(FilteredIntensity, NeighboursAreFilteredWithinTheDensityRadius) {
    std::vector<Point3Di> points;
    for (int i = 0; i < 9; ++i) points.push_back({i * 10, 0, 0});
    auto block = preparedBlock(points, kChannelFilteredIntensity, 0.01);
    ASSERT_TRUE(block);
    attachChannel(*block, 0, kChannelIntensity, [](uint8_t* v, Point3Di p) {
        const uint16_t x = p.x == 40 ? 3000 : 2000;
        std::memcpy(v, &x, 2);
    });
    // Density 255: radius floor(31.748 / 255 x 0.25 / 0.01) = 3 grid units, alone.
    attachChannel(*block, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 255; });
    runAllLists(*block, kChannelFilteredIntensity, 0.5f, 1);
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        if (block->gridPoints[i].x == 40) {
            EXPECT_NE(intensityOf(*block->channels[3], i), 2000);
        }
    }
    // Density 0: radius 793 grid units, all nine points: the outlier joins the others.
    // Median 208.5 in the window from 1792 (the value sits in the middle of its bin),
    // mean 213.2: 2002.
    attachChannel(*block, 1, kChannelDensity, [](uint8_t* v, Point3Di) { v[0] = 0; });
    runAllLists(*block, kChannelFilteredIntensity, 0.5f, 1);
    for (uint64_t i = 0; i < block->pointCount; ++i) EXPECT_EQ(intensityOf(*block->channels[3], i), 2002) << i;
}

// Two points of 65535: the window starts at 65280 and the blend, 65535.25, is limited.
TEST(FilteredIntensity, TheTopOfTheRangeIsLimited) {
    auto block = preparedBlock({{0, 0, 0}, {1, 0, 0}}, kChannelFilteredIntensity, 0.01);
    ASSERT_TRUE(block);
    attachChannel(*block, 0, kChannelIntensity, [](uint8_t* v, Point3Di) { v[0] = v[1] = 0xFF; });
    runAllLists(*block, kChannelFilteredIntensity, 0.5f, 1);
    for (uint64_t i = 0; i < 2; ++i) EXPECT_EQ(intensityOf(*block->channels[3], i), 65535);
}

TEST(FilteredRgb, BlendsMedianAndMeanPerChannel) {
    std::vector<Point3Di> points;
    for (int i = 0; i < 10; ++i) points.push_back({i * 5, 0, 0});
    auto block = preparedBlock(points, kChannelFilteredRgb, 0.01);
    ASSERT_TRUE(block);
    // Red: all 100. Green: two equal groups 0 and 200. Blue: 50 with one 250.
    attachChannel(*block, 0, kChannelRgb, [](uint8_t* v, Point3Di p) {
        v[0] = 100;
        v[1] = p.x < 25 ? 0 : 200;
        v[2] = p.x == 45 ? 250 : 50;
    });
    runAllLists(*block, kChannelFilteredRgb, 0.5f, 1);
    for (uint64_t i = 0; i < block->pointCount; ++i) {
        const uint8_t* v = block->channels[3]->value(i);
        EXPECT_EQ(v[0], 100);
        // Median at the boundary bin (1), mean 100: l = sqrt(99 / 256) / 2 leans to the median.
        float mean, median;
        uint32_t bins[256] = {};
        bins[0] = 5, bins[200] = 5;
        histogramMedianMeanRgb(&mean, &median, bins, 10);
        EXPECT_FLOAT_EQ(median, 1.0f);
        EXPECT_FLOAT_EQ(mean, 100.0f);
        const float l = std::sqrt(99.0f / 256) / 2;
        EXPECT_EQ(v[1], uint8_t(std::floor((0.5f + l) * median + (0.5f - l) * mean + 0.5f)));
        EXPECT_LT(v[1], 50);
        EXPECT_GE(v[2], 50);
        EXPECT_LT(v[2], 80);
    }
}

TEST(HistogramMedian, EmptyMedianBinIsReported) {
    uint32_t none[256] = {};
    float mean = -1, median = -1;
    plat::LogCapture log;
    histogramMedianMean(&mean, &median, none, 0);
    EXPECT_EQ(median, 1.0f);
    EXPECT_EQ(mean, 0.0f);
    EXPECT_EQ(log.text(), "Zero delta\n");
    log.clear();
    histogramMedianMeanRgb(&mean, &median, none, 0);
    EXPECT_EQ(log.text(), "");
}

}  // namespace kxr
