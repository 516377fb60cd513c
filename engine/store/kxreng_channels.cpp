#include "engine/store/kxreng_channels.h"

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/workers.h"
#include "engine/store/channel_file.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_view.h"

using namespace kxr;

namespace {

// Ids arrive as int; negative ones name no kind, like any other unknown id.
uint32_t idOf(int channel) { return channel < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(channel); }

bool isAvailable(uint64_t available, uint32_t id) {
    return id >= 1 && id <= kLastFileChannel && (available >> id & 1u) != 0;
}

// The channel files beside the loaded tree. The tree's path comes from the copy
// worker 0 published: a Set Channel replaces the tree's shown channel on worker 0
// while a host asks, so the tree itself is not read here.
uint64_t loadedProjectChannels(const LoadedTreeChannels& tree) {
    return availableChannels(tree.treeLoaded ? tree.treePath : std::wstring(), engine().blockStreamer != nullptr);
}

}  // namespace

const wchar_t* kxrGetChannelName(int channel) {
    if (logLevel() != 0) logPrintf("kxrGetChannelName %d\n", channel);
    return channelName(idOf(channel));
}

unsigned int kxrGetChannelWidth(int channel) { return channelWidth(idOf(channel)); }
bool kxrChannelUsesGroups(int channel) { return channelUsesGroups(idOf(channel)); }
bool kxrChannelUsesClassification(int channel) { return channelUsesClassification(idOf(channel)); }
bool kxrChannelUsesGeometry(int channel) { return channelUsesGeometry(idOf(channel)); }
bool kxrChannelHasDensityEmbedded(int channel) { return channelHasDensityEmbedded(idOf(channel)); }

bool kxrGetChannelFromChannelMask(int* baseChannel, int* displayChannel, int channel) {
    const LoadedTreeChannels tree = loadedTreeChannels();
    if (!engine().projectLoaded.load() || engine().blockStreamer == nullptr) return false;
    const uint64_t available = loadedProjectChannels(tree);
    const uint32_t id = idOf(channel);
    const uint32_t base = baseChannelOf(id);
    uint32_t first = base, second = densityChannelOf(id);
    if (id == 7 || id == 8 || id == 35 || id == 36) {
        first = 8;
        second = 36;
    } else if (id == 12 || id == 13) {
        first = second = 13;
    }
    const uint32_t outBase = isAvailable(available, first) ? base : 0;
    uint32_t outDisplay = 0;
    if (isAvailable(available, second))
        outDisplay = densityChannelOf(id);
    else if (isPlainDisplayChannel(outBase))
        outDisplay = outBase;
    if (baseChannel != nullptr) *baseChannel = static_cast<int>(outBase);
    if (displayChannel != nullptr) *displayChannel = static_cast<int>(outDisplay);
    if (logLevel() != 0)
        logPrintf("kxrGetChannelFromChannelMask: %d->%d %d\n", channel, static_cast<int>(outBase),
                  static_cast<int>(outDisplay));
    return true;
}

void kxrGetAvailableChannels(uint64_t* channels) {
    if (channels == nullptr) return;
    *channels = loadedProjectChannels(loadedTreeChannels());
}

int kxrGetProjectColours() {
    // The copy worker 0 published: a Set Channel frees the tree's shown channel on
    // worker 0 while a host asks.
    const LoadedTreeChannels tree = loadedTreeChannels();
    if (!engine().projectLoaded.load() || !tree.treeLoaded) return -1;
    if (!channelAvailable(tree.treePath, kChannelRgb, false)) return 0;
    return tree.colours;
}

unsigned int kxrChannelReflect() {
    EngineGlobals& e = engine();
    if (e.cpuMode) return 1;
    // The shown channel's id as worker 0 published it, not the tree's channel, which
    // a Set Channel frees on worker 0 while a host asks.
    const ViewProjectFacts shown = loadedTreeFacts();
    if (!shown.treeLoaded || shown.channel < 0 || !channelUsesGroups(uint32_t(shown.channel))) return 0;
    if (logLevel() > 2) logPrintf("kxrChannelReflect\n");
    ApiLockGuard lock;
    if (!lock.held()) return 0;
    e.mailboxes[0].stepResult = 0;
    postCommand(kCmdChannelReflect);
    sWaitIdle(false);
    // Worker 0 reports whether it copied the blocks back (no workers: nothing ran).
    return e.workerCount > 0 && e.mailboxes[0].stepResult.load() == 1 ? 1 : 0;
}
