// System services of the headless window system: metrics, the screen and its work
// area, versions, modules and resources, the clipboard and movable memory, message
// boxes, the keyboard and mouse state, window scroll bars and path compaction.
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>

namespace plat::win32::detail {

namespace {

// The simulated system's one shared state, read by the functions below and changed by the test
// setters at the end. lock is not recursive: code that holds it must not call a function that
// takes it again.
struct SystemState {
    std::mutex lock;
    int screenWidth = 1920;
    int screenHeight = 1080;
    RECT workArea{0, 0, 1920, 1040};
    DWORD major = 10, minor = 0, build = 19045;
    // Used up from the front, one for each message box; when empty, the box's type decides the
    // answer.
    std::deque<int> messageBoxAnswers;
    std::vector<plat::win32::ShownMessageBox> messageBoxes;
    POINT cursor{0, 0};
    bool keys[256] = {};
    HWND clipboardOwner = nullptr;
    bool clipboardOpen = false;
    // Owns its blocks: they are freed when their format is replaced or the clipboard is emptied.
    std::map<UINT, HGLOBAL> clipboard;
    // The single window waiting for WM_MOUSELEAVE, or null.
    HWND trackedLeave = nullptr;
};

SystemState& sys() {
    // Made on first use and never deleted, so static constructors and destructors elsewhere can
    // use it in whatever order they run.
    static auto* s = new SystemState;
    return *s;
}

// An HGLOBAL here is the address of this object and not of the bytes, which are reached through
// GlobalLock.
struct Block {
    std::vector<uint8_t> bytes;
};

// Handles are mere markers: they are returned and compared but never read through.
const HMONITOR kMonitor = reinterpret_cast<HMONITOR>(0x1001);
const HMODULE kProgram = reinterpret_cast<HMODULE>(0x400000);
const HMODULE kRichEdit = reinterpret_cast<HMODULE>(0x500000);
const HMODULE kCommonControls = reinterpret_cast<HMODULE>(0x510000);

bool sameNoCase(const wchar_t* a, const wchar_t* b) {
    for (; *a && *b; ++a, ++b)
        if (std::towlower(*a) != std::towlower(*b)) return false;
    // Both strings must end together, so "Comctl32" does not match "Comctl32.dll".
    return *a == *b;
}

}  // namespace

// A resource name as the resource tables key it: a to z folded to upper case.
std::wstring resourceKey(const wchar_t* name) {
    // Used both for storing and for lookup, so "logo" and "LOGO" name one resource. Letters
    // outside a to z are kept, whatever the locale.
    std::wstring key = name;
    for (wchar_t& c : key)
        if (c >= L'a' && c <= L'z') c = wchar_t(c - L'a' + L'A');
    return key;
}

namespace {

// One plain coloured square serves for all system icons and cursors, so a picture does not tell
// which was asked for.
std::shared_ptr<Surface> systemIcon(int size) {
    auto s = std::make_shared<Surface>();
    s->resize(size, size, toPixel(RGB(0, 120, 215)));
    return s;
}

}  // namespace

Resources& resources() {
    static auto* r = new Resources;
    return *r;
}

HWND trackedLeaveWindow() { return sys().trackedLeave; }
void clearTrackedLeave() { sys().trackedLeave = nullptr; }
void setCursorPoint(POINT p) { sys().cursor = p; }
// Codes from 256 on read as up and setKey ignores them. That includes negative codes from
// GetKeyState, which become large when cast to UINT.
bool keyIsDown(UINT vk) { return vk < 256 && sys().keys[vk]; }
void setKey(UINT vk, bool down) {
    if (vk < 256) sys().keys[vk] = down;
}

}  // namespace plat::win32::detail

using namespace plat::win32::detail;

