// Windows of the headless window system: the window table, classes, creation and
// destruction, procedures and subclass chains, window data, relations, placement,
// focus, capture, activation and enabling.
#include "platform/log.h"
#include "platform/win32/win32_internal.h"

#include <unistd.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <map>

namespace plat::win32::detail {

namespace {

// Every piece of window state that is not kept in a Window itself lives here. Windows refer to
// each other, and to the focus, capture and active slots, by handle, so a handle can outlive its
// window and is resolved through find before use.
struct Table {
    // Recursive because functions that hold it call others that take it again: placeInZOrder locks
    // and then reaches find through siblingsOf. With a plain mutex that second lock would hang the
    // thread.
    std::recursive_mutex lock;
    std::map<uintptr_t, std::shared_ptr<Window>> windows;  // by handle: creation order
    std::vector<HWND> topLevels;                            // z-order, topmost first
    // Grows by 4 with each window and does not go back, so the handle of a destroyed window is not
    // handed to a later one. The start value also keeps real handles above kDesktop.
    uintptr_t nextHandle = 0x10000;
    std::vector<std::shared_ptr<WindowClass>> classes;
    ATOM nextAtom = 0xC000;
    HWND focus = nullptr;
    HWND capture = nullptr;
    HWND active = nullptr;
    int defaultPlacements = 0;
};

Table& table() {
    static Table* t = new Table;  // lives as long as the process
    return *t;
}

// This handle has no entry in the table, so find returns null for it. Functions that accept the
// desktop compare against it explicitly, most of them after the lookup has failed.
const HWND kDesktop = reinterpret_cast<HWND>(0x10);

// The lengths are compared first, so the loop can index both strings without running past either.
// A null b matches nothing, not even an empty name.
bool sameNoCase(const std::wstring& a, const wchar_t* b) {
    if (!b) return false;
    size_t n = wcslen(b);
    if (n != a.size()) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}

// A name whose value fits in 16 bits is taken as an atom, anything else as text. The first match
// wins, and since addClass puts application classes at the front, they hide built-in ones of the
// same name. A null name counts as atom 0.
std::shared_ptr<WindowClass> findClass(LPCWSTR name) {
    auto& t = table();
    std::lock_guard lock(t.lock);
    for (auto& c : t.classes) {
        if (IS_INTRESOURCE(name) ? c->atom == reinterpret_cast<uintptr_t>(name) : sameNoCase(c->name, name)) return c;
    }
    return nullptr;
}

// Subclass frames of this thread: which subclass of which window runs, so that
// DefSubclassProc knows the next one.
struct SubclassFrame {
    HWND window;
    SUBCLASSPROC proc;
    UINT_PTR id;
    // Position in the window's subclass list. RemoveWindowSubclass lowers it when an entry below
    // it is erased, so it keeps pointing at the same subclass while the procedure runs.
    size_t index;
};
// Used as a stack: a nested message adds its frame at the end, and DefSubclassProc searches from
// the end, so it meets the innermost running call first.
thread_local std::vector<SubclassFrame> tSubclassFrames;

// Runs one subclass with a frame on the stack for the length of the call. The frame must be in
// place before the procedure starts, since DefSubclassProc, called from inside it, finds the next
// entry from there. The caller must pass an index below the size of the list.
LRESULT callSubclass(const std::shared_ptr<Window>& win, size_t index, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A copy, not a reference: the procedure may add or remove subclasses, which can move or erase
    // the entry while it is still needed.
    Subclass s = win->subclasses[index];
    tSubclassFrames.push_back(SubclassFrame{win->handle, s.proc, s.id, index});
    LRESULT r = s.proc(win->handle, msg, wParam, lParam, s.id, s.refData);
    tSubclassFrames.pop_back();
    return r;
}

// Parents come before their children, so the first element is w itself. EnumChildWindows relies on
// that when it starts at element 1.
void collectSubtree(const std::shared_ptr<Window>& w, std::vector<std::shared_ptr<Window>>& out) {
    out.push_back(w);
    for (HWND c : w->children)
        if (auto cw = find(c)) collectSubtree(cw, out);
}

// WM_DESTROY goes to the parent first and then down, so a parent's handler still finds its
// children in place. The windows are at stage 1 by now, which find still accepts, so deliver
// reaches them.
void sendDestroy(const std::shared_ptr<Window>& w) {
    deliver(w->handle, WM_DESTROY, 0, 0);
    // Walks a copy, because a handler may change the child list during the loop. The lookup before
    // each step skips children that have gone in the meantime.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids)
        if (auto cw = find(c)) sendDestroy(cw);
}

void removeFromTable(const std::shared_ptr<Window>& w);

// The reverse order of sendDestroy: children get WM_NCDESTROY and leave the table before their
// parent does. A child can therefore still look up its parent while handling its last message.
void sendNcDestroy(const std::shared_ptr<Window>& w) {
    // The copy is required here, since removeFromTable erases each child from w->children while
    // this loop runs.
    std::vector<HWND> kids = w->children;
    for (HWND c : kids)
        if (auto cw = find(c)) sendNcDestroy(cw);
    deliver(w->handle, WM_NCDESTROY, 0, 0);
    removeFromTable(w);
}

// Takes the window out of the table, out of its sibling list and out of the focus, capture and
// active slots under one lock, so no list keeps its handle. Code that still holds a shared_ptr can
// go on reading the object.
void removeFromTable(const std::shared_ptr<Window>& w) {
    auto& t = table();
    std::lock_guard lock(t.lock);
    w->destroyStage = 2;
    t.windows.erase(reinterpret_cast<uintptr_t>(w->handle));
    if (w->parent) {
        if (auto p = t.windows.find(reinterpret_cast<uintptr_t>(w->parent)); p != t.windows.end()) {
            auto& kids = p->second->children;
            kids.erase(std::remove(kids.begin(), kids.end(), w->handle), kids.end());
        }
    } else {
        t.topLevels.erase(std::remove(t.topLevels.begin(), t.topLevels.end(), w->handle), t.topLevels.end());
    }
    if (t.focus == w->handle) t.focus = nullptr;
    if (t.capture == w->handle) t.capture = nullptr;
    if (t.active == w->handle) t.active = nullptr;
}

// Returns the live list, front element topmost, not a copy. Hold the table lock while using it,
// and do not use it after the parent may have left the table. A window whose parent cannot be
// found is treated as top-level.
std::vector<HWND>& siblingsOf(Window& w) {
    auto& t = table();
    if (w.parent)
        if (auto p = find(w.parent)) return p->children;
    return t.topLevels;
}

// Handles both a window new to the list and one being moved. For the top positions the new index
// is worked out from the topmost flags; a specific window places w directly behind it. With the
// list A, B, C, placing C after A gives A, C, B.
void placeInZOrder(Window& w, HWND after) {
    std::lock_guard lock(tableLock());
    auto& list = siblingsOf(w);
    // Removing first keeps the handle in the list once, and makes the positions computed below
    // refer to the list without w.
    list.erase(std::remove(list.begin(), list.end(), w.handle), list.end());
    if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        // The flag has to change before the position is computed, because the loop below reads it
        // to decide whether w must stay behind the topmost windows.
        if (after == HWND_TOPMOST) w.exStyle |= WS_EX_TOPMOST;
        if (after == HWND_NOTOPMOST) w.exStyle &= ~WS_EX_TOPMOST;
        size_t at = 0;
        // Topmost windows stay above the others.
        if (!(w.exStyle & WS_EX_TOPMOST) && !w.parent) {
            // Skips the leading run of topmost windows. With A and B topmost and C plain, a plain
            // w stops at index 2 and the order becomes A, B, w, C. Children and topmost windows
            // keep index 0.
            while (at < list.size()) {
                auto o = find(list[at]);
                if (!o || !(o->exStyle & WS_EX_TOPMOST)) break;
                ++at;
            }
        }
        list.insert(list.begin() + static_cast<long>(at), w.handle);
    } else if (after == HWND_BOTTOM) {
        list.push_back(w.handle);
    } else {
        // If the reference window is not in this list, for example because it has another parent
        // or is w itself, w goes to the end.
        auto it = std::find(list.begin(), list.end(), after);
        list.insert(it == list.end() ? list.end() : it + 1, w.handle);
    }
}

POINT clientOriginOnScreen(const Window& w) {
    POINT o = windowOrigin(w);
    RECT c = clientRectInWindow(w);
    return POINT{o.x + c.left, o.y + c.top};
}

LONG clientWidth(const Window& w) {
    RECT c = clientRectInWindow(w);
    return c.right - c.left;
}
LONG clientHeight(const Window& w) {
    RECT c = clientRectInWindow(w);
    return c.bottom - c.top;
}

bool hitsThrough(const Window& w) {
    // Static controls and group boxes let clicks through to their parent.
    if (!w.cls || !w.cls->builtIn) return false;
    // A static control with SS_NOTIFY wants its own clicks, so it is hit like an ordinary control.
    if (sameNoCase(w.cls->name, L"Static")) return !(w.style & SS_NOTIFY);
    // The button type is a number in the low style bits, not a set of flags, so it has to be
    // masked out and compared as a whole.
    if (sameNoCase(w.cls->name, L"Button")) return (w.style & BS_TYPEMASK) == BS_GROUPBOX;
    return false;
}

// Looks through the direct children from the topmost down. The point must be in the parent's
// client coordinates, which is also what a child's rect uses. A null result tells the caller that
// the point belongs to the parent.
HWND childAt(const std::shared_ptr<Window>& parent, POINT clientPt, bool skipDisabled, bool skipTransparent) {
    for (HWND c : parent->children) {
        auto cw = find(c);
        if (!cw || !cw->visibleStyle()) continue;
        if (!PtInRect(&cw->rect, clientPt)) continue;
        if (skipTransparent && hitsThrough(*cw)) continue;
        // A disabled child ends the search instead of being passed over, so a click on it falls to
        // the parent and not to a sibling hidden underneath. The pass-through test comes first, so
        // a disabled label still lets the search go on.
        if (skipDisabled && (cw->style & WS_DISABLED)) return nullptr;
        return c;
    }
    return nullptr;
}

// Moves activation and tells both sides, the old window before the new one. Each is looked up
// again just before its messages, because a handler that ran earlier may have destroyed it.
// Activating the window that is already active sends nothing.
void sendActivate(HWND newActive) {
    auto& t = table();
    HWND old = t.active;
    if (old == newActive) return;
    // Set before the messages go out, so handlers that ask for the active window get the new one,
    // and a nested call for the same window returns at once.
    t.active = newActive;
    if (old && find(old)) {
        deliver(old, WM_NCACTIVATE, FALSE, 0);
        deliver(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(newActive));
    }
    if (newActive && find(newActive)) {
        deliver(newActive, WM_NCACTIVATE, TRUE, 0);
        deliver(newActive, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), reinterpret_cast<LPARAM>(old));
    }
}

}  // namespace

