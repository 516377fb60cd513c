// What the render workers' channel job needs of the point-cloud analysis until
// that subsystem arrives: the preparation of a block and the channel generators.
#pragma once

namespace kxr {

class OctGrid;

// Run by every worker at the start of a channel job (worker 0 fills the block's
// coordinates while the others wait).
void prepareChannelGeneration(OctGrid* tree, int workerIndex);
// GPU path of channels other than 6 and 25; false on any GPU failure.
bool generateChannelGpu(OctGrid* tree, int channel, float radius);
// Channel 25 from the surfel channel.
void convertSurfelsToGaussians(OctGrid* tree, double sizeFactor);

// CPU generator of one list of a block for a channel; result ignored.
using ChannelGenerator = int (*)(OctGrid* tree, int listIndex, double radius);
// The generator of channels 6, 16, 17, 21, 24, 28 and 41; null for any other.
ChannelGenerator channelGenerator(int channel);

}  // namespace kxr
