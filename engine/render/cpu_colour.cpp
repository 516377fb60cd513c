#include "engine/render/cpu_colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/engine_helpers.h"
#include "engine/core/engine_state.h"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/store/channel_engine_seam.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"

namespace kxr {

CpuColourTables CpuColourTables::fromEngine(const OctGrid* comTree) {
    CpuColourTables t;
    EngineGlobals& e = engine();
    t.comTree = comTree;
    const PointChannel* shown = comTree ? comTree->channels[kShownChannelSlot] : nullptr;
    t.lut = shown ? shown->lut.get() : nullptr;
    t.classIndex = e.classColorIndex;
    t.palette = e.classColors;
    const ClassificationMask256& mask = channelEngineState().channelClassMask;
    t.classMaskWord = mask.holdsAllClasses() ? 0xFFFFFFFFu : mask.bits[0];
    return t;
}

namespace {

constexpr uint32_t kWhite = 0xFFFFFFu;

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u);
}

// The bytes of value i when the channel holds at least `bytes` of them, else null.
const uint8_t* valueAt(const PointChannel* c, uint64_t i, uint64_t bytes) {
    if (!c || !c->values || c->width < bytes || i >= c->count) return nullptr;
    return c->values.get() + i * c->width;
}

template <typename T>
bool readValue(const PointChannel* c, uint64_t i, T* out) {
    const uint8_t* p = valueAt(c, i, sizeof(T));
    if (!p) return false;
    std::memcpy(out, p, sizeof(T));
    return true;
}

// The rules the kernels share (kernel_rules.h), over this call's tables.
float brightnessArgument(const ProjectionImageData& view) { return rules::rgbBrightness(view.brightnessLevel); }

// The intensity table's byte for value v; without a table the value's high byte.
uint32_t intensityLookup(const CpuColourTables& t, float v, const ProjectionImageData& view) {
    if (!t.lut) return rules::intensityLookup(nullptr, 0, 0.0f, v, view.brightnessLevel);
    return rules::intensityLookup(t.lut->map, int32_t(t.lut->minimum), t.lut->scale, v, view.brightnessLevel);
}

uint32_t paletteColour(const CpuColourTables& t, uint32_t cls) {
    return rules::paletteColour(t.palette, t.classIndex, cls);
}

// Classification Mask: the shown class is the highest of 2..6 present, else the
// highest present, else 0.
uint32_t classMaskColour(const CpuColourTables& t, uint32_t m) {
    return paletteColour(t, rules::shownClassOfMask(m & t.classMaskWord));
}

uint32_t classIntensityMaskColour(const CpuColourTables& t, uint64_t w, const ProjectionImageData& view) {
    const uint32_t k = uint32_t(w >> 32);
    uint32_t r = 128, g = 128, b = 128;  // no class bit: neutral grey
    if (k & (1u << 6)) r = 160, g = 0, b = 0;
    else if (k & (1u << 5)) r = 0, g = 255, b = 0;
    else if (k & (1u << 4)) r = 128, g = 255, b = 0;
    else if (k & (1u << 3)) r = 0, g = 192, b = 0;
    else if (k & (1u << 2)) r = 255, g = 128, b = 0;
    else if (k & (1u << 9)) r = 0, g = 0, b = 255;
    else if (k & (1u << 0)) r = 128, g = 128, b = 128;
    else if (k & (1u << 1)) r = 255, g = 255, b = 255;
    else if (k) r = 255, g = 0, b = 255;
    const float f = float(intensityLookup(t, float(w & 0xFFFFu), view)) / 256.0f;
    return rgb(uint32_t(float(r) * f), uint32_t(float(g) * f), uint32_t(float(b) * f));
}

void normalFromAngles(float out[3], float elevation, float azimuth) {
    out[0] = std::cos(elevation) * std::sin(azimuth);
    out[1] = std::cos(elevation) * std::cos(azimuth);
    out[2] = std::sin(elevation);
}

// Surface word of ids 16 and 10001 (and the low word of id 9): white shaded.
void shadeSurfaceWord(uint32_t u, uint32_t* r, uint32_t* g, uint32_t* b, int column, int row, float depth,
                      const ProjectionImageData& view) {
    float n[3];
    normalFromAngles(n, float(int8_t(u >> 8)) * 0.012368475f, float(int8_t(u)) * 0.02473695f);
    surfaceShade(n, (u >> 16) & 0xFF, (u >> 24) & 0xFF, r, g, b, column, row, depth, view);
}

