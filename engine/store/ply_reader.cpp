/*
 * Turns binary little-endian PLY files, Gaussian splats above all, into the engine's grid points
 * and channels. Opening a file parses its text header into header_, a table of byte offsets within
 * one fixed-size vertex record, settles the engine's fixed transformation and cuts the vertices
 * into parts. Each part's records must then be read before its coordinates or channels are taken
 * from them, and those two steps release the part when done. Every later record access relies on
 * the offsets and the record size found in the header. The small functions at the top code single
 * values into channel bytes and settle not-a-number and out-of-range input there.
 */
#include "engine/store/ply_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/store/encodings.h"
#include "engine/base/coord_transform.h"
#include "engine/base/kxreng_transform.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kxr {
namespace {

constexpr size_t kMaxHeaderBytes = 1 << 20;  // a splat header is a few kilobytes
// A longer line comes back from fgets in pieces, and each piece is then judged as a line of its
// own.
constexpr int kLineLimit = 1000;             // lines are read up to 999 characters
// File units per grid unit: 12.3456 becomes 123456. The published frame and partCoordinates both
// use it and must agree, or points decode at the wrong size.
constexpr double kPlyGridScale = 0.0001;

// Bytes of a PLY scalar type; 0 for a name that is not one.
uint32_t plyTypeSize(const char* type) {
    static const struct {
        const char* name;
        uint32_t size;
    } kTypes[] = {{"char", 1},  {"int8", 1},   {"uchar", 1},   {"uint8", 1},   {"short", 2},   {"int16", 2},
                  {"ushort", 2}, {"uint16", 2}, {"int", 4},     {"int32", 4},   {"uint", 4},    {"uint32", 4},
                  {"float", 4}, {"float32", 4}, {"double", 8}, {"float64", 8}};
    for (const auto& t : kTypes)
        if (strcmp(type, t.name) == 0) return t.size;
    return 0;
}

// Whether a header line starts with the keyword as a whole word.
bool startsWithKeyword(const char* line, const char* keyword) {
    const size_t n = strlen(keyword);
    // The character after the keyword must end the word, so "formats" does not pass for "format".
    // The cast matters because isspace is undefined for negative char values.
    return strncmp(line, keyword, n) == 0 && (line[n] == '\0' || isspace(static_cast<unsigned char>(line[n])));
}

float floatAt(const uint8_t* record, int64_t offset) {
    float v;
    // Records are packed without padding, so a float may sit at any address; copying avoids an
    // unaligned read.
    memcpy(&v, record + offset, 4);
    return v;
}

Matrix3f fixedRotationRows() {
    // The nine stored values of the fixed rotation, taken in storage order as rows.
    const FixedTransformation t = fixedTransformation();
    const double* stored = &t.rotation[0][0];
    Matrix3f r;
    for (int k = 0; k < 9; ++k) r.m[k] = float(stored[k]);
    return r;
}

int8_t quaternionByteClamped(float q) {
    // Truncates toward zero: 0.7071 gives 89, 1 gives 127 and -1 gives -127. No number becomes 0
    // before the clamp, since converting it to an integer would be undefined.
    const double v = std::trunc(double(q) * 127.0);
    return int8_t(std::clamp(std::isnan(v) ? 0.0 : v, -128.0, 127.0));
}

// The rotation step of channels 49 and 50: the splat's rotation followed by the
// fixed rotation, as four signed bytes.
void rotationBytes(uint8_t out[4], const float q[4], const Matrix3f& fixed) {
    const float norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // A quaternion of length zero gets the factor 0 instead of a division by zero.
    const float k = norm > 0 ? 1.0f / norm : 0.0f;
    Matrix3f Q, M;
    quaternionToMatrix(Q, q[0] * k, q[1] * k, q[2] * k, q[3] * k);
    multiplyMatrix3(M, fixed, Q);
    Quaternion r;
    matrixToQuaternion(r, M);
    // The bytes go out with w first, then x, y, z.
    const float c[4] = {r.w, r.x, r.y, r.z};
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(quaternionByteClamped(c[i]));
}

// Codes a size on a logarithmic scale as 1 to 255; 0 is never given. lambda is a squared size,
// hence the root; e keeps the logarithm finite at 0, m caps it, and c and f shift and stretch it.
// With the first row of kCodes, lambda 1e-6 has the root 0.001, the logarithm of 0.001005 is
// -6.9028, and (-6.9028 + 12.2061) * 41.0324 = 217.6 gives 217. A negative lambda has no real root
// and ends as 1.
uint8_t scaleCode(float lambda, double e, double m, double c, double f) {
    const double a = std::min(std::log(std::sqrt(double(lambda)) + e), m);
    const double code = std::trunc((a + c) * f);
    return uint8_t(std::clamp(std::isnan(code) ? 1.0 : code, 1.0, 255.0));
}

}  // namespace

