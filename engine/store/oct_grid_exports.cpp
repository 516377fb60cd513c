// The oct-grid exports: a host's own points as an octree block, built on several
// threads (each builds two half slices and merges them; the slices' grids are then
// merged pairwise), cut into lists with a fitted plane each, and searched with
// one neighbour cursor per call.
//
// The grid keeps a pointer to the host's array (userPoints) and never frees it; the
// merges keep slice order, so the order index maps tree positions to the host's
// indices. Every thread a build starts is joined before it returns.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/store/neighbour_cursor.h"
#include "engine/store/kxreng_octree.h"
#include "engine/store/oct_grid.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {

OctGrid* OctGrid::mergeAndRelease(OctGrid* a, OctGrid* b) {
    auto release = [](OctGrid* g) {
        if (!g) return;
        g->destroy();
        delete g;
    };
    if (!a || !b) {  // a slice that could not be built fails the whole grid
        release(a);
        release(b);
        return nullptr;
    }
    const bool aHolds = a->pointCount > 0, bHolds = b->pointCount > 0;
    if (aHolds && bHolds) {
        OctGrid* merged = a->merge(*b, false);
        release(a);
        release(b);
        return merged;
    }
    if (bHolds && !aHolds) {
        release(a);
        return b;
    }
    release(b);
    return a;
}

namespace {

constexpr unsigned kMaxBuildThreads = 64;
constexpr uint32_t kStateRunning = 0;
constexpr uint32_t kStateReady = 5;
constexpr uint32_t kListsWanted = 2048;
constexpr uint32_t kListHeight = 4;

// The slots of a build: one grid and one state word each, under one mutex.
struct BuildSlots {
    std::mutex mutex;
    uint32_t state[kMaxBuildThreads] = {};
    OctGrid* grid[kMaxBuildThreads] = {};

    void publish(unsigned slot, OctGrid* result) {
        std::lock_guard<std::mutex> lock(mutex);
        grid[slot] = result;
        state[slot] = kStateReady;
    }
    // Waits (yielding between looks) until the slot holds its result, and takes it.
    OctGrid* take(unsigned slot) {
        while (true) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (state[slot] == kStateReady) {
                    OctGrid* g = grid[slot];
                    grid[slot] = nullptr;
                    state[slot] = kStateRunning;
                    return g;
                }
            }
            plat::sleepMs(0);
        }
    }
};

// Thread count of a build: 2^log2Threads, at most 64 (no shift reaches 32).
unsigned buildThreads(unsigned log2Threads) { return log2Threads >= 6 ? kMaxBuildThreads : 1u << log2Threads; }

long long msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

OctGrid* gridOf(void* handle) { return static_cast<OctGrid*>(handle); }

}  // namespace

}  // namespace kxr

using kxr::OctGrid;

