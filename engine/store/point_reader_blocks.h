// Loading a block's tree and channels when they come from the point source rather
// than from the store: from sorted fast binary sources, or when a channel file is
// missing. The project-level parts (the current project, its block table) are
// passed in, so that project loading can call these with its own state; image
// numbers are remapped with the attached image list unless a caller names one.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"

namespace kxr {

// The part factor of a source of pointCount points: 2 up to 500,000 points, then
// 4, 6, 8, 12, 16, 24 and 32 above 0.5, 1, 5, 20, 50, 200 and 500 million.
uint32_t sourcePartFactor(uint64_t pointCount);

// How many parts readSourceChannel reads a source of pointCount points in, from the
// widest channel and the CPU memory limit: a power of two from 2 to 32.
uint32_t sourcePartCount(uint64_t pointCount, uint32_t maxChannelWidth, uint64_t cpuMemoryLimitMB);

// One channel of one block read from its source with a reader of storageKind. With
// an order index (orderCount entries) value i is the source's value order[i] and the
// stored flag is clear; without one the values stay in source order, stored set.
// Channel 40 of a fast binary source is remapped to positions in imageList (null:
// the attached image list's, when one is attached). Null when the source cannot
// be read.
PointChannelPtr readSourceChannel(int storageKind, const wchar_t* path, uint32_t channelId, const uint32_t* order,
                                  uint64_t orderCount, const std::vector<uint64_t>* imageList = nullptr);

// Maps stored image indices (positions in the source's id table) to positions in the
// image list: a point of value j gets the position of table[j] in the list (0 when
// absent); values without a table entry become 0.
void remapImageIds(PointChannel& channel, const std::vector<uint64_t>& table, const std::vector<uint64_t>& imageList);
// The image-id table of a fast binary file (empty when it has none or cannot be read).
std::vector<uint64_t> readFbiImageIds(const wchar_t* path);

// Reads the coordinates of a sorted fast binary file into a block grid loaded
// without points (g16 and, for G11 points, g11); false with a message when the
// file is not sorted or its point count differs from the grid's.
bool readGridCoordinates(OctGrid& grid, const wchar_t* path);

// The block's tree from its .oct file; for sorted fast binary projects the points
// come from the block's source file. Null when it cannot be loaded.
OctGrid* loadBlockOctree(const ProjectRecord& project, uint32_t blockIndex, bool withPoints, bool withOrder);

// A block's channel: from the source for sorted fast binary projects whose reader
// supplies it, else from the channel files; when neither has it and the block's
// point count is known (blockPointCount not null), a new channel of that many
// values (default values with fill), but for a derived channel (isDerivedChannel)
// asked for without fill: null. Carries the project's time range (channel 14) and
// point spacing.
PointChannelPtr loadBlockChannel(const ProjectRecord& project, uint32_t blockIndex, uint32_t channelId, bool fill,
                                 const uint64_t* blockPointCount);

// The channel of a loaded block grid for the channel jobs: its channel file, or the
// source's values put into tree order. Null for the channels only the jobs compute.
PointChannelPtr loadGridChannel(OctGrid& grid, int storageKind, const wchar_t* sourcePath, uint32_t channelId,
                                bool sortedFbi);

}  // namespace kxr
