// Channel files and composite channels of large blocks: the chunked read and write of
// one channel file, the five-thread assembly of a composite channel, and the parallel
// histogram that feeds a look-up table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/store/channel_file.h"
#include "engine/store/channel_histogram.h"
#include "platform/files.h"

namespace kxr {
namespace {

PointChannelPtr intensityChannel(uint64_t n) {
    PointChannelPtr c = PointChannel::create(kChannelIntensity, n, false);
    for (uint64_t i = 0; i < n; ++i) {
        const uint16_t v = static_cast<uint16_t>(i * 2654435761u >> 20);
        std::memcpy(c->value(i), &v, 2);
    }
    return c;
}

void BM_WriteAndReadChannelFile(benchmark::State& state) {
    const uint64_t n = uint64_t(state.range(0));
    char folder[] = "/tmp/kxr_channel_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    PointChannelPtr channel = intensityChannel(n);
    const std::wstring tree = plat::widePath(std::string(folder) + "/block.oct");
    for (auto _ : state) {
        writeChannelFile(*channel, tree);
        PointChannelPtr back = loadChannelFileWithLayer(channelFileName(tree, kChannelIntensity), nullptr, nullptr);
        benchmark::DoNotOptimize(back.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * channel->byteSize()));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteAndReadChannelFile)->Arg(50000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Composite 30 (colour and intensity through its table) of n points.
void BM_CombineRgbIntensity(benchmark::State& state) {
    const uint64_t n = uint64_t(state.range(0));
    PointChannelPtr rgb = PointChannel::create(kChannelRgb, n, true);
    PointChannelPtr intensity = intensityChannel(n);
    buildChannelLut(*intensity, L"", nullptr, false);
    PointChannel* components[4] = {rgb.get(), intensity.get(), nullptr, nullptr};
    for (auto _ : state) {
        PointChannelPtr combined = combineChannels(components, kChannelRgbIntensity, false);
        benchmark::DoNotOptimize(combined.get());
    }
    state.counters["points/s"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// A large block's composite (five threads) and a small one's (the calling thread).
BENCHMARK(BM_CombineRgbIntensity)->Arg(50000000)->Arg(4096)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The second argument is the thread count: the fill's share of the time should
// fall with it, except for a small channel, which is counted on the calling thread.
void BM_IntensityHistogram(benchmark::State& state) {
    const uint64_t n = uint64_t(state.range(0));
    const unsigned threads = unsigned(state.range(1));
    PointChannelPtr intensity = intensityChannel(n);
    const HistogramTreeSource source = channelValueSource(*intensity);
    for (auto _ : state) {
        ChannelHistogram h;
        h.init(kLutHistogramBins, 0, 0);
        buildU16Histogram(h, source, *intensity, threads);
        ChannelLut lut;
        lutFromHistogram(h, lut);
        benchmark::DoNotOptimize(lut.map);
    }
    state.counters["values/s"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IntensityHistogram)
    ->Args({20000000, 1})
    ->Args({20000000, 2})
    ->Args({20000000, 4})
    ->Args({4096, 4})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace kxr
