// Tetra files as bytes and a loaded project whose block 0 is the reference grid,
// shared by the tetra tests. Header-only: the project calls engine internals.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/analysis/tetra_file.h"
#include "engine/base/engine_state.h"
#include "engine/store/channel_file.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/store/project_file.h"
#include "platform/testing/test_support.h"

namespace kxr::testutil {

// A tetra file's bytes: header (the real magic unless changed), points with values,
// then raw (4 corners) or full records.
struct TetraBytes {
    TetraFileHeader header{};
    std::vector<Point3Dd> points;
    std::vector<uint32_t> values;  // one per point; missing ones are 0
    std::vector<TetraHedron> records;
    bool raw = false;

    TetraBytes() {
        std::memcpy(header.magic, kTetraMagic, sizeof kTetraMagic);
        header.version = kTetraVersion;
        header.headerSize = sizeof(TetraFileHeader);
    }
    // Counts from the arrays (C = 4 x T), then the bytes.
    std::string bytes() {
        header.pointCount = points.size();
        header.tetraCount = records.size();
        header.connectionCount = 4 * records.size();
        return bytesAsIs();
    }
    // The bytes with the header as it stands.
    std::string bytesAsIs() const {
        std::string out(reinterpret_cast<const char*>(&header), sizeof header);
        for (size_t i = 0; i < points.size(); ++i) {
            const TetraPointRecord r{points[i].x, points[i].y, points[i].z, i < values.size() ? values[i] : 0};
            out.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
        for (const TetraHedron& r : records)
            out.append(reinterpret_cast<const char*>(&r), raw ? kRawTetraRecordBytes : sizeof r);
        return out;
    }
};

// A record with the given corners, no neighbours and zero valences.
inline TetraHedron tetraRecord(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return TetraHedron{{a, b, c, d}, {-1, -1, -1, -1}, {0, 0, 0, 0}};
}

// A project of one block built from grid points, loaded as the engine's project for
// the life of the object. blockPoints are the block's points in its own order, in
// world coordinates.
class TetraProject {
public:
    TetraProject(const std::vector<Point3Di>& points, double scale, Point3Dd offset) {
        plat::LogCapture quiet;
        OctGrid* grid = buildPacked(points, 2, true);
        grid->summary.scaleX = grid->summary.scaleY = grid->summary.scaleZ = scale;
        grid->summary.offsetX = offset.x;
        grid->summary.offsetY = offset.y;
        grid->summary.offsetZ = offset.z;
        std::filesystem::create_directories(dir.file("octree"));
        writeOct(*grid, dir.wideFile("octree/block.oct").c_str(), true, true);
        for (const Point3Di& p : decodeAll(*grid)) blockPoints.push_back(grid->toWorld(p));
        delete grid;
        // The block's density (of the sparsest class), as the derived pass stores it:
        // the tetra passes need it.
        PointChannelPtr density = PointChannel::create(kChannelDensity, blockPoints.size(), false);
        writeChannelFile(*density, dir.wideFile("octree/block.oct"));
        project.projectPath = dir.wideFile("p.prj");
        project.blockPaths = {dir.wideFile("block.las")};
        project.sourcePaths = project.blockPaths;
        project.blockCount = 1;
        engine().apiMutex.create();
        engine().project = &project;
    }
    ~TetraProject() {
        engine().project = nullptr;
        engine().apiMutex.close();
    }
    TetraProject(const TetraProject&) = delete;
    TetraProject& operator=(const TetraProject&) = delete;

    // The native path of a file in the project's folder (the exports take it as 8-bit text).
    std::string file(const std::string& name) const { return dir.file(name); }

    plat::test::TempDir dir;
    ProjectRecord project;
    std::vector<Point3Dd> blockPoints;
};

}  // namespace kxr::testutil
