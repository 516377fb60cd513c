#include "engine/store/las_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/base/progress.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {
namespace {

// Bytes of records a chunked read takes at a time: small enough to stay in the
// core's cache while every field is decoded from them.
constexpr uint64_t kChunkTarget = 256 << 10;

// Runs of one part read side by side (unless the caller sets how many): the
// kernel's copy out of the file cache is slower than a memcpy, and a few copies at
// once hide it. A run has at least kMinRunChunks chunks, so small parts are read
// by the calling thread alone.
constexpr unsigned kMaxRuns = 4;
constexpr uint64_t kMinRunChunks = 16;

// A LAS file's colour width. Its 16-bit fields hold either 8-bit values (0 to 255)
// or 16-bit ones, and the header does not say which. Every point is looked at (in
// the pass that measures the points' extent): a file in which the points with a
// component above 256 are no more than a few strays holds 8-bit colours, its
// strays drawn full; beyond that it holds 16-bit colours, however dark most of its
// points are (a dark scan with a lit facade, or with a few hundred white points in
// a hundred thousand). A few is kStrayPoints in a file of any size, or one point in
// kStrayShare of a large one, and always fewer than half of the points (a file
// mostly above 256 is 16-bit however small): a handful of stray values is a handful
// at any size and no 16-bit file, where the bright part of a 16-bit file is a real
// share of its points. A writer that scales its 8-bit colours by 256 writes full as
// 256, however many points are white: 256 is full in an 8-bit file (kEightBitFull)
// and no sign of 16-bit colours, which are dark there. A file whose points above
// 256 are fewer than half of them could be read either way: the user is told which
// width was taken.
constexpr uint16_t kEightBitFull = 256;
constexpr uint64_t kStrayPoints = 16;
constexpr uint64_t kStrayShare = 1000;

// The running values of one run of the pass over the records (scanRecords).
struct RecordRun {
    int32_t low[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, high[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    uint64_t wideColours = 0;
};

// Takes n records of step bytes into run: the box of their raw x, y and z (the
// first 12 bytes of every format), and with Colours the records whose colour at
// rgbOffset has a component above 256. The running values stay in registers.
template <bool Colours>
void takeRecords(const uint8_t* record, uint64_t n, uint64_t step, int rgbOffset, RecordRun& run) {
    int32_t lowX = run.low[0], lowY = run.low[1], lowZ = run.low[2];
    int32_t highX = run.high[0], highY = run.high[1], highZ = run.high[2];
    uint64_t wide = run.wideColours;
    for (const uint8_t* const end = record + n * step; record != end; record += step) {
        int32_t xyz[3];
        memcpy(xyz, record, sizeof xyz);
        lowX = std::min(lowX, xyz[0]), highX = std::max(highX, xyz[0]);
        lowY = std::min(lowY, xyz[1]), highY = std::max(highY, xyz[1]);
        lowZ = std::min(lowZ, xyz[2]), highZ = std::max(highZ, xyz[2]);
        if constexpr (Colours) {
            uint16_t rgb[3];
            memcpy(rgb, record + rgbOffset, sizeof rgb);
            wide += (rgb[0] > kEightBitFull) | (rgb[1] > kEightBitFull) | (rgb[2] > kEightBitFull);
        }
    }
    run.low[0] = lowX, run.low[1] = lowY, run.low[2] = lowZ;
    run.high[0] = highX, run.high[1] = highY, run.high[2] = highZ;
    run.wideColours = wide;
}

// Whether header bounds describe no points at all: left zero by the writer, or
// not a box.
bool boundsHoldNothing(const PointCloudSummary& s) {
    const double bounds[6] = {s.minX, s.maxX, s.minY, s.maxY, s.minZ, s.maxZ};
    bool allZero = true;
    for (const double b : bounds) {
        if (!std::isfinite(b)) return true;
        allZero &= b == 0.0;
    }
    return allZero || s.minX > s.maxX || s.minY > s.maxY || s.minZ > s.maxZ;
}

template <typename T>
inline T fieldAt(const uint8_t* record, int offset) {
    T value;
    memcpy(&value, record + offset, sizeof value);
    return value;
}

// Copies the field of Width bytes at offset of n records step bytes apart into
// out, value after value; zeros when the format lacks the field (offset -1).
template <size_t Width>
void copyRecordField(const uint8_t* record, uint64_t n, uint64_t step, int offset, uint8_t* out) {
    if (offset < 0) {
        memset(out, 0, n * Width);
        return;
    }
    record += offset;
    for (uint64_t i = 0; i < n; ++i, record += step, out += Width) memcpy(out, record, Width);
}

// Writes a header field into header bytes that hold it (a shorter header lacks it).
template <typename T>
void putHeaderField(std::string& head, size_t offset, T value) {
    if (offset + sizeof value <= head.size()) memcpy(head.data() + offset, &value, sizeof value);
}

// The grid's room around the points (storeGridFor): the points take at most this
// share of the grid's range in plan and in height (225 units of points on a grid
// of 5e-6, a fiftieth of the range, left the plug-in's snap to a point without a
// hit; at 2e-5 it hits), and the scale from which on a file's own grid always
// leaves room enough (0.1 mm: 214 km either way).
constexpr double kGridRoomPlan = 200;
constexpr double kGridRoomHeight = 32;
constexpr double kWideGridScale = 1e-4;
// The coarsest grid several files are put on for room's sake when it is coarser
// than each of their own scales: beyond it their positions would be lost to the
// room alone, and the first file's grid is kept as it always was (a file outside
// it is refused, not rounded to metres).
constexpr double kCoarsestSharedScale = 0.01;
// No grid places a coordinate this far out (a damaged offset of 1e300): beyond
// it a double no longer tells a metre from the next.
constexpr double kFarthestCoordinate = 9007199254740992.0;  // 2^53

}  // namespace

StoreGridChoice storeGridFor(const PointCloudSummary& file) { return storeGridFor(std::vector<PointCloudSummary>{file}); }

StoreGridChoice storeGridFor(const std::vector<PointCloudSummary>& files) {
    StoreGridChoice choice;
    if (files.empty()) return choice;
    const PointCloudSummary& first = files[0];
    const double offsets[3] = {first.offsetX, first.offsetY, first.offsetZ};
    // Every file's scales, and the box of all their points.
    std::vector<double> scales;
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const PointCloudSummary& f : files) {
        scales.insert(scales.end(), {f.scaleX, f.scaleY, f.scaleZ});
        const double from[3] = {f.minX, f.minY, f.minZ}, to[3] = {f.maxX, f.maxY, f.maxZ};
        for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], from[a]), high[a] = std::max(high[a], to[a]);
    }
    // Grid units either side of the middle the points may take on each axis: a
    // share of the signed 32-bit range for x and y, of the root cell's half for z,
    // so that the grid also holds what views work out around the points in grid
    // units (cameras, pick rays, clip planes).
    const double reach[3] = {2147483647.0 / kGridRoomPlan, 2147483647.0 / kGridRoomPlan,
                             double(kGridEndZ - 1) / kGridRoomHeight};
    // Whether the points lie within reach of the given offsets at the given scale.
    const auto within = [&](const double at[3], double scale) {
        bool in = true;
        for (int a = 0; a < 3; ++a)
            in &= std::fabs(low[a] - at[a]) / scale <= reach[a] && std::fabs(high[a] - at[a]) / scale <= reach[a];
        return in;
    };
    const double shared = scales[0];
    const bool uniform = shared > 0 && std::all_of(scales.begin(), scales.end(), [&](double s) { return s == shared; });
    if (uniform) {
        // The first file's integers are the grid when the heights lie in the root
        // cell and every other file's x and y fit the grid's range with its offsets
        // (a grid of 0.1 mm or coarser reaches far enough around any points that fit).
        const double lowZ = (low[2] - offsets[2]) / shared, highZ = (high[2] - offsets[2]) / shared;
        bool fits = lowZ >= double(kGridMinZ) && highZ < double(kGridEndZ);
        for (const PointCloudSummary& f : files) {
            if (f.offsetX == offsets[0] && f.offsetY == offsets[1]) continue;  // its own integers
            const double from[2] = {f.minX, f.minY}, to[2] = {f.maxX, f.maxY};
            for (int a = 0; a < 2; ++a)
                fits &= std::fabs(from[a] - offsets[a]) / shared < 2147483647.0 &&
                        std::fabs(to[a] - offsets[a]) / shared < 2147483647.0;
        }
        if ((fits && shared >= kWideGridScale) || within(offsets, shared)) {
            choice.keepsFileFrame = true;
            choice.scale = shared;
            std::copy(offsets, offsets + 3, choice.offset);
            return choice;
        }
    }
    // The finest of the file's scales when the points' extent allows it, else the
    // finest the grid's range allows (1, 2 or 5 times a power of ten, or a file
    // scale when that is finer).
    double finest = HUGE_VAL, needed = 0;
    int widest = 0;
    for (const double s : scales) finest = std::min(finest, std::fabs(s));
    for (int a = 0; a < 3; ++a) {
        const double need = 0.5 * (high[a] - low[a]) / reach[a];
        if (need > needed) needed = need, widest = a;
    }
    choice.scale = finest;
    const double coarsest = std::fabs(*std::max_element(scales.begin(), scales.end(),
                                                        [](double a, double b) { return std::fabs(a) < std::fabs(b); }));
    if (files.size() > 1 && needed > std::max(kCoarsestSharedScale, coarsest)) {
        // The first file's frame at its coarsest scale, no finer than 0.1 mm.
        const double first3[3] = {first.scaleX, first.scaleY, first.scaleZ};
        double own = 0;
        for (const double f : first3) own = std::max(own, std::fabs(f));
        choice.scale = std::max(own, kWideGridScale);
        std::copy(offsets, offsets + 3, choice.offset);
        char reason[240];
        snprintf(reason, sizeof reason,
                 "they span %g on %c, too wide for a store's grid of %g or of their own scales: the first file's grid "
                 "of %g is kept",
                 high[widest] - low[widest], "xyz"[widest], kCoarsestSharedScale, choice.scale);
        choice.reason = reason;
        return choice;
    }
    if (finest < needed) {
        const double decade = std::pow(10.0, std::floor(std::log10(needed)));
        double nice = 10 * decade;
        for (const double step : {1.0, 2.0, 5.0})
            if (step * decade >= needed) {
                nice = step * decade;
                break;
            }
        for (const double s : scales)
            if (std::fabs(s) >= needed) nice = std::min(nice, std::fabs(s));
        // Never coarser than 0.1 mm where the points fit the whole grid at it: a
        // file of 0.1 mm keeps its own grid over such an extent, so the views have
        // room enough there.
        const double wide = std::max(finest, kWideGridScale);
        const double whole[3] = {2147483647.0, 2147483647.0, double(kGridEndZ - 1)};
        bool wideFits = wide < nice;
        for (int a = 0; a < 3; ++a) wideFits &= 0.5 * (high[a] - low[a]) / wide < 0.5 * whole[a];
        choice.scale = wideFits ? wide : nice;
    }
    if (choice.scale > finest) {
        char reason[200];
        snprintf(reason, sizeof reason,
                 "they span %g on %c, too wide for the store's grid at their finest scale %g: it holds them at scale %g",
                 high[widest] - low[widest], "xyz"[widest], finest, choice.scale);
        choice.reason = reason;
    }
    // The file's offsets when the points lie well inside the grid with them (the
    // same points in a file of one fine scale get the same grid), else the middle
    // of the points, on the file's own grid of the finest axis, so that an axis of
    // that scale keeps its positions exactly.
    if (within(offsets, choice.scale)) {
        std::copy(offsets, offsets + 3, choice.offset);
        return choice;
    }
    for (int a = 0; a < 3; ++a) {
        const double middle = 0.5 * (low[a] + high[a]);
        const double steps = std::round((middle - offsets[a]) / choice.scale);
        choice.offset[a] = std::fabs(steps) < 1e15 ? offsets[a] + steps * choice.scale : middle;
    }
    return choice;
}

