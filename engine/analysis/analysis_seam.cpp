#include "engine/analysis/analysis_seam.h"

namespace kxr {

namespace {
// Until the analysis subsystem arrives a generator leaves the list's values as
// they are.
int generateNothing(OctGrid*, int, double) { return 0; }
}  // namespace

void prepareChannelGeneration(OctGrid*, int) {}
bool generateChannelGpu(OctGrid* tree, int, float) { return tree != nullptr; }
void convertSurfelsToGaussians(OctGrid*, double) {}

ChannelGenerator channelGenerator(int channel) {
    switch (channel) {
        case 6: case 16: case 17: case 21: case 24: case 28: case 41: return generateNothing;
        default: return nullptr;
    }
}

}  // namespace kxr
