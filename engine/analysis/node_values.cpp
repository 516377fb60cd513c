#include "engine/analysis/node_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/analysis/node_estimation.h"
#include "engine/base/engine_helpers.h"
#include "engine/base/engine_state.h"
#include "engine/base/parallel_for.h"
#include "engine/store/channel_octree.h"
#include "engine/store/list_worker_pool.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/splat_records.h"

namespace kxr {
namespace {

template <typename T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Packed direction of channels 9 and 29: elevation code in bits 17-31, azimuth code
// in bits 2-16.
void addDirection(double sums[2], uint32_t packed) {
    const double elevation = double(packed >> 17) * 9.587672516830327e-5 - 1.5707963267948966;
    const double azimuth = double((packed >> 2) & 0x7FFF) * 0.00019175345033660654;
    sums[0] += std::cos(elevation) * std::sin(azimuth);
    sums[1] += std::cos(elevation) * std::cos(azimuth);
}

uint32_t packDirection(const double sums[2], uint32_t used) {
    const double u = used ? double(used) : 1.0;
    float azimuth, elevation;
    normalToAngles(&azimuth, &elevation, float(sums[1] / u), float(sums[0] / u));
    const uint32_t e = uint32_t(int32_t(double(elevation) * 10430.060040584269 + 16383.5));
    const uint32_t a = uint32_t(int32_t(double(azimuth) * 5215.030020292134)) & 0x7FFF;
    return ((e << 15) | a) << 2;
}

// The most frequent value, in order of first appearance; a 0 always starts an
// entry of its own.
uint32_t mostFrequent(const std::vector<uint32_t>& used) {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    for (uint32_t v : used) {
        auto same = v == 0 ? entries.end()
                           : std::find_if(entries.begin(), entries.end(), [v](const auto& e) { return e.first == v; });
        if (same == entries.end())
            entries.push_back({v, 1});
        else
            ++same->second;
    }
    uint32_t best = 0, bestCount = 0;
    for (const auto& [value, count] : entries)
        if (count > bestCount) best = value, bestCount = count;
    return best;
}

// Byte means of the channels that average bytes: the first byte and how many.
bool byteRange(uint32_t id, int* first, int* count) {
    switch (id) {
        case 1: case 24: *first = 0, *count = 3; return true;
        case 2: case 28: case 41: *first = 0, *count = 1; return true;
        case 25: case 50: *first = 11, *count = 3; return true;
        case 49: *first = 17, *count = 3; return true;
        default: return false;
    }
}

// The sums of n unweighted values (each weighing 1 / n) that `empty` does not drop,
// of `Parts` numbers each (part(v, k)): the sums of mergeChannelValues' loop, in its
// order, without its calls per value (a leaf's points are most of a channel's node
// values).
template <int Parts, class Empty, class Part>
void sumUnweighted(const uint8_t* values, uint64_t stride, uint32_t n, Empty empty, Part part, uint32_t& used,
                   uint32_t& last, double& weightSum, double sums[3]) {
    const double w = 1.0 / double(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* v = values + i * stride;
        if (empty(v)) continue;
        ++used;
        last = i;
        weightSum += w;
        for (int k = 0; k < Parts; ++k) sums[k] += w * part(v, k);
    }
}

uint8_t roundedByte(double mean) {
    if (mean > 65535.0) return 255;
    return uint8_t(int64_t(mean + 0.5));
}

}  // namespace

uint32_t nodeValueWidth(uint32_t id) { return drawnValueWidth(id); }

bool nodeValuesSupported(uint32_t id) { return nodeValueWidth(id) != 0 && nodeValueWidth(id) <= kNodeSlotBytes; }

void mergeChannelValues(NodeSlot out, const uint8_t* values, const float* weights, uint32_t n, uint32_t id,
                        const OctGrid* block) {
    std::memset(out, 0, kNodeSlotBytes);
    if (id == kChannelSurface) {
        mergeSurfaceValues(out, values, weights, n);
        return;
    }
    if (id == kChannelSurfel) {
        // Surfels are always merged from slots with weights, and need the block's spacing.
        if (block && weights) mergeSurfelValues(out, values, weights, n, *block);
        return;
    }
    const uint64_t stride = weights ? kNodeSlotBytes : nodeValueWidth(id);
    const uint64_t width = std::min<uint64_t>(nodeValueWidth(id), kNodeSlotBytes);
    // A high quality splat's node value is the compressed splat's record.
    if (id == kChannelGaussianSplatHq) id = kChannelGaussianSplatCompressed;
    auto valueAt = [&](uint32_t i) { return values + i * stride; };
    auto weightAt = [&](uint32_t i) { return weights ? double(weights[i]) : 1.0 / double(n); };

    if (id == kChannelClassification || id == kChannelClassMask) {
        uint32_t mask = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (weightAt(i) == 0) continue;
            const uint8_t* v = valueAt(i);
            if (id == kChannelClassification) {
                if (v[0] <= 31) mask |= 1u << v[0];
            } else {
                mask |= load<uint32_t>(v);
            }
        }
        store(out, mask);
        return;
    }

