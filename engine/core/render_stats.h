// Running totals of the CPU render workers, for benchmarks and diagnostics.
#pragma once

#include <atomic>
#include <cstdint>

namespace kxr {

// Block points the render workers have handed to the draw routines since the
// engine started (every worker's share of every frame added together).
std::atomic<uint64_t>& cpuPointsDrawn();

}  // namespace kxr
