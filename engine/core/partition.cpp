#include "engine/core/partition.h"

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

// One pass from both ends: the first item below the split from the front is
// swapped with the first item at or above it from the back.
template <int Axis, typename Item, typename Split>
uint64_t splitAxis(uint64_t* high, uint64_t* low, Split split, uint64_t n, Item* items, uint32_t* values) {
    uint64_t swaps = 0;
    uint64_t front = 0;
    uint64_t back = n;  // one past the last unclassified item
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
    *high = front;
    *low = n - front;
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
