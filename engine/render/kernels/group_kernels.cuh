// In-place edits of the group words of one loaded block in the channel pool:
// selection (C32SelectGroups), class visibility and snapping
// (C32SetFlagsWithClassification) and group merges (C32UpdateGroup). One point
// per thread, 256 threads per block.
#pragma once

#include "engine/render/kernels/kernel_constants.cuh"

namespace KXR_KERNEL_NS {

// Visible mask then snappable mask: a word count (0 = no restriction) and 8 words of class bits.
struct ClassMaskPair {
    uint32_t visibleWords;
    uint32_t visible[8];
    uint32_t snappableWords;
    uint32_t snappable[8];
};

KXR_DEVICE inline uint32_t* groupWord(uint32_t channelOffset, int32_t stride, uint32_t i) {
    uint32_t* pool = reinterpret_cast<uint32_t*>(blockStreamer_c.channelPool);
    return pool + uint64_t(stride) * channelOffset + uint64_t(stride) * i;
}

KXR_KERNEL void C32SelectGroups(uint32_t channelOffset, uint32_t groupId, uint32_t operation, int32_t stride,
                                uint32_t points) {
    const uint32_t i = blockIdx.x * 256 + threadIdx.x;
    if (i >= points) return;
    uint32_t* w = groupWord(channelOffset, stride, i);
    const uint32_t word = *w;
    if (word & 0x80000000u) return;  // hidden or not snappable
    uint32_t out = word;
    if (operation == 102) {
        out = word | 0x40000000u;
    } else if (operation == 101) {
        out = word & 0x3FFFFFFFu;
    } else if ((word & 0x3FFFFFFFu) == groupId) {
        if (operation == 1) out = word | 0x40000000u;
        else if (operation == 0) out = word & 0x3FFFFFFFu;
        else if (operation == 100) out = (word & 0x40000000u) ? (word & 0x3FFFFFFFu) : (word | 0x40000000u);
    }
    *w = out;
}

KXR_DEVICE inline bool classBitClear(uint32_t words, const uint32_t bits[8], uint32_t c) {
    const uint32_t word = c >> 5;
    return word < words && word < 8 && !((bits[word] >> (c & 31)) & 1u);
}

KXR_KERNEL void C32SetFlagsWithClassification(uint32_t channelOffset, uint32_t first, uint32_t end,
                                              const uint8_t* classes, const ClassMaskPair* masks, int32_t stride,
                                              int32_t clearSelection) {
    const uint32_t i = blockIdx.x * 256 + threadIdx.x;
    if (first >= end || i >= end - first) return;
    uint32_t* w = groupWord(channelOffset, stride, first + i);
    uint32_t word = clearSelection ? (*w & 0x3FFFFFFFu) : (*w & 0x7FFFFFFFu);
    const uint32_t c = classes[i];
    if (classBitClear(masks->visibleWords, masks->visible, c)) word = (word & 0x3FFFFFFFu) | 0xC0000000u;
    else if (classBitClear(masks->snappableWords, masks->snappable, c)) word = (word & 0x3FFFFFFFu) | 0x80000000u;
    *w = word;
}

KXR_KERNEL void C32UpdateGroup(uint32_t channelOffset, uint32_t n, const uint32_t* indices, uint32_t word,
                               int32_t stride) {
    const uint32_t i = blockIdx.x * 256 + threadIdx.x;
    if (i >= n) return;
    *groupWord(channelOffset, stride, indices[i]) = word;
}

}  // namespace KXR_KERNEL_NS
