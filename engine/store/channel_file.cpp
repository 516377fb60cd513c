#include "engine/store/channel_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <functional>
#include <thread>
#include <vector>

#include "engine/store/encodings.h"
#include "engine/base/chunked_io.h"
#include "engine/base/engine_log.h"
#include "engine/store/channel_words.h"
#include "engine/base/engine_state.h"
#include "engine/base/parallel_for.h"
#include "engine/base/progress.h"
#include "engine/base/spread_write.h"
#include "engine/store/project_file.h"
#include "engine/store/channel_octree.h"
#include "engine/store/groups.h"
#include "engine/store/splat_records.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace kxr {

namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr openBinary(const std::wstring& path, const char* mode) { return FilePtr(plat::openFile(path.c_str(), mode)); }

uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void putU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void putU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// trunc(x) as a 32-bit integer, saturated at the ends of the range.
int32_t truncToInt32(double x) {
    if (!(x > -2147483648.0)) return std::isnan(x) ? 0 : INT32_MIN;
    if (x >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(x);
}

uint8_t truncToByte(float x) {
    if (!(x > 0)) return 0;
    return x >= 255 ? 255 : static_cast<uint8_t>(x);
}

void logCorrupt(const std::wstring& path) {
    logWprintf(L"Invalid or corrupt tree channel file <%ls> - please re-create the channel\n", path.c_str());
}

}  // namespace

// ---- names -----------------------------------------------------------------------

std::wstring pathStem(const std::wstring& path) {
    const size_t separator = path.find_last_of(L"\\/");
    const size_t dot = path.find_last_of(L'.');
    if (dot == std::wstring::npos || (separator != std::wstring::npos && dot < separator)) return path;
    return path.substr(0, dot);
}

std::wstring channelFileName(const std::wstring& treePath, uint32_t id, const wchar_t* suffix) {
    wchar_t extension[24];
    std::swprintf(extension, 24, L".c%02u", id);
    return pathStem(treePath) + suffix + extension;
}

std::wstring classStatisticsFileName(const std::wstring& treePath) {
    return channelFileName(treePath, kChannelClassMask, L"_STATS");
}

std::wstring colourStatisticsFileName(const std::wstring& treePath) {
    return channelFileName(treePath, kChannelRgb, L"_STATS");
}

uint32_t componentOf(uint32_t id, int k, bool classMaskMode) {
    if (id > kLastFileChannel) return 0;
    switch (k) {
    case 1:
        switch (id) {
        case 9: case 42: return 6;
        case 10: case 30: case 32: case 33: case 39: case 44: case 45: return 1;
        case 7: case 12: case 23: case 35: return classMaskMode ? 8 : 7;
        case 13: case 36: return 8;
        case 20: case 46: case 48: return 21;
        case 25: return 26;
        case 27: case 34: return 5;
        case 37: return 28;
        case 38: case 43: return 16;
        default: return id;
        }
    case 2:
        switch (id) {
        case 9: case 10: case 39: case 42: return 16;
        case 12: case 13: case 30: case 33: return 5;
        case 20: case 25: case 46: return 1;
        case 23: case 27: case 44: case 45: return 31;
        case 32: case 34: case 35: case 36: case 38: return 28;
        case 48: return 47;
        default: return 0;
        }
    case 3:
        switch (id) {
        case 20: return 5;
        case 23: return 21;
        case 27: case 33: case 39: case 42: case 44: return 28;
        case 46: return 40;
        case 48: return 14;
        default: return 0;
        }
    case 4:
        return id == 23 ? 40 : id == 48 ? 7 : 0;
    default:
        return 0;
    }
}

// ---- writing -----------------------------------------------------------------------

