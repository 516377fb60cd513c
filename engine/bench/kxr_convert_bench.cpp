// Conversion benchmark: generates a LAS 1.2 point-format-3 project (seeded,
// written to a temporary folder) and converts it through kxrConvertPelvadoProject
// in CPU mode, printing points per second end to end and per phase, the processor
// time in the program and in the kernel (making and giving back pages, reads and
// writes), and the peak resident memory.
//
//   kxr_convert_bench [--points N] [--blocks B] [--cores C] [--threads T]
//                     [--memory MB] [--repeat R] [--density] [--keep DIR]
//
// --cores binds the program to C of the processors it may run on (as taskset
// does), so that its threads share C cores: the figures to compare one core with
// four. --threads only tells the engine that it has T processors; its readers,
// builds and writers still run side by side on all of them (with --threads 1 a
// conversion keeps more than one core busy).
//
// --repeat converts R times (the store made anew each time), printing each run
// with the load before it, then the fastest in full: on a machine others use too,
// the fastest is the figure to compare (run under taskset -c 0 and -c 0-3 for one
// and four cores).
//
// --density converts the project a second time with the plug-in's channel set
// (RGB, intensity, classification and density, as loading a host's points asks
// for) and prints the octree and the derived channels ("Aritchmetic Channels")
// apart, beside the RGB-only conversion of the same run.
//
// Phases are timed from the conversion's progress levels as the host sees them
// ("Basic Channels": block trees and basic channels; the final stage: shape file,
// block merges and com tree; "Octree for Channels"; the load), then the block build
// and one channel read are timed on their own.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/bench/load_average.h"
#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/store/block_octree.h"
#include "engine/jobs/conversion.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The process's processor time so far: in the program, and in the kernel for it.
struct CpuTimes {
    double user = 0;
    double system = 0;
};

CpuTimes cpuTimes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
            double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6};
}

double peakMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Writes block b of count points in chunks, so that generating takes little memory.
void writeBlock(const std::string& path, uint32_t block, uint64_t count) {
    kxr::testutil::LasTestFile file = kxr::testutil::projectLasBlock(block, 0);
    file.minimum[0] = (-100000 + 250000.0 * block) * 0.01 + 1000;
    file.maximum[0] = (100000 + 250000.0 * block) * 0.01 + 1000;
    file.minimum[1] = -150000 * 0.01 + 2000, file.maximum[1] = 150000 * 0.01 + 2000;
    file.minimum[2] = -100 * 0.01, file.maximum[2] = 4900 * 0.01;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        plat::logPrintf("cannot write %s\n", path.c_str());
        std::exit(1);
    }
    std::string chunk = kxr::testutil::lasHeaderBytes(file, count);
    for (uint64_t i = 0; i < count; ++i) {
        kxr::testutil::appendLasRecord(chunk, file, kxr::testutil::projectTestPoint(block, i));
        if (chunk.size() > (32u << 20)) {
            std::fwrite(chunk.data(), 1, chunk.size(), out);
            chunk.clear();
        }
    }
    std::fwrite(chunk.data(), 1, chunk.size(), out);
    std::fclose(out);
}

struct Run {
    double total = 0;
    double cpu = 0;
    double system = 0;  // of cpu, in the kernel
    std::string load;   // before the run
    std::map<std::wstring, double> phases;
    std::vector<std::wstring> order;
    int result = 0;
    std::wstring error;
};

// Converts and polls the progress; time is given to the deepest named level.
Run convert(const std::wstring& prj, uint64_t mask) {
    plat::LogCapture quiet;  // the engine's log lines are not part of the figures
    Run run;
    run.load = loadAverage();
    const CpuTimes cpuBefore = cpuTimes();
    const Clock::time_point start = Clock::now();
    run.result = kxrConvertPelvadoProject(prj.c_str(), mask, nullptr, 0, false, false);
    Clock::time_point last = Clock::now();
    while (kxrCalculateGetProgressStatus() < 100) {
        kxr::EngineGlobals& e = kxr::engine();
        const int depth = std::min(e.progressDepth.load(), kxr::kProgressLevelCount - 1);
        std::wstring name = e.progressLevels[std::max(depth, 1)].nameText();
        if (depth == 0) name = L"(stage)";
        plat::sleepMs(2);
        const Clock::time_point now = Clock::now();
        if (!run.phases.count(name)) run.order.push_back(name);
        run.phases[name] += std::chrono::duration<double>(now - last).count();
        last = now;
    }
    kxr::waitForConversion();
    run.total = seconds(start);
    const CpuTimes cpuAfter = cpuTimes();
    run.system = cpuAfter.system - cpuBefore.system;
    run.cpu = cpuAfter.user - cpuBefore.user + run.system;
    wchar_t text[1024] = L"";
    if (kxrGetError(text)) run.error = text;
    return run;
}

void print(const char* title, const Run& run, uint64_t points) {
    plat::logPrintf("%s: %.2f s, %.2f M points/s end to end (result %d); %.1f CPU seconds (%.0f ns per point), "
                    "%.1f of them in the kernel\n",
                    title, run.total, double(points) / run.total / 1e6, run.result, run.cpu,
                    run.cpu / double(points) * 1e9, run.system);
    for (const std::wstring& name : run.order)
        plat::logPrintf("  %-28s %7.2f s  %8.2f M points/s\n", plat::utf8FromWide(name).c_str(), run.phases.at(name),
                    double(points) / run.phases.at(name) / 1e6);
    if (!run.error.empty()) plat::logPrintf("  reported: %s", plat::utf8FromWide(run.error).c_str());
}

