// Fills a word buffer with one value: the smallest kernel, which proves the
// toolchain, the architecture list and the simulated device.
#pragma once

#include "engine/base/kernel_defs.h"

namespace KXR_KERNEL_NS {

KXR_KERNEL void fillWordsKernel(uint32_t* words, uint32_t count, uint32_t value) {
    const uint32_t i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) words[i] = value;
}

}  // namespace KXR_KERNEL_NS
