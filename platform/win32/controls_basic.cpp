// Built-in controls of the headless window system: buttons (push, default, check,
// radio, group box, owner-drawn), static texts and shapes, and edit controls
// (single- and multi-line, read-only, password; the rich-edit class shares the edit
// control and keeps character formats per range).
#include "platform/win32/win32_internal.h"

#include <algorithm>
#include <cwctype>

namespace plat::win32::detail {

// Implements the window procedures of the button, static and edit controls. Each creates its state
// on WM_NCCREATE, looks it up on later messages, lets commonMessage answer the shared ones and
// then handles its own. State changes invalidate the window, and WM_PAINT draws it from the state.
// Colours are asked of the parent first, and user actions are reported to it through notifyParent.
// An edit keeps one flat string with an anchor and a caret, and typing, deleting and pasting go
// through replaceSelection. Whoever selects a control's font here must select the returned object
// back.
HGDIOBJ selectControlFont(HWND control, HDC dc) {
    auto* base = controlOf<ControlBase>(control);
    HFONT f = base && base->font ? base->font : defaultGuiFont();
    return SelectObject(dc, f);
}

// Measures with the control's own font on a borrowed DC. The old font is selected back before the
// DC is released, so the DC is returned as it came.
TEXTMETRICW controlTextMetrics(HWND control) {
    HDC dc = GetDC(control);
    HGDIOBJ old = selectControlFont(control, dc);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return tm;
}

// The parent may set text and background colours in the DC and return a brush; a zero result falls
// back to the default procedure. IsChild is checked because GetParent also returns the owner of a
// popup, which is no parent to ask. Callers do not delete the brush.
HBRUSH controlColours(HWND control, UINT msg, HDC dc) {
    HWND parent = GetParent(control);
    LRESULT r = 0;
    if (parent && IsChild(parent, control)) r = SendMessageW(parent, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
    if (!r) r = DefWindowProcW(control, msg, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
    return reinterpret_cast<HBRUSH>(r);
}

namespace {

// Messages every control answers the same way.
bool commonMessage(HWND w, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (msg) {
        case WM_SETFONT: {
            // The font handle is only stored, so whoever set it must keep it alive while the
            // control uses it. A null handle makes selectControlFont fall back to the default
            // font.
            if (auto* base = controlOf<ControlBase>(w)) base->font = reinterpret_cast<HFONT>(wParam);
            if (lParam) InvalidateRect(w, nullptr, TRUE);
            *result = 0;
            return true;
        }
        case WM_GETFONT: {
            auto* base = controlOf<ControlBase>(w);
            *result = reinterpret_cast<LRESULT>(base ? base->font : nullptr);
            return true;
        }
        case WM_ENABLE:
            InvalidateRect(w, nullptr, TRUE);
            *result = 0;
            return true;
        case WM_ERASEBKGND:
            *result = 1;  // painted whole in WM_PAINT
            return true;
        default: return false;
    }
}

// ---------------------------------------------------------------------------
// Button
// ---------------------------------------------------------------------------

struct ButtonState : ControlBase {
    UINT check = BST_UNCHECKED;
    // Set by the mouse, the space bar or BM_SETSTATE. A release counts as a click only if it finds
    // this still set, so whatever clears it cancels the click.
    bool pushed = false;
    bool focused = false;
    // The handle remains the caller's: BM_SETIMAGE returns the previous one, and nothing here
    // deletes either.
    HANDLE image = nullptr;
};

DWORD buttonType(HWND w) { return static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)) & BS_TYPEMASK; }

// Runs the automatic state change first and notifies afterwards, so a parent that reads the check
// state on BN_CLICKED sees the new value. The state is changed through BM_SETCHECK messages, which
// any procedure placed over the button's also sees.
void buttonClicked(HWND w) {
    auto* s = controlOf<ButtonState>(w);
    if (!s) return;
    switch (buttonType(w)) {
        case BS_AUTOCHECKBOX: SendMessageW(w, BM_SETCHECK, s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0); break;
        // Cycles 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
        case BS_AUTO3STATE: SendMessageW(w, BM_SETCHECK, (s->check + 1) % 3, 0); break;
        case BS_AUTORADIOBUTTON: {
            // Check this one, clear the other automatic radio buttons of its group.
            HWND parent = GetParent(w);
            SendMessageW(w, BM_SETCHECK, BST_CHECKED, 0);
            if (parent) {
                auto p = find(parent);
                // A copy of the child list, because the messages sent below can run code that adds
                // or removes children while the loop is going on.
                std::vector<HWND> kids = p ? p->children : std::vector<HWND>{};
                auto at = std::find(kids.begin(), kids.end(), w);
                if (at != kids.end()) {
                    size_t i = static_cast<size_t>(at - kids.begin());
                    // A group runs from a child with WS_GROUP up to the next one that has it. With
                    // A (group), B, C and D (group), a click on C walks back to A, clears A and B,
                    // and stops at D. Without any WS_GROUP the walk ends at the first child.
                    size_t first = i;
                    while (first > 0 && !(GetWindowLongPtrW(kids[first], GWL_STYLE) & WS_GROUP)) --first;
                    for (size_t k = first; k < kids.size(); ++k) {
                        if (k > first && (GetWindowLongPtrW(kids[k], GWL_STYLE) & WS_GROUP)) break;
                        if (kids[k] != w && buttonType(kids[k]) == BS_AUTORADIOBUTTON)
                            SendMessageW(kids[k], BM_SETCHECK, BST_UNCHECKED, 0);
                    }
                }
            }
            break;
        }
        default: break;
    }
    // The messages above may have led to the window's destruction; a dead window must not notify.
    if (IsWindow(w)) notifyParent(w, BN_CLICKED);
}

// Called from the WM_PAINT case of buttonProc, which has already made sure that the state exists;
// the pointer is therefore used unchecked.
void paintButton(HWND w, HDC dc) {
    auto* s = controlOf<ButtonState>(w);
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
    DWORD type = style & BS_TYPEMASK;
    bool enabled = IsWindowEnabled(w);
    RECT r;
    GetClientRect(w, &r);
    wchar_t text[512];
    GetWindowTextW(w, text, 512);
    if (type == BS_OWNERDRAW) {
        // An owner-drawn button paints nothing itself. The parent gets the DC, the client
        // rectangle and the state flags, and the early return comes before any font is selected,
        // so there is nothing to restore.
        DRAWITEMSTRUCT dis{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(w)), 0, ODA_DRAWENTIRE, 0, w, dc, r, 0};
        if (s->pushed) dis.itemState |= ODS_SELECTED;
        if (s->focused) dis.itemState |= ODS_FOCUS;
        if (!enabled) dis.itemState |= ODS_DISABLED;
        SendMessageW(GetParent(w), WM_DRAWITEM, static_cast<WPARAM>(dis.CtlID), reinterpret_cast<LPARAM>(&dis));
        return;
    }
    HGDIOBJ oldFont = selectControlFont(w, dc);
    // BS_PUSHLIKE turns a check box or radio button into a push button in looks only; its checked
    // state is then shown as a pressed face.
    bool pushLike = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || (style & BS_PUSHLIKE);
    if (pushLike) {
        HBRUSH brush = controlColours(w, WM_CTLCOLORBTN, dc);
        FillRect(dc, &r, brush);
        RECT face = r;
        FillRect(dc, &face, GetSysColorBrush(COLOR_BTNFACE));
        bool down = s->pushed || ((style & BS_PUSHLIKE) && s->check == BST_CHECKED);
        if (type == BS_DEFPUSHBUTTON) {
            // The default button gets a frame of one pixel, and the face shrinks by one so that
            // the edge is drawn inside it.
            FrameRect(dc, &face, GetSysColorBrush(COLOR_HIGHLIGHT));
            InflateRect(&face, -1, -1);
        }
        DrawEdge(dc, &face, down ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        RECT t = face;
        // The text moves one pixel right and down with the pressed face.
        if (down) OffsetRect(&t, 1, 1);
        DrawTextW(dc, text, -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (s->focused) {
            InflateRect(&face, -2, -2);
            DrawFocusRect(dc, &face);
        }
    } else if (type == BS_GROUPBOX) {
        HBRUSH brush = controlColours(w, WM_CTLCOLORSTATIC, dc);
        TEXTMETRICW tm;
        GetTextMetricsW(dc, &tm);
        // The frame starts half a text line down, so its top edge runs through the middle of the
        // caption.
        RECT frame{r.left, r.top + tm.tmHeight / 2, r.right, r.bottom};
        DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        if (text[0]) {
            RECT t{r.left + 8, r.top, r.right - 8, r.top + tm.tmHeight};
            RECT measure = t;
            DrawTextW(dc, text, -1, &measure, DT_SINGLELINE | DT_CALCRECT);
            // The strip cleared behind the caption is as wide as the measured text plus 2 pixels,
            // but not wider than the box allows. It interrupts the frame just where the text
            // stands.
            t.right = std::min(t.right, measure.right + 2);
            FillRect(dc, &t, brush);
            if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
            DrawTextW(dc, text, -1, &t, DT_SINGLELINE);
        }
    } else {
        // Check boxes and radio buttons.
        HBRUSH brush = controlColours(w, WM_CTLCOLORSTATIC, dc);
        FillRect(dc, &r, brush);
        const int box = 13;
        // Centres the box vertically: in a control 21 pixels high it starts (21 - 13) / 2 = 4
        // pixels down.
        int top = r.top + (r.bottom - r.top - box) / 2;
        bool leftText = (style & BS_LEFTTEXT) != 0;
        int boxLeft = leftText ? r.right - box : r.left;
        RECT b{boxLeft, top, boxLeft + box, top + box};
        bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
        HBRUSH white = GetSysColorBrush(enabled ? COLOR_WINDOW : COLOR_BTNFACE);
        if (radio) {
            HGDIOBJ oldBrush = SelectObject(dc, white);
            HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
            HGDIOBJ oldPen = SelectObject(dc, pen);
            Ellipse(dc, b.left, b.top, b.right, b.bottom);
            if (s->check == BST_CHECKED) {
                // The dot is filled without an outline, 4 pixels in from each side of the 13 pixel
                // circle, which leaves it 5 wide.
                SelectObject(dc, GetStockObject(BLACK_BRUSH));
                SelectObject(dc, GetStockObject(NULL_PEN));
                Ellipse(dc, b.left + 4, b.top + 4, b.right - 4, b.bottom - 4);
            }
            // The original pen goes back before the delete, since a GDI object must not be deleted
            // while it is selected into a DC.
            SelectObject(dc, oldPen);
            SelectObject(dc, oldBrush);
            DeleteObject(pen);
        } else {
            FillRect(dc, &b, white);
            FrameRect(dc, &b, GetSysColorBrush(COLOR_BTNSHADOW));
            if (s->check != BST_UNCHECKED) {
                // The indeterminate state shows the same tick as the checked one, in grey instead
                // of black.
                HPEN pen = CreatePen(PS_SOLID, 2, s->check == BST_CHECKED ? RGB(0, 0, 0) : GetSysColor(COLOR_GRAYTEXT));
                HGDIOBJ oldPen = SelectObject(dc, pen);
                MoveToEx(dc, b.left + 3, b.top + 6, nullptr);
                LineTo(dc, b.left + 5, b.top + 9);
                LineTo(dc, b.left + 10, b.top + 3);
                SelectObject(dc, oldPen);
                DeleteObject(pen);
            }
        }
        // The label takes the space beside the box with a gap of 4 pixels, on the left of it with
        // BS_LEFTTEXT.
        RECT t = leftText ? RECT{r.left, r.top, b.left - 4, r.bottom} : RECT{b.right + 4, r.top, r.right, r.bottom};
        if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        UINT format = (style & BS_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER);
        DrawTextW(dc, text, -1, &t, format);
        if (s->focused) {
            // Measured in a copy, because DT_CALCRECT rewrites the rectangle it is given. The
            // focus frame then surrounds the text and not the whole control.
            RECT measure = t;
            DrawTextW(dc, text, -1, &measure, format | DT_CALCRECT);
            int height = measure.bottom - measure.top;
            RECT f{t.left - 1, (r.top + r.bottom - height) / 2 - 1, measure.right + 1, (r.top + r.bottom + height) / 2 + 1};
            DrawFocusRect(dc, &f);
        }
    }
    SelectObject(dc, oldFont);
}

}  // namespace

LRESULT buttonProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT common;
    // The state must exist before the lookup below. A message that arrives earlier finds none and
    // takes the default path.
    if (msg == WM_NCCREATE) makeControl<ButtonState>(w);
    auto* s = controlOf<ButtonState>(w);
    if (!s) return DefWindowProcW(w, msg, wParam, lParam);
    if (commonMessage(w, msg, wParam, lParam, &common)) return common;
    DWORD type = buttonType(w);
    bool pushButton = type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
    switch (msg) {
        // Tells the dialog manager how to treat the button: the two push button codes let it move
        // the default button about, and the radio code lets arrow keys walk through a group.
        case WM_GETDLGCODE:
            if (type == BS_GROUPBOX) return DLGC_STATIC;
            if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
            if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (pushButton) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            return DLGC_BUTTON;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (type == BS_GROUPBOX) return 0;
            if (GetFocus() != w) SetFocus(w);
            // With the capture, the release arrives here even if the mouse has left the button by
            // then.
            SetCapture(w);
            s->pushed = true;
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        case WM_LBUTTONUP: {
            if (!s->pushed) return 0;
            // Cleared before the capture is released: ReleaseCapture sends WM_CAPTURECHANGED, and
            // that case should find nothing left to cancel.
            s->pushed = false;
            if (GetCapture() == w) ReleaseCapture();
            InvalidateRect(w, nullptr, TRUE);
            RECT r;
            GetClientRect(w, &r);
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // Releasing outside the button abandons the click. The call comes last because the
            // parent's handler may destroy the window, after which the state must not be touched.
            if (PtInRect(&r, pt)) buttonClicked(w);
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_SPACE) {
                // The space bar only presses the button; the click follows on key up, as it does
                // with the mouse.
                s->pushed = true;
                InvalidateRect(w, nullptr, TRUE);
            }
            return 0;
        case WM_KEYUP:
            if (wParam == VK_SPACE && s->pushed) {
                s->pushed = false;
                InvalidateRect(w, nullptr, TRUE);
                buttonClicked(w);
            }
            return 0;
        case WM_CHAR: return 0;
        case WM_SETFOCUS:
            s->focused = true;
            InvalidateRect(w, nullptr, TRUE);
            if (GetWindowLongPtrW(w, GWL_STYLE) & BS_NOTIFY) notifyParent(w, BN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            // Losing the focus also drops a press in progress, so a key up arriving later does not
            // click.
            s->pushed = false;
            InvalidateRect(w, nullptr, TRUE);
            if (GetWindowLongPtrW(w, GWL_STYLE) & BS_NOTIFY) notifyParent(w, BN_KILLFOCUS);
            return 0;
        case WM_CAPTURECHANGED:
            // Another window took the capture in the middle of a press: the button springs back
            // without a click.
            if (s->pushed && reinterpret_cast<HWND>(lParam) != w) {
                s->pushed = false;
                InvalidateRect(w, nullptr, TRUE);
            }
            return 0;
        case BM_GETCHECK: return s->check;
        case BM_SETCHECK:
            // Push buttons, owner-drawn buttons and group boxes have no check state, so the
            // message leaves them alone.
            if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_OWNERDRAW && type != BS_GROUPBOX) {
                UINT next = static_cast<UINT>(wParam) & 3;
                // Only three-state boxes can be indeterminate; on any other type a 2 is taken as
                // checked.
                if (next == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) next = BST_CHECKED;
                if (next != s->check) {
                    s->check = next;
                    InvalidateRect(w, nullptr, TRUE);
                }
            }
            return 0;
        case BM_GETSTATE: return s->check | (s->pushed ? BST_PUSHED : 0) | (s->focused ? BST_FOCUS : 0);
        case BM_SETSTATE:
            s->pushed = wParam != 0;
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        case BM_SETSTYLE: {
            DWORD style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
            // Only the low 16 bits hold button styles. The high half carries window styles such as
            // WS_VISIBLE and must survive.
            style = (style & 0xFFFF0000u) | (static_cast<DWORD>(wParam) & 0xFFFF);
            SetWindowLongPtrW(w, GWL_STYLE, static_cast<LONG_PTR>(style));
            if (lParam) InvalidateRect(w, nullptr, TRUE);
            return 0;
        }
        case BM_CLICK:
            // As a real click: the button's own procedures see the mouse messages.
            if (!IsWindowEnabled(w)) return 0;
            // The lParam of 0 is the point (0, 0), which lies inside any client area that is not
            // empty, so the release counts as a click.
            SendMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            SendMessageW(w, WM_LBUTTONUP, 0, 0);
            return 0;
        case BM_GETIMAGE: return reinterpret_cast<LRESULT>(s->image);
        case BM_SETIMAGE: {
            HANDLE old = s->image;
            s->image = reinterpret_cast<HANDLE>(lParam);
            InvalidateRect(w, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case WM_SETTEXT: {
            // The default procedure stores the text; the repaint has to follow it, as painting
            // reads the text back from the window.
            LRESULT r = DefWindowProcW(w, msg, wParam, lParam);
            InvalidateRect(w, nullptr, TRUE);
            return r;
        }
        case WM_PAINT:
            return paintWith(w, [&](HDC dc) {
                paintButton(w, dc);
            });
        default: return DefWindowProcW(w, msg, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------
// Static
// ---------------------------------------------------------------------------

namespace {
// The image is a borrowed handle. Setting a new one returns the old one to the caller, who remains
// responsible for both.
struct StaticState : ControlBase {
    HANDLE image = nullptr;
};
}  // namespace

LRESULT staticProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT common;
    if (msg == WM_NCCREATE) makeControl<StaticState>(w);
    auto* s = controlOf<StaticState>(w);
    if (!s) return DefWindowProcW(w, msg, wParam, lParam);
    if (commonMessage(w, msg, wParam, lParam, &common)) return common;
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
    DWORD type = style & SS_TYPEMASK;
    switch (msg) {
        // Without SS_NOTIFY the control is transparent to the mouse, so clicks reach what lies
        // behind it; with the style it takes them and reports them to the parent.
        case WM_NCHITTEST: return (style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_GETDLGCODE: return DLGC_STATIC;
        case WM_LBUTTONDOWN:
            if (style & SS_NOTIFY) notifyParent(w, STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (style & SS_NOTIFY) notifyParent(w, STN_DBLCLK);
            return 0;
        case STM_SETIMAGE:
        case STM_SETICON: {
            HANDLE old = s->image;
            // STM_SETICON carries the handle in wParam, whereas STM_SETIMAGE has the image type
            // there and the handle in lParam.
            s->image = reinterpret_cast<HANDLE>(msg == STM_SETICON ? wParam : lParam);
            InvalidateRect(w, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETIMAGE:
        case STM_GETICON: return reinterpret_cast<LRESULT>(s->image);
        case WM_SETTEXT: {
            LRESULT r = DefWindowProcW(w, msg, wParam, lParam);
            InvalidateRect(w, nullptr, TRUE);
            return r;
        }
        case WM_PAINT:
            return paintWith(w, [&](HDC dc) {
                RECT r;
                GetClientRect(w, &r);
                HGDIOBJ oldFont = selectControlFont(w, dc);
                if (type == SS_OWNERDRAW) {
                    // As with owner-drawn buttons, the parent draws everything and only learns
                    // whether the control is disabled.
                    DRAWITEMSTRUCT dis{ODT_STATIC, static_cast<UINT>(GetDlgCtrlID(w)), 0, ODA_DRAWENTIRE, 0, w, dc, r, 0};
                    if (!IsWindowEnabled(w)) dis.itemState |= ODS_DISABLED;
                    SendMessageW(GetParent(w), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
                } else {
                    HBRUSH brush = controlColours(w, WM_CTLCOLORSTATIC, dc);
                    auto sys = [](int i) { return GetSysColorBrush(i); };
                    switch (type) {
                        case SS_BLACKRECT: FillRect(dc, &r, sys(COLOR_WINDOWFRAME)); break;
                        case SS_GRAYRECT: FillRect(dc, &r, sys(COLOR_BTNSHADOW)); break;
                        case SS_WHITERECT: FillRect(dc, &r, sys(COLOR_WINDOW)); break;
                        case SS_BLACKFRAME: FrameRect(dc, &r, sys(COLOR_WINDOWFRAME)); break;
                        case SS_GRAYFRAME: FrameRect(dc, &r, sys(COLOR_BTNSHADOW)); break;
                        case SS_WHITEFRAME: FrameRect(dc, &r, sys(COLOR_WINDOW)); break;
                        case SS_ETCHEDHORZ: {
                            // The line is etched at the top of the control and uses 2 pixels,
                            // however high the control is.
                            RECT line{r.left, r.top, r.right, r.top + 2};
                            DrawEdge(dc, &line, EDGE_ETCHED, BF_TOP);
                            break;
                        }
                        case SS_ETCHEDVERT: {
                            RECT line{r.left, r.top, r.left + 2, r.bottom};
                            DrawEdge(dc, &line, EDGE_ETCHED, BF_LEFT);
                            break;
                        }
                        case SS_ETCHEDFRAME: DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT); break;
                        case SS_BITMAP:
                        case SS_ICON: {
                            FillRect(dc, &r, brush);
                            // The handle is looked up as a bitmap to learn its size. If there are
                            // no pixels, only the background is painted.
                            auto pixels = bitmapSurface(static_cast<HBITMAP>(s->image));
                            if (pixels)
                                DrawIconEx(dc, 0, 0, reinterpret_cast<HICON>(s->image), pixels->width, pixels->height, 0,
                                           nullptr, 0);
                            break;
                        }
                        // The types not listed above are texts. Left, centred and right ones wrap
                        // at words; the remaining ones stay on a single line.
                        default: {
                            FillRect(dc, &r, brush);
                            UINT format = DT_EXPANDTABS;
                            if (type == SS_CENTER) format |= DT_CENTER | DT_WORDBREAK;
                            else if (type == SS_RIGHT) format |= DT_RIGHT | DT_WORDBREAK;
                            else if (type == SS_LEFT) format |= DT_LEFT | DT_WORDBREAK;
                            else format |= DT_LEFT | DT_SINGLELINE;
                            if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
                            // Vertical centring works only for single-line text in DrawTextW, so
                            // word wrapping has to go.
                            if (style & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
                            if ((style & SS_ENDELLIPSIS) == SS_ENDELLIPSIS) format |= DT_END_ELLIPSIS;
                            else if (style & SS_PATHELLIPSIS) format |= DT_PATH_ELLIPSIS;
                            if (!IsWindowEnabled(w)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
                            // Texts longer than 2047 characters are shown cut off, since the
                            // buffer also holds the closing zero.
                            wchar_t text[2048];
                            GetWindowTextW(w, text, 2048);
                            DrawTextW(dc, text, -1, &r, format);
                            break;
                        }
                    }
                }
                SelectObject(dc, oldFont);
            });
        default: return DefWindowProcW(w, msg, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------
// Edit and rich edit
// ---------------------------------------------------------------------------

namespace {

// A character format on the half-open range from start to end. A run with both at 0 is the default
// format and applies everywhere; formatAt depends on that convention.
struct FormatRun {
    LONG start;
    LONG end;
    CHARFORMAT2W format;
};

// State shared by plain and rich edits. Anchor and caret are character indexes from 0 to the text
// length; the selection lies between them in either order, and equal values mean no selection.
// Code that replaces the text has to keep both in range, because they are used as string indexes
// without further checks.
struct EditState : ControlBase {
    std::wstring text;
    // The fixed end of the selection. Moving the caret with Shift leaves it where it is.
    LONG anchor = 0;
    LONG caret = 0;
    // Bounds what typing, pasting and EM_REPLACESEL may add. WM_SETTEXT does not consult it, so
    // the text can be longer than the limit.
    LONG limit = 30000;
    wchar_t passwordChar = 0;
    bool modified = false;
    bool focused = false;
    bool rich = false;
    int scrollX = 0;        // pixels scrolled off on the left (single line)
    int firstLine = 0;      // first visible line (multi-line)
    // Fixed at creation from the style; without it updateEditScroll leaves the scroll bar alone.
    bool scrolls = false;   // created with a vertical scroll bar (multi-line)
    // Gates the change notifications of a rich edit: with the change bit clear, notifyChange sends
    // nothing. Plain edits ignore it.
    DWORD eventMask = 0;
    // CLR_INVALID stands for no colour of its own; the system window colour is then used when
    // painting.
    COLORREF background = CLR_INVALID;
    // In the order they were set, and later runs override earlier ones, so the order must be kept.
    std::vector<FormatRun> formats;

    LONG selMin() const { return std::min(anchor, caret); }
    LONG selMax() const { return std::max(anchor, caret); }
    LONG length() const { return static_cast<LONG>(text.size()); }
};

constexpr DWORD kEnmChange = 0x00000001;

bool multiLine(HWND w) { return (GetWindowLongPtrW(w, GWL_STYLE) & ES_MULTILINE) != 0; }
bool readOnly(HWND w) { return (GetWindowLongPtrW(w, GWL_STYLE) & ES_READONLY) != 0; }

// Start of every line: after "\n", and after a "\r" that no "\n" follows.
std::vector<LONG> lineStarts(const std::wstring& text) {
    // Starts with 0, so an empty text still has one line. The text a, CR, LF, b gives 0 and 3, and
    // a text ending in a line break has an empty last line.
    std::vector<LONG> starts{0};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' || (text[i] == L'\r' && (i + 1 >= text.size() || text[i + 1] != L'\n')))
            starts.push_back(static_cast<LONG>(i + 1));
    }
    return starts;
}

int lineOf(const std::wstring& text, LONG pos) {
    auto starts = lineStarts(text);
    return static_cast<int>(std::upper_bound(starts.begin(), starts.end(), pos) - starts.begin()) - 1;
}

LONG lineLength(const std::wstring& text, int line) {
    auto starts = lineStarts(text);
    if (line < 0 || static_cast<size_t>(line) >= starts.size()) return 0;
    LONG start = starts[static_cast<size_t>(line)];
    LONG end = static_cast<size_t>(line) + 1 < starts.size() ? starts[static_cast<size_t>(line) + 1] : static_cast<LONG>(text.size());
    while (end > start && (text[static_cast<size_t>(end) - 1] == L'\n' || text[static_cast<size_t>(end) - 1] == L'\r')) --end;
    return end - start;
}

// Called after the text has changed, so a parent that reads the control in its handler gets the
// new text. Callers make it their last step on the edit.
void notifyChange(HWND w, EditState& s, bool fromSetText) {
    if (fromSetText && multiLine(w)) return;  // multi-line edits stay silent on WM_SETTEXT
    if (s.rich && !(s.eventMask & kEnmChange)) return;
    notifyParent(w, EN_UPDATE);
    notifyParent(w, EN_CHANGE);
}

// The masked text is exactly as long as the real one, so positions found in one are valid in the
// other.
std::wstring shownText(const EditState& s) {
    if (!s.passwordChar) return s.text;
    return std::wstring(s.text.size(), s.passwordChar);
}

// Measures on a DC of its own, so it can be called outside painting too. Every call selects the
// font and measures the whole text again.
int textWidthIn(HWND w, const std::wstring& text) {
    HDC dc = GetDC(w);
    HGDIOBJ old = selectControlFont(w, dc);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    return size.cx;
}

// Counts whole lines only: 100 pixels at 16 pixels a line give 6. It is at least 1, so that paging
// and scrolling still move in a tiny control, and the text height is kept from being a zero
// divisor.
int visibleLines(HWND w) {
    TEXTMETRICW tm = controlTextMetrics(w);
    RECT r;
    GetClientRect(w, &r);
    return std::max<int>(1, (r.bottom - r.top) / std::max<int>(1, tm.tmHeight));
}

// The vertical scroll bar of a multi-line edit follows its lines (one step a line).
void updateEditScroll(HWND w, EditState& s) {
    if (!s.scrolls) return;
    int lines = static_cast<int>(lineStarts(s.text).size());
    // With 20 lines and 6 visible the range is 0 to 19 and the page 6, so the bar's last position
    // is 14, the same limit scrollToLine sets. SIF_DISABLENOSCROLL keeps the bar in place,
    // disabled, when everything fits.
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, lines - 1,
                  static_cast<UINT>(visibleLines(w)), s.firstLine, 0};
    SetScrollInfo(w, SB_VERT, &si, TRUE);
}

// Accepts any line number and clamps it, so callers can add or subtract without checking. The last
// page stays full: 20 lines with 6 visible stop at 14, and a text that fits stays at 0.
void scrollToLine(HWND w, EditState& s, int first) {
    int lines = static_cast<int>(lineStarts(s.text).size());
    s.firstLine = std::clamp(first, 0, std::max(0, lines - visibleLines(w)));
    updateEditScroll(w, s);
    InvalidateRect(w, nullptr, TRUE);
}

void keepCaretVisible(HWND w, EditState& s) {
    if (multiLine(w)) {
        int visible = visibleLines(w);
        int line = lineOf(s.text, s.caret);
        int first = s.firstLine;
        if (line < first) first = line;
        if (line >= first + visible) first = line - visible + 1;
        // Called even if the first line stays the same, because the text may have changed its
        // number of lines and the scroll bar has to follow.
        scrollToLine(w, s, first);
        return;
    }
    RECT r;
    GetClientRect(w, &r);
    // Leaves out the margin of 2 pixels on each side that painting uses.
    int width = std::max<int>(1, r.right - r.left - 4);
    std::wstring shown = shownText(s);
    int caretX = textWidthIn(w, shown.substr(0, static_cast<size_t>(s.caret)));
    // The caret ends up at the right edge: at 130 pixels in a width of 100 the text moves 30 to
    // the left. The next line does the same for a caret off to the left.
    if (caretX - s.scrollX > width) s.scrollX = caretX - width;
    if (caretX < s.scrollX) s.scrollX = caretX;
}

// Replaces the selection by `insert`, keeping within the limit; false when nothing
// could be inserted.
bool replaceSelection(HWND w, EditState& s, std::wstring insert, bool checkLimit) {
    LONG a = s.selMin(), b = s.selMax();
    // The selected text is about to go, so it does not count. With a limit of 10, a length of 8
    // and 3 selected, 10 - (8 - 3) = 5 characters may come in; a longer insertion is cut to 5.
    LONG room = s.limit - (s.length() - (b - a));
    // Deletions pass false for checkLimit. If the text is already over the limit, the room is
    // negative, and even an empty insertion would be refused.
    if (checkLimit && static_cast<LONG>(insert.size()) > room) {
        if (room <= 0) {
            // Nothing has been changed at this point; the selected text stays too.
            notifyParent(w, EN_MAXTEXT);
            return false;
        }
        insert.resize(static_cast<size_t>(room));
        notifyParent(w, EN_MAXTEXT);
    }
    s.text.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), insert);
    // Anchor and caret both go behind the inserted text. This has to precede keepCaretVisible,
    // which uses the caret as an index into the new text.
    s.anchor = s.caret = a + static_cast<LONG>(insert.size());
    s.modified = true;
    keepCaretVisible(w, s);
    InvalidateRect(w, nullptr, TRUE);
    return true;
}

// The end may lie before the start; the caret then stands at the left end of the selection. A
// start of 0 with an end of -1 selects everything, since negative or too large values become the
// text length.
void setSelection(HWND w, EditState& s, LONG start, LONG end) {
    LONG len = s.length();
    if (start == -1) {
        s.anchor = s.caret;  // no selection, the caret stays
    } else {
        if (end < 0 || end > len) end = len;
        if (start < 0 || start > len) start = len;
        s.anchor = start;
        s.caret = end;
    }
    // A rich edit brings the caret into view; a plain multi-line edit waits for
    // EM_SCROLLCARET.
    if (!multiLine(w) || s.rich) keepCaretVisible(w, s);
    InvalidateRect(w, nullptr, TRUE);
}

void copySelection(HWND w, const EditState& s) {
    // A password is never put on the clipboard, and an empty selection leaves the clipboard's
    // present content alone.
    if (s.passwordChar || s.selMin() == s.selMax()) return;
    std::wstring part = s.text.substr(static_cast<size_t>(s.selMin()), static_cast<size_t>(s.selMax() - s.selMin()));
    if (!OpenClipboard(w)) return;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (part.size() + 1) * sizeof(wchar_t));
    if (block) {
        wmemcpy(static_cast<wchar_t*>(GlobalLock(block)), part.c_str(), part.size() + 1);
        GlobalUnlock(block);
        // The clipboard owns the block from here on, so it is not freed. It had to be allocated as
        // movable and unlocked first.
        SetClipboardData(CF_UNICODETEXT, block);
    }
    CloseClipboard();
}

// Maps a point to the nearest gap between characters: a character from 10 to 18 pixels has its
// middle at 14, so 13 gives the position before it and 14 the one after.
LONG charFromPoint(HWND w, const EditState& s, int x, int y) {
    std::wstring shown = shownText(s);
    if (multiLine(w)) {
        TEXTMETRICW tm = controlTextMetrics(w);
        auto starts = lineStarts(shown);
        int line = std::clamp(s.firstLine + y / std::max<int>(1, tm.tmHeight), 0, static_cast<int>(starts.size()) - 1);
        LONG start = starts[static_cast<size_t>(line)];
        LONG len = lineLength(shown, line);
        for (LONG i = 0; i < len; ++i) {
            int right = textWidthIn(w, shown.substr(static_cast<size_t>(start), static_cast<size_t>(i + 1)));
            int left = textWidthIn(w, shown.substr(static_cast<size_t>(start), static_cast<size_t>(i)));
            if (x < (left + right) / 2) return start + i;
        }
        // Beyond the end of a line the result stays in front of its line break and does not slip
        // into the next line.
        return start + len;
    }
    // Undoes the margin of 2 pixels and the scroll offset that painting applies.
    int px = x - 2 + s.scrollX;
    for (LONG i = 0; i < s.length(); ++i) {
        int left = textWidthIn(w, shown.substr(0, static_cast<size_t>(i)));
        int right = textWidthIn(w, shown.substr(0, static_cast<size_t>(i + 1)));
        if (px < (left + right) / 2) return i;
    }
    return s.length();
}

// The character format in effect at a position: the runs in the order they were
// set, each overriding the fields its mask names (the default format applies
// everywhere).
CHARFORMAT2W formatAt(const EditState& s, LONG at) {
    CHARFORMAT2W out{};
    for (const FormatRun& run : s.formats) {
        // An empty run anywhere but at 0 matches no position.
        if (!((run.start <= at && at < run.end) || (run.start == run.end && run.start == 0))) continue;
        const DWORD mask = run.format.dwMask;
        out.dwMask |= mask;
        // Effect bits share their values with the mask bits, so one mask replaces exactly the
        // effects this run names and keeps the others from earlier runs.
        out.dwEffects = (out.dwEffects & ~mask) | (run.format.dwEffects & mask);
        if (mask & CFM_SIZE) out.yHeight = run.format.yHeight;
        if (mask & CFM_COLOR) out.crTextColor = run.format.crTextColor;
        // At most 31 of the 32 characters are copied, so the last one remains the zero it was
        // initialised with.
        if (mask & CFM_FACE) wcsncpy(out.szFaceName, run.format.szFaceName, 31);
    }
    return out;
}

// Rich text as a rich edit shows it: line by line from the first visible line,
// each stretch of one format in its face, size (twips at 96 pixels per inch),
// weight and colour; a line is as high as its tallest stretch, and a line of one
// format wraps at word breaks unless the box scrolls sideways.
void paintRichLines(HWND w, HDC dc, const EditState& s, const RECT& r) {
    LOGFONTW base{};
    // The control's font, already selected by paintEdit, is the base; a run changes only the
    // fields it names.
    GetObjectW(GetCurrentObject(dc, OBJ_FONT), sizeof base, &base);
    const COLORREF plainColour = GetTextColor(dc);
    const bool wraps = !(GetWindowLongPtrW(w, GWL_STYLE) & ES_AUTOHSCROLL);
    const std::wstring& text = s.text;
    int y = r.top + 1;
    int line = 0;
    for (size_t start = 0; start <= text.size() && y < r.bottom;) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        size_t shownEnd = end;
        // The CR before an LF belongs to the line break and is not drawn.
        if (shownEnd > start && text[shownEnd - 1] == L'\r') --shownEnd;
        // Lines above the first visible one are counted but neither measured nor drawn.
        if (line++ >= s.firstLine) {
            // Stretches end where a run starts or ends.
            std::vector<size_t> cuts{start, shownEnd};
            for (const FormatRun& run : s.formats)
                for (LONG edge : {run.start, run.end})
                    if (size_t(edge) > start && size_t(edge) < shownEnd) cuts.push_back(size_t(edge));
            std::sort(cuts.begin(), cuts.end());
            // Duplicates have to go: they would make empty stretches, and the test for exactly two
            // cuts below is how a line of one format is recognised. An empty line is left with a
            // single cut.
            cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
            int x = r.left + 2, height = 0;
            // The first pass always runs, so an empty line with its single cut still gets a height
            // from the font in effect there.
            for (size_t i = 0; i == 0 || i + 1 < cuts.size(); ++i) {
                const size_t a = cuts[i], b = i + 1 < cuts.size() ? cuts[i + 1] : a;
                const CHARFORMAT2W f = formatAt(s, LONG(a));
                LOGFONTW font = base;
                if ((f.dwMask & CFM_FACE) && f.szFaceName[0]) wcsncpy(font.lfFaceName, f.szFaceName, 31);
                // A twip is a twentieth of a point, 1440 to the inch: 240 twips become 240 * 96 /
                // 1440 = 16 pixels. The minus sign asks for character height instead of cell
                // height.
                if ((f.dwMask & CFM_SIZE) && f.yHeight > 0) font.lfHeight = -MulDiv(f.yHeight, 96, 1440);
                if (f.dwMask & CFM_BOLD) font.lfWeight = (f.dwEffects & CFE_BOLD) ? FW_BOLD : FW_NORMAL;
                HFONT made = CreateFontIndirectW(&font);
                HGDIOBJ old = made ? SelectObject(dc, made) : nullptr;
                // A run can name the colour and still ask for the automatic one; the control's
                // plain colour is used then.
                SetTextColor(dc, (f.dwMask & CFM_COLOR) && !(f.dwEffects & CFE_AUTOCOLOR) ? f.crTextColor : plainColour);
                TEXTMETRICW tm{};
                GetTextMetricsW(dc, &tm);
                height = std::max(height, int(tm.tmHeight));
                if (b > a && cuts.size() == 2 && wraps) {
                    // A line of one format wraps at word breaks, as plain text does.
                    RECT box{x, y, r.right - 2, r.bottom};
                    // DrawTextW returns the height of the wrapped text, which moves the next line
                    // down by as much as this one took.
                    height = std::max(height, DrawTextW(dc, text.c_str() + a, int(b - a), &box,
                                                        DT_NOPREFIX | DT_EXPANDTABS | DT_WORDBREAK));
                } else if (b > a) {
                    // A line of several formats is drawn stretch after stretch without wrapping;
                    // whatever passes the right edge is clipped.
                    RECT clip{r.left + 1, r.top, r.right - 1, r.bottom};
                    ExtTextOutW(dc, x, y, ETO_CLIPPED, &clip, text.c_str() + a, UINT(b - a), nullptr);
                    SIZE size{};
                    GetTextExtentPoint32W(dc, text.c_str() + a, int(b - a), &size);
                    x += size.cx;
                }
                if (made) {
                    // The font must be out of the DC before it is deleted. The next stretch then
                    // starts again from the base font.
                    SelectObject(dc, old);
                    DeleteObject(made);
                }
            }
            y += height;
        }
        if (end == text.size()) break;
        start = end + 1;
    }
    SetTextColor(dc, plainColour);
}

void paintEdit(HWND w, HDC dc, EditState& s) {
    RECT r;
    GetClientRect(w, &r);
    bool enabled = IsWindowEnabled(w);
    HGDIOBJ oldFont = selectControlFont(w, dc);
    // Read-only and disabled edits ask for the colours of a static text, as Windows does, so a
    // parent can tell them from editable ones.
    UINT colourMsg = (readOnly(w) || !enabled) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    HBRUSH brush = controlColours(w, colourMsg, dc);
    if (s.rich) {
        // A rich edit fills with its own background colour and not with the parent's brush. The
        // brush is made for this one fill, so it is deleted here.
        HBRUSH own = CreateSolidBrush(s.background == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : s.background);
        FillRect(dc, &r, own);
        DeleteObject(own);
    } else {
        FillRect(dc, &r, brush);
    }
    if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    std::wstring shown = shownText(s);
    TEXTMETRICW tm;
    GetTextMetricsW(dc, &tm);
    int oldMode = SetBkMode(dc, TRANSPARENT);
    if (multiLine(w)) {
        // The rectangle starts above the client area by the height of the lines scrolled off, so
        // that the first visible line lands at the top.
        RECT t{r.left + 2, r.top + 1 - s.firstLine * tm.tmHeight, r.right - 2, r.bottom};
        UINT format = DT_NOPREFIX | DT_EXPANDTABS | DT_EDITCONTROL;
        if (!(GetWindowLongPtrW(w, GWL_STYLE) & ES_AUTOHSCROLL)) format |= DT_WORDBREAK;
        DWORD align = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)) & 3;
        if (align == ES_CENTER) format |= DT_CENTER;
        if (align == ES_RIGHT) format |= DT_RIGHT;
        // Plain drawing is enough until a format has been set. A masked text also takes that path,
        // because paintRichLines draws the real characters.
        if (s.rich && !s.formats.empty() && !s.passwordChar)
            paintRichLines(w, dc, s, r);
        else
            DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &t, format);
    } else {
        int y = r.top + 1;
        int x = r.left + 2 - s.scrollX;
        DWORD align = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)) & 3;
        int width = textWidthIn(w, shown);
        // Right-aligned and centred texts are placed by their width, and the scroll offset is not
        // applied to them.
        if (align == ES_RIGHT) x = r.right - 2 - width;
        if (align == ES_CENTER) x = (r.left + r.right - width) / 2;
        RECT clip{r.left + 1, r.top, r.right - 1, r.bottom};
        ExtTextOutW(dc, x, y, ETO_CLIPPED, &clip, shown.c_str(), static_cast<UINT>(shown.size()), nullptr);
        // The selection is normally shown only with the focus; ES_NOHIDESEL keeps it visible
        // without.
        bool showSelection = s.focused || (GetWindowLongPtrW(w, GWL_STYLE) & ES_NOHIDESEL);
        if (showSelection && s.selMin() != s.selMax()) {
            int a = x + textWidthIn(w, shown.substr(0, static_cast<size_t>(s.selMin())));
            int b = x + textWidthIn(w, shown.substr(0, static_cast<size_t>(s.selMax())));
            // The selected part is drawn a second time over the plain text, in the highlight
            // colours and clipped to the text area.
            RECT sel{a, y, b, y + tm.tmHeight};
            IntersectRect(&sel, &sel, &clip);
            COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
            COLORREF oldBack = SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
            std::wstring part = shown.substr(static_cast<size_t>(s.selMin()), static_cast<size_t>(s.selMax() - s.selMin()));
            ExtTextOutW(dc, a, y, ETO_OPAQUE | ETO_CLIPPED, &sel, part.c_str(), static_cast<UINT>(part.size()), nullptr);
            SetTextColor(dc, oldText);
            SetBkColor(dc, oldBack);
        }
        // The caret is a steady bar one pixel wide, drawn as part of the picture, and only where
        // there is no selection.
        if (s.focused && s.selMin() == s.selMax()) {
            int cx = x + textWidthIn(w, shown.substr(0, static_cast<size_t>(s.caret)));
            RECT caret{cx, y, cx + 1, y + tm.tmHeight};
            IntersectRect(&caret, &caret, &clip);
            FillRect(dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
    }
    SetBkMode(dc, oldMode);
    SelectObject(dc, oldFont);
}

}  // namespace

LRESULT editProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT common;
    if (msg == WM_NCCREATE) {
        auto* s = makeControl<EditState>(w);
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
        // A window name can be a resource number in place of a pointer; such a value must not be
        // read as text.
        if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) s->text = cs->lpszName;
        if (cs && (cs->style & ES_PASSWORD)) s->passwordChar = L'*';
        // Both bits have to be set, hence the comparison with the whole mask.
        s->scrolls = cs && (static_cast<DWORD>(cs->style) & (ES_MULTILINE | WS_VSCROLL)) == (ES_MULTILINE | WS_VSCROLL);
        DefWindowProcW(w, msg, wParam, lParam);
        return TRUE;
    }
    auto* s = controlOf<EditState>(w);
    if (!s) return DefWindowProcW(w, msg, wParam, lParam);
    if (commonMessage(w, msg, wParam, lParam, &common)) {
        // A new font changes the widths and the number of visible lines, so the scroll position is
        // worked out again.
        if (msg == WM_SETFONT) keepCaretVisible(w, *s);
        return common;
    }
    switch (msg) {
        case WM_SETTEXT:
            s->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"";
            // The old positions may lie beyond the end of the new text, so caret and scrolling go
            // back to the start. The format runs belonged to the old text and are dropped with it.
            s->anchor = s->caret = 0;
            s->scrollX = 0;
            s->firstLine = 0;
            s->modified = false;
            s->formats.clear();
            updateEditScroll(w, *s);
            InvalidateRect(w, nullptr, TRUE);
            notifyChange(w, *s, true);
            return TRUE;
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<wchar_t*>(lParam);
            if (!buffer || wParam == 0) return 0;
            // The size in wParam includes the closing zero: a buffer of 5 receives 4 characters of
            // abcdef, and 4 is returned.
            size_t n = std::min(s->text.size(), static_cast<size_t>(wParam) - 1);
            wmemcpy(buffer, s->text.c_str(), n);
            buffer[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: return s->length();
        case WM_GETDLGCODE: {
            LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
            // A multi-line edit claims all keys, so that Enter reaches it in a dialog instead of
            // pressing the default button.
            if (multiLine(w)) code |= DLGC_WANTALLKEYS;
            return code;
        }
        case WM_SETFOCUS:
            s->focused = true;
            InvalidateRect(w, nullptr, TRUE);
            notifyParent(w, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            InvalidateRect(w, nullptr, TRUE);
            notifyParent(w, EN_KILLFOCUS);
            return 0;
        case WM_LBUTTONDOWN: {
            if (GetFocus() != w) SetFocus(w);
            LONG at = charFromPoint(w, *s, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            // With Shift the anchor stays and the selection grows or shrinks to the clicked place.
            if (wParam & MK_SHIFT)
                s->caret = at;
            else
                s->anchor = s->caret = at;
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        }
        case WM_LBUTTONDBLCLK:
            setSelection(w, *s, 0, -1);
            return 0;
        case WM_CHAR: {
            wchar_t c = static_cast<wchar_t>(wParam);
            if (c == 1) {  // Ctrl+A
                setSelection(w, *s, 0, -1);
                return 0;
            }
            if (c == 3) {  // Ctrl+C
                copySelection(w, *s);
                return 0;
            }
            // Comes after select all and copy, which remain available in a read-only edit.
            if (readOnly(w)) return 0;
            DWORD style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
            if (c == 8) {
                if (s->selMin() == s->selMax()) {
                    if (s->caret == 0) return 0;
                    // Backspace without a selection selects the character before the caret and
                    // then deletes it like any other selection. At the start of the text there is
                    // nothing to delete and nothing is reported.
                    s->anchor = s->caret - 1;
                }
                replaceSelection(w, *s, L"", false);
                notifyChange(w, *s, false);
                return 0;
            }
            std::wstring insert;
            if (c == L'\r') {
                // A single-line edit takes neither Enter nor Tab as text.
                if (!(style & ES_MULTILINE)) return 0;
                insert = s->rich ? L"\r" : L"\r\n";
            } else if (c == L'\t') {
                if (!(style & ES_MULTILINE)) return 0;
                insert = L"\t";
            } else if (c < 32 || c == 127) {
                return 0;
            } else {
                // Applies to typed characters only; pasted or replaced text does not pass through
                // here.
                if ((style & ES_NUMBER) && !(c >= L'0' && c <= L'9')) return 0;
                if (style & ES_UPPERCASE) c = static_cast<wchar_t>(std::towupper(c));
                if (style & ES_LOWERCASE) c = static_cast<wchar_t>(std::towlower(c));
                insert = std::wstring(1, c);
            }
            // No change is reported when the limit let nothing in; the parent has had EN_MAXTEXT
            // by then.
            if (replaceSelection(w, *s, insert, true)) notifyChange(w, *s, false);
            return 0;
        }
        case WM_KEYDOWN: {
            bool shift = GetKeyState(VK_SHIFT) < 0;
            LONG caret = s->caret;
            switch (wParam) {
                case VK_LEFT: caret = std::max<LONG>(0, caret - 1); break;
                case VK_RIGHT: caret = std::min<LONG>(s->length(), caret + 1); break;
                case VK_HOME: caret = multiLine(w) ? lineStarts(s->text)[static_cast<size_t>(lineOf(s->text, caret))] : 0; break;
                case VK_END:
                    if (multiLine(w)) {
                        int line = lineOf(s->text, caret);
                        caret = lineStarts(s->text)[static_cast<size_t>(line)] + lineLength(s->text, line);
                    } else {
                        caret = s->length();
                    }
                    break;
                case VK_UP:
                case VK_DOWN: {
                    if (!multiLine(w)) {
                        // In a single-line edit, up and down act like left and right.
                        caret = wParam == VK_UP ? std::max<LONG>(0, caret - 1) : std::min<LONG>(s->length(), caret + 1);
                        break;
                    }
                    auto starts = lineStarts(s->text);
                    int line = lineOf(s->text, caret);
                    // The column is counted in characters. Going from column 7 to a line of 3
                    // characters puts the caret at that line's end; the old column is not
                    // remembered for the next move.
                    LONG column = caret - starts[static_cast<size_t>(line)];
                    int next = line + (wParam == VK_UP ? -1 : 1);
                    // On the first or last line the caret stays, but the code after the switch
                    // still runs and drops the selection unless Shift is held.
                    if (next < 0 || static_cast<size_t>(next) >= starts.size()) break;
                    caret = starts[static_cast<size_t>(next)] + std::min(column, lineLength(s->text, next));
                    break;
                }
                case VK_DELETE:
                    if (readOnly(w)) return 0;
                    if (s->selMin() == s->selMax()) {
                        if (s->caret >= s->length()) return 0;
                        // As with backspace, the character after the caret becomes the selection
                        // that is deleted. At the end of the text nothing happens.
                        s->anchor = s->caret + 1;
                    }
                    replaceSelection(w, *s, L"", false);
                    notifyChange(w, *s, false);
                    return 0;
                default: return 0;
            }
            s->caret = caret;
            // Without Shift the anchor follows the caret, which ends any selection.
            if (!shift) s->anchor = caret;
            keepCaretVisible(w, *s);
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        }
        case EM_GETSEL: {
            if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(s->selMin());
            if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(s->selMax());
            // The return value has 16 bits for each end, so positions above 65535 are reported as
            // 65535; the two pointers receive the full values.
            return MAKELRESULT(std::min<LONG>(s->selMin(), 0xFFFF), std::min<LONG>(s->selMax(), 0xFFFF));
        }
        // Both values keep their sign, because -1 has a meaning of its own in setSelection.
        case EM_SETSEL: setSelection(w, *s, static_cast<LONG>(static_cast<intptr_t>(wParam)), static_cast<LONG>(lParam)); return 0;
        case EM_EXSETSEL: {
            auto* range = reinterpret_cast<CHARRANGE*>(lParam);
            if (range) setSelection(w, *s, range->cpMin, range->cpMax);
            return s->selMax();
        }
        case EM_EXGETSEL: {
            auto* range = reinterpret_cast<CHARRANGE*>(lParam);
            if (range) *range = CHARRANGE{s->selMin(), s->selMax()};
            return 0;
        }
        case EM_REPLACESEL:
            if (replaceSelection(w, *s, lParam ? reinterpret_cast<LPCWSTR>(lParam) : L"", true)) notifyChange(w, *s, false);
            return 0;
        case EM_LIMITTEXT:
            // Zero asks for the largest limit. A lower limit does not shorten text that is already
            // there.
            s->limit = wParam ? static_cast<LONG>(std::min<WPARAM>(wParam, 0x7FFFFFFE)) : 0x7FFFFFFE;
            return 0;
        case EM_EXLIMITTEXT:
            s->limit = lParam ? static_cast<LONG>(lParam) : 65536;
            return 0;
        case EM_GETLIMITTEXT: return s->limit;
        case EM_SETREADONLY: {
            DWORD style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
            // The style bit is the only record of this state; readOnly reads it afresh on each
            // use.
            style = wParam ? (style | ES_READONLY) : (style & ~ES_READONLY);
            SetWindowLongPtrW(w, GWL_STYLE, static_cast<LONG_PTR>(style));
            InvalidateRect(w, nullptr, TRUE);
            return TRUE;
        }
        case EM_SETPASSWORDCHAR:
            s->passwordChar = static_cast<wchar_t>(wParam);
            InvalidateRect(w, nullptr, TRUE);
            return 0;
        case EM_GETPASSWORDCHAR: return s->passwordChar;
        case EM_GETMODIFY: return s->modified ? TRUE : FALSE;
        case EM_SETMODIFY: s->modified = wParam != 0; return 0;
        case EM_CANUNDO:
        // No undo history is kept, so there is never anything to undo.
        case EM_UNDO: return FALSE;
        case EM_EMPTYUNDOBUFFER:
        case EM_SETMARGINS: return 0;
        case EM_GETRECT:
            if (lParam) GetClientRect(w, reinterpret_cast<RECT*>(lParam));
            return 0;
        case EM_GETLINECOUNT: return static_cast<LRESULT>(lineStarts(s->text).size());
        case EM_LINEINDEX: {
            auto starts = lineStarts(s->text);
            // -1 asks for the line the caret is in.
            int line = static_cast<intptr_t>(wParam) == -1 ? lineOf(s->text, s->caret) : static_cast<int>(wParam);
            if (line < 0 || static_cast<size_t>(line) >= starts.size()) return -1;
            return starts[static_cast<size_t>(line)];
        }
        case EM_LINELENGTH: {
            // The parameter is a character position and not a line number; the answer is the
            // length of the line containing it.
            LONG at = static_cast<intptr_t>(wParam) == -1 ? s->caret : static_cast<LONG>(wParam);
            if (at < 0 || at > s->length()) return 0;
            return lineLength(s->text, lineOf(s->text, at));
        }
        case EM_LINEFROMCHAR:
        case EM_EXLINEFROMCHAR: {
            LONG at = msg == EM_EXLINEFROMCHAR ? static_cast<LONG>(lParam) : static_cast<LONG>(static_cast<intptr_t>(wParam));
            // A negative position means the line where the selection starts, and one past the end
            // gives the last line.
            if (at < 0) at = s->selMin();
            return lineOf(s->text, std::min(at, s->length()));
        }
        case EM_GETLINE: {
            auto* buffer = reinterpret_cast<wchar_t*>(lParam);
            auto starts = lineStarts(s->text);
            int line = static_cast<int>(wParam);
            if (!buffer || line < 0 || static_cast<size_t>(line) >= starts.size()) return 0;
            // The caller puts the buffer's size into its first word. It has to be read before the
            // copy overwrites it. No closing zero is written, so the caller must go by the
            // returned length.
            WORD room = *reinterpret_cast<WORD*>(buffer);
            LONG len = std::min<LONG>(lineLength(s->text, line), room);
            wmemcpy(buffer, s->text.c_str() + starts[static_cast<size_t>(line)], static_cast<size_t>(len));
            return len;
        }
        case EM_SCROLLCARET:
            keepCaretVisible(w, *s);
            InvalidateRect(w, nullptr, TRUE);
            return TRUE;
        case EM_GETFIRSTVISIBLELINE: return multiLine(w) ? s->firstLine : 0;
        case EM_LINESCROLL:
            if (multiLine(w)) scrollToLine(w, *s, s->firstLine + static_cast<int>(lParam));
            return TRUE;
        case WM_VSCROLL: {
            if (!multiLine(w)) return 0;
            int page = visibleLines(w);
            switch (LOWORD(wParam)) {
                case SB_LINEUP: scrollToLine(w, *s, s->firstLine - 1); break;
                case SB_LINEDOWN: scrollToLine(w, *s, s->firstLine + 1); break;
                case SB_PAGEUP: scrollToLine(w, *s, s->firstLine - page); break;
                case SB_PAGEDOWN: scrollToLine(w, *s, s->firstLine + page); break;
                case SB_TOP: scrollToLine(w, *s, 0); break;
                // Any number beyond the last line would do, as scrollToLine clamps it; half the
                // maximum stays clear of overflow.
                case SB_BOTTOM: scrollToLine(w, *s, INT32_MAX / 2); break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION: scrollToLine(w, *s, HIWORD(wParam)); break;
                default: break;
            }
            return 0;
        }
        case WM_MOUSEWHEEL:
            if (!multiLine(w)) return DefWindowProcW(w, msg, wParam, lParam);
            // One notch of 120 scrolls three lines, and turning forward goes up: a delta of 240
            // moves up 6 lines. The division comes first, so less than a full notch scrolls
            // nothing.
            scrollToLine(w, *s, s->firstLine - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3);
            return 0;
        case EM_POSFROMCHAR: {
            LONG at = static_cast<LONG>(wParam);
            if (at < 0 || at > s->length()) return -1;
            std::wstring shown = shownText(*s);
            int x = 2 - s->scrollX + textWidthIn(w, shown.substr(0, static_cast<size_t>(at)));
            return MAKELRESULT(static_cast<WORD>(x), 1);
        }
        case EM_CHARFROMPOS: {
            LONG at = charFromPoint(w, *s, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            // Position in the low word, line in the high word, each reduced to 16 bits.
            return MAKELRESULT(static_cast<WORD>(at), static_cast<WORD>(lineOf(s->text, at)));
        }
        case EM_SETCHARFORMAT: {
            auto* cf = reinterpret_cast<const CHARFORMAT2W*>(lParam);
            if (!s->rich || !cf) return FALSE;
            LONG a = 0, b = s->length();
            if (wParam & SCF_SELECTION) {
                a = s->selMin();
                b = s->selMax();
            }
            if (!(wParam & (SCF_SELECTION | SCF_ALL))) {
                a = 0;
                b = 0;  // the default format: kept as an empty run first
            }
            // The format is appended and never merged, so it overrides earlier runs for the fields
            // it names, and the list grows with every call.
            s->formats.push_back(FormatRun{a, b, *cf});
            InvalidateRect(w, nullptr, TRUE);
            return TRUE;
        }
        case EM_GETCHARFORMAT: {
            auto* cf = reinterpret_cast<CHARFORMAT2W*>(lParam);
            if (!s->rich || !cf) return 0;
            LONG at = (wParam & SCF_SELECTION) ? s->selMin() : 0;
            CHARFORMAT2W out = formatAt(*s, at);
            // The caller's structure size is kept, because the copy below replaces the whole
            // structure.
            out.cbSize = cf->cbSize;
            *cf = out;
            return static_cast<LRESULT>(out.dwMask);
        }
        case EM_SETBKGNDCOLOR: {
            COLORREF old = s->background == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : s->background;
            // A nonzero wParam asks for the system colour, which is looked up now and stored as a
            // fixed value.
            s->background = wParam ? GetSysColor(COLOR_WINDOW) : static_cast<COLORREF>(lParam);
            InvalidateRect(w, nullptr, TRUE);
            return static_cast<LRESULT>(old);
        }
        case EM_SETEVENTMASK: {
            DWORD old = s->eventMask;
            s->eventMask = static_cast<DWORD>(lParam);
            return old;
        }
        case EM_GETTEXTRANGE: {
            auto* range = reinterpret_cast<TEXTRANGEW*>(lParam);
            if (!range || !range->lpstrText) return 0;
            LONG a = std::clamp<LONG>(range->chrg.cpMin, 0, s->length());
            // A negative end means the end of the text, and an end before the start gives an empty
            // range. The caller's buffer needs room for the range plus a closing zero.
            LONG b = range->chrg.cpMax < 0 ? s->length() : std::clamp<LONG>(range->chrg.cpMax, a, s->length());
            wmemcpy(range->lpstrText, s->text.c_str() + a, static_cast<size_t>(b - a));
            range->lpstrText[b - a] = 0;
            return b - a;
        }
        case WM_COPY: copySelection(w, *s); return 0;
        case WM_CUT:
        case WM_CLEAR:
            if (msg == WM_CUT) copySelection(w, *s);
            // In a read-only edit, cut still copies but removes nothing.
            if (!readOnly(w) && s->selMin() != s->selMax()) {
                replaceSelection(w, *s, L"", false);
                notifyChange(w, *s, false);
            }
            return 0;
        case WM_PASTE: {
            if (readOnly(w) || !OpenClipboard(w)) return 0;
            HANDLE data = GetClipboardData(CF_UNICODETEXT);
            // Copied into a string of its own while the clipboard is open, since the data belongs
            // to the clipboard and must not be used after it is closed.
            std::wstring text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : L"";
            if (data) GlobalUnlock(data);
            CloseClipboard();
            if (!multiLine(w)) {
                // A single-line edit takes only the first line of what is pasted. If that line is
                // empty, the selection is left alone.
                auto end = text.find_first_of(L"\r\n");
                if (end != std::wstring::npos) text.resize(end);
            }
            if (!text.empty() && replaceSelection(w, *s, text, true)) notifyChange(w, *s, false);
            return 0;
        }
        case WM_PAINT:
            return paintWith(w, [&](HDC dc) {
                paintEdit(w, dc, *s);
            });
        default: return DefWindowProcW(w, msg, wParam, lParam);
    }
}

// Handles creation only, by setting the rich flag and a limit of 32767; every message, creation
// included, then goes on to editProc, where the flag selects the rich behaviour.
LRESULT richEditProc(HWND w, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* s = makeControl<EditState>(w);
        s->rich = true;
        s->limit = 32767;
    }
    return editProc(w, msg, wParam, lParam);
}

}  // namespace plat::win32::detail
