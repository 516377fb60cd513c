// Host drivers of the analysis kernels: each uploads its kernel's constant record,
// divides the block's lists into chunks and launches the kernel chunk by chunk on
// the device in use (the CUDA launchers on a GPU, the simulated device's otherwise).
// Device arrays are the runtime's; host list handles are the host copies of the
// device ones. Results are the runtime's error numbers (0 success).
#pragma once

#include <cstdint>

#include "engine/analysis/analysis_kernels.h"

namespace kxr {

// The launchers of one build (kxr_sim or kxr_gpu).
class AnalysisLaunchers {
public:
    virtual ~AnalysisLaunchers() = default;
    virtual const void* symbol(AnalysisSymbol s) = 0;
    virtual void density(uint32_t blocksPerList, uint32_t lists, const Point3Di* points, uint32_t* output,
                         const GridC8* items, const GridC32Handle* handles, uint32_t radius) = 0;
    virtual void surface(uint32_t blocksPerList, uint32_t lists, const Point3Di* points, uint32_t* output,
                         const GridC8* items, const GridC32Handle* handles, uint32_t radius) = 0;
    virtual void nvo(bool gaussians, uint32_t blocksPerList, uint32_t lists, const Point3Di* points, uint8_t* output,
                     const GridC8* items, const GridC32Handle* handles, uint32_t radius) = 0;
};

AnalysisLaunchers& analysisLaunchers();

// Chunks of a list count: ceil(L / C) chunks of C lists, the last one L mod C (C
// when exact); one chunk of L lists when L <= C.
uint32_t chunkCount(uint32_t lists, uint32_t chunk);

int launchDensityKernel(const Point3Di* points, uint32_t* output, const GridC8* items, const GridC32Handle* lists,
                        const GridC32Handle* hostLists, uint32_t listCount, uint32_t chunk, uint32_t radius,
                        const GridC32Handle& root);
// radius: the driver's R in grid units; the kernel gets floor(3R / 2). density: one
// word per point (device), or null.
int launchC32NvonvoKernel(const Point3Di* points, uint32_t* output, const GridC8* items, const GridC32Handle* lists,
                          const GridC32Handle* hostLists, uint32_t listCount, uint32_t chunk, uint32_t radius,
                          const GridC32Handle& root, const uint32_t* density);

// The surfel kernels: 12-byte surfels (nvoKernel) or 16-byte Gaussians
// (nvoKernelGs) into output. radius: R in grid units (the kernel gets floor(3R /
// 2)); density one word per point; source one timestamp per point or null; the
// scanner table gives the scan period (1 / the first frequency).
int launchNvoKernel(const Point3Di* points, uint8_t* output, const GridC8* items, const GridC32Handle* lists,
                    const GridC32Handle* hostLists, uint32_t listCount, uint32_t chunk, uint32_t radius,
                    const GridC32Handle& root, const uint32_t* density, const double* source, int scannerCount,
                    const int32_t* scannerIds, const double* scannerFrequencies, uint8_t flag);
int launchNvoKernelGs(const Point3Di* points, uint8_t* output, const GridC8* items, const GridC32Handle* lists,
                      const GridC32Handle* hostLists, uint32_t listCount, uint32_t chunk, uint32_t radius,
                      const GridC32Handle& root, const uint32_t* density, const double* source, int scannerCount,
                      const int32_t* scannerIds, const double* scannerFrequencies, uint8_t flag);

}  // namespace kxr
