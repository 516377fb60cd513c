// The kept-point export: the records of every block's LAS source whose points are
// kept, copied into a LAS file of the same name in the kept-points folder.
//
// Each block's kept records go to the kept folder under the block file's name (a name
// an earlier block took gets "_2", "_3", ... before its extension); an output that is
// one of the project's point files (same file, links followed) refuses the export
// before anything is written. The written file keeps the source's header,
// variable-length records and, from LAS 1.3 on, what follows the points, its offsets
// moved; its point counts are those of the records written.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/jobs/kxreng_edits.h"
#include "engine/base/progress.h"
#include "engine/store/channel_file.h"
#include "engine/store/las_reader.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kxr {

namespace {

std::wstring& keptPointsFolderSetting() {
    static std::wstring folder;
    return folder;
}

// The folder the export writes to: the one set, else "kept" beside the project file.
std::wstring keptPointsFolder(const ProjectRecord& project) {
    std::wstring folder = keptPointsFolderSetting();
    if (folder.empty()) {
        const std::wstring& prj = project.projectPath;
        const size_t slash = prj.find_last_of(L"/\\");
        folder = (slash == std::wstring::npos ? std::wstring() : prj.substr(0, slash + 1)) + L"kept";
    }
    for (wchar_t& c : folder)
        if (c == L'\\') c = L'/';
    while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
    return folder;
}

// The output of every block: the block file's name in the folder; a name that an
// earlier block already took gets "_2", "_3", ... before its extension, so blocks
// of one name in different folders keep their own files.
std::vector<std::wstring> keptOutputPaths(const ProjectRecord& project, const std::wstring& folder) {
    std::vector<std::wstring> outputs;
    std::set<std::wstring> taken;
    for (uint32_t b = 0; b < project.blockCount && b < project.blockPaths.size(); ++b) {
        const std::wstring& path = project.blockPaths[b];
        const size_t slash = path.find_last_of(L"/\\");
        const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        const size_t dot = name.find_last_of(L'.');
        const std::wstring stem = dot == std::wstring::npos ? name : name.substr(0, dot);
        const std::wstring extension = dot == std::wstring::npos ? std::wstring() : name.substr(dot);
        std::wstring chosen = name;
        for (int n = 2; taken.count(chosen); ++n) chosen = stem + L"_" + std::to_wstring(n) + extension;
        taken.insert(chosen);
        outputs.push_back(folder + L"/" + chosen);
    }
    return outputs;
}

// The first output that is one of the project's point files (the kept folder is
// the folder of the sources, or an output is a link to one); empty when none is.
std::wstring outputOverASource(const ProjectRecord& project, const std::vector<std::wstring>& outputs) {
    std::set<plat::FileId> sources;
    for (const std::vector<std::wstring>* list : {&project.blockPaths, &project.sourcePaths})
        for (const std::wstring& path : *list) {
            plat::FileId id;
            if (plat::fileIdOf(path.c_str(), &id)) sources.insert(id);
        }
    for (const std::wstring& output : outputs) {
        plat::FileId id;
        if (plat::fileIdOf(output.c_str(), &id) && sources.count(id)) return output;
    }
    return {};
}

enum class BlockExport { Written, NothingKept, Failed };

BlockExport exportBlock(const ProjectRecord& project, uint32_t b, const std::wstring& output) {
    const std::wstring tree = project.blockOctreePath(b, L".oct");
    std::unique_ptr<OctGrid> grid(loadOct(tree.c_str(), true, false, false, true));
    if (!grid) return BlockExport::Failed;
    if (!grid->orderLoaded) grid->loadPointOrder();
    if (!grid->orderLoaded || !grid->pointOrder) return BlockExport::Failed;
    // Only the blocks whose surfels were computed have points to keep.
    PointChannelPtr surfels = loadChannelFromFiles(tree, kChannelSurfel, false, 0);
    if (!surfels) return BlockExport::NothingKept;
    std::vector<uint8_t> keep(surfels->count, 1);
    plat::logPrintf("Kept %d points of %lld\n", int(keep.size()), (long long)surfels->count);
    if (surfels->count < grid->pointCount) return BlockExport::Failed;

    const std::wstring& path = project.blockPaths[b];
    LasReader source;
    if (!source.open(path.c_str(), 1)) return BlockExport::Failed;
    // Every source record is looked up through the order index.
    if (source.pointCount != grid->pointCount) {
        source.close(true);
        return BlockExport::Failed;
    }
    BlockExport result = BlockExport::Failed;
    if (FILE* out = plat::openFile(output.c_str(), "wb")) {
        LasReader writer;
        if (writer.beginWrite(out, &source, keep.size())) {
            plat::logWprintf(L"Writing %ls\n", output.c_str());
            // The order index maps source records to stored points.
            std::vector<uint32_t> storedOf(grid->pointCount);
            for (uint64_t m = 0; m < grid->pointCount; ++m)
                if (grid->pointOrder[m] < grid->pointCount) storedOf[grid->pointOrder[m]] = uint32_t(m);
            if (writer.writeKept(&source, keep.data(), storedOf.data())) result = BlockExport::Written;
        }
        writer.close(true);  // closes the output file
    }
    source.close(true);
    if (result == BlockExport::Failed) plat::logWprintf(L"Kept points of %ls could not be written\n", path.c_str());
    return result;
}

}  // namespace

}  // namespace kxr

using namespace kxr;

void kxrSetKeptPointsFolder(const wchar_t* folder) {
    ApiLockGuard api;
    if (api.held()) keptPointsFolderSetting() = folder ? folder : L"";
}

int kxrExportProjectPoints(ProjectionImageData* view, uint32_t flags, const wchar_t* path) {
    (void)view;
    (void)flags;
    (void)path;
    EngineGlobals& e = engine();
    ApiLockGuard api;
    if (!api.held() || !e.project) return 0;
    const ProjectRecord& project = *e.project;
    const std::wstring folder = keptPointsFolder(project);
    const std::vector<std::wstring> outputs = keptOutputPaths(project, folder);
    // A source is never opened for writing: an export that would write over one
    // writes nothing.
    const std::wstring clash = outputOverASource(project, outputs);
    if (!clash.empty()) {
        plat::logWprintf(L"Kept points not exported: %ls is a point file of the project\n", clash.c_str());
        raiseError((L"The kept points would be written over a point file of the project (" + clash +
                    L"): choose another kept points folder")
                       .c_str());
        return 0;
    }
    plat::makeDirectory(folder.c_str());
    int result = 1;
    for (uint32_t b = 0; b < outputs.size(); ++b)
        if (exportBlock(project, b, outputs[b]) == BlockExport::Failed) result = 0;
    return result;
}
