// Words of the composed channels that the store assembles and both renderers
// decode, written once for the host and the kernels.
#pragma once

#include <math.h>
#include <stdint.h>

#include "engine/base/kernel_defs.h"

namespace kxr::rules {

// The RGB with Surface word (channel 10) of RGB bytes and a surface word's four
// bytes (azimuth, elevation, front and back shade): the colour brought to full
// brightness in bits 8-31 (each component x sqrt(765 / (r + g + b)), at most 255),
// the back and front shade in bits 32-47, the azimuth in 48-55 and the low seven
// bits of the elevation in 57-63.
KXR_HOST_DEVICE inline uint64_t rgbSurfaceWord(const uint8_t* rgb, const uint8_t* surface) {
    const uint32_t sum = uint32_t(rgb[0]) + rgb[1] + rgb[2];
    const float g = sum == 0 ? 1.0f : sqrtf(765.0f / float(sum));
    uint64_t w = 0;
    for (int k = 0; k < 3; ++k) {
        const float c = float(rgb[k]) * g;
        w |= uint64_t(c >= 255.0f ? 255u : (c > 0.0f ? uint32_t(c) : 0u)) << (8 * (k + 1));
    }
    const uint32_t high = uint32_t(surface[3]) | uint32_t(surface[2]) << 8 | uint32_t(surface[0]) << 16 |
                          uint32_t(surface[1] & 0x7F) << 25;
    return w | uint64_t(high) << 32;
}

}  // namespace kxr::rules
