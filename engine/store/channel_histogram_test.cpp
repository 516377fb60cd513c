/*
 * Checks the histogram's binning, percentiles and labels, the decoding of channel values, the
 * look-up table and the threaded builders. Expected numbers are small enough to work out by hand.
 * The builder tests run over a made-up striped tree or over a channel's own values, and compare
 * the merged result of several threads with that of a single one.
 */
#include "engine/store/channel_histogram.h"

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/store/channel_file.h"

namespace kxr {
namespace {

TEST(ChannelHistogram, ZeroRangeUsesOneAndFillsTheFirstBin) {
    ChannelHistogram h;
    EXPECT_EQ(h.range, 1.0);
    h.init(10, 7, 7);
    EXPECT_EQ(h.range, 1.0);
    for (int i = 0; i < 4; ++i) h.add(7);
    EXPECT_EQ(h.bins[0], 4u);
    EXPECT_EQ(h.sampleCount, 4u);
    // 93 / 1 * 9 + 0.5 is far beyond bin 9 and is clamped; -5 gives a negative distance, which is
    // raised to 0. The seen extremes keep the unclamped values.
    h.add(100);  // above the range: last bin
    h.add(-5);   // below: first bin
    EXPECT_EQ(h.bins[9], 1u);
    EXPECT_EQ(h.bins[0], 5u);
    EXPECT_EQ(h.minSeen, -5.0);
    EXPECT_EQ(h.maxSeen, 100.0);
}

TEST(ChannelHistogram, PercentilesSpanLowerToUpper) {
    ChannelHistogram h;
    h.init(4, 100, 200);
    // The positions are 0.5, 1.49, 2.48 and 3.5, so each of the four bins gets one value.
    for (double x : {100.0, 133.0, 166.0, 200.0}) h.add(x);
    EXPECT_EQ(h.percentile(0), 100.0);
    EXPECT_EQ(h.percentile(100), 200.0);
    // The target is 2 samples, reached after two of four bins: 2 / 4 * 100 + 100.
    EXPECT_EQ(h.percentile(50), 150.0);
}

TEST(ChannelHistogram, FillU16MakesBinsLabelsAndCounts) {
    const uint16_t values[] = {10, 10, 12};
    ChannelHistogram h;
    // fillU16 takes the number of values from sampleCount, so it is set before the call.
    h.sampleCount = 3;
    h.fillU16(2, 0, reinterpret_cast<const uint8_t*>(values));
    ASSERT_EQ(h.binCount, 3u);
    EXPECT_EQ(h.bins, (std::vector<uint64_t>{2, 0, 1}));
    EXPECT_EQ(h.labels, (std::vector<std::wstring>{L"[   10]", L"[   11]", L"[   12]"}));
    EXPECT_EQ(h.lower, 10.0);
    EXPECT_EQ(h.upper, 12.0);

    // Strided reads with zeros counted apart.
    const uint8_t records[] = {0xAA, 0, 0, 0xAA, 5, 0, 0xAA, 0, 0};
    ChannelHistogram z;
    z.sampleCount = 3;
    z.fillU16(3, 1, records);
    EXPECT_EQ(z.zeroCount, 2u);
    EXPECT_EQ(z.binCount, 6u);
}

// Each row gives an id, the raw bytes and the values expected from them. Bytes that differ from
// their neighbours show a wrong offset or byte order, and id 7 stands for those that yield
// nothing.
TEST(ChannelHistogram, ValuesOfChannelValues) {
    const struct {
        uint32_t id;
        std::vector<uint8_t> value;
        std::vector<uint16_t> expected;
    } cases[] = {
        {1, {255, 0, 0}, {100}},
        {1, {0, 0, 0}, {0}},
        {5, {0x34, 0x12}, {0x1234}},
        {12, {0x12, 0x34, 7}, {0x1234}},
        {13, {0, 0, 0, 0, 0x12, 0x34, 0, 0}, {0x1234}},
        {30, {0x34, 0x12, 0, 0}, {0x1234}},
        {33, {0, 0x34, 0x12, 0, 0}, {0x1234}},
        {16, {1, 2, 3, 4}, {3, 4}},
        {39, {0, 0, 0, 0, 5, 6, 0, 0}, {5, 6}},
        {7, {3}, {}},
    };
    for (const auto& c : cases) {
        uint16_t out[4] = {};
        const int n = histogramValues(out, c.value.data(), c.id);
        EXPECT_EQ(std::vector<uint16_t>(out, out + n), c.expected) << c.id;
    }
}

TEST(LutFromHistogram, SpreadsBetweenTheTails) {
    ChannelHistogram even;
    even.init(500, 0, 500);
    // Bins are written directly, so sampleCount has to be set by hand to their sum; the tail (1)
    // and the cap (20) both derive from it.
    for (uint32_t b = 0; b < 100; ++b) even.bins[b] = 10;
    even.sampleCount = 1000;
    ChannelLut lut;
    lutFromHistogram(even, lut);
    EXPECT_EQ(lut.minimum, 0.0f);              // first = 0
    EXPECT_FLOAT_EQ(lut.scale, 255.0f / 99);  // last = 99
    // Bin 0 holds 10 of 1000 samples: 10 * 256 / 1000 = 2.
    EXPECT_EQ(lut.map[0], 2);
    // 128 * 99 / 256 picks bin 49, where 500 samples have run up: 500 * 256 / 1000 = 128.
    EXPECT_EQ(lut.map[128], 128);
    // Entry 255 reads bin 98, not 99: 990 * 256 / 1000 = 253.
    EXPECT_EQ(lut.map[255], 253);

    ChannelHistogram narrow;
    narrow.init(500, 0, 500);
    for (uint32_t b = 40; b < 50; ++b) narrow.bins[b] = 100;
    narrow.sampleCount = 1000;
    lutFromHistogram(narrow, lut);
    EXPECT_EQ(lut.minimum, 40.0f);
    EXPECT_FLOAT_EQ(lut.scale, 255.0f / 9);
    // Ten bins of 20 make a total of 200, so the first gives 20 * 256 / 200 = 25 and the ninth,
    // read by entry 255, 180 * 256 / 200 = 230.
    EXPECT_EQ(lut.map[0], 25);  // bins clipped at 1000 / 50 = 20
    EXPECT_EQ(lut.map[255], 230);
}

TEST(LutFromHistogram, EmptyAndUniformChannelsGiveTheFlatTable) {
    ChannelLut lut;
    ChannelHistogram empty;
    empty.init(500, 0, 0);
    lutFromHistogram(empty, lut);
    EXPECT_EQ(lut.scale, 0.0f);
    for (uint8_t entry : lut.map) EXPECT_EQ(entry, 128);

    ChannelHistogram uniform;
    uniform.init(500, 900, 900);
    // All 50 samples fall into bin 0, so there is no spread to divide by; without the flat table
    // the scale would not be finite.
    for (int i = 0; i < 50; ++i) uniform.add(900);
    lutFromHistogram(uniform, lut);
    EXPECT_TRUE(std::isfinite(lut.scale));
    EXPECT_EQ(lut.map[0], 128);
    EXPECT_EQ(lut.map[255], 128);
}

// A tree of `lists` lists whose leaves are node indices list, list + lists, ...
HistogramTreeSource stripedTree(uint32_t lists, uint64_t units) {
    HistogramTreeSource tree;
    tree.forEachUnit = [units](const std::function<void(uint64_t)>& visit) {
        for (uint64_t u = 0; u < units; ++u) visit(u);
    };
    tree.forEachLeafInParallel = [lists, units](unsigned threads, const HistogramTreeSource::LeafVisit& visit) {
        runListsInParallel(lists, threads, [&](unsigned thread, uint32_t list) {
            for (uint64_t n = list; n < units; n += lists) visit(thread, n);
        });
    };
    return tree;
}

TEST(HistogramBuilders, ThreadsMergeToTheSingleThreadResult) {
    PointChannelPtr intensity = PointChannel::create(kChannelIntensity, 1001, false);
    for (uint64_t i = 0; i < intensity->count; ++i) {
        // 37 and 3000 share no factor, so the 1001 values are all different and start at 1000.
        const uint16_t v = static_cast<uint16_t>(1000 + (i * 37) % 3000);
        std::memcpy(intensity->value(i), &v, 2);
    }
    const HistogramTreeSource tree = stripedTree(13, intensity->count);
    ChannelHistogram one, many;
    // Only the bin count matters here, as the builder replaces the bounds.
    one.init(kLutHistogramBins, 0, 0);
    many.init(kLutHistogramBins, 0, 0);
    buildU16Histogram(one, tree, *intensity, 1);
    // 13 lists do not divide evenly by 4, so the last thread takes more lists than the others.
    buildU16Histogram(many, tree, *intensity, 4);
    EXPECT_EQ(one.bins, many.bins);
    EXPECT_EQ(many.sampleCount, 1001u);
    EXPECT_EQ(many.lower, 1000.0);
    EXPECT_LE(many.upper, 3999.0);

    PointChannelPtr surface = PointChannel::create(kChannelSurface, 200, false);
    for (uint64_t i = 0; i < 200; ++i) surface->value(i)[2] = static_cast<uint8_t>(i);
    ChannelHistogram bytes;
    bytes.init(kLutHistogramBins, 0, 0);
    buildByteHistogram(bytes, stripedTree(7, 200), *surface, 3);
    EXPECT_EQ(bytes.sampleCount, 400u);  // two values per surface value
    // The value 199 of the last unit is still counted, in the last bin.
    EXPECT_EQ(bytes.upper, 198.0);       // the range pass stops before the last unit
}

// A channel's own values are shared out between the threads, each value once, and
// the histogram is the one a single thread fills.
TEST(HistogramBuilders, ChannelValuesAreSharedBetweenTheThreads) {
    // Large enough for each of up to 8 threads to get kValuesPerThread values; the 3 extra leave a
    // remainder for 2, 4 and 8 threads.
    PointChannelPtr intensity = PointChannel::create(kChannelIntensity, 8 * kValuesPerThread + 3, false);
    for (uint64_t i = 0; i < intensity->count; ++i) {
        const uint16_t v = static_cast<uint16_t>(500 + (i * 53) % 7000);
        std::memcpy(intensity->value(i), &v, 2);
    }
    const HistogramTreeSource source = channelValueSource(*intensity);
    ChannelHistogram one;
    one.init(kLutHistogramBins, 0, 0);
    buildU16Histogram(one, source, *intensity, 1);
    EXPECT_EQ(one.sampleCount, intensity->count);
    for (const unsigned threads : {2u, 3u, 4u, 8u}) {
        SCOPED_TRACE(threads);
        // One vector per thread, so the visitors can append without a lock.
        std::vector<std::vector<uint64_t>> seen(threads);
        source.forEachLeafInParallel(threads, [&seen](unsigned thread, uint64_t node) { seen[thread].push_back(node); });
        std::vector<int> visits(intensity->count, 0);
        for (const auto& nodes : seen) {
            EXPECT_GE(nodes.size(), intensity->count / threads);  // a fair share each
            EXPECT_LE(nodes.size(), intensity->count / threads + 1);
            for (uint64_t node : nodes) ++visits[node];
        }
        for (uint64_t i = 0; i < intensity->count; ++i) ASSERT_EQ(visits[i], 1) << i;

        ChannelHistogram many;
        many.init(kLutHistogramBins, 0, 0);
        buildU16Histogram(many, source, *intensity, threads);
        EXPECT_EQ(many.bins, one.bins);
        EXPECT_EQ(many.sampleCount, one.sampleCount);
    }
    // A small channel (here with more threads than values) is counted by the calling
    // thread, each value once.
    for (const uint64_t count : {uint64_t{2}, kValuesPerThread - 1}) {
        PointChannelPtr small = PointChannel::create(kChannelIntensity, count, false);
        uint64_t visits = 0;
        bool elsewhere = false;
        const std::thread::id caller = std::this_thread::get_id();
        channelValueSource(*small).forEachLeafInParallel(5, [&](unsigned thread, uint64_t node) {
            // visits doubles as the next expected node, so this also checks ascending order. Plain
            // variables suffice because the visits are expected on the calling thread.
            elsewhere |= thread != 0 || std::this_thread::get_id() != caller || node != visits;
            ++visits;
        });
        EXPECT_EQ(visits, count);
        EXPECT_FALSE(elsewhere);
    }
}

TEST(HistogramBuilders, TimeHistogramCountsZerosApart) {
    PointChannelPtr times = PointChannel::create(kChannelTimestamp, 6, false);
    const double values[] = {0, 100, 150, 200, 0, 200};
    std::memcpy(times->values.get(), values, sizeof values);
    ChannelHistogram h;
    h.init(kLutHistogramBins, 0, 0);
    // The zeros at 0 and 4 are both in list 0, and the other times are split over the two lists,
    // so the counts are right only after the merge.
    buildTimeHistogram(h, stripedTree(2, 6), *times, 2);
    EXPECT_EQ(h.lower, 100.0);
    EXPECT_EQ(h.upper, 200.0);
    EXPECT_EQ(h.zeroCount, 2u);
    // The two zeros are in no bin, and sampleCount is the sum of the bins.
    EXPECT_EQ(h.sampleCount, 4u);
    EXPECT_EQ(h.bins[0], 1u);
    // 150 lies halfway: 0.5 * 499 + 0.5 = 250.
    EXPECT_EQ(h.bins[250], 1u);
    EXPECT_EQ(h.bins[499], 2u);
}

}  // namespace
}  // namespace kxr
