/*
 * Shares pieces of work between owner threads and helpers through one queue, one mutex and one
 * condition variable. runAll queues pointers to tasks on its own stack frame, runs what no helper
 * has claimed, then sleeps until the claimed ones are done. A piece belongs to whoever moves it
 * from Queued to Taken under the mutex, so it runs once. The count of working threads decides
 * whether a helper may claim, hence every change that lowers it wakes the sleepers. Owners must be
 * out of runAll before the object is destroyed.
 */
#include "engine/base/idle_helpers.h"

#include <algorithm>
#include <system_error>

namespace kxr {

IdleHelpers::IdleHelpers(int processors, int helpers) : processors_(std::max(processors, 1)) {
    for (int k = 0; k < helpers; ++k) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the owners run their own pieces
        }
    }
}

IdleHelpers::~IdleHelpers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a helper about to sleep cannot miss it.
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void IdleHelpers::enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++working_;
}

void IdleHelpers::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --working_;
    }
    changed_.notify_all();
}

void IdleHelpers::runTask(Task& task) {
    try {
        (*task.run)();
    } catch (...) {
        task.failure = std::current_exception();
    }
}

void IdleHelpers::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // With 4 processors and 3 threads working, one helper passes; it raises the count to 4
        // before unlocking, and the others sleep on.
        changed_.wait(lock, [this] { return stopping_ || (!queue_.empty() && working_ < processors_); });
        if (stopping_) return;
        // The oldest piece first: the largest, handed over highest in its tree.
        Task* task = queue_.front();
        queue_.pop_front();
        task->state = Task::Taken;
        ++working_;
        lock.unlock();
        runTask(*task);
        lock.lock();
        // Once this is set and the mutex released, runAll may return and destroy the task, so it
        // is not touched again.
        task->state = Task::Done;
        --working_;
        changed_.notify_all();
    }
}

void IdleHelpers::runAll(std::vector<std::function<void()>>& tasks) {
    if (tasks.empty()) return;
    // Sized once and never grown, because the queue holds pointers to its elements.
    std::vector<Task> own(tasks.size());
    for (size_t k = 0; k < tasks.size(); ++k) own[k].run = &tasks[k];
    const bool handOver = !threads_.empty() && tasks.size() > 1;
    if (handOver) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t k = 1; k < own.size(); ++k) queue_.push_back(&own[k]);
        }
        changed_.notify_all();
    }
    runTask(own[0]);
    own[0].state = Task::Done;
    for (size_t k = 1; k < own.size(); ++k) {
        if (handOver) {
            // The lock covers only the claim and ends before the piece runs, so helpers can go on
            // claiming meanwhile.
            std::lock_guard<std::mutex> lock(mutex_);
            if (own[k].state != Task::Queued) continue;
            queue_.erase(std::find(queue_.begin(), queue_.end(), &own[k]));
            own[k].state = Task::Taken;
        }
        runTask(own[k]);
        own[k].state = Task::Done;
    }
    if (handOver) {
        // Waiting, this thread leaves its processor to a helper.
        std::unique_lock<std::mutex> lock(mutex_);
        --working_;
        changed_.notify_all();
        changed_.wait(lock, [&] {
            return std::all_of(own.begin(), own.end(), [](const Task& t) { return t.state == Task::Done; });
        });
        // This can lift the count above the limit while a helper still runs; no helper then claims
        // a piece until it falls below again.
        ++working_;
    }
    // The first failure in task order, not in time: if pieces 1 and 3 both throw, the caller gets
    // that of piece 1.
    for (const Task& t : own)
        if (t.failure) std::rethrow_exception(t.failure);
}

}  // namespace kxr
