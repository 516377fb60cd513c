// The simulated device's counterpart of the two CUB device-wide algorithms the
// Gaussian pipeline uses, with CUB's call shape: a first call with null scratch
// stores the scratch size the call needs (deterministic: a function of the
// item count only) and does nothing else; a call with scratch runs it. A scratch
// smaller than that size is refused (status 1, nothing written).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxr_sim::cub {

struct DeviceScan {
    // out[i] = in[0] + ... + in[i]; in and out may be the same array.
    static int InclusiveSum(void* scratch, size_t& bytes, const uint32_t* in, uint32_t* out, int n);
    static size_t scratchBytes(int n);
};

struct DeviceRadixSort {
    // Stable ascending sort of n key/value pairs on key bits [beginBit, endBit).
    static int SortPairs(void* scratch, size_t& bytes, const uint64_t* keysIn, uint64_t* keysOut,
                         const uint32_t* valuesIn, uint32_t* valuesOut, int n, int beginBit = 0, int endBit = 64);
    static size_t scratchBytes(int n);
};

}  // namespace kxr_sim::cub
