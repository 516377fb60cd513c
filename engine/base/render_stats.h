// Running totals of the CPU render workers, for benchmarks and diagnostics.
#pragma once

#include <atomic>
#include <cstdint>

namespace kxr {

// Block points the render workers have handed to the draw routines since the
// engine started (every worker's share of every frame added together).
std::atomic<uint64_t>& cpuPointsDrawn();

// Processor time (nanoseconds of the workers' own threads) spent in the drawing
// step of CPU frames, every worker's added together: the drawing's cost without
// the waits at the barriers, however busy the machine is.
std::atomic<uint64_t>& cpuDrawNanoseconds();

}  // namespace kxr
