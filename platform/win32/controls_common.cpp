// Built-in common controls of the headless window system: scroll bars, trackbars,
// tooltips and toolbars; and the registration of every built-in class.
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <mutex>

namespace plat::win32::detail {

// ---------------------------------------------------------------------------
// Scroll-bar drawing and hit testing (window bars and the control)
// ---------------------------------------------------------------------------

namespace {

// Thumb position and size along a bar of `track` pixels between its arrows.
void thumbOf(const ScrollState& s, int track, int* start, int* size) {
    // Both ends of the scroll range count as positions, so 0..100 gives 101.
    int range = s.maxPos - s.minPos + 1;
    // With an inverted range or no room between the arrows, the thumb takes the whole track.
    // Leaving here also keeps the division by range below from meeting zero.
    if (range <= 0 || track <= 0) {
        *start = 0;
        *size = track;
        return;
    }
    // A page size makes the thumb proportional: a track of 200 over 0..100 with page 10 gives 200
    // * 10 / 101 = 19 pixels, never under 8 unless the track itself is shorter. Without a page the
    // thumb is 17 pixels, again limited by the track.
    int page = static_cast<int>(s.page);
    *size = page > 0 ? std::max(8, track * page / range) : std::min(track, 17);
    *size = std::min(*size, track);
    // The last page cannot be scrolled past, so the reachable positions are fewer than the range.
    // For 0..100 with page 10 the span is 91, and pos 91 puts a 19-pixel thumb at 181, flush with
    // the end of a 200-pixel track. The lower limit of 1 prevents a division by zero when the page
    // covers the whole range.
    int span = std::max(1, range - std::max(page, 1));
    *start = (track - *size) * (s.pos - s.minPos) / span;
}

}  // namespace

// Paints from the back forward: track, two arrow boxes, then the thumb. The arrow size and the
// thumbOf call must stay the same as in scrollCodeAt, or clicks will no longer match what is
// drawn.
void drawScrollBar(HDC dc, const RECT& bar, bool vertical, const ScrollState& s) {
    FillRect(dc, &bar, GetSysColorBrush(COLOR_SCROLLBAR));
    int breadth = vertical ? bar.right - bar.left : bar.bottom - bar.top;
    int length = vertical ? bar.bottom - bar.top : bar.right - bar.left;
    // Arrow boxes are square until the bar gets too short, then they share its length: a bar 16
    // thick and 20 long gets two arrows of 10 and no track.
    int arrow = std::min(breadth, length / 2);
    RECT a1 = vertical ? RECT{bar.left, bar.top, bar.right, bar.top + arrow} : RECT{bar.left, bar.top, bar.left + arrow, bar.bottom};
    RECT a2 = vertical ? RECT{bar.left, bar.bottom - arrow, bar.right, bar.bottom}
                       : RECT{bar.right - arrow, bar.top, bar.right, bar.bottom};
    for (RECT* a : {&a1, &a2}) {
        FillRect(dc, a, GetSysColorBrush(COLOR_BTNFACE));
        RECT e = *a;
        DrawEdge(dc, &e, EDGE_RAISED, BF_RECT);
    }
    // A disabled bar keeps its arrows and track but shows no thumb.
    if (!s.enabled) return;
    int start, size;
    thumbOf(s, length - 2 * arrow, &start, &size);
    RECT thumb = vertical ? RECT{bar.left, bar.top + arrow + start, bar.right, bar.top + arrow + start + size}
                          : RECT{bar.left + arrow + start, bar.top, bar.left + arrow + start + size, bar.bottom};
    FillRect(dc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
    DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
}

// Maps a distance along the bar, measured from its top or left end, to a scroll code. The vertical
// names serve horizontal bars too, because SB_LINEUP and SB_LINELEFT, and the other such pairs,
// have equal values.
WORD scrollCodeAt(const ScrollState& s, int along, int length, int breadth) {
    int arrow = std::min(breadth, length / 2);
    if (along < arrow) return SB_LINEUP;
    if (along >= length - arrow) return SB_LINEDOWN;
    int start, size;
    thumbOf(s, length - 2 * arrow, &start, &size);
    // thumbOf measures from the end of the first arrow, so the arrow is taken off before
    // comparing. On a bar 232 long and 16 thick, a click at 50 is compared as 34 within a
    // 200-pixel track.
    int at = along - arrow;
    if (at < start) return SB_PAGEUP;
    if (at >= start + size) return SB_PAGEDOWN;
    return SB_THUMBPOSITION;
}

// ---------------------------------------------------------------------------
// Scroll-bar control
// ---------------------------------------------------------------------------

namespace {

// Wraps the plain ScrollState, so the control can use the same drawing and hit-testing functions
// as any other holder of that state.
struct ScrollBarState : ControlBase {
    ScrollState bar;
};

}  // namespace

// The state is created at WM_NCCREATE and looked up again for each later message. The SBM_
// messages read and write it, painting renders it, and a mouse press only reports to the parent.
LRESULT scrollBarProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        // drawScrollBar leaves the thumb out unless the bar is enabled, so a new control has to be
        // switched on here.
        makeControl<ScrollBarState>(w)->bar.enabled = true;
        return DefWindowProcW(w, msg, wParam, lParam);
    }
    auto* s = controlOf<ScrollBarState>(w);
    // A message that finds no state gets default handling, so the code below can use s without
    // checking it.
    if (!s) return DefWindowProcW(w, msg, wParam, lParam);
    bool vertical = (GetWindowLongPtrW(w, GWL_STYLE) & SBS_VERT) != 0;
    switch (msg) {
        case SBM_SETPOS: {
            int old = s->bar.pos;
            s->bar.pos = static_cast<int>(wParam);
            s->bar.clamp();
            if (lParam) InvalidateRect(w, nullptr, TRUE);
            return old;
        }
        case SBM_GETPOS: return s->bar.pos;
        case SBM_SETRANGE:
            // The limits are stored first and pos is then fitted to them. Nothing is invalidated
            // here, so the caller has to cause a repaint for the new range to show.
            s->bar.minPos = static_cast<int>(wParam);
            s->bar.maxPos = static_cast<int>(lParam);
            s->bar.clamp();
            return s->bar.pos;
        case SBM_GETRANGE:
            // Either output pointer may be null, which lets a caller ask for just one limit.
            if (wParam) *reinterpret_cast<int*>(wParam) = s->bar.minPos;
            if (lParam) *reinterpret_cast<int*>(lParam) = s->bar.maxPos;
            return 0;
        case SBM_SETSCROLLINFO: {
            auto* info = reinterpret_cast<const SCROLLINFO*>(lParam);
            if (!info) return s->bar.pos;
            // Only the fields named in fMask are taken; the others keep their old values. Clamping
            // waits until all of them are stored, so a position sent together with a new range is
            // judged against that new range and not the old one.
            if (info->fMask & SIF_RANGE) {
                s->bar.minPos = info->nMin;
                s->bar.maxPos = info->nMax;
            }
            if (info->fMask & SIF_PAGE) s->bar.page = info->nPage;
            if (info->fMask & SIF_POS) s->bar.pos = info->nPos;
            s->bar.clamp();
            if (wParam) InvalidateRect(w, nullptr, TRUE);
            return s->bar.pos;
        }
        case SBM_GETSCROLLINFO: {
            auto* info = reinterpret_cast<SCROLLINFO*>(lParam);
            if (!info) return FALSE;
            // Only the requested fields are written, so the rest of the caller's structure stays
            // as it was.
            if (info->fMask & SIF_RANGE) {
                info->nMin = s->bar.minPos;
                info->nMax = s->bar.maxPos;
            }
            if (info->fMask & SIF_PAGE) info->nPage = s->bar.page;
            if (info->fMask & SIF_POS) info->nPos = s->bar.pos;
            if (info->fMask & SIF_TRACKPOS) info->nTrackPos = s->bar.trackPos;
            return TRUE;
        }
        // drawScrollBar fills the entire client area, so erasing beforehand would only add
        // flicker.
        case WM_ERASEBKGND: return 1;
        case WM_LBUTTONDOWN: {
            RECT r;
            GetClientRect(w, &r);
            int along = vertical ? GET_Y_LPARAM(lParam) : GET_X_LPARAM(lParam);
            int length = vertical ? r.bottom : r.right;
            int breadth = vertical ? r.right : r.bottom;
            // The client rectangle starts at zero, so the mouse coordinate on the bar's axis is
            // already the distance that scrollCodeAt expects.
            WORD code = scrollCodeAt(s->bar, along, length, breadth);
            if (code == SB_THUMBPOSITION) return 0;
            HWND parent = GetParent(w);
            // The control does not move its own position on a click. The parent decides the new
            // one and sends it back, for example with SBM_SETPOS. The control's handle in lParam
            // lets the parent tell this bar from a window's own scroll bar.
            SendMessageW(parent, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(w));
            // The end of scrolling is reported right after the step, within the same button press,
            // so a click yields one step and its end together.
            SendMessageW(parent, vertical ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(w));
            return 0;
        }
        case WM_PAINT:
            return paintWith(w, [&](HDC dc) {
                RECT r;
                GetClientRect(w, &r);
                controlColours(w, WM_CTLCOLORSCROLLBAR, dc);
                drawScrollBar(dc, r, vertical, s->bar);
            });
        default: return DefWindowProcW(w, msg, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------
// Trackbar
// ---------------------------------------------------------------------------

namespace {

// Both limits are valid positions. Code that changes pos or a limit directly must call clamp
// afterwards to keep pos inside them.
struct TrackbarState : ControlBase {
    int minPos = 0;
    int maxPos = 100;
    int pos = 0;
    int page = 20;
    int line = 1;
    int ticFrequency = 1;
    bool tracking = false;
    bool focused = false;

    // std::clamp needs its lower bound not to exceed the upper one. While the limits are set one
    // at a time they may cross: with minPos 150 and maxPos still 100, the upper bound is raised to
    // 150 and pos becomes 150.
    void clamp() { pos = std::clamp(pos, minPos, std::max(minPos, maxPos)); }
};

// Space left free at each end of the channel. It must be at least kThumbHalf, or the thumb would
// stick out of the window at the limits; at minPos the thumb runs from 3 to 13.
constexpr int kTrackMargin = 8;
constexpr int kThumbHalf = 5;

bool verticalTrackbar(HWND w) { return (GetWindowLongPtrW(w, GWL_STYLE) & TBS_VERT) != 0; }

// Usable pixels between the margins, so a control 216 wide has 200. The result is at least 1 even
// in a tiny window, because positionAt divides by it.
int trackLength(HWND w) {
    RECT r;
    GetClientRect(w, &r);
    return std::max<int>(1, (verticalTrackbar(w) ? r.bottom : r.right) - 2 * kTrackMargin);
}

// The inverse of pixelOf, rounding to the nearest position by adding half the track length before
// dividing. With 200 pixels over 0..100, a pointer at 59 has offset 51 and gives (5100 + 100) /
// 200 = 26. Clamping the offset makes a drag beyond either end stop at the limit.
int positionAt(HWND w, const TrackbarState& s, int along) {
    int range = std::max(1, s.maxPos - s.minPos);
    int offset = std::clamp(along - kTrackMargin, 0, trackLength(w));
    return s.minPos + (offset * range + trackLength(w) / 2) / trackLength(w);
}

// Centre of the thumb in client coordinates, margin included: pos 25 of 0..100 on a 200-pixel
// track lies at 8 + 50 = 58. The range is raised to 1 so that equal limits do not divide by zero.
int pixelOf(HWND w, const TrackbarState& s) {
    int range = std::max(1, s.maxPos - s.minPos);
    return kTrackMargin + (s.pos - s.minPos) * trackLength(w) / range;
}

// Reports a change to the parent as an ordinary scroll message. Only the two thumb codes carry a
// position, and only its low 16 bits fit, so a parent that uses a larger range should ask with
// TBM_GETPOS.
void notifyScroll(HWND w, WORD code, int pos) {
    HWND parent = GetParent(w);
    if (!parent) return;
    WORD high = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(pos) : 0;
    SendMessageW(parent, verticalTrackbar(w) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, high), reinterpret_cast<LPARAM>(w));
}

// Common path for keys, wheel and channel clicks. The new position is stored before the parent is
// told, so a TBM_GETPOS sent from its handler returns the new value. The notification goes out
// even when clamping left pos where it was; only the repaint depends on a change.
void moveBy(HWND w, TrackbarState& s, int delta, WORD code) {
    int old = s.pos;
    s.pos += delta;
    s.clamp();
    if (s.pos != old) InvalidateRect(w, nullptr, TRUE);
    notifyScroll(w, code, s.pos);
}

}  // namespace

// User input ends in notifyScroll, while the TBM_ setters change the state silently. A parent can
// therefore set the position from its own scroll handler without starting a loop.
LRESULT trackbarProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        makeControl<TrackbarState>(w);
        return DefWindowProcW(w, msg, wParam, lParam);
    }
    auto* s = controlOf<TrackbarState>(w);
    if (!s) return DefWindowProcW(w, msg, wParam, lParam);
    bool vertical = verticalTrackbar(w);
    switch (msg) {
        case WM_SETFONT: s->font = reinterpret_cast<HFONT>(wParam); return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
        case WM_ERASEBKGND: return 1;
        case WM_ENABLE: InvalidateRect(w, nullptr, TRUE); return 0;
        // Without this answer the dialog manager would use the arrow keys to move the focus to
        // another control.
        case WM_GETDLGCODE: return DLGC_WANTARROWS;
        case TBM_GETPOS: return s->pos;
        case TBM_SETPOS:
            // In the position and range setters the value travels in lParam, and wParam says
            // whether to repaint.
            s->pos = static_cast<int>(lParam);
            s->clamp();
            if (wParam) InvalidateRect(w, nullptr, TRUE);
            return 0;
        case TBM_GETRANGEMIN: return s->minPos;
        case TBM_GETRANGEMAX: return s->maxPos;
        case TBM_SETRANGE:
            // The two limits are packed as signed 16-bit halves, and the SHORT casts restore the
            // sign: a low word of 0xFFF6 becomes -10. Limits beyond 16 bits need TBM_SETRANGEMIN
            // and TBM_SETRANGEMAX.
            s->minPos = static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(lParam)));
            s->maxPos = static_cast<SHORT>(HIWORD(static_cast<uintptr_t>(lParam)));
            s->clamp();
            if (wParam) InvalidateRect(w, nullptr, TRUE);
            return 0;
        case TBM_SETRANGEMIN:
            // If the new minimum lies above the current maximum, clamp puts pos on the minimum
            // until the maximum is set as well.
            s->minPos = static_cast<int>(lParam);
            s->clamp();
            if (wParam) InvalidateRect(w, nullptr, TRUE);
            return 0;
        case TBM_SETRANGEMAX:
            s->maxPos = static_cast<int>(lParam);
            s->clamp();
            if (wParam) InvalidateRect(w, nullptr, TRUE);
            return 0;
        case TBM_SETPAGESIZE: {
            int old = s->page;
            s->page = static_cast<int>(lParam);
            return old;
        }
        case TBM_GETPAGESIZE: return s->page;
        case TBM_SETLINESIZE: {
            int old = s->line;
            s->line = static_cast<int>(lParam);
            return old;
        }
        case TBM_GETLINESIZE: return s->line;
        case TBM_SETTICFREQ:
            s->ticFrequency = std::max(1, static_cast<int>(wParam));
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        case TBM_SETTIC:
        case TBM_CLEARTICS: return TRUE;
        case TBM_GETCHANNELRECT:
        case TBM_GETTHUMBRECT: {
            auto* out = reinterpret_cast<RECT*>(lParam);
            if (!out) return 0;
            RECT r;
            GetClientRect(w, &r);
            // WM_PAINT asks for both rectangles through these same messages, so what a caller
            // measures is what is drawn. The channel is 4 pixels thick and centred; the thumb
            // reaches 5 pixels to each side of p.
            int p = pixelOf(w, *s);
            if (msg == TBM_GETCHANNELRECT)
                *out = vertical ? RECT{r.right / 2 - 2, kTrackMargin, r.right / 2 + 2, r.bottom - kTrackMargin}
                                : RECT{kTrackMargin, r.bottom / 2 - 2, r.right - kTrackMargin, r.bottom / 2 + 2};
            else
                *out = vertical ? RECT{2, p - kThumbHalf, r.right - 2, p + kThumbHalf}
                                : RECT{p - kThumbHalf, 2, p + kThumbHalf, r.bottom - 2};
            return 0;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // The flag decides whether WM_PAINT draws the focus frame, hence the repaint on both
            // messages.
            s->focused = msg == WM_SETFOCUS;
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        case WM_KEYDOWN:
            switch (wParam) {
                case VK_RIGHT:
                // Right and down both raise the value, whichever way the bar is turned, so pos
                // grows from left to right and from top to bottom.
                case VK_DOWN: moveBy(w, *s, s->line, TB_LINEDOWN); return 0;
                case VK_LEFT:
                case VK_UP: moveBy(w, *s, -s->line, TB_LINEUP); return 0;
                case VK_NEXT: moveBy(w, *s, s->page, TB_PAGEDOWN); return 0;
                case VK_PRIOR: moveBy(w, *s, -s->page, TB_PAGEUP); return 0;
                // Home and End pass the whole distance to the limit as the delta, which lets them
                // share moveBy with the small steps.
                case VK_HOME: moveBy(w, *s, s->minPos - s->pos, TB_TOP); return 0;
                case VK_END: moveBy(w, *s, s->maxPos - s->pos, TB_BOTTOM); return 0;
                default: return 0;
            }
        case WM_KEYUP:
            // A held key repeats WM_KEYDOWN, so the end of the movement is reported only when the
            // key comes up, and only for the keys that move the thumb.
            if (wParam == VK_LEFT || wParam == VK_RIGHT || wParam == VK_UP || wParam == VK_DOWN || wParam == VK_NEXT ||
                wParam == VK_PRIOR || wParam == VK_HOME || wParam == VK_END)
                notifyScroll(w, TB_ENDTRACK, s->pos);
            return 0;
        case WM_LBUTTONDOWN: {
            if (GetFocus() != w) SetFocus(w);
            int along = vertical ? GET_Y_LPARAM(lParam) : GET_X_LPARAM(lParam);
            int p = pixelOf(w, *s);
            // A press on the thumb begins a drag and leaves pos alone. A press elsewhere moves one
            // page towards the pointer and starts no drag.
            if (along >= p - kThumbHalf && along <= p + kThumbHalf) {
                s->tracking = true;
                // With the mouse captured, the moves and the button release still arrive after the
                // pointer has left the window. Without it a drag could stay active after the
                // button was let go outside.
                SetCapture(w);
            } else {
                moveBy(w, *s, along < p ? -s->page : s->page, along < p ? TB_PAGEUP : TB_PAGEDOWN);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s->tracking) {
                int along = vertical ? GET_Y_LPARAM(lParam) : GET_X_LPARAM(lParam);
                int next = positionAt(w, *s, along);
                // Several pixels can map to one position, so the parent hears only about real
                // changes.
                if (next != s->pos) {
                    s->pos = next;
                    InvalidateRect(w, nullptr, TRUE);
                    notifyScroll(w, TB_THUMBTRACK, s->pos);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (s->tracking) {
                // The drag is over before the parent is told, so a mouse move handled during that
                // call cannot shift the thumb again.
                s->tracking = false;
                ReleaseCapture();
                notifyScroll(w, TB_THUMBPOSITION, s->pos);
            }
            // Sent after the final position, and also after a click in the channel, where no drag
            // took place.
            notifyScroll(w, TB_ENDTRACK, s->pos);
            return 0;
        case WM_MOUSEWHEEL: {
            // Only full notches count: a delta of 240 gives two steps, while 60 gives none.
            // Rolling the wheel up yields positive steps, which lower the position, as the up key
            // does.
            int steps = GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA;
            if (steps) moveBy(w, *s, -steps * s->line, steps > 0 ? TB_LINEUP : TB_LINEDOWN);
            return 0;
        }
        case WM_PAINT:
            return paintWith(w, [&](HDC dc) {
                RECT r;
                GetClientRect(w, &r);
                HBRUSH brush = controlColours(w, WM_CTLCOLORSTATIC, dc);
                FillRect(dc, &r, brush);
                RECT channel;
                SendMessageW(w, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
                DrawEdge(dc, &channel, EDGE_SUNKEN, BF_RECT);
                // The tick loop divides by the real range, so equal limits must be kept out here.
                if (!(GetWindowLongPtrW(w, GWL_STYLE) & TBS_NOTICKS) && s->maxPos > s->minPos) {
                    int range = s->maxPos - s->minPos;
                    // Widens the spacing so that ticks stay about 3 pixels or more apart. A
                    // 200-pixel track has room for 66, so a range of 1000 gives 1000 / 66 + 1 = 16
                    // units, or 3.2 pixels, even with a tick frequency of 1.
                    int step = std::max(s->ticFrequency, range / std::max(1, trackLength(w) / 3) + 1);
                    for (int v = s->minPos; v <= s->maxPos; v += step) {
                        int p = kTrackMargin + (v - s->minPos) * trackLength(w) / range;
                        RECT tick = vertical ? RECT{r.right - 4, p, r.right - 1, p + 1} : RECT{p, r.bottom - 4, p + 1, r.bottom - 1};
                        FillRect(dc, &tick, GetSysColorBrush(COLOR_BTNTEXT));
                    }
                }
                RECT thumb;
                SendMessageW(w, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
                // The colour depends on the enabled state, which is why WM_ENABLE invalidates the
                // window.
                FillRect(dc, &thumb, GetSysColorBrush(IsWindowEnabled(w) ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW));
                DrawEdge(dc, &thumb, EDGE_RAISED, BF_RECT);
                if (s->focused) DrawFocusRect(dc, &r);
            });
        default: return DefWindowProcW(w, msg, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------
// Tooltip
// ---------------------------------------------------------------------------

namespace {

// A tool is identified by window and id together. The text is an own copy, and callback records
// that the owner asked to supply the text on demand.
struct Tool {
    UINT flags;
    HWND window;
    UINT_PTR id;
    RECT rect;
    std::wstring text;
    bool callback;
    LPARAM lParam;
};

struct TooltipState : ControlBase {
    std::vector<Tool> tools;
    bool active = true;
    int maxWidth = -1;
};

// With TTF_IDISHWND the id is itself the handle of the tool's window, and the window field only
// names its owner.
HWND toolWindow(const Tool& t) { return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.window; }

// Installed by TTM_ADDTOOLW. A subclass is found by its procedure and id together, so the id used
// for removal has to equal the one used for installing.
LRESULT toolSubclass(HWND w, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    // The tooltip watches its tools' mouse messages; the tip itself stays hidden in
    // this headless system. It lets go when the tool window goes.
    if (msg == WM_NCDESTROY) RemoveWindowSubclass(w, toolSubclass, 0x7007);
    return DefSubclassProc(w, msg, wParam, lParam);
}

// Returns null for a null info as well as for an unknown tool, so callers need one check. The
// pointer refers into the vector and becomes invalid once a tool is added or removed.
Tool* findTool(TooltipState& s, const TOOLINFOW* info) {
    if (!info) return nullptr;
    for (auto& t : s.tools)
        if (t.window == info->hwnd && t.id == info->uId) return &t;
    return nullptr;
}

// lpszText may be the callback marker or a resource number instead of a pointer, so both are ruled
// out before it is read. In those cases, and for null, the stored text is emptied, which also
// drops any earlier text.
void copyText(Tool& t, const TOOLINFOW* info) {
    t.callback = info->lpszText == LPSTR_TEXTCALLBACKW;
    t.text = (!t.callback && info->lpszText && !IS_INTRESOURCE(info->lpszText)) ? info->lpszText : L"";
}

}  // namespace

LRESULT tooltipProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        makeControl<TooltipState>(w);
        return DefWindowProcW(w, msg, wParam, lParam);
    }
    auto* s = controlOf<TooltipState>(w);
    if (!s) return DefWindowProcW(w, msg, wParam, lParam);
    // Not every message carries a TOOLINFOW; TTM_SETMAXTIPWIDTH passes a number in lParam. The
    // pointer may be used only in the cases that deal with a tool.
    auto* info = reinterpret_cast<TOOLINFOW*>(lParam);
    switch (msg) {
        case TTM_ADDTOOLW: {
            // Refusing a second tool with the same window and id keeps that pair unique, so the
            // first match in findTool is the only one.
            if (!info || findTool(*s, info)) return FALSE;
            Tool t{info->uFlags, info->hwnd, info->uId, info->rect, L"", false, info->lParam};
            copyText(t, info);
            s->tools.push_back(t);
            // Several tools may sit in one window. Installing the same procedure and id again does
            // not stack a second subclass, so the window still has just one.
            if ((t.flags & TTF_SUBCLASS) && toolWindow(t)) SetWindowSubclass(toolWindow(t), toolSubclass, 0x7007, 0);
            return TRUE;
        }
        case TTM_DELTOOLW: {
            if (!info) return 0;
            auto it = std::find_if(s->tools.begin(), s->tools.end(),
                                   [&](const Tool& t) { return t.window == info->hwnd && t.id == info->uId; });
            // Only the entry goes. The subclass remains on the window until toolSubclass removes
            // itself at WM_NCDESTROY, and other tools there may share it.
            if (it != s->tools.end()) s->tools.erase(it);
            return 0;
        }
        case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(s->tools.size());
        case TTM_GETTOOLINFOW:
        case TTM_GETTEXTW: {
            Tool* t = findTool(*s, info);
            if (!t) return FALSE;
            if (msg == TTM_GETTOOLINFOW) {
                info->uFlags = t->flags;
                info->rect = t->rect;
                info->lParam = t->lParam;
            }
            // Here lpszText is the caller's output buffer. Null, a resource number and the
            // callback marker are not memory that can be written to.
            if (info->lpszText && !IS_INTRESOURCE(info->lpszText) && info->lpszText != LPSTR_TEXTCALLBACKW) {
                // TTM_GETTEXTW can pass the buffer size in characters; otherwise the buffer must
                // hold 80. With a size of 10, at most 9 characters and the terminator are written.
                // A size of zero falls back to 80, so room - 1 cannot wrap around.
                size_t room = msg == TTM_GETTEXTW && wParam ? static_cast<size_t>(wParam) : 80;
                size_t n = std::min(t->text.size(), room - 1);
                wmemcpy(info->lpszText, t->text.c_str(), n);
                info->lpszText[n] = 0;
            }
            return TRUE;
        }
        case TTM_UPDATETIPTEXTW:
        case TTM_SETTOOLINFOW: {
            Tool* t = findTool(*s, info);
            if (!t) return 0;
            // Both messages replace the text; TTM_SETTOOLINFOW goes on to replace the flags and
            // rectangle too.
            copyText(*t, info);
            if (msg == TTM_SETTOOLINFOW) {
                t->flags = info->uFlags;
                t->rect = info->rect;
            }
            return 0;
        }
        case TTM_NEWTOOLRECTW: {
            if (Tool* t = findTool(*s, info)) t->rect = info->rect;
            return 0;
        }
        case TTM_ACTIVATE: s->active = wParam != 0; return 0;
        case TTM_SETMAXTIPWIDTH: {
            int old = s->maxWidth;
            s->maxWidth = static_cast<int>(lParam);
            return old;
        }
        case TTM_SETDELAYTIME:
        case TTM_POP:
        case TTM_RELAYEVENT: return 0;
        case WM_PAINT:
            return paintWith(w, [&](HDC dc) {
                RECT r;
                GetClientRect(w, &r);
                FillRect(dc, &r, GetSysColorBrush(COLOR_INFOBK));
                HGDIOBJ old = selectControlFont(w, dc);
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
                wchar_t text[512];
                // The tip draws the window's own text rather than that of a tool, cut to 511
                // characters and the terminator. DT_NOPREFIX below keeps an ampersand visible as a
                // character.
                GetWindowTextW(w, text, 512);
                DrawTextW(dc, text, -1, &r, DT_WORDBREAK | DT_NOPREFIX);
                // The earlier font goes back into the device context, so the control's font is not
                // left selected in it when painting ends.
                SelectObject(dc, old);
            });
        default: return DefWindowProcW(w, msg, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------
// Toolbar
// ---------------------------------------------------------------------------

namespace {

// Keeps the caller's TBBUTTON as given, with a separate copy of the label so that the caller's
// string need not outlive the call.
struct ToolbarButton {
    TBBUTTON button;
    std::wstring text;
};

// Buttons are stored in display order, and their iBitmap values index into images. bitmapSize is
// the size used to cut new images, while buttonSize sets the layout.
struct ToolbarState : ControlBase {
    std::vector<ToolbarButton> buttons;
    std::vector<std::shared_ptr<Surface>> images;
    SIZE bitmapSize{16, 15};
    SIZE buttonSize{23, 22};
    // Index of the button held down by the mouse, or -1 for none. It is an index into buttons and
    // not a command id.
    int pressed = -1;
    HWND tooltips = nullptr;
    DWORD extendedStyle = 0;
};

// Most state messages name a button by command id. If several buttons share an id, the first one
// is used.
int indexOfCommand(const ToolbarState& s, WPARAM id) {
    for (size_t i = 0; i < s.buttons.size(); ++i)
        if (s.buttons[i].button.idCommand == static_cast<int>(id)) return static_cast<int>(i);
    return -1;
}

// Positions are not stored but summed from the left on each call, so hiding or resizing buttons
// needs no update step. The index must be valid. A button, a default separator and another button
// of width 23 put the last one at 23 + 8 + 2 = 33 to 56.
RECT buttonRect(const ToolbarState& s, int index) {
    int x = 0;
    for (int i = 0; i < index; ++i) {
        const TBBUTTON& b = s.buttons[static_cast<size_t>(i)].button;
        if (b.fsState & TBSTATE_HIDDEN) continue;
        // For a separator iBitmap is not an image but its width in pixels, with 8 used when it is
        // not positive.
        x += (b.fsStyle & BTNS_SEP) ? (b.iBitmap > 0 ? b.iBitmap : 8) : s.buttonSize.cx;
    }
    const TBBUTTON& b = s.buttons[static_cast<size_t>(index)].button;
    int width = (b.fsStyle & BTNS_SEP) ? (b.iBitmap > 0 ? b.iBitmap : 8) : s.buttonSize.cx;
    return RECT{x + 2, 2, x + 2 + width, 2 + s.buttonSize.cy};
}

int hitTest(const ToolbarState& s, POINT pt) {
    for (size_t i = 0; i < s.buttons.size(); ++i) {
        // A hidden button takes no space, so its rectangle overlaps the next visible one and would
        // catch that button's clicks. Separators can still be returned, and WM_LBUTTONDOWN filters
        // them out.
        if (s.buttons[i].button.fsState & TBSTATE_HIDDEN) continue;
        RECT r = buttonRect(s, static_cast<int>(i));
        if (PtInRect(&r, pt)) return static_cast<int>(i);
    }
    return -1;
}

void autoSize(HWND w, ToolbarState& s) {
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
    // Either style means that the owner places the toolbar itself.
    if (style & (CCS_NORESIZE | CCS_NOPARENTALIGN)) return;
    RECT pr;
    if (!GetClientRect(GetParent(w), &pr)) return;
    int height = s.buttonSize.cy + 6;
    // CCS_BOTTOM is both low bits together, and CCS_TOP is one of them, so the pair has to be
    // compared as a whole. With the default button height of 22 the bar is 28 high, and in a
    // parent 300 high it starts at 272.
    bool bottom = (style & 3) == CCS_BOTTOM;
    MoveWindow(w, 0, bottom ? pr.bottom - height : 0, pr.right, height, TRUE);
}

}  // namespace

// Some messages name a button by index, such as TB_DELETEBUTTON, TB_GETBUTTON and TB_GETITEMRECT,
// while the enable, check, press, hide and state messages use the command id. Mixing the two up
// changes the wrong button.
LRESULT toolbarProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        makeControl<ToolbarState>(w);
        return DefWindowProcW(w, msg, wParam, lParam);
    }
    auto* s = controlOf<ToolbarState>(w);
    if (!s) return DefWindowProcW(w, msg, wParam, lParam);
    // Taken before the message is handled, so it is out of date in any case that has already added
    // or removed buttons.
    int count = static_cast<int>(s->buttons.size());
    switch (msg) {
        case WM_CREATE: autoSize(w, *s); return 0;
        case WM_SETFONT: s->font = reinterpret_cast<HFONT>(wParam); return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
        case WM_ERASEBKGND: return 1;
        case TB_BUTTONSTRUCTSIZE: return 0;
        case TB_SETBITMAPSIZE:
            // Applies to bitmaps added from now on; images already cut keep their size.
            s->bitmapSize = SIZE{LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam))};
            return TRUE;
        case TB_SETBUTTONSIZE:
            s->buttonSize = SIZE{LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam))};
            return TRUE;
        case TB_GETBUTTONSIZE: return MAKELRESULT(s->buttonSize.cx, s->buttonSize.cy);
        case TB_ADDBITMAP: {
            auto* add = reinterpret_cast<const TBADDBITMAP*>(lParam);
            if (!add) return -1;
            // With a module, nID is a resource number (never a name); without, a bitmap.
            if (add->hInst && (add->nID >> 16) != 0) return -1;
            HBITMAP bitmap = add->hInst ? LoadBitmapW(add->hInst, MAKEINTRESOURCEW(add->nID)) : reinterpret_cast<HBITMAP>(add->nID);
            auto pixels = bitmapSurface(bitmap);
            if (!pixels) return -1;  // the system's standard images are not built in
            int first = static_cast<int>(s->images.size());
            int imageWidth = std::max<int>(1, s->bitmapSize.cx);
            // The strip holds the images side by side. If the caller gives no count it follows
            // from the width, so a 64-pixel strip with 16-pixel images holds 4.
            int n = wParam ? static_cast<int>(wParam) : std::max(1, pixels->width / imageWidth);
            for (int i = 0; i < n; ++i) {
                auto image = std::make_shared<Surface>();
                image->resize(imageWidth, pixels->height);
                for (int y = 0; y < pixels->height; ++y)
                    for (int x = 0; x < imageWidth; ++x) {
                        // Column x of image i within the strip. If the caller asked for more
                        // images than the strip holds, the missing columns get the button face
                        // colour and blend into the toolbar.
                        int sx = i * imageWidth + x;
                        image->at(x, y) = sx < pixels->width ? pixels->at(sx, y) : toPixel(GetSysColor(COLOR_BTNFACE));
                    }
                s->images.push_back(image);
            }
            // The images are pixel copies, so the bitmap is no longer needed. Only one loaded here
            // is deleted; a handle passed in by the caller stays the caller's.
            if (add->hInst) DeleteObject(bitmap);
            // The index of the first new image, which the caller needs to work out iBitmap values
            // for its buttons.
            return first;
        }
        case TB_ADDBUTTONSW:
        case TB_INSERTBUTTONW: {
            auto* b = reinterpret_cast<const TBBUTTON*>(lParam);
            if (!b) return FALSE;
            if (msg == TB_ADDBUTTONSW) {
                for (WPARAM i = 0; i < wParam; ++i) {
                    ToolbarButton tb{b[i], L""};
                    // iString can hold a small string number instead of a pointer, and only a real
                    // pointer may be copied from.
                    if (b[i].iString && !IS_INTRESOURCE(reinterpret_cast<LPCWSTR>(b[i].iString)))
                        tb.text = reinterpret_cast<LPCWSTR>(b[i].iString);
                    s->buttons.push_back(tb);
                }
            } else {
                // An index past the end appends the button.
                size_t at = std::min<size_t>(wParam, s->buttons.size());
                s->buttons.insert(s->buttons.begin() + static_cast<long>(at), ToolbarButton{*b, L""});
            }
            InvalidateRect(w, nullptr, TRUE);
            return TRUE;
        }
        case TB_DELETEBUTTON:
            // The cast to int turns an argument such as -1 into a negative number, which is then
            // refused along with indexes past the end.
            if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= count) return FALSE;
            s->buttons.erase(s->buttons.begin() + static_cast<long>(wParam));
            InvalidateRect(w, nullptr, TRUE);
            return TRUE;
        case TB_BUTTONCOUNT: return count;
        case TB_GETBUTTON: {
            auto* out = reinterpret_cast<TBBUTTON*>(lParam);
            if (!out || static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= count) return FALSE;
            *out = s->buttons[wParam].button;
            return TRUE;
        }
        case TB_COMMANDTOINDEX: return indexOfCommand(*s, wParam);
        case TB_GETITEMRECT: {
            auto* out = reinterpret_cast<RECT*>(lParam);
            if (!out || static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= count) return FALSE;
            *out = buttonRect(*s, static_cast<int>(wParam));
            return TRUE;
        }
        case TB_HITTEST: {
            auto* pt = reinterpret_cast<POINT*>(lParam);
            return pt ? hitTest(*s, *pt) : -1;
        }
        case TB_ENABLEBUTTON:
        case TB_CHECKBUTTON:
        case TB_PRESSBUTTON:
        case TB_HIDEBUTTON: {
            int i = indexOfCommand(*s, wParam);
            if (i < 0) return FALSE;
            BYTE bit = msg == TB_ENABLEBUTTON ? TBSTATE_ENABLED
                       : msg == TB_CHECKBUTTON ? TBSTATE_CHECKED
                       : msg == TB_PRESSBUTTON ? TBSTATE_PRESSED
                                               : TBSTATE_HIDDEN;
            BYTE& state = s->buttons[static_cast<size_t>(i)].button.fsState;
            // Only the chosen bit changes, so a disabled button keeps its checked state.
            state = LOWORD(static_cast<uintptr_t>(lParam)) ? (state | bit) : (state & ~bit);
            InvalidateRect(w, nullptr, TRUE);
            return TRUE;
        }
        case TB_ISBUTTONENABLED:
        case TB_ISBUTTONCHECKED:
        case TB_ISBUTTONPRESSED:
        case TB_ISBUTTONHIDDEN: {
            int i = indexOfCommand(*s, wParam);
            // An unknown command gives -1, which differs from FALSE for a button whose bit is
            // clear.
            if (i < 0) return -1;
            BYTE bit = msg == TB_ISBUTTONENABLED ? TBSTATE_ENABLED
                       : msg == TB_ISBUTTONCHECKED ? TBSTATE_CHECKED
                       : msg == TB_ISBUTTONPRESSED ? TBSTATE_PRESSED
                                                   : TBSTATE_HIDDEN;
            return (s->buttons[static_cast<size_t>(i)].button.fsState & bit) ? TRUE : FALSE;
        }
        case TB_GETSTATE: {
            int i = indexOfCommand(*s, wParam);
            return i < 0 ? -1 : s->buttons[static_cast<size_t>(i)].button.fsState;
        }
        case TB_SETSTATE: {
            int i = indexOfCommand(*s, wParam);
            if (i < 0) return FALSE;
            // This replaces the entire state byte. A caller that leaves out TBSTATE_ENABLED
            // disables the button.
            s->buttons[static_cast<size_t>(i)].button.fsState = static_cast<BYTE>(LOWORD(static_cast<uintptr_t>(lParam)));
            InvalidateRect(w, nullptr, TRUE);
            return TRUE;
        }
        case TB_AUTOSIZE: autoSize(w, *s); return 0;
        case TB_SETTOOLTIPS: s->tooltips = reinterpret_cast<HWND>(wParam); return 0;
        case TB_GETTOOLTIPS: return reinterpret_cast<LRESULT>(s->tooltips);
        case TB_SETEXTENDEDSTYLE: {
            DWORD old = s->extendedStyle;
            s->extendedStyle = static_cast<DWORD>(lParam);
            return old;
        }
        case WM_LBUTTONDOWN: {
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            int i = hitTest(*s, pt);
            if (i < 0) return 0;
            const TBBUTTON& b = s->buttons[static_cast<size_t>(i)].button;
            if ((b.fsStyle & BTNS_SEP) || !(b.fsState & TBSTATE_ENABLED)) return 0;
            // The command is not sent yet: the press only marks the button, and WM_LBUTTONUP
            // decides. Capture brings the release here even if the pointer has left the toolbar.
            s->pressed = i;
            SetCapture(w);
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        }
        case WM_LBUTTONUP: {
            // The pressed index is copied and cleared first, so the button is drawn raised again
            // whatever happens next.
            int i = s->pressed;
            s->pressed = -1;
            if (GetCapture() == w) ReleaseCapture();
            InvalidateRect(w, nullptr, TRUE);
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // Releasing the mouse away from the pressed button cancels the click.
            if (i < 0 || hitTest(*s, pt) != i) return 0;
            TBBUTTON& b = s->buttons[static_cast<size_t>(i)].button;
            // BTNS_CHECKGROUP combines two style bits, so both must be present. This test has to
            // come before the plain BTNS_CHECK one, which group buttons would pass as well.
            if ((b.fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) {
                // One checked button per group of adjacent group buttons.
                int first = i, last = i;
                while (first > 0 && (s->buttons[static_cast<size_t>(first - 1)].button.fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) --first;
                while (last + 1 < count && (s->buttons[static_cast<size_t>(last + 1)].button.fsStyle & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) ++last;
                // With group buttons at 1, 2 and 3, a click on 2 clears all three and then checks
                // 2. Clicking the checked button again leaves it checked. A separator between
                // buttons splits them into two groups.
                for (int k = first; k <= last; ++k) s->buttons[static_cast<size_t>(k)].button.fsState &= ~TBSTATE_CHECKED;
                b.fsState |= TBSTATE_CHECKED;
            } else if (b.fsStyle & BTNS_CHECK) {
                b.fsState ^= TBSTATE_CHECKED;
            }
            // The parent is told last, when the new check state can already be queried. Nothing
            // from the button list is used after the call, so the handler may change the buttons.
            HWND parent = GetParent(w);
            if (parent)
                SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(b.idCommand), BN_CLICKED), reinterpret_cast<LPARAM>(w));
            return 0;
        }
        case WM_PAINT:
            return paintWith(w, [&](HDC dc) {
                RECT r;
                GetClientRect(w, &r);
                FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
                for (int i = 0; i < count; ++i) {
                    const TBBUTTON& b = s->buttons[static_cast<size_t>(i)].button;
                    if (b.fsState & TBSTATE_HIDDEN) continue;
                    RECT br = buttonRect(*s, i);
                    if (b.fsStyle & BTNS_SEP) {
                        RECT line{(br.left + br.right) / 2 - 1, br.top, (br.left + br.right) / 2 + 1, br.bottom};
                        DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
                        continue;
                    }
                    // A button looks sunken while the mouse holds it, and also as long as its
                    // checked or pressed state is set.
                    bool down = i == s->pressed || (b.fsState & (TBSTATE_CHECKED | TBSTATE_PRESSED));
                    if (down) {
                        RECT e = br;
                        DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT);
                    }
                    // An index outside the list, such as -1, leaves the button without a picture.
                    if (b.iBitmap >= 0 && b.iBitmap < static_cast<int>(s->images.size())) {
                        auto& image = s->images[static_cast<size_t>(b.iBitmap)];
                        // Centred in the button: a 16-pixel image in a button from 2 to 25 starts
                        // at (27 - 16) / 2 = 5. A sunken button shifts its image by one pixel
                        // right and down.
                        int x = (br.left + br.right - image->width) / 2 + (down ? 1 : 0);
                        int y = (br.top + br.bottom - image->height) / 2 + (down ? 1 : 0);
                        bool enabled = (b.fsState & TBSTATE_ENABLED) != 0;
                        for (int yy = 0; yy < image->height; ++yy)
                            for (int xx = 0; xx < image->width; ++xx) {
                                uint32_t p = image->at(xx, yy);
                                if (!enabled) {
                                    // Averages the three colour channels, then mixes one third of
                                    // that with two thirds of light grey 192. Black becomes 128
                                    // and white 213, so a disabled picture turns pale but stays
                                    // recognisable.
                                    uint32_t grey = (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) / 3;
                                    grey = (grey + 2 * 192) / 3;
                                    p = (grey << 16) | (grey << 8) | grey;
                                }
                                SetPixel(dc, x + xx, y + yy, toColorRef(p));
                            }
                    }
                }
            });
        default: return DefWindowProcW(w, msg, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------

void registerBuiltInClasses() {
    static std::once_flag once;
    // Runs once per process; threads that call at the same time wait here until the classes are
    // registered.
    std::call_once(once, [] {
        struct Entry {
            const wchar_t* name;
            WNDPROC proc;
            UINT style;
            int background;  // system colour + 1, 0 for none
        };
        // ListBox and ComboLBox share one window procedure and differ only in class style.
        const Entry entries[] = {
            {L"Button", buttonProc, CS_DBLCLKS | CS_PARENTDC, 0},
            {L"Static", staticProc, CS_PARENTDC, 0},
            {L"Edit", editProc, CS_DBLCLKS | CS_PARENTDC, 0},
            {L"RICHEDIT50W", richEditProc, CS_DBLCLKS, 0},
            {L"ListBox", listBoxProc, CS_DBLCLKS | CS_PARENTDC, 0},
            {L"ComboLBox", listBoxProc, CS_DBLCLKS | CS_SAVEBITS, 0},
            {L"ComboBox", comboBoxProc, CS_DBLCLKS | CS_PARENTDC, 0},
            {L"ScrollBar", scrollBarProc, CS_DBLCLKS | CS_PARENTDC, 0},
            {L"msctls_trackbar32", trackbarProc, CS_DBLCLKS, 0},
            {L"tooltips_class32", tooltipProc, CS_DBLCLKS | CS_SAVEBITS, COLOR_INFOBK + 1},
            {L"ToolbarWindow32", toolbarProc, CS_DBLCLKS, COLOR_BTNFACE + 1},
        };
        for (const auto& e : entries) {
            // Zeroed first, so the fields not set below, such as the icons and extra bytes, stay
            // empty.
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.style = e.style;
            wc.lpfnWndProc = e.proc;
            wc.lpszClassName = e.name;
            // A class background may be a system colour number plus one in place of a brush
            // handle. The offset keeps colour 0 apart from a null brush, which means no
            // background.
            wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(e.background));
            addClass(wc, true);
        }
    });
}

}  // namespace plat::win32::detail
