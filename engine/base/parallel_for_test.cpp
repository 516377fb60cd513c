#include "engine/base/parallel_for.h"

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kxr {
namespace {

TEST(ParallelFor, EveryStepRunsOnceWhateverTheThreads) {
    struct Case {
        size_t count;
        int threads;
    };
    for (const Case c : {Case{0, 4}, Case{1, 8}, Case{5, 1}, Case{5, 0}, Case{3, 8}, Case{1000, 8}}) {
        SCOPED_TRACE(testing::Message() << c.count << " steps on " << c.threads);
        std::vector<std::atomic<int>> runs(c.count);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        parallelFor(c.count, c.threads, [&](size_t i) {
            runs[i].fetch_add(1);
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
        EXPECT_LE(threads.size(), size_t(std::max(c.threads, 1)));
        if (c.count == 1) {
            EXPECT_EQ(*threads.begin(), std::this_thread::get_id());  // one step: the caller runs it
        }
    }
}

// A step that throws (out of memory) reaches the caller once every thread has
// ended, as it would have from a loop on one thread.
TEST(ParallelFor, AThrowingStepReachesTheCaller) {
    std::atomic<int> ran{0};
    EXPECT_THROW(parallelFor(64, 4,
                             [&](size_t i) {
                                 ++ran;
                                 if (i == 5) throw std::bad_alloc();
                             }),
                 std::bad_alloc);
    EXPECT_GE(ran.load(), 6);
}

}  // namespace
}  // namespace kxr
