// Node values of a channel: one representative value per octree node, which the
// renderer shows for cells that are not loaded. The Create Channel job hands every
// loaded block to a createChannelWorker of its own (several at a time), which
// computes a value for each node of the block's lists from its points (leaves) or
// children (inner nodes), then merges them, weighted by point counts, into the
// project tree's node values, the blocks in their order.
//
// Intermediate values are 24-byte slots; channel values are copied in at their
// node width, so only channels whose node values take at most 24 bytes have them.
// Node values take the form the renderer draws: a high quality splat (51) is the
// 16-byte record its blocks are drawn from (channel 50's layout, merged by 50's
// rule), not its 224-byte stored record.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/store/oct_records.h"
#include "engine/store/point_channel.h"

namespace kxr {

class OctGrid;

constexpr uint32_t kNodeSlotBytes = 24;
using NodeSlot = uint8_t[kNodeSlotBytes];

// True when node values of the channel can be computed here: ids whose node values
// fit a slot. 16 "Surface" and 21 "Surfel" are estimated by voting (node_estimation.h).
bool nodeValuesSupported(uint32_t id);
// The bytes of one node value of the channel (drawnValueWidth): the width of the
// job's output channels, and of the block values the job hands over.
uint32_t nodeValueWidth(uint32_t id);

// Project node values being built: the values and, per node, how many points the
// blocks merged so far contributed (the weight of the value already there).
struct NodeValueOutput {
    PointChannel* channel = nullptr;
    std::vector<uint64_t> merged;  // one count per value of channel

    explicit NodeValueOutput(PointChannel* values);
};

// The order in which the blocks of a Create Channel job merge into the project's
// node values: a merge weighs the value already there, so the values come out the
// same only when the blocks merge in one order. Block n merges once blocks 0 to
// n - 1 have.
class MergeTurns {
public:
    // Waits until block n's turn has come.
    void waitFor(uint32_t n) const;
    // Ends block n's turn: block n + 1 may merge.
    void pass(uint32_t n);

private:
    std::atomic<uint32_t> next_{0};
};

// One block's work, created by the job and freed by the worker.
struct CreateChannelTask {
    MergeTurns* turns = nullptr;
    uint32_t turn = 0;                     // this block's place in the merge order
    int threads = 1;                       // threads the block's node values and merge take
    NodeValueOutput* output = nullptr;     // project node values of the classes in the mask (or all)
    NodeValueOutput* companion = nullptr;  // those of the other classes; null without a class mask
    OctGrid* projectTree = nullptr;
    OctGrid* block = nullptr;              // source channel in slot 0, classes in slot 2; owned
};

// Thread body: computes the block's node values, merges them into the project's
// in its turn, destroys the block and frees the task. Several run side by side,
// one block each. Returns 0.
int createChannelWorker(CreateChannelTask* task);

// The block's node values (on `threads` threads), in a channel of the output's id
// and width indexed by the block's nodes; null without memory or output.
PointChannelPtr blockNodeValues(const NodeValueOutput& output, const OctGrid& block, int threads);
// Merges a block's node values (from blockNodeValues) into output, its subtrees on
// `threads` threads side by side; the values are those of one thread. It is
// mergeBlockOwnNodes, then mergeBlockSharedNodes.
void mergeBlockNodeValues(NodeValueOutput& output, const PointChannel& nodeChannel, const OctGrid& projectTree,
                          const OctGrid& block, int threads = 1);
// The part of that merge into the project cells that hold the block's points alone,
// and the cells below them: no other block's merge writes or reads those nodes, so
// it may run at any time, beside the other blocks' merges.
void mergeBlockOwnNodes(NodeValueOutput& output, const PointChannel& nodeChannel, const OctGrid& projectTree,
                        const OctGrid& block, int threads = 1);
// The rest: the cells whose points other blocks share, weighed from the values
// there before; after the block's own nodes, and in the block's turn.
void mergeBlockSharedNodes(NodeValueOutput& output, const PointChannel& nodeChannel, const OctGrid& projectTree,
                           const OctGrid& block);
// Both, on the list worker pool's threads.
void computeBlockNodeValues(NodeValueOutput& output, const OctGrid& projectTree, const OctGrid& block);

// The value of cell (count N) from its children, also stored in nodeChannel at the
// cell's node index. Children whose value is empty are dropped; their points do
// not weigh.
void computeNodeValue(NodeSlot out, PointChannel& nodeChannel, const OctGrid& block, const GridC32Handle& cell);

// Merges the block cell's node values into the output's value of project cell P
// and its descendants: the children's values weighted by their point counts (the
// points of children without a value spread over those with one) and the value
// already there by the points merged into it before.
void mergeBlockIntoProjectTree(NodeValueOutput& output, const PointChannel& nodeChannel, const GridC32Handle& projectCell,
                               const GridC32Handle& blockCell, const OctGrid& projectTree, const OctGrid& block);

// One value merged from n values: 24-byte slots with weights, or values packed at
// the node width without (every value then weighs 1/n). The rule depends on
// the channel id (means, masks, the most frequent group, directions, voted
// surfaces and surfels ...). block gives the point spacing surfels are sized by
// (none: surfels merge into the empty value).
void mergeChannelValues(NodeSlot out, const uint8_t* values, const float* weights, uint32_t n, uint32_t id,
                        const OctGrid* block = nullptr);

}  // namespace kxr
