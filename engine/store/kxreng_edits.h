// Editing the loaded project through its groups (shown with a group channel: 23,
// 27, 31, 44 or 45), committing the edits into the source files, finding and
// splitting groups, and the kept-point export.
//
// Every export but kxrSetFlagsWithClassification returns 0 (false) at once when no
// project is loaded or its channel is not a group channel.
#pragma once

#include <cstdint>

#include "engine/core/kxr_api.h"
#include "engine/core/view_record.h"
#include "engine/store/class_mask.h"
#include "engine/store/point_edits.h"
#include "engine/store/point_types.h"

// Group select: operation 100 toggles each listed group (selected unless it was),
// any other operation sets the listed groups' state to it. Without entries 101
// clears every selection and any other value selects everything. Returns the new
// state of the first group changed (1 for the operations without entries).
KXR_EXTERN_C KXR_API uint32_t kxrGroupSelect(uint32_t count, kxr::GroupSearchResult* entries, uint32_t operation);
// Stores the visible and snap class masks; with update (and a loaded project)
// also sets every point's state from them: 1 when the points were updated.
KXR_EXTERN_C KXR_API int kxrSetFlagsWithClassification(kxr::ClassificationMask256* visibleMask,
                                                       kxr::ClassificationMask256* snapMask, bool update);
// The selected points (state 1) of snappable classes get the class (and a state
// from the class masks); the class channel files are written at once.
KXR_EXTERN_C KXR_API int kxrClassifySelected(uint32_t newClass);
// The selected points of channel 23 get the image number (channel 40 is written).
KXR_EXTERN_C KXR_API int kxrAssignImageIdSelected(uint32_t imageNumber);
// Write the classification (7), groups (31) or image numbers (40) of the project
// into its fast binary source files. 0 when a source could not be written (the
// error is raised: kxrGetError).
KXR_EXTERN_C KXR_API int kxrCommitClassification();
KXR_EXTERN_C KXR_API int kxrCommitGroup();
KXR_EXTERN_C KXR_API int kxrCommitImageIndex();
// Selected points of snappable classes in the loaded blocks.
KXR_EXTERN_C KXR_API uint32_t kxrGetSelectedPointCnt();
// The selected points become one new group (state normal). 0 when the new id does
// not fit a block's group range (nothing is changed then).
KXR_EXTERN_C KXR_API int kxrMergeSelectedGroups();
// Does no work: true when the project shows a group channel.
KXR_EXTERN_C KXR_API bool kxrSplitGroupByClipping(ProjectionImageData* view, SnapMouse* snap);