namespace {

// A channel file's header for count values of the described channel (with a groups
// channel's ranges).
// A channel file's header: the header record and, for the groups channel, its ranges.
std::vector<uint8_t> channelHeaderBytes(const PointChannel& described, uint64_t count,
                                        const ClassificationMask256& classMask) {
    const ChannelFileHeader header{kChannelFileVersion, sizeof(ChannelFileHeader), described.id,
                                   static_cast<uint32_t>(count), classMask};
    std::vector<uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (described.id == kChannelGroups) {
        const GroupRangeRecord ranges{described.lowGroupFirst, described.lowGroupLast, described.highGroupFirst,
                                      described.highGroupLast};
        bytes.resize(sizeof header + sizeof ranges);
        std::memcpy(bytes.data() + sizeof header, &ranges, sizeof ranges);
    }
    return bytes;
}

bool writeChannelHeader(FILE* file, const PointChannel& described, uint64_t count,
                        const ClassificationMask256& classMask) {
    const std::vector<uint8_t> bytes = channelHeaderBytes(described, count, classMask);
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// The widest value a spread write selects through a value's room of its own.
constexpr uint32_t kSpreadValueBytes = 64;

// The selected channel file through mappings of it, each thread selecting the values
// of its window straight into the file (the values cut by a window's ends through
// one value's room). False, with no file left, when the file cannot be made so.
bool writeSelectedSpread(const PointChannel& described, const ValueSelector& select, const uint32_t* order,
                         uint64_t n, const std::wstring& name, uint64_t windowBytes, int& closeFailure) {
    const std::vector<uint8_t> header = channelHeaderBytes(described, n, ClassificationMask256{});
    const uint64_t h = header.size(), width = described.width;
    // Selects the values [first, last) to `to`, a run at a time.
    const auto selectRange = [&](uint8_t* to, uint64_t first, uint64_t last) {
        for (uint64_t at = first; at < last; at += PointChannel::kSelectRun)
            select(to + (at - first) * width, order + at, std::min(PointChannel::kSelectRun, last - at));
    };
    const auto fill = [&](unsigned char* to, uint64_t at, uint64_t bytes) {
        const uint64_t end = at + bytes;
        if (at < h) std::memcpy(to, header.data() + at, size_t(std::min(h, end) - at));
        if (end <= h) return;
        // The window holds bytes [from, until) of the values; byte b lies in value b / width.
        const uint64_t from = std::max(at, h) - h, until = end - h;
        const uint64_t firstWhole = (from + width - 1) / width, lastWhole = until / width;
        uint8_t one[kSpreadValueBytes];
        if (from % width != 0) {  // the tail of a value the window before holds the head of
            const uint64_t v = from / width;
            selectRange(one, v, v + 1);
            const uint64_t skip = from - v * width, take = std::min(width - skip, until - from);
            std::memcpy(to + (h + from - at), one + skip, size_t(take));
        }
        if (lastWhole > firstWhole) selectRange(to + (h + firstWhole * width - at), firstWhole, lastWhole);
        if (until % width != 0 && lastWhole >= firstWhole && lastWhole < n) {  // the head of the last value
            selectRange(one, lastWhole, lastWhole + 1);
            std::memcpy(to + (h + lastWhole * width - at), one, size_t(until - lastWhole * width));
        }
    };
    return writeFileSpread(name.c_str(), h + n * width, windowBytes, fill, closeFailure);
}

// The job's error for a channel file that could not be written (code: the errno
// of the failure; a failure that set none is an input/output error). False, for the
// writer to return.
bool channelFileNotWritten(const std::wstring& name, int code) {
    if (code == 0) code = EIO;
    raiseError((L"Cannot write the channel file <" + name + L">: " +
                plat::wideFromUtf8(plat::writeFailureReason(code)) + L".")
                   .c_str());
    return false;
}

// Closes a channel file being written; ok says whether every write so far went
// through (errno then holds the failure). A file not written whole (a full disk)
// would be read later as the channel, cut: it goes, and the job's error says why.
bool closeWrittenChannelFile(FilePtr file, bool ok, const std::wstring& name) {
    int failure = ok ? 0 : errno;
    if (std::fclose(file.release()) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok) return true;
    plat::removeFile(name.c_str());
    return channelFileNotWritten(name, failure);
}

}  // namespace

bool writeChannelFile(PointChannel& channel, const std::wstring& path) {
    const std::wstring name = channelFileName(path, channel.id);
    FilePtr file = openBinary(name, "wb");
    if (!file) return channelFileNotWritten(name, errno);
    bool ok = writeChannelHeader(file.get(), channel, channel.count, channel.classMask);
    if (ok && channel.byteSize() != 0)
        ok = writeChunked(channel.values.get(), 1, channel.byteSize(), file.get()) == channel.byteSize();
    ok = closeWrittenChannelFile(std::move(file), ok, name);
    if (ok) channel.stored = true;
    return ok;
}

bool writeSelectedChannelFile(const PointChannel& source, const uint32_t* order, uint64_t n,
                              const std::wstring& path, const SpreadWrite& spread) {
    return writeSelectedChannelFile(
        source, [&source](uint8_t* out, const uint32_t* indices, uint64_t m) { source.selectInto(out, indices, m); },
        order, n, path, spread);
}

bool writeSelectedChannelFile(const PointChannel& described, const ValueSelector& select, const uint32_t* order,
                              uint64_t n, const std::wstring& path, const SpreadWrite& spread) {
    const std::wstring name = channelFileName(path, described.id);
    int closeFailure = 0;
    if (described.width > 0 && described.width <= kSpreadValueBytes && spreadsWrite(n * described.width, spread) &&
        writeSelectedSpread(described, select, order, n, name, spread.window, closeFailure)) {
        if (closeFailure == 0) return true;
        plat::removeFile(name.c_str());
        return channelFileNotWritten(name, closeFailure);
    }
    FilePtr file = openBinary(name, "wb");
    if (!file) return channelFileNotWritten(name, errno);
    bool ok = writeChannelHeader(file.get(), described, n, ClassificationMask256{});
    // Runs of values are selected on all processors, a batch at a time, and written
    // in order: the whole selection is never held.
    const uint64_t run = PointChannel::kSelectRun, runs = (n + run - 1) / run;
    const uint64_t batch = std::min<uint64_t>(runs, uint64_t(std::max(1, plat::processorCount())));
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(size_t(std::min(n, batch * run) * described.width));
    } catch (const std::bad_alloc&) {
        ok = false;
        errno = ENOMEM;
    }
    for (uint64_t first = 0; ok && first < runs; first += batch) {
        const uint64_t count = std::min(batch, runs - first);
        parallelFor(size_t(count), int(count), [&](size_t r) {
            const uint64_t at = (first + r) * run;
            select(buffer.data() + r * run * described.width, order + at, std::min(run, n - at));
        });
        const uint64_t values = std::min(count * run, n - first * run);
        ok = writeChunked(buffer.data(), 1, values * described.width, file.get()) == values * described.width;
    }
    return closeWrittenChannelFile(std::move(file), ok, name);
}

