/*
 * Counts channel values into evenly spaced bins and turns the counts into a 256-entry look-up
 * table. A histogram needs its bin count before values can be binned; fillU16 alone can choose one
 * from the data. The tree builders work in two passes: the first finds the bounds, the second bins
 * the values on several threads, each thread into its own clone, and the clones are then summed.
 * lutFromHistogram reads the finished bins, bounds and sampleCount, so it has to come after the
 * filling.
 */
#include "engine/store/channel_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "engine/base/engine_state.h"
#include "platform/threads.h"

namespace kxr {

void ChannelHistogram::allocBins(uint32_t n) {
    binCount = n;
    bins.assign(n, 0);
    labels.assign(n, std::wstring());
}

void ChannelHistogram::init(uint32_t n, double lowerBound, double upperBound) {
    lower = lowerBound;
    upper = upperBound;
    zeroCount = 0;
    sampleCount = 0;
    minSeen = maxSeen = 0;
    allocBins(n);
    range = upper - lower;
    // binOf divides by range, so equal bounds get 1 instead of 0; a value equal to lower then
    // lands in bin 0.
    if (range == 0) range = 1;
}

// Gives up the bins and labels but keeps the bounds and counters. With binCount at 0, add still
// tracks the count and the extremes without touching the empty vector.
void ChannelHistogram::free() {
    bins.clear();
    bins.shrink_to_fit();
    labels.clear();
    labels.shrink_to_fit();
    binCount = 0;
}

// Zeroes the counts alone: sampleCount, zeroCount, the seen extremes and the labels stay as they
// were.
void ChannelHistogram::clearBins() { std::fill(bins.begin(), bins.end(), 0); }

ChannelHistogram ChannelHistogram::cloneEmpty() const {
    ChannelHistogram copy;
    copy.zeroCount = zeroCount;
    copy.binCount = binCount;
    copy.bins.assign(binCount, 0);
    copy.range = range;
    copy.sampleCount = sampleCount;
    copy.minSeen = minSeen;
    copy.maxSeen = maxSeen;
    copy.lower = lower;
    copy.upper = upper;
    return copy;
}

uint32_t ChannelHistogram::binOf(double x) const {
    if (binCount == 0) return 0;
    // Adding 0.5 before the truncation rounds to the nearest bin, so lower sits in the middle of
    // bin 0. With bounds 0 and 100 and 5 bins, 12 gives 0.98 and bin 0, while 13 gives 1.02 and
    // bin 1.
    const double position = std::max(x - lower, 0.0) / range * (binCount - 1) + 0.5;
    // The negated test is also true for NaN, which std::max passes through here; casting NaN to an
    // integer would be undefined.
    if (!(position < binCount - 1)) return binCount - 1;  // also no number
    return static_cast<uint32_t>(position);
}

void ChannelHistogram::add(double x) {
    // The first sample sets both extremes, because their initial 0 is not a value that was seen.
    if (sampleCount == 0) {
        minSeen = maxSeen = x;
    } else {
        minSeen = std::min(minSeen, x);
        maxSeen = std::max(maxSeen, x);
    }
    if (binCount != 0) ++bins[binOf(x)];
    ++sampleCount;
}

// sampleCount is an input: the caller sets it first, and 0 leaves the histogram untouched. Counts
// go on top of whatever the bins and zeroCount already hold.
void ChannelHistogram::fillU16(size_t stride, size_t offset, const uint8_t* data) {
    if (sampleCount == 0) return;
    auto valueAt = [&](uint64_t i) {
        uint16_t v;
        // Copied bytewise because a strided value need not be aligned for uint16_t. The bytes are
        // taken in the machine's own order.
        std::memcpy(&v, data + offset + stride * i, sizeof v);
        return v;
    };
    uint16_t low = valueAt(0), high = low;
    for (uint64_t i = 1; i < sampleCount; ++i) {
        low = std::min(low, valueAt(i));
        high = std::max(high, valueAt(i));
    }
    lower = low;
    upper = high;
    range = upper - lower;
    if (range == 0) range = 1;
    // One bin per possible value: 10, 10, 12 give 3 bins. range is then 2, equal to binCount - 1,
    // so binOf sends each value v to bin v - low.
    if (binCount == 0) allocBins(static_cast<uint32_t>(high - low) + 1);
    for (uint64_t i = 0; i < sampleCount; ++i) {
        const uint16_t v = valueAt(i);
        ++bins[binOf(v)];
        // Zeros are binned as well as counted here, whereas buildTimeHistogram keeps them out of
        // the bins.
        if (v == 0) ++zeroCount;
    }
    labels.resize(binCount);
    for (uint32_t i = 0; i < binCount; ++i) {
        // Maps a bin back to its value, the reverse of binOf: bin 1 of 3 over 10 to 12 gives 10 +
        // 0.5 * 2 = 11. A single bin would divide by 0, hence the fixed fraction.
        const double fraction = binCount > 1 ? static_cast<double>(i) / (binCount - 1) : 0.0;
        wchar_t label[20];
        std::swprintf(label, 20, L"[%5d]", static_cast<int>(lower + std::round(fraction * range)));
        labels[i] = label;
    }
}

// Walks the bins until they hold p percent of the samples and returns the lower edge of the next
// bin, without interpolating inside a bin. Four samples in four bins over 100 to 200 give, for p =
// 50, a target of 2, two bins walked and 2 / 4 * 100 + 100 = 150.
double ChannelHistogram::percentile(double p) const {
    const uint64_t target = static_cast<uint64_t>(static_cast<double>(sampleCount) * p / 100);
    uint64_t sum = 0;
    uint32_t walked = 0;
    while (walked < binCount && sum < target) sum += bins[walked++];
    return binCount == 0 ? lower : static_cast<double>(walked) / binCount * range + lower;
}

// The id decides which bytes are read, up to v[5], so v must point to a value at least that long
// for its id. Ids 12 and 13 hold the high byte first, the other 16-bit ones the low byte first.
int histogramValues(uint16_t out[4], const uint8_t* v, uint32_t id) {
    switch (id) {
    case 1:
        // Scales the largest of three bytes to 0..100 with rounding: 255 gives (6528000 + 32767) /
        // 65535 = 100.
        out[0] = static_cast<uint16_t>((std::max({v[0], v[1], v[2]}) * 25600u + 32767u) / 65535u);
        return 1;
    case 5: case 17: case 40:
        out[0] = static_cast<uint16_t>(v[0] | v[1] << 8);
        return 1;
    case 12:
        out[0] = static_cast<uint16_t>(v[0] << 8 | v[1]);
        return 1;
    case 13:
        out[0] = static_cast<uint16_t>(v[4] << 8 | v[5]);
        return 1;
    case 30: case 34:
        out[0] = static_cast<uint16_t>(v[1] << 8 | v[0]);
        return 1;
    case 33:
        out[0] = static_cast<uint16_t>(v[2] << 8 | v[1]);
        return 1;
    case 16: case 38: case 42:  // 42 carries the surface value in bytes 0-3
        out[0] = v[2];
        out[1] = v[3];
        return 2;
    case 10: case 39:
        out[0] = v[4];
        out[1] = v[5];
        return 2;
    case 27:  // the display byte of its intensity
        out[0] = v[4];
        return 1;
    default:
        return 0;
    }
}

void lutFromHistogram(const ChannelHistogram& h, ChannelLut& lut) {
    const uint32_t n = h.binCount;
    const uint64_t s = h.sampleCount;
    // Integer division: below 1000 samples the tail is 0, and the first non-empty bin from either
    // end ends the scan.
    const uint64_t tail = s / 1000;
    uint32_t first = 0, last = 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        sum += h.bins[i];
        if (sum > tail) {
            first = i;
            break;
        }
    }
    sum = 0;
    // Stops at bin 1, so last stays 0 when everything lies in bin 0, and the flat table follows.
    for (uint32_t i = n; i-- > 1;) {
        sum += h.bins[i];
        if (sum > tail) {
            last = i;
            break;
        }
    }
    // Past this point last > first and both bins are non-empty, so neither total nor the divisor
    // of scale can be 0.
    if (s == 0 || last <= first || !(h.upper > h.lower)) {
        std::fill(std::begin(lut.map), std::end(lut.map), 128);
        lut.minimum = static_cast<float>(h.lower);
        lut.scale = 0.0f;
        return;
    }
    const uint64_t cap = s / 50;
    // A bin counts for at most 2 % of the samples, which keeps one crowded value from taking most
    // of the table. Under 50 samples the cap is 0, and each non-empty bin counts as 1 instead.
    auto clipped = [cap](uint64_t count) { return cap == 0 ? (count > 0 ? 1 : 0) : std::min(count, cap); };
    uint64_t total = 0;
    for (uint32_t j = first; j <= last; ++j) total += clipped(h.bins[j]);
    std::vector<uint64_t> cumulative(n, 0);
    uint64_t running = 0;
    for (uint32_t j = first; j <= last; ++j) {
        running += clipped(h.bins[j]);
        cumulative[j] = running * 256 / total;
    }
    // The index stays below last, since k / 256 < 1, so the 256 stored at last, which the mask
    // would turn into 0, is not read.
    for (uint32_t k = 0; k < 256; ++k)
        lut.map[k] = static_cast<uint8_t>(cumulative[first + (k * (last - first)) / 256] & 0xFF);
    const float span = static_cast<float>(h.upper - h.lower);
    lut.minimum = static_cast<float>(first) / static_cast<float>(n) * span + static_cast<float>(h.lower);
    lut.scale = 255.0f / (static_cast<float>(last - first) * span / static_cast<float>(n));
}

