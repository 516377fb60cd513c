#include "engine/store/conversion_seam.h"

#include "engine/store/project_load.h"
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
    if (!loadProject()) plat::logPrintf("Project blocks could not be loaded\n");
}

}  // namespace kxr
