/*
 * Builds the bytes of a point file in memory and tells where its header keeps an attribute's width
 * and stream offset. One slot table drives both the look-ups and the builder, so field offsets and
 * the order of attributes in a record come from the same rows. makeFbiFile starts from a zeroed
 * header of 1808 bytes and appends the sections behind it, storing the current length in the
 * header just before each section goes in. Unless coordinates are given, a point's bytes follow
 * from mask, width and index alone, so a test can work them out again with fbiTestValue.
 */
#include "engine/store/fbi_testutil.h"

#include <algorithm>
#include <cstring>

namespace kxr::testutil {
namespace {

// Record order, with the header offsets of width and stream offset.
struct Slot {
    uint32_t mask;
    int widthField;
    int streamField;
};
constexpr Slot kSlots[] = {
    {0x7, 264, 368},    {0x8, 276, 376},     {0x1000, 280, 384},  {0x2000, 284, 392},  {0x8000, 288, 400},
    {0x200, 292, 408},  {0x10, 296, 416},    {0x80, 300, 424},    {0x400, 304, 432},   {0x20, 312, 448},
    {0x40, 316, 456},   {0x100, 320, 464},   {0x800, 324, 472},   {0x10000, 328, 480}, {0x40000, 332, 496},
    {0x80000, 336, 504},
};
// Lies in the gap that the stream offsets in kSlots leave between 480 and 496.
constexpr int kRecordsStartField = 488;

template <typename T>
void put(std::string& bytes, size_t offset, T value) {
    memcpy(bytes.data() + offset, &value, sizeof value);
}

uint32_t widthOf(const FbiTestFile& file, uint32_t mask) {
    for (const FbiTestAttribute& a : file.attributes)
        if (a.mask == mask) return a.widthBits;
    return 0;
}

std::string valueOf(const FbiTestFile& file, uint32_t mask, uint32_t widthBits, uint64_t i) {
    std::string value = fbiTestValue(mask, widthBits, i);
    // The given coordinates are read unchecked, so they must hold three values for each stream and
    // record point together.
    if (mask == 0x7 && !file.coordinates.empty())
        memcpy(value.data(), file.coordinates.data() + 3 * i, std::min<size_t>(12, value.size()));
    return value;
}

}  // namespace

int fbiWidthField(uint32_t mask) {
    for (const Slot& s : kSlots)
        if (s.mask == mask) return s.widthField;
    return -1;
}

int fbiStreamField(uint32_t mask) {
    for (const Slot& s : kSlots)
        if (s.mask == mask) return s.streamField;
    return -1;
}

std::string fbiTestValue(uint32_t mask, uint32_t widthBits, uint64_t i) {
    std::string value(widthBits / 8, '\0');
    if (mask == 0x7) {
        const int32_t xyz[3] = {int32_t(i * 7 - 500), int32_t(100000 - i * 3), int32_t(i % 17) - 8};
        memcpy(value.data(), xyz, std::min<size_t>(12, value.size()));
        return value;
    }
    // The mask >> 8 term separates masks whose multiple of 7 has a zero low byte: 0x1000 adds 16
    // and 0x2000 adds 32.
    for (size_t b = 0; b < value.size(); ++b) value[b] = char((i * 31 + mask * 7 + b * 13 + (mask >> 8)) & 0xFF);
    return value;
}

std::string makeFbiFile(const FbiTestFile& file) {
    const uint64_t S = file.streamPoints, R = file.recordPoints;
    std::string bytes(1808, '\0');
    put<uint32_t>(bytes, 12, 1808);
    put<uint32_t>(bytes, 20, file.layout);
    put<uint32_t>(bytes, 32, uint32_t(file.extraBlock.size()));
    put<uint64_t>(bytes, 40, S);
    put<uint64_t>(bytes, 48, R);
    put<uint32_t>(bytes, 56, file.units);
    for (int a = 0; a < 3; ++a) {
        put<double>(bytes, 64 + 8 * a, file.origin[a]);
        put<double>(bytes, 88 + 16 * a, file.minimum[a]);
        put<double>(bytes, 96 + 16 * a, file.maximum[a]);
    }
    uint32_t recordLength = file.recordPadding;
    for (const Slot& s : kSlots) {
        const uint32_t width = widthOf(file, s.mask);
        if (s.mask == 0x7) {
            // The total is split over three adjacent fields: 96 bits become 32 each at 264, 268
            // and 272.
            for (int k = 0; k < 3; ++k) put<uint32_t>(bytes, s.widthField + 4 * k, width / 3);
        } else {
            put<uint32_t>(bytes, s.widthField, width);
        }
        recordLength += width / 8;
    }
    put<uint32_t>(bytes, 36, recordLength);
    if (!file.extraBlock.empty()) {
        put<uint64_t>(bytes, 360, bytes.size());
        bytes += file.extraBlock;
    }
    for (const Slot& s : kSlots) {
        const uint32_t width = widthOf(file, s.mask);
        // An absent attribute, or a file without stream points, keeps a stream offset of 0.
        if (!width || !S) continue;
        put<uint64_t>(bytes, s.streamField, bytes.size());
        for (uint64_t i = 0; i < S; ++i) bytes += valueOf(file, s.mask, width, i);
    }
    put<uint64_t>(bytes, kRecordsStartField, bytes.size());
    // Records go on numbering where the streams stop: with S = 2 and R = 3 they hold points 2, 3
    // and 4.
    for (uint64_t i = S; i < S + R; ++i) {
        for (const Slot& s : kSlots)
            if (const uint32_t width = widthOf(file, s.mask)) bytes += valueOf(file, s.mask, width, i);
        bytes.append(file.recordPadding, char(0xCC));
    }
    if (!file.imageIds.empty()) {
        put<uint64_t>(bytes, 536, bytes.size());
        put<uint32_t>(bytes, 544, uint32_t(file.imageIds.size()));
        for (uint64_t id : file.imageIds) bytes.append(reinterpret_cast<const char*>(&id), 8);
    }
    return bytes;
}

}  // namespace kxr::testutil
