// Reading speed of the LAS reader: a 10-million-point file of point format 3 read
// through the reader interface part by part, as conversion reads it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "engine/store/las_reader.h"
#include "engine/store/las_testutil.h"
#include "engine/store/points_engine_seam.h"
#include "platform/files.h"
#include "platform/log.h"

namespace {

constexpr uint64_t kPoints = 10'000'000;
constexpr uint32_t kParts = 8;

// The test file, written once per run into a temporary folder and removed at exit.
class BenchFile {
public:
    BenchFile() {
        folder_ = std::filesystem::temp_directory_path() / ("kxr_las_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        const std::string path = (folder_ / "cloud.las").string();
        kxr::testutil::LasTestFile layout;
        layout.versionMinor = 2;
        layout.pointFormat = 3;
        layout.maximum[0] = layout.maximum[1] = layout.maximum[2] = 5000;
        layout.minimum[0] = layout.minimum[1] = layout.minimum[2] = -5000;
        FILE* file = fopen(path.c_str(), "wb");
        std::string bytes = kxr::testutil::lasHeaderBytes(layout, kPoints);
        for (uint64_t i = 0; i < kPoints; ++i) {
            kxr::testutil::appendLasRecord(bytes, layout, kxr::testutil::lasTestPoint(i));
            if (bytes.size() > (8 << 20)) {
                fwrite(bytes.data(), 1, bytes.size(), file);
                bytes.clear();
            }
        }
        fwrite(bytes.data(), 1, bytes.size(), file);
        fclose(file);
        path_ = plat::widePath(path);
    }
    ~BenchFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::wstring& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::wstring path_;
};

const BenchFile& benchFile() {
    static BenchFile file;
    return file;
}

// Coordinates of every part, the frame adopted from the file (block 0 of a project).
void BM_LasReadCoordinates(benchmark::State& state) {
    const std::wstring& path = benchFile().path();
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    for (auto _ : state) {
        kxr::LasReader reader;
        if (!reader.open(path.c_str(), kParts)) state.SkipWithError("open failed");
        uint64_t points = 0;
        for (uint32_t part = 0; part < kParts; ++part) {
            reader.readPart(part, 0);
            const std::vector<Point3Di> coordinates = reader.partCoordinates(part);
            points += coordinates.size();
            benchmark::DoNotOptimize(coordinates.data());
        }
        if (points != kPoints) state.SkipWithError("short read");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
    state.SetBytesProcessed(int64_t(state.iterations() * kPoints * 34));
}
BENCHMARK(BM_LasReadCoordinates)->Unit(benchmark::kMillisecond)->UseRealTime();

// Coordinates in another block's frame (scale and offset differ): the converting loop.
void BM_LasReadCoordinatesReframed(benchmark::State& state) {
    const std::wstring& path = benchFile().path();
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(false);
    kxr::setHeaderSummary(PointCloudSummary{0, 0.005, 0.005, 0.005, 10, 20, 30});
    for (auto _ : state) {
        kxr::LasReader reader;
        if (!reader.open(path.c_str(), kParts)) state.SkipWithError("open failed");
        for (uint32_t part = 0; part < kParts; ++part) {
            reader.readPart(part, 0);
            benchmark::DoNotOptimize(reader.partCoordinates(part).data());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
}
BENCHMARK(BM_LasReadCoordinatesReframed)->Unit(benchmark::kMillisecond)->UseRealTime();

// Colour of every part: the channel pass.
void BM_LasReadRgb(benchmark::State& state) {
    const std::wstring& path = benchFile().path();
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    for (auto _ : state) {
        kxr::LasReader reader;
        if (!reader.open(path.c_str(), kParts)) state.SkipWithError("open failed");
        for (uint32_t part = 0; part < kParts; ++part) {
            reader.readPart(part, kxr::kChannelRgb);
            benchmark::DoNotOptimize(reader.partChannel(part, kxr::kChannelRgb).get());
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
}
BENCHMARK(BM_LasReadRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes read into one reused buffer, with no decoding.
void BM_LasFileBytesOnly(benchmark::State& state) {
    const std::wstring& path = benchFile().path();
    const uint64_t bytes = uint64_t(plat::fileSize(path.c_str()));
    std::unique_ptr<char[]> buffer(new char[bytes / kParts + 1]);
    for (auto _ : state) {
        FILE* file = plat::openFile(path.c_str(), "rb");
        for (uint32_t part = 0; part < kParts; ++part) benchmark::DoNotOptimize(fread(buffer.get(), 1, bytes / kParts, file));
        fclose(file);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_LasFileBytesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
