// Stand-in of the Pelvado library: holds the points of one point file (LAS, fast
// binary or PLY, read with the engine's readers) and hands them out through the nine
// exported functions of pelvado.h, with a class table, a display mode per view and
// a visibility function. The host program loads it before the plug-in and gives it
// the point file with PelvaStandInLoad.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "engine/store/point_reader.h"
#include "engine/store/project_file.h"
#include "engine/base/engine_state.h"
#include "platform/pelvado/pelvado.h"
#include "platform/pelvado/pelvado_standin.h"

namespace {

struct HeldPoints {
    std::vector<Point3Di> points;
    std::vector<uint8_t> classes;
    std::vector<uint16_t> intensities;
    std::vector<uint16_t> colours;  // 16-bit components, three per point
    PelvaCoordSetup setup{};
    int32_t resolution = 0;
    double bounds[6] = {};  // min x, y, z, max x, y, z (world)
    PelvaPointTable table{};
    std::vector<PelvaClassEntry> classTable;
    PelvaDisplayMode displayModes[8];
};

HeldPoints* gHeld = nullptr;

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

// Reads the file's points into grid units of one resolution: the file's own grid
// when its three scales are one 1/r, else its points placed on the finest such grid.
bool readFile(const std::wstring& path, HeldPoints& held, std::wstring& error) {
    std::wstring lower = path;
    for (wchar_t& c : lower) c = wchar_t(std::towlower(c));
    const auto endsWith = [&](const wchar_t* e) {
        const size_t n = std::wcslen(e);
        return lower.size() >= n && lower.compare(lower.size() - n, n, e) == 0;
    };
    int kind = -1;
    if (endsWith(L".las")) kind = 0;
    if (endsWith(L".fbi")) kind = 1;
    if (endsWith(L".ply")) kind = 4;
    if (kind < 0) {
        error = L"Not a LAS, fast binary or PLY file: " + path;
        return false;
    }
    // Each file brings its own grid frame (its header scale and offset).
    kxr::setLasAdoptFlag(true);
    kxr::PointReaderPtr reader = kxr::createPointReader(kind);
    if (!reader->open(path.c_str(), 1)) {
        error = reader->error().empty() ? L"Cannot read " + path : reader->error();
        return false;
    }
    const uint32_t rgb = 1, intensity = 5, classification = 7;
    std::vector<uint32_t> channels;
    for (uint32_t id : {rgb, intensity, classification})
        if (reader->supportsChannel(id)) channels.push_back(id);
    // The colour bytes come from the high byte of 16-bit components; files whose
    // components are all below 256 hold 8-bit colours and are read again for them.
    kxr::setRgbInputWidth(16);
    kxr::PartFields fields;
    if (!reader->readPartFields(0, true, channels, fields) || !fields.coordinates) {
        error = reader->error().empty() ? L"Cannot read the points of " + path : reader->error();
        return false;
    }
    const uint64_t n = fields.count;
    const kxr::PointChannel* colourBytes = nullptr;
    for (size_t i = 0; i < channels.size(); ++i) {
        const kxr::PointChannel* c = fields.channels[i].get();
        if (!c) continue;
        if (channels[i] == rgb) colourBytes = c;
        if (channels[i] == intensity)
            held.intensities.assign(reinterpret_cast<const uint16_t*>(c->values.get()),
                                    reinterpret_cast<const uint16_t*>(c->values.get()) + n);
        if (channels[i] == classification) held.classes.assign(c->values.get(), c->values.get() + n);
    }
    if (colourBytes) {
        const uint8_t* bytes = colourBytes->values.get();
        const bool allZero = std::all_of(bytes, bytes + 3 * n, [](uint8_t b) { return b == 0; });
        kxr::PartFields lowFields;
        if (allZero) {
            reader->close(true);
            kxr::setRgbInputWidth(8);
            if (reader->open(path.c_str(), 1) && reader->readPartFields(0, false, {rgb}, lowFields) &&
                lowFields.channels[0])
                bytes = lowFields.channels[0]->values.get();
            kxr::setRgbInputWidth(16);
        }
        held.colours.resize(3 * n);
        for (uint64_t i = 0; i < 3 * n; ++i) held.colours[i] = uint16_t(bytes[i] * 257);
    }
    if (held.classes.size() != n) held.classes.assign(n, 0);
    if (held.intensities.size() != n) held.intensities.assign(n, 0);
    if (held.colours.size() != 3 * n) held.colours.assign(3 * n, 0);

    const PointCloudSummary frame = reader->frame();
    const double scales[3] = {frame.scaleX, frame.scaleY, frame.scaleZ};
    const double offsets[3] = {frame.offsetX, frame.offsetY, frame.offsetZ};
    const double finest = std::min({scales[0], scales[1], scales[2]});
    if (!(finest > 0) || !std::isfinite(finest)) {
        error = L"The point file has no usable scale";
        return false;
    }
    const double r = std::max(1.0, std::min(1e9, std::round(1.0 / finest)));
    held.resolution = int32_t(r);
    bool sameGrid = true;
    for (double s : scales) sameGrid &= std::fabs(s * r - 1.0) < 1e-9;
    for (int a = 0; a < 3; ++a) held.setup.origin[a] = offsets[a];
    held.points.resize(n);
    for (int a = 0; a < 3; ++a) {
        held.bounds[a] = 1e300;
        held.bounds[3 + a] = -1e300;
    }
    for (uint64_t i = 0; i < n; ++i) {
        const Point3Di& p = fields.coordinates[i];
        const int32_t in[3] = {p.x, p.y, p.z};
        int32_t out[3];
        for (int a = 0; a < 3; ++a) {
            const double world = offsets[a] + double(in[a]) * scales[a];
            held.bounds[a] = std::min(held.bounds[a], world);
            held.bounds[3 + a] = std::max(held.bounds[3 + a], world);
            if (sameGrid) {
                out[a] = in[a];
                continue;
            }
            const double units = std::round(double(in[a]) * scales[a] * r);
            if (!(std::fabs(units) < 2147483647.0)) {
                error = L"The points do not fit Pelvado's grid";
                return false;
            }
            out[a] = int32_t(units);
        }
        held.points[i] = {out[0], out[1], out[2]};
    }
    return true;
}

void buildTables(HeldPoints& held) {
    held.table = PelvaPointTable{};
    held.table.colours = held.colours.data();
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

PELVA_EXPORT int PelvaStandInLoad(const wchar_t* path, wchar_t* error, int errorChars) {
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
        setError(error, errorChars, L"The file holds no points");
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
    bool known = false;
    for (const std::wstring& block : project.blockPaths) {
        HeldPoints file;
        std::wstring problem;
        if (!readFile(block, file, problem) || file.points.empty()) {
            setError(error, errorChars, problem.empty() ? block + L": the file holds no points" : problem);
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

PELVA_EXPORT int PelvaStandInSetDisplayModeVersion(int viewIndex, int32_t version) {
    if (!gHeld || viewIndex < 0 || viewIndex > 7) return 0;
    gHeld->displayModes[viewIndex].version = version;
    return 1;
}

PELVA_EXPORT int64_t FnPelvaGetPnt(Point3Di** points) {
    *points = gHeld ? gHeld->points.data() : nullptr;
    return gHeld ? int64_t(gHeld->points.size()) : 0;
}

PELVA_EXPORT void FnPelvaGetCls(uint8_t** classes) { *classes = gHeld ? gHeld->classes.data() : nullptr; }

PELVA_EXPORT void FnPelvaGetInt(uint16_t** intensities) { *intensities = gHeld ? gHeld->intensities.data() : nullptr; }

PELVA_EXPORT void FnPelvaGetClr(uint16_t** colours) { *colours = gHeld ? gHeld->colours.data() : nullptr; }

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

PELVA_EXPORT int FnPelvaPointVisible(int bit, int64_t index) {
    return gHeld && index >= 0 && uint64_t(index) < gHeld->points.size() ? 1 : 0;
}

}  // extern "C"
