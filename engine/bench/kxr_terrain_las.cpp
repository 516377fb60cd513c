// Writes a seeded terrain as a LAS 1.2 point-format-3 file, the benchmarks' input
// (scripts/bench.sh):
//
//   kxr_terrain_las POINTS OUT.las
//
// The tests' airborne-like terrain (testutil::terrainPoint) over 1 km x 1 km at
// millimetre units: scan lines across the area in acquisition order (zigzag),
// rolling ground with a fifth of the returns in vegetation up to 20 m above it,
// intensity, classes 2 and 5, GPS time and colours from the height and position.
// Every value of point i comes from a hash of i, so the file is the same for the
// same count on any machine and however many threads write it (each takes runs of
// points and writes them at their place).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// Point i of the terrain, its random numbers taken from its index.
kxr::testutil::LasTestPoint terrainPoint(const kxr::testutil::TerrainShape& shape, uint64_t i) {
    uint64_t k = 0;
    return kxr::testutil::terrainPoint(shape, i, [&] { return double(mix(i * 8 + k++) >> 11) * 0x1.0p-53; });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::atoll(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: %s POINTS OUT.las\n", argv[0]);
        return 2;
    }
    const kxr::testutil::TerrainShape terrain(std::strtoull(argv[1], nullptr, 10), kSide);
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    kxr::testutil::LasTestFile file;
    file.versionMinor = 2;
    file.pointFormat = 3;
    for (int a = 0; a < 3; ++a) file.scale[a] = kScale, file.offset[a] = kOffset[a];
    const size_t headerBytes = kxr::testutil::lasHeaderBytes(file, terrain.points).size();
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
            for (uint64_t first; (first = next.fetch_add(kRun)) < terrain.points && !failed;) {
                const uint64_t end = std::min(terrain.points, first + kRun);
                bytes.clear();
                for (uint64_t i = first; i < end; ++i) {
                    const kxr::testutil::LasTestPoint p = terrainPoint(terrain, i);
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
    const std::string header = kxr::testutil::lasHeaderBytes(file, terrain.points);
    if (failed || ::pwrite(fd, header.data(), header.size(), 0) != ssize_t(header.size()) || ::close(fd) != 0) {
        std::fprintf(stderr, "%s: cannot write the file\n", argv[2]);
        return 1;
    }
    std::printf("%s: %llu points, x %.3f..%.3f, y %.3f..%.3f, z %.3f..%.3f\n", argv[2],
                (unsigned long long)terrain.points, file.minimum[0], file.maximum[0], file.minimum[1], file.maximum[1],
                file.minimum[2], file.maximum[2]);
    return 0;
}
