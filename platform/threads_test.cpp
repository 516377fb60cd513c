#include <gtest/gtest.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/threads.h"

using plat::Mutex;
using plat::WaitResult;

TEST(Mutex, NeverCreatedIsHarmless) {
    Mutex m;
    EXPECT_EQ(m.wait(0), WaitResult::Failed);
    EXPECT_EQ(m.wait(), WaitResult::Failed);
    EXPECT_FALSE(m.release());
    m.close();  // closing what was never created does nothing
    EXPECT_FALSE(m.isCreated());
}

TEST(Mutex, OwnershipIsRecursive) {
    Mutex m;
    m.create();
    ASSERT_EQ(m.wait(0), WaitResult::Acquired);
    ASSERT_EQ(m.wait(0), WaitResult::Acquired);
    EXPECT_TRUE(m.release());
    EXPECT_TRUE(m.ownedByCaller());  // still held once
    EXPECT_TRUE(m.release());
    EXPECT_FALSE(m.ownedByCaller());
    EXPECT_FALSE(m.release());  // released more often than taken
}

TEST(Mutex, OtherThreadTimesOutWhileHeldAndGetsItAfterRelease) {
    Mutex m;
    m.create();
    ASSERT_EQ(m.wait(), WaitResult::Acquired);
    WaitResult whileHeld{};
    std::thread([&] { whileHeld = m.wait(20); }).join();
    EXPECT_EQ(whileHeld, WaitResult::Timeout);

    std::atomic<bool> waiting{false};
    WaitResult afterRelease{};
    std::thread other([&] {
        waiting = true;
        afterRelease = m.wait(10000);
        if (afterRelease == WaitResult::Acquired) m.release();
    });
    while (!waiting) std::this_thread::yield();
    EXPECT_TRUE(m.release());
    other.join();
    EXPECT_EQ(afterRelease, WaitResult::Acquired);
}

TEST(Mutex, ReleaseByNonOwnerFailsAndChangesNothing) {
    Mutex m;
    m.create();
    ASSERT_EQ(m.wait(), WaitResult::Acquired);
    bool releasedByOther = true;
    std::thread([&] { releasedByOther = m.release(); }).join();
    EXPECT_FALSE(releasedByOther);
    EXPECT_TRUE(m.ownedByCaller());
    EXPECT_TRUE(m.release());
}

TEST(Mutex, ClosedWhileHeldFailsWaitersAndLaterCalls) {
    Mutex m;
    m.create();
    ASSERT_EQ(m.wait(), WaitResult::Acquired);
    std::atomic<bool> waiting{false};
    WaitResult blocked{};
    std::thread other([&] {
        waiting = true;
        blocked = m.wait(10000);
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m.close();
    other.join();
    EXPECT_EQ(blocked, WaitResult::Failed);
    EXPECT_FALSE(m.release());  // the holder's ownership went with the close
    EXPECT_EQ(m.wait(0), WaitResult::Failed);
    m.create();  // and it can be created anew
    EXPECT_EQ(m.wait(0), WaitResult::Acquired);
    EXPECT_TRUE(m.release());
}

TEST(Mutex, ExcludesConcurrentHolders) {
    Mutex m;
    m.create();
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                plat::MutexLock lock(m);
                ASSERT_TRUE(lock.acquired());
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8000);
}

TEST(Thread, WaitWithTimeOutAndJoin) {
    plat::Thread t;
    EXPECT_TRUE(t.wait(0));  // never started
    std::atomic<bool> go{false};
    ASSERT_TRUE(t.start([&] {
        while (!go) plat::sleepMs(1);
    }));
    EXPECT_FALSE(t.start([] {}));  // one at a time
    EXPECT_FALSE(t.wait(10));
    EXPECT_FALSE(t.finished());
    go = true;
    EXPECT_TRUE(t.wait());
    EXPECT_TRUE(t.finished());
    EXPECT_TRUE(t.start([] {}));  // reusable once ended
    EXPECT_TRUE(t.wait());
}

// Processor time of the whole process so far, in milliseconds.
double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Waiters sleep until a store changes the word, take no processor time meanwhile,
// and each sees the value stored.
TEST(WaitableWord, WaitersSleepUntilAStoreWakesThem) {
    plat::WaitableWord word{5};
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            word.waitUntil([](int32_t v) { return v == 7; });
            ++woken;
        });
    const double cpuBefore = processCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(woken.load(), 0);
    EXPECT_LT(processCpuMs() - cpuBefore, 50.0);  // four yielding waiters would take most of 800 ms
    word = 6;  // wakes them, but they wait on
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(woken.load(), 0);
    word.store(7);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 4);
    EXPECT_EQ(int32_t(word), 7);
}

