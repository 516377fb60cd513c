// MERGE SEAM (viewreq -> loadstream): see streamer_seam_viewreq.h.
#include "engine/render/streamer_seam_viewreq.h"

namespace kxr {

BlockSlot* BlockStreamer::lockAll() {
    for (BlockStreamerGpu* g : gpus)
        if (g) g->mutex.wait();
    // table is used without a null check, unlike the context pointers, so it must be set before
    // the first call.
    table->mutex.wait();
    return table->slots.data();
}

void BlockStreamer::unlockAll() {
    table->mutex.release();
    // The gpus entries must be the same as at lockAll, or a mutex stays held.
    for (int i = kMaxGpuContexts - 1; i >= 0; --i)
        if (gpus[i]) gpus[i]->mutex.release();
}

void BlockStreamer::setView(const ProjectionImageData* v) {
    plat::MutexLock lock(viewMutex);
    view = *v;
    viewSet = 1;
}

bool BlockStreamer::acknowledgeUpdate() {
    if (!gpus[0]) return false;
    plat::MutexLock lock(gpus[0]->mutex);
    // Read and clear are one atomic step, so a flag raised in between is not lost.
    return gpus[0]->updateFlag.exchange(0) != 0;
}

void BlockStreamer::resetGpuContexts(int32_t channel) {
    for (BlockStreamerGpu* g : gpus) {
        if (!g) continue;
        plat::MutexLock lock(g->mutex);
        g->updateFlag = 0;
        g->channelId = channel;
    }
}

}  // namespace kxr
