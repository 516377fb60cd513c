// Point channels: the per-point attributes of a block besides its coordinates.
//
// A channel id names what is shown (colour, intensity, class, groups, surfels...).
// Base channels are stored in a file of their own; composite channels are assembled
// at load time from up to four base channels (see channel_file.h). This header holds
// the vocabulary of ids (names, widths, flags, base and density variants, fill and
// empty values) and the in-memory channel object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "engine/base/class_mask.h"

namespace kxr {

// Writes the values of the source's points indices[0..n) to out, n values of a
// channel's width one after the other; an index past the source's points gives a
// value of zeros (as PointChannel::selectInto does).
using ValueSelector = std::function<void(uint8_t* out, const uint32_t* indices, uint64_t n)>;

// Channel ids with a meaning of their own; every other id up to 51 is listed in the
// vocabulary table of point_channel.cpp.
enum ChannelId : uint32_t {
    kChannelNone = 0,
    kChannelRgb = 1,
    kChannelScaledIntensity = 2,
    kChannelIntensity = 5,
    kChannelElevation = 6,
    kChannelClassification = 7,
    kChannelClassMask = 8,
    kChannelElevationSurface = 9,
    kChannelRgbSurface = 10,
    kChannelLineNumber = 11,
    kChannelClassIntensity = 12,
    kChannelClassIntensityMask = 13,
    kChannelTimestamp = 14,
    kChannelSurface = 16,
    kChannelFilteredIntensity = 17,
    kChannelRgbSurfel = 20,
    kChannelSurfel = 21,
    kChannelGroupsSurfelClass = 23,
    kChannelFilteredRgb = 24,
    kChannelSurfelGaussians = 25,
    kChannelSurfelGaussiansNoColor = 26,
    kChannelGroupsIntensity = 27,
    kChannelDensity = 28,
    kChannelNormalVector = 29,
    kChannelRgbIntensity = 30,
    kChannelGroups = 31,
    kChannelImageNumber = 40,
    kChannelMeanVector = 41,
    kChannelGroupsRgbDensity = 44,
    kChannelGroupsRgb = 45,
    kChannelAssignedImagesSurfel = 46,
    kChannelDistance = 47,
    kChannelDistanceSurfel = 48,
    kChannelGaussianSplat = 49,
    kChannelGaussianSplatCompressed = 50,
    kChannelGaussianSplatHq = 51,
    kChannelData32 = 10000,
    kChannelData64 = 10002,
};

// The highest id that may have a channel file or a bit in the available-channel set.
constexpr uint32_t kLastFileChannel = 51;
// Widest value of any channel (51, the high-quality splat record).
constexpr uint32_t kMaxChannelWidth = 224;

// ---- vocabulary (pure functions of the id; safe from any thread) ---------------

unsigned channelWidth(uint32_t id);
// Static text owned by the engine; "Deprecated Channel" for ids without a kind.
const wchar_t* channelName(uint32_t id);
// Derived channels: computed from the trees (6, 16, 17, 21, 24, 25, 26, 28, 41),
// never read from a point source.
bool isDerivedChannel(uint32_t id);
bool channelUsesGroups(uint32_t id);          // flag G
bool channelUsesClassification(uint32_t id);  // flag C
bool channelUsesGeometry(uint32_t id);        // flag Y
bool channelHasDensityEmbedded(uint32_t id);  // flag D
bool isGaussianChannel(uint32_t id);          // flag S: drawn by the splat renderer
bool isPlainDisplayChannel(uint32_t id);      // flag P
bool channelHasLut(uint32_t id);              // flag L: shown through a ChannelLut
uint32_t baseChannelOf(uint32_t id);
// The variant with an embedded density byte; 0 when there is none.
uint32_t densityChannelOf(uint32_t id);
// Ids whose missing file is replaced by a channel of fill values: 1, 5, 7, 17, 24, 40.
bool channelHasDefault(uint32_t id);
// Writes the fill value of one point (channelWidth(id) bytes).
void defaultChannelValue(uint32_t id, uint8_t* out);
// True when the value (channelWidth(id) bytes) holds no data.
bool isEmptyChannelValue(uint32_t id, const uint8_t* value);

// What the colour bytes of points hold: a byte that is not 0, one that is not 255.
// Points whose every colour byte is 0 (colour fields left empty, as many scans of
// LAS formats 2 and 3 hold) or every one 255 (what the readers give a file without
// colour fields) have no colours: drawn by them, every point is one colour, black
// or white. The plug-in's points and the loaded project's are judged by this one
// rule.
struct ColourBytesSeen {
    bool notZero = false, notFull = false;
    // Takes bytes whose bitwise or is `ored` and whose bitwise and is `anded`.
    void take(uint8_t ored, uint8_t anded) {
        notZero = notZero || ored != 0;
        notFull = notFull || anded != 0xFF;
    }
    void take(const ColourBytesSeen& other) {
        notZero = notZero || other.notZero;
        notFull = notFull || other.notFull;
    }
    bool any() const { return notZero && notFull; }
};
// What the colours of count values of `width` bytes, each beginning with its red,
// green and blue bytes, hold; with withoutBlack, values whose three bytes are 0
// (in an overview's node values, nodes without a value) are left out.
ColourBytesSeen colourBytesSeen(const uint8_t* values, uint64_t count, uint64_t width, bool withoutBlack = false);

// ---- look-up table -------------------------------------------------------------

// 256 display bytes over a value range: value v shows as
// map[clamp(trunc((v - trunc(minimum)) * scale), 0, 255)] (see lutIndex).
struct ChannelLut {
    uint8_t map[256] = {};
    float minimum = 0.0f;  // the value that maps to index 0
    float scale = 0.0f;    // indices per value unit
};

// The table index of a value, in single precision, clamped to 0..255.
int lutIndex(const ChannelLut& lut, float value);
inline uint8_t lutMap(const ChannelLut& lut, float value) { return lut.map[lutIndex(lut, value)]; }

// ---- channel object ------------------------------------------------------------

struct PointChannel;
using PointChannelPtr = std::unique_ptr<PointChannel>;

// Zeroed bytes from calloc: large blocks come as fresh zero pages, so a channel that
// is read or computed over right away is not written twice.
struct FreeBytes {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using ByteArray = std::unique_ptr<uint8_t[], FreeBytes>;
// n zeroed bytes, or null when there is no memory (n 0 gives a valid empty block).
ByteArray zeroedBytes(uint64_t n);

// One channel of one block (or of the com tree): one value of `width` bytes per point.
struct PointChannel {
    uint32_t id = 0;
    uint64_t width = 0;
    uint64_t count = 0;
    ByteArray values;  // width * count bytes; value i at i * width
    bool stored = false;                // the values equal those of the channel file
    std::unique_ptr<ChannelLut> lut;
    double timeRange[2] = {};  // "Timestamp": the project's time origin and end
    float pointSpacing = 0.0f;

