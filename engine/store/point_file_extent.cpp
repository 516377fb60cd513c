#include "engine/store/point_file_extent.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/store/kxreng_points.h"
#include "engine/store/las_reader.h"
#include "engine/store/point_channel.h"
#include "engine/store/point_file_kind.h"
#include "engine/store/point_reader.h"
#include "engine/store/project_file.h"
#include "engine/base/progress.h"

namespace kxr {

namespace {

// Points read at a time: a file of any size is measured in parts of at most this
// many points.
constexpr uint64_t kMeasurePartPoints = 1 << 20;

void widen(double box[6], const double at[3], double reach) {
    for (int a = 0; a < 3; ++a) {
        box[a] = std::min(box[a], at[a] - reach);
        box[3 + a] = std::max(box[3 + a], at[a] + reach);
    }
}

// A LAS file's box in its own frame: its points', read from the records (what
// places the file in a store), whatever its header's bounds say. Its readers decode in the
// frame the engine published last, where another project's grid may not hold it.
bool measureLasFile(const std::wstring& path, PointFileExtent& extent, std::wstring& reason) {
    LasReader reader;
    PointCloudSummary box{};
    if (!reader.readExtent(path.c_str(), box)) {
        reason = reader.error().empty() ? L"Cannot read the points of " + path : reader.error();
        while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r')) reason.pop_back();
        return false;
    }
    if (box.count) {
        const double low[3] = {box.minX, box.minY, box.minZ}, high[3] = {box.maxX, box.maxY, box.maxZ};
        for (const double* corner : {low, high}) widen(extent.points, corner, 0.0), widen(extent.drawn, corner, 0.0);
    }
    extent.count += box.count;
    return true;
}

bool measureOneFile(const std::wstring& path, PointFileExtent& extent, std::wstring& reason) {
    const int32_t kind = pointFileKind(path.c_str());
    if (kind == kPointFileLas) return measureLasFile(path, extent, reason);
    PointReaderPtr reader = createPointFileReader(kind);
    if (!reader) {
        reason = path + L" is not a LAS, fast binary or PLY file, by its name or its first bytes";
        return false;
    }
    auto failed = [&] {
        reason = reader->error().empty() ? L"Cannot read the points of " + path : reader->error();
        while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r')) reason.pop_back();
        reader->close(true);
        return false;
    };
    if (!reader->open(path.c_str(), 1)) return failed();
    // A source whose one part does not hold every point (a fast binary file read
    // from its records) stays one part.
    const uint64_t total = reader->pointCount;
    if (reader->parts.size() == 1 && reader->parts[0].count == total && total > kMeasurePartPoints) {
        const uint64_t parts = (total + kMeasurePartPoints - 1) / kMeasurePartPoints;
        if (!reader->open(path.c_str(), uint32_t(std::min<uint64_t>(parts, UINT32_MAX)))) return failed();
    }
    // The PLY files the engine reads are splat files.
    const bool splats = kind == kPointFilePly;
    const unsigned width = channelWidth(kChannelGaussianSplat);
    const PointCloudSummary f = reader->frame();
    for (uint32_t i = 0; i < reader->parts.size(); ++i) {
        PartFields fields;
        if (!reader->readPartFields(i, true, splats ? std::vector<uint32_t>{kChannelGaussianSplat} : std::vector<uint32_t>{},
                                    fields))
            return failed();
        const uint8_t* records = splats ? fields.channels[0]->values.get() : nullptr;
        for (uint64_t p = 0; p < fields.count; ++p) {
            const Point3Di& g = fields.coordinates[p];
            const double world[3] = {g.x * f.scaleX + f.offsetX, g.y * f.scaleY + f.offsetY, g.z * f.scaleZ + f.offsetZ};
            widen(extent.points, world, 0.0);
            const double reach = records ? splatReach(records + p * width) : 0.0;
            widen(extent.drawn, world, std::isfinite(reach) ? reach : 0.0);
        }
        extent.count += fields.count;
    }
    reader->close(true);
    return true;
}

}  // namespace

double splatReach(const uint8_t* record) {
    float logScales[3];
    std::memcpy(logScales, record + 4, sizeof logScales);
    const double sigma = std::exp(double(std::max({logScales[0], logScales[1], logScales[2]})));
    // A pixel takes a splat while its alpha, opacity / 255 x exp(-r^2 / 2 sigma^2),
    // is 1/255 or more.
    const uint8_t opacity = record[16];
    return opacity > 1 ? sigma * std::sqrt(2.0 * std::log(double(opacity))) : 0.0;
}

bool measurePointFile(const wchar_t* path, PointFileExtent& extent, std::wstring& reason) {
    extent = PointFileExtent{};
    if (!path) {
        reason = L"No point file given";
        return false;
    }
    if (pointFileKind(path) != kPointFileProject) return measureOneFile(path, extent, reason);
    ProjectRecord project;
    if (!project.read(path, false)) {
        const wchar_t* why = projectErrorMessage(project.error);
        reason = std::wstring(L"Not a project the engine can load: ") + path +
                 (why && *why ? std::wstring(L": ") + why : std::wstring());
        return false;
    }
    reason = unreadablePointFile(project);
    if (!reason.empty()) return false;
    for (const std::wstring& block : project.blockPaths)
        if (!measureOneFile(block, extent, reason)) return false;
    return true;
}

}  // namespace kxr

bool kxrMeasurePointCloudFile(const wchar_t* path, uint64_t* count, double* pointsBox, double* drawnBox) {
    kxr::PointFileExtent extent;
    std::wstring reason;
    if (!kxr::measurePointFile(path, extent, reason)) {
        // As kxrReadPointCloudFileHdr: a running job would take the reason for its own.
        if (!kxr::masterLevel().busy.load()) kxr::raiseError(reason.c_str());
        return false;
    }
    if (count) *count = extent.count;
    if (pointsBox) std::copy_n(extent.points, 6, pointsBox);
    if (drawnBox) std::copy_n(extent.drawn, 6, drawnBox);
    return true;
}
