/*
 * Answers questions about a channel id from one constant table and holds the values of such
 * channels in memory. Width, name, flags, base and density variant are looked up by id, and the
 * two ids from 10000 up are handled beside the table. A channel starts as zeroed memory from
 * create or createOfWidth; select, gather, scatter and the mask functions then move values between
 * channels by index. Apart from setClassColorTable, which changes the engine's shared colour
 * tables, the functions work on their arguments and the channel alone.
 */
#include "engine/store/point_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/parallel_for.h"
#include "platform/heap.h"
#include "platform/threads.h"

namespace kxr {

namespace {

// Bits of ChannelKind::flags, combined with |. That field is a byte and the highest bit taken is
// 64, so one more flag fits before it must grow.
enum KindFlag : uint8_t {
    kUsesGroups = 1,
    kUsesClass = 2,
    kUsesGeometry = 4,
    kDensityEmbedded = 8,
    kGaussian = 16,
    kPlainDisplay = 32,
    kHasLut = 64,
};

// The id is not stored in a row, as the row's position is the id.
struct ChannelKind {
    const wchar_t* name;
    uint8_t width;
    uint8_t flags;
    // The channel this one is a variant of, or the row's own id: 32 names 1, while 1 names itself.
    uint8_t base;
    // A row may name itself without carrying the density flag: 6 gives 6 but has P alone. Ask for
    // kDensityEmbedded to learn whether a density byte is there.
    uint8_t density;  // the density variant; 0 = none
};

constexpr const wchar_t* kDeprecated = L"Deprecated Channel";
constexpr uint8_t G = kUsesGroups, C = kUsesClass, Y = kUsesGeometry, D = kDensityEmbedded, S = kGaussian,
                  P = kPlainDisplay, L = kHasLut;

// Ids 0 to 51, in order.
constexpr ChannelKind kKinds[kLastFileChannel + 1] = {
    {L"No coloring", 0, 0, 0, 37},
    {L"RGB", 3, P, 1, 32},
    {L"Scaled 8-bit Intensity", 1, 0, 2, 0},
    {kDeprecated, 0, 0, 3, 0},
    {kDeprecated, 0, 0, 4, 0},
    {L"Intensity", 2, P | L, 5, 34},
    {L"Elevation", 4, P, 6, 6},
    {L"Classification", 1, C | P, 7, 35},
    {L"Classification Mask", 4, 0, 7, 0},
    {L"Elevation with Surface", 8, 0, 9, 42},
    {L"RGB with Surface", 8, L, 10, 39},
    {L"Line Number", 2, P, 11, 11},
    {L"Classification with Intensity", 3, C | P | L, 12, 12},
    {L"Classification with Intensity Mask", 8, L, 12, 0},
    {L"Timestamp", 8, P | L, 14, 14},
    {kDeprecated, 0, 0, 15, 0},
    {L"Surface", 4, L, 16, 38},
    {L"Filtered Intensity", 2, P | L, 17, 17},
    {kDeprecated, 0, 0, 18, 0},
    {kDeprecated, 0, 0, 19, 0},
    {L"RGB with Surfel", 16, Y | P, 20, 20},
    {L"Surfel", 12, Y | P, 21, 21},
    {kDeprecated, 0, 0, 22, 0},
    {L"Groups with Surfel Colored by Classification", 16, G | C | Y | P, 23, 23},
    {L"Filtered RGB", 3, P, 24, 24},
    {L"Surfels as Gaussians", 16, C | Y | S | P, 25, 25},
    {L"Surfels as Gaussians (no color)", 16, C | Y | S | P, 26, 26},
    {L"Groups with Intensity", 8, G | D | L, 31, 27},
    {L"Density", 1, D, 28, 28},
    {L"Pelvado Normal Vector", 4, P, 29, 29},
    {L"RGB Intensity", 4, P | L, 30, 33},
    {L"Groups", 4, G | P, 31, 31},
    {L"RGB", 4, D, 1, 32},
    {L"RGB Intensity", 5, D | L, 30, 33},
    {L"Intensity", 3, D | L, 5, 34},
    {L"Classification", 2, C | D, 7, 35},
    {L"Classification Mask", 5, D, 7, 36},
    {L"No coloring", 1, D, 0, 37},
    {L"Surface", 5, D | L, 16, 38},
    {L"RGB with Surface", 8, D | L, 10, 39},
    {L"Image Number", 2, L, 40, 0},
    {L"Mean Vector", 16, Y | P, 41, 41},
    {L"Elevation with Surface", 8, D | L, 9, 42},
    {L"K Distance with Surface", 5, 0, 43, 0},
    {L"Groups with RGB", 8, G | D, 45, 44},
    {L"Groups with RGB", 8, G, 45, 44},
    {L"Assigned Images with Surfel", 16, Y | P, 46, 46},
    {L"Distance", 4, P, 47, 47},
    {L"Distance with Surfel", 16, Y | P, 48, 48},
    {L"Gaussian Splat", 24, C | Y | S | P, 49, 49},
    {L"Gaussian Splat Compressed", 16, C | Y | S | P, 50, 50},
    {L"High Quality Gaussian Splat", 224, Y | S | P, 51, 51},
};

// The id is the index, so rows must stay in id order without gaps. Ids past 51 give null, which
// the lookups below turn into their own answer for an unknown id.
const ChannelKind* kindOf(uint32_t id) { return id <= kLastFileChannel ? &kKinds[id] : nullptr; }

bool hasFlag(uint32_t id, uint8_t flag) {
    const ChannelKind* kind = kindOf(id);
    return kind != nullptr && (kind->flags & flag) != 0;
}

bool allZero(const uint8_t* bytes, size_t n) {
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0; });
}

