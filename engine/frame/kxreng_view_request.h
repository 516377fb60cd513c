// View requests: rendering a view into its page, the page locks with which the
// host reads a finished frame, the multi-window layout and the small view
// settings (active view, colour tables, depth offsets, visibility by callback).
//
// kxrSetViewAsync leaves the block streamer locked (CPU mode) until the wait; the wait,
// a refused wait and any later view request end a pending render and release those
// locks. The view requests apply the project's spacing (applyProjectSpacing) and set
// the matrices through setProjectMatrixAndPld (engine/store/project_view.h): the view
// maths of engine/base know no project.
#pragma once

#include <cstdint>

#include "engine/base/kxr_api.h"
#include "engine/base/view_record.h"

// Lays out the pages of up to 8 views over the frame buffer and depth map, in order.
KXR_EXTERN_C KXR_API void kxrSetMultiWindow(int count, ProjectionImageData** views);
// Renders the view into its page and returns with the page's primary lock taken:
// 1 rendered, 0 refused (rendered = 0).
KXR_EXTERN_C KXR_API int kxrSetView(ProjectionImageData* view);
// Starts the render of a view: 1 posted, 0 refused. Finish it with kxrSetViewWaitIdle.
KXR_EXTERN_C KXR_API int kxrSetViewAsync(ProjectionImageData* view);
// Waits for the render that kxrSetViewAsync started: 1 done, 0 refused.
KXR_EXTERN_C KXR_API int kxrSetViewWaitIdle(ProjectionImageData* view);
// Non-zero when a redraw would show new content.
KXR_EXTERN_C KXR_API int kxrUpdateRequested();
KXR_EXTERN_C KXR_API void kxrSetMouseMove();
// The page locks; page indexes outside 0..7 are ignored.
KXR_EXTERN_C KXR_API void kxrReleasePageLockPri(int page);
KXR_EXTERN_C KXR_API void kxrReleasePageLockSec(int page);
KXR_EXTERN_C KXR_API void kxrLockPageSec(int page);
// The host closed its view of this number (0..7, viewFlags bits 6-8): the views it
// handed over steer block loading no more, until it hands over one of that number
// again.
KXR_EXTERN_C KXR_API void kxrHostViewClosed(int viewNumber);
// -1: every rendered view steers block loading; else only this page.
KXR_EXTERN_C KXR_API void kxrSetActiveViewId(int page);
KXR_EXTERN_C KXR_API int kxrGetActiveViewId();
// The 256 symbology colours.
KXR_API void kxrSetColorTable(uint32_t* colors);
// The class colours (built-in ones for null) and the class-to-colour index table.
KXR_API void kxrSetColorTable(uint32_t* classColors, uint32_t* colorIndex);
KXR_EXTERN_C KXR_API void kxrSetDepthOffset(double offset, int page);
// Host-memory projects: ORs callback(bit, point) << bit into each point's
// visibility byte. False (and no call) for any other project.
typedef int (*KxrVisibilityCallback)(int bit, int64_t index);
KXR_EXTERN_C KXR_API bool kxrSetVisibilityByFunc(KxrVisibilityCallback callback);
KXR_EXTERN_C KXR_API void kxrSetProfilerState(bool on);
// Does nothing.
KXR_EXTERN_C KXR_API void kxrProcessImage(ProjectionImageData* view);
