#include <cuda_runtime.h>

#include "engine/render/kernels/image_kernels.h"
#include "engine/render/kernels/image_kernels.cuh"

namespace kxr_gpu {

bool launchPhotoColourPass(const kxr::PhotoPassParams& params, const unsigned long long* pixels, uint32_t* colour,
                           const float* depth, uint32_t eyes) {
    const unsigned columns = (unsigned(params.view.width) + 63) / 64, rows = unsigned(params.view.height) * eyes;
    if (columns == 0 || rows == 0) return true;
    PhotoColourPass<<<dim3(columns, rows), 64>>>(pixels, colour, depth, params);
    const cudaError_t status = cudaDeviceSynchronize();
    if (status != cudaSuccess) return false;
    return cudaGetLastError() == cudaSuccess;
}

}  // namespace kxr_gpu
