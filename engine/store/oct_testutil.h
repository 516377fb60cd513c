// Point sets and checks shared by the octree tests and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/store/oct_grid.h"
#include "engine/store/point_types.h"

namespace kxr::testutil {

// Uniform points in a box of the given half size around centre (seeded).
std::vector<Point3Di> randomPoints(uint64_t n, uint32_t seed, Point3Di centre, int32_t halfSize);
// Points in a few tight clusters spread over a wide box, with exact duplicates.
std::vector<Point3Di> clusteredPoints(uint64_t n, uint32_t seed);
// n copies of one point.
std::vector<Point3Di> identicalPoints(uint64_t n, Point3Di p);
// Points along a line in x only, one grid unit apart.
std::vector<Point3Di> linePoints(uint64_t n, Point3Di start);

// A summary with unit scale and zero offset, bounds from the points.
PointCloudSummary summaryFor(const std::vector<Point3Di>& points);

// Every point of the block in stored order, decoded through the tree.
std::vector<Point3Di> decodeAll(const OctGrid& g);

// True when the block's list records, expanded in order, cover its points one
// after the other from 0 to the point count.
bool listsCoverAllPoints(const OctGrid& g);

// Builds (keeps the caller's points untouched), cuts into lists and packs.
OctGrid* buildPacked(const std::vector<Point3Di>& points, uint32_t densityClass, bool encode);

}  // namespace kxr::testutil
