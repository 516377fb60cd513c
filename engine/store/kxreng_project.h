// The loaded project: its channel, the block loader, its state and counts, and the
// services on it (view fit, search around a point, spacing and density).
#pragma once

#include <cstdint>

#include "engine/base/kxr_api.h"
#include "engine/base/view_record.h"
#include "engine/base/class_mask.h"
#include "engine/base/point_types.h"

// Shows another channel of the loaded project: returns once the channel job has
// started; its progress is reported as "Set Channel". Group channels (23, 27, 31,
// 44, 45) always load every class, whatever the mask.
KXR_EXTERN_C KXR_API void kxrSetProjectChannel(int channel, kxr::ClassificationMask256* mask);
// Pauses (false) or resumes (true) the block loader.
KXR_EXTERN_C KXR_API void kxrSetBlockLoaderEnable(bool enable);
// Bytes per point reserved for channel values when memory is divided among blocks
// (default 4); applies at the next project load.
KXR_EXTERN_C KXR_API void kxrSetMaxChannelWidth(int width);
KXR_EXTERN_C KXR_API int kxrGetMaxChannelWidth();
// True while a project is loaded and no calculation or worker hold is in the way.
KXR_EXTERN_C KXR_API bool kxrIsProjectLoaded();
// The project's path (owned by the engine), its point counts (all, loaded, shown)
// and block counts; every output may be null. Returns kxrIsProjectLoaded.
KXR_EXTERN_C KXR_API bool kxrGetProjectInfo(const wchar_t** projectPath, uint64_t* totalPoints,
                                            uint64_t* loadedPoints, uint64_t* visiblePoints, uint32_t* blockCount,
                                            uint32_t* loadedBlocks, uint32_t* visibleBlocks);
// The loaded project's blocks as the block loader rated them at its last pass over
// the views the host has drawn: the blocks some view sees (inView) and how many of
// those are drawn (drawnInView: on the device in GPU mode, in memory in CPU mode),
// of which the loader left out those whose files could not be read (unreadable)
// and those larger than a segment of the device pool (oversized); and the memory
// the blocks are held in, in MB (the device pool in GPU mode, the CPU memory limit
// in CPU mode); and the blocks the loader is reading at this moment (loading). A
// block no view sees is not loaded. Every output may be null; false (outputs
// untouched) without a project.
KXR_EXTERN_C KXR_API bool kxrGetBlockLoaderState(uint32_t* inView, uint32_t* drawnInView, uint32_t* unreadable,
                                                 uint32_t* oversized, uint64_t* memoryMB, uint32_t* loading);

// Places the camera (and, in a parallel view, the zoom) so that the whole project
// fits the frame; only the camera and zoom of the view change.
KXR_EXTERN_C KXR_API void kxrFitView(ProjectionImageData* view);
// The stored points within radius of centre (world units) in the loaded blocks:
// world coordinates into out and, when values is not null, the first 32-bit word of
// each point's current channel value. out and values need room for maxPoints
// entries; returns how many were written (at most maxPoints). The order of the
// points is not fixed. planeNormal is kept for the group search.
KXR_EXTERN_C KXR_API uint32_t kxrSearchProject(Point3Dd* out, uint32_t* values, uint32_t maxPoints,
                                               Point3Dd* centre, float radius, Point3Dd* planeNormal,
                                               ProjectionImageData* view);
// The loaded project's point spacing (1.0 without a project): the estimate made as
// its tree was loaded.
KXR_EXTERN_C KXR_API double kxrGetVolume(int i);
// Points per square world unit in the project tree's typical cells, those of
// kSpacingCellPoints points whose size the spacing measures (1.0 without a project;
// 0 when the statistics hold no such cells).
KXR_EXTERN_C KXR_API double kxrGetPointDensityStatistics(int i);
