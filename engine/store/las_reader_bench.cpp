// Reading speed of the LAS reader: a 10-million-point file of point format 3 read
// through the reader interface part by part, as conversion reads it; beside it the
// floors of the same bytes: fread into one buffer, and a one-thread memcpy.
//
// The readers of several fields report memcpy_share: the speed of a one-thread
// memcpy of the file's bytes, measured in the same run, that the read reaches (1
// is as fast as memcpy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/store/las_reader.h"
#include "engine/store/las_testutil.h"
#include "engine/base/engine_state.h"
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

uint64_t benchFileBytes() { return uint64_t(plat::fileSize(benchFile().path().c_str())); }

// Copies the file's bytes from one buffer into another, both touched beforehand.
class MemcpyFloor {
public:
    MemcpyFloor() : bytes_(benchFileBytes()), from_(new char[bytes_]), to_(new char[bytes_]) {
        memset(from_.get(), 1, bytes_);
        memset(to_.get(), 2, bytes_);
    }
    void copy() {
        memcpy(to_.get(), from_.get(), bytes_);
        benchmark::DoNotOptimize(to_.get());
    }
    // The best of a few copies, in seconds.
    double bestSeconds() {
        double best = 1e9;
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            copy();
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        return best;
    }

private:
    uint64_t bytes_;
    std::unique_ptr<char[]> from_, to_;
};

// Runs read once per iteration and reports memcpy_share against a memcpy of the
// same bytes timed in this run.
template <typename Read>
void measureAgainstMemcpy(benchmark::State& state, Read read) {
    const double memcpySeconds = MemcpyFloor().bestSeconds();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        read();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["memcpy_share"] = memcpySeconds / (seconds / double(state.iterations()));
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
    state.SetBytesProcessed(int64_t(state.iterations() * benchFileBytes()));
}

const std::vector<uint32_t> kRgbIntensity = {kxr::kChannelRgb, kxr::kChannelIntensity};

// Opens the file with kParts parts and hands every part to perPart(reader, part).
template <typename PerPart>
void readEveryPart(benchmark::State& state, PerPart perPart) {
    kxr::LasReader reader;
    if (!reader.open(benchFile().path().c_str(), kParts)) state.SkipWithError("open failed");
    for (uint32_t part = 0; part < kParts; ++part) perPart(reader, part);
}

// Coordinates of every part, the frame adopted from the file (block 0 of a project).
void BM_LasReadCoordinates(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    for (auto _ : state) {
        uint64_t points = 0;
        readEveryPart(state, [&](kxr::LasReader& reader, uint32_t part) {
            reader.readPart(part, 0);
            const std::vector<Point3Di> coordinates = reader.partCoordinates(part);
            points += coordinates.size();
            benchmark::DoNotOptimize(coordinates.data());
        });
        if (points != kPoints) state.SkipWithError("short read");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
    state.SetBytesProcessed(int64_t(state.iterations() * kPoints * 34));
}
BENCHMARK(BM_LasReadCoordinates)->Unit(benchmark::kMillisecond)->UseRealTime();

// Coordinates in another block's frame (scale and offset differ): the converting loop.
void BM_LasReadCoordinatesReframed(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(false);
    kxr::setHeaderSummary(PointCloudSummary{0, 0.005, 0.005, 0.005, 10, 20, 30});
    for (auto _ : state) {
        readEveryPart(state, [](kxr::LasReader& reader, uint32_t part) {
            reader.readPart(part, 0);
            benchmark::DoNotOptimize(reader.partCoordinates(part).data());
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
}
BENCHMARK(BM_LasReadCoordinatesReframed)->Unit(benchmark::kMillisecond)->UseRealTime();

// Colour of every part: the channel pass.
void BM_LasReadRgb(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    for (auto _ : state) {
        readEveryPart(state, [](kxr::LasReader& reader, uint32_t part) {
            reader.readPart(part, kxr::kChannelRgb);
            benchmark::DoNotOptimize(reader.partChannel(part, kxr::kChannelRgb).get());
        });
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
}
BENCHMARK(BM_LasReadRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

// Coordinates, colour and intensity of every part in one pass over the records,
// into new arrays per part (readPartFields), as conversion reads them.
void BM_LasReadCoordinatesRgbIntensity(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    measureAgainstMemcpy(state, [&] {
        uint64_t points = 0;
        readEveryPart(state, [&](kxr::LasReader& reader, uint32_t part) {
            kxr::PartFields fields;
            if (!reader.readPartFields(part, true, kRgbIntensity, fields)) state.SkipWithError("read failed");
            points += fields.count;
            benchmark::DoNotOptimize(fields.coordinates.get());
        });
        if (points != kPoints) state.SkipWithError("short read");
    });
}
BENCHMARK(BM_LasReadCoordinatesRgbIntensity)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same into arrays the caller keeps from part to part (readPartInto): no page
// of the results is new.
void BM_LasReadCoordinatesRgbIntensityIntoKeptArrays(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    const uint64_t most = kPoints / kParts + kParts;
    std::vector<Point3Di> coordinates(most);
    std::vector<uint8_t> rgb(3 * most);
    std::vector<uint16_t> intensity(most);
    kxr::PartFieldTargets targets;
    targets.coordinates = coordinates.data();
    targets.channels = {{kxr::kChannelRgb, rgb.data()},
                        {kxr::kChannelIntensity, reinterpret_cast<uint8_t*>(intensity.data())}};
    measureAgainstMemcpy(state, [&] {
        readEveryPart(state, [&](kxr::LasReader& reader, uint32_t part) {
            if (!reader.readPartInto(part, targets)) state.SkipWithError("read failed");
        });
        benchmark::DoNotOptimize(coordinates.data());
    });
}
BENCHMARK(BM_LasReadCoordinatesRgbIntensityIntoKeptArrays)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same three fields read one at a time, each with its own read of the part.
void BM_LasReadCoordinatesRgbIntensityFieldByField(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    measureAgainstMemcpy(state, [&] {
        readEveryPart(state, [](kxr::LasReader& reader, uint32_t part) {
            reader.readPart(part, 0);
            benchmark::DoNotOptimize(reader.partCoordinates(part).data());
            for (const uint32_t channel : kRgbIntensity) {
                reader.readPart(part, channel);
                benchmark::DoNotOptimize(reader.partChannel(part, channel).get());
            }
        });
    });
}
BENCHMARK(BM_LasReadCoordinatesRgbIntensityFieldByField)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The other floor: a one-thread memcpy of the same number of bytes.
void BM_LasMemcpySameBytes(benchmark::State& state) {
    MemcpyFloor floor;
    for (auto _ : state) floor.copy();
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
    state.SetBytesProcessed(int64_t(state.iterations() * benchFileBytes()));
}
BENCHMARK(BM_LasMemcpySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
