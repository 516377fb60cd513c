// Ready-made windows: the file, folder and colour pickers of the system, the
// modeless status and progress windows, and double-zero-terminated string lists.
#include <cstring>
#include <cwchar>

#include "common/dialogs/dialogs.h"
#include "common/utils/memory.h"
#include "common/utils/text_utils.h"
#include "platform/win32/win32_dialogs.h"

namespace {

// Counted in characters, not bytes; with Windows' 2-byte wchar_t the buffer takes 16 MB, so it
// comes from the heap for the length of one call.
constexpr int64_t kOpenFilesChars = 8000000;

// The colour dialog writes the user's custom colours back here, so they last from one call to the
// next. The flag keeps the defaults from being loaded over them again.
COLORREF customColors[16];
bool customColorsSet = false;

// The structure returned holds the caller's pointers, not copies, so buffer and strings must
// outlive the dialog call. The buffer is input as well: its text is the first file name offered.
OPENFILENAMEW fileDialog(HWND owner, const wchar_t* title, const wchar_t* filters, const wchar_t* extension,
                         wchar_t* buffer, int64_t chars, DWORD flags) {
    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filters;
    ofn.nFilterIndex = 1;  // the first filter
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = DWORD(chars);
    ofn.lpstrTitle = title;
    ofn.lpstrDefExt = extension;
    ofn.Flags = flags;
    return ofn;
}

}  // namespace

// ---- pickers ------------------------------------------------------------------------------

int DlgChooseSaveFile(wchar_t* path, HWND owner, const wchar_t* title, const wchar_t* filters,
                      const wchar_t* defaultExtension) {
    // The path must be a terminated string in a buffer of at least 400 characters. The result is 0
    // for a cancelled dialog as well as for a failed one.
    if (!path) return 0;
    // A new file may be named: only its folder has to exist, and an existing file
    // is replaced only after the user confirms.
    OPENFILENAMEW ofn = fileDialog(owner, title, filters, defaultExtension, path, 400,
                                   OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR | OFN_HIDEREADONLY);
    return GetSaveFileNameW(&ofn) ? 1 : 0;
}

int DlgChooseOpenFiles(wchar_t* list, int capacity, HWND owner, const wchar_t* title, const wchar_t* filters,
                       const wchar_t* defaultExtension) {
    if (!list || capacity < 1) return 0;
    // The memory must start as zeros because the dialog reads the buffer as the initial file name.
    auto* work = static_cast<wchar_t*>(MemAllocZero(kOpenFilesChars * int64_t(sizeof(wchar_t)), "DlgMem"));
    if (!work) return 0;
    OPENFILENAMEW ofn =
        fileDialog(owner, title, filters, defaultExtension, work, kOpenFilesChars,
                   OFN_ALLOWMULTISELECT | OFN_ENABLESIZING | OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
    if (!GetOpenFileNameW(&ofn)) {
        MemFree(work);
        return 0;
    }
    // The caller's list is emptied only at this point, so cancelling leaves its former contents
    // alone.
    list[0] = 0;
    const wchar_t* folder = work;
    // With several files the dialog returns the folder, then the bare names, each ended by a zero.
    // With one file it returns a single full path, and this pointer then stands on the closing
    // zero.
    const wchar_t* name = folder + std::wcslen(folder) + 1;
    if (!*name) {
        const size_t length = std::wcslen(folder);
        // The 2 covers the path's own zero and the one that closes the list.
        if (length + 2 <= size_t(capacity)) {
            std::wmemcpy(list, folder, length + 1);
            list[length + 1] = 0;
        }
    } else {
        int used = 0;  // characters before the final zero
        const size_t folderLength = std::wcslen(folder);
        // Joins folder and name into full paths and stops at the first that does not fit, so no
        // path is cut. With "C:\scans" and "a.tif" the first needs 8 + 1 + 5 + 1 + 1 = 16
        // characters and leaves used at 15, where the next path overwrites the closing zero.
        for (; *name; name += std::wcslen(name) + 1) {
            const size_t nameLength = std::wcslen(name);
            // folder, separator, name, zero, and the list's final zero
            if (used + folderLength + 1 + nameLength + 1 + 1 > size_t(capacity)) break;
            std::wmemcpy(list + used, folder, folderLength);
            list[used + folderLength] = L'\\';
            std::wmemcpy(list + used + folderLength + 1, name, nameLength + 1);
            used += int(folderLength + 1 + nameLength + 1);
            list[used] = 0;
        }
    }
    // folder and name point into this block, so it is released after the last copy.
    MemFree(work);
    return 1;
}

namespace {
int CALLBACK folderPickerReady(HWND window, UINT message, LPARAM, LPARAM data) {
    // The start folder can be set only once the dialog's window exists. TRUE says that data is a
    // path string and not an item list.
    if (message == BFFM_INITIALIZED && data) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}
}  // namespace

// path is both the folder shown at the start and the place for the answer, so it must hold a
// terminated string on entry and have room for MAX_PATH characters.
int DlgBrowseFolder(wchar_t* path, HWND owner, const wchar_t* title) {
    if (!path) return 0;
    // The new dialog style needs COM on the calling thread.
    CoInitialize(nullptr);
    BROWSEINFOW info = {};
    info.hwndOwner = owner;
    info.lpszTitle = title;
    info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_EDITBOX | BIF_VALIDATE | BIF_RETURNONLYFSDIRS;
    info.lpfn = folderPickerReady;
    info.lParam = reinterpret_cast<LPARAM>(path);
    int result = 0;
    if (PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info)) {
        result = SHGetPathFromIDListW(chosen, path) ? 1 : 0;
        // The shell hands over ownership of the item list, so it is freed here whether or not it
        // could be turned into a path.
        CoTaskMemFree(chosen);
    }
    CoUninitialize();
    return result;
}

