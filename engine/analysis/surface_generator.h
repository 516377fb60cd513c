// Channel 16 "Surface" on the CPU: per point the normal of the neighbours in a ring
// around it (least-spread direction of their offsets), turned upward, and two
// coverage measures of the neighbours' directions above and below the surface,
// from a 32 x 64 bitmap of direction cells weighted by the sine of their elevation.
#pragma once

#include <cstdint>

namespace kxr {

class OctGrid;
struct NeighbourCursor;

void generateSurface(OctGrid& block, uint32_t list, float radius);

// The direction bitmap: 32 rows of elevation (row 0 straight down) x 64 columns of
// azimuth, one bit per cell.
struct DirectionBitmap {
    uint64_t rows[32] = {};
    void set(int row, int column) { rows[row] |= uint64_t(1) << column; }
    bool test(int row, int column) const { return (rows[row] >> column) & 1; }
    // Sine-weighted set cells: U of rows 16..31, D of rows 0..15.
    void coverage(double* up, double* down) const;
};

// Cell of a unit direction in the frame (n, t, b): row from its elevation above the
// surface, clamped to 0..31, column from its azimuth about n.
void directionCell(int* row, int* column, const double u[3], const double n[3], const double t[3],
                   const double b[3]);
// The tangent of a unit normal used for the azimuths (normalised).
void surfaceTangent(double t[3], const double n[3]);

}  // namespace kxr
