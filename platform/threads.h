// Threads, mutexes, sleeps and clocks with the semantics the engine was designed
// around (Win32 style): recursive mutexes with timed waits, sleeps where 0 yields,
// a 64-bit millisecond tick and a high-resolution counter.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult {
    Acquired,  // the caller now owns the mutex (once more, if it already did)
    Timeout,   // another thread kept it for the whole time-out
    Failed,    // the mutex was never created or has been closed
};

// A named-by-handle OS mutex as the engine uses it:
// - ownership is recursive: the owner may wait again and must release as often;
// - wait takes a time-out in milliseconds (kInfinite waits for ever);
// - release by a thread that does not own it fails and changes nothing;
// - a mutex that was never created, or was closed (even while held), is harmless:
//   waits fail at once and releases report failure.
// The object itself stays valid until destroyed, so closing never frees memory
// that another thread may still be touching.
class Mutex {
public:
    Mutex() = default;
    ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Creates the mutex (not owned). Creating an open mutex again is a no-op.
    void create();
    // Closes the mutex: later waits fail and any holder's ownership is dropped.
    void close();
    bool isCreated() const;

    WaitResult wait(uint32_t timeoutMs = kInfinite);
    // True when the calling thread owned the mutex and released one level of it.
    bool release();
    // True when the calling thread owns it.
    bool ownedByCaller() const;

private:
    mutable std::mutex guard_;
    std::condition_variable freed_;
    bool created_ = false;
    uint64_t generation_ = 0;  // bumped by close, so waiters of a closed mutex leave
    std::thread::id owner_{};
    uint32_t depth_ = 0;
};

// Holds a Mutex for a scope; `acquired()` tells whether the wait succeeded.
class MutexLock {
public:
    explicit MutexLock(Mutex& m, uint32_t timeoutMs = kInfinite) : m_(m), result_(m.wait(timeoutMs)) {}
    ~MutexLock() {
        if (result_ == WaitResult::Acquired) m_.release();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    bool acquired() const { return result_ == WaitResult::Acquired; }
    WaitResult result() const { return result_; }

private:
    Mutex& m_;
    WaitResult result_;
};

// A thread that can be waited for with a time-out, as a thread handle can.
class Thread {
public:
    Thread() = default;
    ~Thread();  // joins a thread that is still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts `body` on a new thread; false when one is already running or the start failed.
    bool start(std::function<void()> body);
    // Waits up to timeoutMs for the thread to end; true once it has ended (or was never started).
    bool wait(uint32_t timeoutMs = kInfinite);
    bool started() const { return thread_.joinable(); }
    bool finished() const;

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A 32-bit word that threads wait on without polling: a waiter sleeps in the
// kernel (a futex) while the word holds the value it saw, and every store wakes
// the threads waiting on it. A store with nobody waiting makes no system call.
class WaitableWord {
public:
    constexpr WaitableWord(int32_t value = 0) noexcept : word_(value) {}
    WaitableWord(const WaitableWord&) = delete;
    WaitableWord& operator=(const WaitableWord&) = delete;

    int32_t load() const noexcept { return word_.load(); }
    operator int32_t() const noexcept { return load(); }
    void store(int32_t value) noexcept {
        word_.store(value);
        wakeWaiters();
    }
    WaitableWord& operator=(int32_t value) noexcept {
        store(value);
        return *this;
    }

    // Sleeps while the word holds `seen`: returns once a store changed it (at once
    // when it differs already), after timeoutMs, or now and then for no reason, so
    // callers test their condition again. False only when the time-out passed.
    bool waitWhile(int32_t seen, uint32_t timeoutMs = kInfinite) const noexcept;
    // Sleeps until pred(word) holds or timeoutMs passed; true when it holds.
    template <class Pred>
    bool waitUntil(Pred pred, uint32_t timeoutMs = kInfinite) const {
        const uint64_t start = timeoutMs == kInfinite ? 0 : steadyMs();
        for (;;) {
            const int32_t seen = load();
            if (pred(seen)) return true;
            uint32_t left = kInfinite;
            if (timeoutMs != kInfinite) {
                const uint64_t spent = steadyMs() - start;
                if (spent >= timeoutMs) return false;
                left = uint32_t(timeoutMs - spent);
            }
            waitWhile(seen, left);
        }
    }

private:
    static uint64_t steadyMs() noexcept;
    void wakeWaiters() noexcept;
    std::atomic<int32_t> word_;
    mutable std::atomic<int32_t> waiters_{0};
};

// Where a fixed set of threads meets again and again (the stages of a frame): the
// last to arrive lets the others go with one store. A waiter looks at the word for
// up to pollUs microseconds before it sleeps, since a sleeping thread wakes a good
// while after the store that ends its wait; poll only where each thread has a
// processor of its own.
class MeetingPoint {
public:
    // Returns once `count` threads, this one included, have arrived since the
    // meeting before (count 1 or less returns at once).
    void arriveAndWait(int count, uint32_t pollUs = 0) noexcept;

private:
    std::atomic<int32_t> arrived_{0};
    WaitableWord round_{0};
};

// Sleeps for ms milliseconds; 0 gives up the rest of the time slice.
void sleepMs(uint32_t ms);

// Milliseconds since an arbitrary start, never wrapping (the 64-bit tick count).
uint64_t tickCountMs();

// High-resolution counter and its frequency in counts per second.
int64_t perfCounter();
int64_t perfFrequency();

// Number of logical processors; tests may override it (0 restores the real count).
int processorCount();
void setProcessorCountOverride(int count);
// The lowest-numbered processor this process may run on (its affinity mask), as
// taskset -c numbers it; 0 when the mask cannot be read. Not overridden.
int firstAllowedProcessor();

}  // namespace plat