// Low byte first whatever the host's order: the bytes 127, 0 give 127.
uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Copies the bytes, since p may not be aligned for T and reading through a cast pointer would then
// be undefined.
template <typename T>
T loadAs(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

ByteArray zeroedBytes(uint64_t n) {
    // Where size_t has 32 bits, the cast below would cut a larger n short and yield a block
    // smaller than the caller believes.
    if (n > SIZE_MAX) return nullptr;
    // calloc may answer a request for 0 bytes with null, which callers take for a failure; asking
    // for one byte keeps the empty block apart from that.
    ByteArray bytes(static_cast<uint8_t*>(std::calloc(n ? size_t(n) : 1, 1)));
    // A drawn channel is read at random (each drawn pixel's value when a frame is
    // coloured): backed by large pages, those reads seldom miss the address cache
    // as well. Its pages are not touched yet: they are made large, at once.
    if (bytes && plat::largePagesWanted()) plat::adviseLargePages(bytes.get(), n);
    return bytes;
}

// Gives 0 for unknown ids as well as for rows without values, such as 0 and 3, so code that
// divides by the width must rule these out first.
unsigned channelWidth(uint32_t id) {
    if (const ChannelKind* kind = kindOf(id)) return kind->width;
    if (id == kChannelData32) return 4;
    if (id == kChannelData64) return 8;
    return 0;
}

const wchar_t* channelName(uint32_t id) {
    if (const ChannelKind* kind = kindOf(id)) return kind->name;
    if (id == kChannelData32) return L"Data32";
    if (id == kChannelData64) return L"Data64";
    return kDeprecated;
}

// Looks at the id itself and not at its base: 38 gives false although its base, 16, is listed.
bool isDerivedChannel(uint32_t id) {
    switch (id) {
        case kChannelElevation:
        case kChannelSurface:
        case kChannelFilteredIntensity:
        case kChannelSurfel:
        case kChannelFilteredRgb:
        case kChannelSurfelGaussians:
        case kChannelSurfelGaussiansNoColor:
        case kChannelDensity:
        case kChannelMeanVector:
            return true;
        default:
            return false;
    }
}

bool channelUsesGroups(uint32_t id) { return hasFlag(id, kUsesGroups); }
bool channelUsesClassification(uint32_t id) { return hasFlag(id, kUsesClass); }
bool channelUsesGeometry(uint32_t id) { return hasFlag(id, kUsesGeometry); }
bool channelHasDensityEmbedded(uint32_t id) { return hasFlag(id, kDensityEmbedded); }
bool isGaussianChannel(uint32_t id) { return hasFlag(id, kGaussian); }
bool isPlainDisplayChannel(uint32_t id) { return hasFlag(id, kPlainDisplay); }
bool channelHasLut(uint32_t id) { return hasFlag(id, kHasLut); }

uint32_t baseChannelOf(uint32_t id) {
    const ChannelKind* kind = kindOf(id);
    return kind != nullptr ? kind->base : id;
}

uint32_t densityChannelOf(uint32_t id) {
    const ChannelKind* kind = kindOf(id);
    return kind != nullptr ? kind->density : 0;
}

bool channelHasDefault(uint32_t id) {
    switch (id) {
    case kChannelRgb: case kChannelIntensity: case kChannelClassification:
    case kChannelFilteredIntensity: case kChannelFilteredRgb: case kChannelImageNumber:
        return true;
    default:
        return false;
    }
}

// The intensities get 127 with the low byte first. Ids without a case get 0xFF in each byte, so a
// class becomes 255, and an id of width 0 writes nothing.
void defaultChannelValue(uint32_t id, uint8_t* out) {
    switch (id) {
    case kChannelRgb:
    case kChannelFilteredRgb:
        std::memset(out, 0xF0, 3);
        return;
    case kChannelIntensity:
    case kChannelFilteredIntensity:
        out[0] = 127;
        out[1] = 0;
        return;
    case kChannelImageNumber:
        std::memset(out, 0, 2);
        return;
    case kChannelDistance:
        std::memset(out, 0, 4);
        return;
    default:
        std::memset(out, 0xFF, channelWidth(id));
        return;
    }
}

// Folds the colour bytes into one or and one and: the or is nonzero when some byte is not 0, the
// and differs from 0xFF when some byte is not 255. White beside black gives 0xFF and 0, so any()
// is true; with withoutBlack the black value is skipped, the and stays 0xFF and any() is false.
// width must be at least 3.
ColourBytesSeen colourBytesSeen(const uint8_t* values, uint64_t count, uint64_t width, bool withoutBlack) {
    ColourBytesSeen seen;
    uint8_t ored = 0, anded = 0xFF;
    uint64_t taken = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* colour = values + i * width;
        const uint8_t any = colour[0] | colour[1] | colour[2];
        if (withoutBlack && !any) continue;
        ored |= any;
        anded &= colour[0] & colour[1] & colour[2];
        ++taken;
    }
    if (taken) seen.take(ored, anded);
    return seen;
}

