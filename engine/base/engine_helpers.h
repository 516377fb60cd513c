// Small helpers that many parts of the engine call: the millisecond timer, a
// normal-to-angles conversion, path slash handling and a sort of four values with
// their indices.
#pragma once

#include <cstdint>

namespace kxr {

// Milliseconds between two performance-counter readings (t1 after t0).
double elapsedMs(uint64_t t0, uint64_t t1);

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
