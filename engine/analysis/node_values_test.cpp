#include "engine/analysis/node_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_channel.h"

namespace kxr {
namespace {

// n values of a channel packed at their width, or as 24-byte slots.
template <typename T>
std::vector<uint8_t> packed(const std::vector<T>& values, size_t stride) {
    std::vector<uint8_t> out(values.size() * stride, 0);
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(out.data() + i * stride, &values[i], std::min(sizeof(T), stride));
    return out;
}

template <typename T>
T mergedAs(uint32_t id, const std::vector<T>& values, const std::vector<float>& weights = {}) {
    NodeSlot out;
    const size_t stride = weights.empty() ? nodeValueWidth(id) : kNodeSlotBytes;
    const auto bytes = packed(values, stride);
    mergeChannelValues(out, bytes.data(), weights.empty() ? nullptr : weights.data(), uint32_t(values.size()), id);
    T v;
    std::memcpy(&v, out, sizeof v);
    return v;
}

}  // namespace

TEST(MergeChannelValues, RulesByChannelKind) {
    EXPECT_EQ(mergedAs<uint8_t>(kChannelClassification, {3, 3, 40}), 0x8);  // class 40 lies outside the mask word
    EXPECT_EQ(mergedAs<uint32_t>(kChannelClassMask, {0x1, 0x10, 0}, {0.5f, 0.5f, 0.0f}), 0x11u);
    EXPECT_EQ(mergedAs<uint32_t>(kChannelGroups, {7, 5, 5, 7, 7}), 7u);
    EXPECT_EQ(mergedAs<uint32_t>(kChannelGroups, {0, 7}), 0u);  // the first entry of the highest count
    EXPECT_EQ(mergedAs<uint32_t>(kChannelGroups, {0, 0, 9}), 0u);
    EXPECT_EQ(mergedAs<int32_t>(kChannelDistance, {10, 30}, {0.5f, 0.5f}), 13);
    EXPECT_EQ(mergedAs<uint16_t>(kChannelLineNumber, {1, 2}), 3);
    EXPECT_EQ(mergedAs<uint16_t>(kChannelIntensity, {100, 300}, {0.25f, 0.75f}), 250);
    EXPECT_EQ(mergedAs<uint16_t>(kChannelIntensity, {100, 0xFFFF, 0, 301}), 201);  // empties skipped, mean rounded
    // A leaf's many 16-bit values: the mean of the ones used, each weighing 1 / n, in
    // order, scaled by n / used and rounded.
    for (uint32_t id : {kChannelIntensity, kChannelFilteredIntensity}) {
        std::vector<uint16_t> many(997);
        uint32_t seed = 12345;
        for (uint16_t& v : many) {
            seed = seed * 1103515245u + 12345u;
            v = (seed >> 28) == 0 ? 0 : (seed >> 28) == 1 ? 0xFFFF : uint16_t(seed >> 12);
        }
        double sum = 0;
        uint32_t used = 0;
        for (uint16_t v : many)
            if (v != 0 && v != 0xFFFF) sum += 1.0 / double(many.size()) * v, ++used;
        EXPECT_EQ(mergedAs<uint16_t>(id, many), uint16_t(int64_t(sum * (double(many.size()) / used) + 0.5))) << id;
    }
    EXPECT_EQ(mergedAs<uint8_t>(kChannelDensity, {10, 13}, {1.0f, 1.0f}), 12);
    EXPECT_FLOAT_EQ(mergedAs<float>(kChannelElevation, {1.0f, 4.0f}, {0.2f, 0.2f}), 2.5f);
    EXPECT_DOUBLE_EQ(mergedAs<double>(kChannelTimestamp, {10.0, 20.0, 40.0}), 70.0 / 3);
    struct Rgb {
        uint8_t r, g, b;
    };
    const Rgb rgb = mergedAs<Rgb>(kChannelRgb, {Rgb{10, 20, 30}, Rgb{11, 21, 32}});
    EXPECT_EQ(rgb.r, 11);
    EXPECT_EQ(rgb.g, 21);
    EXPECT_EQ(rgb.b, 31);
    // A leaf's unweighted colours and bytes: the empty ones (all three colour bytes
    // 0; a density of 0) are left out of the mean, a colour with one byte 0 is not.
    const Rgb leaf = mergedAs<Rgb>(kChannelRgb, {Rgb{10, 20, 30}, Rgb{0, 0, 0}, Rgb{12, 22, 32}, Rgb{14, 24, 40}});
    EXPECT_EQ(leaf.r, 12);
    EXPECT_EQ(leaf.g, 22);
    EXPECT_EQ(leaf.b, 34);
    const Rgb partly = mergedAs<Rgb>(kChannelRgb, {Rgb{0, 5, 0}, Rgb{10, 5, 10}});
    EXPECT_EQ(partly.r, 5);
    EXPECT_EQ(partly.b, 5);
    EXPECT_EQ(mergedAs<uint8_t>(kChannelDensity, {0, 10, 14, 0}), 12);
    EXPECT_EQ(mergedAs<uint8_t>(kChannelDensity, {0, 0, 9}), 9);  // one used value is taken whole
    // Splat records: the colour bytes' means, the rest zero. A high quality splat's
    // node value is the record its blocks are drawn from (channel 50's layout).
    struct Splat {
        uint8_t bytes[24];
    };
    const auto splat = [](int colourAt, uint8_t r, uint8_t g, uint8_t b) {
        Splat s{};
        for (int k = 0; k < 24; ++k) s.bytes[k] = uint8_t(90 + k);
        s.bytes[colourAt] = r, s.bytes[colourAt + 1] = g, s.bytes[colourAt + 2] = b;
        return s;
    };
    const struct {
        uint32_t id;
        int colourAt;
    } splats[] = {{kChannelGaussianSplatCompressed, 11}, {kChannelGaussianSplatHq, 11}, {kChannelGaussianSplat, 17}};
    for (const auto& c : splats) {
        SCOPED_TRACE(c.id);
        ASSERT_LE(size_t(c.colourAt + 3), nodeValueWidth(c.id));
        const Splat mean = mergedAs<Splat>(c.id, {splat(c.colourAt, 10, 20, 30), splat(c.colourAt, 20, 41, 30)},
                                           {0.5f, 0.5f});
        for (int k = 0; k < int(kNodeSlotBytes); ++k) {
            const int expected = k == c.colourAt ? 15 : k == c.colourAt + 1 ? 31 : k == c.colourAt + 2 ? 30 : 0;
            EXPECT_EQ(mean.bytes[k], expected) << k;
        }
        // Unweighted, the values lie at their node width.
        EXPECT_EQ(mergedAs<Splat>(c.id, {splat(c.colourAt, 10, 20, 30), splat(c.colourAt, 30, 20, 10)})
                      .bytes[c.colourAt], 20);
    }
    // One used value is taken whole, whatever the kind; none gives zero.
    EXPECT_EQ(mergedAs<uint32_t>(kChannelImageNumber, {0, 0x1234}, {0.0f, 0.3f}), 0x1234u);
    EXPECT_EQ(mergedAs<uint16_t>(kChannelImageNumber, {5, 6}), 0);
    EXPECT_EQ(mergedAs<uint16_t>(kChannelIntensity, {0, 0}), 0);
    // Directions: no used value gives straight up (elevation code 32767, azimuth 0).
    for (uint32_t id : {kChannelElevationSurface, kChannelNormalVector})
        EXPECT_EQ(mergedAs<uint32_t>(id, {0u, 0u}, {0.0f, 0.0f}), (32767u << 15) << 2) << id;
    const uint32_t east = ((16383u << 15) | 8192u) << 2;  // horizontal, azimuth pi/2
    const uint32_t merged = mergedAs<uint32_t>(kChannelNormalVector, {east, east}, {0.5f, 0.5f});
    EXPECT_NEAR(double((merged >> 2) & 0x7FFF), 8192.0, 2.0);
}

namespace {

std::unique_ptr<OctGrid> blockWithIntensity(const std::vector<Point3Di>& points, uint16_t value) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(points, 5, false));
    auto channel = PointChannel::create(kChannelIntensity, block->pointCount, false);
    for (uint64_t i = 0; i < block->pointCount; ++i) std::memcpy(channel->value(i), &value, 2);
    block->channels[0] = channel.release();
    return block;
}