// Often a part of the value decides. Ids without a case, such as the composite 30, count as empty
// whatever their bytes, while 7, 29 and 31 count as holding data even when zero.
bool isEmptyChannelValue(uint32_t id, const uint8_t* v) {
    switch (id) {
    case 1: case 24:
        return allZero(v, 3);
    case 2: case 28:
        return v[0] == 0;
    case 5: case 17: {
        const uint16_t x = u16At(v);
        return x == 0 || x == 0xFFFF;
    }
    // Compared as a float, so -0.0 is empty too, unlike in 9 and 16, where the four bytes
    // themselves must be zero.
    case 6: {
        const float x = loadAs<float>(v);
        return x == 0.0f || std::isnan(x);
    }
    case 7: case 29: case 31:
        return false;
    case 8: case 36: case 47: case 10000:
        return loadAs<uint32_t>(v) == 0;
    case 9: case 16:
        return allZero(v, 4);
    case 11:
        return u16At(v) == 0xFFFF;
    // The first two of three bytes decide: 255, 255, 2 is empty, but 0, 255, 2 is not.
    case 12:
        return (v[1] == 0 || v[1] == 0xFF) && v[0] == v[1];
    case 13:
        return allZero(v + 4, 4);
    case 14: {
        const double x = loadAs<double>(v);
        return x == 0.0 || std::isnan(x);
    }
    // Bytes 3, 4 and 5 decide, whatever the rest of the 12 or 16 bytes hold.
    case 21: case 23:
        return allZero(v + 3, 3);
    case 25: case 26: case 49: case 50:
        // Bytes 8 up to 23, as far as the value reaches (16 bytes for 25, 26, 50).
        return allZero(v + 8, channelWidth(id) - 8);
    case 51:
        // Bytes 8 to 15, as 50's: the com tree holds the 16-byte record the blocks are
        // drawn from (in the 224-byte stored record they are colour and coefficients).
        return allZero(v + 8, 8);
    case 40: case 43:
        return u16At(v) == 0;
    case 41: case 10002:
        return loadAs<uint64_t>(v) == 0;
    default:
        return true;
    }
}

// The minimum is cut towards zero before the subtraction: with minimum 10.7 and scale 2, value 11
// gives (11 - 10) * 2 = 2. Both ends are settled in float before the cast, because converting a
// float outside the range of int is undefined.
int lutIndex(const ChannelLut& lut, float value) {
    const float index = (value - std::trunc(lut.minimum)) * lut.scale;
    if (!(index >= 0.0f)) return 0;  // also NaN
    if (index >= 255.0f) return 255;
    return static_cast<int>(index);
}

// ---- PointChannel ----------------------------------------------------------------

