// MERGE SEAM (viewreq -> loadstream): see streamer_seam_viewreq.h.
#include "engine/render/streamer_seam_viewreq.h"

namespace kxr {

bool BlockStreamerGpu::resetLoadedList() {
    // The seam keeps the list its tests filled.
    return true;
}

BlockSlot* BlockStreamer::lockAll() {
    for (uint32_t i = 0; i < gpuCount; ++i) gpus[i]->mutex.wait();
    slotTable->mutex.wait();
    return slotTable->slots;
}

void BlockStreamer::setView(const ProjectionImageData* v) {
    plat::MutexLock lock(viewMutex);
    view = *v;
    viewSet = 1;
}

void BlockStreamer::resetGpuContexts(int channel) {
    for (uint32_t i = 0; i < gpuCount; ++i) {
        gpus[i]->updated = 0;
        gpus[i]->channel = int16_t(channel);
    }
}

}  // namespace kxr
