// Drawing of the headless window system: GDI objects, device contexts on the pixel
// surfaces of top-level windows and on bitmaps, and the drawing calls. Clipping is
// rectangular: the device's area (a window's client area within its ancestors)
// intersected with the clip rectangle the caller sets.
#include "platform/log.h"
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

namespace plat::win32::detail {

// Implements GDI on plain pixel arrays: handles are looked up in two tables, one of objects and
// one of device contexts, and a drawing call resolves its context, shifts logical coordinates to
// device ones, clips and writes into the target Surface. Window contexts draw straight into the
// surface of their top-level window, memory contexts into the selected bitmap. The tables sit in
// one Gdi instance behind a recursive lock, which guards the lookup and not the drawing. Stock
// objects are created before the first context is registered, since a new context starts with them
// selected.
void Surface::resize(int w, int h, uint32_t fill) {
    w = std::max(0, w);
    h = std::max(0, h);
    // With an unchanged size the contents stay as they are and fill is not used.
    if (w == width && h == height) return;
    std::vector<uint32_t> next(static_cast<size_t>(w) * h, fill);
    for (int y = 0; y < std::min(h, height); ++y)
        for (int x = 0; x < std::min(w, width); ++x) next[static_cast<size_t>(y) * w + x] = at(x, y);
    // The size is updated only after the copy, because at() still has to address the old array
    // while the overlapping part is carried over. New area to the right and below keeps the fill
    // colour.
    pixels.swap(next);
    width = w;
    height = h;
}

namespace {

enum class Kind { Brush, Pen, Font, Bitmap, Region };

// One record for each handle type; kind says which fields count. Functions that take a typed
// handle check kind, since a handle is only a number.
struct Object {
    Kind kind;
    bool stock = false;
    COLORREF color = 0;
    bool hollow = false;  // brush or pen that draws nothing
    int sysColor = -1;    // system colour brush: follows GetSysColor
    bool dcColor = false; // DC_BRUSH / DC_PEN
    int penStyle = PS_SOLID;
    int penWidth = 1;
    std::shared_ptr<Font> font;
    LOGFONTW logFont{};
    std::shared_ptr<Surface> bitmap;
    RECT region{};
};

// The part of a context that SaveDC copies and RestoreDC brings back. The target surface and
// device clip are not in here, so RestoreDC has to derive them again from the bitmap.
struct DcState {
    COLORREF text = RGB(0, 0, 0);
    COLORREF back = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    UINT align = TA_LEFT | TA_TOP;
    HGDIOBJ font = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ bitmap = nullptr;
    // Kept in logical coordinates and converted when a line is drawn, so a viewport change between
    // MoveToEx and LineTo moves the start point too.
    POINT current{0, 0};
    POINT viewport{0, 0};
    COLORREF dcBrush = RGB(255, 255, 255);
    COLORREF dcPen = RGB(0, 0, 0);
    std::optional<RECT> userClip;  // device coordinates
};

struct Dc {
    HWND window = nullptr;
    bool memory = false;
    std::shared_ptr<Surface> target;
    POINT origin{0, 0};  // device position of the window's (0, 0)
    // The widest area that the context may touch, in surface coordinates. It is empty by default,
    // so a context whose creator leaves it unset draws nothing.
    RECT deviceClip{0, 0, 0, 0};
    DcState state;
    std::vector<DcState> saved;
};

struct Gdi {
    // Recursive because makeStock and GetSysColorBrush hold it while they call addObject, which
    // locks again. makeStock also takes the font lock inside it through makeFont, so the order is
    // this lock first, then the font lock.
    std::recursive_mutex lock;
    std::map<uintptr_t, Object> objects;
    std::map<uintptr_t, std::shared_ptr<Dc>> dcs;
    // Object handles begin far above the small numbers that brushColor reads as system colour
    // indexes, so the two cannot be confused. The counters only go up, so a deleted handle is not
    // given to a new object.
    uintptr_t nextObject = 0x200000;
    uintptr_t nextDc = 0x300000;
    HGDIOBJ stock[20] = {};
    std::map<int, HBRUSH> sysBrushes;
    std::shared_ptr<Surface> screen = std::make_shared<Surface>();
};

Gdi& gdi() {
    // Allocated and not freed, so the tables are still there for code that runs during static
    // destruction at exit.
    static Gdi* g = new Gdi;
    return *g;
}

HGDIOBJ addObject(Object o) {
    auto& g = gdi();
    std::lock_guard lock(g.lock);
    uintptr_t h = g.nextObject;
    g.nextObject += 4;
    g.objects.emplace(h, std::move(o));
    return reinterpret_cast<HGDIOBJ>(h);
}

// The pointer is used after the lock is released. Map nodes do not move on insertion, so it stays
// valid until DeleteObject erases that entry; do not hold it across a delete.
Object* object(HGDIOBJ h) {
    auto& g = gdi();
    std::lock_guard lock(g.lock);
    auto it = g.objects.find(reinterpret_cast<uintptr_t>(h));
    return it == g.objects.end() ? nullptr : &it->second;
}

// Returns shared ownership, so a drawing call can finish on its context even if the handle is
// released meanwhile.
std::shared_ptr<Dc> dcOf(HDC h) {
    auto& g = gdi();
    std::lock_guard lock(g.lock);
    auto it = g.dcs.find(reinterpret_cast<uintptr_t>(h));
    return it == g.dcs.end() ? nullptr : it->second;
}

void makeStock() {
    auto& g = gdi();
    std::lock_guard lock(g.lock);
    // Slot 0 is WHITE_BRUSH, the first one filled, and serves as the mark that the work is done.
    // The lock is held throughout, so another thread waits until the whole set exists.
    if (g.stock[0]) return;
    auto brush = [](COLORREF c, bool hollow) {
        Object o{Kind::Brush};
        o.stock = true;
        o.color = c;
        o.hollow = hollow;
        return addObject(o);
    };
    auto pen = [](COLORREF c, bool hollow) {
        Object o{Kind::Pen};
        o.stock = true;
        o.color = c;
        o.hollow = hollow;
        return addObject(o);
    };
    auto font = [](int height, int weight, bool fixed, const wchar_t* face) -> HGDIOBJ {
        Object o{Kind::Font};
        o.stock = true;
        FontSpec spec;
        spec.height = height;
        spec.weight = weight;
        spec.fixedPitch = fixed;
        spec.face = face;
        // makeFont returns null when no font file is found. The stock handle is created all the
        // same, and fontOf then yields null for it.
        o.font = makeFont(spec);
        o.logFont.lfHeight = height;
        o.logFont.lfWeight = weight;
        // logFont starts zeroed and one character fewer than its size is copied, so the name stays
        // terminated.
        wcsncpy(o.logFont.lfFaceName, face, LF_FACESIZE - 1);
        return addObject(o);
    };
    g.stock[WHITE_BRUSH] = brush(RGB(255, 255, 255), false);
    g.stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), false);
    g.stock[GRAY_BRUSH] = brush(RGB(128, 128, 128), false);
    g.stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), false);
    g.stock[BLACK_BRUSH] = brush(RGB(0, 0, 0), false);
    g.stock[NULL_BRUSH] = brush(0, true);
    g.stock[WHITE_PEN] = pen(RGB(255, 255, 255), false);
    g.stock[BLACK_PEN] = pen(RGB(0, 0, 0), false);
    g.stock[NULL_PEN] = pen(0, true);
    g.stock[ANSI_FIXED_FONT] = font(-13, FW_NORMAL, true, L"Courier New");
    g.stock[ANSI_VAR_FONT] = font(-13, FW_NORMAL, false, L"Arial");
    g.stock[SYSTEM_FONT] = font(-13, FW_BOLD, false, L"System");
    g.stock[DEFAULT_GUI_FONT] = font(-11, FW_NORMAL, false, L"MS Shell Dlg");
    {
        Object o{Kind::Brush};
        o.stock = true;
        o.dcColor = true;
        g.stock[DC_BRUSH] = addObject(o);
        Object p{Kind::Pen};
        p.stock = true;
        p.dcColor = true;
        g.stock[DC_PEN] = addObject(p);
    }
}

// ---- Device coordinates ----

