// Tetra file creation: kxrCreateTetraFileFromRaw completes a raw tetra file with
// face neighbours and corner valences; kxrConvertTetra builds the mesh from
// tetrahedra given as corner points, merging corners on the same grid position of
// block 0.
#include <new>
#include <unordered_map>

#include "engine/analysis/kxreng_tetra.h"
#include "engine/analysis/tetra_passes.h"
#include "engine/base/engine_state.h"
#include "engine/store/point_reader_blocks.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kxr {

// A null density skips the channel. Otherwise a failed channel load fails the whole call, so a
// caller never gets a grid without the density it asked for. The lock lives until the return and
// so covers both loads.
std::unique_ptr<OctGrid> loadReferenceBlock(PointChannelPtr* density) {
    // Without the lock (an engine not started, or another export holding it) there
    // is no project to read.
    ApiLockGuard lock;
    const ProjectRecord* project = lock.held() ? engine().project : nullptr;
    if (!project) {
        plat::logPrintf("No project loaded: the tetra passes need block 0 as their reference grid\n");
        return nullptr;
    }
    std::unique_ptr<OctGrid> grid(loadBlockOctree(*project, 0, true, false));
    if (!grid) {
        plat::logPrintf("Unable to load the octree of block 0\n");
        return nullptr;
    }
    if (density) {
        const uint64_t n = grid->pointCount;
        *density = loadBlockChannel(*project, 0, kChannelDensity, false, &n);
        if (!*density) return nullptr;
    }
    return grid;
}

// Returns the side of tetrahedron t that u shares, or -1 unless exactly three corner pairs match.
// The side is 3 minus the position of t's unmatched corner: for t = (0, 1, 2, 3), u = (1, 2, 3, 7)
// leaves position 0 and gives 3, while u = (0, 1, 2, 4) leaves position 3 and gives 0. The count
// relies on four distinct corners in each tetrahedron.
int TetraHedron::isNeighbour(const TetraHedron* records, uint32_t t, uint32_t u) {
    const uint32_t* a = records[t].corners;
    const uint32_t* b = records[u].corners;
    int match[4] = {-1, -1, -1, -1};
    int matches = 0;
    for (int j = 0; j < 4; ++j) {
        for (int k = 0; k < 4; ++k) {
            if (b[j] != a[k]) continue;
            ++matches;
            match[j] = k;
        }
    }
    if (matches != 3) return -1;
    bool marked[4] = {};
    for (int m : match)
        if (m >= 0) marked[m] = true;
    // Face k lies opposite corner 3 - k.
    for (int k = 0; k < 3; ++k)
        if (!marked[k]) return 3 - k;
    return 0;
}

// Numbers the distinct grid positions in order of first appearance: corners at A, B, A give two
// points, first = {0, 1} and index = {0, 1, 0}. One corner outside the grid fails the whole call
// and leaves out partly filled.
bool mergeCornerPoints(MergedCorners& out, const Point3Dd* corners, uint64_t count, const PointCloudSummary& s) {
    struct Key {
        int32_t x, y, z;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            uint64_t h = uint32_t(k.x) * 0x9E3779B97F4A7C15ull;
            h ^= (uint32_t(k.y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2));
            h ^= (uint32_t(k.z) + 0x85EBCA77C2B2AE63ull + (h << 6) + (h >> 2));
            return size_t(h);
        }
    };
    out = MergedCorners{};
    out.index.resize(count);
    std::unordered_map<Key, uint32_t, KeyHash> seen;
    seen.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        Point3Di g;
        if (!toGridUnits(&g, corners[i], s)) {
            plat::logPrintf("Corner %llu (%g %g %g) lies outside the grid of block 0\n", (unsigned long long)i,
                            corners[i].x, corners[i].y, corners[i].z);
            return false;
        }
        const auto [at, added] = seen.try_emplace(Key{g.x, g.y, g.z}, uint32_t(out.points.size()));
        if (added) {
            // The point is rebuilt from its grid units and not copied, so merged corners get the
            // grid position and not that of whichever corner came first.
            out.points.push_back({g.x * s.scaleX + s.offsetX, g.y * s.scaleY + s.offsetY, g.z * s.scaleZ + s.offsetZ});
            out.first.push_back(uint32_t(i));
        }
        out.index[i] = at->second;
    }
    return true;
}