std::recursive_mutex& tableLock() { return table().lock; }

// The kernel's thread id is fetched once for each thread and then kept, which saves a system call
// for every window created.
DWORD currentThread() {
    thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
    return id;
}

// Limits pos so that the last page ends at maxPos. With a range of 0 to 99 and a page of 10 the
// highest position is 99 - 10 + 1 = 90; a page of 0 counts as 1 and gives 99.
void ScrollState::clamp() {
    if (maxPos < minPos) maxPos = minPos;
    int top = maxPos - std::max<int>(static_cast<int>(page), 1) + 1;
    // A page larger than the range would put the upper limit below minPos, for example 99 - 200 +
    // 1 = -100. Raising it to minPos pins the position there and keeps std::clamp's bounds in
    // order.
    if (top < minPos) top = minPos;
    pos = std::clamp(pos, minPos, top);
}

// The one way from a handle to its window. Null, unknown and fully destroyed handles give null; a
// window at stage 1 is still found, since it has messages to receive. The shared_ptr keeps the
// object alive after the lock is released, but does not stop it from being destroyed as a window.
std::shared_ptr<Window> find(HWND w) {
    if (!w) return nullptr;
    auto& t = table();
    std::lock_guard lock(t.lock);
    auto it = t.windows.find(reinterpret_cast<uintptr_t>(w));
    if (it == t.windows.end() || it->second->destroyStage >= 2) return nullptr;
    return it->second;
}

// Returns a snapshot in creation order. DestroyWindow depends on this, as it destroys windows
// while looping over the result.
std::vector<std::shared_ptr<Window>> allWindows() {
    auto& t = table();
    std::lock_guard lock(t.lock);
    std::vector<std::shared_ptr<Window>> out;
    for (auto& [k, w] : t.windows)
        if (w->destroyStage < 2) out.push_back(w);
    return out;
}

// Gives the width of the non-client area on each side. The border kinds are tried from the
// thickest down and one is chosen; the client and static edges are then added on top. A menu
// counts as a single row here.
RECT frameInsets(DWORD style, DWORD exStyle, bool menu) {
    int edge = 0;
    if (style & WS_THICKFRAME)
        edge = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        edge = GetSystemMetrics(SM_CXFIXEDFRAME);
    else if (style & WS_BORDER)
        edge = GetSystemMetrics(SM_CXBORDER);
    if (exStyle & WS_EX_CLIENTEDGE) edge += GetSystemMetrics(SM_CXEDGE);
    if (exStyle & WS_EX_STATICEDGE) edge += GetSystemMetrics(SM_CXBORDER);
    RECT r{edge, edge, edge, edge};
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. Testing for a nonzero result
    // would give a title bar to a window that merely has a border, so the whole mask must match.
    if ((style & WS_CAPTION) == WS_CAPTION)
        r.top += (exStyle & WS_EX_TOOLWINDOW) ? GetSystemMetrics(SM_CYSMCAPTION) : GetSystemMetrics(SM_CYCAPTION);
    if (menu) r.top += GetSystemMetrics(SM_CYMENU);
    return r;
}

// The result is relative to the window's own top-left corner, frame included. Scroll bars are
// taken from the right and bottom after the frame. The client size is derived from style, menu and
// rect at each call, so there is no cached value to refresh.
RECT clientRectInWindow(const Window& w) {
    bool menu = !(w.style & WS_CHILD) && w.menu;
    RECT in = frameInsets(w.style, w.exStyle, false);
    // The height comes from the actual menu, which is why frameInsets was told there is none;
    // otherwise the bar would be counted twice.
    if (menu) in.top += menuBarHeight(w.menu);
    int width = w.rect.right - w.rect.left;
    int height = w.rect.bottom - w.rect.top;
    RECT c{in.left, in.top, width - in.right, height - in.bottom};
    if (w.style & WS_VSCROLL) c.right -= GetSystemMetrics(SM_CXVSCROLL);
    if (w.style & WS_HSCROLL) c.bottom -= GetSystemMetrics(SM_CYHSCROLL);
    // A window smaller than its frame gets an empty client area, not a negative one: with 1-pixel
    // edges and width 0, left is 1 and right is -1, so right becomes 1.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    return c;
}

