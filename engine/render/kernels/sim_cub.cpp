/*
 * Runs a prefix sum and a stable radix sort of key/value pairs serially on the host. In both, the
 * size query and the later check of bytes use the same scratchBytes(n), so a size obtained for one
 * n is accepted again for that n. The sum only checks its scratch, while the sort divides its own
 * into alternate keys, alternate values and a histogram.
 */
#include "engine/render/kernels/sim_cub.h"

#include <cstring>

namespace kxr_sim::cub {

namespace {
constexpr int kInvalidValue = 1;
size_t align256(size_t x) { return (x + 255) & ~size_t(255); }
}  // namespace

// One partial sum per 128 items and a header, as a tiled scan keeps them.
size_t DeviceScan::scratchBytes(int n) { return 256 + align256(4 * (size_t(n > 0 ? n : 0) + 127) / 128); }

int DeviceScan::InclusiveSum(void* scratch, size_t& bytes, const uint32_t* in, uint32_t* out, int n) {
    if (!scratch) {
        bytes = scratchBytes(n);
        return 0;
    }
    if (bytes < scratchBytes(n) || n < 0) return kInvalidValue;
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) {
        // in[i] is read before out[i] is written, which lets both be one array. The sum wraps
        // modulo 2^32.
        sum += in[i];
        out[i] = sum;
    }
    return 0;
}

// The alternate key and value buffers of the passes and a 256-entry histogram.
size_t DeviceRadixSort::scratchBytes(int n) {
    const size_t items = size_t(n > 0 ? n : 0);
    // For n = 100 the parts take 1024, 512 and 1024 bytes, 2560 in all.
    return align256(8 * items) + align256(4 * items) + 256 * sizeof(uint32_t);
}

int DeviceRadixSort::SortPairs(void* scratch, size_t& bytes, const uint64_t* keysIn, uint64_t* keysOut,
                               const uint32_t* valuesIn, uint32_t* valuesOut, int n, int beginBit, int endBit) {
    if (!scratch) {
        bytes = scratchBytes(n);
        return 0;
    }
    if (bytes < scratchBytes(n) || n < 0 || beginBit < 0 || endBit > 64 || beginBit > endBit) return kInvalidValue;
    const size_t items = size_t(n);
    auto* base = static_cast<unsigned char*>(scratch);
    auto* keysAlt = reinterpret_cast<uint64_t*>(base);
    auto* valuesAlt = reinterpret_cast<uint32_t*>(base + align256(8 * items));
    auto* counts = reinterpret_cast<uint32_t*>(base + align256(8 * items) + align256(4 * items));
    if (items) {
        // The passes work on this copy, so the input stays unchanged; memcpy requires that the
        // input and output arrays do not overlap.
        std::memcpy(keysOut, keysIn, 8 * items);
        std::memcpy(valuesOut, valuesIn, 4 * items);
    }
    // Least significant digit first, 8 bits a pass; each pass is stable.
    uint64_t* k0 = keysOut;
    uint32_t* v0 = valuesOut;
    uint64_t* k1 = keysAlt;
    uint32_t* v1 = valuesAlt;
    for (int shift = beginBit; shift < endBit; shift += 8) {
        const int width = endBit - shift < 8 ? endBit - shift : 8;
        const uint64_t mask = (uint64_t(1) << width) - 1;
        std::memset(counts, 0, 256 * sizeof(uint32_t));
        for (size_t i = 0; i < items; ++i) ++counts[(k0[i] >> shift) & mask];
        uint32_t start = 0;
        // Turns the counts into first positions: counts 2, 0, 3 become 0, 2, 2.
        for (int d = 0; d < 256; ++d) {
            const uint32_t c = counts[d];
            counts[d] = start;
            start += c;
        }
        // Walking forward keeps pairs with equal digits in order, which preserves the work of the
        // earlier passes.
        for (size_t i = 0; i < items; ++i) {
            const uint32_t at = counts[(k0[i] >> shift) & mask]++;
            k1[at] = k0[i];
            v1[at] = v0[i];
        }
        uint64_t* tk = k0;
        k0 = k1;
        k1 = tk;
        uint32_t* tv = v0;
        v0 = v1;
        v1 = tv;
    }
    // An odd number of passes ends in the scratch buffers: bits 0 to 20 take three passes, the
    // last 4 bits wide, while all 64 bits take eight and end in the output.
    if (k0 != keysOut && items) {
        std::memcpy(keysOut, k0, 8 * items);
        std::memcpy(valuesOut, v0, 4 * items);
    }
    return 0;
}

}  // namespace kxr_sim::cub