bool writeChannelWithLayer(PointChannel& channel, const std::wstring& path, bool layer) {
    const std::wstring target = layer ? pathStem(path) + L"Layer.oct" : path;
    if (!writeChannelFile(channel, target)) return false;
    if (channelHasLut(channel.id)) buildChannelLut(channel, target, nullptr, true);
    return true;
}

// ---- reading -----------------------------------------------------------------------

PointChannelPtr readChannelFile(FILE* file) {
    const int64_t start = plat::tell64(file);
    if (start < 0 || plat::seek64(file, 0, SEEK_END) != 0) return nullptr;
    const int64_t end = plat::tell64(file);
    if (end < start || plat::seek64(file, start, SEEK_SET) != 0) return nullptr;
    const uint64_t fileBytes = static_cast<uint64_t>(end - start);

    ChannelFileHeader header{};
    uint64_t headerBytes = sizeof(ChannelFileHeader);
    const size_t got = std::fread(&header, 1, sizeof header, file);
    if (got < sizeof(ChannelFileHeaderV1)) return nullptr;
    if (header.version < kChannelFileVersion) {
        headerBytes = sizeof(ChannelFileHeaderV1);
        if (plat::seek64(file, start + static_cast<int64_t>(headerBytes), SEEK_SET) != 0) return nullptr;
        header.classMask = ClassificationMask256::allClasses();
    } else if (got < sizeof header) {
        return nullptr;
    }
    const uint32_t id = header.channelId;
    const bool groups = id == kChannelGroups;
    const bool hasRanges = groups && header.version >= 2;
    uint64_t width = channelWidth(id);
    // A channel without values has no bytes that could bound its point count.
    if (width == 0) return nullptr;
    const uint64_t before = headerBytes + (hasRanges ? sizeof(GroupRangeRecord) : 0);
    if (before > fileBytes) return nullptr;
    const uint64_t room = fileBytes - before;
    // The com tree keeps the high quality splats in the form they are drawn: a file
    // of exactly that many bytes holds those records. (Counts are compared by
    // division, so no point count of the file can overflow a product.)
    const uint64_t drawn = drawnValueWidth(id);
    if (drawn != width && drawn != 0 && room % drawn == 0 && room / drawn == header.pointCount) width = drawn;
    if (header.pointCount > room / width) return nullptr;

    PointChannelPtr channel = PointChannel::createOfWidth(id, width, header.pointCount);
    if (!channel) return nullptr;
    channel->classMask = header.classMask;
    if (hasRanges) {
        GroupRangeRecord ranges;
        if (std::fread(&ranges, sizeof ranges, 1, file) != 1) return nullptr;
        channel->lowGroupFirst = ranges.lowFirst;
        channel->lowGroupLast = ranges.lowLast;
        channel->highGroupFirst = ranges.highFirst;
        channel->highGroupLast = ranges.highLast;
    }
    if (channel->byteSize() != 0 &&
        readChunkedParallel(channel->values.get(), 1, channel->byteSize(), file) != channel->byteSize())
        return nullptr;
    if (groups && !loadedGroupRangesAndStates(*channel)) return nullptr;
    channel->stored = true;
    return channel;
}

namespace {

// Reads the channel file at path: null without a message when it does not open, null
// with the corrupt-file message when it opens but does not read.
PointChannelPtr readChannelAt(const std::wstring& path, bool* opened) {
    FilePtr file = openBinary(path, "rb");
    if (opened != nullptr) *opened = file != nullptr;
    if (!file) return nullptr;
    PointChannelPtr channel = readChannelFile(file.get());
    if (!channel && opened != nullptr) logCorrupt(path);
    return channel;
}

uint64_t countOfClasses(const ClassificationMask256& mask, const uint64_t* counts) {
    uint64_t sum = 0;
    for (unsigned c = 0; c < 256; ++c)
        if (mask.contains(c)) sum += counts[c];
    return sum;
}

}  // namespace

