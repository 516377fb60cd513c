// Tetra files: the input read as a full and as a raw tetra file. Whatever a reader
// accepts must keep its promises (arrays of the announced sizes, every corner below
// the point count, every neighbour from -1 to the tetrahedron count), and a full
// file that was accepted must come back the same after writing it again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/analysis/tetra_file.h"
#include "platform/files.h"
#include "platform/log.h"

using namespace kxr;

namespace {

#define TETRA_FUZZ_CHECK(condition)                                                       \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

// This process's folder, for the input and the file written back; removed at exit.
char folderPath[] = "/tmp/kxr_tetra_fuzz_XXXXXX";

std::string inFolder(const char* name) {
    static const bool made = [] {
        if (!mkdtemp(folderPath)) std::abort();
        std::atexit([] {
            std::remove(inFolder("in.tet").c_str());
            std::remove(inFolder("out.tet").c_str());
            rmdir(folderPath);
        });
        return true;
    }();
    (void)made;
    return std::string(folderPath) + "/" + name;
}

void checkContents(const TetraFileContents& c, bool full) {
    TETRA_FUZZ_CHECK(c.points.size() == c.pointCount && c.values.size() == c.pointCount);
    TETRA_FUZZ_CHECK(c.corners.size() == 4ull * c.tetraCount);
    TETRA_FUZZ_CHECK(c.neighbours.size() == (full ? 4ull * c.tetraCount : 0));
    TETRA_FUZZ_CHECK(c.valences.size() == c.neighbours.size());
    for (uint32_t corner : c.corners) TETRA_FUZZ_CHECK(corner < c.pointCount);
    for (int32_t n : c.neighbours) TETRA_FUZZ_CHECK(n >= -1 && (n < 0 || uint32_t(n) < c.tetraCount));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::string in = inFolder("in.tet");
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const std::wstring path = plat::widePath(in);

    TetraFileContents raw;
    if (readRawTetraFile(path.c_str(), raw)) checkContents(raw, false);

    TetraFileContents full;
    if (!readTetraFile(path.c_str(), full)) return 0;
    checkContents(full, true);
    std::vector<TetraHedron> records(full.tetraCount);
    for (uint32_t t = 0; t < full.tetraCount; ++t) {
        for (int k = 0; k < 4; ++k) {
            records[t].corners[k] = full.corners[4ull * t + k];
            records[t].neighbours[k] = full.neighbours[4ull * t + k];
            records[t].valences[k] = full.valences[4ull * t + k];
        }
    }
    const std::wstring out = plat::widePath(inFolder("out.tet"));
    TETRA_FUZZ_CHECK(writeTetraFile(out.c_str(), full.points.data(), full.values.data(), full.pointCount,
                                    records.data(), full.tetraCount, full.connectionCount));
    TetraFileContents again;
    TETRA_FUZZ_CHECK(readTetraFile(out.c_str(), again));
    TETRA_FUZZ_CHECK(again.corners == full.corners && again.neighbours == full.neighbours &&
                     again.valences == full.valences && again.values == full.values &&
                     again.connectionCount == full.connectionCount);
    TETRA_FUZZ_CHECK(full.pointCount == 0 ||
                     std::memcmp(again.points.data(), full.points.data(), full.pointCount * sizeof(Point3Dd)) == 0);
    return 0;
}
