// Stand-in for what a finished conversion calls in a part of the store still to
// come: the loading of the converted project into the block streamer and loader.
#pragma once

namespace kxr {

// Starts the block streamer and loader on the loaded com tree (command 11 on the
// render workers); returns when every worker is idle. False (with a message) when
// the project's blocks could not be loaded.
bool loadProjectBlocks();

}  // namespace kxr