    // Group-id ranges and states of the groups channel (groups.h).
    uint32_t lowGroupFirst = 0, lowGroupLast = 0;
    uint32_t highGroupFirst = 0, highGroupLast = 0;
    uint32_t lowStateCount = 0, highStateCount = 0;
    bool groupsModified = false;
    ByteArray lowGroupStates, highGroupStates;
    uint8_t groupZeroState = 0;

    uint64_t classCounts[256] = {};  // points per class; filled for the class-mask channel
    ClassificationMask256 classMask;  // classes the channel was computed for

    // A channel of count values of channelWidth(id) bytes. With fill, the channels
    // that have a default (channelHasDefault) get it in every value; otherwise the
    // values are zero. Null when the memory cannot be had.
    static PointChannelPtr create(uint32_t id, uint64_t count, bool fill);
    // A channel of count zeroed values of width bytes: values of the id in another
    // form than its stored one (the drawn splat records of splat_records.h).
    static PointChannelPtr createOfWidth(uint32_t id, uint64_t width, uint64_t count);

    uint8_t* value(uint64_t i) { return values.get() + i * width; }
    const uint8_t* value(uint64_t i) const { return values.get() + i * width; }
    uint64_t byteSize() const { return width * count; }

    // Copies the fields that describe the data, from the time range to the class
    // counts (group ranges included; no values, states, table or class mask).
    void copyDescriptionFrom(const PointChannel& other);
    // Same id and count and a copy of the values, descriptive fields, ranges, states,
    // class mask and look-up table.
    PointChannelPtr duplicate() const;
    // A channel of this id with n values: value i from value indices[i] when that is
    // below count (else zero). Takes the descriptive fields (time range to class
    // counts) but no state arrays, no look-up table and no class mask (all classes).
    PointChannelPtr select(const uint32_t* indices, uint64_t n) const;
    // The values select gives, n of them, into out (n x width bytes).
    void selectInto(uint8_t* out, const uint32_t* indices, uint64_t n) const;
    // How many values select gives one processor at a time.
    static constexpr uint64_t kSelectRun = uint64_t(1) << 20;
    // Value i (i < n) from the source holding the global index indices[i], the m
    // sources concatenated in order; indices beyond all sources leave the value.
    void gather(const uint32_t* indices, uint64_t n, const PointChannel* const* sources, size_t m);
    // Writes source value i to value indices[i] for every i below source.count; an
    // index past this channel logs "Reverse index problem!" and is skipped.
    void scatter(const uint32_t* indices, const PointChannel& source);
    // Channel 50 only: byte 15 of value i := mask[order[i]] (order: the block's
    // point-order index, pointCount entries; orderCount bounds both arrays' use).
    // Without a mask logs "No visibility mask available!" and changes nothing.
    void applyVisibilityMask(const uint32_t* order, uint64_t orderCount, const uint8_t* mask, uint64_t maskCount);
    // Keeps, in order, the values of the points whose class byte is in mask; count
    // becomes newCount (the number of such points).
    void compactByMask(const uint8_t* classBytes, uint64_t newCount, const ClassificationMask256& mask);

    // Frees the values, table, state arrays and the object (the store's slots hold
    // raw pointers).
    void release() { delete this; }
};

// ---- class colours -------------------------------------------------------------

// Copies 256 colours (0xRRGGBB) into the engine's classColors (colours may overlap
// the table), or, with none, fills the built-in defaults. While the engine's
// colorTablesSet is clear its classColorIndex becomes the identity; then
// colorTablesSet is set.
void setClassColorTable(const uint32_t* colours);

}  // namespace kxr
