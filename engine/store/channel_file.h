// Channel files: one file per base channel beside each tree file, named by the tree
// file's stem and ".c%02d" with the channel id, with its layer companion (the same
// channel computed for the complementary classes), its look-up-table file and, for
// the class channel, a class-statistics file. Composite channels are assembled here
// from their components.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/store/channel_histogram.h"
#include "engine/base/class_mask.h"
#include "engine/base/spread_write.h"
#include "engine/store/point_channel.h"

namespace kxr {

// ---- on-disk records (little-endian) ---------------------------------------------

// Version 3 and later (a reader takes every version of 3 or more as this layout).
struct ChannelFileHeader {
    uint32_t version;     // 3 as written
    uint32_t headerSize;  // 52 as written; never consulted
    uint32_t channelId;
    uint32_t pointCount;  // low 32 bits of the channel's count
    ClassificationMask256 classMask;
};

// Versions 1 and 2 (their class mask is all classes).
struct ChannelFileHeaderV1 {
    uint32_t version;
    uint32_t reserved;
    uint32_t channelId;
    uint32_t pointCount;
};

// Only in files of channel 31 (version 2 and later), right after the header.
struct GroupRangeRecord {
    uint32_t lowFirst, lowLast, highFirst, highLast;
};

static_assert(sizeof(ChannelFileHeader) == 52);
static_assert(offsetof(ChannelFileHeader, channelId) == 8);
static_assert(offsetof(ChannelFileHeader, pointCount) == 12);
static_assert(offsetof(ChannelFileHeader, classMask) == 16);
static_assert(sizeof(ChannelFileHeaderV1) == 16);
static_assert(sizeof(GroupRangeRecord) == 16);

constexpr uint32_t kChannelFileVersion = 3;

// ---- names -----------------------------------------------------------------------

// The path without its extension (the last dot after the last separator).
std::wstring pathStem(const std::wstring& path);
// stem + suffix + ".c%02d"; e.g. channelFileName(L"a\\b.oct", 5) is "a\\b.c05".
std::wstring channelFileName(const std::wstring& treePath, uint32_t id, const wchar_t* suffix = L"");

// The component k (1 to 4) of id, or 0 when the list ends (Part of the composite
// table: e.g. 9 -> 6, 16; 12 -> 7, 5 or, in class-mask mode, 8, 5).
uint32_t componentOf(uint32_t id, int k, bool classMaskMode);

// ---- reading and writing -----------------------------------------------------------

// Writes path's stem + ".c%02d" with the channel's id, version 3; sets stored.
bool writeChannelFile(PointChannel& channel, const std::wstring& path);
// Writes the file writeChannelFile writes of source.select(order, n), without
// holding the selected values at once. A file of spread.from bytes and more has
// its values selected straight into the file on every processor (spread_write.h).
bool writeSelectedChannelFile(const PointChannel& source, const uint32_t* order, uint64_t n,
                              const std::wstring& path, const SpreadWrite& spread = {});
// The same file with the values select gives; described names the channel (its
// id and width; its values are not read).
bool writeSelectedChannelFile(const PointChannel& described, const ValueSelector& select, const uint32_t* order,
                              uint64_t n, const std::wstring& path, const SpreadWrite& spread = {});
// With layer, the file is the layer companion (stem + "Layer"). Channels with a look-
// up table then get theirs built from the com tree and saved beside the file.
bool writeChannelWithLayer(PointChannel& channel, const std::wstring& path, bool layer);

// Reads one channel file from the current position. Null for a short or inconsistent
// file: a channel without values (an unknown or retired id), a point count that does
// not fit, group ranges whose last id is below the first, or no memory.
PointChannelPtr readChannelFile(FILE* file);
// Reads path and, when mask is given and the file's class mask is not all classes,
// merges its layer companion weighted by the class counts.
PointChannelPtr loadChannelFileWithLayer(const std::wstring& path, const ClassificationMask256* mask,
                                         const uint64_t* classCounts);
// Loads channel id of the tree whose ".oct" path is given, assembling composite ids
// (25 from its own file when the tree has one, else from 26 and 1); missing
// components 1, 5, 7, 17, 24 and 40 are filled with their defaults. A com tree's
// node values are loaded with nodeValues, the count its loaded tree has (its last
// node + 5): a component of another count that still holds a value for every node
// (more than nodeValues - 5), as stores made before counted the values of a tree a
// conversion had just merged, is cut or padded with empty values to it.
PointChannelPtr loadChannelFromFiles(const std::wstring& treePath, uint32_t id, bool classMaskMode,
                                     uint64_t pointCount, uint64_t nodeValues = 0);
// Assembles channel id from its components (null where absent). The components'
// counts must agree. Group components give up their ranges and states.
PointChannelPtr combineChannels(PointChannel* const components[4], uint32_t id, bool classMaskMode);
// out := main value blended with the layer value, weights main and layer.
void blendChannelValues(const PointChannel& channel, uint8_t* out, float mainWeight, float layerWeight,
                        const uint8_t* mainValue, const uint8_t* layerValue);

// ---- look-up tables and class statistics -------------------------------------------

// Builds the channel's table from a 500-bin histogram over tree (the com tree; null:
// the com tree of the loaded project, else the channel's own values), replacing its
// lut; with save writes stem + "_LUT.c%02d" with the channel's own id beside path.
bool buildChannelLut(PointChannel& channel, const std::wstring& path, const HistogramTreeSource* tree, bool save);
// Reads the shared table ("_LUT.c05" for the intensity channels, "_LUT.c16" for the
// surface channels) beside path into a new lut of the channel.
bool loadChannelLut(PointChannel& channel, const std::wstring& path);
bool writeLutFile(const ChannelLut& lut, const std::wstring& filePath);
bool readLutFile(ChannelLut& lut, const std::wstring& filePath);
// The class statistics: 256 point counts, stem + "_STATS.c08".
bool writeClassStatistics(const uint64_t counts[256], const std::wstring& filePath);
bool readClassStatistics(uint64_t counts[256], const std::wstring& filePath);
std::wstring classStatisticsFileName(const std::wstring& treePath);
// The colour statistics of a store: what the colour bytes of every one of its
// points hold (ColourBytesSeen, judged when its RGB channel's node values are made),
// stem + "_STATS.c01", 8-bit text: a byte that is not 0 seen, one that is not 255
// seen, each 1 or 0. The node values alone cannot tell (their means leave black
// out). False when the file is missing or not such a text.
bool writeColourStatistics(const ColourBytesSeen& seen, const std::wstring& filePath);
bool readColourStatistics(ColourBytesSeen& seen, const std::wstring& filePath);
std::wstring colourStatisticsFileName(const std::wstring& treePath);

// Channels of fewer values than this are assembled, and their values counted, on one
// thread: starting another would cost more than it saves.
constexpr uint64_t kValuesPerThread = uint64_t{1} << 16;

// A tree source over a channel's own values: every value is a node unit and a leaf;
// the leaves form one list per thread (as many runs of consecutive values as the
// threads asked for, but none shorter than kValuesPerThread unless there is only
// one), so a parallel fill shares the values between the threads.
HistogramTreeSource channelValueSource(const PointChannel& channel);

// ---- availability -------------------------------------------------------------------

bool channelAvailable(const std::wstring& treePath, uint32_t id, bool classMaskMode);
// Bit i (1 to 51) set when channel i can be loaded for the com tree.
uint64_t availableChannels(const std::wstring& comTreePath, bool blockStreamerExists);

}  // namespace kxr
