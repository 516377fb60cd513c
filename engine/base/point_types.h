// Point coordinates and the summary of a point cloud, shared by the readers, the
// octree block, the views and the exported interface.
#pragma once

#include <cstddef>
#include <cstdint>

// A point in a block's grid units: world = grid * scale + offset, per axis.
struct Point3Di {
    int32_t x, y, z;
};

// A point in project (world) coordinates.
struct Point3Dd {
    double x, y, z;
};

// Point count, scale, offset and bounds of a point cloud (104 bytes; stored as it
// is in the .oct header).
struct PointCloudSummary {
    uint64_t count;
    double scaleX, scaleY, scaleZ;
    double offsetX, offsetY, offsetZ;
    double maxX, minX;
    double maxY, minY;
    double maxZ, minZ;
};

// The grid every block shares: x and y take the whole signed 32-bit range, z only
// [-2^30, 2^30), the height of the octree's root cell. Points outside it cannot be
// stored; readers refuse them.
constexpr int32_t kGridMinZ = -(1 << 30);
constexpr int32_t kGridEndZ = 1 << 30;  // first z past the grid
constexpr bool gridHolds(const Point3Di& p) { return p.z >= kGridMinZ && p.z < kGridEndZ; }

static_assert(sizeof(Point3Di) == 12);
static_assert(sizeof(Point3Dd) == 24);
static_assert(sizeof(PointCloudSummary) == 104);
static_assert(offsetof(PointCloudSummary, scaleX) == 8);
static_assert(offsetof(PointCloudSummary, offsetX) == 32);
static_assert(offsetof(PointCloudSummary, maxX) == 56);
static_assert(offsetof(PointCloudSummary, maxY) == 72);
static_assert(offsetof(PointCloudSummary, maxZ) == 88);
