// Walks over the neighbour cells a NeighbourCursor found, shared by the per-list
// generators of the derived channels.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_grid.h"

namespace kxr {

// Visits the point indices of a cell: every point, or in sampled cells (step s > 1)
// one point, then floor of the accumulated s - 1 skipped. walkSampledCell walks one
// of the cursor's cells with its spacing.
template <typename Visit>
void walkSampledRange(const OctGrid& block, const GridC32Handle& cell, double step, Visit&& visit) {
    const uint64_t first = cell.firstPoint();
    const uint64_t end = std::min(first + cell.count(), block.pointCount);
    double skip = 0.0;
    for (uint64_t i = first; i < end; ++i) {
        visit(i);
        skip += step - 1.0;
        if (skip > 1.0) {
            const double whole = std::floor(skip);
            i += uint64_t(whole);
            skip -= whole;
        }
    }
}

template <typename Visit>
void walkSampledCell(const OctGrid& block, const NeighbourCursor& cursor, int k, Visit&& visit) {
    walkSampledRange(block, cursor.cells[k], double(cursor.spacing[k]), visit);
}

// The same over all eight cells.
template <typename Visit>
void walkSampled(const OctGrid& block, const NeighbourCursor& cursor, Visit&& visit) {
    for (int k = 0; k < 8; ++k) walkSampledCell(block, cursor, k, visit);
}

// Every point of the eight cells (no sampling).
template <typename Visit>
void walkAll(const OctGrid& block, const NeighbourCursor& cursor, Visit&& visit) {
    for (int k = 0; k < 8; ++k) {
        const GridC32Handle& cell = cursor.cells[k];
        const uint64_t first = cell.firstPoint();
        const uint64_t end = std::min(first + cell.count(), block.pointCount);
        for (uint64_t i = first; i < end; ++i) visit(i);
    }
}

// Squared distance in single precision from integer grid differences.
inline float squaredDistanceF(const Point3Di& a, const Point3Di& b) {
    const float dx = float(int64_t(a.x) - b.x), dy = float(int64_t(a.y) - b.y), dz = float(int64_t(a.z) - b.z);
    return dx * dx + dy * dy + dz * dz;
}

// Squared distance in double precision from integer grid differences.
inline double squaredDistanceD(const Point3Di& a, const Point3Di& b) {
    const double dx = double(int64_t(a.x) - b.x), dy = double(int64_t(a.y) - b.y), dz = double(int64_t(a.z) - b.z);
    return dx * dx + dy * dy + dz * dz;
}

// A radius in grid units, truncated, 0 for none and at most the int32 range.
inline int32_t gridRadius(double radius) {
    if (!(radius > 0)) return 0;
    return int32_t(std::min(std::floor(radius), double(INT32_MAX)));
}

// The search radius (grid units, before truncation) that the density byte d gives
// for the job radius R: 2 x scale for d = 0, else R / (0.0315 d - 0.1575) / scale,
// at most 4R / scale (4R in single precision); sparse points whose factor is not
// above 0 take that widest radius.
inline double densityScaledRadius(float R, double scale, unsigned d) {
    const double widest = double(float(4.0f * R / scale));
    if (d == 0) return 2.0 * scale;
    const double factor = 0.03149802731719653 * d - 0.15749013423919678;
    return factor > 0 ? std::min(double(R) / factor / scale, widest) : widest;
}

}  // namespace kxr
