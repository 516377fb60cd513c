// The constant symbols of the render kernels. Included once per build (by
// render_kernels.cu for the GPU, render_kernels_sim.cpp for the simulated device),
// inside KXR_KERNEL_NS.
#pragma once

#include "engine/base/view_record.h"
#include "engine/render/kernels/gaussian_records.h"
#include "engine/render/kernels/kernel_records.h"

namespace KXR_KERNEL_NS {

KXR_CONSTANT kxr::GpuBase base_c;
KXR_CONSTANT kxr::Grid32Record grid32_c;
KXR_CONSTANT kxr::ConstMemoryBlockStreamer blockStreamer_c;
KXR_CONSTANT ProjectionImageData view32_c;
KXR_CONSTANT kxr::GaussianRenderMemory gaussianRenderMemory_c;
// The other kernel units' addresses of base_c.
KXR_CONSTANT uint64_t pBase_c;
KXR_CONSTANT uint64_t pBaseParallel_c;
KXR_CONSTANT uint64_t pBaseC32_c;
KXR_CONSTANT uint64_t pBaseParallelC32_c;
KXR_CONSTANT uint64_t pBaseSplatFilter_c;
KXR_CONSTANT uint64_t pBaseGeometrySplat_c;
KXR_CONSTANT uint64_t pBaseGaussianSplat_c;
KXR_CONSTANT uint64_t pBaseGsRenderPrimary_c;
KXR_CONSTANT uint64_t pBaseGsRenderFrame_c;
KXR_CONSTANT uint64_t pBaseGsRenderCalc_c;

}  // namespace KXR_KERNEL_NS
