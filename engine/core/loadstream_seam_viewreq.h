// MERGE SEAM (viewreq -> loadstream): the project exports the stand-in host calls
// to show a project, declared here until project loading and the view fit arrive.
// The lead removes this file and its .cpp at merge (the real declarations come
// with the loader's and the view fit's family headers).
#pragma once

#include "engine/core/kxr_api.h"
#include "engine/core/view_record.h"
#include "engine/store/class_mask.h"

namespace kxr {
// True while the project exports below are this seam (they only raise an error):
// the tests that need a loaded project skip. Removed with the seam.
inline constexpr bool kProjectLoaderIsSeam = true;
}  // namespace kxr

// Sets the displayed channel; its progress is reported through the progress exports.
KXR_EXTERN_C KXR_API void kxrSetProjectChannel(int channel, kxr::ClassificationMask256* mask);
// Places the camera (and a parallel view's zoom) so that the whole project fits.
KXR_EXTERN_C KXR_API void kxrFitView(ProjectionImageData* view);
