/*
 * Keeps the device side of the attached image list in step with the host and colours points from
 * its photos. Worker 0 builds a camera table on attach and replaces it with an empty one on
 * detach; slot 0 holds the empty camera and the image at list position p sits in slot p + 1. Each
 * frame pass first moves photos to or from the device under the image-list mutex, then launches
 * the colour pass with the table and the list of resident slots. The addresses, count and limit
 * live in grid32, which is copied to the device whenever the table is rebuilt.
 */
#include "engine/render/image_gpu.h"

#include "engine/base/engine_log.h"
#include "engine/base/gpu_runtime.h"
#include "engine/base/workers.h"
#include "engine/render/gpu_engine.h"
#include "engine/render/image_list.h"
#include "engine/render/image_state.h"
#include "engine/render/kernels/image_kernels.h"
#include "engine/render/render_engine.h"
#include "engine/store/point_channel.h"
#include "platform/gpu/simulated_gpu.h"

namespace kxr {

namespace {

using plat::gpu::CopyKind;
using plat::gpu::kSuccess;

// Four bytes an entry: the size of the slot table caps how many photos a frame can use.
constexpr uint32_t kMaxSlots = kImageResidencyBytes / 4;

bool toDevice(void* target, const void* source, size_t bytes) {
    return gpu().memcpy(target, source, bytes, CopyKind::HostToDevice) == kSuccess;
}

// Returns null when the device refuses; callers test for it.
void* deviceAlloc(size_t bytes) {
    void* p = nullptr;
    return gpu().malloc(&p, bytes) == kSuccess ? p : nullptr;
}

// The record of image i as the device holds it: its camera with the address of its pixels.
ImageCamera deviceRecord(const ImageListImage& im) {
    // Works on a copy, so the host's camera keeps its own fields. A pixel address of 0 marks a
    // photo without a device copy.
    ImageCamera c = im.camera;
    c.pixels = im.onGpu ? uint64_t(uintptr_t(im.devicePixels)) : 0;
    return c;
}

bool uploadRecord(GpuEngine& engine, size_t slot, const ImageCamera& c) {
    auto* cameras = static_cast<ImageCamera*>(engine.cameraTable);
    // The slot must lie below cameraCount, so the count has to be set before the first record goes
    // up.
    return cameras && slot < engine.grid32.cameraCount && toDevice(cameras + slot, &c, sizeof c);
}

// The com-tree record with the image fields, to grid32_c.
void reflectGrid(GpuEngine& engine) {
    if (void* symbol = engine.symbol(KernelSymbol::Grid32)) {
        if (!toDevice(symbol, &engine.grid32, sizeof engine.grid32))
            logPrintf("Cuda error, reflecting const mem (%d) %s\n", gpu().lastError(), "grid32_c");
    }
}

// A camera array of `count` records (the empty camera in slot 0, the list's images
// after it) and an empty slot table. False when the device refused.
bool uploadCameras(GpuEngine& engine, const ImageList* list) {
    if (engine.cameraTable) gpu().free(engine.cameraTable);
    // Cleared at once, so that a failed allocation does not leave the freed address behind.
    engine.cameraTable = nullptr;
    // Five images need six records; without a list only the empty camera remains.
    const size_t count = list ? list->images.size() + 1 : 1;
    engine.cameraTable = deviceAlloc(count * sizeof(ImageCamera));
    if (!engine.cameraTable) {
        logPrintf("Cuda error, freeing allocating zero camera matrix (%d)\n", gpu().lastError());
        engine.grid32.cameraCount = 0;
        return false;
    }
    engine.grid32.cameraCount = uint32_t(count);
    const ImageCamera empty = emptyImageCamera();
    bool ok = uploadRecord(engine, 0, empty);
    // One refused record does not stop the others, but the result turns false and the attach step
    // then leaves the cameras unmarked.
    for (size_t i = 0; list && i < list->images.size(); ++i) {
        if (!uploadRecord(engine, i + 1, deviceRecord(list->images[i]))) {
            logWprintf(L"Cuda error, copying image cam %ls (%d)\n", list->images[i].path.c_str(), gpu().lastError());
            ok = false;
        }
    }
    // Allocated once and reused by later lists; only its contents are reset.
    if (!engine.imageResidency) engine.imageResidency = deviceAlloc(kImageResidencyBytes);
    // A negative limit becomes 0 and one beyond the table becomes kMaxSlots, so the slot table
    // cannot be overrun.
    const uint32_t limit = list ? uint32_t(std::clamp(imageListState().imageLimit.load(), 0, int32_t(kMaxSlots))) : 0;
    static const uint32_t zeros[kMaxSlots] = {};
    if (!engine.imageResidency || !toDevice(engine.imageResidency, zeros, kImageResidencyBytes)) {
        logPrintf("Cuda error, copying image shortcuts (%d)\n", gpu().lastError());
        ok = false;
    }
    engine.grid32.cameras = uint64_t(uintptr_t(engine.cameraTable));
    engine.grid32.residency = uint64_t(uintptr_t(engine.imageResidency));
    engine.grid32.imageLimit = limit;
    // Comes after all grid fields are set, since the whole record is copied in one go.
    reflectGrid(engine);
    return ok;
}

// Device work belongs to worker 0 and only outside CPU mode, so several workers do not free or
// upload the same photo.
bool masterGpuWorker(const WorkerMailbox& m) { return m.workerIndex == 0 && m.engine && !m.engine->cpuMode; }

}  // namespace

// The exporting thread holds the image-list mutex and waits while this runs, so the step takes no
// lock. In CPU mode it only marks the cameras absent.
void detachImagesStep(WorkerMailbox& m) {
    ImageList* list = imageListState().list.load();
    if (m.workerIndex == 0 && m.engine) {
        if (masterGpuWorker(m) && list) {
            for (ImageListImage& im : list->images) {
                if (im.devicePixels && gpu().free(im.devicePixels) != kSuccess)
                    logPrintf("Cuda error, freeing image cam (%d)\n", gpu().lastError());
                // Cleared even when the free failed, so no later step frees the same address
                // again.
                im.devicePixels = nullptr;
                im.onGpu = 0;
            }
        }
        if (list) list->camerasOnGpu = 0;
        // Replaces the table by one with just the empty camera, so the device no longer refers to
        // pixels freed above.
        if (masterGpuWorker(m)) uploadCameras(m.engine->gpu, nullptr);
    }
    setWorkerStage(kStateIdle, m.workerIndex);
}

void attachImagesStep(WorkerMailbox& m) {
    ImageList* list = imageListState().list.load();
    // Before the project's tree the cameras wait (not marked present): its load
    // posts the attach again (attachImageListToTree).
    if (m.workerIndex == 0 && m.engine && list && m.tree) {
        // A CPU worker has nothing to upload and marks the cameras present directly; a GPU worker
        // does so only when the whole upload succeeded.
        if (!masterGpuWorker(m) || uploadCameras(m.engine->gpu, list)) list->camerasOnGpu = 1;
    }
    // Reached by each worker, also those with no work here, because the poster waits for them to
    // go idle.
    setWorkerStage(kStateIdle, m.workerIndex);
}

void uploadPhotos(GpuEngine& engine) {
    ImageListState& s = imageListState();
    // Does not wait: an export may hold the mutex while it waits for the workers, and blocking
    // here would stall both. The photos then catch up on a later frame.
    if (s.mutex.wait(0) != plat::WaitResult::Acquired) return;
    ImageList* list = s.list.load();
    if (list && list->enabled && list->camerasOnGpu) {
        // A tree set up since the attach brought its own empty camera array.
        if (engine.grid32.cameraCount != list->images.size() + 1 || !engine.imageResidency) uploadCameras(engine, list);
        for (ImageListImage& im : list->images) {
            if (im.onGpu && !im.inHostMemory) {
                // The host has dropped this photo. Its record goes up with address 0 before the
                // memory is freed, so the table does not point at freed pixels.
                im.onGpu = 0;
                uploadRecord(engine, im.listPosition + 1, deviceRecord(im));
                gpu().free(im.devicePixels);
                im.devicePixels = nullptr;
            } else if (im.inHostMemory && im.pixels && !im.onGpu) {
                // Three bytes a pixel: 40 x 20 gives 2400. The casts come before the product so
                // that large photos do not overflow an int.
                const size_t bytes = size_t(im.camera.width) * size_t(im.camera.height) * 3;
                im.devicePixels = deviceAlloc(bytes);
                if (!im.devicePixels) {
                    logWprintf(L"GPU Mem alloc failure in file %ls (%d/ %d / %d)\n", im.path.c_str(), im.camera.width,
                               im.camera.height, gpu().lastError());
                    // onGpu stays 0, so the next pass tries this photo again.
                    continue;
                }
                if (!toDevice(im.devicePixels, im.pixels, bytes)) {
                    logWprintf(L"GPU Mem copy failure in file %ls (raster)\n", im.path.c_str());
                    gpu().free(im.devicePixels);
                    im.devicePixels = nullptr;
                    continue;
                }
                // Must be set before the record is built, since deviceRecord fills in the address
                // only for a photo marked onGpu.
                im.onGpu = 1;
                im.newPixels = 0;
                if (!uploadRecord(engine, im.listPosition + 1, deviceRecord(im)))
                    logWprintf(L"GPU Mem copy failure in file %ls (camera)\n", im.path.c_str());
            } else if (im.onGpu && im.cameraChanged) {
                // The pixels are still good; only the record is sent again.
                if (!uploadRecord(engine, im.listPosition + 1, deviceRecord(im)))
                    logWprintf(L"GPU Mem copy failure in file %ls (camera adjust)\n", im.path.c_str());
                im.cameraChanged = 0;
            }
        }
        // The slot table: list position + 1 of every photo on the device, in list order.
        uint32_t slots[kMaxSlots] = {};
        const uint32_t limit = engine.grid32.imageLimit;
        uint32_t n = 0, onDevice = 0;
        for (const ImageListImage& im : list->images) {
            if (!im.onGpu) continue;
            ++onDevice;
            // Photos at positions 0, 2 and 3 with a limit of 2 give slots 1 and 3; the third is
            // counted but not entered, and the mismatch is logged.
            if (n < limit) slots[n++] = im.listPosition + 1;
        }
        if (onDevice > limit)
            logPrintf("Error - mismatch %d/%d/%d/%d\n", int(onDevice), int(limit), int(n), int(list->images.size()));
        // Copies all entries up to the limit and not just n, so entries of photos that have left
        // are overwritten with zeros.
        if (engine.imageResidency) toDevice(engine.imageResidency, slots, size_t(limit) * 4);
    }
    s.mutex.release();
}

void imageFramePass(GpuEngine& engine, const ProjectionImageData& view, const unsigned long long* pixels,
                    uint32_t* colour, const float* depth) {
    if (!imageListState().list.load()) return;
    // Runs whatever channel is shown, so dropped photos give back their device memory even when
    // the colour pass below is skipped.
    uploadPhotos(engine);
    // Loaded again, because the mutex was released in between and the list may have changed.
    const ImageList* list = imageListState().list.load();
    if (view.channel != kChannelImageNumber || !imageListUsable(list) || !engine.cameraTable || !engine.imageResidency)
        return;
    PhotoPassParams p{view, static_cast<const ImageCamera*>(engine.cameraTable),
                      static_cast<const uint32_t*>(engine.imageResidency), engine.grid32.cameraCount,
                      engine.grid32.imageLimit};
    const uint32_t eyes = (view.viewFlags & kViewStereo) ? 2 : 1;
    bool ok = true;
#ifdef KXR_HAVE_CUDA
    // Chosen at run time: a build with CUDA can still run on the simulated device, which needs the
    // host version of the pass.
    if (!dynamic_cast<plat::gpu::SimulatedGpu*>(&gpu()))
        ok = kxr_gpu::launchPhotoColourPass(p, pixels, colour, depth, eyes);
    else
#endif
        ok = kxr_sim::launchPhotoColourPass(p, pixels, colour, depth, eyes);
    if (!ok)
        logPrintf("  **** Pending error after the photo pass %d (%s)\n", gpu().lastError(),
                  gpu().errorText(gpu().lastError()));
}

}  // namespace kxr
