/*
 * Reads the fast binary point file and replaces it with edited versions. Opening checks the
 * header, publishes the coordinate frame and divides the points into parts, streamed ones first
 * and record ones after; a part is then read and decoded, which also releases its bytes. A column
 * stream holds a single attribute, so streamed parts depend on the stream selected last, while a
 * record holds the present attributes side by side and serves any channel. Reordering merges both
 * kinds into one sorted file of streams only, and channel writing overwrites one existing
 * attribute. Both work on a file aside that is renamed over the source at the end.
 */
#include "engine/store/fbi_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "engine/base/engine_state.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kxr {
namespace {

// Null for a mask outside the table, including 0, the mask of a channel without an attribute.
// Callers treat that like an attribute of width zero.
const FbiAttribute* attributeOf(uint32_t mask) {
    for (const FbiAttribute& a : kFbiAttributes)
        if (a.mask == mask) return &a;
    return nullptr;
}

// The attribute of a channel's column stream.
uint32_t streamAttributeOf(uint32_t channelId) {
    // Line numbers have two attributes, 0x80 in the column streams and 0x20 in the records; the
    // other channels use the same attribute in both.
    switch (channelId) {
        case 0: return 0x7;
        case kChannelLineNumber: return 0x80;
        default: return FastBinaryReader::recordAttributeOf(channelId);
    }
}

// Closes the file on every way out of a scope. It suits files that are only read: for a written
// file the result of fclose matters, and this destructor drops it.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) fclose(file);
    }
};

}  // namespace

// Width in bits, where 0 means that the file does not hold the attribute. The coordinates are one
// attribute with three widths, so 32 + 32 + 32 gives 96. The slot of -1 must be caught first, as
// it would index before the array.
uint32_t fbiAttributeWidth(const FbiHeader& header, const FbiAttribute& attribute) {
    if (attribute.widthSlot < 0) return 0;
    if (attribute.mask == 0x7)
        return header.widths[kFbiSlotCoordinates] + header.widths[kFbiSlotCoordinates + 1] +
               header.widths[kFbiSlotCoordinates + 2];
    return header.widths[attribute.widthSlot];
}

FastBinaryReader::~FastBinaryReader() { close(true); }

// Maps a channel to its attribute inside a record. The result 0 matches no row of the table, so
// attributeColumn then reports width 0 and recordOffsetOf gives -1.
uint32_t FastBinaryReader::recordAttributeOf(uint32_t channelId) {
    switch (channelId) {
        case 0: return 0x7;
        case kChannelRgb: return 0x200;
        case kChannelIntensity: return 0x10;
        case kChannelClassification: return 0x10000;
        case kChannelLineNumber: return 0x20;
        case kChannelTimestamp: return 0x8;
        case kChannelNormalVector: return 0x8000;
        case kChannelGroups: return 0x2000;
        case kChannelImageNumber: return 0x80000;
        case kChannelDistance: return 0x1000;
        default: return 0;
    }
}

// Either output pointer may be null. An absent attribute reports offset 0 whatever the header has
// in that slot, and a nonzero width implies that the table row was found, which makes the
// dereference below valid.
void FastBinaryReader::attributeColumn(uint32_t mask, uint64_t* offset, uint32_t* widthBits) const {
    const FbiAttribute* a = attributeOf(mask);
    const uint32_t width = a ? fbiAttributeWidth(header_, *a) : 0;
    if (widthBits) *widthBits = width;
    if (offset) *offset = width ? header_.streamOffsets[a->offsetSlot] : 0;
}

// Changes the header in memory only. An unknown mask, or the attribute that is never present, is
// ignored.
void FastBinaryReader::setAttributeOffset(uint32_t mask, uint64_t offset) {
    if (const FbiAttribute* a = attributeOf(mask); a && a->widthSlot >= 0) header_.streamOffsets[a->offsetSlot] = offset;
}

// Adds up the byte widths of the attributes that come earlier in the table; absent ones add
// nothing. With 96-bit coordinates, 24-bit colour and 16-bit intensity present, intensity starts
// at 12 + 3 = 15. Returns -1 when the attribute is absent, since 0 is the valid offset of the
// coordinates.
int64_t FastBinaryReader::recordOffsetOf(uint32_t mask) const {
    int64_t offset = 0;
    for (const FbiAttribute& a : kFbiAttributes) {
        const uint32_t width = fbiAttributeWidth(header_, a);
        if (a.mask == mask) return width ? offset : -1;
        offset += width / 8;
    }
    return -1;
}