// Sizes are fixed, except that the screen and work area values follow setScreen. The maximum
// tracking size is the screen, which limits userResize unless the window answers otherwise. An
// unknown index gives 0.
int GetSystemMetrics(int index) {
    auto& s = sys();
    switch (index) {
        case SM_CXSCREEN:
        case SM_CXVIRTUALSCREEN:
        case SM_CXMAXTRACK: return s.screenWidth;
        case SM_CYSCREEN:
        case SM_CYVIRTUALSCREEN:
        case SM_CYMAXTRACK: return s.screenHeight;
        case SM_CXFULLSCREEN: return s.workArea.right - s.workArea.left;
        // A caption's height is taken off the work area: by default 1040 - 23 = 1017.
        case SM_CYFULLSCREEN: return s.workArea.bottom - s.workArea.top - 23;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
        case SM_CYVSCROLL:
        case SM_CXHSCROLL:
        case SM_CYVTHUMB:
        case SM_CXHTHUMB: return 17;
        case SM_CYCAPTION: return 23;
        case SM_CYSMCAPTION: return 17;
        case SM_CXBORDER:
        case SM_CYBORDER: return 1;
        case SM_CXFIXEDFRAME:
        case SM_CYFIXEDFRAME: return 3;
        case SM_CXSIZEFRAME:
        case SM_CYSIZEFRAME: return 4;
        case SM_CXPADDEDBORDER: return 4;
        case SM_CXEDGE:
        case SM_CYEDGE: return 2;
        case SM_CYMENU: return 20;
        case SM_CXICON:
        case SM_CYICON:
        case SM_CXCURSOR:
        case SM_CYCURSOR: return 32;
        case SM_CXSMICON:
        case SM_CYSMICON: return 16;
        case SM_CXSIZE:
        case SM_CYSIZE: return 36;
        case SM_CXMIN: return 136;
        case SM_CYMIN: return 39;
        case SM_CXMINTRACK: return 136;
        case SM_CYMINTRACK: return 39;
        case SM_CXDOUBLECLK:
        case SM_CYDOUBLECLK: return 4;
        case SM_CMONITORS: return 1;
        default: return 0;
    }
}

// Answers the work area alone; another action returns FALSE and leaves pvParam as it was.
BOOL SystemParametersInfoW(UINT action, UINT, LPVOID pvParam, UINT) {
    if (action == SPI_GETWORKAREA && pvParam) {
        std::lock_guard lock(sys().lock);
        *static_cast<RECT*>(pvParam) = sys().workArea;
        return TRUE;
    }
    return FALSE;
}

// With a single monitor, an existing window belongs to it wherever it lies. The flags matter just
// for a handle that is not found.
HMONITOR MonitorFromWindow(HWND w, DWORD flags) {
    if (find(w) || flags != MONITOR_DEFAULTTONULL) return kMonitor;
    return nullptr;
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
    RECT screen{0, 0, sys().screenWidth, sys().screenHeight};
    if (PtInRect(&screen, pt) || flags != MONITOR_DEFAULTTONULL) return kMonitor;
    return nullptr;
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    RECT screen{0, 0, sys().screenWidth, sys().screenHeight}, in;
    // A null rect and one that misses the screen are treated alike: they give the monitor unless
    // the flags ask for null. Touching the screen's edge is no overlap.
    if ((rect && IntersectRect(&in, rect, &screen)) || flags != MONITOR_DEFAULTTONULL) return kMonitor;
    return nullptr;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    if (monitor != kMonitor || !info) return FALSE;
    std::lock_guard lock(sys().lock);
    info->rcMonitor = RECT{0, 0, sys().screenWidth, sys().screenHeight};
    info->rcWork = sys().workArea;
    info->dwFlags = MONITORINFOF_PRIMARY;
    return TRUE;
}

// Average character width in the low word and height in the high word, measured from the system
// font.
LONG GetDialogBaseUnits() {
    HDC dc = GetDC(nullptr);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    ReleaseDC(nullptr, dc);
    return MAKELONG(static_cast<WORD>(tm.tmAveCharWidth), static_cast<WORD>(tm.tmHeight));
}

