// The common dialogs with scripted answers (see win32_dialogs.h).
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <mutex>

#include "platform/files.h"
#include "platform/win32/win32_dialogs.h"

namespace {

// Answers the file, folder and colour pickers from a queue instead of opening a picker window. The
// script functions push an answer of one kind; a picker call records what it was asked to show,
// takes the oldest answer of its kind and writes it into the caller's structure. Queue and record
// live in one process-wide state with one mutex. Answers must be queued before the call, because a
// picker that finds none does not wait but reports a cancel.
constexpr size_t kMaxPath = 260;

// One struct serves the three kinds: paths count for Files and Folder, the colour fields for
// Colour. With cancel set, the pickers ignore the rest.
struct Answer {
    enum Kind { Files, Folder, Colour } kind;
    bool cancel = false;
    std::vector<std::wstring> paths;
    COLORREF color = 0;
    // Only 0 to 15 names a custom colour slot; -1 leaves the caller's custom colours as they are.
    int customIndex = -1;
    COLORREF custom = 0;
};

struct State {
    std::mutex lock;
    std::deque<Answer> answers;
    std::vector<plat::win32::ShownCommonDialog> shown;
};

// The local static is built on first use, and the language makes that first use safe when several
// threads arrive together.
State& state() {
    static State s;
    return s;
}

// The next scripted answer of that kind (older answers of other kinds stay); a
// missing answer is a cancel, as if the user closed the picker.
Answer takeAnswer(Answer::Kind kind) {
    State& s = state();
    std::lock_guard guard(s.lock);
    for (auto it = s.answers.begin(); it != s.answers.end(); ++it)
        if (it->kind == kind) {
            // Copied before the erase, which destroys the element and ends the iterator's
            // validity.
            Answer a = *it;
            s.answers.erase(it);
            return a;
        }
    Answer none{kind};
    none.cancel = true;
    return none;
}

void record(plat::win32::ShownCommonDialog shown) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.shown.push_back(std::move(shown));
}

// The list is a run of zero-terminated texts closed by an empty one, so each step skips a text and
// its zero. A null list gives no texts.
std::vector<std::wstring> filterTexts(const wchar_t* list) {
    std::vector<std::wstring> texts;
    for (const wchar_t* p = list; p && *p; p += std::wcslen(p) + 1) texts.emplace_back(p);
    return texts;
}

std::wstring folderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring nameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Must run before the picker writes its result: lpstrFile is both the initial path and the output
// buffer.
plat::win32::ShownCommonDialog fileShown(const wchar_t* kind, const OPENFILENAMEW* ofn) {
    plat::win32::ShownCommonDialog shown;
    shown.kind = kind;
    shown.title = ofn->lpstrTitle ? ofn->lpstrTitle : L"";
    shown.filter = filterTexts(ofn->lpstrFilter);
    shown.flags = ofn->Flags;
    shown.initialPath = ofn->lpstrFile ? ofn->lpstrFile : L"";
    shown.defaultExtension = ofn->lpstrDefExt ? ofn->lpstrDefExt : L"";
    return shown;
}

// A name typed without an extension gets the default extension.
std::wstring withDefaultExtension(const std::wstring& path, const wchar_t* extension) {
    const std::wstring name = nameOf(path);
    // Only the name is searched, so a dot in a folder does not count. With the extension txt,
    // report becomes report.txt while report.v2 stays as it is.
    if (!extension || !*extension || name.find(L'.') != std::wstring::npos) return path;
    return path + L"." + extension;
}

// A bare name has no folder to look for, so it passes OFN_PATHMUSTEXIST.
bool passesRules(const std::wstring& path, DWORD flags) {
    const std::wstring folder = folderOf(path);
    if ((flags & OFN_PATHMUSTEXIST) && !folder.empty() && !plat::directoryExists(folder.c_str())) return false;
    if ((flags & OFN_FILEMUSTEXIST) && !plat::fileExists(path.c_str())) return false;
    return true;
}

// Kept per thread and reset at the start of both file pickers, so after a plain cancel
// CommDlgExtendedError gives 0 and not an earlier failure.
thread_local DWORD lastPickerError = 0;

