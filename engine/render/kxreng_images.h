// The photo image list: attaching a mission's image list, enabling and detaching
// it, the photo memory, and the cameras' descriptions and corrections.
//
// Camera numbers index the mission's cameras; an export handed a number at or
// above the camera count fails (0, false or nothing done).
#pragma once

#include <cstdint>

#include "engine/base/kxr_api.h"
#include "engine/base/point_types.h"

// A camera's lens: [0] reserved; [1] R0 (zero-radius model, above 1) or A7
// (function model); [2] A3; [3] A5; [4] P1; [5] P2.
struct LensCorrection {
    double k[6];
    double& operator[](int i) { return k[i]; }
    double operator[](int i) const { return k[i]; }
};
static_assert(sizeof(LensCorrection) == 48);

// Reads the mission file (skipped when the path has at most one character) and
// the image list, and attaches them in place of the current list. Returns the
// number of cameras; 0 when the mission does not read (the previous list then
// stays attached) or the attach timed out.
KXR_EXTERN_C KXR_API int kxrAttachImageList(const wchar_t* missionPath, const wchar_t* imageListPath);
// Marks an attached list's cameras as present on the device again. 1 with a list.
KXR_EXTERN_C KXR_API int kxrReAttachImageList();
KXR_EXTERN_C KXR_API void kxrDetachImageList();
KXR_EXTERN_C KXR_API void kxrEnableImageList(bool enable);
KXR_EXTERN_C KXR_API bool kxrIsImageListAttached();
// The number of photos kept at once (limit); with count, the list positions of the
// photos on the device whose view score exceeds 0.1 (at most capacity of them).
KXR_EXTERN_C KXR_API bool kxrGetImageLimit(int* limit, int* count, int* indices, int capacity, Point3Dd* unused);
// The image memory budget in MB (used from the next list read and splat frame).
KXR_EXTERN_C KXR_API void kxrSetImageMem(unsigned megabytes);
// Drops the photos in memory; with keepEnabled those of enabled cameras stay.
KXR_EXTERN_C KXR_API void kxrFlushImageMemory(bool keepEnabled);
KXR_EXTERN_C KXR_API wchar_t* kxrGetCameraDescription(wchar_t* out, int size, int camera);
KXR_EXTERN_C KXR_API void kxrSetCameraEnable(unsigned camera, bool enable);
KXR_EXTERN_C KXR_API int kxrAdjustCameraCorrection(unsigned camera, glm::detail::tvec3<double>* positionDelta,
                                                   glm::detail::tvec3<float>* principalDelta,
                                                   glm::detail::tvec3<float>* attitudeDelta);
KXR_EXTERN_C KXR_API int kxrGetCameraCorrections(glm::detail::tvec3<double>* positionDelta,
                                                 glm::detail::tvec3<float>* principal,
                                                 glm::detail::tvec3<float>* principalDelta,
                                                 glm::detail::tvec3<float>* attitudeCorrections,
                                                 glm::detail::tvec3<float>* attitudeDelta, LensCorrection* lens,
                                                 int camera);
KXR_EXTERN_C KXR_API int kxrSetCameraCorrections(unsigned camera, glm::detail::tvec3<float>* principal,
                                                 glm::detail::tvec3<float>* principalDelta,
                                                 glm::detail::tvec3<float>* attitudeCorrections,
                                                 glm::detail::tvec3<float>* attitudeDelta, LensCorrection* lens);
// Folds the camera's deltas into its corrections and rewrites its calibration file.
KXR_EXTERN_C KXR_API int kxrSaveCamera(unsigned camera);