// The condition mask keeps 3 bits per field: minor version, major version, build.
ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeMask, BYTE condition) {
    const DWORD fields[] = {VER_MINORVERSION, VER_MAJORVERSION, VER_BUILDNUMBER};
    for (int i = 0; i < 3; ++i)
        if (typeMask & fields[i]) {
            // The field's old bits go first, so a second call replaces a condition instead of
            // mixing with it. VER_GREATER_EQUAL, which is 3, for the major version lands in bits 3
            // to 5 as 24.
            mask &= ~(7ull << (3 * i));
            mask |= static_cast<ULONGLONG>(condition & 7) << (3 * i);
        }
    return mask;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, ULONGLONG conditionMask) {
    if (!info || !(typeMask & (VER_MAJORVERSION | VER_MINORVERSION | VER_BUILDNUMBER))) return FALSE;
    auto& s = sys();
    // Compared as one number, major first, as the system compares versions.
    const DWORD have[] = {s.major, s.minor, s.build};
    const DWORD want[] = {info->dwMajorVersion, info->dwMinorVersion, info->dwBuildNumber};
    const DWORD fields[] = {VER_MAJORVERSION, VER_MINORVERSION, VER_BUILDNUMBER};
    // Bit positions for the order used here, major first. They must agree with
    // VerSetConditionMask, which puts minor at 0, major at 3 and build at 6.
    const int shifts[] = {3, 0, 6};
    int order = 0;
    BYTE condition = VER_EQUAL;
    // The first field that differs settles the order, under its own condition: 10.0 against 6.1 is
    // greater by the major version, and the minor one is not looked at. If all are equal, the
    // condition of the last field tested applies.
    for (int i = 0; i < 3; ++i) {
        if (!(typeMask & fields[i])) continue;
        condition = static_cast<BYTE>((conditionMask >> shifts[i]) & 7);
        if (have[i] != want[i]) {
            order = have[i] < want[i] ? -1 : 1;
            break;
        }
    }
    switch (condition) {
        case VER_EQUAL: return order == 0;
        case VER_GREATER: return order > 0;
        case VER_GREATER_EQUAL: return order >= 0;
        case VER_LESS: return order < 0;
        case VER_LESS_EQUAL: return order <= 0;
        default: return FALSE;
    }
}

// A null name means the program itself. The two known libraries count as loaded from the start,
// and other names give null.
HMODULE GetModuleHandleW(LPCWSTR name) {
    if (!name) return kProgram;
    if (sameNoCase(name, L"Msftedit.dll") || sameNoCase(name, L"Msftedit")) return kRichEdit;
    if (sameNoCase(name, L"Comctl32.dll") || sameNoCase(name, L"Comctl32")) return kCommonControls;
    return nullptr;
}

// Nothing is loaded and no references are counted, so the handle stays good after FreeLibrary.
// Unlike GetModuleHandleW, a null name fails.
HMODULE LoadLibraryW(LPCWSTR name) { return name ? GetModuleHandleW(name) : nullptr; }

BOOL FreeLibrary(HMODULE module) { return module == kRichEdit || module == kCommonControls ? TRUE : FALSE; }

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    if (instance || !IS_INTRESOURCE(name)) return nullptr;  // no cursor resources of our own
    uintptr_t id = reinterpret_cast<uintptr_t>(name);
    // The system cursor ids accepted here run from IDC_ARROW to IDC_APPSTARTING.
    if (id < 32512 || id > 32650) return nullptr;
    return reinterpret_cast<HCURSOR>(makeBitmap(systemIcon(32)));
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    if (!instance && IS_INTRESOURCE(name)) {
        uintptr_t id = reinterpret_cast<uintptr_t>(name);
        // The system icon ids run from IDI_APPLICATION to IDI_SHIELD.
        if (id >= 32512 && id <= 32518) return reinterpret_cast<HICON>(makeBitmap(systemIcon(32)));
        return nullptr;
    }
    // Icons of the program's own resources: the program has none here but its
    // registered bitmaps, which stand for icons of the same number.
    if (!IS_INTRESOURCE(name)) return nullptr;
    auto& r = resources();
    std::lock_guard lock(r.lock);
    auto it = r.bitmaps.find(static_cast<int>(reinterpret_cast<uintptr_t>(name)));
    if (it == r.bitmaps.end()) return nullptr;
    return reinterpret_cast<HICON>(makeBitmap(std::make_shared<Surface>(*it->second)));
}

