// Frame start (kxrKernelInitRender: empty pixel words, far depths) and colour
// output (C32ColorOutput: each pixel word's point or node value, coloured by the
// view's channel, into the colour words).
#pragma once

#include "engine/render/kernels/kernel_constants.cuh"
#include "engine/render/kernels/kernel_rules.h"

namespace KXR_KERNEL_NS {

KXR_KERNEL void kxrKernelInitRender(unsigned long long* pixels, float* depth, uint32_t n) {
    const uint32_t i = ((blockIdx.y * blockDim.y + threadIdx.y) * gridDim.x + blockIdx.x) * blockDim.x + threadIdx.x;
    if (i >= n) return;
    pixels[i] = 0;
    reinterpret_cast<uint32_t*>(depth)[i] = kxr::rules::kFarDepthBits;
}

// Reads `bytes` bytes of a value (unaligned) into a 64-bit word.
KXR_DEVICE inline uint64_t readValue(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes && k < 8; ++k) v |= uint64_t(p[k]) << (8 * k);
    return v;
}

// The colour (bits 0-23) of one value by the channel's rule, for the point seen at
// the pixel (column, row of its eye) and depth. A display channel with a density
// byte takes the rule of the channel its value starts with; channels without a
// rule are red, missing values white.
KXR_DEVICE inline uint32_t channelColour(uint32_t id, const uint8_t* value, int width, bool comTreeNode, int column,
                                         int row, float depth, const ProjectionImageData& v) {
    using namespace kxr::rules;
    constexpr uint32_t kWhite = 0xFFFFFFu, kRed = 0xFF0000u;
    if (comTreeNode && id == 7) id = 8;
    if (comTreeNode && id == 12) id = 13;
    if (comTreeNode && id == 35) id = 36;
    if (id == 38 && value && width >= 5 && unfittedSurface(value)) return 0;
    id = ruleChannelOf(id);
    if (id == 0 || !value || width <= 0) return kWhite;
    const kxr::ConstMemoryBlockStreamer& bs = blockStreamer_c;
    const bool lut = bs.lutSet != 0;
    const float scale = depthOf(bs.scaleBits);
    auto grey = [&](uint32_t intensity) {
        return intensityLookup(lut ? bs.lutMap : nullptr, bs.scaleMinimum, scale, float(intensity), v.brightnessLevel);
    };
    switch (id) {
        case 1:
        case 24: {
            if (width < 3) return kWhite;
            uint32_t r = value[0], g = value[1], b = value[2];
            adjustRgb(&r, &g, &b, 255, rgbBrightness(v.brightnessLevel), 0.0f, v.saturation);
            return rgbWord(r, g, b);
        }
        case 30: {
            if (width < 4) return kWhite;
            uint32_t r = value[0], g = value[1], b = value[2];
            adjustRgb(&r, &g, &b, value[3], rgbBrightness(v.brightnessLevel), v.rgbIntensityMix, v.saturation);
            return rgbWord(r, g, b);
        }
        case 5:
        case 17: {
            if (width < 2) return kWhite;
            const uint32_t g = grey(uint32_t(readValue(value, 2)));
            return rgbWord(g, g, g);
        }
        case 6: {
            if (width < 4) return kWhite;
            const float h = depthOf(uint32_t(readValue(value, 4)));
            return elevationRamp(saturateInt((h - v.elevationColourBase) * v.elevationColourScale));
        }
        case 7: return paletteColour(base_c.palette, base_c.classMap, value[0]);
        case 8: {
            if (width < 4) return kWhite;
            return paletteColour(base_c.palette, base_c.classMap,
                                 shownClassOfMask(uint32_t(readValue(value, 4)) & grid32_c.classMask));
        }
        case 9: {
            if (width < 8) return kWhite;
            return elevationSurfaceColour(readValue(value, 8), column, row, depth, v);
        }
        case 10: {
            if (width < 8) return kWhite;
            return rgbSurfaceColour(readValue(value, 8), column, row, depth, v);
        }
        case 12: {
            if (width < 3) return kWhite;
            return classIntensityColour(value[2], grey(uint32_t(value[0]) * 256u + value[1]));
        }
        case 13: {
            if (width < 8) return kWhite;
            const uint64_t w = readValue(value, 8);
            return classIntensityMaskColour(uint32_t(w >> 32), grey(uint32_t(w & 0xFFFFu)));
        }
        case 16: {
            if (width < 4) return kWhite;
            return surfaceWordColour(uint32_t(readValue(value, 4)), column, row, depth, v);
        }
        case 29: {
            if (width < 4) return kWhite;
            return normalVectorColour(uint32_t(readValue(value, 4)), column, row, depth, v);
        }
        case 11: {
            if (width < 2) return kWhite;
            return elevationRamp(int(readValue(value, 2)) * 32);
        }
        case 14: {
            if (width < 8 || !lut) return kWhite;
            union {
                uint64_t u;
                double d;
            } t;
            t.u = readValue(value, 8);
            const double k = (t.d - double(bs.scaleMinimum)) * double(scale);
            // Below the table (or not a number) reads as the last entry; no division.
            const uint32_t index = (k >= 0.0 && k < 256.0) ? uint32_t(k) : 255u;
            return uint32_t(bs.lutMap[index]) << 8;
        }
        case 31: {
            if (width < 4) return kWhite;
            return groupsRule(uint32_t(readValue(value, 4)), v.groupDisplayMode);
        }
        case 28:
        case 41: return densityByteColour(value[0]);
        case 27: {
            if (width < 8) return kWhite;
            return groupsIntensityColour(uint32_t(readValue(value, 4)), value[4], v.groupDisplayMode);
        }
        case 39: {
            if (width < 8) return kWhite;
            return rgbSurfaceDensityColour(value, column, row, depth, v);
        }
        case 42: {
            if (width < 8) return kWhite;
            return elevationSurfaceDensityColour(readValue(value, 8), column, row, depth, v);
        }
        case 47: {
            if (width < 4) return kWhite;
            return distanceColour(int32_t(uint32_t(readValue(value, 4))), v);
        }
        case 25:
        case 49:
        case 50:
        case 51: return splatRecordColour(id, value, width);
        case 40: {
            // No photo list on the device: the image number's ramp.
            if (width < 2) return kWhite;
            return elevationRamp(int(readValue(value, 2)));
        }
        case 45: {
            if (width < 7) return kWhite;
            return groupsRgbRule(uint32_t(readValue(value, 4)), value[4], value[5], value[6], v);
        }
        default: return kRed;
    }
}

