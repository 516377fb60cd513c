// Point colouring of the CPU renderer: the colour word of one drawn point (or com-
// tree node) from the channel being shown, and the helpers the group and surface
// rules share.
//
// Colour word: bits 24-31 alpha, 16-23 red, 8-15 green, 0-7 blue.
//
// Every channel's rule is the one of kernel_rules.h that the device's colour output
// uses too; what the rules read of the engine (class colours and mask, the com tree's
// look-up table) is gathered once per call (CpuColourTables).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/view_record.h"

namespace kxr {

// Mixes a colour with an intensity and applies brightness and saturation, in
// place. red, green and blue are bytes (0-255); intensity is a byte; gamma is the
// brightness level (exponent 1.25 - gamma on the value); mix 0 keeps the colour's
// value, 1 takes the intensity; saturationOffset is added to the saturation
// (0-1000).
void adjustRgbColour(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t intensity, float gamma, float mix,
                     int16_t saturationOffset);

// adjustRgbColour's brightness curve of one gamma for unmixed colours (mix 0): the
// powered value of every HSV value a byte colour can have, so that a caller that
// colours many points takes the power once per value instead of once per point.
struct RgbValueCurve {
    static constexpr int kValues = 1002;  // HSV values of byte colours: 0..1001
    float gamma = 0.0f;
    bool ready = false;
    // One more than the values: the eight-lane lookup reads each value with the
    // next one, as one 32-bit word.
    uint16_t value[kValues + 1] = {};
    void prepare(float gamma);
};

// adjustRgbColour(red, green, blue, any intensity, curve.gamma, 0, saturationOffset),
// the same result through the prepared curve.
void adjustRgbColour(uint32_t* red, uint32_t* green, uint32_t* blue, const RgbValueCurve& curve,
                     int16_t saturationOffset);

// The built-in colour of a point class (0-255; larger classes take the colour of 255).
void defaultClassColour(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t pointClass);

// 0xRRGGBB colour of an elevation ramp value (bands at 256, 512, ... 8192;
// magenta below 0, white from 16384).
uint32_t elevationRamp(int value);

class OctGrid;
struct ChannelLut;
struct ImageListImage;

// What the colour rules read besides the view and the tree being drawn, gathered
// once per render call so that no rule reaches engine state per point.
struct CpuColourTables {
    const OctGrid* comTree = nullptr;      // the project's com tree (may be null)
    const ChannelLut* lut = nullptr;       // the com tree's channel table (may be null)
    const uint32_t* classIndex = nullptr;  // 256 entries: class -> palette index
    const uint32_t* palette = nullptr;     // 256 colours
    uint32_t classMaskWord = 0xFFFFFFFFu;  // first word of the current class mask
    RgbValueCurve rgbCurve;                // the view's brightness curve, when prepared
    std::vector<const ImageListImage*> photos;  // the attached list's photos in memory (Image Number)
    bool photoList = false;                     // an image list is attached and usable

    // The engine's class colour map and class mask, comTree's table and the
    // attached image list. The photos' pixels are handed over under the block
    // streamer's first context, which the renderer holds while it draws.
    static CpuColourTables fromEngine(const OctGrid* comTree);
    // The curves of the view's brightness, for a renderer that colours many points.
    void prepareFor(const ProjectionImageData& view);
};

// Channel slots of a tree as the renderer reads them.
constexpr int kShownChannelSlot = 0;
constexpr int kDensityChannelSlot = 1;

// The colour word of point i of the view's current tree (view.tree), seen at pixel
// (column, row) of an eye at depth, with the view's highlight band and depth mark.
// Alpha: the point's density byte when the view's shading flag is set, else the
// point alpha. Ids without a rule, and points whose tree lacks the values a rule
// needs, are white.
uint32_t pointColourCpu(uint64_t i, const ProjectionImageData& view, int column, int row, float depth, bool rightEye,
                        const CpuColourTables& tables);

// adjustRgbColour through the prepared curve of sixteen colours at once (every
// vector target, cpu_colour_wide.cpp): the same results to the bit. The arrays hold
// the bytes and receive the result.
void adjustRgbColours16(uint32_t* red, uint32_t* green, uint32_t* blue, const RgbValueCurve& curve,
                        int16_t saturationOffset);

// The left eye's colour words of an RGB view's pixels, their colours adjusted
// sixteen at a time: pointColourCpu's words. Used where `applies`: the view shows
// RGB (or filtered RGB) through its prepared curve.
class RgbColourBatch {
public:
    static bool applies(const ProjectionImageData& view, const CpuColourTables& tables);
    // Point i of the view's current tree at (column, row) and depth; its values are
    // read now (the tree may change before the batch is coloured).
    void add(uint64_t i, const ProjectionImageData& view, int column, float depth);
    bool full() const { return size_ == kSize; }
    // Writes the colour word of each pixel added into row[column], and empties.
    void colour(const ProjectionImageData& view, const CpuColourTables& tables, uint32_t* row);

private:
    static constexpr int kSize = 16;
    alignas(64) uint32_t red_[kSize], green_[kSize], blue_[kSize];
    uint32_t alpha_[kSize];
    int column_[kSize];
    float depth_[kSize];
    bool white_[kSize];
    int size_ = 0;
};

// A stable colour (bits 0-23) for a group word; white when its low 30 bits are 0.
// The components go to red, green and blue when given.
uint32_t groupColour(uint32_t word, uint32_t* red = nullptr, uint32_t* green = nullptr, uint32_t* blue = nullptr);

// Shades the base colour r, g, b in place for a surface point with the given unit
// normal (world axes) and front and back shade bytes, seen at the pixel and depth.
void surfaceShade(const float normal[3], uint32_t frontShade, uint32_t backShade, uint32_t* r, uint32_t* g,
                  uint32_t* b, int column, int row, float depth, const ProjectionImageData& view);

}  // namespace kxr