    uint32_t used = 0, last = 0;
    double weightSum = 0, sums[3] = {};
    int64_t minimum = INT64_MAX;
    uint32_t orBits = 0;
    std::vector<uint32_t> groups;
    int first = 0, bytes = 0;
    const bool byteMean = byteRange(id, &first, &bytes);
    bool summed = false;
    const auto byte = [first](const uint8_t* v, int k) { return v[first + k]; };
    if (!weights && (id == 1 || id == 24)) {  // RGB: empty when all three bytes are 0
        sumUnweighted<3>(values, stride, n, [](const uint8_t* v) { return (v[0] | v[1] | v[2]) == 0; }, byte, used,
                         last, weightSum, sums);
        summed = true;
    } else if (!weights && (id == 2 || id == 28)) {  // one byte, empty when 0
        sumUnweighted<1>(values, stride, n, [](const uint8_t* v) { return v[0] == 0; }, byte, used, last, weightSum,
                         sums);
        summed = true;
    } else if (!weights && (id == 5 || id == 17)) {  // 16 bits, empty when 0 or 0xFFFF
        sumUnweighted<1>(
            values, stride, n,
            [](const uint8_t* v) {
                const uint16_t x = load<uint16_t>(v);
                return x == 0 || x == 0xFFFF;
            },
            [](const uint8_t* v, int) { return load<uint16_t>(v); }, used, last, weightSum, sums);
        summed = true;
    }
    for (uint32_t i = 0; !summed && i < n; ++i) {
        const double w = weightAt(i);
        const uint8_t* v = valueAt(i);
        if (w == 0 || isEmptyChannelValue(id, v)) continue;
        ++used;
        last = i;
        weightSum += w;
        if (byteMean) {
            for (int k = 0; k < bytes; ++k) sums[k] += w * v[first + k];
            continue;
        }
        switch (id) {
            case 5: case 17: sums[0] += w * load<uint16_t>(v); break;
            case 6: sums[0] += w * load<float>(v); break;
            case 14: sums[0] += w * load<double>(v); break;
            case 9: case 29: addDirection(sums, load<uint32_t>(v)); break;
            case 11: orBits |= load<uint16_t>(v); break;
            case 31: groups.push_back(load<uint32_t>(v)); break;
            case 47:
                sums[0] += w * double(float(load<uint32_t>(v)));
                minimum = std::min<int64_t>(minimum, load<int32_t>(v));
                break;
            default: break;
        }
    }
    if (used == 1) {
        std::memcpy(out, valueAt(last), width);
        return;
    }
    double factor = 1.0;
    if (used == 0 || weightSum == 0) {
        sums[0] = sums[1] = sums[2] = 0;
        minimum = 0;
    } else {
        factor = weights ? 1.0 / weightSum : double(n) / double(used);
    }
    if (byteMean) {
        for (int k = 0; k < bytes; ++k) out[first + k] = roundedByte(sums[k] * factor);
        return;
    }
    switch (id) {
        case 5: case 17: store(out, uint16_t(int64_t(sums[0] * factor + 0.5))); break;
        case 6: store(out, float(sums[0] * factor)); break;
        case 14: store(out, sums[0] * factor); break;
        case 9: case 29: store(out, packDirection(sums, used)); break;
        case 11: store(out, uint16_t(orBits)); break;
        case 31: store(out, mostFrequent(groups)); break;
        case 47: store(out, int32_t(0.25 * sums[0] * factor + 0.75 * double(minimum) + 0.5)); break;
        default: break;
    }
}

