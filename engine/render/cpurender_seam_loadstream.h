// Stand-in for what the block streamer needs of the CPU renderer until it arrives:
// the renderer's per-block record that a block gets when it is loaded in CPU mode.
#pragma once

namespace kxr {

class OctGrid;

// Prepares a block loaded in CPU mode for drawing (its list handles).
void attachCpuBlockRecord(OctGrid& block);

}  // namespace kxr
