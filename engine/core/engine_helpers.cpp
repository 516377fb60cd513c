/*
 * Supplies helpers for timing, point colours, angles, path text and a four-element sort. Both
 * adjustRgbColour overloads take one route: toHsv splits the channels, poweredValue or a table of
 * its results replaces the brightness, and setFromHsv turns the colour back into bytes.
 * RgbValueCurve::prepare has to run before the overload that reads its table. The path helpers
 * write into the caller's buffer and return it.
 */
#include "engine/core/engine_helpers.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <utility>

#include "platform/threads.h"

namespace kxr {

// The tick frequency is read once, on the first call. The signed cast makes a t1 before t0 give a
// negative time instead of a huge one.
double elapsedMs(uint64_t t0, uint64_t t1) {
    static const double frequency = static_cast<double>(plat::perfFrequency());
    return static_cast<double>(static_cast<int64_t>(t1 - t0)) / frequency * 1000.0;
}

namespace {

// Hue in degrees (0-359), saturation and value in per mille, of 16-bit channels.
struct Hsv {
    int64_t hue = 0;
    int64_t saturation = 0;
    int64_t value = 0;
};

Hsv toHsv(int64_t r, int64_t g, int64_t b) {
    const int64_t high = std::max({r, g, b});
    const int64_t low = std::min({r, g, b});
    Hsv hsv;
    // The added term lifts the result by almost 5, so it runs from 4 for black to 1001 for a
    // channel of 255 * 256; poweredValue clamps the upper end.
    hsv.value = (high * 1000 + 327670) / 65535;
    // Greys keep hue and saturation 0, which also avoids dividing by zero below.
    if (high == 0 || high == low) return hsv;
    const int64_t d = high - low;
    const int64_t d2 = d / 2;
    // Full saturation comes out as 1005 here, because of the rounding half; setFromHsv clamps it
    // to 1000.
    hsv.saturation = ((d * 100 + d2) * 10) / high;
    if (r == high)
        hsv.hue = ((g - b) * 60 + d2) / d;
    else if (g == high)
        hsv.hue = 120 + ((b - r) * 60 + d2) / d;
    else
        hsv.hue = 240 + ((r - g) * 60 + d2) / d;
    // Hues between magenta and red come out negative: for 255, 0, 255 the division gives -59,
    // which becomes 301.
    if (hsv.hue < 0) hsv.hue += 360;
    return hsv;
}

uint32_t toByte(int64_t channel) { return static_cast<uint32_t>(std::clamp<int64_t>(channel / 255, 0, 255)); }

}  // namespace

namespace {

// The brightness curve: value 0-1000 of a mixed value (per mille / 1000).
int64_t poweredValue(double mixed, float gamma) {
    // A gamma of 0.25 gives exponent 1 and keeps the value; 0.75 gives a square root, so 0.25
    // becomes 500.
    const double powered = std::pow(mixed, 1.25 - gamma) * 1000.0;  // NaN for a negative mix
    return std::isnan(powered) ? 0 : static_cast<int64_t>(std::clamp(powered, 0.0, 1000.0));
}

// The colour of hsv's hue and saturation (plus saturationOffset) at the given value.
void setFromHsv(uint32_t* red, uint32_t* green, uint32_t* blue, const Hsv& hsv, int64_t value,
                int16_t saturationOffset) {
    const int64_t saturation = std::clamp<int64_t>(hsv.saturation + saturationOffset, 0, 1000);
    const int64_t level = (value * 65535 + 500) / 1000;

    int64_t r = level, g = level, b = level;
    if (saturation != 0) {
        // Each sector spans 60 degrees. Within it q rises from p to level and t falls from level
        // to p. For hue 30 at full value and saturation, q is 32767, so the bytes are 255, 128, 0.
        const int64_t sector = hsv.hue / 60;
        const int64_t fraction = hsv.hue % 60;
        const double scaled = static_cast<double>(value) * 0.65535;
        const auto p = static_cast<int64_t>(level - scaled * saturation * 0.1);
        const auto q = static_cast<int64_t>(level - scaled * (saturation * 0.1 - saturation * fraction / 600));
        const auto t = static_cast<int64_t>(level - scaled * (saturation * fraction / 600));
        switch (sector) {
            case 0: r = level, g = q, b = p; break;
            case 1: r = t, g = level, b = p; break;
            case 2: r = p, g = level, b = q; break;
            case 3: r = p, g = t, b = level; break;
            case 4: r = q, g = p, b = level; break;
            default: r = level, g = p, b = t; break;
        }
    }
    *red = toByte(r);
    *green = toByte(g);
    *blue = toByte(b);
}

}  // namespace

void adjustRgbColour(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t intensity, float gamma, float mix,
                     int16_t saturationOffset) {
    const Hsv hsv = toHsv(int64_t{*red} * 256, int64_t{*green} * 256, int64_t{*blue} * 256);
    // The factor scales an intensity of 0-255 to 0-1000, the range of hsv.value, before mix weighs
    // the two. Hue and saturation stay those of the input colour.
    const double mixed = (intensity * 3.9215689 * mix + (1.0 - mix) * static_cast<double>(hsv.value)) * 0.001;
    setFromHsv(red, green, blue, hsv, poweredValue(mixed, gamma), saturationOffset);
}

void RgbValueCurve::prepare(float g) {
    gamma = g;
    // As adjustRgbColour mixes with mix 0: the intensity term is 0 and the value stays.
    for (int v = 0; v < kValues; ++v) value[v] = uint16_t(poweredValue(static_cast<double>(v) * 0.001, g));
    ready = true;
}

void adjustRgbColour(uint32_t* red, uint32_t* green, uint32_t* blue, const RgbValueCurve& curve,
                     int16_t saturationOffset) {
    // Gives what the other overload gives for mix 0 and the curve's gamma, without a pow call per
    // colour while the value lies inside the table.
    const Hsv hsv = toHsv(int64_t{*red} * 256, int64_t{*green} * 256, int64_t{*blue} * 256);
    const int64_t value = hsv.value >= 0 && hsv.value < RgbValueCurve::kValues
                              ? curve.value[hsv.value]
                              : poweredValue(static_cast<double>(hsv.value) * 0.001, curve.gamma);
    setFromHsv(red, green, blue, hsv, value, saturationOffset);
}

void defaultClassColour(uint32_t* red, uint32_t* green, uint32_t* blue, uint32_t pointClass) {
    struct Rgb {
        uint32_t r, g, b;
    };
    static constexpr Rgb kFixed[11] = {
        {128, 128, 128}, {255, 255, 255}, {255, 128, 0}, {0, 192, 0},   {128, 255, 0}, {0, 255, 0},
        {160, 0, 0},     {255, 0, 255},   {255, 0, 255}, {0, 0, 255},   {255, 0, 255},
    };
    // Classes above 255 share the colour of 255. Above the fixed eleven, the classes form three
    // rising ramps: teal from 62 to 210, purple from 60 to 230 and grey from 60 to 226.
    const uint32_t c = std::min<uint32_t>(pointClass, 255);
    Rgb rgb;
    if (c <= 10)
        rgb = kFixed[c];
    else if (c <= 85)
        rgb = {0, 2 * c + 40, 2 * c + 40};
    else if (c <= 171)
        rgb = {2 * c - 112, 0, 2 * c - 112};
    else
        rgb = {2 * c - 284, 2 * c - 284, 2 * c - 284};
    *red = rgb.r;
    *green = rgb.g;
    *blue = rgb.b;
}

// Packs the colour as 0xRRGGBB. Band widths double from 512 upwards and neighbouring bands nearly
// meet in colour, except at 16384, where black jumps to white. For example, 300 gives 22, 150,
// 211.
uint32_t elevationRamp(int v) {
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
    return static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
}

// Takes a and b as two components of a unit normal and derives the third, so 0.6 and 0 give
// asin(0.8). The max keeps rounding from putting a negative number under the root.
void normalToAngles(float* azimuth, float* elevation, float a, float b) {
    const float r = std::sqrt(a * a + b * b);
    if (r == 0.0f) {
        *azimuth = 0.0f;
        *elevation = static_cast<float>(M_PI / 2);
        return;
    }
    *elevation = std::asin(std::sqrt(std::max(0.0f, 1.0f - a * a - b * b)));
    *azimuth = std::atan2(b, a);
}

// The destination needs room for the text and its terminator. It may be the source itself, since
// the length is taken first and each character is written where it was read.
wchar_t* toForwardSlashes(wchar_t* destination, const wchar_t* source) {
    const size_t length = std::wcslen(source);
    for (size_t i = 0; i < length; ++i) destination[i] = source[i] == L'\\' ? L'/' : source[i];
    destination[length] = L'\0';
    return destination;
}

wchar_t* stripTrailingSlash(wchar_t* destination, const wchar_t* source) {
    toForwardSlashes(destination, source);
    const size_t length = std::wcslen(destination);
    // Removes one slash only, and a lone "/" becomes empty text.
    if (length > 0 && destination[length - 1] == L'/') destination[length - 1] = L'\0';
    return destination;
}

// Sorts ascending and moves each index with its value; equal values keep their order.
void sortFourDoubles(double values[4], uint32_t indices[4]) {
    // Bubble passes; each pass ends where the previous one made its last swap.
    int end = 3;
    while (end > 0) {
        int lastSwap = 0;
        for (int i = 0; i < end; ++i) {
            if (values[i] > values[i + 1]) {
                std::swap(values[i], values[i + 1]);
                std::swap(indices[i], indices[i + 1]);
                // Everything after the last swap is already in place. For 1, 3, 2, 4 the first
                // pass swaps at 1, so the second compares just the first pair.
                lastSwap = i;
            }
        }
        end = lastSwap;
    }
}

}  // namespace kxr
