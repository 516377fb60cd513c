// A project's store record ("octree/p.src") beside another project's record in the
// same store folder ("octree/q.src"), with the project's shadow project and one of
// its point files: the input holds the project text, its record, the other record,
// the shadow project and the point file's bytes. The record is checked against the
// point files, its stems, edited files and channels read, the store's files looked
// for, and a new record written beside the other one; the stems it gives the
// blocks are plain file names that share no file with what the other record names,
// with the project's own stem, or with each other, and the other record is left
// as it was.
#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/store/project_file.h"
#include "engine/store/source_record.h"
#include "engine/store/store_files.h"
#include "fuzz/fuzz_support.h"
#include "platform/files.h"
#include "platform/log.h"

using namespace kxr;

namespace {

// A stem names files of the store folder itself: its files are the stem and a rest
// (".oct", "_LUT.c05"...), so any stem without a separator does.
bool inStoreFolder(const std::wstring& stem) { return stem.find_first_of(L"/\\") == std::wstring::npos; }

void setFile(size_t part, const std::vector<std::string_view>& parts, const std::string& name) {
    if (parts.size() > part)
        fuzz::writeFile(name, parts[part]);
    else
        fuzz::removeFile(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::LogCapture quiet;
    static const bool storeFolderMade = std::filesystem::create_directories(fuzz::folder() + "/octree");
    (void)storeFolderMade;
    const auto parts = fuzz::splitParts(fuzz::bytesOf(data, size), 5);
    const std::wstring path = fuzz::writeFile("p.prj", parts[0]);
    setFile(1, parts, "octree/p.src");
    setFile(2, parts, "octree/q.src");
    setFile(3, parts, "p_shadow.prj");
    setFile(4, parts, "a.las");
    const std::string other = parts.size() > 2 ? std::string(parts[2]) : std::string();

    ProjectRecord project;
    if (!project.read(path.c_str(), false)) return 0;
    if (project.blockCount > 64) return 0;
    const SourceCheck check = checkStoreSources(project);
    KXR_FUZZ_CHECK(check.changed || check.why.empty());
    for (const std::wstring& stem : storeStems(project)) KXR_FUZZ_CHECK(inStoreFolder(stem));
    for (const std::wstring& file : editedStoreFiles(project)) KXR_FUZZ_CHECK(isPlainFileName(file));
    projectStemClaim(project);
    ProjectRecord stored;
    if (stored.read(path.c_str(), true) && stored.blockCount <= 64) storeFileMissing(stored);
    recordStoreChannels(project);

    if (parts.size() > 2) {
        std::string now;
        KXR_FUZZ_CHECK(plat::readFileBytes(fuzz::widePath("octree/q.src").c_str(), now) && now == other);
    }
    std::wstring reason;
    if (!writeSourceRecord(project, BlockStems::chosen, &reason)) return 0;
    const TakenStems taken = takenStems(fuzz::widePath("octree"), L"p.src");
    std::vector<std::wstring> given = {foldedStem(L"p")};
    KXR_FUZZ_CHECK(project.blockStems.size() == project.blockCount);
    for (const std::wstring& stem : project.blockStems) {
        KXR_FUZZ_CHECK(inStoreFolder(stem));
        KXR_FUZZ_CHECK(!taken.claimedBy(stem));
        const std::wstring folded = foldedStem(stem);
        KXR_FUZZ_CHECK(std::none_of(given.begin(), given.end(),
                                    [&](const std::wstring& g) { return stemFamiliesMeet(folded, g); }));
        given.push_back(folded);
    }
    // The record written reads back with the stems it gave (a stem it cannot hold
    // as a plain name is the point file's name, which it is then).
    ProjectRecord again;
    if (again.read(path.c_str(), false)) {
        KXR_FUZZ_CHECK(again.blockCount == project.blockCount);
        for (uint32_t b = 0; b < project.blockCount; ++b)
            KXR_FUZZ_CHECK(again.blockOctreePath(b, L"") == project.blockOctreePath(b, L""));
        KXR_FUZZ_CHECK(!checkStoreSources(again).changed);
    }
    if (parts.size() > 2) {
        std::string now;
        KXR_FUZZ_CHECK(plat::readFileBytes(fuzz::widePath("octree/q.src").c_str(), now) && now == other);
    }
    return 0;
}
