/*
 * Keeps one process-wide log level that threads can read and set without locking.
 */
#include "engine/core/engine_log.h"

#include <atomic>

namespace kxr {

namespace {
std::atomic<int> level{0};
}

int logLevel() { return level.load(std::memory_order_relaxed); }

void setLogLevel(int value) { level.store(value, std::memory_order_relaxed); }

}  // namespace kxr
