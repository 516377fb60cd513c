#include "engine/base/parallel_for.h"

#include <algorithm>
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


// Spans of any size, empty ones and ones that end mid-slice among them, arrive
// whole and in place; nothing beyond them is written.
TEST(ParallelCopy, EverySpanArrivesWhole) {
    const size_t sizes[] = {0, 1, 7, 64, 65, 1000};
    std::vector<uint8_t> from(2000), to(2200, 0xEE);
    for (size_t i = 0; i < from.size(); ++i) from[i] = uint8_t(i * 7 + 1);
    std::vector<CopySpan> spans;
    size_t at = 0;
    for (size_t n : sizes) {
        spans.push_back({to.data() + at, from.data() + at, n});
        at += n;
    }
    parallelCopy(spans, 4, 64);
    for (size_t i = 0; i < at; ++i) ASSERT_EQ(to[i], from[i]) << i;
    for (size_t i = at; i < to.size(); ++i) ASSERT_EQ(to[i], 0xEE) << i;
    std::vector<uint8_t> one(300, 0);
    parallelCopy(one.data(), from.data(), one.size(), 8);
    EXPECT_TRUE(std::equal(one.begin(), one.end(), from.begin()));
}

}  // namespace
}  // namespace kxr
