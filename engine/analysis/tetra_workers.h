// The tetra worker group: 24 threads that run the per-tetrahedron passes of the
// tetra exports in numbered stages, in lock step, driven by the calling thread as
// coordinator. Every pass begins with the same three stages, which build the
// point-tetrahedron connection lists:
//   stage 1: count the corners of every point (atomic increments);
//   stage 2: worker 0 sums the counts, allocates the lists and turns the counts into
//            offsets (exclusive prefix sums), the counts back to 0;
//   stage 3: every worker files its tetrahedra into the lists of their corners.
// Afterwards, for every point p, connections[offsets[p] .. offsets[p] + counts[p] - 1]
// are the tetrahedra that have p as a corner (once per such corner).
//
// Worker w takes the tetrahedra w, w + 24, w + 48, ... At the end of stage k a
// worker sets its stage word to k and polls (1 ms) until the coordinator sets it
// to 1; the coordinator waits (10 ms polls) until all 24 words show k, then sets
// them all to 1. When worker 0 cannot allocate the lists the group is marked
// failed: every wait ends and every worker stops without touching the lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kxr {

inline constexpr uint32_t kTetraWorkerCount = 24;

struct TetraGroup;

// One worker's record.
struct TetraTask {
    TetraGroup* group = nullptr;
    std::atomic<uint32_t> stage{0};  // 0 at start, k when stage k is reached, 1 when released
    uint32_t worker = 0;
    uint32_t stride = kTetraWorkerCount;
    uint32_t firstTetra = 0;
    uint32_t tetraCount = 0;  // tetrahedra firstTetra, firstTetra + stride, ...

    // Ends stage k: reports it and waits for the release. False when the group
    // failed: the worker must stop.
    bool reachStage(uint32_t k);
    // Stages 1 to 3. False when the group failed.
    bool connect();
};

// The number of items worker w owns of n items divided with the stride.
uint32_t tetraShare(uint32_t n, uint32_t w);

struct TetraGroup {
    TetraGroup(const uint32_t* corners, uint32_t tetraCount, uint32_t pointCount);
    ~TetraGroup();
    TetraGroup(const TetraGroup&) = delete;
    TetraGroup& operator=(const TetraGroup&) = delete;

    const uint32_t* corners;  // 4 point indices per tetrahedron, each below pointCount
    uint32_t tetraCount;
    uint32_t pointCount;
    std::unique_ptr<std::atomic<uint32_t>[]> counts;  // one per point, zeroed
    uint32_t* connections = nullptr;                  // set by worker 0 in stage 2
    uint32_t* offsets = nullptr;
    uint64_t totalConnections = 0;
    std::atomic<bool> failed{false};
    TetraTask tasks[kTetraWorkerCount];

    // Starts the 24 workers on routine (which begins with TetraTask::connect and
    // reports stages 2 .. lastStage), drives the barriers for those stages and waits
    // for every worker to end. False when the group failed.
    bool run(uint32_t lastStage, const std::function<void(TetraTask&)>& routine);
    // Worker 0, after its last stage.
    void releaseConnections();
    // The connection list of point p after stage 3.
    const uint32_t* connectionsOf(uint32_t p) const { return connections + offsets[p]; }
};

// Coordinator side of the barrier for stage k.
void tetraStageBarrier(TetraTask* tasks, uint32_t k);

}  // namespace kxr
