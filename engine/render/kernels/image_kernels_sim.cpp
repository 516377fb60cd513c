/*
 * Runs the photo pass's kernel on the simulated device, one row of 64-thread blocks per image row
 * and eye.
 */
#include "engine/render/kernels/image_kernels.cuh"
#include "engine/render/kernels/image_kernels.h"

namespace kxr_sim {

bool launchPhotoColourPass(const kxr::PhotoPassParams& params, const unsigned long long* pixels, uint32_t* colour,
                           const float* depth, uint32_t eyes) {
    // Rounded up: a width of 100 takes 2 blocks, 128 threads, more than the row has pixels.
    const unsigned columns = (unsigned(params.view.width) + 63) / 64, rows = unsigned(params.view.height) * eyes;
    if (columns == 0 || rows == 0) return true;
    launch(dim3(columns, rows), dim3(64), PhotoColourPass, pixels, colour, depth, params);
    return true;
}

}  // namespace kxr_sim
