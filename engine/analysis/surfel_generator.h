// Channel 21 "Surfel" on the CPU and channel 25 "Surfels as Gaussians" from
// surfels.
//
// generateSurfel fits, for every point, an ellipsoid to the neighbours in a ring
// around it (inner radius R / 10, outer radius from the density byte), keeping only
// the neighbours whose source byte 4 (the Timestamp channel's, 0 without one) lies
// in a band around the point's own. The 12-byte value: the rotation code of the
// ellipsoid frame (row 0 the normal, as every reader of the channel decodes it and
// the GPU kernel writes it), its extents sqrt(100 lambda), the direction (two
// FrameCode bytes) and length (x 100, at most 127) of the mean offset to the
// neighbours, zeros in bytes 9-11. A point without ring neighbours gets the identity code (0, 127, 0) and zeros.
#pragma once

#include <cstdint>

#include "engine/store/oct_records.h"

namespace kxr {

class OctGrid;

struct NeighbourCursor;

void generateSurfel(OctGrid& block, uint32_t list, float radius);

// Radii of the ring in grid units: inner^2 <= d^2 <= outer^2.
struct RingRadii {
    int64_t inner = 0, outer = 0;
};

// Pass 1 over one neighbour cell: adds the ring neighbours' source bytes to the
// histogram (256 bins over [0, width]) and their offsets (point - neighbour, in
// metres) to sums; returns how many.
uint32_t accumulateRingHistogram(uint32_t& count, double sums[3], uint32_t histogram[256], double width,
                                 const OctGrid& block, uint64_t index, const NeighbourCursor& cursor, int cell,
                                 RingRadii radii, double scale);
// Pass 2: the same for ring neighbours whose byte lies in [low, high], without histogram.
uint32_t accumulateRingBand(uint32_t& count, double sums[3], const OctGrid& block, uint64_t index,
                            const NeighbourCursor& cursor, int cell, RingRadii radii, double scale, int low, int high);
// Pass 3: adds (o - m)(o - m)^T of the same neighbours to the scatter matrix.
void accumulateRingScatter(double scatter[3][3], const double means[3], const OctGrid& block, uint64_t index,
                           const NeighbourCursor& cursor, int cell, RingRadii radii, double scale, int low, int high);

// The band [low, high] of source bytes that pass 2 keeps, from pass 1's histogram of
// n entries over [0, width] and the point's own byte. Bounds are clamped to 255.
void surfelBand(int* low, int* high, const uint32_t histogram[256], uint32_t n, double width, int own);

// Fills the result channel (slot 3, id 25) from the 16-byte surfel values with
// colour bytes 12-14 in slot 0; sizeFactor = the job radius / the block's x scale,
// spacing = the project's point spacing in metres. Nothing when slot 0 is empty.
// Scale half j of a Gaussian holds the splat size of surfel axis 2 - j: the
// Gaussian's frame has the surfel's bitangent first and its normal last. Surfels
// with zeros in bytes 9-11 are the CPU generator's: bytes 3-5 are their extents x 10
// in world units.
void convertSurfelsToGaussians(OctGrid& block, float sizeFactor, float spacing);

// The scale term (the logarithm of the splat's standard deviation in world units,
// as the splat renderer draws it at the default point size) of a surfel axis of the
// given extent (world units) for the project's point spacing:
// ln sqrt((0.4 spacing)^2 + (extent / 8)^2). An extent of 0 (a size byte of 0) gives
// ln(0.4 spacing); a spacing of 0 gives -infinity.
float splatScaleTerm(float extent, float spacing);

}  // namespace kxr