PointChannelPtr loadChannelFileWithLayer(const std::wstring& path, const ClassificationMask256* mask,
                                         const uint64_t* classCounts) {
    bool opened = false;
    PointChannelPtr main = readChannelAt(path, &opened);
    if (!main) return nullptr;
    if (mask == nullptr || classCounts == nullptr || main->classMask.count == 0) return main;

    const std::wstring layerPath = pathStem(path) + L"Layer" + path.substr(pathStem(path).size());
    PointChannelPtr layer = readChannelAt(layerPath, nullptr);
    // A layer of another channel or of another point count cannot be merged point by
    // point: it is ignored like an unreadable one.
    if (!layer || layer->id != main->id || layer->count != main->count) return main;

    main->classMask.restrictTo(*mask);
    layer->classMask.restrictTo(*mask);
    const uint64_t g = countOfClasses(main->classMask, classCounts);
    const uint64_t f = countOfClasses(layer->classMask, classCounts);
    if (g == 0 && f != 0) return layer;
    if (f == 0) return main;

    const float m = static_cast<float>(static_cast<double>(g) / static_cast<double>(g + f));
    const float o = static_cast<float>(static_cast<double>(f) / static_cast<double>(g + f));
    for (uint64_t i = 0; i < main->count; ++i) {
        uint8_t* value = main->value(i);
        const uint8_t* other = layer->value(i);
        if (isEmptyChannelValue(main->id, value))
            std::memcpy(value, other, main->width);
        else if (!isEmptyChannelValue(main->id, other))
            blendChannelValues(*main, value, m, o, value, other);
    }
    return main;
}

// ---- blending ----------------------------------------------------------------------

namespace {

uint8_t blendByte(float m, float o, uint8_t a, uint8_t b) { return truncToByte(m * a + o * b); }

// Normal of azimuth/elevation bytes a[0], a[1] blended with b's, written back to out.
void blendNormalBytes(uint8_t* out, float m, float o, const uint8_t* a, const uint8_t* b) {
    float na[3], nb[3];
    normalFromAngleBytes(na, static_cast<int8_t>(a[0]), static_cast<int8_t>(a[1]));
    normalFromAngleBytes(nb, static_cast<int8_t>(b[0]), static_cast<int8_t>(b[1]));
    float v[3] = {m * na[0] + o * nb[0], m * na[1] + o * nb[1], m * na[2] + o * nb[2]};
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0)) {  // opposite normals cancel: keep the main one
        out[0] = a[0];
        out[1] = a[1];
        return;
    }
    for (float& c : v) c /= length;
    int8_t azimuth, elevation;
    angleBytesFromNormal(azimuth, elevation, v);
    out[0] = static_cast<uint8_t>(azimuth);
    out[1] = static_cast<uint8_t>(elevation);
}

// Rotations blend as their quaternions (the shorter way round), normalised and
// encoded again, so the result is always a valid rotation code.
void blendRotationBytes(uint8_t* out, float m, float o, const uint8_t* a, const uint8_t* b) {
    auto quaternionOf = [](const uint8_t* code) {
        Matrix3f rotation;
        rotationFromNormalAngles(rotation, RotationCode{static_cast<int8_t>(code[0]), static_cast<int8_t>(code[1]),
                                                        static_cast<int8_t>(code[2])});
        Quaternion q;
        matrixToQuaternion(q, rotation);
        return q;
    };
    const Quaternion qa = quaternionOf(a);
    Quaternion qb = quaternionOf(b);
    if (qa.w * qb.w + qa.x * qb.x + qa.y * qb.y + qa.z * qb.z < 0) qb = {-qb.w, -qb.x, -qb.y, -qb.z};
    const Quaternion q = {m * qa.w + o * qb.w, m * qa.x + o * qb.x, m * qa.y + o * qb.y, m * qa.z + o * qb.z};
    const float norm = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    if (!(norm > 0)) {
        std::memcpy(out, a, 3);
        return;
    }
    Matrix3f rotation;
    quaternionToMatrix(rotation, q.w, q.x, q.y, q.z);
    RotationCode code;
    encodeGaussianFromCovariance(code, rotation);
    out[0] = static_cast<uint8_t>(code.azimuth);
    out[1] = static_cast<uint8_t>(code.elevation);
    out[2] = static_cast<uint8_t>(code.angle);
}

// Points that a surfel's support byte s stands for.
double supportPoints(uint8_t s) { return s > 10 ? static_cast<double>(s) * s * s / 1000 - 1 : 0; }

void blendSurfel(uint8_t* out, float m, float o, const uint8_t* a, const uint8_t* b, float spacing) {
    const uint8_t e = static_cast<uint8_t>(std::min(
        255.0, std::trunc(10 * std::cbrt(std::trunc(m * supportPoints(a[11]) + o * supportPoints(b[11])) + 1) + 0.5)));
    // Extents: decoded with each value's own reference size, blended, encoded with the
    // reference size of the blended support (sizes measured from the codec's base).
    const float xa = decodePointSpacing(a[11], spacing), xb = decodePointSpacing(b[11], spacing);
    const float xe = decodePointSpacing(e, spacing);
    static constexpr float kBase[3] = {0.01f, 0.2f, 0.8f};
    for (int k = 0; k < 3; ++k) {
        const float sa = decodeSurfelSize(a[3 + k], k, xa) - kBase[k] * xa;
        const float sb = decodeSurfelSize(b[3 + k], k, xb) - kBase[k] * xb;
        out[3 + k] = encodeSurfelSize(m * sa + o * sb + kBase[k] * xe, k, xe);
    }
    blendNormalBytes(out + 6, m, o, a + 6, b + 6);
    for (int k = 8; k <= 10; ++k) out[k] = blendByte(m, o, a[k], b[k]);
    out[11] = e;
    blendRotationBytes(out, m, o, a, b);
}

}  // namespace