LasReader::~LasReader() { close(true); }

void LasReader::forgetFile(const wchar_t* path) {
    path_ = path ? path : L"";
    factsKnown_ = false;
    colourSettled_ = false;
    eightBitColours_ = false;
}

bool LasReader::readHeader(const wchar_t* path) {
    const int64_t fileSize = plat::fileSize(path);
    header_ = LasHeader{};
    const size_t got = fread(&header_, 1, sizeof header_, file_);
    if (got < kLasHeaderSize12 || memcmp(header_.signature, "LASF", 4) != 0)
        return fail(L"Not a LAS file: %ls\n", path);
    if (header_.versionMajor != 1)
        return fail(L"Unsupported LAS version %d.%d: %ls\n", header_.versionMajor, header_.versionMinor, path);

    // Versions before 1.4 keep the point count in the legacy field and end their
    // header where 1.4 adds fields: those read as zero.
    size_t headerMinimum = sizeof(LasHeader);
    if (header_.versionMinor < 4) {
        headerMinimum = header_.versionMinor == 3 ? kLasHeaderSize13 : kLasHeaderSize12;
        uint8_t* base = reinterpret_cast<uint8_t*>(&header_);
        memset(base + headerMinimum, 0, sizeof(LasHeader) - headerMinimum);
        header_.pointCount = header_.legacyPointCount;
    } else if (header_.pointCount == 0) {
        header_.pointCount = header_.legacyPointCount;
    }
    if (got < headerMinimum || header_.headerSize < headerMinimum)
        return fail(L"LAS header of %ls is too short (%d bytes)\n", path, int(header_.headerSize));

    const int format = header_.pointFormat;
    if (format & 0xC0) return fail(L"Compressed LAS point records are not supported: %ls\n", path);
    layout_ = lasFormatLayout(format);
    if (format > kLasLastFormat) return fail(L"Unsupported LAS point format %d: %ls\n", format, path);
    if (header_.recordLength < layout_.length)
        return fail(L"LAS record length %d is shorter than point format %d needs (%d): %ls\n", int(header_.recordLength),
                    format, int(layout_.length), path);
    recordLength_ = header_.recordLength;

    if (header_.pointDataOffset < header_.headerSize || int64_t(header_.pointDataOffset) > fileSize)
        return fail(L"LAS point data offset %u lies outside %ls\n", header_.pointDataOffset, path);
    const uint64_t room = uint64_t(fileSize) - header_.pointDataOffset;
    if (header_.pointCount > room / recordLength_)
        return fail(L"LAS file %ls holds fewer than its %llu points\n", path, (unsigned long long)header_.pointCount);
    return true;
}