uint8_t plyColourByte(float c) {
    // Zero maps to 127 and 1.0 to 199; values from about 1.773 up saturate at 255, and no number
    // gives 0.
    const double v = std::trunc(double(c) * 71.93417190233893 + 127.5);
    return uint8_t(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 255.0));
}

uint8_t plyOpacityByte(float opacity) {
    // The logistic function scaled to a byte: 0 gives 127 (127.5 truncated) and 2 gives 224. For a
    // very negative input the exponential becomes infinite and the quotient 0, so both ends stay
    // in range.
    const double v = std::trunc(255.0 / (std::exp(-double(opacity)) + 1.0));
    return uint8_t(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 255.0));
}

uint16_t plyHalf(float value) {
    // Every NaN becomes this one pattern, whatever its sign or payload.
    if (std::isnan(value)) return 0x7FFF;
    // 65520 is halfway between the largest half (65504) and the next step: it and
    // everything above round to infinity.
    if (std::fabs(value) >= 65520.0f) return std::signbit(value) ? 0xFC00 : 0x7C00;
    return halfFromFloat(value);
}

PlyReader::~PlyReader() { close(true); }

// Takes the engine's current fixed transformation the way callers read it
// (kxrGetTransformationFixed, which also reports the scale).
static void refreshTransformation() {
    double scale;
    glm::detail::tvec3<double> from, to;
    glm::detail::tmat3x3<double> rotation;
    kxrGetTransformationFixed(&scale, &from, &to, &rotation);
}