// A picker's FALSE with the reason CommDlgExtendedError gives.
BOOL pickerFails(DWORD error) {
    lastPickerError = error;
    return FALSE;
}

bool putText(OPENFILENAMEW* ofn, const std::wstring& text) {
    // The text and its zero must fit.
    if (!ofn->lpstrFile || text.size() + 1 > ofn->nMaxFile) return false;
    // Copied by length, not up to the first zero, because a multiple choice holds zeros between
    // its names. The extra character is the closing zero.
    std::wmemcpy(ofn->lpstrFile, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) {
    lastPickerError = 0;
    if (!ofn) return FALSE;
    record(fileShown(L"save", ofn));
    Answer a = takeAnswer(Answer::Files);
    if (a.cancel || a.paths.empty()) return FALSE;
    // The extension is added first, so the rules and the overwrite question look at the name that
    // is really returned.
    const std::wstring path = withDefaultExtension(a.paths.front(), ofn->lpstrDefExt);
    if (!passesRules(path, ofn->Flags)) return FALSE;
    if ((ofn->Flags & OFN_OVERWRITEPROMPT) && plat::fileExists(path.c_str())) {
        const std::wstring question = nameOf(path) + L" already exists.\nDo you want to replace it?";
        if (MessageBoxW(ofn->hwndOwner, question.c_str(), L"Confirm Save As", MB_YESNO | MB_ICONWARNING) != IDYES)
            return FALSE;
    }
    if (!putText(ofn, path)) return pickerFails(FNERR_BUFFERTOOSMALL);
    // Index of the name within the path: C:\docs\a.txt has 13 characters and its name 5, which
    // gives 8.
    ofn->nFileOffset = WORD(path.size() - nameOf(path).size());
    return TRUE;
}

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) {
    lastPickerError = 0;
    if (!ofn) return FALSE;
    record(fileShown(L"open", ofn));
    Answer a = takeAnswer(Answer::Files);
    if (a.cancel || a.paths.empty()) return FALSE;
    // One failing path refuses the whole choice, and the answer is used up all the same.
    for (const std::wstring& p : a.paths)
        if (!passesRules(p, ofn->Flags)) return FALSE;
    std::wstring text;
    if (!(ofn->Flags & OFN_ALLOWMULTISELECT)) {
        text = a.paths.front();
    } else if (a.paths.size() == 1) {
        text = a.paths.front();
        // Together with the zero putText adds, this ends the list with the two zeros that callers
        // of a multiple choice look for.
        text.push_back(0);
    } else {
        // Several files are returned as the folder, then each name, all separated by zeros. The
        // folder comes from the first path alone, so the scripted paths should share it.
        text = folderOf(a.paths.front());
        text.push_back(0);
        for (const std::wstring& p : a.paths) {
            text += nameOf(p);
            text.push_back(0);
        }
    }
    if (!putText(ofn, text)) return pickerFails(FNERR_BUFFERTOOSMALL);
    // For C:\d\a.txt the folder takes 4 characters, so the name starts at 5, whether a backslash
    // or a zero stands before it.
    ofn->nFileOffset = WORD(folderOf(a.paths.front()).size() + 1);
    return TRUE;
}

DWORD CommDlgExtendedError() { return lastPickerError; }

// The item list is just a path in a fixed buffer. SHBrowseForFolderW refuses paths of 260
// characters or more, so the closing zero fits.
struct ITEMIDLIST {
    wchar_t path[kMaxPath];
};

