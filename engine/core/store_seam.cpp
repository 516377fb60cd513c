#include "engine/core/store_seam.h"

#include "engine/core/workers.h"

namespace kxr {

int32_t treeListCount(const OctGrid*) { return 0; }
double treeScaleX(const OctGrid*) { return 1.0; }
void freeTreeCoordinates(OctGrid*) {}
void adoptWorkerTree(WorkerMailbox& mailbox, OctGrid* tree) { mailbox.tree = tree; }
int prepareEngineTree(Engine&, OctGrid*) { return 0; }
bool engineTreeSummary(const Engine&, PointCloudSummary*) { return false; }
bool projectSpacing(float*) { return false; }

void loadProjectStep(WorkerMailbox& mailbox) { setWorkerStage(kStateIdle, mailbox.workerIndex); }
void setChannelStep(WorkerMailbox& mailbox) { barrierAndWait(kStateIdle, mailbox.workerIndex); }

}  // namespace kxr
