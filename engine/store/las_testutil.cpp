/*
 * Builds LAS files in memory from fixed arithmetic, with no clock or outside randomness, so equal
 * arguments give the same file on each run. The generators fill a LasTestFile with integer grid
 * coordinates and bounds; makeLasFile then turns it into bytes, header first and records after.
 * World positions and grid integers are tied by integer * scale + offset on each axis, and the
 * stored bounds come from that product rather than from the unrounded input. Serialising writes
 * the bounds as they stand, so a file assembled by hand needs boundLasFile after its points, scale
 * or offset change.
 */
#include "engine/store/las_testutil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kxr::testutil {
namespace {

// Emits the lowest byte first by shifting, so the result doesn't depend on the host's byte order:
// 375 in two bytes becomes 77 01 in hex. Bits above the requested width are dropped silently.
void putU(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

void putF64(std::string& out, double value) {
    uint64_t bits;
    memcpy(&bits, &value, 8);
    putU(out, bits, 8);
}

// Fills a fixed-width field: short text is padded with zeros and long text is cut, so a text that
// fills the field has no terminator.
void putText(std::string& out, const char* text, size_t bytes) {
    const size_t n = strlen(text);
    for (size_t i = 0; i < bytes; ++i) out.push_back(i < n ? text[i] : '\0');
}

bool hasTime(int f) { return f == 1 || f >= 3; }
bool hasRgb(int f) { return f == 2 || f == 3 || f == 5 || f == 7 || f == 8 || f == 10; }
bool hasNir(int f) { return f == 8 || f == 10; }
bool hasWave(int f) { return f == 4 || f == 5 || f == 9 || f == 10; }

// These sizes must equal the bytes lasHeaderBytes writes before the extra header bytes: 227, then
// 8 more from minor version 3 and another 140 from 4.
int headerSize(int minor) { return minor >= 4 ? 375 : minor == 3 ? 235 : 227; }

}  // namespace

int lasStandardRecordLength(int f) {
    // The 30-byte base of formats 6 and up already holds the GPS time, so the 8 bytes are added
    // only below 6. Format 3 gives 20 + 8 + 6 = 34, format 10 gives 30 + 6 + 2 + 29 = 67.
    int n = f >= 6 ? 30 : 20;
    if (f < 6 && hasTime(f)) n += 8;
    if (hasRgb(f)) n += 6;
    if (hasNir(f)) n += 2;
    if (hasWave(f)) n += 29;
    return n;
}

std::string lasHeaderBytes(const LasTestFile& file, uint64_t count) {
    std::string out;
    const int minor = file.versionMinor;
    // 54 is the record's own header as written at the end of this function: 2 + 16 + 2 + 2 + 32.
    const int vlrBytes = file.vlrPayloadBytes > 0 ? 54 + file.vlrPayloadBytes : 0;
    const int size = headerSize(minor) + file.extraHeaderBytes;
    putText(out, "LASF", 4);
    putU(out, 7, 2);          // file source id
    putU(out, 0, 2);          // global encoding
    out.append(16, '\0');     // project id
    putU(out, 1, 1);
    putU(out, minor, 1);
    putText(out, "kxr test", 32);
    putText(out, "las_testutil", 32);
    putU(out, 100, 2);
    putU(out, 2026, 2);
    putU(out, size, 2);
    // Where the point records begin. With version 1.2, no extra header bytes and a payload of 10,
    // this is 227 + 64 = 291.
    putU(out, size + vlrBytes, 4);
    putU(out, vlrBytes ? 1 : 0, 4);
    putU(out, file.pointFormat, 1);
    putU(out, lasStandardRecordLength(file.pointFormat) + file.extraBytes, 2);
    // From 1.4 on the legacy count is zero for the formats it cannot describe.
    const bool legacy = count <= 0xFFFFFFFFu && (minor < 4 || file.pointFormat < 6);
    putU(out, legacy ? count : 0, 4);
    putU(out, legacy ? count : 0, 4);  // points by return: all first returns
    // The other four of the five 4-byte return counts, zero because each record is written as
    // return 1 of 1.
    out.append(16, '\0');
    for (double s : file.scale) putF64(out, s);
    for (double o : file.offset) putF64(out, o);
    // The maximum comes before the minimum, axis by axis, unlike the scales and offsets, which are
    // written as whole triples.
    for (int a = 0; a < 3; ++a) {
        putF64(out, file.maximum[a]);
        putF64(out, file.minimum[a]);
    }
    if (minor >= 3) putU(out, 0, 8);  // waveform data start
    if (minor >= 4) {
        putU(out, 0, 8);  // extended records start
        putU(out, 0, 4);
        putU(out, count, 8);
        putU(out, count, 8);
        // The remaining fourteen of the fifteen 8-byte return counts.
        out.append(14 * 8, '\0');
    }
    out.append(size_t(file.extraHeaderBytes), char(0xC3));
    if (vlrBytes) {
        putU(out, 0, 2);
        putText(out, "kxr", 16);
        putU(out, 42, 2);
        // The length field has two bytes, while the loop below and the point offset use the full
        // int, so they agree only up to 65535.
        putU(out, file.vlrPayloadBytes, 2);
        putText(out, "test record", 32);
        for (int i = 0; i < file.vlrPayloadBytes; ++i) out.push_back(char(0xA5));
    }
    return out;
}

// The bytes appended here must add up to the record length in the header, lasStandardRecordLength
// plus extraBytes, or a reader loses its place from the second record on. A block added to one
// needs the same change in the other.
void appendLasRecord(std::string& out, const LasTestFile& file, const LasTestPoint& p) {
    const int f = file.pointFormat;
    putU(out, uint32_t(p.x), 4);
    putU(out, uint32_t(p.y), 4);
    putU(out, uint32_t(p.z), 4);
    putU(out, p.intensity, 2);
    if (f < 6) {
        putU(out, 0x11, 1);  // return 1 of 1
        putU(out, p.classification, 1);
        putU(out, 0xF6, 1);  // scan angle -10
        putU(out, 0x5A, 1);  // user data
        putU(out, p.pointSourceId, 2);
        if (hasTime(f)) putF64(out, p.gpsTime);
    } else {
        // From format 6 the return number and count take four bits each, and the flags get a byte
        // of their own, so the classification has the next byte to itself.
        putU(out, 0x11, 1);
        putU(out, 0x00, 1);
        putU(out, p.classification, 1);
        putU(out, 0x5A, 1);
        putU(out, 0xFF9C, 2);  // scan angle -100
        putU(out, p.pointSourceId, 2);
        putF64(out, p.gpsTime);
    }
    if (hasRgb(f)) {
        putU(out, p.red, 2);
        putU(out, p.green, 2);
        putU(out, p.blue, 2);
    }
    if (hasNir(f)) putU(out, 0x3333, 2);
    // Filler of the same 29 bytes that lasStandardRecordLength counts for these formats.
    if (hasWave(f)) out.append(29, char(0x77));
    out.append(size_t(file.extraBytes), char(0xEE));
}

std::string makeLasFile(const LasTestFile& file) {
    std::string out = lasHeaderBytes(file, file.points.size());
    for (const LasTestPoint& p : file.points) appendLasRecord(out, file, p);
    return out;
}

void boundLasFile(LasTestFile& file) {
    // Inverted start values, so the first point sets both ends; without points they are replaced
    // by zeros below.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const LasTestPoint& p : file.points) {
        const int32_t raw[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            const double w = raw[a] * file.scale[a] + file.offset[a];
            lo[a] = std::min(lo[a], w);
            hi[a] = std::max(hi[a], w);
        }
    }
    const bool any = !file.points.empty();
    for (int a = 0; a < 3; ++a) {
        file.minimum[a] = any ? lo[a] : 0;
        file.maximum[a] = any ? hi[a] : 0;
    }
}