// Each load gets its own copy of the registered surface, so drawing into the bitmap leaves the
// resource as it was. CreateMappedBitmap relies on this when it recolours the pixels.
HBITMAP LoadBitmapW(HINSTANCE, LPCWSTR name) {
    if (!name) return nullptr;
    auto& r = resources();
    std::lock_guard lock(r.lock);
    if (!IS_INTRESOURCE(name)) {
        auto named = r.namedBitmaps.find(resourceKey(name));
        return named == r.namedBitmaps.end() ? nullptr : makeBitmap(std::make_shared<Surface>(*named->second));
    }
    auto it = r.bitmaps.find(static_cast<int>(reinterpret_cast<uintptr_t>(name)));
    if (it == r.bitmaps.end()) return nullptr;
    return makeBitmap(std::make_shared<Surface>(*it->second));
}

// The requested size is ignored: a bitmap comes in the size it was registered with, a system icon
// or cursor as 32 by 32.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT flags) {
    if (flags & LR_LOADFROMFILE) return nullptr;  // no image files are read
    switch (type) {
        case IMAGE_BITMAP: return LoadBitmapW(instance, name);
        case IMAGE_ICON: return LoadIconW(instance, name);
        case IMAGE_CURSOR: return LoadCursorW(instance, name);
        default: return nullptr;
    }
}

// Icons are bitmap objects here, made by makeBitmap, which is why DeleteObject can take them.
BOOL DestroyIcon(HICON icon) { return DeleteObject(icon); }

HBITMAP CreateMappedBitmap(HINSTANCE instance, INT_PTR bitmapId, UINT, COLORMAP* colorMap, int mapSize) {
    HBITMAP b = LoadBitmapW(instance, MAKEINTRESOURCEW(static_cast<uintptr_t>(bitmapId)));
    auto s = bitmapSurface(b);
    if (!s) return nullptr;
    std::vector<COLORMAP> map;
    if (colorMap && mapSize > 0) {
        map.assign(colorMap, colorMap + mapSize);
    } else {
        // Without a map from the caller, black, the two greys and white become the button colours
        // of the present system scheme.
        map = {{RGB(0, 0, 0), GetSysColor(COLOR_BTNTEXT)},
               {RGB(128, 128, 128), GetSysColor(COLOR_BTNSHADOW)},
               {RGB(192, 192, 192), GetSysColor(COLOR_BTNFACE)},
               {RGB(255, 255, 255), GetSysColor(COLOR_BTNHIGHLIGHT)}};
    }
    for (auto& p : s->pixels)
        for (auto& m : map)
            if (p == toPixel(m.from)) {
                p = toPixel(m.to);
                // Stopping at the first match maps a pixel once. Otherwise a map of black to grey
                // and grey to white would carry a black pixel on to white.
                break;
            }
    return b;
}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    if (!init) return FALSE;
    // The classes are registered even if the answer is FALSE, which just says that classes beyond
    // the bar and standard ones were asked for.
    registerBuiltInClasses();
    const DWORD builtIn = ICC_BAR_CLASSES | ICC_STANDARD_CLASSES;
    return (init->dwICC & ~builtIn) == 0 ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Keyboard and mouse state
// ---------------------------------------------------------------------------

SHORT GetKeyState(int vk) {
    // 0xA0 and 0xA1 are the left and right Shift keys; either one counts as Shift. The bit 0x8000
    // makes the result negative, which is what callers test for.
    if (vk == VK_SHIFT && (keyIsDown(0xA0) || keyIsDown(0xA1))) return static_cast<SHORT>(0x8000);
    return keyIsDown(static_cast<UINT>(vk)) ? static_cast<SHORT>(0x8000) : 0;
}

