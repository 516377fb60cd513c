// Projection of points into a view and back: the host-side pixel mapping that the
// renderer, picking and the projection exports share.
//
// Columns count from the left, rows from the bottom of the frame. Every pointer
// output may be null; null outputs are skipped.
#pragma once

#include <glm/vec3.hpp>

#include "engine/base/view_record.h"
#include "engine/base/point_types.h"

namespace kxr {

// Projects a grid point. Depth and size (1 / depth in perspective views, the
// zoom in parallel ones) are always written; when the point is not between the
// clip planes (clipFront < depth <= clipFar) the result is 0 and nothing else is
// written. Otherwise both eye columns and the row are written and the result is 1
// when all three fall inside the frame.
int projectGridPoint(float* columnLeft, float* columnRight, float* row, float* depth, float* size,
                     const Point3Di& grid, const ProjectionImageData& view);

// The same for a world point in double precision (the point is first turned into
// grid units with the view's summary); writes its outputs only when it returns 1.
int projectWorldPointD(double* columnLeft, double* columnRight, double* row, double* depth, double* size,
                       const glm::dvec3& world, const ProjectionImageData& view);

// Grid point of a world point with the view's scale and offset, each axis
// truncated and saturated to the 32-bit range.
Point3Di worldToGridPoint(double x, double y, double z, const ProjectionImageData& view);

// World point of a pixel (column, row from the bottom) at a depth along the view
// axis: the inverse of the host-side projection.
Point3Dd screenToWorld(double column, double row, double depth, const ProjectionImageData& view);
// The same in grid units.
Point3Di screenToGrid(double column, double row, double depth, const ProjectionImageData& view);

}  // namespace kxr