void computeNodeValue(NodeSlot out, PointChannel& nodeChannel, const OctGrid& block, const GridC32Handle& cell) {
    const PointChannel* source = block.channels[0];
    GridC32Handle children[8];
    block.getChildrenAny(children, cell);
    NodeSlot slots[8];
    float weights[8] = {};
    uint64_t counts[8] = {}, dropped = 0;
    int kept = 0, keptChild = 0;
    for (int k = 0; k < 8; ++k) {
        std::memset(slots[k], 0, kNodeSlotBytes);
        if (cell.leaf() || children[k].count() == 0) continue;
        const GridC32Handle& child = children[k];
        counts[k] = child.count();
        if (child.leaf() && nodeChannel.id == kChannelSurface) {
            leafSurfaceValue(slots[k], block, child);
        } else if (child.leaf() && nodeChannel.id == kChannelSurfel) {
            leafSurfelValue(slots[k], block, child);
        } else if (child.leaf()) {
            const uint64_t firstPoint = child.firstPoint();
            if (source && firstPoint + counts[k] <= source->count)
                mergeChannelValues(slots[k], source->value(firstPoint), nullptr, uint32_t(counts[k]), source->id);
        } else {
            computeNodeValue(slots[k], nodeChannel, block, child);
        }
        if (isEmptyChannelValue(nodeChannel.id, slots[k])) {
            dropped += counts[k];
            counts[k] = 0;
        } else {
            ++kept;
            keptChild = k;
        }
    }
    if (kept == 1) {
        std::memcpy(out, slots[keptChild], kNodeSlotBytes);
    } else {
        // Every child dropped: no weight at all (not 0 / 0).
        const uint64_t weighed = cell.count() > dropped ? cell.count() - dropped : 0;
        for (int k = 0; k < 8; ++k) weights[k] = weighed ? float(double(counts[k]) / double(weighed)) : 0.0f;
        mergeChannelValues(out, &slots[0][0], weights, 8, nodeChannel.id, &block);
    }
    if (!cell.leaf() && cell.node < nodeChannel.count)
        std::memcpy(nodeChannel.value(cell.node), out, std::min<uint64_t>(nodeChannel.width, kNodeSlotBytes));
}

NodeValueOutput::NodeValueOutput(PointChannel* values)
    : channel(values), merged(values ? values->count : 0, 0) {}

