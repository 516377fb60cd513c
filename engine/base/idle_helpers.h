// Threads that take up work only while processors stand idle.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kxr {

// Work of several threads of one's own (say, the builds of a block's parts, each on
// a thread) that may hand pieces of itself to helpers: a helper takes a piece only
// while fewer than `processors` threads work, so that the helpers fill the
// processors the owners' threads leave idle (once some of them have ended) and
// never crowd them. A piece no helper has taken is run by the thread that handed it
// over, as it would have run without helpers.
class IdleHelpers {
public:
    // Starts `helpers` threads that serve up to `processors` working threads.
    IdleHelpers(int processors, int helpers);
    ~IdleHelpers();
    IdleHelpers(const IdleHelpers&) = delete;
    IdleHelpers& operator=(const IdleHelpers&) = delete;

    // A working thread counts from its enter to its leave (see Working).
    void enter();
    void leave();

    // Runs every task and returns once all have run: the first on this thread, the
    // others handed over for helpers to take, those not taken then run here in
    // order. A task that throws is not retried; once all have ended, the first
    // exception is thrown again here. The calling thread is a working one.
    void runAll(std::vector<std::function<void()>>& tasks);

    // Counts the current thread as working while it lives.
    class Working {
    public:
        explicit Working(IdleHelpers* h) : helpers_(h) {
            if (helpers_) helpers_->enter();
        }
        ~Working() {
            if (helpers_) helpers_->leave();
        }
        Working(const Working&) = delete;
        Working& operator=(const Working&) = delete;

    private:
        IdleHelpers* helpers_;
    };

private:
    struct Task {
        std::function<void()>* run = nullptr;
        enum State { Queued, Taken, Done } state = Queued;
        std::exception_ptr failure;
    };
    void serve();
    static void runTask(Task& task);

    const int processors_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task*> queue_;
    int working_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kxr
