// Blocks prepared for the per-list generators of the derived channels, for tests.
// Header-only: it calls engine internals.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/analysis/channel_generation.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"

namespace kxr::testutil {

// A block of the points with the given scale and z offset, prepared for
// generation, with a result channel of id in slot 3.
inline std::unique_ptr<OctGrid> preparedBlock(const std::vector<Point3Di>& points, uint32_t id, double scale,
                                              double offsetZ = 0.0) {
    std::unique_ptr<OctGrid> block(buildPacked(points, 5, false));
    if (!block) return nullptr;
    block->summary.scaleX = block->summary.scaleY = block->summary.scaleZ = scale;
    block->summary.offsetZ = offsetZ;
    plat::LogCapture quiet;
    if (!prepareBlockForGeneration(*block)) return nullptr;
    block->channels[3] = PointChannel::create(id, block->pointCount, false).release();
    return block;
}

// Runs the CPU generation of id as workers would, worker by worker.
inline void runAllLists(OctGrid& block, int id, float radius, int workers) {
    plat::LogCapture quiet;
    for (int w = 0; w < workers; ++w) ASSERT_TRUE(generateChannelCpu(&block, id, radius, w, workers));
}

// A channel of id in slot (0 source, 1 density) with the value of point i (in the
// block's order, from its grid point) written by fill.
template <typename Fill>
void attachChannel(OctGrid& block, int slot, uint32_t id, Fill&& fill) {
    PointChannelPtr channel = PointChannel::create(id, block.pointCount, false);
    for (uint64_t i = 0; i < block.pointCount; ++i) fill(channel->value(i), block.gridPoints[i]);
    if (block.channels[slot]) block.channels[slot]->release();
    block.channels[slot] = channel.release();
}

}  // namespace kxr::testutil
