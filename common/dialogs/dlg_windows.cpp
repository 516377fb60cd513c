// Creating, showing, sizing, moving and destroying dialog windows, and the
// relayout of a dialog's items when its window is resized.
#include <cwchar>

#include "common/dialogs/dialogs.h"
#include "common/utils/memory.h"
#include "common/utils/text_utils.h"
#include "geometry/numeric.h"

namespace {

// The window size for a client area of that size with the window's style.
SIZE windowSizeFor(DWORD style, uint32_t flags, int width, int height) {
    // The rectangle starts at 0,0, so the frame pushes left and top below zero and the size is the
    // difference of the edges. The menu bar is counted by the flag alone, so a dialog sized before
    // its menu is attached already has room for the bar.
    RECT r = {0, 0, width, height};
    AdjustWindowRect(&r, style, (flags & DlgFlagMenu) ? TRUE : FALSE);
    return {r.right - r.left, r.bottom - r.top};
}

DWORD styleOf(HWND window) { return DWORD(GetWindowLongPtrW(window, GWL_STYLE)); }

// A null window stands for the desktop, so a dialog without a parent or owner is placed relative
// to the screen.
RECT areaOf(HWND window) {
    RECT r = {};
    GetWindowRect(window ? window : GetDesktopWindow(), &r);
    return r;
}

// Creates the window of a dialog record; false when the system refuses it.
bool createDialogWindow(DialogRec* dialog, const wchar_t* title, double width, double height, int kind,
                        uint32_t flags, HWND parent, bool named) {
    // The named argument carries two rules: it lets DlgFlagPopup strip the caption in
    // DlgWindowStyle, and it keeps the top edge from lying above the screen.
    const DWORD style = DlgWindowStyle(kind, flags, named);
    const SIZE size = windowSizeFor(style, flags, DlgColsToPixels(width), DlgRowsToPixels(height));
    int x = 0, y = 0;
    DlgCentreRect(&x, &y, parent, size.cx, size.cy);
    // Centring a tall dialog on a lower parent gives a negative top: a parent from 0 to 600 and a
    // dialog 700 high give -50. Moving it to 0 keeps the title bar within reach of the mouse.
    if (named && y < 0) y = 0;
    dialog->kind = kind;
    dialog->flags = flags;
    // The messages that Windows sends during creation arrive before this assignment, so a handler
    // cannot yet match them to the record by its window handle.
    dialog->window = CreateWindowExW(0, L"ZanthDialog", title ? title : L"", style, x, y, size.cx, size.cy, parent,
                                     nullptr, DlgInstance, nullptr);
    return dialog->window != nullptr;
}

// The control must exist, which the callers test first; label and unit windows are optional and
// follow the control.
void showItemWindows(DlgItem* item, int show) {
    ShowWindow(item->control, show);
    if (item->labelWnd) ShowWindow(item->labelWnd, show);
    if (item->unitWnd) ShowWindow(item->unitWnd, show);
}

}  // namespace

// A popup, where allowed, wins over the other flags and gets a bare frame with no caption.
// Otherwise the styles add up: a sizable modal dialog, for instance, has a caption, a system menu,
// the popup and modal frame bits and a thick frame.
DWORD DlgWindowStyle(int kind, uint32_t flags, bool popupAllowed) {
    if (popupAllowed && (flags & DlgFlagPopup)) return WS_POPUP;
    DWORD style = (flags & DlgFlagNoSysMenu) ? WS_CAPTION : (WS_CAPTION | WS_SYSMENU);
    if (kind == DlgKindModal) style |= WS_POPUP | DS_MODALFRAME;
    if (flags & DlgFlagSizable) style |= WS_THICKFRAME;
    // Windows shows these two boxes only beside a system menu, so they have no effect together
    // with DlgFlagNoSysMenu.
    if (flags & DlgFlagMinMax) style |= WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    return style;
}

