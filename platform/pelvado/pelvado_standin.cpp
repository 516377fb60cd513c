// Stand-in of the Pelvado library: holds the points of one point file (LAS, fast
// binary or PLY, read with the engine's readers) and hands them out through the nine
// exported functions of pelvado.h, with a class table, a display mode per view and
// a visibility function. The host program loads it before the plug-in and gives it
// the point file with PelvaStandInLoad.
//
// The stand-in reads a point file with its own copy of the engine's readers, part by
// part straight into the arrays it hands out (never a second copy; the arrays are not
// zero-filled first, so the read's threads make their pages), each part on every
// processor (setPartReadThreads). Points whose file gives them no colours (every colour
// byte 255 or every one 0) are held without a colour array, and the plug-in's Update
// Loaded then shows them by their intensity and says so. At the host's end the points
// are let go on every processor.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/base/parallel_for.h"
#include "engine/base/progress.h"
#include "engine/store/point_file_extent.h"
#include "engine/store/point_file_kind.h"
#include "engine/store/point_reader.h"
#include "engine/store/project_file.h"
#include "platform/heap.h"
#include "platform/threads.h"
#include "platform/pelvado/pelvado.h"
#include "platform/pelvado/pelvado_standin.h"

namespace {

// Leaves the elements a resize adds unwritten: the read writes every one, on its
// threads, so the arrays' pages are first written there rather than by one thread
// filling a gigabyte with zeros beforehand.
template <class T>
struct UnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <class U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using HeldArray = std::vector<T, UnfilledAllocator<T>>;

struct HeldPoints {
    HeldArray<Point3Di> points;
    HeldArray<uint8_t> classes;
    HeldArray<uint16_t> intensities;
    HeldArray<uint16_t> colours;  // 16-bit components, three per point; none without colours
    bool hasColours = false;
    PelvaCoordSetup setup{};
    int32_t resolution = 0;
    double bounds[6] = {};  // min x, y, z, max x, y, z (world; of the splats' extent in a splat file)
    PelvaPointTable table{};
    std::vector<PelvaClassEntry> classTable;
    PelvaDisplayMode displayModes[8];
};

HeldPoints* gHeld = nullptr;

// Gives the held arrays' pages back to the system on every processor, slices at a
// time: a gigabyte of small pages given back by one thread (or by the process's
// end) takes a quarter of a second.
constexpr size_t kReleaseSlice = size_t(64) << 20;

void releaseHeldPages(HeldPoints& held) {
    std::vector<std::pair<uint8_t*, size_t>> slices;
    const auto cut = [&slices](void* data, size_t bytes) {
        for (size_t at = 0; at < bytes; at += kReleaseSlice)
            slices.emplace_back(static_cast<uint8_t*>(data) + at, std::min(kReleaseSlice, bytes - at));
    };
    cut(held.points.data(), held.points.size() * sizeof(Point3Di));
    cut(held.classes.data(), held.classes.size());
    cut(held.intensities.data(), held.intensities.size() * sizeof(uint16_t));
    cut(held.colours.data(), held.colours.size() * sizeof(uint16_t));
    kxr::parallelFor(slices.size(), plat::processorCount(), [&slices](size_t k) {
        plat::releasePages(slices[k].first, slices[k].first + slices[k].second);
    });
}

void setError(wchar_t* error, int errorChars, const std::wstring& text) {
    if (error && errorChars > 0) std::swprintf(error, size_t(errorChars), L"%ls", text.c_str());
}

// Colours of the usual LAS classes; others grey.
void classColour(uint32_t cls, uint8_t rgb[3]) {
    static const uint8_t kColours[][3] = {{200, 200, 200}, {170, 170, 170}, {160, 110, 60}, {120, 200, 90},
                                          {60, 170, 60},   {20, 120, 20},   {230, 80, 60},  {255, 0, 255},
                                          {255, 255, 0},   {60, 120, 255}};
    const uint8_t* c = cls < std::size(kColours) ? kColours[cls] : kColours[1];
    std::memcpy(rgb, c, 3);
}

// Points a read takes at a time: the held arrays are filled part by part, so
// that the read holds no more than one part beside them (tests make it small).
uint64_t gReadPartPoints = uint64_t(1) << 22;

// The visibility function's passes over the points (tests count them).
std::atomic<uint64_t> gVisibilityPasses{0};

// The grid the held points are in: the file's own when its three scales are one
// 1/r, else the finest such grid.
struct HeldGrid {
    double scales[3] = {};
    double offsets[3] = {};
    double r = 1;
    bool sameGrid = true;
    bool usable = false;  // the file has a usable scale
};

HeldGrid heldGrid(const PointCloudSummary& frame) {
    HeldGrid g;
    const double scales[3] = {frame.scaleX, frame.scaleY, frame.scaleZ};
    const double offsets[3] = {frame.offsetX, frame.offsetY, frame.offsetZ};
    std::copy(scales, scales + 3, g.scales);
    std::copy(offsets, offsets + 3, g.offsets);
    const double finest = std::min({scales[0], scales[1], scales[2]});
    g.usable = finest > 0 && std::isfinite(finest);
    if (!g.usable) return g;
    g.r = std::max(1.0, std::min(1e9, std::round(1.0 / finest)));
    for (double s : scales) g.sameGrid &= std::fabs(s * g.r - 1.0) < 1e-9;
    return g;
}

// Puts n points read in the file's frame onto the held grid in place, widening
// bounds; false when one does not fit it.
bool toHeldGrid(const HeldGrid& g, Point3Di* points, uint64_t n, double bounds[6]) {
    // The bounds are kept in locals: written through the pointer, each point waited
    // on the last one's store (and, steps of several threads sharing cache lines,
    // on the other processors).
    double lo[3] = {bounds[0], bounds[1], bounds[2]}, hi[3] = {bounds[3], bounds[4], bounds[5]};
    if (g.sameGrid && n > 0) {
        // The points stay as they are, and with positive scales a point's world
        // coordinate rises with its grid one, rounding included: the bounds are
        // those of the lowest and highest grid coordinates.
        int32_t low[3] = {points[0].x, points[0].y, points[0].z}, high[3] = {low[0], low[1], low[2]};
        for (uint64_t i = 1; i < n; ++i) {
            const Point3Di& p = points[i];
            low[0] = std::min(low[0], p.x), high[0] = std::max(high[0], p.x);
            low[1] = std::min(low[1], p.y), high[1] = std::max(high[1], p.y);
            low[2] = std::min(low[2], p.z), high[2] = std::max(high[2], p.z);
        }
        for (int a = 0; a < 3; ++a) {
            bounds[a] = std::min(lo[a], g.offsets[a] + double(low[a]) * g.scales[a]);
            bounds[3 + a] = std::max(hi[a], g.offsets[a] + double(high[a]) * g.scales[a]);
        }
        return true;
    }
    bool fits = true;
    for (uint64_t i = 0; i < n && fits; ++i) {
        Point3Di& p = points[i];
        const int32_t in[3] = {p.x, p.y, p.z};
        int32_t out[3];
        for (int a = 0; a < 3; ++a) {
            const double world = g.offsets[a] + double(in[a]) * g.scales[a];
            lo[a] = std::min(lo[a], world);
            hi[a] = std::max(hi[a], world);
            if (g.sameGrid) {
                out[a] = in[a];
                continue;
            }
            const double units = std::round(double(in[a]) * g.scales[a] * g.r);
            if (!(std::fabs(units) < 2147483647.0)) fits = false;
            out[a] = fits ? int32_t(units) : 0;
        }
        if (fits) p = {out[0], out[1], out[2]};
    }
    for (int a = 0; a < 3; ++a) {
        bounds[a] = lo[a];
        bounds[3 + a] = hi[a];
    }
    return fits;
}

// Points a step of the parallel conversions below takes.
constexpr uint64_t kStepPoints = uint64_t(1) << 16;

uint64_t stepsOf(uint64_t n) { return (n + kStepPoints - 1) / kStepPoints; }

// toHeldGrid on every processor.
bool partToHeldGrid(const HeldGrid& g, Point3Di* points, uint64_t n, double bounds[6]) {
    std::vector<std::array<double, 6>> stepBounds(stepsOf(n));
    std::atomic<bool> fits{true};
    kxr::parallelFor(stepBounds.size(), plat::processorCount(), [&](size_t k) {
        std::array<double, 6>& b = stepBounds[k];
        b = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
        const uint64_t first = k * kStepPoints;
        if (!toHeldGrid(g, points + first, std::min(kStepPoints, n - first), b.data())) fits = false;
    });
    for (const std::array<double, 6>& b : stepBounds)
        for (int a = 0; a < 3; ++a) {
            bounds[a] = std::min(bounds[a], b[a]);
            bounds[3 + a] = std::max(bounds[3 + a], b[3 + a]);
        }
    return fits;
}

// Widens a part's colour bytes to 16-bit components (the byte in both halves), on
// every processor, adding what they held to seen (whether the points have colours
// is judged as the engine judges a loaded project's: kxr::ColourBytesSeen).
void widenColours(const uint8_t* bytes, uint16_t* components, uint64_t n, kxr::ColourBytesSeen& seen) {
    std::vector<kxr::ColourBytesSeen> stepSeen(stepsOf(3 * n));
    kxr::parallelFor(stepSeen.size(), plat::processorCount(), [&](size_t k) {
        const uint64_t first = k * kStepPoints, end = std::min(3 * n, first + kStepPoints);
        uint8_t ored = 0, anded = 0xFF;
        for (uint64_t i = first; i < end; ++i) {
            ored |= bytes[i];
            anded &= bytes[i];
            components[i] = uint16_t(bytes[i] * 257);
        }
        stepSeen[k].take(ored, anded);
    });
    for (const kxr::ColourBytesSeen& s : stepSeen) seen.take(s);
}

// A splat reaches beyond its centre as far as it is drawn (kxr::splatReach): the
// bounds (world) take the splats of a part (grid coordinates in the reader's
// frame, and their records of channel 49).
void widenBySplats(const PointCloudSummary& f, const Point3Di* points, const uint8_t* records, uint64_t n,
                   double bounds[6]) {
    const unsigned width = kxr::channelWidth(kxr::kChannelGaussianSplat);
    for (uint64_t i = 0; i < n; ++i) {
        const double reach = kxr::splatReach(records + i * width);
        if (!std::isfinite(reach)) continue;
        const double world[3] = {points[i].x * f.scaleX + f.offsetX, points[i].y * f.scaleY + f.offsetY,
                                 points[i].z * f.scaleZ + f.offsetZ};
        for (int a = 0; a < 3; ++a) {
            bounds[a] = std::min(bounds[a], world[a] - reach);
            bounds[3 + a] = std::max(bounds[3 + a], world[a] + reach);
        }
    }
}

// Opens the file in parts of at most gReadPartPoints points. A source whose one
// part does not hold every point (a fast binary file with both column streams and
// records reads its records alone) stays one part, so that the same points are
// read however large the file.
bool openInParts(kxr::LaserPointFileReader& reader, const std::wstring& path) {
    if (!reader.open(path.c_str(), 1)) return false;
    if (reader.parts.size() != 1 || reader.parts[0].count != reader.pointCount) return true;
    const uint64_t each = std::max<uint64_t>(1, gReadPartPoints);
    const uint64_t parts = reader.pointCount / each + (reader.pointCount % each != 0);
    if (parts <= 1) return true;
    return reader.open(path.c_str(), uint32_t(std::min<uint64_t>(parts, UINT32_MAX)));
}

// Reads the file's points into grid units of one resolution (HeldGrid), part by
// part straight into the held arrays.
bool readFile(const std::wstring& path, HeldPoints& held, std::wstring& error) {
    const int32_t kind = kxr::pointFileKind(path.c_str());
    kxr::PointReaderPtr reader = kxr::createPointFileReader(kind);
    if (!reader) {
        error = L"Not a LAS, fast binary or PLY file: " + path;
        return false;
    }
    // Each file brings its own grid frame (its header scale and offset).
    kxr::setLasAdoptFlag(true);
    if (!openInParts(*reader, path)) {
        error = reader->error().empty() ? L"Cannot read " + path : reader->error();
        return false;
    }
    // Nothing else runs while the file is read: every processor reads.
    reader->setPartReadThreads(unsigned(std::max(plat::processorCount(), 1)));
    const uint32_t rgb = 1, intensity = 5, classification = 7;
    const bool hasRgb = reader->supportsChannel(rgb);
    const bool hasIntensity = reader->supportsChannel(intensity);
    const bool hasClasses = reader->supportsChannel(classification);
    std::vector<uint64_t> partCounts;
    uint64_t n = 0;
    for (const kxr::ReaderPart& part : reader->parts) {
        partCounts.push_back(part.count);
        n += part.count;
    }
    held.points.resize(n);
    held.classes.resize(n);
    held.intensities.resize(n);
    if (hasRgb) held.colours.resize(3 * n);
    // What the file does not hold is zero; the read writes everything else.
    if (!hasClasses) std::fill(held.classes.begin(), held.classes.end(), uint8_t(0));
    if (!hasIntensity) std::fill(held.intensities.begin(), held.intensities.end(), uint16_t(0));
    for (int a = 0; a < 3; ++a) {
        held.bounds[a] = 1e300;
        held.bounds[3 + a] = -1e300;
    }
    const HeldGrid grid = heldGrid(reader->frame());
    bool fits = true;
    // A LAS file's colours are read at the file's own width; other 16-bit
    // components give their high bytes, and a file whose components are all below
    // 256 holds 8-bit colours and is read again for them.
    std::vector<uint8_t> colourBytes, splatRecords;
    const bool splats = kind == kPointFilePly;
    kxr::ColourBytesSeen seen;
    const auto takeColours = [&](uint64_t at, uint64_t count) {
        widenColours(colourBytes.data(), held.colours.data() + 3 * at, count, seen);
    };
    kxr::setRgbInputWidth(16);
    uint64_t at = 0;
    for (uint32_t i = 0; i < partCounts.size(); ++i) {
        const uint64_t count = partCounts[i];
        kxr::PartFieldTargets targets;
        targets.coordinates = held.points.data() + at;
        if (hasRgb) {
            colourBytes.resize(3 * count);
            targets.channels.push_back({rgb, colourBytes.data()});
        }
        if (hasIntensity)
            targets.channels.push_back({intensity, reinterpret_cast<uint8_t*>(held.intensities.data() + at)});
        if (hasClasses) targets.channels.push_back({classification, held.classes.data() + at});
        if (splats) {
            splatRecords.resize(count * kxr::channelWidth(kxr::kChannelGaussianSplat));
            targets.channels.push_back({kxr::kChannelGaussianSplat, splatRecords.data()});
        }
        if (!reader->readPartInto(i, targets)) {
            error = reader->error().empty() ? L"Cannot read the points of " + path : reader->error();
            return false;
        }
        if (splats) widenBySplats(reader->frame(), targets.coordinates, splatRecords.data(), count, held.bounds);
        if (hasRgb) takeColours(at, count);
        // A file without a usable scale, or whose points do not fit, still has
        // its parts read: a part that cannot be read is the first thing told.
        if (grid.usable && fits) fits = partToHeldGrid(grid, targets.coordinates, count, held.bounds);
        at += count;
    }
    if (hasRgb && !seen.notZero) {
        reader->close(true);
        seen = kxr::ColourBytesSeen{};
        kxr::setRgbInputWidth(8);
        bool read = reader->open(path.c_str(), uint32_t(partCounts.size())) && reader->parts.size() == partCounts.size();
        at = 0;
        for (uint32_t i = 0; read && i < partCounts.size(); ++i) {
            const uint64_t count = partCounts[i];
            colourBytes.resize(3 * count);
            kxr::PartFieldTargets targets;
            targets.channels.push_back({rgb, colourBytes.data()});
            read = reader->parts[i].count == count && reader->readPartInto(i, targets);
            if (read) takeColours(at, count);
            at += count;
        }
        // Without the whole second read the colours are not known: none.
        if (!read) seen = kxr::ColourBytesSeen{};
        kxr::setRgbInputWidth(16);
    }
    // Points without colours are held without a colour array, as Pelvado holds a
    // scan that has none.
    held.hasColours = seen.any();
    if (!held.hasColours) HeldArray<uint16_t>().swap(held.colours);
    if (!grid.usable) {
        error = L"The point file has no usable scale";
        return false;
    }
    if (!fits) {
        error = L"The points do not fit Pelvado's grid";
        return false;
    }
    held.resolution = int32_t(grid.r);
    for (int a = 0; a < 3; ++a) held.setup.origin[a] = grid.offsets[a];
    return true;
}

void buildTables(HeldPoints& held) {
    held.table = PelvaPointTable{};
    held.table.colours = held.hasColours ? held.colours.data() : nullptr;
    held.table.intensities = held.intensities.data();
    held.table.classes = held.classes.data();
    bool present[256] = {};
    for (uint8_t c : held.classes) present[c] = true;
    for (uint32_t c = 0; c < 256; ++c) {
        if (!present[c]) continue;
        PelvaClassEntry e{};
        e.classNumber = c;
        uint8_t rgb[3];
        classColour(c, rgb);
        e.red = rgb[0];
        e.green = rgb[1];
        e.blue = rgb[2];
        held.classTable.push_back(e);
    }
    for (PelvaDisplayMode& m : held.displayModes) {
        std::memset(&m, 0, sizeof m);
        m.version = kPelvaDisplayModeVersion;
    }
}

}  // namespace

