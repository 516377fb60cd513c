// Small helpers that many parts of the engine call: the millisecond timer, the
// colour rules of the CPU renderer, a normal-to-angles conversion, path slash
// handling and a sort of four values with their indices.
#pragma once

#include <cstdint>

namespace kxr {

// Milliseconds between two performance-counter readings (t1 after t0).
double elapsedMs(uint64_t t0, uint64_t t1);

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
    uint16_t value[kValues] = {};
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

// Azimuth and elevation (radians) of a unit normal from its two horizontal
// components a and b.
void normalToAngles(float* azimuth, float* elevation, float a, float b);

// Copies source into destination with every backslash turned into a slash and
// terminates it; destination may be source. Returns destination.
wchar_t* toForwardSlashes(wchar_t* destination, const wchar_t* source);

// toForwardSlashes, then removes one trailing slash. Returns destination.
wchar_t* stripTrailingSlash(wchar_t* destination, const wchar_t* source);

// Sorts four values ascending (equal values keep their order); the indices move
// with their values.
void sortFourDoubles(double values[4], uint32_t indices[4]);

}  // namespace kxr