// Fills header_ line by line and leaves the file positioned at the first vertex byte. The current
// element decides what a property line means. On failure the file stays open, and open closes it.
bool PlyReader::parseHeader(const wchar_t* path) {
    // Drops the offsets of a file read before; later code takes a class or splat offset of 0 or
    // more to mean that the property exists.
    header_ = PlyHeaderState{};
    refreshTransformation();
    enum class Element { None, Vertex, Origin, Other };
    Element element = Element::None;
    bool sawVertex = false, sawFormat = false, ended = false;
    int elementsAfterVertex = 0;
    uint64_t offset = 0;
    size_t headerBytes = 0;
    char line[kLineLimit];
    if (!fgets(line, sizeof line, file_) || strncmp(line, "ply", 3) != 0)
        return fail(L"Not a PLY file: %ls\n", path);
    // Reading must stop at end_header: one more fgets would swallow vertex data and shift
    // dataStart.
    while (!ended && fgets(line, sizeof line, file_)) {
        headerBytes += strlen(line);
        if (headerBytes > kMaxHeaderBytes) return fail(L"PLY header of %ls has no end\n", path);
        if (startsWithKeyword(line, "format")) {
            char format[64] = {};
            // The width 63 leaves room for the terminator in the 64-byte buffer. Other formats are
            // refused because values are later copied from the records byte for byte.
            if (sscanf(line, "%*s %63s", format) != 1 || strcmp(format, "binary_little_endian") != 0)
                return fail(L"PLY format %ls is not supported (binary_little_endian only): %ls\n",
                            plat::wideFromAnsi(format).c_str(), path);
            sawFormat = true;
        } else if (startsWithKeyword(line, "comment")) {
            int x = 0, y = 0, z = 0;
            // Counts only when all three integers are present, as in "comment
            // SRSOrigin=500000,4000000,0"; other comments are skipped.
            if (sscanf(line, "%*s SRSOrigin=%d,%d,%d", &x, &y, &z) == 3) {
                plat::logPrintf("Setting transformation based on SRSOrigin (%d %d %d)\n", x, y, z);
                // Replaces the whole transformation: scale 1, no rotation, and the given origin as
                // its target, which open later publishes as the frame offset.
                setFixedTransformation({1.0, Vec3d(0.0), Vec3d(x, y, z), Mat3d(1.0)});
                refreshTransformation();
            }
        } else if (startsWithKeyword(line, "end_header")) {
            ended = true;
        } else if (startsWithKeyword(line, "element")) {
            char elementName[64] = {};
            sscanf(line, "%*s %63s", elementName);
            if (strcmp(elementName, "vertex") == 0) {
                unsigned long long count = 0;
                // The vertex data is taken to start right after the header, so an element in front
                // of it would shift every record. A second vertex element is refused here too.
                if (sawVertex || element != Element::None || sscanf(line, "%*s %*s %llu", &count) != 1)
                    return fail(L"PLY vertices must be the first element: %ls\n", path);
                header_.vertexCount = count;
                element = Element::Vertex;
                sawVertex = true;
            } else if (strcmp(elementName, "origin") == 0) {
                // The origin is looked for directly behind the last vertex record, so no other
                // element may lie between them.
                if (!sawVertex || elementsAfterVertex != 0)
                    return fail(L"PLY origin element must follow the vertices: %ls\n", path);
                header_.hasOrigin = true;
                element = Element::Origin;
                ++elementsAfterVertex;
            } else {
                element = Element::Other;
                // Elements after the vertices are tolerated because their data is never read;
                // counting them lets a later origin element be refused.
                if (sawVertex) ++elementsAfterVertex;
            }
        } else if (startsWithKeyword(line, "property")) {
            // Only vertex properties shape the record; those of the origin and other elements are
            // ignored.
            if (element != Element::Vertex) continue;
            char type[64] = {}, name[256] = {};
            if (sscanf(line, "%*s %63s %255s", type, name) != 2)
                return fail(L"Unreadable PLY property line in %ls\n", path);
            // A list property has the type word "list", which is no scalar and gives size 0. It is
            // refused because part positions are computed from one fixed record size.
            const uint32_t size = plyTypeSize(type);
            if (size == 0)
                return fail(L"PLY vertex property %ls has the unsupported type %ls: %ls\n", plat::wideFromAnsi(name).c_str(),
                            plat::wideFromAnsi(type).c_str(), path);
            header_.propertyNames.emplace_back(name);
            header_.propertySizes.push_back(size);
            const int64_t at = int64_t(offset);
            const size_t index = header_.propertyNames.size() - 1;
            // The first property sets the coordinate width, and the next two must match it:
            // partCoordinates reads the first three properties by position (bytes 0, 4, 8 or 0, 8,
            // 16), whatever their names.
            if (index == 0) header_.doubleCoordinates = size == 8;
            const bool floating = strcmp(type, "float") == 0 || strcmp(type, "float32") == 0 ||
                                  strcmp(type, "double") == 0 || strcmp(type, "float64") == 0;
            if (index < 3 && (!floating || (size == 8) != header_.doubleCoordinates))
                return fail(L"PLY coordinates must be float or double: %ls\n", path);
            // A key may stand anywhere in the name, and when several properties match, the last
            // one wins.
            auto match = [&](const char* key) { return strstr(name, key) != nullptr; };
            if (match("opacity")) header_.opacity = at;
            for (int k = 0; k < 3; ++k) {
                const char scaleKey[] = {'s', 'c', 'a', 'l', 'e', '_', char('0' + k), 0};
                const char dcKey[] = {'f', '_', 'd', 'c', '_', char('0' + k), 0};
                if (match(scaleKey)) header_.scale[k] = at;
                if (match(dcKey)) header_.colour[k] = at;
            }
            for (int k = 0; k < 4; ++k) {
                const char rotKey[] = {'r', 'o', 't', '_', char('0' + k), 0};
                if (match(rotKey)) header_.rotation[k] = at;
            }
            if (const char* rest = strstr(name, "f_rest_")) {
                // Skips the seven characters of "f_rest_" to reach the number. Only 0 to 44 are
                // kept, and the coefficient count is the highest index plus one, so f_rest_8
                // raises it to at least 9.
                const int n = atoi(rest + 7);
                if (n >= 0 && n < 45) {
                    header_.rest[n] = at;
                    header_.coefficientCount = std::max(header_.coefficientCount, n + 1);
                }
            }
            if (match("class")) header_.classOffset = at;
            if (match("splat_dx")) header_.splatOffset[0] = at;
            if (match("splat_dy")) header_.splatOffset[1] = at;
            if (match("splat_dz")) header_.splatOffset[2] = at;
            // Added last, so that at holds the property's start: after three float coordinates the
            // fourth property begins at byte 12. Properties without a known name count as well,
            // since they take up room in the record.
            offset += size;
        }
    }
    if (!ended) return fail(L"PLY header of %ls has no end_header line\n", path);
    if (!sawFormat) return fail(L"PLY header of %ls has no format line\n", path);
    if (header_.vertexCount && header_.propertyNames.size() < 3)
        return fail(L"PLY vertices of %ls have no coordinates\n", path);
    header_.recordSize = offset;
    header_.dataStart = uint64_t(plat::tell64(file_));
    const int64_t fileSize = plat::fileSize(path);
    // The signed comparison comes first, so a size not beyond the header gives 0 instead of
    // wrapping to a huge unsigned number.
    const uint64_t available = fileSize > int64_t(header_.dataStart) ? uint64_t(fileSize) - header_.dataStart : 0;
    const uint64_t originBytes = header_.hasOrigin ? 24 : 0;
    // Divides rather than multiplies, because a huge vertex count could overflow the product. With
    // 144 bytes available, an origin and 12-byte records, at most (144 - 24) / 12 = 10 vertices
    // pass. The zero test must stay in front of the division.
    if (header_.vertexCount && (header_.recordSize == 0 || header_.vertexCount > (available - std::min(available, originBytes)) / header_.recordSize))
        return fail(L"PLY file %ls holds fewer than its %llu vertices\n", path, (unsigned long long)header_.vertexCount);
    // The product cannot overflow after the check above. That check has also set aside the
    // origin's bytes for files with vertices, so only a file without vertices can still fail here.
    if (header_.hasOrigin && available < originBytes + header_.vertexCount * header_.recordSize)
        return fail(L"PLY origin of %ls lies outside the file\n", path);
    return true;
}