// Checks the counts, widths and offsets that later reads multiply and seek with, so those reads
// can do without checks of their own. A field newly used for addressing belongs in these checks
// too.
bool FastBinaryReader::readHeader(const wchar_t* path) {
    header_ = FbiHeader{};
    const size_t got = fread(&header_, 1, sizeof header_, file_);
    const int64_t fileSize = plat::fileSize(path);
    // A header may be shorter than the struct, from 548 to 1808 bytes, so a short read is fine as
    // long as it covers the size the file states.
    if (header_.headerSize < kFbiMinHeaderSize || header_.headerSize > kFbiHeaderBytes || got < header_.headerSize)
        return fail(L"Not a fast binary file (header size %u): %ls\n", header_.headerSize, path);
    // Bytes past the header size belong to the data, not to the header.
    memset(reinterpret_cast<uint8_t*>(&header_) + header_.headerSize, 0, kFbiHeaderBytes - header_.headerSize);
    if (header_.units == 0) return fail(L"Fast binary file without coordinate units: %ls\n", path);

    const uint64_t S = header_.streamPointCount, R = header_.recordPointCount;
    const uint64_t limit = uint64_t(fileSize);
    // A point takes at least one byte, so neither count can exceed the file size.
    if (S > limit || R > limit) return fail(L"Fast binary point counts exceed the file: %ls\n", path);
    uint64_t recordBytes = 0;
    for (const FbiAttribute& a : kFbiAttributes) {
        const uint32_t width = fbiAttributeWidth(header_, a);
        // Whole bytes only, so that width / 8 is exact and, for a present attribute, at least 1;
        // the division in the stream check relies on that.
        if (width % 8 != 0 || width > 4096)
            return fail(L"Fast binary attribute 0x%x has a width of %u bits: %ls\n", a.mask, width, path);
        // 96 bits are three 32-bit integers, the least that holds a point. A file without points
        // may leave the coordinates out.
        if (a.mask == 0x7 && width < 96 && S + R > 0)
            return fail(L"Fast binary coordinates of %u bits are too narrow: %ls\n", width, path);
        recordBytes += width / 8;
        const uint64_t offset = header_.streamOffsets[a.offsetSlot];
        // Divides the room left instead of multiplying the count, which could overflow, and tests
        // the offset first so that the subtraction cannot wrap. With a limit of 1000, an offset of
        // 400 and 12 bytes per value, at most 50 points fit.
        if (S && width && (offset > limit || S > (limit - offset) / (width / 8)))
            return fail(L"Fast binary stream of attribute 0x%x lies outside the file: %ls\n", a.mask, path);
    }
    if (R) {
        // A record may be longer than its attributes, and the surplus is skipped, but never
        // shorter. As the coordinates alone take 12 bytes, this also keeps the length from being
        // zero in the division below.
        if (header_.recordLength < recordBytes)
            return fail(L"Fast binary record length %u is shorter than its attributes (%llu): %ls\n",
                        header_.recordLength, (unsigned long long)recordBytes, path);
        if (recordsStart() > limit || R > (limit - recordsStart()) / header_.recordLength)
            return fail(L"Fast binary records lie outside the file: %ls\n", path);
    }
    return true;
}