// Binds the process to its first `cores` allowed processors; false when it may
// not run on that many.
bool bindToCores(int cores) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
        if (CPU_ISSET(c, &allowed)) CPU_SET(c, &chosen), ++taken;
    return taken == cores && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t points = 50000000;
    uint32_t blocks = 4;
    int threads = 0;
    int cores = 0;
    uint64_t memoryMB = 2000;
    int repeat = 1;
    bool density = false;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (a == "--points") points = std::stoull(next());
        else if (a == "--blocks") blocks = uint32_t(std::max(1ull, std::stoull(next())));
        else if (a == "--threads") threads = std::stoi(next());
        else if (a == "--cores") cores = std::stoi(next());
        else if (a == "--memory") memoryMB = std::stoull(next());
        else if (a == "--repeat") repeat = std::max(1, std::stoi(next()));
        else if (a == "--density") density = true;
        else if (a == "--keep") keep = next();
        else {
            plat::logPrintf("usage: %s [--points N] [--blocks B] [--cores C] [--threads T] [--memory MB] [--repeat R] "
                            "[--density] [--keep DIR]\n",
                            argv[0]);
            return 2;
        }
    }
    if (cores > 0 && !bindToCores(cores)) {
        plat::logPrintf("cannot run on %d cores\n", cores);
        return 1;
    }
    if (threads > 0) plat::setProcessorCountOverride(threads);

    const std::filesystem::path folder =
        keep.empty() ? std::filesystem::temp_directory_path() / ("kxr_convert_bench_" + std::to_string(getpid()))
                     : std::filesystem::path(keep);
    std::filesystem::create_directories(folder);
    std::vector<std::string> names;
    Clock::time_point start = Clock::now();
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint64_t count = points / blocks + (b < points % blocks ? 1 : 0);
        names.push_back("bench" + std::to_string(b));
        if (!std::filesystem::exists(folder / (names.back() + ".las")))
            writeBlock((folder / (names.back() + ".las")).string(), b, count);
    }
    {
        FILE* prj = std::fopen((folder / "bench.prj").c_str(), "wb");
        const std::string text = kxr::testutil::projectFileText("LAS1.2", names);
        std::fwrite(text.data(), 1, text.size(), prj);
        std::fclose(prj);
    }
    std::filesystem::remove_all(folder / "octree");
    plat::logPrintf("generated %llu points in %u LAS 1.2 blocks in %.1f s (%s)\n", (unsigned long long)points, blocks,
                seconds(start), folder.c_str());

    {
        plat::LogCapture quiet;
        kxrDllInit();
        wchar_t base[] = L"";
        kxrInit(64, 32, 256, false, base);
        kxrSetCpuMemoryUsageLimit(memoryMB);
    }
    const std::wstring prj = plat::widePath((folder / "bench.prj").string());
    const uint64_t channels = (1ull << 1) | (1ull << 5) | (1ull << 7);

    const double before = peakMB();
    Run run;
    for (int r = 0; r < repeat; ++r) {
        if (r > 0) std::filesystem::remove_all(folder / "octree");
        Run again = convert(prj, channels);
        if (repeat > 1)
            plat::logPrintf("run %d: %.2f s, %.1f CPU seconds (%.1f in the kernel), load average %s before\n", r + 1,
                            again.total, again.cpu, again.system, again.load.c_str());
        if (r == 0 || again.total < run.total) run = std::move(again);
    }
    const double peak = peakMB();
    plat::logPrintf("CPU mode, %d cores, memory limit %llu MB, load average %s before the %srun\n",
                    plat::processorCount(), (unsigned long long)memoryMB, run.load.c_str(),
                    repeat > 1 ? "fastest " : "");
    print("conversion {RGB, intensity, classification}", run, points);
    plat::logPrintf("peak resident memory %.0f MB (%.0f MB before the conversion)\n", peak, before);

    // The parts on their own: one block's tree from its source, one channel read.
    kxr::ProjectRecord project;
    project.read(prj.c_str(), false);
    plat::LogCapture* quiet = new plat::LogCapture;
    start = Clock::now();
    delete kxr::buildBlockFromSource(project, 0, 5);
    const double build = seconds(start);
    start = Clock::now();
    kxr::readSourceChannel(project.storageKind, project.blockPaths[0].c_str(), 1, nullptr, 0);
    const double channel = seconds(start);
    delete quiet;
    const double blockPoints = double(points / blocks);
    plat::logPrintf("block 0 alone: tree build %.2f s (%.2f M points/s), RGB read %.2f s (%.2f M points/s)\n", build,
                blockPoints / build / 1e6, channel, blockPoints / channel / 1e6);

    if (density) {
        std::filesystem::remove_all(folder / "octree");
        const Run withDensity = convert(prj, channels | (1ull << 28));
        print("conversion with the plug-in's channels {RGB, intensity, classification, density}", withDensity, points);
        if (withDensity.error.find(L"Density") != std::wstring::npos) {
            plat::logPrintf("density: not produced by this build (no generator), nothing to compare\n");
        } else {
            const auto found = withDensity.phases.find(L"Aritchmetic Channels");
            const double derived = found == withDensity.phases.end() ? 0.0 : found->second;
            const double octree = withDensity.total - derived;
            const double n = double(points) / 1e6;
            plat::logPrintf("plug-in's channels: octree and basic channels %.2f s (%.2f M points/s), derived channels "
                            "%.2f s (%.2f M points/s); RGB-only conversion %.2f s (%.2f M points/s); %.2f x the "
                            "RGB-only time\n",
                            octree, n / octree, derived, derived > 0 ? n / derived : 0.0, run.total, n / run.total,
                            withDensity.total / run.total);
        }
    }
    {
        plat::LogCapture quiet;
        kxrFree();
    }
    if (keep.empty()) std::filesystem::remove_all(folder);
    return 0;
}
