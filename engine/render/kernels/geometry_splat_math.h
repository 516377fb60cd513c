// The arithmetic of the geometry splat (surfels drawn as oriented ellipses), as
// functions that run on the host and on the device: the surfel's rotation and
// scales from its record, the size cap, the screen box of its ellipse, its shade
// and its own colour by channel. Tested on the CPU (geometry_splat_math_test.cpp).
#pragma once

#include <math.h>
#include <stdint.h>

#include "engine/base/view_record.h"
#include "engine/render/camera_geometry.h"
#include "engine/render/kernels/image_rules.h"
#include "engine/base/kernel_defs.h"
#include "engine/render/kernels/kernel_rules.h"

namespace kxr::surfel {

constexpr int kMaxExtent = 250;   // half-extent cap of an ellipse's screen box, in pixels
constexpr int kQueueCapacity = 20;
constexpr int kKeptPhotos = 6;    // photos each thread of a tile keeps while scanning the slot table
constexpr int kTilePhotos = kKeptPhotos + 1;  // the merged photos and the fall-back one
constexpr float kNoScore = 9e25f;

struct Vec3 {
    float x, y, z;
};
KXR_HOST_DEVICE inline Vec3 v3(float x, float y, float z) { return Vec3{x, y, z}; }
KXR_HOST_DEVICE inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KXR_HOST_DEVICE inline Vec3 add(Vec3 a, Vec3 b) { return v3(a.x + b.x, a.y + b.y, a.z + b.z); }
KXR_HOST_DEVICE inline Vec3 sub(Vec3 a, Vec3 b) { return v3(a.x - b.x, a.y - b.y, a.z - b.z); }
KXR_HOST_DEVICE inline Vec3 mul(Vec3 a, float s) { return v3(a.x * s, a.y * s, a.z * s); }
KXR_HOST_DEVICE inline float length(Vec3 a) { return sqrtf(dot(a, a)); }
KXR_HOST_DEVICE inline Vec3 cross(Vec3 a, Vec3 b) {
    return v3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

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


// ---- Photos ---------------------------------------------------------------

// A surfel as the photo choice sees it: its position relative to the view
// camera (world axes; in a stereo view with the eye shift added), its normal, the
// third axis of its pixel's ray frame and the view pixel size at it.
struct PhotoProbe {
    Vec3 position, normal, rayAxis;
    float pixel;
};

// Column k of a photo's camera matrix as stored: its axis k in world axes.
KXR_HOST_DEVICE inline Vec3 photoAxis(const ImageCamera& c, int k) {
    return v3(c.matrix[k], c.matrix[k + 3], c.matrix[k + 6]);
}

// The photo camera's position relative to the view camera (subtracted in double
// precision).
KXR_HOST_DEVICE inline Vec3 photoOffset(const ProjectionImageData& v, const ImageCamera& c) {
    return v3(float(c.position[0] - v.cameraN), float(c.position[1] - v.cameraE), float(c.position[2] - v.cameraZ));
}

// Where field coordinates (ux, uy) of a frame photo land, and whether they pass the
// field limits (widened by a fifth with a raster ring), the border test with the
// given margin and the ring test. *r2: the squared distance from the principal point.
KXR_HOST_DEVICE inline bool framePlace(const ProjectionImageData& v, const ImageCamera& c, float ux, float uy,
                                       float margin, float* r2) {
    const float f = v.rasterRing > 0.0f ? 1.2f : 1.0f;
    if (!(fabsf(ux) <= f * c.fieldX && fabsf(uy) <= f * c.fieldY)) return false;
    float px, py;
    rules::framePixel(c, ux, uy, &px, &py);
    const float B = v.rasterBorders;
    if (!(px + margin >= B && py + margin >= B && px - margin < float(c.width) - B - 1.0f &&
          py - margin < float(c.height) - B - 1.0f))
        return false;
    const float dx = px - c.principalX, dy = py - c.principalY;
    *r2 = dx * dx + dy * dy;
    const float q = c.lensR0 * 2.0f * v.lensMultipliers[0];
    if (v.rasterRing > 0.0f && q > 0.0f) {
        const float q2 = q * q;
        if (!(*r2 >= (1.0f - v.rasterRing) * q2 && *r2 <= (1.0f + v.rasterRing) * q2)) return false;
    }
    return true;
}

// The score (lower is better) of a frame photo seen from a surfel, vec the vector
// from the photo camera to the surfel and d the camera's offset from the view
// camera; kNoScore when its photo pixel is larger than `cutoff`.
KXR_HOST_DEVICE inline float frameScore(const ProjectionImageData& v, const ImageCamera& c, const PhotoProbe& s,
                                        Vec3 vec, Vec3 d, float cutoff) {
    float L = length(vec);
    if (!(L > 0.0f)) return kNoScore;
    const float p = L / c.principalZ;
    if (p > cutoff) return kNoScore;
    if (dot(s.normal, s.rayAxis) < 0.0f && (v.viewFlags & 0x30u)) L += 1.0f;
    const Vec3 n = mul(vec, 1.0f / length(vec));
    const Vec3 A = v3(v.rotation[2][0], v.rotation[2][1], v.rotation[2][2]);
    const float facing = dot(s.normal, n);
    const float slant = length(cross(n, mul(photoAxis(c, 2), -1.0f)));
    return (p / s.pixel) * (L + slant + length(d) + 1.0f) / (facing * facing - dot(A, n) + 1.01f);
}

// A photo's score for a tile, from its nearest and farthest surfel. A frame photo
// whose field misses the nearest surfel is tried on the farthest one and, when
// that fits, is only a fall-back candidate (*fallBack set, score r2 + |v|).
KXR_HOST_DEVICE inline float tileScore(const ProjectionImageData& v, const ImageCamera& c, const PhotoProbe& nearest,
                                       const PhotoProbe& farthest, bool* fallBack) {
    *fallBack = false;
    const Vec3 d = photoOffset(v, c);
    Vec3 vec = sub(nearest.position, d);
    if (c.panoramic) {
        const float L = length(vec);
        if (L / c.principalZ > v.rasterPixelCutoff) return kNoScore;
        const float score = L + length(d);
        return dot(vec, photoAxis(c, 2)) >= 0.0f ? 2.0f * score : score;
    }
    rules::FrameView f = rules::frameView(c, vec.x, vec.y, vec.z);
    if (!(f.z < 0.0f)) return kNoScore;
    if (fabsf(f.ux) > c.fieldX || fabsf(f.uy) > c.fieldY) {
        vec = sub(farthest.position, d);
        f = rules::frameView(c, vec.x, vec.y, vec.z);
        if (!(f.z < 0.0f)) return kNoScore;
        *fallBack = true;
    }
    float r2;
    if (!framePlace(v, c, f.ux, f.uy, 8.0f, &r2)) return kNoScore;
    if (*fallBack) return r2 + length(vec);
    return frameScore(v, c, nearest, vec, d, v.rasterPixelCutoff);
}

// A photo's score for one surfel (no pixel cut-off, no fall-back).
KXR_HOST_DEVICE inline float surfelScore(const ProjectionImageData& v, const ImageCamera& c, const PhotoProbe& s) {
    const Vec3 d = photoOffset(v, c);
    const Vec3 vec = sub(s.position, d);
    if (c.panoramic) {
        if (vec.z < 0.0f && sqrtf(vec.x * vec.x + vec.y * vec.y) < 5.0f * v.rasterBorders / 1000.0f) return kNoScore;
        const float L = length(vec);
        if (!(L > 0.0f)) return kNoScore;
        const float facing = dot(s.normal, mul(vec, 1.0f / L));
        return (L + length(d)) / (facing * facing + 1.01f);
    }
    const rules::FrameView f = rules::frameView(c, vec.x, vec.y, vec.z);
    float r2;
    if (!(f.z < 0.0f) || !framePlace(v, c, f.ux, f.uy, 0.0f, &r2)) return kNoScore;
    return frameScore(v, c, s, vec, d, 9e30f);
}

// Keeps a photo candidate among a thread's lowest kKeptPhotos: the first ones are
// appended in arrival order (*count of them so far), after that a candidate whose
// score is not above the highest kept one takes its place.
KXR_HOST_DEVICE inline void keepPhoto(float score[kKeptPhotos], uint32_t slot[kKeptPhotos], int* count, float s,
                                      uint32_t photo) {
    if (*count < kKeptPhotos) {
        score[*count] = s;
        slot[*count] = photo;
        ++*count;
        return;
    }
    int highest = 0;
    for (int k = 1; k < kKeptPhotos; ++k)
        if (score[k] > score[highest]) highest = k;
    if (s <= score[highest]) score[highest] = s, slot[highest] = photo;
}

// The lens of a frame photo: its coefficients, each scaled by twice the view's
// multiplier, move the photo position (x, y). A scaled R0 of 1 or more is the
// zero-radius model (K = A3 (r^2 - R0^2) + A5 (r^4 - R0^4)), else the field is
// A7 (K = A3 r^2 + A5 r^4 + A7 r^6).
KXR_HOST_DEVICE inline void applyLens(const ImageCamera& c, const float multipliers[5], float* x, float* y) {
    const float r0 = c.lensR0 * 2.0f * multipliers[0], a3 = c.lensA3 * 2.0f * multipliers[1],
                a5 = c.lensA5 * 2.0f * multipliers[2], p1 = c.lensP1 * 2.0f * multipliers[3],
                p2 = c.lensP2 * 2.0f * multipliers[4];
    const float dx = *x - c.principalX, dy = *y - c.principalY;
    const float r2 = dx * dx + dy * dy, r4 = r2 * r2;
    float K;
    if (r0 >= 1.0f) {
        const float z2 = r0 * r0;
        K = a3 * (r2 - z2) + a5 * (r4 - z2 * z2);
    } else {
        K = a3 * r2 + a5 * r4 + r0 * r4 * r2;
    }
    *x = *x + dx * K + p1 * (r2 + 2.0f * dx * dx) + 2.0f * p2 * dx * dy;
    *y = *y + dy * K + p2 * (r2 + 2.0f * dy * dy) + 2.0f * p1 * dx * dy;
}

// The photo position of a vector vec from the photo camera (world axes): frame
// photos through the camera axes and the lens, panoramic ones by the direction's
// angles. False when it falls outside the photo (or on a frame camera's plane).
KXR_HOST_DEVICE inline bool photoPosition(const ProjectionImageData& v, const ImageCamera& c, Vec3 vec, float* x,
                                          float* y) {
    if (c.panoramic) {
        const float px = dot(vec, photoAxis(c, 0)), py = dot(vec, photoAxis(c, 1)), pz = dot(vec, photoAxis(c, 2));
        const float L = sqrtf(px * px + py * py + pz * pz);
        if (!(L > 0.0f)) return false;
        float sine = py / L;
        sine = sine < -1.0f ? -1.0f : (sine > 1.0f ? 1.0f : sine);
        *x = float(c.width) * 0.5f * (1.0f + atan2f(px, pz) / 3.14159265f);
        *y = float(c.height) * 0.5f * (1.0f + asinf(sine) / 1.5707963f);
    } else {
        const rules::FrameView f = rules::frameView(c, vec.x, vec.y, vec.z);
        if (f.z == 0.0f) return false;
        rules::framePixel(c, f.ux, f.uy, x, y);
        applyLens(c, v.lensMultipliers, x, y);
    }
    return rules::insidePhoto(c, *x, *y);
}

// The colour (no alpha) of a surfel pixel from its photo pixel `rgb`, given the
// surfel's own colour word: the RGB2I mix, then the HSV rules. intensity: record
// byte 15 of channel 20; showsIndex: the surfel shows the view's photo index.
KXR_HOST_DEVICE inline uint32_t photoColour(const ProjectionImageData& v, uint32_t channel, uint32_t own, uint32_t rgb,
                                            uint8_t intensityByte, bool showsIndex) {
    const float mix = v.rgbIntensityMix;
    const uint32_t alpha = own >> 24;
    uint32_t r = (rgb >> 16) & 255u, g = (rgb >> 8) & 255u, b = rgb & 255u;
    if (alpha == 254) r >>= 1, g >>= 1, b >>= 1;
    float weight = mix;
    uint32_t intensity = channel == 20 ? intensityByte : 255u;
    if ((channel == 23 || channel == 48) && mix > 0.0f) {
        intensity = (r + g + b) / 3;
        const uint32_t ownR = (own >> 16) & 255u, ownG = (own >> 8) & 255u, ownB = own & 255u;
        if (mix < 0.5f) {
            const float k = 2.0f * mix;
            r = uint32_t(k * float(ownR) + (1.0f - k) * float(r));
            g = uint32_t(k * float(ownG) + (1.0f - k) * float(g));
            b = uint32_t(k * float(ownB) + (1.0f - k) * float(b));
            weight = k;
        } else {
            r = ownR, g = ownG, b = ownB;
            weight = 1.0f - 2.0f * (mix - 0.5f);
        }
    }
    const float gamma = rules::rgbBrightness(v.brightnessLevel);
    if (alpha >= 254 || channel == 20 || showsIndex) {
        rules::adjustRgb(&r, &g, &b, intensity, gamma, weight, v.saturation);
    } else {
        // A highlighted group: its hue, fully saturated.
        rules::RgbHsv hsv = rules::rgbToHsv(r, g, b);
        const double mixed = (intensity * 3.9215689 * weight + (1.0 - weight) * double(hsv.value)) * 0.001;
        hsv.hue = alpha;
        hsv.saturation = 1000;
        rules::rgbFromHsv(&r, &g, &b, hsv, rules::rgbPoweredValue(mixed, gamma), 0);
    }
    return rules::rgbWord(r, g, b);
}

}  // namespace kxr::surfel
