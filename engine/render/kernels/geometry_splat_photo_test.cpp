// The geometry splat's photo arithmetic on the CPU: the scores of frame and
// panoramic photos for a tile and for a surfel, the border and ring tests, the
// lens model, the kept photos of a thread and the colour taken from a photo.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/render/kernels/geometry_splat_math.h"

namespace kxr::surfel {
namespace {

// A parallel view from above (identity rotation), one pixel 1/32 unit, camera at
// the origin.
ProjectionImageData photoView() {
    ProjectionImageData v{};
    v.width = v.height = 64;
    v.viewFlags = kViewParallel;
    for (int k = 0; k < 3; ++k) v.rotation[k][k] = 1.0f;
    v.zoom = v.aspect = v.focalLength = 1.0f;
    v.rasterPixelCutoff = 1.0f;
    for (float& m : v.lensMultipliers) m = 0.5f;
    v.brightnessLevel = -127.0f;  // the brightness curve is the identity
    return v;
}

// A 64 x 48 frame photo at the origin looking down -z (identity matrix), focal
// distance 320 pixels: field limits 0.1 and 0.075; photo x = 32 - 32 vx at depth 10.
ImageCamera downCamera() {
    ImageCamera c = emptyImageCamera();
    c.width = 64, c.height = 48;
    c.principalX = 32, c.principalY = 24, c.principalZ = 320;
    c.halfWidth = 32, c.halfHeight = 24;
    c.fieldX = 0.1f, c.fieldY = 0.075f;
    c.matrix[0] = c.matrix[4] = c.matrix[8] = 1.0f;
    return c;
}

PhotoProbe probeAt(float x, float y, float z) {
    return PhotoProbe{v3(x, y, z), v3(0, 0, 1), v3(0, 0, 1), 1.0f / 32.0f};
}

TEST(GeometrySplatPhotos, FrameAndPanoramicTileScores) {
    ProjectionImageData v = photoView();
    ImageCamera c = downCamera();
    bool fallBack = true;
    // Straight below: p / s = 1, (L + 0 + |d| + 1) / ((N.n)^2 - A.n + 1.01) = 11 / 3.01.
    EXPECT_NEAR(tileScore(v, c, probeAt(0, 0, -10), probeAt(0, 0, -10), &fallBack), 11.0f / 3.01f, 1e-4f);
    EXPECT_FALSE(fallBack);
    // Behind the camera, or a photo pixel above the cut-off: no candidate.
    EXPECT_EQ(tileScore(v, c, probeAt(0, 0, 10), probeAt(0, 0, -10), &fallBack), kNoScore);
    v.rasterPixelCutoff = 0.01f;
    EXPECT_EQ(tileScore(v, c, probeAt(0, 0, -10), probeAt(0, 0, -10), &fallBack), kNoScore);
    v.rasterPixelCutoff = 1.0f;
    // The nearest surfel outside the field, the farthest inside: a fall-back
    // candidate scored r^2 + |v| (photo x 24: r^2 = 64), whatever the cut-off.
    v.rasterPixelCutoff = 0.0f;
    EXPECT_NEAR(tileScore(v, c, probeAt(5, 0, -10), probeAt(0.5f, 0, -20), &fallBack),
                64.0f + std::sqrt(400.25f), 1e-3f);
    EXPECT_TRUE(fallBack);
    // The farthest just outside the field too: none, unless a raster ring widens it.
    EXPECT_EQ(tileScore(v, c, probeAt(5, 0, -10), probeAt(1.1f, 0, -10), &fallBack), kNoScore);
    v.rasterRing = 0.5f;
    EXPECT_LT(tileScore(v, c, probeAt(5, 0, -10), probeAt(1.1f, 0, -10), &fallBack), kNoScore);
    EXPECT_TRUE(fallBack);
    v.rasterRing = 0.0f;
    v.rasterPixelCutoff = 1.0f;

    // Panoramic: |v| + |d|, doubled when the surfel lies ahead of the third axis.
    c.panoramic = 1;
    c.position[0] = 3.0;
    c.position[2] = -6.0;  // d = (3, 0, -6)
    EXPECT_NEAR(tileScore(v, c, probeAt(3, 0, -10), probeAt(3, 0, -10), &fallBack), 4.0f + std::sqrt(45.0f), 1e-4f);
    EXPECT_NEAR(tileScore(v, c, probeAt(3, 0, -2), probeAt(3, 0, -2), &fallBack), 2 * (4.0f + std::sqrt(45.0f)), 1e-4f);
    v.rasterPixelCutoff = 0.001f;
    EXPECT_EQ(tileScore(v, c, probeAt(3, 0, -10), probeAt(3, 0, -10), &fallBack), kNoScore);
}

TEST(GeometrySplatPhotos, BorderAndRingTests) {
    // Photo x = 32 - 32 vx at depth 10 (y stays 24). Tile tests allow 8 pixels more.
    struct Case {
        float vx, borders, ring, r0;
        bool tile, surfel;
    } cases[] = {
        {0.6875f, 20, 0, 0, false, false},   // photo x 10: 18 < 20
        {0.6875f, 17, 0, 0, true, false},    // 18 >= 17 for the tile, 10 < 17 for the surfel
        {0.6875f, 10, 0, 0, true, true},
        {-0.6875f, 16, 0, 0, true, false},   // photo x 54: 46 < 64 - 16 - 1 only with the margin
        {0.3125f, 0, 0.5f, 10, true, true},  // r^2 = 100 within [50, 150]
        {0.0f, 0, 0.5f, 10, false, false},   // r^2 = 0
        {0.0f, 0, 0.5f, 0, true, true},      // no ring radius: no ring test
        {0.0f, 0, 0.0f, 10, true, true},     // no raster ring: no ring test
    };
    for (const Case& k : cases) {
        ProjectionImageData v = photoView();
        v.rasterBorders = k.borders;
        v.rasterRing = k.ring;
        ImageCamera c = downCamera();
        c.lensR0 = k.r0;  // x 2 x 0.5
        bool fallBack;
        const PhotoProbe p = probeAt(k.vx, 0, -10);
        EXPECT_EQ(tileScore(v, c, p, p, &fallBack) < kNoScore, k.tile) << k.vx << " " << k.borders << " " << k.ring;
        EXPECT_EQ(surfelScore(v, c, p) < kNoScore, k.surfel) << k.vx << " " << k.borders << " " << k.ring;
    }
}

TEST(GeometrySplatPhotos, SurfelScores) {
    ProjectionImageData v = photoView();
    ImageCamera c = downCamera();
    // A frame photo has no pixel cut-off for a surfel.
    v.rasterPixelCutoff = 0.0f;
    EXPECT_NEAR(surfelScore(v, c, probeAt(0, 0, -10)), 11.0f / 3.01f, 1e-4f);
    // Back side with dimming on: |v| + 1.
    v.viewFlags |= 0x10u;
    PhotoProbe back = probeAt(0, 0, -10);
    back.rayAxis = v3(0, 0, -1);
    EXPECT_NEAR(surfelScore(v, c, back), 12.0f / 3.01f, 1e-4f);
    // A panoramic photo: (|v| + |d|) / ((N.n)^2 + 1.01); it skips a surfel right below it.
    c.panoramic = 1;
    v.rasterBorders = 20.0f;  // skipped within 0.1 horizontally
    EXPECT_NEAR(surfelScore(v, c, probeAt(0, 0, -10)), kNoScore, 0.0f);
    EXPECT_NEAR(surfelScore(v, c, probeAt(0, 0, 10)), 10.0f / 2.01f, 1e-4f);  // above it
    EXPECT_NEAR(surfelScore(v, c, probeAt(0.6f, 0.8f, -10)), std::sqrt(101.0f) / (100.0f / 101.0f + 1.01f), 1e-4f);
}

TEST(GeometrySplatPhotos, LensModel) {
    const float halves[5] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    struct Case {
        float r0, a3, a5, p1, p2;
        float dx, dy;
        float x, y;  // expected, relative to the principal point
    } cases[] = {
        {0, 0, 0, 0, 0, 7, -3, 7, -3},                         // no lens
        {5, 0.001f, 0, 0, 0, 3, 4, 3, 4},                      // zero radius: r = R0 stays
        {5, 0.001f, 0, 0, 0, 10, 0, 10 + 10 * 0.075f, 0},      // K = A3 (r^2 - R0^2)
        {5, 0, 1e-6f, 0, 0, 10, 0, 10 + 10 * 1e-6f * 9375, 0},  // K = A5 (r^4 - R0^4)
        {0.5f, 0, 0, 0, 0, 1, 0, 1.5f, 0},                     // A7 0.5: K = 0.5 r^6
        {0.5f, 0.01f, 0, 0, 0, 2, 0, 2 + 2 * (0.04f + 32), 0},  // A3 r^2 + A7 r^6
        {0, 0, 0, 0.01f, 0, 2, 1, 2 + 0.13f, 1 + 0.04f},       // P1
        {0, 0, 0, 0, 0.01f, 2, 1, 2 + 0.04f, 1 + 0.07f},       // P2
    };
    for (const Case& k : cases) {
        ImageCamera c = downCamera();
        c.lensR0 = k.r0, c.lensA3 = k.a3, c.lensA5 = k.a5, c.lensP1 = k.p1, c.lensP2 = k.p2;
        float x = c.principalX + k.dx, y = c.principalY + k.dy;
        applyLens(c, halves, &x, &y);
        EXPECT_NEAR(x - c.principalX, k.x, 1e-3f) << k.r0 << " " << k.dx;
        EXPECT_NEAR(y - c.principalY, k.y, 1e-3f) << k.r0 << " " << k.dy;
    }
    // The view's multipliers scale every coefficient: 0 switches the lens off.
    ImageCamera c = downCamera();
    c.lensA3 = 0.01f, c.lensP1 = 0.01f;
    const float off[5] = {0.5f, 0.0f, 0.5f, 0.0f, 0.5f};
    float x = c.principalX + 2, y = c.principalY + 1;
    applyLens(c, off, &x, &y);
    EXPECT_FLOAT_EQ(x, c.principalX + 2);
    EXPECT_FLOAT_EQ(y, c.principalY + 1);
}

TEST(GeometrySplatPhotos, PhotoPositions) {
    const ProjectionImageData v = photoView();
    ImageCamera c = downCamera();
    float x, y;
    ASSERT_TRUE(photoPosition(v, c, v3(0.5f, -0.25f, -10), &x, &y));
    EXPECT_NEAR(x, 16.0f, 1e-4f);
    EXPECT_NEAR(y, 32.0f, 1e-4f);
    EXPECT_FALSE(photoPosition(v, c, v3(0.5f, 0, 0), &x, &y));     // on the camera's plane
    EXPECT_FALSE(photoPosition(v, c, v3(1.5f, 0, -10), &x, &y));   // beyond the photo's edge
    // Panoramic: the direction's azimuth across, its elevation down the rows.
    c.panoramic = 1;
    ASSERT_TRUE(photoPosition(v, c, v3(0, 0, 10), &x, &y));
    EXPECT_NEAR(x, 32.0f, 1e-3f);
    EXPECT_NEAR(y, 24.0f, 1e-3f);
    ASSERT_TRUE(photoPosition(v, c, v3(10, 10, 0), &x, &y));  // a quarter turn, 45 degrees up
    EXPECT_NEAR(x, 48.0f, 1e-3f);
    EXPECT_NEAR(y, 36.0f, 1e-3f);
}

TEST(GeometrySplatPhotos, EachThreadKeepsItsSixLowestScores) {
    float score[kKeptPhotos];
    uint32_t slot[kKeptPhotos];
    int count = 0;
    const float arrivals[] = {5, 3, 8, 1, 9, 2, 7, 4, 4, 5, 20};
    for (uint32_t k = 0; k < 11; ++k) keepPhoto(score, slot, &count, arrivals[k], k + 1);
    EXPECT_EQ(count, kKeptPhotos);
    // The first six in arrival order; then 7 takes the place of 9, 4 that of 8, the
    // next 4 that of 7, 5 that of the equal 5; 20 is above them all.
    const std::vector<uint32_t> kept(slot, slot + kKeptPhotos);
    EXPECT_EQ(kept, (std::vector<uint32_t>{10, 2, 8, 4, 9, 6}));
}

TEST(GeometrySplatPhotos, ColoursFromAPhoto) {
    struct Case {
        uint32_t channel;
        float mix;
        uint32_t own, photo;
        bool showsIndex;
        uint32_t expected;
    } cases[] = {
        {46, 0.0f, 0xFFFF0000u, 0x00FF00u, false, 0x00FF00u},  // the photo's colour
        {46, 1.0f, 0xFFFF0000u, 0x008000u, false, 0x00FF00u},  // full intensity
        {46, 0.0f, 0xFEFF0000u, 0x00FF00u, false, 0x008000u},  // a dimmed group halves the photo
        {20, 0.0f, 0x00FF0000u, 0x0000FFu, false, 0x0000FFu},  // alpha 0: still the HSV rules
        {23, 0.25f, 0xFFFF0000u, 0x0000FFu, false, 0x6B006Bu},  // half own, half photo, weight 0.5
        {23, 0.75f, 0xFFFF0000u, 0x0000FFu, false, 0xAB0000u},  // own channels, weight 0.5
        {48, 0.0f, 0xFFFF0000u, 0x0000FFu, false, 0x0000FFu},  // no mix: the photo alone
        {23, 0.0f, 0x78000000u, 0xFFFFFFu, false, 0x00FF00u},  // highlight hue 120, saturated
        {23, 0.0f, 0x78000000u, 0x00FF00u, true, 0x00FF00u},   // the photo index: own saturation
    };
    for (const Case& k : cases) {
        ProjectionImageData v = photoView();
        v.rgbIntensityMix = k.mix;
        const uint32_t c = photoColour(v, k.channel, k.own, k.photo, 255, k.showsIndex);
        for (int shift = 0; shift <= 16; shift += 8)
            EXPECT_NEAR(int((c >> shift) & 255u), int((k.expected >> shift) & 255u), 1)
                << k.channel << " " << k.mix << " " << std::hex << k.own << " " << c;
    }
}

}  // namespace
}  // namespace kxr::surfel
