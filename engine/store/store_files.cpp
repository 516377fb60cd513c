#include "engine/store/store_files.h"

#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "platform/files.h"
#include "platform/text.h"

namespace kxr {

namespace {

size_t leadingDigits(std::wstring_view text) {
    size_t n = 0;
    while (n < text.size() && text[n] >= L'0' && text[n] <= L'9') ++n;
    return n;
}

bool consume(std::wstring_view& text, std::wstring_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Whether rest is what follows a stem in the name of one of its store files, the
// companions' marks spelt lut and stats.
bool isStoreFileRest(std::wstring_view rest, std::wstring_view lut, std::wstring_view stats) {
    if (rest.ends_with(L".new")) rest.remove_suffix(4);
    const bool companion = consume(rest, lut) || consume(rest, stats);
    if (!consume(rest, L".")) return false;
    if (rest.size() >= 3 && rest[0] == L'c' && leadingDigits(rest.substr(1)) == rest.size() - 1) return true;
    return !companion && (rest == L"oct" || rest == L"inf" || rest == L"src");
}

}  // namespace

bool isStoreFileOf(std::wstring_view name, std::wstring_view stem) {
    return !stem.empty() && consume(name, stem) && isStoreFileRest(name, L"_LUT", L"_STATS");
}

bool isPlainFileName(std::wstring_view name) {
    return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"/\\") == std::wstring_view::npos &&
           std::none_of(name.begin(), name.end(), [](wchar_t c) { return c < 32; });
}

std::vector<std::wstring> recordedStoreStems(const std::string& recordText) {
    std::vector<std::wstring> stems;
    std::istringstream lines(recordText);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("stem ")) continue;
        std::wstring stem = plat::wideFromUtf8(line.substr(5));
        if (isPlainFileName(stem)) stems.push_back(std::move(stem));
    }
    return stems;
}

std::vector<std::wstring> recordedBlockStems(const std::string& recordText, size_t blockCount) {
    std::vector<std::wstring> stems(blockCount);
    std::istringstream lines(recordText);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with("block ")) continue;
        const size_t space = line.find(' ', 6);
        if (space == std::string::npos || space == 6 || space - 6 > 10) continue;
        const std::string number = line.substr(6, space - 6);
        if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        const uint64_t index = std::stoull(number);
        std::wstring stem = plat::wideFromUtf8(line.substr(space + 1));
        if (index < blockCount && isPlainFileName(stem)) stems[index] = std::move(stem);
    }
    return stems;
}

std::wstring recordableStem(std::wstring stem) {
    for (wchar_t& c : stem)
        if (c < 32) c = L'_';
    return isPlainFileName(stem) ? stem : L"block";
}

std::wstring bareBlockStem(std::wstring_view path) {
    const size_t slash = path.find_last_of(L"/\\");
    const std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    return std::wstring(name.substr(0, std::min(name.size(), name.rfind(L'.'))));
}

std::wstring foldedStem(std::wstring_view stem) {
    // Lower case of the upper case, as a file system that ignores case compares
    // names (final and plain sigma, long and round s alike), from the Unicode
    // tables of the C.UTF-8 locale, never the process's.
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::wstring folded(stem);
    for (wchar_t& c : folded) {
        if (c < 128)
            c = c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c;
        else if (unicode)
            c = wchar_t(towlower_l(towupper_l(wint_t(c), unicode), unicode));
    }
    return folded;
}

