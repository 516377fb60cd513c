// Octree blocks (oct grids) and point search in them.
//
// A host turns its own array of points into an oct grid without a project, asks
// it for its lists and neighbourhoods, fits a view to it and renders it through a
// user render (kxreng_user_render.h). The grid is an opaque handle; it refers to
// the host's point array, which must stay alive and unchanged until the grid is
// closed.
#pragma once

#include <cstdint>

#include "engine/base/kxr_api.h"
#include "engine/base/view_record.h"
#include "engine/store/oct_records.h"
#include "engine/base/point_types.h"

// Called by user renders for each visible point: the host's point index and its
// depth. The result is not used.
typedef unsigned int (*KxrOctGridColorFunction)(unsigned int pointIndex, float depth);
// Called by kxrSearchOctGridHandle for each point of a list whose neighbourhood
// was reached: the point's position in tree order, the radius, the eight
// neighbour cells, the order index (tree position -> host index) and the host's
// pointer. The results are summed.
typedef unsigned int (*KxrOctGridSearchCallback)(unsigned int index, unsigned int radius,
                                                 GridC32Handle* neighbours, unsigned int* order, void* user);

// Builds a grid of summary->count points with 2^log2Threads threads (at most 64:
// every log2Threads of 6 or more gives 64). Null when a point lies outside the
// grid or the count does not fit 32 bits.
KXR_EXTERN_C KXR_API void* kxrCreateOctGrid(Point3Di* points, PointCloudSummary* summary, unsigned int densityClass,
                                            unsigned int log2Threads);
// Destroys the grid (not the host's points); null does nothing.
KXR_EXTERN_C KXR_API void kxrCloseOctGrid(void* grid);
// The function the next user render of the grid reports its points to.
KXR_EXTERN_C KXR_API void kxrAttachColorFunction(void* grid, KxrOctGridColorFunction function);
// Places the view's camera so that the grid fits the frame.
KXR_EXTERN_C KXR_API void kxrFitOctGrid(ProjectionImageData* view, void* grid);
// The list count, the list handle array and the order index (owned by the grid);
// null outputs are skipped.
KXR_EXTERN_C KXR_API void kxrGetOctGridInfo(unsigned int* listCount, GridC32Handle** lists,
                                            unsigned int** order, void* grid);
// radius <= 0: whether a grid point has exactly these coordinates (the count of
// its leaf cell); radius > 0: the eight neighbour cells at the radius' level
// (their total count). out receives eight handles, zeroed when nothing was found
// (result 0).
KXR_EXTERN_C KXR_API unsigned int kxrSearchOctGridSingle(GridC32Handle* out, Point3Di* point, int radius,
                                                         void* grid);
// Seeks the neighbourhood of every point of the list and hands each reached one
// to the callback; the sum of its results.
KXR_EXTERN_C KXR_API uint64_t kxrSearchOctGridHandle(void* user, KxrOctGridSearchCallback callback, int radius,
                                                     GridC32Handle* list, void* grid);
