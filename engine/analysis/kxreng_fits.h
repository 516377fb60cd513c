// Plane and pole-axis fits over a caller's points, for snapping. Both work in double
// precision, keep no state between calls and use the caller's array as working
// storage: trimming reorders and compacts it, and on return its first k entries
// (k the result) are the points of the last trimming step.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/point_types.h"

// Fits a plane to the n points, trimming the points farthest from it step by step.
// point: in, the reference point; out, its projection onto the plane. normal: the
// plane's unit normal (either sign). Returns the number of points of the last fit
// (n when n <= 3, 0 for no points). The float is accepted and not used.
KXR_EXTERN_C KXR_API int kxrFitPlane(Point3Dd* point, Point3Dd* normal, Point3Dd* points, unsigned n, float unused);

// Fits the axis of a steep, line-like point set (a pole, a trunk) and searches the
// axis position near the picked point within radius / 4 at which the points'
// squared distances to the axis vary least. point: in, the picked point; out, the
// axis position. axis: the unit axis, the normal of the plane across it. When the
// dominant direction is not steep (|z| < 0.5), point is the centroid and axis that
// direction. Returns the number of points after the last trimming (0 for no
// points). The pointer and the int are accepted and not used.
KXR_EXTERN_C KXR_API int kxrFitCrossPlane(Point3Dd* point, Point3Dd* axis, Point3Dd* points, unsigned* unused,
                                          unsigned n, int unusedMode, float radius);
