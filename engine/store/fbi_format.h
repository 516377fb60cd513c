// The fast binary point file (".fbi"): a header record of 1808 bytes, then the
// points as column streams (one column per attribute), as fixed-length records
// holding every attribute side by side, or both. Little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxr {

constexpr size_t kFbiHeaderBytes = 1808;
// The layout word of a file that holds streams only, sorted into tree order.
constexpr uint32_t kFbiSortedLayout = 2;

// Index of an attribute's width in FbiHeader::widths and of its stream offset in
// FbiHeader::streamOffsets; the coordinates have three widths (x, y, z).
enum FbiSlot : int {
    kFbiSlotCoordinates = 0,  // widths 0..2, stream offset 0
    kFbiSlotTime = 3,
    kFbiSlotDistance,
    kFbiSlotGroups,
    kFbiSlotNormal,
    kFbiSlotRgb,
    kFbiSlotIntensity,
    kFbiSlotLineStream,
    kFbiSlot400,
    kFbiSlot4000,
    kFbiSlotLineRecord,
    kFbiSlot40,
    kFbiSlot100,
    kFbiSlot800,
    kFbiSlotClass,
    kFbiSlot40000,
    kFbiSlotImage,
    kFbiWidthCount  // 19
};

#pragma pack(push, 1)
struct FbiHeader {
    uint8_t reserved0[12];
    uint32_t headerSize;  // first byte after the header
    uint32_t reserved16;
    uint32_t layout;  // kFbiSortedLayout: sorted streams only
    uint8_t reserved24[8];
    uint32_t extraSize;
    uint32_t recordLength;
    uint64_t streamPointCount;  // S
    uint64_t recordPointCount;  // R
    uint32_t units;             // integer coordinates per world unit
    uint32_t reserved60;
    double origin[3];  // in integer units
    double minX, maxX, minY, maxY, minZ, maxZ;
    uint8_t reserved136[128];
    uint32_t widths[kFbiWidthCount];  // bits per attribute
    uint8_t reserved340[20];
    uint64_t extraOffset;
    // Stream offsets in the order of the widths from the time on, with the
    // coordinates first; entry 15 is the records start.
    uint64_t streamOffsets[18];
    uint8_t reserved512[24];
    uint64_t imageTableOffset;
    uint32_t imageCount;  // 8-byte ids
    uint8_t reserved548[kFbiHeaderBytes - 548];
};
#pragma pack(pop)

static_assert(sizeof(FbiHeader) == kFbiHeaderBytes);
static_assert(offsetof(FbiHeader, headerSize) == 12);
static_assert(offsetof(FbiHeader, layout) == 20);
static_assert(offsetof(FbiHeader, extraSize) == 32);
static_assert(offsetof(FbiHeader, recordLength) == 36);
static_assert(offsetof(FbiHeader, streamPointCount) == 40);
static_assert(offsetof(FbiHeader, recordPointCount) == 48);
static_assert(offsetof(FbiHeader, units) == 56);
static_assert(offsetof(FbiHeader, origin) == 64);
static_assert(offsetof(FbiHeader, minX) == 88);
static_assert(offsetof(FbiHeader, maxZ) == 128);
static_assert(offsetof(FbiHeader, widths) == 264);
static_assert(offsetof(FbiHeader, widths) + 4 * (kFbiWidthCount - 1) == 336);
static_assert(offsetof(FbiHeader, extraOffset) == 360);
static_assert(offsetof(FbiHeader, streamOffsets) == 368);
static_assert(offsetof(FbiHeader, streamOffsets) + 8 * 17 == 504);
static_assert(offsetof(FbiHeader, imageTableOffset) == 536);
static_assert(offsetof(FbiHeader, imageCount) == 544);

// The smallest header size a file may give: the header fields a reader interprets
// end here.
constexpr uint32_t kFbiMinHeaderSize = offsetof(FbiHeader, imageCount) + 4;

// Index of the records start in FbiHeader::streamOffsets.
constexpr int kFbiRecordsStartIndex = 15;

// One attribute in record order.
struct FbiAttribute {
    uint32_t mask;
    int widthSlot;   // index into widths; -1 for the attribute that is never present
    int offsetSlot;  // index into streamOffsets
};

// The attributes in record order (the order of their bytes inside a record and of
// the columns of a sorted file).
constexpr FbiAttribute kFbiAttributes[] = {
    {0x7, kFbiSlotCoordinates, 0},  {0x8, kFbiSlotTime, 1},          {0x1000, kFbiSlotDistance, 2},
    {0x2000, kFbiSlotGroups, 3},    {0x8000, kFbiSlotNormal, 4},     {0x200, kFbiSlotRgb, 5},
    {0x10, kFbiSlotIntensity, 6},   {0x80, kFbiSlotLineStream, 7},   {0x400, kFbiSlot400, 8},
    {0x4000, -1, 9},                {0x20, kFbiSlotLineRecord, 10},  {0x40, kFbiSlot40, 11},
    {0x100, kFbiSlot100, 12},       {0x800, kFbiSlot800, 13},        {0x10000, kFbiSlotClass, 14},
    {0x40000, kFbiSlot40000, 16},   {0x80000, kFbiSlotImage, 17},
};

}  // namespace kxr
