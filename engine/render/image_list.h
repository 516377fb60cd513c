// The photo image list of a mobile-mapping mission: the mission file (cameras and
// their image folders), one calibration file per camera and the image-list text
// file (position and attitude of every photo), read into one ImageList.
//
// All three files are outside input: counts and indexes are checked, a damaged
// file gets a message, never a crash.
//
// The block loader's image pass (image_pass.cpp) scores and decodes photos on copies of
// the records outside the image-list mutex and hands the pixels over under the mutex
// and GPU context 0. A CPU worker has no cameras to upload: command 40 only marks them
// present. A list attached before the project's tree waits for it, and each load of the
// com tree posts command 40 again for the attached list (attachImageListToTree). Both
// renderers project into a photo with rules::photoSample (kernels/image_rules.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/kxreng_images.h"
#include "engine/base/upf_table.h"
#include "engine/render/camera_geometry.h"

namespace kxr {

struct ImageListCamera {
    float attitudeCorrections[3] = {};  // heading, roll, pitch (degrees)
    float attitudeDelta[3] = {};
    double antennaOffset[3] = {};
    double leverArm[3] = {};
    double positionDelta[3] = {};
    int32_t width = 0;
    int32_t height = 0;
    float principal[3] = {};  // x, y, z (z: focal distance in pixels)
    float principalDelta[3] = {};
    std::vector<std::wstring> folders;
    std::wstring mount;  // "TOP", "BOTTOM", "SIDE" (by substring)
    std::wstring description;
    std::wstring calibrationPath;
    LensCorrection lens{};
    uint8_t enabled = 0;  // no photo of the camera is used until enabled: cameraEnabled, setCameraEnabled
    uint8_t panoramic = 0;
};

// A camera's enabled flag: the host switches it (kxrSetCameraEnable) while the
// image pass of a render worker reads it, so both go through an atomic access.
inline bool cameraEnabled(const ImageListCamera& camera) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(camera.enabled)).load(std::memory_order_relaxed) != 0;
}
inline void setCameraEnabled(ImageListCamera& camera, bool enabled) {
    std::atomic_ref<uint8_t>(camera.enabled).store(enabled ? 1 : 0, std::memory_order_relaxed);
}

struct ImageListImage {
    ImageCamera camera{};       // the record the device receives
    uint8_t* pixels = nullptr;  // width x height x 3 bytes (blue, green, red), owned by the list
    float viewScore = 0;
    double time = 0;
    int32_t brightness = 0;  // percent
    uint32_t listPosition = 0;
    int32_t cameraNumber = 0;
    std::wstring path;
    std::wstring mount;
    double xyz[3] = {};
    double hrp[3] = {};                // heading, roll, pitch as read (degrees)
    Mat3 attitude = Mat3::identity();  // cameraRotation(h, r, p, 2)
    float basePrincipal[3] = {};
    float baseCorrections[3] = {};
    uint8_t inHostMemory = 0;
    uint8_t onGpu = 0;
    uint8_t cameraChanged = 0;
    uint8_t newPixels = 0;  // installed by the image pass, not yet uploaded
    uint8_t dropping = 0;   // being dropped by the image pass
    void* devicePixels = nullptr;
    int64_t number = 0;
    uint8_t panoramic = 0;

    // Composes the camera record from the attitude, the mount and the arguments
    // (principal point and attitude corrections); the lens may be null.
    void setCamera(const double position[3], const float principal[3], const float corrections[3],
                   const LensCorrection* lens);
    // Position = Xyz + attitude x position delta; principal and corrections = base + deltas.
    void applyCorrections(const double positionDelta[3], const float principalDelta[3], const float attitudeDelta[3],
                          const LensCorrection* lens);

    // The photo (JPEG or TIFF) into the pixel buffer, oriented by the mount and
    // brightened. 1 loaded, 0 not (a missing file quietly; a damaged one with a message).
    int loadPixels();
    // Replaces the pixel buffer with width x height x 3 bytes from rows of
    // sourceWidth x sourceHeight pixels (stride bytes apart): a photo of another
    // size gives its overlap, the rest black. False when memory is short.
    bool storePixels(const uint8_t* rows, size_t stride, int sourceWidth, int sourceHeight);
    void freePixels();
};

// Sets the image's Xyz, base principal and base corrections, then applies zero deltas.
void rederiveImage(ImageListImage& image, const double position[3], const float principal[3],
                   const float corrections[3], const LensCorrection* lens);

struct ImageList {
    std::wstring missionPath;
    std::wstring imageListPath;
    UpfTable mission;
    std::vector<ImageListImage> images;
    std::vector<ImageListCamera> cameras;
    uint8_t enabled = 0;
    uint8_t camerasOnGpu = 0;
    int32_t imageLimit = -1;  // photos to keep, from the read (-1: no image, the engine's stays)

    ImageList() = default;
    ImageList(const ImageList&) = delete;
    ImageList& operator=(const ImageList&) = delete;
    ~ImageList();

    // The mission file and every camera's calibration. False when the mission
    // file has neither header (or its counts are out of range).
    bool readMission(const wchar_t* path);
    // The image-list file. False with "Error in file op when reading file ..."
    // when it cannot be read. Sets imageLimit from the image budget.
    bool readImageList(const wchar_t* path);
    // Hands the image numbers to the engine's image-number table and frees everything.
    void destroy();
};

// Photos kept at once for a budget in GB and photos of width x height: at most
// 500; 0 for a zero size.
int32_t imageLimitFor(double budgetGb, int32_t width, int32_t height);

// The folder value of a mission resolved against the mission file's folder.
std::wstring resolveImageFolder(const std::wstring& missionPath, const std::wstring& value);

// The camera workflow (under the image-list mutex). Camera numbers are checked:
// an unknown camera changes nothing (false).
bool adjustCamera(ImageList& list, uint32_t camera, const double positionDelta[3], const float principalDelta[3],
                  const float attitudeDelta[3]);
bool applyCameraCorrections(ImageList& list, uint32_t camera, const double* positionDelta, const float* principal,
                            const float* principalDelta, const float* corrections, const float* attitudeDelta,
                            const LensCorrection* lens);
// Folds the deltas into the corrections, re-derives the camera's photos and
// rewrites its calibration file; false when the file cannot be loaded or saved.
bool writeCalibration(ImageList& list, uint32_t camera);

// The engine's image-number table: the image numbers of the last detached list.
std::vector<uint64_t>& imageNumberTable();

}  // namespace kxr