DialogRec* DlgCreate(const wchar_t* title, double width, double height, int kind, uint32_t flags, HWND parent) {
    return DlgCreateNamed(title, width, height, kind, flags, parent, nullptr);
}

// The record comes from the dialog table, and null is returned both when no slot is free and when
// the window is refused. The window is created hidden; DlgShow brings it up after the items have
// been added.
DialogRec* DlgCreateNamed(const wchar_t* title, double width, double height, int kind, uint32_t flags, HWND parent,
                          const wchar_t* name) {
    DialogRec* dialog = DlgAllocSlot();
    if (!dialog) return nullptr;
    if (name) StrCopyN(dialog->name, 79, name);
    if (!createDialogWindow(dialog, title, width, height, kind, flags, parent, true)) return nullptr;
    // This first client size is the one that DlgClientSizeChanged compares with until
    // DlgRememberClientSize replaces it.
    RECT client = {};
    GetClientRect(dialog->window, &client);
    dialog->clientWidth = client.right;
    dialog->clientHeight = client.bottom;
    return dialog;
}

// Works on a record supplied by the caller instead of a table slot. The record is cleared first,
// so it must not hold a live window. DlgFlagPopup has no effect on this path, and the top edge may
// be negative.
int DlgCreateWindow(DialogRec* dialog, const wchar_t* title, double width, double height, int kind, uint32_t flags,
                    HWND parent) {
    if (!dialog) return 0;
    DialogRecClear(dialog);
    return createDialogWindow(dialog, title, width, height, kind, flags, parent, false) ? 1 : 0;
}

// The kind argument is ignored and the record becomes modeless. The window is created with
// WS_VISIBLE, so it appears at once, without DlgShow.
DialogRec* DlgCreateTopWindow(const wchar_t* title, double width, double height, int, uint32_t flags) {
    DialogRec* dialog = DlgAllocSlot();
    if (!dialog) return nullptr;
    const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_DLGMODALFRAME;
    RECT r = {0, 0, DlgColsToPixels(width), DlgRowsToPixels(height)};
    AdjustWindowRectEx(&r, style, FALSE, exStyle);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // With these values Windows chooses the place itself, which it does only for overlapped
    // windows such as this one.
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (flags & DlgFlagCentred) DlgCentreRect(&x, &y, nullptr, w, h);
    dialog->kind = DlgKindModeless;
    dialog->flags = flags;
    dialog->window = CreateWindowExW(exStyle, L"ZanthClassify", title ? title : L"", style | WS_VISIBLE, x, y, w, h,
                                     nullptr, nullptr, DlgInstance, nullptr);
    return dialog->window ? dialog : nullptr;
}

// Makes a dialog that fills the host's client area as it is now; a later change of the host's size
// is not followed here. WS_EX_CONTROLPARENT lets Tab navigation reach the controls inside it.
DialogRec* DlgCreateChild(HWND host) {
    if (!host) return nullptr;
    DialogRec* dialog = DlgAllocSlot();
    if (!dialog) return nullptr;
    RECT client = {};
    GetClientRect(host, &client);
    dialog->kind = DlgKindChild;
    dialog->window = CreateWindowExW(WS_EX_CONTROLPARENT, L"ZanthChildDlg", L"ZanthChildDlg",
                                     WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, client.right, client.bottom,
                                     host, nullptr, DlgInstance, nullptr);
    return dialog->window ? dialog : nullptr;
}

// Brings up a dialog that is not modal. WM_INITDIALOG goes first, so its handler runs while the
// window and items are still hidden; the change hook runs after they are shown.
int DlgShow(DialogRec* dialog) {
    if (!dialog || !dialog->window || dialog->kind == DlgKindModal) return 0;
    SendMessageW(dialog->window, WM_INITDIALOG, 0, 0);
    DlgMenuAttach(dialog);
    if (dialog->tooltip) SendMessageW(dialog->tooltip, TTM_ACTIVATE, TRUE, 0);
    DlgShowWindowFrom(dialog, 0);
    DlgScrollTextBoxesToEnd(dialog);
    // No item caused this call, so a change hook has to accept a null item.
    if (dialog->onChange) dialog->onChange(dialog, nullptr);
    DlgApplyPending(1);
    return 1;
}