LasTestFile lasFileOfWorld(const std::vector<std::array<double, 3>>& world, const double scale[3],
                           const double offset[3]) {
    LasTestFile f;
    for (int a = 0; a < 3; ++a) f.scale[a] = scale[a], f.offset[a] = offset[a];
    for (const std::array<double, 3>& w : world) {
        LasTestPoint p;
        int32_t* g[3] = {&p.x, &p.y, &p.z};
        // The offset is taken off before scaling to keep the integer small, and the quotient must
        // fit 32 bits. A height of 100.6 with offset 0 becomes 101 at scale 1 and 100600 at scale
        // 0.001.
        for (int a = 0; a < 3; ++a) *g[a] = int32_t(std::lround((w[a] - offset[a]) / scale[a]));
        p.red = 60000, p.green = 50000, p.blue = 20000;
        p.intensity = 3000;
        p.classification = 2;
        f.points.push_back(p);
    }
    boundLasFile(f);
    return f;
}

std::vector<std::array<double, 3>> lasWorldPoints(const LasTestFile& file) {
    std::vector<std::array<double, 3>> world;
    for (const LasTestPoint& p : file.points) {
        const int32_t raw[3] = {p.x, p.y, p.z};
        std::array<double, 3> w;
        for (int a = 0; a < 3; ++a) w[a] = raw[a] * file.scale[a] + file.offset[a];
        world.push_back(w);
    }
    return world;
}

