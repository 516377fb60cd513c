// Channel histograms and the look-up tables derived from them.
//
// Intensity, surface and time values are shown through a 256-entry ChannelLut that
// spreads the values present over the display range: a 500-bin histogram of the com
// tree's channel, equalised between its 0.1 % tails with clipped bins.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/store/point_channel.h"

namespace kxr {

struct ChannelHistogram {
    std::vector<std::wstring> labels;  // "[%5d]" per bin, or none
    uint64_t zeroCount = 0;            // values that were 0 (fillU16, time histograms)
    uint32_t binCount = 0;
    std::vector<uint64_t> bins;
    double range = 1;         // upper - lower, 1 when that is 0
    uint64_t sampleCount = 0;  // values added (fillU16: values to read, set beforehand)
    double minSeen = 0, maxSeen = 0;
    double lower = 0, upper = 0;

    void allocBins(uint32_t n);
    void init(uint32_t n, double lowerBound, double upperBound);
    void free();
    void clearBins();
    // Same bin count, bounds, range, counters and seen values; zeroed bins, no labels.
    ChannelHistogram cloneEmpty() const;
    // trunc(max(x - lower, 0) / range x (binCount - 1) + 0.5), at most binCount - 1.
    uint32_t binOf(double x) const;
    void add(double x);
    // Reads sampleCount 16-bit values at data + offset + stride x i, sets the bounds
    // from them (and binCount to upper - lower + 1 when there are no bins yet), counts
    // them and labels every bin.
    void fillU16(size_t stride, size_t offset, const uint8_t* data);
    double percentile(double p) const;
};

// The histogram values of one channel value: up to four 16-bit values; returns how
// many. Ids without histogram values give none.
int histogramValues(uint16_t out[4], const uint8_t* value, uint32_t id);

// Clipped histogram equalisation between the 0.1 % tails. A histogram without samples
// or without spread (all values in one bin, or lower = upper) gives the flat table:
// every entry 128, scale 0, so every value shows alike.
void lutFromHistogram(const ChannelHistogram& histogram, ChannelLut& lut);

// What the builders read of a tree: every node unit in array order, and the node
// index of every leaf under every list, with the lists split over `threads` threads
// (thread t of T gets listCount / T lists from t x (listCount / T), the last one the
// rest; T is at most listCount, and with one thread the calling thread does the work);
// visit(thread, node) runs on that thread. Returns once every thread is done.
struct HistogramTreeSource {
    using LeafVisit = std::function<void(unsigned thread, uint64_t node)>;
    std::function<void(const std::function<void(uint64_t unit)>&)> forEachUnit;
    std::function<void(unsigned threads, const LeafVisit& visit)> forEachLeafInParallel;
};

// Runs work(thread, list) for every list over `threads` threads, split as above.
void runListsInParallel(uint32_t listCount, unsigned threads, const std::function<void(unsigned, uint32_t)>& work);

// Fill a 500-bin histogram from a tree's channel (one value per node unit), over
// `threads` threads (0: the render thread count, else the processors).
void buildByteHistogram(ChannelHistogram& histogram, const HistogramTreeSource& tree, const PointChannel& channel,
                        unsigned threads = 0);
void buildU16Histogram(ChannelHistogram& histogram, const HistogramTreeSource& tree, const PointChannel& channel,
                       unsigned threads = 0);
void buildTimeHistogram(ChannelHistogram& histogram, const HistogramTreeSource& tree, const PointChannel& channel,
                        unsigned threads = 0);

constexpr uint32_t kLutHistogramBins = 500;

}  // namespace kxr
