#include "engine/core/store_seam.h"

#include "engine/core/workers.h"
#include "platform/threads.h"

namespace kxr {

int32_t treeListCount(const OctGrid*) { return 0; }
double treeScaleX(const OctGrid*) { return 1.0; }
void freeTreeCoordinates(OctGrid*) {}
void adoptWorkerTree(WorkerMailbox& mailbox, OctGrid* tree) { mailbox.tree = tree; }
int prepareEngineTree(Engine&, OctGrid*) { return 0; }
bool engineTreeSummary(const Engine&, PointCloudSummary*) { return false; }
bool projectSpacing(float*) { return false; }

uint64_t treeMemorySize(const OctGrid*) { return 0; }

namespace {
plat::Mutex loaderMutex;
}  // namespace

void acquireLoaderMutex() {
    loaderMutex.create();
    loaderMutex.wait();
}

void releaseLoaderMutex() { loaderMutex.release(); }

void setChannelJob(WorkerMailbox&, int32_t, bool) {}

void loadProjectStep(WorkerMailbox& mailbox) { setWorkerStage(kStateIdle, mailbox.workerIndex); }
void setChannelStep(WorkerMailbox& mailbox) { barrierAndWait(kStateIdle, mailbox.workerIndex); }

}  // namespace kxr