// ---- parallel builders -------------------------------------------------------------

void runListsInParallel(uint32_t listCount, unsigned threads, const std::function<void(unsigned, uint32_t)>& work) {
    // No more threads than lists; a single one is the calling thread.
    const unsigned t = std::max(1u, std::min<unsigned>(threads, listCount));
    if (t == 1) {
        for (uint32_t list = 0; list < listCount; ++list) work(0, list);
        return;
    }
    // 13 lists on 4 threads give a share of 3: three threads take 3 lists and the last takes 4.
    const uint32_t share = listCount / t;
    std::vector<std::thread> workers;
    workers.reserve(t);
    for (unsigned i = 0; i < t; ++i) {
        const uint32_t begin = i * share;
        const uint32_t end = i + 1 == t ? listCount : begin + share;
        workers.emplace_back([&work, i, begin, end] {
            for (uint32_t list = begin; list < end; ++list) work(i, list);
        });
    }
    // The workers hold a reference to work, so they must end before this function returns.
    for (std::thread& worker : workers) worker.join();
}

namespace {

unsigned builderThreads(unsigned threads) {
    if (threads != 0) return threads;
    const int32_t render = engine().renderThreadCount;
    return static_cast<unsigned>(render > 0 ? render : std::max(1, plat::processorCount()));
}

// Runs every leaf of the tree through add(histogram, node) on the builder threads, each
// thread into its own empty clone of the result; then merges the clones into it.
void fillInParallel(ChannelHistogram& result, const HistogramTreeSource& tree, unsigned threads,
                    const std::function<void(ChannelHistogram&, uint64_t)>& add) {
    const unsigned t = builderThreads(threads);
    std::vector<ChannelHistogram> parts(t, result.cloneEmpty());
    // cloneEmpty copies the counters; left in place, the result's old zeroCount would be added
    // once more per thread.
    for (ChannelHistogram& part : parts) part.zeroCount = part.sampleCount = 0;
    tree.forEachLeafInParallel(t, [&parts, &add](unsigned thread, uint64_t node) { add(parts[thread], node); });
    // Recounted from the bins, so values kept out of them, such as zero times, are not samples.
    // The result's bins should be zero on entry, as the clones are added to them.
    result.sampleCount = 0;
    for (const ChannelHistogram& part : parts) {
        result.zeroCount += part.zeroCount;
        for (uint32_t b = 0; b < result.binCount; ++b) {
            result.bins[b] += part.bins[b];
            result.sampleCount += part.bins[b];
        }
    }
}

void buildValueHistogram(ChannelHistogram& h, const HistogramTreeSource& tree, const PointChannel& channel,
                         unsigned threads, int largest) {
    // Inverted start values: if the range pass meets no value, upper stays below lower and
    // lutFromHistogram gives the flat table.
    int low = largest, high = 0;
    // The range pass leaves out the last unit. The fill pass still counts it, and binOf clamps a
    // value outside the bounds to an end bin.
    const uint64_t units = channel.count == 0 ? 0 : channel.count - 1;
    tree.forEachUnit([&](uint64_t unit) {
        if (unit >= units) return;
        uint16_t values[4];
        const int n = histogramValues(values, channel.value(unit), channel.id);
        for (int k = 0; k < n; ++k) {
            low = std::min<int>(low, values[k]);
            high = std::max<int>(high, values[k]);
        }
    });
    low = std::max(low, 0);
    high = std::min(high, largest);
    h.lower = low;
    h.upper = high;
    h.range = h.upper - h.lower;
    if (h.range == 0) h.range = 1;
    // The bounds and range must be final by now, because the clones copy them before binning.
    fillInParallel(h, tree, threads, [&channel](ChannelHistogram& part, uint64_t node) {
        if (node >= channel.count) return;
        uint16_t values[4];
        const int n = histogramValues(values, channel.value(node), channel.id);
        for (int k = 0; k < n; ++k) part.add(values[k]);
    });
}

}  // namespace

