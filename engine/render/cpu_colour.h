// Point colouring of the CPU renderer: the colour word of one drawn point (or com-
// tree node) from the channel being shown, and the helpers the group and surface
// rules share.
//
// Colour word: bits 24-31 alpha, 16-23 red, 8-15 green, 0-7 blue.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/engine_helpers.h"
#include "engine/base/view_record.h"

namespace kxr {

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

// The colour word of point i of the view's current tree (view.tree). Alpha: the
// point's density byte when the view's shading flag is set, else the point alpha.
// Ids without a rule, and points whose tree lacks the values a rule needs, are white.
uint32_t pointColourCpu(uint64_t i, const ProjectionImageData& view, int column, int row, float depth, float z,
                        const CpuColourTables& tables);

// A stable colour (bits 0-23) for a group word; white when its low 30 bits are 0.
// The components go to red, green and blue when given.
uint32_t groupColour(uint32_t word, uint32_t* red = nullptr, uint32_t* green = nullptr, uint32_t* blue = nullptr);

// Shades the base colour r, g, b in place for a surface point with the given unit
// normal (world axes) and front and back shade bytes, seen at the pixel and depth.
void surfaceShade(const float normal[3], uint32_t frontShade, uint32_t backShade, uint32_t* r, uint32_t* g,
                  uint32_t* b, int column, int row, float depth, const ProjectionImageData& view);

}  // namespace kxr
