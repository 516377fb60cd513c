/*
 * Holds one process-wide set of pointers to the host's point arrays and reads points and channels
 * out of it. The two kxrSet functions copy the current set, change the copy and store it back
 * whole; a reader takes its own copy in open() and works from that. Only pointers are copied, so
 * the host's arrays must stay valid and unchanged for as long as a reader or a selector made from
 * it is in use.
 */
#include "engine/store/memory_points.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/store/kxreng_points.h"
#include "engine/store/ply_reader.h"
#include "engine/base/engine_state.h"
#include "engine/base/parallel_for.h"
#include "platform/threads.h"

namespace kxr {
namespace {

// Guards the copying of gSet in and out, not the arrays its pointers lead to.
std::mutex gSetMutex;
MemoryPointSet gSet;

// Whole-name comparison of a zero-terminated UTF-16 name (at most 92 units).
bool nameIs(const char16_t* name, const char* ascii) {
    size_t i = 0;
    for (; i < 92 && ascii[i]; ++i)
        if (name[i] != char16_t(ascii[i])) return false;
    // The terminator must come right after the last matched unit, so "rot_0" does not match a name
    // "rot_01". Stopping at 92 units bounds the read when a name has no terminator.
    return i < 92 && name[i] == 0;
}

}  // namespace

MemoryPointSet memoryPointSet() {
    std::lock_guard<std::mutex> lock(gSetMutex);
    return gSet;
}

void setMemoryPointSet(const MemoryPointSet& set) {
    std::lock_guard<std::mutex> lock(gSetMutex);
    gSet = set;
}

// The path is ignored, as the data comes from the stored set. Copying the set here means that a
// later kxrSet call does not change a reader already open. Only the point count and the part count
// are checked; a missing coordinate array shows up first in partCoordinates().
bool PelvadoReader::open(const wchar_t*, uint32_t partCount) {
    close(true);
    error_.clear();
    set_ = memoryPointSet();
    if (set_.summary.count == 0) return fail(L"No points were handed over\n");
    if (partCount == 0) return fail(L"A reader needs at least one part\n");
    pointCount = set_.summary.count;
    frame_ = set_.summary;
    setHeaderSummary(set_.summary);
    makeParts(partCount, true);
    return true;
}

// There is nothing to load, so the part's point count is reported at once, or 0 for a part that
// does not exist.
uint64_t PelvadoReader::readPart(uint32_t partIndex, uint32_t) {
    const ReaderPart* part = partAt(partIndex);
    return part ? part->count : 0;
}

// Copies the part's points, adds the splat offsets where given and checks the result against the
// grid. A single point that does not fit empties the whole part and sets the error, so callers
// never get a partly valid list.
std::vector<Point3Di> PelvadoReader::partCoordinates(uint32_t partIndex) {
    std::vector<Point3Di> points;
    const ReaderPart* part = partAt(partIndex);
    if (!part) return points;
    if (!set_.points) {
        fail(L"No point coordinates were handed over\n");
        return points;
    }
    const uint64_t first = part->firstPoint;
    points.assign(set_.points + first, set_.points + first + part->count);
    bool fits = true;
    for (int a = 0; a < 3; ++a) {
        const int16_t* offsets = set_.splatOffset[a];
        if (!offsets) continue;
        for (uint64_t i = 0; i < part->count; ++i) {
            // Steps from x to y and z by index, which relies on Point3Di keeping the three side by
            // side in that order.
            int32_t& c = (&points[i].x)[a];
            // The sum is formed in double, so a coordinate near the int32 limit cannot overflow
            // before gridUnit judges it.
            c = gridUnit(double(c) + offsets[first + i], fits, a == 2);
        }
    }
    if (!fits || !gridHoldsAll(points)) {
        points.clear();
        fail(L"Handed-over points do not fit the grid (z within +-2^30 units)\n");
    }
    return points;
}

// Fills a new channel for one part. Colours, intensities and classes are copied in parallel and
// returned early; the rest goes through the zeroed path below, where the splat records are packed.
PointChannelPtr PelvadoReader::partChannel(uint32_t partIndex, uint32_t channelId) {
    const ReaderPart* part = partAt(partIndex);
    if (!part) return nullptr;
    PointChannelPtr channel = newPartChannel(*part, channelId);
    if (!channel) return nullptr;
    const uint64_t n = part->count, first = part->firstPoint;
    uint8_t* out = channel->values.get();
    // The plain arrays are taken on every processor (the new values' pages are made
    // as they are written, which is most of the work).
    const int threads = plat::processorCount();
    if (channelId == kChannelRgb && set_.colours) {
        const int width = rgbInputWidth();
        const uint16_t* rgb = set_.colours + 3 * first;
        constexpr uint64_t kSlice = uint64_t(1) << 20;
        // Slices count colour values, not points: 1,000,000 points have 3,000,000 values and make
        // 3 slices, the last from 2,097,152 on. A slice may begin inside a point, which does no
        // harm because each value is converted by itself.
        parallelFor((3 * n + kSlice - 1) / kSlice, threads, [&](size_t k) {
            for (uint64_t i = k * kSlice, end = std::min(3 * n, i + kSlice); i < end; ++i)
                out[i] = colourByte(rgb[i], width);
        });
        return channel;
    }
    if (channelId == kChannelIntensity && set_.intensities) {
        // The offset counts 16-bit values while the length counts bytes, hence 2 * n.
        parallelCopy(out, set_.intensities + first, 2 * n, threads);
        return channel;
    }
    if (channelId == kChannelClassification && set_.classes) {
        parallelCopy(out, set_.classes + first, n, threads);
        return channel;
    }
    // The copies above overwrite every byte and skip this. Here it gives zeros to a channel whose
    // array was not handed over, and to the rotation bytes that the loop below leaves out.
    memset(out, 0, channel->byteSize());
    switch (channelId) {
        case kChannelGaussianSplatCompressed:
            // Each point takes 16 bytes: rotation in 0 to 3, three 16-bit scales in 4 to 9,
            // opacity in 10, colour in 11 to 13, class in 14 and a constant 255 in 15. A missing
            // colour array gives 255, other missing arrays give 0.
            for (uint64_t i = 0; i < n; ++i, out += 16) {
                const uint64_t k = first + i;
                for (int r = 0; r < 4; ++r) {
                    if (!set_.rotation[r]) continue;
                    const double v = std::trunc(double(set_.rotation[r][k]) * 127.0);
                    // 0.5 becomes 63, and -1.0 becomes -127, stored as byte 129. Values are
                    // clamped before the cast because converting a double outside int8_t's range
                    // is undefined. NaN is tested first, since fmin would otherwise turn it into
                    // 127.
                    out[r] = uint8_t(int8_t(std::isnan(v) ? 0.0 : std::fmax(-128.0, std::fmin(127.0, v))));
                }
                for (int s = 0; s < 3; ++s) {
                    const uint16_t half = set_.scale[s] ? plyHalf(set_.scale[s][k]) : 0;
                    memcpy(out + 4 + 2 * s, &half, 2);
                }
                out[10] = set_.opacity ? plyOpacityByte(set_.opacity[k]) : 0;
                for (int c = 0; c < 3; ++c) out[11 + c] = set_.colour[c] ? plyColourByte(set_.colour[c][k]) : 255;
                out[14] = set_.classes ? set_.classes[k] : 0;
                out[15] = 255;
            }
            break;
        default:
            break;
    }
    return channel;
}

// Direct access is offered only without splat offsets: the raw array lacks them, and only
// partCoordinates() adds them.
const Point3Di* PelvadoReader::coordinatesInMemory() const {
    for (const int16_t* offsets : set_.splatOffset)
        if (offsets) return nullptr;
    return set_.points;
}

namespace {

// A selector of values of `width` bytes: value(out, k) writes the value of source
// point k, which lies below count; at(k) is where it lies. The indices of a block
// are spread over the whole source, each value on a cache line (and a page) of its
// own: the value kAhead indices on is asked for while this one is copied.
template <typename Value, typename At>
ValueSelector selectorOf(uint64_t count, size_t width, Value value, At at) {
    return [=](uint8_t* out, const uint32_t* indices, uint64_t n) {
        constexpr uint64_t kAhead = 16;
        for (uint64_t i = 0; i < n; ++i, out += width) {
            // The first test keeps the look-ahead inside indices, the second keeps the address
            // inside the source: with n = 100, the last prefetch is made at i = 83 for index 99.
            if (i + kAhead < n && indices[i + kAhead] < count) __builtin_prefetch(at(uint64_t(indices[i + kAhead])));
            // An index at or past count yields zero bytes instead of a read beyond the array, and
            // out still advances, so later values keep their places.
            if (indices[i] < count)
                value(out, uint64_t(indices[i]));
            else
                std::memset(out, 0, width);
        }
    };
}

}  // namespace

// The selectors capture the array pointers and the count by value, not the reader itself. An empty
// selector is returned when the channel has no array here.
ValueSelector PelvadoReader::channelInMemory(uint32_t channelId) const {
    const uint64_t count = pointCount;
    if (channelId == kChannelRgb && set_.colours) {
        const uint16_t* rgb = set_.colours;
        const int shift = colourShift(rgbInputWidth());
        return selectorOf(
            count, 3,
            [rgb, shift](uint8_t* out, uint64_t k) {
                for (int c = 0; c < 3; ++c) out[c] = uint8_t(rgb[3 * k + c] >> shift);
            },
            [rgb](uint64_t k) { return rgb + 3 * k; });
    }
    if (channelId == kChannelIntensity && set_.intensities) {
        const uint16_t* intensities = set_.intensities;
        return selectorOf(
            count, 2, [intensities](uint8_t* out, uint64_t k) { std::memcpy(out, intensities + k, 2); },
            [intensities](uint64_t k) { return intensities + k; });
    }
    if (channelId == kChannelClassification && set_.classes) {
        const uint8_t* classes = set_.classes;
        return selectorOf(
            count, 1, [classes](uint8_t* out, uint64_t k) { *out = classes[k]; },
            [classes](uint64_t k) { return classes + k; });
    }
    return {};
}

// Answers by id alone, whether or not the array was handed over; partChannel() gives zeros for one
// that was not.
bool PelvadoReader::supportsChannel(uint32_t channelId) const {
    return channelId == kChannelRgb || channelId == kChannelIntensity || channelId == kChannelClassification;
}

}  // namespace kxr

