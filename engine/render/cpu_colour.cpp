#include "engine/render/cpu_colour.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "engine/base/cpu_features.h"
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

void RgbValueCurve::prepare(float g) {
    gamma = g;
    // As adjustRgbColour mixes with mix 0: the intensity term is 0 and the value stays.
    for (int v = 0; v < kValues; ++v) value[v] = uint16_t(rules::rgbPoweredValue(static_cast<double>(v) * 0.001, g));
    ready = true;
}

void adjustRgbColour(uint32_t* red, uint32_t* green, uint32_t* blue, const RgbValueCurve& curve,
                     int16_t saturationOffset) {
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
    const PointChannel* shown = comTree ? comTree->channels[kShownChannelSlot] : nullptr;
    t.lut = shown ? shown->lut.get() : nullptr;
    t.classIndex = e.classColorIndex;
    t.palette = e.classColors;
    t.classMaskWord = channelEngineState().channelClassMask.firstWord();
    const ImageList* list = imageListState().list.load();
    t.photoList = imageListUsable(list);
    if (t.photoList)
        for (const ImageListImage& image : list->images)
            if (image.inHostMemory && image.pixels) t.photos.push_back(&image);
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
    return rules::classIntensityMaskColour(uint32_t(w >> 32), intensityLookup(t, float(w & 0xFFFFu), view));
}

// The colour of the point under the pixel at its depth in the nearest photo of the
// list whose field holds it; white where none does.
uint32_t photoColour(const CpuColourTables& t, const ProjectionImageData& view, int column, int row, float depth) {
    double world[3];
    rules::photoWorldPoint(view, column, row, depth, world);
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
    const bool comTree = tree && tree == t.comTree;
    uint32_t id = uint32_t(view.channel);
    if (comTree && id == kChannelClassification) id = kChannelClassMask;
    if (comTree && id == kChannelClassIntensity) id = kChannelClassIntensityMask;
    if (comTree && id == 35) id = 36;  // the com tree holds the class masks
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
            const double k = (v - double(t.lut->minimum)) * double(t.lut->scale);
            // Below the table (or not a number) reads as a huge unsigned index: 255.
            const uint64_t index = (k >= 0.0 && k < 256.0) ? uint64_t(k) : 255;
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
            std::memcpy(&word, p, 4);
            return rules::groupsRgbRule(word, p[4], p[5], p[6], view);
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
    rules::surfaceShade(n, frontShade, backShade, r, g, b, column, row, depth, view);
}

