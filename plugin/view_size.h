// Views larger than the engine draws, shared by both host builds.
#pragma once

namespace brsca {

// Pixels the engine's view page holds for one view (3960 x 2160; a stereo view
// needs them for both eyes).
constexpr long long kEngineViewPixels = 3960LL * 2160LL;

// Whether the engine's view page holds a view of this size.
bool viewFitsEngine(int width, int height, bool stereo);

// After the engine refused to render a view: when the view is larger than its
// page, tells the user once per size (not at every redraw); true when it was.
bool tellIfViewTooLarge(int width, int height, bool stereo);

}  // namespace brsca
