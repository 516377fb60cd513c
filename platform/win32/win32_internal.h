// Internal records of the headless window system, shared by its source files.
#pragma once

#include "platform/win32/win32.h"
#include "platform/win32/win32_sim.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat::win32::detail {

// ---- Pixels -------------------------------------------------------------------
// A 32-bit picture (0x00RRGGBB words, top row first): the surface of a top-level
// window or the pixels of a bitmap.
struct Surface {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    void resize(int w, int h, uint32_t fill = 0xFFFFFF);
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};
inline uint32_t toPixel(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
inline COLORREF toColorRef(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

// ---- Windows -------------------------------------------------------------------
struct WindowClass {
    std::wstring name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    ATOM atom = 0;
    bool builtIn = false;
};

struct Subclass {
    SUBCLASSPROC proc;
    UINT_PTR id;
    DWORD_PTR refData;
};

struct ScrollState {
    int minPos = 0;
    int maxPos = 100;
    UINT page = 0;
    int pos = 0;
    int trackPos = 0;
    bool shown = false;
    bool enabled = true;
    void clamp();
};

// State of a built-in control, kept with its window.
struct ControlState {
    virtual ~ControlState() = default;
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> cls;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;  // null for top-level windows
    HWND owner = nullptr;
    std::vector<HWND> children;  // z-order, topmost first
    RECT rect{};                 // in the parent's client area, or on the screen
    std::wstring text;
    LONG_PTR id = 0;  // control identifier of a child
    LONG_PTR userData = 0;
    HINSTANCE instance = nullptr;
    std::vector<uint8_t> extra;
    std::vector<Subclass> subclasses;  // newest last
    HMENU menu = nullptr;
    RECT update{};
    bool hasUpdate = false;
    bool eraseNeeded = false;
    int destroyStage = 0;  // 0 alive, 1 being destroyed, 2 gone
    DWORD thread = 0;
    ScrollState hscroll;
    ScrollState vscroll;
    std::unique_ptr<ControlState> control;
    std::shared_ptr<Surface> surface;  // top-level windows
    bool trackingLeave = false;
    bool minimized = false;
    bool maximized = false;
    RECT restored{};  // the place of a maximised window before it was maximised

    bool visibleStyle() const { return (style & WS_VISIBLE) != 0; }
    bool isChild() const { return (style & WS_CHILD) != 0 && parent != nullptr; }
};

// Finds a live window (destroyStage below 2); null for stale handles.
std::shared_ptr<Window> find(HWND w);
std::vector<std::shared_ptr<Window>> allWindows();
DWORD currentThread();

// Frame metrics: the non-client edges of a window of this style.
RECT frameInsets(DWORD style, DWORD exStyle, bool menu);
RECT clientRectInWindow(const Window& w);  // client area in window coordinates
// Top-left corner of the window on the screen.
POINT windowOrigin(const Window& w);
// Top-level window that holds `w` (itself for a top-level window).
std::shared_ptr<Window> topLevelOf(HWND w);
// Client area of `w` in the coordinates of its top-level window's surface.
POINT clientOriginInTop(const Window& w);
// Visible part of `w`'s client area in surface coordinates (clipped by ancestors).
RECT clientClipInTop(const Window& w);
RECT windowClipInTop(const Window& w);

// Message delivery through subclasses and the window procedure.
LRESULT deliver(HWND w, UINT msg, WPARAM wParam, LPARAM lParam);
void notifyParent(HWND control, WORD code);  // WM_COMMAND(id, code) to the parent
// Queues a mouse or keyboard message on the window's thread (after posted messages).
void postInput(HWND w, UINT msg, WPARAM wParam, LPARAM lParam, wchar_t keyChar);

// Painting.
void invalidate(Window& w, const RECT* rect, bool erase);
void paintWindowTree(HWND w);

// ---- GDI -----------------------------------------------------------------------
struct FontFace;
struct FontSpec {
    int height = 0;
    int weight = FW_NORMAL;
    bool italic = false;
    bool underline = false;
    bool fixedPitch = false;
    std::wstring face;
};
struct Font {
    FontSpec spec;
    std::shared_ptr<FontFace> face;
    int em = 13;  // pixels per em
    TEXTMETRICW metrics{};
};
// Loads the font a spec asks for; null (with the reason logged) when no font file is
// found.
std::shared_ptr<Font> makeFont(const FontSpec& spec);
int textWidth(const Font& font, const wchar_t* text, int count);
// Draws text with its top-left corner at (x, y) in surface coordinates.
void drawText(Surface& s, const RECT& clip, const Font& font, int x, int y, const wchar_t* text, int count,
              uint32_t color);

std::shared_ptr<Font> fontOf(HFONT f);  // null for no font
HFONT defaultGuiFont();
std::shared_ptr<Surface> bitmapSurface(HBITMAP b);
HBITMAP makeBitmap(std::shared_ptr<Surface> pixels);
COLORREF brushColor(HBRUSH b, bool* hollow);  // system colour brushes included
HFONT selectedFont(HDC dc);

// DC that paints window `w` (client area, or the whole window).
HDC makeWindowDc(HWND w, bool wholeWindow, const RECT* clipClient);

// ---- Built-in controls -------------------------------------------------------------
void registerBuiltInClasses();
// What every built-in control keeps: its font (WM_SETFONT), null for the default.
struct ControlBase : ControlState {
    HFONT font = nullptr;
};
template <class T>
T* controlOf(HWND w) {
    auto win = find(w);
    return win ? dynamic_cast<T*>(win->control.get()) : nullptr;
}
template <class T>
T* makeControl(HWND w) {
    auto win = find(w);
    if (!win) return nullptr;
    if (auto* existing = dynamic_cast<T*>(win->control.get())) return existing;
    win->control = std::make_unique<T>();
    return static_cast<T*>(win->control.get());
}
// The control's font selected into the DC (the default GUI font when none was set);
// gives the font that was selected before.
HGDIOBJ selectControlFont(HWND control, HDC dc);
// Metrics of the control's font.
TEXTMETRICW controlTextMetrics(HWND control);
// WM_CTLCOLOR* to the parent: the brush to paint with; the DC's colours as set.
HBRUSH controlColours(HWND control, UINT msg, HDC dc);
// WM_PAINT of a control: BeginPaint, draw on the DC, EndPaint.
template <class Draw>
LRESULT paintWith(HWND w, Draw draw) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    draw(dc);
    EndPaint(w, &ps);
    return 0;
}
// Class procedures of the built-in controls.
LRESULT buttonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT staticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT editProc(HWND, UINT, WPARAM, LPARAM);
LRESULT richEditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT listBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT comboBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT scrollBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT trackbarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT tooltipProc(HWND, UINT, WPARAM, LPARAM);
LRESULT toolbarProc(HWND, UINT, WPARAM, LPARAM);
// Scroll-bar drawing shared by window bars and the scroll-bar control (device
// rectangle of the bar in `dc`'s coordinates).
void drawScrollBar(HDC dc, const RECT& bar, bool vertical, const ScrollState& s);
// The scroll code a click at `along` pixels into a bar of `length` means.
WORD scrollCodeAt(const ScrollState& s, int along, int length, int breadth);
ATOM addClass(const WNDCLASSEXW& wc, bool builtIn);
void killWindowTimers(const std::vector<HWND>& windows);

// ---- Menus ------------------------------------------------------------------------
int menuBarHeight(HMENU menu);
void drawMenuBar(HMENU menu, HDC dc, const RECT& bar);
bool findMenuCommand(HMENU menu, UINT id, std::vector<HMENU>* path);

// ---- Test state ----------------------------------------------------------------------
struct Resources {
    std::mutex lock;
    std::unordered_map<int, std::shared_ptr<Surface>> bitmaps;  // by id (any module)
    std::unordered_map<std::wstring, std::shared_ptr<Surface>> namedBitmaps;  // by upper-case name
};
Resources& resources();
std::wstring resourceKey(const wchar_t* name);

std::recursive_mutex& tableLock();

// Keyboard and mouse state kept for the input simulation.
HWND trackedLeaveWindow();
void clearTrackedLeave();
void setCursorPoint(POINT p);
bool keyIsDown(UINT vk);
void setKey(UINT vk, bool down);

}  // namespace plat::win32::detail