SHORT GetAsyncKeyState(int vk) { return GetKeyState(vk); }

BOOL GetCursorPos(POINT* pt) {
    if (!pt) return FALSE;
    *pt = sys().cursor;
    return TRUE;
}

// Moves the stored position alone; no mouse message follows, unlike with mouseMove.
BOOL SetCursorPos(int x, int y) {
    sys().cursor = POINT{x, y};
    return TRUE;
}

// Holds one request at a time, so a new window replaces the earlier one. A cancel takes effect
// only for the window that is being tracked. leaveTracked uses the request up when the mouse moves
// on.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
    if (!tme) return FALSE;
    if (tme->dwFlags & TME_CANCEL) {
        if (sys().trackedLeave == tme->hwndTrack) sys().trackedLeave = nullptr;
        return TRUE;
    }
    if (!find(tme->hwndTrack)) return FALSE;
    if (tme->dwFlags & TME_LEAVE) sys().trackedLeave = tme->hwndTrack;
    return TRUE;
}

HCURSOR SetCursor(HCURSOR cursor) {
    static HCURSOR current = nullptr;
    HCURSOR old = current;
    current = cursor;
    return old;
}

// ---------------------------------------------------------------------------
// Movable memory and the clipboard
// ---------------------------------------------------------------------------

HGLOBAL GlobalAlloc(UINT, SIZE_T bytes) {
    auto* b = new (std::nothrow) Block;
    if (!b) return nullptr;
    // The vector may throw when memory runs out, while callers of this function expect a null
    // handle, so the exception ends here.
    try {
        b->bytes.assign(bytes, 0);  // always zeroed: GMEM_ZEROINIT or not
    } catch (...) {
        delete b;
        return nullptr;
    }
    return b;
}

// Blocks do not move, so locking just hands out the address and keeps no count. For a block of
// zero bytes the address may be null.
LPVOID GlobalLock(HGLOBAL block) { return block ? static_cast<Block*>(block)->bytes.data() : nullptr; }

BOOL GlobalUnlock(HGLOBAL block) { return block ? TRUE : FALSE; }

// A null handle is accepted, since deleting null does nothing. The null result means success, as
// on Windows.
HGLOBAL GlobalFree(HGLOBAL block) {
    delete static_cast<Block*>(block);
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL block) { return block ? static_cast<Block*>(block)->bytes.size() : 0; }

// A second open fails until CloseClipboard, even for the same owner.
BOOL OpenClipboard(HWND owner) {
    auto& s = sys();
    std::lock_guard lock(s.lock);
    if (s.clipboardOpen) return FALSE;
    s.clipboardOpen = true;
    s.clipboardOwner = owner;
    return TRUE;
}

BOOL CloseClipboard() {
    auto& s = sys();
    std::lock_guard lock(s.lock);
    if (!s.clipboardOpen) return FALSE;
    s.clipboardOpen = false;
    return TRUE;
}

// Frees the stored blocks, so handles obtained from GetClipboardData must not be used afterwards.
BOOL EmptyClipboard() {
    auto& s = sys();
    std::lock_guard lock(s.lock);
    if (!s.clipboardOpen) return FALSE;
    for (auto& [f, b] : s.clipboard) GlobalFree(b);
    s.clipboard.clear();
    return TRUE;
}

// On success the block belongs to the clipboard and the caller must not free it. On a null result,
// for a closed clipboard or null data, it stays with the caller.
HANDLE SetClipboardData(UINT format, HANDLE data) {
    auto& s = sys();
    std::lock_guard lock(s.lock);
    if (!s.clipboardOpen || !data) return nullptr;
    auto it = s.clipboard.find(format);
    // Setting the same handle again must not free it, or the map would keep a dead block.
    if (it != s.clipboard.end() && it->second != data) GlobalFree(it->second);
    s.clipboard[format] = data;
    return data;
}

