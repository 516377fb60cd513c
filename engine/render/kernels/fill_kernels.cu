#include <cuda_runtime.h>

#include "engine/render/kernels/fill_kernels.cuh"
#include "engine/render/kernels/fill_kernels.h"

namespace kxr_gpu {

bool fillWords(uint32_t* words, uint32_t count, uint32_t value) {
    if (count == 0) return true;
    const unsigned threads = 256;
    fillWordsKernel<<<(count + threads - 1) / threads, threads>>>(words, count, value);
    return cudaGetLastError() == cudaSuccess && cudaDeviceSynchronize() == cudaSuccess;
}

}  // namespace kxr_gpu
