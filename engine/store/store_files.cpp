#include "engine/store/store_files.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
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

bool isStoreFileOf(std::wstring_view name, std::wstring_view stem, bool block) {
    if (stem.empty() || !consume(name, stem)) return false;
    if (name.ends_with(L".new")) name.remove_suffix(4);
    // A sub-block: "_" and its number of at least four digits.
    if (block && name.starts_with(L"_")) {
        const size_t digits = leadingDigits(name.substr(1));
        if (digits >= 4) name.remove_prefix(1 + digits);
    }
    const bool companion = consume(name, L"_LUT") || consume(name, L"_STATS");
    if (!consume(name, L".")) return false;
    if (name.size() >= 3 && name[0] == L'c' && leadingDigits(name.substr(1)) == name.size() - 1) return true;
    return !companion && (name == L"oct" || name == L"inf" || name == L"src");
}

void removeFileIfPresent(const std::wstring& path, std::vector<RemovalFailure>& failures) {
    if (plat::removeFile(path.c_str())) return;
    const int error = errno;
    if (error != ENOENT) failures.push_back({path, error});
}

void removeStoreFiles(const std::wstring& folder, const std::vector<std::wstring>& projectStems,
                      const std::vector<std::wstring>& blockStems, std::vector<RemovalFailure>& failures) {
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
        for (const std::wstring& stem : projectStems) belongs = belongs || isStoreFileOf(name, stem, false);
        for (const std::wstring& stem : blockStems) belongs = belongs || isStoreFileOf(name, stem, true);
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
