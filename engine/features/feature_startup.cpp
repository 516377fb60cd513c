/*
 * Finds, loads, sorts and saves the shared featureList(), and keeps its `changed` flag and
 * `currentPath` in step with the disk. Start-up takes a path from the user settings or the engine
 * folder, and builds a one-feature list when the load fails. Start-up and Open both pass through
 * confirmSaveFeatureList before they load, since loadFeatureListFile itself does not ask. The sort
 * order lives in the FeaSortBy setting; a sort first copies it to sortOrderInUse, because the
 * compare callbacks receive nothing but two records.
 */
#include "engine/features/feature_startup.h"

#include <cstring>
#include <cwchar>

#include "common/dialogs/dialogs.h"
#include "engine/base/engine_state.h"
#include "engine/base/text_utils.h"
#include "engine/base/upf_table.h"
#include "engine/features/fea_file.h"
#include "engine/features/feature_list.h"
#include "engine/features/feature_messages.h"
#include "engine/features/feature_window.h"
#include "platform/log.h"
#include "platform/win32/win32_dialogs.h"

namespace kxr {

namespace {

constexpr const wchar_t* kFeatureListFileKey = L"FeatureListFile";
constexpr const wchar_t* kFeaListFileKey = L"FeaListFile";
constexpr const wchar_t* kFeaSortByKey = L"FeaSortBy";
constexpr int kFileNameChars = 400;  // the file pickers' name buffer

// The default list: feature "1" named "default" with one Linear rule drawn by level.
int buildDefaultList() {
    FeatureList& list = featureList();
    clearFeatureList();
    // Without memory for either array the list stays as clearFeatureList left it, and the records
    // below are never written.
    if (!growFeatureArray() || !growRuleArray()) return 0;
    FeaRak f = blankFeature();
    f.id = 1;
    copyText(f.surveyCode, 16, L"1");
    copyText(f.masterCode, 16, L"1");
    copyText(f.description, 32, L"default");
    DrwRak r;
    std::memset(&r, 0, sizeof r);
    r.featureId = 1;
    r.elementType = kRuleLinear;
    r.level = 1;
    // The defaults go in once type and level are set, and before the colour and weight, which
    // would otherwise be at risk of being overwritten.
    ruleDefaults(r);
    r.linear.colour = ColourSpec{-1, -1, 50, 255, 50};
    r.linear.weight = 2;
    list.features[0] = f;
    list.rules[0] = r;
    list.featureCount = 1;
    list.ruleCount = 1;
    list.changed = false;
    list.currentPath[0] = 0;
    return 1;
}

// A preference's value, when present and shorter than the buffer.
bool preference(wchar_t* out, int capacity, const wchar_t* key) {
    // One element more than the limit handed to getString.
    wchar_t value[1025];
    if (UpfTable::getString(value, engine().userSettings, key, 1024) != 1) return false;
    // The terminator needs a place too: a capacity of 400 takes 399 characters and refuses 400.
    if (std::wcslen(value) >= size_t(capacity)) return false;  // a cut path would name another file
    copyText(out, capacity, value);
    return true;
}

void setPreference(const wchar_t* key, const wchar_t* value) {
    UpfTable::setString(&engine().userSettings, key, value);
}

// FeaSortBy as an integer (blanks, tabs and signs before the digits), or -1.
int sortPreference() {
    wchar_t value[100];
    // A missing or overlong value gives -1, which featureOrderWith treats like 0: by code.
    if (!preference(value, 100, kFeaSortByKey)) return -1;
    const wchar_t* p = value;
    bool negative = false;
    while (*p == L' ' || *p == L'\t' || *p == L'+' || *p == L'-') negative |= *p++ == L'-';
    if (*p < L'0' || *p > L'9') return -1;
    long n = 0;
    // The bound on n ends the loop after at most four significant digits, so n cannot overflow:
    // "12345" stops at 1234. Text behind the digits is ignored, so "2x" is 2.
    for (; *p >= L'0' && *p <= L'9' && n < 1000; ++p) n = n * 10 + (*p - L'0');
    return negative ? -int(n) : int(n);
}

// Must be set from sortPreference before sortRecords runs with compareFeatureRecords; a value left
// from an earlier sort would give the old order.
int sortOrderInUse = -1;  // FeaSortBy, read once per sort

// True for an empty code as well, which digitsValue then reads as 0.
bool digitsOnly(const wchar_t* code) {
    for (; *code; ++code)
        if (*code < L'0' || *code > L'9') return false;
    return true;
}

// Precondition: digitsOnly holds for the code, as other characters would be added in as if they
// were digits.
uint64_t digitsValue(const wchar_t* code) {
    uint64_t v = 0;
    for (; *code; ++code) v = v * 10 + uint64_t(*code - L'0');  // at most 15 digits
    return v;
}

// Compares instead of subtracting, so that distant values cannot overflow and the result is
// exactly -1, 0 or 1.
int compareInts(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Order 2 puts features restricted to a survey surface first, then the smaller surface number;
// order 1 compares descriptions without case. Ties, and any other order value, fall through to the
// code and last to the id, so two features with different ids never compare equal.
int featureOrderWith(int order, const FeaRak& a, const FeaRak& b) {
    if (order == 2) {
        if (a.surveySurfaceOnly != b.surveySurfaceOnly) return a.surveySurfaceOnly ? -1 : 1;
        if (const int c = compareInts(a.surveySurface, b.surveySurface)) return c;
    } else if (order == 1) {
        if (const int c = wideCompareNoCase(a.description, b.description)) return c;
    }
    if (const int c = compareFeatureCodes(a, b)) return c;
    return compareInts(a.id, b.id);
}

int compareFeatureRecords(const void* a, const void* b) {
    return featureOrderWith(sortOrderInUse, *static_cast<const FeaRak*>(a), *static_cast<const FeaRak*>(b));
}

int compareRuleRecords(const void* a, const void* b) {
    return ruleOrder(*static_cast<const DrwRak*>(a), *static_cast<const DrwRak*>(b));
}

void* dialogParent() { return engine().hostDialogParent; }

// The picker belongs to the feature window while that is open, otherwise to the host's dialog
// parent.
void* pickerOwner() {
    DialogRec* window = featureWindowDialog();
    return window ? window->window : dialogParent();
}

// Runs a file picker; the chosen path in `path` (kFileNameChars).
bool pickFile(bool save, wchar_t* path, const wchar_t* title, const wchar_t* filter, DWORD flags) {
    OPENFILENAMEW ofn;
    // Fields not set below must be zero, since the system call reads the whole structure.
    std::memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = static_cast<HWND>(pickerOwner());
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    // Read as well as written: the text already in `path` is the name the picker opens with, so
    // callers fill it through initialFileName first.
    ofn.lpstrFile = path;
    ofn.nMaxFile = kFileNameChars;
    ofn.lpstrTitle = title;
    ofn.Flags = flags;
    return save ? GetSaveFileNameW(&ofn) != 0 : GetOpenFileNameW(&ofn) != 0;
}

// Leaves an empty string when the preference is missing or too long, and the picker then starts
// without a name.
void initialFileName(wchar_t* path, const wchar_t* key) {
    path[0] = 0;
    if (preference(path, kFileNameChars, key)) collapseDotSegments(path);
}

}  // namespace

// A folder "C:\eng" gives "C:\eng\wendra\wendra.fea". An empty folder gets no separator, which
// leaves the path relative.
void startupFeatureListPath(wchar_t* out, int capacity) {
    if (preference(out, capacity, kFeatureListFileKey)) return;
    std::wstring path = engine().installRoot;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    path += L"wendra\\wendra.fea";
    copyText(out, capacity, path.c_str());
}

int initFeatureList() {
    FeatureList& list = featureList();
    // A re-initialisation never drops unsaved edits unasked: the user may save
    // them, drop them, or keep the list as it is.
    if (list.featureCount > 0 && list.changed && !confirmSaveFeatureList()) {
        plat::logPrintf("Feature list has unsaved changes: kept.\n");
        return 0;
    }
    list.currentPath[0] = 0;
    wchar_t path[kFeaturePathChars];
    startupFeatureListPath(path, kFeaturePathChars);
    // No error messages at start-up: a missing or unreadable file quietly leads to the default
    // list.
    if (loadFeatureListFile(path, false, dialogParent())) {
        refreshFeatureWindowRows();
        return 1;
    }
    clearFeatureList();
    list.currentPath[0] = 0;
    refreshFeatureWindowTitle();
    buildDefaultList();
    // The window may be open during a re-initialisation, so its rows must follow the new list.
    refreshFeatureWindowRows();
    return 0;
}

// Replaces the list without asking; callers run confirmSaveFeatureList first. On failure it
// returns before path, flag or order are touched.
int loadFeatureListFile(const wchar_t* path, bool showErrors, void* owner) {
    if (!loadFeatureList(path, showErrors, owner)) return 0;
    FeatureList& list = featureList();
    // Clears bit 27 of each level and leaves the other bits alone; the detour through unsigned
    // keeps the mask free of sign trouble.
    for (int i = 0; i < list.ruleCount; ++i) list.rules[i].level = int32_t(uint32_t(list.rules[i].level) & ~(1u << 27));
    // A path the current-file buffer cannot hold is not kept (a cut one would name another file).
    if (std::wcslen(path) < size_t(kFeaturePathChars)) copyText(list.currentPath, kFeaturePathChars, path);
    else list.currentPath[0] = 0;
    list.changed = false;
    sortFeatureList();
    refreshFeatureWindowTitle();
    return 1;
}

// The result tells whether a file was chosen, `loaded` whether it was read: a bad file gives 1
// with false.
int openFeatureListFile(void* /*featureWindow*/, bool* loaded) {
    if (loaded) *loaded = false;
    if (!confirmSaveFeatureList()) return 0;
    wchar_t path[kFileNameChars];
    initialFileName(path, kFeatureListFileKey);
    if (!pickFile(false, path, L"Open feature list", L"Feature Lists (*.fea)\0*.fea\0",
                  OFN_EXPLORER | OFN_ENABLESIZING | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST))
        return 0;
    // Stored before the load, so the setting names the chosen file even when reading it fails.
    setPreference(kFeatureListFileKey, path);
    const int ok = loadFeatureListFile(path, true, pickerOwner());
    if (loaded) *loaded = ok == 1;
    return 1;
}

int saveFeatureListCommand() {
    FeatureList& list = featureList();
    if (list.currentPath[0] == 0) {
        saveFeatureListAs();
        return 1;
    }
    // `changed` stays set when the write fails, so the question about saving comes up again.
    if (writeFeatureList(list.currentPath)) list.changed = false;
    return 1;
}

// Flag, path and title change only after a successful write; a cancelled picker also leaves the
// preference alone.
int saveFeatureListAs() {
    wchar_t path[kFileNameChars];
    initialFileName(path, kFeaListFileKey);
    if (!pickFile(true, path, L"Save feature list", L"All files\0*.*\0",
                  OFN_EXPLORER | OFN_ENABLESIZING | OFN_PATHMUSTEXIST))
        return 0;
    setPreference(kFeaListFileKey, path);
    if (!writeFeatureList(path)) return 0;
    FeatureList& list = featureList();
    list.changed = false;
    copyText(list.currentPath, kFeaturePathChars, path);
    refreshFeatureWindowTitle();
    return 1;
}

int confirmSaveFeatureList() {
    FeatureList& list = featureList();
    if (list.featureCount == 0 || !list.changed) return 1;
    DlgDisableAll();
    DialogRec* box = DlgMessageBox(kMsgListChanged, 4, static_cast<HWND>(featureMessageOwner()));
    const int answer = box ? DlgRunModal(box) : -1;
    DlgEnableAll();
    if (answer == 2) {  // Yes
        if (list.currentPath[0] && writeFeatureList(list.currentPath)) {
            list.changed = false;
            return 1;
        }
        // Reached without a current path or when writing to it failed. Cancelling the picker here
        // returns 0, so the caller keeps the list.
        return saveFeatureListAs();
    }
    if (answer == -2) return 1;  // No
    return 0;                    // Cancel, or the box could not be shown
}

void setFeatureSortOrder(int order) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%d", order);
    setPreference(kFeaSortByKey, text);
    FeatureList& list = featureList();
    // The preference is already stored, so an empty or one-feature list still passes the order on
    // to later additions.
    if (list.featureCount < 2) return;
    sortOrderInUse = sortPreference();
    sortRecords(list.features, list.featureCount, int(sizeof(FeaRak)), compareFeatureRecords);
}

int featureOrder(const FeaRak& a, const FeaRak& b) { return featureOrderWith(sortPreference(), a, b); }

// Two all-digit codes compare by value, so "2" precedes "10"; otherwise text without case decides.
// "07" and "7" tie in value and are then told apart as text. After the code, features with a point
// type restriction come first, then those with a surface restriction.
int compareFeatureCodes(const FeaRak& a, const FeaRak& b) {
    if (digitsOnly(a.surveyCode) && digitsOnly(b.surveyCode)) {
        const uint64_t x = digitsValue(a.surveyCode), y = digitsValue(b.surveyCode);
        if (x != y) return x < y ? -1 : 1;
    }
    if (const int c = wideCompareNoCase(a.surveyCode, b.surveyCode)) return c;
    if (a.pointTypeOnly != b.pointTypeOnly) return a.pointTypeOnly ? -1 : 1;
    if (const int c = compareInts(a.pointType, b.pointType)) return c;
    if (a.surveySurfaceOnly != b.surveySurfaceOnly) return a.surveySurfaceOnly ? -1 : 1;
    return compareInts(a.surveySurface, b.surveySurface);
}

void sortFeatureList() {
    FeatureList& list = featureList();
    sortOrderInUse = sortPreference();
    if (list.featureCount >= 2) sortRecords(list.features, list.featureCount, int(sizeof(FeaRak)), compareFeatureRecords);
    if (list.ruleCount >= 2) sortRecords(list.rules, list.ruleCount, int(sizeof(DrwRak)), compareRuleRecords);
}

// Precondition: the other features are already in order. The record is lifted out and its
// neighbours shift by one until it fits: with codes A, C, D, B and index 3, D and C move right and
// B lands at 1. Equal neighbours are not passed, and an index out of range comes back unchanged.
int placeFeature(int index) {
    FeatureList& list = featureList();
    if (index < 0 || index >= list.featureCount) return index;
    const int order = sortPreference();
    const FeaRak f = list.features[index];
    int at = index;
    while (at + 1 < list.featureCount && featureOrderWith(order, list.features[at + 1], f) < 0) {
        list.features[at] = list.features[at + 1];
        ++at;
    }
    while (at > 0 && featureOrderWith(order, list.features[at - 1], f) > 0) {
        list.features[at] = list.features[at - 1];
        --at;
    }
    list.features[at] = f;
    return at;
}

}  // namespace kxr
