// Reading speed of the LAS reader: a 10-million-point file of point format 3 read
// through the reader interface part by part, as conversion reads it; beside it the
// floors of the same bytes: fread into one buffer, and a memcpy.
//
// The file is written once, before the first benchmark that reads it starts timing.
// The reads are timed without the open, which measures the points' extent in a pass
// of its own over every record (the frame is adopted from the file): that pass is
// timed alone by BM_LasReadExtent.
// The readers of several fields report memcpy_share: the share of the speed of a
// memcpy of the file's bytes on as many threads as the read uses (between buffers
// touched beforehand, measured in the same run) that the read reaches (1 is as fast
// as that memcpy); the reads of one part on several threads run with 1 and with 4
// threads (at most one per processor the benchmark may use).
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/store/las_reader.h"
#include "engine/store/las_testutil.h"
#include "engine/base/engine_state.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/threads.h"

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

// The threads a read of one part given `threads` runs on: no more than the
// processors the benchmark may use, as the reader holds them.
unsigned threadsUsed(unsigned threads) { return std::min(threads, unsigned(std::max(1, plat::processorCount()))); }

// Copies the file's bytes from one buffer into another, both touched beforehand,
// cut into as many pieces as threads, each copied on a thread of its own.
class MemcpyFloor {
public:
    explicit MemcpyFloor(unsigned threads)
        : bytes_(benchFileBytes()), threads_(std::max(1u, threads)), from_(new char[bytes_]), to_(new char[bytes_]) {
        memset(from_.get(), 1, bytes_);
        memset(to_.get(), 2, bytes_);
    }
    void copy() {
        const uint64_t piece = (bytes_ + threads_ - 1) / threads_;
        auto copyPiece = [this, piece](unsigned k) {
            const uint64_t at = std::min(bytes_, k * piece), n = std::min(bytes_ - at, piece);
            memcpy(to_.get() + at, from_.get() + at, n);
        };
        std::vector<std::thread> helpers;
        for (unsigned k = 1; k < threads_; ++k) helpers.emplace_back(copyPiece, k);
        copyPiece(0);
        for (std::thread& helper : helpers) helper.join();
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
    unsigned threads_;
    std::unique_ptr<char[]> from_, to_;
};

// The process's page faults that found no page in memory to map (minor: the page
// was new or in the file cache) so far.
uint64_t minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return uint64_t(usage.ru_minflt);
}

// The processor time of the process's threads so far, in user mode and in the
// kernel (the reads' copies out of the file cache), in seconds.
struct ProcessorTime {
    double user = 0, system = 0;
};
ProcessorTime processorTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Runs open() and then read(opened) once per iteration, timing the read alone (the
// benchmark uses manual time): what read returns is released after the time is
// taken. Reports memcpy_share against a memcpy of the same bytes on `threads`
// threads timed in this run, and the minor page faults of a read (new pages are
// faulted in as they are first written).
template <typename Open, typename Read>
void measureAgainstMemcpy(benchmark::State& state, unsigned threads, Open open, Read read) {
    const double memcpySeconds = MemcpyFloor(threads).bestSeconds();
    double seconds = 0;
    uint64_t faults = 0;
    for (auto _ : state) {
        auto opened = open();
        const uint64_t faultsBefore = minorFaults();
        const auto start = std::chrono::steady_clock::now();
        auto held = read(opened);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        faults += minorFaults() - faultsBefore;
        benchmark::DoNotOptimize(held);
        state.SetIterationTime(took);
        seconds += took;
    }
    state.counters["memcpy_share"] = memcpySeconds / (seconds / double(state.iterations()));
    state.counters["threads"] = double(threads);
    state.counters["page_faults"] = double(faults) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
    state.SetBytesProcessed(int64_t(state.iterations() * benchFileBytes()));
}

const std::vector<uint32_t> kRgbIntensity = {kxr::kChannelRgb, kxr::kChannelIntensity};

// The test file's path; the first call writes the file, so each benchmark calls it
// before it starts timing.
const std::wstring& benchPath() { return benchFile().path(); }

// A new reader of the file with kParts parts (each read on at most `threads`
// threads, 0: as the reader chooses), opened.
std::unique_ptr<kxr::LasReader> openReader(benchmark::State& state, const std::wstring& path, unsigned threads = 0) {
    auto reader = std::make_unique<kxr::LasReader>();
    reader->setPartReadThreads(threads);
    if (!reader->open(path.c_str(), kParts)) state.SkipWithError("open failed");
    return reader;
}

// Hands every part of an opened reader to perPart(reader, part).
template <typename PerPart>
void readEveryPart(kxr::LasReader& reader, PerPart perPart) {
    for (uint32_t part = 0; part < kParts; ++part) perPart(reader, part);
}

// Runs readParts(reader) once per iteration on a reader opened before its time
// starts (the open is not timed).
template <typename ReadParts>
void timeReadsOfOpenedReader(benchmark::State& state, const std::wstring& path, ReadParts readParts) {
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<kxr::LasReader> reader = openReader(state, path);
        state.ResumeTiming();
        readParts(*reader);
        state.PauseTiming();
        reader.reset();
        state.ResumeTiming();
    }
}

