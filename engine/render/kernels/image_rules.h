// The photo colour of a point, shared by the device's photo pass and the CPU
// renderer: the world point under a pixel at its depth, and its colour in the
// nearest photo whose field holds it.
#pragma once

#include <math.h>
#include <stdint.h>

#include "engine/base/view_record.h"
#include "engine/render/camera_geometry.h"
#include "engine/base/kernel_defs.h"

namespace kxr::rules {

// The world point under the centre of pixel (column, row) at a depth along the
// view axis, with the view's vertical exaggeration undone.
KXR_HOST_DEVICE inline void photoWorldPoint(const ProjectionImageData& v, int column, int row, float depth,
                                            double out[3]) {
    const float px = float(column) + 0.5f, py = float(row) + 0.5f;
    const float fz = v.focalLength * v.zoom;
    float j, k;
    if (v.viewFlags & kViewParallel) {
        j = (px - (v.centreColumnLeft + v.centreColumnRight) * 0.5f) / (v.halfWidth * v.zoom * v.aspect);
        k = (py - v.centreRow) / (float(v.height) * 0.5f * v.zoom);
    } else {
        const float scale = v.halfWidth / depth;
        j = (px - v.centreColumnLeft) / (fz * scale * v.aspect) - v.stereoDistance / (fz * v.aspect);
        k = (py - v.centreRow) / (v.aspect * scale * fz);
    }
    const float* r = &v.rotation[0][0];
    out[0] = double(r[3] * k + r[0] * j + r[6] * -depth) + v.cameraN;
    out[1] = double(r[4] * k + r[1] * j + r[7] * -depth) + v.cameraE;
    out[2] = double(r[5] * k + r[2] * j + r[8] * -depth) + v.cameraZ;
    if (v.elevationK != 0.0f) out[2] = (out[2] - v.elevationZ0) / v.elevationK + v.elevationZ0;
}

// A frame photo's view of a vector v from its camera (world axes): z along the
// camera's third axis (negative in front) and the field coordinates ux, uy
// (0 when z is 0).
struct FrameView {
    float z, ux, uy;
};
KXR_HOST_DEVICE inline FrameView frameView(const kxr::ImageCamera& c, float vx, float vy, float vz) {
    const float* m = c.matrix;
    FrameView f{m[2] * vx + m[5] * vy + m[8] * vz, 0.0f, 0.0f};
    if (f.z != 0.0f) {
        f.ux = (m[0] * vx + m[3] * vy + m[6] * vz) / f.z;
        f.uy = (m[1] * vx + m[4] * vy + m[7] * vz) / f.z;
    }
    return f;
}

// The photo pixel (before the lens) of field coordinates ux, uy.
KXR_HOST_DEVICE inline void framePixel(const kxr::ImageCamera& c, float ux, float uy, float* x, float* y) {
    *x = ux / c.fieldX * c.halfWidth + c.principalX;
    *y = uy / c.fieldY * c.halfHeight + c.principalY;
}

// Whether a photo position lies in [0, width - 1) x [0, height - 1).
KXR_HOST_DEVICE inline bool insidePhoto(const kxr::ImageCamera& c, float x, float y) {
    return x >= 0.0f && y >= 0.0f && x < float(c.width - 1) && y < float(c.height - 1);
}

// The colour (red in bits 16-23) of the photo pixel nearest a position inside the
// photo. The photo's pixels are rows of width pixels, 3 bytes a pixel in the order
// blue, green, red.
KXR_HOST_DEVICE inline uint32_t photoPixel(const kxr::ImageCamera& c, const uint8_t* pixels, float x, float y) {
    const int ix = int(x + 0.5f), iy = int(y + 0.5f);
    const uint8_t* p = pixels + (size_t(iy) * size_t(c.width) + size_t(ix)) * 3;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

// The colour of a world point in one photo, when the photo's camera is nearer than
// *best and its field holds the point; *best becomes the distance.
KXR_HOST_DEVICE inline bool photoSample(const kxr::ImageCamera& c, const uint8_t* pixels, const double world[3],
                                        float* best, uint32_t* rgb) {
    if (!pixels || c.width <= 0 || c.height <= 0) return false;
    const float dx = float(world[0] - c.position[0]), dy = float(world[1] - c.position[1]),
                dz = float(world[2] - c.position[2]);
    const float d = sqrtf(dx * dx + dy * dy + dz * dz);
    if (!(d < *best)) return false;
    const FrameView f = frameView(c, dx, dy, dz);
    if (!(f.z < 0.0f) || !(c.fieldX > 0.0f) || !(c.fieldY > 0.0f)) return false;  // behind the camera, or no field
    if (!(fabsf(f.ux) <= c.fieldX && fabsf(f.uy) <= c.fieldY)) return false;
    float x, y;
    framePixel(c, f.ux, f.uy, &x, &y);
    if (!insidePhoto(c, x, y)) return false;
    *rgb = photoPixel(c, pixels, x, y);
    *best = d;
    return true;
}

}  // namespace kxr::rules