// Closes what was open before, so one reader can serve several files in turn. When the file itself
// cannot be opened the error text stays empty; the other failures here set it.
bool FastBinaryReader::open(const wchar_t* path, uint32_t partCount) {
    close(true);
    error_.clear();
    // Width 0 with attribute 0 means that no stream is selected yet, so nothing chosen for an
    // earlier file can carry over.
    streamBits_ = 0;
    streamOffset_ = 0;
    streamAttribute_ = 0;
    if (partCount == 0) return fail(L"A reader needs at least one part\n");
    file_ = plat::openFile(path, "rb");
    if (!file_) return false;
    if (!readHeader(path)) {
        close(true);
        return false;
    }
    const uint64_t S = header_.streamPointCount, R = header_.recordPointCount;
    pointCount = S + R;

    PointCloudSummary frame{};
    const double units = header_.units;
    frame.minX = header_.minX, frame.maxX = header_.maxX;
    frame.minY = header_.minY, frame.maxY = header_.maxY;
    frame.minZ = header_.minZ, frame.maxZ = header_.maxZ;
    // The file stores integers and an origin in the same units: with 1000 units and an origin of
    // 5000 the scale is 0.001 and the offset -5. The division is valid because readHeader refuses
    // zero units.
    frame.scaleX = frame.scaleY = frame.scaleZ = 1.0 / units;
    frame.offsetX = -(header_.origin[0] / units);
    frame.offsetY = -(header_.origin[1] / units);
    frame.offsetZ = -(header_.origin[2] / units);
    publishFrame(frame);
    plat::seek64(file_, header_.headerSize, SEEK_SET);

    parts.clear();
    parts.resize(partCount);
    partStart_.assign(partCount, 0);
    // Gives n parts an equal share and the last one the remainder: 10 points in 3 parts become 3,
    // 3 and 4, starting at 0, 3 and 6. With fewer points than parts the leading ones are empty.
    // Starts count within the kind's own points, so record parts begin at 0 again. n must not be
    // zero.
    auto split = [&](uint32_t first, uint32_t n, uint64_t total, bool streamed) {
        const uint64_t each = total / n;
        for (uint32_t k = 0; k < n; ++k) {
            ReaderPart& p = parts[first + k];
            p.index = first + k;
            p.count = k + 1 < n ? each : total - uint64_t(n - 1) * each;
            p.streamed = streamed;
            partStart_[first + k] = uint64_t(k) * each;
        }
    };
    if (S && R) {
        // Record parts in proportion to their points, but at least one, or the records would never
        // be read. With 8 parts, 900 streamed and 100 record points, 8 * 100 / 1000 rounds down to
        // 0 and is raised to 1, which leaves 7 stream parts.
        recordParts_ = std::max<uint32_t>(1, uint32_t(uint64_t(partCount) * R / (S + R)));
        recordParts_ = std::min(recordParts_, partCount);
        streamParts_ = partCount - recordParts_;
        if (streamParts_) split(0, streamParts_, S, true);
        // With one part and both kinds present only the records are read.
        split(streamParts_, recordParts_, R, false);
    } else {
        streamParts_ = R == 0 ? partCount : 0;
        recordParts_ = partCount - streamParts_;
        split(0, partCount, S + R, S != 0);
    }
    plat::logPrintf("Reading %lld (record) and %lld (stream) points (%lld total) using %d fast blocks, %d record ones\n",
                    (long long)R, (long long)S, (long long)(S + R), int(streamParts_), int(recordParts_));
    return true;
}

// Chooses the column that streamed parts are read from and decoded with. For a channel the file
// does not hold it returns false and keeps the earlier selection, which is why the decoders
// compare the selected attribute before using any bytes.
bool FastBinaryReader::selectStream(uint32_t channelId) {
    const uint32_t mask = streamAttributeOf(channelId);
    if (!mask) return false;
    uint64_t offset = 0;
    uint32_t width = 0;
    attributeColumn(mask, &offset, &width);
    if (!width) return false;
    streamAttribute_ = mask;
    streamOffset_ = offset;
    streamBits_ = width;
    // Leaves the file at the start of the column, or of the records when nothing is streamed, so a
    // caller may read on from here without seeking.
    if (file_) plat::seek64(file_, int64_t(header_.streamPointCount ? streamOffset_ : recordsStart()), SEEK_SET);
    return true;
}

uint64_t FastBinaryReader::readPart(uint32_t partIndex, uint32_t channelId) {
    ReaderPart* part = partAt(partIndex);
    if (!part || !file_) return 0;
    // Only part 0 selects the stream, so when a channel is read part by part, part 0 must come
    // first; the others follow its selection. To read a single part on its own, use readPartFor.
    if (partIndex == 0) selectStream(channelId);
    if (part->streamed) {
        const uint64_t bytes = streamBits_ / 8;
        if (!seekPart(file_, *part, streamOffset_ + partStart_[partIndex] * bytes)) return 0;
        return readRecords(file_, *part, part->count, bytes);
    }
    // Whole records are loaded whatever the channel; the attribute is picked out when the part is
    // decoded.
    const uint64_t length = header_.recordLength;
    if (!seekPart(file_, *part, recordsStart() + partStart_[partIndex] * length)) return 0;
    return readRecords(file_, *part, part->count, length);
}

// Selects the stream for any part, not just the first. The selection is shared by the whole
// reader, so decode a streamed part before selecting another channel: the decoder takes the width
// of a value from the current selection.
uint64_t FastBinaryReader::readPartFor(uint32_t partIndex, uint32_t channelId) {
    selectStream(channelId);
    return readPart(partIndex, channelId);
}

// Decodes and releases a part that was read before, so one read serves one call. A failure sets
// the error and gives an empty vector, which is also the result for a part without points.
std::vector<Point3Di> FastBinaryReader::partCoordinates(uint32_t partIndex) {
    std::vector<Point3Di> points;
    ReaderPart* part = partAt(partIndex);
    if (!part) return points;
    const uint64_t step = part->streamed ? streamBits_ / 8 : header_.recordLength;
    // A streamed part holds coordinates only if their column is the selected one. Records always
    // do, in their first bytes, so no offset is added below.
    const bool coordinates = !part->streamed || streamAttribute_ == 0x7;
    if (part->count && (!part->data || !coordinates || step < sizeof(Point3Di))) {
        fail(L"Fast binary part %u holds no coordinates\n", partIndex);
        releasePart(*part);
        return points;
    }
    points.resize(part->count);
    const uint8_t* value = part->data.get();
    // Copies byte by byte because a value need not be aligned: a record length of 15 puts the
    // second point at an odd address.
    for (uint64_t i = 0; i < part->count; ++i, value += step) memcpy(&points[i], value, sizeof(Point3Di));
    releasePart(*part);
    // One coordinate outside the grid's range rejects the whole part; no partial result is
    // returned.
    if (!gridHoldsAll(points)) {
        points.clear();
        fail(L"Fast binary coordinates do not fit the grid (z within +-2^30 units)\n");
    }
    return points;
}