RECT effectiveClip(const Dc& dc) {
    RECT c = dc.deviceClip;
    // The caller's clip is already in device coordinates, so it meets the device clip without
    // conversion.
    if (dc.state.userClip) IntersectRect(&c, &c, &*dc.state.userClip);
    // The surface may have changed size since the context was made. Cutting to its present bounds
    // keeps writes through this clip inside the pixel array; without a target the result is empty.
    RECT whole{0, 0, dc.target ? dc.target->width : 0, dc.target ? dc.target->height : 0};
    IntersectRect(&c, &c, &whole);
    return c;
}

// Logical to device: the context's origin plus the viewport offset, with no scaling. For origin
// (8, 30) and viewport (0, -10), logical (5, 20) becomes (13, 40).
POINT toDevice(const Dc& dc, int x, int y) {
    return POINT{x + dc.origin.x + dc.state.viewport.x, y + dc.origin.y + dc.state.viewport.y};
}

RECT toDevice(const Dc& dc, const RECT& r) {
    POINT a = toDevice(dc, r.left, r.top);
    return RECT{a.x, a.y, a.x + (r.right - r.left), a.y + (r.bottom - r.top)};
}

void fillDevice(Dc& dc, RECT r, uint32_t pixel) {
    RECT c = effectiveClip(dc);
    // r is a copy, cut down here. Empty and inverted rectangles end at this test, so callers need
    // not check for them.
    if (!IntersectRect(&r, &r, &c)) return;
    for (int y = r.top; y < r.bottom; ++y) {
        uint32_t* row = &dc.target->at(0, y);
        std::fill(row + r.left, row + r.right, pixel);
    }
}

void plot(Dc& dc, const RECT& clip, int x, int y, uint32_t pixel) {
    if (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom) dc.target->at(x, y) = pixel;
}

// Returns false for a brush that paints nothing and leaves *pixel unset then; callers must not use
// it in that case. A DC brush takes its colour from the context, not from the object.
bool brushPixel(const Dc& dc, HGDIOBJ brush, uint32_t* pixel) {
    bool hollow = false;
    COLORREF c = brushColor(static_cast<HBRUSH>(brush), &hollow);
    if (auto* o = object(brush); o && o->dcColor) c = dc.state.dcBrush;
    if (hollow) return false;
    *pixel = toPixel(c);
    return true;
}

// The three outputs are set only when it returns true. Width is at least 1.
bool penPixel(const Dc& dc, int* width, int* style, uint32_t* pixel) {
    auto* o = object(dc.state.pen);
    if (!o || o->hollow || o->penStyle == PS_NULL) return false;
    *pixel = toPixel(o->dcColor ? dc.state.dcPen : o->color);
    *width = std::max(1, o->penWidth);
    *style = o->penStyle;
    return true;
}

// A line from a to b in device coordinates, the end point left out as GDI does.
void lineDevice(Dc& dc, POINT a, POINT b) {
    int width, style;
    uint32_t pixel;
    if (!penPixel(dc, &width, &style, &pixel)) return;
    RECT clip = effectiveClip(dc);
    // Bresenham's line walk: dx is positive, dy negative, and err tells which axis has to move
    // next, so any direction works with integers only.
    int dx = std::abs(b.x - a.x), sx = a.x < b.x ? 1 : -1;
    int dy = -std::abs(b.y - a.y), sy = a.y < b.y ? 1 : -1;
    int err = dx + dy, x = a.x, y = a.y, step = 0;
    // Stops on reaching b without drawing it. Joined segments therefore do not draw their shared
    // point twice, and a line with a equal to b draws nothing.
    while (!(x == b.x && y == b.y)) {
        bool on = true;
        // Dashes are 18 steps on and 6 off, dots 3 on and 3 off, counted from the start of this
        // line. Other styles draw solid.
        if (style == PS_DASH) on = (step % 24) < 18;
        if (style == PS_DOT) on = (step % 6) < 3;
        if (on) {
            // Stamps a square of width x width pixels at each step. Width 3 covers offsets -1 to
            // 1; width 2 covers 0 to 1, so even widths lean right and down.
            int half = (width - 1) / 2;
            for (int oy = -half; oy < width - half; ++oy)
                for (int ox = -half; ox < width - half; ++ox) plot(dc, clip, x + ox, y + oy, pixel);
        }
        ++step;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Falls back to the stock system font when the selected handle no longer gives a font. The result
// can still be null if no font file was found, so callers check it.
std::shared_ptr<Font> currentFont(const Dc& dc) {
    auto f = fontOf(static_cast<HFONT>(dc.state.font));
    if (f) return f;
    makeStock();
    return fontOf(static_cast<HFONT>(gdi().stock[SYSTEM_FONT]));
}

HDC addDc(std::shared_ptr<Dc> dc) {
    // Must come first: the defaults below are read from the stock table and would be null
    // otherwise.
    makeStock();
    auto& g = gdi();
    // Overwrites font, brush and pen in the state passed in, so a creator that wants others must
    // set them after this call, as CreateCompatibleDC does for its bitmap.
    dc->state.font = g.stock[SYSTEM_FONT];
    dc->state.brush = g.stock[WHITE_BRUSH];
    dc->state.pen = g.stock[BLACK_PEN];
    std::lock_guard lock(g.lock);
    uintptr_t h = g.nextDc;
    g.nextDc += 4;
    g.dcs[h] = std::move(dc);
    return reinterpret_cast<HDC>(h);
}

// Text without the prefix marks: "&x" draws x, "&&" draws "&".
std::wstring stripPrefix(const std::wstring& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The mark is skipped and the next character taken as it is, so "&&" leaves one "&" and
        // "a&b" gives "ab". A lone "&" at the end is dropped.
        if (text[i] == L'&' && i + 1 < text.size()) ++i;
        else if (text[i] == L'&') continue;
        out += text[i];
    }
    return out;
}

// device is the top left of the text cell, already converted. extraClip is in device coordinates
// too and can only narrow the context's own clip.
void textAt(Dc& dc, const Font& font, POINT device, const wchar_t* text, int count, const RECT* extraClip) {
    RECT clip = effectiveClip(dc);
    if (extraClip) IntersectRect(&clip, &clip, extraClip);
    drawText(*dc.target, clip, font, device.x, device.y, text, count, toPixel(dc.state.text));
}

}  // namespace

std::shared_ptr<Font> fontOf(HFONT f) {
    auto* o = object(f);
    return o && o->kind == Kind::Font ? o->font : nullptr;
}

HFONT defaultGuiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

std::shared_ptr<Surface> bitmapSurface(HBITMAP b) {
    auto* o = object(b);
    return o && o->kind == Kind::Bitmap ? o->bitmap : nullptr;
}

HBITMAP makeBitmap(std::shared_ptr<Surface> pixels) {
    Object o{Kind::Bitmap};
    o.bitmap = std::move(pixels);
    return static_cast<HBITMAP>(addObject(o));
}

// Accepts a real brush handle or a window class background value. COLOR_WINDOW + 1 is 6, which
// reads system colour 5. Null, unknown handles and other object types count as hollow.
COLORREF brushColor(HBRUSH b, bool* hollow) {
    if (hollow) *hollow = false;
    uintptr_t v = reinterpret_cast<uintptr_t>(b);
    if (v > 0 && v <= COLOR_MENUBAR + 1) return GetSysColor(static_cast<int>(v - 1));  // class background: index + 1
    auto* o = object(b);
    if (!o || o->kind != Kind::Brush) {
        if (hollow) *hollow = true;
        return 0;
    }
    if (hollow) *hollow = o->hollow;
    // System colour brushes are looked up on each use, so they hold an index and not a fixed
    // colour.
    return o->sysColor >= 0 ? GetSysColor(o->sysColor) : o->color;
}

HFONT selectedFont(HDC h) {
    auto dc = dcOf(h);
    return dc ? static_cast<HFONT>(dc->state.font) : nullptr;
}

