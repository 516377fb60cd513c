/*
 * Holds what the point-file readers share: the table of parts, the buffers for raw records, the
 * error text and the published frame. makeParts divides pointCount into parts, readRecords fills
 * one part's buffer, and giving a part back puts that buffer in a small pool for the next read.
 * readPartFields allocates arrays and has readPartInto fill them, here with one read per field.
 * The pool and the recording of errors have a mutex each, since parts may be decoded while another
 * is read. The last functions pick a reader and read a file's header alone.
 */
#include "engine/store/point_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <cstdint>
#include <new>

#include "engine/store/fbi_reader.h"
#include "engine/store/las_reader.h"
#include "engine/store/memory_points.h"
#include "engine/store/ply_reader.h"
#include "engine/store/point_file_kind.h"
#include "engine/store/kxreng_points.h"
#include "engine/base/engine_state.h"
#include "engine/base/progress.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/text.h"

namespace kxr {

LaserPointFileReader::~LaserPointFileReader() {
    if (file_) fclose(file_);
}

// Clearing the parts frees their buffers outright instead of pooling them. file_ becomes null so
// that the destructor does not close it a second time.
void LaserPointFileReader::close(bool closeFile) {
    parts.clear();
    if (closeFile && file_) {
        fclose(file_);
        file_ = nullptr;
    }
}

bool LaserPointFileReader::beginWrite(FILE*, LaserPointFileReader*, uint64_t) { return true; }

bool LaserPointFileReader::writeKept(LaserPointFileReader*, const uint8_t*, const uint32_t*) { return true; }

uint64_t LaserPointFileReader::readPartFor(uint32_t partIndex, uint32_t channelId) {
    return readPart(partIndex, channelId);
}

// Reads the part again for each target, because decoding a field releases the raw data. A failure
// part way leaves the targets already copied as they are, so the arrays are of use only when this
// returns true.
bool LaserPointFileReader::readPartInto(uint32_t partIndex, const PartFieldTargets& targets) {
    ReaderPart* part = partAt(partIndex);
    if (!part) return false;
    // Taken before the first read, since a read overwrites part->count with what it got and a
    // short read would then look whole.
    const uint64_t expected = part->count;
    auto whole = [&](uint64_t read) {
        if (read == expected) return true;
        // A reason already recorded by the read or decode says more than the count, so it is kept.
        if (error_.empty())
            fail(L"Part %u: %llu of its %llu points were read\n", partIndex, (unsigned long long)read,
                 (unsigned long long)expected);
        return false;
    };
    // Without this, a reason left from an earlier part would pass for this part's.
    error_.clear();
    if (targets.coordinates) {
        readPartFor(partIndex, 0);
        const std::vector<Point3Di> points = partCoordinates(partIndex);
        if (!whole(points.size())) return false;
        std::copy(points.begin(), points.end(), targets.coordinates);
    }
    for (const PartFieldTargets::Channel& target : targets.channels) {
        readPartFor(partIndex, target.id);
        const PointChannelPtr channel = partChannel(partIndex, target.id);
        if (!channel) return false;
        if (!whole(channel->count)) return false;
        // A part of no points may have no target array (an empty vector's data()).
        std::copy_n(channel->values.get(), channel->byteSize(), target.values);
    }
    return true;
}

// Allocates everything before reading, so that a lack of memory costs no file access. fields owns
// the arrays and targets only points into them; a failed read empties fields again.
bool LaserPointFileReader::readPartFields(uint32_t partIndex, bool withCoordinates,
                                          const std::vector<uint32_t>& channelIds, PartFields& fields) {
    fields = PartFields{};
    const ReaderPart* part = partAt(partIndex);
    if (!part) return false;
    const uint64_t count = part->count;
    PartFieldTargets targets;
    if (withCoordinates) {
        // Not zeroed first: every point is written by the read.
        fields.coordinates.reset(new (std::nothrow) Point3Di[count]);
        if (!fields.coordinates)
            return fail(L"Out of memory for %llu points\n", (unsigned long long)count);
        targets.coordinates = fields.coordinates.get();
    }
    for (const uint32_t id : channelIds) {
        PointChannelPtr channel = PointChannel::create(id, count, false);
        if (!channel)
            return fail(L"Out of memory for channel %u of %llu points\n", id, (unsigned long long)count);
        // The address is taken before the channel is moved into fields; moving the pointer leaves
        // the array where it is.
        targets.channels.push_back({id, channel->values.get()});
        fields.channels.push_back(std::move(channel));
    }
    fields.count = count;
    if (readPartInto(partIndex, targets)) return true;
    fields = PartFields{};
    return false;
}

bool LaserPointFileReader::fail(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring reason = plat::formatWide(format, args);
    va_end(args);
    // The text goes in as an argument, not as the format, so a percent sign in a path or reason is
    // not interpreted.
    plat::logWprintf(L"%ls", reason.c_str());
    // Parts are decoded on several threads at once: their failures meet here.
    std::lock_guard<std::mutex> lock(errorMutex_);
    error_ = std::move(reason);
    return false;
}

// The count is cleared because the frame describes the grid only; callers take the number of
// points from pointCount.
void LaserPointFileReader::publishFrame(const PointCloudSummary& frame) {
    frame_ = frame;
    frame_.count = 0;
    setHeaderSummary(frame_);
}

// partCount must be at least 1, as it divides. 10 points in 4 parts give 2, 2, 2 and 4, with first
// points 0, 2, 4 and 6; 3 points in 4 parts give three empty parts and one of 3.
void LaserPointFileReader::makeParts(uint32_t partCount, bool withFirstPoint) {
    parts.clear();
    parts.resize(partCount);
    const uint64_t each = pointCount / partCount;
    for (uint32_t i = 0; i < partCount; ++i) {
        parts[i].index = i;
        parts[i].count = i + 1 < partCount ? each : pointCount - uint64_t(partCount - 1) * each;
        parts[i].firstPoint = withFirstPoint ? uint64_t(i) * each : 0;
    }
}

ReaderPart* LaserPointFileReader::partAt(uint32_t partIndex) {
    if (partIndex < parts.size()) return &parts[partIndex];
    fail(L"Part %u does not exist (%zu parts)\n", partIndex, parts.size());
    return nullptr;
}

// The offset is compared with INT64_MAX first because the seek takes a signed position, and a
// larger value would turn negative in the cast.
bool LaserPointFileReader::seekPart(FILE* file, ReaderPart& part, uint64_t offset) {
    if (offset <= uint64_t(INT64_MAX) && plat::seek64(file, int64_t(offset), SEEK_SET) == 0) return true;
    releasePart(part);
    part.count = 0;
    return fail(L"Part %llu cannot be read: the file cannot be positioned at byte %llu\n",
                (unsigned long long)part.index, (unsigned long long)offset);
}

// Reads from the file's current position, so the caller seeks first. With recordBytes 0 nothing is
// read: the buffer is only reserved, at minRecordBytes per record, and count stands as the part's
// count.
uint64_t LaserPointFileReader::readRecords(FILE* file, ReaderPart& part, uint64_t count, uint64_t recordBytes,
                                           uint64_t minRecordBytes) {
    releasePart(part);
    const uint64_t reserve = std::max(recordBytes, minRecordBytes);
    // Dividing tests whether count * reserve would overflow; if so the read is reduced to no
    // points. The 8 bytes added next keep the allocation from being empty.
    if (count && reserve > ~uint64_t(0) / count) count = 0;
    const uint64_t needed = count * reserve + 8;
    {
        std::lock_guard<std::mutex> lock(spareMutex_);
        for (SpareBuffer& spare : spares_) {
            // The first buffer large enough is taken. Its slot is swapped with the last one, so
            // removal shifts nothing; the order of the pool has no meaning.
            if (spare.capacity < needed) continue;
            part.data = std::move(spare.data);
            part.dataCapacity = spare.capacity;
            std::swap(spare, spares_.back());
            spares_.pop_back();
            break;
        }
    }
    if (!part.data) {
        part.data.reset(new (std::nothrow) uint8_t[needed]);
        part.dataCapacity = part.data ? needed : 0;
    }
    if (!part.data) {
        fail(L"Out of memory for %llu points\n", (unsigned long long)count);
        part.count = 0;
        return 0;
    }
    const uint64_t bytes = count * recordBytes;
    // The position is asked for before fread moves it, and only when a digest wants the bytes; -1
    // means there is nothing to report.
    const int64_t offset = digest_ && bytes ? plat::tell64(file) : -1;
    const uint64_t got = bytes ? fread(part.data.get(), 1, bytes, file) : 0;
    if (offset >= 0) noteRead(uint64_t(offset), part.data.get(), got);
    // A record cut off by the end of the file is dropped: 250 bytes read of 100-byte records make
    // 2 points and 200 data bytes. The digest above still gets all 250.
    part.count = recordBytes ? got / recordBytes : count;
    part.dataBytes = part.count * recordBytes;
    return part.count;
}

// Gives the buffer back even while part data is kept, which releasePart does not.
void LaserPointFileReader::dropPart(uint32_t partIndex) {
    if (partIndex < parts.size()) giveBackPart(parts[partIndex]);
}

void LaserPointFileReader::releasePart(ReaderPart& part) {
    if (!keepPartData_) giveBackPart(part);
}

// The pool holds at most four buffers; a further one is freed by the reset below.
void LaserPointFileReader::giveBackPart(ReaderPart& part) {
    constexpr size_t kMaxSpares = 4;
    if (part.data) {
        std::lock_guard<std::mutex> lock(spareMutex_);
        if (spares_.size() < kMaxSpares) spares_.push_back({std::move(part.data), part.dataCapacity});
    }
    part.data.reset();
    part.dataBytes = 0;
    part.dataCapacity = 0;
}

PointChannelPtr LaserPointFileReader::newPartChannel(const ReaderPart& part, uint32_t channelId) {
    PointChannelPtr channel = PointChannel::create(channelId, part.count, false);
    if (!channel) fail(L"Out of memory for channel %u of %llu points\n", channelId, (unsigned long long)part.count);
    return channel;
}

// True for an empty list, so a caller that must tell a failed decode from an empty part checks the
// size too.
bool gridHoldsAll(const std::vector<Point3Di>& points) {
    return std::all_of(points.begin(), points.end(), [](const Point3Di& p) { return gridHolds(p); });
}

PointReaderPtr createPointReader(int storageKind) {
    switch (storageKind) {
        case 1: return std::make_unique<FastBinaryReader>();
        case 3: return std::make_unique<PelvadoReader>();
        case 4: return std::make_unique<PlyReader>();
        default: return std::make_unique<LasReader>();
    }
}

bool readPointCloudFileHeader(PointCloudSummary* summary, const wchar_t* path, std::wstring* reason) {
    // Reasons from fail end in a line break for the log; it is stripped here because the caller
    // gets a single line.
    auto refuse = [reason](std::wstring why) {
        while (!why.empty() && (why.back() == L'\n' || why.back() == L'\r')) why.pop_back();
        if (reason) *reason = std::move(why);
        return false;
    };
    if (!path) return refuse(L"No point file given");
    const int32_t kind = pointFileKind(path);
    PointReaderPtr reader = createPointFileReader(kind);
    if (!reader)
        return refuse(std::wstring(path) + L" is not a LAS, fast binary or PLY file, by its name or its first bytes");
    // One part is enough, as no points are read. Opening also replaces the engine-wide header
    // summary.
    const bool opened = reader->open(path, 1);
    if (opened && summary) {
        *summary = kind == kPointFileLas ? reader->summary : reader->frame();
        // The frame carries no count; the file's own is what its reader saw.
        if (kind != kPointFileLas) summary->count = reader->pointCount;
    }
    std::wstring why;
    if (!opened) why = reader->error().empty() ? L"Cannot read " + std::wstring(path) : reader->error();
    reader->close(true);
    // refuse returns false, so a failed open stores its reason and the result stays false; summary
    // is then untouched.
    return opened || refuse(why);
}

}  // namespace kxr

bool kxrReadPointCloudFileHdr(PointCloudSummary* summary, const wchar_t* path) {
    std::wstring reason;
    if (kxr::readPointCloudFileHeader(summary, path, &reason)) return true;
    // The reason waits for the host's kxrGetError. A job that runs meanwhile would
    // take it for its own error and stop: the reader has logged it, that is all.
    if (!kxr::masterLevel().busy.load()) kxr::raiseError(reason.c_str());
    return false;
}