namespace {

const double kMetreOffsets[3] = {500000, 4000000, 0}, kDegreeOffsets[3] = {-123, 44, 0};

std::vector<std::array<double, 3>> lShape(bool degrees) {
    const double arm = degrees ? 0.01 : 10, x0 = degrees ? -123.07 : 500010, y0 = degrees ? 44.05 : 4000010;
    constexpr int kSteps = 1000;
    std::vector<std::array<double, 3>> points;
    for (int i = 0; i < kSteps; ++i) {
        // 97 is prime and doesn't divide 7919, so the distance across takes 97 different values
        // before repeating. For i = 1 the remainder is 62, which puts the point about 0.128 m
        // across a 10 m arm.
        const double along = arm * i / kSteps, across = arm * 0.02 * double((i * 7919) % 97) / 97;
        points.push_back({x0 + along, y0 + across, 100 + (i % 5) * 0.3});
        points.push_back({x0 + across, y0 + along, 100 + (i % 7) * 0.2});
    }
    return points;
}

}  // namespace

LasTestFile MixedScaleCase::file() const {
    return lasFileOfWorld(lShape(degrees), scale, degrees ? kDegreeOffsets : kMetreOffsets);
}

LasTestFile MixedScaleCase::reference() const {
    // With a height offset of 0, heights up to 101.2 at 1e-7 reach about 1.012e9, still inside 32
    // bits; a step of 1e-8 would overflow.
    const double fine[3] = {degrees ? 1e-7 : 0.001, degrees ? 1e-7 : 0.001, degrees ? 1e-7 : 0.001};
    // Starts from the positions file() holds after rounding, not from the original shape, so both
    // files describe the same places even where the coarse scale moved a point.
    return lasFileOfWorld(lasWorldPoints(file()), fine, degrees ? kDegreeOffsets : kMetreOffsets);
}

// The last case already has the reference's scale on each axis, so its two files hold the same
// integers.
std::vector<MixedScaleCase> mixedScaleCases() {
    return {
        {"integer_heights", {0.001, 0.001, 1}, false},
        {"coarse_y", {0.001, 0.5, 0.001}, false},
        {"degrees", {1e-7, 1e-7, 0.01}, true},
        {"centimetre_plan", {0.01, 0.01, 0.001}, false},
        {"uniform", {0.001, 0.001, 0.001}, false},
    };
}

LasTestFile roofOverGroundFile(double scale, int ground, int roof, double roofSide) {
    // The seed must not be zero, since xorshift would then return zero forever.
    uint64_t state = 88172645463325252ull;
    auto next = [&state] {  // xorshift, in [0, 1) on a grid of a millimetre or finer
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return double(state >> 11) / double(uint64_t(1) << 53);
    };
    const double offsets[3] = {2014969.12, 6493024.65, 0}, scales[3] = {scale, scale, scale};
    std::vector<std::array<double, 3>> world;
    for (int i = 0; i < ground + roof; ++i) {
        const bool onRoof = i >= ground;
        // Centres the roof in the 200 m square: a side of 80 runs from 60 to 140.
        const double side = onRoof ? roofSide : 200, from = onRoof ? 100 - roofSide / 2 : 0;
        // Braces evaluate left to right, so each point draws x, y and z in that order. The scale
        // plays no part in the draws, which keeps the world points the same for each scale.
        world.push_back({offsets[0] + from + std::round(next() * side * 1000) / 1000,
                         offsets[1] + from + std::round(next() * side * 1000) / 1000,
                         (onRoof ? 112 : 100) + std::round(next() * 50) / 1000});
    }
    LasTestFile file = lasFileOfWorld(world, scales, offsets);
    for (size_t i = 0; i < file.points.size(); ++i) {
        // Relies on lasFileOfWorld keeping the order of its input, ground first and roof after;
        // the colours it set are replaced here.
        const bool onRoof = i >= size_t(ground);
        file.points[i].red = onRoof ? 60000 : 0;
        file.points[i].green = onRoof ? 0 : 40000;
        file.points[i].blue = 0;
    }
    return file;
}

