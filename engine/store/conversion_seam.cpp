#include "engine/store/conversion_seam.h"

#include "engine/core/workers.h"
#include "platform/log.h"

namespace kxr {

PointChannelPtr computeDerivedChannel(OctGrid*, uint32_t, uint32_t channelId, float, float) {
    plat::logWprintf(L"No generator for channel <%ls>\n", channelName(channelId));
    return nullptr;
}

int startCreateChannelJob(const wchar_t*, uint32_t channelId, const ClassificationMask256*) {
    plat::logWprintf(L"No project channel job for channel <%ls>\n", channelName(channelId));
    return 0;
}

bool correctNormalsToTrajectory(OctGrid&, PointChannel&, const PointChannel&) { return false; }

void loadProjectBlocks() {
    postCommand(kCmdLoadProject);
    sWaitIdle(false);
}

}  // namespace kxr