PointChannelPtr PointChannel::createOfWidth(uint32_t id, uint64_t width, uint64_t count) {
    PointChannelPtr channel(new (std::nothrow) PointChannel);
    if (!channel) return nullptr;
    channel->id = id;
    channel->width = width;
    channel->count = count;
    // A wrapped product would ask for a small block while count still promised many values. The
    // test on width keeps the division from dividing by zero.
    if (width != 0 && count > UINT64_MAX / width) return nullptr;
    channel->values = zeroedBytes(width * count);
    if (!channel->values) return nullptr;
    return channel;
}

PointChannelPtr PointChannel::create(uint32_t id, uint64_t count, bool fill) {
    const uint64_t width = channelWidth(id);
    PointChannelPtr channel = createOfWidth(id, width, count);
    if (!channel) return nullptr;
    // The default goes into value 0 and is copied from there, so one value must exist: for no
    // points the block is a single byte, and the three bytes of id 1 would run past it.
    if (fill && channelHasDefault(id) && width != 0 && count != 0) {
        defaultChannelValue(id, channel->value(0));
        for (uint64_t i = 1; i < count; ++i) std::memcpy(channel->value(i), channel->value(0), width);
    }
    return channel;
}

// The two state counts stay as they are, since they give the lengths of arrays not copied here;
// the result of select thus keeps 0 beside its null arrays.
void PointChannel::copyDescriptionFrom(const PointChannel& from) {
    std::memcpy(timeRange, from.timeRange, sizeof timeRange);
    pointSpacing = from.pointSpacing;
    lowGroupFirst = from.lowGroupFirst;
    lowGroupLast = from.lowGroupLast;
    highGroupFirst = from.highGroupFirst;
    highGroupLast = from.highGroupLast;
    groupsModified = from.groupsModified;
    groupZeroState = from.groupZeroState;
    std::memcpy(classCounts, from.classCounts, sizeof classCounts);
}

namespace {

ByteArray copyBytes(const uint8_t* from, uint64_t n) {
    if (from == nullptr) return nullptr;
    ByteArray to = zeroedBytes(n);
    if (to && n != 0) std::memcpy(to.get(), from, n);
    return to;
}

}  // namespace

PointChannelPtr PointChannel::duplicate() const {
    PointChannelPtr copy = create(id, count, false);
    if (!copy) return nullptr;
    if (byteSize() != 0) std::memcpy(copy->values.get(), values.get(), byteSize());
    // Carried over because the bytes are identical; select leaves it false, as its values are a
    // new choice and order.
    copy->stored = stored;
    copy->copyDescriptionFrom(*this);
    copy->classMask = classMask;
    copy->lowStateCount = lowStateCount;
    copy->highStateCount = highStateCount;
    copy->lowGroupStates = copyBytes(lowGroupStates.get(), lowStateCount);
    copy->highGroupStates = copyBytes(highGroupStates.get(), highStateCount);
    if (lut) copy->lut = std::make_unique<ChannelLut>(*lut);
    return copy;
}

namespace {

// out[i] := in[indices[i]] for values of W bytes (a copy of a known size per value),
// zero where indices[i] lies outside the source.
template <size_t W>
void selectValues(uint8_t* out, const uint8_t* in, uint64_t count, const uint32_t* indices, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        if (indices[i] < count) {
            std::memcpy(out + i * W, in + uint64_t(indices[i]) * W, W);
        } else {
            // Written out because selectInto may be given a caller's buffer with old bytes in it.
            std::memset(out + i * W, 0, W);
        }
    }
}

}  // namespace

// Common widths become copies of a constant size; others, such as 12, 16 and 224, take the loop at
// the end under the same rule for outside indices.
void PointChannel::selectInto(uint8_t* out, const uint32_t* indices, uint64_t n) const {
    const uint8_t* in = values.get();
    switch (width) {
        case 1: selectValues<1>(out, in, count, indices, n); break;
        case 2: selectValues<2>(out, in, count, indices, n); break;
        case 3: selectValues<3>(out, in, count, indices, n); break;
        case 4: selectValues<4>(out, in, count, indices, n); break;
        case 8: selectValues<8>(out, in, count, indices, n); break;
        default:
            for (uint64_t i = 0; i < n; ++i) {
                if (indices[i] < count) {
                    std::memcpy(out + i * width, value(indices[i]), width);
                } else {
                    std::memset(out + i * width, 0, width);
                }
            }
    }
}

