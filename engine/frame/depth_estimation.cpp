// kxrGetDepthEstimation: the workers sample the project tree's depths in a view
// and the results become the view's closest, close and far depths.
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/view_matrices.h"
#include "engine/base/workers.h"
#include "engine/render/render_engine.h"
#include "engine/store/project_view.h"

namespace {

// The sample block each worker fills (smallest and largest depth, count, bins).
constexpr size_t kDepthSampleBytes = 8020;

}  // namespace

float kxrGetDepthEstimation(ProjectionImageData* view) {
    kxr::EngineGlobals& e = kxr::engine();
    if (view == nullptr || !e.projectLoaded || e.blockStreamer == nullptr) return 0.0f;
    // The estimate draws the view: a frame without a side, or with one beyond the
    // 16 bits a frame side has, gives none (the record stays as it was).
    if (view->width <= 0 || view->height <= 0 || view->width > 65535 || view->height > 65535) {
        kxr::logPrintf("kxrGetDepthEstimation: a view of %d x %d pixels cannot be drawn\n", view->width, view->height);
        return 0.0f;
    }
    kxr::ApiLockGuard lock;
    if (!lock.held()) return 0.0f;
    kxr::sWaitIdle(false);

    // Estimate in a mono, coarse, slightly widened copy of the view.
    const ProjectionImageData saved = *view;
    view->viewFlags &= ~kViewStereo;
    view->renderingQuality = 0.01f;
    if (!kxr::isParallel(*view)) view->zoom *= 0.75f;
    kxr::setProjectMatrixAndPld(*view);
    kxr::distributeView(view);

    static const uint8_t zeroedSample[kDepthSampleBytes] = {};
    e.mailboxes[0].stepResult = 0;
    // The estimate is read back from worker 0: refused while a job holds the workers.
    if (kxr::postUnlessHeld(kxr::kCmdDepthEstimation, zeroedSample, sizeof zeroedSample)) kxr::sWaitIdle(false);

    if (e.workerCount <= 0 || e.mailboxes[0].stepResult.load() != 1) {
        // No estimate: the caller's record stays as it was, and the workers get it back.
        *view = saved;
        ProjectionImageData handedBack = saved;
        kxr::distributeView(&handedBack);
        kxr::logPrintf("kxrGetDepthEstimation: no estimate, the view is unchanged\n");
        return 0.0f;
    }
    // Worker 0 merged the estimate into its copy of the view.
    const ProjectionImageData& estimate = e.mailboxes[0].view;
    const float closest = estimate.closestDepth;
    const float close = estimate.closeDepth;
    const float far = estimate.farDepth;
    *view = saved;
    view->closestDepth = closest;
    view->closeDepth = close;
    view->farDepth = far;
    kxr::setProjectMatrixAndPld(*view);
    kxr::distributeView(view);

    if (kxr::logLevel() >= 2)
        kxr::logPrintf("kxrGetDepthEstimation: bk:%lf closest:%lf close:%lf far:%lf\n", 0.0,
                       static_cast<double>(closest), static_cast<double>(close), static_cast<double>(far));
    return closest;
}
