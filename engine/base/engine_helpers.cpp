/*
 * Converts counter readings and normals, tidies path slashes and sorts four values with their
 * indices; the results go to the caller's own memory.
 */
#include "engine/base/engine_helpers.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <utility>

#include "platform/threads.h"

namespace kxr {

double elapsedMs(uint64_t t0, uint64_t t1) {
    static const double frequency = static_cast<double>(plat::perfFrequency());
    // The unsigned difference is read as signed, so readings in reverse order give a negative time
    // instead of a huge one.
    return static_cast<double>(static_cast<int64_t>(t1 - t0)) / frequency * 1000.0;
}

void normalToAngles(float* azimuth, float* elevation, float a, float b) {
    const float r = std::sqrt(a * a + b * b);
    // A normal without horizontal part points straight up and has no direction, so azimuth 0 is
    // chosen.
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
    // The length test keeps an empty path from being indexed at -1.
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
        // Pairs beyond the last swap are in order. {3, 1, 2, 0} becomes {1, 2, 0, 3}, then {1, 0,
        // 2, 3}, then {0, 1, 2, 3}, with end going 3, 2, 1, 0.
        end = lastSwap;
    }
}

}  // namespace kxr