// Expects the channel's values to be zeroed already, since returning early is how it reports an
// attribute that is not there. Colour differs: without a colour column the points become white. A
// part whose data is missing keeps its zeros, colour included.
void FastBinaryReader::decodeStreamed(const ReaderPart& part, uint32_t channelId, PointChannel& channel) const {
    const uint64_t n = part.data ? part.count : 0;
    const uint64_t step = streamBits_ / 8;
    const uint8_t* value = part.data.get();
    uint8_t* out = channel.values.get();
    const uint64_t width = channel.width;
    // False when the bytes in the part belong to another column, as happens after selectStream has
    // refused a channel; decoding them would give plausible but wrong values.
    const bool selected = streamAttribute_ == streamAttributeOf(channelId);
    if (channelId == kChannelRgb) {
        const uint32_t colourBits = header_.widths[kFbiSlotRgb];
        if (colourBits == 0 || !selected || step < 3) {
            memset(out, 255, channel.count * 3);
            return;
        }
        const int high = colourBits == 48 ? 1 : 0;  // 16-bit components: the high byte
        const int stride = colourBits == 48 ? 2 : 1;
        // With 48 bits a component takes two bytes, low byte first, so green comes from byte 1 * 2
        // + 1 = 3; with 24 bits it is byte 1.
        for (uint64_t i = 0; i < n; ++i, value += step, out += 3)
            for (int c = 0; c < 3; ++c) out[c] = value[c * stride + high];
        return;
    }
    if (!selected || step == 0) return;  // zero values
    switch (channelId) {
        case kChannelLineNumber:
            for (uint64_t i = 0; i < n; ++i, value += step, out += 2) {
                // The stored byte is signed and widened to 16 bits with its sign, so 0xFF becomes
                // -1 and not 255.
                const int16_t line = int8_t(value[0]);
                memcpy(out, &line, 2);
            }
            break;
        case kChannelIntensity:
        case kChannelClassification:
        case kChannelTimestamp:
        case kChannelNormalVector:
        case kChannelGroups:
        case kChannelImageNumber:
        case kChannelDistance: {
            // Values are little-endian, so a wider source is cut to its low bytes and a narrower
            // one leaves the upper bytes zero: an 8-bit 200 read into 16 bits is still 200.
            const uint64_t take = std::min<uint64_t>(step, width);
            for (uint64_t i = 0; i < n; ++i, value += step, out += width) memcpy(out, value, take);
            break;
        }
        default:
            break;
    }
}

void FastBinaryReader::decodeRecords(const ReaderPart& part, uint32_t channelId, PointChannel& channel) const {
    // A part without data (not read, or its read failed) has nothing to decode.
    const uint8_t* records = part.data.get();
    const uint64_t n = records ? part.count : 0;
    const uint64_t step = header_.recordLength;
    uint8_t* out = channel.values.get();
    const uint32_t mask = recordAttributeOf(channelId);
    // Mask 0 is turned into -1 here so that an unknown channel and an absent attribute take the
    // same path below: white for colour, zeros for the rest.
    const int64_t offset = mask ? recordOffsetOf(mask) : -1;
    uint32_t widthBits = 0;
    attributeColumn(mask, nullptr, &widthBits);
    if (channelId == kChannelRgb) {
        if (offset < 0 || (widthBits != 24 && widthBits != 48)) {
            memset(out, 255, channel.count * 3);
            return;
        }
        if (!records) return;
        const uint8_t* value = records + offset;
        const int v = rgbInputWidth();
        for (uint64_t i = 0; i < n; ++i, value += step, out += 3) {
            for (int c = 0; c < 3; ++c) {
                if (widthBits == 24) {
                    out[c] = value[c];
                } else {
                    int16_t component;
                    memcpy(&component, value + 2 * c, 2);
                    // Shifts a component that uses v bits down to its top eight: with v = 16,
                    // 0x1234 gives 0x12, and with v = 12, 0x0FFF gives 0xFF. The signed type does
                    // no harm, as the cast keeps the low byte: 0xFF00 is -256, shifted -1, stored
                    // as 255. With v of 8 or less the low byte is taken as it is.
                    out[c] = uint8_t(v > 8 ? component >> (v - 8) : component);
                }
            }
        }
        return;
    }
    if (offset < 0 || channel.width == 0 || !records) return;  // zero values
    const uint64_t take = std::min<uint64_t>(widthBits / 8, channel.width);
    // Starts at the attribute inside the first record and then moves on by whole records.
    const uint8_t* value = records + offset;
    for (uint64_t i = 0; i < n; ++i, value += step, out += channel.width) memcpy(out, value, take);
}

