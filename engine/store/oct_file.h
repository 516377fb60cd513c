// The octree block file (.oct): header layouts of versions 2 to 5, the writer, the
// loader with selectable sections and the loader of the point-order index alone.
//
// Body after the header, in this order (a section of zero length is absent):
// nodes (units x 12), G16 (x 6), G11 (x 4), G5 (x 2), G5 z bits (ceil(G5 / 8)),
// lists (x 32), order (x 4). All values little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/base/spread_write.h"
#include "engine/store/oct_grid.h"
#include "engine/base/point_types.h"

namespace kxr {

constexpr uint32_t kOctVersion = 5;

// Header of versions 4 and 5 (176 bytes); versions 2 and 3 are converted into it.
struct OctFileHeader {
    uint32_t version;
    uint32_t headerSize;
    uint32_t nodeUnits;     // node section length in 12-byte units (0: no tree)
    uint32_t orderEntries;  // u32 entries of the order section
    uint32_t listCount;
    uint32_t reserved20;
    PointCloudSummary summary;
    uint32_t reserved128;
    uint32_t g16Count;  // points in the G16 section
    uint32_t g11Count;  // points in the G11 section
    uint32_t blockPoints32;
    uint32_t blockG11Points32;
    uint32_t g5Count;  // points in the G5 section
    uint64_t blockPoints;
    uint64_t blockG11Points;
    uint64_t blockG5Points;
};
static_assert(sizeof(OctFileHeader) == 176);
static_assert(offsetof(OctFileHeader, summary) == 24);
static_assert(offsetof(OctFileHeader, reserved128) == 128);
static_assert(offsetof(OctFileHeader, g16Count) == 132);
static_assert(offsetof(OctFileHeader, blockPoints32) == 140);
static_assert(offsetof(OctFileHeader, g5Count) == 148);
static_assert(offsetof(OctFileHeader, blockPoints) == 152);
static_assert(offsetof(OctFileHeader, blockG5Points) == 168);

constexpr uint32_t kOctHeaderSizeV3 = 152;  // offsets 0 to 147 of the version-5 layout are read

// Header of version 2 (328 bytes), the fields that are read.
struct OctFileHeaderV2 {
    uint32_t version;
    uint8_t unused4[28];
    uint64_t packedPointCount;  // bits 24-63: the point count
    uint32_t unused40;
    uint32_t blockG11Points;
    uint32_t nodeUnits;
    uint32_t orderEntries;
    uint32_t listCount;
    uint32_t reserved20;
    uint32_t summaryCount;
    uint8_t unused68[140];
    double summaryValues[12];  // scale, offset and bounds in the order of PointCloudSummary
    uint8_t unused304[8];
    uint32_t reserved128;
    uint32_t g16Count;
    uint32_t g11Count;
    uint32_t unused324;
};
static_assert(sizeof(OctFileHeaderV2) == 328);
static_assert(offsetof(OctFileHeaderV2, packedPointCount) == 32);
static_assert(offsetof(OctFileHeaderV2, blockG11Points) == 44);
static_assert(offsetof(OctFileHeaderV2, nodeUnits) == 48);
static_assert(offsetof(OctFileHeaderV2, summaryCount) == 64);
static_assert(offsetof(OctFileHeaderV2, summaryValues) == 208);
static_assert(offsetof(OctFileHeaderV2, reserved128) == 312);
static_assert(offsetof(OctFileHeaderV2, g16Count) == 316);
static_assert(offsetof(OctFileHeaderV2, g11Count) == 320);

// Turns a version-3 header (its first 148 bytes) into the 176-byte layout.
void convertOctHeader(OctFileHeader* destination, const OctFileHeader& source);

// Opens the .oct file of path (its extension replaced by ".oct") and reads its
// header; the file is returned positioned after it. Null when the file cannot be
// opened, its version is not 2 to 5, or its header is damaged (with a message).
FILE* readOctHeader(OctFileHeader* header, const wchar_t* path);

// Loads a block with the wanted sections; null when the file cannot be read or
// is damaged (with a message naming the file and the fault). Lists bring the tree
// along: every record must name the cell the tree holds at its origin and level.
// The order is loaded (orderLoaded) only when the file holds one entry for every
// point; else pointOrder stays null.
OctGrid* loadOct(const wchar_t* path, bool tree, bool lists, bool points, bool order);

// Logs that the octree file path is refused, and why.
void logOctRefusal(const wchar_t* path, const char* why);

// Why the tree in a block's first units node units cannot be walked safely, or
// null when it can: it must be one tree in pre-order inside those units whose
// every node counts exactly its children's points (and G11/G5 points, for full
// nodes). withPoints: the tree is to decode the block's points, so every node
// must be a full one and the root must hold the block's point, G11 and G5 totals.
// The loader checks every tree it reads with this.
const char* octTreeFault(const OctGrid& block, uint32_t units, bool withPoints);

// Writes a block (version 5); false, with a message, when it cannot be written. A
// file spread.from bytes and larger, written while no other block is, is written
// on every processor (spread_write.h).
bool writeOct(OctGrid& block, const wchar_t* path, bool points, bool order, const SpreadWrite& spread = {});
// Block writes spread over the processors since the program started (tests).
uint64_t spreadOctWrites();

}  // namespace kxr
