/*
 * Answers where a known folder is and which program opens a file extension, from two process-wide
 * maps behind one mutex. A folder goes through lookUp, which tries the setting, then the
 * environment, then a default; the public call turns an empty result into "not known".
 * Associations come only from what setAssociation stored.
 */
#include "platform/shell/known_folders.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "platform/files.h"

namespace plat::shell {

namespace {

std::mutex foldersMutex;
// An entry with an empty text is not the same as no entry: it stops the search and makes the
// folder unknown.
std::map<KnownFolder, std::wstring> settings;
std::map<std::wstring, std::wstring> associations;  // by extension, a to z folded

// Folds ASCII letters only, whatever the locale: ".DGN" becomes ".dgn", while other letters stay
// as they are.
std::wstring fold(const std::wstring& text) {
    std::wstring out = text;
    for (auto& c : out)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    return out;
}

// Tells an unset variable from an empty one: an empty value is returned as found, so no default
// replaces it.
std::optional<std::wstring> fromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return widePath(value);
}

std::optional<std::wstring> lookUp(KnownFolder folder) {
    {
        // The lock ends with this block because the Programs case calls lookUp again, and a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(foldersMutex);
        if (const auto it = settings.find(folder); it != settings.end()) return it->second;
    }
    switch (folder) {
    case KnownFolder::ProgramFiles:
        if (auto env = fromEnvironment("KXR_PROGRAM_FILES")) return env;
        return std::wstring(L"C:\\Program Files");
    case KnownFolder::Profile:
        if (auto env = fromEnvironment("KXR_USER_PROFILE")) return env;
        return fromEnvironment("HOME");
    case KnownFolder::Programs:
        if (auto env = fromEnvironment("KXR_START_PROGRAMS")) return env;
        if (auto profile = lookUp(KnownFolder::Profile); profile && !profile->empty())
            return *profile + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The path is written only on success and may be null when just the answer is wanted.
bool knownFolder(KnownFolder folder, std::wstring* path) {
    const auto found = lookUp(folder);
    if (!found || found->empty()) return false;
    if (path) *path = *found;
    return true;
}

void setKnownFolder(KnownFolder folder, const wchar_t* path) {
    std::lock_guard<std::mutex> lock(foldersMutex);
    if (path)
        settings[folder] = path;
    else
        settings.erase(folder);
}

bool associatedExecutable(const std::wstring& extension, std::wstring* executable) {
    std::lock_guard<std::mutex> lock(foldersMutex);
    const auto it = associations.find(fold(extension));
    if (it == associations.end()) return false;
    if (executable) *executable = it->second;
    return true;
}

void setAssociation(const std::wstring& extension, const std::wstring& executable) {
    std::lock_guard<std::mutex> lock(foldersMutex);
    if (executable.empty())
        associations.erase(fold(extension));
    else
        associations[fold(extension)] = executable;
}

}  // namespace plat::shell
