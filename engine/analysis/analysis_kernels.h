// The analysis kernels' constant records and launchers: densityKernel (channel 28),
// C32NvonvoKernel (channel 16), nvoKernel (21) and nvoKernelGs (26), for the GPU (kxr_gpu, built with CUDA) and the
// simulated device (kxr_sim). A launcher launches one chunk of lists: a grid of
// (blocks per list, lists) thread blocks of 32 threads, 4 points per thread block.
// The drivers (analysis_drivers.h) upload the records and chunk the lists.
//
// The analysis kernels are a unit of their own (analysis_kernels.cu /
// analysis_kernels_sim.cpp) with launchers written once (analysis_launchers.inc); the
// drivers run through analysisLaunchers(), chosen as kernelLaunchers() is. Code both
// the generators and the kernels run is KXR_HOST_DEVICE and written once (jacobi3f.h,
// rotation_codes.h, surface_frame.h). The surface and surfel kernels give each point's
// fit to one thread, so the simulated device needs no float atomics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/store/oct_records.h"
#include "engine/base/point_types.h"

namespace kxr {

// densityConst_c, 376 bytes.
struct DensityConst {
    GridC32Handle root;  // the block's root cell
    int32_t signX[8], signY[8], signZ[8];
    int32_t pairFirst[28], pairSecond[28];  // the octant pairs (j, k), j < k
};
static_assert(sizeof(DensityConst) == 376);
static_assert(offsetof(DensityConst, signX) == 56 && offsetof(DensityConst, signZ) == 120);
static_assert(offsetof(DensityConst, pairFirst) == 152 && offsetof(DensityConst, pairSecond) == 264);

// c32NvoConst_c of the surface kernel, 408 bytes.
struct SurfaceConst {
    uint64_t density;  // device address of the density words (one per point)
    uint8_t reserved0[16];
    int32_t radius;  // grid units
    int32_t reserved1;
    GridC32Handle root;
    int32_t signX[8], signY[8], signZ[8];
    int32_t pairFirst[28], pairSecond[28];
};
static_assert(sizeof(SurfaceConst) == 408);
static_assert(offsetof(SurfaceConst, radius) == 24 && offsetof(SurfaceConst, root) == 32);
static_assert(offsetof(SurfaceConst, signX) == 88 && offsetof(SurfaceConst, pairFirst) == 184);
static_assert(offsetof(SurfaceConst, pairSecond) == 296);

// nvoConst_c of the surfel kernels, 416 bytes.
struct NvoConst {
    uint64_t density;  // device address of the density words
    uint64_t source;   // device address of one timestamp (double) per point, or 0
    double period;     // scan period: 1 / the first scanner's frequency; 0 without one
    int32_t radius;    // the driver's radius R, grid units
    int32_t minimumRadius;  // 5 x floor(R / 7.7170167)
    uint8_t flag;
    uint8_t reserved[7];
    GridC32Handle root;
    int32_t signX[8], signY[8], signZ[8];
    int32_t pairFirst[28], pairSecond[28];
};
static_assert(sizeof(NvoConst) == 416);
static_assert(offsetof(NvoConst, radius) == 24 && offsetof(NvoConst, flag) == 32 && offsetof(NvoConst, root) == 40);
static_assert(offsetof(NvoConst, signX) == 96 && offsetof(NvoConst, pairFirst) == 192);
static_assert(offsetof(NvoConst, pairSecond) == 304);

enum class AnalysisSymbol { Density, Surface, Nvo };

}  // namespace kxr

#define KXR_ANALYSIS_LAUNCHERS                                                                                       \
    /* The symbol handle that the runtime's symbolAddress takes. */                                                  \
    const void* analysisSymbol(kxr::AnalysisSymbol symbol);                                                          \
    void launchDensityChunk(uint32_t blocksPerList, uint32_t lists, const Point3Di* points, uint32_t* output,        \
                            const GridC8* items, const GridC32Handle* handles, uint32_t radius);                     \
    void launchSurfaceChunk(uint32_t blocksPerList, uint32_t lists, const Point3Di* points, uint32_t* output,        \
                            const GridC8* items, const GridC32Handle* handles, uint32_t radius);                     \
    /* gaussians: nvoKernelGs (16-byte values), else nvoKernel (12-byte values). */                                 \
    void launchNvoChunk(bool gaussians, uint32_t blocksPerList, uint32_t lists, const Point3Di* points,             \
                        uint8_t* output, const GridC8* items, const GridC32Handle* handles, uint32_t radius);

namespace kxr_gpu {
KXR_ANALYSIS_LAUNCHERS
}
namespace kxr_sim {
KXR_ANALYSIS_LAUNCHERS
}
