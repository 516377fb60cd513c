// The point-file reader interface: one abstract reader over LAS, fast binary and
// PLY files and the host's in-memory arrays. A reader opens a source, divides its
// points into parts, reads one part at a time (raw records into the part's buffer)
// and hands out the part's grid coordinates or one channel of it.
//
// Usage: open(path, parts); for each part in order: readPart, then partCoordinates
// or partChannel (each releases the part's buffer, so coordinates and a channel
// each need their own readPart); close. partCoordinates/partChannel of parts that
// were already read may run on other threads while the next part is read. A caller
// that needs several fields of a part reads them together with readPartFields
// (or readPartInto, into arrays of its own).
//
// Every open publishes the engine-wide header summary, but readers may open on several
// threads at once: code that decodes a reader's points uses that reader's own frame().
// kxrReadPointCloudFileHdr leaves a reader's reason as the pending error text for
// kxrGetError, except while a job runs (the job would take it for its own): a host that
// reads headers takes the reason, or drops it, before it starts a job.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/store/file_digest.h"
#include "engine/store/point_channel.h"
#include "engine/base/point_types.h"

namespace kxr {

// One part of an open source.
struct ReaderPart {
    uint64_t index = 0;
    uint64_t count = 0;       // points in the part; readPart sets the number read
    uint64_t firstPoint = 0;  // index of the part's first point (PLY, host memory)
    std::unique_ptr<uint8_t[]> data;  // raw records, from readPart until decoded
    uint64_t dataBytes = 0;
    uint64_t dataCapacity = 0;
    bool streamed = false;    // read from a column stream (fast binary)
};

// Where readPartInto puts a part's values: each target has room for the part's
// count (as open set it) values; absent targets are not read.
struct PartFieldTargets {
    Point3Di* coordinates = nullptr;  // grid coordinates in frame()
    struct Channel {
        uint32_t id;
        uint8_t* values;  // channelWidth(id) bytes per point, as partChannel gives them
    };
    std::vector<Channel> channels;
};

// A part's coordinates and channels read together by readPartFields.
struct PartFields {
    uint64_t count = 0;                         // points of the part
    std::unique_ptr<Point3Di[]> coordinates;    // count points; null unless asked for
    std::vector<PointChannelPtr> channels;      // one per asked id, in the order asked
};

class LaserPointFileReader {
public:
    virtual ~LaserPointFileReader();

    // Opens the source, reads its header, sets pointCount and the header summary
    // and makes partCount parts. False (with error()) when it cannot be read.
    virtual bool open(const wchar_t* path, uint32_t partCount) = 0;
    // Reads the part's raw data; returns the number of points read.
    virtual uint64_t readPart(uint32_t partIndex, uint32_t channelId) = 0;
    // The part's grid coordinates in frame(); empty (with error()) when the part
    // was not read or its coordinates do not fit the grid. Releases the buffer.
    virtual std::vector<Point3Di> partCoordinates(uint32_t partIndex) = 0;
    // A channel of the part's values; null when the part was not read or memory
    // is short. Releases the buffer.
    virtual PointChannelPtr partChannel(uint32_t partIndex, uint32_t channelId) = 0;
    // Releases the parts; closes the file when asked.
    virtual void close(bool closeFile);
    // Kept-point export: only the LAS reader writes records.
    virtual bool beginWrite(FILE* outputFile, LaserPointFileReader* source, uint64_t keptCount);
    virtual bool writeKept(LaserPointFileReader* source, const uint8_t* keepFlags, const uint32_t* order);
    virtual bool supportsChannel(uint32_t channelId) const = 0;
    // True when a part read for its coordinates holds every field of its points
    // (records rather than column streams), so that its channels can be decoded
    // from the same read.
    virtual bool partHoldsAllFields() const { return false; }
    // The source's grid coordinates, point after point, when it holds them in
    // memory for the whole conversion and partCoordinates copies them unchanged;
    // else null.
    virtual const Point3Di* coordinatesInMemory() const { return nullptr; }
    // The values of a channel the source holds in memory for the whole conversion,
    // selected by source index as partChannel would give them; empty otherwise.
    virtual ValueSelector channelInMemory(uint32_t channelId) const {
        (void)channelId;
        return {};
    }
    // While kept, decoding a part leaves its raw data for the next decode of the
    // same part; dropPart then gives it back. Set before the parts are read.
    void keepPartData(bool keep) { keepPartData_ = keep; }
    void dropPart(uint32_t partIndex);

    // Reads the part and decodes every target from it; the part's count becomes
    // the number of points read. False (with error()) when the part cannot be
    // read whole or its coordinates do not fit the grid. Like readPart it reads
    // the file, so parts are read one at a time. This reader reads the part once
    // per target (readPart with partCoordinates or partChannel); the LAS reader
    // decodes all targets in one pass over its records.
    virtual bool readPartInto(uint32_t partIndex, const PartFieldTargets& targets);
    // The threads readPartInto may read one part with, at most (the processors
    // bound them too); 0, the default, leaves it to the reader: the LAS reader
    // takes a few, as a conversion builds the parts read before beside the read.
    // A caller that runs nothing beside its reads gives it the processors.
    void setPartReadThreads(unsigned threads) { partReadThreads_ = threads; }
    // readPartInto into new arrays: the coordinates when withCoordinates and one
    // channel per id of channelIds, each of the part's count values.
    bool readPartFields(uint32_t partIndex, bool withCoordinates, const std::vector<uint32_t>& channelIds,
                        PartFields& fields);