bool PlyReader::open(const wchar_t* path, uint32_t partCount) {
    close(true);
    error_.clear();
    if (partCount == 0) return fail(L"A reader needs at least one part\n");
    file_ = plat::openFile(path, "rb");
    if (!file_) return false;
    if (!parseHeader(path)) {
        close(true);
        return false;
    }
    plat::logPrintf("Header end:%lld record size:%lld f_restMax:%d scale:%lf\n", (long long)header_.dataStart,
                    (long long)header_.recordSize, header_.coefficientCount, fixedTransformation().scale);
    if (header_.hasOrigin) {
        double origin[3] = {};
        // The origin's three doubles lie behind the last record; the second seek returns to the
        // first one.
        plat::seek64(file_, int64_t(header_.dataStart + header_.recordSize * header_.vertexCount), SEEK_SET);
        const bool ok = fread(origin, sizeof(double), 3, file_) == 3;
        plat::seek64(file_, int64_t(header_.dataStart), SEEK_SET);
        if (!ok) {
            close(true);
            return fail(L"PLY origin of %ls cannot be read\n", path);
        }
        plat::logPrintf("Setting transformation based on Pelvado (%lf %lf %lf)\n", origin[0], origin[1], origin[2]);
        // Runs after the header is parsed, so an origin element overrides an SRSOrigin comment.
        setFixedTransformation({1.0, Vec3d(0.0), Vec3d(origin[0], origin[1], origin[2]), Mat3d(1.0)});
        refreshTransformation();
    }
    pointCount = header_.vertexCount;
    // Must follow both places that set the transformation. A file with neither keeps the one
    // already in force.
    const Vec3d to = fixedTransformation().to;
    PointCloudSummary frame{};
    frame.scaleX = frame.scaleY = frame.scaleZ = kPlyGridScale;
    frame.offsetX = to.x, frame.offsetY = to.y, frame.offsetZ = to.z;
    // A nominal box of 1000 units each way around the offset. It is not measured from the points,
    // which may lie outside it.
    frame.minX = to.x - 1000, frame.maxX = to.x + 1000;
    frame.minY = to.y - 1000, frame.maxY = to.y + 1000;
    frame.minZ = to.z - 1000, frame.maxZ = to.z + 1000;
    publishFrame(frame);
    partCount_ = partCount;
    makeParts(partCount, true);
    plat::logPrintf("Reading %lld points using %d record blocks\n", (long long)pointCount, int(partCount));
    return true;
}

uint64_t PlyReader::readPart(uint32_t partIndex, uint32_t) {
    ReaderPart* part = partAt(partIndex);
    if (!part || !file_) return 0;
    if (header_.vertexCount == 0) return part->count = 0;
    // Records have one fixed size, so a part's start is a plain product: with 62-byte records,
    // point 1000 lies 62000 bytes behind the header.
    if (!seekPart(file_, *part, header_.dataStart + part->firstPoint * header_.recordSize)) return 0;
    // The 8 bytes readRecords adds keep a property at the record's end readable.
    return readRecords(file_, *part, part->count, header_.recordSize);
}

