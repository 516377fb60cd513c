// MERGE SEAM (viewreq -> loadstream): see loadstream_seam_viewreq.h. Neither
// export can do its work before the loader arrives: both raise an error.
#include "engine/core/loadstream_seam_viewreq.h"

#include "engine/core/progress.h"

void kxrSetProjectChannel(int, kxr::ClassificationMask256*) {
    kxr::raiseError(L"Setting a project channel is not available in this build");
}

void kxrFitView(ProjectionImageData*) { kxr::raiseError(L"Fitting a view is not available in this build"); }
