// The GPU path of a channel job: one block copied to the device, the kernel driver
// of the channel run over its lists, the values copied back into the block's
// result channel (slot 3). Runs on the single GPU render worker after the shared
// preparation.
#pragma once

#include <cstdint>

#include "engine/store/oct_records.h"
#include "engine/base/point_types.h"

namespace kxr {

class OctGrid;

// The device arrays of one call, all null on entry; the call releases what it
// allocated on every path.
struct GpuChannelBuffers {
    GridC32Handle* lists = nullptr;
    GridC8* items = nullptr;
    Point3Di* points = nullptr;
    void* source = nullptr;
    uint32_t* density = nullptr;
    void* result = nullptr;
};

// True when the values were computed and copied back. 28 "Density", 16 "Surface",
// 21 "Surfel" and 26 "Surfels as Gaussians (no color)" run their kernels (all but
// Density need the density channel in slot 1; the surfels read the timestamps in
// slot 0 when there are any); 41 "Mean Vector", 17 "Filtered Intensity" and 24
// "Filtered RGB" run their CPU generators over every list. Others fail with a
// message.
bool generateChannelGpu(GpuChannelBuffers& buffers, OctGrid& block, int channel, float radius);

}  // namespace kxr