// Returns the stored block itself and not a copy: the caller may read it but must not free it.
HANDLE GetClipboardData(UINT format) {
    auto& s = sys();
    std::lock_guard lock(s.lock);
    if (!s.clipboardOpen) return nullptr;
    auto it = s.clipboard.find(format);
    return it == s.clipboard.end() ? nullptr : it->second;
}

// Works without opening the clipboard, so a program can ask this while merely updating its menus.
BOOL IsClipboardFormatAvailable(UINT format) {
    auto& s = sys();
    std::lock_guard lock(s.lock);
    return s.clipboard.count(format) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    auto& s = sys();
    std::lock_guard lock(s.lock);
    int answer;
    // A scripted answer goes first and is not checked against the buttons of the box. Without one
    // the first button of the box is chosen.
    if (!s.messageBoxAnswers.empty()) {
        answer = s.messageBoxAnswers.front();
        s.messageBoxAnswers.pop_front();
    } else {
        // The low four bits hold the button set; the icon and default button flags above them do
        // not affect the answer.
        switch (type & 0xF) {
            case MB_ABORTRETRYIGNORE: answer = IDABORT; break;
            case MB_YESNOCANCEL:
            case MB_YESNO: answer = IDYES; break;
            case MB_RETRYCANCEL: answer = IDRETRY; break;
            default: answer = IDOK; break;
        }
    }
    // Recorded with the answer given, so a test can check both through shownMessageBoxes. "Error"
    // is the caption Windows uses for null.
    s.messageBoxes.push_back(plat::win32::ShownMessageBox{text ? text : L"", caption ? caption : L"Error", type, answer});
    return answer;
}

BOOL MessageBeep(UINT) { return TRUE; }

// ---------------------------------------------------------------------------
// Window scroll bars
// ---------------------------------------------------------------------------

namespace {

// The result points into the window, so holder must live as long as the pointer is used. Null for
// an unknown window and for values other than the two single bars.
ScrollState* barOf(HWND w, int bar, std::shared_ptr<Window>& holder) {
    holder = find(w);
    if (!holder) return nullptr;
    if (bar == SB_HORZ) return &holder->hscroll;
    if (bar == SB_VERT) return &holder->vscroll;
    return nullptr;
}

// Expects SB_HORZ or SB_VERT, since whatever is not SB_HORZ is treated as vertical; ShowScrollBar
// therefore splits SB_BOTH into two calls.
void showBar(const std::shared_ptr<Window>& win, int bar, bool show) {
    DWORD bit = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
    bool has = (win->style & bit) != 0;
    (bar == SB_HORZ ? win->hscroll : win->vscroll).shown = show;
    if (has == show) return;
    if (show)
        win->style |= bit;
    else
        win->style &= ~bit;
    // A bar takes its room from the client area, so the frame has to be worked out again. The
    // style is already changed here, so if a handler sets the same state again, that call returns
    // early.
    SetWindowPos(win->handle, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

}  // namespace

int SetScrollInfo(HWND w, int bar, const SCROLLINFO* info, BOOL) {
    if (!info) return 0;
    if (bar == SB_CTL) return static_cast<int>(SendMessageW(w, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(info)));
    std::shared_ptr<Window> win;
    ScrollState* s = barOf(w, bar, win);
    if (!s) return 0;
    if (info->fMask & SIF_RANGE) {
        s->minPos = info->nMin;
        s->maxPos = info->nMax;
    }
    if (info->fMask & SIF_PAGE) s->page = info->nPage;
    if (info->fMask & SIF_POS) s->pos = info->nPos;
    // Clamped after all fields are in, so the position is held against the range and page of the
    // same call.
    s->clamp();
    if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
        // maxPos is inclusive: 0 to 99 is 100 positions, so a page of 100 needs no bar and a page
        // of 99 does.
        bool needed = s->maxPos - s->minPos + 1 > static_cast<int>(s->page) && s->maxPos > s->minPos;
        if (info->fMask & SIF_DISABLENOSCROLL) {
            // With this flag the bar stays in view and is disabled instead of hidden.
            s->enabled = needed;
            showBar(win, bar, true);
        } else {
            showBar(win, bar, needed);
        }
    }
    invalidate(*win, nullptr, false);
    // The position after clamping, which may differ from the one asked for.
    return s->pos;
}

BOOL GetScrollInfo(HWND w, int bar, SCROLLINFO* info) {
    if (!info) return FALSE;
    if (bar == SB_CTL) return SendMessageW(w, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)) ? TRUE : FALSE;
    std::shared_ptr<Window> win;
    ScrollState* s = barOf(w, bar, win);
    if (!s) return FALSE;
    // Only the fields named in fMask are written; the others keep what the caller had in them.
    if (info->fMask & SIF_RANGE) {
        info->nMin = s->minPos;
        info->nMax = s->maxPos;
    }
    if (info->fMask & SIF_PAGE) info->nPage = s->page;
    if (info->fMask & SIF_POS) info->nPos = s->pos;
    if (info->fMask & SIF_TRACKPOS) info->nTrackPos = s->trackPos;
    return TRUE;
}