uint16_t intensityAt(const PointChannel& c, uint32_t node) {
    uint16_t v;
    std::memcpy(&v, c.value(node), 2);
    return v;
}

// The blocks 0 to count - 1 (block(b) makes block b) merged into output by a
// Create Channel job's workers, a thread each, started last block first.
void mergeOnWorkers(NodeValueOutput& output, OctGrid& project, size_t count,
                    const std::function<std::unique_ptr<OctGrid>(size_t)>& block) {
    MergeTurns turns;
    std::vector<std::thread> workers;
    for (size_t b = count; b-- > 0;) {
        auto* task = new CreateChannelTask;
        task->turns = &turns;
        task->turn = uint32_t(b);
        task->output = &output;
        task->projectTree = &project;
        task->block = block(b).release();
        workers.emplace_back(createChannelWorker, task);
    }
    for (std::thread& w : workers) w.join();
}

}  // namespace

// A node whose children all hold empty values gets no weight at all: the node's
// value is empty, not the result of 0 / 0.
TEST(NodeValues, ChildrenWithoutValuesGiveAnEmptyNode) {
    for (uint16_t empty : {uint16_t(0), uint16_t(0xFFFF)}) {
        auto block = blockWithIntensity(testutil::randomPoints(3000, 4, {0, 0, 0}, 3000), empty);
        auto nodes = PointChannel::create(kChannelIntensity, uint64_t(block->lastNode) + 5, false);
        std::memset(nodes->values.get(), 0x5A, nodes->byteSize());
        NodeSlot out;
        computeNodeValue(out, *nodes, *block, block->wholeTreeHandle());
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(intensityAt(*nodes, block->root.node), 0);
    }
}

