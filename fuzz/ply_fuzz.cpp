// PLY splat files: the header parse, every part and channel, and the header read of
// the point-file entry (the file named without a point-file extension, so that its
// kind is taken from its bytes).
#include "engine/store/ply_reader.h"
#include "engine/base/engine_state.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

using namespace kxr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    setHeaderSummary(PointCloudSummary{});
    const std::wstring path = fuzz::writeFile("input.dat", fuzz::bytesOf(data, size));
    {
        PlyReader reader;
        fuzz::exerciseReader(reader, path, 3, size, 12);
    }
    PointCloudSummary summary{};
    readPointCloudFileHeader(&summary, path.c_str());
    return 0;
}
