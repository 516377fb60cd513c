// Tavrik views: every host view is drawn through one shared view record (the
// engine's page 0), refilled from the host view at each update; snaps and data
// points are replaced by the point-cloud point under them.
//
// The engine picks in the frame it rendered last. A stereo view gets the engine's
// automatic separation (kStereoAuto), or, when the host gives an eye distance, the
// separation and screen offset that distance makes (kStereoFixed). Dialog callbacks run
// with the mini-app made the host's active one (setDialogCallbackHooks).
#pragma once

#include "engine/base/view_record.h"
#include "platform/tavrik/tavrik.h"

namespace brsca::tv {

// The shared record and its lock (held while rendering and while a pick copies it).
ProjectionImageData& sharedRecord();
// After a failed start the mini-app stays loaded without an engine: what uses the
// engine does nothing then.
bool engineRuns();

void lockRecord();
void unlockRecord();
// Prepares the shared record at engine start and hands it to the engine as page 0.
void setupSharedRecord();

// Fills the record's geometry from a host view (nothing for an index above 7):
// rotation, frame, eye, scales, clip distances, point size.
void fillViewRecord(ProjectionImageData& record, void* view);
// The view-update callback: renders the view (flag non-zero) and draws it; 1.
int onViewUpdate(int flag, void* view);
void renderView(void* view);

// The host's snap filter and input-queue listener.
int snapFilter(int flag, TvPoint3d* point, void* view);
void inputListener(int kind, TvPoint3d* point, void* view);

// The screen cursor: position and travel since the last call (each may be null).
void trackCursor(int* x, int* y, int* dx, int* dy);
void resetCursorTracker();
// VwUpdate of every visible view 0..7.
void redrawVisibleViews();

}  // namespace brsca::tv
