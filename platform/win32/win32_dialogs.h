// The common dialogs of the headless window system: the file pickers, the folder
// picker and the colour chooser. Nobody is there to pick, so each call takes the
// next answer a test (or a host program) scripted, records what it was shown, and
// gives the answer back in the caller's structure as the real dialog would.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win32.h"

// ---- file pickers -------------------------------------------------------------
constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;

struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;  // pairs of texts (description, pattern), ended by an empty text
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // 1-based
    LPWSTR lpstrFile;    // in: the initial file name; out: the choice
    DWORD nMaxFile;      // characters
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    void* lpfnHook;
    LPCWSTR lpTemplateName;
};

// The save picker. TRUE with lpstrFile set to the chosen path; FALSE on cancel, or
// when the scripted path breaks a rule of the flags (the folder or file must exist)
// or does not fit nMaxFile; overwriting an existing file is confirmed by the next
// scripted message-box answer when OFN_OVERWRITEPROMPT is set (IDYES keeps it).
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn);
// The open picker. With OFN_ALLOWMULTISELECT and several names the buffer receives
// the folder, then each name, each with its zero, and one more zero; a single
// choice is its full path followed by its zero (and one more with
// OFN_ALLOWMULTISELECT).
BOOL GetOpenFileNameW(OPENFILENAMEW* ofn);

// Why the last file picker of this thread returned FALSE: FNERR_BUFFERTOOSMALL when
// the choice did not fit nMaxFile; 0 when it was cancelled or broke a rule of the
// flags.
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
DWORD CommDlgExtendedError();

// ---- folder picker ---------------------------------------------------------------
constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_EDITBOX = 0x0010;
constexpr UINT BIF_VALIDATE = 0x0020;
constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;
constexpr UINT BIF_USENEWUI = BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
constexpr UINT BFFM_INITIALIZED = 1;
constexpr UINT BFFM_SELCHANGED = 2;
constexpr UINT BFFM_SETSELECTIONW = WM_USER + 103;  // wParam TRUE: lParam is a path

struct ITEMIDLIST;  // the picker's opaque answer
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using BFFCALLBACK = int(CALLBACK*)(HWND window, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
    HWND hwndOwner;
    PIDLIST_ABSOLUTE pidlRoot;
    LPWSTR pszDisplayName;
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};

// Calls lpfn with BFFM_INITIALIZED (the picker answers BFFM_SETSELECTIONW sent to the
// window it passes), then takes the scripted answer: null on cancel.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// The folder of an answer, at most 260 characters with the zero (MAX_PATH).
BOOL SHGetPathFromIDListW(PIDLIST_ABSOLUTE list, LPWSTR path);
void CoTaskMemFree(void* block);
HRESULT CoInitialize(void* reserved);
void CoUninitialize();

// ---- colour chooser ------------------------------------------------------------
constexpr DWORD CC_RGBINIT = 0x00000001;
constexpr DWORD CC_FULLOPEN = 0x00000002;
constexpr DWORD CC_ANYCOLOR = 0x00000100;

struct CHOOSECOLORW {
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;
    COLORREF* lpCustColors;  // 16 colours the user may redefine
    DWORD Flags;
    LPARAM lCustData;
    void* lpfnHook;
    LPCWSTR lpTemplateName;
};
BOOL ChooseColorW(CHOOSECOLORW* choose);

namespace plat::win32 {

// What a common dialog was shown (the latest last).
struct ShownCommonDialog {
    std::wstring kind;  // "save", "open", "folder", "colour"
    std::wstring title;
    std::vector<std::wstring> filter;  // the texts of the filter list in order
    DWORD flags = 0;
    std::wstring initialPath;  // the file name, preselected folder
    std::wstring defaultExtension;
    std::vector<COLORREF> customColors;  // the colour chooser's 16 as offered
    COLORREF initialColor = 0;
};
const std::vector<ShownCommonDialog>& shownCommonDialogs();
void clearShownCommonDialogs();

// The next file picker chooses these paths (several in one folder for a multiple
// choice; empty = cancel).
void scriptFileChoice(const std::vector<std::wstring>& paths);
void scriptFileCancel();
// The next folder picker chooses this folder (empty = cancel).
void scriptFolderChoice(const std::wstring& folder);
// The next colour chooser picks this colour and, when given, redefines custom
// colour `customIndex` (0..15) as `custom`; cancel leaves everything as it was.
void scriptColorChoice(COLORREF color, int customIndex = -1, COLORREF custom = 0);
void scriptColorCancel();
// Scripted answers still waiting (all kinds).
size_t pendingCommonDialogAnswers();
void clearCommonDialogAnswers();

}  // namespace plat::win32
