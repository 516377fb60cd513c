// Projection and pixel writes shared by the point and tree kernels: the same
// arithmetic as the CPU renderer (double precision from the view's host matrix),
// so that both paths put a point on the same pixel.
#pragma once

#include "engine/render/kernels/kernel_constants.cuh"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/store/kernel_tree.h"

namespace KXR_KERNEL_NS {




struct Projected {
    float depth;
    int row, col1, col2;
    float fx1, fx2, fy;  // sub-pixel fractions of the columns and the row
    float x1, x2;        // the columns with their fractions (also outside the frame)
};

KXR_DEVICE inline double dot4(const double r[4], double x, double y, double z) {
    return r[0] * x + r[1] * y + r[2] * z + r[3];
}

// Camera distance of a grid point in a parallel view.
KXR_DEVICE inline double parallelDepth(const ProjectionImageData& v, double gx, double gy, double gz) {
    const PointCloudSummary& s = v.summary;
    const double x = s.offsetX + gx * s.scaleX, y = s.offsetY + gy * s.scaleY;
    const double z = (s.offsetZ + gz * s.scaleZ - v.elevationZ0) * v.elevationK + v.elevationZ0;
    const float* r = v.rotation[2];
    return -(float((x - v.cameraN) * r[0]) + float((y - v.cameraE) * r[1]) + float((z - v.cameraZ) * r[2]));
}

// Pixel of a grid point: false when outside (front, far] or the frame.
KXR_DEVICE inline bool projectPoint(const ProjectionImageData& v, double x, double y, double z, float front, float far,
                                    Projected* p) {
    const bool parallel = v.viewFlags & kViewParallel, stereo = !parallel && (v.viewFlags & kViewStereo);
    double d, s;
    if (parallel) {
        d = parallelDepth(v, x, y, z);
        s = v.halfWidth;
    } else {
        d = dot4(v.hostMatrix[2], x, y, z);
    }
    const float df = float(d);
    if (!(front < df && df <= far)) return false;
    if (!parallel) s = double(v.halfWidth) / d;
    const double rowAt = dot4(v.hostMatrix[1], x, y, z) * s + double(v.centreRow);
    const int row = kxr::rules::pixelOf(rowAt);
    if (uint32_t(row) > uint32_t(v.lastRow)) return false;
    const double c = dot4(v.hostMatrix[0], x, y, z);
    const double separation = v.stereoDistance;
    p->depth = df;
    p->row = row;
    const double left = (c + separation) * s + double(v.centreColumnLeft);
    p->col1 = kxr::rules::pixelOf(left);
    p->fy = float(rowAt - row);
    p->fx1 = float(left - p->col1);
    p->x1 = p->x2 = float(left);
    p->col2 = -1;
    p->fx2 = 0.0f;
    if (stereo) {
        const double right = (c - separation) * s + double(v.centreColumnRight);
        p->col2 = kxr::rules::pixelOf(right);
        p->fx2 = float(right - p->col2);
        p->x2 = float(right);
        if (uint32_t(p->col2) > uint32_t(v.lastColumn)) p->col2 = -1;
        if (uint32_t(p->col1) > uint32_t(v.lastColumn)) p->col1 = -1;
        return p->col1 >= 0 || p->col2 >= 0;
    }
    return uint32_t(p->col1) <= uint32_t(v.lastColumn);
}

// The same within the view's clip range.
KXR_DEVICE inline bool projectPoint(const ProjectionImageData& v, double x, double y, double z, Projected* p) {
    return projectPoint(v, x, y, z, v.clipFront, v.clipFar, p);
}

// Screen size of a cell (0: culled), as the CPU renderer rates it.
KXR_DEVICE inline int64_t cellScreenSize(const ProjectionImageData& v, const GridC32Handle& h) {
    const uint32_t level = kxr::tree::levelOf(h);
    if (level >= 31) return 0;
    int32_t cx, cy, cz;
    kxr::tree::cellCentre(h, &cx, &cy, &cz);
    const double cs = double(uint64_t(2) << level) * v.summary.scaleX;
    const double margin = cs * double(v.extent[2]);
    const double near = v.clipFront, far = v.clipFar;
    double d, scale, s;
    if (v.viewFlags & kViewParallel) {
        d = parallelDepth(v, cx, cy, cz);
        if (!(d > near - margin && d < far + margin)) return 0;
        scale = fabs(double(v.halfWidth));
        s = scale * v.aspect * cs;
    } else {
        d = dot4(v.hostMatrix[2], cx, cy, cz);
        const int64_t lo = kxr::rules::saturateInt(near - margin), hi = kxr::rules::saturateInt(far + margin);
        const int64_t di = kxr::rules::saturateInt(d);
        if (di < lo || di > hi) return 0;
        scale = fabs(double(v.halfWidth) / d);
        s = scale * v.aspect * cs * v.focalLength;
    }
    const int64_t hx = kxr::rules::saturateInt(s * v.extent[0]), hy = kxr::rules::saturateInt(s * v.extent[1]);
    const int64_t m = v.cullingMargin;
    const int64_t col = kxr::rules::saturateInt(dot4(v.hostMatrix[0], cx, cy, cz) * scale + v.centreColumn);
    const int64_t row = kxr::rules::saturateInt(dot4(v.hostMatrix[1], cx, cy, cz) * scale + v.centreRow);
    if (col < m - hx || col >= v.width - m + hx) return 0;
    if (row < m - hy || row >= v.height - m + hy) return 0;
    const int64_t size = ((hx + hy) >> 1) * 8 + 1;
    return size < 2147483647 ? size : 2147483647;
}

// True when depth a is nearer than the stored word: a signed compare of the bits in
// a perspective view, a float compare in a parallel one (depths may be negative).
KXR_DEVICE inline bool nearer(bool parallel, uint32_t a, uint32_t stored) {
    if (parallel) return kxr::rules::depthOf(a) < kxr::rules::depthOf(stored);
    return int32_t(a) < int32_t(stored);
}

// The depth test of one pixel and, for the winner, its pixel word.
KXR_DEVICE inline void writePixel(bool parallel, unsigned long long* pixels, uint32_t* depthWords, size_t index,
                                  float depth, unsigned long long word) {
    const uint32_t bits = kxr::rules::depthBits(depth);
    uint32_t current = atomicRead(depthWords + index);
    for (;;) {
        if (!nearer(parallel, bits, current)) return;
        const uint32_t seen = atomicCAS(reinterpret_cast<unsigned*>(depthWords + index), current, bits);
        if (seen == current) break;
        current = seen;
    }
    unsigned long long old = atomicRead(pixels + index);
    for (;;) {
        if (atomicRead(depthWords + index) != bits) return;  // a nearer point came in meanwhile
        const unsigned long long seen = atomicCAS(pixels + index, old, word);
        if (seen == old) return;
        old = seen;
    }
}

// Draws one point (grid x, y, z) with its pixel word maker on both eyes.
template <typename WordFn>
KXR_DEVICE inline void plotPoint(const ProjectionImageData& v, unsigned long long* pixels, float* depth, double x,
                                 double y, double z, float extra, WordFn word) {
    Projected p;
    if (!projectPoint(v, x, y, z, &p)) return;
    const bool parallel = v.viewFlags & kViewParallel;
    const float d = kxr::rules::drawnDepth(p.depth + extra, x, y, z);
    const size_t rowBase = size_t(p.row) * size_t(v.width);
    uint32_t* words = reinterpret_cast<uint32_t*>(depth);
    if (p.col1 >= 0) writePixel(parallel, pixels, words, rowBase + size_t(p.col1), d, word(p.fx1, p.fy));
    if (p.col2 >= 0)
        writePixel(parallel, pixels, words, size_t(v.pixelCount) + rowBase + size_t(p.col2), d, word(p.fx2, p.fy));
}

}  // namespace KXR_KERNEL_NS
