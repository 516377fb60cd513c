#include "engine/core/partition.h"

#include <algorithm>
#include <utility>

namespace kxr {

namespace {

template <int Axis, typename Item>
auto coordinate(const Item& item) {
    if constexpr (Axis == 0)
        return item.x;
    else if constexpr (Axis == 1)
        return item.y;
    else
        return item.z;
}

// The pairs a scan from both ends swaps: with h items at or above the split, the
// k-th item below it in [0, h) from the front trades places with the k-th item at
// or above it in [h, n) from the back. The pairs are found a block at a time
// without branches on the coordinates (a branch per item costs a misprediction on
// every other point), then swapped in order: the result is the one the plain
// two-ended scan gives, item for item.
// h, the number of items at or above the split, is known beforehand.
template <int Axis, typename Item, typename Split>
uint64_t swapAcross(uint64_t h, Split split, uint64_t n, Item* items, uint32_t* values) {
    constexpr uint32_t kBlock = 256;
    uint8_t lowAt[kBlock], highAt[kBlock];  // offsets into the current front and back blocks
    uint32_t lowCount = 0, highCount = 0, lowNext = 0, highNext = 0;
    uint64_t front = 0, back = n;  // the unscanned items are [front, h) and [h, back)
    uint64_t frontBase = 0, backBase = 0;
    uint64_t swaps = 0;
    for (;;) {
        while (lowCount == 0 && front < h) {
            const uint32_t len = uint32_t(std::min<uint64_t>(kBlock, h - front));
            frontBase = front;
            lowNext = 0;
            for (uint32_t t = 0; t < len; ++t) {
                lowAt[lowCount] = uint8_t(t);
                lowCount += coordinate<Axis>(items[front + t]) < split ? 1 : 0;
            }
            front += len;
        }
        while (highCount == 0 && back > h) {
            const uint32_t len = uint32_t(std::min<uint64_t>(kBlock, back - h));
            backBase = back - 1;
            highNext = 0;
            for (uint32_t t = 0; t < len; ++t) {
                highAt[highCount] = uint8_t(t);
                highCount += coordinate<Axis>(items[back - 1 - t]) >= split ? 1 : 0;
            }
            back -= len;
        }
        // There are as many items below the split in [0, h) as at or above it in
        // [h, n): both run out together.
        const uint32_t pairs = std::min(lowCount, highCount);
        if (pairs == 0) break;
        for (uint32_t k = 0; k < pairs; ++k) {
            const uint64_t a = frontBase + lowAt[lowNext + k], b = backBase - highAt[highNext + k];
            std::swap(items[a], items[b]);
            if (values) std::swap(values[a], values[b]);
        }
        lowNext += pairs;
        highNext += pairs;
        lowCount -= pairs;
        highCount -= pairs;
        swaps += pairs;
    }
    return swaps;
}

template <int Axis, typename Item, typename Split>
uint64_t splitAxis(uint64_t* high, uint64_t* low, Split split, uint64_t n, Item* items, uint32_t* values) {
    uint64_t h = 0;
    for (uint64_t i = 0; i < n; ++i) h += coordinate<Axis>(items[i]) >= split ? 1 : 0;
    *high = h;
    *low = n - h;
    return swapAcross<Axis>(h, split, n, items, values);
}

// The group sizes of all three splits come from one counting pass: with a, b, c
// for z, y, x at or above the split, the sums of a, b, c, ab, ac, bc and abc give
// every half, quarter and octant.
template <typename Item, typename Split>
uint64_t splitOctants(uint64_t counts[8], Split sx, Split sy, Split sz, uint64_t n, Item* items,
                      uint32_t* values) {
    uint64_t a = 0, b = 0, c = 0, ab = 0, ac = 0, bc = 0, abc = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint32_t za = items[i].z >= sz ? 1 : 0, yb = items[i].y >= sy ? 1 : 0, xc = items[i].x >= sx ? 1 : 0;
        a += za;
        b += yb;
        c += xc;
        ab += za & yb;
        ac += za & xc;
        bc += yb & xc;
        abc += za & yb & xc;
    }
    const uint64_t halves[2] = {a, n - a};
    const uint64_t quarters[4] = {ab, a - ab, b - ab, n - a - b + ab};
    const uint64_t xHigh[4] = {abc, ac - abc, bc - abc, c - ac - bc + abc};
    uint64_t swaps = swapAcross<2>(a, sz, n, items, values);
    uint64_t first = 0;
    for (int h = 0; h < 2; ++h) {
        swaps += swapAcross<1>(quarters[2 * h], sy, halves[h], items + first, values ? values + first : nullptr);
        first += halves[h];
    }
    first = 0;
    for (int q = 0; q < 4; ++q) {
        counts[2 * q] = xHigh[q];
        counts[2 * q + 1] = quarters[q] - xHigh[q];
        swaps += swapAcross<0>(xHigh[q], sx, quarters[q], items + first, values ? values + first : nullptr);
        first += quarters[q];
    }
    return swaps;
}

template <typename Item, typename Split>
uint64_t splitOnAxis(uint64_t* high, uint64_t* low, Split split, uint64_t n, Item* items, uint32_t* values, int axis) {
    switch (axis) {
        case 0: return splitAxis<0>(high, low, split, n, items, values);
        case 1: return splitAxis<1>(high, low, split, n, items, values);
        default: return splitAxis<2>(high, low, split, n, items, values);
    }
}

}  // namespace

uint64_t partitionAxis(uint64_t* high, uint64_t* low, int32_t split, uint64_t n, Point3Di* items,
                       uint32_t* values, int axis) {
    return splitOnAxis(high, low, split, n, items, values, axis);
}

uint64_t partitionAxis16(uint64_t* high, uint64_t* low, uint16_t split, uint64_t n, G16Point* items,
                         uint32_t* values, int axis) {
    return splitOnAxis(high, low, split, n, items, values, axis);
}

uint64_t partitionByZ(uint64_t counts[8], Point3Di split, uint64_t n, Point3Di* items, uint32_t* values) {
    return splitOctants(counts, split.x, split.y, split.z, n, items, values);
}

uint64_t partitionByValue(uint64_t counts[8], G16Point split, uint64_t n, G16Point* items, uint32_t* values) {
    return splitOctants(counts, split.x, split.y, split.z, n, items, values);
}

}  // namespace kxr
