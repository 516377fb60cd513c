// The arithmetic of the Gaussian-splat renderer, as functions that run on the host
// and on the device: record decoding (half floats, rotation, covariance, colour),
// the projected footprint (conic and radius), the tile box and the reach test of a
// tile, the tile-start rule of the sorted pairs and the front-to-back blend.
// Tested directly on the CPU (gaussian_math_test.cpp).
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "engine/base/kernel_defs.h"
#include "engine/render/kernels/kernel_rules.h"

namespace kxr::gs {

constexpr int kTile = 24;                   // pixels a tile side
constexpr unsigned kTileThreads = 192;      // 8 x 24 threads, three pixels each
constexpr uint32_t kMaxTileRun = 960192;    // a tile with run + 191 at least this gets no batches
constexpr float kSaturated = 0.0001f;       // transmittance at which a pixel is done

// ---- records ---------------------------------------------------------------------

// An IEEE half float (the store's compressed scales).
KXR_HOST_DEVICE inline float halfToFloat(uint16_t h) {
    const uint32_t sign = (h >> 15) & 1u, exponent = (h >> 10) & 31u, mantissa = h & 1023u;
    float v;
    if (exponent == 0) v = ldexpf(float(mantissa), -24);
    else if (exponent == 31) v = mantissa ? NAN : INFINITY;
    else v = ldexpf(float(mantissa | 1024u), int(exponent) - 25);
    return sign ? -v : v;
}

// The kernel point size (Point Size^2 x 0.00025) of the default Point Size 100, plus 1.
constexpr float kDefaultSplatSize = 3.5f;

// The scale (world units, before the zoom) of a record's stored log scale. The
// Surfels as Gaussians (channel 25) hold the logarithm of their world size at the
// default point size and grow and shrink in proportion to the view's (kernel) point
// size + 1; the other channels' records are their world sizes as they stand. (A
// factor exp(stored x 10000 / (point size + 1)) would draw any world size other
// than about 1 as nothing or as infinity.)
KXR_HOST_DEVICE inline float recordScale(float stored, int32_t channel, float pointSize) {
    const float size = expf(stored);
    return channel == 25 ? size * ((pointSize + 1.0f) / kDefaultSplatSize) : size;
}

// The 3D covariance (xx, xy, xz, yy, yz, zz) of a rotation quaternion stored as
// signed bytes w, x, y, z and three scales. A zero quaternion is no rotation.
KXR_HOST_DEVICE inline void covariance(const int8_t q[4], const float scale[3], float out[6]) {
    float w = float(q[0]) / 127.0f, x = float(q[1]) / 127.0f, y = float(q[2]) / 127.0f, z = float(q[3]) / 127.0f;
    const float norm = sqrtf(w * w + x * x + y * y + z * z);
    if (norm > 0.0f) {
        w /= norm, x /= norm, y /= norm, z /= norm;
    } else {
        w = 1.0f;
    }
    const float R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                           {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                           {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    float M[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) M[r][c] = R[r][c] * scale[c];
    auto s = [&](int a, int b) { return M[a][0] * M[b][0] + M[a][1] * M[b][1] + M[a][2] * M[b][2]; };
    out[0] = s(0, 0), out[1] = s(0, 1), out[2] = s(0, 2), out[3] = s(1, 1), out[4] = s(1, 2), out[5] = s(2, 2);
}

// The colour word of a Gaussian: its record colour turned toward the class colour
// by the view's RGB/intensity mix in HSV, its value raised by the brightness
// level, the focus class in orange; opacity in bits 24-31.
struct GaussianColourView {
    float brightnessLevel, mix;
    int16_t saturation;
    uint32_t focusClass;
};
KXR_HOST_DEVICE inline uint32_t gaussianColour(uint32_t red, uint32_t green, uint32_t blue, uint32_t opacity,
                                               uint32_t classWord, uint32_t pointClass, const GaussianColourView& v) {
    using rules::RgbHsv;
    const RgbHsv own = rules::rgbToHsv(red, green, blue);
    const RgbHsv cls = rules::rgbToHsv((classWord >> 16) & 255u, (classWord >> 8) & 255u, classWord & 255u);
    const float mix = v.mix;
    const int64_t value = rules::rgbPoweredValue(double(own.value) / 1000.0, rules::rgbBrightness(v.brightnessLevel));
    float saturation = (1.0f - mix) * float(own.saturation) + mix * float(cls.saturation) + float(v.saturation);
    saturation = saturation < 0.0f ? 0.0f : (saturation > 1000.0f ? 1000.0f : saturation);
    const float toRad = 0.017453292519943295f;
    const float sy = mix * sinf(float(cls.hue) * toRad) + (1.0f - mix) * sinf(float(own.hue) * toRad);
    const float sx = mix * cosf(float(cls.hue) * toRad) + (1.0f - mix) * cosf(float(own.hue) * toRad);
    float hue = atan2f(sy, sx) / toRad;
    if (hue < 0.0f) hue += 360.0f;
    RgbHsv hsv;
    hsv.hue = int64_t(hue) % 360;
    hsv.saturation = int64_t(saturation);
    if (pointClass != 0 && pointClass == v.focusClass) {
        hsv.hue = 45;
        hsv.saturation = 1000;
    }
    uint32_t r, g, b;
    rules::rgbFromHsv(&r, &g, &b, hsv, value, 0);
    return (opacity & 255u) << 24 | r << 16 | g << 8 | b;
}

// ---- centres and footprints ----------------------------------------------------------

// Packed centre word: x and y in quarter pixels; 0 = not visible for the eye.
KXR_HOST_DEVICE inline uint32_t centreWord(float x, float y) {
    return (uint32_t(int32_t(4.0f * x)) << 16) | (uint32_t(int32_t(4.0f * y)) & 0xFFFFu);
}
KXR_HOST_DEVICE inline float centreX(uint32_t w) { return float(w >> 16) / 4.0f; }
KXR_HOST_DEVICE inline float centreY(uint32_t w) { return float(w & 0xFFFFu) / 4.0f; }

// The thinning stride of a list whose size value is s, for the host's factor.
KXR_HOST_DEVICE inline float thinningStride(float factor, float s) { return factor * 500.0f * 500.0f / (s * s + 0.001f); }

// The screen covariance (a, b, c, with the 0.3 pixel blur) of covariance cov at the
// view-rotated position p under the eye matrix m (column-major). False when the
// point lies in the eye's plane (perspective t.z = 0).
struct Projection2D {
    bool parallel;
    float focalLength, height, halfWidth;
};
KXR_HOST_DEVICE inline bool screenCovariance(const float cov[6], const float m[16], const float p[3],
                                             const Projection2D& v, float* a, float* b, float* c) {
    const float tx = m[12] - (m[0] * p[0] + m[4] * p[1] + m[8] * p[2]);
    const float ty = -(m[1] * p[0] + m[5] * p[1] + m[9] * p[2]);
    const float tz = m[14] - (m[2] * p[0] + m[6] * p[1] + m[10] * p[2]);
    float j00, j02, j12;
    if (v.parallel) {
        j00 = v.height * 0.5f;
        j02 = j12 = -1.0f;
    } else {
        if (tz == 0.0f) return false;
        const float f = v.focalLength * 0.5f * v.height;
        const float limx = 1.3f * v.halfWidth / f, limy = 1.3f * (v.height * 0.5f) / f;
        float u = tx / tz, w = (m[13] + ty) / tz;
        u = u < -limx ? -limx : (u > limx ? limx : u);
        w = w < -limy ? -limy : (w > limy ? limy : w);
        j00 = f / tz;
        j02 = -f * u / tz;
        j12 = -f * w / tz;
    }
    const float W[3][3] = {{m[0], m[4], m[8]}, {m[1], m[5], m[9]}, {m[2], m[6], m[10]}};
    float T[2][3];
    for (int k = 0; k < 3; ++k) {
        T[0][k] = j00 * W[0][k] + j02 * W[2][k];
        T[1][k] = j00 * W[1][k] + j12 * W[2][k];
    }
    const float S[3][3] = {{cov[0], cov[1], cov[2]}, {cov[1], cov[3], cov[4]}, {cov[2], cov[4], cov[5]}};
    float TS[2][3];
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k) TS[r][k] = T[r][0] * S[0][k] + T[r][1] * S[1][k] + T[r][2] * S[2][k];
    auto e = [&](int r, int q) { return TS[r][0] * T[q][0] + TS[r][1] * T[q][1] + TS[r][2] * T[q][2]; };
    *a = e(0, 0) + 0.3f;
    *b = e(0, 1);
    *c = e(1, 1) + 0.3f;
    return true;
}

struct Conic {
    float a, b, c;
};

// Conic and radius (pixels, 3 sigma of the larger axis) of a screen covariance;
// false when it is degenerate (det 0).
KXR_HOST_DEVICE inline bool footprint(float a, float b, float c, Conic* conic, float* radius) {
    const float det = a * c - b * b;
    if (det == 0.0f) return false;
    conic->a = c / det;
    conic->b = -b / det;
    conic->c = a / det;
    const float mid = 0.5f * (a + c);
    const float d = mid * mid - det;
    const float lambda = mid + sqrtf(d > 0.1f ? d : 0.1f);
    *radius = ceilf(3.0f * sqrtf(lambda));
    return true;
}

// The exponent of the Gaussian at offset (dx, dy) from its centre.
KXR_HOST_DEVICE inline float power(const Conic& k, float dx, float dy) {
    return -0.5f * (k.a * dx * dx + k.c * dy * dy) - k.b * dx * dy;
}

// Tiles [x0, x1) x [y0, y1) that a footprint of radius r around (cx, cy) touches,
// clamped to the frame's tiles.
struct TileBox {
    int x0, y0, x1, y1;
    KXR_HOST_DEVICE int area() const { return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0; }
};
KXR_HOST_DEVICE inline TileBox tileBox(float cx, float cy, float r, int tilesX, int tilesY) {
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    TileBox t;
    t.x0 = clamp(int(cx - r) / kTile, tilesX);
    t.y0 = clamp(int(cy - r) / kTile, tilesY);
    t.x1 = clamp(int(cx + r + 23.0f) / kTile, tilesX);
    t.y1 = clamp(int(cy + r + 23.0f) / kTile, tilesY);
    return t;
}

// The exponent a Gaussian of this opacity byte must reach to show (alpha 1/255).
KXR_HOST_DEVICE inline float reachThreshold(uint32_t opacity) { return logf(1.0f / float(opacity)); }

// Whether the Gaussian reaches tile (tx, ty): the tile holding its centre always;
// another one when a sample along the tile edge nearest the centre (every
// spacing-th pixel, stopping where the samples fall) reaches the threshold.
KXR_HOST_DEVICE inline bool reachesTile(float cx, float cy, const Conic& k, float threshold, int tx, int ty,
                                        int spacing) {
    const float left = float(kTile * tx), top = float(kTile * ty);
    if (cx >= left && cx < left + kTile && cy >= top && cy < top + kTile) return true;
    const int n = spacing > 0 ? kTile / spacing : 0;
    if (n == 0) return false;
    const float xn = left > cx ? left : left + 23.0f;
    const float yn = top > cy ? top : top + 23.0f;
    float previous = -100000.0f;
    for (int i = 0; i < n; ++i) {  // along the column nearest the centre
        const float p = power(k, cx - xn, cy - top - float(i * spacing));
        if (p >= threshold) return true;
        if (p < previous) break;
        previous = p;
    }
    previous = -100000.0f;
    for (int i = 0; i < n; ++i) {  // along the nearest row
        const float p = power(k, cx - left - float(i * spacing), cy - yn);
        if (p >= threshold) return true;
        if (p < previous) break;
        previous = p;
    }
    return false;
}

// The tiles of the box that the Gaussian reaches at this spacing.
KXR_HOST_DEVICE inline uint32_t reachedTiles(const TileBox& box, float cx, float cy, const Conic& k, float threshold,
                                             int spacing) {
    uint32_t count = 0;
    for (int ty = box.y0; ty < box.y1; ++ty)
        for (int tx = box.x0; tx < box.x1; ++tx) count += reachesTile(cx, cy, k, threshold, tx, ty, spacing) ? 1u : 0u;
    return count;
}

// ---- sorted pairs -------------------------------------------------------------------

KXR_HOST_DEVICE inline uint64_t pairKey(uint32_t tile, float depth) {
    return uint64_t(tile) << 32 | uint64_t(rules::depthBits(depth));
}

// The start of a tile's run written by pair i of the sorted keys (i in 1..pairs-1):
// the tile whose run begins at i, or -1.
KXR_HOST_DEVICE inline int64_t tileStartingAt(const uint64_t* keys, uint32_t i) {
    const uint32_t tile = uint32_t(keys[i] >> 32);
    return tile != uint32_t(keys[i - 1] >> 32) ? int64_t(tile) : -1;
}

// The value an empty entry t of the tile start table takes: the next non-zero
// entry (the start of the next non-empty run), 0 for the tiles up to the first
// pair's tile, whose runs start at 0.
KXR_HOST_DEVICE inline uint32_t emptyTileStart(const uint32_t* entries, uint32_t t, uint32_t tiles, uint32_t firstTile) {
    if (t <= firstTile) return 0;
    for (uint32_t u = t + 1; u <= tiles; ++u)
        if (entries[u] != 0) return entries[u];
    return 0;
}

// ---- blending -------------------------------------------------------------------------

// The alpha of a Gaussian at a pixel whose exponent is p, or 0 when it adds nothing.
KXR_HOST_DEVICE inline float blendAlpha(uint32_t opacity, float p) {
    if (p > 0.0f) return 0.0f;
    float alpha = float(opacity) / 255.0f * expf(p);
    if (alpha > 0.99f) alpha = 0.99f;
    return alpha < 1.0f / 255.0f ? 0.0f : alpha;
}

// One pixel's front-to-back blend state.
struct Blend {
    float T = 1.0f;
    float r = 0, g = 0, b = 0;
    float weight = 0, depth = 0;
    bool done = false;

    // Adds a Gaussian of colour word `colour` with this alpha; false when the pixel
    // saturated (the Gaussian is not added and the pixel is done).
    KXR_HOST_DEVICE bool add(float alpha, uint32_t colour, float d) {
        const float next = T * (1.0f - alpha);
        if (next <= kSaturated) {
            done = true;
            return false;
        }
        const float w = alpha * T;
        r += w * float((colour >> 16) & 255u) / 255.0f;
        g += w * float((colour >> 8) & 255u) / 255.0f;
        b += w * float(colour & 255u) / 255.0f;
        weight += w;
        depth += w * d;
        T = next;
        return true;
    }
    // The blended colour over a background word (opacity 255).
    KXR_HOST_DEVICE uint32_t over(uint32_t background) const {
        auto ch = [&](float acc, int shift) {
            const float v = T * float((background >> shift) & 255u) + 255.0f * acc;
            return uint32_t(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v));
        };
        return 0xFF000000u | ch(r, 16) << 16 | ch(g, 8) << 8 | ch(b, 0);
    }
};

}  // namespace kxr::gs
