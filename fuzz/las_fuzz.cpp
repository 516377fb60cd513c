// LAS point files: the reader over every part and channel, the header read of the
// point-file entry (the file named without a point-file extension, so that its
// kind is taken from its bytes), and the kept-point writer (header copy, kept records, patched
// counts) with the file it writes read back.
#include <cstdio>
#include <vector>

#include "engine/store/las_reader.h"
#include "engine/base/engine_state.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/log.h"

using namespace kxr;

namespace {

// Writes the kept records of source (open in one part): every point whose byte of
// the input is odd, through a reversed order.
void writeKeptPoints(LasReader& source, const uint8_t* data, size_t size) {
    const uint64_t n = source.pointCount;
    if (n == 0 || n > 100000) return;
    std::vector<uint8_t> keep(n);
    std::vector<uint32_t> order(n);
    uint64_t kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
        keep[i] = data[i % size] & 1;
        kept += keep[i];
        order[i] = uint32_t(n - 1 - i);
    }
    const std::wstring outPath = fuzz::widePath("kept.las");
    FILE* out = plat::openFile(outPath.c_str(), "wb");
    if (!out) return;
    LasReader writer;
    const bool written = writer.beginWrite(out, &source, kept) && writer.writeKept(&source, keep.data(), order.data());
    writer.close(true);  // closes out
    if (!written) return;
    LasReader reread;
    fuzz::exerciseReader(reread, outPath, 2, uint64_t(plat::fileSize(outPath.c_str())), 20);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    plat::LogCapture quiet;
    setLasAdoptFlag(true);
    setHeaderSummary(PointCloudSummary{});
    const std::wstring path = fuzz::writeFile("input.dat", fuzz::bytesOf(data, size));
    {
        LasReader reader;
        fuzz::exerciseReader(reader, path, 3, size, 20);
    }
    PointCloudSummary summary{};
    readPointCloudFileHeader(&summary, path.c_str());
    LasReader source;
    if (source.open(path.c_str(), 1)) writeKeptPoints(source, data, size);
    setLasAdoptFlag(false);
    return 0;
}