TEST(WaitableWord, TimedWaitsEndAndAChangedWordReturnsAtOnce) {
    plat::WaitableWord word{1};
    EXPECT_TRUE(word.waitWhile(0));  // the word differs already
    const uint64_t start = plat::tickCountMs();
    EXPECT_FALSE(word.waitWhile(1, 30));
    EXPECT_FALSE(word.waitUntil([](int32_t v) { return v == 2; }, 30));
    EXPECT_GE(plat::tickCountMs() - start, 55u);
    EXPECT_TRUE(word.waitUntil([](int32_t v) { return v == 1; }, 0));
}

// Threads meeting round after round, whether the waiters poll first or sleep at once:
// none leaves a meeting before the last has arrived (one arrives 20 ms late in the
// first round), and a meeting of one returns at once.
TEST(MeetingPoint, NoThreadLeavesBeforeTheLastArrives) {
    constexpr int kThreads = 4, kRounds = 500;
    for (const uint32_t pollUs : {0u, 300u}) {
        SCOPED_TRACE(pollUs);
        plat::MeetingPoint meeting;
        std::vector<std::atomic<int>> arrived(kRounds);
        std::atomic<int> early{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int r = 0; r < kRounds; ++r) {
                    if (r == 0 && t == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ++arrived[size_t(r)];
                    meeting.arriveAndWait(kThreads, pollUs);
                    if (arrived[size_t(r)].load() != kThreads) ++early;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(early.load(), 0);
    }
    plat::MeetingPoint alone;
    alone.arriveAndWait(1);
    alone.arriveAndWait(0, 100);
}

TEST(Clocks, TickAndCounterMoveForward) {
    const uint64_t t0 = plat::tickCountMs();
    const int64_t c0 = plat::perfCounter();
    plat::sleepMs(5);
    plat::sleepMs(0);  // yields, returns at once
    EXPECT_GE(plat::tickCountMs() - t0, 4u);
    EXPECT_GE(plat::perfCounter() - c0, plat::perfFrequency() / 1000 * 4);
}

TEST(ProcessorCount, CanBeOverriddenForTests) {
    const int real = plat::processorCount();
    EXPECT_GE(real, 1);
    plat::setProcessorCountOverride(64);
    EXPECT_EQ(plat::processorCount(), 64);
    plat::setProcessorCountOverride(0);
    EXPECT_EQ(plat::processorCount(), real);
}

// Under taskset or a container's CPU limit the process may use fewer processors
// than the machine has online: the count and the first processor follow the
// affinity mask (held to its last processor, that one is the first).
TEST(ProcessorCount, FollowsTheAffinityMask) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    const int allowed = CPU_COUNT(&all);
    EXPECT_EQ(plat::processorCount(), allowed);
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    int last = CPU_SETSIZE - 1;
    while (!CPU_ISSET(last, &all)) --last;
    EXPECT_EQ(plat::firstAllowedProcessor(), first);
    for (const int only : {first, last}) {
        SCOPED_TRACE(only);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(only, &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(plat::processorCount(), 1);
        EXPECT_EQ(plat::firstAllowedProcessor(), only);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(plat::processorCount(), allowed);
    EXPECT_EQ(plat::firstAllowedProcessor(), first);
}