std::vector<Point3Di> PlyReader::partCoordinates(uint32_t partIndex) {
    std::vector<Point3Di> points;
    ReaderPart* part = partAt(partIndex);
    if (!part) return points;
    // Records must have been read before this call; an empty part passes without data and gives no
    // points.
    if (part->count && !part->data) {
        fail(L"PLY part %u was not read\n", partIndex);
        return points;
    }
    const uint64_t n = part->count, step = header_.recordSize;
    const uint8_t* record = part->data.get();
    const double s = kPlyGridScale;
    bool fits = true;
    points.resize(n);
    for (uint64_t i = 0; i < n; ++i, record += step) {
        // Writes x, y and z through one pointer, which relies on the three being adjacent 32-bit
        // members.
        int32_t* out = &points[i].x;
        for (int a = 0; a < 3; ++a) {
            double v;
            if (header_.doubleCoordinates) {
                memcpy(&v, record + 8 * a, 8);
            } else {
                v = floatAt(record, 4 * a);
            }
            double d = 0;
            // The optional splat offset is a signed 16-bit number in grid units: a coordinate of
            // 1.5 with an offset of 25 gives (25 * 0.0001 + 1.5) / 0.0001 = 15025.
            if (header_.splatOffset[a] >= 0) {
                int16_t delta;
                memcpy(&delta, record + header_.splatOffset[a], 2);
                d = delta;
            }
            // To the nearest grid unit, as LAS coordinates are (truncation put every
            // point up to a unit toward the origin).
            out[a] = gridUnit(std::round((d * s + v) / s), fits, a == 2);
        }
    }
    // One coordinate that does not fit discards the whole part.
    if (!fits) {
        points.clear();
        fail(L"PLY coordinates do not fit the grid (more than 214 km, or 107 km in height, from the origin)\n");
    }
    releasePart(*part);
    return points;
}

