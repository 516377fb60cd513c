#include "engine/base/idle_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

namespace kxr {
namespace {

std::vector<std::function<void()>> countingTasks(int n, std::atomic<int>* runs, std::vector<std::thread::id>* where) {
    std::vector<std::function<void()>> tasks;
    for (int k = 0; k < n; ++k)
        tasks.emplace_back([runs, where, k] {
            runs[k].fetch_add(1);
            (*where)[k] = std::this_thread::get_id();
        });
    return tasks;
}

// Every task runs once, whether helpers take some or none; with every processor
// working, the helpers leave all of them to the thread that handed them over.
TEST(IdleHelpers, RunsEveryTaskOnceAndTakesNoneWhileNoProcessorIsIdle) {
    struct Case {
        const char* name;
        int processors, threads;
        bool allHere;
    };
    const Case cases[] = {{"no helper", 4, 0, true}, {"every processor working", 1, 3, true}, {"idle processors", 4, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IdleHelpers helpers(c.processors, c.threads);
        const IdleHelpers::Working working(&helpers);
        std::atomic<int> runs[40] = {};
        std::vector<std::thread::id> where(40);
        auto tasks = countingTasks(40, runs, &where);
        helpers.runAll(tasks);
        for (int k = 0; k < 40; ++k) EXPECT_EQ(runs[k].load(), 1) << k;
        if (c.allHere) {
            for (int k = 0; k < 40; ++k) EXPECT_EQ(where[k], std::this_thread::get_id()) << k;
        }
    }
}

// With processors idle a helper takes a task while the first still runs: the
// first waits for the second to start elsewhere.
TEST(IdleHelpers, AHelperTakesATaskWhileAProcessorIsIdle) {
    IdleHelpers helpers(2, 1);
    const IdleHelpers::Working working(&helpers);
    std::promise<std::thread::id> started;
    std::future<std::thread::id> second = started.get_future();
    bool seen = false;
    std::vector<std::function<void()>> tasks = {
        [&] { seen = second.wait_for(std::chrono::seconds(20)) == std::future_status::ready; },
        [&] { started.set_value(std::this_thread::get_id()); }};
    helpers.runAll(tasks);
    ASSERT_TRUE(seen);
    EXPECT_NE(second.get(), std::this_thread::get_id());
}

// Tasks hand over tasks of their own (a tree's pieces within pieces); all run,
// on helpers and here, and nothing waits for ever.
TEST(IdleHelpers, NestedHandOversAllRun) {
    IdleHelpers helpers(4, 3);
    const IdleHelpers::Working working(&helpers);
    std::atomic<int> leaves{0};
    std::function<void(int)> split = [&](int depth) {
        if (depth == 0) {
            leaves.fetch_add(1);
            return;
        }
        std::vector<std::function<void()>> tasks;
        for (int k = 0; k < 4; ++k) tasks.emplace_back([&, depth] { split(depth - 1); });
        helpers.runAll(tasks);
    };
    split(5);
    EXPECT_EQ(leaves.load(), 1024);
}

// A task that throws stops none of the others; its exception reaches the caller
// once all have ended, and the helpers serve on.
TEST(IdleHelpers, AFailureReachesTheCallerAfterEveryTaskRan) {
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        IdleHelpers helpers(4, threads);
        const IdleHelpers::Working working(&helpers);
        std::atomic<int> runs[8] = {};
        std::vector<std::thread::id> where(8);
        auto tasks = countingTasks(8, runs, &where);
        tasks[3] = [] { throw std::runtime_error("piece 3"); };
        EXPECT_THROW(helpers.runAll(tasks), std::runtime_error);
        for (int k = 0; k < 8; ++k) {
            if (k != 3) EXPECT_EQ(runs[k].load(), 1) << k;
        }
        std::atomic<int> again[8] = {};
        auto more = countingTasks(8, again, &where);
        helpers.runAll(more);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(again[k].load(), 1) << k;
    }
}

}  // namespace
}  // namespace kxr