int DlgChooseColor(uint8_t rgb[3], HWND owner) {
    if (!rgb) return 0;
    if (!customColorsSet) {
        DlgDefaultCustomColors(customColors);
        customColorsSet = true;
    }
    CHOOSECOLORW choose = {};
    choose.lStructSize = sizeof(choose);
    choose.hwndOwner = owner;
    // CC_RGBINIT makes the dialog open on this colour; rgb is written back only after the user
    // confirms.
    choose.rgbResult = RGB(rgb[0], rgb[1], rgb[2]);
    choose.lpCustColors = customColors;
    choose.Flags = CC_FULLOPEN | CC_RGBINIT | CC_ANYCOLOR;
    if (!ChooseColorW(&choose)) return 0;
    rgb[0] = GetRValue(choose.rgbResult);
    rgb[1] = GetGValue(choose.rgbResult);
    rgb[2] = GetBValue(choose.rgbResult);
    return 1;
}

// ---- status and progress windows --------------------------------------------------------------

namespace {

void setStaticText(DlgItem* item, const wchar_t* format, const wchar_t* argument) {
    if (!item || item->itemType != DlgItemText) return;
    wchar_t text[400];
    // The text is built in a local buffer first, so an argument that points into textBuf is read
    // before textBuf is overwritten.
    DlgSubstitute(text, 400, format, argument);
    StrCopyN(item->textBuf, 399, text);
    item->boundVar = item->textBuf;
    SetWindowTextW(item->control, item->textBuf);
    // Paints at once, because a caller busy with a long job may not get back to its message loop
    // for some time.
    UpdateWindow(item->control);
}

DlgItem* addLine(DialogRec* dialog, double y, const wchar_t* text, uint32_t flags) {
    // Null or empty text becomes one space, so the line exists as an item and can be given text
    // later.
    DlgItem* item = DlgAddText(dialog, 1, y, 80, (text && text[0]) ? text : L" ", flags, 1, 10);
    // The text belongs to the item, not to the caller of the opening call.
    if (item) item->boundVar = item->textBuf;
    return item;
}

void closeWindow(DialogRec** dialog) {
    // Accepts a pointer that was already cleared, so closing twice does nothing the second time,
    // as does closing a window that could not be opened.
    if (!dialog || !*dialog) return;
    DlgClose(dialog);
    *dialog = nullptr;
}

}  // namespace

