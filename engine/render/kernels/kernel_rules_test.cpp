#include "engine/render/kernels/kernel_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/base/view_matrices.h"

namespace kxr::rules {
namespace {

TEST(KernelRules, FloatToIntegerConversionsSaturate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(saturateInt(1e30), INT32_MAX);
    EXPECT_EQ(saturateInt(-1e30), INT32_MIN);
    EXPECT_EQ(saturateInt(nan), INT32_MIN);
    EXPECT_EQ(saturateInt(-2.9), -2);
    EXPECT_EQ(pixelOf(nan), -1);
    EXPECT_EQ(pixelOf(-0.5), 0);
    EXPECT_EQ(pixelOf(-1.0), -1);
    EXPECT_EQ(pixelOf(3e9), -1);
    EXPECT_EQ(saturateUnsigned(nan), 0u);
    EXPECT_EQ(saturateUnsigned(5e9), 0xFFFFFFFFu);
    EXPECT_EQ(saturateUnsigned(7.9), 7u);
}

TEST(KernelRules, DepthWordsOrderAsTheirPositiveDepths) {
    EXPECT_EQ(depthBits(kFarDepth), kFarDepthBits);
    EXPECT_LT(depthBits(1.0f), depthBits(1.0001f));
    EXPECT_LT(depthBits(0.5f), depthBits(9e25f));
    EXPECT_EQ(depthOf(depthBits(12.25f)), 12.25f);
}

TEST(KernelRules, PixelWordsCarryIndexFractionsAndSize) {
    const uint64_t p = pointPixelWord(12345, 0.5f, 0.998f);
    EXPECT_EQ(p >> 20, 12345u);
    EXPECT_EQ(p & 0x3FF, 250u);
    EXPECT_EQ((p >> 10) & 0x3FF, 499u);
    const uint64_t n = nodePixelWord(7, 25, 0.25f, 0.0f);
    EXPECT_EQ(n >> 20, 7u);
    EXPECT_EQ((n >> 16) & 0xF, 15u);  // levels above 20
    EXPECT_EQ(n & 0xFF, 25u);
    EXPECT_EQ((nodePixelWord(7, 3, 0, 0) >> 16) & 0xF, 0u);
    EXPECT_EQ((nodePixelWord(7, 9, 0, 0) >> 16) & 0xF, 4u);
    EXPECT_TRUE(emptyPixel(0xFFFFF));
    EXPECT_FALSE(emptyPixel(1ull << 20));
}

// The points a cell keeps are counted along its list's run: however the run is
// cut into cells, the cells together keep the points the whole run keeps at that
// step (each exactly once), and a cell too small for its share keeps none, where
// a count started afresh in every cell kept each cell's first point.
TEST(KernelRules, CellsOfAListShareItsThinnedPoints) {
    const uint64_t runLength = 5000;
    const ListThinning list = listThinning(runLength, 0, 0, 0, 400);  // 168 of 5000 kept
    ASSERT_GT(list.step, 256u);
    auto keptOf = [&](uint64_t offset, uint64_t n, uint64_t step, std::vector<uint64_t>* out) {
        for (uint64_t j = firstThinnedStep(offset, step);; ++j) {
            const uint64_t k = thinnedPoint(j, step);
            if (k >= offset + n) break;
            EXPECT_GE(k, offset);
            out->push_back(k);
        }
    };
    std::vector<uint64_t> whole, cut;
    keptOf(0, runLength, list.step, &whole);
    EXPECT_NEAR(double(whole.size()), 168.4, 1.0);
    for (const std::vector<uint64_t>& sizes : {std::vector<uint64_t>{1, 2, 3, 4, 4990}, std::vector<uint64_t>(500, 10),
                                              std::vector<uint64_t>{2500, 1, 1, 2498}}) {
        cut.clear();
        uint64_t offset = 0, empty = 0;
        for (const uint64_t n : sizes) {
            const size_t before = cut.size();
            keptOf(offset, n, list.step, &cut);
            // A leaf draws as many of its first points as fall at their places.
            EXPECT_EQ(keptPoints(offset, n, list.step), cut.size() - before);
            empty += cut.size() == before ? 1 : 0;
            offset += n;
        }
        ASSERT_EQ(offset, runLength);
        EXPECT_EQ(cut, whole);
        EXPECT_GT(empty, 0u);  // small cells without a kept point of their own
    }
}

// The first kept point at or after an offset is the smallest j with j x step / 256
// at or past it, on either side of the 32-bit operands the division is quickest with.
TEST(KernelRules, FirstThinnedStepIsTheFirstPointAtOrAfterTheOffset) {
    const uint64_t big = uint64_t(1) << 32;
    for (const uint64_t step : {uint64_t(256), uint64_t(257), uint64_t(1000), uint64_t(65535), big - 1, big, 3 * big})
        for (const uint64_t offset : {uint64_t(0), uint64_t(1), uint64_t(999), (big >> 8) - 1, big >> 8, (big >> 8) + 7,
                                      big, 5 * big + 3}) {
            SCOPED_TRACE(testing::Message() << "step " << step << ", offset " << offset);
            const uint64_t j = firstThinnedStep(offset, step);
            EXPECT_GE(thinnedPoint(j, step), offset);
            if (j > 0) {
                EXPECT_LT(thinnedPoint(j - 1, step), offset);
            }
        }
}

// A cell keeps the fewer of its own budget's points (at least one) and twice its
// share of its list's.
TEST(KernelRules, ACellKeepsTheFewerOfItsOwnAndTwiceItsListsShare) {
    const ListThinning list = listThinning(100000, 0, 0, 0, 1000);  // 1250 of 100000 kept
    struct Case {
        uint64_t count;
        int64_t budget;
        uint64_t step;
    };
    const Case cases[] = {
        {400, 200, list.step / 2},            // its own budget keeps 50 of 400: its share (2 x 5) is fewer
        {400, 40, listStep(400, 40)},          // its own budget keeps 1.7: fewer than its share
        {400, 20, listStep(400, kOnePointBudget)},  // its own budget's 0.4 of a point counts as one
        {400, 31, listStep(400, kOnePointBudget)},
        {400, 0xFFFF, list.step / 2},          // unthinned by its own budget
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        EXPECT_EQ(cellStep(list, c.count, c.budget), c.step);
    }
}

TEST(KernelRules, QualityAndShadingFollowTheRenderBits) {
    struct Case {
        uint32_t flags;
        bool splat;
        float q, s;
    } cases[] = {
        {2, false, 1.5f * 1.3f, 1.75f},           // bit 1
        {2 | 4, false, 1.5f * 1.3f, 1.25f},       // bits 1 and 2
        {2 | 1, false, 1.5f * 1.3f, 1.75f},       // bits 1 and 0
        {4 | 1, false, 0.9f * 1.3f, 1.0f},        // bit 2 with bit 0
        {0, false, 1.5f * 1.3f, 1.75f},           // bits 1, 2, 4 clear
        {16 | 1, false, 0.9f * 1.3f, 0.9f},       // bit 4 with bit 0
        {16, false, 1.3f, 1.0f},                  // bit 4 alone
        {0, true, 1.5f * 1.3f * 1.2f, 1.75f},     // splat channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        float q = 1.0f, s = 0.0f;
        frameQuality(c.flags, c.splat, false, &q, &s);
        EXPECT_NEAR(q, c.q, 1e-5f);
        EXPECT_EQ(s, c.s);
        EXPECT_NEAR(renderModeQuality(c.flags, 1.0f) * (c.splat ? 1.2f : 1.0f), c.q, 1e-5f);
    }
    float q = 1.0f, s = 0.0f;
    frameQuality(0, true, true, &q, &s);  // points skipped: no splat factor
    EXPECT_NEAR(q, 1.5f * 1.3f, 1e-5f);
}

TEST(KernelRules, PointSizeByChannelAndDepth) {
    EXPECT_FLOAT_EQ(framePointSize(10, 20, false, 100), 10 * 10 * 0.00025f);  // splat kinds
    EXPECT_FLOAT_EQ(framePointSize(3, 1, true, 500), 3);                      // parallel: unchanged
    EXPECT_FLOAT_EQ(framePointSize(3, 1, false, 20), 0.3f);                   // near: x 0.1
    EXPECT_FLOAT_EQ(framePointSize(3, 28, false, 20), 3);                     // density channel
    const float d = 130 - 29.9999f;
    EXPECT_FLOAT_EQ(framePointSize(3, 28, false, 130), 3 * (1 + d * std::sqrt(d) * 1e-5f));
    EXPECT_FLOAT_EQ(framePointSize(3, 28, false, 1e7f), 60);                  // at most x 20
}

TEST(KernelRules, EyeMatricesShiftAlongTheFirstRotationRowInStereoOnly) {
    const float r[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};
    float left[16], right[16];
    eyeMatrices(r, true, false, 2.0f, 2.0f, 0.5f, 1.0f, left, right);
    // Column-major: element (row, col) at col * 4 + row.
    EXPECT_EQ(left[1 * 4 + 0], 1.0f);
    EXPECT_EQ(left[15], 1.0f);
    // d = 2 / (2 x 0.5 x 1) = 2; R x (-d r0) = -2 (R r0) = (-2, 0, 0).
    EXPECT_FLOAT_EQ(left[12], -2.0f);
    EXPECT_FLOAT_EQ(right[12], 2.0f);
    EXPECT_EQ(left[13], 0.0f);
    eyeMatrices(r, false, false, 2.0f, 2.0f, 0.5f, 1.0f, left, right);
    EXPECT_EQ(left[12], 0.0f);
    EXPECT_EQ(right[12], 0.0f);
    eyeMatrices(r, true, true, 2.0f, 2.0f, 0.5f, 1.0f, left, right);  // parallel stereo: no shift
    EXPECT_EQ(right[12], 0.0f);
}

TEST(KernelRules, EstimateBlendWeightStaysWithinZeroAndOne) {
    EXPECT_FLOAT_EQ(estimateBlendWeight(2), 0.02f);
    EXPECT_FLOAT_EQ(estimateBlendWeight(100), 1.0f);
    EXPECT_FLOAT_EQ(estimateBlendWeight(1000), 1.0f);
}

TEST(KernelRules, ColourRules) {
    EXPECT_EQ(elevationRamp(0), 0u);
    EXPECT_EQ(elevationRamp(-1), 0xFF00FFu);
    EXPECT_EQ(elevationRamp(4096), 0x0000FFu);
    EXPECT_EQ(elevationRamp(20000), 0xFFFFFFu);
    EXPECT_EQ(groupColour(0x40000000u), 0xFFFFFFu);  // id 0
    EXPECT_NE(groupColour(5), groupColour(6));
    EXPECT_EQ(groupsRule(0x40000005u, 1), 0xFF0000u);  // selected, display mode 1
    EXPECT_EQ(groupsRule(0x80000005u, 0), 0x808080u);  // not snappable
    EXPECT_EQ(shownClassOfMask(0), 0u);
    EXPECT_EQ(shownClassOfMask((1u << 9) | (1u << 3)), 3u);  // 2..6 first
    EXPECT_EQ(shownClassOfMask(1u << 9), 9u);
    uint32_t palette[256] = {}, index[256] = {};
    palette[4] = 0xAB123456u;
    index[9] = 4;
    EXPECT_EQ(paletteColour(palette, index, 9), 0x123456u);
    EXPECT_EQ(paletteColour(nullptr, index, 9), 0xFFFFFFu);
    uint8_t map[256] = {};
    map[10] = 77;
    EXPECT_EQ(intensityLookup(map, 0, 1.0f, 10.0f, 0.0f), 77u);
    EXPECT_EQ(intensityLookup(nullptr, 0, 1.0f, 512.0f, 0.0f), 2u);
    uint32_t r = 255, g = 0, b = 0;
    adjustRgb(&r, &g, &b, 255, rgbBrightness(0.0f), 0.0f, 0);
    EXPECT_GT(r, 200u);
    EXPECT_EQ(g, 0u);
}

// Classification with Intensity (Mask): the class colour scaled by grey / 256; the
// mask takes the first class bit in the order 6, 5, 4, 3, 2, 9, 0, 1.
TEST(KernelRules, ClassIntensityColoursScaleTheClassColourByTheGrey) {
    EXPECT_EQ(classIntensityColour(2, 256), 0xFF8000u);
    EXPECT_EQ(classIntensityColour(2, 128), 0x7F4000u);
    EXPECT_EQ(classIntensityColour(9, 0), 0u);
    EXPECT_EQ(classIntensityColour(300, 256), defaultClassColour(255));
    EXPECT_EQ(classIntensityMaskColour((1u << 6) | (1u << 2), 256), 0xA00000u);
    EXPECT_EQ(classIntensityMaskColour((1u << 9) | (1u << 1), 256), 0x0000FFu);
    EXPECT_EQ(classIntensityMaskColour(1u << 20, 256), 0xFF00FFu);
    EXPECT_EQ(classIntensityMaskColour(0, 128), 0x404040u);  // no class bit: neutral grey
}

// A view looking down at 30 degrees, turned 40 degrees about the vertical, with
// its camera away from the origin: the first rotation row is its horizontal axis.
ProjectionImageData turnedView(uint32_t flags) {
    ProjectionImageData v;
    setDefaultViewRecord(v);
    v.width = 200;
    v.height = 100;
    v.viewFlags = flags;
    v.stereoMode = kStereoFixed;
    v.stereoDistance = 0.3f;
    v.stereoOffset = 0.05f;
    v.zoom = 1.5f;
    v.clipFront = 0.5f;
    v.closestDepth = 10.0f;
    v.farDepth = 500.0f;
    v.cameraN = 120.0, v.cameraE = -80.0, v.cameraZ = 40.0;
    const float a = 0.6981317f, b = 0.5235988f;  // 40 and 30 degrees
    const float rows[3][3] = {{cosf(a), -sinf(a), 0.0f},
                              {sinf(a) * sinf(b), cosf(a) * sinf(b), cosf(b)},
                              {-sinf(a) * cosf(b), -cosf(a) * cosf(b), sinf(b)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) v.rotation[i][j] = rows[i][j];
    computeViewProjection(v);
    return v;
}

// Points placed at known distances x from the camera along the first rotation row
// (eye x, y and depth turned into the world, then grid = world / 0.01) are
// projected to their columns as the renderers do (the host matrix); the pixel's
// horizontal distance, taken back through its eye's projection, is x within a
// pixel, in either eye of a stereo view, in a mono view and in a parallel view.
TEST(KernelRules, HorizontalDistanceTakesAPixelBackThroughItsEyesProjection) {
    for (const uint32_t flags : {kViewStereo, 0u, kViewParallel}) {
        SCOPED_TRACE(flags);
        const ProjectionImageData v = turnedView(flags);
        const bool parallel = flags == kViewParallel;
        const float(&r)[3][3] = v.rotation;
        int tried = 0;
        for (const double depth : {15.0, 40.0})
            for (const double t : {-0.8, -0.3, 0.05, 0.4, 0.9}) {
                // t of the half width that the view shows at this depth.
                const double half = parallel ? 1.0 / (v.zoom * v.aspect) : depth / (v.focalLength * v.zoom * v.aspect);
                const double eye[3] = {t * half, 0.2 * half, -depth};
                const double world[3] = {v.cameraN + r[0][0] * eye[0] + r[1][0] * eye[1] + r[2][0] * eye[2],
                                         v.cameraE + r[0][1] * eye[0] + r[1][1] * eye[1] + r[2][1] * eye[2],
                                         v.cameraZ + r[0][2] * eye[0] + r[1][2] * eye[1] + r[2][2] * eye[2]};
                const double grid[4] = {world[0] / 0.01, world[1] / 0.01, world[2] / 0.01, 1.0};
                auto row = [&](int k) {
                    return v.hostMatrix[k][0] * grid[0] + v.hostMatrix[k][1] * grid[1] + v.hostMatrix[k][2] * grid[2] +
                           v.hostMatrix[k][3];
                };
                const double d = parallel ? depth : row(2);
                ASSERT_NEAR(d, depth, 1e-6 * depth);
                const double s = parallel ? v.halfWidth : v.halfWidth / d;
                const int columns[2] = {int((row(0) + v.stereoDistance) * s + v.centreColumnLeft),
                                        int((row(0) - v.stereoDistance) * s + v.centreColumnRight)};
                for (int e = 0; e < ((flags & kViewStereo) ? 2 : 1); ++e) {
                    if (columns[e] < 0 || columns[e] >= v.width) continue;
                    ++tried;
                    EXPECT_NEAR(horizontalDistance(v, columns[e], e == 1, float(d)), eye[0], half / v.halfWidth)
                        << "t " << t << " depth " << depth << " eye " << e;
                }
            }
        EXPECT_GE(tried, 8);
    }
}

// The band tints green (green x 1.5 at most 255, red and blue x 2/3), the depth
// mark then red, only while the band's upper bound is below the no-depth value;
// the alpha byte stays.
TEST(KernelRules, HighlightBandAndDepthMarkTintOnlyWithTheBandSet) {
    ProjectionImageData v = turnedView(kViewParallel);
    const float x = horizontalDistance(v, 100, false, 20.0f);
    struct Case {
        float lo, hi, mark, depth;
        uint32_t colour, expected;
    };
    const Case cases[] = {
        {kNoDepth, kNoDepth, 20.0f, 20.0f, 0x80C06030u, 0x80C06030u},      // unset: the mark changes nothing
        {0.0f, 0.0f, 0.0f, 20.0f, 0x80C06030u, 0x80C06030u},                // set, the point outside both
        {x - 1.0f, x + 1.0f, 0.0f, 20.0f, 0x80C06030u, 0x80809020u},        // in the band
        {x, x, 0.0f, 20.0f, 0x80C06030u, 0x80809020u},                      // the bounds belong to it
        {x - 1.0f, x + 1.0f, 0.0f, 20.0f, 0x1220C0FFu, 0x1215FFAAu},        // green capped at 255
        {x + 1.0f, x + 2.0f, 20.25f, 20.0f, 0x80C06030u, 0x80FF4020u},      // at the mark's reach
        {x + 1.0f, x + 2.0f, 20.3f, 20.0f, 0x80C06030u, 0x80C06030u},       // beyond it
        {x - 1.0f, x + 1.0f, 19.9f, 20.0f, 0x80C06030u, 0x80C06015u},       // both: green, then red
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        v.highlightBand[0] = c.lo;
        v.highlightBand[1] = c.hi;
        v.depthMark = c.mark;
        EXPECT_EQ(highlightedColour(c.colour, v, 100, false, c.depth), c.expected);
    }
    v.noDepth = 0.0f;  // a band is set only below the no-depth value
    v.highlightBand[0] = -1e30f, v.highlightBand[1] = 1e30f;
    EXPECT_EQ(highlightedColour(0x80C06030u, v, 100, false, 20.0f), 0x80C06030u);
}

}  // namespace
}  // namespace kxr::rules
