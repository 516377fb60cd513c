// The host views that steer the engine's block loading: each view whose record
// went to the engine, until the host closes it.
#pragma once

namespace brsca {

// A view's record went to the engine (kxrSetView).
void noteSteeringView(int viewIndex);
// Tells the engine of each such view that the host has closed since
// (kxrHostViewClosed), so that no block is loaded for a view nobody sees. The
// plug-in's redraw timer runs it.
void forgetClosedViews();

}  // namespace brsca
