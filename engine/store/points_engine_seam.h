// Engine-wide values that the point readers and the project file use. The RGB
// input width and the CPU memory limit live in the engine state; the widest
// channel and the header summary with the LAS adopt flag are held here until the
// engine state takes them over.
//
// This is a stand-in seam: each value is one small accessor so that it can move
// without touching the readers.
#pragma once

#include <cstdint>

#include "engine/base/point_types.h"

namespace kxr {

// Bits per colour component of 16-bit RGB sources (kxrSetRgbInputWidth).
int rgbInputWidth();
void setRgbInputWidth(int bits);

// Widest channel value in bytes (kxrSetMaxChannelWidth), initially 4, and the CPU
// memory budget in MB (kxrSetCpuMemoryUsageLimit), initially 2000.
uint32_t maxChannelWidth();
void setMaxChannelWidth(uint32_t bytes);
uint64_t cpuMemoryLimitMB();
void setCpuMemoryLimitMB(uint64_t megabytes);

// The header summary: the frame of the point source opened last. Readers on
// different threads may open at the same time, so it is read and written whole,
// under a lock; each reader also keeps the frame of its own open.
PointCloudSummary headerSummary();
void setHeaderSummary(const PointCloudSummary& summary);

// Set while conversion opens block 0 of a project: that LAS file fixes the frame.
bool lasAdoptFlag();
void setLasAdoptFlag(bool adopt);

}  // namespace kxr