LasTestPoint lasTestPoint(uint64_t i) {
    LasTestPoint p;
    // Scatters neighbouring indices by multiplying and keeping the low 32 bits. Point 0 gives h =
    // 0 and so the lowest corner, -100000, -150000, -100.
    const uint32_t h = uint32_t(i * 2654435761u);
    p.x = int32_t(h % 200000) - 100000;
    p.y = int32_t((h >> 7) % 300000) - 150000;
    p.z = int32_t((h >> 13) % 5000) - 100;
    p.intensity = uint16_t(h >> 3);
    // Wraps through the whole byte on purpose of coverage: index 0 gives 200, index 2 gives 274 -
    // 256 = 18.
    p.classification = uint8_t(i * 37 + 200);
    p.pointSourceId = uint16_t(i * 11 + 60000);
    p.gpsTime = 1.0e5 + double(i) * 0.001;
    p.red = uint16_t(0x1234 + i * 257);
    p.green = uint16_t(0xFEDC - i * 13);
    p.blue = uint16_t(h);
    return p;
}

LasTestFile lasSurveyFile(SurveyUnits units) {
    const bool metres = units == SurveyUnits::Metres;
    LasTestFile file;
    file.versionMinor = 2;
    file.pointFormat = metres ? 1 : 3;
    const double scales[2][3] = {{1e-5, 1e-5, 1e-5}, {1e-6, 1.2e-6, 1.3e-7}};
    const double offsets[2][3] = {{2014969.12, 6493024.65, 0}, {6328493, 2069791, 0}};
    // The patch's low corner above the offsets and its extent (x, y, relief).
    const double corners[2][3] = {{50, 20, 110}, {100, 100, 60}};
    const double sizes[2][3] = {{300, 250, 12}, {1500, 1200, 25}};
    const int k = metres ? 0 : 1;
    for (int a = 0; a < 3; ++a) {
        file.scale[a] = scales[k][a];
        file.offset[a] = offsets[k][a];
        file.minimum[a] = 1e300;
        file.maximum[a] = -1e300;
    }
    const uint64_t count = metres ? 1247 : 10126;
    for (uint64_t i = 0; i < count; ++i) {
        LasTestPoint p = lasTestPoint(i);
        p.classification = 2;  // ground
        // Three independent fractions in [0, 1) from the point's number.
        const auto spread = [&](uint64_t axis) {
            // i * 3 + axis differs for each pair of point and axis, so no two draws share an
            // input, and a point's position depends on its index alone.
            uint64_t h = (i * 3 + axis) + 0x9E3779B97F4A7C15ull;
            h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
            h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
            return double((h ^ (h >> 31)) >> 11) * 0x1p-53;
        };
        const double u = spread(0), v = spread(1);
        const double x = corners[k][0] + sizes[k][0] * u, y = corners[k][1] + sizes[k][1] * v;
        // The factor on the relief stays between 0.1 and 0.95, so heights in the metre file lie
        // between about 111.2 and 121.4.
        const double z = corners[k][2] + sizes[k][2] * (0.5 + 0.4 * std::sin(x / 40.0) * std::cos(y / 55.0)) +
                         0.05 * sizes[k][2] * spread(2);
        // Measured from the offset already, so the loop divides by the scale without subtracting
        // it and adds the offset only for the bounds.
        const double at[3] = {x, y, z};
        int32_t* raw[3] = {&p.x, &p.y, &p.z};
        for (int a = 0; a < 3; ++a) {
            *raw[a] = int32_t(std::llround(at[a] / file.scale[a]));
            const double world = *raw[a] * file.scale[a] + file.offset[a];
            file.minimum[a] = std::min(file.minimum[a], world);
            file.maximum[a] = std::max(file.maximum[a], world);
        }
        file.points.push_back(p);
    }
    return file;
}

LasTestFile terrainLasFile(uint64_t points, double side, double west) {
    LasTestFile file;
    // Must stay at 0.001, because terrainPoint returns coordinates already multiplied by 1000.
    for (int a = 0; a < 3; ++a) file.scale[a] = 0.001;
    file.offset[0] = 500000;
    file.offset[1] = 4000000;
    // One sequence runs through the whole cloud and a point takes five or six numbers from it, so
    // a point depends on those before it and the loop must run in index order.
    uint64_t state = 12345;
    auto uniform = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / 9007199254740992.0;
    };
    // Splits the points into about as many lines as points per line: 10 points give 3 lines of up
    // to 4, the last holding 2.
    const TerrainShape shape(points, side, west);
    file.points.reserve(points);
    for (uint64_t i = 0; i < points; ++i) file.points.push_back(terrainPoint(shape, i, uniform));
    boundLasFile(file);
    return file;
}

}  // namespace kxr::testutil
