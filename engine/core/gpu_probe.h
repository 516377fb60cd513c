// Asks the CUDA runtime which devices there are.
#pragma once

#include <cstdint>

namespace kxr {

// Devices the CUDA runtime reports; 0 without a driver, a device or CUDA support.
int usableDeviceCount();
// Total global memory of a device in bytes, 0 when its properties cannot be read.
uint64_t deviceTotalMemory(unsigned device);

}  // namespace kxr