void blendChannelValues(const PointChannel& channel, uint8_t* out, float m, float o, const uint8_t* mainValue,
                        const uint8_t* layerValue) {
    uint8_t blended[kMaxChannelWidth];
    const size_t width = static_cast<size_t>(channel.width);
    std::memcpy(blended, mainValue, width);
    const uint8_t* a = mainValue;
    const uint8_t* b = layerValue;
    switch (channel.id) {
    case kChannelRgb:
        for (int k = 0; k < 3; ++k) blended[k] = blendByte(m, o, a[k], b[k]);
        break;
    case kChannelIntensity: {
        const float v = m * u16At(a) + o * u16At(b);
        putU16(blended, v >= 65535 ? 65535u : v > 0 ? static_cast<uint32_t>(v) : 0u);
        break;
    }
    case kChannelSurface:
        blendNormalBytes(blended, m, o, a, b);
        blended[2] = blendByte(m, o, a[2], b[2]);
        blended[3] = blendByte(m, o, a[3], b[3]);
        break;
    case kChannelSurfel:
        blendSurfel(blended, m, o, a, b, channel.pointSpacing > 0 ? channel.pointSpacing : 1.0f);
        break;
    case kChannelGaussianSplatHq:
        // The com tree's values are the drawn record, the compressed splat's layout.
        if (width != kDrawnSplatBytes) break;
        [[fallthrough]];
    case kChannelSurfelGaussians:
    case kChannelSurfelGaussiansNoColor:
    case kChannelGaussianSplatCompressed:
        for (int k = 10; k <= 13; ++k) blended[k] = blendByte(m, o, a[k], b[k]);
        break;
    case kChannelGaussianSplat:
        for (int k = 16; k <= 19; ++k) blended[k] = blendByte(m, o, a[k], b[k]);
        break;
    default:
        break;
    }
    std::memcpy(out, blended, width);
}

// ---- composite channels --------------------------------------------------------------

