// The rules the render kernels and the CPU renderer share, as functions that run
// on the host and on the device: saturating conversions, depth words, the frame's
// quality and shading, the point size, the eye matrices and the colour rules of
// the channels. Tested directly on the CPU (kernel_rules_test.cpp).
//
// A channel has one rule on both renderers, so a frame looks the same on either: where
// the two once differed, both take the CPU's rule; where only one had a rule, both take
// that one. A display channel with a density byte is coloured by the rule of the
// channel its value starts with (rules::ruleChannelOf). Channels without any rule are
// red on the device and white on the CPU. The highlight band and depth mark tint the
// colour last, only while the band is set (rules::highlightedColour).
//
// Both renderers draw a point at rules::drawnDepth (its depth moved by 0 to 255 units
// of the float's last place, by its grid position), so points at one depth keep the
// same winner on both paths whatever order the threads draw in.
#pragma once

#include <math.h>
#include <stdint.h>

#include "engine/base/view_record.h"
#include "engine/base/kernel_defs.h"
#include "engine/store/channel_words.h"

namespace kxr::rules {

// ---- conversions ----------------------------------------------------------------

// A leaf drawn with budget b keeps about b^2 / kListThinning of its points: the
// stride of the points it draws. The budget is the cell's screen size (8 x its
// projected extent in pixels, plus 1) times the quality (5.2 at the default 4.0), so
// 950 leaves about 1.8 points per pixel of a face-on cell's screen square at the
// default quality (fewer where the surface is seen at a slant), and full detail at
// the highest qualities. (A divisor of 100 drew some 25 points per lit pixel: each
// pixel's nearest point is found as well with far fewer. 800 lit as many pixels
// with random samples of the leaves as 950 does with the even samples the stored
// leaf order gives, keptPoints.) Budgets beyond 16 bits mean a node larger than
// the frame: no thinning.
constexpr double kListThinning = 950.0;

KXR_HOST_DEVICE inline uint64_t listStride(uint64_t count, int64_t budget) {
    const double b = double(budget < 0xFFFF ? budget : 0xFFFF);
    return uint64_t(double(count) * kListThinning / (b * b + 0.001) + 1.0);
}

// The thinning the renderers draw with: the step count x kListThinning / b^2 (at
// least 1) kept as a fraction (in 1/256 units), so that a cell keeps b^2 /
// kListThinning of its points (all when it has fewer) whatever the step. (A whole
// stride, listStride, halves the points where it turns from 1 to 2: neighbouring
// lists of slightly different budgets were drawn at twice each other's density.)
// Point j of a run drawn is the run's point thinnedPoint(j, step).
KXR_HOST_DEVICE inline uint64_t listStep(uint64_t count, int64_t budget) {
    const double b = double(budget < 0xFFFF ? budget : 0xFFFF);
    const double step = double(count) * kListThinning / (b * b + 0.001);
    return step <= 1.0 ? 256u : (step < 1e15 ? uint64_t(step * 256.0) : uint64_t(1e15) * 256u);
}
KXR_HOST_DEVICE inline uint64_t thinnedPoint(uint64_t j, uint64_t step) { return (j * step) >> 8; }

// A cell the descent draws keeps the fewer of two shares of its points: what its
// own budget keeps (listStep of its count and budget) and twice its part of what
// its list keeps (listStep of the list's count and budget, spread over the list's
// cells by their counts). Its kept points are counted along the list's run of each
// encoding (the points of that encoding, cell after cell): of point j of the
// list's run, thinnedPoint(j, step) is drawn where it falls in the cell. (Cells
// thinned by their own budgets alone each kept up to budget^2 / kListThinning of
// their points: a cell that a surface only grazes, holding a few of the list's
// points, kept nearly all of them, and each cell drew its first point whatever its
// share. On an oblique terrain frame that drew some 20 points per lit pixel, the
// most where the surface is seen at a slant; twice the list's share keeps the
// pixels the frame lit.)
struct ListThinning {
    uint64_t step;                      // listStep of the list's count and budget
    uint64_t start16, start11, start5;  // where the list's runs begin in the three point arrays
};
KXR_HOST_DEVICE inline ListThinning listThinning(uint64_t count, uint64_t first, uint64_t g11Offset, uint64_t g5Offset,
                                                 int64_t budget) {
    return {listStep(count, budget), first - g11Offset - g5Offset, g11Offset, g5Offset};
}
// The step a cell of the list is drawn with (a step is 256 / the share kept). A
// cell's own budget keeps at least one point (kOnePointBudget): how far a tree
// splits below a point's share of the screen follows its grid's unit, not the
// points (a store at 5e-7 held an L a point to a 2 cm leaf where a millimetre grid
// held 250 to a 2 m leaf, and the small leaves' shares of under one point left 8 %
// of its pixels unlit); twice the list's share still bounds what the cell keeps.
constexpr int64_t kOnePointBudget = 31;  // the least b with b^2 >= kListThinning
KXR_HOST_DEVICE inline uint64_t cellStep(const ListThinning& list, uint64_t count, int64_t budget) {
    const uint64_t own = listStep(count, budget > kOnePointBudget ? budget : kOnePointBudget), share = list.step / 2;
    return own > share ? own : share;
}
// The first j whose point lies at or after point `offset` of a run. (Divided in 32
// bits where the operands fit: a frame works this out several times a cell, and a
// 64-bit division takes several times as long on many processors.)
KXR_HOST_DEVICE inline uint64_t firstThinnedStep(uint64_t offset, uint64_t step) {
    const uint64_t a = offset * 256 + step - 1;
    return ((a | step) >> 32) ? a / step : uint64_t(uint32_t(a) / uint32_t(step));
}
// How many points a cell whose run of n points starts `offset` points into its
// list's run keeps: the list's thinned points (thinnedPoint) that fall in it. A
// leaf draws that many of its first points: stored leaves hold their points in an
// order whose every prefix is spread over the leaf (OctGrid::spreadLeafPoints), so
// the kept points are an even sample read from one short run. (Drawn at their
// places along the run, they touched every cache line of the leaf's points: on an
// oblique frame of a 100 M point terrain the points read were most of the frame's
// time, and a random sample needs more points to light the same pixels.) A cell
// drawn above its leaves keeps the points at their places along the run
// (thinnedPoint), spread over all of its leaves.
KXR_HOST_DEVICE inline uint64_t keptPoints(uint64_t offset, uint64_t n, uint64_t step) {
    return firstThinnedStep(offset + n, step) - firstThinnedStep(offset, step);
}

// (int) of a value, saturated to the 32-bit range; not a number gives the lowest value.
KXR_HOST_DEVICE inline int32_t saturateInt(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return int32_t(v);
}

// (int) of a pixel coordinate: -1 (rejected by the unsigned range tests) when
// the value is not a number or outside [0, 2^31).
KXR_HOST_DEVICE inline int32_t pixelOf(double v) { return (v > -1.0 && v < 2147483647.0) ? int32_t(v) : -1; }

// (u32) of a value, saturated to 0..2^32-1 (not a number: 0).
KXR_HOST_DEVICE inline uint32_t saturateUnsigned(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return uint32_t(v);
}

// ---- depth words ----------------------------------------------------------------

// The far depth of an empty pixel and its bits.
constexpr float kFarDepth = 9e25f;
constexpr uint32_t kFarDepthBits = 0x6A94E47Cu;

// A positive float's bits order as the float does, so the nearest depth is an
// integer minimum on them.
KXR_HOST_DEVICE inline uint32_t depthBits(float d) {
    union {
        float f;
        uint32_t u;
    } v;
    v.f = d;
    return v.u;
}

// The depth a point at grid (x, y, z) is drawn with: its depth moved by 0 to 255
// units of the float's last place, chosen by the point's position. Points at one
// depth on one pixel then still have a nearest one, the same on both renderers
// whatever order their threads draw in (a first-come winner differs from run to run).
KXR_HOST_DEVICE inline float drawnDepth(float depth, double x, double y, double z) {
    const uint32_t h = uint32_t(int64_t(x)) * 73856093u ^ uint32_t(int64_t(y)) * 19349663u ^
                       uint32_t(int64_t(z)) * 83492791u;
    union {
        float f;
        uint32_t u;
    } v;
    v.f = depth;
    v.u += (h >> 13) & 255u;
    return v.f;
}

KXR_HOST_DEVICE inline float depthOf(uint32_t bits) {
    union {
        float f;
        uint32_t u;
    } v;
    v.u = bits;
    return v.f;
}

// ---- pixel words ------------------------------------------------------------------
//
// Bits 20-63 the point or node index; a block point keeps its sub-pixel fractions
// x 500 in bits 0-9 (x) and 10-19 (y); a com-tree node x 100 in bits 0-7 and 8-15
// with its size code in bits 16-19. A word of at most 0xFFFFF is an empty pixel.
KXR_HOST_DEVICE inline uint64_t pointPixelWord(uint64_t index, float fx, float fy) {
    const uint32_t x = fx > 0.0f ? (fx < 0.998f ? uint32_t(fx * 500.0f) : 499u) : 0u;
    const uint32_t y = fy > 0.0f ? (fy < 0.998f ? uint32_t(fy * 500.0f) : 499u) : 0u;
    return (index << 20) | (uint64_t(y) << 10) | x;
}
KXR_HOST_DEVICE inline uint64_t nodePixelWord(uint64_t index, uint32_t level, float fx, float fy) {
    const uint32_t x = fx > 0.0f ? (fx < 0.99f ? uint32_t(fx * 100.0f) : 99u) : 0u;
    const uint32_t y = fy > 0.0f ? (fy < 0.99f ? uint32_t(fy * 100.0f) : 99u) : 0u;
    const uint32_t size = level > 20 ? 15u : (level > 5 ? level : 5u) - 5u;
    return (index << 20) | (uint64_t(size) << 16) | (uint64_t(y) << 8) | x;
}
KXR_HOST_DEVICE inline bool emptyPixel(uint64_t word) { return word <= 0xFFFFFull; }

// ---- quality and shading ------------------------------------------------------------

// The rendering quality the lists' budgets take from the render bits, on both
// renderers, so that they thin the lists alike: x 1.5 for bit 1, else x 0.9 for bit
// 2, else x 1.5 without bit 4, else x 0.9 with bit 0; then x 1.3.
KXR_HOST_DEVICE inline float renderModeQuality(uint32_t renderFlags, float quality) {
    if (renderFlags & 2u) quality *= 1.5f;
    else if (renderFlags & 4u) quality *= 0.9f;
    else if (!(renderFlags & 16u)) quality *= 1.5f;
    else if (renderFlags & 1u) quality *= 0.9f;
    return quality * 1.3f;
}

// The level-of-detail weight of a list whose plane fit left a normal n (grid axes,
// x 32768) at the cell centre c: q x sin(0.9163 t + 0.3927) x the normal shading,
// t = |cos| of the angle between the normal and the line of sight. In a perspective
// view the line runs from the camera to the centre; in a parallel view every cell
// is seen along the viewing direction (the third rotation row in grid axes), wherever
// the camera point lies. Both renderers weigh their lists with it.
KXR_HOST_DEVICE inline float flatListQuality(const ProjectionImageData& v, int32_t cx, int32_t cy, int32_t cz,
                                             const int16_t n[3], float q) {
    double dx, dy, dz;
    if (v.viewFlags & kViewParallel) {
        const double sx = v.summary.scaleX, sy = v.summary.scaleY, sz = v.summary.scaleZ;
        dx = sx != 0.0 ? double(v.rotation[2][0]) / sx : 0.0;
        dy = sy != 0.0 ? double(v.rotation[2][1]) / sy : 0.0;
        dz = sz != 0.0 ? double(v.rotation[2][2]) / sz : 0.0;
    } else {
        dx = double(cx) - v.cameraGrid[0], dy = double(cy) - v.cameraGrid[1], dz = double(cz) - v.cameraGrid[2];
    }
    const double length = sqrt(dx * dx + dy * dy + dz * dz);
    const double dotn = n[0] * dx + n[1] * dy + n[2] * dz;
    const double t = fabs(1.0 / 32768.0 / (length + 1e-7) * dotn);
    return float(q * sin(t * 0.9162970814586845 + 0.3926987491965791) * v.normalShading);
}

// The normal shading (the list weight's factor) of the render bits, on both
// renderers: bit 1 gives 1.25 with bit 2, else 1.75; else bit 2 gives 1.0; else
// 1.75 without bit 4; else 0.9 with bit 0, 1.0 without.
KXR_HOST_DEVICE inline float renderModeShading(uint32_t renderFlags) {
    const bool b0 = renderFlags & 1u, b1 = renderFlags & 2u, b2 = renderFlags & 4u, b4 = renderFlags & 16u;
    if (b1) return b2 ? 1.25f : 1.75f;
    if (b2) return 1.0f;
    if (!b4) return 1.75f;
    return b0 ? 0.9f : 1.0f;
}

// The frame's rendering quality and normal shading from the render bits, for the
// GPU frame: q and s are written back. The quality is renderModeQuality's (x 1.2
// more for a channel whose points are drawn and turned into splats, drawnAsSplats).
KXR_HOST_DEVICE inline void frameQuality(uint32_t renderFlags, bool splat, bool skipPoints, float* q, float* s) {
    float quality = renderModeQuality(renderFlags, *q);
    if (!skipPoints && splat) quality *= 1.2f;
    *q = quality;
    *s = renderModeShading(renderFlags);
}

// Channels that carry a density byte in their value.
KXR_HOST_DEVICE inline bool densityChannel(int32_t c) {
    return c == 27 || c == 28 || (c >= 32 && c <= 39) || c == 42 || c == 44;
}
KXR_HOST_DEVICE inline bool gaussianChannel(int32_t c) {
    return c == 25 || c == 26 || c == 49 || c == 50 || c == 51;
}
KXR_HOST_DEVICE inline bool surfelChannel(int32_t c) {
    return c == 20 || c == 21 || c == 23 || c == 41 || c == 46 || c == 48;
}
KXR_HOST_DEVICE inline bool splatChannel(int32_t c) { return gaussianChannel(c) || surfelChannel(c); }
// The surfel channels the GPU frame draws as oriented ellipses (the geometry splat).
KXR_HOST_DEVICE inline bool geometrySplatChannel(int32_t c) { return c == 20 || c == 21 || c == 23 || c == 46 || c == 48; }
// The channels whose points the GPU frame turns into splats of its own (the Gaussian
// tile renderer, the geometry splat). Mean Vector (41) is a surfel channel by its
// point size, yet its points are drawn as points on both paths.
KXR_HOST_DEVICE inline bool drawnAsSplats(int32_t c) { return gaussianChannel(c) || geometrySplatChannel(c); }
KXR_HOST_DEVICE inline bool groupChannel(int32_t c) { return c == 23 || c == 27 || c == 31 || c == 44 || c == 45; }

// The density clip of both renderers: a block point whose density byte is below
// the view's clip is not shown (no byte is below a clip of 0 or less).
KXR_HOST_DEVICE inline bool densityClipped(uint32_t density, float clip) { return float(density) < clip; }
// The density byte of a density channel's value: its last byte.
KXR_HOST_DEVICE inline uint32_t densityByte(const uint8_t* value, int width) { return value[width - 1]; }
// Whether a frame's render bits shade by density: a block point with a density
// byte then carries it as its colour's alpha, else the view's point alpha.
KXR_HOST_DEVICE inline bool densityShading(uint32_t renderFlags) {
    if (renderFlags & 6u) return true;
    return (renderFlags & 0x10u) != 0 && (renderFlags & 1u) == 0;
}

// The point size the kernels get for a frame.
KXR_HOST_DEVICE inline float framePointSize(float pointSize, int32_t channel, bool parallel, float closestDepth) {
    if (splatChannel(channel)) return pointSize * pointSize * 0.00025f;
    if (parallel) return pointSize;
    float size = pointSize;
    if (closestDepth > 30.0f) {
        const float d = closestDepth - 29.9999f;
        const float f = 1.0f + d * sqrtf(d) * 1e-5f;
        size *= f < 20.0f ? f : 20.0f;
    }
    if (!densityChannel(channel)) size *= 0.1f;
    return size;
}

// The left and right eye matrices (column-major 4 x 4) of a view: the rotation,
// shifted along its first row by -d and +d for a perspective stereo view, with
// d = stereoDistance / (focalLength x zoom x aspect).
KXR_HOST_DEVICE inline void eyeMatrices(const float rotation[3][3], bool stereo, bool parallel, float stereoDistance,
                                        float focalLength, float zoom, float aspect, float left[16],
                                        float right[16]) {
    float d = 0.0f;
    if (stereo && !parallel) {
        const float k = focalLength * zoom * aspect;
        d = k != 0.0f ? stereoDistance / k : 0.0f;
    }
    for (int eye = 0; eye < 2; ++eye) {
        float* m = eye == 0 ? left : right;
        const float shift = eye == 0 ? -d : d;
        for (int i = 0; i < 16; ++i) m[i] = 0.0f;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) m[col * 4 + row] = rotation[row][col];
        m[15] = 1.0f;
        // R4 x T(shift r): the translation column is R4 times (shift r).
        for (int row = 0; row < 3; ++row) {
            float t = 0.0f;
            for (int k = 0; k < 3; ++k) t += rotation[row][k] * shift * rotation[0][k];
            m[12 + row] = t;
        }
    }
}

