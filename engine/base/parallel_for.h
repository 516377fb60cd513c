// Spreads a loop's independent steps over threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace kxr {

// Runs body(i) for every i below count on at most `threads` threads, the caller's
// among them; each thread takes the next step whenever it finishes one, so a slow
// step holds up no other. Returns when every step has run.
template <class Body>
void parallelFor(size_t count, int threads, Body&& body) {
    const size_t helpers = std::min(count, size_t(std::max(threads, 1))) - (count > 0 ? 1 : 0);
    std::atomic<size_t> next{0};
    auto run = [&] {
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) body(i);
    };
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (size_t t = 0; t < helpers; ++t) pool.emplace_back(run);
    run();
    for (std::thread& t : pool) t.join();
}

}  // namespace kxr
