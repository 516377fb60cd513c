/*
 * Keeps the log level in the engine record as a relaxed atomic: readers get a whole value but no
 * ordering with other data.
 */
#include "engine/base/engine_log.h"

#include "engine/base/engine_state.h"

namespace kxr {

int logLevel() { return engine().logLevel.load(std::memory_order_relaxed); }

void setLogLevel(int value) { engine().logLevel.store(value, std::memory_order_relaxed); }

}  // namespace kxr
