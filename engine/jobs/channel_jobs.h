// Channel creation jobs: the per-project level of a channel (one value per node of
// the com tree) built from the blocks' channels by the "Create Channel" thread,
// and the derived channels (Elevation, Density, Mean Vector ...) of one block
// computed on the render workers.
//
// The Create Channel job computes up to eight blocks side by side while the next two
// are read on threads of their own, and MergeTurns (node_values.h) lets them merge into
// the com tree's values in block order, since a merge weighs the value it finds and
// rounds: the values are those of one block after another. A block merges the subtrees
// whose every point is its own at once (mergeBlockOwnNodes); only shared cells wait for
// the turn.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/base/class_mask.h"
#include "engine/store/point_channel.h"

namespace kxr {

class OctGrid;
struct ProjectRecord;
struct WorkerMailbox;

// Starts the Create Channel thread for the current project and returns once every
// render worker is parked for it: 1 started; 0, with a message, when no project is
// loaded, a job runs already or the channel has no node values here (channels
// wider than a node slot). classMask becomes the engine's active class
// mask (normalised: a mask whose counted words are all ones holds every class).
// With a restricted mask, the values of the other classes go to a layer channel.
int startCreateChannelJob(const wchar_t* projectPath, uint32_t channelId, const ClassificationMask256& classMask);

// True while a Create Channel thread runs; waits for its end.
bool createChannelJobRunning();
void waitForCreateChannelJob();
// For tests: while set, a Create Channel job that has started waits with the
// workers held before it reads its first block (an abort still ends it).
extern std::atomic<bool> holdCreateChannelJobForTests;
// For tests: computeDerivedChannel of this channel id throws std::bad_alloc once
// it has made its result, as a computation that runs out of memory does (-1: none).
extern std::atomic<int32_t> failDerivedChannelForTests;
// Interrupts a running Create Channel job and waits for its thread (engine shutdown).
void endCreateChannelJob();

// Parameter block of command 17 (generate channel).
struct ChannelJobParams {
    int32_t channel;
    float radius;
    int32_t success;  // out
    int32_t reserved;
    OctGrid* tree;
};
static_assert(offsetof(ChannelJobParams, radius) == 4);
static_assert(offsetof(ChannelJobParams, success) == 8);
static_assert(offsetof(ChannelJobParams, tree) == 16);

// The worker side of command 17: every worker computes its share of the derived
// channel of the block in the parameters (the CPU generators, or the GPU path).
void channelJob(WorkerMailbox& mailbox);

// One derived channel of a block tree (channel slots 0, 1 and 3 are used and left
// empty), computed on the render workers class by class when the tree carries its
// classes in slot 2 and the active class mask is restricted (the other classes
// with secondRadius). Null, with a message, when the id has no generator, a source
// channel is missing or the workers failed.
// Surfels as Gaussians take the block's stored surfels, or work them out as the
// derived pass makes them when the block has none (not storing them).
PointChannelPtr computeDerivedChannel(OctGrid& tree, uint32_t blockIndex, uint32_t channelId, float radius,
                                      float secondRadius);

// Whether computeDerivedChannel works the channel out from the block's stored
// Density channel (directly, or through the surfels it works out).
bool derivedChannelNeedsDensity(uint32_t channelId);

// New Surface or Surfel values of block blockIndex turned toward the scanner's
// trajectory when the block has timestamps, and then marked unwritten; the values
// of other channels are left as they are.
void turnNormalsToTrajectory(const ProjectRecord& project, uint32_t blockIndex, OctGrid& tree, PointChannel& values);

}  // namespace kxr
