// Writes a seeded terrain as a LAS 1.2 point-format-3 file, the benchmarks' input
// (scripts/bench.sh):
//
//   kxr_terrain_las POINTS OUT.las
//
// An airborne-like survey of 1 km x 1 km at millimetre units: scan lines across the
// area in acquisition order (zigzag), rolling ground with a fifth of the returns in
// vegetation up to 20 m above it, intensity, classes 2 and 5, GPS time and colours
// from the height and position. Every value of point i comes from a hash of i, so
// the file is the same for the same count on any machine and however many threads
// write it (each takes runs of points and writes them at their place).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/store/las_testutil.h"

namespace {

constexpr double kScale = 0.001;
constexpr double kOffset[3] = {500000.0, 4000000.0, 0.0};
constexpr double kSide = 1000.0;  // metres
constexpr uint64_t kRun = 1u << 20;  // points a thread generates and writes at once

uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The k-th uniform number of point i, in [0, 1).
double uniform(uint64_t i, uint64_t k) { return double(mix(i * 8 + k) >> 11) * 0x1.0p-53; }

struct Terrain {
    uint64_t count, lines, perLine;

    explicit Terrain(uint64_t n) : count(n) {
        lines = std::max<uint64_t>(1, uint64_t(std::sqrt(double(n))));
        perLine = (n + lines - 1) / lines;
    }

    kxr::testutil::LasTestPoint point(uint64_t i) const {
        const uint64_t line = i / perLine, place = i % perLine;
        double u = (double(place) + uniform(i, 0)) / double(perLine);
        if (line % 2) u = 1.0 - u;
        const double x = u * kSide;
        const double y = (double(line) + 0.5 + 0.3 * (uniform(i, 1) - 0.5)) * kSide / double(lines);
        const double ground = 100 + 40 * std::sin(x / 170.0) * std::cos(y / 230.0) + 5 * std::sin(x / 23.0 + y / 31.0);
        const bool vegetation = uniform(i, 2) < 0.2;
        // Ground noise of 3 cm (Box-Muller).
        const double noise = std::sqrt(-2.0 * std::log(1.0 - uniform(i, 3))) * std::cos(2 * M_PI * uniform(i, 4)) * 0.03;
        const double z = ground + noise + (vegetation ? uniform(i, 5) * 20.0 : 0.0);
        kxr::testutil::LasTestPoint p;
        p.x = int32_t(std::lround(x / kScale));
        p.y = int32_t(std::lround(y / kScale));
        p.z = int32_t(std::lround(z / kScale));
        p.intensity = uint16_t(mix(i * 8 + 6) % 4096);
        p.classification = vegetation ? 5 : 2;
        p.pointSourceId = 1;
        p.gpsTime = double(i) * 1e-5;
        p.red = uint16_t(z * 300), p.green = uint16_t(x * 60), p.blue = uint16_t(y * 60);
        return p;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::atoll(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: %s POINTS OUT.las\n", argv[0]);
        return 2;
    }
    const Terrain terrain(std::strtoull(argv[1], nullptr, 10));
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    kxr::testutil::LasTestFile file;
    file.versionMinor = 2;
    file.pointFormat = 3;
    for (int a = 0; a < 3; ++a) file.scale[a] = kScale, file.offset[a] = kOffset[a];
    const size_t headerBytes = kxr::testutil::lasHeaderBytes(file, terrain.count).size();
    const size_t record = size_t(kxr::testutil::lasStandardRecordLength(3));

    const int threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::array<int32_t, 6>> bounds(size_t(threads), {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN,
                                                                 INT32_MIN, INT32_MIN});
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            std::string bytes;
            std::array<int32_t, 6>& b = bounds[size_t(t)];
            for (uint64_t first; (first = next.fetch_add(kRun)) < terrain.count && !failed;) {
                const uint64_t end = std::min(terrain.count, first + kRun);
                bytes.clear();
                for (uint64_t i = first; i < end; ++i) {
                    const kxr::testutil::LasTestPoint p = terrain.point(i);
                    const int32_t xyz[3] = {p.x, p.y, p.z};
                    for (int a = 0; a < 3; ++a) b[a] = std::min(b[a], xyz[a]), b[a + 3] = std::max(b[a + 3], xyz[a]);
                    kxr::testutil::appendLasRecord(bytes, file, p);
                }
                if (::pwrite(fd, bytes.data(), bytes.size(), off_t(headerBytes + first * record)) !=
                    ssize_t(bytes.size()))
                    failed = true;
            }
        });
    for (std::thread& w : workers) w.join();
    for (int a = 0; a < 3; ++a) {
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (const auto& b : bounds) lo = std::min(lo, b[a]), hi = std::max(hi, b[a + 3]);
        file.minimum[a] = lo * kScale + kOffset[a];
        file.maximum[a] = hi * kScale + kOffset[a];
    }
    const std::string header = kxr::testutil::lasHeaderBytes(file, terrain.count);
    if (failed || ::pwrite(fd, header.data(), header.size(), 0) != ssize_t(header.size()) || ::close(fd) != 0) {
        std::fprintf(stderr, "%s: cannot write the file\n", argv[2]);
        return 1;
    }
    std::printf("%s: %llu points, x %.3f..%.3f, y %.3f..%.3f, z %.3f..%.3f\n", argv[2],
                (unsigned long long)terrain.count, file.minimum[0], file.maximum[0], file.minimum[1], file.maximum[1],
                file.minimum[2], file.maximum[2]);
    return 0;
}
