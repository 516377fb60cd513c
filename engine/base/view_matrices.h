// View matrices, near and far planes, stereo centres and clip planes: everything
// the renderers and the pick code derive from a view record's camera and frame
// settings before they use it.
#pragma once

#include <cstdint>

#include "engine/base/view_record.h"
#include "engine/base/point_types.h"

namespace kxr {

// "No front clip" (parallel views) and "no depth / no rear clip".
inline constexpr float kNoFrontClip = -9e25f;
inline constexpr float kNoDepth = 9e25f;

// The smallest rolling front clip distance; smaller requests are ignored.
inline constexpr float kMinRollingFrontClip = 0.001f;

// What the view maths reads of the project tree the workers draw (the store reads
// it: loadedTreeFacts, engine/store/project_view.h).
struct ViewProjectFacts {
    bool treeLoaded = false;
    PointCloudSummary treeSummary{};  // the project tree's summary
    int32_t channel = -1;             // channel attached to the project tree; -1 = none
};

bool isParallel(const ProjectionImageData& view);
bool isStereo(const ProjectionImageData& view);

// Near and far planes of a view from its clip planes and depth estimates.
struct DepthPlanes {
    float nearPlane;
    float farPlane;
};
DepthPlanes viewDepthPlanes(const ProjectionImageData& view);

// Recomputes every derived field of the view (matrices, centres, depth
// linearisation, size factors, offset grid) from its settings. No lock. The loaded
// project's spacing is the caller's to apply first (applyProjectSpacing,
// engine/store/project_view.h).
void computeViewProjection(ProjectionImageData& view);

// What kxrSetMatrixAndPLD does after applying the project's spacing: automatic
// stereo distance, the project's summary and channel where the view has none, then
// computeViewProjection.
void setMatrixAndPld(ProjectionImageData& view, const ViewProjectFacts& project = {});

// The process-wide rolling front clip distance (initially 0.001).
float rollingFrontClip();
void setRollingFrontClip(float distance);

// A value truncated towards zero and saturated to the 32-bit range (NaN gives 0).
int32_t truncateToInt32(double value);

// height x width of a view, saturated to the 32-bit range: a host may give a size
// whose product no 32-bit integer holds.
int32_t viewPixelCount(const ProjectionImageData& view);

// Grid coordinate of a world coordinate on one axis: truncate((world - offset) /
// scale), saturated to the 32-bit range.
inline int32_t worldToGrid(double world, double offset, double scale) {
    return truncateToInt32((world - offset) / scale);
}

}  // namespace kxr