// Three blocks in three octants of the project root, merged one after the other:
// every project node holds the point-weighted mean of all blocks under it.
TEST(NodeValues, BlocksMergeIntoPointWeightedMeans) {
    engine().poolThreadCount = 2;
    const auto a = testutil::randomPoints(2000, 1, {-5000, -5000, 0}, 2000);
    const auto b = testutil::randomPoints(1000, 2, {5000, -5000, 0}, 2000);
    const auto c = testutil::randomPoints(3000, 3, {5000, 5000, 0}, 2000);
    std::vector<Point3Di> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    std::unique_ptr<OctGrid> project(testutil::buildPacked(all, 5, false));
    auto values = PointChannel::create(kChannelIntensity, uint64_t(project->lastNode) + 5, false);
    NodeValueOutput output(values.get());
    const std::pair<const std::vector<Point3Di>*, uint16_t> blocks[] = {{&a, 100}, {&b, 400}, {&c, 700}};
    for (const auto& [points, value] : blocks) {
        auto block = blockWithIntensity(*points, value);
        computeBlockNodeValues(output, *project, *block);
    }
    const double mean = (2000.0 * 100 + 1000.0 * 400 + 3000.0 * 700) / 6000.0;  // 450
    EXPECT_EQ(intensityAt(*values, project->root.node), uint16_t(mean));
    EXPECT_EQ(output.merged[project->root.node], 6000u);
}