PointChannelPtr PointChannel::select(const uint32_t* indices, uint64_t n) const {
    PointChannelPtr result = create(id, n, false);
    if (!result) return nullptr;
    result->copyDescriptionFrom(*this);
    // A block's values are read at random: large ones in runs on all processors.
    parallelFor(size_t((n + kSelectRun - 1) / kSelectRun), plat::processorCount(), [&](size_t r) {
        // The last run takes what is left: 2,500,000 values make runs of 1,048,576, 1,048,576 and
        // 402,848. Runs write separate parts of the result, so they need no lock.
        const uint64_t first = uint64_t(r) * kSelectRun;
        selectInto(result->values.get() + first * width, indices + first, std::min(kSelectRun, n - first));
    });
    return result;
}

// Takes each source's count off the index until it falls inside one. With sources of 4 and 2
// values, index 5 becomes 1 in the second, while 6 ends past both.
void PointChannel::gather(const uint32_t* indices, uint64_t n, const PointChannel* const* sources, size_t m) {
    for (uint64_t i = 0; i < n && i < count; ++i) {
        uint64_t local = indices[i];
        for (size_t k = 0; k < m; ++k) {
            const PointChannel* source = sources[k];
            if (local < source->count) {
                // The smaller width bounds both the read and the write; in a wider target the
                // remaining bytes keep their content.
                std::memcpy(value(i), source->value(local), std::min(width, source->width));
                break;
            }
            local -= source->count;
        }
    }
}

// indices needs source.count entries. Values are written in order, so where an index occurs twice
// the later value stays.
void PointChannel::scatter(const uint32_t* indices, const PointChannel& source) {
    const uint64_t bytes = std::min(width, source.width);
    for (uint64_t i = 0; i < source.count; ++i) {
        if (indices[i] >= count) {
            logPrintf("Reverse index problem!\n");
            continue;
        }
        std::memcpy(value(indices[i]), source.value(i), bytes);
    }
}

void PointChannel::applyVisibilityMask(const uint32_t* order, uint64_t orderCount, const uint8_t* mask,
                                       uint64_t maskCount) {
    // Tested before the id, so a null mask is logged for channels other than 50 too.
    if (mask == nullptr) {
        logPrintf("No visibility mask available!\n");
        return;
    }
    if (id != kChannelGaussianSplatCompressed || order == nullptr) return;
    const uint64_t n = std::min(count, orderCount);
    for (uint64_t i = 0; i < n; ++i)
        if (order[i] < maskCount) value(i)[15] = mask[order[i]];
}

// Works in place: kept is never above i, so a value moves down onto a slot that has already been
// dealt with. The walk ends early once newCount values are kept. The memory is not shrunk, though
// byteSize() follows the new count.
void PointChannel::compactByMask(const uint8_t* classBytes, uint64_t newCount, const ClassificationMask256& mask) {
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count && kept < newCount; ++i) {
        if (!mask.contains(classBytes[i])) continue;
        if (kept != i) std::memmove(value(kept), value(i), width);
        ++kept;
    }
    count = kept;
}

// ---- class colours -----------------------------------------------------------------

namespace {

// Classes 0 to 10 have fixed colours. The rest form three ramps that brighten by 2 per class: 11
// gives 2 * 11 + 40 = 62, so 0x003E3E; 86 gives 60, so 0x3C003C; 172 gives 60, so 0x3C3C3C. The
// brightest value reached is 230, at class 171, so no component spills into its neighbour.
uint32_t builtInClassColor(unsigned c) {
    static constexpr uint32_t kFirst[11] = {0x808080, 0xFFFFFF, 0xFF8000, 0xC0C000, 0x80FF00, 0x00FF00,
                                            0xA00000, 0xFF00FF, 0xFF00FF, 0x0000FF, 0xFF00FF};
    if (c < 11) return kFirst[c];
    if (c <= 85) {
        const uint32_t v = 2 * c + 40;
        return v << 8 | v;
    }
    if (c <= 171) {
        const uint32_t v = 2 * c - 112;
        return v << 16 | v;
    }
    const uint32_t v = 2 * c - 284;
    return v << 16 | v << 8 | v;
}

}  // namespace

void setClassColorTable(const uint32_t* colours) {
    EngineGlobals& e = engine();
    if (colours != nullptr) {
        std::memmove(e.classColors, colours, sizeof e.classColors);
    } else {
        for (unsigned c = 0; c < 256; ++c) e.classColors[c] = builtInClassColor(c);
    }
    // The identity is laid down the first time; later calls leave the index alone, so changes made
    // to it since then survive a new colour table.
    if (!e.colorTablesSet)
        for (unsigned n = 0; n < 256; ++n) e.classColorIndex[n] = n;
    e.colorTablesSet = true;
}

}  // namespace kxr