DialogRec* DlgStatusOpen(const wchar_t* format, const wchar_t* argument, HWND owner, const wchar_t* title) {
    DialogRec* dialog = DlgCreate(title ? title : L"", 82, 2, DlgKindModeless, 0x30, owner);
    if (!dialog) return nullptr;
    wchar_t text[400];
    DlgSubstitute(text, 400, format, argument);
    // This is the dialog's first item, and DlgStatusSetText finds it by index 0; an item added
    // before it would break that.
    addLine(dialog, 0.5, text, 2 | 4);
    DlgShow(dialog);
    return dialog;
}

void DlgStatusSetText(DialogRec* dialog, const wchar_t* format, const wchar_t* argument) {
    setStaticText(DlgItemAt(dialog, 0), format, argument);
}

void DlgStatusClose(DialogRec** dialog) { closeWindow(dialog); }

DialogRec* DlgProgressOpen(const wchar_t* line1, const wchar_t* line2, HWND owner, const wchar_t* title) {
    DialogRec* dialog = DlgCreate(title ? title : L"", 82, 2.9, DlgKindModeless, 0x30, owner);
    if (!dialog) return nullptr;
    // The order of the two calls fixes the line numbers 0 and 1 of DlgProgressSetText. Unlike
    // DlgStatusOpen, the lines are shown as given, without substitution.
    addLine(dialog, 0.4, line1, 2 | 4);
    addLine(dialog, 1.5, line2, 2);
    DlgShow(dialog);
    return dialog;
}

void DlgProgressSetText(DialogRec* dialog, int line, const wchar_t* format, const wchar_t* argument) {
    if (!dialog || dialog->itemCount < 2) return;
    // Line numbers out of range are cut to the nearest line: -3 changes the first and 7 the
    // second.
    setStaticText(DlgItemAt(dialog, line < 0 ? 0 : line > 1 ? 1 : line), format, argument);
}

void DlgProgressClose(DialogRec** dialog) { closeWindow(dialog); }

// ---- string lists -------------------------------------------------------------------------------

int StrListLength(int* count, const wchar_t* list) {
    // The length counts the strings with their own zeros but not the closing one: "ab" and "c"
    // give 3 + 2 = 5, which is also the index of the closing zero. A null list gives 0 for both
    // results.
    int n = 0, length = 0;
    for (const wchar_t* p = list; p && *p; ++n) {
        const int l = int(std::wcslen(p)) + 1;
        length += l;
        p += l;
    }
    if (count) *count = n;
    return length;
}

int StrListAppend(wchar_t* list, int capacity, const wchar_t* append) {
    if (!list || capacity < 1) return 0;
    // New strings start on the old closing zero, so list must already be a valid list, if only an
    // empty one.
    int length = StrListLength(nullptr, list);
    for (const wchar_t* p = append; p && *p; p += std::wcslen(p) + 1) {
        const int l = int(std::wcslen(p));
        // Room is needed for the string, its zero and the closing zero: adding "de" at length 5
        // takes 5 + 2 + 1 + 1 = 9. When it does not fit, strings added earlier in this call stay,
        // and the list is still properly closed.
        if (length + l + 1 + 1 > capacity) return 0;
        std::wmemcpy(list + length, p, l + 1);
        length += l + 1;
        list[length] = 0;
    }
    return 1;
}

const wchar_t* StrListNth(const wchar_t* list, int n) {
    if (!list) return nullptr;
    const wchar_t* p = list;
    // Stops at the closing zero, so an n past the end yields an empty string and not null; callers
    // test the first character.
    for (int i = 0; *p && i < n; ++i) p += std::wcslen(p) + 1;
    return p;
}

int StrListRemove(wchar_t* list, int n) {
    if (!list || n < 0) return 0;
    wchar_t* p = const_cast<wchar_t*>(StrListNth(list, n));
    if (!*p) return 0;
    const wchar_t* next = p + std::wcslen(p) + 1;
    // Removing "ab" from "ab", "c" moves 2 + 1 = 3 characters to the front. Source and target
    // overlap, hence wmemmove.
    const int rest = StrListLength(nullptr, next) + 1;  // with the final zero
    std::wmemmove(p, next, rest);
    return 1;
}
