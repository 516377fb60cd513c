/*
 * Checks the midhinge, both merges and both leaf estimators against results that can be worked out
 * by hand. slot and surfel lay out the bytes of a value, blockWith repeats such values over the
 * points of a small block, and firstLeaf finds a cell to estimate. Voters within a test share one
 * direction, so the expected codes follow from a single bin. The empty cases are pinned too: zero
 * weights, zero values and channels without values.
 */
#include "engine/analysis/node_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/store/encodings.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_channel.h"

namespace kxr {
namespace {

using Slots = std::vector<std::array<uint8_t, 24>>;

std::array<uint8_t, 24> slot(std::initializer_list<int> bytes) {
    std::array<uint8_t, 24> s{};
    int i = 0;
    // A list may hold up to 24 numbers; the bytes it does not reach stay 0.
    for (int b : bytes) s[size_t(i++)] = uint8_t(b);
    return s;
}

// A surfel value whose frame is the rotation code, with sizes, attributes and density.
std::array<uint8_t, 24> surfel(RotationCode r, int size, int shape0, int shape1, int density) {
    // Bytes 6 to 8 can stay 0 because the estimators take the normal from the rotation code, not
    // from the direction codes stored there.
    return slot({r.azimuth, r.elevation, r.angle, size, size, size, 0, 0, 0, shape0, shape1, density});
}

// A block of points with the channel values in slot 0 (one per point, in the
// block's order) and point spacing S = spacing / scale.
std::unique_ptr<OctGrid> blockWith(const std::vector<Point3Di>& points, uint32_t id,
                                   const std::vector<std::array<uint8_t, 24>>& values, float spacing) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(points, 5, false));
    block->summary.scaleX = block->summary.scaleY = block->summary.scaleZ = 0.01;
    block->pointSpacing = spacing;
    PointChannelPtr channel = PointChannel::create(id, block->pointCount, false);
    // The values take turns over the points, so a single one fills the whole channel. The list
    // must not be empty, since its size is the divisor.
    for (uint64_t i = 0; i < block->pointCount; ++i)
        std::memcpy(channel->value(i), values[i % values.size()].data(), channel->width);
    // release() gives up the smart pointer's hold, so the block's slot carries the channel from
    // here on.
    block->channels[0] = channel.release();
    return block;
}

// The first leaf cell with points, walking down from the root.
GridC32Handle firstLeaf(const OctGrid& block) {
    GridC32Handle cell = block.wholeTreeHandle();
    while (!cell.leaf()) {
        GridC32Handle children[8];
        block.getChildrenAny(children, cell);
        int k = 0;
        while (k < 8 && children[k].count() == 0) ++k;
        // No child holds points: the inner cell itself is returned, and children[8] is not read.
        if (k == 8) break;
        cell = children[k];
    }
    return cell;
}

}  // namespace

TEST(Midhinge, QuartilePositions) {
    float bins[256] = {};
    // A quarter of the 4 votes is reached after bin 5 (position 6) and three quarters after bin 7
    // (position 8), so (6 + 8 - 2) / 2 = 6.
    for (int b : {5, 6, 7, 8}) bins[b] = 1;
    EXPECT_EQ(midhinge(bins, 4), 6);
    float one[256] = {};
    one[200] = 3;
    EXPECT_EQ(midhinge(one, 3), 200);
    float none[256] = {};
    EXPECT_EQ(midhinge(none, 0), 0);
}