uint32_t pointColourCpu(uint64_t i, const ProjectionImageData& view, int column, int row, float depth, bool rightEye,
                        const CpuColourTables& tables) {
    uint32_t alpha = view.tagBytes[1];
    if (view.viewFlags & kViewDensityShading) {
        const OctGrid* tree = view.tree;
        const PointChannel* density = tree ? tree->channels[kDensityChannelSlot] : nullptr;
        if (density && density->values && i < density->count) alpha = density->values[i * density->width];
    }
    const uint32_t colour = (alpha << 24) | (ruleColour(i, view, column, row, depth, tables) & 0xFFFFFFu);
    return rules::highlightedColour(colour, view, column, rightEye, depth);
}

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 takes the intrinsics' undefined starting values for uninitialised ones.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
namespace {

// floor(x / d) of eight lanes 0 <= x <= X as floor(x x m / 2^s), which is exact where
// X x (m x d - 2^s) < 2^s (the multiplier m = ceil(2^s / d) below 2^32).
template <uint32_t m, int s>
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256i divideBy(__m256i x) {
    const __m512i product = _mm512_mul_epu32(_mm512_cvtepu32_epi64(x), _mm512_set1_epi64(m));
    return _mm512_cvtepi64_epi32(_mm512_srli_epi64(product, s));
}

// trunc(a / b) toward zero through doubles: exact for |a| below 2^27 and b below
// 2^17 (a quotient that is not a whole number lies at least 1 / b from one, far
// more than the division's rounding).
[[gnu::target("avx512f"), gnu::always_inline]] inline __m256i quotient(__m256i a, __m256i b) {
    return _mm512_cvttpd_epi32(_mm512_div_pd(_mm512_cvtepi32_pd(a), _mm512_cvtepi32_pd(b)));
}

// Eight lanes of adjustRgbColour through the curve: rules::rgbToHsv, the curve's
// value and rules::rgbFromHsv, each integer quotient and double operation as they
// have it.
[[gnu::target("avx512f")]] void adjustRgbColours8(uint32_t* red, uint32_t* green, uint32_t* blue,
                                                  const RgbValueCurve& curve, int16_t saturationOffset) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r16 = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(red)), 8);
    const __m256i g16 = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(green)), 8);
    const __m256i b16 = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blue)), 8);
    const __m256i high = _mm256_max_epi32(_mm256_max_epi32(r16, g16), b16);
    const __m256i low = _mm256_min_epi32(_mm256_min_epi32(r16, g16), b16);
    // rgbToHsv: value = (high x 1000 + 327670) / 65535 (below 65,607,671).
    const __m256i value =
        divideBy<67109889u, 42>(_mm256_add_epi32(_mm256_mullo_epi32(high, _mm256_set1_epi32(1000)), _mm256_set1_epi32(327670)));
    const __m256i grey = _mm256_or_si256(_mm256_cmpeq_epi32(high, zero), _mm256_cmpeq_epi32(high, low));
    const __m256i d = _mm256_sub_epi32(high, low), d2 = _mm256_srli_epi32(d, 1);
    // A grey lane divides by 1 and is set to 0 after.
    const __m256i one = _mm256_set1_epi32(1);
    __m256i saturation = quotient(
        _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(d, _mm256_set1_epi32(100)), d2), _mm256_set1_epi32(10)),
        _mm256_blendv_epi8(high, one, grey));
    // The hue from the highest component (red before green before blue).
    const __m256i redHigh = _mm256_cmpeq_epi32(r16, high), greenHigh = _mm256_cmpeq_epi32(g16, high);
    __m256i from = _mm256_sub_epi32(r16, g16), base = _mm256_set1_epi32(240);
    from = _mm256_blendv_epi8(from, _mm256_sub_epi32(b16, r16), greenHigh);
    base = _mm256_blendv_epi8(base, _mm256_set1_epi32(120), greenHigh);
    from = _mm256_blendv_epi8(from, _mm256_sub_epi32(g16, b16), redHigh);
    base = _mm256_blendv_epi8(base, zero, redHigh);
    const __m256i sixty = _mm256_set1_epi32(60);
    __m256i hue = _mm256_add_epi32(
        base, quotient(_mm256_add_epi32(_mm256_mullo_epi32(from, sixty), d2), _mm256_blendv_epi8(d, one, grey)));
    hue = _mm256_add_epi32(hue, _mm256_and_si256(_mm256_cmpgt_epi32(zero, hue), _mm256_set1_epi32(360)));
    hue = _mm256_andnot_si256(grey, hue);
    saturation = _mm256_andnot_si256(grey, saturation);
    // The curve's value (the table holds every byte colour's value), gathered as
    // the low half of the 32-bit word at each value.
    const __m256i powered =
        _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(curve.value), value, 2),
                         _mm256_set1_epi32(0xFFFF));
    // rgbFromHsv
    saturation = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(saturation, _mm256_set1_epi32(saturationOffset)), zero),
                                  _mm256_set1_epi32(1000));
    const __m256i level =
        divideBy<68719477u, 36>(_mm256_add_epi32(_mm256_mullo_epi32(powered, _mm256_set1_epi32(65535)), _mm256_set1_epi32(500)));
    const __m256i sector = divideBy<547u, 15>(hue);
    const __m256i fraction = _mm256_sub_epi32(hue, _mm256_mullo_epi32(sector, sixty));
    const __m512d scaled = _mm512_mul_pd(_mm512_cvtepi32_pd(powered), _mm512_set1_pd(0.65535));
    const __m512d levelD = _mm512_cvtepi32_pd(level), saturationD = _mm512_cvtepi32_pd(saturation);
    const __m512d share = _mm512_cvtepi32_pd(divideBy<55925u, 25>(_mm256_mullo_epi32(saturation, fraction)));
    const __m256i p = _mm512_cvttpd_epi32(
        _mm512_sub_pd(levelD, _mm512_mul_pd(_mm512_mul_pd(scaled, saturationD), _mm512_set1_pd(0.1))));
    const __m256i q = _mm512_cvttpd_epi32(_mm512_sub_pd(
        levelD, _mm512_mul_pd(scaled, _mm512_sub_pd(_mm512_mul_pd(saturationD, _mm512_set1_pd(0.1)), share))));
    const __m256i t = _mm512_cvttpd_epi32(_mm512_sub_pd(levelD, _mm512_mul_pd(scaled, share)));
    const __m256i unsaturated = _mm256_cmpeq_epi32(saturation, zero);
    const __m256i sectors[5] = {_mm256_cmpeq_epi32(sector, zero), _mm256_cmpeq_epi32(sector, one),
                                _mm256_cmpeq_epi32(sector, _mm256_set1_epi32(2)), _mm256_cmpeq_epi32(sector, _mm256_set1_epi32(3)),
                                _mm256_cmpeq_epi32(sector, _mm256_set1_epi32(4))};
    // Each component by the hue's sector (the sixth is the default), the level where
    // there is no saturation, then toByte: / 255 toward zero, clamped to a byte.
    const __m256i parts[3][6] = {{level, t, p, p, q, level}, {q, level, level, t, p, p}, {p, p, q, level, level, t}};
    uint32_t* out[3] = {red, green, blue};
    for (int component = 0; component < 3; ++component) {
        __m256i c = parts[component][5];
        for (int k = 0; k < 5; ++k) c = _mm256_blendv_epi8(c, parts[component][k], sectors[k]);
        c = _mm256_max_epi32(_mm256_blendv_epi8(c, level, unsaturated), zero);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[component]),
                            _mm256_min_epi32(divideBy<32897u, 23>(_mm256_min_epi32(c, _mm256_set1_epi32(65535))),
                                             _mm256_set1_epi32(255)));
    }
}

}  // namespace

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void adjustRgbColours16(uint32_t* red, uint32_t* green, uint32_t* blue, const RgbValueCurve& curve,
                        int16_t saturationOffset) {
    adjustRgbColours8(red, green, blue, curve, saturationOffset);
    adjustRgbColours8(red + 8, green + 8, blue + 8, curve, saturationOffset);
}