// Returns the position from before the change, or 0 if there is no such bar, because old starts
// zeroed.
int SetScrollPos(HWND w, int bar, int pos, BOOL redraw) {
    SCROLLINFO old{sizeof(SCROLLINFO), SIF_POS};
    GetScrollInfo(w, bar, &old);
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(w, bar, &si, redraw);
    return old.nPos;
}

int GetScrollPos(HWND w, int bar) {
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_POS};
    return GetScrollInfo(w, bar, &si) ? si.nPos : 0;
}

// Passes through SetScrollInfo, so for a window's own bar a new range can also clamp the position
// and show or hide the bar.
BOOL SetScrollRange(HWND w, int bar, int minPos, int maxPos, BOOL redraw) {
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_RANGE, minPos, maxPos, 0, 0, 0};
    SetScrollInfo(w, bar, &si, redraw);
    return find(w) ? TRUE : FALSE;
}

BOOL GetScrollRange(HWND w, int bar, int* minPos, int* maxPos) {
    SCROLLINFO si{sizeof(SCROLLINFO), SIF_RANGE};
    if (!GetScrollInfo(w, bar, &si)) return FALSE;
    if (minPos) *minPos = si.nMin;
    if (maxPos) *maxPos = si.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND w, int bar, BOOL show) {
    auto win = find(w);
    if (!win) return FALSE;
    // For SB_CTL, w is the scroll bar control itself, so the whole window is shown or hidden.
    if (bar == SB_CTL) return ShowWindow(w, show ? SW_SHOW : SW_HIDE), TRUE;
    if (bar == SB_HORZ || bar == SB_BOTH) showBar(win, SB_HORZ, show != FALSE);
    if (bar == SB_VERT || bar == SB_BOTH) showBar(win, SB_VERT, show != FALSE);
    return TRUE;
}