extern "C" {

PELVA_EXPORT int PelvaStandInTakeNotice(wchar_t* out, int outChars) {
    return out && outChars > 0 && kxr::takeNotice(out, size_t(outChars)) ? 1 : 0;
}

PELVA_EXPORT int PelvaStandInLoad(const wchar_t* path, wchar_t* error, int errorChars) {
    kxr::takeNotice(nullptr, 0);  // what an earlier load had to say is past
    delete gHeld;
    gHeld = nullptr;
    auto* held = new HeldPoints;
    std::wstring problem;
    if (!path || !readFile(path, *held, problem)) {
        setError(error, errorChars, path ? problem : L"No point file given");
        delete held;
        return 0;
    }
    buildTables(*held);
    gHeld = held;
    return 1;
}

PELVA_EXPORT int PelvaStandInFileBounds(const wchar_t* path, double bounds[6], wchar_t* error, int errorChars) {
    HeldPoints file;
    std::wstring problem;
    if (!path || !readFile(path, file, problem)) {
        setError(error, errorChars, path ? problem : L"No point file given");
        return 0;
    }
    if (file.points.empty()) {
        setError(error, errorChars, std::wstring(path) + L" holds no points");
        return 0;
    }
    std::memcpy(bounds, file.bounds, sizeof file.bounds);
    return 1;
}

PELVA_EXPORT int PelvaStandInProjectBounds(const wchar_t* path, double bounds[6], wchar_t* error, int errorChars) {
    kxr::ProjectRecord project;
    if (!path || !project.read(path, false)) {
        const wchar_t* reason = kxr::projectErrorMessage(project.error);
        setError(error, errorChars, std::wstring(L"Not a project the engine can load: ") + (path ? path : L"") +
                                        (reason && *reason ? std::wstring(L": ") + reason : std::wstring()));
        return 0;
    }
    // A block that is no regular file is refused before any is read (a FIFO would
    // hold the reader for ever).
    if (const std::wstring why = kxr::unreadablePointFile(project); !why.empty()) {
        setError(error, errorChars, why);
        return 0;
    }
    bool known = false;
    for (const std::wstring& block : project.blockPaths) {
        HeldPoints file;
        std::wstring problem;
        if (!readFile(block, file, problem) || file.points.empty()) {
            setError(error, errorChars, problem.empty() ? block + L" holds no points" : problem);
            return 0;
        }
        for (int j = 0; j < 3; ++j) {
            bounds[j] = known ? std::min(bounds[j], file.bounds[j]) : file.bounds[j];
            bounds[3 + j] = known ? std::max(bounds[3 + j], file.bounds[3 + j]) : file.bounds[3 + j];
        }
        known = true;
    }
    if (!known) setError(error, errorChars, L"The project names no blocks");
    return known ? 1 : 0;
}

PELVA_EXPORT void PelvaStandInUnload() {
    if (gHeld) releaseHeldPages(*gHeld);
    delete gHeld;
    gHeld = nullptr;
}

PELVA_EXPORT int PelvaStandInBounds(double bounds[6]) {
    if (!gHeld || gHeld->points.empty()) return 0;
    std::memcpy(bounds, gHeld->bounds, sizeof gHeld->bounds);
    return 1;
}

PELVA_EXPORT int PelvaStandInSetResolution(int32_t resolution) {
    if (!gHeld) return 0;
    gHeld->resolution = resolution;
    return 1;
}

PELVA_EXPORT void PelvaStandInSetReadPartPoints(uint64_t points) { gReadPartPoints = std::max<uint64_t>(1, points); }

PELVA_EXPORT int PelvaStandInSetDisplayModeVersion(int viewIndex, int32_t version) {
    if (!gHeld || viewIndex < 0 || viewIndex > 7) return 0;
    gHeld->displayModes[viewIndex].version = version;
    return 1;
}

PELVA_EXPORT int PelvaStandInSetDisplayModeByte(int viewIndex, uint32_t offset, uint8_t value) {
    if (!gHeld || viewIndex < 0 || viewIndex > 7 || offset < offsetof(PelvaDisplayMode, settings) ||
        offset >= sizeof(PelvaDisplayMode))
        return 0;
    reinterpret_cast<uint8_t*>(&gHeld->displayModes[viewIndex])[offset] = value;
    return 1;
}

PELVA_EXPORT int64_t FnPelvaGetPnt(Point3Di** points) {
    *points = gHeld ? gHeld->points.data() : nullptr;
    return gHeld ? int64_t(gHeld->points.size()) : 0;
}

PELVA_EXPORT void FnPelvaGetCls(uint8_t** classes) { *classes = gHeld ? gHeld->classes.data() : nullptr; }

PELVA_EXPORT void FnPelvaGetInt(uint16_t** intensities) { *intensities = gHeld ? gHeld->intensities.data() : nullptr; }

PELVA_EXPORT void FnPelvaGetClr(uint16_t** colours) {
    *colours = gHeld && gHeld->hasColours ? gHeld->colours.data() : nullptr;
}

PELVA_EXPORT int32_t FnPelvaGetCoordSetup(PelvaCoordSetup* setup) {
    if (!gHeld) return 0;
    *setup = gHeld->setup;
    return gHeld->resolution;
}

PELVA_EXPORT int FnPelvaGetTable(void** table) {
    *table = gHeld ? &gHeld->table : nullptr;
    return gHeld ? 1 : 0;
}

PELVA_EXPORT int FnPelvaGetDisplayMode(const PelvaDisplayMode** record, int viewIndex) {
    if (!gHeld || viewIndex < 0 || viewIndex > 7) return 0;
    *record = &gHeld->displayModes[viewIndex];
    return 1;
}

PELVA_EXPORT int FnPelvaClassTable(void* buffer) {
    const PelvaClassEntry* entries = gHeld ? gHeld->classTable.data() : nullptr;
    std::memcpy(buffer, &entries, sizeof entries);
    return gHeld ? int(gHeld->classTable.size()) : 0;
}

PELVA_EXPORT uint64_t PelvaStandInVisibilityPasses() { return gVisibilityPasses.load(); }

PELVA_EXPORT int FnPelvaPointVisible(int bit, int64_t index) {
    if (index == 0 && bit == 0) gVisibilityPasses.fetch_add(1);
    return gHeld && index >= 0 && uint64_t(index) < gHeld->points.size() ? 1 : 0;
}

}  // extern "C"
