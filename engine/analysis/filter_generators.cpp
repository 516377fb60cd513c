/*
 * Smooths a point channel by giving each point a blend of its neighbours' median and mean. For
 * each point of one list, the density byte sets a grid radius, the cursor is moved to the point,
 * and the points of its eight cells within that radius are counted into 256-bin histograms. Colour
 * bytes fit those bins in one pass, while 16-bit intensity takes a coarse pass to place a 256-wide
 * window and a fine pass inside it. The cursor must be moved before counting, since its cells
 * decide which points are seen.
 */
#include "engine/analysis/filter_generators.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/analysis/channel_generation.h"
#include "engine/analysis/neighbour_walk.h"
#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"

namespace kxr {
namespace {

// Median and mean; the messages only from the intensity filter.
void medianMean(float* mean, float* median, const uint32_t h[256], uint32_t n, bool messages) {
    uint64_t c = h[0];
    // The loop stops with i - 1 as the first bin at which c covers at least half of the n values.
    // With n = 0 it never runs, so the bin tested below is the empty bin 0 and the median becomes
    // 1.
    int i = 1;
    while (c < uint64_t((n + 1) / 2) && i < 256) c += h[i++];
    // An empty bin cannot be divided by. Otherwise the median is interpolated: eight values in bin
    // 208 and one in bin 255 give n = 9, c = 8, i = 209 and 209 - (8 - 4) / 8 = 208.5.
    if (h[i - 1] == 0) {
        if (messages) plat::logPrintf("Zero delta\n");
        *median = float(i);
    } else {
        *median = float(i) - float(uint32_t(c - n / 2)) / float(h[i - 1]);
    }
    if (messages && *median < 0) plat::logPrintf("Neg med\n");
    if (mean) {
        double sum = 0;
        for (int k = 0; k < 256; ++k) sum += double(k) * h[k];
        *mean = n ? float(sum / n) : 0.0f;
    }
}

// Radius of a point's neighbourhood from its density byte.
int32_t filterRadius(const OctGrid& block, uint64_t i, float radius) {
    const PointChannel* density = block.channels[1];
    unsigned d = density && i < density->count ? density->value(i)[0] : 0;
    // Keeps the division below defined and gives points without a density the widest radius.
    if (d == 0) d = 1;
    return gridRadius(double(31.748022f / float(d) * (radius * 0.5f) / float(block.summary.scaleX)));
}

// Visits the points of node within radius of point index (all points, no sampling).
template <typename Visit>
uint32_t withinRadius(const OctGrid& block, uint64_t index, const GridC32Handle& node, int32_t radius, Visit&& visit) {
    const Point3Di p = block.gridPoints[index];
    // Multiplied in 64 bits, because a radius above 46340 squares past int32_t.
    const float limit = float(int64_t(radius) * radius);
    const uint64_t first = node.firstPoint();
    const uint64_t end = std::min(first + node.count(), block.pointCount);
    uint32_t added = 0;
    for (uint64_t j = first; j < end; ++j) {
        // A distance equal to the radius still counts, and so does the point itself, so an
        // isolated point gets a histogram of one value.
        if (squaredDistanceF(block.gridPoints[j], p) > limit) continue;
        visit(j);
        ++added;
    }
    return added;
}

// The blend of median m and mean u: l = sqrt(|u - m| / 256) / 2 more weight to the median.
float lean(float mean, float median) { return std::sqrt(std::fabs(mean - median) / 256.0f) / 2.0f; }

}  // namespace

uint32_t fillIntensityHistogram(uint32_t bins[256], const OctGrid& block, uint64_t index, const GridC32Handle& node,
                                int32_t radius, int32_t offset, int shift) {
    const PointChannel* source = block.channels[0];
    return withinRadius(block, index, node, radius, [&](uint64_t j) {
        uint16_t v = 0;
        if (source && j < source->count) std::memcpy(&v, source->value(j), sizeof v);
        // The difference is signed, so values below the window land in bin 0 and those above it in
        // bin 255. None drops out: 3000 with offset 1792 and shift 0 gives 1208, hence bin 255.
        ++bins[std::clamp((int32_t(v) - offset) >> shift, 0, 255)];
    });
}

uint32_t fillRgbHistograms(uint32_t bins[3 * 256], const OctGrid& block, uint64_t index, const GridC32Handle& node,
                           int32_t radius) {
    const PointChannel* source = block.channels[0];
    return withinRadius(block, index, node, radius, [&](uint64_t j) {
        const uint8_t zero[3] = {};
        const uint8_t* v = source && j < source->count ? source->value(j) : zero;
        // Each point adds one to all three histograms, so the returned count is the total of each.
        for (int c = 0; c < 3; ++c) ++bins[c * 256 + v[c]];
    });
}

void histogramMedianMean(float* mean, float* median, const uint32_t bins[256], uint32_t count) {
    medianMean(mean, median, bins, count, true);
}

void histogramMedianMeanRgb(float* mean, float* median, const uint32_t bins[256], uint32_t count) {
    medianMean(mean, median, bins, count, false);
}

void generateFilteredIntensity(OctGrid& block, uint32_t list, float radius) {
    GridC32Handle h;
    PointChannel* result;
    if (!listForGeneration(block, list, &h, &result) || result->width < 2) return;
    NeighbourCursor cursor;
    cursor.init(&block);
    uint32_t bins[256];
    const uint64_t end = std::min(h.firstPoint() + h.count(), result->count);
    for (uint64_t i = h.firstPoint(); i < end; ++i) {
        const int32_t r = filterRadius(block, i, radius);
        cursor.seek(block.gridPoints[i], r);
        std::memset(bins, 0, sizeof bins);
        uint32_t n = 0;
        for (int k = 0; k < 8; ++k) n += fillIntensityHistogram(bins, block, i, cursor.cells[k], r, 0, 8);
        float coarse;
        histogramMedianMean(nullptr, &coarse, bins, n);
        // Starts the fine window 128 below the coarse median, but not below 0. A lone 900 falls in
        // coarse bin 3, so base is 768 - 128 = 640 and the window ends at 895, which becomes its
        // result.
        const int32_t base = coarse * 256.0f > 128.0f ? int32_t(std::floor(coarse * 256.0f - 128.0f)) : 0;
        std::memset(bins, 0, sizeof bins);
        // The cells and radius are unchanged, so the same n points are counted again and the first
        // pass's n still holds.
        for (int k = 0; k < 8; ++k) fillIntensityHistogram(bins, block, i, cursor.cells[k], r, base, 0);
        float mean, median;
        histogramMedianMean(&mean, &median, bins, n);
        // Mean and median differ by at most 256 bins, so l is at most 0.5 and neither weight turns
        // negative.
        const float l = lean(mean, median);
        // The interpolated median can exceed the bin's own value, so the sum can pass 65535 and
        // must be limited before the cast, which then drops the fraction.
        const float value = std::clamp((0.5f - l) * mean + (0.5f + l) * median + float(base), 0.0f, 65535.0f);
        const uint16_t out = uint16_t(value);
        std::memcpy(result->value(i), &out, sizeof out);
    }
}

void generateFilteredRgb(OctGrid& block, uint32_t list, float radius) {
    GridC32Handle h;
    PointChannel* result;
    if (!listForGeneration(block, list, &h, &result) || result->width < 3) return;
    NeighbourCursor cursor;
    cursor.init(&block);
    uint32_t bins[3 * 256];
    const uint64_t end = std::min(h.firstPoint() + h.count(), result->count);
    for (uint64_t i = h.firstPoint(); i < end; ++i) {
        const int32_t r = filterRadius(block, i, radius);
        cursor.seek(block.gridPoints[i], r);
        std::memset(bins, 0, sizeof bins);
        uint32_t n = 0;
        for (int k = 0; k < 8; ++k) n += fillRgbHistograms(bins, block, i, cursor.cells[k], r);
        uint8_t* out = result->value(i);
        for (int c = 0; c < 3; ++c) {
            float mean, median;
            histogramMedianMeanRgb(&mean, &median, bins + c * 256, n);
            const float l = lean(mean, median);
            // Rounds to nearest. Nine values of 50 and one of 250 give median 50.56, mean 70 and l
            // = 0.138, so the byte is 58.
            out[c] = uint8_t(std::clamp(std::floor((0.5f + l) * median + (0.5f - l) * mean + 0.5f), 0.0f, 255.0f));
        }
    }
}

}  // namespace kxr
