// Editing the loaded project through its groups (shown with a group channel: 23,
// 27, 31, 44 or 45), committing the edits into the source files, finding and
// splitting groups, and the kept-point export.
//
// Every export but kxrSetFlagsWithClassification returns 0 (false) at once when no
// project is loaded or its channel is not a group channel.
#pragma once

#include <cstdint>

#include "engine/base/kxr_api.h"
#include "engine/base/view_record.h"
#include "engine/base/class_mask.h"
#include "engine/jobs/point_edits.h"
#include "engine/base/point_types.h"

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
// from the class masks); the class channel files are written at once and noted in
// the store's record as holding edits not committed. 0 when an edit could not be
// written or noted (the error is raised: kxrGetError), or nothing ran.
KXR_EXTERN_C KXR_API int kxrClassifySelected(uint32_t newClass);
// The selected points of channel 23 get the image number (channel 40 is written
// and noted, 0 when it could not be, as kxrClassifySelected).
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

namespace kxr {
struct BlockSlot;
}

// The distinct (block, group) pairs with points within radius of centre (world
// units), at most maxResults; with filterState only groups in that state.
KXR_EXTERN_C KXR_API uint32_t kxrSearchProjectGroups(kxr::GroupSearchResult* results, uint32_t maxResults,
                                                     Point3Dd* centre, float radius, bool filterState, int8_t state);
// Appends, for the first count results, the other loaded blocks that hold the same
// group (a pair already listed is not repeated), up to capacity; returns the new
// count. slots: the streamer's slot array when the caller holds its locks, or null.
KXR_EXTERN_C KXR_API uint32_t kxrFindMatchingBlocks(kxr::GroupSearchResult* results, uint32_t capacity,
                                                    uint32_t count, kxr::BlockSlot* slots);
// Points of a group in one loaded block (whatever their state).
KXR_EXTERN_C KXR_API uint32_t kxrGetGroupCnt(uint32_t id, uint32_t slot);
// Starts splitting group id (the active group): the block loader pauses, the group
// is shown normal and a new target id is reserved. 0 while a split runs or for id 0.
KXR_EXTERN_C KXR_API int32_t kxrSplitStart(uint32_t id, uint32_t ignored);
// During a split: state 1 moves the active group's points within radius of centre
// (and, with a plane normal, on the camera's side of the plane through centre)
// into the target group with state 1; any other state moves target points back
// (with that state). Their world points go to out and, when values is given,
// their group words to values (maxPoints entries each); returns how many.
KXR_EXTERN_C KXR_API uint32_t kxrSearchProjectGroupId(Point3Dd* out, uint32_t* values, uint32_t maxPoints,
                                                      Point3Dd* centre, float radius, Point3Dd* planeNormal,
                                                      uint32_t ignored, uint32_t state, ProjectionImageData* view);
// Moves every remaining point of the active group into the target; returns how many.
KXR_EXTERN_C KXR_API int32_t kxrSplitFill();
// Ends the split: commit keeps the target group (selected) where it has points;
// cancel (or a commit that moved nothing) puts every point back and gives the id back.
KXR_EXTERN_C KXR_API void kxrSplitEnd(bool commit);
KXR_EXTERN_C KXR_API int32_t kxrSplitGetActiveGroupId();
KXR_EXTERN_C KXR_API int32_t kxrSplitGetTgtGroupId();
KXR_EXTERN_C KXR_API int32_t kxrSplitPlane(SnapMouse* ignored);

// The kept-point export: for every block of the loaded LAS project whose surfels
// were computed, its source's records go to a LAS file of the same name in the
// kept-points folder (with the kept count in its header). 1 when every such block
// was written; 0 without a project or when a block could not be read or written.
// The arguments are not used.
KXR_EXTERN_C KXR_API int kxrExportProjectPoints(ProjectionImageData* view, uint32_t flags, const wchar_t* path);
// The folder of the kept-point export (null or empty: "kept" beside the project file).
KXR_EXTERN_C KXR_API void kxrSetKeptPointsFolder(const wchar_t* folder);
