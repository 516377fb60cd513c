#include "engine/base/engine_helpers.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <utility>

#include "engine/render/kernels/kernel_rules.h"
#include "platform/threads.h"

namespace kxr {

double elapsedMs(uint64_t t0, uint64_t t1) {
    static const double frequency = static_cast<double>(plat::perfFrequency());
    return static_cast<double>(static_cast<int64_t>(t1 - t0)) / frequency * 1000.0;
}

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

wchar_t* toForwardSlashes(wchar_t* destination, const wchar_t* source) {
    const size_t length = std::wcslen(source);
    for (size_t i = 0; i < length; ++i) destination[i] = source[i] == L'\\' ? L'/' : source[i];
    destination[length] = L'\0';
    return destination;
}

wchar_t* stripTrailingSlash(wchar_t* destination, const wchar_t* source) {
    toForwardSlashes(destination, source);
    const size_t length = std::wcslen(destination);
    if (length > 0 && destination[length - 1] == L'/') destination[length - 1] = L'\0';
    return destination;
}

void sortFourDoubles(double values[4], uint32_t indices[4]) {
    // Bubble passes; each pass ends where the previous one made its last swap.
    int end = 3;
    while (end > 0) {
        int lastSwap = 0;
        for (int i = 0; i < end; ++i) {
            if (values[i] > values[i + 1]) {
                std::swap(values[i], values[i + 1]);
                std::swap(indices[i], indices[i + 1]);
                lastSwap = i;
            }
        }
        end = lastSwap;
    }
}

}  // namespace kxr