// Decodes a part that was read before into a new channel. For a streamed part the read must have
// selected this channel's column, or the result holds only the default values. The part's bytes
// are released even when no channel could be created.
PointChannelPtr FastBinaryReader::partChannel(uint32_t partIndex, uint32_t channelId) {
    ReaderPart* part = partAt(partIndex);
    if (!part) return nullptr;
    PointChannelPtr channel = newPartChannel(*part, channelId);
    if (channel) {
        // Both decoders rely on this: they leave an absent attribute, the padding of a narrow one
        // and a part without data as they find them.
        memset(channel->values.get(), 0, channel->byteSize());
        if (part->streamed)
            decodeStreamed(*part, channelId, *channel);
        else
            decodeRecords(*part, channelId, *channel);
    }
    releasePart(*part);
    return channel;
}

// Narrower than the mapping in recordAttributeOf: image numbers and distances can be decoded when
// asked for by id but are not announced here.
bool FastBinaryReader::supportsChannel(uint32_t channelId) const {
    switch (channelId) {
        case kChannelRgb:
        case kChannelIntensity:
        case kChannelClassification:
        case kChannelLineNumber:
        case kChannelTimestamp:
        case kChannelNormalVector:
        case kChannelGroups:
            return true;
        default:
            return false;
    }
}

namespace {

// A file replaced through a file aside: the file a link in the path's place names
// is the one replaced (the link stays a link), and "<that file>.tmp", which a
// killed write may have left (a folder of that name is no such copy: it stays,
// and the write fails), is cleared so that the new bytes are written into a file
// created new, never through a name that already stands for something.
struct AsideFile {
    std::wstring target, aside;
};

AsideFile asideFileOf(const wchar_t* path) {
    AsideFile f;
    f.target = plat::resolvedPath(path);
    // An empty result means the path could not be resolved; it is then used as given. The aside
    // name is built from the resolved target, so both files lie in one folder and the rename does
    // not have to cross file systems.
    if (f.target.empty()) f.target = path;
    f.aside = f.target + L".tmp";
    if (!plat::directoryExists(f.aside.c_str())) plat::removeFile(f.aside.c_str());
    return f;
}

// Puts the written aside file in the target's place when ok (data and folder on
// the disk before it returns); else removes it and leaves the target as it was.
bool replaceFromAside(const AsideFile& f, bool ok) {
    // The result of the rename takes over ok, so a failed rename removes the aside file just as a
    // failed write does.
    if (ok) ok = plat::renameFile(f.aside.c_str(), f.target.c_str());
    if (!ok)
        plat::removeFile(f.aside.c_str());
    else
        plat::syncFolderOf(f.target.c_str());
    return ok;
}

}  // namespace

