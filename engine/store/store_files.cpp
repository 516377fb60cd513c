#include "engine/store/store_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

}  // namespace

bool isStoreFileOf(std::wstring_view name, std::wstring_view stem) {
    if (stem.empty() || !consume(name, stem)) return false;
    if (name.ends_with(L".new")) name.remove_suffix(4);
    const bool companion = consume(name, L"_LUT") || consume(name, L"_STATS");
    if (!consume(name, L".")) return false;
    if (name.size() >= 3 && name[0] == L'c' && leadingDigits(name.substr(1)) == name.size() - 1) return true;
    return !companion && (name == L"oct" || name == L"inf" || name == L"src");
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

void removeStoreFiles(const std::wstring& folder, const std::vector<std::wstring>& stems,
                      std::vector<RemovalFailure>& failures) {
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
        if (belongs) found.push_back(folder + separator + name);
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