    // Hands every piece of the file that the parts' reads read to digest (null:
    // none), so that the file's digest is taken from the same read.
    void digestReads(FileDigest* digest) { digest_ = digest; }

    // The summary of the source itself (the LAS reader fills it from its header).
    PointCloudSummary summary{};
    uint64_t pointCount = 0;
    std::vector<ReaderPart> parts;

    // The frame this reader's grid coordinates are in: the header summary as this
    // reader's open left it (point count 0).
    const PointCloudSummary& frame() const { return frame_; }
    // Why the last open or decode failed (read once the reads and decodes that may
    // fail have ended).
    const std::wstring& error() const { return error_; }

protected:
    // Records the reason of a failure and logs it; returns false.
    bool fail(const wchar_t* format, ...);
    // Sets frame() and publishes it as the engine's header summary.
    void publishFrame(const PointCloudSummary& frame);
    // partCount parts of pointCount / partCount points, the last with the rest;
    // firstPoint is set when withFirstPoint.
    void makeParts(uint32_t partCount, bool withFirstPoint);
    // The part, or null (with error()) for an index out of range.
    ReaderPart* partAt(uint32_t partIndex);
    // readPart for one field of readPartInto (channel 0: the coordinates).
    virtual uint64_t readPartFor(uint32_t partIndex, uint32_t channelId);
    // Moves file to offset for the part's read. When it cannot, nothing of the part
    // is read: its buffer is released, its count becomes 0 and error() tells why.
    bool seekPart(FILE* file, ReaderPart& part, uint64_t offset);
    // Reads count records of recordBytes from file into the part's buffer, with at
    // least minRecordBytes reserved per record; sets the part's count to the
    // records read and returns it.
    uint64_t readRecords(FILE* file, ReaderPart& part, uint64_t count, uint64_t recordBytes, uint64_t minRecordBytes = 0);
    // Gives the part's buffer back for the next readPart: fresh buffers of a part's
    // size cost more in page faults than the read itself. releasePart does so
    // unless the parts' data is kept (keepPartData).
    void releasePart(ReaderPart& part);
    void giveBackPart(ReaderPart& part);
    // An empty channel of the part's count values of channelWidth(id) bytes.
    PointChannelPtr newPartChannel(const ReaderPart& part, uint32_t channelId);

    // Hands bytes read at offset of the file to the digest (digestReads).
    void noteRead(uint64_t offset, const void* bytes, uint64_t count) const {
        if (digest_) digest_->add(offset, bytes, count);
    }

    FILE* file_ = nullptr;
    FileDigest* digest_ = nullptr;
    PointCloudSummary frame_{};
    // Released part buffers; parts may be decoded on other threads meanwhile.
    struct SpareBuffer {
        std::unique_ptr<uint8_t[]> data;
        uint64_t capacity = 0;
    };
    std::mutex spareMutex_;
    std::vector<SpareBuffer> spares_;
    std::mutex errorMutex_;  // fail() may be called by parts decoded at once
    std::wstring error_;
    bool keepPartData_ = false;
    unsigned partReadThreads_ = 0;
};

using PointReaderPtr = std::unique_ptr<LaserPointFileReader>;

// The right shift that reduces a 16-bit colour component of the RGB input width to
// a byte: none up to 8 bits, else width - 8 (16 and more leave nothing of it).
inline int colourShift(int inputWidth) { return inputWidth <= 8 ? 0 : inputWidth >= 24 ? 16 : inputWidth - 8; }

// Reduces a 16-bit colour component to a byte with the RGB input width: the low
// byte up to 8 bits, else the low byte of the value shifted right by width - 8.
inline uint8_t colourByte(uint16_t component, int inputWidth) {
    return uint8_t(component >> colourShift(inputWidth));
}

// A grid coordinate from a value already in grid units, truncated; clears fits
// (and gives 0) when it lies outside the grid: the signed 32-bit range, or for z
// (zAxis) the root cell's [-2^30, 2^30).
inline int32_t gridUnit(double units, bool& fits, bool zAxis = false) {
    // Inside these bounds the truncated value is in range, and the conversion
    // truncates toward zero (NaN fails both tests).
    const double below = zAxis ? double(kGridMinZ) - 1.0 : -2147483649.0;
    const double end = zAxis ? double(kGridEndZ) : 2147483648.0;
    const bool ok = units > below && units < end;
    fits &= ok;
    return ok ? int32_t(units) : 0;
}

// Whether every point lies in the grid (gridHolds).
bool gridHoldsAll(const std::vector<Point3Di>& points);

// The reader for a project storage kind: 1 fast binary, 3 host memory, 4 PLY,
// every other value LAS.
PointReaderPtr createPointReader(int storageKind);

// Reads the header of one point file, the reader chosen by its kind
// (pointFileKind). On success fills summary (when not null): the file's own
// summary for LAS, the reader's frame with the file's point count for the others.
// On failure the reader's reason (one line) goes to reason when it is not null.
bool readPointCloudFileHeader(PointCloudSummary* summary, const wchar_t* path, std::wstring* reason = nullptr);

}  // namespace kxr