// Memory of its own pages, mapped at construction and never touched before the
// caller writes it: each page is new to the process when first written, as those
// of the conversion's parts are (arrays of millions of points, which the allocator
// maps afresh for each).
class NewPages {
public:
    explicit NewPages(uint64_t bytes) : bytes_(std::max<uint64_t>(bytes, 1)) {
        void* at = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        at_ = at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
    }
    ~NewPages() {
        if (at_) munmap(at_, bytes_);
    }
    NewPages(const NewPages&) = delete;
    NewPages& operator=(const NewPages&) = delete;
    uint8_t* get() const { return at_; }

private:
    uint64_t bytes_;
    uint8_t* at_ = nullptr;
};

// Coordinates of every part, the frame adopted from the file (block 0 of a project).
void BM_LasReadCoordinates(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    const std::wstring& path = benchPath();
    timeReadsOfOpenedReader(state, path, [&](kxr::LasReader& opened) {
        uint64_t points = 0;
        readEveryPart(opened, [&](kxr::LasReader& reader, uint32_t part) {
            reader.readPart(part, 0);
            const std::vector<Point3Di> coordinates = reader.partCoordinates(part);
            points += coordinates.size();
            benchmark::DoNotOptimize(coordinates.data());
        });
        if (points != kPoints) state.SkipWithError("short read");
    });
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
    state.SetBytesProcessed(int64_t(state.iterations() * kPoints * 34));
}
BENCHMARK(BM_LasReadCoordinates)->Unit(benchmark::kMillisecond)->UseRealTime();

// Coordinates in another block's frame (scale and offset differ): the converting loop.
void BM_LasReadCoordinatesReframed(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(false);
    kxr::setHeaderSummary(PointCloudSummary{0, 0.005, 0.005, 0.005, 10, 20, 30});
    const std::wstring& path = benchPath();
    timeReadsOfOpenedReader(state, path, [](kxr::LasReader& opened) {
        readEveryPart(opened, [](kxr::LasReader& reader, uint32_t part) {
            reader.readPart(part, 0);
            benchmark::DoNotOptimize(reader.partCoordinates(part).data());
        });
    });
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
}
BENCHMARK(BM_LasReadCoordinatesReframed)->Unit(benchmark::kMillisecond)->UseRealTime();