// Null for an unknown window. clipClient is in client coordinates and is used only for client-area
// contexts, which is how BeginPaint limits drawing to the update rectangle.
HDC makeWindowDc(HWND w, bool wholeWindow, const RECT* clipClient) {
    auto win = find(w);
    if (!win) return nullptr;
    // Child windows have no surface of their own: they draw into that of their top-level window,
    // offset by their origin and limited by their clip.
    auto top = topLevelOf(w);
    if (!top->surface) top->surface = std::make_shared<Surface>();
    // Brings the surface in line with the window's present size before it is drawn on. The Surface
    // object stays the same, so contexts made earlier see the new size as well.
    top->surface->resize(top->rect.right - top->rect.left, top->rect.bottom - top->rect.top);
    auto dc = std::make_shared<Dc>();
    dc->window = w;
    dc->target = top->surface;
    if (wholeWindow) {
        RECT clip = windowClipInTop(*win);
        dc->deviceClip = clip;
        POINT client = clientOriginInTop(*win);
        RECT inWin = clientRectInWindow(*win);
        // Logical (0, 0) is to be the window's own corner, so the client area's inset is taken
        // off. With the client at (8, 30) on the surface and at (8, 30) within the window, the
        // origin is (0, 0).
        dc->origin = POINT{client.x - inWin.left, client.y - inWin.top};
    } else {
        dc->deviceClip = clientClipInTop(*win);
        dc->origin = clientOriginInTop(*win);
        if (clipClient) {
            RECT r = *clipClient;
            // Moved into surface coordinates first, because deviceClip is held in those.
            OffsetRect(&r, dc->origin.x, dc->origin.y);
            IntersectRect(&dc->deviceClip, &dc->deviceClip, &r);
        }
    }
    return addDc(dc);
}

}  // namespace plat::win32::detail

using namespace plat::win32::detail;

// ---------------------------------------------------------------------------
// System colours
// ---------------------------------------------------------------------------

DWORD GetSysColor(int index) {
    static const COLORREF colours[] = {
        RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
        RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
        RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
        RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
        RGB(181, 181, 181), RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(51, 153, 255),
        RGB(240, 240, 240)};
    // The table covers 0 to COLOR_MENUBAR; an index outside it gives 0, which is black.
    if (index < 0 || index >= static_cast<int>(sizeof colours / sizeof colours[0])) return 0;
    return colours[index];
}

HBRUSH GetSysColorBrush(int index) {
    if (index < 0 || index > COLOR_MENUBAR) return nullptr;
    auto& g = gdi();
    std::lock_guard lock(g.lock);
    auto it = g.sysBrushes.find(index);
    // One brush per index, made on first request and marked stock, so DeleteObject reports success
    // on it but leaves it in place for the other users of the cached handle.
    if (it != g.sysBrushes.end()) return it->second;
    Object o{Kind::Brush};
    o.stock = true;
    o.sysColor = index;
    auto b = static_cast<HBRUSH>(addObject(o));
    g.sysBrushes[index] = b;
    return b;
}

// ---------------------------------------------------------------------------
// Device contexts
// ---------------------------------------------------------------------------

HDC GetDC(HWND w) {
    if (!w) {
        // The screen context has a 1 x 1 target and an empty device clip, so drawing on it has no
        // effect. It serves for measuring text and reading device values.
        auto dc = std::make_shared<Dc>();
        auto& g = gdi();
        g.screen->resize(1, 1);
        dc->target = g.screen;
        return addDc(dc);
    }
    return makeWindowDc(w, false, nullptr);
}

HDC GetWindowDC(HWND w) { return w ? makeWindowDc(w, true, nullptr) : GetDC(nullptr); }

// The window argument is ignored. Erasing the entry drops the table's reference; the surface lives
// on while its window, a bitmap or another context holds it.
int ReleaseDC(HWND, HDC dc) {
    auto& g = gdi();
    std::lock_guard lock(g.lock);
    return g.dcs.erase(reinterpret_cast<uintptr_t>(dc)) ? 1 : 0;
}

HDC BeginPaint(HWND w, PAINTSTRUCT* ps) {
    auto win = find(w);
    if (!win || !ps) return nullptr;
    *ps = PAINTSTRUCT{};
    RECT client;
    GetClientRect(w, &client);
    // Without a recorded update the whole client area is painted.
    ps->rcPaint = win->hasUpdate ? win->update : client;
    bool erase = win->eraseNeeded;
    // Both marks are cleared before WM_ERASEBKGND is sent, so anything the handler marks afresh is
    // not wiped here.
    win->hasUpdate = false;
    win->eraseNeeded = false;
    HDC dc = makeWindowDc(w, false, &ps->rcPaint);
    ps->hdc = dc;
    // fErase ends up TRUE only when the handler returned 0, meaning that the caller still has to
    // paint the background.
    if (erase) ps->fErase = SendMessageW(w, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

BOOL EndPaint(HWND w, const PAINTSTRUCT* ps) {
    if (!ps) return FALSE;
    ReleaseDC(w, ps->hdc);
    return TRUE;
}

HDC CreateCompatibleDC(HDC) {
    // Memory DCs start with the system's 1 x 1 monochrome bitmap, shared by all.
    static HBITMAP defaultBitmap = [] {
        // Made once and marked stock, so DeleteObject does not remove it. Its single pixel is
        // common to the memory contexts that have no bitmap selected yet.
        auto s = std::make_shared<Surface>();
        s->resize(1, 1, 0);
        HBITMAP b = makeBitmap(s);
        object(b)->stock = true;
        return b;
    }();
    auto dc = std::make_shared<Dc>();
    dc->memory = true;
    dc->target = bitmapSurface(defaultBitmap);
    dc->deviceClip = RECT{0, 0, 1, 1};
    HDC h = addDc(dc);
    // Set after addDc, which still shares this Dc. SelectObject then has an old bitmap to return,
    // which the caller can select again before deleting its own.
    dc->state.bitmap = defaultBitmap;
    return h;
}

BOOL DeleteDC(HDC dc) { return ReleaseDC(nullptr, dc) ? TRUE : FALSE; }

// Returns the depth after the push, 1 for the first save, which is the level RestoreDC accepts. 0
// means failure.
int SaveDC(HDC h) {
    auto dc = dcOf(h);
    if (!dc) return 0;
    dc->saved.push_back(dc->state);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC h, int saved) {
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    int n = static_cast<int>(dc->saved.size());
    // A negative number counts back from the newest save: with 3 saved, -1 means level 3 and -3
    // level 1. Zero and levels beyond the stack fail without changing anything.
    int level = saved < 0 ? n + saved + 1 : saved;
    if (level < 1 || level > n) return FALSE;
    dc->state = dc->saved[static_cast<size_t>(level - 1)];
    // The restored level and those saved after it are dropped, so restoring level 1 of 3 empties
    // the stack.
    dc->saved.resize(static_cast<size_t>(level - 1));
    // The state holds only the bitmap's handle. Target and device clip must follow it, or drawing
    // would go on into the bitmap selected after the save.
    if (dc->memory && dc->state.bitmap) {
        if (auto s = bitmapSurface(static_cast<HBITMAP>(dc->state.bitmap))) {
            dc->target = s;
            dc->deviceClip = RECT{0, 0, s->width, s->height};
        }
    }
    return TRUE;
}

int GetDeviceCaps(HDC, int index) {
    switch (index) {
        case LOGPIXELSX:
        // The same 96 dots per inch that makeFont reports in the text metrics.
        case LOGPIXELSY: return 96;
        case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
        case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
        case BITSPIXEL: return 32;
        case PLANES: return 1;
        default: return 0;
    }
}

HWND WindowFromDC(HDC h) {
    auto dc = dcOf(h);
    return dc ? dc->window : nullptr;
}

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------

HGDIOBJ GetStockObject(int index) {
    makeStock();
    // An index in range with no object made for it gives null, since the table starts zeroed.
    if (index < 0 || index >= 20) return nullptr;
    return gdi().stock[index];
}

// The object's kind decides which slot is replaced. The old handle is returned so that the caller
// can put it back; this matters because DeleteObject refuses an object that is still selected.
HGDIOBJ SelectObject(HDC h, HGDIOBJ obj) {
    auto dc = dcOf(h);
    auto* o = object(obj);
    if (!dc || !o) return nullptr;
    HGDIOBJ old = nullptr;
    switch (o->kind) {
        case Kind::Brush: old = dc->state.brush; dc->state.brush = obj; break;
        case Kind::Pen: old = dc->state.pen; dc->state.pen = obj; break;
        case Kind::Font: old = dc->state.font; dc->state.font = obj; break;
        case Kind::Bitmap:
            // Window and screen contexts keep their surface, so a bitmap goes only into a memory
            // context.
            if (!dc->memory) return nullptr;
            old = dc->state.bitmap;
            dc->state.bitmap = obj;
            // Drawing now goes straight into the bitmap's pixels, and the clip becomes its full
            // area. A clip rectangle set by the caller stays in force.
            dc->target = o->bitmap;
            dc->deviceClip = RECT{0, 0, o->bitmap->width, o->bitmap->height};
            break;
        case Kind::Region:
            // The rectangle is copied into the context, so the region may be deleted afterwards.
            // The result is a region type code, not an earlier handle to restore.
            SelectClipRgn(h, static_cast<HRGN>(obj));
            return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(SIMPLEREGION));
    }
    return old;
}

BOOL DeleteObject(HGDIOBJ obj) {
    auto& g = gdi();
    std::lock_guard lock(g.lock);
    auto it = g.objects.find(reinterpret_cast<uintptr_t>(obj));
    if (it == g.objects.end()) return FALSE;
    // Deleting a stock object succeeds without effect, so callers may delete any handle they got
    // without knowing its origin.
    if (it->second.stock) return TRUE;
    // An object in the current state of a context is not erased, since that context would be left
    // with a dead handle. Select another object first, then delete.
    for (auto& [h, dc] : g.dcs) {
        const DcState& s = dc->state;
        if (s.brush == obj || s.pen == obj || s.font == obj || s.bitmap == obj) return FALSE;
    }
    g.objects.erase(it);
    return TRUE;
}

HGDIOBJ GetCurrentObject(HDC h, UINT kind) {
    auto dc = dcOf(h);
    if (!dc) return nullptr;
    switch (kind) {
        case OBJ_PEN: return dc->state.pen;
        case OBJ_BRUSH: return dc->state.brush;
        case OBJ_FONT: return dc->state.font;
        case OBJ_BITMAP: return dc->state.bitmap;
        default: return nullptr;
    }
}

// With a null buffer it returns the size needed; a buffer that is too small gives 0 and is not
// written. Only bitmaps and fonts are answered.
int GetObjectW(HGDIOBJ obj, int size, LPVOID out) {
    auto* o = object(obj);
    if (!o) return 0;
    if (o->kind == Kind::Bitmap) {
        if (!out) return sizeof(BITMAP);
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        BITMAP b{};
        b.bmWidth = o->bitmap->width;
        b.bmHeight = o->bitmap->height;
        // Surfaces hold one 32-bit value per pixel without row padding, so a row is width * 4
        // bytes.
        b.bmWidthBytes = o->bitmap->width * 4;
        b.bmPlanes = 1;
        b.bmBitsPixel = 32;
        memcpy(out, &b, sizeof b);
        return sizeof b;
    }
    if (o->kind == Kind::Font) {
        if (!out) return sizeof(LOGFONTW);
        if (size < static_cast<int>(sizeof(LOGFONTW))) return 0;
        memcpy(out, &o->logFont, sizeof(LOGFONTW));
        return sizeof(LOGFONTW);
    }
    return 0;
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Object o{Kind::Brush};
    // Drops the high byte, so only the three colour components are stored.
    o.color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(addObject(o));
}

HPEN CreatePen(int style, int width, COLORREF color) {
    Object o{Kind::Pen};
    o.penStyle = style;
    o.penWidth = std::max(1, width);
    o.color = color & 0xFFFFFF;
    o.hollow = style == PS_NULL;
    return static_cast<HPEN>(addObject(o));
}

HFONT CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic, DWORD underline,
                  DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision, DWORD quality,
                  DWORD pitchAndFamily, LPCWSTR faceName) {
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic);
    lf.lfUnderline = static_cast<BYTE>(underline);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    // At most LF_FACESIZE - 1 characters are copied into the zeroed structure, which keeps the
    // name terminated. A null name leaves it empty.
    if (faceName) wcsncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirectW(&lf);
}

