// The Density and Mean Vector generators over a prepared block, one thread, all
// lists: points per second. A scanned surface: points on a gently rolling plane,
// about 100 points per square metre (grid unit 1 mm), search radius 0.25 m.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/analysis/channel_generation.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"

namespace kxr {
namespace {

std::unique_ptr<OctGrid> surfaceBlock(uint64_t n, uint32_t id) {
    std::mt19937 rng(6105);
    const double side = std::sqrt(double(n) / 100.0) * 1000.0;  // grid units
    std::uniform_real_distribution<double> u(0.0, side);
    std::vector<Point3Di> points(n);
    for (auto& p : points) {
        const double x = u(rng), y = u(rng);
        p = {int32_t(x), int32_t(y), int32_t(300.0 * std::sin(x / 5000.0) * std::cos(y / 7000.0))};
    }
    std::unique_ptr<OctGrid> block(testutil::buildPacked(points, 5, true));
    block->summary.scaleX = block->summary.scaleY = block->summary.scaleZ = 0.001;
    plat::LogCapture quiet;
    prepareBlockForGeneration(*block);
    block->channels[3] = PointChannel::create(id, block->pointCount, false).release();
    return block;
}

void runGenerator(benchmark::State& state, uint32_t id) {
    const uint64_t n = uint64_t(state.range(0));
    auto block = surfaceBlock(n, id);
    plat::LogCapture quiet;
    for (auto _ : state) {
        generateChannelCpu(block.get(), int(id), 0.25f, 0, 1);
        benchmark::DoNotOptimize(block->channels[3]->values.get());
    }
    state.counters["points/s"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DensityGenerator(benchmark::State& state) { runGenerator(state, kChannelDensity); }
void BM_MeanVectorGenerator(benchmark::State& state) { runGenerator(state, kChannelMeanVector); }

BENCHMARK(BM_DensityGenerator)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeanVectorGenerator)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kxr