// Shows the window and its items from firstItem on; zero and negative values mean the first item.
// Items whose visible field is not 1 are left as they are.
void DlgShowWindowFrom(DialogRec* dialog, int firstItem) {
    if (!dialog || !dialog->window) return;
    HWND owner = GetWindow(dialog->window, GW_OWNER);
    ShowWindow(dialog->window, SW_SHOWNORMAL);
    UpdateWindow(dialog->window);
    dialog->shown = 1;
    for (int i = firstItem < 1 ? 0 : firstItem; i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (item->visible == 1 && item->control) showItemWindows(item, SW_SHOW);
    }
    // The owner was noted before ShowWindow and is put back if it differs now. For a top-level
    // window GWLP_HWNDPARENT sets the owner, not a parent.
    if (GetWindow(dialog->window, GW_OWNER) != owner)
        SetWindowLongPtrW(dialog->window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    if (dialog->menu) DrawMenuBar(dialog->window);
    BringWindowToTop(dialog->window);
}

// Leaves each item's visible field at 1, so DlgShowWindowFrom with the same index brings the same
// items back. With 8 items and firstItem 3, items 3 to 7 are hidden.
void DlgHideItemsFrom(DialogRec* dialog, int firstItem) {
    for (int i = firstItem < 1 ? 0 : firstItem; dialog && i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (item->visible == 1 && item->control) showItemWindows(item, SW_HIDE);
    }
}

// Window, items and values stay in place. Showing the dialog again through DlgShow sends
// WM_INITDIALOG once more.
void DlgHide(DialogRec* dialog) {
    if (!dialog || !dialog->window || dialog->kind == DlgKindModal) return;
    dialog->shown = 0;
    ShowWindow(dialog->window, SW_HIDE);
}

// Repaints in two passes, separators first and the other items second, so that an item overlapping
// a separator is painted after it. UpdateWindow paints at once; with InvalidateRect alone the
// order would be left to Windows.
int DlgRedraw(DialogRec* dialog) {
    if (!dialog || !dialog->window) return 0;
    InvalidateRect(dialog->window, nullptr, TRUE);
    UpdateWindow(dialog->window);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < dialog->itemCount; ++i) {
            DlgItem* item = DlgItemAt(dialog, i);
            // For a separator the left side is true, which matches pass 0 and is skipped in pass
            // 1; for other items it is the reverse.
            if (!item->control || (item->itemType == DlgItemSeparator) != (pass == 0)) continue;
            if (pass == 1 && !item->visible) continue;
            InvalidateRect(item->control, nullptr, TRUE);
            UpdateWindow(item->control);
            if (item->labelWnd) {
                InvalidateRect(item->labelWnd, nullptr, TRUE);
                UpdateWindow(item->labelWnd);
            }
        }
    }
    return 1;
}

// CloseWindow merely minimizes the window; the release happens in DlgDestroy. The caller's pointer
// is set to null, and the close hook is not called from here.
int DlgClose(DialogRec** dialog) {
    if (!dialog || !*dialog || !(*dialog)->window) return 0;
    CloseWindow((*dialog)->window);
    DlgDestroy(*dialog);
    *dialog = nullptr;
    return 1;
}

// Releases what the record holds but not the record itself, whose address is returned. Items and
// menu entries go first, while the dialog window still exists.
DialogRec* DlgDestroy(DialogRec* dialog) {
    if (!dialog) return dialog;
    DlgDeleteItems(dialog);
    DlgFreeMenuEntries(dialog);
    // Each handle is cleared before it is released: destroying the window sends
    // WM_DESTROY, whose handling comes back here and must find nothing left.
    if (HMENU menu = dialog->menu) {
        dialog->menu = nullptr;
        DestroyMenu(menu);
    }
    if (HWND tooltip = dialog->tooltip) {
        dialog->tooltip = nullptr;
        DestroyWindow(tooltip);
    }
    if (HWND window = dialog->window) {
        dialog->window = nullptr;
        DestroyWindow(window);
    }
    dialog->shown = 0;
    return dialog;
}

