// The render worker's side of the image list: the device's photo cameras
// (commands 39 and 40), the photo upload of every GPU frame and the photo pass
// of the image number channel.
#pragma once

#include <cstdint>

#include "engine/base/view_record.h"

namespace kxr {

struct WorkerMailbox;
struct GpuEngine;

// Command 39 (master worker): frees the photos' device buffers and the camera
// array, leaves one empty camera and clears the list's cameras-on-device flag.
void detachImagesStep(WorkerMailbox& mailbox);
// Command 40 (master worker): uploads the list's cameras and an empty slot table,
// and sets the cameras-on-device flag. A CPU worker has nothing to upload and
// only sets the flag.
void attachImagesStep(WorkerMailbox& mailbox);

// The photo upload of a GPU frame (only when the image-list mutex is free at
// once): dropped photos leave the device, new ones arrive, changed cameras are
// written again, then the slot table.
void uploadPhotos(GpuEngine& engine);

// After the colour output of a GPU frame: the photo upload and, for the image
// number channel with an attached list, the photo pass over the frame's pixels.
void imageFramePass(GpuEngine& engine, const ProjectionImageData& view, const unsigned long long* pixels,
                    uint32_t* colour, const float* depth);

}  // namespace kxr
