// The arithmetic of the geometry splat (surfels drawn as oriented ellipses), as
// functions that run on the host and on the device: the surfel's rotation and
// scales from its record, the size cap, the screen box of its ellipse, its shade
// and its own colour by channel. Tested on the CPU (geometry_splat_math_test.cpp).
#pragma once

#include <math.h>
#include <stdint.h>

#include "engine/core/view_record.h"
#include "engine/render/kernels/kernel_defs.h"
#include "engine/render/kernels/kernel_rules.h"

namespace kxr::surfel {

constexpr int kMaxExtent = 250;   // half-extent cap of an ellipse's screen box, in pixels
constexpr int kQueueCapacity = 20;

struct Vec3 {
    float x, y, z;
};
KXR_HOST_DEVICE inline Vec3 v3(float x, float y, float z) { return Vec3{x, y, z}; }
KXR_HOST_DEVICE inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KXR_HOST_DEVICE inline Vec3 add(Vec3 a, Vec3 b) { return v3(a.x + b.x, a.y + b.y, a.z + b.z); }
KXR_HOST_DEVICE inline Vec3 sub(Vec3 a, Vec3 b) { return v3(a.x - b.x, a.y - b.y, a.z - b.z); }
KXR_HOST_DEVICE inline Vec3 mul(Vec3 a, float s) { return v3(a.x * s, a.y * s, a.z * s); }
KXR_HOST_DEVICE inline float length(Vec3 a) { return sqrtf(dot(a, a)); }

// The surfel's frame from its orientation bytes: column 0 the normal, 1 and 2 the
// tangent axes. Axis k from azimuth b0 and elevation b1, angle b2 x pi / 127
// about it (Rodrigues); (0, 127, 0) is no rotation.
struct Frame {
    Vec3 normal, tangent1, tangent2;
};
KXR_HOST_DEVICE inline Frame surfelFrame(int8_t b0, int8_t b1, int8_t b2) {
    if (b0 == 0 && b1 == 127 && b2 == 0) return Frame{v3(1, 0, 0), v3(0, 1, 0), v3(0, 0, 1)};
    const float a = float(b0) * 0.0247369502f, e = float(b1) * 0.0247369502f;
    const float theta = float(b2) * 3.14159265f / 127.0f;
    const float kx = cosf(e * 0.5f) * sinf(a), ky = cosf(e * 0.5f) * cosf(a), kz = sinf(e * 0.5f);
    const float c = cosf(theta), s = sinf(theta), t = 1.0f - c;
    // R = c I + t k k^T + s [k]x
    const float R[3][3] = {{c + t * kx * kx, t * kx * ky - s * kz, t * kx * kz + s * ky},
                           {t * ky * kx + s * kz, c + t * ky * ky, t * ky * kz - s * kx},
                           {t * kz * kx - s * ky, t * kz * ky + s * kx, c + t * kz * kz}};
    return Frame{v3(R[0][0], R[1][0], R[2][0]), v3(R[0][1], R[1][1], R[2][1]), v3(R[0][2], R[1][2], R[2][2])};
}

// The decoded scales (normal, tangent 1, tangent 2) of scale bytes on their
// logarithmic ranges; c = (depth scale / scale unit) / q of the density byte.
KXR_HOST_DEVICE inline void surfelScales(const uint8_t bytes[3], uint8_t density, float depthScale, float unit,
                                         float out[3]) {
    const float q = density == 0 ? 0.00787450653f : (float(density) - 0.5f) * 0.1f * 0.314980268f;
    const float c = unit != 0.0f ? depthScale / unit / q : 0.0f;
    const float lo[3] = {0.01f * c, 0.2f * c, 0.8f * c}, hi[3] = {5.0f * c, 7.5f * c, 11.25f * c};
    for (int i = 0; i < 3; ++i) {
        if (!(lo[i] > 0.0f)) {
            out[i] = 0.0f;
            continue;
        }
        const float l = logf(lo[i]), h = logf(hi[i]);
        out[i] = expf(l + (h - l) * float(bytes[i]) / 255.0f) - lo[i];
    }
}

// Caps the second tangent scale by the view's surfel size limit (all three
// shrink by the same ratio).
KXR_HOST_DEVICE inline void capScales(float s[3], uint8_t sizeLimit, bool node) {
    const float sum = s[0] + s[1] + s[2];
    if (!(sum > 0.0f)) return;
    const float limit = (255.00002f - float(sizeLimit)) / 255.0f;
    const float r = 1.0f + s[0] / sum;
    const float cap = limit * limit * 10.0f * (node ? 5.0f : 1.0f) / (r * r);
    if (s[2] > cap) {
        const float ratio = cap / s[2];
        for (int i = 0; i < 3; ++i) s[i] *= ratio;
    }
}

// Half-extents of the ellipse's screen box from the tangent axes (times their
// scales) taken in the pixel's ray frame (x across, y down) and the view pixel
// size s: at least 2, at most kMaxExtent; *shrink is the factor the scales take
// when an extent was cut (1 otherwise).
struct Extents {
    int bx, by;
    float shrink;
};
KXR_HOST_DEVICE inline Extents screenExtents(float t1x, float t1y, float t2x, float t2y, float s) {
    auto extent = [&](float a, float b) {
        const float e = s > 0.0f ? 2.0f * (fabsf(a) + fabsf(b)) / s : 0.0f;
        return e < 2.0f ? 2 : (e > 1e9f ? 1000000000 : int(e));
    };
    Extents out{extent(t1x, t2x), extent(t1y, t2y), 1.0f};
    if (out.bx > kMaxExtent) {
        out.shrink = float(kMaxExtent) / float(out.bx);
        out.bx = kMaxExtent;
    }
    if (out.by > kMaxExtent) {
        const float f = float(kMaxExtent) / float(out.by);
        if (f < out.shrink) out.shrink = f;
        out.by = kMaxExtent;
    }
    return out;
}

// The shade byte of a surfel side: Contrast Detail 10 gives the side byte alone;
// otherwise the light term lt (255 without Contrast Level) mixed with it.
KXR_HOST_DEVICE inline float shadeOf(uint8_t side, float lt, uint8_t contrastDetail) {
    if (contrastDetail == 10) return 255.0f - float(side);
    const float m = float(contrastDetail) / 10.0f;
    return (1.0f - m) * lt + m * (255.0f - float(side)) * lt / 255.0f;
}

// The light term of a surfel whose normal is n (view coordinates), seen along v
// (unit, eye to surfel), lit from l.
KXR_HOST_DEVICE inline float lightTerm(Vec3 n, Vec3 v, Vec3 l, float contrastLevel) {
    if (!(contrastLevel > 0.0f)) return 255.0f;
    const Vec3 r = sub(mul(n, 2.0f * dot(n, l)), l);
    float c = dot(r, v);
    c = c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c);
    return floorf(255.0f * powf(acosf(c) / 3.14159265f, 3.0f * contrastLevel + 0.25f));
}