HFONT CreateFontIndirectW(const LOGFONTW* lf) {
    if (!lf) return nullptr;
    FontSpec spec;
    spec.height = lf->lfHeight;
    // FW_DONTCARE is 0 and is turned into the normal weight before the font file is chosen.
    spec.weight = lf->lfWeight == FW_DONTCARE ? FW_NORMAL : lf->lfWeight;
    spec.italic = lf->lfItalic != 0;
    spec.underline = lf->lfUnderline != 0;
    // The low two bits hold the pitch and the high four the family. Either FIXED_PITCH or
    // FF_MODERN selects the fixed-pitch face, whatever the name is.
    spec.fixedPitch = (lf->lfPitchAndFamily & 0x3) == FIXED_PITCH || (lf->lfPitchAndFamily & 0xF0) == FF_MODERN;
    spec.face = lf->lfFaceName;
    auto font = makeFont(spec);
    if (!font) return nullptr;
    Object o{Kind::Font};
    o.font = font;
    // The request is kept whole for GetObjectW and GetTextFaceW. Width, angles, strike-out and
    // quality live only here; the FontSpec above does not carry them.
    o.logFont = *lf;
    return static_cast<HFONT>(addObject(o));
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    auto s = std::make_shared<Surface>();
    s->resize(width, height, 0);
    return makeBitmap(s);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    // With null bits the bitmap starts black at any depth. With bits given, only 24 and 32 bits
    // per pixel are taken, and other depths return null.
    if (width <= 0 || height <= 0 || planes != 1) return nullptr;
    auto s = std::make_shared<Surface>();
    s->resize(width, height, 0);
    if (bits && (bitsPerPixel == 32 || bitsPerPixel == 24)) {
        const uint8_t* b = static_cast<const uint8_t*>(bits);
        int bytes = static_cast<int>(bitsPerPixel / 8);
        // Three pixels of 24 bits are 9 bytes, rounded up to 10. This differs from the 4-byte
        // alignment of DIB rows in StretchDIBits.
        int stride = ((width * bytes) + 1) & ~1;  // device-dependent rows are word-aligned
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = b + static_cast<size_t>(y) * stride + x * bytes;
                // Bytes come as blue, green, red; the surface wants red in bits 16 to 23. A fourth
                // byte is skipped.
                s->at(x, y) = (p[2] << 16) | (p[1] << 8) | p[0];
            }
    } else if (bits) {
        return nullptr;
    }
    return makeBitmap(s);
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
    // Only 32-bit top-down sections share their rows with the bitmap's pixels.
    if (!info || info->bmiHeader.biBitCount != 32 || info->bmiHeader.biHeight >= 0 || info->bmiHeader.biWidth <= 0 ||
        info->bmiHeader.biCompression != BI_RGB) {
        if (bits) *bits = nullptr;
        return nullptr;
    }
    auto s = std::make_shared<Surface>();
    // A negative height marks a top-down image, so it is negated to get the number of rows.
    s->resize(info->bmiHeader.biWidth, -info->bmiHeader.biHeight, 0);
    // The caller writes directly into the surface's array, so the pointer is good only while that
    // Surface exists and is not resized. It belongs to the bitmap and must not be freed.
    if (bits) *bits = s->pixels.data();
    return makeBitmap(s);
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    Object o{Kind::Region};
    // Corners may come in any order; sorting them keeps left <= right and top <= bottom for the
    // later intersections.
    o.region = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    return static_cast<HRGN>(addObject(o));
}

int SelectClipRgn(HDC h, HRGN region) {
    auto dc = dcOf(h);
    if (!dc) return RGN_ERROR;
    if (!region) {
        dc->state.userClip.reset();
        return SIMPLEREGION;
    }
    auto* o = object(region);
    if (!o || o->kind != Kind::Region) return RGN_ERROR;
    RECT r = o->region;
    // Region coordinates are device units relative to the context's origin, so the viewport offset
    // is left out here, unlike in IntersectClipRect, which takes logical coordinates.
    OffsetRect(&r, dc->origin.x, dc->origin.y);
    dc->state.userClip = r;
    return IsRectEmpty(&r) ? NULLREGION : SIMPLEREGION;
}

