/*
 * Runs a routine on a fixed set of threads in lock step and builds, for each mesh point, the list
 * of tetrahedra that use it. TetraGroup::run starts the threads and then opens one barrier per
 * stage, while the workers report through reachStage and wait. connect counts corners in parallel,
 * lets worker 0 lay out the lists, then fills them in parallel. Failure is a flag shared by the
 * group, which ends the waits on both sides.
 */
#include "engine/analysis/tetra_workers.h"

#include "platform/heap.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {

namespace {

// Cannot be mistaken for a reported stage, because the barriers start at stage 2.
constexpr uint32_t kReleased = 1;

bool failed(const TetraTask& task) { return task.group->failed.load(); }

}  // namespace

// The first n % 24 workers take one item more: for n = 50, workers 0 and 1 get 3 and the other 22
// get 2.
uint32_t tetraShare(uint32_t n, uint32_t w) { return n / kTetraWorkerCount + (w < n % kTetraWorkerCount ? 1 : 0); }

void tetraStageBarrier(TetraTask* tasks, uint32_t k) {
    for (uint32_t w = 0; w < kTetraWorkerCount; ++w)
        while (tasks[w].stage.load() != k && !failed(tasks[w])) plat::sleepMs(10);
    // A separate loop, so that no worker is released before all have arrived.
    for (uint32_t w = 0; w < kTetraWorkerCount; ++w) tasks[w].stage.store(kReleased);
}

bool TetraTask::reachStage(uint32_t k) {
    stage.store(k);
    while (stage.load() != kReleased && !failed(*this)) plat::sleepMs(1);
    return !failed(*this);
}

// Adds to counts that start at zero, so it may run once per group. It returns without waiting for
// the other workers' filing; a routine needs a further stage before it reads the lists.
bool TetraTask::connect() {
    TetraGroup& g = *group;
    for (uint32_t i = 0, t = firstTetra; i < tetraCount; ++i, t += stride)
        for (int k = 0; k < 4; ++k) g.counts[g.corners[4ull * t + k]].fetch_add(1);
    if (!reachStage(2)) return false;

    if (worker == 0) {
        uint64_t total = 0;
        for (uint32_t p = 0; p < g.pointCount; ++p) total += g.counts[p].load();
        plat::logPrintf("Allocating temporary storage for %d total connections\n", int(total));
        // Offsets are 32-bit: a larger total counts as an allocation failure.
        if (total <= UINT32_MAX) {
            // At least one element is requested, so that an empty mesh is not taken for a failed
            // allocation.
            g.connections = static_cast<uint32_t*>(plat::heapAlloc((total ? total : 1) * sizeof(uint32_t)));
            g.offsets = static_cast<uint32_t*>(plat::heapAlloc((g.pointCount ? g.pointCount : 1) * sizeof(uint32_t)));
        }
        if (!g.connections || !g.offsets) {
            plat::logPrintf("Unable to allocate the connection lists of %llu connections\n",
                            (unsigned long long)total);
            g.releaseConnections();
            g.failed.store(true);
            return false;
        }
        uint32_t running = 0;
        // Counts 2, 0, 3 become offsets 0, 2, 2. The counts return to zero because stage 3 uses
        // them as fill positions.
        for (uint32_t p = 0; p < g.pointCount; ++p) {
            g.offsets[p] = running;
            running += g.counts[p].load();
            g.counts[p].store(0);
        }
        g.totalConnections = total;
    }
    if (!reachStage(3)) return false;

    for (uint32_t i = 0, t = firstTetra; i < tetraCount; ++i, t += stride) {
        for (int k = 0; k < 4; ++k) {
            const uint32_t p = g.corners[4ull * t + k];
            // fetch_add gives each entry its own slot, so the write needs no lock; the order
            // within a list depends on thread timing.
            const uint32_t slot = g.counts[p].fetch_add(1);
            g.connections[g.offsets[p] + slot] = t;
        }
    }
    return true;
}

TetraGroup::TetraGroup(const uint32_t* corners_, uint32_t tetraCount_, uint32_t pointCount_)
    : corners(corners_), tetraCount(tetraCount_), pointCount(pointCount_),
      counts(new std::atomic<uint32_t>[pointCount_ ? pointCount_ : 1]) {
    for (uint32_t p = 0; p < pointCount; ++p) counts[p].store(0);
    for (uint32_t w = 0; w < kTetraWorkerCount; ++w) {
        TetraTask& task = tasks[w];
        task.group = this;
        task.worker = w;
        task.firstTetra = w;
        task.tetraCount = tetraShare(tetraCount, w);
    }
}

TetraGroup::~TetraGroup() { releaseConnections(); }

void TetraGroup::releaseConnections() {
    plat::heapFree(connections);
    plat::heapFree(offsets);
    // Nulled so that the destructor does not free the lists again after an earlier release.
    connections = nullptr;
    offsets = nullptr;
}

// lastStage must match the last stage the routine reports, or one side waits forever. The threads
// use routine by reference, so all are waited for before returning.
bool TetraGroup::run(uint32_t lastStage, const std::function<void(TetraTask&)>& routine) {
    plat::Thread threads[kTetraWorkerCount];
    for (uint32_t w = 0; w < kTetraWorkerCount; ++w) {
        TetraTask* task = &tasks[w];
        if (threads[w].start([task, &routine] { routine(*task); })) continue;
        plat::logPrintf("Unable to start tetra worker %u\n", w);
        // Makes the workers already running stop at their next wait, since the barriers below are
        // then skipped.
        failed.store(true);
        break;
    }
    for (uint32_t k = 2; k <= lastStage && !failed.load(); ++k) tetraStageBarrier(tasks, k);
    for (plat::Thread& t : threads) t.wait();
    return !failed.load();
}

}  // namespace kxr
