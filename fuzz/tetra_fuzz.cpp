// Tetra files: the input read as a full and as a raw tetra file. Whatever a reader
// accepts must keep its promises (arrays of the announced sizes, every corner below
// the point count, every neighbour from -1 to the tetrahedron count), and a full
// file that was accepted must come back the same after writing it again.
#include <cstring>
#include <vector>

#include "engine/analysis/tetra_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

using namespace kxr;

namespace {

void checkContents(const TetraFileContents& c, bool full) {
    KXR_FUZZ_CHECK(c.points.size() == c.pointCount && c.values.size() == c.pointCount);
    KXR_FUZZ_CHECK(c.corners.size() == 4ull * c.tetraCount);
    KXR_FUZZ_CHECK(c.neighbours.size() == (full ? 4ull * c.tetraCount : 0));
    KXR_FUZZ_CHECK(c.valences.size() == c.neighbours.size());
    for (uint32_t corner : c.corners) KXR_FUZZ_CHECK(corner < c.pointCount);
    for (int32_t n : c.neighbours) KXR_FUZZ_CHECK(n >= -1 && (n < 0 || uint32_t(n) < c.tetraCount));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::wstring path = fuzz::writeFile("input.tet", fuzz::bytesOf(data, size));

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
    const std::wstring out = fuzz::widePath("output.tet");
    KXR_FUZZ_CHECK(writeTetraFile(out.c_str(), full.points.data(), full.values.data(), full.pointCount,
                                  records.data(), full.tetraCount, full.connectionCount));
    TetraFileContents again;
    KXR_FUZZ_CHECK(readTetraFile(out.c_str(), again));
    KXR_FUZZ_CHECK(again.corners == full.corners && again.neighbours == full.neighbours &&
                   again.valences == full.valences && again.values == full.values &&
                   again.connectionCount == full.connectionCount);
    KXR_FUZZ_CHECK(full.pointCount == 0 ||
                   std::memcmp(again.points.data(), full.points.data(), full.pointCount * sizeof(Point3Dd)) == 0);
    return 0;
}
