// Projects for the conversion tests and benchmark: LAS 1.2 (point format 3) and
// fast binary blocks written beside a ".prj" that names them. Header-only, as the
// octree helpers: the API test program links the shared library alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/store/fbi_testutil.h"
#include "engine/store/las_testutil.h"
#include "platform/testing/test_support.h"

namespace kxr::testutil {

// Point i of block b of a generated project: the LAS test point moved by block so
// that blocks lie side by side.
inline LasTestPoint projectTestPoint(uint32_t block, uint64_t i) {
    LasTestPoint p = lasTestPoint(i + uint64_t(block) * 7919);
    p.x += int32_t(block) * 250000;
    return p;
}

// A LAS 1.2 format-3 file of count points of block b (scale 0.01, offset 1000,
// 2000, 0; bounds from the points).
inline LasTestFile projectLasBlock(uint32_t block, uint64_t count) {
    LasTestFile file;
    file.versionMinor = 2;
    file.pointFormat = 3;
    file.offset[0] = 1000;
    file.offset[1] = 2000;
    file.offset[2] = 0;
    file.points.reserve(count);
    for (uint64_t i = 0; i < count; ++i) file.points.push_back(projectTestPoint(block, i));
    boundLasFile(file);
    return file;
}

// "[Pelvado project]", the storage line, an empty line ending the header, then one
// "Block <name>" per block.
inline std::string projectFileText(const std::string& storage, const std::vector<std::string>& blocks) {
    std::string text = "[Pelvado project]\r\nStorage=" + storage + "\r\n\r\n";
    for (const std::string& b : blocks) text += "Block " + b + "\r\n";
    return text;
}

// Writes blocks "<stem><b>.las" of the given point counts and "<stem>.prj" naming
// them into dir; returns the project path.
inline std::wstring writeLasProject(const plat::test::TempDir& dir, const std::string& stem,
                                    const std::vector<uint64_t>& counts) {
    std::vector<std::string> names;
    for (uint32_t b = 0; b < counts.size(); ++b) {
        names.push_back(stem + std::to_string(b));
        plat::test::writeBytes(dir.file(names.back() + ".las"), makeLasFile(projectLasBlock(b, counts[b])));
    }
    plat::test::writeBytes(dir.file(stem + ".prj"), projectFileText("LAS1.2", names));
    return dir.wideFile(stem + ".prj");
}

// Writes the one-block project "<stem>.prj" of the LAS file "<stem>0.las" into
// dir; returns the project path.
inline std::wstring writeLasFileProject(const plat::test::TempDir& dir, const std::string& stem,
                                        const LasTestFile& file) {
    plat::test::writeBytes(dir.file(stem + "0.las"), makeLasFile(file));
    plat::test::writeBytes(dir.file(stem + ".prj"), projectFileText("LAS1.2", {stem + "0"}));
    return dir.wideFile(stem + ".prj");
}

// The same with fast binary blocks of coordinates, intensity, RGB and class.
inline std::wstring writeFbiProject(const plat::test::TempDir& dir, const std::string& stem,
                                    const std::vector<uint64_t>& counts) {
    std::vector<std::string> names;
    for (uint32_t b = 0; b < counts.size(); ++b) {
        names.push_back(stem + std::to_string(b));
        FbiTestFile file;
        file.streamPoints = counts[b];
        file.attributes = {{0x7, 96}, {0x10, 16}, {0x200, 24}, {0x10000, 8}};
        file.origin[0] += 500.0 * b;
        for (uint64_t i = 0; i < counts[b]; ++i) {
            const LasTestPoint p = projectTestPoint(b, i);
            file.coordinates.insert(file.coordinates.end(), {p.x, p.y, p.z});
        }
        plat::test::writeBytes(dir.file(names.back() + ".fbi"), makeFbiFile(file));
    }
    plat::test::writeBytes(dir.file(stem + ".prj"), projectFileText("FastBinary", names));
    return dir.wideFile(stem + ".prj");
}

}  // namespace kxr::testutil
