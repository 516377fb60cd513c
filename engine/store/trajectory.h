// Trajectory files (".trj"): a 1376-byte header, then recordCount records of
// recordSize bytes, each a KxrTrajPos when recordSize is 64. A file written here
// holds the count given positions and one closing record that repeats the last
// position with time 0; readers take every record, the closing one included.
// The file's name is the tick count at writing, "<folder>/<ticks>.trj".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/kxreng_trajectory.h"
#include "engine/base/point_types.h"

namespace kxr {

class OctGrid;
struct PointChannel;
struct ProjectRecord;

using ::KxrTrajPos;

// The header, little-endian; every field not named is zero.
struct TrajectoryFileHeader {
    uint8_t zero0[12];
    uint32_t headerSize;   // 1376
    uint32_t recordCount;  // records that follow
    uint32_t recordSize;   // bytes per record; 64 as written here
    uint8_t zero1[80];
    double firstTime;
    double lastTime;
    uint8_t zero2[4];
    uint32_t fileId;  // the low 32 bits of the number in the file name
    uint8_t zero3[1248];
};
static_assert(sizeof(TrajectoryFileHeader) == 1376);
static_assert(offsetof(TrajectoryFileHeader, headerSize) == 12);
static_assert(offsetof(TrajectoryFileHeader, recordCount) == 16);
static_assert(offsetof(TrajectoryFileHeader, recordSize) == 20);
static_assert(offsetof(TrajectoryFileHeader, firstTime) == 104);
static_assert(offsetof(TrajectoryFileHeader, lastTime) == 112);
static_assert(offsetof(TrajectoryFileHeader, fileId) == 124);

constexpr uint32_t kTrajectoryHeaderSize = sizeof(TrajectoryFileHeader);
constexpr uint32_t kTrajectoryRecordSize = sizeof(KxrTrajPos);

// One loaded trajectory: its positions (the header's recordCount of them) and its
// time range, the header's firstTime to lastTime.
struct TrajectoryRecord {
    std::wstring path;
    std::vector<KxrTrajPos> positions;
    TrajectoryFileHeader header{};

    double firstTime() const { return header.firstTime; }
    double lastTime() const { return header.lastTime; }
};

// Writes count positions (secondVectors and times may be null) as a new file in
// folder, named by the tick count (the next free number when a file of that
// number exists). Without times every record but the closing one carries the
// tick count and the range spans the 10,000 ms before it. False, leaving no file,
// for count < 1 or when the file cannot be written whole.
bool writeTrajectoryFileTo(const std::wstring& folder, const Point3Dd* positions, const Point3Dd* secondVectors,
                           const double* times, int count);
// The same into the current project's trajectory folder; false without a project.
bool writeTrajectoryFile(const Point3Dd* positions, const Point3Dd* secondVectors, const double* times, int count);

// Fills the record from a file. Records of another size than 64 bytes are cut or
// padded with zeros. False, with a message, when the file cannot be opened, its
// header is short, or its records are not all in the file (the count is checked
// against the file's size before anything is allocated).
bool readTrajectoryFile(TrajectoryRecord& record, const wchar_t* path);

// The index of the later position of the pair whose times enclose time (0 for the
// first position's time or NaN); scans from where uniform sampling predicts.
uint32_t trajectoryIndexAtTime(const TrajectoryRecord& record, double time);

// Turns every non-empty normal of the block (channel 16 "Surface" or 21 "Surfel")
// toward the position of the current project's first trajectory that encloses
// the point's time stamp (channel 14). Returns how many were flipped.
uint64_t correctNormalsToTrajectory(OctGrid& block, PointChannel& normals, const PointChannel& timestamps);
// The same against the given trajectories.
uint64_t correctNormalsToTrajectories(OctGrid& block, PointChannel& normals, const PointChannel& timestamps,
                                      const std::vector<const TrajectoryRecord*>& trajectories);

// The trajectory override folder (kxrSetTrajectoryOverideFolder); false while unset.
bool trajectoryOverrideFolder(std::wstring& folder);
void setTrajectoryOverrideFolder(const wchar_t* folder);  // null or empty clears it

}  // namespace kxr
