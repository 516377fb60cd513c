#include "engine/render/render_engine.h"

#include <algorithm>

#include "engine/base/engine_state.h"
#include "engine/base/worker_mailbox.h"
#include "engine/store/oct_grid.h"
#include "engine/store/project_view.h"

namespace kxr {

Engine& workerEngine(int index) {
    // Never destroyed: workers of a host that never called kxrFree still use them
    // while the process ends.
    static Engine* const engines = new Engine[kMaxWorkers];
    return engines[index];
}

bool allocateEngine(Engine& engine) {
    const ProjectionImageData* frame = engine.frameTemplate;
    const uint64_t eyes = frame && (frame->viewFlags & kViewStereo) ? 2 : 1;
    engine.pixelCapacity = frame ? uint64_t(uint16_t(frame->width)) * uint64_t(uint16_t(frame->height)) * eyes : 0;
    if (engine.cpuMode || engine.gpu.pixelWords) return true;
    if (!allocateGpuEngine(engine.gpu, engine.pixelCapacity, engine.workerIndex)) return false;
    // The splat buffers wait for the first frame that draws splats: the host sets
    // the image budget they share after the start. Without them (a budget the
    // device cannot hold) every other channel still draws; the Gaussian channels
    // say so each frame.
    if (frame) {
        engine.gpu.gaussianFrameHeight = uint32_t(uint16_t(frame->height));
        engine.gpu.gaussianFrameWidth = uint32_t(uint16_t(frame->width));
    }
    return true;
}

void releaseEngine(Engine& engine) {
    releaseGpuEngine(engine.gpu);
    engine.pixelCapacity = 0;
}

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

void distributeView(ProjectionImageData* view) {
    EngineGlobals& e = engine();
    e.defaultView.pointColour = view->pointColour;
    e.defaultView.backgroundColour = view->backgroundColour;
    e.defaultView.clearColour = view->clearColour;
    PointCloudSummary summary{};
    if (e.workerCount > 0 && engineTreeSummary(workerEngine(0), &summary)) view->summary = summary;
    view->workerStride = uint32_t(std::max(e.workerCount - 1, 0));
    view->gridUnit = float(view->summary.scaleX);
    view->aspect = view->width ? float(view->height) / float(view->width) : 0.0f;
    float spacing = 0.0f;
    if (projectSpacing(&spacing)) view->projectSpacing = spacing;
    for (int i = 0; i < e.workerCount; ++i) {
        WorkerMailbox& m = e.mailboxes[i];
        m.view = *view;
        m.view.deviceIndex = int16_t(e.cpuMode ? 0 : i);
        m.view.workerIndex = int16_t(i);
    }
}

uint64_t frameBufferMegabytes(int rows, int columns, bool stereo, bool cpuMode) {
    const int64_t pixels = int64_t(rows) * int64_t(columns) * (stereo ? 2 : 1);
    const int64_t bytes = cpuMode ? pixels * 20 : pixels * 24 + 3072;
    return uint64_t(bytes / 1000000);
}

}  // namespace kxr
