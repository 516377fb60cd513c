// Stand-ins for what the conversion calls in parts of the store still to come:
// the derived channel generators and the Create Channel job, the normal correction
// along trajectories, and the loading of a converted project into the block
// streamer and loader. Each stand-in that cannot do its work reports failure, so a
// conversion that needs it ends with an error rather than a store that lacks it.
#pragma once

#include <cstdint>

#include "engine/store/class_mask.h"
#include "engine/store/point_channel.h"

namespace kxr {

class OctGrid;

// One derived channel (density, surface, ...) of one block tree; null when it
// cannot be computed. Until the generators arrive: null for every id, with the log
// line "No generator for channel <name>".
PointChannelPtr computeDerivedChannel(OctGrid* tree, uint32_t blockIndex, uint32_t channelId, float radius,
                                      float secondRadius);

// Starts the job that builds a project-level channel on the com tree; 1 when it
// runs (it ends its own progress level). Until the job arrives: 0, with the log
// line "No project channel job for channel <name>".
int startCreateChannelJob(const wchar_t* projectPath, uint32_t channelId, const ClassificationMask256* classMask);

// Turns the block's computed normals toward the trajectory positions of their
// time stamps; false when it did not (the normals are then written as computed).
bool correctNormalsToTrajectory(OctGrid& block, PointChannel& normals, const PointChannel& timestamps);

// Starts the block streamer and loader on the loaded com tree (command 11 on the
// render workers); returns when every worker is idle.
void loadProjectBlocks();

}  // namespace kxr
