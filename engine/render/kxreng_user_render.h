// User renders: a private pool of CPU threads that a host creates to work on its
// own oct grid (kxreng_octree.h), apart from the engine's render workers. A pool
// runs one job at a time over all its threads, the grid's lists interleaved: a
// render that reports each visible point to the grid's colour function, a host
// operation called on every list, or the engine's frame finishing band by band.
// Jobs start asynchronously; kxrWaitUserRender waits for their end. The grid and
// the view must stay alive until then.
#pragma once

#include "engine/base/kxr_api.h"
#include "engine/base/view_record.h"
#include "engine/store/oct_records.h"

// Called on every list of the grid (from all threads of the pool at once).
typedef unsigned int (*KxrUserOperation)(void* grid, GridC32Handle* list, int threadIndex, void* user);
// Called by each thread after its band of a filter job is finished.
typedef void (*KxrUserFilter)(int threadIndex, float pointSpacing, ProjectionImageData* view);

// A pool of count threads (at most 64; 0 makes a pool without threads, whose
// jobs and waits return at once). Null when memory or threads are short.
KXR_EXTERN_C KXR_API void* kxrCreateUserRender(unsigned int count);
// Computes the view's matrices, clears its frame (background colour) and depth
// (1e14) when clear is set, and starts the render of the grid. The colour
// function is the grid's (kxrAttachColorFunction), else one that does nothing.
KXR_EXTERN_C KXR_API void kxrExecuteUserRender(void* pool, void* grid, ProjectionImageData* view, bool clear);
// Starts the operation on every list of the grid.
KXR_EXTERN_C KXR_API void kxrExecuteUserOperation(void* pool, void* grid, KxrUserOperation operation, void* user);
// Starts the frame finishing of the last render's view (the view argument is not
// read); each thread then calls filter, when given, with its copy of the view.
KXR_EXTERN_C KXR_API void kxrExecuteUserFilter(void* pool, ProjectionImageData* view, KxrUserFilter filter);
// Waits until the pool's job has ended.
KXR_EXTERN_C KXR_API void kxrWaitUserRender(void* pool);
// Waits for a running job, ends the threads and frees the pool.
KXR_EXTERN_C KXR_API void kxrCloseUserRender(void* pool);
