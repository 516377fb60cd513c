/*
 * Tests the conversion of stored 224-byte splats of channel 51 into the 16-byte drawn form. One
 * test writes a PLY file, reads the same splats back as channel 50 and as channel 51, converts the
 * latter and compares the covariances both give, since different quaternion and scale bytes can
 * describe one ellipsoid. The other fills a channel by hand and checks byte positions, the kept
 * count and which channels are refused.
 */
#include "engine/store/splat_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/base/kxreng_transform.h"
#include "engine/render/kernels/gaussian_math.h"
#include "engine/store/ply_reader.h"
#include "engine/store/ply_testutil.h"
#include "platform/files.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

// The covariance the splat draw builds from a 16-byte record (half-float log scales).
std::vector<float> drawnCovariance(const uint8_t* record) {
    const int8_t q[4] = {int8_t(record[0]), int8_t(record[1]), int8_t(record[2]), int8_t(record[3])};
    float scale[3];
    for (int k = 0; k < 3; ++k) {
        uint16_t h;
        // The log scales are the halves at bytes 4, 6 and 8; the copy avoids reading a uint16_t
        // through a byte pointer.
        std::memcpy(&h, record + 4 + 2 * k, 2);
        scale[k] = std::exp(gs::halfToFloat(h));
    }
    std::vector<float> c(6);
    gs::covariance(q, scale, c.data());
    return c;
}

// Relative distance of two covariances (xx, xy, xz, yy, yz, zz), off-diagonals twice.
double covarianceError(const std::vector<float>& a, const std::vector<float>& b) {
    double diff = 0, norm = 0;
    const double weight[6] = {1, 2, 2, 1, 2, 1};
    for (int k = 0; k < 6; ++k) {
        diff += weight[k] * (a[k] - b[k]) * (a[k] - b[k]);
        norm += weight[k] * double(b[k]) * b[k];
    }
    // Relative to b, so the reference goes second and must not be all zero; a = 1.1 b gives 0.1.
    return std::sqrt(diff / norm);
}

// Leaves *width alone and returns no bytes when the channel is missing, so callers set the width
// beforehand.
std::vector<uint8_t> plyChannel(const std::wstring& path, uint32_t id, uint64_t* width) {
    PlyReader reader;
    EXPECT_TRUE(reader.open(path.c_str(), 1));
    reader.readPart(0, id);
    PointChannelPtr c = reader.partChannel(0, id);
    if (!c) return {};
    *width = c->width;
    return std::vector<uint8_t>(c->values.get(), c->values.get() + c->byteSize());
}