// Searches from the last slot down and closes one dialog at most, so of two with the same name the
// one in the higher slot goes. Names are compared without regard to case; slots without a window
// and modal dialogs are passed over.
int DlgCloseByName(const wchar_t* name) {
    if (!name) return 0;
    for (int i = DlgTableCount() - 1; i >= 0; --i) {
        DialogRec* d = DlgTableSlot(i);
        if (!d->window || d->kind == DlgKindModal || StrCmpNoCase(d->name, name) != 0) continue;
        if (DlgDialogHook hook = d->onClose) {
            // Cleared before the call, so a hook that itself leads to another close is not entered
            // a second time.
            d->onClose = nullptr;
            hook(d);
        }
        DlgDestroy(d);
        return 1;
    }
    return 0;
}

// A callback result of zero keeps the dialog open; another value is stored as the result and
// closes it. DlgClose clears only the local pointer here, so the caller's own pointer still refers
// to the record, now without a window.
int DlgRunCallbackAndClose(DlgAction callback, DialogRec* dialog) {
    if (!callback) return 1;
    if (const int64_t value = callback(dialog)) {
        dialog->result = int32_t(value);
        DlgClose(&dialog);
    }
    return 1;
}

// ---- sizes and positions ----------------------------------------------------------

int DlgResizeCells(DialogRec* dialog, double width, double height) {
    return DlgResizeClient(dialog, DlgColsToPixels(width), DlgRowsToPixels(height));
}

int DlgResizeClient(DialogRec* dialog, int width, int height) {
    if (!dialog) return 0;
    if (!dialog->window) return 0;
    // The style is read from the live window because DlgSetSizable may have changed it since
    // creation. Negative sizes count as 0.
    const SIZE size = windowSizeFor(styleOf(dialog->window), dialog->flags, width < 0 ? 0 : width,
                                    height < 0 ? 0 : height);
    // SWP_NOCOPYBITS drops the old client picture, so the whole area is painted anew instead of
    // being partly carried over.
    SetWindowPos(dialog->window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOCOPYBITS);
    UpdateWindow(dialog->window);
    return 1;
}

// Takes a client size in cells but stores the outer window size, frame and menu included. The
// window's present size is not changed.
void DlgSetMinSize(DialogRec* dialog, double width, double height) {
    if (!dialog || !dialog->window) return;
    const SIZE size =
        windowSizeFor(styleOf(dialog->window), dialog->flags, DlgColsToPixels(width), DlgRowsToPixels(height));
    dialog->minTrackWidth = size.cx;
    dialog->minTrackHeight = size.cy;
}

int DlgGetClientCells(double* width, double* height, DialogRec* dialog) {
    if (!dialog || !dialog->window) return 0;
    RECT r = {};
    GetClientRect(dialog->window, &r);
    if (width) *width = DlgPixelsToCols(r.right);
    if (height) *height = DlgPixelsToRows(r.bottom);
    return 1;
}

void DlgMoveTo(DialogRec* dialog, int x, int y) {
    if (!dialog || !dialog->window) return;
    RECT r = areaOf(dialog->window);
    MoveWindow(dialog->window, x, y, r.right - r.left, r.bottom - r.top, TRUE);
}

// Places the dialog at x, y counted from the client corner of the other window, not from its
// frame.
void DlgMoveRelative(DialogRec* dialog, DialogRec* other, int x, int y) {
    if (!dialog || !dialog->window || !other || !other->window) return;
    const RECT otherRect = areaOf(other->window);
    RECT frame = {0, 0, 0, 0};
    // An empty client rectangle grows to the frame alone, with negative left and top. With
    // frame.left at -8, a window at 100 and x of 10 give 100 + 8 + 10 = 118.
    AdjustWindowRect(&frame, styleOf(other->window), (other->flags & DlgFlagMenu) ? TRUE : FALSE);
    DlgMoveTo(dialog, otherRect.left - frame.left + x, otherRect.top - frame.top + y);
}

