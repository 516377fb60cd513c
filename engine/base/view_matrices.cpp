/*
 * Turns a view record's camera, clip and frame settings into the matrices, centres and sizes that
 * drawing needs. Control runs from setMatrixAndPld, which fills in aspect, stereo distance,
 * summary and channel, into computeViewProjection, which picks the depth planes, multiplies the
 * projection, rotation, exaggeration and grid matrices, and writes the results back into the same
 * record. That order matters because the second step reads what the first one stored. The rolling
 * front clip is the only state kept here, and the exported functions compare a view's own clip
 * settings with it.
 */
#include "engine/base/view_matrices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"

namespace kxr {

namespace {

// Stays at or above kMinRollingFrontClip, because setRollingFrontClip is its only writer and drops
// smaller values.
float gRollingFrontClip = kMinRollingFrontClip;

// Row-major 4 x 4 matrix applied to column vectors.
struct Mat4 {
    double m[4][4] = {};

    static Mat4 identity() {
        Mat4 r;
        for (int i = 0; i < 4; ++i) r.m[i][i] = 1.0;
        return r;
    }

    Mat4 operator*(const Mat4& b) const {
        Mat4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) r.m[i][j] += m[i][k] * b.m[k][j];
        return r;
    }
};

// Eye space looks along -z, so distance n lands on clip depth -1 and distance f on +1. With n = 1
// and f = 3 in perspective, the z row is -2 and -3: at eye z = -3 that gives 6 - 3 = 3, and w is
// 3, hence +1. The planes must differ, since f - n is a divisor.
Mat4 projectionMatrix(const ProjectionImageData& view, DepthPlanes planes) {
    const double n = planes.nearPlane;
    const double f = planes.farPlane;
    const double zoom = view.zoom;
    const double s = zoom * view.aspect;
    Mat4 p;
    if (isParallel(view)) {
        p.m[0][0] = s;
        p.m[1][1] = zoom;
        p.m[2][2] = -2.0 / (f - n);
        p.m[2][3] = -(f + n) / (f - n);
        p.m[3][3] = 1.0;
    } else {
        const double focal = view.focalLength;
        p.m[0][0] = focal * s;
        p.m[1][1] = focal * zoom;
        p.m[2][2] = (f + n) / (n - f);
        p.m[2][3] = 2.0 * f * n / (n - f);
        p.m[3][2] = -1.0;
    }
    return p;
}

Mat4 rotationMatrix(const ProjectionImageData& view) {
    Mat4 r = Mat4::identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] = view.rotation[i][j];
    return r;
}

// World z exaggerated by elevationK about elevationZ0, then made camera-relative.
Mat4 exaggerationMatrix(const ProjectionImageData& view) {
    Mat4 z = Mat4::identity();
    z.m[2][2] = view.elevationK;
    // The incoming z already has elevationZ0 subtracted by gridToWorldMatrix, so scaling leaves
    // that height fixed and this term adds it back. With a factor of 2, a centre of 100 and world
    // z 110, 10 becomes 20 and then 120 less cameraZ.
    z.m[2][3] = static_cast<double>(view.elevationZ0) - view.cameraZ;
    return z;
}

// Grid to world, x and y relative to the camera when withXyTranslation is set.
Mat4 gridToWorldMatrix(const ProjectionImageData& view, bool withXyTranslation) {
    const PointCloudSummary& s = view.summary;
    Mat4 m;
    m.m[0][0] = s.scaleX;
    m.m[1][1] = s.scaleY;
    m.m[2][2] = s.scaleZ;
    m.m[3][3] = 1.0;
    if (withXyTranslation) {
        m.m[0][3] = s.offsetX - view.cameraN;
        m.m[1][3] = s.offsetY - view.cameraE;
    }
    // Applied in both variants, because offsetGrid makes up for the missing shift in x and y only.
    m.m[2][3] = s.offsetZ - view.elevationZ0;
    return m;
}