// Screen position of the window's outer corner. A child's rect is relative to its parent's client
// area, so this and clientOriginOnScreen call each other up the parent chain until a top-level
// window, whose rect is already in screen coordinates, ends it.
POINT windowOrigin(const Window& w) {
    if (!w.parent) return POINT{w.rect.left, w.rect.top};
    auto p = find(w.parent);
    if (!p) return POINT{w.rect.left, w.rect.top};
    POINT o = clientOriginOnScreen(*p);
    return POINT{o.x + w.rect.left, o.y + w.rect.top};
}

// Follows parents and not owners. If a parent can no longer be found, the last window reached is
// returned, so the result is null just when w itself is unknown.
std::shared_ptr<Window> topLevelOf(HWND w) {
    auto win = find(w);
    while (win && win->parent) {
        auto p = find(win->parent);
        if (!p) break;
        win = p;
    }
    return win;
}

// Converts to coordinates that start at the top-level window's outer corner. A client area at 130,
// 90 on the screen inside a window at 100, 50 gives 30, 40.
POINT clientOriginInTop(const Window& w) {
    POINT c = clientOriginOnScreen(w);
    auto top = topLevelOf(w.handle);
    POINT o = top ? windowOrigin(*top) : POINT{0, 0};
    return POINT{c.x - o.x, c.y - o.y};
}

// The part of the window, frame included, that its ancestors leave visible, in the top-level
// window's coordinates. Overlapping siblings are not subtracted.
RECT windowClipInTop(const Window& w) {
    auto top = topLevelOf(w.handle);
    POINT topOrigin = top ? windowOrigin(*top) : POINT{0, 0};
    POINT o = windowOrigin(w);
    RECT r{o.x - topOrigin.x, o.y - topOrigin.y, o.x - topOrigin.x + (w.rect.right - w.rect.left),
           o.y - topOrigin.y + (w.rect.bottom - w.rect.top)};
    // Every ancestor's client area clips.
    HWND up = w.parent;
    while (up) {
        auto p = find(up);
        if (!p) break;
        POINT pc = clientOriginInTop(*p);
        RECT pr{pc.x, pc.y, pc.x + clientWidth(*p), pc.y + clientHeight(*p)};
        IntersectRect(&r, &r, &pr);
        // Taken from p, so the walk reaches the top-level window, whose client area clips as well.
        up = p->parent;
    }
    return r;
}

// Starts from the window's own clip, so the ancestors are already accounted for, and narrows it to
// the client area.
RECT clientClipInTop(const Window& w) {
    RECT r = windowClipInTop(w);
    POINT c = clientOriginInTop(w);
    RECT cr{c.x, c.y, c.x + clientWidth(w), c.y + clientHeight(w)};
    IntersectRect(&r, &r, &cr);
    return r;
}

// Calls the window's code directly on the current thread. Callers must expect anything to have
// changed on return, including the window being gone, and should look handles up again.
LRESULT deliver(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The window stays alive while its procedures run, even when they destroy it.
    auto win = find(w);
    if (!win) return 0;
    // The subclass added last sees the message first. The older ones and the window procedure are
    // reached when it calls DefSubclassProc.
    if (!win->subclasses.empty()) return callSubclass(win, win->subclasses.size() - 1, msg, wParam, lParam);
    if (!win->proc) return 0;
    return win->proc(w, msg, wParam, lParam);
}

// Reports a control's event to its parent, with the id in the low word and the code in the high
// word: id 100 with code 3 is sent as 0x00030064. A window without a parent has nobody to tell, so
// nothing happens.
void notifyParent(HWND control, WORD code) {
    auto w = find(control);
    if (!w || !w->parent) return;
    deliver(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w->id), code), reinterpret_cast<LPARAM>(control));
}

}  // namespace plat::win32::detail

using namespace plat::win32::detail;

// ---------------------------------------------------------------------------
// Classes
// ---------------------------------------------------------------------------

namespace plat::win32::detail {
// Returns the new atom, or 0 for a duplicate. Built-in names must be unique among themselves,
// application names within one instance, and an application may reuse a built-in name. The class
// name must not be null, as it is copied into a string below.
ATOM addClass(const WNDCLASSEXW& wc, bool builtIn) {
    auto& t = table();
    std::lock_guard lock(t.lock);
    for (auto& c : t.classes)
        if (c->builtIn == builtIn && sameNoCase(c->name, wc.lpszClassName) && (builtIn || c->instance == wc.hInstance))
            return 0;
    auto c = std::make_shared<WindowClass>();
    c->name = wc.lpszClassName;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    // A negative size would turn into a huge one when CreateWindowExW converts it to size_t to
    // allocate the extra bytes.
    c->wndExtra = std::max(0, wc.cbWndExtra);
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->iconSmall = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    c->atom = t.nextAtom++;
    c->builtIn = builtIn;
    // Application classes are found before built-in ones of the same name.
    if (builtIn)
        t.classes.push_back(c);
    else
        t.classes.insert(t.classes.begin(), c);
    return c->atom;
}
}  // namespace plat::win32::detail

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
    // A new class needs a real text name: an atom in its place is refused, because there would be
    // no string to copy.
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || IS_INTRESOURCE(wc->lpszClassName)) return 0;
    registerBuiltInClasses();
    return addClass(*wc, false);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
    auto& t = table();
    std::lock_guard lock(t.lock);
    for (auto it = t.classes.begin(); it != t.classes.end(); ++it) {
        auto& c = *it;
        if (c->builtIn) continue;
        bool match = IS_INTRESOURCE(className) ? c->atom == reinterpret_cast<uintptr_t>(className)
                                               : sameNoCase(c->name, className);
        if (!match || c->instance != instance) continue;
        // A class stays registered while a window that has not finished its destruction uses it.
        // Windows at stage 2 no longer count.
        for (auto& [k, w] : t.windows)
            if (w->destroyStage < 2 && w->cls == c) return FALSE;
        t.classes.erase(it);
        return TRUE;
    }
    return FALSE;
}

BOOL GetClassInfoExW(HINSTANCE instance, LPCWSTR className, WNDCLASSEXW* out) {
    registerBuiltInClasses();
    auto c = findClass(className);
    if (!c || !out) return FALSE;
    *out = WNDCLASSEXW{};
    out->cbSize = sizeof(WNDCLASSEXW);
    out->style = c->style;
    out->lpfnWndProc = c->proc;
    out->cbWndExtra = c->wndExtra;
    out->hInstance = c->instance;
    out->hIcon = c->icon;
    out->hCursor = c->cursor;
    out->hbrBackground = c->background;
    // Points into the class's own string, so it is valid only as long as the class object exists.
    // Callers that need the name longer must copy it.
    out->lpszClassName = c->name.c_str();
    out->hIconSm = c->iconSmall;
    return TRUE;
}

int GetClassNameW(HWND w, LPWSTR buffer, int size) {
    auto win = find(w);
    if (!win || !buffer || size <= 0) return 0;
    // Leaves room for the terminator: with size 4, the name Button is cut to "But" and 3 is
    // returned.
    int n = std::min<int>(static_cast<int>(win->cls->name.size()), size - 1);
    wmemcpy(buffer, win->cls->name.c_str(), static_cast<size_t>(n));
    buffer[n] = 0;
    return n;
}