namespace {

// The folder picker's window as its callback sees it: BFFM_SETSELECTIONW stores the
// preselected folder.
thread_local std::wstring* pickerSelection = nullptr;

// A nonzero wParam means that lParam is a path text and not an item list; only the text form is
// taken.
LRESULT CALLBACK pickerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == BFFM_SETSELECTIONW && wParam && lParam && pickerSelection) {
        *pickerSelection = reinterpret_cast<const wchar_t*>(lParam);
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
    if (!info) return nullptr;
    plat::win32::ShownCommonDialog shown;
    shown.kind = L"folder";
    shown.title = info->lpszTitle ? info->lpszTitle : L"";
    shown.flags = info->ulFlags;
    if (info->lpfn) {
        static const bool registered = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = pickerProc;
            wc.lpszClassName = L"KxrFolderPicker";
            return RegisterClassExW(&wc) != 0;
        }();
        HWND window = registered ? CreateWindowExW(0, L"KxrFolderPicker", shown.title.c_str(), WS_POPUP, 0, 0, 10, 10,
                                                   info->hwndOwner, nullptr, nullptr, nullptr)
                                 : nullptr;
        std::wstring selection;
        // Points at a local, so it is set for the callback only and cleared before the variable
        // goes away.
        pickerSelection = &selection;
        info->lpfn(window, BFFM_INITIALIZED, 0, info->lParam);
        pickerSelection = nullptr;
        if (window) DestroyWindow(window);
        shown.initialPath = selection;
    }
    // Recorded after the callback has run, so that the folder it preselected is part of the
    // record.
    record(shown);
    Answer a = takeAnswer(Answer::Folder);
    if (a.cancel || a.paths.empty() || a.paths.front().size() >= kMaxPath) return nullptr;
    // The caller owns the list and gives it back through CoTaskMemFree, which calls free; the
    // allocation here has to match that.
    auto* list = static_cast<ITEMIDLIST*>(std::calloc(1, sizeof(ITEMIDLIST)));
    if (!list) return nullptr;
    std::wmemcpy(list->path, a.paths.front().c_str(), a.paths.front().size() + 1);
    if (info->pszDisplayName) std::wcscpy(info->pszDisplayName, nameOf(a.paths.front()).c_str());
    return list;
}

BOOL SHGetPathFromIDListW(PIDLIST_ABSOLUTE list, LPWSTR path) {
    if (!list || !path) return FALSE;
    std::wcscpy(path, list->path);
    return TRUE;
}

void CoTaskMemFree(void* block) { std::free(block); }
HRESULT CoInitialize(void*) { return 0; }
void CoUninitialize() {}

BOOL ChooseColorW(CHOOSECOLORW* choose) {
    if (!choose) return FALSE;
    plat::win32::ShownCommonDialog shown;
    shown.kind = L"colour";
    shown.flags = choose->Flags;
    shown.initialColor = choose->rgbResult;
    // Win32 fixes the custom colours at 16. They are copied before the answer may change one of
    // them.
    if (choose->lpCustColors) shown.customColors.assign(choose->lpCustColors, choose->lpCustColors + 16);
    record(shown);
    Answer a = takeAnswer(Answer::Colour);
    if (a.cancel) return FALSE;
    choose->rgbResult = a.color;
    if (choose->lpCustColors && a.customIndex >= 0 && a.customIndex < 16)
        choose->lpCustColors[a.customIndex] = a.custom;
    return TRUE;
}

namespace plat::win32 {

const std::vector<ShownCommonDialog>& shownCommonDialogs() { return state().shown; }

void clearShownCommonDialogs() {
    std::lock_guard guard(state().lock);
    state().shown.clear();
}

namespace {
void push(Answer a) {
    std::lock_guard guard(state().lock);
    state().answers.push_back(std::move(a));
}
}  // namespace

// An empty list of paths queues a cancel, which is what scriptFileCancel relies on.
void scriptFileChoice(const std::vector<std::wstring>& paths) {
    Answer a{Answer::Files};
    a.paths = paths;
    a.cancel = paths.empty();
    push(a);
}

void scriptFileCancel() { scriptFileChoice({}); }

void scriptFolderChoice(const std::wstring& folder) {
    Answer a{Answer::Folder};
    if (folder.empty())
        a.cancel = true;
    else
        a.paths = {folder};
    push(a);
}

void scriptColorChoice(COLORREF color, int customIndex, COLORREF custom) {
    Answer a{Answer::Colour};
    a.color = color;
    a.customIndex = customIndex;
    a.custom = custom;
    push(a);
}

void scriptColorCancel() {
    Answer a{Answer::Colour};
    a.cancel = true;
    push(a);
}

size_t pendingCommonDialogAnswers() {
    std::lock_guard guard(state().lock);
    return state().answers.size();
}

void clearCommonDialogAnswers() {
    std::lock_guard guard(state().lock);
    state().answers.clear();
}

}  // namespace plat::win32
