// A guard for tests of waits that used to hang: the body runs on the test's
// thread; when it has not returned within the time, the test program ends with
// a failure instead of hanging until CTest gives up on it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/log.h"
#include "platform/threads.h"

namespace kxr::test {

inline void finishesWithin(int seconds, const std::function<void()>& body) {
    std::atomic<bool> done{false};
    std::thread watchdog([&done, seconds] {
        for (int i = 0; i < seconds * 100 && !done.load(); ++i) plat::sleepMs(10);
        if (done.load()) return;
        plat::logPrintf("Hung for %d s\n", seconds);
        std::_Exit(3);
    });
    body();
    done = true;
    watchdog.join();
}

}  // namespace kxr::test
