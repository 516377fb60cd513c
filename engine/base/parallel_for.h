// Spreads a loop's independent steps over threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kxr {

// Runs body(i) for every i below count on at most `threads` threads, the caller's
// among them; each thread takes the next step whenever it finishes one, so a slow
// step holds up no other. Returns when every step has run. A step that throws
// stops the thread that ran it from taking more; once all have ended, the first
// exception is thrown again here.
template <class Body>
void parallelFor(size_t count, int threads, Body&& body) {
    const size_t helpers = std::min(count, size_t(std::max(threads, 1))) - (count > 0 ? 1 : 0);
    std::atomic<size_t> next{0};
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto run = [&] {
        try {
            for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) body(i);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (size_t t = 0; t < helpers; ++t) {
        try {
            pool.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones there take the steps
        }
    }
    run();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Starts f(args...) on a thread of its own; where no thread is to be had, the
// future runs it when its result is asked for.
template <class F, class... Args>
auto startAsync(F&& f, Args&&... args) {
    try {
        return std::async(std::launch::async, f, args...);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::forward<F>(f), std::forward<Args>(args)...);
    }
}

// One piece of a copy: `bytes` bytes from `from` to `to`.
struct CopySpan {
    void* to;
    const void* from;
    size_t bytes;
};

// Copies every span on at most `threads` threads, cut into slices of at most
// `sliceBytes`. A large copy into memory not written before is bound by making its
// pages, which is the processor's own work and spreads.
inline void parallelCopy(const std::vector<CopySpan>& spans, int threads, size_t sliceBytes) {
    std::vector<CopySpan> slices;
    for (const CopySpan& s : spans)
        for (size_t at = 0; at < s.bytes; at += sliceBytes)
            slices.push_back({static_cast<char*>(s.to) + at, static_cast<const char*>(s.from) + at,
                              std::min(sliceBytes, s.bytes - at)});
    parallelFor(slices.size(), threads, [&](size_t k) { std::memcpy(slices[k].to, slices[k].from, slices[k].bytes); });
}

// Copies bytes on at most `threads` threads, in slices of 4 MB.
inline void parallelCopy(void* to, const void* from, size_t bytes, int threads) {
    parallelCopy({CopySpan{to, from, bytes}}, threads, size_t(4) << 20);
}

}  // namespace kxr