BOOL EnableScrollBar(HWND w, UINT bar, UINT arrows) {
    std::shared_ptr<Window> win;
    // A bar has one enabled flag for both arrows, so disabling either arrow disables the bar.
    bool enable = arrows == ESB_ENABLE_BOTH;
    if (bar == SB_CTL) return EnableWindow(w, enable), TRUE;
    if (bar == SB_HORZ || bar == SB_BOTH)
        if (auto* s = barOf(w, SB_HORZ, win)) s->enabled = enable;
    if (bar == SB_VERT || bar == SB_BOTH)
        if (auto* s = barOf(w, SB_VERT, win)) s->enabled = enable;
    return win ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Path compaction
// ---------------------------------------------------------------------------

BOOL PathCompactPathW(HDC dc, LPWSTR path, UINT width) {
    if (!path) return FALSE;
    auto fits = [&](const std::wstring& s) {
        SIZE size{};
        GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
        return size.cx <= static_cast<LONG>(width);
    };
    std::wstring text = path;
    if (fits(text)) return TRUE;
    size_t slash = text.find_last_of(L"\\/");
    // The name keeps its leading slash. Without a slash the whole text is the name, the head is
    // empty and the first loop is skipped.
    std::wstring name = slash == std::wstring::npos ? text : text.substr(slash);
    std::wstring head = slash == std::wstring::npos ? std::wstring() : text.substr(0, slash);
    // Leading folders give way first: "C:\dir\...\name".
    while (!head.empty()) {
        // Drops one character at a time from the end of the head. For "C:\docs\a.txt" the tries
        // run from "C:\doc...\a.txt" down to "...\a.txt".
        head.pop_back();
        std::wstring candidate = head + L"..." + name;
        if (fits(candidate)) {
            wcscpy(path, candidate.c_str());
            return TRUE;
        }
    }
    // Then the name itself is cut.
    std::wstring tail = name;
    // Starts with the full name and cuts from its end: "...\a.txt", then "...\a.tx", and so on.
    while (!tail.empty()) {
        std::wstring candidate = L"..." + tail;
        if (fits(candidate)) {
            wcscpy(path, candidate.c_str());
            return TRUE;
        }
        tail.pop_back();
    }
    // The dots are written without measuring, so the result may still be wider than asked.
    wcscpy(path, L"...");
    return TRUE;
}

// ---------------------------------------------------------------------------
// Test driving: screen, version, message boxes, resources
// ---------------------------------------------------------------------------

namespace plat::win32 {

// Only stores the values for later queries; no window is moved or told of the change.
void setScreen(int width, int height, const RECT& workArea) {
    auto& s = sys();
    std::lock_guard lock(s.lock);
    s.screenWidth = width;
    s.screenHeight = height;
    s.workArea = workArea;
}

void setSystemVersion(DWORD major, DWORD minor, DWORD build) {
    auto& s = sys();
    s.major = major;
    s.minor = minor;
    s.build = build;
}

// Answers queue up, so several can be scripted before the boxes appear, in the order of the boxes.
void scriptMessageBoxAnswer(int answer) {
    auto& s = sys();
    std::lock_guard lock(s.lock);
    s.messageBoxAnswers.push_back(answer);
}

// A reference to the live list, which grows with later boxes. References to its entries may go
// stale when another box is added.
const std::vector<ShownMessageBox>& shownMessageBoxes() { return sys().messageBoxes; }

namespace {

std::shared_ptr<Surface> bitmapSurfaceOf(int width, int height, const std::vector<uint32_t>& pixels) {
    auto s = std::make_shared<Surface>();
    s->resize(width, height, 0);
    // Surplus pixels are ignored, and where too few are given the rest stay 0. The top byte is
    // dropped, leaving 24 bits of colour.
    for (size_t i = 0; i < s->pixels.size() && i < pixels.size(); ++i) s->pixels[i] = pixels[i] & 0xFFFFFF;
    return s;
}

}  // namespace

// Registering a number again replaces its bitmap for later loads; bitmaps already loaded keep
// their own copies. The instance is not part of the key.
void addBitmapResource(HINSTANCE, int id, int width, int height, const std::vector<uint32_t>& pixels) {
    auto s = bitmapSurfaceOf(width, height, pixels);
    auto& r = resources();
    std::lock_guard lock(r.lock);
    r.bitmaps[id] = s;
}

void addBitmapResource(HINSTANCE, const wchar_t* name, int width, int height, const std::vector<uint32_t>& pixels) {
    if (!name) return;
    auto s = bitmapSurfaceOf(width, height, pixels);
    auto& r = resources();
    std::lock_guard lock(r.lock);
    // Stored under the folded name, the same key that LoadBitmapW looks up.
    r.namedBitmaps[resourceKey(name)] = s;
}

}  // namespace plat::win32