void buildByteHistogram(ChannelHistogram& h, const HistogramTreeSource& tree, const PointChannel& channel,
                        unsigned threads) {
    buildValueHistogram(h, tree, channel, threads, 255);
}

void buildU16Histogram(ChannelHistogram& h, const HistogramTreeSource& tree, const PointChannel& channel,
                       unsigned threads) {
    buildValueHistogram(h, tree, channel, threads, 65535);
}

void buildTimeHistogram(ChannelHistogram& h, const HistogramTreeSource& tree, const PointChannel& channel,
                        unsigned threads) {
    auto timeAt = [&channel](uint64_t i) {
        double t;
        std::memcpy(&t, channel.value(i), sizeof t);
        return t;
    };
    double low = 18446744073709551616.0, high = -18446744073709551616.0;  // +-2^64: none yet
    if (channel.width >= sizeof(double))
        for (uint64_t i = 0; i < channel.count; ++i) {
            const double t = timeAt(i);
            // A time of 0 does not widen the bounds; the fill pass counts it in zeroCount alone.
            if (t == 0) continue;
            low = std::min(low, t);
            high = std::max(high, t);
        }
    h.lower = low;
    h.upper = high;
    h.range = high - low;
    if (h.range == 0) h.range = 1;
    const double divisor = high - low == 0 ? 1 : high - low;
    fillInParallel(h, tree, threads, [&](ChannelHistogram& part, uint64_t node) {
        if (node >= channel.count || channel.width < sizeof(double) || part.binCount == 0) return;
        const double x = timeAt(node);
        if (x == 0) {
            ++part.zeroCount;
            return;
        }
        const double position = std::max(x - low, 0.0) / divisor * (part.binCount - 1) + 0.5;
        // Same rounding and clamping as binOf: 150 between 100 and 200 with 500 bins gives 0.5 *
        // 499 + 0.5 = 250. The part's own sampleCount is left alone, as the merge recounts it.
        const uint32_t bin = position < part.binCount - 1 ? static_cast<uint32_t>(position) : part.binCount - 1;
        ++part.bins[bin];
    });
}

}  // namespace kxr
