// Launchers of the fill kernels.
#pragma once

#include <cstdint>

namespace kxr_gpu {
// words is device memory. False when the launch failed.
bool fillWords(uint32_t* words, uint32_t count, uint32_t value);
}  // namespace kxr_gpu

namespace kxr_sim {
// words is host memory: the simulated device's memory is the host's.
bool fillWords(uint32_t* words, uint32_t count, uint32_t value);
}  // namespace kxr_sim