namespace {

// A project cell and the block's cell in its place, both inner cells with points.
struct InnerPair {
    GridC32Handle project, block;
};

// The merge of the block's cell into project cell P's value (mergeBlockIntoProjectTree):
// each child that is an inner cell in both trees is merged first by
// descend(project child, block child), then P's value is weighed from its children
// and the value there before.
template <class Descend>
void mergeCell(NodeValueOutput& output, const PointChannel& nodeChannel, const GridC32Handle& projectCell,
               const GridC32Handle& blockCell, const OctGrid& projectTree, const OctGrid& block, Descend&& descend) {
    PointChannel& values = *output.channel;
    const uint64_t width = std::min<uint64_t>(values.width, kNodeSlotBytes);
    NodeSlot slots[9];
    float weights[9] = {};
    uint64_t counts[8] = {};
    // Both cells' children at once: each child on its own would count the children
    // before it again (reading their nodes) for its first point.
    GridC32Handle blockChildren[8], projectChildren[8];
    block.getChildrenAny(blockChildren, blockCell);
    projectTree.getChildrenAny(projectChildren, projectCell);
    for (int k = 0; k < 8; ++k) {
        std::memset(slots[k], 0, kNodeSlotBytes);
        const GridC32Handle& b = blockChildren[k];
        if (b.count() == 0) continue;
        const GridC32Handle& p = projectChildren[k];
        if (p.count() == 0) continue;
        const bool blockInner = !b.leaf(), projectInner = !p.leaf();
        counts[k] = b.count();
        if (!projectInner) {
            if (b.node < nodeChannel.count) std::memcpy(slots[k], nodeChannel.value(b.node), width);
        } else if (blockInner) {
            descend(p, b);
            if (p.node < values.count) std::memcpy(slots[k], values.value(p.node), width);
        }
    }
    uint64_t emptyCount = 0, blockCount = 0;
    int withValue = 0;
    for (int k = 0; k < 8; ++k) {
        blockCount += counts[k];
        if (counts[k] == 0) continue;
        if (isEmptyChannelValue(values.id, slots[k]))
            emptyCount += counts[k];
        else
            ++withValue;
    }
    const bool inside = projectCell.node < values.count;
    if (!inside || blockCount == 0) return;
    // The points merged before weigh the value already there; the total is exact
    // however many blocks (or class subsets of them) share the node.
    const uint64_t before = output.merged[projectCell.node];
    const double total = double(before + blockCount);
    const double spread = withValue ? double(emptyCount) / withValue : 0.0;
    for (int k = 0; k < 8; ++k) {
        const bool weighs = counts[k] != 0 && !isEmptyChannelValue(values.id, slots[k]);
        weights[k] = weighs ? float((double(counts[k]) + spread) / total) : 0.0f;
    }
    std::memcpy(slots[8], values.value(projectCell.node), width);
    std::memset(slots[8] + width, 0, kNodeSlotBytes - width);
    weights[8] = isEmptyChannelValue(values.id, slots[8]) ? 0.0f : float(double(before) / total);
    NodeSlot merged;
    mergeChannelValues(merged, &slots[0][0], weights, 9, values.id, &block);
    std::memcpy(values.value(projectCell.node), merged, width);
    output.merged[projectCell.node] = before + blockCount;
}

// The pairs mergeCell descends into `levels` levels below the given one, in the
// order it meets them.
void innerPairsBelow(const InnerPair& pair, const OctGrid& projectTree, const OctGrid& block, int levels,
                     std::vector<InnerPair>& pairs) {
    GridC32Handle blockChildren[8], projectChildren[8];
    block.getChildrenAny(blockChildren, pair.block);
    projectTree.getChildrenAny(projectChildren, pair.project);
    for (int k = 0; k < 8; ++k) {
        const InnerPair child{projectChildren[k], blockChildren[k]};
        if (child.block.count() == 0 || child.project.count() == 0 || child.block.leaf() || child.project.leaf())
            continue;
        if (levels > 1)
            innerPairsBelow(child, projectTree, block, levels - 1, pairs);
        else
            pairs.push_back(child);
    }
}

// mergeCell of the pair and of the cells below it to `levels` levels down, whose
// own subtrees are merged already.
void mergeAbove(NodeValueOutput& output, const PointChannel& nodeChannel, const InnerPair& pair,
                const OctGrid& projectTree, const OctGrid& block, int levels) {
    mergeCell(output, nodeChannel, pair.project, pair.block, projectTree, block,
              [&](const GridC32Handle& p, const GridC32Handle& b) {
                  if (levels > 1) mergeAbove(output, nodeChannel, {p, b}, projectTree, block, levels - 1);
              });
}

// A block merged on several threads is cut into subtrees at most this many levels
// below its root, and no deeper than it takes to give each thread this many.
constexpr int kMostSubtreeLevels = 16;
constexpr size_t kSubtreesPerThread = 4;

}  // namespace

void mergeBlockIntoProjectTree(NodeValueOutput& output, const PointChannel& nodeChannel, const GridC32Handle& projectCell,
                               const GridC32Handle& blockCell, const OctGrid& projectTree, const OctGrid& block) {
    mergeCell(output, nodeChannel, projectCell, blockCell, projectTree, block,
              [&](const GridC32Handle& p, const GridC32Handle& b) {
                  mergeBlockIntoProjectTree(output, nodeChannel, p, b, projectTree, block);
              });
}

