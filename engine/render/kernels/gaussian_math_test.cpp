// The Gaussian-splat arithmetic on the CPU, the tile start kernels on the
// simulated device, and the simulated device's scan and sort.
#include "engine/render/kernels/gaussian_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/render/kernels/gaussian_launchers.h"
#include "engine/render/kernels/gaussian_records.h"
#include "engine/render/kernels/render_kernels.h"
#include "engine/render/kernels/sim_cub.h"

namespace kxr::gs {
namespace {

TEST(GaussianMath, FootprintRadiusIsThreeSigmaOfTheLargerAxis) {
    // Axes of variance 9 and 4: radius ceil(3 x 3), conic the inverse.
    Conic k;
    float r = 0;
    ASSERT_TRUE(footprint(9.0f, 0.0f, 4.0f, &k, &r));
    EXPECT_EQ(r, 9.0f);
    EXPECT_FLOAT_EQ(k.a, 4.0f / 36.0f);
    EXPECT_FLOAT_EQ(k.b, 0.0f);
    EXPECT_FLOAT_EQ(k.c, 9.0f / 36.0f);
    // A round footprint still takes sqrt(0.1) of spread: variance 1 gives ceil(3 x sqrt(1.316)).
    ASSERT_TRUE(footprint(1.0f, 0.0f, 1.0f, &k, &r));
    EXPECT_EQ(r, 4.0f);
    // det 0: no footprint.
    EXPECT_FALSE(footprint(1.0f, 1.0f, 1.0f, &k, &r));
    EXPECT_FALSE(footprint(0.0f, 0.0f, 5.0f, &k, &r));
}

TEST(GaussianMath, ScreenCovarianceOfAPerspectiveEye) {
    float m[16] = {};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    m[14] = 0.0f;
    const float cov[6] = {1, 0, 0, 1, 0, 1};
    const Projection2D view{false, 1.0f, 100.0f, 50.0f};
    float a, b, c;
    // In the eye's plane: none.
    const float inPlane[3] = {1.0f, 0.0f, 0.0f};
    EXPECT_FALSE(screenCovariance(cov, m, inPlane, view, &a, &b, &c));
    // On the axis at depth 10 (t.z = 10): J = f / t.z = 50 / 10 per unit, plus the 0.3 blur.
    const float onAxis[3] = {0.0f, 0.0f, -10.0f};
    ASSERT_TRUE(screenCovariance(cov, m, onAxis, view, &a, &b, &c));
    EXPECT_NEAR(a, 25.3f, 1e-4f);
    EXPECT_NEAR(b, 0.0f, 1e-4f);
    EXPECT_NEAR(c, 25.3f, 1e-4f);
    // Parallel views scale by half the height whatever the depth.
    const Projection2D parallel{true, 1.0f, 100.0f, 50.0f};
    ASSERT_TRUE(screenCovariance(cov, m, inPlane, parallel, &a, &b, &c));
    EXPECT_NEAR(a, 2501.3f, 1e-2f);
}

TEST(GaussianMath, CovarianceOfAQuaternionAndScales) {
    const int8_t identity[4] = {127, 0, 0, 0};
    const float scale[3] = {1.0f, 2.0f, 3.0f};
    float out[6];
    covariance(identity, scale, out);
    const float diagonal[6] = {1, 0, 0, 4, 0, 9};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(out[k], diagonal[k], 1e-5f) << k;
    // A quarter turn about z swaps the x and y variances; a zero quaternion is no turn.
    const int8_t quarter[4] = {90, 0, 0, 90};
    covariance(quarter, scale, out);
    EXPECT_NEAR(out[0], 4.0f, 1e-3f);
    EXPECT_NEAR(out[3], 1.0f, 1e-3f);
    const int8_t zero[4] = {0, 0, 0, 0};
    covariance(zero, scale, out);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(out[k], diagonal[k], 1e-5f) << k;
}

// A record's stored scale is the logarithm of its size in world units. Those of the
// Surfels as Gaussians are that size at the default point size and follow the view's
// point size + 1 (in the kernel's terms); the other channels' ignore the point size.
TEST(GaussianMath, RecordScalesAreWorldSizes) {
    const float half = std::log(0.5f);
    const float defaultSize = rules::framePointSize(100.0f, 25, true, 0.0f);
    EXPECT_FLOAT_EQ(defaultSize + 1.0f, kDefaultSplatSize);
    EXPECT_FLOAT_EQ(recordScale(half, 25, defaultSize), 0.5f);
    const float twice = rules::framePointSize(200.0f, 25, true, 0.0f);
    EXPECT_FLOAT_EQ(recordScale(half, 25, twice), 0.5f * (twice + 1.0f) / kDefaultSplatSize);
    EXPECT_LT(recordScale(half, 25, 0.0f), 0.5f);
    for (const int channel : {26, 49, 50, 51}) EXPECT_FLOAT_EQ(recordScale(half, channel, twice), 0.5f) << channel;
    EXPECT_EQ(recordScale(-INFINITY, 25, defaultSize), 0.0f);  // no size: a dot
}

TEST(GaussianMath, HalfFloats) {
    EXPECT_EQ(halfToFloat(0x3C00), 1.0f);
    EXPECT_EQ(halfToFloat(0xC000), -2.0f);
    EXPECT_EQ(halfToFloat(0x0000), 0.0f);
    EXPECT_EQ(halfToFloat(0x3555), 0.333251953125f);
    EXPECT_EQ(halfToFloat(0x0001), std::ldexp(1.0f, -24));  // subnormal
    EXPECT_TRUE(std::isinf(halfToFloat(0x7C00)));
}

TEST(GaussianMath, ColourKeepsPureColoursAndMarksTheFocusClass) {
    const GaussianColourView plain{0.0f, 0.0f, 0, 0};
    EXPECT_EQ(gaussianColour(255, 0, 0, 200, 0x00FF00, 3, plain), 0xC8FF0000u);
    EXPECT_EQ(gaussianColour(0, 0, 255, 7, 0x00FF00, 3, plain), 0x070000FFu);
    // A full mix takes the class colour's hue at the record's value.
    const GaussianColourView mixed{0.0f, 1.0f, 0, 0};
    const uint32_t green = gaussianColour(255, 0, 0, 255, 0x00FF00, 3, mixed);
    EXPECT_EQ(green >> 8 & 255u, 255u);
    EXPECT_LE(green >> 16 & 255u, 5u);
    EXPECT_EQ(green & 255u, 0u);
    // The focus class is orange (hue 45, full saturation); class 0 never is.
    const GaussianColourView focus{0.0f, 0.0f, 0, 3};
    const uint32_t c = gaussianColour(0, 0, 255, 255, 0x00FF00, 3, focus);
    EXPECT_EQ(c >> 16 & 255u, 255u);
    EXPECT_GT(c >> 8 & 255u, 150u);
    EXPECT_EQ(c & 255u, 0u);
    EXPECT_EQ(gaussianColour(0, 0, 255, 255, 0x00FF00, 0, GaussianColourView{0.0f, 0.0f, 0, 0}), 0xFF0000FFu);
    // Saturation -1000 leaves grey at the colour's value.
    EXPECT_EQ(gaussianColour(255, 0, 0, 255, 0, 0, GaussianColourView{0.0f, 0.0f, -1000, 0}), 0xFFFFFFFFu);
}

TEST(GaussianMath, CentreWordsInQuarterPixels) {
    const uint32_t w = centreWord(10.3f, 7.9f);
    EXPECT_EQ(w, (41u << 16) | 31u);
    EXPECT_EQ(centreX(w), 10.25f);
    EXPECT_EQ(centreY(w), 7.75f);
}

TEST(GaussianMath, TileBoxesClampToTheFrame) {
    const TileBox inside = tileBox(30.0f, 30.0f, 9.0f, 10, 10);
    EXPECT_EQ(inside.x0, 0);
    EXPECT_EQ(inside.x1, 2);  // (30 + 9 + 23) / 24
    EXPECT_EQ(inside.area(), 4);
    const TileBox beyond = tileBox(500.0f, 30.0f, 9.0f, 10, 10);
    EXPECT_EQ(beyond.area(), 0);  // right of the last tile
}

// A Gaussian of variance 100 in x and y centred at (30, 30), in tile (1, 1).
TEST(GaussianMath, TheReachTestSamplesTheNearestTileEdge) {
    const Conic k{0.01f, 0.0f, 0.01f};
    const float L = reachThreshold(255);
    struct Case {
        int tx, ty, spacing;
        bool reached;
    } cases[] = {
        {1, 1, 2, true},    // holds the centre
        {2, 1, 2, true},    // edge 18 pixels away: alpha 0.16
        {0, 0, 2, true},    // the corner tile, 7 pixels away on both axes
        {3, 1, 2, false},   // edge 42 pixels away: alpha 0.00015
        {2, 1, 25, false},  // no samples at a spacing beyond the tile
        {2, 1, 16, true},   // a single sample on the nearest column still reaches it
    };
    for (const Case& c : cases)
        EXPECT_EQ(reachesTile(30.0f, 30.0f, k, L, c.tx, c.ty, c.spacing), c.reached) << c.tx << "," << c.ty << " @" << c.spacing;
    // Opacity 0 reaches only the tile that holds the centre.
    const float never = reachThreshold(0);
    EXPECT_TRUE(reachesTile(30.0f, 30.0f, k, never, 1, 1, 2));
    EXPECT_FALSE(reachesTile(30.0f, 30.0f, k, never, 2, 1, 2));
    EXPECT_EQ(reachedTiles(tileBox(30.0f, 30.0f, 30.0f, 10, 10), 30.0f, 30.0f, k, never, 2), 1u);
    EXPECT_EQ(reachedTiles(tileBox(30.0f, 30.0f, 30.0f, 10, 10), 30.0f, 30.0f, k, L, 2), 9u);
}

TEST(GaussianMath, BlendingStopsAtASaturatedPixel) {
    EXPECT_EQ(blendAlpha(255, 0.5f), 0.0f);            // above the peak: skipped
    EXPECT_FLOAT_EQ(blendAlpha(255, 0.0f), 0.99f);     // capped
    EXPECT_EQ(blendAlpha(255, -6.0f), 0.0f);           // below 1/255
    EXPECT_NEAR(blendAlpha(51, 0.0f), 0.2f, 1e-6f);
    Blend b;
    EXPECT_TRUE(b.add(0.99f, 0xFF0000u, -5.0f));  // red, T 0.01
    EXPECT_TRUE(b.add(0.9f, 0x00FF00u, -6.0f));   // green, T 0.001
    EXPECT_FALSE(b.add(0.95f, 0x0000FFu, -7.0f)); // would leave T 0.00005: done, not added
    EXPECT_TRUE(b.done);
    // The background shows through by the remaining T.
    EXPECT_EQ(b.over(0xFFFFFF), 0xFF000000u | 252u << 16 | 2u << 8 | 0u);
    EXPECT_NEAR(b.depth / b.weight, (-5.0f * 0.99f - 6.0f * 0.009f) / 0.999f, 1e-4f);
}

TEST(GaussianMath, ThinningStrideUsesTheListSize) {
    EXPECT_NEAR(thinningStride(1.0f, 500.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(thinningStride(2.0f, 250.0f), 8.0f, 1e-5f);
    EXPECT_GT(thinningStride(1.0f, 0.0f), 1e8f);
}

// The tile start table of sorted pairs, built by countSplatsPerBlock and
// filterSplatsPerBlock on the simulated device.
std::vector<uint32_t> tileStarts(const std::vector<uint32_t>& pairTiles, uint32_t tiles) {
    std::vector<uint64_t> keys;
    for (size_t i = 0; i < pairTiles.size(); ++i) keys.push_back(pairKey(pairTiles[i], -float(i + 1)));
    std::vector<uint32_t> entries(tiles + 1, 0);
    GaussianRenderMemory record{};
    record.pairs = uint32_t(keys.size());
    record.tilesX = tiles;
    record.tilesY = 1;
    record.keysOut = uint64_t(uintptr_t(keys.data()));
    record.tileStarts = uint64_t(uintptr_t(entries.data()));
    std::memcpy(const_cast<void*>(kxr_sim::symbolHandle(KernelSymbol::GaussianRecord)), &record, sizeof record);
    EXPECT_EQ(kxr_sim::launchCountSplatsPerBlock(record.pairs), 0);
    EXPECT_EQ(kxr_sim::launchFilterSplatsPerBlock(tiles), 0);
    return entries;
}

TEST(GaussianTiles, EveryTileGetsItsRunOfTheSortedPairs) {
    EXPECT_EQ(tileStarts({2, 2, 5}, 6), (std::vector<uint32_t>{0, 0, 0, 2, 2, 2, 3}));
    // Empty first tiles: the first non-empty tile's run still starts at pair 0.
    EXPECT_EQ(tileStarts({3, 3}, 6), (std::vector<uint32_t>{0, 0, 0, 0, 2, 2, 2}));
    EXPECT_EQ(tileStarts({0, 1, 1, 1, 4}, 5), (std::vector<uint32_t>{0, 1, 4, 4, 4, 5}));
    EXPECT_EQ(tileStarts({4}, 5), (std::vector<uint32_t>{0, 0, 0, 0, 0, 1}));
}

TEST(SimulatedCub, ScanSizesItsScratchThenSums) {
    std::vector<uint32_t> in = {3, 0, 2, 5}, out(4, 0);
    size_t bytes = 0;
    EXPECT_EQ(kxr_sim::cub::DeviceScan::InclusiveSum(nullptr, bytes, in.data(), out.data(), 4), 0);
    EXPECT_EQ(bytes, kxr_sim::cub::DeviceScan::scratchBytes(4));
    EXPECT_EQ(out, (std::vector<uint32_t>(4, 0)));  // the dry run writes nothing
    std::vector<unsigned char> scratch(bytes);
    size_t small = bytes - 1;
    EXPECT_NE(kxr_sim::cub::DeviceScan::InclusiveSum(scratch.data(), small, in.data(), out.data(), 4), 0);
    EXPECT_EQ(out, (std::vector<uint32_t>(4, 0)));
    EXPECT_EQ(kxr_sim::cub::DeviceScan::InclusiveSum(scratch.data(), bytes, in.data(), out.data(), 4), 0);
    EXPECT_EQ(out, (std::vector<uint32_t>{3, 3, 5, 10}));
    // In place.
    EXPECT_EQ(kxr_sim::cub::DeviceScan::InclusiveSum(scratch.data(), bytes, in.data(), in.data(), 4), 0);
    EXPECT_EQ(in, out);
}

TEST(SimulatedCub, RadixSortIsStableOnTheKeyBitsAsked) {
    // Tiles in the high word, depth bits in the low word.
    const std::vector<uint64_t> keys = {pairKey(2, -3.0f), pairKey(0, -1.0f), pairKey(2, -1.0f), pairKey(1, -2.0f),
                                        pairKey(0, -1.0f)};
    const std::vector<uint32_t> values = {0, 1, 2, 3, 4};
    std::vector<uint64_t> sortedKeys(5);
    std::vector<uint32_t> sortedValues(5);
    size_t bytes = 0;
    ASSERT_EQ(kxr_sim::cub::DeviceRadixSort::SortPairs(nullptr, bytes, keys.data(), sortedKeys.data(), values.data(),
                                                       sortedValues.data(), 5, 0, 34),
              0);
    EXPECT_EQ(bytes, kxr_sim::cub::DeviceRadixSort::scratchBytes(5));
    std::vector<unsigned char> scratch(bytes);
    ASSERT_EQ(kxr_sim::cub::DeviceRadixSort::SortPairs(scratch.data(), bytes, keys.data(), sortedKeys.data(),
                                                       values.data(), sortedValues.data(), 5, 0, 34),
              0);
    // Front to back in each tile (the depths are negated: nearer is smaller bits); equal keys keep their order.
    EXPECT_EQ(sortedValues, (std::vector<uint32_t>{1, 4, 3, 2, 0}));
    for (size_t i = 1; i < 5; ++i) EXPECT_LE(sortedKeys[i - 1], sortedKeys[i]);
}

}  // namespace
}  // namespace kxr::gs
