#include "engine/base/default_view.h"

#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/view_matrices.h"

namespace kxr {

void setDefaultViewRecord(ProjectionImageData& view) {
    view = ProjectionImageData{};
    view.cameraN = view.cameraE = view.cameraZ = 10000.0;
    view.clipFront = 0.001f;
    view.clipFar = kNoDepth;
    view.stereoDistance = 1.0f;
    view.aspect = 1.0f;
    view.height = 400;
    view.width = 400;
    view.closestDepth = 50.0f;
    view.tagBytes[0] = 0;
    view.tagBytes[1] = view.tagBytes[2] = view.tagBytes[3] = 255;
    view.userClipFront = rollingFrontClip();  // a perspective view: the rolling front clip
    view.userClipFar = kNoDepth;
    view.renderFlags = engine().cpuMode ? 16 : 17;
    view.renderingQuality = 4.0f;
    view.contrast = 0.5f;
    view.hiresFactor = 1.0f;
    view.focalLength = 2.0f;
    view.zoom = 1.0f;
    // Looking along -y: eye x = -world z, eye y = world x, eye z (back) = world y.
    view.rotation[0][2] = -1.0f;
    view.rotation[1][0] = 1.0f;
    view.rotation[2][1] = 1.0f;
    view.surfelSizeLimit = 220;
    view.pointSize = 100.0f;
    view.pointColour = 0x404040;
    view.elevationK = 1.0f;
    view.stereoMode = kStereoAuto;
    view.summary.scaleX = view.summary.scaleY = view.summary.scaleZ = 0.01;
    view.closeDepth = 55.0f;
    view.farDepth = 40.0f;
    view.noDepth = kNoDepth;
    view.rasterPixelCutoff = 0.1f;
    view.depthRangeNear = view.depthRangeFar = kNoDepth;
    view.highlightBand[0] = view.highlightBand[1] = kNoDepth;
    view.stereoStaticLimit = 10.0f;
    view.stereoUsedDistance = 10.0f;
    view.imageTolerance = 5;
}

}  // namespace kxr

void kxrSetDefaultView(ProjectionImageData* view) {
    if (view == nullptr) return;
    // The record is the caller's: it is filled even when the lock cannot be had
    // (before kxrInit there is no API lock yet).
    kxr::ApiLockGuard lock;
    kxr::setDefaultViewRecord(*view);
}