// Sorts a file into the given order: order[k] is the old index of the point that goes to place k,
// counting the streamed points first and the records after them. So {2, 0, 1} puts old point 2
// first. Columns are held in memory whole, so the need grows with the point count times the width
// of all attributes. A file skipped as already sorted returns true with rewritten false, and its
// digest is not filled in.
bool FastBinaryReader::reorderFile(const wchar_t* path, const uint32_t* order, uint64_t orderCount, bool force,
                                   uint64_t* digest, bool* rewritten) {
    if (rewritten) *rewritten = false;
    const AsideFile file = asideFileOf(path);
    FastBinaryReader reader;
    if (!reader.open(file.target.c_str(), 2)) return false;
    FbiHeader header = reader.header_;
    const uint64_t S = header.streamPointCount, R = header.recordPointCount, T = S + R;
    // This comes before the check of the order, so a caller may pass none for a file that is
    // already sorted. A file with records is rewritten even if its layout word says sorted.
    if (header.layout == kFbiSortedLayout && !force && R == 0) {
        plat::logWprintf(L"Skipped reordering of a file %ls\n", path);
        return true;
    }
    if (!order || orderCount != T) {
        plat::logWprintf(L"Point order of %llu entries does not fit %ls (%llu points)\n", (unsigned long long)orderCount,
                         path, (unsigned long long)T);
        return false;
    }
    // Entries index the columns below, so one out of range would read past their end. Only the
    // range is checked: the caller must pass a permutation, because a repeated entry would write
    // one point twice and leave another out.
    for (uint64_t k = 0; k < T; ++k)
        if (order[k] >= T) {
            plat::logWprintf(L"Point order entry %llu is out of range for %ls\n", (unsigned long long)k, path);
            return false;
        }
    // Borrowed from the reader, which still owns it; not to be used after the reader is closed.
    FILE* in = reader.file_;
    std::string extra;
    if (header.extraSize) {
        // The block must lie inside the file before its size is trusted.
        const int64_t size = plat::fileSize(file.target.c_str());
        // Compares with the room behind the offset, as the sum of offset and size could wrap
        // around.
        if (size < 0 || header.extraOffset > uint64_t(size) || header.extraSize > uint64_t(size) - header.extraOffset) {
            plat::logWprintf(L"Extra block of %ls lies outside the file\n", path);
            return false;
        }
        extra.resize(header.extraSize);
        if (plat::seek64(in, int64_t(header.extraOffset), SEEK_SET) != 0 ||
            fread(extra.data(), 1, extra.size(), in) != extra.size())
            return false;
    }

    // One column per present attribute: the streamed values, then those of the records.
    struct Column {
        const FbiAttribute* attribute;
        uint64_t bytes;  // per value
        std::unique_ptr<uint8_t[]> values;
    };
    std::vector<Column> columns;
    for (const FbiAttribute& a : kFbiAttributes) {
        const uint32_t width = fbiAttributeWidth(header, a);
        if (!width) continue;
        // A file too large for memory makes the call return false instead of throwing, with the
        // source still untouched.
        Column column{&a, width / 8u, std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[T * (width / 8) + 1])};
        if (!column.values) return false;
        if (S && (plat::seek64(in, int64_t(header.streamOffsets[a.offsetSlot]), SEEK_SET) != 0 ||
                  fread(column.values.get(), column.bytes, S, in) != S))
            return false;
        columns.push_back(std::move(column));
    }
    if (R) {
        const uint64_t length = header.recordLength;
        // Records pass through in batches of at most 65536, so the file is not held in memory
        // twice.
        std::vector<uint8_t> batch(std::min<uint64_t>(R, 65536) * length);
        if (plat::seek64(in, int64_t(header.streamOffsets[kFbiRecordsStartIndex]), SEEK_SET) != 0) return false;
        for (uint64_t done = 0; done < R;) {
            const uint64_t n = std::min<uint64_t>(R - done, batch.size() / length);
            if (fread(batch.data(), length, n, in) != n) return false;
            for (uint64_t i = 0; i < n; ++i) {
                const uint8_t* record = batch.data() + i * length;
                for (Column& c : columns) {
                    // Record points go behind the S streamed ones, in step with the indices used
                    // by the order. Moving on column by column works only because the columns were
                    // collected in table order, which is the order of the bytes in a record.
                    memcpy(c.values.get() + (S + done + i) * c.bytes, record, c.bytes);
                    record += c.bytes;
                }
            }
            done += n;
        }
    }
    // Everything needed is in memory by now. The source is let go before the rename, since a
    // system may refuse to replace a file that is still open.
    reader.close(true);

    header.streamPointCount = T;
    header.recordPointCount = 0;
    header.layout = kFbiSortedLayout;
    // The new file is the header, the extra block, then the columns without gaps. With a header of
    // 1808 bytes, no extra block, 100 points, 96-bit coordinates and 16-bit intensity, the columns
    // start at 1808 and 3008 and the file ends at 3208.
    uint64_t offset = uint64_t(header.headerSize) + header.extraSize;
    if (header.extraSize) header.extraOffset = header.headerSize;
    for (Column& c : columns) {
        header.streamOffsets[c.attribute->offsetSlot] = offset;
        offset += T * c.bytes;
    }
    // There are no records any more, so their start is the end of the file.
    header.streamOffsets[kFbiRecordsStartIndex] = offset;

    // Written aside, with the source's permissions, and renamed over the source.
    FILE* out = plat::openFile(file.aside.c_str(), "wbx");
    if (!out) {
        plat::logWprintf(L"Reordering of %ls failed: %ls cannot be created; the file is unchanged\n", path,
                         file.aside.c_str());
        return false;
    }
    // The new file's digest is taken from what is written, in order.
    std::optional<FileDigest> written;
    // After the last column the offset equals the size of the new file.
    if (digest) written.emplace(offset);
    uint64_t at = 0;
    // Passes on to the digest just the bytes that fwrite accepted and keeps their position. A
    // count of zero succeeds, which lets an absent extra block through.
    auto write = [&](const void* bytes, uint64_t size, uint64_t count) {
        const uint64_t n = fwrite(bytes, size, count, out);
        if (written) written->add(at, bytes, n * size);
        at += n * size;
        return n == count;
    };
    bool ok = write(&header, 1, header.headerSize) && write(extra.data(), 1, extra.size());
    uint64_t widest = 0;
    for (const Column& c : columns) widest = std::max(widest, c.bytes);
    // One buffer sized for the widest column serves them all. If there are points, the coordinates
    // make widest at least 12, so a batch holds at least one value and the loop below moves
    // forward.
    std::vector<uint8_t> sorted(std::min<uint64_t>(T, 1 << 20) * widest);
    for (const Column& c : columns) {
        const uint64_t batchCount = widest ? sorted.size() / widest : 0;
        for (uint64_t k = 0; ok && k < T;) {
            const uint64_t n = std::min(T - k, batchCount);
            // Gathers the values in their new order in memory, so the file itself is written
            // strictly from front to back.
            for (uint64_t j = 0; j < n; ++j) memcpy(sorted.data() + j * c.bytes, c.values.get() + order[k + j] * c.bytes, c.bytes);
            ok = write(sorted.data(), c.bytes, n);
            k += n;
        }
    }
    // The call stands left of && so that flushing and closing also happen after a failed write.
    // Copying the mode comes the other way round, as it is pointless for a file about to be
    // removed.
    ok = plat::flushToDisk(out) && ok;
    ok = fclose(out) == 0 && ok;
    ok = ok && plat::copyFileMode(file.target.c_str(), file.aside.c_str());
    if (!replaceFromAside(file, ok)) {
        plat::logWprintf(L"Reordering of %ls failed; the file is unchanged\n", path);
        return false;
    }
    if (rewritten) *rewritten = true;
    // The file has been replaced by now, so the call still returns true. When a digest was asked
    // for, rewritten stays true only if the digest was completed as well.
    if (written && !written->finish(file.target, *digest) && rewritten) *rewritten = false;
    return true;
}