uint32_t groupsRgbColour(const uint8_t* record, const ProjectionImageData& view) {
    uint32_t word;
    std::memcpy(&word, record, 4);
    uint32_t r = record[4], g = record[5], b = record[6];
    const uint32_t m = (r + g + b) / 3, m2 = std::min(2 * m, 255u);
    const uint32_t id = word & 0x3FFFFFFFu, state = word >> 30;
    if (state == 1) {
        if (view.groupDisplayMode == 1) {
            r = m2;
            if (id == view.groupIdFocus) g = m, b = 0;
            else g = b = m / 2;
        } else if (view.groupDisplayMode == 3) {
            if (id == view.groupIdFocus) r = m2, g = m, b = 0;
            else if (id != 0) groupColour(word, &r, &g, &b);
        }
    } else if (state != 2) {
        if (id == 0) {
            r = m / 2, g = m2, b = m2;
        } else {
            const uint32_t c = m < 80 ? 160 : m2;
            if (id == view.groupIdPrimary) r = 0, g = c, b = 0;
            else if (id == view.groupIdSecondary) r = 0, g = 0, b = c;
            else r = m / 2, g = c, b = c;
        }
    }
    return rgb(r, g, b);
}

// The low 24 bits of the colour of point i by the view's channel rule.
uint32_t ruleColour(uint64_t i, const ProjectionImageData& view, int column, int row, float depth,
                    const CpuColourTables& t) {
    const OctGrid* tree = view.tree;
    const PointChannel* c = tree ? tree->channels[kShownChannelSlot] : nullptr;
    const bool comTree = tree && tree == t.comTree;
    uint32_t id = uint32_t(view.channel);
    if (comTree && id == kChannelClassification) id = kChannelClassMask;
    if (comTree && id == kChannelClassIntensity) id = kChannelClassIntensityMask;
    const float brightness = brightnessArgument(view);
    switch (id) {
        case kChannelRgb:
        case kChannelFilteredRgb: {
            const uint8_t* p = valueAt(c, i, 3);
            if (!p) return kWhite;
            uint32_t r = p[0], g = p[1], b = p[2];
            if (t.rgbCurve.ready && t.rgbCurve.gamma == brightness)
                adjustRgbColour(&r, &g, &b, t.rgbCurve, view.saturation);
            else
                adjustRgbColour(&r, &g, &b, 255, brightness, 0.0f, view.saturation);
            return rgb(r, g, b);
        }
        case kChannelIntensity:
        case kChannelFilteredIntensity: {
            uint16_t v;
            if (!readValue(c, i, &v)) return kWhite;
            const uint32_t grey = intensityLookup(t, float(v), view);
            return rgb(grey, grey, grey);
        }
        case kChannelElevation: {
            float v;
            if (!readValue(c, i, &v)) return kWhite;
            return elevationRamp(int((v - view.elevationColourBase) * view.elevationColourScale));
        }
        case kChannelClassification: {
            uint8_t cls;
            if (!readValue(c, i, &cls)) return kWhite;
            return paletteColour(t, cls);
        }
        case kChannelClassMask: {
            uint32_t m;
            if (!readValue(c, i, &m)) return kWhite;
            return classMaskColour(t, m);
        }
        case kChannelElevationSurface: {
            uint64_t w;
            if (!readValue(c, i, &w)) return kWhite;
            const float height = float(uint32_t(w >> 32)) * 0.00025f;
            const uint32_t base = elevationRamp(int((height - view.elevationColourBase) * view.elevationColourScale));
            uint32_t r = (base >> 16) & 0xFF, g = (base >> 8) & 0xFF, b = base & 0xFF;
            shadeSurfaceWord(uint32_t(w), &r, &g, &b, column, row, depth, view);
            return rgb(r, g, b);
        }
        case kChannelRgbSurface: {
            uint64_t w;
            if (!readValue(c, i, &w)) return kWhite;
            uint32_t r = (w >> 8) & 0xFF, g = (w >> 16) & 0xFF, b = (w >> 24) & 0xFF;
            adjustRgbColour(&r, &g, &b, 255, brightness, 0.0f, view.saturation);
            float n[3];
            normalFromAngles(n, float((w >> 57) & 0x7F) * 0.012368475f, float(int8_t(w >> 48)) * 0.02473695f);
            surfaceShade(n, uint32_t(w >> 40) & 0xFF, uint32_t(w >> 32) & 0xFF, &r, &g, &b, column, row, depth, view);
            return rgb(r, g, b);
        }
        case kChannelLineNumber: {
            uint16_t v;
            if (!readValue(c, i, &v)) return kWhite;
            return elevationRamp(int(v) * 32);
        }
        case kChannelClassIntensity: {
            const uint8_t* p = valueAt(c, i, 3);
            if (!p) return kWhite;
            uint32_t r, g, b;
            defaultClassColour(&r, &g, &b, p[2]);
            const float f = float(intensityLookup(t, float(p[0] * 256u + p[1]), view)) / 256.0f;
            return rgb(uint32_t(float(r) * f), uint32_t(float(g) * f), uint32_t(float(b) * f));
        }
        case kChannelClassIntensityMask: {
            uint64_t w;
            if (!readValue(c, i, &w)) return kWhite;
            return classIntensityMaskColour(t, w, view);
        }
        case kChannelTimestamp: {
            double v;
            if (!readValue(c, i, &v) || !t.lut) return kWhite;
            const double k = (v - double(t.lut->minimum)) * double(t.lut->scale);
            // Below the table (or not a number) reads as a huge unsigned index: 255.
            const uint64_t index = (k >= 0.0 && k < 256.0) ? uint64_t(k) : 255;
            return uint32_t(t.lut->map[std::min<uint64_t>(index, 255)]) << 8;
        }
        case kChannelSurface:
        case 10001: {
            uint32_t u;
            if (!readValue(c, i, &u)) return kWhite;
            uint32_t r = 255, g = 255, b = 255;
            shadeSurfaceWord(u, &r, &g, &b, column, row, depth, view);
            return rgb(r, g, b);
        }
        case kChannelDensity:
        case kChannelMeanVector: {
            if (!c || !c->values || i >= c->count * c->width) return kWhite;
            return elevationRamp(int(c->values[i]) * 32);
        }
        case kChannelNormalVector: {
            uint32_t u;
            if (!readValue(c, i, &u)) return kWhite;
            const float e = float(double(u >> 17) * 9.587672516830327e-05 - 1.5707963267948966);
            const float a = float(double((u >> 2) & 0x7FFF) * 0.00019175345033660654);
            float n[3];
            normalFromAngles(n, e, a);
            uint32_t r = 255, g = 255, b = 255;
            surfaceShade(n, 255, 255, &r, &g, &b, column, row, depth, view);
            return rgb(r, g, b);
        }
        case kChannelRgbIntensity: {
            const uint8_t* p = valueAt(c, i, 4);
            if (!p) return kWhite;
            uint32_t r = p[0], g = p[1], b = p[2];
            adjustRgbColour(&r, &g, &b, p[3], brightness, view.rgbIntensityMix, view.saturation);
            return rgb(r, g, b);
        }
        case kChannelGroups: {
            uint32_t w;
            if (!readValue(c, i, &w)) return kWhite;
            return rules::groupsRule(w, view.groupDisplayMode);
        }
        case kChannelImageNumber: {
            // No photo list is attached to the CPU renderer: the number's ramp.
            uint16_t v;
            if (!readValue(c, i, &v)) return kWhite;
            return elevationRamp(v);
        }
        case kChannelGroupsRgb: {
            const uint8_t* p = valueAt(c, i, 7);
            return p ? groupsRgbColour(p, view) : kWhite;
        }
        default:
            return kWhite;
    }
}

}  // namespace