// Leaves a position alone while enough of the dialog can be seen, and otherwise centres it in the
// area and returns 1. Both pointers must be valid; DlgFitPosition checks them.
int DlgFitPositionInRect(int* x, int* y, int width, int height, const RECT& area) {
    const int areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
    if (areaWidth <= 1 || areaHeight <= 1) return 0;
    // Moves when the top lies above the area, less than a quarter of the width shows at either
    // side, or less than a third of the height shows at the bottom. In an area 1920 wide, a dialog
    // 400 wide at x = 1850 shows 70 pixels, under the limit of 100, and goes to 760.
    const bool move = *y < area.top || area.right - *x < width / 4 || area.bottom - *y < height / 3 ||
                      *x + width - area.left < width / 4;
    if (!move) return 0;
    int nx = area.left + (areaWidth - width) / 2;
    int ny = area.top + (areaHeight - height) / 2;
    // A dialog larger than the area would be centred past its edges; pinning it to the left and
    // top keeps the start of the title bar in view.
    if (nx < area.left) nx = area.left;
    if (ny < area.top) ny = area.top;
    *x = nx;
    *y = ny;
    return 1;
}

int DlgFitPosition(int* x, int* y, int width, int height, HWND area) {
    if (!x || !y) return 0;
    return DlgFitPositionInRect(x, y, width, height, areaOf(area));
}

int DlgCentreRect(int* x, int* y, HWND window, int width, int height) {
    const RECT r = areaOf(window);
    // Halves rounded down, also for negative differences.
    auto half = [](int d) { return d >= 0 ? d / 2 : -((-d + 1) / 2); };
    // A size larger than the window starts outside it: for a window 300 wide at 100 and a width of
    // 401, half of -101 is -51 and the result is 49.
    const int cx = r.left + half((r.right - r.left) - width);
    const int cy = r.top + half((r.bottom - r.top) - height);
    if (x) *x = cx;
    if (y) *y = cy;
    return cx;
}

