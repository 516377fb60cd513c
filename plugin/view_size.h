// Views larger than the engine draws, shared by both host builds.
//
// A view whose frame (both eyes of a stereo view, a supersampled view at twice its
// size) needs more than the engine's page of 3960 x 2160 pixels is refused by the
// engine, and the user is told once per size.
#pragma once

#include "engine/base/view_record.h"

namespace brsca {

// Pixels of the engine's frame that a view page holds (3960 x 2160).
constexpr long long kEngineViewPixels = 3960LL * 2160LL;

// Pixels of the engine's frame a view record needs: both eyes of a stereo view,
// and a supersampled view (render bit 3) at twice its size.
long long framePixelsNeeded(const ProjectionImageData& view);

// After the engine refused to render a view: when the view needs more of the
// engine's frame than a page holds, tells the user once per size and load of the
// plug-in (not at every redraw); true when it was too large.
bool tellIfViewTooLarge(const ProjectionImageData& view);

}  // namespace brsca