// Returns the coordinates of a sorted, streams-only file in their stored order. An empty result
// stands for every failure, and also for a file without points when none are expected.
std::vector<Point3Di> FastBinaryReader::readSortedCoordinates(const wchar_t* path, uint64_t expectedCount) {
    std::vector<Point3Di> points;
    FastBinaryReader reader;
    if (!reader.open(path, 2)) return points;
    const FbiHeader& h = reader.header_;
    if (h.layout != kFbiSortedLayout || h.recordPointCount != 0) return points;
    if (h.streamPointCount != expectedCount) {
        plat::logPrintf("Mismatched amount of points ins stored file vs. grid\n");
        return points;
    }
    // This also moves the file to the start of the coordinate column, so the loop can simply read
    // on.
    if (!reader.selectStream(0)) return points;
    const uint64_t step = reader.streamBits_ / 8;
    std::vector<uint8_t> batch(std::min<uint64_t>(expectedCount, 1 << 20) * step);
    points.resize(expectedCount);
    for (uint64_t done = 0; done < expectedCount;) {
        const uint64_t n = std::min<uint64_t>(expectedCount - done, batch.size() / step);
        // Returns a new empty vector, because points already has its full size and its tail would
        // pass for real coordinates at zero.
        if (fread(batch.data(), step, n, reader.file_) != n) return {};
        for (uint64_t i = 0; i < n; ++i) memcpy(&points[done + i], batch.data() + i * step, sizeof(Point3Di));
        done += n;
    }
    if (!gridHoldsAll(points)) {
        plat::logWprintf(L"Fast binary coordinates of %ls do not fit the grid (z within +-2^30 units)\n", path);
        return {};
    }
    return points;
}

