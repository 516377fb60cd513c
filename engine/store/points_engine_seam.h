// Engine-wide values that the point readers and the project file use. The RGB
// input width and the CPU memory limit live in the engine state; the widest
// channel, the header summary with the LAS adopt flag, the trajectory override
// folder and the trajectory record with its .trj reader are held here until the
// engine state and the trajectory code take them over.
//
// This is a stand-in seam: each value is one small accessor so that it can move
// without touching the readers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/point_types.h"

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

// The folder that replaces every project's trajectory folder, when set.
bool trajectoryOverrideFolder(std::wstring& folder);
void setTrajectoryOverrideFolder(const wchar_t* folder);  // null or empty clears it

// One trajectory position, also the record of a .trj file (64 bytes).
struct KxrTrajPos {
    double time;
    double x, y, z;
    double secondX, secondZ, secondY;
    double reserved;
};
static_assert(sizeof(KxrTrajPos) == 64);

// One loaded trajectory.
struct TrajectoryRecord {
    std::wstring path;
    std::vector<KxrTrajPos> positions;
    double firstTime = 0;
    double lastTime = 0;
};

// Reads a .trj file: a 1376-byte header (record count at 16, record size at 20,
// first and last time at 104 and 112), then the records. False when the file
// cannot be read or holds fewer records than it announces.
bool readTrajectoryFile(TrajectoryRecord& record, const wchar_t* path);

}  // namespace kxr