bool LasReader::takeSummary(const wchar_t* path) {
    summary.count = pointCount;
    for (int a = 0; a < 3; ++a) (&summary.scaleX)[a] = header_.scale[a];
    for (int a = 0; a < 3; ++a) (&summary.offsetX)[a] = header_.offset[a];
    summary.maxX = header_.maxX, summary.minX = header_.minX;
    summary.maxY = header_.maxY, summary.minY = header_.minY;
    summary.maxZ = header_.maxZ, summary.minZ = header_.minZ;
    // The file's own frame places every point, whichever frame the store takes.
    for (int a = 0; a < 3; ++a) {
        const char axis = "xyz"[a];
        if (!std::isfinite(header_.scale[a]) || header_.scale[a] == 0.0)
            return fail(L"LAS %c scale %g is not usable: %ls\n", axis, header_.scale[a], path);
        if (!(std::fabs(header_.offset[a]) < kFarthestCoordinate))  // not a number, or no grid places it
            return fail(L"LAS %c offset %g is not usable: %ls\n", axis, header_.offset[a], path);
    }
    return true;
}

bool LasReader::boundsFromPoints(const wchar_t* path, PointCloudSummary& frame) {
    const bool headerGivesNone = boundsHoldNothing(frame);
    double minimum[3], maximum[3];
    bool measured = false;
    if (!scanBounds(path, minimum, maximum, measured))
        return error_.empty() ? fail(L"LAS points of %ls cannot be read\n", path) : false;
    if (measured && headerGivesNone)
        plat::logWprintf(L"LAS header of %ls gives no bounds; they are read from its points\n", path);
    // Header bounds that differ from the points' (by more than a unit of the
    // file's grid, as writers round) are only logged: the points are where they are.
    const double header[6] = {frame.minX, frame.minY, frame.minZ, frame.maxX, frame.maxY, frame.maxZ};
    bool agrees = true;
    for (int a = 0; a < 3; ++a) {
        const double slack = std::fabs(header_.scale[a]);
        agrees &= std::fabs(header[a] - minimum[a]) <= slack && std::fabs(header[3 + a] - maximum[a]) <= slack;
    }
    if (measured && !headerGivesNone && !agrees)
        plat::logWprintf(L"LAS header bounds of %ls (%g %g %g to %g %g %g) are not its points' (%g %g %g to %g %g %g): "
                         L"the points' are taken\n",
                         path, header[0], header[1], header[2], header[3], header[4], header[5], minimum[0], minimum[1],
                         minimum[2], maximum[0], maximum[1], maximum[2]);
    frame.minX = minimum[0], frame.minY = minimum[1], frame.minZ = minimum[2];
    frame.maxX = maximum[0], frame.maxY = maximum[1], frame.maxZ = maximum[2];
    return true;
}

