/*
 * Provides a recursive mutex with timed waits, a thread that can be waited for, a word to sleep
 * on, a meeting point for threads, clocks and processor queries. Mutex and Thread keep plain state
 * under a std::mutex and signal its changes through a condition variable. WaitableWord sleeps on a
 * Linux futex instead, and MeetingPoint builds its rounds on that word. The millisecond tick also
 * measures the time-outs of waitUntil.
 */
#include "platform/threads.h"

#include <cerrno>
#include <chrono>
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace plat {

// Leaves generation_ alone: it must keep growing across close and create so that waiters from
// before a close can tell the difference.
void Mutex::create() {
    std::lock_guard<std::mutex> lock(guard_);
    if (created_) return;
    created_ = true;
    owner_ = {};
    depth_ = 0;
}

void Mutex::close() {
    std::lock_guard<std::mutex> lock(guard_);
    if (!created_) return;
    created_ = false;
    ++generation_;
    owner_ = {};
    depth_ = 0;
    // Every waiter has to leave, so all are woken, whereas release wakes one because only one can
    // take the mutex.
    freed_.notify_all();
}

bool Mutex::isCreated() const {
    std::lock_guard<std::mutex> lock(guard_);
    return created_;
}

WaitResult Mutex::wait(uint32_t timeoutMs) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(guard_);
    if (!created_) return WaitResult::Failed;
    // The owner must be recognised before any waiting, or it would block on itself.
    if (depth_ > 0 && owner_ == self) {
        ++depth_;
        return WaitResult::Acquired;
    }
    // Remembered so that a close followed by a create during the sleep is noticed. Testing
    // created_ alone would let this waiter claim the reopened mutex as if nothing had happened.
    const uint64_t generation = generation_;
    auto claimable = [&] { return generation_ != generation || depth_ == 0; };
    if (timeoutMs == kInfinite) {
        freed_.wait(lock, claimable);
    } else if (!freed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), claimable)) {
        return WaitResult::Timeout;
    }
    if (generation_ != generation || !created_) return WaitResult::Failed;
    owner_ = self;
    depth_ = 1;
    return WaitResult::Acquired;
}

bool Mutex::release() {
    std::lock_guard<std::mutex> lock(guard_);
    if (!created_ || depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    // After two waits by the owner, the first release only lowers depth_ from 2 to 1; the second
    // frees the mutex.
    if (--depth_ == 0) {
        owner_ = {};
        freed_.notify_one();
    }
    return true;
}

bool Mutex::ownedByCaller() const {
    std::lock_guard<std::mutex> lock(guard_);
    return created_ && depth_ > 0 && owner_ == std::this_thread::get_id();
}

Thread::~Thread() {
    if (thread_.joinable()) thread_.join();
}

// Runs body on a new thread that marks its State done as its last step. The lambda holds its own
// reference to the State, so the flag and condition variable outlive whichever side lets go first.
bool Thread::start(std::function<void()> body) {
    if (thread_.joinable()) {
        if (!finished()) return false;
        // A thread that has ended stays joinable until joined, and assigning over a joinable
        // std::thread would terminate the program.
        thread_.join();
    }
    auto state = std::make_shared<State>();
    try {
        thread_ = std::thread([state, body = std::move(body)] {
            body();
            std::lock_guard<std::mutex> lock(state->m);
            state->done = true;
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    // Set only once the thread exists, so a failed start keeps the previous state.
    state_ = std::move(state);
    return true;
}

// std::thread has no timed join, so the wait is for the done flag, and the join afterwards only
// covers the thread's last instructions. After a time-out the thread stays joinable and can be
// waited for again.
bool Thread::wait(uint32_t timeoutMs) {
    if (!thread_.joinable()) return true;
    {
        std::unique_lock<std::mutex> lock(state_->m);
        auto done = [&] { return state_->done; };
        if (timeoutMs == kInfinite) {
            state_->cv.wait(lock, done);
        } else if (!state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
            return false;
        }
    }
    thread_.join();
    return true;
}

bool Thread::finished() const {
    if (!state_) return true;
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->done;
}

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "the futex calls take the atomic word's address as a plain 32-bit word");

uint64_t WaitableWord::steadyMs() noexcept { return tickCountMs(); }

bool WaitableWord::waitWhile(int32_t seen, uint32_t timeoutMs) const noexcept {
    // The count is raised before the word is read again (both sequentially
    // consistent), so a store either is seen here or sees the waiter and wakes it.
    waiters_.fetch_add(1);
    bool timedOut = false;
    if (word_.load() == seen) {
        timespec limit{};
        if (timeoutMs != kInfinite) {
            // Splits the time-out into seconds and nanoseconds: 2500 ms becomes 2 s and 500000000
            // ns.
            limit.tv_sec = time_t(timeoutMs / 1000);
            limit.tv_nsec = long(timeoutMs % 1000) * 1000000L;
        }
        // The kernel compares the word with seen again as it puts the thread to sleep, so a store
        // made since the load above makes the call return at once instead of being slept through.
        const long r = syscall(SYS_futex, reinterpret_cast<const int32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen,
                               timeoutMs == kInfinite ? nullptr : &limit, nullptr, 0);
        // A changed word or a signal also makes the call fail, but only ETIMEDOUT counts as the
        // time-out; for the rest the caller tests its condition again.
        timedOut = r != 0 && errno == ETIMEDOUT;
    }
    waiters_.fetch_sub(1);
    return !timedOut;
}

void WaitableWord::wakeWaiters() noexcept {
    if (waiters_.load() == 0) return;
    // Wakes all waiters, since each may be waiting for a different value.
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

void MeetingPoint::arriveAndWait(int count, uint32_t pollUs) noexcept {
    if (count <= 1) return;
    // The round is read before arriving: it can move on only once this thread has
    // arrived, and the last to arrive resets the count before it moves the round.
    const int32_t round = round_.load();
    // fetch_add returns the count before this arrival: with count 3 the threads see 0, 1 and 2,
    // and the one that gets 2 ends the round.
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        arrived_.store(0, std::memory_order_relaxed);
        round_ = round + 1;
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pollUs);
    for (uint32_t i = 1; pollUs > 0; ++i) {
        if (round_.load() != round) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        // The clock is read only on every 64th pass to keep the polling loop cheap, so polling can
        // run slightly past pollUs.
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
    }
    // Testing for a different round is enough: the next meeting cannot complete without this
    // thread, so the round cannot move on twice.
    round_.waitUntil([round](int32_t now) { return now != round; });
}

void sleepMs(uint32_t ms) {
    if (ms == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

uint64_t tickCountMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Both parts are cut to whole milliseconds: 12 s and 345678901 ns give 12345.
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

int64_t perfCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Must match the unit of perfCounter, which counts nanoseconds.
int64_t perfFrequency() { return 1000000000; }

namespace {
std::atomic<int> processorOverride{0};
}

int processorCount() {
    const int forced = processorOverride.load();
    if (forced > 0) return forced;
    // The processors this process may run on (taskset, a container's limit), not
    // all those the machine has online.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int n = CPU_COUNT(&allowed);
        if (n > 0) return n;
    }
    // Reached only when the affinity mask cannot be read or is empty; the result is never below 1,
    // so callers can divide by it.
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

// Zero and negative counts are both stored as 0, which processorCount takes as no override.
void setProcessorCountOverride(int count) { processorOverride.store(count > 0 ? count : 0); }

int firstAllowedProcessor() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    // Scans upwards, so a process limited to processors 4 and 5 gets 4.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) return cpu;
    return 0;
}

}  // namespace plat
