// The density counts' inner loops, written once for every vector target
// (engine/base/simd_targets.h) and dispatched at run time: how many points of
// coordinate arrays lie within a squared distance of a point, each difference
// taken in 32 bits and the squared distance in float, as the scalar rule
// (dx dx + dy dy) + dz dz <= limit has it, so every target counts alike.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

namespace kxr {

// Points k .. end - 1 of the arrays within the limit of p. The caller has checked
// that no coordinate difference overflows 32 bits.
uint32_t countWithin(const int32_t* xs, const int32_t* ys, const int32_t* zs, uint32_t k, uint32_t end,
                     const Point3Di& p, float limit);

// A radius grid's points in columns: column (y, x) holds the points
// start[y * columns + x] .. start[y * columns + x + 1] - 1, those of a column of more
// than `sortedFrom` points in order of height.
struct RadiusColumns {
    const uint32_t* start;
    const int32_t *xs, *ys, *zs;
    int64_t columns;
    int64_t reach;      // how far above and below p a sorted column is read
    float limit;        // the squared distance
    uint32_t wholeRun;  // runs of a row up to this many points are read whole
    uint32_t sortedFrom;
};

// The points within the limit of p in the columns b0 .. b1 (x and y).
uint32_t countInColumns(const RadiusColumns& c, const Point3Di& p, const int64_t b0[2], const int64_t b1[2]);

}  // namespace kxr