KXR_KERNEL void C32ColorOutput(const unsigned long long* pixels, uint32_t* colour, float* depth, float* unused,
                               uint32_t channel) {
    (void)unused;
    const ProjectionImageData& v = view32_c;
    const uint32_t column = blockIdx.x * 64 + threadIdx.x, row = blockIdx.y;
    if (column >= uint32_t(v.width)) return;
    const size_t i = size_t(v.width) * row + column;
    const unsigned long long word = pixels[i];
    if (kxr::rules::emptyPixel(word)) {
        colour[i] = (uint32_t(v.tagBytes[0]) << 24) | v.backgroundColour;
        return;
    }
    const uint64_t index = word >> 20;
    if (channel == 10001) {
        colour[i] = uint32_t(index);
        return;
    }
    const uint64_t bias = uint64_t(grid32_c.nodeCount) + 5;
    const uint8_t* value = nullptr;
    int width = 0;
    if (index < bias) {
        width = int(grid32_c.nodeValueWidth);
        if (grid32_c.nodeValues) value = reinterpret_cast<const uint8_t*>(grid32_c.nodeValues) + index * width;
    } else {
        width = blockStreamer_c.channelWidth;
        if (blockStreamer_c.channelPool && width > 0)
            value = reinterpret_cast<const uint8_t*>(blockStreamer_c.channelPool) + (index - bias) * uint64_t(width);
    }
    // Surface rules and the highlight band go by the pixel's place in its eye and its depth.
    const bool rightEye = row >= uint32_t(v.height);
    const int eyeRow = int(rightEye ? row - uint32_t(v.height) : row);
    const float pointDepth = depth ? depth[i] : kxr::rules::kFarDepth;
    const uint32_t rgb = channelColour(channel, value, width, index < bias, int(column), eyeRow, pointDepth, v);
    uint32_t alpha = v.tagBytes[1];
    // A block point of a density channel below the view's density clip gives colour
    // 0 (the splat filter empties its pixel); else its density byte shades when the
    // frame shades by density.
    if (index >= bias && value && width > 0 && kxr::rules::densityChannel(int32_t(channel))) {
        const uint32_t density = kxr::rules::densityByte(value, width);
        if (kxr::rules::densityClipped(density, v.densityClip)) {
            colour[i] = 0;
            return;
        }
        if (v.viewFlags & kViewDensityShading) alpha = density;
    }
    colour[i] = kxr::rules::highlightedColour((alpha << 24) | (rgb & 0xFFFFFFu), v, int(column), rightEye, pointDepth);
}

}  // namespace KXR_KERNEL_NS
