// An octree block (.oct) taken the way the block streamer takes one and then drawn:
// the full load, the relisting of a block of 100 to 4000 lists (kept within its tree
// segment), its channel (a channel file given with the block, else the channel's
// default values), the plane of every list, the com tree read from the same file
// with its coverage marks, and a CPU render worker drawing it in a perspective and a
// parallel view with the channel shown; then the block's marks taken off again.
// Besides the block, the input may hold a channel file (after kPartSeparator).
#include <memory>
#include <string>
#include <vector>

#include "engine/render/block_streamer.h"
#include "engine/render/view_fit.h"
#include "engine/render/cpu_render.h"
#include "engine/render/cpu_render_testutil.h"
#include "engine/render/coverage.h"
#include "engine/store/channel_file.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "fuzz/fuzz_support.h"
#include "platform/log.h"
#include "platform/text.h"

using namespace kxr;

namespace {

// The channels a block is drawn with: the size of the input picks one.
constexpr uint32_t kShown[] = {kChannelRgb, kChannelIntensity, kChannelClassification, kChannelDensity,
                               kChannelTimestamp, kChannelGroups, kChannelImageNumber, kChannelNormalVector};

// The block's values of channel id: the channel file beside it, else the defaults.
PointChannelPtr blockChannel(const std::wstring& octPath, uint32_t id, uint64_t count, bool withFile) {
    if (withFile)
        if (PointChannelPtr read = loadChannelFromFiles(octPath, id, false, count)) return read;
    return PointChannel::create(id, count, true);
}

void draw(OctGrid& block, OctGrid* com, uint32_t channel, bool parallel) {
    BlockSlot slot{};
    slot.flags = kSlotLoaded;
    slot.block = &block;
    const LoadedBlockEntry entry{0, 0, 1.0f};
    const CpuBlockSet set{&slot, 1, &entry, 1};
    ProjectionImageData view = testutil::sceneView(48, 32, parallel ? kViewParallel : 0);
    view.channel = int32_t(channel);
    view.summary = block.summary;
    fitViewToTree(&view, &block);
    testutil::CpuFrame frame(view);
    testutil::renderWithWorkers(frame, com, set, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    const std::vector<std::string_view> parts = fuzz::splitParts(fuzz::bytesOf(data, size), 2);
    const std::wstring path = fuzz::writeFile("block.oct", parts[0]);
    const uint32_t channel = kShown[size % std::size(kShown)];
    const bool withFile = parts.size() > 1;
    const std::string channelName = plat::utf8FromWide(channelFileName(L"block.oct", channel));
    if (withFile) {
        fuzz::writeFile(channelName, parts[1]);
    } else {
        fuzz::removeFile(channelName);
    }

    std::unique_ptr<OctGrid> block(loadOct(path.c_str(), true, true, true, false));
    if (!block) return 0;
    // The tree segment the streamer sizes from the block's own counts: the finer
    // lists are kept or given back as they are for a project's largest block.
    const uint64_t tree =
        blockTreeBytes(uint64_t(block->lastNode) + 5, block->listCount, block->pointCount, block->g11Count, block->g5Count);
    refineLists(*block, tree - tree % 512 + 512);
    PointChannelPtr values = blockChannel(path, channel, block->pointCount, withFile);
    if (!values) return 0;
    block->channels[0] = values.release();
    if (block->listCount == 0) block->createLists(8192, 3);
    if (PointChannelPtr density = PointChannel::create(kChannelDensity, block->pointCount, true))
        block->channels[1] = density.release();
    for (uint32_t a = 0; a < block->listCount; ++a) block->fitListNormal(a);

    std::unique_ptr<OctGrid> com(loadOct(path.c_str(), true, true, false, false));
    int32_t low = 0, high = 0;
    if (com) {
        initNodePointIndex(*com);
        updateCoverage(*com, &low, &high, *block, true);
    }
    for (const bool parallel : {false, true}) draw(*block, com.get(), channel, parallel);
    if (com) updateCoverage(*com, &low, &high, *block, false);
    return 0;
}