// Finds neighbours through the corners: a tetrahedron that shares a face with t is in the lists of
// all three shared corners. The worker writes only records of its own share and reads just the
// corners of others, which linkTetrahedra has filled in before the run.
void tetraLinkWorker(TetraTask& task, TetraHedron* records) {
    TetraGroup& g = *task.group;
    if (!task.connect() || !task.reachStage(4)) return;
    int32_t neighbourSum = 0, errors = 0;
    for (uint32_t i = 0, t = task.firstTetra; i < task.tetraCount; ++i, t += task.stride) {
        TetraHedron& r = records[t];
        int32_t found = 0;
        for (int k = 0; k < 4; ++k) {
            const uint32_t p = r.corners[k];
            r.valences[k] = g.counts[p].load();
            const uint32_t* list = g.connectionsOf(p);
            for (uint32_t j = 0; j < r.valences[k]; ++j) {
                const uint32_t c = list[j];
                // A neighbour turns up once per shared corner; this skips the repeats, which would
                // otherwise inflate found and log an existing value. An unset side is -1, which as
                // uint32_t matches no tetrahedron index.
                if (c == t || c == uint32_t(r.neighbours[0]) || c == uint32_t(r.neighbours[1]) ||
                    c == uint32_t(r.neighbours[2]) || c == uint32_t(r.neighbours[3]))
                    continue;
                const int s = TetraHedron::isNeighbour(records, t, c);
                if (s < 0) continue;
                // Reached when a second tetrahedron shares the same face. The later one replaces
                // the earlier, and found can then exceed 4.
                if (r.neighbours[s] >= 0) plat::logPrintf("ERROR: existing value\n");
                r.neighbours[s] = int32_t(c);
                ++found;
            }
        }
        neighbourSum += found;
        // A tetrahedron with no neighbour at all counts as an error too, so a mesh of a single
        // tetrahedron reports one.
        if (found == 0 || found > 4) ++errors;
    }
    // Worker 0 frees the connection lists only after this stage, as the workers read them during
    // stage 4.
    if (!task.reachStage(5)) return;
    if (errors > 0) plat::logPrintf("Total neighbours %d, %d errors\n", neighbourSum, errors);
    if (task.worker == 0) g.releaseConnections();
}

bool linkTetrahedra(const TetraMesh& mesh, TetraHedron* records, uint64_t* connections) {
    // The workers take -1 as a free side and compare corners across records, so all records must
    // be set up before the group starts.
    for (uint32_t t = 0; t < mesh.tetraCount(); ++t) {
        TetraHedron& r = records[t];
        std::memcpy(r.corners, mesh.corners() + 4ull * t, sizeof r.corners);
        for (int k = 0; k < 4; ++k) {
            r.neighbours[k] = -1;
            r.valences[k] = 0;
        }
    }
    TetraGroup group(mesh.corners(), mesh.tetraCount(), mesh.pointCount());
    if (!group.run(5, [records](TetraTask& task) { tetraLinkWorker(task, records); })) return false;
    *connections = group.totalConnections;
    return true;
}

namespace {

// Mesh, grids, link passes and the file: the part both creation exports share.
int writeLinkedMesh(const OctGrid& reference, const wchar_t* outPath, const Point3Dd* points, const uint32_t* values,
                    uint32_t pointCount, const uint32_t* corners, uint32_t tetraCount) {
    // The file is written only after the mesh has been built and linked, so an earlier failure
    // never reaches outPath.
    std::unique_ptr<TetraMesh> mesh = TetraMesh::create(reference, points, pointCount, corners, tetraCount);
    if (!mesh) return 0;
    mesh->buildGrids(8);
    std::vector<TetraHedron> records(tetraCount);
    uint64_t connections = 0;
    if (!linkTetrahedra(*mesh, records.data(), &connections)) return 0;
    return writeTetraFile(outPath, points, values, pointCount, records.data(), tetraCount, connections) ? 1 : 0;
}

}  // namespace

}  // namespace kxr

using namespace kxr;

int kxrCreateTetraFileFromRaw(const char* rawPath, const char* outPath) {
    if (!rawPath || !outPath) return 0;
    try {
        TetraFileContents raw;
        if (!readRawTetraFile(plat::wideFromAnsi(rawPath).c_str(), raw)) return 0;
        std::unique_ptr<OctGrid> reference = loadReferenceBlock(nullptr);
        if (!reference) return 0;
        return writeLinkedMesh(*reference, plat::wideFromAnsi(outPath).c_str(), raw.points.data(), raw.values.data(),
                               raw.pointCount, raw.corners.data(), raw.tetraCount);
    } catch (const std::bad_alloc&) {
        plat::logPrintf("Out of memory creating the tetra file\n");
        return 0;
    }
}

int kxrConvertTetra(const char* outPath, const Point3Dd* cornerPoints, const uint32_t* cornerValues,
                    int tetraCount) {
    plat::logPrintf("At conversion; starting for %d tetrahedra\n", tetraCount);
    if (!outPath || tetraCount < 0 || (tetraCount > 0 && (!cornerPoints || !cornerValues))) return 0;
    try {
        std::unique_ptr<OctGrid> reference = loadReferenceBlock(nullptr);
        if (!reference) return 0;
        // Widened before multiplying: 600 million tetrahedra have 2.4 billion corners, more than a
        // 32-bit int holds.
        const uint64_t cornerCount = 4ull * uint32_t(tetraCount);
        MergedCorners merged;
        if (!mergeCornerPoints(merged, cornerPoints, cornerCount, reference->summary)) return 0;
        const uint32_t unique = uint32_t(merged.points.size());
        plat::logPrintf("Indexing %d points (instead of %d) - %lld points in the grid\n", int(unique),
                        int(cornerCount), (long long)reference->pointCount);
        std::vector<uint32_t> values(unique);
        // Corners merged into one point may carry different values; the value of the first of them
        // is kept.
        for (uint32_t u = 0; u < unique; ++u) values[u] = cornerValues[merged.first[u]];
        return writeLinkedMesh(*reference, plat::wideFromAnsi(outPath).c_str(), merged.points.data(), values.data(),
                               unique, merged.index.data(), uint32_t(tetraCount));
    } catch (const std::bad_alloc&) {
        plat::logPrintf("Out of memory converting the tetrahedra\n");
        return 0;
    }
}

// Releases with free, so the arrays of the check functions must come back here and not go to
// delete. Null is accepted and does nothing.
void kxrFreeTetraArray(void* array) { std::free(array); }
