// The user settings: one preferences table bound to a file the host names.
#include <algorithm>
#include <cwchar>

#include "common/utils/text_utils.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_core.h"
#include "engine/base/text_utils.h"
#include "engine/base/upf_table.h"
#include "engine/base/user_settings.h"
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

std::wstring upperKey(const wchar_t* key) {
    std::wstring upper(key ? key : L"");
    for (auto& c : upper) c = ChrUpper(c);
    return upper;
}

// The file's keys with what came after the close: keys set since then replace
// the file's values, defaults asked for since then are added only when the file
// lacks them. 1 written, 0 not (the file is not ours, or cannot be written).
int saveMergedWithFile(kxr::EngineGlobals& e) {
    kxr::UpfTable merged;
    const int loaded = kxr::UpfTable::load(merged, e.userSettingsPath.c_str(), kUserSettingsHeader);
    if (loaded == -1 && plat::fileExists(e.userSettingsPath.c_str()) &&
        !isEmptySettingsFile(e.userSettingsPath.c_str())) {
        return 0;  // replaced meanwhile by a file we cannot read: keep it
    }
    int result = 1;
    for (const auto& [key, value] : kxr::UpfTable::entries(e.userSettings)) {
        const bool set = e.userSettingsSetSinceClose.count(upperKey(key.c_str())) != 0;
        if (!set && kxr::UpfTable::findKey(merged, key.c_str()) >= 0) continue;
        if (!kxr::UpfTable::setString(&merged, key.c_str(), value.c_str())) result = 0;
    }
    if (result) result = kxr::UpfTable::save(merged, e.userSettingsPath.c_str(), kUserSettingsHeader);
    merged.release();
    return result;
}

// Writes the table to the path (merged with the file after a close), then
// empties it. 0 when the path is too short or nothing could be written.
int writeAndEmpty(kxr::EngineGlobals& e) {
    if (e.userSettingsPath.size() < 3) return 0;
    int result = 0;
    if (e.userSettingsProtected) {
        // never overwritten
    } else if (e.userSettingsClosed) {
        result = saveMergedWithFile(e);
    } else {
        result = kxr::UpfTable::save(e.userSettings, e.userSettingsPath.c_str(), kUserSettingsHeader);
    }
    e.userSettings.release();
    e.userSettingsClosed = true;
    e.userSettingsSetSinceClose.clear();
    return result;
}

}  // namespace

void kxr::saveUserSettingsAtShutdown() { writeAndEmpty(kxr::engine()); }

int kxrInitUserSettings(const wchar_t* path) {
    kxr::EngineGlobals& e = kxr::engine();
    e.userSettingsPath = path ? path : L"";
    e.userSettings.release();
    e.userSettingsClosed = false;
    e.userSettingsSetSinceClose.clear();
    const int result = kxr::UpfTable::load(e.userSettings, e.userSettingsPath.c_str(), kUserSettingsHeader);
    // A file that is there but could not be read as ours keeps its content: it is
    // not overwritten by closing or by kxrFree. A missing file, or one that holds
    // only the header, may be written.
    e.userSettingsProtected = result == -1 && !isEmptySettingsFile(e.userSettingsPath.c_str());
    return result;
}

int kxrCloseUserSettings() { return writeAndEmpty(kxr::engine()); }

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
    kxr::EngineGlobals& e = kxr::engine();
    if (kxr::UpfTable::setString(&e.userSettings, key, value) && e.userSettingsClosed)
        e.userSettingsSetSinceClose.insert(upperKey(key));
}
