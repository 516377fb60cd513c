// The reader of fast binary point files (".fbi"), the reorder into a sorted stream
// file, and the write of an edited channel back into a file.
//
// writeChannelToFbi edits the file a source path names (links followed; the link stays)
// through a copy beside it ("<file>.tmp", created new, never written through an
// existing name; one a killed commit left is removed first) that takes the file's
// permissions, is synced, renamed over the file, and the folder synced: a failed or
// interrupted write leaves the source as it was. A read-only source is refused, and the
// commit names it.
#pragma once

#include "engine/store/fbi_format.h"
#include "engine/store/point_reader.h"

namespace kxr {

class FastBinaryReader : public LaserPointFileReader {
public:
    FastBinaryReader() = default;
    ~FastBinaryReader() override;

    bool open(const wchar_t* path, uint32_t partCount) override;
    // For part 0 first selects the stream of channelId (0: the coordinates).
    uint64_t readPart(uint32_t partIndex, uint32_t channelId) override;
    std::vector<Point3Di> partCoordinates(uint32_t partIndex) override;
    PointChannelPtr partChannel(uint32_t partIndex, uint32_t channelId) override;
    bool supportsChannel(uint32_t channelId) const override;

    // Selects the column stream of a channel (0 the coordinates, 1, 5, 7, 11, 14,
    // 29, 31, 40, 47); false when the file does not hold it.
    bool selectStream(uint32_t channelId);
    // The stream offset and width in bits of an attribute; width 0 when absent.
    void attributeColumn(uint32_t mask, uint64_t* offset, uint32_t* widthBits) const;
    void setAttributeOffset(uint32_t mask, uint64_t offset);
    // The attribute that holds a channel in records; 0 for none.
    static uint32_t recordAttributeOf(uint32_t channelId);
    // The byte offset of an attribute inside a record (record order); -1 when absent.
    int64_t recordOffsetOf(uint32_t mask) const;

    const FbiHeader& header() const { return header_; }

    // Rewrites the file as streams only, sorted by order (entry k is the source
    // index of stored point k; orderCount must equal the file's point count). The
    // new file is written beside it and renamed over it, so the source is never lost.
    // With digest, the digest of the new file (FileDigest) taken as it is written
    // goes there, and rewritten is set (a file already sorted is left as it is).
    static bool reorderFile(const wchar_t* path, const uint32_t* order, uint64_t orderCount, bool force,
                            uint64_t* digest = nullptr, bool* rewritten = nullptr);
    // The coordinates of a sorted stream file, in its stored order; empty when the
    // file is not a sorted stream file or holds other than expectedCount points.
    static std::vector<Point3Di> readSortedCoordinates(const wchar_t* path, uint64_t expectedCount);

protected:
    // Every field of readPartInto reads its own stream; the last one stays selected.
    uint64_t readPartFor(uint32_t partIndex, uint32_t channelId) override;

private:
    bool readHeader(const wchar_t* path);
    uint64_t recordsStart() const { return header_.streamOffsets[kFbiRecordsStartIndex]; }
    // Zeroes values (part count of width bytes) and fills them from the part.
    void decodeStreamed(const ReaderPart& part, uint32_t channelId, PointChannel& channel) const;
    void decodeRecords(const ReaderPart& part, uint32_t channelId, PointChannel& channel) const;

    FbiHeader header_{};
    uint32_t streamParts_ = 0, recordParts_ = 0;
    uint64_t streamBits_ = 0;
    uint32_t streamAttribute_ = 0;
    uint64_t streamOffset_ = 0;
    std::vector<uint64_t> partStart_;  // first point of each part within its kind
};

// Writes a channel's values (in the file's point order) into the attribute of a
// fast binary file, at the attribute's width: into the file a link names, through
// a copy beside it ("<file>.tmp", which a killed write may leave and the next
// write clears) renamed over it with its permissions kept. False when the file
// lacks the attribute, its point count differs, it mixes records and streams, or
// it is read-only (then *readOnly is set, when given).
bool writeChannelToFbi(const wchar_t* path, const PointChannel& channel, bool* readOnly = nullptr);

// The width in bits of an attribute of a header; 0 for an absent attribute.
uint32_t fbiAttributeWidth(const FbiHeader& header, const FbiAttribute& attribute);

}  // namespace kxr
