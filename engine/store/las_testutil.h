// A LAS file generator for the tests and benchmarks of the store: writes versions
// 1.0 to 1.4 and point formats 0 to 10 field by field, little-endian, without the
// reader's own record definitions, so that the reader is checked against the
// format rather than against itself.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace kxr::testutil {

struct LasTestPoint {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint8_t classification = 0;  // the whole byte in formats 0 to 5
    uint16_t pointSourceId = 0;
    double gpsTime = 0;
    uint16_t red = 0, green = 0, blue = 0;
};

struct LasTestFile {
    int versionMinor = 2;
    int pointFormat = 3;
    int extraBytes = 0;        // bytes after the standard record
    int vlrPayloadBytes = 0;   // one variable-length record of this payload when > 0
    int extraHeaderBytes = 0;  // bytes after the standard header, counted in its size (0xC3 each)
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0, 0, 0};
    double minimum[3] = {0, 0, 0};
    double maximum[3] = {0, 0, 0};
    std::vector<LasTestPoint> points;
};

// The standard record length of a point format (20 to 67 bytes).
int lasStandardRecordLength(int pointFormat);
// The header and variable-length records of a file of pointCount points.
std::string lasHeaderBytes(const LasTestFile& file, uint64_t pointCount);
// Appends one point record.
void appendLasRecord(std::string& out, const LasTestFile& file, const LasTestPoint& point);
// The whole file: header, records of file.points.
std::string makeLasFile(const LasTestFile& file);

// Sets the file's bounds to those of its points in world units (0 without points).
void boundLasFile(LasTestFile& file);

// A file of world points in the given frame: each coordinate on the nearest unit of
// its axis's scale, colours, intensity and class alike, the header's bounds the
// points'.
LasTestFile lasFileOfWorld(const std::vector<std::array<double, 3>>& world, const double scale[3],
                           const double offset[3]);
// The world positions a file holds: its points' integers in its own frame.
std::vector<std::array<double, 3>> lasWorldPoints(const LasTestFile& file);

// Files whose three scales differ, as public scans come (heights coarser than the
// plan, or plan in degrees): an "L" lying flat, two arms of 10 m (0.01 degrees)
// with points spread along them and a fiftieth of an arm across, heights up to
// 1.2 above 100; `reference` holds the same positions at one fine scale on every
// axis.
struct MixedScaleCase {
    const char* name;
    double scale[3];
    bool degrees;
    LasTestFile file() const;
    LasTestFile reference() const;
};
std::vector<MixedScaleCase> mixedScaleCases();

// A dense flat roof 12 m over a sparse ground, as a town's scan shows them: `ground`
// points over a square of 200 m and `roof` points over its middle `roofSide` metres,
// the roof red and the ground green, written at the given scale on every axis
// (offsets 2014969.12, 6493024.65, 0). The same world points whatever the scale.
LasTestFile roofOverGroundFile(double scale, int ground, int roof, double roofSide = 80);

// A deterministic point i of a test cloud (coordinates, attributes and colour vary).
LasTestPoint lasTestPoint(uint64_t i);

// Public survey files in fine units, as scans from outside come: a sparse cloud
// (a few points in many octree cells) on rolling ground, far from the origin.
enum class SurveyUnits {
    Metres,  // 1,247 points, format 1, scale 1e-5 on every axis, offsets 2014969.12 / 6493024.65,
             // a patch of 300 m x 250 m
    UsFeet,  // 10,126 points, format 3, scales 1e-6 / 1.2e-6 / 1.3e-7, offsets 6328493 / 2069791,
             // a patch of 1,500 ft x 1,200 ft: grid x up to 1.6e9, near the 32-bit limit
};
LasTestFile lasSurveyFile(SurveyUnits units);

// An airborne-like terrain of `points` points over a square of `side` metres whose
// west edge lies `west` metres east of the offset 500000, 4000000: scan lines in
// acquisition order (zigzag), rolling ground with a fifth of the returns up to 20
// m above it in vegetation, scale 1 mm, LAS 1.2 format 3; colour from height and
// place, class 2 for ground and 5 for vegetation.
LasTestFile terrainLasFile(uint64_t points, double side, double west = 0);

// The terrain's scan lines, and its point i (grid units of 1 mm above the offset)
// with its random numbers taken from `uniform` (in [0, 1), five or six a point):
// terrainLasFile draws them from one sequence; a generator of files too large to
// hold can draw each point's from its index.
struct TerrainShape {
    uint64_t points, lines, perLine;
    double side, west;
    TerrainShape(uint64_t count, double sideMetres, double westMetres = 0)
        : points(count), lines(std::max<uint64_t>(uint64_t(std::sqrt(double(count))), 1)),
          perLine((count + lines - 1) / lines), side(sideMetres), west(westMetres) {}
};
template <class Uniform>
LasTestPoint terrainPoint(const TerrainShape& t, uint64_t i, Uniform&& uniform) {
    const uint64_t line = i / t.perLine;
    double u = (double(i % t.perLine) + uniform()) / double(t.perLine);
    if (line % 2) u = 1 - u;
    const double x = t.west + u * t.side, y = (double(line) + 0.5 + 0.3 * (uniform() - 0.5)) * t.side / double(t.lines);
    const double ground = 100 + 40 * std::sin(x / 170) * std::cos(y / 230) + 5 * std::sin(x / 23 + y / 31);
    const bool vegetation = uniform() < 0.2;
    const double z = ground + 0.03 * (uniform() - 0.5) + (vegetation ? 20 * uniform() : 0);
    LasTestPoint p;
    p.x = int32_t(std::lround(x * 1000));
    p.y = int32_t(std::lround(y * 1000));
    p.z = int32_t(std::lround(z * 1000));
    p.intensity = uint16_t(uniform() * 4096);
    p.classification = vegetation ? 5 : 2;
    p.gpsTime = double(i) * 1e-5;
    p.red = uint16_t(int64_t(z * 300));
    p.green = uint16_t(int64_t(x * 60));
    p.blue = uint16_t(int64_t(y * 60));
    return p;
}

}  // namespace kxr::testutil
