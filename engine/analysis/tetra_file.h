// Tetra files: a tetrahedral mesh over the points of a point cloud. A 40-byte
// header, P point records (position and one 32-bit value each), then T tetrahedron
// records, all little-endian and packed. The raw variant holds four corner indices
// per tetrahedron (16 bytes); the full variant adds the neighbour across each face
// and the valence of each corner (TetraHedron, 48 bytes). The variant is not
// recorded in the file: the caller picks the reader.
//
// Faces are numbered by corner triples in lexicographic order: face 0 = corners
// (0, 1, 2), face 1 = (0, 1, 3), face 2 = (0, 2, 3), face 3 = (1, 2, 3); face k lies
// opposite corner 3 - k, and neighbours[k] is the tetrahedron across it (-1: none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/point_types.h"

namespace kxr {

// "liFarteT"
inline constexpr char kTetraMagic[8] = {'l', 'i', 'F', 'a', 'r', 't', 'e', 'T'};
inline constexpr uint32_t kTetraVersion = 1;

struct TetraFileHeader {
    char magic[8];
    uint32_t version;
    uint32_t headerSize;
    uint64_t pointCount;
    uint64_t tetraCount;
    uint64_t connectionCount;  // corner incidences over all points: 4 x T as written here
};
static_assert(sizeof(TetraFileHeader) == 40);
static_assert(offsetof(TetraFileHeader, version) == 8);
static_assert(offsetof(TetraFileHeader, headerSize) == 12);
static_assert(offsetof(TetraFileHeader, pointCount) == 16);
static_assert(offsetof(TetraFileHeader, tetraCount) == 24);
static_assert(offsetof(TetraFileHeader, connectionCount) == 32);

#pragma pack(push, 1)
struct TetraPointRecord {
    double x, y, z;
    uint32_t value;  // carried through unchanged
};
#pragma pack(pop)
static_assert(sizeof(TetraPointRecord) == 28);
static_assert(offsetof(TetraPointRecord, value) == 24);

// One tetrahedron of a full file, as stored and as the creation passes keep it.
struct TetraHedron {
    uint32_t corners[4];
    int32_t neighbours[4];  // tetrahedron across face k, -1 where there is none
    uint32_t valences[4];   // tetrahedra that use corner k's point

    // The face slot of t that u shares (exactly three common corners), or -1.
    static int isNeighbour(const TetraHedron* records, uint32_t t, uint32_t u);
};
static_assert(sizeof(TetraHedron) == 48);
static_assert(offsetof(TetraHedron, neighbours) == 16);
static_assert(offsetof(TetraHedron, valences) == 32);

inline constexpr uint64_t kRawTetraRecordBytes = 16;

// The contents of a tetra file as separate arrays; neighbours and valences stay
// empty for a raw file. Counts fit 31 bits (the file's indices are signed 32-bit).
struct TetraFileContents {
    uint32_t pointCount = 0;
    uint32_t tetraCount = 0;
    uint64_t connectionCount = 0;
    std::vector<Point3Dd> points;
    std::vector<uint32_t> values;
    std::vector<uint32_t> corners;     // 4 per tetrahedron
    std::vector<int32_t> neighbours;   // 4 per tetrahedron
    std::vector<uint32_t> valences;    // 4 per tetrahedron
};

// Read a full or a raw file. False, with out left empty, when the file cannot be
// opened, its magic differs, it ends before the records its counts announce, or an
// index is out of range (a corner outside 0..P-1, a neighbour outside -1..T-1; each
// prints "Error in indexing\n"). Version and header size are not examined; the
// records always start at byte 40. Prints the counts on success.
bool readTetraFile(const wchar_t* path, TetraFileContents& out);
bool readRawTetraFile(const wchar_t* path, TetraFileContents& out);

// Writes a full file: header (C = connectionCount), the points with their values,
// the records. Every index is checked first ("Error in indexing\n" per bad one);
// false, with nothing written, when one is out of range or the file cannot be
// created, and false (the partial file removed) when a write fails.
bool writeTetraFile(const wchar_t* path, const Point3Dd* points, const uint32_t* values, uint32_t pointCount,
                    const TetraHedron* records, uint32_t tetraCount, uint64_t connectionCount);

}  // namespace kxr