namespace {

struct Components {
    const PointChannel* c[4];
    bool classMaskMode;
    double timeOrigin;
};

uint8_t mapThrough(const PointChannel* channel, float value) {
    return channel->lut ? lutMap(*channel->lut, value) : 0;
}

void assembleValue(uint32_t id, uint8_t* out, uint64_t i, const Components& in) {
    const uint8_t* A = in.c[0] ? in.c[0]->value(i) : nullptr;
    const uint8_t* B = in.c[1] ? in.c[1]->value(i) : nullptr;
    const uint8_t* C = in.c[2] ? in.c[2]->value(i) : nullptr;
    const uint8_t* D = in.c[3] ? in.c[3]->value(i) : nullptr;
    switch (id) {
    case 9: case 42: {
        std::memcpy(out, B, 4);
        float elevation;
        std::memcpy(&elevation, A, sizeof elevation);
        const uint32_t scaled = static_cast<uint32_t>(truncToInt32(static_cast<double>(elevation * 4000.0f)));
        putU32(out + 4, id == 9 ? scaled : scaled << 8 | C[0]);
        break;
    }
    case 10: {
        // The word the renderers decode (their RGB with Surface rules share it).
        const uint64_t word = rules::rgbSurfaceWord(A, B);
        std::memcpy(out, &word, sizeof word);
        break;
    }
    case 39:
        std::memcpy(out, A, 3);
        std::memcpy(out + 3, B, 4);
        out[7] = C[0];
        break;
    case 12:
        out[0] = B[1];
        out[1] = B[0];
        out[2] = A[0];
        break;
    case 13:
        std::memcpy(out, A, 4);
        out[4] = B[1];
        out[5] = B[0];
        break;
    case 34:
        out[0] = A[0];
        out[1] = A[1];
        out[2] = B[0];
        break;
    case 35:
        out[0] = A[0];
        out[1] = B[0];
        break;
    case 36: case 38:
        std::memcpy(out, A, 4);
        out[4] = B[0];
        break;
    case 32:
        std::memcpy(out, A, 3);
        out[3] = B[0];
        break;
    case 30: case 33:
        std::memcpy(out, A, 3);
        out[3] = mapThrough(in.c[1], u16At(B));
        if (id == 33) out[4] = C[0];
        break;
    case 27:
        std::memcpy(out, B, 4);
        out[4] = out[5] = out[6] = mapThrough(in.c[0], u16At(A));
        out[7] = C[0];
        break;
    case 44: case 45:
        std::memcpy(out, B, 4);
        std::memcpy(out + 4, A, 3);
        out[7] = id == 44 ? C[0] : 0;
        break;
    case 20:
        std::memcpy(out, A, 12);
        std::memcpy(out + 12, B, 3);
        out[15] = mapThrough(in.c[2], u16At(C));
        break;
    case 46:
        std::memcpy(out, A, 6);
        std::memcpy(out + 6, C, 2);
        std::memcpy(out + 8, A + 8, 4);
        std::memcpy(out + 12, B, 3);
        break;
    case 25:
        std::memcpy(out, A, 11);
        std::memcpy(out + 11, B, 3);
        out[14] = A[14];
        out[15] = A[15];
        break;
    case 23:
        std::memcpy(out, in.classMaskMode ? A : B, 4);
        std::memcpy(out + 4, C, 6);
        std::memcpy(out + 10, D, 2);
        out[12] = in.classMaskMode ? C[8] : A[0];
        std::memcpy(out + 13, C + 9, 3);
        break;
    case 48: {
        std::memcpy(out, B, 4);
        std::memcpy(out + 4, A, 6);
        double time;
        std::memcpy(&time, C, sizeof time);
        const int64_t offset = std::isfinite(time - in.timeOrigin)
                                   ? static_cast<int64_t>(std::clamp(time - in.timeOrigin, -9.0e18, 9.0e18))
                                   : 0;
        putU16(out + 10, static_cast<uint32_t>(offset & 0xFFFF));
        out[12] = D[0];
        std::memcpy(out + 13, A + 9, 3);
        break;
    }
    default:
        break;
    }
}

// Values begin..end of the composite. Kept out of line so that the per-point
// assembly is compiled into this one loop, whichever thread runs it.
[[gnu::noinline]] void assembleRun(uint32_t id, PointChannel& result, const Components& in, uint64_t begin,
                                   uint64_t end) {
    for (uint64_t i = begin; i < end; ++i) assembleValue(id, result.value(i), i, in);
}

// The number of components of id the assembly reads (A to D).
int componentCount(uint32_t id, bool classMaskMode) {
    int n = 0;
    while (n < 4 && componentOf(id, n + 1, classMaskMode) != 0) ++n;
    return n;
}

// The component's table: the shared table file of the com tree, else one built from
// the com tree, else one built from the component's own values (no project loaded).
void attachLut(PointChannel& component) {
    if (component.lut) return;
    const ComTreeView tree = comTreeView();
    if (!tree.treePath.empty() && loadChannelLut(component, tree.treePath)) return;
    buildChannelLut(component, tree.treePath, nullptr, false);
}

}  // namespace

PointChannelPtr combineChannels(PointChannel* const components[4], uint32_t id, bool classMaskMode) {
    const int needed = componentCount(id, classMaskMode);
    if (needed == 0 || components[0] == nullptr) return nullptr;
    const uint64_t count = components[0]->count;
    for (int k = 0; k < needed; ++k) {
        const PointChannel* c = components[k];
        if (c == nullptr || c->count != count || c->width < channelWidth(componentOf(id, k + 1, classMaskMode)))
            return nullptr;
    }
    PointChannelPtr result = PointChannel::create(id, count, false);
    if (!result) return nullptr;

    Components in{{nullptr, nullptr, nullptr, nullptr}, classMaskMode, 0.0};
    for (int k = 0; k < needed; ++k) {
        PointChannel* c = components[k];
        if (channelUsesGroups(id) && c->id == kChannelGroups) {
            result->lowGroupFirst = c->lowGroupFirst;
            result->lowGroupLast = c->lowGroupLast;
            result->highGroupFirst = c->highGroupFirst;
            result->highGroupLast = c->highGroupLast;
            result->lowStateCount = c->lowStateCount;
            result->highStateCount = c->highStateCount;
            result->lowGroupStates = std::move(c->lowGroupStates);
            result->highGroupStates = std::move(c->highGroupStates);
            c->lowStateCount = c->highStateCount = 0;
        }
        if (channelHasLut(c->id)) attachLut(*c);
        if (c->id == kChannelTimestamp) in.timeOrigin = c->timeRange[0];
        in.c[k] = c;
    }

    // Five runs of count / 5 + 5 points, one thread each; a small channel is one run
    // on the calling thread, where starting the threads would cost more than the work.
    if (count < kValuesPerThread) {
        assembleRun(id, *result, in, 0, count);
        return result;
    }
    const uint64_t run = count / 5 + 5;
    std::vector<std::thread> workers;
    for (uint64_t begin = 0; begin < count; begin += run)
        workers.emplace_back(assembleRun, id, std::ref(*result), std::cref(in), begin, std::min(begin + run, count));
    for (std::thread& worker : workers) worker.join();
    return result;
}

