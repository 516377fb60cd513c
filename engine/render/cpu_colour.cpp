/*
 * Finds the colour word of a drawn point: pointColourCpu picks the alpha, ruleColour reads the
 * point's value bytes and applies the rule of the shown channel, and the highlight comes last.
 * CpuColourTables gathers the engine's class colours, look-up table and photos beforehand, so the
 * rules work from those tables, the view and its tree. For RGB views prepareFor fills the
 * brightness curve first; RgbColourBatch can then collect up to sixteen pixels with add and write
 * their words with colour. A value that is missing or too short for its rule generally gives
 * white, not an error.
 */
#include "engine/render/cpu_colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>


#include "engine/base/engine_helpers.h"
#include "engine/base/engine_state.h"
#include "engine/render/image_list.h"
#include "engine/render/image_state.h"
#include "engine/render/kernels/image_rules.h"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"

namespace kxr {

void adjustRgbColour(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t intensity, float gamma, float mix,
                     int16_t saturationOffset) {
    rules::adjustRgb(red, green, blue, intensity, gamma, mix, saturationOffset);
}

// Entry v holds the powered value of v / 1000, so 500 stands for half brightness. The extra entry
// past the last value is not written here and keeps its zero. The gamma is stored too, because
// callers compare it with the view's before they trust the curve.
void RgbValueCurve::prepare(float g) {
    gamma = g;
    // As adjustRgbColour mixes with mix 0: the intensity term is 0 and the value stays.
    for (int v = 0; v < kValues; ++v) value[v] = uint16_t(rules::rgbPoweredValue(static_cast<double>(v) * 0.001, g));
    ready = true;
}

void adjustRgbColour(uint32_t* red, uint32_t* green, uint32_t* blue, const RgbValueCurve& curve,
                     int16_t saturationOffset) {
    // Only the value component goes through the curve; hue and saturation pass on to rgbFromHsv. A
    // value outside the table is powered directly with the curve's gamma, so the table's size
    // affects speed and not the result.
    const rules::RgbHsv hsv = rules::rgbToHsv(*red, *green, *blue);
    const int64_t value = hsv.value >= 0 && hsv.value < RgbValueCurve::kValues
                              ? curve.value[hsv.value]
                              : rules::rgbPoweredValue(static_cast<double>(hsv.value) * 0.001, curve.gamma);
    rules::rgbFromHsv(red, green, blue, hsv, value, saturationOffset);
}

void defaultClassColour(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t pointClass) {
    const uint32_t c = rules::defaultClassColour(pointClass);
    *red = (c >> 16) & 0xFF;
    *green = (c >> 8) & 0xFF;
    *blue = c & 0xFF;
}

uint32_t elevationRamp(int v) { return rules::elevationRamp(v); }

CpuColourTables CpuColourTables::fromEngine(const OctGrid* comTree) {
    CpuColourTables t;
    EngineGlobals& e = engine();
    t.comTree = comTree;
    // The look-up table comes from the com tree's shown channel even when a block is being drawn,
    // so blocks and com tree nodes share one scale. The pointers are borrowed: the tree, its
    // channel and the engine's colours must outlive the tables. The brightness curve is left
    // unprepared.
    const PointChannel* shown = comTree ? comTree->channels[kShownChannelSlot] : nullptr;
    t.lut = shown ? shown->lut.get() : nullptr;
    t.classIndex = e.classColorIndex;
    t.palette = e.classColors;
    t.classMaskWord = channelEngineState().channelClassMask.firstWord();
    // The list pointer is loaded once, so the usability test and the loop below look at the same
    // list.
    const ImageList* list = imageListState().list.load();
    t.photoList = imageListUsable(list);
    // Images without pixels in host memory are left out, so photoList can be true while photos is
    // empty; Image Number then shows white and not the number ramp.
    if (t.photoList)
        for (const ImageListImage& image : list->images)
            if (image.inHostMemory && image.pixels) t.photos.push_back(&image);
    return t;
}

namespace {

constexpr uint32_t kWhite = 0xFFFFFFu;

// Each component is clamped before it is shifted, since 256 or more would spill into the next
// colour's bits.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) {
    return (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u);
}

// The bytes of value i when the channel holds at least `bytes` of them, else null.
const uint8_t* valueAt(const PointChannel* c, uint64_t i, uint64_t bytes) {
    // The width test keeps a rule from reading past a value when the slot holds a channel with
    // smaller values. The step between points is the channel's own width and not `bytes`, so a
    // rule may read just the front of a wider record.
    if (!c || !c->values || c->width < bytes || i >= c->count) return nullptr;
    return c->values.get() + i * c->width;
}

template <typename T>
bool readValue(const PointChannel* c, uint64_t i, T* out) {
    // Copied with memcpy because a value at i * width need not be aligned for T. On failure *out
    // stays unset, so callers must test the result before they use it.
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
    // Classes switched off in the mask word drop out before the choice. Bits 1, 2 and 9 show class
    // 2; with bit 2 switched off, 1 and 9 remain and class 9 is shown.
    return paletteColour(t, rules::shownClassOfMask(m & t.classMaskWord));
}

uint32_t classIntensityMaskColour(const CpuColourTables& t, uint64_t w, const ProjectionImageData& view) {
    // The upper 32 bits of w are the point's class mask and the low 16 bits its intensity.
    return rules::classIntensityMaskColour(uint32_t(w >> 32), intensityLookup(t, float(w & 0xFFFFu), view));
}

// The colour of the point under the pixel at its depth in the nearest photo of the
// list whose field holds it; white where none does.
uint32_t photoColour(const CpuColourTables& t, const ProjectionImageData& view, int column, int row, float depth) {
    double world[3];
    rules::photoWorldPoint(view, column, row, depth, world);
    // best and rgb are handed through every call, so each photo competes with the nearest one
    // found so far. When no photo takes the point, the starting white is returned.
    float best = 1e8f;
    uint32_t rgb = kWhite;
    for (const ImageListImage* image : t.photos) rules::photoSample(image->camera, image->pixels, world, &best, &rgb);
    return rgb;
}

// The low 24 bits of the colour of point i by the view's channel rule.
uint32_t ruleColour(uint64_t i, const ProjectionImageData& view, int column, int row, float depth,
                    const CpuColourTables& t) {
    const OctGrid* tree = view.tree;
    const PointChannel* c = tree ? tree->channels[kShownChannelSlot] : nullptr;
    // The test for a tree comes first, or a missing tree would equal a missing com tree.
    const bool comTree = tree && tree == t.comTree;
    uint32_t id = uint32_t(view.channel);
    // A view names one channel for blocks and com tree alike, but com tree nodes hold masks in
    // place of single classes. The id is switched before any value is read, because the layouts
    // differ: a one-byte class becomes a four-byte mask, and the three-byte class and intensity
    // becomes an eight-byte word.
    if (comTree && id == kChannelClassification) id = kChannelClassMask;
    if (comTree && id == kChannelClassIntensity) id = kChannelClassIntensityMask;
    if (comTree && id == 35) id = 36;  // the com tree holds the class masks
    // Tested while id still holds 38, before the mapping below reassigns it. Such a point is
    // black, unlike one without a value; a value shorter than five bytes skips this test and goes
    // on to the rule.
    if (id == 38) {
        const uint8_t* p = valueAt(c, i, 5);
        if (p && rules::unfittedSurface(p)) return 0;
    }
    id = rules::ruleChannelOf(id);
    const float brightness = brightnessArgument(view);
    switch (id) {
        case kChannelRgb:
        case kChannelFilteredRgb: {
            const uint8_t* p = valueAt(c, i, 3);
            if (!p) return kWhite;
            uint32_t r = p[0], g = p[1], b = p[2];
            // Exact comparison is right here: prepareFor took its gamma from the same
            // brightnessArgument. A curve that is unprepared or made for another brightness is
            // passed over for the direct call, which gives the same colour but takes a power per
            // point. With mix 0 the intensity of 255 has no effect.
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
            // The ramp position is cut to a whole number. With base 0 and scale 1, elevation 100
            // gives ramp value 100, colour 0x003264.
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
        case kChannelElevationSurface:
        case 42: {
            uint64_t w;
            if (!readValue(c, i, &w)) return kWhite;
            return id == 42 ? rules::elevationSurfaceDensityColour(w, column, row, depth, view)
                            : rules::elevationSurfaceColour(w, column, row, depth, view);
        }
        case kChannelRgbSurface: {
            uint64_t w;
            if (!readValue(c, i, &w)) return kWhite;
            return rules::rgbSurfaceColour(w, column, row, depth, view);
        }
        case kChannelLineNumber: {
            uint16_t v;
            if (!readValue(c, i, &v)) return kWhite;
            return elevationRamp(int(v) * 32);
        }
        case kChannelClassIntensity: {
            const uint8_t* p = valueAt(c, i, 3);
            if (!p) return kWhite;
            // The intensity is stored high byte first, with the class in the third byte: bytes
            // 0x12, 0x34 are intensity 4660. A plain 16-bit copy would swap them on a
            // little-endian machine.
            return rules::classIntensityColour(p[2], intensityLookup(t, float(p[0] * 256u + p[1]), view));
        }
        case kChannelClassIntensityMask: {
            uint64_t w;
            if (!readValue(c, i, &w)) return kWhite;
            return classIntensityMaskColour(t, w, view);
        }
        case kChannelTimestamp: {
            double v;
            if (!readValue(c, i, &v) || !t.lut) return kWhite;
            // Computed in double, since a large time held as float would lose the small steps that
            // separate points.
            const double k = (v - double(t.lut->minimum)) * double(t.lut->scale);
            // Below the table (or not a number) reads as a huge unsigned index: 255.
            const uint64_t index = (k >= 0.0 && k < 256.0) ? uint64_t(k) : 255;
            // The table's byte goes to the green bits, so times are shown as shades of green.
            return uint32_t(t.lut->map[std::min<uint64_t>(index, 255)]) << 8;
        }
        case kChannelSurface:
        case 10001: {
            uint32_t u;
            if (!readValue(c, i, &u)) return kWhite;
            return rules::surfaceWordColour(u, column, row, depth, view);
        }
        case kChannelDensity:
        case kChannelMeanVector: {
            const uint8_t* p = valueAt(c, i, 1);
            if (!p) return kWhite;
            return rules::densityByteColour(p[0]);
        }
        case kChannelGroupsIntensity: {
            const uint8_t* p = valueAt(c, i, 8);
            if (!p) return kWhite;
            uint32_t word;
            std::memcpy(&word, p, 4);
            return rules::groupsIntensityColour(word, p[4], view.groupDisplayMode);
        }
        case 39: {
            const uint8_t* p = valueAt(c, i, 8);
            if (!p) return kWhite;
            return rules::rgbSurfaceDensityColour(p, column, row, depth, view);
        }
        case kChannelDistance: {
            int32_t d;
            if (!readValue(c, i, &d)) return kWhite;
            return rules::distanceColour(d, view);
        }
        case kChannelSurfelGaussians:
        case kChannelGaussianSplat:
        case kChannelGaussianSplatCompressed:
        case kChannelGaussianSplatHq: {
            const uint8_t* p = valueAt(c, i, 16);
            if (!p) return kWhite;
            // The four ids share this case, so the rule is given the id and the record width as
            // well as the bytes.
            return rules::splatRecordColour(id, p, int(c->width));
        }
        case kChannelNormalVector: {
            uint32_t u;
            if (!readValue(c, i, &u)) return kWhite;
            return rules::normalVectorColour(u, column, row, depth, view);
        }
        case kChannelRgbIntensity: {
            const uint8_t* p = valueAt(c, i, 4);
            if (!p) return kWhite;
            uint32_t r = p[0], g = p[1], b = p[2];
            // The fourth byte is the point's intensity. The prepared curve cannot serve here,
            // because it holds for mix 0 only and this view sets its own mix.
            adjustRgbColour(&r, &g, &b, p[3], brightness, view.rgbIntensityMix, view.saturation);
            return rgb(r, g, b);
        }
        case kChannelGroups: {
            uint32_t w;
            if (!readValue(c, i, &w)) return kWhite;
            return rules::groupsRule(w, view.groupDisplayMode);
        }
        case kChannelImageNumber: {
            // With an image list attached, the photos' colour; else the number's ramp.
            if (t.photoList) return photoColour(t, view, column, row, depth);
            uint16_t v;
            if (!readValue(c, i, &v)) return kWhite;
            return elevationRamp(v);
        }
        case kChannelGroupsRgb: {
            const uint8_t* p = valueAt(c, i, 7);
            if (!p) return kWhite;
            uint32_t word;
            // Bytes 0-3 are the group word and bytes 4-6 the point's red, green and blue.
            std::memcpy(&word, p, 4);
            return rules::groupsRgbRule(word, p[4], p[5], p[6], view);
        }
        default:
            return kWhite;
    }
}

}  // namespace

// Call again after the view's brightness level changes. Until then the gamma no longer matches, so
// ruleColour takes the direct path and RgbColourBatch::applies returns false.
void CpuColourTables::prepareFor(const ProjectionImageData& view) { rgbCurve.prepare(brightnessArgument(view)); }

uint32_t groupColour(uint32_t w, uint32_t* red, uint32_t* green, uint32_t* blue) {
    const uint32_t c = rules::groupColour(w);
    // Only red is tested: a caller passes all three pointers or none.
    if (red) *red = (c >> 16) & 0xFF, *green = (c >> 8) & 0xFF, *blue = c & 0xFF;
    return c;
}

void surfaceShade(const float n[3], uint32_t frontShade, uint32_t backShade, uint32_t* r, uint32_t* g, uint32_t* b,
                  int column, int row, float depth, const ProjectionImageData& view) {
    rules::surfaceShade(n, frontShade, backShade, r, g, b, column, row, depth, view);
}

uint32_t pointColourCpu(uint64_t i, const ProjectionImageData& view, int column, int row, float depth, bool rightEye,
                        const CpuColourTables& tables) {
    uint32_t alpha = view.tagBytes[1];
    if (view.viewFlags & kViewDensityShading) {
        const OctGrid* tree = view.tree;
        const PointChannel* density = tree ? tree->channels[kDensityChannelSlot] : nullptr;
        // A point without a density byte keeps the view's point alpha.
        if (density && density->values && i < density->count) alpha = density->values[i * density->width];
    }
    // The rule's upper byte is cut off so that it cannot mix with the alpha.
    const uint32_t colour = (alpha << 24) | (ruleColour(i, view, column, row, depth, tables) & 0xFFFFFFu);
    return rules::highlightedColour(colour, view, column, rightEye, depth);
}

bool RgbColourBatch::applies(const ProjectionImageData& view, const CpuColourTables& tables) {
    // Must hold before a batch is used, because colour takes the curve without looking at its
    // gamma again.
    return (view.channel == kChannelRgb || view.channel == kChannelFilteredRgb) && tables.rgbCurve.ready &&
           tables.rgbCurve.gamma == brightnessArgument(view);
}

void RgbColourBatch::add(uint64_t i, const ProjectionImageData& view, int column, float depth) {
    // There is no bounds check: the caller must empty a full batch before adding, or the
    // seventeenth pixel is written past the arrays.
    const int k = size_++;
    // pointColourCpu's alpha and RGB rule.
    uint32_t alpha = view.tagBytes[1];
    const OctGrid* tree = view.tree;
    if (view.viewFlags & kViewDensityShading) {
        const PointChannel* density = tree ? tree->channels[kDensityChannelSlot] : nullptr;
        if (density && density->values && i < density->count) alpha = density->values[i * density->width];
    }
    const uint8_t* p = valueAt(tree ? tree->channels[kShownChannelSlot] : nullptr, i, 3);
    // A missing value is flagged and its components set to zero, so the sixteen-wide step still
    // works on proper bytes; the flag restores white afterwards.
    white_[k] = !p;
    red_[k] = p ? p[0] : 0, green_[k] = p ? p[1] : 0, blue_[k] = p ? p[2] : 0;
    alpha_[k] = alpha;
    column_[k] = column;
    depth_[k] = depth;
}

void RgbColourBatch::colour(const ProjectionImageData& view, const CpuColourTables& tables, uint32_t* row) {
    if (size_ == 0) return;
    // The adjustment always runs over all sixteen lanes. Lanes past size_ are unset or hold
    // results of the last batch, so they are zeroed to keep the input within bytes.
    for (int k = size_; k < kSize; ++k) red_[k] = green_[k] = blue_[k] = 0;
    adjustRgbColours16(red_, green_, blue_, tables.rgbCurve, view.saturation);
    for (int k = 0; k < size_; ++k) {
        const uint32_t rgb = white_[k] ? kWhite : (red_[k] << 16) | (green_[k] << 8) | blue_[k];
        // The column indexes the row directly, so the caller's row must reach the largest column
        // added. The eye is fixed to the left one; right-eye pixels need pointColourCpu.
        row[column_[k]] = rules::highlightedColour((alpha_[k] << 24) | rgb, view, column_[k], false, depth_[k]);
    }
    size_ = 0;
}

}  // namespace kxr
