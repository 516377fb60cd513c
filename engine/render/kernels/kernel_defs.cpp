#include "engine/render/kernels/kernel_defs.h"

namespace kxr_sim {
thread_local dim3 threadIdx;
thread_local dim3 blockIdx;
thread_local dim3 blockDim;
thread_local dim3 gridDim;
}  // namespace kxr_sim