// The blend weight of the first non-empty bin with the nearest depth, for c
// samples: c / 100, never more than 1.
KXR_HOST_DEVICE inline float estimateBlendWeight(uint32_t samples) {
    const float u = float(samples) * 0.01f;
    return u < 1.0f ? u : 1.0f;
}

// ---- colour rules -----------------------------------------------------------------------

KXR_HOST_DEVICE inline uint32_t minU(uint32_t a, uint32_t b) { return a < b ? a : b; }

KXR_HOST_DEVICE inline uint32_t rgbWord(uint32_t r, uint32_t g, uint32_t b) {
    return (minU(r, 255u) << 16) | (minU(g, 255u) << 8) | minU(b, 255u);
}

// 0xRRGGBB colour of an elevation ramp value (bands at 256, 512, ... 8192;
// magenta below 0, white from 16384).
KXR_HOST_DEVICE inline uint32_t elevationRamp(int v) {
    int r, g, b;
    if (v < 0) {
        r = 255, g = 0, b = 255;
    } else if (v < 256) {
        r = 0, g = v / 2, b = v;
    } else if (v < 512) {
        r = (v - 256) / 2, g = (v - 256) / 2 + 128, b = 255 - (v - 256);
    } else if (v < 1024) {
        r = (v - 512) / 4 + 128, g = 255, b = 0;
    } else if (v < 2048) {
        r = 255 - (v - 1024) / 8, g = 255 - (v - 1024) / 4, b = 0;
    } else if (v < 4096) {
        r = 128 - (v - 2048) / 16, g = 0, b = (v - 2048) / 8;
    } else if (v < 8192) {
        r = (v - 4096) / 16, g = (v - 4096) / 16, b = 255;
    } else if (v < 16384) {
        r = g = b = 255 - (v - 8192) / 32;
    } else {
        r = g = b = 255;
    }
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

// A stable colour (bits 0-23) for a group word; white when its low 30 bits are 0.
KXR_HOST_DEVICE inline uint32_t groupColour(uint32_t w) {
    if ((w & 0x3FFFFFFFu) == 0) return 0xFFFFFFu;
    const uint32_t r = ((w % 23) * 4096 / 23) / 16;
    const uint32_t g = ((w % 31) * 4096 / 31) / 16;
    const uint32_t b = ((w % 17) * 4096 / 17) / 16;
    return (r << 16) | (g << 8) | b;
}

// The colour of a group-channel word (channel 31).
KXR_HOST_DEVICE inline uint32_t groupsRule(uint32_t w, uint32_t groupDisplayMode) {
    const uint32_t state = w >> 30;
    if (state == 1 && groupDisplayMode == 1) return 0xFF0000u;
    if (state == 2) return 0x808080u;
    return groupColour(w);
}

// The colour of a Groups with RGB record: the group word, then r, g, b. Selected
// groups (state 1) are drawn red-tinted in display mode 1 and in their own colours
// in mode 3; groups that are not hidden (state 0, 3) are tinted by the split and
// focus ids; state 2 keeps its colour.
KXR_HOST_DEVICE inline uint32_t groupsRgbRule(uint32_t word, uint32_t r, uint32_t g, uint32_t b,
                                              const ProjectionImageData& view) {
    const uint32_t m = (r + g + b) / 3, m2 = minU(2 * m, 255u);
    const uint32_t id = word & 0x3FFFFFFFu, state = word >> 30;
    if (state == 1) {
        if (view.groupDisplayMode == 1) {
            r = m2;
            if (id == view.groupIdFocus) g = m, b = 0;
            else g = b = m / 2;
        } else if (view.groupDisplayMode == 3) {
            if (id == view.groupIdFocus) {
                r = m2, g = m, b = 0;
            } else if (id != 0) {
                const uint32_t c = groupColour(word);
                r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
            }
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
    return rgbWord(r, g, b);
}

// Palette colour of a class, white without tables.
KXR_HOST_DEVICE inline uint32_t paletteColour(const uint32_t* palette, const uint32_t* classIndex, uint32_t cls) {
    if (!palette || !classIndex) return 0xFFFFFFu;
    return palette[classIndex[cls & 0xFF] & 0xFF] & 0xFFFFFFu;
}

// Classification Mask: the shown class is the highest of 2..6 present, else the
// highest present, else 0.
KXR_HOST_DEVICE inline uint32_t shownClassOfMask(uint32_t m) {
    uint32_t shown = 0;
    const uint32_t low = m & 0x7Cu;
    const uint32_t v = low ? low : m;
    for (uint32_t bit = 0; bit < 32; ++bit)
        if (v >> bit & 1u) shown = bit;
    return shown;
}

// Intensity table look-up: the table's byte for value v, or without a table the
// value's high byte.
KXR_HOST_DEVICE inline uint32_t intensityLookup(const uint8_t* map, int32_t minimum, float scale, float v,
                                                float brightness) {
    if (!map) {
        const float h = v / 256.0f;
        return h >= 255.0f ? 255u : (h > 0.0f ? uint32_t(h) : 0u);
    }
    const float k = (v - float(minimum)) * scale + brightness;
    const int index = k >= 255.0f ? 255 : (k > 0.0f ? int(k) : 0);  // NaN maps to 0
    return map[index];
}

// The brightness argument of the RGB rule for a brightness level.
KXR_HOST_DEVICE inline float rgbBrightness(float level) { return level * 0.001953125f + 0.498046875f; }

// Hue in degrees (0-359), saturation and value in per mille of a byte colour.
struct RgbHsv {
    int64_t hue = 0, saturation = 0, value = 0;
};

KXR_HOST_DEVICE inline RgbHsv rgbToHsv(uint32_t red, uint32_t green, uint32_t blue) {
    const int64_t r16 = int64_t(red) * 256, g16 = int64_t(green) * 256, b16 = int64_t(blue) * 256;
    const int64_t high = r16 > g16 ? (r16 > b16 ? r16 : b16) : (g16 > b16 ? g16 : b16);
    const int64_t low = r16 < g16 ? (r16 < b16 ? r16 : b16) : (g16 < b16 ? g16 : b16);
    RgbHsv hsv;
    hsv.value = (high * 1000 + 327670) / 65535;
    if (high != 0 && high != low) {
        // The quotients' operands fit 32 bits (components below 2^16, numerators
        // below 2^27): divided as such, a colour per drawn pixel costs far less.
        const int32_t d = int32_t(high - low), d2 = d / 2;
        hsv.saturation = int32_t((d * 100 + d2) * 10) / int32_t(high);
        if (r16 == high) hsv.hue = int32_t((g16 - b16) * 60 + d2) / d;
        else if (g16 == high) hsv.hue = 120 + int32_t((b16 - r16) * 60 + d2) / d;
        else hsv.hue = 240 + int32_t((r16 - g16) * 60 + d2) / d;
        if (hsv.hue < 0) hsv.hue += 360;
    }
    return hsv;
}

// The brightness curve: the value (0-1000) of a mixed value (per mille / 1000).
KXR_HOST_DEVICE inline int64_t rgbPoweredValue(double mixed, float gamma) {
    const double powered = pow(mixed, 1.25 - gamma) * 1000.0;  // NaN for a negative mix
    return isnan(powered) ? 0 : int64_t(powered < 0.0 ? 0.0 : (powered > 1000.0 ? 1000.0 : powered));
}

// The colour of hsv's hue and saturation (plus saturationOffset) at the given value.
KXR_HOST_DEVICE inline void rgbFromHsv(uint32_t* red, uint32_t* green, uint32_t* blue, const RgbHsv& hsv,
                                       int64_t value, int16_t saturationOffset) {
    int64_t saturation = hsv.saturation + saturationOffset;
    saturation = saturation < 0 ? 0 : (saturation > 1000 ? 1000 : saturation);
    const int64_t level = (value * 65535 + 500) / 1000;
    int64_t r = level, g = level, b = level;
    if (saturation != 0) {
        const int64_t sector = hsv.hue / 60, fraction = hsv.hue % 60;
        const double scaled = double(value) * 0.65535;
        const int64_t p = int64_t(level - scaled * saturation * 0.1);
        const int64_t q = int64_t(level - scaled * (saturation * 0.1 - saturation * fraction / 600));
        const int64_t t = int64_t(level - scaled * (saturation * fraction / 600));
        switch (sector) {
            case 0: r = level, g = q, b = p; break;
            case 1: r = t, g = level, b = p; break;
            case 2: r = p, g = level, b = q; break;
            case 3: r = p, g = t, b = level; break;
            case 4: r = q, g = p, b = level; break;
            default: r = level, g = p, b = t; break;
        }
    }
    auto toByte = [](int64_t c) {
        const int64_t v = c / 255;
        return uint32_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    *red = toByte(r);
    *green = toByte(g);
    *blue = toByte(b);
}

// Mixes a colour with an intensity and applies brightness and saturation, in
// place (bytes in, bytes out): value^(1.25 - gamma) in HSV at 16 bits.
KXR_HOST_DEVICE inline void adjustRgb(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t intensity, float gamma,
                                      float mix, int16_t saturationOffset) {
    const RgbHsv hsv = rgbToHsv(*red, *green, *blue);
    const double mixed = (intensity * 3.9215689 * mix + (1.0 - mix) * double(hsv.value)) * 0.001;
    rgbFromHsv(red, green, blue, hsv, rgbPoweredValue(mixed, gamma), saturationOffset);
}

// Fixed colour (0xRRGGBB) of a class: classes 0-10 by table, then cyan, magenta
// and grey ramps.
KXR_HOST_DEVICE inline uint32_t defaultClassColour(uint32_t pointClass) {
    const uint32_t c = minU(pointClass, 255u);
    switch (c) {
        case 0: return 0x808080u;
        case 1: return 0xFFFFFFu;
        case 2: return 0xFF8000u;
        case 3: return 0x00C000u;
        case 4: return 0x80FF00u;
        case 5: return 0x00FF00u;
        case 6: return 0xA00000u;
        case 9: return 0x0000FFu;
        case 7:
        case 8:
        case 10: return 0xFF00FFu;
        default: break;
    }
    if (c <= 85) return rgbWord(0, 2 * c + 40, 2 * c + 40);
    if (c <= 171) return rgbWord(2 * c - 112, 0, 2 * c - 112);
    return rgbWord(2 * c - 284, 2 * c - 284, 2 * c - 284);
}

// A colour's components each x grey / 256, truncated.
KXR_HOST_DEVICE inline uint32_t scaledByGrey(uint32_t colour, uint32_t grey) {
    const float f = float(grey) / 256.0f;
    return rgbWord(uint32_t(float((colour >> 16) & 0xFF) * f), uint32_t(float((colour >> 8) & 0xFF) * f),
                   uint32_t(float(colour & 0xFF) * f));
}

// Classification with Intensity: the class's fixed colour scaled by the intensity's grey.
KXR_HOST_DEVICE inline uint32_t classIntensityColour(uint32_t pointClass, uint32_t grey) {
    return scaledByGrey(defaultClassColour(pointClass), grey);
}

// Classification with Intensity Mask: the colour of the first class bit found in
// the order 6, 5, 4, 3, 2, 9, 0, 1 (any other bit magenta, none neutral grey),
// scaled by the intensity's grey.
KXR_HOST_DEVICE inline uint32_t classIntensityMaskColour(uint32_t classBits, uint32_t grey) {
    const uint32_t k = classBits;
    uint32_t base = 0x808080u;
    if (k & (1u << 6)) base = 0xA00000u;
    else if (k & (1u << 5)) base = 0x00FF00u;
    else if (k & (1u << 4)) base = 0x80FF00u;
    else if (k & (1u << 3)) base = 0x00C000u;
    else if (k & (1u << 2)) base = 0xFF8000u;
    else if (k & (1u << 9)) base = 0x0000FFu;
    else if (k & (1u << 0)) base = 0x808080u;
    else if (k & (1u << 1)) base = 0xFFFFFFu;
    else if (k) base = 0xFF00FFu;
    return scaledByGrey(base, grey);
}

// ---- surface shading ---------------------------------------------------------------------

// The unit normal (world axes) of an elevation and an azimuth.
KXR_HOST_DEVICE inline void normalFromAngles(float out[3], float elevation, float azimuth) {
    out[0] = cosf(elevation) * sinf(azimuth);
    out[1] = cosf(elevation) * cosf(azimuth);
    out[2] = sinf(elevation);
}

// Shades the base colour r, g, b in place for a surface point with the given unit
// normal and front and back shade bytes, seen at the pixel (column, row of its
// eye) and depth: the view's light (contrast angle) reflected on the normal, seen
// along the pixel's ray; a back-facing point is grey.
KXR_HOST_DEVICE inline void surfaceShade(const float n[3], uint32_t frontShade, uint32_t backShade, uint32_t* r,
                                         uint32_t* g, uint32_t* b, int column, int row, float depth,
                                         const ProjectionImageData& view) {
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
    const float el = float(view.contrastAngle) * 0.015707964f, v = sinf(el);
    const float t = sqrtf(rot[7] * rot[7] + rot[6] * rot[6]);
    float lx, ly, lz;
    if (t != 0.0f) {
        const float c = sqrtf(1.0f - v * v), p = rot[7] / t * c, q = rot[6] / t * c;
        lx = p * rot[1] + q * rot[0] + rot[2] * v;
        ly = p * rot[4] + q * rot[3] + rot[5] * v;
        lz = p * rot[7] + q * rot[6] + rot[8] * v;
    } else {
        lx = 0.0f, ly = cosf(el), lz = v;
    }
    // 3. Normal in view space and the reflected light.
    const float G = rot[0] * n[0] + rot[1] * n[1] + rot[2] * n[2];
    const float F = rot[3] * n[0] + rot[4] * n[1] + rot[5] * n[2];
    const float H = rot[6] * n[0] + rot[7] * n[1] + rot[8] * n[2];
    const float I = G * lx + F * ly + H * lz;
    float rf[3] = {2.0f * F * I - ly, 2.0f * G * I - lx, 2.0f * H * I - lz};
    if (!parallel) rf[0] = -rf[0], rf[1] = -rf[1], rf[2] = -rf[2];
    // 4. Highlight from the ray direction.
    const float s = 1.0f / sqrtf(m * m + o * o + depth * depth);
    const float N = m * s, O = o * s, D = depth * s;
    float P = N * rf[0] + O * rf[1] + D * rf[2];
    P = P < -1.0f ? -1.0f : (P > 1.0f ? 1.0f : P);
    const float highlight = 255.0f * powf(fabsf(acosf(P)) * 0.31830987f, 2.0f * view.contrastLevel + 0.25f);
    const float X = highlight < 255.0f ? highlight : 255.0f;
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
    auto shadeByte = [](float c) { return uint32_t(saturateInt(c) > 0 ? saturateInt(c) : 0); };
    if (front) {
        *r = shadeByte(float(*r) * W * 0.00390625f);
        *g = shadeByte(float(*g) * W * 0.00390625f);
        *b = shadeByte(float(*b) * W * 0.00390625f);
    } else {
        *r = *g = *b = shadeByte(W * 0.5f);
    }
}

// Shades r, g, b by a surface word (bits 0-7 azimuth, 8-15 elevation as signed
// bytes, 16-23 front and 24-31 back shade).
KXR_HOST_DEVICE inline void shadeSurfaceWord(uint32_t u, uint32_t* r, uint32_t* g, uint32_t* b, int column, int row,
                                             float depth, const ProjectionImageData& view) {
    float n[3];
    normalFromAngles(n, float(int8_t(u >> 8)) * 0.012368475f, float(int8_t(u)) * 0.02473695f);
    surfaceShade(n, (u >> 16) & 0xFF, (u >> 24) & 0xFF, r, g, b, column, row, depth, view);
}

// Surface: white shaded by the surface word.
KXR_HOST_DEVICE inline uint32_t surfaceWordColour(uint32_t u, int column, int row, float depth,
                                                  const ProjectionImageData& view) {
    uint32_t r = 255, g = 255, b = 255;
    shadeSurfaceWord(u, &r, &g, &b, column, row, depth, view);
    return rgbWord(r, g, b);
}

// Elevation with Surface: the elevation ramp of the high word (height x 0.00025),
// shaded by the low word.
KXR_HOST_DEVICE inline uint32_t elevationSurfaceColour(uint64_t w, int column, int row, float depth,
                                                       const ProjectionImageData& view) {
    const float height = float(uint32_t(w >> 32)) * 0.00025f;
    const uint32_t base = elevationRamp(saturateInt((height - view.elevationColourBase) * view.elevationColourScale));
    uint32_t r = (base >> 16) & 0xFF, g = (base >> 8) & 0xFF, b = base & 0xFF;
    shadeSurfaceWord(uint32_t(w), &r, &g, &b, column, row, depth, view);
    return rgbWord(r, g, b);
}

// RGB with Surface: bits 8-31 the colour (brightness and saturation applied),
// 32-39 back and 40-47 front shade, 48-55 azimuth (signed), 57-63 elevation.
KXR_HOST_DEVICE inline uint32_t rgbSurfaceColour(uint64_t w, int column, int row, float depth,
                                                 const ProjectionImageData& view) {
    uint32_t r = (w >> 8) & 0xFF, g = (w >> 16) & 0xFF, b = (w >> 24) & 0xFF;
    adjustRgb(&r, &g, &b, 255, rgbBrightness(view.brightnessLevel), 0.0f, view.saturation);
    float n[3];
    normalFromAngles(n, float((w >> 57) & 0x7F) * 0.012368475f, float(int8_t(w >> 48)) * 0.02473695f);
    surfaceShade(n, uint32_t(w >> 40) & 0xFF, uint32_t(w >> 32) & 0xFF, &r, &g, &b, column, row, depth, view);
    return rgbWord(r, g, b);
}

// Packed normal vector (bits 17-31 elevation, 2-16 azimuth): white shaded, both
// shade bytes 255.
KXR_HOST_DEVICE inline uint32_t normalVectorColour(uint32_t u, int column, int row, float depth,
                                                   const ProjectionImageData& view) {
    const float e = float(double(u >> 17) * 9.587672516830327e-05 - 1.5707963267948966);
    const float a = float(double((u >> 2) & 0x7FFF) * 0.00019175345033660654);
    float n[3];
    normalFromAngles(n, e, a);
    uint32_t r = 255, g = 255, b = 255;
    surfaceShade(n, 255, 255, &r, &g, &b, column, row, depth, view);
    return rgbWord(r, g, b);
}

// ---- display channels and the channels of one renderer's rules ---------------------------

// The channel whose rule colours a display channel that carries a density byte:
// its value starts with that channel's value (RGB; RGB and intensity byte;
// intensity; class; class mask; surface word; group word and RGB) and ends with
// the density byte. Density alone (37) and no channel are drawn white (0). Every
// other channel is its own rule.
KXR_HOST_DEVICE inline uint32_t ruleChannelOf(uint32_t id) {
    switch (id) {
        case 32: return 1;
        case 33: return 30;
        case 34: return 5;
        case 35: return 7;
        case 36: return 8;
        case 37: return 0;
        case 38: return 16;
        case 44: return 45;
        default: return id;
    }
}

// RGB with Surface with a density byte (39): bytes 0-2 the colour, 3-6 the surface
// word; coloured as channel 10 is.
KXR_HOST_DEVICE inline uint32_t rgbSurfaceDensityColour(const uint8_t* value, int column, int row, float depth,
                                                        const ProjectionImageData& view) {
    return rgbSurfaceColour(rgbSurfaceWord(value, value + 3), column, row, depth, view);
}

// Elevation with Surface with a density byte (42): the surface word, then the
// height x 4000 in bits 8-31 of the second word above the density byte; coloured
// as channel 9 is (heights of 0 to 4194 m, the 24 bits that the value keeps).
KXR_HOST_DEVICE inline uint32_t elevationSurfaceDensityColour(uint64_t w, int column, int row, float depth,
                                                              const ProjectionImageData& view) {
    const uint64_t height = (w >> 40) & 0xFFFFFFu;
    return elevationSurfaceColour(height << 32 | (w & 0xFFFFFFFFu), column, row, depth, view);
}

// Groups with Intensity (27): the group colour (channel 31's rule) with each
// component x the intensity byte / 255, so ungrouped points show their intensity.
KXR_HOST_DEVICE inline uint32_t groupsIntensityColour(uint32_t word, uint32_t intensity, uint32_t groupDisplayMode) {
    const uint32_t c = groupsRule(word, groupDisplayMode);
    const uint32_t i = minU(intensity, 255u);
    return rgbWord(((c >> 16) & 0xFF) * i / 255, ((c >> 8) & 0xFF) * i / 255, (c & 0xFF) * i / 255);
}

// A surface value (38) whose two angle bytes are 0 has no fitted surface: colour 0.
KXR_HOST_DEVICE inline bool unfittedSurface(const uint8_t* value) { return value[0] == 0 && value[1] == 0; }

// Distance (47): i32 d in grid units; v = (int)((float)(d x grid scale z) x 200 + 128)
// on the elevation ramp, magenta below 0 and cyan beyond its end.
KXR_HOST_DEVICE inline uint32_t distanceColour(int32_t d, const ProjectionImageData& view) {
    const int v = saturateInt(float(double(d) * view.summary.scaleZ) * 200.0f + 128.0f);
    if (v > 16383) return 0x00FFFFu;
    return elevationRamp(v);
}

// A splat record's colour: bytes 11-13 of the 16-byte records (25, 50, and 51 as
// its blocks and com-tree nodes hold it for drawing), bytes 17-19 of the 24-byte
// record of 49, bytes 7-9 of 51's 224-byte stored record.
KXR_HOST_DEVICE inline uint32_t splatRecordColour(uint32_t id, const uint8_t* value, int width) {
    const int at = id == 49 ? 17 : (width >= 224 ? 7 : 11);
    if (width < at + 3) return 0xFFFFFFu;
    return rgbWord(value[at], value[at + 1], value[at + 2]);
}

// Mean Vector (41): byte 0 of the point's 16-byte record, the neighbour distance
// code, on the ramp as Density's byte is.
KXR_HOST_DEVICE inline uint32_t densityByteColour(uint32_t code) { return elevationRamp(int(code) * 32); }

// ---- highlight bands ---------------------------------------------------------------------

// The distance from the camera, along the view's horizontal axis (the first
// rotation row), of the point seen at the centre of pixel `column` of an eye at
// `depth`: the pixel taken back through that eye's projection (the renderers'
// column = (x' +- stereo shift) x half width / depth + eye centre, x' = x x focal
// length x zoom x aspect; parallel views without the depth and focal length). Both
// eyes of a stereo view give a point the same distance.
KXR_HOST_DEVICE inline float horizontalDistance(const ProjectionImageData& v, int column, bool rightEye,
                                                float depth) {
    const bool parallel = (v.viewFlags & kViewParallel) != 0;
    const float centre = rightEye ? v.centreColumnRight : v.centreColumnLeft;
    const float shift = rightEye ? -v.stereoDistance : v.stereoDistance;
    float x = (float(column) + 0.5f - centre) / v.halfWidth;
    if (!parallel) x *= depth;
    const float scale = (parallel ? 1.0f : v.focalLength) * v.zoom * v.aspect;
    return (x - shift) / scale;
}

// Green (green x 1.5 at most 255, red and blue x 2/3) or red (red x 1.5, the
// others x 2/3) of a colour word, its alpha byte kept.
KXR_HOST_DEVICE inline uint32_t tintedColour(uint32_t colour, int strongShift) {
    uint32_t out = colour & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = (colour >> shift) & 0xFFu;
        out |= (shift == strongShift ? minU(c * 3u / 2u, 255u) : c * 2u / 3u) << shift;
    }
    return out;
}

// The view's highlight band and depth mark on a point's colour word, seen at
// pixel `column` of an eye at `depth`. Only a view whose band is set (its upper
// bound below the no-depth value; kxrSetDefaultView leaves it unset) is tinted:
// green where the point's horizontal distance lies in the band, then red where
// its depth lies within 0.25 of the depth mark.
KXR_HOST_DEVICE inline uint32_t highlightedColour(uint32_t colour, const ProjectionImageData& v, int column,
                                                  bool rightEye, float depth) {
    if (!(v.highlightBand[1] < v.noDepth)) return colour;
    const float x = horizontalDistance(v, column, rightEye, depth);
    if (x >= v.highlightBand[0] && x <= v.highlightBand[1]) colour = tintedColour(colour, 8);
    if (fabsf(depth - v.depthMark) <= 0.25f) colour = tintedColour(colour, 16);
    return colour;
}


// ---- frame filters -------------------------------------------------------------------

// The depth word of a view depth d for the frame filters: the projected depth z,
// (z x 0.5 + 0.5) x 4294967040 truncated, so a smaller word is nearer. An empty
// depth (at least the view's no-depth value, or not a number) is 0xFFFFFFFF.
KXR_HOST_DEVICE inline uint32_t filterDepthWord(float d, const ProjectionImageData& v) {
    if (!(d < v.noDepth)) return 0xFFFFFFFFu;
    const float z = (v.viewFlags & kViewParallel) ? v.orthoOffset + d * v.orthoScale : (v.depthB + d * v.depthA) / d;
    return saturateUnsigned((double(z) * 0.5 + 0.5) * 4294967040.0);
}

// The diameter (2..32 pixels) of the disc that the splat filter grows from a point
// of depth d whose colour has alpha byte `alpha` (at least 5 counts).
// (splatDiscSizeNumerator: the view's part of it, divided by the alpha count, and
// in a perspective view by the depth too.)
KXR_HOST_DEVICE inline float splatDiscSizeNumerator(const ProjectionImageData& v) {
    const float s = v.depthScale * float(v.width + v.height) * 0.5f;
    return (v.viewFlags & kViewParallel) ? (s / 2.5f) * v.zoom * 1.611992f : s * 1.611992f;
}
KXR_HOST_DEVICE inline int splatDiscSize(float d, uint32_t alpha, const ProjectionImageData& v) {
    const float a = float(alpha < 5u ? 5u : alpha);
    const float numerator = splatDiscSizeNumerator(v);
    const float f = (v.viewFlags & kViewParallel) ? numerator / a : numerator / (d * a);
    const int n = saturateInt(f * v.pointSize / 250.0f);
    return n > 32 ? 32 : (n < 2 ? 2 : n);
}

// The shading of a splat disc of diameter n at depth d: the depth step per unit of
// squared distance from the centre, and the squared distances that bound the full
// colour (inner) and the half colour (middle) by the render bits' style; beyond
// `middle` up to `area` the disc is its black outline.
struct SplatDiscShade {
    float step;
    float area;
    float inner;
    float middle;
};
// The squared distance from the centre that bounds a disc of diameter n.
KXR_HOST_DEVICE inline float splatDiscArea(int n) {
    const float r = float(n) * 0.5f;
    return (2.0f * r + 1.0f) * (2.0f * r + 1.0f) * 0.25f;
}
// The cube of a disc's width (n + 1)^3, which the depth step is divided by.
KXR_HOST_DEVICE inline float splatDiscCube(int n) {
    const float r = float(n) * 0.5f;
    const float D = (2.0f * r + 1.0f) * (2.0f * r + 1.0f);
    return D * (2.0f * r + 1.0f);
}
// The shares of a disc's area that bound its full colour and its half colour, by
// the render bits' style (1: the whole disc).
KXR_HOST_DEVICE inline void splatDiscColourShares(uint32_t renderFlags, float* inner, float* middle) {
    const uint32_t style = renderFlags & 6u;
    *inner = style == 6u ? 0.36f : (style == 2u ? 0.04f : 1.0f);
    *middle = style == 6u ? 0.64f : (style == 2u ? 0.36f : 1.0f);
}
KXR_HOST_DEVICE inline SplatDiscShade splatDiscShade(int n, float d, const ProjectionImageData& v) {
    const float q = (v.viewFlags & kViewParallel) ? 100.0f : fmaxf(d - v.closeDepth + 1.0f, 0.1f);
    const float k = v.depthScale > 0.0f
                        ? v.contrast * 10.0f * sqrtf(q) / v.depthScale / (fabsf(v.rotation[1][2]) + 0.2f)
                        : 0.0f;  // without a depth scale the disc stays flat
    SplatDiscShade s;
    s.step = k / splatDiscCube(n);
    s.area = splatDiscArea(n);
    float inner, middle;
    splatDiscColourShares(v.renderFlags, &inner, &middle);
    s.inner = inner * s.area, s.middle = middle * s.area;  // a share of 1 is the area itself
    return s;
}

// The colour word of a disc pixel at squared distance e from its centre.
KXR_HOST_DEVICE inline uint32_t splatDiscColour(uint32_t colour, float e, const SplatDiscShade& s,
                                                const ProjectionImageData& v) {
    if (e <= s.inner) return (colour & 0xFFFFFFu) | (uint32_t(v.tagBytes[1]) << 24);
    if (e <= s.middle) return ((colour >> 1) & 0x7F7F7Fu) | (uint32_t(v.tagBytes[2]) << 24);
    return uint32_t(v.tagBytes[3]) << 24;
}

// Whether a disc of diameter n around (column, row) of an eye of width x height
// pixels is drawn: only a disc that lies inside the picture is.
KXR_HOST_DEVICE inline bool splatDiscFits(int column, int row, int n, int width, int height) {
    const float r = float(n) * 0.5f;
    return float(row) - r >= 0.0f && float(row) - r < float(height - n) && float(column) - r >= 0.0f &&
           float(column) - r < float(width - n);
}

// Discs of this diameter or more are drawn through the disc offset tables, smaller
// ones from the square around their pixel.
constexpr int kTableDiscSize = 20;

// Entry (k, l), 0 <= k, l <= j, of the disc offset table of diameter j: whether the
// table holds it, and its column and row offsets.
KXR_HOST_DEVICE inline bool discTableOffset(int j, int k, int l, int* column, int* row) {
    const float c = float(j) * 0.5f;
    const float dl = float(l) - c, dk = float(k) - c;
    const int s = int(dl * dl + dk * dk);
    if (!(float(s) > 0.1f && float(s) <= float(j * j) * 0.25f)) return false;
    *column = int(float(k) - c);
    *row = int(float(l) - c);
    return true;
}

// Offset (dx, dy) of a disc of diameter n at depth d (shade s, colour word
// `colour`): whether it is drawn (0 < dx^2 + dy^2 <= area) and then the depth word
// and the colour word it offers its pixel.
// (splatDiscRingTexel: the same for the pixels at squared distance e, 0 < e <= area.)
// A disc's shading sets its rings deeper than its point, by a step that does not
// follow the view's depth range: in a top view, a ring of a point of spacing 0.2
// lies some 23 m deeper. A ring shaded past the far plane still covers its pixels,
// with the farthest word a point has (kFarthestRingWord), behind every point drawn
// there: its word was the empty pixel's, and its disc drew its point alone (a dense
// roof whose spacing came out a tenth smaller lost a third of its pixels).
constexpr uint32_t kFarthestRingWord = 0xFFFFFFFEu;
KXR_HOST_DEVICE inline void splatDiscRingTexel(float e, float d, uint32_t colour, const SplatDiscShade& s,
                                               const ProjectionImageData& v, uint32_t* word, uint32_t* texel) {
    const uint32_t shaded = filterDepthWord(d + s.step * (e + 0.01f), v);
    *word = shaded < kFarthestRingWord ? shaded : kFarthestRingWord;
    *texel = splatDiscColour(colour, e, s, v);
}
KXR_HOST_DEVICE inline bool splatDiscTexel(int dx, int dy, float d, uint32_t colour, const SplatDiscShade& s,
                                           const ProjectionImageData& v, uint32_t* word, uint32_t* texel) {
    const float e = float(dx * dx + dy * dy);
    if (!(e > 0.0f) || e > s.area) return false;
    splatDiscRingTexel(e, d, colour, s, v, word, texel);
    return true;
}

// Calls visit(dx, dy) for every offset a disc of diameter n drawn by one hand visits:
// the square around its pixel below kTableDiscSize, else the disc table's entries.
template <class Visit>
KXR_HOST_DEVICE inline void forEachSplatDiscOffset(int n, Visit&& visit) {
    if (n < kTableDiscSize) {
        const int reach = int(float(n) * 0.5f) + 1;
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) visit(dx, dy);
        return;
    }
    for (int k = 0; k <= n; ++k)
        for (int l = 0; l <= n; ++l) {
            int dx = 0, dy = 0;
            if (discTableOffset(n, k, l, &dx, &dy)) visit(dx, dy);
        }
}

// The red, green and blue sums and count of samples averaged by the resampling and
// interpolation filters, and their average word with the given alpha byte.
struct ColourSum {
    uint32_t r = 0, g = 0, b = 0, n = 0;
    KXR_HOST_DEVICE void add(uint32_t c) {
        r += (c >> 16) & 0xFFu, g += (c >> 8) & 0xFFu, b += c & 0xFFu;
        ++n;
    }
    KXR_HOST_DEVICE uint32_t average(uint32_t alpha) const {
        return (alpha & 0xFF000000u) | ((r / n) << 16) | ((g / n) << 8) | (b / n);
    }
};
KXR_HOST_DEVICE inline uint32_t brightness(uint32_t c) { return ((c >> 16) & 0xFFu) + ((c >> 8) & 0xFFu) + (c & 0xFFu); }

}  // namespace kxr::rules