// The depth word of a depth d (smaller is nearer).
KXR_HOST_DEVICE inline uint32_t depthWord(const ProjectionImageData& v, float d) {
    const float z = (v.viewFlags & kViewParallel) ? v.orthoOffset + d * v.orthoScale : (v.depthB + d * v.depthA) / d;
    return rules::saturateUnsigned((double(z) * 0.5 + 0.5) * 4294967040.0);
}

// The surfel's own colour word by channel (alpha: 255, 0 for channel 20, the
// group rule's own for channel 23). record points past the channel's leading
// group word; classWord is the class colour of record byte 8.
KXR_HOST_DEVICE inline uint32_t groupRuleColour(const ProjectionImageData& v, uint32_t w, uint32_t classWord,
                                                uint8_t recordClass) {
    using rules::RgbHsv;
    const uint32_t g = w & 0x3FFFFFFFu, F = v.groupIdFocus, S1 = v.groupIdPrimary, S2 = v.groupIdSecondary;
    const uint32_t M = v.groupDisplayMode;
    uint32_t r, gr, b;
    if (v.highlightColourSource == 0) {
        r = (classWord >> 16) & 255u, gr = (classWord >> 8) & 255u, b = classWord & 255u;
    } else if (g == 0) {
        r = gr = b = 255;
    } else {
        r = (w % 23) * 256 / 23, gr = (w % 31) * 256 / 31, b = (w % 17) * 256 / 17;
        r = r > 255 ? 255 : r, gr = gr > 255 ? 255 : gr, b = b > 255 ? 255 : b;
    }
    const int hashHue = int(((r + gr + b) / 3) & 253u);
    int h = -1, minimum = 0;
    bool dim = false;
    if (w & 0x40000000u) {
        if (v.photoIndex != 0) return 0;
        if (M == 3) {
            if (g == F) h = 30, minimum = 400;
            else if (g != 0 && g == S2) h = 240, minimum = 600;
            else if (!(F || S2)) h = hashHue;
        } else if (M == 1) {
            if (g != 0 && g == S2) h = 240, minimum = 600;
            else if (g == F) h = 30, minimum = 400;
            else h = 0;
        }
    } else if (!(w & 0x80000000u)) {
        if (w == 0) {
        } else if (w == S1) {
            h = 120, minimum = 400;
        } else if (w == S2) {
            h = 240, minimum = 600;
        } else {
            dim = S1 != 0 && F != 0;
            h = v.highlightColourSource != 0 ? hashHue : (recordClass == v.focusClass ? 45 : 180);
        }
    } else {
        dim = S1 != 0 && F != 0;
        if (recordClass == v.focusClass) h = 45;
    }
    RgbHsv hsv = rules::rgbToHsv(r, gr, b);
    const double value = double(hsv.value) * (dim ? 0.5 : 1.0) * 0.001;
    int64_t powered = rules::rgbPoweredValue(value, rules::rgbBrightness(v.brightnessLevel));
    if (powered < minimum) powered = minimum;
    int16_t offset = v.saturation;
    if (h >= 0) {
        hsv.hue = h;
        hsv.saturation = 1000;
        offset = 0;
    }
    rules::rgbFromHsv(&r, &gr, &b, hsv, powered, offset);
    const uint32_t alpha = dim ? 254u : (h >= 0 ? uint32_t(h) & 255u : 255u);
    return alpha << 24 | rules::rgbWord(r, gr, b);
}