// ---------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param) {
    registerBuiltInClasses();
    auto cls = findClass(className);
    if (!cls) {
        plat::logPrintf("CreateWindowExW: no window class of that name\n");
        return nullptr;
    }
    bool child = (style & WS_CHILD) != 0;
    std::shared_ptr<Window> parentWin;
    // The desktop as parent means the same as no parent. A child window is then refused below,
    // since it needs a real window to live in.
    if (parent && parent != kDesktop) {
        parentWin = find(parent);
        if (!parentWin) return nullptr;
    }
    if (child && !parentWin) return nullptr;

    auto& t = table();
    auto w = std::make_shared<Window>();
    w->cls = cls;
    w->proc = cls->proc;
    w->style = style;
    w->exStyle = exStyle;
    // Neither child nor popup means an overlapped window, which gets a caption even if the caller
    // did not ask for one. This changes the frame and with it the client size.
    if (!child && !(style & WS_POPUP)) w->style |= WS_CAPTION | WS_CLIPSIBLINGS;  // overlapped windows
    w->instance = instance;
    w->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
    w->thread = currentThread();
    if (child) {
        w->parent = parent;
        // The same argument is the control id for a child and the menu handle for other windows,
        // so it must be read according to the style.
        w->id = static_cast<LONG_PTR>(reinterpret_cast<uintptr_t>(menuOrId));
    } else {
        w->menu = menuOrId;
        // For a window that is not a child, the parent argument names the owner. A control passed
        // here is replaced by its top-level window.
        if (parentWin) w->owner = topLevelOf(parent)->handle;
    }
    if (!child) {
        if (x == CW_USEDEFAULT) {
            // Cascades default positions: 26, 52 and so on up to 208, after which the ninth window
            // starts again at 26. A default x also overrides the y that was passed.
            int step = 26 * (1 + (t.defaultPlacements++ % 8));
            x = step;
            y = step;
        }
        if (width == CW_USEDEFAULT) {
            width = 1000;
            height = 700;
        }
    } else {
        if (x == CW_USEDEFAULT) x = y = 0;
        if (width == CW_USEDEFAULT) width = height = 0;
    }
    w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
    if (windowName) w->text = windowName;
    {
        // The window enters the table and its sibling list before the first message, because
        // deliver finds it by handle and its handlers may already use that handle.
        std::lock_guard lock(t.lock);
        w->handle = reinterpret_cast<HWND>(t.nextHandle);
        t.nextHandle += 4;
        t.windows[reinterpret_cast<uintptr_t>(w->handle)] = w;
        // Children go to the bottom of their siblings (so tab order is creation order),
        // top-level windows to the top.
        if (child) {
            parentWin->children.push_back(w->handle);
        } else {
            // Visibility is held back until creation has succeeded. ShowWindow at the end then
            // sees a real change, sends WM_SHOWWINDOW and, for a top-level window, activates it.
            w->style &= ~WS_VISIBLE;
            placeInZOrder(*w, HWND_TOP);
        }
    }
    HWND h = w->handle;
    bool visible = (style & WS_VISIBLE) != 0;
    if (child) w->style &= ~WS_VISIBLE;

    // The structure lists height before width and y before x. Sizes and positions are the resolved
    // ones, with the defaults filled in, but the style lacks WS_VISIBLE for the reason above.
    CREATESTRUCTW cs{param, instance, menuOrId, parent, height, width, y, x, static_cast<LONG>(w->style),
                     windowName, className, exStyle};
    if (!child) {
        MINMAXINFO mmi{};
        mmi.ptMaxSize = POINT{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
        mmi.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
        deliver(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    }
    // A zero answer to WM_NCCREATE refuses the window. DestroyWindow does no harm if the handler
    // has already destroyed it, as the handle is then simply not found.
    if (!deliver(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        DestroyWindow(h);
        return nullptr;
    }
    RECT calc = w->rect;
    deliver(h, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&calc));
    if (deliver(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(h);
        return nullptr;
    }
    // The handler may have destroyed the window and still reported success. The local shared_ptr
    // keeps the object readable, so this has to be asked through the handle.
    if (!find(h)) return nullptr;
    RECT c = clientRectInWindow(*w);
    deliver(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
    // WM_MOVE carries the client area's origin (in the parent's client area for a child).
    deliver(h, WM_MOVE, 0, MAKELPARAM(w->rect.left + c.left, w->rect.top + c.top));
    if (child && parentWin && !(exStyle & WS_EX_NOPARENTNOTIFY))
        deliver(parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, static_cast<WORD>(w->id)), reinterpret_cast<LPARAM>(h));
    if (visible && find(h)) ShowWindow(h, SW_SHOW);
    return find(h) ? h : nullptr;
}

// Runs in a fixed order: owned windows, marking the subtree, timers and focus, hiding, notifying
// the parent, WM_DESTROY downwards, WM_NCDESTROY upwards with removal, and last the handing over
// of activation. Calling it again from one of those handlers returns TRUE without starting over.
BOOL DestroyWindow(HWND h) {
    auto w = find(h);
    if (!w) return FALSE;
    // A window on its way out: the call that started its destruction finishes it.
    if (w->destroyStage >= 1) return TRUE;
    // Owned windows go first.
    for (auto& o : allWindows())
        if (!o->parent && o->owner == h && o->destroyStage == 0) DestroyWindow(o->handle);
    std::vector<std::shared_ptr<Window>> subtree;
    collectSubtree(w, subtree);
    auto& t = table();
    bool hadFocus = false;
    for (auto& s : subtree) {
        // Marks the window as being destroyed. find still returns it, so it can receive its
        // remaining messages, while a nested DestroyWindow on any window of the subtree stops at
        // the stage check.
        s->destroyStage = 1;
        if (t.focus == s->handle) hadFocus = true;
        // ReleaseCapture sends WM_CAPTURECHANGED, which has to happen while the window can still
        // be found.
        if (t.capture == s->handle) ReleaseCapture();
    }
    // Timers die with their window.
    std::vector<HWND> handles;
    for (auto& s : subtree) handles.push_back(s->handle);
    killWindowTimers(handles);
    if (hadFocus) {
        HWND old = t.focus;
        // Cleared before the message, so a handler that asks for the focus does not get a window
        // that is going away.
        t.focus = nullptr;
        deliver(old, WM_KILLFOCUS, 0, 0);
    }
    if (w->visibleStyle()) {
        // Hidden by clearing the bit directly, without WM_SHOWWINDOW. The parent then repaints the
        // area the window covered.
        w->style &= ~WS_VISIBLE;
        if (w->parent)
            if (auto p = find(w->parent)) invalidate(*p, &w->rect, true);
    }
    if (w->parent && !(w->exStyle & WS_EX_NOPARENTNOTIFY))
        deliver(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, static_cast<WORD>(w->id)),
                reinterpret_cast<LPARAM>(h));
    // Has to be read now, because removeFromTable clears the active slot when the window goes.
    bool wasActive = (t.active == h);
    sendDestroy(w);
    sendNcDestroy(w);
    if (wasActive) {
        t.active = nullptr;
        // The owner is activated after the window has left the table. The active slot is empty by
        // then, so the owner's WM_ACTIVATE names no previous window.
        if (w->owner && find(w->owner)) SetActiveWindow(w->owner);
    }
    return TRUE;
}

BOOL IsWindow(HWND w) { return find(w) ? TRUE : FALSE; }

// ---------------------------------------------------------------------------
// Procedures and subclassing
// ---------------------------------------------------------------------------

LRESULT CallWindowProcW(WNDPROC proc, HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(w, msg, wParam, lParam) : 0;
}

// A subclass is identified by procedure and id together. Setting the same pair again replaces its
// data and keeps its place in the chain; a new pair goes to the end and so runs first.
BOOL SetWindowSubclass(HWND w, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR refData) {
    auto win = find(w);
    if (!win || !proc) return FALSE;
    for (auto& s : win->subclasses)
        if (s.proc == proc && s.id == id) {
            s.refData = refData;
            return TRUE;
        }
    win->subclasses.push_back(Subclass{proc, id, refData});
    return TRUE;
}

BOOL GetWindowSubclass(HWND w, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR* refData) {
    auto win = find(w);
    if (!win) return FALSE;
    for (auto& s : win->subclasses)
        if (s.proc == proc && s.id == id) {
            if (refData) *refData = s.refData;
            return TRUE;
        }
    return FALSE;
}

// Can be called from inside a running subclass. With A, B, C and C running at index 2, removing B
// leaves A, C and lowers C's frame to index 1, so its next call to DefSubclassProc goes to A.
BOOL RemoveWindowSubclass(HWND w, SUBCLASSPROC proc, UINT_PTR id) {
    auto win = find(w);
    if (!win) return FALSE;
    for (size_t i = 0; i < win->subclasses.size(); ++i) {
        if (win->subclasses[i].proc == proc && win->subclasses[i].id == id) {
            win->subclasses.erase(win->subclasses.begin() + static_cast<long>(i));
            // Running frames below the removed one shift down.
            for (auto& f : tSubclassFrames)
                if (f.window == w && f.index > i) --f.index;
            return TRUE;
        }
    }
    return FALSE;
}

// Passes a message on from the running subclass to the one added before it, and after the oldest
// to the window procedure. The place in the chain comes from the innermost frame for this window,
// so nested messages to other windows do not disturb it.
LRESULT DefSubclassProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto win = find(w);
    if (!win) return 0;
    size_t next = 0;
    bool found = false;
    for (auto f = tSubclassFrames.rbegin(); f != tSubclassFrames.rend(); ++f) {
        if (f->window != w) continue;
        // The frame's subclass may have removed itself; its index still says where it was.
        size_t at = f->index;
        if (at < win->subclasses.size() && win->subclasses[at].proc == f->proc && win->subclasses[at].id == f->id) {
            next = at;  // entries below `at` are older
        } else {
            // If C at index 2 of A, B, C has removed itself, the list has two entries and next
            // stays 2, so B at index 1 runs next. The limit covers a list that has become shorter
            // still.
            next = std::min(at, win->subclasses.size());
        }
        found = true;
        break;
    }
    // Called outside any subclass procedure of this window, the message enters the chain at its
    // newest entry.
    if (!found) next = win->subclasses.size();
    if (next > 0) return callSubclass(win, next - 1, msg, wParam, lParam);
    return win->proc ? win->proc(w, msg, wParam, lParam) : 0;
}