namespace {

// The stem a sub-block's stem was cut from ("scan" of "scan_0003"), empty for a
// stem that is no sub-block's.
std::wstring_view subBlockParent(std::wstring_view stem) {
    size_t digits = 0;
    while (digits < stem.size() && stem[stem.size() - 1 - digits] >= L'0' && stem[stem.size() - 1 - digits] <= L'9')
        ++digits;
    if (digits < 4 || digits + 2 > stem.size() || stem[stem.size() - 1 - digits] != L'_') return {};
    return stem.substr(0, stem.size() - 1 - digits);
}

// Whether rest is what follows a stem in the name of a store file of its family:
// that of one of its own files, or "_NNNN" and that of a sub-block's file.
bool isFamilyFileRest(std::wstring_view rest) {
    if (isStoreFileRest(rest, L"_lut", L"_stats")) return true;
    if (!consume(rest, L"_")) return false;
    const size_t digits = leadingDigits(rest);
    return digits >= 4 && isStoreFileRest(rest.substr(digits), L"_lut", L"_stats");
}

// Whether x, what a longer folded stem has after a shorter one, makes the longer a
// stem whose files are the shorter's: a companion's mark ("_lut", "_stats": the
// shorter's look-up table and statistics files are named so), or, where the
// shorter may be cut into sub-blocks, a sub-block's "_NNNN" (and its companions').
bool extendsIntoFilesOf(std::wstring_view x, bool shorterMayBeCut) {
    if (x.empty()) return true;
    if (shorterMayBeCut && x.size() >= 5 && x[0] == L'_') {
        const size_t digits = leadingDigits(x.substr(1));
        if (digits >= 4) x.remove_prefix(1 + digits);
    }
    // (folded marks, or as project stems that are not folded write them)
    return x.empty() || x == L"_lut" || x == L"_stats" || x == L"_LUT" || x == L"_STATS";
}

// Whether stems a and b (both folded, or both as written) can name one file; each
// may be cut into sub-blocks or not.
bool foldedStemsMeet(std::wstring_view a, bool aMayBeCut, std::wstring_view b, bool bMayBeCut) {
    if (a.empty() || b.empty()) return false;
    if (a.size() > b.size()) {
        std::swap(a, b);
        std::swap(aMayBeCut, bMayBeCut);
    }
    return b.starts_with(a) && extendsIntoFilesOf(b.substr(a.size()), aMayBeCut);
}

// Whether a file (its name folded) is one of the family of a folded stem.
bool isFamilyFileOfFolded(std::wstring_view foldedName, std::wstring_view folded) {
    return !folded.empty() && consume(foldedName, folded) && isFamilyFileRest(foldedName);
}

}  // namespace

std::wstring subBlockStem(std::wstring_view stem, uint32_t index) {
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L"_%04u", index);
    return std::wstring(stem) + suffix;
}

bool stemFamiliesMeet(std::wstring_view a, std::wstring_view b) { return foldedStemsMeet(a, true, b, true); }

bool projectStemMeets(std::wstring_view projectStem, std::wstring_view other) {
    return foldedStemsMeet(projectStem, false, other, true);
}

bool TakenStems::recordedBy(std::wstring_view stem) const {
    return std::find(recorded.begin(), recorded.end(), foldedStem(stem)) != recorded.end();
}

bool TakenStems::claimedBy(std::wstring_view stem) const {
    const std::wstring folded = foldedStem(stem);
    return std::any_of(recorded.begin(), recorded.end(),
                       [&](const std::wstring& other) { return stemFamiliesMeet(folded, other); });
}

std::wstring TakenStems::recordClaimingProjectStem(std::wstring_view stem) const {
    const std::wstring folded = foldedStem(stem);
    for (size_t r = 0; r < recorded.size(); ++r) {
        const bool project = r < projectStems.size() && !projectStems[r].empty();
        if (project ? foldedStemsMeet(stem, false, projectStems[r], false) : projectStemMeets(folded, recorded[r]))
            return r < records.size() ? records[r] : std::wstring();
    }
    return L"";
}

bool TakenStems::taken(std::wstring_view stem) const {
    if (claimedBy(stem)) return true;
    // Files of the stem's family in any letter case collide with those the store
    // would write.
    const std::wstring folded = foldedStem(stem);
    return std::any_of(files.begin(), files.end(),
                       [&](const std::wstring& name) { return isFamilyFileOfFolded(foldedStem(name), folded); });
}

bool TakenStems::protects(std::wstring_view fileName) const {
    const std::wstring folded = foldedStem(fileName);
    return std::any_of(recorded.begin(), recorded.end(),
                       [&](const std::wstring& other) { return isFamilyFileOfFolded(folded, other); });
}

TakenStems takenStems(const std::wstring& folder, std::wstring_view ownRecord) {
    TakenStems taken;
    std::error_code failure;
    std::filesystem::directory_iterator entry(plat::nativePath(folder), failure);
    const std::wstring separator = folder.empty() || folder.back() == L'/' || folder.back() == L'\\' ? L"" : L"/";
    for (; !failure && entry != std::filesystem::directory_iterator(); entry.increment(failure)) {
        std::error_code kind;
        if (entry->is_directory(kind)) continue;
        const std::wstring name = plat::widePath(entry->path().filename().string());
        taken.files.push_back(name);
        if (name == ownRecord || !name.ends_with(L".src")) continue;
        std::string text;
        if (!plat::readFileBytes((folder + separator + name).c_str(), text)) continue;
        for (const std::wstring& stem : recordedStoreStems(text)) {
            taken.recorded.push_back(foldedStem(stem));
            taken.records.push_back(name);
            taken.projectStems.push_back(stem + L".src" == name ? stem : std::wstring());
        }
    }
    return taken;
}

std::wstring freeBlockStem(const std::wstring& bare, const TakenStems& taken, const std::vector<std::wstring>& used) {
    for (uint32_t n = 1;; ++n) {
        const std::wstring stem = n == 1 ? bare : bare + L"~" + std::to_wstring(n);
        const std::wstring folded = foldedStem(stem);
        if (!taken.taken(stem) && std::none_of(used.begin(), used.end(), [&](const std::wstring& other) {
                return stemFamiliesMeet(folded, other);
            }))
            return stem;
    }
}

