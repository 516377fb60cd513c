/*
 * Narrows a view's clip range to its overlap with the depths the engine estimates for it.
 */
#include "plugin/view_depth.h"

#include <algorithm>

#include "engine/frame/kxreng.h"

namespace brsca {

void narrowByDepthEstimate(ProjectionImageData& record, float& nearDepth, float& farDepth) {
    record.clipFront = nearDepth;
    record.clipFar = farDepth;
    if (kxrGetDepthEstimation(&record) <= 0) return;
    const float closest = record.closestDepth, farthest = record.farDepth;
    const bool sampledNothing = closest == 1.0f && farthest == 1000.0f;
    // A range of 10 to 500 with an estimate of 50 to 800 becomes 50 to 500.
    const float narrowNear = std::max(nearDepth, closest), narrowFar = std::min(farDepth, farthest);
    if (!sampledNothing && narrowNear < narrowFar) {
        nearDepth = narrowNear;
        farDepth = narrowFar;
    }
}

}  // namespace brsca
