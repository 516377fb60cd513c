// The project file (".prj"): a small text file naming the storage kind of the
// project's points, the folder they lie in, the trajectory folder and one point
// file per block. ProjectRecord is its parsed form with the project's trajectories;
// the paths of the store (octree folder, channel sources, shadow project) derive
// from it.
//
//   [Pelvado project]            (or [Lumivex project] for projects this system writes)
//   Storage=LAS1.2               LAS1.2, FastBinary, LAS1.4, Pelvado or PlyBinary
//   Directory=.\data             optional; relative to the project file when it starts with "."
//   Trajectories=D:\traj         optional; else the data folder
//                                (a line of at most 4 characters ends the header)
//   Block area1                  one line per block
//
// Sorted fast binary blocks keep their points in the sorted source: a channel the
// source supplies is read from the block's channel file once one exists
// (channelInSource; only an edit writes such a file on a sorted store), so a block
// loaded again shows the edits not yet committed. The com tree and shape file take the
// project's stem, each block's tree and channels the block's stem: the one the
// store's record gives it, else its point file's name less its extension.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/view_record.h"
#include "engine/store/las_reader.h"
#include "engine/store/point_reader.h"
#include "engine/store/trajectory.h"

namespace kxr {

enum StorageKind : int32_t {
    kStorageLas12 = 0,
    kStorageFastBinary = 1,
    kStorageLas14 = 2,
    kStoragePelvado = 3,
    kStoragePlyBinary = 4,
};

// Reasons of a failed ProjectRecord::read.
enum ProjectError : int32_t {
    kProjectOk = 0,
    kProjectNoStorage = 1,    // nothing follows line 1, or no storage line
    kProjectNotProject = 3,   // line 1 is not a project header
    kProjectNotAccessible = 4,
    kProjectNoBlocks = 5,
};

// The message of an error code ("" for 0 and unknown codes).
const wchar_t* projectErrorMessage(int32_t error);

// Whether a project file's first line is a project header ("[Pelvado project]" or
// "[Lumivex project]", followed by anything).
bool isProjectHeaderLine(std::wstring_view line);

// Where the extension of the path's file name (its last ".") starts; the path's
// length when the name has none.
size_t nameExtensionStart(std::wstring_view path);

// The kind of point file (kPointFile...) a storage kind's blocks are;
// kPointFileUnknown for host-memory points.
int32_t storagePointFileKind(int32_t storageKind);

struct ProjectRecord {
    int32_t storageKind = kStorageLas12;
    int32_t error = kProjectOk;
    double firstTime = DBL_MAX;
    double lastTime = -2.2250738585072014e-308;
    std::wstring projectPath;       // as passed to read, "/"-separated
    std::wstring dataFolder;        // resolved, "/"-separated, no trailing "/"
    std::wstring trajectoryFolder;  // same form
    std::vector<std::wstring> sourcePaths;  // the file a block was cut from
    std::vector<std::wstring> blockPaths;   // each block's point file
    // Each block's stem as the store's record gives it (read), empty where it gives
    // none; writeSourceRecord sets those of a new store.
    std::vector<std::wstring> blockStems;
    std::unique_ptr<uint8_t[]> visibilityFlags;  // host-memory projects: one byte per point
    uint64_t visibilityCount = 0;                // bytes of visibilityFlags
    uint32_t blockCount = 0;
    uint32_t trajectoryCount = 0;
    bool sortedFbi = false;
    bool shadow = false;  // read from the shadow project (read's shadow)
    float pointSpacing = 0.0f;
    std::vector<std::unique_ptr<TrajectoryRecord>> trajectories;
    // The grid frame the project's LAS blocks are stored in, once chosen from all
    // their files (buildBlockFromSource), for the record's life.
    mutable std::optional<PointCloudSummary> lasStoreFrame;
    // What choosing it measured of each file, which the blocks' readers take.
    mutable std::vector<LasMeasurement> lasMeasurements;

    // Parses the project file at path, or with shadow its shadow project (the path
    // less its extension, plus "_shadow.prj"); projectPath is path either way.
    // False with error set on failure; the fields filled so far stay.
    bool read(const wchar_t* path, bool shadow);
    // Releases the trajectories, paths and flags (not the record).
    void free();
    // A new reader for the storage kind.
    PointReaderPtr createReader() const;

    // "<project folder>octree/<block stem><suffix>", "/"-separated.
    std::wstring blockOctreePath(uint32_t blockIndex, const wchar_t* suffix) const;
    // The same with the project file's own stem.
    std::wstring projectOctreePath(const wchar_t* suffix) const;
    // "<project folder><project stem>_shadow.prj".
    std::wstring shadowProjectPath() const;
    // Whether a block's channel is read from its source file: the project keeps
    // sorted fast binary sources, the reader supplies the channel and no edit has
    // written the block's channel file (so a block loaded again shows its edits).
    bool channelInSource(uint32_t blockIndex, uint32_t channelId) const;
    // Where a block's channel is read from: the block's source file when
    // channelInSource, else the block's octree path with suffix ".".
    std::wstring channelPath(uint32_t blockIndex, uint32_t channelId) const;
};

// Why the project's point files cannot all be read: the first that is not a regular
// file this process can read, named with the system's reason (a FIFO would hold its
// reader for ever), without a full stop; empty when all can, and for host-memory
// points and a shadow project's blocks (the store's own files).
std::wstring unreadablePointFile(const ProjectRecord& project);

// The trajectory time a view looks along: camera position and depth axis (the
// third row of the view rotation). 0 without trajectories.
double trajectoryTimeAt(const ProjectRecord& project, const double camera[3], const float depthAxis[3]);
// The same for a view of the current project (0 without one).
double trajectoryTimeAtView(const ProjectionImageData& view);
// The shadow project path of the current project (empty without one).
std::wstring shadowProjectPath();

// The loaded project's time range (first and last time; zeros without a project).
void projectTimeRange(double range[2]);

}  // namespace kxr