namespace {

// Copies a file's bytes into a new file, which must not exist yet (so that nothing
// a name already stands for, a link among them, is written through); the copy
// gets the source's permissions and reaches the disk before the call returns.
bool copyFileBytes(const wchar_t* from, const wchar_t* to) {
    FILE* in = plat::openFile(from, "rb");
    if (!in) return false;
    FileCloser inCloser{in};
    FILE* out = plat::openFile(to, "wbx");
    if (!out) return false;
    std::vector<uint8_t> buffer(size_t(1) << 22);
    bool ok = true;
    for (;;) {
        const size_t n = fread(buffer.data(), 1, buffer.size(), in);
        if (n && fwrite(buffer.data(), 1, n, out) != n) ok = false;
        // A short read means either the end of the file or an error; ferror tells them apart after
        // the loop.
        if (n < buffer.size() || !ok) break;
    }
    ok = ok && !ferror(in) && plat::copyFileMode(from, to);
    // Closing comes first so that it happens in any case; it can also report a write error that
    // buffering had held back.
    return fclose(out) == 0 && ok;
}

// Writes the channel's values into the attribute of an open fast binary file,
// at the attribute's width (cut or padded with zeros): the column of a streamed
// file, or the attribute inside every record of a record file.
bool writeChannelColumn(FILE* file, const FbiHeader& header, uint64_t streamOffset, int64_t recordOffset,
                        uint32_t widthBits, const PointChannel& channel) {
    const uint64_t S = header.streamPointCount, R = header.recordPointCount;
    // Values are little-endian, so a 16-bit channel written to an 8-bit attribute keeps its low
    // bytes, while an 8-bit one in a 16-bit attribute gets a zero high byte.
    const uint64_t bytes = widthBits / 8, take = std::min<uint64_t>(bytes, channel.width);
    // The caller has refused files that hold both kinds, so a single branch covers all the points.
    if (S) {
        std::vector<uint8_t> column(S * bytes, 0);
        for (uint64_t i = 0; i < S; ++i) memcpy(column.data() + i * bytes, channel.value(i), take);
        return plat::seek64(file, int64_t(streamOffset), SEEK_SET) == 0 &&
               fwrite(column.data(), 1, column.size(), file) == column.size();
    }
    if (R) {
        const uint64_t length = header.recordLength;
        const int64_t start = int64_t(header.streamOffsets[kFbiRecordsStartIndex]);
        std::vector<uint8_t> records(R * length);
        if (plat::seek64(file, start, SEEK_SET) != 0 || fread(records.data(), 1, records.size(), file) != records.size())
            return false;
        // Replaces only this attribute's bytes in the records just read; the neighbouring
        // attributes and any surplus go back as they were.
        for (uint64_t i = 0; i < R; ++i) {
            uint8_t* value = records.data() + i * length + recordOffset;
            memset(value, 0, bytes);
            memcpy(value, channel.value(i), take);
        }
        // The seek returns to the first record, and C also requires a repositioning call between
        // reading and writing the same stream.
        return plat::seek64(file, start, SEEK_SET) == 0 && fwrite(records.data(), 1, records.size(), file) == records.size();
    }
    return true;
}

}  // namespace

// Overwrites an attribute the file already has; it never adds one. The channel must match the
// file's point count, and a file mixing streams and records is refused. readOnly becomes true only
// when a write-protected target was the reason for failing.
bool writeChannelToFbi(const wchar_t* path, const PointChannel& channel, bool* readOnly) {
    if (readOnly) *readOnly = false;
    if (!path) return false;
    const AsideFile file = asideFileOf(path);
    const std::wstring& target = file.target;
    const std::wstring& aside = file.aside;

    FastBinaryReader reader;
    if (!reader.open(target.c_str(), 1)) return false;
    // A copy, not a reference, because it is still needed after the reader is closed.
    const FbiHeader header = reader.header();
    const uint32_t mask = FastBinaryReader::recordAttributeOf(channel.id);
    uint64_t streamOffset = 0;
    uint32_t widthBits = 0;
    reader.attributeColumn(mask, &streamOffset, &widthBits);
    const int64_t recordOffset = reader.recordOffsetOf(mask);
    const uint64_t S = header.streamPointCount, R = header.recordPointCount;
    bool writable = mask != 0 && widthBits != 0;
    if (S + R != channel.count) {
        plat::logPrintf("Mismatch in source file size %d vs %lld\n", int(S + R), (long long)channel.count);
        writable = false;
    }
    if (R && S) {
        plat::logPrintf("Contains %d RECORDS and %d streamed points - aborted\n", int(R), int(S));
        writable = false;
    }
    reader.close(true);
    if (!writable || !channel.values) return false;
    // Asked explicitly because the rename would not notice: on POSIX systems replacing a file
    // depends on the rights of its folder, not on those of the file.
    if (plat::fileReadOnly(target.c_str())) {
        plat::logWprintf(L"%ls is read-only: the channel was not written\n", target.c_str());
        if (readOnly) *readOnly = true;
        return false;
    }

    // The edited file is written aside and renamed over the source, so a write
    // that fails or is cut short leaves the source as it was; data and folder
    // reach the disk before the call returns.
    if (!copyFileBytes(target.c_str(), aside.c_str())) {
        plat::removeFile(aside.c_str());
        return false;
    }
    bool ok = false;
    // Opens the copy for update without emptying it, since everything outside the one attribute
    // has to survive. If it cannot be opened, ok stays false and the copy is removed below.
    if (FILE* file = plat::openFile(aside.c_str(), "r+b")) {
        ok = writeChannelColumn(file, header, streamOffset, recordOffset, widthBits, channel);
        ok = plat::flushToDisk(file) && ok;
        ok = fclose(file) == 0 && ok;
    }
    return replaceFromAside(file, ok);
}

}  // namespace kxr