// Reads and may also rewrite stereoDistance: mono clears it and the automatic mode lowers it when
// the separation is capped.
void setProjectionCentres(ProjectionImageData& view) {
    const double w = view.width;
    const double px = view.principalOffsetX;
    const double o = view.stereoOffset;
    if (!isStereo(view)) {
        view.stereoDistance = 0.0f;
        view.centreColumnLeft = view.centreColumnRight = static_cast<float>(w / 2 + px);
    } else if (view.stereoMode == kStereoAuto) {
        // The floor of 30 keeps the divisor positive and stops very close points from inflating
        // the separation.
        const double q = w / std::max(view.closestDepth, 30.0f);
        double separation = (o - 0.25) * w * 0.01 + 2.0 * view.stereoDistance * q;
        // The distance is set back to the one that gives the capped separation when the offset
        // term is zero. For width 400 and closest depth 50, q is 8, the cap is 80 and the distance
        // becomes 40 / 8 = 5, since 2 * 5 * 8 = 80.
        if (separation > 0.2 * w) {
            separation = 0.2 * w;
            view.stereoDistance = static_cast<float>(0.1 * w / q);
        }
        view.centreColumnLeft = static_cast<float>(w / 2 - separation / 2 + px);
        view.centreColumnRight = static_cast<float>(w / 2 + separation / 2 + px);
    } else {
        // Here stereoOffset is a fraction of the width. Width 400, offset 0.1 and principal offset
        // 5 give columns 165 and 245.
        view.centreColumnLeft = static_cast<float>(w / 2 - o * w + px);
        view.centreColumnRight = static_cast<float>((o + 0.5) * w + px);
    }
}

}  // namespace

bool isParallel(const ProjectionImageData& view) { return (view.viewFlags & kViewParallel) != 0; }
bool isStereo(const ProjectionImageData& view) { return (view.viewFlags & kViewStereo) != 0; }

