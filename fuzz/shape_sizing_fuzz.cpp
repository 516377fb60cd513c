// The project's shape file ("octree/<stem>.inf") read for a project of one to eight
// blocks, then used as a project load uses it: the block streamer's table made from
// the shapes, its segments sized for a pool and channel widths, the blocks' units
// in them estimated and their priorities computed for a view.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/base/default_view.h"
#include "engine/base/view_matrices.h"
#include "engine/render/block_streamer.h"
#include "engine/store/project_file.h"
#include "engine/store/shape_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"

using namespace kxr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    static const bool folderMade = std::filesystem::create_directories(fuzz::folder() + "/octree");
    (void)folderMade;
    const uint32_t blocks = 1 + uint32_t(size % 8);
    std::string projectText = "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\n";
    for (uint32_t b = 0; b < blocks; ++b) projectText += "Block b" + std::to_string(b) + "\r\n";
    const std::wstring path = fuzz::writeFile("p.prj", projectText);
    fuzz::writeFile("octree/p.inf", fuzz::bytesOf(data, size));

    ProjectRecord project;
    KXR_FUZZ_CHECK(project.read(path.c_str(), false));
    BlockShapes shapes;
    const uint32_t read = readShapeFile(project, blocks, shapes);
    KXR_FUZZ_CHECK(read <= blocks);
    KXR_FUZZ_CHECK(shapes.empty() || shapes.size() == blocks);
    std::unique_ptr<BlockStreamer, void (*)(BlockStreamer*)> streamer(
        BlockStreamer::create(std::move(shapes), &project, nullptr, false, 1ull << 30), &BlockStreamer::destroy);
    BlockSlotTable& table = *streamer->table;
    for (const uint32_t width : {0u, 4u, 24u}) {
        table.sizeSegments(width, 2000000000ull);
        KXR_FUZZ_CHECK(table.segmentCount <= table.blockCount);
        // Each block's units in the segments, as a placement estimates them.
        for (const BlockShapeRecord& shape : table.shapes)
            blockUnitCount(uint64_t(std::max(shape.nodeUnits, 0)), uint64_t(std::max(shape.listSlots, 0)) / 4,
                           uint64_t(std::max(shape.pointCount, 0)), uint64_t(std::max(shape.g11Count, 0)),
                           uint64_t(std::max(shape.g5Count, 0)), width, table.treeSegmentBytes,
                           table.channelSegmentBytes);
    }
    ProjectionImageData view;
    setDefaultViewRecord(view);
    view.width = 64;
    view.height = 48;
    setMatrixAndPld(view);
    for (const bool cpuMode : {false, true}) table.computePriorities(view, cpuMode);
    project.free();
    return 0;
}