// Splats of general rotations and unequal extents (within the ranges of 51's
// extent codes) read as channel 50 and as 51: the 51 record in its drawn form gives
// the draw the same shape as 50's record, and carries the opacity and colour bytes.
TEST(DrawnSplatRecords, HighQualitySplatsDrawAsTheCompressedRecordOfTheSameSplat) {
    kxrClearTransformation();
    // The largest extent falls on a different axis from splat to splat, and the third quaternion
    // is not of unit length (squares sum to 0.90).
    const struct {
        float rotation[4];
        float scale[3];
    } splats[] = {
        {{1.0f, 0.0f, 0.0f, 0.0f}, {-7.0f, -6.0f, -5.0f}},
        {{0.9f, 0.3f, -0.2f, 0.25f}, {-7.0f, -6.0f, -5.0f}},
        {{0.2f, -0.7f, 0.1f, 0.6f}, {-5.0f, -6.5f, -7.5f}},
        {{0.6f, 0.0f, 0.8f, 0.0f}, {-6.0f, -5.5f, -8.0f}},
        {{0.5f, 0.5f, 0.5f, 0.5f}, {-5.2f, -7.0f, -6.0f}},
    };
    testutil::PlyTestFile file;
    for (size_t i = 0; i < std::size(splats); ++i) {
        testutil::PlyTestVertex v;
        v.x = double(i);
        v.opacity = 0.75f;
        std::copy(splats[i].rotation, splats[i].rotation + 4, v.rotation);
        std::copy(splats[i].scale, splats[i].scale + 3, v.scale);
        v.dc[0] = 0.5f, v.dc[1] = -0.5f, v.dc[2] = 1.0f;
        file.vertices.push_back(v);
    }
    plat::test::TempDir dir;
    plat::test::writeBytes(dir.file("s.ply"), testutil::makePlyFile(file));
    uint64_t compressedWidth = 0, storedWidth = 0;
    const std::vector<uint8_t> compressed = plyChannel(dir.wideFile("s.ply"), kChannelGaussianSplatCompressed,
                                                       &compressedWidth);
    const std::vector<uint8_t> stored = plyChannel(dir.wideFile("s.ply"), kChannelGaussianSplatHq, &storedWidth);
    // These stop the test before the loop indexes the buffers in steps of 16 and 224 bytes.
    ASSERT_EQ(compressedWidth, 16u);
    ASSERT_EQ(storedWidth, 224u);
    ASSERT_EQ(stored.size(), 224 * std::size(splats));

    for (size_t i = 0; i < std::size(splats); ++i) {
        SCOPED_TRACE(i);
        uint8_t drawn[16];
        drawnSplatRecord(stored.data() + 224 * i, drawn);
        const uint8_t* reference = compressed.data() + 16 * i;
        // The tolerance covers the coarse codes: on the first axis a step is 1/41.03 = 0.024 in
        // the log, so the interval's middle is up to 0.012 off, about 2.4% once squared; the
        // rotation code adds its own rounding.
        EXPECT_LT(covarianceError(drawnCovariance(drawn), drawnCovariance(reference)), 0.1);
        EXPECT_EQ(drawn[10], stored[224 * i + 6]);  // the stored opacity byte
        for (int c = 0; c < 3; ++c) EXPECT_EQ(drawn[11 + c], reference[11 + c]);
        EXPECT_EQ(drawn[15], 255);  // every view
    }
}

TEST(DrawnSplatRecords, OnlyChannel51IsConvertedAndKeepsItsCount) {
    PointChannelPtr hq = PointChannel::create(kChannelGaussianSplatHq, 3, false);
    ASSERT_TRUE(hq);
    for (uint64_t i = 0; i < 3; ++i) {
        uint8_t* v = hq->value(i);
        v[1] = 127;  // the identity rotation
        v[3] = v[4] = v[5] = 100;
        v[6] = uint8_t(10 * i);
        v[7] = 1, v[8] = 2, v[9] = uint8_t(i);
    }
    ASSERT_TRUE(convertToDrawnSplats(*hq));
    EXPECT_EQ(hq->width, 16u);
    EXPECT_EQ(hq->count, 3u);
    // Stored bytes 6 to 9 land in bytes 10 to 13: splat 2 has opacity 10 x 2 = 20 and last colour
    // byte 2.
    EXPECT_EQ(hq->value(2)[10], 20);
    EXPECT_EQ(hq->value(2)[13], 2);
    EXPECT_EQ(hq->value(1)[0], 127);  // w of the identity quaternion
    // The id is still 51 after converting, so only the width of 16 tells that the values are no
    // longer 224-byte records.
    EXPECT_FALSE(convertToDrawnSplats(*hq));  // already drawn
    PointChannelPtr compressed = PointChannel::create(kChannelGaussianSplatCompressed, 2, false);
    EXPECT_FALSE(convertToDrawnSplats(*compressed));
    EXPECT_EQ(compressed->width, 16u);
    // The width follows from the id alone, before any channel is loaded; only 51 differs from its
    // stored width.
    EXPECT_EQ(drawnValueWidth(kChannelGaussianSplatHq), 16u);
    EXPECT_EQ(drawnValueWidth(kChannelRgb), 3u);
}

}  // namespace
}  // namespace kxr