bool LasReader::coordinatesPlaceable(const wchar_t* path, const PointCloudSummary& file) {
    const double low[3] = {file.minX, file.minY, file.minZ}, high[3] = {file.maxX, file.maxY, file.maxZ};
    for (int a = 0; a < 3 && pointCount; ++a)
        for (const double v : {low[a], high[a]})
            if (!(std::fabs(v) < kFarthestCoordinate))
                return fail(L"LAS %c coordinate %g is not usable: %ls\n", "xyz"[a], v, path);
    return true;
}

// Tells the user (and the log) that a file's points are stored coarser than its
// finest scale, and why; nothing when they are not.
static void noticeCoarserGrid(const wchar_t* path, const PointCloudSummary& file, double gridScale,
                                  const std::string& why) {
    const double own = std::min({std::fabs(file.scaleX), std::fabs(file.scaleY), std::fabs(file.scaleZ)});
    if (!(gridScale > own)) return;
    plat::logWprintf(L"LAS points of %ls: %s\n", path, why.c_str());
    wchar_t text[1024];
    if (std::swprintf(text, 1024, L"The points of %ls are stored at scale %g, coarser than their own %g: %s.", path,
                      gridScale, own, why.c_str()) < 0)
        std::swprintf(text, 1024, L"The points of a LAS file are stored at scale %g, coarser than their own %g.",
                      gridScale, own);
    raiseNotice(text);
}

bool LasReader::setFrame(const wchar_t* path) {
    if (!takeSummary(path)) return false;
    if (!lasAdoptFlag()) {
        frame_ = headerSummary();
        return true;
    }
    // The store's grid is chosen from where the points lie, read from the records:
    // a header's bounds are what its writer said, and damaged ones rounded every
    // point to a grid made for a box they never filled.
    if (pointCount && !boundsFromPoints(path, summary)) return false;
    if (!coordinatesPlaceable(path, summary)) return false;
    PointCloudSummary frame = summary;
    frame.count = 0;
    const StoreGridChoice grid = storeGridFor(frame);
    if (!grid.keepsFileFrame) {
        frame.scaleX = frame.scaleY = frame.scaleZ = grid.scale;
        for (int a = 0; a < 3; ++a) (&frame.offsetX)[a] = grid.offset[a];
        plat::logPrintf("Setting offsets to %lf %lf %lf\n", frame.offsetX, frame.offsetY, frame.offsetZ);
        noticeCoarserGrid(path, summary, grid.scale, grid.reason);
    }
    publishFrame(frame);
    return true;
}

bool LasReader::readExtent(const wchar_t* path, PointCloudSummary& extent) {
    close(true);
    error_.clear();
    chunks_.clear();
    forgetFile(path);
    file_ = plat::openFile(path, "rb");
    if (!file_) return fail(L"Cannot open %ls\n", path);
    bool read = readHeader(path);
    if (read) {
        pointCount = header_.pointCount;
        read = takeSummary(path);
    }
    if (read && pointCount) read = boundsFromPoints(path, summary);
    read = read && coordinatesPlaceable(path, summary);
    extent = summary;
    close(true);
    return read;
}

bool lasStoreFrame(const std::vector<std::wstring>& paths, PointCloudSummary& frame,
                   std::vector<LasMeasurement>* measurements) {
    std::vector<PointCloudSummary> files;
    std::vector<std::wstring> named;
    for (const std::wstring& path : paths) {
        if (std::find(named.begin(), named.end(), path) != named.end()) continue;
        LasReader reader;
        PointCloudSummary extent{};
        // A file without points places none; one that cannot be read says why
        // when its block is opened.
        if (!reader.readExtent(path.c_str(), extent) || extent.count == 0) continue;
        if (measurements && !reader.measurement().path.empty()) measurements->push_back(reader.measurement());
        files.push_back(extent);
        named.push_back(path);
    }
    if (files.empty()) return false;
    const StoreGridChoice grid = storeGridFor(files);
    frame = files[0];
    frame.count = 0;
    for (const PointCloudSummary& f : files) {
        frame.minX = std::min(frame.minX, f.minX), frame.maxX = std::max(frame.maxX, f.maxX);
        frame.minY = std::min(frame.minY, f.minY), frame.maxY = std::max(frame.maxY, f.maxY);
        frame.minZ = std::min(frame.minZ, f.minZ), frame.maxZ = std::max(frame.maxZ, f.maxZ);
    }
    frame.scaleX = frame.scaleY = frame.scaleZ = grid.scale;
    for (int a = 0; a < 3; ++a) (&frame.offsetX)[a] = grid.offset[a];
    plat::logPrintf("The store grid of %zu LAS files: scale %g, offsets %lf %lf %lf\n", files.size(), grid.scale,
                    frame.offsetX, frame.offsetY, frame.offsetZ);
    for (size_t i = 0; i < files.size(); ++i)
        noticeCoarserGrid(named[i].c_str(), files[i], grid.scale,
                          grid.reason.empty() ? "the project's files share one grid" : grid.reason);
    return true;
}