void DlgCentreOnOwner(HWND window) {
    if (!window) return;
    const RECT r = areaOf(window);
    int x = 0, y = 0;
    // A window without an owner yields null here and is centred on the desktop.
    DlgCentreRect(&x, &y, GetWindow(window, GW_OWNER), r.right - r.left, r.bottom - r.top);
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

int DlgCentreAndRaise(DialogRec* dialog) {
    if (!dialog || !dialog->window) return 0;
    DlgCentreOnOwner(dialog->window);
    BringWindowToTop(dialog->window);
    return 1;
}

int DlgBringToTop(DialogRec* dialog) {
    if (!dialog || !dialog->window) return 0;
    BringWindowToTop(dialog->window);
    return 1;
}

int DlgSetSizable(DialogRec* dialog, int on) {
    if (!dialog || !dialog->window) return 0;
    const DWORD style = styleOf(dialog->window);
    // Returns 0 when the window already has the wanted border, so 1 means that something changed.
    if (bool(style & WS_THICKFRAME) == bool(on)) return 0;
    if (on)
        dialog->flags |= DlgFlagSizable | DlgFlagSizableMark;
    else
        dialog->flags &= ~(DlgFlagSizable | DlgFlagSizableMark);
    SetWindowLongPtrW(dialog->window, GWL_STYLE, LONG_PTR(on ? style | WS_THICKFRAME : style & ~WS_THICKFRAME));
    return 1;
}

// Shrinks a window rectangle by its caption, thin borders and menu bar, on Windows 10 only. With a
// caption of 23, a border of 1 and a menu of 20 pixels, the top moves down by 44.
void DlgAdjustForFrame(RECT* rect, DialogRec* dialog) {
    if (!rect || !dialog || !DlgIsWindows10) return;
    const int border = GetSystemMetrics(SM_CYBORDER), borderX = GetSystemMetrics(SM_CXBORDER);
    rect->top += GetSystemMetrics(SM_CYCAPTION) + border + ((dialog->flags & DlgFlagMenu) ? GetSystemMetrics(SM_CYMENU) : 0);
    rect->left += borderX;
    rect->bottom -= border;
    rect->right -= borderX;
}

void DlgSetTitle(DialogRec* dialog, const wchar_t* text) {
    if (dialog && dialog->window) SetWindowTextW(dialog->window, text ? text : L"");
}

void DlgGetTitle(wchar_t* buffer, int size, DialogRec* dialog) {
    if (!buffer || size <= 0) return;
    // Emptied first, so a dialog without a window gives an empty title instead of leaving the
    // buffer unset.
    buffer[0] = 0;
    if (dialog && dialog->window) GetWindowTextW(dialog->window, buffer, size);
}

void DlgSetFocusWindow(HWND window) {
    if (window) SetFocus(window);
}

// Keeps one hook, the latest set; null removes it. DlgCloseByName takes it out of the record
// before calling it, so it runs once there.
void DlgSetCloseHook(DialogRec* d, DlgDialogHook hook) {
    if (d) d->onClose = hook;
}
void DlgSetMovedHook(DialogRec* d, DlgDialogHook hook) {
    if (d) d->onMoved = hook;
}
void DlgSetChangeHook(DialogRec* d, DlgChangeHook hook) {
    if (d) d->onChange = hook;
}
// Without this callback DlgRelayout returns at once, and the hook for after the layout does not
// run either.
void DlgSetLayoutCallback(DialogRec* d, DlgLayoutCallback callback) {
    if (d) d->onLayout = callback;
}
void DlgSetAfterLayoutHook(DialogRec* d, DlgDialogHook hook) {
    if (d) d->onAfterLayout = hook;
}
void DlgSetMenuPopupHook(DialogRec* d, DlgMenuPopupHook hook) {
    if (d) d->onMenuPopup = hook;
}
void DlgSetMessageObserver(DialogRec* d, DlgMessageObserver observer) {
    if (d) d->onMessage = observer;
}
void DlgSetMessageFilter(DialogRec* d, DlgMessageFilter filter) {
    if (d) d->messageFilter = filter;
}

// ---- layout ------------------------------------------------------------------------

void DlgDefaultItemSize(int* x, int* y, int* width, int* height, DialogRec* dialog, uint32_t type,
                        uint32_t flags) {
    // The client area stays zero without a dialog window, so sizes that reach to the edge need
    // one. The position is read but not changed.
    RECT client = {};
    if (dialog && dialog->window) GetClientRect(dialog->window, &client);
    const int editHeight = DlgTextHeight + 4;
    // These types get a fixed height whatever the caller passed in; the two switches below only
    // fill in sizes under 1.
    switch (type) {
    case DlgItemString:
    case DlgItemInt:
    case DlgItemUInt:
    case DlgItemInt64:
    case DlgItemDouble:
    case DlgItemTrackbar:
        *height = editHeight;
        break;
    case DlgItemCombo:
        // The height of the opened list: DlgListRows rows of entries.
        *height = RoundInt(DlgListRows * double(DlgRowHeight));
        break;
    case DlgItemCheck:
        *height = (flags & 1) ? DlgRowsToPixels(1.2) : DlgTextHeight;
        break;
    default:
        break;
    }
    // A missing width reaches from x to the right edge: at x = 20 in a client area 500 wide it
    // becomes 480. A rect instead becomes 2 pixels wide, an upright line.
    if (*width < 1) {
        switch (type) {
        case DlgItemFrame:
        case DlgItemSeparator:
        case DlgItemCustom:
        case DlgItemTextBox:
            *width = client.right - *x;
            break;
        case DlgItemRect:
            *width = 2;
            break;
        default:
            break;
        }
    }
    if (*height < 1) {
        switch (type) {
        case DlgItemFrame:
            *height = 2;
            break;
        case DlgItemRect:
        case DlgItemSeparator:
        case DlgItemCustom:
            *height = client.bottom - *y;
            break;
        case DlgItemButton:
            *height = DlgRowsToPixels(1.2);
            break;
        case DlgItemText:
            *height = RoundInt(1.2 * DlgTextHeight);
            break;
        case DlgItemColor:
            *height = editHeight;
            break;
        default:
            break;
        }
    }
}

// Compares with the size last stored in the record and does not update it; DlgRememberClientSize
// does that.
int DlgClientSizeChanged(DialogRec* dialog) {
    if (!dialog || !dialog->window) return 0;
    RECT r = {};
    GetClientRect(dialog->window, &r);
    return r.right != dialog->clientWidth || r.bottom != dialog->clientHeight ? 1 : 0;
}

void DlgRememberClientSize(DialogRec* dialog) {
    if (!dialog || !dialog->window) return;
    RECT r = {};
    GetClientRect(dialog->window, &r);
    dialog->clientWidth = r.right;
    dialog->clientHeight = r.bottom;
}

// Lets the layout callback fill a table of placements in cells and then moves each listed item
// with its label and unit. Items that the callback leaves out keep their place.
void DlgRelayout(DialogRec* dialog) {
    if (!dialog || !dialog->window || dialog->itemCount == 0 || !dialog->onLayout) return;
    // One entry per item, zeroed, so an entry that the callback counts but does not fill has a
    // null item and is skipped below.
    auto* placements =
        static_cast<DlgPlacement*>(MemAllocZero(int64_t(dialog->itemCount) * int64_t(sizeof(DlgPlacement)), "DlgSzt"));
    if (!placements) return;
    RECT client = {};
    GetClientRect(dialog->window, &client);
    int n = dialog->onLayout(placements, dialog->itemCount, dialog, DlgPixelsToCols(client.right),
                             DlgPixelsToRows(client.bottom));
    // Keeps the loop inside the table if the callback reports more entries than there are; a
    // negative count moves nothing.
    if (n > dialog->itemCount) n = dialog->itemCount;
    for (int i = 0; i < n; ++i) {
        DlgItem* item = placements[i].item;
        if (!item || !item->control) continue;
        int x = DlgColsToPixels(placements[i].x), y = DlgRowsToPixels(placements[i].y);
        int w = DlgColsToPixels(placements[i].width), h = DlgRowsToPixels(placements[i].height);
        // Applied after the conversion to pixels, so a callback can leave a width or height at 0
        // to get the type's default.
        DlgDefaultItemSize(&x, &y, &w, &h, dialog, item->itemType, item->itemFlags);
        // Moved without repainting and then invalidated whole, so the control is painted at its
        // new size instead of keeping parts of the old picture.
        MoveWindow(item->control, x, y, w, h, FALSE);
        InvalidateRect(item->control, nullptr, TRUE);
        RECT lr = {};
        if (item->labelWnd) {
            GetWindowRect(item->labelWnd, &lr);
            const int lw = lr.right - lr.left;
            // The label keeps its size and ends 4 pixels before the control: with x = 100 and a
            // label 60 wide it starts at 36 and ends at 96.
            MoveWindow(item->labelWnd, x - lw - 4, y + DlgRowMargin, lw, lr.bottom - lr.top, TRUE);
        }
        if (item->unitWnd) {
            GetWindowRect(item->unitWnd, &lr);
            MoveWindow(item->unitWnd, x + w + DlgColsToPixels(1), y + DlgRowMargin, lr.right - lr.left,
                       lr.bottom - lr.top, TRUE);
        }
    }
    MemFree(placements);
    if (dialog->onAfterLayout) dialog->onAfterLayout(dialog);
}