namespace {

// Node values of a com tree brought to the tree's count: values past its last node
// cut, or empty ones added there. A channel without a value for every node is left
// as it is (and cannot be assembled with the others). False without memory.
bool fitToNodes(PointChannel& values, uint64_t nodeValues) {
    if (values.count == nodeValues || values.count + 5 <= nodeValues) return true;
    if (values.count > nodeValues) {
        values.count = nodeValues;
        return true;
    }
    ByteArray fitted = zeroedBytes(nodeValues * values.width);
    if (!fitted) return false;
    if (values.count) std::memcpy(fitted.get(), values.values.get(), values.byteSize());
    values.values = std::move(fitted);
    values.count = nodeValues;
    return true;
}

// Component k of id as the tree's files hold it: Surfels as Gaussians made from the
// surfels and colours (the derived pass) have a file of their own, read whole;
// without it they are assembled from 26 and RGB.
uint32_t storedComponent(const std::wstring& treePath, uint32_t id, int k, bool classMaskMode) {
    if (id == kChannelSurfelGaussians && plat::fileExists(channelFileName(treePath, id).c_str())) return k == 1 ? id : 0;
    return componentOf(id, k, classMaskMode);
}

}  // namespace

PointChannelPtr loadChannelFromFiles(const std::wstring& treePath, uint32_t id, bool classMaskMode,
                                     uint64_t pointCount, uint64_t nodeValues) {
    uint64_t counts[256];
    const bool merge = classMaskMode && readClassStatistics(counts, classStatisticsFileName(treePath));
    const ClassificationMask256 mask = channelEngineState().channelClassMask;

    PointChannelPtr components[4];
    int loaded = 0;
    for (int k = 1; k <= 4; ++k) {
        const uint32_t component = storedComponent(treePath, id, k, classMaskMode);
        if (component == 0) break;
        const std::wstring path = channelFileName(treePath, component);
        if (plat::fileExists(path.c_str())) {
            components[loaded] = loadChannelFileWithLayer(path, merge ? &mask : nullptr, merge ? counts : nullptr);
            if (components[loaded] && nodeValues && !fitToNodes(*components[loaded], nodeValues)) return nullptr;
        } else if (channelHasDefault(component)) {
            components[loaded] = PointChannel::create(component, pointCount, true);
        }
        if (!components[loaded]) return nullptr;
        if (component == kChannelTimestamp) projectTimeRange(components[loaded]->timeRange);
        ++loaded;
    }
    if (loaded == 0) return nullptr;
    if (loaded == 1) return std::move(components[0]);
    PointChannel* raw[4] = {components[0].get(), components[1].get(), components[2].get(), components[3].get()};
    PointChannelPtr result = combineChannels(raw, id, classMaskMode);
    if (!result) logCorrupt(channelFileName(treePath, id));
    return result;
}

// ---- look-up tables ------------------------------------------------------------------

HistogramTreeSource channelValueSource(const PointChannel& channel) {
    HistogramTreeSource source;
    const uint64_t count = channel.count;
    source.forEachUnit = [count](const std::function<void(uint64_t)>& visit) {
        for (uint64_t i = 0; i < count; ++i) visit(i);
    };
    // The values are cut into one run per thread, so every thread gets its share.
    source.forEachLeafInParallel = [count](unsigned threads, const HistogramTreeSource::LeafVisit& visit) {
        const uint64_t worthwhile = std::max<uint64_t>(count / kValuesPerThread, 1);
        const uint32_t runs = uint32_t(std::min<uint64_t>(std::max(threads, 1u), worthwhile));
        runListsInParallel(runs, threads, [count, runs, &visit](unsigned thread, uint32_t run) {
            const uint64_t end = count * (run + 1) / runs;
            for (uint64_t i = count * run / runs; i < end; ++i) visit(thread, i);
        });
    };
    return source;
}

bool buildChannelLut(PointChannel& channel, const std::wstring& path, const HistogramTreeSource* tree, bool save) {
    if (!channelHasLut(channel.id)) return false;
    std::shared_ptr<const HistogramTreeSource> comTree;
    HistogramTreeSource own;
    if (tree == nullptr) {
        comTree = comTreeView().treeSource;
        if (comTree) {
            tree = comTree.get();
        } else {
            // The com tree's own channel: one value per node unit, every unit counted
            // (the range pass reads all but the last, as over a tree).
            own = channelValueSource(channel);
            tree = &own;
        }
    }
    ChannelHistogram histogram;
    histogram.init(kLutHistogramBins, 0, 0);
    switch (channel.id) {
    case 10: case 16: case 38: case 39: case 42:
        buildByteHistogram(histogram, *tree, channel);
        break;
    case 14:
        buildTimeHistogram(histogram, *tree, channel);
        break;
    default:
        buildU16Histogram(histogram, *tree, channel);
        break;
    }
    auto lut = std::make_unique<ChannelLut>();
    lutFromHistogram(histogram, *lut);
    channel.lut = std::move(lut);
    if (save) return writeLutFile(*channel.lut, channelFileName(path, channel.id, L"_LUT"));
    return true;
}

