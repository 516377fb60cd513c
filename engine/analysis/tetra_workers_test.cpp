#include "engine/analysis/tetra_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/base/watchdog_testutil.h"
#include "platform/heap.h"
#include "platform/log.h"

namespace kxr {
namespace {

// Connection lists as the group leaves them after stage 3, each list sorted.
struct Lists {
    bool ran = false;
    uint64_t total = 0;
    std::vector<std::vector<uint32_t>> perPoint;
};

Lists connectOnly(const std::vector<uint32_t>& corners, uint32_t pointCount) {
    Lists out;
    TetraGroup group(corners.data(), uint32_t(corners.size() / 4), pointCount);
    test::finishesWithin(60, [&] {
        out.ran = group.run(4, [](TetraTask& task) {
            if (task.connect()) task.reachStage(4);
        });
    });
    if (!out.ran) return out;
    out.total = group.totalConnections;
    for (uint32_t p = 0; p < pointCount; ++p) {
        const uint32_t* list = group.connectionsOf(p);
        std::vector<uint32_t> l(list, list + group.counts[p].load());
        std::sort(l.begin(), l.end());
        out.perPoint.push_back(l);
    }
    return out;
}

// The expected lists: tetrahedron t once per corner that is p.
std::vector<std::vector<uint32_t>> expectedLists(const std::vector<uint32_t>& corners, uint32_t pointCount) {
    std::vector<std::vector<uint32_t>> out(pointCount);
    for (uint32_t i = 0; i < corners.size(); ++i) out[corners[i]].push_back(i / 4);
    return out;
}

TEST(TetraWorkersTest, ShareFollowsTheStride) {
    EXPECT_EQ(tetraShare(0, 0), 0u);
    EXPECT_EQ(tetraShare(5, 4), 1u);
    EXPECT_EQ(tetraShare(5, 5), 0u);
    EXPECT_EQ(tetraShare(50, 1), 3u);
    EXPECT_EQ(tetraShare(50, 2), 2u);
    uint32_t sum = 0;
    for (uint32_t w = 0; w < kTetraWorkerCount; ++w) sum += tetraShare(1001, w);
    EXPECT_EQ(sum, 1001u);
}

// Counts become the valences, the lists hold every tetrahedron of a point (compared
// as sets: their order depends on the threads), for meshes smaller and larger than
// the group.
TEST(TetraWorkersTest, ConnectionListsHoldEveryTetrahedronOfEveryPoint) {
    plat::LogCapture log;
    std::mt19937 rng(5);
    for (uint32_t t : {0u, 1u, 5u, 23u, 24u, 25u, 997u}) {
        const uint32_t points = t + 7;  // the last points are used by none
        std::uniform_int_distribution<uint32_t> pick(0, t + 2);
        std::vector<uint32_t> corners(4ull * t);
        for (uint32_t& c : corners) c = pick(rng);
        const Lists got = connectOnly(corners, points);
        ASSERT_TRUE(got.ran) << t;
        EXPECT_EQ(got.total, 4ull * t);
        const auto want = expectedLists(corners, points);
        for (uint32_t p = 0; p < points; ++p) EXPECT_EQ(got.perPoint[p], want[p]) << "T " << t << " point " << p;
        EXPECT_TRUE(got.perPoint.back().empty());
    }
    EXPECT_NE(log.text().find("Allocating temporary storage for 3988 total connections\n"), std::string::npos);
}

// Worker 0 cannot allocate the lists: the group reports failure and every worker
// stops instead of waiting or reading the missing lists.
TEST(TetraWorkersTest, AllocationFailureStopsEveryWorker) {
    plat::LogCapture log;
    std::vector<uint32_t> corners(4 * 100);
    for (uint32_t i = 0; i < corners.size(); ++i) corners[i] = i % 37;
    TetraGroup group(corners.data(), 100, 37);
    std::atomic<int> pastLists{0};
    bool ran = true;
    plat::setHeapAllocFailure(1);
    test::finishesWithin(60, [&] {
        ran = group.run(6, [&pastLists](TetraTask& task) {
            if (!task.connect()) return;
            pastLists.fetch_add(1);
            for (uint32_t k = 4; k <= 6; ++k) task.reachStage(k);
        });
    });
    plat::setHeapAllocFailure(0);
    EXPECT_FALSE(ran);
    EXPECT_EQ(pastLists.load(), 0);
    EXPECT_EQ(group.connections, nullptr);
    EXPECT_EQ(group.offsets, nullptr);
    EXPECT_NE(log.text().find("Unable to allocate the connection lists of 400 connections\n"), std::string::npos);
}

}  // namespace
}  // namespace kxr
