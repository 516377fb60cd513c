// Test driving of the headless window system: simulated mouse and keyboard input,
// the user's sizing and moving, and pictures of windows (frames, captions, menu
// bars and scroll bars drawn here, client areas by the windows' own WM_PAINT).
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <cwctype>

namespace plat::win32::detail {

namespace {

// Button bits come from the simulated key table, so mouseDown sets its button before calling this
// and mouseUp clears it first: a down message carries its own button's bit, an up message does
// not.
WPARAM mouseKeys() {
    WPARAM keys = 0;
    if (keyIsDown(VK_LBUTTON)) keys |= MK_LBUTTON;
    if (keyIsDown(VK_RBUTTON)) keys |= MK_RBUTTON;
    if (GetKeyState(VK_SHIFT) < 0) keys |= MK_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0) keys |= MK_CONTROL;
    return keys;
}

// The window that gets the input, the point in that window's client coordinates, and whether it
// counts as client input. With a null window inClient keeps its default of true, so test the
// window first.
struct Target {
    HWND window = nullptr;
    POINT client{0, 0};
    bool inClient = true;
};

// Where input at client point (x, y) of `w` goes.
Target targetOf(HWND w, int x, int y) {
    Target t;
    POINT screen{x, y};
    if (!ClientToScreen(w, &screen)) return t;
    // The cursor moves even if no window is found below, so GetCursorPos reports the last
    // simulated point.
    setCursorPoint(screen);
    t.window = GetCapture();
    if (!t.window) t.window = WindowFromPoint(screen);
    if (!t.window) return t;
    t.client = screen;
    ScreenToClient(t.window, &t.client);
    RECT c;
    GetClientRect(t.window, &c);
    // A window with the capture gets client input wherever the point lies, with coordinates that
    // may be negative or past its edges, so a drag goes on outside it.
    t.inClient = PtInRect(&c, t.client) || GetCapture() == t.window;
    return t;
}

// Tells the window registered by TrackMouseEvent that the mouse is now over another window or
// none. The request is used up by this: the window must track again to hear of its next leave.
void leaveTracked(HWND now) {
    HWND tracked = trackedLeaveWindow();
    if (tracked && tracked != now) {
        clearTrackedLeave();
        postInput(tracked, WM_MOUSELEAVE, 0, 0, 0);
    }
}

// A click on a window's scroll bar scrolls it (the frame is not a window of its own).
void nonClientClick(HWND w, POINT screen) {
    // The default hit test is asked directly, so the window's own answer to WM_NCHITTEST plays no
    // part.
    LRESULT hit = DefWindowProcW(w, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    if (hit != HTVSCROLL && hit != HTHSCROLL) return;
    auto win = find(w);
    RECT wr, c;
    GetWindowRect(w, &wr);
    GetClientRect(w, &c);
    POINT in = screen;
    ScreenToClient(w, &in);
    bool vertical = hit == HTVSCROLL;
    // Measured from the client origin, since a bar runs along the client area's side and has its
    // length.
    int along = vertical ? in.y : in.x;
    int length = vertical ? c.bottom : c.right;
    WORD code = scrollCodeAt(vertical ? win->vscroll : win->hscroll, along, length, GetSystemMetrics(SM_CXVSCROLL));
    // The thumb is not scrolled by a click; dragScrollThumb sends the messages for moving it.
    if (code == SB_THUMBPOSITION) return;
    UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
    PostMessageW(w, msg, MAKEWPARAM(code, 0), 0);
    PostMessageW(w, msg, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
}

// The character a key press yields, or 0 for none. Ctrl wins over Shift for letters: Ctrl+C gives
// 67 - 65 + 1 = 3. Digits stay the same under Shift; typeText hands over its characters itself and
// so reaches others.
wchar_t charOfKey(UINT vk) {
    bool shift = GetKeyState(VK_SHIFT) < 0;
    if (vk >= 'A' && vk <= 'Z' && GetKeyState(VK_CONTROL) < 0) return static_cast<wchar_t>(vk - 'A' + 1);  // Ctrl+A is 1
    if (vk >= 'A' && vk <= 'Z') return static_cast<wchar_t>(shift ? vk : vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return static_cast<wchar_t>(vk);
    switch (vk) {
        case VK_SPACE: return L' ';
        case VK_RETURN: return L'\r';
        case VK_ESCAPE: return 27;
        case VK_TAB: return L'\t';
        case VK_BACK: return 8;
        default: return 0;
    }
}

// Upper and lower case share one key code, so the case is lost here; typeText passes the character
// along beside the key.
UINT keyOfChar(wchar_t c) {
    if (c >= L'a' && c <= L'z') return static_cast<UINT>(c - L'a' + 'A');
    if (c >= L'A' && c <= L'Z') return static_cast<UINT>(c);
    if (c >= L'0' && c <= L'9') return static_cast<UINT>(c);
    switch (c) {
        case L' ': return VK_SPACE;
        case L'\r':
        case L'\n': return VK_RETURN;
        case L'\t': return VK_TAB;
        case 8: return VK_BACK;
        case 27: return VK_ESCAPE;
        default: return 0xE7;  // a character of its own, without a key
    }
}

// Keys go to the active window when none has the focus. With neither, postKey drops the key.
HWND keyTarget() {
    HWND w = GetFocus();
    return w ? w : GetActiveWindow();
}

void postKey(UINT msg, UINT vk, wchar_t ch) {
    HWND w = keyTarget();
    if (!w) return;
    // Repeat count 1 in the low word, and the low byte of the key code in bits 16 to 23, where
    // Windows carries the scan code.
    LPARAM lParam = 1 | (static_cast<LPARAM>(vk & 0xFF) << 16);
    // Bits 30 and 31 say that the key was down before and is now being released.
    if (msg == WM_KEYUP) lParam |= static_cast<LPARAM>(0xC0000000u);
    postInput(w, msg, vk, lParam, ch);
}

// ---- Pictures ----

void paintNonClient(Window& w, HDC dc) {
    RECT whole{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
    RECT client = clientRectInWindow(w);
    bool hasFrame = (w.style & (WS_THICKFRAME | WS_DLGFRAME | WS_BORDER)) || (w.exStyle & (WS_EX_DLGMODALFRAME | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
    // With no frame, scroll bar or menu bar there is nothing to draw around the client area. A
    // child window does not count as having a menu bar.
    if (!hasFrame && !(w.style & (WS_VSCROLL | WS_HSCROLL)) && !(w.menu && !(w.style & WS_CHILD))) return;
    // Everything outside the client area first.
    RECT outer = frameInsets(w.style, w.exStyle & ~(WS_EX_CLIENTEDGE | WS_EX_STATICEDGE), false);
    // Top and bottom bands span the full width, the side bands only the client height, so the four
    // surround the client area without touching it. Caption, menu bar and scroll bars are drawn
    // over them later.
    RECT band[4] = {{0, 0, whole.right, client.top}, {0, client.bottom, whole.right, whole.bottom},
                    {0, client.top, client.left, client.bottom}, {client.right, client.top, whole.right, client.bottom}};
    for (auto& b : band) FillRect(dc, &b, GetSysColorBrush(w.isChild() ? COLOR_WINDOW : COLOR_BTNFACE));
    if (w.style & (WS_THICKFRAME | WS_DLGFRAME | WS_BORDER) || (w.exStyle & WS_EX_DLGMODALFRAME))
        FrameRect(dc, &whole, GetSysColorBrush(w.isChild() ? COLOR_WINDOWFRAME : COLOR_ACTIVEBORDER));
    int top = outer.top;
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits are compared; a plain & would
    // also accept a window that has just a border.
    if ((w.style & WS_CAPTION) == WS_CAPTION) {
        int height = GetSystemMetrics(SM_CYCAPTION);
        // outer.top is taken to include the caption: with 31 and a caption of 23 the bar runs from
        // 8 to 31, and the menu bar starts at 31.
        top = outer.top - height;
        RECT bar{outer.left, top, whole.right - outer.right, top + height};
        bool active = GetActiveWindow() == w.handle;
        FillRect(dc, &bar, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
        // With a system menu, 30 pixels stay free on the right so that a long title does not run
        // into the cross, centred 15 from that edge.
        RECT text{bar.left + 6, bar.top, bar.right - (w.style & WS_SYSMENU ? 30 : 4), bar.bottom};
        DrawTextW(dc, w.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        SelectObject(dc, old);
        if (w.style & WS_SYSMENU) {
            // The close box: a cross.
            HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_CAPTIONTEXT));
            HGDIOBJ oldPen = SelectObject(dc, pen);
            int cx = bar.right - 15, cy = (bar.top + bar.bottom) / 2;
            MoveToEx(dc, cx - 4, cy - 4, nullptr);
            // LineTo leaves out its end point, so a line to +5 ends at +4 and mirrors the start at
            // -4.
            LineTo(dc, cx + 5, cy + 5);
            MoveToEx(dc, cx + 4, cy - 4, nullptr);
            LineTo(dc, cx - 5, cy + 5);
            // The pen must leave the DC first, as GDI does not delete an object that is still
            // selected.
            SelectObject(dc, oldPen);
            DeleteObject(pen);
        }
        top = bar.bottom;
    }
    if (w.menu && !(w.style & WS_CHILD)) {
        RECT bar{outer.left, top, whole.right - outer.right, top + menuBarHeight(w.menu)};
        drawMenuBar(w.menu, dc, bar);
    }
    // The client area plus its scroll bars: the sunken edge goes around both together.
    RECT inner{client.left, client.top, client.right + ((w.style & WS_VSCROLL) ? GetSystemMetrics(SM_CXVSCROLL) : 0),
               client.bottom + ((w.style & WS_HSCROLL) ? GetSystemMetrics(SM_CYHSCROLL) : 0)};
    if (w.exStyle & WS_EX_CLIENTEDGE) {
        RECT edge = inner;
        InflateRect(&edge, 2, 2);
        DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT);
    } else if (w.exStyle & WS_EX_STATICEDGE) {
        RECT edge = inner;
        InflateRect(&edge, 1, 1);
        DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
    }
    if (w.style & WS_VSCROLL)
        drawScrollBar(dc, RECT{client.right, client.top, inner.right, client.bottom}, true, w.vscroll);
    if (w.style & WS_HSCROLL)
        drawScrollBar(dc, RECT{client.left, client.bottom, client.right, inner.bottom}, false, w.hscroll);
    if ((w.style & WS_VSCROLL) && (w.style & WS_HSCROLL)) {
        RECT corner{client.right, client.bottom, inner.right, inner.bottom};
        FillRect(dc, &corner, GetSysColorBrush(COLOR_BTNFACE));
    }
}

// Paints a window, then its children over it. A window without the visible style ends its branch,
// so nothing beneath it in the tree is painted either.
void paintTree(HWND h) {
    auto w = find(h);
    if (!w || !w->visibleStyle()) return;
    HDC dc = makeWindowDc(h, true, nullptr);
    paintNonClient(*w, dc);
    ReleaseDC(h, dc);
    w->hasUpdate = false;
    // Marks the whole window, so the WM_PAINT that follows draws all of it and not just a part
    // that was pending.
    invalidate(*w, nullptr, true);
    deliver(h, WM_PAINT, 0, 0);
    // The handler may have destroyed the window, hence the second lookup. Clearing the flag leaves
    // no paint pending even if the handler did not validate.
    if (auto again = find(h)) again->hasUpdate = false;
    // A copy, because painting may change the list. It is walked from the back, so the first child
    // is painted last and ends up on top.
    std::vector<HWND> kids = w->children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) paintTree(*it);
}

// Paints the whole top-level window and cuts out the part covered by h, so windows overlapping h
// show in its picture. Only the top-level window is forced visible: a hidden child stays
// unpainted. If h is not found, out is left untouched.
bool capture(HWND h, bool clientOnly, Picture& out) {
    auto w = find(h);
    if (!w) return false;
    auto top = topLevelOf(h);
    bool wasVisible = top->visibleStyle();
    // A hidden window is pictured as it would look when shown.
    top->style |= WS_VISIBLE;
    if (!top->surface) top->surface = std::make_shared<Surface>();
    top->surface->resize(top->rect.right - top->rect.left, top->rect.bottom - top->rect.top);
    // Wiped to white, so nothing of an earlier picture shows through where no window paints.
    std::fill(top->surface->pixels.begin(), top->surface->pixels.end(), 0xFFFFFF);
    paintTree(top->handle);
    if (!wasVisible) top->style &= ~WS_VISIBLE;
    // Painting runs the windows' own code, which may have destroyed h.
    w = find(h);
    if (!w) return false;
    RECT area;
    if (clientOnly) {
        POINT o = clientOriginInTop(*w);
        RECT c;
        GetClientRect(h, &c);
        area = RECT{o.x, o.y, o.x + c.right, o.y + c.bottom};
    } else {
        RECT wr, tr;
        GetWindowRect(h, &wr);
        GetWindowRect(top->handle, &tr);
        // Screen positions become surface positions: a child at 130 in a top-level window at 100
        // starts at 30.
        area = RECT{wr.left - tr.left, wr.top - tr.top, wr.right - tr.left, wr.bottom - tr.top};
    }
    RECT bounds{0, 0, top->surface->width, top->surface->height};
    // A child may reach past the edge of its top-level window, where the surface has no pixels. If
    // nothing remains, the area becomes 0 by 0 and the result is false.
    IntersectRect(&area, &area, &bounds);
    out.width = area.right - area.left;
    out.height = area.bottom - area.top;
    out.pixels.assign(static_cast<size_t>(std::max(0, out.width)) * std::max(0, out.height), 0);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.pixels[static_cast<size_t>(y) * out.width + x] = top->surface->at(area.left + x, area.top + y);
    return out.width > 0 && out.height > 0;
}

}  // namespace

void paintWindowTree(HWND w) { paintTree(w); }

}  // namespace plat::win32::detail

namespace plat::win32 {

using namespace detail;

// The point is given in client coordinates of w, but the message goes to the window under it or
// the one with the capture. Over a frame nothing is posted, though the cursor and leave tracking
// still follow.
void mouseMove(HWND w, int x, int y) {
    Target t = targetOf(w, x, y);
    leaveTracked(t.window);
    if (!t.window || !t.inClient) return;
    postInput(t.window, WM_MOUSEMOVE, mouseKeys(), MAKELPARAM(t.client.x, t.client.y), 0);
}

// Activation comes before the button message, so the window is already active when it handles the
// click. On a frame only the left button acts, and the button is not recorded as down.
void mouseDown(HWND w, int x, int y, bool right) {
    Target t = targetOf(w, x, y);
    leaveTracked(t.window);
    if (!t.window) return;
    HWND top = GetAncestor(t.window, GA_ROOT);
    // A disabled window (or one under a disabled top-level window) takes no clicks.
    if (!IsWindowEnabled(top) || !IsWindowEnabled(t.window)) return;
    // A window with WS_EX_NOACTIVATE takes the click but leaves the present active window as it
    // is.
    if (GetActiveWindow() != top && !(GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_NOACTIVATE)) SetActiveWindow(top);
    if (!t.inClient) {
        POINT screen{x, y};
        ClientToScreen(w, &screen);
        if (!right) nonClientClick(t.window, screen);
        return;
    }
    setKey(right ? VK_RBUTTON : VK_LBUTTON, true);
    postInput(t.window, right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, mouseKeys(), MAKELPARAM(t.client.x, t.client.y), 0);
}

void mouseUp(HWND w, int x, int y, bool right) {
    // Released before any return below, so the button does not stay down when no window takes the
    // message.
    setKey(right ? VK_RBUTTON : VK_LBUTTON, false);
    Target t = targetOf(w, x, y);
    if (!t.window || !IsWindowEnabled(t.window)) return;
    if (!t.inClient) return;
    postInput(t.window, right ? WM_RBUTTONUP : WM_LBUTTONUP, mouseKeys(), MAKELPARAM(t.client.x, t.client.y), 0);
    if (right) {
        POINT screen{x, y};
        ClientToScreen(w, &screen);
        // Unlike the button messages, WM_CONTEXTMENU carries screen coordinates, and the window
        // itself in wParam.
        postInput(t.window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(t.window), MAKELPARAM(screen.x, screen.y), 0);
    }
}

void click(HWND w, int x, int y, bool right) {
    mouseMove(w, x, y);
    mouseDown(w, x, y, right);
    mouseUp(w, x, y, right);
}

// The messages are down, up, second press, up. As on Windows, the second press is a
// WM_LBUTTONDBLCLK only for a class with CS_DBLCLKS; others get another WM_LBUTTONDOWN.
void doubleClick(HWND w, int x, int y) {
    click(w, x, y);
    Target t = targetOf(w, x, y);
    if (!t.window || !t.inClient || !IsWindowEnabled(t.window)) return;
    auto win = find(t.window);
    bool dbl = win && win->cls && (win->cls->style & CS_DBLCLKS);
    setKey(VK_LBUTTON, true);
    postInput(t.window, dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, mouseKeys(), MAKELPARAM(t.client.x, t.client.y), 0);
    mouseUp(w, x, y, false);
}

void clickCentre(HWND w) {
    RECT r;
    if (!GetClientRect(w, &r)) return;
    click(w, r.right / 2, r.bottom / 2);
}

// The wheel belongs to the focus window; the window under the point gets it only when none has the
// focus. The message holds screen coordinates.
void mouseWheel(HWND w, int x, int y, int delta) {
    POINT screen{x, y};
    if (!ClientToScreen(w, &screen)) return;
    setCursorPoint(screen);
    HWND target = GetFocus();
    if (!target) target = WindowFromPoint(screen);
    if (!target) return;
    // The high word holds the delta as a signed 16-bit value: -120 travels as 0xFF88.
    postInput(target, WM_MOUSEWHEEL, MAKEWPARAM(mouseKeys(), static_cast<WORD>(static_cast<SHORT>(delta))),
              MAKELPARAM(screen.x, screen.y), 0);
}

// The table is updated before charOfKey reads it. With Shift set by setModifier, 'A' yields "A",
// otherwise "a".
void keyDown(UINT vk) {
    setKey(vk, true);
    postKey(WM_KEYDOWN, vk, charOfKey(vk));
}

void keyUp(UINT vk) {
    setKey(vk, false);
    postKey(WM_KEYUP, vk, 0);
}

void pressKey(UINT vk) {
    keyDown(vk);
    keyUp(vk);
}

// Changes the key table without posting a message; the key stays down until it is set back.
void setModifier(UINT vk, bool down) { setKey(vk, down); }

// Leaves the key table alone, so GetKeyState does not see these keys go down, and a held Shift or
// Ctrl does not alter the characters.
void typeText(const std::wstring& text) {
    for (wchar_t c : text) {
        UINT vk = keyOfChar(c);
        wchar_t ch = c == L'\n' ? L'\r' : c;
        postKey(WM_KEYDOWN, vk, ch);
        postKey(WM_KEYUP, vk, 0);
    }
}

// width and height are those of the outer window. The window may narrow or widen the limits in
// WM_GETMINMAXINFO before they are applied.
void userResize(HWND w, int width, int height) {
    if (!IsWindow(w)) return;
    SendMessageW(w, WM_ENTERSIZEMOVE, 0, 0);
    MINMAXINFO mmi{};
    mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mmi.ptMaxTrackSize = POINT{GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
    SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    // std::clamp needs its low bound not above the high one, so the minimum wins: limits of 136
    // and 100 give 136.
    width = std::clamp<int>(width, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
    height = std::clamp<int>(height, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
    SetWindowPos(w, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(w, WM_EXITSIZEMOVE, 0, 0);
}

void userMove(HWND w, int x, int y) {
    if (!IsWindow(w)) return;
    SendMessageW(w, WM_ENTERSIZEMOVE, 0, 0);
    SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(w, WM_EXITSIZEMOVE, 0, 0);
}

void dragScrollThumb(HWND w, int position) {
    std::shared_ptr<Window> win = find(w);
    if (!win) return;
    // The messages carry just 16 bits, so 70000 arrives as 4464; the full value is read from
    // GetScrollInfo with SIF_TRACKPOS. The position itself is left for the window to set.
    win->vscroll.trackPos = position;
    const WPARAM low = static_cast<WORD>(position);
    SendMessageW(w, WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, low), 0);
    SendMessageW(w, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, low), 0);
    SendMessageW(w, WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), 0);
}

void clickCloseBox(HWND w) {
    if (IsWindow(w)) PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool snapshot(HWND w, Picture& out) { return capture(w, false, out); }

bool snapshotClient(HWND w, Picture& out) { return capture(w, true, out); }

// The rect is cut to the picture first, so one lying outside gives 0. The top byte of a pixel is
// left out of the comparison.
int countPixelsNot(const Picture& picture, const RECT& rect, uint32_t background) {
    int count = 0;
    int left = std::max<int>(0, rect.left), top = std::max<int>(0, rect.top);
    int right = std::min<int>(picture.width, rect.right), bottom = std::min<int>(picture.height, rect.bottom);
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if ((picture.at(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) ++count;
    return count;
}

}  // namespace plat::win32
