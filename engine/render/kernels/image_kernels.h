// Launchers of the photo pass (image_kernels.cuh).
#pragma once

#include <cstdint>

#include "engine/base/view_record.h"
#include "engine/render/camera_geometry.h"

namespace kxr {
// What the photo pass reads besides the frame: the view and the device's photo
// cameras with the slot table (entries of 0 are empty).
struct PhotoPassParams {
    ProjectionImageData view;
    const ImageCamera* cameras;
    const uint32_t* slots;
    uint32_t cameraCount;
    uint32_t slotCount;
};
}  // namespace kxr

namespace kxr_gpu {
// Device buffers of `eyes` images of the view. False when the launch failed.
bool launchPhotoColourPass(const kxr::PhotoPassParams& params, const unsigned long long* pixels, uint32_t* colour,
                           const float* depth, uint32_t eyes);
}  // namespace kxr_gpu

namespace kxr_sim {
bool launchPhotoColourPass(const kxr::PhotoPassParams& params, const unsigned long long* pixels, uint32_t* colour,
                           const float* depth, uint32_t eyes);
}  // namespace kxr_sim