int32_t truncateToInt32(double value) {
    // NaN would pass through the clamp, and casting it, like casting an out-of-range double, is
    // undefined.
    if (std::isnan(value)) return 0;
    return static_cast<int32_t>(std::clamp<double>(std::trunc(value), std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

int32_t viewPixelCount(const ProjectionImageData& view) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t(view.height) * view.width,
                                                    std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

DepthPlanes viewDepthPlanes(const ProjectionImageData& view) {
    const float front = view.clipFront;
    const float closest = view.closestDepth;
    float nearPlane;
    float farPlane;
    if (isParallel(view)) {
        // kNoFrontClip is hugely negative, so without a front clip the closest depth wins.
        nearPlane = std::max(front, closest);
        farPlane = view.farDepth;
    } else {
        float span = 10000.0f;
        nearPlane = front;
        if (closest > 5000.0f) {
            nearPlane = std::max(5000.0f, front);
            // Rounds the span up to the next multiple of 10000: closest 12000 gives trunc(1.2) + 1
            // = 2, so 20000 beyond the near plane.
            span = static_cast<float>((std::trunc(closest * 0.0001) + 1.0) * 10000.0);
        }
        farPlane = std::max(nearPlane + span, view.farDepth);
    }
    return {nearPlane, std::min(farPlane, view.clipFar)};
}

void computeViewProjection(ProjectionImageData& view) {
    const DepthPlanes planes = viewDepthPlanes(view);
    const float n = planes.nearPlane;
    const float f = planes.farPlane;
    const bool parallel = isParallel(view);
    // Overwrites the stored setting, so a view switched back to perspective keeps this near
    // distance until its focal length is set again.
    if (parallel) view.focalLength = n;

    // Camera-relative (exaggerated) world -> clip, then grid -> clip for the host and
    // for the kernels (which add offsetGrid to grid x and y themselves).
    const Mat4 worldToClip = projectionMatrix(view, planes) * rotationMatrix(view) * exaggerationMatrix(view);
    const Mat4 host = worldToClip * gridToWorldMatrix(view, true);
    const Mat4 device = worldToClip * gridToWorldMatrix(view, false);
    static constexpr int kHostRows[3] = {0, 1, 3};
    // Clip z is left out of the host's rows. Row 1 takes an extra aspect factor that deviceMatrix
    // does not carry.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            view.hostMatrix[i][j] = host.m[kHostRows[i]][j] * (i == 1 ? static_cast<double>(view.aspect) : 1.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) view.deviceMatrix[i][j] = static_cast<float>(device.m[i][j]);

    // At distance d the perspective clip depth is depthA + depthB / d, and the parallel one is
    // orthoScale * d + orthoOffset. Both pairs are filled whichever projection is in use.
    view.depthA = (f + n) / (f - n);
    view.depthB = 2.0f * f * n / (n - f);
    view.orthoScale = 2.0f / (f - n);
    view.orthoOffset = -(f + n) / (f - n);
    view.emptyDepthWord = 0xFFFFFFFFu;

    const float(&r)[3][3] = view.rotation;
    const float k = view.elevationK;
    // How far a box of half side 1, stretched by k in z, reaches along each eye axis after the
    // rotation.
    view.extent[0] = (std::fabs(r[0][0]) + std::fabs(r[0][1]) + k * std::fabs(r[0][2])) * view.zoom;
    view.extent[1] = (std::fabs(r[1][0]) + std::fabs(r[1][1]) + k * std::fabs(r[1][2])) * view.zoom;
    view.extent[2] = std::fabs(r[2][0]) + std::fabs(r[2][1]) + k * std::fabs(r[2][2]);
    if (!parallel) view.extent[2] *= view.zoom;

    // Must run before centreColumn, which averages the two columns written here.
    setProjectionCentres(view);
    const double w = view.width;
    view.centreRow = static_cast<float>(w * view.aspect * 0.5 + view.principalOffsetY);
    view.halfWidth = static_cast<float>(w * 0.5);
    view.centreColumn = (view.centreColumnLeft + view.centreColumnRight) / 2;
    view.pixelCount = viewPixelCount(view);
    // A host's record may hold any side: the least one has no index below it.
    const auto lastIndex = [](int32_t side) { return side == INT32_MIN ? side : side - 1; };
    view.lastRow = lastIndex(view.height);
    view.lastColumn = lastIndex(view.width);

    const PointCloudSummary& s = view.summary;
    // The camera stands in as the offset, giving the dataset origin relative to it: (5000 - 10000)
    // / 0.01 = -500000.
    view.offsetGrid[0] = worldToGrid(s.offsetX, view.cameraN, s.scaleX);
    view.offsetGrid[1] = worldToGrid(s.offsetY, view.cameraE, s.scaleY);
}

void setMatrixAndPld(ProjectionImageData& view, const ViewProjectFacts& project) {
    if (logLevel() >= 2) logPrintf("kxrSetMatrixAndPLD\n");
    view.aspect = static_cast<float>(view.height) / static_cast<float>(view.width);

    if (view.stereoMode == kStereoAuto && isStereo(view)) {
        const double b = std::max(view.closestDepth, 10.0f);
        // b * sqrt(50 / b) equals sqrt(50 * b), which reaches the cap at b = 50; beyond that the
        // distance grows in proportion to b.
        const double c = std::min(b * std::sqrt(50.0 / b), 50.0) * 0.0010833334 * b;
        view.stereoDistance = static_cast<float>(std::max(c, 0.065));
    }

    // A zero x scale marks a record without a summary. It is replaced before
    // computeViewProjection, where worldToGrid divides by that scale.
    if (view.summary.scaleX == 0.0 && project.treeLoaded) view.summary = project.treeSummary;
    if (view.frameSlice == nullptr && project.treeLoaded && project.channel >= 0) {
        const int32_t c = project.channel;
        view.channel = c == 8 ? 7 : c == 13 ? 12 : c == 36 ? 35 : c;
    }

    computeViewProjection(view);
}

float rollingFrontClip() { return gRollingFrontClip; }

void setRollingFrontClip(float distance) {
    // NaN fails this comparison as well and leaves the old distance in place.
    if (distance >= kMinRollingFrontClip) gRollingFrontClip = distance;
}

}  // namespace kxr

// Exports.

void kxrSetRollingFrontClip(float distance) { kxr::setRollingFrontClip(distance); }

float kxrGetRollingFrontClip(ProjectionImageData* view) {
    // Null falls through to the process-wide distance.
    if (view != nullptr && kxr::isParallel(*view)) return kxr::kNoFrontClip;
    return kxr::rollingFrontClip();
}

bool kxrIsFixedFrontClipSet(ProjectionImageData* view) {
    if (view == nullptr) return false;
    if (kxr::isParallel(*view)) return view->userClipFront > kxr::kNoFrontClip;
    // Strictly greater, so the value stored by kxrClearFixedFrontClip counts as not set. The test
    // uses the current rolling distance, so lowering that later can make the same stored value
    // count as fixed.
    return view->userClipFront > kxr::rollingFrontClip();
}

bool kxrIsFixedRearClipSet(ProjectionImageData* view) { return view != nullptr && view->userClipFar < kxr::kNoDepth; }

void kxrClearFixedFrontClip(ProjectionImageData* view) {
    if (view != nullptr) view->userClipFront = kxrGetRollingFrontClip(view);
}

void kxrClearFixedRearClip(ProjectionImageData* view) {
    if (view != nullptr) view->userClipFar = kxr::kNoDepth;
}
