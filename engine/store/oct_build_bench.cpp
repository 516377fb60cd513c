// Building and packing an octree block, and writing and reading its .oct file.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/store/oct_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "platform/log.h"
#include <filesystem>
#include <unistd.h>

namespace kxr {
namespace {

// The points live in a function static and are made again only when n differs from the size held,
// so a repeated size costs nothing. A call with another n replaces the points behind references
// returned earlier.
const std::vector<Point3Di>& benchPoints(uint64_t n) {
    static std::vector<Point3Di> points;
    if (points.size() != n) points = testutil::randomPoints(n, 2024, {0, 0, 0}, 1 << 20);
    return points;
}

// buildOctGrid, list cutting and packing into G16/G11/G5.
void BM_BuildAndEncode(benchmark::State& state) {
    const uint64_t n = uint64_t(state.range(0));
    const auto& source = benchPoints(n);
    std::vector<Point3Di> work(n);
    plat::LogCapture quiet;
    for (auto _ : state) {
        state.PauseTiming();
        // The build takes its points through a mutable pointer, so each pass starts from a fresh
        // copy, made while the clock is stopped.
        work = source;
        state.ResumeTiming();
        // Computing the summary and freeing the block at the end of the pass both fall inside the
        // timed part.
        std::unique_ptr<OctGrid> g(buildOctGrid(work.data(), n, testutil::summaryFor(source), 7));
        g->createLists(2048, 4);
        g->encodePoints();
        benchmark::DoNotOptimize(g->g16);
    }
    // kIsRate divides the total by the elapsed time: 5 passes over 10,000,000 points in 2 s give
    // 25,000,000 points/s.
    state.counters["points/s"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildAndEncode)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full .oct write (points and order) and read (every section).
void BM_OctWriteRead(benchmark::State& state) {
    const uint64_t n = uint64_t(state.range(0));
    std::unique_ptr<OctGrid> g(testutil::buildPacked(benchPoints(n), 7, true));
    // The process id keeps benchmarks running at the same time off each other's file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kxr_oct_bench_" + std::to_string(getpid()) + ".oct");
    const std::wstring path = file.wstring();
    for (auto _ : state) {
        writeOct(*g, path.c_str(), true, true);
        std::unique_ptr<OctGrid> back(loadOct(path.c_str(), true, true, true, true));
        benchmark::DoNotOptimize(back.get());
    }
    std::filesystem::remove(file);
    // A point counts once per pass, though it is both written and read.
    state.counters["points/s"] = benchmark::Counter(double(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OctWriteRead)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kxr