bool LasReader::scanBounds(const wchar_t* path, double minimum[3], double maximum[3], bool& measured) {
    if (!scanRecords(path, measured)) return false;
    for (int a = 0; a < 3; ++a) {
        const double s = header_.scale[a], o = header_.offset[a];
        const double from = facts_.low[a] * s + o, to = facts_.high[a] * s + o;
        minimum[a] = std::fmin(from, to);
        maximum[a] = std::fmax(from, to);
    }
    return true;
}

bool LasReader::scanRecords(const wchar_t* path, bool& measured) {
    measured = false;
    if (factsKnown_) return true;
    // A reader opened again on the file it measured last (to split it into other
    // parts) takes what it found then, while the file's size and time are those it
    // had: a file rewritten under its name is measured again.
    plat::FileStamp stamp;
    const bool stamped = plat::fileStampOf(path, &stamp);
    if (stamped && scanned_.path == path && scanned_.stamp == stamp) {
        facts_ = scanned_.facts;
        factsKnown_ = true;
        return true;
    }
    measured = true;
    // Runs of whole chunks side by side, as readPartInto reads a part, each into a
    // buffer of its own (a part may be decoded meanwhile); read aside of the digest,
    // as the parts' reads read these records again.
    const uint64_t each = chunkRecords();
    const uint64_t chunks = (pointCount + each - 1) / each;
    const uint64_t most = std::min<uint64_t>(partReadThreads_ ? partReadThreads_ : kMaxRuns,
                                             uint64_t(std::max(1, plat::processorCount())));
    const size_t runCount = size_t(std::clamp<uint64_t>(chunks / kMinRunChunks, 1, most));
    std::vector<RecordRun> runs(runCount);
    std::vector<uint8_t> read(runCount, 1);  // bytes: each run's thread writes its own
    const uint64_t perRun = (chunks + runCount - 1) / runCount * each;
    const uint64_t step = recordLength_;
    const int rgbOffset = layout_.rgbOffset;
    const uint64_t dataOffset = header_.pointDataOffset;
    const auto scan = [&](size_t r) {
        std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[each * step]);
        if (!chunk) return void(read[r] = 0);
        RecordRun run;
        const uint64_t end = std::min(pointCount, (r + 1) * perRun);
        for (uint64_t done = std::min(pointCount, r * perRun); done < end;) {
            const uint64_t want = std::min(each, end - done);
            if (plat::readAt(file_, chunk.get(), want * step, dataOffset + done * step) != want * step)
                return void(read[r] = 0);
            if (rgbOffset >= 0) takeRecords<true>(chunk.get(), want, step, rgbOffset, run);
            else takeRecords<false>(chunk.get(), want, step, rgbOffset, run);
            done += want;
        }
        runs[r] = run;
    };
    std::vector<std::thread> helpers;
    for (size_t r = 1; r < runCount; ++r) {
        try {
            helpers.emplace_back(scan, r);
        } catch (const std::system_error&) {
            scan(r);  // no thread to be had: scan it here
        }
    }
    scan(0);
    for (std::thread& helper : helpers) helper.join();
    LasRecordFacts all;
    for (size_t r = 0; r < runCount; ++r) {
        if (!read[r]) return false;
        for (int a = 0; a < 3; ++a)
            all.low[a] = std::min(all.low[a], runs[r].low[a]), all.high[a] = std::max(all.high[a], runs[r].high[a]);
        all.wideColours += runs[r].wideColours;
    }
    facts_ = all;
    factsKnown_ = true;
    scanned_.path = stamped ? path : L"";
    scanned_.stamp = stamp;
    scanned_.facts = all;
    // Colours that could be read at either width: the user is told which was taken
    // (unless the host chose the width).
    const uint64_t wide = all.wideColours;
    if (rgbOffset >= 0 && lasColourWidth() == 0 && wide > 0 && wide < pointCount - wide) {
        const bool eightBit = lasColoursAreEightBit(pointCount, wide);
        wchar_t text[1024];
        if (std::swprintf(text, 1024,
                          eightBit ? L"The colours of %ls are read as 8-bit colours (points with a component above "
                                     L"256: %llu of %llu), those components full."
                                   : L"The colours of %ls are read as 16-bit colours (points with a component above "
                                     L"256: %llu of %llu), the others dark.",
                          path, (unsigned long long)wide, (unsigned long long)pointCount) < 0)
            std::swprintf(text, 1024, L"The colours of a LAS file are read as %d-bit colours.", eightBit ? 8 : 16);
        raiseNotice(text);
    }
    return true;
}

bool lasColoursAreEightBit(uint64_t points, uint64_t wide) {
    if (wide == 0) return true;
    const uint64_t few = std::max(kStrayPoints, points / kStrayShare);
    return wide <= few && wide < points - wide;
}