bool loadChannelLut(PointChannel& channel, const std::wstring& path) {
    uint32_t shared;
    switch (channel.id) {
    case 5: case 12: case 13: case 17: case 27: case 30: case 33: case 34:
        shared = kChannelIntensity;
        break;
    case 10: case 16: case 38: case 39: case 42:
        shared = kChannelSurface;
        break;
    default:
        return false;
    }
    auto lut = std::make_unique<ChannelLut>();
    if (!readLutFile(*lut, channelFileName(path, shared, L"_LUT"))) return false;
    channel.lut = std::move(lut);
    return true;
}

bool writeLutFile(const ChannelLut& lut, const std::wstring& filePath) {
    plat::TextWriter out;
    if (!out.open(filePath.c_str(), plat::TextEncoding::Utf16le)) return false;
    out.printf(L"%.6lf %.6lf\n", static_cast<double>(lut.minimum), static_cast<double>(lut.scale));
    for (int k = 0; k < 256; ++k) {
        out.printf(L" %3d", lut.map[k]);
        if (k % 16 == 15) out.write(L"\n");
    }
    return out.close();
}

namespace {

// The text of a "r, ccs=UNICODE" table file. Tables and statistics are a few
// kilobytes; what lies past 64 K characters is not read.
bool readWholeText(const std::wstring& filePath, std::wstring& text) {
    constexpr size_t kMaxTableChars = 65536;
    plat::TextReader in;
    if (!in.open(filePath.c_str())) return false;
    for (wint_t c; text.size() < kMaxTableChars && (c = in.getChar()) != WEOF;) text.push_back(static_cast<wchar_t>(c));
    return true;
}

}  // namespace

bool readLutFile(ChannelLut& lut, const std::wstring& filePath) {
    std::wstring text;
    if (!readWholeText(filePath, text)) return false;
    const wchar_t* p = text.c_str();
    wchar_t* end;
    const double minimum = std::wcstod(p, &end);
    if (end == p) return false;
    p = end;
    const double scale = std::wcstod(p, &end);
    if (end == p) return false;
    p = end;
    for (int k = 0; k < 256; ++k) {
        const long v = std::wcstol(p, &end, 10);
        if (end == p) return false;
        p = end;
        lut.map[k] = static_cast<uint8_t>(v & 0xFF);
    }
    lut.minimum = static_cast<float>(minimum);
    lut.scale = static_cast<float>(scale);
    return true;
}

bool writeClassStatistics(const uint64_t counts[256], const std::wstring& filePath) {
    plat::TextWriter out;
    if (!out.open(filePath.c_str(), plat::TextEncoding::Utf16le)) return false;
    for (int c = 0; c < 256; ++c) {
        out.printf(L" %lld", static_cast<long long>(counts[c]));
        if (c % 16 == 15) out.write(L"\n");
    }
    return out.close();
}

bool readClassStatistics(uint64_t counts[256], const std::wstring& filePath) {
    std::wstring text;
    if (!readWholeText(filePath, text)) return false;
    const wchar_t* p = text.c_str();
    uint64_t read[256];
    for (uint64_t& count : read) {
        wchar_t* end;
        const long long v = std::wcstoll(p, &end, 10);
        if (end == p || v < 0) return false;
        p = end;
        count = static_cast<uint64_t>(v);
    }
    std::memcpy(counts, read, sizeof read);
    return true;
}

bool writeColourStatistics(const ColourBytesSeen& seen, const std::wstring& filePath) {
    const std::string text = std::string(seen.notZero ? "1" : "0") + (seen.notFull ? " 1" : " 0") + "\r\n";
    return plat::replaceFileBytes(filePath.c_str(), text);
}

bool readColourStatistics(ColourBytesSeen& seen, const std::wstring& filePath) {
    std::wstring text;
    if (!readWholeText(filePath, text)) return false;
    const wchar_t* p = text.c_str();
    long flags[2];
    for (long& flag : flags) {
        wchar_t* end;
        flag = std::wcstol(p, &end, 10);
        if (end == p || (flag != 0 && flag != 1)) return false;
        p = end;
    }
    seen = ColourBytesSeen{flags[0] == 1, flags[1] == 1};
    return true;
}

// ---- availability ----------------------------------------------------------------------

bool channelAvailable(const std::wstring& treePath, uint32_t id, bool classMaskMode) {
    if (id > kLastFileChannel) return false;
    for (int k = 1; k <= 3; ++k) {
        const uint32_t component = storedComponent(treePath, id, k, classMaskMode);
        if (component == 0) break;
        if (!openBinary(channelFileName(treePath, component), "rb")) return false;
    }
    return true;
}

uint64_t availableChannels(const std::wstring& comTreePath, bool blockStreamerExists) {
    if (!blockStreamerExists || comTreePath.empty()) return 0;
    uint64_t bits = 0;
    for (uint32_t i = 1; i <= kLastFileChannel; ++i) {
        const bool classMaskMode = i == 7 || i == 12 || i == 23 || i == 35;
        if (channelAvailable(comTreePath, i, classMaskMode)) bits |= uint64_t{1} << i;
    }
    return bits;
}

}  // namespace kxr