int IntersectClipRect(HDC h, int left, int top, int right, int bottom) {
    auto dc = dcOf(h);
    if (!dc) return RGN_ERROR;
    RECT r = toDevice(*dc, RECT{left, top, right, bottom});
    // Without a caller clip the device clip is the starting point. The result can only shrink;
    // SelectClipRgn with a null region undoes it.
    RECT current = dc->state.userClip ? *dc->state.userClip : dc->deviceClip;
    IntersectRect(&r, &r, &current);
    dc->state.userClip = r;
    return IsRectEmpty(&r) ? NULLREGION : SIMPLEREGION;
}

int ExcludeClipRect(HDC h, int left, int top, int right, int bottom) {
    auto dc = dcOf(h);
    if (!dc) return RGN_ERROR;
    // Rectangular clipping: an excluded band across a whole side narrows the clip;
    // a hole in the middle cannot be kept and is ignored.
    RECT ex = toDevice(*dc, RECT{left, top, right, bottom});
    RECT c = dc->state.userClip ? *dc->state.userClip : dc->deviceClip;
    if (ex.left <= c.left && ex.right >= c.right) {
        // For a clip from 0 to 100, a full-width band from 0 to 20 gives top = 20. The max keeps a
        // band lying wholly above from widening the clip, and a rectangle that covers everything
        // leaves it empty.
        if (ex.top <= c.top) c.top = std::max(c.top, ex.bottom);
        else if (ex.bottom >= c.bottom) c.bottom = std::min(c.bottom, ex.top);
    } else if (ex.top <= c.top && ex.bottom >= c.bottom) {
        if (ex.left <= c.left) c.left = std::max(c.left, ex.right);
        else if (ex.right >= c.right) c.right = std::min(c.right, ex.left);
    }
    dc->state.userClip = c;
    return IsRectEmpty(&c) ? NULLREGION : SIMPLEREGION;
}

int GetClipBox(HDC h, RECT* rect) {
    auto dc = dcOf(h);
    if (!dc || !rect) return RGN_ERROR;
    RECT c = effectiveClip(*dc);
    // The device position of logical (0, 0) is taken off, so the box comes back in the coordinates
    // that drawing calls use.
    POINT o = toDevice(*dc, 0, 0);
    OffsetRect(&c, -o.x, -o.y);
    *rect = c;
    return IsRectEmpty(&c) ? NULLREGION : SIMPLEREGION;
}

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------

#define KXR_DC_SETTER(name, field, type)      \
    type name(HDC h, type value) {            \
        auto dc = dcOf(h);                    \
        if (!dc) return static_cast<type>(0); \
        type old = dc->state.field;           \
        dc->state.field = value;              \
        return old;                           \
    }
// Each setter stores the value unchecked and returns the previous one, so callers can restore it;
// an unknown context gives 0. The macro has to be instantiated once per field and is undefined
// right after.
KXR_DC_SETTER(SetTextColor, text, COLORREF)
KXR_DC_SETTER(SetBkColor, back, COLORREF)
KXR_DC_SETTER(SetBkMode, bkMode, int)
KXR_DC_SETTER(SetTextAlign, align, UINT)
KXR_DC_SETTER(SetDCBrushColor, dcBrush, COLORREF)
KXR_DC_SETTER(SetDCPenColor, dcPen, COLORREF)
#undef KXR_DC_SETTER

COLORREF GetTextColor(HDC h) {
    auto dc = dcOf(h);
    return dc ? dc->state.text : CLR_INVALID;
}
COLORREF GetBkColor(HDC h) {
    auto dc = dcOf(h);
    return dc ? dc->state.back : CLR_INVALID;
}
int GetBkMode(HDC h) {
    auto dc = dcOf(h);
    return dc ? dc->state.bkMode : 0;
}
UINT GetTextAlign(HDC h) {
    auto dc = dcOf(h);
    return dc ? dc->state.align : 0;
}

