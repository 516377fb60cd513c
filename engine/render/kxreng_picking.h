// Picking: the stored point under the mouse, and the ground height below the camera.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/view_record.h"

// Finds the stored point under the request's mouse position (x, y from the top)
// in a rendered view. true with state 1 and the point's world position, block,
// index, group and class; state 2 (depth only: true for the splat channels,
// false otherwise) when the depth map has a depth there but no point scores;
// false with state 4 over background, and with state 0 (depth 9e25, hitIndex -1)
// when the pick is refused. While the host still holds the view's page, or an
// asynchronous render is pending, false without touching the request.
KXR_EXTERN_C KXR_API bool kxrFindPoint(ProjectionImageData* view, SnapMouse* mouse);
// The ground height below the view's camera from the points within two world
// units of its vertical: true with world x, y, z = the 95th, 50th and 2nd
// percentile of their heights in the ten units around the camera height.
KXR_EXTERN_C KXR_API bool kxrFindPointBelow(ProjectionImageData* view, SnapMouse* mouse);
// Diagnostic of the GPU search: the workers report the block that holds the
// request's world point (nothing in CPU mode).
KXR_EXTERN_C KXR_API void kxrSingleShot(SnapMouse* mouse);