// Colour of every part: the channel pass.
void BM_LasReadRgb(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    const std::wstring& path = benchPath();
    timeReadsOfOpenedReader(state, path, [](kxr::LasReader& opened) {
        readEveryPart(opened, [](kxr::LasReader& reader, uint32_t part) {
            reader.readPart(part, kxr::kChannelRgb);
            benchmark::DoNotOptimize(reader.partChannel(part, kxr::kChannelRgb).get());
        });
    });
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
}
BENCHMARK(BM_LasReadRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

// Coordinates, colour and intensity of every part in one pass over the records
// (readPartInto), as conversion reads them: each part's coordinates into an array
// of new pages of its own, the channels into one array of new pages for the whole
// file; the arrays are released after the read's time is taken.
void BM_LasReadCoordinatesRgbIntensityIntoNewPages(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    const std::wstring& path = benchPath();
    const unsigned threads = unsigned(state.range(0));
    measureAgainstMemcpy(state, threadsUsed(threads), [&] { return openReader(state, path, threads); },
                         [&](std::unique_ptr<kxr::LasReader>& opened) {
        auto rgb = std::make_unique<NewPages>(3 * kPoints);
        auto intensity = std::make_unique<NewPages>(2 * kPoints);
        std::vector<std::unique_ptr<NewPages>> held;
        uint64_t first = 0;
        readEveryPart(
            *opened,
            [&](kxr::LasReader& reader, uint32_t part) {
                const uint64_t count = reader.parts[part].count;
                held.push_back(std::make_unique<NewPages>(count * sizeof(Point3Di)));
                if (!held.back()->get() || !rgb->get() || !intensity->get()) return state.SkipWithError("no memory");
                kxr::PartFieldTargets targets;
                targets.coordinates = reinterpret_cast<Point3Di*>(held.back()->get());
                targets.channels = {{kxr::kChannelRgb, rgb->get() + 3 * first},
                                    {kxr::kChannelIntensity, intensity->get() + 2 * first}};
                if (!reader.readPartInto(part, targets)) state.SkipWithError("read failed");
                first += count;
            });
        if (first != kPoints) state.SkipWithError("short read");
        held.push_back(std::move(rgb));
        held.push_back(std::move(intensity));
        return held;
    });
}
BENCHMARK(BM_LasReadCoordinatesRgbIntensityIntoNewPages)
    ->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same into arrays the caller keeps from part to part (readPartInto): no page
// of the results is new.
void BM_LasReadCoordinatesRgbIntensityIntoKeptArrays(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    const std::wstring& path = benchPath();
    const unsigned threads = unsigned(state.range(0));
    const uint64_t most = kPoints / kParts + kParts;
    std::vector<Point3Di> coordinates(most);
    std::vector<uint8_t> rgb(3 * most);
    std::vector<uint16_t> intensity(most);
    kxr::PartFieldTargets targets;
    targets.coordinates = coordinates.data();
    targets.channels = {{kxr::kChannelRgb, rgb.data()},
                        {kxr::kChannelIntensity, reinterpret_cast<uint8_t*>(intensity.data())}};
    measureAgainstMemcpy(state, threadsUsed(threads), [&] { return openReader(state, path, threads); },
                         [&](std::unique_ptr<kxr::LasReader>& opened) {
                             readEveryPart(*opened, [&](kxr::LasReader& reader, uint32_t part) {
                                 if (!reader.readPartInto(part, targets)) state.SkipWithError("read failed");
                             });
                             return coordinates.data();
                         });
}
BENCHMARK(BM_LasReadCoordinatesRgbIntensityIntoKeptArrays)
    ->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same three fields read one at a time, each with its own read of the part (on
// the calling thread).
void BM_LasReadCoordinatesRgbIntensityFieldByField(benchmark::State& state) {
    plat::LogCapture quiet;
    kxr::setLasAdoptFlag(true);
    const std::wstring& path = benchPath();
    measureAgainstMemcpy(state, 1, [&] { return openReader(state, path); }, [&](std::unique_ptr<kxr::LasReader>& opened) {
        readEveryPart(*opened, [](kxr::LasReader& reader, uint32_t part) {
            reader.readPart(part, 0);
            benchmark::DoNotOptimize(reader.partCoordinates(part).data());
            for (const uint32_t channel : kRgbIntensity) {
                reader.readPart(part, channel);
                benchmark::DoNotOptimize(reader.partChannel(part, channel).get());
            }
        });
        return 0;
    });
}
BENCHMARK(BM_LasReadCoordinatesRgbIntensityFieldByField)->Unit(benchmark::kMillisecond)->UseManualTime();

// LasReader::readExtent of the file, by a new reader each time (a reader opened
// again on the file it measured would not read it again): its header and the one
// pass over every record that measures the points' extent and counts the points
// whose colour has a component above 255, on 1 and on 4 threads (at most one per
// processor the benchmark may use). Reports the processor time of a pass in user
// mode (the loop over the records) and in the kernel (the reads), in ms.
void BM_LasReadExtent(benchmark::State& state) {
    plat::LogCapture quiet;
    const std::wstring& path = benchPath();
    const unsigned threads = unsigned(state.range(0));
    double user = 0, system = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto reader = std::make_unique<kxr::LasReader>();
        reader->setPartReadThreads(threads);
        PointCloudSummary extent{};
        const ProcessorTime before = processorTime();
        state.ResumeTiming();
        if (!reader->readExtent(path.c_str(), extent)) state.SkipWithError("extent not read");
        state.PauseTiming();
        const ProcessorTime after = processorTime();
        user += after.user - before.user;
        system += after.system - before.system;
        benchmark::DoNotOptimize(extent);
        reader.reset();
        state.ResumeTiming();
    }
    state.counters["threads"] = double(threadsUsed(threads));
    state.counters["user_ms"] = 1e3 * user / double(state.iterations());
    state.counters["system_ms"] = 1e3 * system / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
    state.SetBytesProcessed(int64_t(state.iterations() * benchFileBytes()));
}
BENCHMARK(BM_LasReadExtent)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the same bytes read into one reused buffer, with no decoding.
void BM_LasFileBytesOnly(benchmark::State& state) {
    const std::wstring& path = benchPath();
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

// The other floor: a memcpy of the same number of bytes on 1 and on 4 threads (at
// most one per processor the benchmark may use).
void BM_LasMemcpySameBytes(benchmark::State& state) {
    const unsigned threads = threadsUsed(unsigned(state.range(0)));
    MemcpyFloor floor(threads);
    for (auto _ : state) floor.copy();
    state.counters["threads"] = double(threads);
    state.SetItemsProcessed(int64_t(state.iterations() * kPoints));
    state.SetBytesProcessed(int64_t(state.iterations() * benchFileBytes()));
}
BENCHMARK(BM_LasMemcpySameBytes)->ArgName("threads")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