// Replaces the offset that toDevice adds to logical coordinates. A clip already set stays where it
// is on the device, since it is stored in device coordinates.
BOOL SetViewportOrgEx(HDC h, int x, int y, POINT* old) {
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    if (old) *old = dc->state.viewport;
    dc->state.viewport = POINT{x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC h, POINT* out) {
    auto dc = dcOf(h);
    if (!dc || !out) return FALSE;
    *out = dc->state.viewport;
    return TRUE;
}

BOOL OffsetViewportOrgEx(HDC h, int dx, int dy, POINT* old) {
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    if (old) *old = dc->state.viewport;
    dc->state.viewport.x += dx;
    dc->state.viewport.y += dy;
    return TRUE;
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------

BOOL GetTextMetricsW(HDC h, TEXTMETRICW* tm) {
    auto dc = dcOf(h);
    if (!dc || !tm) return FALSE;
    auto font = currentFont(*dc);
    if (!font) return FALSE;
    *tm = font->metrics;
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC h, LPCWSTR text, int count, SIZE* size) {
    auto dc = dcOf(h);
    // Null text is accepted only with count 0, and then the width is 0 while the height is still
    // one line.
    if (!dc || !size || count < 0 || (!text && count > 0)) return FALSE;
    auto font = currentFont(*dc);
    if (!font) return FALSE;
    size->cx = textWidth(*font, text, count);
    size->cy = font->metrics.tmHeight;
    return TRUE;
}

int GetTextFaceW(HDC h, int size, LPWSTR face) {
    auto dc = dcOf(h);
    auto* o = dc ? object(dc->state.font) : nullptr;
    if (!o || !face || size <= 0) return 0;
    // Gives the name the font was created with, not that of the DejaVu face that draws it. A
    // longer name is cut, and the next line terminates it.
    wcsncpy(face, o->logFont.lfFaceName, static_cast<size_t>(size - 1));
    face[size - 1] = 0;
    return static_cast<int>(wcslen(face));
}

// Works in this order: opaque rectangle, width, alignment, text background, glyphs. The background
// must come before the glyphs or it would cover them.
BOOL ExtTextOutW(HDC h, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const INT* dx) {
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    auto font = currentFont(*dc);
    if (!font) return FALSE;
    std::optional<RECT> clip;
    if (rect) {
        RECT dev = toDevice(*dc, *rect);
        if (options & ETO_OPAQUE) fillDevice(*dc, dev, toPixel(dc->state.back));
        if (options & ETO_CLIPPED) clip = dev;
    }
    // Tested after the fill, so a call with ETO_OPAQUE and no text still paints the rectangle.
    if (!text || count == 0) return TRUE;
    int width = 0;
    // Caller-supplied steps replace the font's advances for the width and, further down, for the
    // pen.
    if (dx)
        for (UINT i = 0; i < count; ++i) width += dx[i];
    else
        width = textWidth(*font, text, static_cast<int>(count));
    // TA_CENTER shares a bit with TA_RIGHT, so the masked value is compared as a whole instead of
    // testing single bits. Centred text 50 wide at x = 100 starts at 75.
    UINT horizontal = dc->state.align & TA_CENTER;
    if (horizontal == TA_CENTER) x -= width / 2;
    else if (horizontal == TA_RIGHT) x -= width;
    // The same pattern vertically: y is moved so that it ends up as the top of the cell, which is
    // what drawText expects.
    UINT vertical = dc->state.align & TA_BASELINE;
    if (vertical == TA_BASELINE) y -= font->metrics.tmAscent;
    else if (vertical == TA_BOTTOM) y -= font->metrics.tmHeight;
    if (dc->state.align & TA_UPDATECP) {
        x = dc->state.current.x;
        dc->state.current.x += width;
    }
    POINT at = toDevice(*dc, x, y);
    // OPAQUE mode fills just the text cell, and only when ETO_OPAQUE is not given.
    if (dc->state.bkMode == OPAQUE && !(options & ETO_OPAQUE)) {
        RECT box{at.x, at.y, at.x + width, at.y + font->metrics.tmHeight};
        if (clip) IntersectRect(&box, &box, &*clip);
        fillDevice(*dc, box, toPixel(dc->state.back));
    }
    if (dx) {
        // Characters are drawn one at a time, since drawText itself would move on by the font's
        // advance and not by dx.
        int pen = at.x;
        for (UINT i = 0; i < count; ++i) {
            textAt(*dc, *font, POINT{pen, at.y}, text + i, 1, clip ? &*clip : nullptr);
            pen += dx[i];
        }
    } else {
        textAt(*dc, *font, at, text, static_cast<int>(count), clip ? &*clip : nullptr);
    }
    return TRUE;
}

BOOL TextOutW(HDC h, int x, int y, LPCWSTR text, int count) {
    if (count < 0) return FALSE;
    return ExtTextOutW(h, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

namespace {

// Lines of a DrawTextW text: explicit line breaks, and with word breaking the
// longest runs of words that fit the width.
std::vector<std::wstring> layoutLines(const Font& font, const std::wstring& text, UINT format, int width) {
    std::vector<std::wstring> lines;
    // Line breaks are removed, not replaced by spaces: "a\r\nb" becomes "ab". The result is
    // exactly one line, possibly empty.
    if (format & DT_SINGLELINE) {
        std::wstring one;
        for (wchar_t c : text)
            if (c != L'\r' && c != L'\n') one += c;
        lines.push_back(one);
        return lines;
    }
    size_t start = 0;
    // The <= lets an empty text give one empty line, and a text ending in a break gives a last
    // empty line: "a\n" is two lines.
    while (start <= text.size()) {
        size_t end = text.find_first_of(L"\r\n", start);
        std::wstring para = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!(format & DT_WORDBREAK) || width <= 0) {
            lines.push_back(para);
        } else {
            std::wstring line;
            size_t i = 0;
            while (i < para.size()) {
                size_t wordEnd = para.find(L' ', i);
                if (wordEnd == std::wstring::npos) wordEnd = para.size();
                std::wstring word = para.substr(i, wordEnd - i);
                std::wstring candidate = line.empty() ? word : line + L" " + word;
                // Measures the whole line with the next word added. At 10 pixels per character and
                // width 80, "one two six" gives "one two" (70) and "six". The test for a non-empty
                // line puts a word wider than the limit on its own line, not split.
                if (!line.empty() && textWidth(font, candidate.c_str(), static_cast<int>(candidate.size())) > width) {
                    lines.push_back(line);
                    line = word;
                } else {
                    line = candidate;
                }
                i = wordEnd + 1;
            }
            lines.push_back(line);
        }
        if (end == std::wstring::npos) break;
        // Skips "\r\n" as one break, and a single "\r" or "\n" as one as well.
        start = end + ((text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n') ? 2 : 1);
    }
    return lines;
}

// Removes characters from the end until the rest plus "..." fits. At 10 pixels each and width 60,
// "abcdefgh" becomes "abc...". If not even the dots fit they are returned anyway, and the caller's
// clip cuts them.
std::wstring withEllipsis(const Font& font, std::wstring line, int width) {
    if (textWidth(font, line.c_str(), static_cast<int>(line.size())) <= width) return line;
    while (!line.empty()) {
        line.pop_back();
        std::wstring candidate = line + L"...";
        if (textWidth(font, candidate.c_str(), static_cast<int>(candidate.size())) <= width) return candidate;
    }
    return L"...";
}

}  // namespace

// Returns the height of the laid-out lines in pixels, or 0 on failure. A negative count means that
// the text is null-terminated.
int DrawTextW(HDC h, LPCWSTR text, int count, RECT* rect, UINT format) {
    auto dc = dcOf(h);
    if (!dc || !text || !rect) return 0;
    auto font = currentFont(*dc);
    if (!font) return 0;
    std::wstring s = count < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(count));
    if (!(format & DT_NOPREFIX)) s = stripPrefix(s);
    int width = rect->right - rect->left;
    auto lines = layoutLines(*font, s, format, width);
    const int lineHeight = font->metrics.tmHeight;
    int total = lineHeight * static_cast<int>(lines.size());
    // Only measures: nothing is drawn, and right and bottom are moved to fit the text. The
    // incoming width still decides where words wrap.
    if (format & DT_CALCRECT) {
        int widest = 0;
        for (auto& l : lines) widest = std::max(widest, textWidth(*font, l.c_str(), static_cast<int>(l.size())));
        rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }
    int y = rect->top;
    // Vertical placement applies to single-line text only. A rectangle 30 high with a 16-pixel
    // line starts the text 7 below the top.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) y = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM) y = rect->bottom - lineHeight;
    }
    RECT clipDev = toDevice(*dc, *rect);
    for (auto& line : lines) {
        // Shortened before measuring, so that centring and right alignment use the width actually
        // drawn.
        std::wstring shown = (format & (DT_END_ELLIPSIS | DT_PATH_ELLIPSIS)) ? withEllipsis(*font, line, width) : line;
        int w = textWidth(*font, shown.c_str(), static_cast<int>(shown.size()));
        int x = rect->left;
        if (format & DT_CENTER) x = rect->left + (width - w) / 2;
        else if (format & DT_RIGHT) x = rect->right - w;
        POINT at = toDevice(*dc, x, y);
        if (dc->state.bkMode == OPAQUE) {
            RECT box{at.x, at.y, at.x + w, at.y + lineHeight};
            // The background is held to the rectangle just as the glyphs are, unless DT_NOCLIP
            // lifts both limits.
            if (!(format & DT_NOCLIP)) IntersectRect(&box, &box, &clipDev);
            fillDevice(*dc, box, toPixel(dc->state.back));
        }
        textAt(*dc, *font, at, shown.c_str(), static_cast<int>(shown.size()), (format & DT_NOCLIP) ? nullptr : &clipDev);
        y += lineHeight;
    }
    return total;
}

// ---------------------------------------------------------------------------
// Shapes and pixels
// ---------------------------------------------------------------------------

int FillRect(HDC h, const RECT* rect, HBRUSH brush) {
    auto dc = dcOf(h);
    if (!dc || !rect) return 0;
    uint32_t pixel;
    // A brush that paints nothing counts as success, so the result is 1 although no pixel changed.
    if (!brushPixel(*dc, brush, &pixel)) return 1;
    fillDevice(*dc, toDevice(*dc, *rect), pixel);
    return 1;
}

int FrameRect(HDC h, const RECT* rect, HBRUSH brush) {
    auto dc = dcOf(h);
    if (!dc || !rect || IsRectEmpty(rect)) return 0;
    uint32_t pixel;
    if (!brushPixel(*dc, brush, &pixel)) return 1;
    RECT r = toDevice(*dc, *rect);
    // Four bands one pixel thick, inside the rectangle because right and bottom are exclusive.
    // Each passes through the clip in fillDevice.
    fillDevice(*dc, RECT{r.left, r.top, r.right, r.top + 1}, pixel);
    fillDevice(*dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, pixel);
    fillDevice(*dc, RECT{r.left, r.top, r.left + 1, r.bottom}, pixel);
    fillDevice(*dc, RECT{r.right - 1, r.top, r.right, r.bottom}, pixel);
    return 1;
}

BOOL InvertRect(HDC h, const RECT* rect) {
    auto dc = dcOf(h);
    if (!dc || !rect) return FALSE;
    RECT r = toDevice(*dc, *rect);
    RECT c = effectiveClip(*dc);
    if (!IntersectRect(&r, &r, &c)) return TRUE;
    // The intersection above keeps the loop inside the surface. Inverting the same area twice
    // restores it.
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) dc->target->at(x, y) ^= 0xFFFFFF;
    return TRUE;
}

BOOL Rectangle(HDC h, int left, int top, int right, int bottom) {
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    RECT r = toDevice(*dc, RECT{left, top, right, bottom});
    uint32_t fill;
    int width, style;
    uint32_t pen;
    bool hasPen = penPixel(*dc, &width, &style, &pen);
    if (brushPixel(*dc, dc->state.brush, &fill)) {
        RECT inner = r;
        // The outline's row and column are left to the pen. Without a pen the brush fills the
        // whole rectangle.
        if (hasPen) InflateRect(&inner, -1, -1);
        fillDevice(*dc, inner, fill);
    }
    if (hasPen) {
        // The sides run round as a closed chain, and since lineDevice omits the end point, the
        // next side draws each corner. The -1 keeps the outline inside the exclusive right and
        // bottom edges.
        lineDevice(*dc, POINT{r.left, r.top}, POINT{r.right - 1, r.top});
        lineDevice(*dc, POINT{r.right - 1, r.top}, POINT{r.right - 1, r.bottom - 1});
        lineDevice(*dc, POINT{r.right - 1, r.bottom - 1}, POINT{r.left, r.bottom - 1});
        lineDevice(*dc, POINT{r.left, r.bottom - 1}, POINT{r.left, r.top});
    }
    return TRUE;
}

BOOL Ellipse(HDC h, int left, int top, int right, int bottom) {
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    RECT r = toDevice(*dc, RECT{left, top, right, bottom});
    // Centre in pixel positions: for a span from 0 to 10 the pixels are 0 to 9 and the centre is
    // 4.5, with radius 5.
    double cx = (r.left + r.right - 1) / 2.0, cy = (r.top + r.bottom - 1) / 2.0;
    double rx = (r.right - r.left) / 2.0, ry = (r.bottom - r.top) / 2.0;
    if (rx <= 0 || ry <= 0) return TRUE;
    uint32_t fill, pen;
    int width, style;
    bool hasFill = brushPixel(*dc, dc->state.brush, &fill);
    bool hasPen = penPixel(*dc, &width, &style, &pen);
    RECT clip = effectiveClip(*dc);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            double nx = (x - cx) / rx, ny = (y - cy) / ry;
            double d = nx * nx + ny * ny;
            if (d > 1.0) continue;
            // Tests the position one pixel further out on both axes; if that leaves the ellipse,
            // the pixel is on the rim. In a 10 x 10 box, pixel (0, 4) gives 1.21 + 0.09 = 1.3, an
            // edge, and (1, 4) gives 0.81 + 0.09 = 0.9, inside.
            double inner = ((std::abs(x - cx) + 1) / rx) * ((std::abs(x - cx) + 1) / rx) +
                           ((std::abs(y - cy) + 1) / ry) * ((std::abs(y - cy) + 1) / ry);
            bool edge = inner > 1.0;
            // Rim pixels fall through to the brush when there is no pen, so the shape keeps its
            // full size.
            if (edge && hasPen)
                plot(*dc, clip, x, y, pen);
            else if (hasFill)
                plot(*dc, clip, x, y, fill);
        }
    return TRUE;
}

BOOL MoveToEx(HDC h, int x, int y, POINT* old) {
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    if (old) *old = dc->state.current;
    dc->state.current = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC h, int x, int y) {
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    // The end point is not drawn. It becomes the current position, so a following LineTo starts by
    // drawing it.
    lineDevice(*dc, toDevice(*dc, dc->state.current.x, dc->state.current.y), toDevice(*dc, x, y));
    dc->state.current = POINT{x, y};
    return TRUE;
}

BOOL Polyline(HDC h, const POINT* points, int count) {
    auto dc = dcOf(h);
    if (!dc || !points || count < 2) return FALSE;
    for (int i = 1; i < count; ++i)
        lineDevice(*dc, toDevice(*dc, points[i - 1].x, points[i - 1].y), toDevice(*dc, points[i].x, points[i].y));
    return TRUE;
}

BOOL Polygon(HDC h, const POINT* points, int count) {
    auto dc = dcOf(h);
    if (!dc || !points || count < 2) return FALSE;
    uint32_t fill;
    if (brushPixel(*dc, dc->state.brush, &fill)) {
        // Even-odd scan fill.
        int top = points[0].y, bottom = points[0].y;
        // The vertical extent of the points bounds the scan; rows are taken in logical coordinates
        // and converted only when filled.
        for (int i = 1; i < count; ++i) {
            top = std::min<int>(top, points[i].y);
            bottom = std::max<int>(bottom, points[i].y);
        }
        for (int y = top; y < bottom; ++y) {
            std::vector<double> xs;
            for (int i = 0; i < count; ++i) {
                POINT a = points[i], b = points[(i + 1) % count];
                // An edge counts on its upper end and not on its lower one, so a vertex shared by
                // two edges is not counted twice on a passing outline. Horizontal edges never
                // match, which also rules out a division by zero. The crossing is taken at the
                // row's middle, y + 0.5.
                if ((a.y <= y && b.y > y) || (b.y <= y && a.y > y))
                    xs.push_back(a.x + (y + 0.5 - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
            }
            // Sorted crossings pair up as entry and exit. A rectangle from x = 0 to 10 gives the
            // pair 0, 10 and fills pixels 0 to 9.
            std::sort(xs.begin(), xs.end());
            for (size_t i = 0; i + 1 < xs.size(); i += 2) {
                POINT a = toDevice(*dc, static_cast<int>(std::lround(xs[i])), y);
                POINT b = toDevice(*dc, static_cast<int>(std::lround(xs[i + 1])), y);
                fillDevice(*dc, RECT{a.x, a.y, b.x, a.y + 1}, fill);
            }
        }
    }
    // Drawn after the fill so that the outline stays on top. The modulo joins the last point to
    // the first.
    for (int i = 0; i < count; ++i) {
        POINT a = points[i], b = points[(i + 1) % count];
        lineDevice(*dc, toDevice(*dc, a.x, a.y), toDevice(*dc, b.x, b.y));
    }
    return TRUE;
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF color) {
    auto dc = dcOf(h);
    if (!dc) return CLR_INVALID;
    POINT p = toDevice(*dc, x, y);
    RECT c = effectiveClip(*dc);
    // The clip lies within the surface, so this test also guards the array access. CLR_INVALID
    // means that nothing was written.
    if (!PtInRect(&c, p)) return CLR_INVALID;
    dc->target->at(p.x, p.y) = toPixel(color);
    return color & 0xFFFFFF;
}

COLORREF GetPixel(HDC h, int x, int y) {
    auto dc = dcOf(h);
    if (!dc) return CLR_INVALID;
    POINT p = toDevice(*dc, x, y);
    RECT c = effectiveClip(*dc);
    if (!PtInRect(&c, p)) return CLR_INVALID;
    // The pixel is converted back to COLORREF order, where red is the low byte.
    return toColorRef(dc->target->at(p.x, p.y));
}

BOOL PatBlt(HDC h, int x, int y, int width, int height, DWORD rop) {
    auto dc = dcOf(h);
    if (!dc) return FALSE;
    RECT r = toDevice(*dc, RECT{x, y, x + width, y + height});
    constexpr DWORD kPatCopy = 0x00F00021, kBlackness = 0x00000042, kWhiteness = 0x00FF0062, kDstInvert = 0x00550009;
    uint32_t pixel;
    switch (rop) {
        case kPatCopy:
            if (brushPixel(*dc, dc->state.brush, &pixel)) fillDevice(*dc, r, pixel);
            return TRUE;
        case kBlackness: fillDevice(*dc, r, 0); return TRUE;
        case kWhiteness: fillDevice(*dc, r, 0xFFFFFF); return TRUE;
        case kDstInvert: {
            // InvertRect converts to device coordinates itself, so it needs the logical rectangle
            // and not r.
            RECT rect{x, y, x + width, y + height};
            return InvertRect(h, &rect);
        }
        default: return FALSE;
    }
}

BOOL DrawEdge(HDC h, RECT* rect, UINT edge, UINT flags) {
    auto dc = dcOf(h);
    if (!dc || !rect) return FALSE;
    RECT r = *rect;
    // Draws one ring of the border and then shrinks r on just the sides it drew, so the next ring
    // lies inside. Bottom and right are filled last and so own the top-right and bottom-left
    // corners.
    auto ring = [&](uint32_t topLeft, uint32_t bottomRight) {
        RECT d = toDevice(*dc, r);
        if (flags & BF_TOP) fillDevice(*dc, RECT{d.left, d.top, d.right, d.top + 1}, topLeft);
        if (flags & BF_LEFT) fillDevice(*dc, RECT{d.left, d.top, d.left + 1, d.bottom}, topLeft);
        if (flags & BF_BOTTOM) fillDevice(*dc, RECT{d.left, d.bottom - 1, d.right, d.bottom}, bottomRight);
        if (flags & BF_RIGHT) fillDevice(*dc, RECT{d.right - 1, d.top, d.right, d.bottom}, bottomRight);
        if (flags & BF_LEFT) r.left += 1;
        if (flags & BF_TOP) r.top += 1;
        if (flags & BF_RIGHT) r.right -= 1;
        if (flags & BF_BOTTOM) r.bottom -= 1;
    };
    auto sys = [](int i) { return toPixel(GetSysColor(i)); };
    if (flags & BF_MONO) {
        if (edge & 0x3) ring(sys(COLOR_WINDOWFRAME), sys(COLOR_WINDOWFRAME));
    } else {
        // Outer ring first, then inner, as ring moves r inwards. A raised edge with both rings and
        // the four sides takes two pixels from each side.
        if (edge & BDR_RAISEDOUTER) ring(sys(COLOR_3DLIGHT), sys(COLOR_3DDKSHADOW));
        else if (edge & BDR_SUNKENOUTER) ring(sys(COLOR_3DSHADOW), sys(COLOR_3DHIGHLIGHT));
        if (edge & BDR_RAISEDINNER) ring(sys(COLOR_3DHIGHLIGHT), sys(COLOR_3DSHADOW));
        else if (edge & BDR_SUNKENINNER) ring(sys(COLOR_3DDKSHADOW), sys(COLOR_3DLIGHT));
    }
    // r is by now what remains inside the rings, so the middle fill does not touch them; BF_ADJUST
    // hands the same rectangle back to the caller.
    if (flags & BF_MIDDLE) fillDevice(*dc, toDevice(*dc, r), sys(COLOR_3DFACE));
    if (flags & BF_ADJUST) *rect = r;
    return TRUE;
}

BOOL DrawFocusRect(HDC h, const RECT* rect) {
    auto dc = dcOf(h);
    if (!dc || !rect) return FALSE;
    RECT d = toDevice(*dc, *rect);
    RECT c = effectiveClip(*dc);
    auto flip = [&](int x, int y) {
        // Flips every second pixel, chosen by its position on the device, so drawing the same
        // rectangle again hits the same pixels and removes it.
        if (x >= c.left && x < c.right && y >= c.top && y < c.bottom && ((x + y) & 1) == 0)
            dc->target->at(x, y) ^= 0xFFFFFF;
    };
    for (int x = d.left; x < d.right; ++x) {
        flip(x, d.top);
        flip(x, d.bottom - 1);
    }
    // Leaves out the first and last rows, whose corner pixels the loop above has already flipped;
    // a second flip would undo them.
    for (int y = d.top + 1; y < d.bottom - 1; ++y) {
        flip(d.left, y);
        flip(d.right - 1, y);
    }
    return TRUE;
}

BOOL DrawIconEx(HDC h, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
    auto dc = dcOf(h);
    // An icon handle is looked up as a bitmap handle here, and any other object gives FALSE.
    auto pixels = bitmapSurface(reinterpret_cast<HBITMAP>(icon));
    if (!dc || !pixels) return FALSE;
    // A size of zero or less means the icon's own size in that direction.
    if (cx <= 0) cx = pixels->width;
    if (cy <= 0) cy = pixels->height;
    RECT c = effectiveClip(*dc);
    for (int j = 0; j < cy; ++j)
        for (int i = 0; i < cx; ++i) {
            POINT p = toDevice(*dc, x + i, y + j);
            // Picks the nearest source pixel by integer scaling: a 16-wide icon drawn 32 wide
            // reads column 31 * 16 / 32 = 15 last, so the index stays inside.
            plot(*dc, c, p.x, p.y, pixels->at(i * pixels->width / cx, j * pixels->height / cy));
        }
    return TRUE;
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
    auto d = dcOf(dest);
    auto s = dcOf(src);
    // Plain copying is the only operation supported. A negative destination size is allowed and
    // mirrors the picture; the source size must be positive.
    if (!d || !s || rop != SRCCOPY || width == 0 || height == 0 || srcWidth <= 0 || srcHeight <= 0) return FALSE;
    RECT clip = effectiveClip(*d);
    RECT srcArea{0, 0, s->target->width, s->target->height};
    for (int j = 0; j < std::abs(height); ++j)
        for (int i = 0; i < std::abs(width); ++i) {
            POINT sp = toDevice(*s, srcX + i * srcWidth / std::abs(width), srcY + j * srcHeight / std::abs(height));
            // Source positions outside the surface are skipped and leave the destination pixel as
            // it was. Only the destination's clip is applied.
            if (!PtInRect(&srcArea, sp)) continue;
            // For a negative width the columns run left from x, and for a negative height the rows
            // run up from y.
            POINT dp = toDevice(*d, x + (width < 0 ? -i : i), y + (height < 0 ? -j : j));
            plot(*d, clip, dp.x, dp.y, s->target->at(sp.x, sp.y));
        }
    return TRUE;
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    // The size is passed for source and destination alike, so the scale is 1 and, unlike in
    // StretchBlt, a negative size is refused.
    return StretchBlt(dest, x, y, width, height, src, srcX, srcY, width, height, rop);
}

int StretchDIBits(HDC h, int x, int y, int width, int height, int srcX, int srcY, int srcWidth, int srcHeight,
                  const void* bits, const BITMAPINFO* info, UINT, DWORD rop) {
    auto dc = dcOf(h);
    if (!dc || !bits || !info || rop != SRCCOPY || info->bmiHeader.biCompression != BI_RGB) return 0;
    const int bpp = info->bmiHeader.biBitCount;
    if (bpp != 24 && bpp != 32) return 0;
    const int imageWidth = info->bmiHeader.biWidth;
    const int imageHeight = std::abs(info->bmiHeader.biHeight);
    if (imageWidth <= 0 || imageHeight <= 0 || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
    const bool topDown = info->bmiHeader.biHeight < 0;
    // DIB rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, which gives 12 bytes.
    const size_t stride = ((static_cast<size_t>(imageWidth) * bpp + 31) / 32) * 4;
    const uint8_t* b = static_cast<const uint8_t*>(bits);
    RECT clip = effectiveClip(*dc);
    // The source rectangle's origin is the image's first row in memory: its top row
    // for top-down images, its bottom row for bottom-up ones.
    const int firstTop = topDown ? srcY : imageHeight - srcY - srcHeight;
    for (int j = 0; j < height; ++j) {
        // For a bottom-up image 10 rows high with srcY 0 and srcHeight 4, firstTop is 6, so
        // picture rows 6 to 9 are shown, the last 4. Rows outside the image are skipped.
        int sy = firstTop + j * srcHeight / height;  // counted from the picture's top row
        if (sy < 0 || sy >= imageHeight) continue;
        // Picture row 9 of that bottom-up image is row 0 in memory, hence the reversal.
        const uint8_t* row = b + stride * static_cast<size_t>(topDown ? sy : imageHeight - 1 - sy);
        for (int i = 0; i < width; ++i) {
            int sx = srcX + i * srcWidth / width;
            if (sx < 0 || sx >= imageWidth) continue;
            const uint8_t* p = row + static_cast<size_t>(sx) * (bpp / 8);
            POINT dp = toDevice(*dc, x + i, y + j);
            // Bytes are blue, green, red; a fourth byte in 32-bit images is not read.
            plot(*dc, clip, dp.x, dp.y, (static_cast<uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0]);
        }
    }
    return height;
}

int SetDIBitsToDevice(HDC h, int x, int y, DWORD width, DWORD height, int srcX, int srcY, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage) {
    // Bands of scan lines are not needed by any caller: the whole image at once.
    if (!info || startScan != 0 || scanLines < static_cast<UINT>(std::abs(info->bmiHeader.biHeight))) return 0;
    // Same size for source and destination, so the pixels are copied one to one. The missing
    // context or bits are caught in StretchDIBits, whose 0 is passed on.
    return StretchDIBits(h, x, y, static_cast<int>(width), static_cast<int>(height), srcX, srcY,
                         static_cast<int>(width), static_cast<int>(height), bits, info, usage, SRCCOPY)
               ? static_cast<int>(height)
               : 0;
}
