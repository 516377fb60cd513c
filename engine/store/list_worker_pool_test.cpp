/*
 * Checks that the pool hands each list to one callback, how it divides the lists among threads,
 * and that the saved-list body covers a snapshot. The first two tests go through start() and
 * wait() and read the results only after wait() returns; the last calls the thread body directly
 * on the test's own thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/store/list_worker_pool.h"
#include "engine/store/oct_testutil.h"

namespace kxr {
namespace {

struct Seen {
    std::vector<std::atomic<int>> hits;
    std::atomic<uint64_t> points{0};
    explicit Seen(size_t n) : hits(n) {}
};

// Runs on several threads at once, so the tallies in Seen are atomic; the userData counter is
// plain because each thread has its own.
void countList(OctGrid* grid, GridC32Handle* list, ListWorkerThread* t) {
    auto* seen = static_cast<Seen*>(t->context);
    seen->hits[t->currentList].fetch_add(1);
    seen->points += list->count();
    EXPECT_EQ(list->firstPoint(), grid->lists[t->currentList].firstPoint());
    ++*static_cast<uint64_t*>(t->userData);
}

TEST(ListWorkerPool, HandsEachListToExactlyOneCallback) {
    auto points = testutil::clusteredPoints(30000, 3);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(points, 9, true));
    ASSERT_GT(g->listCount, 20u);
    for (int threads : {1, 3, 8, 64}) {
        Seen seen(g->listCount);
        ListWorkerPool pool;
        pool.clear();
        pool.threadCount = threads;
        pool.context = &seen;
        pool.ownsUserData = 1;
        for (int t = 0; t < threads; ++t) pool.userData[t] = std::calloc(1, sizeof(uint64_t));
        pool.start(g.get(), countList);
        pool.wait();
        uint64_t perThread = 0;
        // Reading the plain counters is sound only after wait(), whose acquire loads pair with the
        // release at the end of each run.
        for (int t = 0; t < threads; ++t) perThread += *static_cast<uint64_t*>(pool.userData[t]);
        pool.free();
        // A 0 here would mean a skipped list, a 2 a list that fell into two runs.
        for (uint32_t i = 0; i < g->listCount; ++i) EXPECT_EQ(seen.hits[i].load(), 1) << "list " << i;
        EXPECT_EQ(seen.points.load(), g->pointCount);
        EXPECT_EQ(perThread, g->listCount);
    }
}

TEST(ListWorkerPool, RunsSplitEvenlyWithTheRestLast) {
    struct Case {
        uint32_t lists;
        int threads;
        std::vector<uint32_t> runs;
    };
    // 3 lists on 8 threads divide to 0 each, so the last thread takes all 3. With 0 lists the
    // threads still start, and must clear their flags for wait() to return.
    const Case cases[] = {{10, 4, {2, 2, 2, 4}}, {3, 8, {0, 0, 0, 0, 0, 0, 0, 3}}, {0, 2, {0, 0}}};
    for (const Case& c : cases) {
        OctGrid g(0, 5, c.lists, false, false);
        g.initFullNode(0, 0);
        for (uint32_t i = 0; i < c.lists; ++i) g.lists[i] = GridListRecord{};
        ListWorkerPool pool;
        pool.clear();
        pool.threadCount = c.threads;
        pool.start(&g, [](OctGrid*, GridC32Handle*, ListWorkerThread*) {});
        pool.wait();
        for (int t = 0; t < c.threads; ++t) {
            EXPECT_EQ(pool.threads[t].listCount, c.runs[t]) << c.lists << " lists, thread " << t;
            EXPECT_EQ(pool.threads[t].firstList, uint32_t(t) * (c.lists / uint32_t(c.threads)));
            EXPECT_EQ(pool.threads[t].started, c.runs[t] > 0 ? 1 : 0);
            EXPECT_EQ(pool.threads[t].busy.load(), 0);
        }
        // Releases nothing, since clear() left ownsUserData at 0.
        pool.free();
    }
}

TEST(ListWorkerPool, SavedListsFollowTheSnapshot) {
    auto points = testutil::randomPoints(5000, 4, {0, 0, 0}, 3000);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(points, 9, false));
    g->snapshot();
    ListWorkerThread t;
    t.grid = g.get();
    t.firstList = 0;
    t.listCount = g->savedListCount;
    uint64_t total = 0;
    t.userData = &total;
    t.callback = [](OctGrid*, GridC32Handle* list, ListWorkerThread* self) {
        *static_cast<uint64_t*>(self->userData) += list->count();
    };
    // start() would set this flag; it is raised by hand so that the last check shows the body
    // clearing it.
    t.busy = 1;
    listPoolThreadAlt(&t);
    EXPECT_EQ(total, g->pointCount);
    EXPECT_EQ(t.busy.load(), 0);
}

}  // namespace
}  // namespace kxr