// Blocks in the eight octants of the project root with uneven values: a merge rounds
// the weighted mean it finds at the root, so the root's bytes depend on the order
// the blocks merge in. Workers of a Create Channel job computing side by side,
// started last block first, still merge in block order: their values are those of
// merging one block after another.
TEST(NodeValues, BlocksComputedSideBySideMergeInBlockOrder) {
    engine().poolThreadCount = 2;
    const struct {
        uint32_t points;
        uint16_t value;
        Point3Di centre;
    } blocks[] = {{500, 374, {-5000, -5000, -5000}}, {500, 578, {5000, -5000, -5000}},
                  {900, 948, {5000, 5000, -5000}},   {200, 469, {-5000, 5000, -5000}},
                  {500, 111, {-5000, -5000, 5000}},  {1300, 47, {5000, -5000, 5000}},
                  {1300, 303, {5000, 5000, 5000}},   {200, 629, {-5000, 5000, 5000}}};
    std::vector<std::vector<Point3Di>> points;
    std::vector<Point3Di> all;
    for (size_t b = 0; b < std::size(blocks); ++b) {
        points.push_back(testutil::randomPoints(blocks[b].points, uint32_t(20 + b), blocks[b].centre, 2000));
        all.insert(all.end(), points.back().begin(), points.back().end());
    }
    std::unique_ptr<OctGrid> project(testutil::buildPacked(all, 5, false));
    const uint64_t nodes = uint64_t(project->lastNode) + 5;
    // One block after the other, in the given order of block indices.
    auto mergedInOrder = [&](const std::vector<size_t>& order) {
        auto values = PointChannel::create(kChannelIntensity, nodes, false);
        NodeValueOutput output(values.get());
        for (size_t b : order) computeBlockNodeValues(output, *project, *blockWithIntensity(points[b], blocks[b].value));
        return std::vector<uint8_t>(values->values.get(), values->values.get() + values->byteSize());
    };
    const std::vector<uint8_t> inOrder = mergedInOrder({0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_NE(mergedInOrder({7, 6, 5, 4, 3, 2, 1, 0}), inOrder) << "the fixture does not tell merge orders apart";

    auto values = PointChannel::create(kChannelIntensity, nodes, false);
    NodeValueOutput output(values.get());
    mergeOnWorkers(output, *project, std::size(blocks),
                   [&](size_t b) { return blockWithIntensity(points[b], blocks[b].value); });
    EXPECT_EQ(std::vector<uint8_t>(values->values.get(), values->values.get() + values->byteSize()), inOrder);
    EXPECT_EQ(output.merged[project->root.node], all.size());
}

// Blocks that share cells (one spread over the area, one dense in a corner of it,
// one apart) with values that differ from point to point: each block's own nodes
// merged first, last block first, and then the shared cells in block order give the
// values and counts of merging one block after another; so does a Create Channel
// job's workers started last block first.
TEST(NodeValues, OwnNodesMergedOutOfTurnGiveTheValuesOfBlockOrder) {
    engine().poolThreadCount = 2;
    const std::vector<Point3Di> points[] = {testutil::randomPoints(30000, 41, {0, 0, 0}, 40000),
                                            testutil::randomPoints(20000, 42, {20000, 20000, 0}, 4000),
                                            testutil::randomPoints(15000, 43, {-90000, 60000, 0}, 8000)};
    std::vector<Point3Di> all;
    for (const auto& p : points) all.insert(all.end(), p.begin(), p.end());
    std::unique_ptr<OctGrid> project(testutil::buildPacked(all, 5, false));
    auto block = [&](size_t b) {
        std::unique_ptr<OctGrid> tree(testutil::buildPacked(points[b], 5, false));
        auto channel = PointChannel::create(kChannelIntensity, tree->pointCount, false);
        for (uint64_t i = 0; i < tree->pointCount; ++i) {
            const uint16_t value = uint16_t(1 + (i * 2654435761u + 977 * b) % 60000);
            std::memcpy(channel->value(i), &value, 2);
        }
        tree->channels[0] = channel.release();
        return tree;
    };
    const uint64_t nodes = uint64_t(project->lastNode) + 5;
    using Merged = std::pair<std::vector<uint8_t>, std::vector<uint64_t>>;
    auto result = [](const PointChannel& values, const NodeValueOutput& output) {
        return Merged(std::vector<uint8_t>(values.values.get(), values.values.get() + values.byteSize()), output.merged);
    };
    auto inOrder = [&](const std::vector<size_t>& order) {
        auto values = PointChannel::create(kChannelIntensity, nodes, false);
        NodeValueOutput output(values.get());
        for (size_t b : order) computeBlockNodeValues(output, *project, *block(b));
        return result(*values, output);
    };
    const Merged expected = inOrder({0, 1, 2});
    ASSERT_NE(inOrder({2, 1, 0}).first, expected.first) << "the fixture does not tell merge orders apart";
    EXPECT_EQ(expected.second[project->root.node], all.size());

    {
        auto values = PointChannel::create(kChannelIntensity, nodes, false);
        NodeValueOutput output(values.get());
        std::vector<std::unique_ptr<OctGrid>> trees;
        std::vector<PointChannelPtr> blockNodes;
        for (size_t b = 0; b < std::size(points); ++b) {
            trees.push_back(block(b));
            blockNodes.push_back(blockNodeValues(output, *trees[b], 1));
        }
        for (size_t b = std::size(points); b-- > 0;) mergeBlockOwnNodes(output, *blockNodes[b], *project, *trees[b]);
        for (size_t b = 0; b < std::size(points); ++b)
            mergeBlockSharedNodes(output, *blockNodes[b], *project, *trees[b]);
        EXPECT_EQ(result(*values, output), expected) << "own nodes first";
    }

    auto values = PointChannel::create(kChannelIntensity, nodes, false);
    NodeValueOutput output(values.get());
    mergeOnWorkers(output, *project, std::size(points), block);
    EXPECT_EQ(result(*values, output), expected) << "workers";
}

// A block's merge cut into subtrees merged side by side gives the values and counts
// of the merge on one thread, into fresh project values and over those of a block
// merged before: for a block spread over the project and one that fills a corner of
// its root cell (the subtrees then lie levels below it).
TEST(NodeValues, ABlockMergedOnSeveralThreadsGivesTheValuesOfOne) {
    engine().poolThreadCount = 2;
    const auto spread = testutil::randomPoints(40000, 31, {0, 0, 0}, 40000);
    const auto corner = testutil::randomPoints(20000, 32, {30000, 30000, 0}, 3000);
    std::vector<Point3Di> all = spread;
    all.insert(all.end(), corner.begin(), corner.end());
    std::unique_ptr<OctGrid> project(testutil::buildPacked(all, 5, false));
    // Intensities that differ from point to point (none empty), so that a value
    // weighed from the wrong children or before its children tells.
    auto withIntensities = [](const std::vector<Point3Di>& points, uint32_t seed) {
        std::unique_ptr<OctGrid> block(testutil::buildPacked(points, 5, false));
        auto channel = PointChannel::create(kChannelIntensity, block->pointCount, false);
        for (uint64_t i = 0; i < block->pointCount; ++i) {
            const uint16_t value = uint16_t(1 + (i * 2654435761u + seed) % 60000);
            std::memcpy(channel->value(i), &value, 2);
        }
        block->channels[0] = channel.release();
        return block;
    };
    const std::unique_ptr<OctGrid> blocks[] = {withIntensities(spread, 7), withIntensities(corner, 8)};
    const uint64_t nodes = uint64_t(project->lastNode) + 5;
    auto mergedOn = [&](int threads) {
        auto values = PointChannel::create(kChannelIntensity, nodes, false);
        NodeValueOutput output(values.get());
        for (const auto& block : blocks) {
            const PointChannelPtr blockNodes = blockNodeValues(output, *block, 1);
            mergeBlockNodeValues(output, *blockNodes, *project, *block, threads);
        }
        return std::make_pair(std::vector<uint8_t>(values->values.get(), values->values.get() + values->byteSize()),
                              output.merged);
    };
    const auto one = mergedOn(1);
    EXPECT_EQ(one.second[project->root.node], all.size());
    for (int threads : {2, 3, 8}) EXPECT_EQ(mergedOn(threads), one) << threads << " threads";
}

// Surfaces are voted, not averaged: blocks whose points all face one way give every
// project node that direction and those attributes; surfels keep their sizes.
TEST(NodeValues, SurfacesAndSurfelsMergeByVoting) {
    engine().poolThreadCount = 2;
    const auto points = testutil::randomPoints(3000, 9, {0, 0, 0}, 3000);
    std::unique_ptr<OctGrid> project(testutil::buildPacked(points, 5, false));
    const struct {
        uint32_t id;
        std::vector<uint8_t> value;
    } cases[] = {{kChannelSurface, {10, 20, 40, 50}},
                 {kChannelSurfel, {0, 127, 0, 100, 100, 100, 0, 0, 0, 7, 8, 120}}};
    for (const auto& c : cases) {
        auto values = PointChannel::create(c.id, uint64_t(project->lastNode) + 5, false);
        NodeValueOutput output(values.get());
        std::unique_ptr<OctGrid> block(testutil::buildPacked(points, 5, false));
        block->summary.scaleX = 0.01;
        block->pointSpacing = 0.05f;
        auto channel = PointChannel::create(c.id, block->pointCount, false);
        for (uint64_t i = 0; i < block->pointCount; ++i) std::memcpy(channel->value(i), c.value.data(), c.value.size());
        block->channels[0] = channel.release();
        computeBlockNodeValues(output, *project, *block);
        const uint8_t* root = values->value(project->root.node);
        if (c.id == kChannelSurface) {
            EXPECT_EQ(int8_t(root[0]), 9);  // the centre of the azimuth's vote bin
            EXPECT_EQ(root[1], 20);
            EXPECT_EQ(root[2], 40);
            EXPECT_EQ(root[3], 50);
        } else {
            ASSERT_FALSE(isEmptyChannelValue(kChannelSurfel, root));
            for (int k = 3; k < 6; ++k) EXPECT_NEAR(root[k], 100, 1) << k;
            EXPECT_EQ(root[9], 7);
            EXPECT_EQ(root[10], 8);
            EXPECT_EQ(root[11], 120);
        }
    }
}

TEST(NodeValues, SupportedChannels) {
    for (uint32_t id : {1u, 5u, 6u, 7u, 8u, 14u, 16u, 21u, 28u, 31u, 41u, 47u, 49u, 50u, 51u})
        EXPECT_TRUE(nodeValuesSupported(id)) << id;
    for (uint32_t id : {0u, 3u, 60u}) EXPECT_FALSE(nodeValuesSupported(id)) << id;
    // Node values take the form the renderer draws: the high quality splats' 16 bytes.
    EXPECT_EQ(nodeValueWidth(kChannelGaussianSplatHq), 16u);
    EXPECT_EQ(nodeValueWidth(kChannelGaussianSplat), 24u);
    EXPECT_EQ(nodeValueWidth(kChannelIntensity), 2u);
}

}  // namespace kxr
