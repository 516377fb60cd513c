// Node values of channels 16 "Surface" and 21 "Surfel": an orientation cannot be
// averaged, so it is found by voting directions into a 128 x 64 circular histogram
// and taking the centres of the smallest windows that hold most of the votes. The
// attribute bytes are summarised by the midhinge of their votes, the surfel sizes
// by their mean excess over the lower bound of their range.
//
// The leaf estimators read the per-point values in the block's channel slot 0; all
// four write a value into a zeroed 24-byte slot.
#pragma once

#include <cstdint>

#include "engine/store/oct_records.h"

namespace kxr {

class OctGrid;

// The byte of the midhinge (mean of the quartile positions) of 256 bins with total.
uint8_t midhinge(const float bins[256], float total);

void leafSurfaceValue(uint8_t out[24], const OctGrid& block, const GridC32Handle& leaf);
// A leaf whose neighbourhood holds no surfel gets the empty (all-zero) value.
void leafSurfelValue(uint8_t out[24], const OctGrid& block, const GridC32Handle& leaf);
// values: 24-byte slots when weights are given, else packed 4-byte values. Weights
// only gate (a zero weight skips); a single voter is copied whole.
void mergeSurfaceValues(uint8_t out[24], const uint8_t* values, const float* weights, uint32_t count);
// values: 24-byte slots; weights weigh tangents, sizes, attributes and densities.
// block gives the point spacing that scales the sizes.
void mergeSurfelValues(uint8_t out[24], const uint8_t* values, const float* weights, uint32_t count,
                       const OctGrid& block);

}  // namespace kxr