// ---------------------------------------------------------------------------
// Window data
// ---------------------------------------------------------------------------

LONG_PTR GetWindowLongPtrW(HWND w, int index) {
    auto win = find(w);
    if (!win) return 0;
    switch (index) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(win->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(win->instance);
        // One slot serves both relations: the parent if there is one, otherwise the owner.
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(win->parent ? win->parent : win->owner);
        case GWLP_ID: return win->isChild() ? win->id : reinterpret_cast<LONG_PTR>(win->menu);
        // Goes through a signed 32-bit value, so a style with the top bit set comes back negative,
        // as it would from the 32-bit call.
        case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<int32_t>(win->style));
        case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<int32_t>(win->exStyle));
        case GWLP_USERDATA: return win->userData;
        default: break;
    }
    // Non-negative indexes are byte offsets into the extra bytes, and the whole value must fit:
    // with 8-byte values and 16 extra bytes, offset 8 is accepted and 9 is not. The sign is tested
    // first because a negative index would become a huge size_t.
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > win->extra.size()) return 0;
    LONG_PTR v;
    // Copied bytewise, since the offset need not be aligned for the type.
    memcpy(&v, win->extra.data() + index, sizeof v);
    return v;
}

LONG_PTR SetWindowLongPtrW(HWND w, int index, LONG_PTR value) {
    auto win = find(w);
    if (!win) return 0;
    LONG_PTR old = GetWindowLongPtrW(w, index);
    switch (index) {
        case GWLP_WNDPROC: win->proc = reinterpret_cast<WNDPROC>(value); return old;
        case GWLP_HINSTANCE: win->instance = reinterpret_cast<HINSTANCE>(value); return old;
        case GWLP_HWNDPARENT:
            // Changes the owner of a window without a parent. A real parent is left as it is;
            // SetParent is the call that moves a window between sibling lists.
            if (!win->parent) win->owner = reinterpret_cast<HWND>(value);
            return old;
        case GWLP_ID:
            if (win->isChild())
                win->id = value;
            else
                win->menu = reinterpret_cast<HMENU>(value);
            return old;
        case GWL_STYLE:
        case GWL_EXSTYLE: {
            // The handler of WM_STYLECHANGING gets a pointer to this pair and may edit newStyle.
            // What it leaves there is stored below, which is why value is not used again.
            struct {
                DWORD oldStyle, newStyle;
            } ss{static_cast<DWORD>(old), static_cast<DWORD>(value)};
            deliver(w, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
            if (index == GWL_STYLE)
                win->style = ss.newStyle;
            else
                win->exStyle = ss.newStyle;
            deliver(w, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
            return old;
        }
        case GWLP_USERDATA: win->userData = value; return old;
        default: break;
    }
    if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > win->extra.size()) return 0;
    memcpy(win->extra.data() + index, &value, sizeof value);
    return old;
}

LONG GetWindowLongW(HWND w, int index) {
    // Extra bytes are read here as 4-byte values, so offsets 4 bytes apart work and the last 4
    // bytes can be reached, which the pointer-sized call would refuse.
    if (index >= 0) {
        auto win = find(w);
        if (!win || static_cast<size_t>(index) + sizeof(LONG) > win->extra.size()) return 0;
        LONG v;
        memcpy(&v, win->extra.data() + index, sizeof v);
        return v;
    }
    return static_cast<LONG>(GetWindowLongPtrW(w, index));
}

LONG SetWindowLongW(HWND w, int index, LONG value) {
    if (index >= 0) {
        auto win = find(w);
        if (!win || static_cast<size_t>(index) + sizeof(LONG) > win->extra.size()) return 0;
        LONG old;
        memcpy(&old, win->extra.data() + index, sizeof old);
        memcpy(win->extra.data() + index, &value, sizeof value);
        return old;
    }
    // Styles are bit sets and are widened without a sign; other values keep theirs, so a stored -1
    // is still -1 when read at full width.
    LONG_PTR v = (index == GWL_STYLE || index == GWL_EXSTYLE) ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                                                              : static_cast<LONG_PTR>(value);
    return static_cast<LONG>(SetWindowLongPtrW(w, index, v));
}

// ---------------------------------------------------------------------------
// Focus, capture, activation, enabling
// ---------------------------------------------------------------------------

HWND SetFocus(HWND w) {
    // Returns the previous focus window, or null when the target is unknown or disabled. A null w
    // takes the focus away from everyone.
    auto& t = table();
    HWND old = t.focus;
    if (w) {
        auto win = find(w);
        if (!win) return nullptr;
        if (win->style & WS_DISABLED) return nullptr;
        auto top = topLevelOf(w);
        // The focus belongs in the active window, so the target's top-level window is activated
        // first.
        if (top && t.active != top->handle) {
            sendActivate(top->handle);
            // Activation handlers may have moved the focus themselves, so it is read again;
            // otherwise WM_KILLFOCUS would go to the wrong window.
            old = t.focus;
        }
    }
    if (old == w) return old;
    // Stored before either message, so both handlers see the new focus.
    t.focus = w;
    if (old && find(old)) deliver(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(w), 0);
    // The WM_KILLFOCUS handler may have set another focus or destroyed w. Without this check w
    // would be told it has a focus that is elsewhere.
    if (w && t.focus == w && find(w)) deliver(w, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() { return table().focus && find(table().focus) ? table().focus : nullptr; }

HWND SetCapture(HWND w) {
    auto& t = table();
    HWND old = t.capture;
    // An unknown or null window leaves the capture as it was; ReleaseCapture is the way to drop
    // it.
    if (!find(w)) return old;
    t.capture = w;
    if (old && old != w && find(old)) deliver(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(w));
    return old;
}

BOOL ReleaseCapture() {
    auto& t = table();
    HWND old = t.capture;
    // Cleared before the message, so a handler that calls ReleaseCapture again finds no holder and
    // does not recurse.
    t.capture = nullptr;
    if (old && find(old)) deliver(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() { return table().capture && find(table().capture) ? table().capture : nullptr; }

// Activation belongs to top-level windows, so a child stands for the one that contains it. Null
// leaves no window active, while an unknown handle changes nothing.
HWND SetActiveWindow(HWND w) {
    auto& t = table();
    HWND old = t.active;
    auto top = w ? topLevelOf(w) : nullptr;
    if (w && !top) return nullptr;
    sendActivate(top ? top->handle : nullptr);
    return old;
}

HWND GetActiveWindow() { return table().active && find(table().active) ? table().active : nullptr; }

BOOL SetForegroundWindow(HWND w) {
    if (!find(w)) return FALSE;
    SetActiveWindow(w);
    BringWindowToTop(w);
    return TRUE;
}

HWND GetForegroundWindow() { return GetActiveWindow(); }

// The result tells whether the window was disabled before, not whether the call succeeded. Asking
// for the state it already has sends no message.
BOOL EnableWindow(HWND w, BOOL enable) {
    auto win = find(w);
    if (!win) return FALSE;
    BOOL wasDisabled = (win->style & WS_DISABLED) ? TRUE : FALSE;
    if (enable && wasDisabled) {
        win->style &= ~WS_DISABLED;
        deliver(w, WM_ENABLE, TRUE, 0);
        invalidate(*win, nullptr, true);
    } else if (!enable && !wasDisabled) {
        // Sent while the window is still enabled, so it can end a drag or other mode before input
        // is cut off.
        deliver(w, WM_CANCELMODE, 0, 0);
        win->style |= WS_DISABLED;
        HWND f = GetFocus();
        // A disabled window must not keep the keyboard, nor may a control inside it, so the focus
        // is dropped before WM_ENABLE is sent.
        if (f && (f == w || IsChild(w, f))) SetFocus(nullptr);
        deliver(w, WM_ENABLE, FALSE, 0);
        invalidate(*win, nullptr, true);
    }
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND w) {
    auto win = find(w);
    return win && !(win->style & WS_DISABLED) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Showing and placing
// ---------------------------------------------------------------------------

BOOL ShowWindow(HWND w, int cmd) {
    // Returns the former visibility, not success. Three steps follow one another: the visible bit,
    // the minimised or maximised state, and then raising and activating for top-level windows.
    auto win = find(w);
    if (!win) return FALSE;
    BOOL wasVisible = win->visibleStyle() ? TRUE : FALSE;
    bool show = cmd != SW_HIDE;
    // The other showing commands, such as SW_SHOWNA, display the window without taking activation
    // away.
    bool activate = !win->parent && (cmd == SW_SHOW || cmd == SW_SHOWNORMAL || cmd == SW_RESTORE ||
                                     cmd == SW_SHOWMAXIMIZED || cmd == SW_SHOWDEFAULT);
    if (show != static_cast<bool>(wasVisible)) {
        deliver(w, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
        // The WM_SHOWWINDOW handler may destroy the window; the rest would then work on one that
        // has left the table.
        if (!find(w)) return wasVisible;
        if (show)
            win->style |= WS_VISIBLE;
        else
            win->style &= ~WS_VISIBLE;
        if (!show) {
            HWND f = GetFocus();
            // A hidden window cannot keep the focus. It passes to the parent, or to nobody if a
            // top-level window is hidden.
            if (f && (f == w || IsChild(w, f))) SetFocus(win->parent ? win->parent : nullptr);
        }
        if (win->parent)
            if (auto p = find(win->parent)) invalidate(*p, &win->rect, true);
        if (show) invalidate(*win, nullptr, true);
    }
    if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE) {
        if (!win->minimized) {
            // Minimising changes the flags and sends WM_SIZE, but leaves rect alone, so there is
            // nothing to bring back from a saved copy for a window that was merely minimised.
            win->minimized = true;
            win->style |= WS_MINIMIZE;
            deliver(w, WM_SIZE, SIZE_MINIMIZED, 0);
        }
        activate = false;
    } else if (cmd == SW_SHOWMAXIMIZED && !win->maximized && !win->parent) {
        // A maximised window covers the work area; restoring gives back its place.
        win->restored = win->rect;
        win->minimized = false;
        win->maximized = true;
        win->style = (win->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
        RECT work;
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        SetWindowPos(w, nullptr, work.left, work.top, work.right - work.left, work.bottom - work.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (show && (cmd == SW_RESTORE || cmd == SW_SHOWNORMAL) && (win->minimized || win->maximized)) {
        bool wasMaximized = win->maximized;
        win->minimized = win->maximized = false;
        win->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        if (wasMaximized) {
            RECT r = win->restored;
            SetWindowPos(w, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        RECT c = clientRectInWindow(*win);
        deliver(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right - c.left, c.bottom - c.top));
    }
    if (show && activate) {
        placeInZOrder(*win, HWND_TOP);
        SetActiveWindow(w);
    }
    return wasVisible;
}

// Unlike the style bit alone, this needs every ancestor to be visible as well. A child with its
// bit set inside a hidden dialog reports FALSE.
BOOL IsWindowVisible(HWND w) {
    auto win = find(w);
    while (win) {
        if (!win->visibleStyle()) return FALSE;
        if (!win->parent) return TRUE;
        win = find(win->parent);
    }
    return FALSE;
}

BOOL IsIconic(HWND w) {
    auto win = find(w);
    return win && win->minimized ? TRUE : FALSE;
}

BOOL IsZoomed(HWND w) {
    auto win = find(w);
    return win && win->maximized ? TRUE : FALSE;
}

// Despite its name this minimises the window and does not destroy it.
BOOL CloseWindow(HWND w) {
    if (!find(w)) return FALSE;
    ShowWindow(w, SW_MINIMIZE);
    return TRUE;
}

BOOL SetWindowPos(HWND h, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    auto w = find(h);
    if (!w) return FALSE;
    WINDOWPOS pos{h, insertAfter, x, y, cx, cy, flags};
    // Parts the caller does not want changed are filled with the current values, so the
    // WM_WINDOWPOSCHANGING handler sees a complete position and the comparison below finds no
    // difference.
    if (flags & SWP_NOMOVE) {
        pos.x = w->rect.left;
        pos.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
        pos.cx = w->rect.right - w->rect.left;
        pos.cy = w->rect.bottom - w->rect.top;
    }
    if (!(flags & SWP_NOSENDCHANGING)) deliver(h, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    if (!find(h)) return FALSE;
    RECT old = w->rect;
    // Built from pos and not from the arguments, so that edits made by the handler take effect.
    // Negative sizes become 0.
    RECT now{pos.x, pos.y, pos.x + std::max(0, pos.cx), pos.y + std::max(0, pos.cy)};
    bool moved = now.left != old.left || now.top != old.top;
    bool sized = (now.right - now.left) != (old.right - old.left) || (now.bottom - now.top) != (old.bottom - old.top);
    w->rect = now;
    if (!(flags & SWP_NOZORDER)) placeInZOrder(*w, insertAfter);
    if (flags & SWP_SHOWWINDOW) ShowWindow(h, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (flags & SWP_HIDEWINDOW) ShowWindow(h, SW_HIDE);
    if (!(flags & SWP_NOACTIVATE) && !w->parent && w->visibleStyle()) SetActiveWindow(h);
    if ((moved || sized || !(flags & SWP_NOZORDER) || (flags & SWP_FRAMECHANGED)) && !(flags & SWP_NOREDRAW)) {
        if (w->parent)
            if (auto p = find(w->parent)) {
                // Both areas of the parent need painting: the old one because it may now be
                // uncovered, the new one because the window now lies over it.
                invalidate(*p, &old, true);
                invalidate(*p, &now, true);
            }
        invalidate(*w, nullptr, true);
    }
    // Tells the receiver what really changed. A call that gives a new size at the same position
    // carries SWP_NOMOVE even if the caller did not set it.
    pos.flags = flags | (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE);
    if (moved || sized || (flags & SWP_FRAMECHANGED)) {
        // A changed frame can alter the client area while the outer size stays the same, so the
        // receiver must not be told that the size is unchanged.
        if (flags & SWP_FRAMECHANGED) pos.flags &= ~SWP_NOSIZE;
        deliver(h, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    }
    return TRUE;
}

BOOL MoveWindow(HWND w, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(w, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND w) {
    auto win = find(w);
    if (!win) return FALSE;
    placeInZOrder(*win, HWND_TOP);
    // A child is merely raised among its siblings; a visible top-level window also becomes the
    // active one.
    if (!win->parent && win->visibleStyle()) SetActiveWindow(w);
    invalidate(*win, nullptr, true);
    return TRUE;
}

BOOL GetClientRect(HWND w, RECT* rect) {
    auto win = find(w);
    if (!rect) return FALSE;
    if (!win) {
        if (w == kDesktop) return SetRect(rect, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        return FALSE;
    }
    *rect = RECT{0, 0, clientWidth(*win), clientHeight(*win)};
    return TRUE;
}

BOOL GetWindowRect(HWND w, RECT* rect) {
    if (!rect) return FALSE;
    auto win = find(w);
    if (!win) {
        if (w == kDesktop) return SetRect(rect, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        return FALSE;
    }
    POINT o = windowOrigin(*win);
    *rect = RECT{o.x, o.y, o.x + (win->rect.right - win->rect.left), o.y + (win->rect.bottom - win->rect.top)};
    return TRUE;
}

BOOL ClientToScreen(HWND w, POINT* pt) {
    auto win = find(w);
    if (!pt) return FALSE;
    // The desktop's client area starts at the screen's origin, so the point is already right and
    // stays as it is.
    if (!win) return w == kDesktop ? TRUE : FALSE;
    POINT o = clientOriginOnScreen(*win);
    pt->x += o.x;
    pt->y += o.y;
    return TRUE;
}

BOOL ScreenToClient(HWND w, POINT* pt) {
    auto win = find(w);
    if (!pt) return FALSE;
    if (!win) return w == kDesktop ? TRUE : FALSE;
    POINT o = clientOriginOnScreen(*win);
    pt->x -= o.x;
    pt->y -= o.y;
    return TRUE;
}

int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
    // Maps both origins to the screen and moves the points by the difference. From a client area
    // at 100, 100 to one at 40, 30 the shift is 60, 70, so 5, 5 becomes 65, 75. A null window
    // stands for the screen.
    POINT a{0, 0}, b{0, 0};
    if (from) ClientToScreen(from, &a);
    if (to) ClientToScreen(to, &b);
    int dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// Grows a wanted client rectangle to the window rectangle around it. Room for scroll bars is not
// included, and the menu counts as one row.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) return FALSE;
    RECT in = frameInsets(style, exStyle, menu != FALSE);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

HWND WindowFromPoint(POINT screenPt) {
    auto& t = table();
    std::vector<HWND> tops;
    {
        std::lock_guard lock(t.lock);
        // A copy, so the lock need not be held during the search.
        tops = t.topLevels;
    }
    for (HWND h : tops) {
        auto w = find(h);
        if (!w || !w->visibleStyle() || w->minimized) continue;
        RECT r;
        GetWindowRect(h, &r);
        if (!PtInRect(&r, screenPt)) continue;
        // Descend into the enabled, visible child under the point.
        for (;;) {
            // Starts from the screen point at each level, since each window on the way down has
            // its own client origin.
            POINT c = screenPt;
            ScreenToClient(w->handle, &c);
            RECT cr{0, 0, clientWidth(*w), clientHeight(*w)};
            // A point on the frame, caption or menu belongs to this window itself, so no child is
            // considered.
            if (!PtInRect(&cr, c)) break;
            HWND child = childAt(w, c, true, true);
            if (!child) break;
            w = find(child);
        }
        return w->handle;
    }
    return nullptr;
}

// Looks at direct children, not deeper ones. A point outside the client area gives null, one that
// hits no child gives the parent itself.
HWND ChildWindowFromPoint(HWND parent, POINT clientPt) {
    auto p = find(parent);
    if (!p) return nullptr;
    RECT cr{0, 0, clientWidth(*p), clientHeight(*p)};
    if (!PtInRect(&cr, clientPt)) return nullptr;
    // Hidden and disabled children count too, as the real call does.
    for (HWND c : p->children) {
        auto cw = find(c);
        if (cw && PtInRect(&cw->rect, clientPt)) return c;
    }
    return parent;
}

// In contrast to ChildWindowFromPoint this passes over hidden children; disabled ones, labels and
// group boxes still count.
HWND RealChildWindowFromPoint(HWND parent, POINT clientPt) {
    auto p = find(parent);
    if (!p) return nullptr;
    HWND c = childAt(p, clientPt, false, false);
    return c ? c : parent;
}

HWND GetParent(HWND w) {
    auto win = find(w);
    if (!win) return nullptr;
    return win->isChild() ? win->parent : win->owner;
}

HWND SetParent(HWND w, HWND newParent) {
    auto win = find(w);
    if (!win) return nullptr;
    HWND old = win->parent;
    {
        std::lock_guard lock(tableLock());
        // Must come before the parent field changes, because siblingsOf uses that field to find
        // the list the window is leaving.
        auto& list = siblingsOf(*win);
        list.erase(std::remove(list.begin(), list.end(), w), list.end());
        auto np = find(newParent);
        win->parent = np ? newParent : nullptr;
        if (np)
            np->children.insert(np->children.begin(), w);
        else
            table().topLevels.insert(table().topLevels.begin(), w);
    }
    invalidate(*win, nullptr, true);
    return old ? old : kDesktop;
}

HWND GetAncestor(HWND w, UINT kind) {
    auto win = find(w);
    if (!win) return nullptr;
    switch (kind) {
        case GA_PARENT: return win->parent ? win->parent : kDesktop;
        case GA_ROOT: return topLevelOf(w)->handle;
        // Climbs parents and owners in turn: to the top-level window, to its owner, to that
        // owner's top-level window, until one has no owner that can be found.
        case GA_ROOTOWNER: {
            auto r = topLevelOf(w);
            while (r && r->owner) {
                auto o = find(r->owner);
                if (!o) break;
                r = topLevelOf(o->handle);
            }
            return r ? r->handle : nullptr;
        }
        default: return nullptr;
    }
}

HWND GetWindow(HWND w, UINT relation) {
    auto win = find(w);
    if (!win) return nullptr;
    std::lock_guard lock(tableLock());
    if (relation == GW_OWNER) return win->parent ? nullptr : win->owner;
    if (relation == GW_CHILD) return win->children.empty() ? nullptr : win->children.front();
    // Siblings are ordered from the top down, so GW_HWNDNEXT is the window below and GW_HWNDPREV
    // the one above. Past either end the result is null.
    auto& list = siblingsOf(*win);
    auto it = std::find(list.begin(), list.end(), w);
    if (it == list.end()) return nullptr;
    switch (relation) {
        case GW_HWNDFIRST: return list.front();
        case GW_HWNDLAST: return list.back();
        case GW_HWNDNEXT: return (it + 1 == list.end()) ? nullptr : *(it + 1);
        case GW_HWNDPREV: return (it == list.begin()) ? nullptr : *(it - 1);
        default: return nullptr;
    }
}

HWND GetTopWindow(HWND w) {
    if (!w || w == kDesktop) {
        std::lock_guard lock(tableLock());
        return table().topLevels.empty() ? nullptr : table().topLevels.front();
    }
    return GetWindow(w, GW_CHILD);
}

HWND GetDesktopWindow() { return kDesktop; }

// A window is not its own child, and ownership does not count: an owned dialog is no child of its
// owner.
BOOL IsChild(HWND parent, HWND w) {
    auto win = find(w);
    while (win && win->isChild()) {
        if (win->parent == parent) return TRUE;
        win = find(win->parent);
    }
    return FALSE;
}

// Visits all descendants, hidden ones included, from a list taken beforehand. The callback may
// destroy windows; those are skipped when their turn comes. The result is TRUE even if the
// callback ends the loop early.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    auto p = find(parent);
    if (!p || !proc) return FALSE;
    std::vector<std::shared_ptr<Window>> subtree;
    collectSubtree(p, subtree);
    for (size_t i = 1; i < subtree.size(); ++i)
        if (find(subtree[i]->handle) && !proc(subtree[i]->handle, lParam)) break;
    return TRUE;
}

// Searches direct children, so a control nested in another container is not found from the dialog.
// With duplicate ids the topmost match wins.
HWND GetDlgItem(HWND dialog, int id) {
    auto d = find(dialog);
    if (!d) return nullptr;
    for (HWND c : d->children) {
        auto cw = find(c);
        if (cw && static_cast<int>(cw->id) == id) return c;
    }
    return nullptr;
}

int GetDlgCtrlID(HWND w) {
    auto win = find(w);
    return win && win->isChild() ? static_cast<int>(win->id) : 0;
}

namespace {
// Gathers tab stops in sibling order. A container marked WS_EX_CONTROLPARENT is replaced by the
// stops inside it, and a hidden or disabled container drops them all.
void collectTabItems(const std::shared_ptr<Window>& w, std::vector<HWND>& out) {
    for (HWND c : w->children) {
        auto cw = find(c);
        if (!cw || !cw->visibleStyle() || (cw->style & WS_DISABLED)) continue;
        if (cw->exStyle & WS_EX_CONTROLPARENT)
            collectTabItems(cw, out);
        else if (cw->style & WS_TABSTOP)
            out.push_back(c);
    }
}
}  // namespace

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
    auto d = find(dialog);
    if (!d) return nullptr;
    std::vector<HWND> items;
    collectTabItems(d, items);
    if (items.empty()) return nullptr;
    auto it = std::find(items.begin(), items.end(), control);
    // A null control, or one that is no tab stop, starts at the matching end of the list.
    if (it == items.end()) return previous ? items.back() : items.front();
    size_t i = static_cast<size_t>(it - items.begin());
    size_t n = items.size();
    // Wraps at both ends: with 3 items, the one before index 0 is (0 + 3 - 1) % 3 = 2. Adding n
    // first matters because i is unsigned and 0 - 1 would become a huge number.
    return previous ? items[(i + n - 1) % n] : items[(i + 1) % n];
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageW(c, msg, wParam, lParam) : 0;
}

BOOL SetWindowTextW(HWND w, LPCWSTR text) {
    if (!find(w)) return FALSE;
    return SendMessageW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND w, LPWSTR buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // The buffer is an empty string before anything can fail, so callers that ignore the result do
    // not read leftovers.
    buffer[0] = 0;
    if (!find(w)) return 0;
    return static_cast<int>(SendMessageW(w, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthW(HWND w) { return find(w) ? static_cast<int>(SendMessageW(w, WM_GETTEXTLENGTH, 0, 0)) : 0; }

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR buffer, int size) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        // GetWindowTextW is not reached without a control, so the buffer has to be emptied here.
        if (buffer && size > 0) buffer[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(c, buffer, size));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // Long enough for any 32-bit number: the longest, -2147483648, takes 11 characters and a
    // terminator.
    wchar_t text[32];
    if (isSigned)
        swprintf(text, 32, L"%d", static_cast<int>(value));
    else
        swprintf(text, 32, L"%u", value);
    return SetDlgItemTextW(dialog, id, text);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    wchar_t text[64];
    // Set to failure first, so that each early return below reports it. A result of 0 alone does
    // not tell an error from the number 0.
    if (translated) *translated = FALSE;
    if (!GetDlgItemTextW(dialog, id, text, 64)) return 0;
    wchar_t* end = nullptr;
    long long v = wcstoll(text, &end, 10);
    while (end && *end == L' ') ++end;
    // The whole text must be a number apart from spaces around it: "12 " is accepted, "12a" is
    // not. When end equals text, no digit was found.
    if (!end || end == text || *end) return 0;
    if (!isSigned && v < 0) return 0;
    if (translated) *translated = TRUE;
    // A negative number comes back as its unsigned pattern, -5 as 4294967291, and the caller casts
    // it to int.
    return static_cast<UINT>(v);
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

// Both ends of the id range are included and ids without a control are skipped. Each button found
// is set, so a checkId outside the range leaves them all unchecked.
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
    for (int id = firstId; id <= lastId; ++id) {
        HWND c = GetDlgItem(dialog, id);
        if (c) SendMessageW(c, BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}
