// Channel files and their companions. The input holds up to four files: a channel
// file (its id taken from its header), its layer companion, a look-up table (as
// "_LUT.c05" and "_LUT.c16") and statistics (class statistics "_STATS.c08", colour
// statistics "_STATS.c01"). They are read one
// by one, as the layer merge, and as the channels assembled from them, in plain and
// class-mask mode; group channels are then looked up point by point.
#include <cstdio>
#include <cstring>

#include "engine/base/engine_state.h"
#include "engine/store/channel_file.h"
#include "engine/store/groups.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/log.h"

using namespace kxr;

namespace {

constexpr uint64_t kTreePoints = 64;

// Looks up every point's group and a few ids of a loaded group channel.
void walkGroups(PointChannel& channel) {
    if (channel.width < 4) return;
    const uint64_t n = std::min<uint64_t>(channel.count, 4096);
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t id = 0;
        uint8_t state = 0;
        getGroup(channel, &id, &state, i);
        groupExists(channel, id, false);
    }
    groupExists(channel, kFirstHighGroupId + 5, true);
}

void use(PointChannelPtr channel) {
    if (!channel) return;
    KXR_FUZZ_CHECK(channel->values || channel->count == 0);
    if (channel->id == kChannelGroups || channel->id == 23 || channel->id == 27 || channel->id == 44 ||
        channel->id == 45)
        walkGroups(*channel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    channelEngineState() = ChannelEngineState();
    const auto parts = fuzz::splitParts(fuzz::bytesOf(data, size), 4);
    uint32_t id = kChannelIntensity;
    if (parts[0].size() >= 12) memcpy(&id, parts[0].data() + 8, 4);
    if (id == 0 || id > 51) id = kChannelIntensity;

    const std::wstring tree = fuzz::widePath("block.oct");
    const std::wstring path = channelFileName(tree, id);
    const std::wstring layerPath = channelFileName(fuzz::widePath("blockLayer.oct"), id);
    const std::string name = plat::nativePath(path.c_str()).substr(fuzz::folder().size() + 1);
    const std::string layerName = plat::nativePath(layerPath.c_str()).substr(fuzz::folder().size() + 1);
    fuzz::writeFile(name, parts[0]);
    if (parts.size() > 1)
        fuzz::writeFile(layerName, parts[1]);
    else
        fuzz::removeFile(layerName);
    const std::string table = parts.size() > 2 ? std::string(parts[2]) : std::string();
    const std::string statistics = parts.size() > 3 ? std::string(parts[3]) : std::string();
    const std::wstring lutPath = fuzz::writeFile("block_LUT.c05", table);
    fuzz::writeFile("block_LUT.c16", table);
    const std::wstring statsPath = fuzz::writeFile("block_STATS.c08", statistics);
    const std::wstring colourStatsPath = fuzz::writeFile("block_STATS.c01", statistics);

    if (FILE* file = plat::openFile(path.c_str(), "rb")) {
        PointChannelPtr channel = readChannelFile(file);
        fclose(file);
        if (channel) KXR_FUZZ_CHECK(channel->byteSize() <= parts[0].size());
        use(std::move(channel));
    }
    uint64_t counts[256];
    readClassStatistics(counts, statsPath);
    ColourBytesSeen seen;
    readColourStatistics(seen, colourStatsPath);
    ChannelLut lut;
    readLutFile(lut, lutPath);

    ClassificationMask256 mask = ClassificationMask256::allClasses();
    mask.count = 8;
    mask.bits[0] = 0x0000FFFF;
    for (int c = 0; c < 256; ++c) counts[c] = uint64_t(c % 5) * 1000;
    PointChannelPtr merged = loadChannelFileWithLayer(path, &mask, counts);
    if (merged) loadChannelLut(*merged, tree);
    use(std::move(merged));

    // The channel alone and every composite that takes it, in both modes.
    channelEngineState().channelClassMask = mask;
    for (const bool classMaskMode : {false, true}) {
        for (uint32_t composite = 1; composite <= 51; ++composite) {
            bool takesIt = composite == id;
            for (int k = 1; k <= 4 && !takesIt; ++k) takesIt = componentOf(composite, k, classMaskMode) == id;
            if (takesIt) use(loadChannelFromFiles(tree, composite, classMaskMode, kTreePoints));
        }
    }
    return 0;
}