bool blockStemsAreSound(const std::vector<std::wstring>& recorded, const std::vector<std::wstring>& blockPaths,
                        std::wstring_view projectStem) {
    const std::wstring project = foldedStem(projectStem);
    std::vector<std::wstring> stems;
    for (size_t b = 0; b < blockPaths.size(); ++b) {
        const bool given = b < recorded.size() && !recorded[b].empty();
        stems.push_back(foldedStem(given ? recorded[b] : bareBlockStem(blockPaths[b])));
        if (given && stems.back() == project) return false;
    }
    std::sort(stems.begin(), stems.end());
    return std::adjacent_find(stems.begin(), stems.end()) == stems.end();
}

std::vector<std::wstring> shadowProjectStems(const std::wstring& shadowPath) {
    std::vector<std::wstring> stems;
    plat::TextReader shadow;
    if (!shadow.open(shadowPath.c_str())) return stems;
    std::wstring line;
    while (shadow.readLine(line)) {
        while (!line.empty() && (line.back() == L'\r' || line.back() == L'\n')) line.pop_back();
        if (!line.starts_with(L"Block ")) continue;
        std::wstring name = line.substr(6);
        const size_t slash = name.find_last_of(L"/\\");
        if (slash != std::wstring::npos) name = name.substr(slash + 1);
        const size_t dot = name.rfind(L'.');
        if (dot != std::wstring::npos && dot > 0) name.resize(dot);
        if (!name.empty()) stems.push_back(name);
    }
    shadow.close();
    return stems;
}

std::wstring storeLockPath(const std::wstring& folder) {
    const bool separated = !folder.empty() && (folder.back() == L'/' || folder.back() == L'\\');
    return folder + (separated ? L"" : L"/") + L"store.lock";
}

std::wstring projectLockPath(const std::wstring& folder, std::wstring_view projectStem) {
    const bool separated = !folder.empty() && (folder.back() == L'/' || folder.back() == L'\\');
    return folder + (separated ? L"" : L"/") + std::wstring(projectStem) + L".project.lock";
}

void removeFileIfPresent(const std::wstring& path, std::vector<RemovalFailure>& failures) {
    if (plat::removeFile(path.c_str())) return;
    const int error = errno;
    if (error == ENOENT) return;
    // A read-only file system refuses the removal before it looks for the file: a
    // file that is not there is gone all the same.
    struct stat st {};
    if (::lstat(plat::nativePath(path).c_str(), &st) != 0 && errno == ENOENT) return;
    failures.push_back({path, error});
}

void removeStoreFiles(const std::wstring& folder, const std::vector<std::wstring>& stems, std::wstring_view ownRecord,
                      std::vector<RemovalFailure>& failures) {
    const TakenStems others = takenStems(folder, ownRecord);
    std::error_code failure;
    std::filesystem::directory_iterator entry(plat::nativePath(folder), failure);
    if (failure) {
        if (failure != std::errc::no_such_file_or_directory) failures.push_back({folder, failure.value()});
        return;
    }
    // Paths are joined as the folder is written.
    const size_t slash = folder.find_last_of(L"/\\");
    const wchar_t separator = slash != std::wstring::npos ? folder[slash] : L'/';
    std::vector<std::wstring> found;
    for (; !failure && entry != std::filesystem::directory_iterator(); entry.increment(failure)) {
        std::error_code kind;
        if (entry->is_directory(kind)) continue;
        const std::wstring name = plat::widePath(entry->path().filename().string());
        bool belongs = false;
        for (const std::wstring& stem : stems) belongs = belongs || isStoreFileOf(name, stem);
        // A file another record names is that store's, whatever else it is.
        if (belongs && !others.protects(name)) found.push_back(folder + separator + name);
    }
    if (failure) failures.push_back({folder, failure.value()});
    for (const std::wstring& path : found) removeFileIfPresent(path, failures);
}

std::wstring removalFailureText(const std::vector<RemovalFailure>& failures) {
    if (failures.empty()) return L"";
    std::wstring text = L"The old store file <" + plat::widePath(plat::nativePath(failures[0].path)) + L"> cannot be removed: " +
                        plat::wideFromUtf8(std::strerror(failures[0].error)) + L".";
    if (failures.size() == 2) text += L"\nOne more file of the old store cannot be removed either.";
    if (failures.size() > 2)
        text += L"\n" + std::to_wstring(failures.size() - 1) + L" more files of the old store cannot be removed either.";
    return text;
}

}  // namespace kxr