void CpuColourTables::prepareFor(const ProjectionImageData& view) { rgbCurve.prepare(brightnessArgument(view)); }

uint32_t groupColour(uint32_t w, uint32_t* red, uint32_t* green, uint32_t* blue) {
    const uint32_t c = rules::groupColour(w);
    if (red) *red = (c >> 16) & 0xFF, *green = (c >> 8) & 0xFF, *blue = c & 0xFF;
    return c;
}

void surfaceShade(const float n[3], uint32_t frontShade, uint32_t backShade, uint32_t* r, uint32_t* g, uint32_t* b,
                  int column, int row, float depth, const ProjectionImageData& view) {
    const float* rot = &view.rotation[0][0];
    const bool parallel = (view.viewFlags & kViewParallel) != 0;
    const float w = float(view.width), h = float(view.height);
    // 1. Ray offsets of the pixel.
    const float k = w * view.aspect * view.zoom;
    float o, m;
    if (parallel) {
        o = (float(column) - w * 0.5f) / k;
        m = (float(row) - h * 0.5f) / (h * view.zoom);
    } else {
        o = 2.0f * depth * ((float(column) - w * 0.5f) / k) / view.focalLength;
        m = 2.0f * depth * ((float(row) - h * 0.5f) / (h * view.zoom)) / view.focalLength;
    }
    o = -o;
    m = -m;
    // 2. Light direction.
    const float el = float(view.contrastAngle) * 0.015707964f, v = std::sin(el);
    const float t = std::sqrt(rot[7] * rot[7] + rot[6] * rot[6]);
    float lx, ly, lz;
    if (t != 0.0f) {
        const float c = std::sqrt(1.0f - v * v), p = rot[7] / t * c, q = rot[6] / t * c;
        lx = p * rot[1] + q * rot[0] + rot[2] * v;
        ly = p * rot[4] + q * rot[3] + rot[5] * v;
        lz = p * rot[7] + q * rot[6] + rot[8] * v;
    } else {
        lx = 0.0f, ly = std::cos(el), lz = v;
    }
    // 3. Normal in view space and the reflected light.
    const float G = rot[0] * n[0] + rot[1] * n[1] + rot[2] * n[2];
    const float F = rot[3] * n[0] + rot[4] * n[1] + rot[5] * n[2];
    const float H = rot[6] * n[0] + rot[7] * n[1] + rot[8] * n[2];
    const float I = G * lx + F * ly + H * lz;
    float rf[3] = {2.0f * F * I - ly, 2.0f * G * I - lx, 2.0f * H * I - lz};
    if (!parallel) rf[0] = -rf[0], rf[1] = -rf[1], rf[2] = -rf[2];
    // 4. Highlight from the ray direction.
    const float s = 1.0f / std::sqrt(m * m + o * o + depth * depth);
    const float N = m * s, O = o * s, D = depth * s;
    const float P = std::clamp(N * rf[0] + O * rf[1] + D * rf[2], -1.0f, 1.0f);
    const float X = std::min(255.0f, 255.0f * std::pow(std::fabs(std::acos(P)) * 0.31830987f,
                                                       2.0f * view.contrastLevel + 0.25f));
    // 5. Facing and shade.
    const bool front = G * O + F * N + H * D >= 0.0f;
    float W = 255.0f - float(front ? frontShade : backShade);
    // 6. Detail mix.
    const uint32_t detail = view.contrastDetail;
    if (detail != 10) {
        const float y = float(detail) * 0.1f;
        W = y * W * (X * 0.003921569f) + (1.0f - y) * X;
    }
    // 7. Result.
    if (front) {
        *r = uint32_t(std::max(0, int(float(*r) * W * 0.00390625f)));
        *g = uint32_t(std::max(0, int(float(*g) * W * 0.00390625f)));
        *b = uint32_t(std::max(0, int(float(*b) * W * 0.00390625f)));
    } else {
        *r = *g = *b = uint32_t(std::max(0, int(W * 0.5f)));
    }
}

uint32_t pointColourCpu(uint64_t i, const ProjectionImageData& view, int column, int row, float depth, float,
                        const CpuColourTables& tables) {
    uint32_t alpha = view.tagBytes[1];
    if (view.viewFlags & kViewDensityShading) {
        const OctGrid* tree = view.tree;
        const PointChannel* density = tree ? tree->channels[kDensityChannelSlot] : nullptr;
        if (density && density->values && i < density->count) alpha = density->values[i * density->width];
    }
    return (alpha << 24) | (ruleColour(i, view, column, row, depth, tables) & 0xFFFFFFu);
}

}  // namespace kxr
