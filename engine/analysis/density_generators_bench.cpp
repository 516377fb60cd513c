// The Density and Mean Vector generators over a prepared block, one thread, all
// lists: points per second. A scanned surface: points on a gently rolling plane,
// about 100 points per square metre (grid unit 1 mm), search radius 0.25 m (and
// 2 m, where the cursor's cells hold more than 5000 points and are sampled).
// BM_DensityCursorWalk counts the same neighbours point by point with a fresh
// cursor descent and the sampled walk of its eight cells, for comparison.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "engine/analysis/channel_generation.h"
#include "engine/analysis/density_generators.h"
#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_file.h"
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

float radiusOf(const benchmark::State& state) { return state.range(1) ? float(state.range(1)) / 100.0f : 0.25f; }

void runGenerator(benchmark::State& state, uint32_t id) {
    const uint64_t n = uint64_t(state.range(0));
    auto block = surfaceBlock(n, id);
    plat::LogCapture quiet;
    for (auto _ : state) {
        generateChannelCpu(block.get(), int(id), radiusOf(state), 0, 1);
        benchmark::DoNotOptimize(block->channels[3]->values.get());
    }
    state.counters["points/s"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DensityGenerator(benchmark::State& state) { runGenerator(state, kChannelDensity); }
void BM_MeanVectorGenerator(benchmark::State& state) { runGenerator(state, kChannelMeanVector); }

void BM_DensityCursorWalk(benchmark::State& state) {
    const uint64_t n = uint64_t(state.range(0));
    auto block = surfaceBlock(n, kChannelDensity);
    const int32_t r = int32_t(double(radiusOf(state)) / block->summary.scaleX);
    NeighbourCursor cursor;
    cursor.init(block.get());
    uint64_t sum = 0;
    for (auto _ : state)
        for (uint64_t i = 0; i < n; ++i) {
            cursor.seek(block->gridPoints[i], r);
            sum += countNeighbours(*block, i, cursor, r);
        }
    benchmark::DoNotOptimize(sum);
    state.counters["points/s"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The Density generator over a stored block, one thread, all lists, as a channel
// job's worker counts them (runs of lists, counted in pieces of many lists, with
// the job's shared cells); the arrays are prepared outside the timing: the block's
// .oct file in KXR_DENSITY_BLOCK and the radius in metres in KXR_DENSITY_RADIUS
// (the main job's store holds its blocks and writes its radius to its log); skipped
// without them.
// The block of KXR_DENSITY_BLOCK and the radius of KXR_DENSITY_RADIUS; null (the
// benchmark skipped) without them.
std::unique_ptr<OctGrid> storedBlock(benchmark::State& state, float& radius) {
    const char* path = std::getenv("KXR_DENSITY_BLOCK");
    const char* metres = std::getenv("KXR_DENSITY_RADIUS");
    if (!path || !metres) {
        state.SkipWithError("KXR_DENSITY_BLOCK and KXR_DENSITY_RADIUS not set");
        return nullptr;
    }
    plat::LogCapture quiet;
    const std::wstring wide(path, path + std::strlen(path));
    std::unique_ptr<OctGrid> block(loadOct(wide.c_str(), true, true, true, false));
    if (!block) state.SkipWithError("the block cannot be read");
    radius = std::strtof(metres, nullptr);
    return block;
}

void BM_DensityStoredBlock(benchmark::State& state) {
    float radius = 0;
    std::unique_ptr<OctGrid> block = storedBlock(state, radius);
    if (!block) return;
    plat::LogCapture quiet;
    block->channels[3] = PointChannel::create(kChannelDensity, block->pointCount, false).release();
    for (auto _ : state) {
        state.PauseTiming();
        prepareChannelGeneration(block.get(), 0, 1, true);  // a job of one worker
        state.ResumeTiming();
        if (!block->gridPoints) {
            state.SkipWithError("no memory for the block's arrays");
            return;
        }
        generateChannelCpu(block.get(), kChannelDensity, radius, 0, 1);
        benchmark::DoNotOptimize(block->channels[3]->values.get());
        state.PauseTiming();
        releaseChannelGeneration(block.get());
        state.ResumeTiming();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(block->pointCount) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// What the derived stage makes ready for a stored block's density while the workers
// count the block before it (its lists' points, its radius grid), from the same
// KXR_DENSITY_BLOCK and KXR_DENSITY_RADIUS.
void BM_DensityPrepareAhead(benchmark::State& state) {
    float radius = 0;
    std::unique_ptr<OctGrid> block = storedBlock(state, radius);
    if (!block) return;
    plat::LogCapture quiet;
    for (auto _ : state) {
        std::shared_ptr<DensityCells> cells = prepareDensityAhead(*block, radius);
        if (!cells) {
            state.SkipWithError("no memory for the block's arrays");
            return;
        }
        state.PauseTiming();
        cells.reset();
        releaseChannelGeneration(block.get());
        state.ResumeTiming();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(block->pointCount) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// (points, radius in cm; 0: 25 cm)
BENCHMARK(BM_DensityGenerator)->Args({200000, 0})->Args({200000, 200})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DensityCursorWalk)->Args({200000, 0})->Args({200000, 200})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DensityStoredBlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DensityPrepareAhead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeanVectorGenerator)->Args({200000, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kxr
