// The pieces of the session file format that the exports (kxreng_session.h) share
// with their tests.
//
// A page's view is the record it was last rendered with (EngineGlobals::renderedViews,
// copied by the view requests under the API lock and copied out under it before
// anything is written); UpfTable::save writes the file aside, syncs it and renames it
// over the old one.
#pragma once

#include "engine/base/upf_table.h"
#include "engine/base/view_record.h"
#include "engine/base/class_mask.h"

namespace kxr {

inline constexpr const wchar_t* kSessionHeader = L"[Lumivex Session File]";
// Characters of a path or folder value (without the terminator).
inline constexpr int kSessionTextChars = 1024;
inline constexpr int kSessionMaxViews = 2;
inline constexpr int kSessionMaxScanners = 10;

// Mask m (1 or 2): "MASK<m> Width" with the word count, then "MASK<10m+i> mask"
// for each word below it (at most 8), as signed decimals. 1 stored, 0 not.
int saveSessionMask(UpfTable& table, int m, const ClassificationMask256& mask);
// Reads mask m over a mask the caller has reset; a count is bounded to 8 words,
// and words or counts that are absent or not numbers leave the mask as it was.
void loadSessionMask(ClassificationMask256& mask, const UpfTable& table, int m);

// The limiting pass of a loaded view: every stored setting into its range (a
// value below, or not a number, takes the lower bound; above, the upper one).
void clampSessionView(ProjectionImageData& view);

// Keeps the record a view request was made with as its page's (the caller holds
// the API lock); a saved session stores these.
void rememberRenderedView(const ProjectionImageData& view);

// A channel id as a session keeps it: 0 .. 51 and the data channels from 10000
// as they are, anything else into 0 .. 51.
int32_t limitSessionChannel(int32_t channel);

}  // namespace kxr