void* kxrCreateOctGrid(Point3Di* points, PointCloudSummary* summary, unsigned int densityClass,
                       unsigned int log2Threads) {
    using namespace kxr;
    if (!summary) return nullptr;
    const uint64_t count = summary->count;
    if (count > UINT32_MAX || (count > 0 && !points)) {
        plat::logPrintf("Oct grid of %llu points refused\n", (unsigned long long)count);
        return nullptr;
    }
    // Checked here, so the message names the host's index (the builds see slices).
    for (uint64_t i = 0; i < count; ++i) {
        if (gridHolds(points[i])) continue;
        plat::logPrintf("Point %llu lies outside the grid (z %d; the grid holds -2^30 to 2^30 - 1)\n",
                        (unsigned long long)i, points[i].z);
        return nullptr;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<Point3Di> copy(points, points + count);
    const unsigned threads = buildThreads(log2Threads);
    plat::logPrintf("Using %d threads for sorting %d points\n", int(threads), int(count));

    const PointCloudSummary frame = *summary;
    BuildSlots slots;
    std::vector<std::thread> running;
    const uint64_t slice = count / threads;
    for (unsigned t = 0; t < threads; ++t) {
        const uint64_t first = slice * t;
        const uint64_t n = t + 1 == threads ? count - first : slice;
        running.emplace_back([&slots, &frame, &copy, densityClass, t, first, n] {
            Point3Di* base = copy.data() + first;
            const uint64_t half = n / 2;
            OctGrid* a = buildOctGrid(base, half, frame, densityClass);
            OctGrid* b = buildOctGrid(base + half, n - half, frame, densityClass);
            slots.publish(t, OctGrid::mergeAndRelease(a, b));
        });
    }
    // Pairwise merges: slots 2i and 2i + 1 into slot i, adjacent slices in order,
    // so the merged order index counts the host's points from the first one.
    for (unsigned f = threads; f > 1; f /= 2) {
        for (unsigned i = 0; i < f / 2; ++i) {
            OctGrid* a = slots.take(2 * i);
            OctGrid* b = slots.take(2 * i + 1);
            running.emplace_back([&slots, i, a, b] { slots.publish(i, OctGrid::mergeAndRelease(a, b)); });
        }
        plat::logPrintf(":%lld ", msSince(start));
    }
    if (threads > 1) plat::logPrintf("\n");
    OctGrid* grid = slots.take(0);
    for (std::thread& t : running) t.join();
    plat::logPrintf("Octree creation time %lld ms\n", msSince(start));
    if (!grid) return nullptr;

    grid->resetRoot();
    grid->createLists(kListsWanted, kListHeight);
    plat::logPrintf("+List generation %lld ms\n", msSince(start));
    for (uint32_t a = 0; a < grid->listCount; ++a) grid->fitListNormal(a);
    plat::logPrintf("Total creation time (+octree surface calc) %lld ms\n", msSince(start));
    grid->userPoints = points;
    grid->colourFunction = nullptr;
    return grid;
}

void kxrCloseOctGrid(void* handle) {
    OctGrid* grid = kxr::gridOf(handle);
    if (!grid) return;
    grid->userPoints = nullptr;  // the host's
    grid->destroy();
    delete grid;
}

void kxrAttachColorFunction(void* handle, KxrOctGridColorFunction function) {
    if (OctGrid* grid = kxr::gridOf(handle)) grid->colourFunction = reinterpret_cast<void*>(function);
}

void kxrGetOctGridInfo(unsigned int* listCount, GridC32Handle** lists, unsigned int** order, void* handle) {
    const OctGrid* grid = kxr::gridOf(handle);
    if (!grid) return;
    if (listCount) *listCount = grid->listCount;
    if (lists) *lists = grid->listHandles;
    if (order) *order = grid->pointOrder;
}

unsigned int kxrSearchOctGridSingle(GridC32Handle* out, Point3Di* point, int radius, void* handle) {
    OctGrid* grid = kxr::gridOf(handle);
    if (!out) return 0;
    std::memset(static_cast<void*>(out), 0, 8 * sizeof(GridC32Handle));
    if (!grid || !point || !grid->nodes) return 0;
    kxr::NeighbourCursor cursor;
    cursor.init(grid);
    const bool found = radius <= 0 ? cursor.containsPoint(*point) : cursor.seek(*point, radius) != 0;
    if (!found) return 0;
    std::memcpy(static_cast<void*>(out), cursor.cells, sizeof cursor.cells);
    return cursor.totalPoints;
}

uint64_t kxrSearchOctGridHandle(void* user, KxrOctGridSearchCallback callback, int radius, GridC32Handle* list,
                                void* handle) {
    OctGrid* grid = kxr::gridOf(handle);
    if (!grid || !list || !callback || !grid->pointOrder || !grid->userPoints || !grid->nodes) return 0;
    const uint64_t first = list->firstPoint();
    const uint64_t end = first + list->count();
    if (end > grid->pointCount || end < first) return 0;
    kxr::NeighbourCursor cursor;
    cursor.init(grid);
    uint64_t sum = 0;
    for (uint64_t i = first; i < end; ++i) {
        const uint32_t k = grid->pointOrder[i];
        if (k >= grid->pointCount) continue;
        if (!cursor.seek(grid->userPoints[k], radius)) continue;
        sum += callback(unsigned(i), unsigned(radius), cursor.cells, grid->pointOrder, user);
    }
    return sum;
}
