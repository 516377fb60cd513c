// The passes behind the tetra exports: file creation (face neighbours and corner
// valences found by the link workers) and the check passes (shape statistics,
// votes of the points on the tetrahedra around them, side counts).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/analysis/tetra_file.h"
#include "engine/analysis/tetra_mesh.h"
#include "engine/analysis/tetra_workers.h"
#include "engine/store/point_channel.h"
#include "engine/base/point_types.h"

namespace kxr {

// ---- shared by the exports -------------------------------------------------------

// Block 0 of the loaded project with its points, read under the API lock, and (with
// density) its Density channel of one byte per point. Null, with a message, when no
// project is loaded or the block cannot be read.
std::unique_ptr<OctGrid> loadReferenceBlock(PointChannelPtr* density);

// A copy of the values in a malloc'd array for the caller of an export (released
// with kxrFreeTetraArray); null when there are none.
template <typename T>
T* handOutArray(const T* values, size_t n) {
    if (n == 0) return nullptr;
    T* out = static_cast<T*>(std::malloc(n * sizeof(T)));
    if (!out) throw std::bad_alloc();
    std::memcpy(out, values, n * sizeof(T));
    return out;
}

// ---- creation --------------------------------------------------------------------

// Corner points merged by their grid position under a summary: unique points (the
// snapped positions, in order of first occurrence), the unique point of every corner
// and the first corner of every unique point.
struct MergedCorners {
    std::vector<Point3Dd> points;
    std::vector<uint32_t> index;
    std::vector<uint32_t> first;
};
// False, with a message, when a corner lies outside the grid.
bool mergeCornerPoints(MergedCorners& out, const Point3Dd* corners, uint64_t count, const PointCloudSummary& summary);

// Runs the link workers over the mesh: records (corners from the mesh) get their
// face neighbours and corner valences. False when the worker group failed;
// connections receives the total corner incidences.
bool linkTetrahedra(const TetraMesh& mesh, TetraHedron* records, uint64_t* connections);
// The worker routine: stages 1 to 3, then the neighbour search of its tetrahedra.
void tetraLinkWorker(TetraTask& task, TetraHedron* records);

// ---- check passes ----------------------------------------------------------------

struct TetraCheckRecord {
    uint8_t processed = 0;
    uint8_t crowdingA = 0;  // valence sum at most 90
    uint8_t crowdingB = 0;  // valence sum at most 255
    Point3Dd centroid{};
    int32_t neighbours[4] = {-1, -1, -1, -1};
    std::atomic<uint32_t> outVotes{0};
    std::atomic<uint32_t> inVotes{0};
};

// What the check workers read and write besides the group.
struct TetraCheckJob {
    const Point3Dd* points = nullptr;  // mesh points, world coordinates
    TetraCheckRecord* records = nullptr;
    const uint32_t* valences = nullptr;  // 4 per tetrahedron, from the file
    const PointChannel* density = nullptr;
    uint32_t votingPoints = 0;  // points voting: block points that are also mesh points
};

void tetraCheckWorker(TetraTask& task, TetraCheckJob& job);

// Voting: the histogram bin (0 .. 50) of a distance from a point to the centroid of
// the opposite face, and the radius under which a tetrahedron gets an in vote from a
// point with n tetrahedra, this histogram and this density byte.
inline constexpr int kVoteBins = 51;
int voteBin(double distance);
double voteRadius(const uint32_t histogram[kVoteBins], uint32_t n, uint8_t density);

// The preparation and the worker passes of both check exports.
struct TetraCheckRun {
    TetraFileContents file;
    std::unique_ptr<TetraCheckRecord[]> records;
};
bool runTetraCheck(const char* path, TetraCheckRun& run);

}  // namespace kxr
