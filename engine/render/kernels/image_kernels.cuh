// The photo pass of the image number channel: every drawn pixel takes its colour
// from the nearest photo on the device whose field holds the pixel's point (white
// where none does).
#pragma once

#include "engine/render/kernels/image_kernels.h"
#include "engine/render/kernels/image_rules.h"
#include "engine/render/kernels/kernel_rules.h"

namespace KXR_KERNEL_NS {

KXR_KERNEL void PhotoColourPass(const unsigned long long* pixels, uint32_t* colour, const float* depth,
                                kxr::PhotoPassParams p) {
    const ProjectionImageData& v = p.view;
    const uint32_t column = blockIdx.x * 64 + threadIdx.x, row = blockIdx.y;
    if (column >= uint32_t(v.width) || v.height <= 0) return;
    const size_t i = size_t(v.width) * row + column;
    if (kxr::rules::emptyPixel(pixels[i])) return;
    double world[3];
    kxr::rules::photoWorldPoint(v, int(column), int(row % uint32_t(v.height)), depth[i], world);
    float best = 1e8f;
    uint32_t rgb = 0xFFFFFFu;
    for (uint32_t s = 0; s < p.slotCount; ++s) {
        const uint32_t slot = p.slots[s];
        if (slot == 0 || slot >= p.cameraCount) continue;
        const kxr::ImageCamera& c = p.cameras[slot];
        kxr::rules::photoSample(c, reinterpret_cast<const uint8_t*>(uintptr_t(c.pixels)), world, &best, &rgb);
    }
    colour[i] = (colour[i] & 0xFF000000u) | rgb;
}

}  // namespace KXR_KERNEL_NS