void kxrSetMemoryPoints(Point3Di* points, uint8_t* classes, uint16_t* intensities, uint16_t* colours,
                        PointCloudSummary* summary) {
    // Starting from the current set keeps any splat attributes in place. The four array pointers
    // are replaced even by null, whereas a null summary keeps the old one.
    kxr::MemoryPointSet set = kxr::memoryPointSet();
    set.points = points;
    set.classes = classes;
    set.intensities = intensities;
    set.colours = colours;
    if (summary) set.summary = *summary;
    kxr::setMemoryPointSet(set);
}

namespace kxr {
namespace {

void clearSplatAttributes(MemoryPointSet& set) {
    for (auto& p : set.rotation) p = nullptr;
    for (auto& p : set.scale) p = nullptr;
    for (auto& p : set.colour) p = nullptr;
    for (auto& p : set.splatOffset) p = nullptr;
    set.opacity = nullptr;
}

}  // namespace
}  // namespace kxr

// Looks up the splat attributes by name in the host's record and returns true only if all eleven
// float arrays are found. The three offset arrays are optional. The coordinates are not taken from
// the record: set.points stays as kxrSetMemoryPoints left it.
bool kxrSetMemoryPointsCheckGS(void* record, PointCloudSummary* summary) {
    kxr::MemoryPointSet set = kxr::memoryPointSet();
    kxr::clearSplatAttributes(set);
    const auto* host = static_cast<const kxr::HostPointRecord*>(record);
    if (host && host->attributeCount > 0) {
        const int count = std::min(host->attributeCount, kxr::kHostAttributeSlots);
        static const char* const kFloatNames[11] = {"rot_0",   "rot_1",   "rot_2",   "rot_3",  "scale_0", "scale_1",
                                                    "scale_2", "opacity", "f_dc_0", "f_dc_1", "f_dc_2"};
        // Paired by index with kFloatNames, so both lists must keep the same order.
        const float** floatSlots[11] = {&set.rotation[0], &set.rotation[1], &set.rotation[2], &set.rotation[3],
                                        &set.scale[0],    &set.scale[1],    &set.scale[2],    &set.opacity,
                                        &set.colour[0],   &set.colour[1],   &set.colour[2]};
        static const char* const kOffsetNames[3] = {"splat_dx", "splat_dy", "splat_dz"};
        for (int a = 0; a < count; ++a) {
            const char16_t* name = host->attributeNames[a];
            // If two attributes carry the same name, the later one wins.
            for (int k = 0; k < 11; ++k)
                if (kxr::nameIs(name, kFloatNames[k])) *floatSlots[k] = static_cast<const float*>(host->attributes[a]);
            for (int k = 0; k < 3; ++k)
                if (kxr::nameIs(name, kOffsetNames[k]))
                    set.splatOffset[k] = static_cast<const int16_t*>(host->attributes[a]);
        }
    }
    bool complete = set.opacity != nullptr;
    for (const float* p : set.rotation) complete &= p != nullptr;
    for (const float* p : set.scale) complete &= p != nullptr;
    for (const float* p : set.colour) complete &= p != nullptr;
    // host cannot be null here: the slots were cleared above and are filled only from a non-null
    // record.
    if (complete) {
        if (summary) set.summary = *summary;
        set.classes = host->classes;
        set.intensities = host->intensities;
        set.colours = host->colours;
    } else {
        // An incomplete set is no splat set: the plain arrays stay in force alone,
        // without offsets that would move their points or pointers into a record
        // the host may free.
        kxr::clearSplatAttributes(set);
    }
    // Stored in both cases, so a failed call also removes the splat attributes of an earlier one.
    kxr::setMemoryPointSet(set);
    return complete;
}