PointChannelPtr blockNodeValues(const NodeValueOutput& output, const OctGrid& block, int threads) {
    if (!output.channel) return nullptr;
    PointChannelPtr nodeChannel = PointChannel::createOfWidth(output.channel->id, output.channel->width,
                                                              uint64_t(block.lastNode) + 5);
    if (!nodeChannel) return nullptr;
    // Each list's nodes are its own. A block has a few dozen to a few hundred lists
    // of very different sizes, so each thread takes the next list when it is done
    // with one, rather than a fixed run of them.
    parallelFor(block.listCount, threads, [&](size_t a) {
        GridC32Handle list;
        block.cellFromList(&list, block.lists[a]);
        NodeSlot slot;
        computeNodeValue(slot, *nodeChannel, block, list);
    });
    return nodeChannel;
}

namespace {

// The block's root cell and the project's cell in its place.
InnerPair rootPair(const OctGrid& projectTree, const OctGrid& block) {
    InnerPair root{{}, block.wholeTreeHandle()};
    projectTree.descendToLevel(&root.project, root.block, root.block.level());
    return root;
}

// Whether the block's points are all the project cell's: then no other block's
// merge writes or reads the cell's node or a node below it (a block merges only
// where its own cell is inner and holds points, and the project cell counts every
// such block's points), so the subtree's values come from this block alone,
// whenever it is merged.
bool blockOwnsCell(const InnerPair& pair) { return pair.project.count() == pair.block.count(); }

// The pair's subtree merged, its subtrees some levels down side by side on
// `threads` threads, then the levels above them.
void mergeSubtree(NodeValueOutput& output, const PointChannel& nodeChannel, const InnerPair& root,
                  const OctGrid& projectTree, const OctGrid& block, int threads) {
    // A project node's value is made from its children's alone (and its own before):
    // subtrees some levels down hold no node of another, so they are merged side by
    // side, then the levels above them. (A block's root is often a large cell whose
    // points fill one corner of it: the levels are taken until each thread has a few
    // subtrees.)
    std::vector<InnerPair> subtrees, deeper;
    int levels = 0;
    while (threads > 1 && levels < kMostSubtreeLevels && subtrees.size() < kSubtreesPerThread * size_t(threads)) {
        deeper.clear();
        innerPairsBelow(root, projectTree, block, levels + 1, deeper);
        if (deeper.empty()) break;
        subtrees.swap(deeper);
        ++levels;
    }
    if (subtrees.size() < 2) {
        mergeBlockIntoProjectTree(output, nodeChannel, root.project, root.block, projectTree, block);
        return;
    }
    parallelFor(subtrees.size(), threads, [&](size_t i) {
        mergeBlockIntoProjectTree(output, nodeChannel, subtrees[i].project, subtrees[i].block, projectTree, block);
    });
    mergeAbove(output, nodeChannel, root, projectTree, block, levels);
}

// The highest pairs at or below pair that the block owns, in the order the merge
// meets them.
void ownedPairs(const InnerPair& pair, const OctGrid& projectTree, const OctGrid& block, std::vector<InnerPair>& out) {
    if (blockOwnsCell(pair)) {
        out.push_back(pair);
        return;
    }
    std::vector<InnerPair> children;
    innerPairsBelow(pair, projectTree, block, 1, children);
    for (const InnerPair& child : children) ownedPairs(child, projectTree, block, out);
}

// mergeCell of the pair and of the cells below it that other blocks share.
void mergeShared(NodeValueOutput& output, const PointChannel& nodeChannel, const InnerPair& pair,
                 const OctGrid& projectTree, const OctGrid& block) {
    mergeCell(output, nodeChannel, pair.project, pair.block, projectTree, block,
              [&](const GridC32Handle& p, const GridC32Handle& b) {
                  if (!blockOwnsCell({p, b})) mergeShared(output, nodeChannel, {p, b}, projectTree, block);
              });
}

}  // namespace

