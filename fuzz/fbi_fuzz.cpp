// Fast binary point files: the reader over every part and channel, the image-id
// table, the source channel read through an order, the sorted-coordinates reload,
// the write-back of edited channels and the reorder into a sorted file, which is
// read again.
#include <numeric>
#include <vector>

#include "engine/store/fbi_reader.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/base/engine_state.h"
#include "engine/store/project_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/log.h"

using namespace kxr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    setHeaderSummary(PointCloudSummary{});
    const std::wstring path = fuzz::writeFile("input.fbi", fuzz::bytesOf(data, size));
    uint64_t points = 0;
    {
        FastBinaryReader reader;
        // The streams and the records are each checked against the file and may
        // overlap, so together they claim at most twice the 12-byte points it holds.
        if (fuzz::exerciseReader(reader, path, 3, size, 6)) points = reader.pointCount;
    }
    readFbiImageIds(path.c_str());
    // Whatever the header claims, a few points are asked for too.
    const std::vector<Point3Di> sorted = FastBinaryReader::readSortedCoordinates(path.c_str(), points ? points : 4);
    KXR_FUZZ_CHECK(sorted.empty() || sorted.size() == (points ? points : 4));
    if (points == 0 || points > 100000) return 0;

    std::vector<uint32_t> order(points);
    std::iota(order.rbegin(), order.rend(), 0u);
    const std::vector<uint64_t> imageList = {7, 1, 3};
    readSourceChannel(kStorageFastBinary, path.c_str(), kChannelImageNumber, order.data(), points, &imageList);
    for (const uint32_t id : {kChannelIntensity, kChannelGroups, kChannelImageNumber}) {
        PointChannelPtr channel = PointChannel::create(id, points, true);
        if (channel) writeChannelToFbi(path.c_str(), *channel);
    }
    // A reordered file holds the same points, sorted (coordinates outside the grid
    // are copied as they are and refused when read).
    if (FastBinaryReader::reorderFile(path.c_str(), order.data(), points, true)) {
        FastBinaryReader reread;
        KXR_FUZZ_CHECK(fuzz::exerciseReader(reread, path, 2, uint64_t(plat::fileSize(path.c_str())), 12));
        KXR_FUZZ_CHECK(reread.pointCount == points && reread.header().layout == kFbiSortedLayout);
        const size_t read = FastBinaryReader::readSortedCoordinates(path.c_str(), points).size();
        KXR_FUZZ_CHECK(read == 0 || read == points);
    }
    return 0;
}