KXR_HOST_DEVICE inline uint32_t ownColour(const ProjectionImageData& v, uint32_t channel, const uint8_t* record,
                                          uint32_t groupWord, uint32_t classWord) {
    const float mix = v.rgbIntensityMix, gamma = rules::rgbBrightness(v.brightnessLevel);
    uint32_t r = 255, g = 255, b = 255, intensity = 255, alpha = 255;
    float weight = mix;
    switch (channel) {
        case 20:
        case 46:
            if (v.saturation != -100) r = record[12], g = record[13], b = record[14];
            if (channel == 20) intensity = record[15], alpha = 0;
            break;
        case 48:
            r = (classWord >> 16) & 255u, g = (classWord >> 8) & 255u, b = classWord & 255u;
            break;
        case 21: {
            const rules::RgbHsv hsv = rules::rgbToHsv(record[3], record[4], record[5]);
            uint32_t r1, g1, b1, r2, g2, b2;
            rules::rgbFromHsv(&r1, &g1, &b1, hsv, int64_t(750.0f * mix), 0);
            rules::rgbFromHsv(&r2, &g2, &b2, hsv, int64_t(3.0f * (1.0f - mix) * float(record[3])), 0);
            auto sum = [](uint32_t a, uint32_t c) {
                const uint32_t s = (a + c) * 255u / 256u;
                return s > 255u ? 255u : s;
            };
            r = sum(r1, r2), g = sum(g1, g2), b = sum(b1, b2);
            intensity = record[3];
            weight = 1.0f - mix;
            break;
        }
        case 23:
            return groupRuleColour(v, groupWord, classWord, record[8]);
        default:
            break;
    }
    rules::adjustRgb(&r, &g, &b, intensity, gamma, weight, v.saturation);
    return alpha << 24 | rules::rgbWord(r, g, b);
}

// A colour word's channels times shade / 256, with the given alpha byte.
KXR_HOST_DEVICE inline uint32_t shaded(uint32_t colour, float shade, uint8_t alpha) {
    auto ch = [&](int shift) {
        const float c = float((colour >> shift) & 255u) * shade / 256.0f;
        return uint32_t(c < 0.0f ? 0.0f : (c > 255.0f ? 255.0f : c));
    };
    return uint32_t(alpha) << 24 | ch(16) << 16 | ch(8) << 8 | ch(0);
}

}  // namespace kxr::surfel