PointChannelPtr PlyReader::partChannel(uint32_t partIndex, uint32_t channelId) {
    ReaderPart* part = partAt(partIndex);
    if (!part) return nullptr;
    PointChannelPtr channel = newPartChannel(*part, channelId);
    if (!channel) return nullptr;
    // A part without data gets n = 0, so the loops over its records do not run and the null record
    // pointer is never read.
    const uint64_t n = part->data ? part->count : 0, step = header_.recordSize, width = channel->width;
    const uint8_t* record = part->data.get();
    uint8_t* out = channel->values.get();
    const PlyHeaderState& h = header_;
    const bool hasClass = h.classOffset >= 0;
    auto classByte = [&](const uint8_t* r) { return r[hasClass ? h.classOffset : 0]; };
    switch (channelId) {
        case kChannelRgb:
            for (uint64_t i = 0; i < n; ++i, record += step, out += 3)
                for (int c = 0; c < 3; ++c) out[c] = plyColourByte(floatAt(record, h.colour[c]));
            break;
        case kChannelIntensity:
            // A constant that needs no record, so it runs over the channel's own count and fills
            // the values even when the part has no data.
            for (uint64_t i = 0; i < channel->count; ++i) {
                const uint16_t v = 255;
                memcpy(out + 2 * i, &v, 2);
            }
            break;
        case kChannelClassification:
            for (uint64_t i = 0; i < n; ++i, record += step) out[i] = classByte(record);
            break;
        case kChannelGaussianSplat:
        // Both layouts start with four rotation bytes and three log scales from byte 4, as halves
        // (to byte 9) or floats (to byte 15). Opacity, three colour bytes and the class follow
        // from byte 10 or 16.
        case kChannelGaussianSplatCompressed: {
            const bool compressed = channelId == kChannelGaussianSplatCompressed;
            const Matrix3f fixed = fixedRotationRows();
            const float sigma = float(fixedTransformation().scale);
            // Bytes not written below stay zero, such as the class byte of a file without a class
            // property.
            memset(out, 0, channel->byteSize());
            for (uint64_t i = 0; i < n; ++i, record += step, out += width) {
                float q[4];
                for (int k = 0; k < 4; ++k) q[k] = floatAt(record, h.rotation[k]);
                rotationBytes(out, q, fixed);
                for (int k = 0; k < 3; ++k) {
                    // The stored scale is a logarithm, so multiplying by sigma adds log(sigma):
                    // -4.6 with sigma 2 becomes about -3.907.
                    const float logScale = std::log(std::exp(floatAt(record, h.scale[k])) * sigma);
                    if (compressed) {
                        const uint16_t half = plyHalf(logScale);
                        memcpy(out + 4 + 2 * k, &half, 2);
                    } else {
                        memcpy(out + 4 + 4 * k, &logScale, 4);
                    }
                }
                const int base = compressed ? 10 : 16;
                out[base] = plyOpacityByte(floatAt(record, h.opacity));
                for (int c = 0; c < 3; ++c) out[base + 1 + c] = plyColourByte(floatAt(record, h.colour[c]));
                if (hasClass) out[base + 4] = record[h.classOffset];
                if (compressed) out[15] = 255;
            }
            break;
        }
        case kChannelGaussianSplatHq: {
            // One row per lambda, in the order of scaleCode's parameters e, m, c and f. In each
            // row c cancels the logarithm of e, so size 0 lands near 0 and is raised to 1, while
            // the cap m lands at about 255.
            static const double kCodes[3][4] = {{5.0000003e-6, -5.9914646, 12.206073, 41.032352},
                                                {0.000100000005, -5.5859995, 9.2103405, 70.35762},
                                                {0.00040000002, -5.1805344, 7.824046, 96.46259}};
            memset(out, 0, channel->byteSize());
            for (uint64_t i = 0; i < n; ++i, record += step, out += width) {
                float q[4];
                for (int k = 0; k < 4; ++k) q[k] = floatAt(record, h.rotation[k]);
                const float norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                const float inv = norm > 0 ? 1.0f / norm : 0.0f;
                Matrix3f Q, S{}, M, Mt, C, axes;
                quaternionToMatrix(Q, q[0] * inv, q[1] * inv, q[2] * inv, q[3] * inv);
                // Only the diagonal (elements 0, 4, 8) is set, so S must start zeroed. The stored
                // logarithm is undone and the size quartered: ln(0.004) gives 0.001.
                for (int k = 0; k < 3; ++k) S.m[4 * k] = 0.25f * std::exp(floatAt(record, h.scale[k]));
                multiplyMatrix3(M, Q, S);
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) Mt.m[3 * r + c] = M.m[3 * c + r];
                // M times its transpose is the covariance of the scaled, rotated splat. Its
                // eigenvalues are therefore squared sizes, which is why scaleCode takes a root.
                multiplyMatrix3(C, M, Mt);
                float lambda[3];
                decomposeCovariance(lambda, axes, C);
                // The third axis completes a right-handed frame of the first two.
                const float* a = axes.m;
                // a points into the same matrix, but the cross product reads only elements 0 to 5
                // and writes 6 to 8, so no input is overwritten.
                axes.m[6] = a[1] * a[5] - a[2] * a[4];
                axes.m[7] = a[2] * a[3] - a[0] * a[5];
                axes.m[8] = a[0] * a[4] - a[1] * a[3];
                RotationCode code;
                encodeGaussianFromCovariance(code, axes);
                out[0] = uint8_t(code.azimuth), out[1] = uint8_t(code.elevation), out[2] = uint8_t(code.angle);
                for (int k = 0; k < 3; ++k)
                    out[3 + k] = scaleCode(lambda[k], kCodes[k][0], kCodes[k][1], kCodes[k][2], kCodes[k][3]);
                // Opacities outside [0, 1] saturate; no number gives 0.
                const double opacity = std::trunc(double(floatAt(record, h.opacity)) * 255.0);
                out[6] = uint8_t(std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 255.0));
                for (int c = 0; c < 3; ++c) out[7 + c] = plyColourByte(floatAt(record, h.colour[c]));
                for (int k = 0; k < 45; ++k) {
                    const float r = k < h.coefficientCount ? floatAt(record, h.rest[k]) : 0.0f;
                    // The fourth root spends more codes on low values. A coefficient of 0, also
                    // used for those beyond the file's count, gives 214; 0.5 and above give 255.
                    // Below -0.5 the root of a negative number is no number and gives 0.
                    const double v = std::trunc(std::pow(double(r) + 0.5, 0.25) * 255.0);
                    out[10 + k] = uint8_t(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 255.0));
                }
            }
            break;
        }
        default:
            // Other channel ids get a fixed byte pattern, so the returned values are still
            // defined.
            memset(out, 0xAA, channel->byteSize());
            break;
    }
    // record points into the part's data, so the release has to come after the last conversion.
    releasePart(*part);
    return channel;
}

bool PlyReader::supportsChannel(uint32_t channelId) const { return channelId == kChannelRgb; }

}  // namespace kxr
