#include "engine/core/store_seam.h"

#include "engine/render/gpu_engine.h"

#include <cstdlib>

#include "engine/base/engine_state.h"
#include "engine/base/workers.h"
#include "engine/store/oct_grid.h"
#include "engine/store/project_file.h"
#include "platform/threads.h"

namespace kxr {

int32_t treeListCount(const OctGrid* tree) { return tree ? int32_t(tree->listCount) : 0; }
double treeScaleX(const OctGrid* tree) { return tree ? tree->summary.scaleX : 1.0; }

void freeTreeCoordinates(OctGrid* tree) {
    if (!tree) return;
    std::free(tree->worldPoints);
    std::free(tree->gridPoints);
    tree->worldPoints = nullptr;
    tree->gridPoints = nullptr;
}

void adoptWorkerTree(WorkerMailbox& mailbox, OctGrid* tree) {
    // Worker 0 owns the loaded tree: the one it held before goes. The others read
    // the same tree.
    if (mailbox.workerIndex == 0 && mailbox.tree && mailbox.tree != tree) delete mailbox.tree;
    mailbox.tree = tree;
}

void releaseWorkerTrees() {
    EngineGlobals& e = engine();
    if (e.workerCount > 0) delete e.mailboxes[0].tree;
    for (WorkerMailbox& m : e.mailboxes) m.tree = nullptr;
}

// A CPU worker draws the host tree itself; a GPU worker puts it on the device.
int prepareEngineTree(Engine& engine, OctGrid* tree) {
    if (engine.cpuMode) return tree ? 1 : 0;
    return tree && prepareGpuTree(engine.gpu, tree) ? 1 : 0;
}

bool engineTreeSummary(const Engine& drawing, PointCloudSummary* summary) {
    // The engine draws the tree of its worker's mailbox (worker 0 owns it).
    EngineGlobals& e = engine();
    for (int i = 0; i < e.workerCount; ++i) {
        const WorkerMailbox& m = e.mailboxes[i];
        if (m.engine != &drawing) continue;
        if (!m.tree) return false;
        *summary = m.tree->summary;
        return true;
    }
    return false;
}

bool projectSpacing(float* spacing) {
    const ProjectRecord* project = engine().project;
    if (!project || !engine().projectLoaded.load()) return false;
    *spacing = project->pointSpacing;
    return true;
}

uint64_t treeMemorySize(const OctGrid* tree) { return tree ? tree->memorySize() : 0; }

}  // namespace kxr
