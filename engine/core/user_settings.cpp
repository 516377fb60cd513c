// The user settings: one preferences table bound to a file the host names.
#include <algorithm>
#include <cwchar>

#include "engine/core/engine_state.h"
#include "engine/core/kxreng.h"
#include "engine/core/text_utils.h"
#include "engine/core/upf_table.h"
#include "platform/files.h"

namespace {

constexpr const wchar_t* kUserSettingsHeader = L"[Lumivex CAD Plugin]";

// A file that holds only our header and its line break: an empty table we wrote.
bool isEmptySettingsFile(const wchar_t* path) {
    const std::string header = "[Lumivex CAD Plugin]";
    // Only a file of the header's size is read: a large one is not ours to empty.
    const int64_t size = plat::fileSize(path);
    if (size < int64_t(header.size()) || size > int64_t(header.size()) + 2) return false;
    std::string bytes;
    if (!plat::readFileBytes(path, bytes)) return false;
    if (bytes.size() > header.size() + 2 || bytes.size() < header.size()) return false;
    const std::wstring head(bytes.begin(), bytes.begin() + long(header.size()));
    return kxr::wideCompareNoCase(head.c_str(), kUserSettingsHeader) == 0;
}

}  // namespace

int kxrInitUserSettings(const wchar_t* path) {
    kxr::EngineGlobals& e = kxr::engine();
    e.userSettingsPath = path ? path : L"";
    e.userSettings.release();
    const int result = kxr::UpfTable::load(e.userSettings, e.userSettingsPath.c_str(), kUserSettingsHeader);
    // A file that is there but could not be read as ours keeps its content: it is
    // not overwritten by closing or by kxrFree. A missing file, or one that holds
    // only the header, may be written.
    e.userSettingsProtected = result == -1 && !isEmptySettingsFile(e.userSettingsPath.c_str());
    return result;
}

int kxrCloseUserSettings() {
    kxr::EngineGlobals& e = kxr::engine();
    if (e.userSettingsPath.size() < 3) return 0;
    const int result = e.userSettingsProtected
                           ? 0
                           : kxr::UpfTable::save(e.userSettings, e.userSettingsPath.c_str(), kUserSettingsHeader);
    e.userSettings.release();
    return result;
}

int kxrGetDefaultUserSetting(wchar_t* out, const wchar_t* key, const wchar_t* defaultValue) {
    kxr::UpfTable& table = kxr::engine().userSettings;
    if (kxr::UpfTable::getString(out, table, key, 1024) == 1) return 1;
    if (!defaultValue) defaultValue = L"";
    if (!kxr::UpfTable::setString(&table, key, defaultValue)) return 0;
    const size_t n = std::min(std::wcslen(defaultValue), size_t(1024));
    std::wmemcpy(out, defaultValue, n);
    out[n] = 0;
    return 1;
}

void kxrSetUserSetting(const wchar_t* value, const wchar_t* key) {
    kxr::UpfTable::setString(&kxr::engine().userSettings, key, value);
}
