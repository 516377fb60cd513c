#include "engine/store/las_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/store/points_engine_seam.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kxr {
namespace {

// Smallest scale the grid frame accepts.
constexpr double kMinScale = 0.0001;

template <typename T>
inline T fieldAt(const uint8_t* record, int offset) {
    T value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

// Writes a header field into header bytes that hold it (a shorter header lacks it).
template <typename T>
void putHeaderField(std::string& head, size_t offset, T value) {
    if (offset + sizeof value <= head.size()) memcpy(head.data() + offset, &value, sizeof value);
}

void clearHeaderBytes(std::string& head, size_t offset, size_t bytes) {
    if (offset + bytes <= head.size()) memset(head.data() + offset, 0, bytes);
}

}  // namespace

LasReader::~LasReader() { close(true); }

bool LasReader::readHeader(const wchar_t* path) {
    const int64_t fileSize = plat::fileSize(path);
    header_ = LasHeader{};
    const size_t got = fread(&header_, 1, sizeof header_, file_);
    if (got < kLasHeaderSize12 || memcmp(header_.signature, "LASF", 4) != 0)
        return fail(L"Not a LAS file: %ls\n", path);
    if (header_.versionMajor != 1)
        return fail(L"Unsupported LAS version %d.%d: %ls\n", header_.versionMajor, header_.versionMinor, path);

    // Versions before 1.4 keep the point count in the legacy field and end their
    // header where 1.4 adds fields: those read as zero.
    size_t headerMinimum = sizeof(LasHeader);
    if (header_.versionMinor < 4) {
        headerMinimum = header_.versionMinor == 3 ? kLasHeaderSize13 : kLasHeaderSize12;
        uint8_t* base = reinterpret_cast<uint8_t*>(&header_);
        memset(base + headerMinimum, 0, sizeof(LasHeader) - headerMinimum);
        header_.pointCount = header_.legacyPointCount;
    } else if (header_.pointCount == 0) {
        header_.pointCount = header_.legacyPointCount;
    }
    if (got < headerMinimum || header_.headerSize < headerMinimum)
        return fail(L"LAS header of %ls is too short (%d bytes)\n", path, int(header_.headerSize));

    const int format = header_.pointFormat;
    if (format & 0xC0) return fail(L"Compressed LAS point records are not supported: %ls\n", path);
    layout_ = lasFormatLayout(format);
    if (format > kLasLastFormat) return fail(L"Unsupported LAS point format %d: %ls\n", format, path);
    if (header_.recordLength < layout_.length)
        return fail(L"LAS record length %d is shorter than point format %d needs (%d): %ls\n", int(header_.recordLength),
                    format, int(layout_.length), path);
    recordLength_ = header_.recordLength;

    if (header_.pointDataOffset < header_.headerSize || int64_t(header_.pointDataOffset) > fileSize)
        return fail(L"LAS point data offset %u lies outside %ls\n", header_.pointDataOffset, path);
    const uint64_t room = uint64_t(fileSize) - header_.pointDataOffset;
    if (header_.pointCount > room / recordLength_)
        return fail(L"LAS file %ls holds fewer than its %llu points\n", path, (unsigned long long)header_.pointCount);
    return true;
}

void LasReader::setFrame() {
    summary.count = pointCount;
    for (int a = 0; a < 3; ++a) (&summary.scaleX)[a] = header_.scale[a];
    for (int a = 0; a < 3; ++a) (&summary.offsetX)[a] = header_.offset[a];
    summary.maxX = header_.maxX, summary.minX = header_.minX;
    summary.maxY = header_.maxY, summary.minY = header_.minY;
    summary.maxZ = header_.maxZ, summary.minZ = header_.minZ;

    if (!lasAdoptFlag()) {
        frame_ = headerSummary();
        return;
    }
    PointCloudSummary frame = summary;
    frame.count = 0;
    const double sx = frame.scaleX, sy = frame.scaleY, sz = frame.scaleZ;
    const bool acceptable = sx >= kMinScale && sy >= kMinScale && sz >= kMinScale && sx == sy && sy == sz;
    if (!acceptable) {
        double f = std::fmax(sx, std::fmax(sy, sz));
        if (!(f >= kMinScale)) {
            plat::logPrintf("Limiting scale to 0.0001 (from %e/%e/%e)\n", sx, sy, sz);
            f = kMinScale;
        }
        frame.scaleX = frame.scaleY = frame.scaleZ = f;
        frame.offsetX = (frame.maxX + frame.minX) * 0.5;
        frame.offsetY = (frame.maxY + frame.minY) * 0.5;
        frame.offsetZ = (frame.maxZ + frame.minZ) * 0.5;
        plat::logPrintf("Setting offsets to %lf %lf %lf\n", frame.offsetX, frame.offsetY, frame.offsetZ);
    }
    publishFrame(frame);
}

bool LasReader::open(const wchar_t* path, uint32_t partCount) {
    close(true);
    error_.clear();
    if (partCount == 0) return fail(L"A reader needs at least one part\n");
    file_ = plat::openFile(path, "rb");
    if (!file_) return fail(L"Cannot open %ls\n", path);
    if (!readHeader(path)) {
        close(true);
        return false;
    }
    pointCount = header_.pointCount;
    plat::logPrintf("Reading %lld points\n", (long long)pointCount);
    setFrame();
    makeParts(partCount, false);
    partSize_ = pointCount / partCount;
    return true;
}

uint64_t LasReader::readPart(uint32_t partIndex, uint32_t) {
    ReaderPart* part = partAt(partIndex);
    if (!part || !file_) return 0;
    // Parts are read in order; the position is set from the part's index each time,
    // so that a part read again or a part skipped still reads the right records.
    const uint64_t first = uint64_t(partIndex) * partSize_;
    if (!seekPart(file_, *part, header_.pointDataOffset + first * recordLength_)) return 0;
    const uint64_t last = partIndex + 1 == parts.size() ? pointCount : first + partSize_;
    return readRecords(file_, *part, last - first, recordLength_);
}

std::vector<Point3Di> LasReader::partCoordinates(uint32_t partIndex) {
    std::vector<Point3Di> points;
    ReaderPart* part = partAt(partIndex);
    if (!part) return points;
    if (!part->data && part->count) {
        fail(L"LAS part %u was not read\n", partIndex);
        return points;
    }
    const uint8_t* record = part->data.get();
    const uint64_t n = part->count;
    points.resize(n);
    const double s[3] = {summary.scaleX, summary.scaleY, summary.scaleZ};
    const double o[3] = {summary.offsetX, summary.offsetY, summary.offsetZ};
    const double S[3] = {frame_.scaleX, frame_.scaleY, frame_.scaleZ};
    const double O[3] = {frame_.offsetX, frame_.offsetY, frame_.offsetZ};
    const bool sameFrame = s[0] == S[0] && s[1] == S[1] && s[2] == S[2] && o[0] == O[0] && o[1] == O[1] && o[2] == O[2];
    bool fits = true;
    if (sameFrame) {
        // The file's integers are the grid: copy them as they are.
        for (uint64_t i = 0; i < n; ++i, record += recordLength_) memcpy(&points[i], record, sizeof(Point3Di));
        fits = gridHoldsAll(points);
    } else {
        for (uint64_t i = 0; i < n; ++i, record += recordLength_) {
            int32_t raw[3];
            memcpy(raw, record, sizeof raw);
            int32_t* out = &points[i].x;
            for (int a = 0; a < 3; ++a) out[a] = gridUnit((raw[a] * s[a] + o[a] - O[a]) / S[a], fits, a == 2);
        }
    }
    if (!fits) {
        points.clear();
        fail(L"LAS coordinates do not fit the project's grid (scale %g; z within +-2^30 units)\n", S[0]);
    }
    releasePart(*part);
    return points;
}

PointChannelPtr LasReader::partChannel(uint32_t partIndex, uint32_t channelId) {
    ReaderPart* part = partAt(partIndex);
    if (!part) return nullptr;
    PointChannelPtr channel = newPartChannel(*part, channelId);
    if (!channel) return nullptr;
    const uint8_t* record = part->data.get();
    const uint64_t n = part->data ? part->count : 0;
    const uint64_t step = recordLength_;
    uint8_t* out = channel->values.get();
    switch (channelId) {
        case kChannelRgb: {
            const int width = rgbInputWidth();
            if (layout_.rgbOffset < 0) {
                memset(out, colourByte(0xFFFF, width), n * 3);
                break;
            }
            for (uint64_t i = 0; i < n; ++i, record += step, out += 3) {
                const LasRgb rgb = fieldAt<LasRgb>(record, layout_.rgbOffset);
                out[0] = colourByte(rgb.red, width);
                out[1] = colourByte(rgb.green, width);
                out[2] = colourByte(rgb.blue, width);
            }
            break;
        }
        case kChannelIntensity:
            for (uint64_t i = 0; i < n; ++i, record += step, out += 2)
                memcpy(out, record + offsetof(LasPointLegacy, intensity), 2);
            break;
        case kChannelClassification:
            for (uint64_t i = 0; i < n; ++i, record += step) out[i] = record[layout_.classificationOffset];
            break;
        case kChannelLineNumber:
            for (uint64_t i = 0; i < n; ++i, record += step, out += 2) memcpy(out, record + layout_.pointSourceOffset, 2);
            break;
        case kChannelTimestamp:
            if (layout_.gpsTimeOffset < 0) break;  // zero: the format has no time
            for (uint64_t i = 0; i < n; ++i, record += step, out += 8) memcpy(out, record + layout_.gpsTimeOffset, 8);
            break;
        default:
            break;  // zero values
    }
    releasePart(*part);
    return channel;
}

bool LasReader::supportsChannel(uint32_t channelId) const {
    switch (channelId) {
        case kChannelRgb:
        case kChannelIntensity:
        case kChannelClassification:
        case kChannelLineNumber:
        case kChannelTimestamp:
            return true;
        default:
            return false;
    }
}

bool LasReader::beginWrite(FILE* outputFile, LaserPointFileReader* source, uint64_t) {
    auto* las = dynamic_cast<LasReader*>(source);
    if (!outputFile || !las || !las->file_) return false;
    close(true);
    file_ = outputFile;
    header_ = las->header_;
    layout_ = las->layout_;
    recordLength_ = las->recordLength_;
    writtenCount_ = 0;
    // The source's header and variable-length records go ahead of the points.
    preamble_.assign(header_.pointDataOffset, '\0');
    const int64_t position = plat::tell64(las->file_);
    const bool ok = plat::seek64(las->file_, 0, SEEK_SET) == 0 &&
                    fread(preamble_.data(), 1, preamble_.size(), las->file_) == preamble_.size();
    plat::seek64(las->file_, position, SEEK_SET);
    if (!ok) return false;
    return fwrite(preamble_.data(), 1, preamble_.size(), file_) == preamble_.size();
}

bool LasReader::writeKept(LaserPointFileReader* source, const uint8_t* keepFlags, const uint32_t* order) {
    auto* las = dynamic_cast<LasReader*>(source);
    if (!las || !file_ || !keepFlags) return false;
    plat::logPrintf("RecordLength: %d ", int(recordLength_));
    const uint64_t read = las->readPart(0, 0);
    const uint8_t* record = las->parts.empty() ? nullptr : las->parts[0].data.get();
    bool ok = true;
    for (uint64_t i = 0; i < read && ok; ++i) {
        if (!keepFlags[order ? order[i] : i]) continue;
        ok = fwrite(record + i * recordLength_, 1, recordLength_, file_) == recordLength_;
        ++writtenCount_;
    }
    if (!las->parts.empty()) las->releasePart(las->parts[0]);

    // The written file's header is the source's, byte for byte as it is in the file
    // (a header may be longer than the fields this reader knows), with the kept
    // point count; the points by return are no longer known, and records after the
    // points were not copied.
    std::string head = preamble_.substr(0, std::min<size_t>(preamble_.size(), header_.headerSize));
    const bool legacyFits = writtenCount_ <= 0xFFFFFFFFu && (header_.pointFormat < 6 || header_.versionMinor < 4);
    putHeaderField(head, offsetof(LasHeader, legacyPointCount), uint32_t(legacyFits ? writtenCount_ : 0));
    clearHeaderBytes(head, offsetof(LasHeader, legacyPointsByReturn), sizeof header_.legacyPointsByReturn);
    if (header_.versionMinor >= 3) putHeaderField(head, offsetof(LasHeader, waveformStart), uint64_t(0));
    if (header_.versionMinor >= 4) {
        putHeaderField(head, offsetof(LasHeader, evlrStart), uint64_t(0));
        putHeaderField(head, offsetof(LasHeader, evlrCount), uint32_t(0));
        putHeaderField(head, offsetof(LasHeader, pointCount), uint64_t(writtenCount_));
        clearHeaderBytes(head, offsetof(LasHeader, pointsByReturn), sizeof header_.pointsByReturn);
    }
    ok = ok && plat::seek64(file_, 0, SEEK_SET) == 0 && fwrite(head.data(), 1, head.size(), file_) == head.size() &&
         plat::seek64(file_, 0, SEEK_END) == 0;
    return ok;
}

}  // namespace kxr