void mergeBlockOwnNodes(NodeValueOutput& output, const PointChannel& nodeChannel, const OctGrid& projectTree,
                        const OctGrid& block, int threads) {
    std::vector<InnerPair> owned;
    ownedPairs(rootPair(projectTree, block), projectTree, block, owned);
    if (threads > 1 && owned.size() >= kSubtreesPerThread * size_t(threads)) {
        parallelFor(owned.size(), threads, [&](size_t i) {
            mergeBlockIntoProjectTree(output, nodeChannel, owned[i].project, owned[i].block, projectTree, block);
        });
        return;
    }
    for (const InnerPair& pair : owned) mergeSubtree(output, nodeChannel, pair, projectTree, block, threads);
}

void mergeBlockSharedNodes(NodeValueOutput& output, const PointChannel& nodeChannel, const OctGrid& projectTree,
                           const OctGrid& block) {
    const InnerPair root = rootPair(projectTree, block);
    if (!blockOwnsCell(root)) mergeShared(output, nodeChannel, root, projectTree, block);
}

void mergeBlockNodeValues(NodeValueOutput& output, const PointChannel& nodeChannel, const OctGrid& projectTree,
                          const OctGrid& block, int threads) {
    mergeBlockOwnNodes(output, nodeChannel, projectTree, block, threads);
    mergeBlockSharedNodes(output, nodeChannel, projectTree, block);
}

void computeBlockNodeValues(NodeValueOutput& output, const OctGrid& projectTree, const OctGrid& block) {
    const int threads = std::clamp(engine().poolThreadCount, 1, ListWorkerPool::kMaxThreads);
    if (PointChannelPtr nodeChannel = blockNodeValues(output, block, threads))
        mergeBlockNodeValues(output, *nodeChannel, projectTree, block, threads);
}

void MergeTurns::waitFor(uint32_t n) const {
    for (uint32_t seen; (seen = next_.load()) != n;) next_.wait(seen);
}

void MergeTurns::pass(uint32_t n) {
    next_.store(n + 1);
    next_.notify_all();
}

int createChannelWorker(CreateChannelTask* task) {
    // The node values are computed side by side with other blocks' and merged in
    // this block's turn: a block's values and the blocks they came from wait for it.
    struct Computed {
        NodeValueOutput* output;
        PointChannelPtr nodes;
        std::unique_ptr<OctGrid> owned;  // a class subset of the block
        const OctGrid* block;
    };
    std::vector<Computed> computed;
    const auto compute = [&](NodeValueOutput& output, const OctGrid& block, std::unique_ptr<OctGrid> owned) {
        if (PointChannelPtr nodes = blockNodeValues(output, block, task->threads))
            computed.push_back({&output, std::move(nodes), std::move(owned), &block});
    };
    std::unique_ptr<OctGrid> block(task->block);
    if (!task->companion) {
        compute(*task->output, *block, nullptr);
    } else {
        std::unique_ptr<OctGrid> subset(block->clone());
        uint64_t kept = block->pointCount;
        if (subset) {
            compactByMask(*subset, nullptr);
            kept = subset->pointCount;
            if (kept > 0) {
                const OctGrid& inMask = *subset;
                compute(*task->output, inMask, std::move(subset));
            }
        }
        if (kept < block->pointCount) {
            if (kept == 0) {
                compute(*task->companion, *block, nullptr);
            } else {
                ClassificationMask256 others = channelEngineState().channelClassMask;
                others.invert();
                if (compactByMask(*block, nullptr, others) && block->pointCount > 0)
                    compute(*task->companion, *block, nullptr);
            }
        }
    }
    // The subtrees no other block reaches are merged at once; the cells other blocks
    // share wait for the block's turn.
    for (const Computed& c : computed)
        mergeBlockOwnNodes(*c.output, *c.nodes, *task->projectTree, *c.block, task->threads);
    task->turns->waitFor(task->turn);
    for (const Computed& c : computed) mergeBlockSharedNodes(*c.output, *c.nodes, *task->projectTree, *c.block);
    task->turns->pass(task->turn);
    computed.clear();
    block.reset();
    delete task;
    return 0;
}

}  // namespace kxr
