// In-place octant partition of points around a split point, as octree subdivision
// uses it: a parallel array of 32-bit values (the point order) moves with the items.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

namespace kxr {

// A point packed as three 16-bit coordinates (the G16 encoding of an octree block).
struct G16Point {
    uint16_t x, y, z;
};
static_assert(sizeof(G16Point) == 6);

// Splits n items along one axis (0 x, 1 y, 2 z): items with coordinate >= split
// first, then the others. Returns the number of swaps; high and low receive the
// sizes of the two parts. values may be null.
uint64_t partitionAxis(uint64_t* high, uint64_t* low, int32_t split, uint64_t n, Point3Di* items,
                       uint32_t* values, int axis);
uint64_t partitionAxis16(uint64_t* high, uint64_t* low, uint16_t split, uint64_t n, G16Point* items,
                         uint32_t* values, int axis);

// Splits n items into the eight octants around split, by z, then y, then x (the
// upper half, >= split, first each time). counts receives the eight group sizes
// in octant order: (z>=, y>=, x>=), (z>=, y>=, x<), ... (z<, y<, x<). Returns the
// total number of swaps. values may be null.
uint64_t partitionByZ(uint64_t counts[8], Point3Di split, uint64_t n, Point3Di* items, uint32_t* values);
uint64_t partitionByValue(uint64_t counts[8], G16Point split, uint64_t n, G16Point* items, uint32_t* values);

}  // namespace kxr
