#include "plugin/file_choosers.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "common/dialogs/dialogs.h"
#include "common/utils/text_utils.h"
#include "plugin/host_adapter.h"
#include "platform/text.h"
#include "platform/files.h"
#include "platform/win32/win32_dialogs.h"

namespace brsca {
namespace {

constexpr int kPathChars = 400;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A host program without a user answers the pickers through the environment.
void answerFromEnvironment(bool save) {
    const char* env = std::getenv(save ? "BRSCA_SAVE_FILE" : "BRSCA_OPEN_FILE");
    if (env && *env) plat::win32::scriptFileChoice({plat::widePath(env)});
}

// The plug-in writes its filter lists as one text with "|" after each description
// and pattern ("Ply Files|*.ply|"); the picker reads the system's form, each text
// ended by a zero and the list by an empty text. A list already in that form (no
// "|" in its first text) is passed as it is.
std::wstring pickerFilters(const wchar_t* filters) {
    std::wstring list = filters ? filters : L"";
    if (list.find(L'|') == std::wstring::npos) return {};
    for (wchar_t& c : list)
        if (c == L'|') c = 0;
    if (list.back() != 0) list.push_back(0);
    list.push_back(0);
    return list;
}

// The picker both kinds share once their start path is made: the choice replaces
// the path (the buffer holds 400 characters). 1 chosen, 0 cancelled, -1 (the
// user told why) a choice whose path does not fit.
int runChooser(bool save, wchar_t* path, const wchar_t* filters, const wchar_t* defaultExtension,
               const wchar_t* title, void* owner) {
    answerFromEnvironment(save);
    const std::wstring converted = pickerFilters(filters);
    if (!converted.empty()) filters = converted.c_str();
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    // The host's window belongs to the host, not to this window system: a window of
    // another module is simply no window here.
    ofn.hwndOwner = IsWindow(static_cast<HWND>(owner)) ? static_cast<HWND>(owner) : nullptr;
    ofn.lpstrFilter = filters;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = path;
    ofn.nMaxFile = kPathChars;
    ofn.lpstrTitle = title;
    ofn.lpstrDefExt = defaultExtension;
    ofn.Flags = OFN_ENABLESIZING | OFN_EXPLORER | OFN_PATHMUSTEXIST;
    ofn.Flags |= save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST;
    if (save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn)) return 1;
    if (CommDlgExtendedError() != FNERR_BUFFERTOOSMALL) return 0;
    wchar_t text[200];
    StrFormat(text, int(std::size(text)), L"The chosen path is longer than %d characters, the longest path the plug-in takes.",
              kPathChars - 1);
    DlgMessage(text);
    return -1;
}

void fillFromTable(wchar_t* path, const kxr::UpfTable* table, const wchar_t* key) {
    if (table && key && path[0] == 0) kxr::UpfTable::getString(path, *table, key, kPathChars - 1);
}

}  // namespace

int startDialogs(void* instance, const char* applicationName, const wchar_t* iconName) {
    // The framework takes at most 79 characters of the name. The host's window is
    // not a window of the framework's window system: the list rows follow the screen.
    wchar_t name[80] = {};
    StrCopyN(name, 79, plat::wideFromUtf8(applicationName ? applicationName : "").c_str());
    return ::DlgInit(static_cast<HINSTANCE>(instance), 0, 0, name, iconName, nullptr, 10);
}

void stopDialogs() { ::DlgExit(); }

void setDialogCallbackHooks(void (*before)(), void (*after)()) { ::DlgSetCallbackHooks(before, after); }

int DlgMessage(const wchar_t* text) {
    showMessageBox(nullptr, text ? text : L"");
    return 1;
}

void removeDotSegments(wchar_t* path) {
    size_t out = 0;
    for (size_t in = 0; path[in];) {
        // A "." right after a separator and before another goes, with the second.
        if (out > 0 && isSeparator(path[out - 1]) && path[in] == L'.' && isSeparator(path[in + 1])) {
            in += 2;
            continue;
        }
        path[out++] = path[in++];
    }
    path[out] = 0;
}

void replaceExtension(wchar_t* path, int chars, const wchar_t* extension) {
    if (!path || !extension) return;
    if (extension[0] == L'.') ++extension;
    size_t nameStart = 0;
    for (size_t i = 0; path[i]; ++i)
        if (isSeparator(path[i]) || path[i] == L':') nameStart = i + 1;
    wchar_t* dot = std::wcsrchr(path + nameStart, L'.');
    const size_t stem = dot ? size_t(dot - path) : std::wcslen(path);
    if (stem + 1 + std::wcslen(extension) + 1 > size_t(chars)) return;
    path[stem] = L'.';
    std::wcscpy(path + stem + 1, extension);
}

int DlgChooseOpenFilePref(wchar_t* path, const wchar_t* filters, const wchar_t* defaultExtension,
                          const wchar_t* title, kxr::UpfTable* table, const wchar_t* key, void* owner) {
    fillFromTable(path, table, key);
    removeDotSegments(path);
    const int chosen = runChooser(false, path, filters, defaultExtension, title, owner);
    if (chosen == 1 && table && key) kxr::UpfTable::setString(table, key, path);
    return chosen;
}

int DlgChooseSaveFilePref(wchar_t* path, const wchar_t* filters, const wchar_t* defaultExtension,
                          const wchar_t* title, kxr::UpfTable* table, const wchar_t* key, int replace, void* owner) {
    fillFromTable(path, table, key);
    if (replace && path[0] && defaultExtension && defaultExtension[0])
        replaceExtension(path, kPathChars, defaultExtension);
    removeDotSegments(path);
    const int chosen = runChooser(true, path, filters, defaultExtension, title, owner);
    if (chosen == 1 && table && key) kxr::UpfTable::setString(table, key, path);
    return chosen;
}

}  // namespace brsca
