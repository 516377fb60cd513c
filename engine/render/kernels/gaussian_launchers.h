// Launchers of the splat kernels (the Gaussian-splat renderer with the
// device-wide scan and sort that its pipeline uses: CUB on the GPU, its CPU
// counterpart on the simulated device; and the geometry splat), for kxr_gpu and
// kxr_sim. Each returns the device status after the launch (0 = success).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/view_record.h"
#include "engine/render/kernels/kernel_records.h"

namespace kxr {

// The device symbols of the Gaussian kernels.
enum class GaussianSymbol {
    Count,       // cuGaussianCnt, u32
    ViewMatrix,  // viewMatrix_cu, 16 floats
};

}  // namespace kxr

#define KXR_GAUSSIAN_LAUNCHERS                                                                                   \
    const void* gaussianSymbolHandle(kxr::GaussianSymbol symbol);                                                \
    /* The draw kernel over n list slots (grid ceil(n / 4) of 64 threads). */                                  \
    int launchGaussianDraw(uint32_t n, unsigned long long* pixels, float* depth, float* depthsOut,              \
                           const kxr::ConstMemoryBlockStreamer* list, float factor);                            \
    /* The per-Gaussian kernels over the count n (grid ceil(n / 256) of 256). */                               \
    int launchFullGridProcess(uint32_t n, uint32_t tilesX, uint32_t tilesY, bool rightEye);                     \
    int launchReduceGaussians(uint32_t n, const uint32_t* centres, int spacing, uint32_t tilesX, uint32_t tilesY); \
    int launchReduceGaussiansArea(uint32_t n, int lo, int hi);                                                  \
    int launchCopyGaussians(uint32_t n, int spacing);                                                           \
    int launchCountSplatsPerBlock(uint32_t pairs);                                                              \
    int launchFilterSplatsPerBlock(uint32_t tiles);                                                             \
    /* renderer 0 renderColor, 1 renderDepth, 2 renderAll: grid (tilesX, tilesY), block (8, 24). */            \
    int launchTileRenderer(int renderer, uint32_t tilesX, uint32_t tilesY, uint32_t* colour, uint32_t* depth); \
    /* With null scratch, *bytes becomes the scratch size the call needs. */                                    \
    int inclusiveSum(void* scratch, size_t* bytes, const uint32_t* in, uint32_t* out, uint32_t n);             \
    int sortPairs(void* scratch, size_t* bytes, const uint64_t* keysIn, uint64_t* keysOut, const uint32_t* valuesIn, \
                  uint32_t* valuesOut, uint32_t n, int endBit);                                                 \
    /* Clears the output frame and draws every pixel's surfel as an ellipse; nothing (-1) below 64 columns. */ \
    int launchGeometrySplat(uint32_t* colour, uint32_t* depthWords, const unsigned long long* pixels,          \
                            const float* depths, const ProjectionImageData& view);

namespace kxr_gpu {
KXR_GAUSSIAN_LAUNCHERS
}
namespace kxr_sim {
KXR_GAUSSIAN_LAUNCHERS
}