TEST(MergeSurface, VotesFindTheCommonDirectionAndMidhinges) {
    Slots values = {slot({10, 20, 5, 1}), slot({10, 20, 6, 1}), slot({10, 20, 7, 1}), slot({10, 20, 8, 1})};
    const float weights[4] = {1, 1, 1, 1};
    uint8_t out[24];
    // Azimuth 10 comes back as 9 because it passes through a bin four codes wide: 34.5 / 64 * 255
    // - 128 = 9.46, cut to 9. Elevation 20 survives, as 74.5 / 128 * 255 - 128 = 20.4.
    mergeSurfaceValues(out, values[0].data(), weights, 4);
    EXPECT_EQ(int8_t(out[0]), 9);  // column window [34, 35], centre 34.5
    EXPECT_EQ(int8_t(out[1]), 20);  // row window [74, 75], centre 74.5
    EXPECT_EQ(out[2], 6);
    EXPECT_EQ(out[3], 1);
    // Packed 4-byte values without weights give the same.
    const uint8_t packed[16] = {10, 20, 5, 1, 10, 20, 6, 1, 10, 20, 7, 1, 10, 20, 8, 1};
    uint8_t again[24];
    // Null weights switch the stride from 24 to 4, so the same numbers have to be packed to be
    // read alike.
    mergeSurfaceValues(again, packed, nullptr, 4);
    EXPECT_EQ(std::memcmp(out, again, 4), 0);
}

TEST(MergeSurface, ASingleVoterIsCopiedAndNoVoterIsEmpty) {
    // Azimuth -7 shares its column with -8, -6 and -5, so getting it back exactly shows that the
    // value was copied and not rebuilt from a bin.
    Slots values = {slot({1, 2, 3, 4}), slot({-7 & 0xFF, 33, 200, 9}), slot({5, 6, 7, 8})};
    const float weights[3] = {0, 0.5f, 0};
    uint8_t out[24];
    mergeSurfaceValues(out, values[0].data(), weights, 3);
    EXPECT_EQ(std::memcmp(out, values[1].data(), 4), 0);
    const float none[3] = {0, 0, 0};
    // out still holds the copied value from the call above, so this also shows that the merge
    // clears it.
    mergeSurfaceValues(out, values[0].data(), none, 3);
    for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], 0);
}

TEST(MergeSurfel, AllZeroWeightsAndNoVoterGiveTheEmptyValue) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::linePoints(4, {0, 0, 0}), 5, false));
    Slots values = {surfel({0, 127, 0}, 100, 1, 2, 200), surfel({0, 127, 0}, 100, 1, 2, 200)};
    // The surfels themselves carry data; the zero weights alone keep them out, and the merge
    // returns before dividing by their sum.
    const float weights[2] = {0, 0};
    uint8_t out[24];
    mergeSurfelValues(out, values[0].data(), weights, 2, *block);
    EXPECT_TRUE(isEmptyChannelValue(kChannelSurfel, out));
}

TEST(MergeSurfel, EqualSurfelsMergeIntoTheirFrameSizesAndDensity) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::linePoints(4, {0, 0, 0}), 5, false));
    block->summary.scaleX = 0.01;
    block->pointSpacing = 0.05f;  // S = 5 grid units
    // Normal (0, 0, 1)-ish frame: the identity code decodes to rows x, y, z, so the
    // normal is +x and the tangent +y.
    Slots values = {surfel({0, 127, 0}, 120, 10, 20, 200), surfel({0, 127, 0}, 120, 12, 22, 200),
                    surfel({0, 127, 0}, 120, 14, 24, 200)};
    const float weights[3] = {0.25f, 0.25f, 0.5f};
    uint8_t out[24];
    mergeSurfelValues(out, values[0].data(), weights, 3, *block);
    ASSERT_FALSE(isEmptyChannelValue(kChannelSurfel, out));
    RotationCode code;
    std::memcpy(&code, out, 3);
    Matrix3f m;
    rotationFromNormalAngles(m, code);
    // Direction codes are coarse (bins of 2 and 4 code units): within 5 degrees.
    EXPECT_GT(m.m[0], std::cos(5 * M_PI / 180));
    EXPECT_GT(m.m[4], std::cos(5 * M_PI / 180));
    // All three surfels share one density, so their sizes decode against the same s0 and the mean
    // falls back on the input byte, give or take one step of coding.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[3 + k], 120, 1) << k;
    EXPECT_EQ(out[8], 0);
    EXPECT_EQ(out[9], 12);  // weighted midhinge of 10, 12, 14 (weights 1:1:2): (11 + 15 - 2) / 2
    // The weight reaches 0.25 at bin 20 and passes 0.75 at bin 24: (21 + 25 - 2) / 2 = 22.
    EXPECT_EQ(out[10], 22);
    EXPECT_EQ(out[11], 200);
}

