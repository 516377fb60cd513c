// Views: the view record, view matrices, stereo and projection.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/view_record.h"
#include "engine/base/point_types.h"

// Fills a view record with the defaults of a fresh 400 x 400 perspective view.
KXR_EXTERN_C KXR_API void kxrSetDefaultView(ProjectionImageData* view);

// Recomputes every derived field of a view (matrices, centres, depth
// linearisation) from its settings; renders nothing.
KXR_EXTERN_C KXR_API void kxrSetMatrixAndPLD(ProjectionImageData* view);

// Estimates the closest, close and far depths of the loaded project in this view
// and stores them in the view; returns the closest depth, 0 without a project.
KXR_EXTERN_C KXR_API float kxrGetDepthEstimation(ProjectionImageData* view);

// Stereo separation formulas (no lock, no state).
KXR_EXTERN_C KXR_API void kxrGetStaticStereo(float* separation, float* screenRatio, float a, float b, float c, float d);
KXR_EXTERN_C KXR_API void kxrGetAutoStereo2(float* separation, float* screenRatio, float a, float b, float unused,
                                            float c, float d, ProjectionImageData* view);
KXR_EXTERN_C KXR_API void kxrGetAutoStereo(float* separation, float* screenRatio, float* unused, float* smoothed,
                                           float a, float b, float c, float unused2, float d, float e, float f,
                                           float g);

// The rolling front clip (process-wide) and the fixed clip planes of a view.
KXR_EXTERN_C KXR_API void kxrSetRollingFrontClip(float distance);
KXR_EXTERN_C KXR_API float kxrGetRollingFrontClip(ProjectionImageData* view);
KXR_EXTERN_C KXR_API bool kxrIsFixedFrontClipSet(ProjectionImageData* view);
KXR_EXTERN_C KXR_API bool kxrIsFixedRearClipSet(ProjectionImageData* view);
KXR_EXTERN_C KXR_API void kxrClearFixedFrontClip(ProjectionImageData* view);
KXR_EXTERN_C KXR_API void kxrClearFixedRearClip(ProjectionImageData* view);

// Projects a point into a view: 1 when it lies between the clip planes and inside
// the frame (both eyes), else 0 (also for a null point or view). Rows count from the bottom of the frame. Every
// output may be null. Depth and size are written whenever computed; the screen
// positions only for points between the clip planes.
KXR_API int kxrCalculateProjection(int* columnLeft, int* columnRight, int* row, float* depth, float* size,
                                   Point3Dd* world, ProjectionImageData* view);
KXR_API int kxrCalculateProjection(int* columnLeft, int* columnRight, int* row, float* depth, float* size,
                                   Point3Di* grid, ProjectionImageData* view);
// Double-precision form; writes its outputs only when it returns 1.
KXR_API int kxrCalculateProjection(double* columnLeft, double* columnRight, double* row, double* depth,
                                   double* size, glm::detail::tvec3<double>* world, ProjectionImageData* view);

// World point of a screen position (x column, y row from the bottom, z depth).
// 1 (0 only for a null argument).
KXR_API int kxrCalculateInverseProjection(glm::detail::tvec3<double>* world, glm::detail::tvec3<double>* screen,
                                          ProjectionImageData* view);
// World point under the request's x and y (y from the top) at its depth (0.1 %
// into the depth range when its state is 0); sets state 2 and returns 1, or
// returns 0 when the point cannot be unprojected into the view.
KXR_API int kxrCalculateInverseProjection(ProjectionImageData* view, SnapMouse* snap);