bool LasReader::settleColourWidth() {
    if (colourSettled_.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(colourMutex_);
    if (colourSettled_.load(std::memory_order_relaxed)) return true;
    const int chosen = lasColourWidth();
    if (chosen) {
        eightBitColours_ = chosen <= 8;
    } else if (layout_.rgbOffset >= 0 && pointCount) {
        bool measured = false;
        if (!scanRecords(path_.c_str(), measured))
            return error_.empty() ? fail(L"LAS colours of %ls cannot be read\n", path_.c_str()) : false;
        eightBitColours_ = lasColoursAreEightBit(pointCount, facts_.wideColours);
    }
    colourSettled_.store(true, std::memory_order_release);
    return true;
}

uint64_t LasReader::chunkRecords() const { return std::max<uint64_t>(1, kChunkTarget / recordLength_); }

bool LasReader::reserveChunks(size_t count) {
    while (chunks_.size() < count) {
        chunks_.emplace_back(new (std::nothrow) uint8_t[chunkRecords() * recordLength_]);
        if (!chunks_.back()) {
            chunks_.pop_back();
            return fail(L"Out of memory for %llu LAS records\n", (unsigned long long)chunkRecords());
        }
    }
    return true;
}

uint64_t LasReader::readRecordsAt(uint8_t* buffer, uint64_t first, uint64_t count) const {
    const uint64_t offset = header_.pointDataOffset + first * recordLength_;
    const size_t got = plat::readAt(file_, buffer, count * recordLength_, offset);
    noteRead(offset, buffer, got);
    return got / recordLength_;
}

bool LasReader::open(const wchar_t* path, uint32_t partCount) {
    close(true);
    error_.clear();
    chunks_.clear();  // sized for the records of the file read before
    forgetFile(path);
    if (partCount == 0) return fail(L"A reader needs at least one part\n");
    file_ = plat::openFile(path, "rb");
    if (!file_) return fail(L"Cannot open %ls\n", path);
    if (!readHeader(path)) {
        close(true);
        return false;
    }
    pointCount = header_.pointCount;
    // Once a file: a reader opened again on it only splits it into other parts.
    if (announced_ != path) plat::logPrintf("Reading %lld points\n", (long long)pointCount);
    announced_ = path;
    if (!setFrame(path)) {
        close(true);
        return false;
    }
    // The colours' width is settled by the first read of them (the pass that
    // measured the points, when one ran, has counted what it needs).
    makeParts(partCount, false);
    partSize_ = pointCount / partCount;
    return true;
}

uint64_t LasReader::readPart(uint32_t partIndex, uint32_t channelId) {
    ReaderPart* part = partAt(partIndex);
    if (!part || !file_) return 0;
    if (channelId == kChannelRgb && !settleColourWidth()) return 0;
    // Parts are read in order; the position is set from the part's index each time,
    // so that a part read again or a part skipped still reads the right records.
    const uint64_t first = uint64_t(partIndex) * partSize_;
    if (!seekPart(file_, *part, header_.pointDataOffset + first * recordLength_)) return 0;
    const uint64_t last = partIndex + 1 == parts.size() ? pointCount : first + partSize_;
    return readRecords(file_, *part, last - first, recordLength_);
}

void LasReader::decodeCoordinates(const uint8_t* record, uint64_t n, Point3Di* out, bool& fits) const {
    const double s[3] = {summary.scaleX, summary.scaleY, summary.scaleZ};
    const double o[3] = {summary.offsetX, summary.offsetY, summary.offsetZ};
    const double S[3] = {frame_.scaleX, frame_.scaleY, frame_.scaleZ};
    const double O[3] = {frame_.offsetX, frame_.offsetY, frame_.offsetZ};
    const bool sameFrame = s[0] == S[0] && s[1] == S[1] && s[2] == S[2] && o[0] == O[0] && o[1] == O[1] && o[2] == O[2];
    if (sameFrame) {
        // The file's integers are the grid: copy them as they are; x and y always
        // fit, z must lie in the root cell.
        constexpr uint32_t kHeights = uint32_t(kGridEndZ) - uint32_t(kGridMinZ);
        bool outside = false;
        for (uint64_t i = 0; i < n; ++i, record += recordLength_) {
            memcpy(&out[i], record, sizeof(Point3Di));
            outside |= uint32_t(out[i].z) - uint32_t(kGridMinZ) >= kHeights;
        }
        fits &= !outside;
        return;
    }
    for (uint64_t i = 0; i < n; ++i, record += recordLength_) {
        int32_t raw[3];
        memcpy(raw, record, sizeof raw);
        int32_t* grid = &out[i].x;
        // To the nearest unit of the project's grid (truncation would put about half
        // of the points one unit low).
        for (int a = 0; a < 3; ++a)
            grid[a] = gridUnit(std::round((raw[a] * s[a] + o[a] - O[a]) / S[a]), fits, a == 2);
    }
}

void LasReader::decodeChannel(const uint8_t* record, uint64_t n, uint32_t channelId, uint8_t* out) const {
    const uint64_t step = recordLength_;
    switch (channelId) {
        case kChannelRgb: {
            const int chosen = lasColourWidth();
            const int shift = colourShift(chosen ? chosen : rgbInputWidth());
            if (layout_.rgbOffset < 0) {
                memset(out, uint8_t(0xFFFF >> shift), n * 3);
                break;
            }
            record += layout_.rgbOffset;
            if (eightBitColours_) {
                // A stray component that does not fit a byte is full.
                for (uint64_t i = 0; i < n; ++i, record += step, out += 3) {
                    const LasRgb rgb = fieldAt<LasRgb>(record, 0);
                    out[0] = uint8_t(std::min<uint16_t>(rgb.red, 0xFF));
                    out[1] = uint8_t(std::min<uint16_t>(rgb.green, 0xFF));
                    out[2] = uint8_t(std::min<uint16_t>(rgb.blue, 0xFF));
                }
                break;
            }
            for (uint64_t i = 0; i < n; ++i, record += step, out += 3) {
                const LasRgb rgb = fieldAt<LasRgb>(record, 0);
                out[0] = uint8_t(rgb.red >> shift);
                out[1] = uint8_t(rgb.green >> shift);
                out[2] = uint8_t(rgb.blue >> shift);
            }
            break;
        }
        case kChannelIntensity: copyRecordField<2>(record, n, step, offsetof(LasPointLegacy, intensity), out); break;
        case kChannelClassification: copyRecordField<1>(record, n, step, layout_.classificationOffset, out); break;
        case kChannelLineNumber: copyRecordField<2>(record, n, step, layout_.pointSourceOffset, out); break;
        case kChannelTimestamp: copyRecordField<8>(record, n, step, layout_.gpsTimeOffset, out); break;
        default: memset(out, 0, n * channelWidth(channelId)); break;
    }
}

bool LasReader::failNotFitting() {
    const double own[3] = {summary.scaleX, summary.scaleY, summary.scaleZ};
    if (own[0] == frame_.scaleX && own[1] == frame_.scaleX && own[2] == frame_.scaleX)
        return fail(L"LAS coordinates do not fit the project's grid (scale %g; z within +-2^30 units): %ls\n", frame_.scaleX,
                    announced_.c_str());
    return fail(L"LAS coordinates do not fit the project's grid (scale %g; the file's scales %g %g %g; z within +-2^30 "
                L"units): %ls\n",
                frame_.scaleX, own[0], own[1], own[2], announced_.c_str());
}

std::vector<Point3Di> LasReader::partCoordinates(uint32_t partIndex) {
    std::vector<Point3Di> points;
    ReaderPart* part = partAt(partIndex);
    if (!part) return points;
    if (!part->data && part->count) {
        fail(L"LAS part %u was not read\n", partIndex);
        return points;
    }
    points.resize(part->count);
    bool fits = true;
    decodeCoordinates(part->data.get(), part->count, points.data(), fits);
    if (!fits) {
        points.clear();
        failNotFitting();
    }
    releasePart(*part);
    return points;
}

PointChannelPtr LasReader::partChannel(uint32_t partIndex, uint32_t channelId) {
    ReaderPart* part = partAt(partIndex);
    if (!part) return nullptr;
    if (channelId == kChannelRgb && !settleColourWidth()) return nullptr;
    PointChannelPtr channel = newPartChannel(*part, channelId);
    if (!channel) return nullptr;
    // A part that was not read keeps zero values.
    if (part->data) decodeChannel(part->data.get(), part->count, channelId, channel->values.get());
    releasePart(*part);
    return channel;
}

// Records [begin, end) of a part, counted from its first record; read counts the
// records read from begin on before a short read ended the run.
struct LasReader::Run {
    uint64_t begin = 0, end = 0, read = 0;
    bool fits = true;
};

void LasReader::readRun(uint64_t partFirst, Run& run, const PartFieldTargets& targets, uint8_t* chunk) const {
    const uint64_t each = chunkRecords();
    for (uint64_t at = run.begin; at < run.end;) {
        const uint64_t asked = std::min(each, run.end - at);
        const uint64_t got = readRecordsAt(chunk, partFirst + at, asked);
        if (got == 0) return;
        if (targets.coordinates) decodeCoordinates(chunk, got, targets.coordinates + at, run.fits);
        for (const PartFieldTargets::Channel& target : targets.channels)
            decodeChannel(chunk, got, target.id, target.values + at * channelWidth(target.id));
        at += got;
        run.read += got;
        if (got < asked) return;
    }
}

bool LasReader::readPartInto(uint32_t partIndex, const PartFieldTargets& targets) {
    ReaderPart* part = partAt(partIndex);
    if (!part) return false;
    if (!file_) return fail(L"LAS part %u cannot be read: no file is open\n", partIndex);
    error_.clear();
    releasePart(*part);
    for (const PartFieldTargets::Channel& target : targets.channels)
        if (target.id == kChannelRgb && !settleColourWidth()) {
            part->count = 0;
            return false;
        }
    const uint64_t first = uint64_t(partIndex) * partSize_;
    const uint64_t want = (partIndex + 1 == parts.size() ? pointCount : first + partSize_) - first;

    // Runs of whole chunks, as many as the part and the processors allow.
    const uint64_t each = chunkRecords();
    const uint64_t chunks = (want + each - 1) / each;
    const uint64_t most = std::min<uint64_t>(partReadThreads_ ? partReadThreads_ : kMaxRuns,
                                             uint64_t(std::max(1, plat::processorCount())));
    const size_t runCount = size_t(std::clamp<uint64_t>(chunks / kMinRunChunks, 1, most));
    if (!reserveChunks(runCount)) {
        part->count = 0;
        return false;
    }
    std::vector<Run> runs(runCount);
    const uint64_t perRun = (chunks + runCount - 1) / runCount * each;
    for (size_t r = 0; r < runCount; ++r) {
        runs[r].begin = std::min(want, r * perRun);
        runs[r].end = std::min(want, (r + 1) * perRun);
    }
    std::vector<std::thread> helpers;
    for (size_t r = 1; r < runCount; ++r) {
        try {
            helpers.emplace_back([&, r] { readRun(first, runs[r], targets, chunks_[r].get()); });
        } catch (const std::system_error&) {
            readRun(first, runs[r], targets, chunks_[r].get());  // no thread to be had: read it here
        }
    }
    readRun(first, runs[0], targets, chunks_[0].get());
    for (std::thread& helper : helpers) helper.join();

    // The part holds the records read without a gap from its start.
    uint64_t done = 0;
    bool fits = true;
    for (const Run& run : runs) {
        fits &= run.fits;
        if (done == run.begin) done += run.read;
    }
    part->count = done;
    if (done < want)
        return fail(L"LAS part %u: %llu of its %llu points could be read\n", partIndex, (unsigned long long)done,
                    (unsigned long long)want);
    return fits || failNotFitting();
}

bool LasReader::supportsChannel(uint32_t channelId) const {
    switch (channelId) {
        case kChannelRgb:
        case kChannelIntensity:
        case kChannelClassification:
        case kChannelLineNumber:
        case kChannelTimestamp:
            return true;
        default:
            return false;
    }
}

bool LasReader::beginWrite(FILE* outputFile, LaserPointFileReader* source, uint64_t) {
    auto* las = dynamic_cast<LasReader*>(source);
    if (!outputFile || !las || !las->file_) return false;
    close(true);
    file_ = outputFile;
    header_ = las->header_;
    layout_ = las->layout_;
    recordLength_ = las->recordLength_;
    writtenCount_ = 0;
    // The source's header and variable-length records go ahead of the points.
    preamble_.assign(header_.pointDataOffset, '\0');
    const int64_t position = plat::tell64(las->file_);
    const bool ok = plat::seek64(las->file_, 0, SEEK_SET) == 0 &&
                    fread(preamble_.data(), 1, preamble_.size(), las->file_) == preamble_.size();
    plat::seek64(las->file_, position, SEEK_SET);
    if (!ok) return false;
    return fwrite(preamble_.data(), 1, preamble_.size(), file_) == preamble_.size();
}

bool LasReader::writeKept(LaserPointFileReader* source, const uint8_t* keepFlags, const uint32_t* order) {
    auto* las = dynamic_cast<LasReader*>(source);
    if (!las || !file_ || !keepFlags) return false;
    plat::logPrintf("RecordLength: %d ", int(recordLength_));
    const uint64_t read = las->readPart(0, 0);
    const uint8_t* record = las->parts.empty() ? nullptr : las->parts[0].data.get();
    // Points by return of the records written: the return number is the low 3
    // bits of the return byte in formats 0 to 5, the low 4 bits from format 6 on;
    // a record without one (0) counts as a single, first return.
    const bool extended = header_.pointFormat >= 6;
    const uint8_t returnMask = extended ? 0x0F : 0x07;
    uint64_t byReturn[16] = {};
    bool ok = true;
    for (uint64_t i = 0; i < read && ok; ++i) {
        if (!keepFlags[order ? order[i] : i]) continue;
        const uint8_t* r = record + i * recordLength_;
        ok = fwrite(r, 1, recordLength_, file_) == recordLength_;
        ++byReturn[std::max(r[offsetof(LasPointLegacy, returnBits)] & returnMask, 1)];
        ++writtenCount_;
    }
    if (!las->parts.empty()) las->releasePart(las->parts[0]);

    // What follows the source's points (from version 1.3 on: the waveform data
    // and the extended variable-length records, the coordinate system among
    // them) is copied after the written points, its offsets moved with it.
    const uint64_t sourceEnd = uint64_t(header_.pointDataOffset) + header_.pointCount * recordLength_;
    const uint64_t writtenEnd = uint64_t(header_.pointDataOffset) + writtenCount_ * recordLength_;
    uint64_t tail = 0;
    if (ok && header_.versionMinor >= 3) {
        std::vector<uint8_t> buffer(size_t(1) << 20);
        for (size_t n; ok && (n = plat::readAt(las->file_, buffer.data(), buffer.size(), sourceEnd + tail)) > 0;) {
            ok = fwrite(buffer.data(), 1, n, file_) == n;
            tail += n;
        }
    }
    // An offset into the copied part moves with it; any other names nothing that
    // was written.
    const auto moved = [&](uint64_t at) { return at >= sourceEnd && at < sourceEnd + tail ? at - sourceEnd + writtenEnd : 0; };

    // The written file's header is the source's, byte for byte as it is in the file
    // (a header may be longer than the fields this reader knows), with the counts
    // of the records written.
    std::string head = preamble_.substr(0, std::min<size_t>(preamble_.size(), header_.headerSize));
    const bool legacyFits = writtenCount_ <= 0xFFFFFFFFu && (!extended || header_.versionMinor < 4);
    putHeaderField(head, offsetof(LasHeader, legacyPointCount), uint32_t(legacyFits ? writtenCount_ : 0));
    for (int k = 0; k < 5; ++k)
        putHeaderField(head, offsetof(LasHeader, legacyPointsByReturn) + 4 * k,
                       uint32_t(legacyFits && byReturn[k + 1] <= 0xFFFFFFFFu ? byReturn[k + 1] : 0));
    if (header_.versionMinor >= 3) putHeaderField(head, offsetof(LasHeader, waveformStart), moved(header_.waveformStart));
    if (header_.versionMinor >= 4) {
        const uint64_t evlrStart = moved(header_.evlrStart);
        putHeaderField(head, offsetof(LasHeader, evlrStart), evlrStart);
        putHeaderField(head, offsetof(LasHeader, evlrCount), evlrStart ? header_.evlrCount : uint32_t(0));
        putHeaderField(head, offsetof(LasHeader, pointCount), uint64_t(writtenCount_));
        for (int k = 0; k < 15; ++k)
            putHeaderField(head, offsetof(LasHeader, pointsByReturn) + 8 * k, uint64_t(byReturn[k + 1]));
    }
    ok = ok && plat::seek64(file_, 0, SEEK_SET) == 0 && fwrite(head.data(), 1, head.size(), file_) == head.size() &&
         plat::seek64(file_, 0, SEEK_END) == 0;
    return ok;
}

}  // namespace kxr
