// Point editing through groups: selecting groups, classifying the selected points,
// giving them an image number, merging them into a new group, hiding or locking
// classes, and committing the edited channels back into the source point files.
//
// Every edit works on the blocks the block streamer holds: the exports run under
// the API lock, hold the block loader, post a command, and worker 0 does the work
// while it holds every streamer lock; the other workers only pass the stages.
//
// commitChannelToBlocks gathers each source run (blocks of one source file) over the
// file's current values, from the loaded blocks' display channel for groups (so unsaved
// merges and splits are committed), renumbers the edited (high) group ids with one
// project-wide map to new ids above the project's highest, and writes the file through
// writeChannelToFbi (fbi_reader.h). A commit command, like a classification or an
// image number, returns its own result, which worker 0 leaves in its parameter block.
#pragma once

#include <cstdint>

#include "engine/base/class_mask.h"

namespace kxr {

struct BlockStreamer;
class OctGrid;
struct PointChannel;
struct ProjectRecord;
struct WorkerMailbox;

// A group found in a block: the block's slot and the group id.
struct GroupSearchResult {
    uint32_t block;
    uint32_t group;
};

// Values of the streamer's per-block modified mark.
constexpr int32_t kBlockGroupsTouched = 1;
constexpr int32_t kBlockValuesChanged = 2;

// Parameter blocks of the edit commands.
struct GroupSelectParams {
    uint32_t operation;
    uint32_t count;
    uint32_t result;  // out
    uint32_t reserved;
    const GroupSearchResult* entries;
};
struct ClassVisibilityParams {
    uint8_t reset;
    uint8_t reserved[3];
    ClassificationMask256 visible;
    ClassificationMask256 snap;
};
// Command 33: with points, the relabelling of a split (index array and new word).
struct UpdateGroupsParams {
    uint32_t block;
    uint32_t pointCount;
    const uint32_t* indices;
    uint32_t newWord;
};

// The loaded project's display channel is a group channel, as worker 0 published
// it (loadedTreeFacts): any thread may ask.
bool projectShowsGroups();

// The class channel of a loaded block in its slot 2, loaded from the store when
// absent (null when there is none).
PointChannel* blockClassChannel(OctGrid& block, uint32_t blockIndex, bool fill);

// Worker jobs (worker 0, under every streamer lock).
uint32_t selectGroupsJob(BlockStreamer& streamer, uint32_t count, const GroupSearchResult* entries, uint32_t operation);
void setClassVisibilityJob(BlockStreamer& streamer, bool reset);
// The two edits that write channel files: false (with the error raised) when an
// edit could not be written to the store or noted in its record.
bool classifySelectedJob(BlockStreamer& streamer, uint32_t newClass);
bool assignImageIdJob(BlockStreamer& streamer, uint32_t imageNumber);
// Writes channel 7, 31 or 40 of every source run into its source file. False
// (with the error raised) when a run could not be written (or the commit was
// interrupted); only the edits of the runs written stop counting as uncommitted.
bool commitChannelToBlocks(uint32_t channelId);

// The number of blocks from blockIndex on with the same source file (at least 1).
uint32_t sameSourceRun(const ProjectRecord& project, uint32_t blockIndex);

// Worker side of the edit commands 30, 32 to 36, 41 and 42.
void editCommandStep(WorkerMailbox& mailbox, int command);
// The common end of the edit commands, run by every worker: with reload the
// project's channel is set again (worker 0 clears and then sets projectLoaded
// and frameChanged around it); worker 0 releases the streamer's main lock and
// ends the job's progress level.
void reloadStep(WorkerMailbox& mailbox, bool reload);

}  // namespace kxr
