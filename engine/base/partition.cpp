#include "engine/base/partition.h"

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

// One pass from both ends over [first, end): the first item below the split from
// the front is swapped with the first item at or above it from the back. Returns
// the swaps; *boundary receives where the items below the split begin.
template <int Axis, typename Item, typename Split>
uint64_t scanFromBothEnds(uint64_t* boundary, Split split, uint64_t first, uint64_t end, Item* items,
                          uint32_t* values) {
    uint64_t swaps = 0;
    uint64_t front = first;
    uint64_t back = end;  // one past the last unclassified item
    while (true) {
        while (front < back && coordinate<Axis>(items[front]) >= split) ++front;
        while (back > front && coordinate<Axis>(items[back - 1]) < split) --back;
        if (front >= back) break;
        std::swap(items[front], items[back - 1]);
        if (values) std::swap(values[front], values[back - 1]);
        ++swaps;
        ++front;
        --back;
    }
    *boundary = front;
    return swaps;
}

// The same swaps as scanFromBothEnds over all n items, item for item: the k-th
// item below the split from the front trades places with the k-th item at or above
// it from the back, for as long as the first lies before the second. The items
// are looked at a block from each end at a time, without a branch on their
// coordinates (a branch per item mispredicts on every other point of scattered
// data), and the pairs found are swapped. When the blocks meet, the few items
// between the last unpaired one and the meeting point finish with the plain scan.
template <int Axis, typename Item, typename Split>
uint64_t splitAxis(uint64_t* high, uint64_t* low, Split split, uint64_t n, Item* items, uint32_t* values) {
    constexpr uint32_t kBlock = 256;
    uint8_t lowAt[kBlock], highAt[kBlock];  // offsets into the current front and back blocks
    uint32_t lowCount = 0, highCount = 0, lowNext = 0, highNext = 0;
    uint64_t front = 0, back = n;  // the items not yet looked at are [front, back)
    uint64_t frontBase = 0, backTop = 0;
    uint64_t swaps = 0;
    for (;;) {
        if (lowCount == 0 && front < back) {
            const uint32_t len = uint32_t(std::min<uint64_t>(kBlock, back - front));
            frontBase = front;
            lowNext = 0;
            for (uint32_t t = 0; t < len; ++t) {
                lowAt[lowCount] = uint8_t(t);
                lowCount += coordinate<Axis>(items[front + t]) < split ? 1 : 0;
            }
            front += len;
        }
        if (highCount == 0 && front < back) {
            const uint32_t len = uint32_t(std::min<uint64_t>(kBlock, back - front));
            backTop = back - 1;
            highNext = 0;
            for (uint32_t t = 0; t < len; ++t) {
                highAt[highCount] = uint8_t(t);
                highCount += coordinate<Axis>(items[back - 1 - t]) >= split ? 1 : 0;
            }
            back -= len;
        }
        const uint32_t pairs = std::min(lowCount, highCount);
        if (pairs == 0) {
            if (front < back) continue;
            break;
        }
        for (uint32_t k = 0; k < pairs; ++k) {
            const uint64_t a = frontBase + lowAt[lowNext + k], b = backTop - highAt[highNext + k];
            std::swap(items[a], items[b]);
            if (values) std::swap(values[a], values[b]);
        }
        lowNext += pairs;
        highNext += pairs;
        lowCount -= pairs;
        highCount -= pairs;
        swaps += pairs;
    }
    // Everything before the unpaired items of the last front block is at or above
    // the split, everything after those of the last back block below it.
    uint64_t boundary = front;
    if (lowCount > 0)
        swaps += scanFromBothEnds<Axis>(&boundary, split, frontBase + lowAt[lowNext], front, items, values);
    else if (highCount > 0)
        swaps += scanFromBothEnds<Axis>(&boundary, split, back, backTop - highAt[highNext] + 1, items, values);
    *high = boundary;
    *low = n - boundary;
    return swaps;
}

template <typename Item, typename Split>
uint64_t splitOctants(uint64_t counts[8], Split sx, Split sy, Split sz, uint64_t n, Item* items,
                      uint32_t* values) {
    uint64_t halves[2];
    uint64_t quarters[4];
    uint64_t swaps = splitAxis<2>(&halves[0], &halves[1], sz, n, items, values);
    uint64_t first = 0;
    for (int h = 0; h < 2; ++h) {
        swaps += splitAxis<1>(&quarters[2 * h], &quarters[2 * h + 1], sy, halves[h], items + first,
                              values ? values + first : nullptr);
        first += halves[h];
    }
    first = 0;
    for (int q = 0; q < 4; ++q) {
        swaps += splitAxis<0>(&counts[2 * q], &counts[2 * q + 1], sx, quarters[q], items + first,
                              values ? values + first : nullptr);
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
