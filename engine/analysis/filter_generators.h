// The per-list generators of channels 17 "Filtered Intensity" (from Intensity, id
// 5) and 24 "Filtered RGB" (from RGB, id 1): each point's value becomes a blend of
// the median and the mean of its neighbours' values, leaning to the median where
// the two differ much. The neighbourhood's radius grows where the density byte is
// small: floor(31.748022 / d x R / 2 / scale), d = 1 for density 0.
#pragma once

#include <cstdint>

#include "engine/store/oct_records.h"

namespace kxr {

class OctGrid;


void generateFilteredIntensity(OctGrid& block, uint32_t list, float radius);
void generateFilteredRgb(OctGrid& block, uint32_t list, float radius);

// Adds one to bin clamp((value - offset) >> shift, 0, 255) for every point of node
// within radius of point index; returns how many were added.
uint32_t fillIntensityHistogram(uint32_t bins[256], const OctGrid& block, uint64_t index, const GridC32Handle& node,
                                int32_t radius, int32_t offset, int shift);
// Adds one to each channel's bin of its byte for every point of node within radius.
uint32_t fillRgbHistograms(uint32_t bins[3 * 256], const OctGrid& block, uint64_t index, const GridC32Handle& node,
                           int32_t radius);
// Median (interpolated inside its bin) and mean of a 256-bin histogram of count
// values, in bin units. Logs "Zero delta" when the median bin is empty and "Neg
// med" when the median comes out negative. mean may be null.
void histogramMedianMean(float* mean, float* median, const uint32_t bins[256], uint32_t count);
// The same without either message.
void histogramMedianMeanRgb(float* mean, float* median, const uint32_t bins[256], uint32_t count);

}  // namespace kxr
