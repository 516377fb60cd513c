// Launchers of the render kernels (frame start, block and tree draws, colour
// output, group edits) and the handles of their constant symbols, for the GPU
// (kxr_gpu, built with CUDA) and for the simulated device (kxr_sim). Buffers are
// device memory of the runtime in use. Each launcher runs its kernel(s) and waits
// for the device; kernel errors stay pending on the device.
#pragma once

#include <cstdint>

#include "engine/base/view_record.h"
#include "engine/render/kernels/kernel_records.h"

namespace kxr {

// The constant symbols of the kernel units.
enum class KernelSymbol {
    Base,  // base_c
    Grid32,
    BlockStreamer,
    View32,
    GaussianRecord,
    PBase,
    PBaseParallel,
    PBaseC32,
    PBaseParallelC32,
    PBaseSplatFilter,
    PBaseGeometrySplat,
    PBaseGaussianSplat,
    PBaseGsRenderPrimary,
    PBaseGsRenderFrame,
    PBaseGsRenderCalc,
};

}  // namespace kxr

#define KXR_RENDER_LAUNCHERS                                                                                      \
    /* The symbol handle that the runtime's symbolAddress takes. */                                                \
    const void* symbolHandle(kxr::KernelSymbol symbol);                                                            \
    /* Empties width x height x eyes pixel words and depths. */                                                   \
    void launchInitRender(const ProjectionImageData& view, unsigned long long* pixels, float* depth);         \
    /* Rates the n list slots, then (unless channel is a Gaussian one) draws them. */                             \
    void launchDrawStorageList(bool parallel, uint32_t n, unsigned long long* pixels, float* depth,                \
                               const kxr::ConstMemoryBlockStreamer* list, int32_t channel);                        \
    /* Draws the com tree's n lists; nothing for n = 0. */                                                          \
    void launchDrawTree(bool parallel, unsigned long long* pixels, float* depth, uint32_t n);                       \
    void launchColorOutput(const ProjectionImageData& view, const unsigned long long* pixels, uint32_t* colour, \
                           float* depth, uint32_t channel);                                                        \
    void launchSelectGroups(uint32_t channelOffset, uint32_t groupId, uint32_t operation, int32_t stride,          \
                            uint32_t points);                                                                      \
    void launchSetFlagsWithClassification(uint32_t channelOffset, uint32_t first, uint32_t end,                    \
                                          const uint8_t* classes, const void* masks, int32_t stride,               \
                                          int32_t clearSelection);                                                 \
    void launchUpdateGroup(uint32_t channelOffset, uint32_t n, const uint32_t* indices, uint32_t word, int32_t stride); \
    /* Frame filters. Splat filter: colour and float depth in (emptied where a drawn point has */                 \
    /* no colour), filtered colour and depth words out; discs when render bits 1-2 ask for them. */              \
    void launchSplatFilter(const ProjectionImageData& view, uint32_t* colourIn, float* depthIn, uint32_t* colourOut, \
                           uint32_t* depthWordsOut);                                                                 \
    /* 2 x 2 resampling of a width x height frame (per eye) into a half-size one. */                                 \
    void launchResamplingFilter(const ProjectionImageData& view, uint32_t* colourOut, uint32_t* depthOut,            \
                                const uint32_t* colourIn, const uint32_t* depthIn);                                  \
    /* Two interpolation passes, B from A, then A from B: holes up to two pixels wide fill. */                       \
    void launchInterpolationFilter(const ProjectionImageData& view, uint32_t* colourA, uint32_t* depthA,             \
                                   uint32_t* colourB, uint32_t* depthB);

namespace kxr_gpu {
KXR_RENDER_LAUNCHERS
}
namespace kxr_sim {
KXR_RENDER_LAUNCHERS
}