TEST(LeafValues, SurfaceLeafVotesOwnPointsAndEmptyLeavesGetTheFixedValue) {
    const std::vector<Point3Di> points = testutil::randomPoints(40, 3, {0, 0, 0}, 6);
    {
        auto block = blockWith(points, kChannelSurface, {slot({10, 20, 40, 50})}, 0.05f);
        uint8_t out[24];
        // All points carry the same value, so any leaf with points would do, and the neighbourhood
        // adds nothing but equal attribute votes.
        leafSurfaceValue(out, *block, firstLeaf(*block));
        EXPECT_EQ(int8_t(out[0]), 9);
        EXPECT_EQ(int8_t(out[1]), 20);
        EXPECT_EQ(out[2], 40);
        EXPECT_EQ(out[3], 50);
    }
    {
        // Zero values are dropped as empty, so no vote is cast. The expected codes are those of a
        // column centre of 0 and a row centre of 128.
        auto block = blockWith(points, kChannelSurface, {slot({0, 0, 0, 0})}, 0.05f);
        uint8_t out[24];
        leafSurfaceValue(out, *block, firstLeaf(*block));
        EXPECT_EQ(int8_t(out[0]), -128);
        EXPECT_EQ(int8_t(out[1]), 127);
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(out[3], 0);
    }
}

// Neighbours past the end of a short source channel re-use the value read last,
// which starts as zero (empty): a channel without values gives no votes.
TEST(LeafValues, NeighboursPastTheChannelEndReadTheEmptyValue) {
    const std::vector<Point3Di> points = testutil::randomPoints(40, 4, {0, 0, 0}, 6);
    auto block = blockWith(points, kChannelSurface, {slot({10, 20, 40, 50})}, 0.05f);
    // The stored bytes stay in place and just the count drops, so a read past the end would show
    // up as 40 and 50 in the result.
    block->channels[0]->count = 0;
    uint8_t out[24];
    leafSurfaceValue(out, *block, firstLeaf(*block));
    EXPECT_EQ(int8_t(out[0]), -128);
    EXPECT_EQ(int8_t(out[1]), 127);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    auto surfels = blockWith(points, kChannelSurfel, {surfel({0, 127, 0}, 90, 7, 8, 100)}, 0.05f);
    surfels->channels[0]->count = 0;
    // out enters with the surface codes from above and has to come back zeroed.
    leafSurfelValue(out, *surfels, firstLeaf(*surfels));
    EXPECT_TRUE(isEmptyChannelValue(kChannelSurfel, out));
}

TEST(LeafValues, SurfelLeafWithoutSurfelsAroundItIsEmpty) {
    const std::vector<Point3Di> points = testutil::randomPoints(40, 5, {0, 0, 0}, 6);
    auto empty = blockWith(points, kChannelSurfel, {slot({})}, 0.05f);
    uint8_t out[24];
    leafSurfelValue(out, *empty, firstLeaf(*empty));
    EXPECT_TRUE(isEmptyChannelValue(kChannelSurfel, out));
    // Stricter than the check above: the orientation bytes must be 0 too, although the windows are
    // searched before the function finds that there are no surfels.
    for (int i = 0; i < 24; ++i) EXPECT_EQ(out[i], 0) << i;

    auto full = blockWith(points, kChannelSurfel, {surfel({0, 127, 0}, 90, 7, 8, 100)}, 0.05f);
    leafSurfelValue(out, *full, firstLeaf(*full));
    EXPECT_FALSE(isEmptyChannelValue(kChannelSurfel, out));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[3 + k], 90, 1) << k;
    EXPECT_EQ(out[9], 7);
    EXPECT_EQ(out[10], 8);
    EXPECT_EQ(out[11], 100);
}

}  // namespace kxr