bool RgbColourBatch::applies(const ProjectionImageData& view, const CpuColourTables& tables) {
    return hasAvx512() && (view.channel == kChannelRgb || view.channel == kChannelFilteredRgb) &&
           tables.rgbCurve.ready && tables.rgbCurve.gamma == brightnessArgument(view);
}
#else
void adjustRgbColours16(uint32_t*, uint32_t*, uint32_t*, const RgbValueCurve&, int16_t) {}
bool RgbColourBatch::applies(const ProjectionImageData&, const CpuColourTables&) { return false; }
#endif

void RgbColourBatch::add(uint64_t i, const ProjectionImageData& view, int column, float depth) {
    const int k = size_++;
    // pointColourCpu's alpha and RGB rule.
    uint32_t alpha = view.tagBytes[1];
    const OctGrid* tree = view.tree;
    if (view.viewFlags & kViewDensityShading) {
        const PointChannel* density = tree ? tree->channels[kDensityChannelSlot] : nullptr;
        if (density && density->values && i < density->count) alpha = density->values[i * density->width];
    }
    const uint8_t* p = valueAt(tree ? tree->channels[kShownChannelSlot] : nullptr, i, 3);
    white_[k] = !p;
    red_[k] = p ? p[0] : 0, green_[k] = p ? p[1] : 0, blue_[k] = p ? p[2] : 0;
    alpha_[k] = alpha;
    column_[k] = column;
    depth_[k] = depth;
}

void RgbColourBatch::colour(const ProjectionImageData& view, const CpuColourTables& tables, uint32_t* row) {
    if (size_ == 0) return;
    for (int k = size_; k < kSize; ++k) red_[k] = green_[k] = blue_[k] = 0;
    adjustRgbColours16(red_, green_, blue_, tables.rgbCurve, view.saturation);
    for (int k = 0; k < size_; ++k) {
        const uint32_t rgb = white_[k] ? kWhite : (red_[k] << 16) | (green_[k] << 8) | blue_[k];
        row[column_[k]] = rules::highlightedColour((alpha_[k] << 24) | rgb, view, column_[k], false, depth_[k]);
    }
    size_ = 0;
}

}  // namespace kxr
