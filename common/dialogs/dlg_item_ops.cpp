// Operations on the items of a dialog: look-ups, enabling, showing, moving and
// labelling them, the canonical texts of bound values, list boxes, trackbars and the
// remaining combo-box operations.
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "common/dialogs/dialogs.h"
#include "common/utils/memory.h"
#include "common/utils/text_utils.h"
#include "geometry/numeric.h"

namespace {

// Finds items in a dialog's table and changes both the windows behind an item and the record that
// describes it. Functions taking a bound variable, an action or a paint handler first look the
// item up through findItem, then hand it to the function that takes an item, so a failed look-up
// arrives there as null. Position and size are kept twice, in pixels and in cells, and moving or
// resizing rewrites both. Value functions convert between text and the bound variable according to
// the item type. A combo entry packs its value and a selectable bit into one 64-bit datum.
constexpr uint64_t kComboSelectable = uint64_t(1) << 32;

// The window of a record whose first field is a window (an item, a dialog record).
HWND firstWindow(const void* record) { return record ? *static_cast<const HWND*>(record) : nullptr; }

// An item can stand in the table without a window, so functions that send messages test this first
// and return 0 instead of addressing a null window.
bool live(const DlgItem* item) { return item && item->control; }

// Walks the table in index order and returns the first match, so with duplicates the item added
// earlier wins. With needWindow set, a dialog whose window is not open yields null; the items' own
// windows are not tested here, which is why callers still check live().
template <typename Match>
DlgItem* findItem(DialogRec* dialog, bool needWindow, Match match) {
    if (!dialog || (needWindow && !dialog->window)) return nullptr;
    for (int i = 0; i < dialog->itemCount; ++i) {
        DlgItem* item = DlgItemAt(dialog, i);
        if (match(item)) return item;
    }
    return nullptr;
}

// A decimal integer: blanks skipped, one sign, digits up to the first other
// character; 0 without digits; saturated to the 64-bit range.
int64_t parseInt64(const wchar_t* text) {
    errno = 0;
    // wcstoll itself gives the blank skipping, the 0 for text without digits and the saturation:
    // "12abc" reads as 12, "abc" as 0.
    const long long v = std::wcstoll(text, nullptr, 10);
    return v;
}

// Fits a label or unit window to its text and places it beside the item. The text must not be
// null; both callers pass an empty string instead. A left label ends 4 pixels before the item:
// with the item at pixel 100 and a text 60 wide, x is 100 - 4 - 60 = 36. A unit text starts one
// column after the item's right edge.
void placeLabel(DlgItem* item, HWND label, const wchar_t* text, bool left) {
    const int width = DlgTextWidth(item->owner ? item->owner->window : nullptr, text, 0);
    const int x = left ? DlgColsToPixels(item->xCells) - 4 - width
                       : DlgColsToPixels(item->xCells + item->widthCells + 1);
    SetWindowTextW(label, text);
    SetWindowPos(label, nullptr, x, DlgRowsToPixels(item->yRows) + DlgRowMargin, width,
                 RoundInt(1.2 * DlgTextHeight), SWP_NOZORDER | SWP_NOACTIVATE);
    // The width can change along with the text, so the whole window is redrawn with its background
    // erased.
    InvalidateRect(label, nullptr, TRUE);
}

}  // namespace

// ---- value texts --------------------------------------------------------------------------

int DlgFormatDouble(wchar_t* text, DlgItem* item) {
    // The caller's buffer must hold 400 characters. It is emptied before the item is checked, so a
    // 0 result for a missing item or variable leaves an empty string and not old text.
    if (!text) return 0;
    text[0] = 0;
    if (!item || !item->boundVar) return 0;
    // The format itself is built first: "%.<d>f", "%+.<d>f" (flag 1 wins) or "%.<d>e".
    wchar_t format[40];
    // The clamp to 0..40 keeps the built format short: the longest form is "%+.40f", well within
    // its 40 characters.
    const int decimals = item->decimals < 0 ? 0 : item->decimals > 40 ? 40 : item->decimals;
    if (item->itemFlags & 1)
        StrFormat(format, 40, L"%c+.%df", L'%', decimals);
    else if (item->itemFlags & 2)
        StrFormat(format, 40, L"%c.%de", L'%', decimals);
    else
        StrFormat(format, 40, L"%c.%df", L'%', decimals);
    // The format is built at run time but takes exactly one double, so the bound variable must
    // really be a double; the item type is not checked here.
    return StrFormat(text, 400, format, *static_cast<const double*>(item->boundVar)) >= 0 ? 1 : 0;
}

// Writes the bound variable as text, reading it with the width that the item type implies. The
// buffer needs 400 characters, and types without a text form leave it empty and return 0.
int DlgValueText(wchar_t* text, DlgItem* item) {
    if (!text) return 0;
    text[0] = 0;
    if (!item || !item->boundVar) return 0;
    const void* var = item->boundVar;
    switch (item->itemType) {
    case DlgItemInt:
        return StrFormat(text, 400, L"%d", *static_cast<const int32_t*>(var)) >= 0;
    case DlgItemUInt:
        return StrFormat(text, 400, L"%u", *static_cast<const uint32_t*>(var)) >= 0;
    case DlgItemInt64:
        return StrFormat(text, 400, L"%lld", static_cast<long long>(*static_cast<const int64_t*>(var))) >= 0;
    case DlgItemDouble:
        return DlgFormatDouble(text, item);
    case DlgItemString:
        StrCopyN(text, 399, static_cast<const wchar_t*>(var));
        return 1;
    default:
        return 0;
    }
}

// The counterpart of DlgValueText: reads text into the bound variable. With checkLimits set, a
// numeric value outside the item's limits returns 0 and leaves the variable as it was. Text
// without digits counts as 0 and is tested against the limits like any other number.
int DlgParseValue(DlgItem* item, const wchar_t* text, int checkLimits) {
    if (!item || !item->boundVar || !text) return 0;
    void* var = item->boundVar;
    switch (item->itemType) {
    case DlgItemInt: {
        int64_t v = parseInt64(text);
        // Clamped before narrowing, because a plain cast would wrap: "3000000000" becomes
        // 2147483647 and is then tested against the limits.
        v = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v;
        if (checkLimits && !DlgInRangeInt(item, int32_t(v))) return 0;
        *static_cast<int32_t*>(var) = int32_t(v);
        return 1;
    }
    case DlgItemUInt: {
        // The low 32 bits are what is tested and stored, so "-1" reads as 4294967295.
        const uint32_t v = uint32_t(uint64_t(parseInt64(text)));
        if (checkLimits && !DlgInRangeUInt(item, v)) return 0;
        *static_cast<uint32_t*>(var) = v;
        return 1;
    }
    case DlgItemInt64: {
        const int64_t v = parseInt64(text);
        if (checkLimits && !DlgInRangeInt64(item, v)) return 0;
        *static_cast<int64_t*>(var) = v;
        return 1;
    }
    case DlgItemDouble: {
        const double v = std::wcstod(text, nullptr);
        if (checkLimits && !DlgInRangeDouble(item, v)) return 0;
        *static_cast<double*>(var) = v;
        return 1;
    }
    case DlgItemString:
        // Text has no limits to check; maxLength bounds the copy into the variable's own buffer.
        StrCopyN(static_cast<wchar_t*>(var), item->maxLength, text);
        return 1;
    default:
        return 0;
    }
}

namespace {
// The four typed functions below differ only in the type they demand. An item of another type
// gives 0 and is not refreshed.
int showValue(DlgItem* item, uint32_t type) {
    if (!live(item) || item->itemType != type) return 0;
    return DlgRefreshItem(item);
}
}  // namespace

int DlgShowInt(DlgItem* item) { return showValue(item, DlgItemInt); }
int DlgShowUInt(DlgItem* item) { return showValue(item, DlgItemUInt); }
int DlgShowInt64(DlgItem* item) { return showValue(item, DlgItemInt64); }
int DlgShowDouble(DlgItem* item) { return showValue(item, DlgItemDouble); }

// ---- look-ups -----------------------------------------------------------------------------

DlgItem* DlgFindVar(DialogRec* dialog, const void* variable, const uint32_t* type) {
    // Null is refused up front because items without a variable hold null there, and the first of
    // them would otherwise match. A null type pointer accepts an item of whatever type.
    if (!variable) return nullptr;
    return findItem(dialog, true, [&](DlgItem* i) { return i->boundVar == variable && (!type || i->itemType == *type); });
}

// As with variables, a null action would match the first item that has none, so it is refused.
DlgItem* DlgFindAction(DialogRec* dialog, DlgAction action, const uint32_t* type) {
    if (!action) return nullptr;
    return findItem(dialog, true, [&](DlgItem* i) { return i->action == action && (!type || i->itemType == *type); });
}

DlgItem* DlgFindPaint(DialogRec* dialog, DlgItemHandler handler) {
    if (!handler) return nullptr;
    return findItem(dialog, true, [&](DlgItem* i) { return i->paintHandler == handler; });
}

DlgItem* DlgFindNth(DialogRec* dialog, uint32_t type, int n) {
    int seen = 0;
    // The type test stands before seen++, so just the items of that type are counted. n starts at
    // 0: for types A, B, A the call with type A and n = 1 returns the third item. A negative n
    // finds nothing.
    return findItem(dialog, true, [&](DlgItem* i) { return i->itemType == type && seen++ == n; });
}

DlgItem* DlgFindText(DialogRec* dialog, const wchar_t* text) {
    if (!text) return nullptr;
    // Text and bitmap look-ups pass false for needWindow, so they also work on a dialog whose
    // window does not exist yet. The comparison is exact, including case.
    return findItem(dialog, false,
                    [&](DlgItem* i) { return i->itemType == DlgItemText && std::wcscmp(i->textBuf, text) == 0; });
}

DlgItem* DlgFindBitmap(DialogRec* dialog, const wchar_t* name) {
    if (!name) return nullptr;
    return findItem(dialog, false,
                    [&](DlgItem* i) { return i->itemType == DlgItemBitmap && std::wcscmp(i->textBuf, name) == 0; });
}

// ---- per item -------------------------------------------------------------------------------

int DlgEnableItem(DlgItem* item, int enable) {
    if (!live(item)) return 0;
    // The label and unit windows are optional and follow the control, so a disabled field is
    // greyed together with its texts.
    for (HWND w : {item->control, item->labelWnd, item->unitWnd})
        if (w) EnableWindow(w, enable ? TRUE : FALSE);
    return 1;
}

int DlgShowItem(DlgItem* item, int show) {
    if (!live(item)) return 0;
    // SW_SHOWNA shows a window without activating it, so the keyboard focus stays where it is.
    for (HWND w : {item->control, item->labelWnd, item->unitWnd})
        if (w) ShowWindow(w, show ? SW_SHOWNA : SW_HIDE);
    // The record remembers the requested state, which can differ from what is on screen while the
    // dialog itself is hidden.
    item->visible = show ? 1 : 0;
    // A combo is refreshed after its window is shown; hiding needs no refresh.
    if (show && item->itemType == DlgItemCombo) DlgComboRefresh(item);
    return 1;
}

int DlgSetFocus(DlgItem* item) {
    if (!live(item)) return 0;
    SetFocus(item->control);
    return 1;
}

// The wrappers from here on need no null check of their own: a failed look-up gives a null item,
// which DlgEnableItem, DlgShowItem and DlgSetFocus answer with 0.
int DlgEnableVar(DialogRec* d, const void* v, int enable) { return DlgEnableItem(DlgFindVar(d, v, nullptr), enable); }
int DlgEnableButton(DialogRec* d, DlgAction a, int enable) { return DlgEnableItem(DlgFindAction(d, a, nullptr), enable); }
int DlgShowVar(DialogRec* d, const void* v, int show) { return DlgShowItem(DlgFindVar(d, v, nullptr), show); }
int DlgShowButton(DialogRec* d, DlgAction a, int show) { return DlgShowItem(DlgFindAction(d, a, nullptr), show); }
int DlgShowPaint(DialogRec* d, DlgItemHandler h, int show) { return DlgShowItem(DlgFindPaint(d, h), show); }
// The type picks one item where several show the same variable, for example a trackbar beside a
// number field.
int DlgShowVarOfType(DialogRec* d, const void* v, uint32_t type, int show) {
    return DlgShowItem(DlgFindVar(d, v, &type), show);
}
int DlgSetFocusVar(DialogRec* d, const void* v) { return DlgSetFocus(DlgFindVar(d, v, nullptr)); }
int DlgRefreshVarOfType(DialogRec* d, const void* v, uint32_t type) { return DlgRefreshItem(DlgFindVar(d, v, &type)); }

// Changes the text in the control and nothing else; the bound variable keeps its value. Null text
// clears the control.
int DlgSetItemText(DlgItem* item, const wchar_t* text) {
    if (!live(item)) return 0;
    return SetWindowTextW(item->control, text ? text : L"") ? 1 : 0;
}

// Takes an untyped record, so it serves dialogs as well as items. The record must begin with its
// window handle, since firstWindow reads just that first field.
int DlgSetWindowText(void* record, const wchar_t* text) {
    HWND w = firstWindow(record);
    return w && SetWindowTextW(w, text ? text : L"") ? 1 : 0;
}

int DlgSetLabel(DlgItem* item, const wchar_t* text) {
    if (!item) return 0;
    // A check box carries its caption in its own window, so no separate label window is needed or
    // moved.
    if (item->itemType == DlgItemCheck && item->control) return SetWindowTextW(item->control, text ? text : L"") ? 1 : 0;
    if (!item->labelWnd) return 0;
    placeLabel(item, item->labelWnd, text ? text : L"", true);
    return 1;
}

int DlgSetLabelVar(DialogRec* d, const void* v, const wchar_t* text) { return DlgSetLabel(DlgFindVar(d, v, nullptr), text); }

// Needs an existing unit window; none is created here, and without one the result is 0.
int DlgSetUnit(DlgItem* item, const wchar_t* text) {
    if (!item || !item->unitWnd) return 0;
    placeLabel(item, item->unitWnd, text ? text : L"", false);
    return 1;
}

int DlgRepaintItem(DlgItem* item) {
    if (!live(item)) return 0;
    InvalidateRect(item->control, nullptr, TRUE);
    // InvalidateRect merely marks the area. UpdateWindow has it painted before this function
    // returns.
    UpdateWindow(item->control);
    return 1;
}

// Moves the control and brings the stored geometry into line, pixels first and cells derived from
// them. The label and unit windows stay where they are; DlgMoveItemTo carries them along.
int DlgMoveItemPx(DlgItem* item, int x, int y, int width, int height) {
    if (!live(item)) return 0;
    item->xPx = x, item->yPx = y, item->widthPx = width, item->heightPx = height;
    item->xCells = DlgPixelsToCols(x), item->yRows = DlgPixelsToRows(y);
    item->widthCells = DlgPixelsToCols(width), item->heightRows = DlgPixelsToRows(height);
    // An edit field's window sits DlgInnerMargin lower than the position asked for. The record
    // keeps the position without this shift, so passing yPx back in does not make the field creep
    // downwards.
    const int shift = DlgIsEditField(item->itemType) ? DlgInnerMargin : 0;
    MoveWindow(item->control, x, y + shift, width, height, TRUE);
    // A row box or table keeps its rectangle, right less its scroll bar.
    const int right = x + width - DlgScrollBarWidth(), bottom = y + height;
    // For these two types boundVar points to the box's own record and not to a plain value, so the
    // item type must be tested before the cast.
    if (item->itemType == DlgItemRowBox && item->boundVar) {
        auto* r = static_cast<RowBoxRec*>(item->boundVar);
        r->left = x, r->top = y, r->right = right, r->bottom = bottom;
    } else if (item->itemType == DlgItemTable && item->boundVar) {
        auto* t = static_cast<TableBoxRec*>(item->boundVar);
        t->left = x, t->top = y, t->right = right, t->bottom = bottom;
    }
    return 1;
}

int DlgMoveItem(DialogRec* dialog, DlgItem* item, double x, double y, double width, double height) {
    if (!live(item)) return 0;
    // DlgDefaultItemSize gets the pixel values by address and may replace them. DlgMoveItemPx then
    // derives the cells from the adjusted pixels, so the stored cells can differ from the
    // arguments.
    int px = DlgColsToPixels(x), py = DlgRowsToPixels(y), pw = DlgColsToPixels(width), ph = DlgRowsToPixels(height);
    DlgDefaultItemSize(&px, &py, &pw, &ph, dialog, item->itemType, item->itemFlags);
    return DlgMoveItemPx(item, px, py, pw, ph);
}

int DlgMoveVar(DialogRec* d, const void* v, double x, double y, double w, double h) {
    return DlgMoveItem(d, DlgFindVar(d, v, nullptr), x, y, w, h);
}
int DlgMoveButton(DialogRec* d, DlgAction a, double x, double y, double w, double h) {
    return DlgMoveItem(d, DlgFindAction(d, a, nullptr), x, y, w, h);
}
int DlgMovePaint(DialogRec* d, DlgItemHandler p, double x, double y, double w, double h) {
    return DlgMoveItem(d, DlgFindPaint(d, p), x, y, w, h);
}

// Moves an item without resizing it and takes its label and unit text along. SWP_NOSIZE makes
// Windows ignore the two zero sizes.
int DlgMoveItemTo(DlgItem* item, double x, double y) {
    if (!live(item)) return 0;
    const int px = DlgColsToPixels(x), py = DlgRowsToPixels(y);
    SetWindowPos(item->control, nullptr, px, py, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    item->xCells = x, item->yRows = y, item->xPx = px, item->yPx = py;
    RECT r;
    if (item->labelWnd && GetWindowRect(item->labelWnd, &r)) {
        // The label is aligned by its right edge, so its width is needed. GetWindowRect returns
        // screen coordinates, but their difference is the same in either system: at px 200 a label
        // 50 wide goes to 146.
        SetWindowPos(item->labelWnd, nullptr, px - 4 - (r.right - r.left), py + DlgRowMargin, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(item->labelWnd, nullptr, TRUE);
    }
    if (item->unitWnd) {
        // The unit text starts one cell width after the control's right edge, taken from the
        // stored widthPx, so that field must be up to date.
        SetWindowPos(item->unitWnd, nullptr, px + item->widthPx + DlgCellWidth, py + DlgRowMargin, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(item->unitWnd, nullptr, TRUE);
    }
    return 1;
}

int DlgMoveVarTo(DialogRec* d, const void* v, double x, double y) { return DlgMoveItemTo(DlgFindVar(d, v, nullptr), x, y); }
int DlgMoveButtonTo(DialogRec* d, DlgAction a, double x, double y) {
    return DlgMoveItemTo(DlgFindAction(d, a, nullptr), x, y);
}
int DlgMovePaintTo(DialogRec* d, DlgItemHandler p, double x, double y) { return DlgMoveItemTo(DlgFindPaint(d, p), x, y); }

int DlgResizeItemPx(DlgItem* item, int width, int height) {
    if (!live(item)) return 0;
    // Negative sizes become 0, so the window and the record receive the same values.
    width = width < 0 ? 0 : width;
    height = height < 0 ? 0 : height;
    SetWindowPos(item->control, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    item->widthPx = width, item->heightPx = height;
    item->widthCells = DlgPixelsToCols(width), item->heightRows = DlgPixelsToRows(height);
    return 1;
}

// These setters just store the value in the record and ignore a null item, so the result of a
// failed look-up can be passed straight in.
void DlgSetUserData(DlgItem* item, uint64_t value) { if (item) item->userData = value; }
void DlgSetPaintHandler(DlgItem* item, DlgItemHandler value) { if (item) item->paintHandler = value; }
void DlgSetKeyHandler(DlgItem* item, DlgKeyHandler value) { if (item) item->keyHandler = value; }
void DlgSetMouseHandler(DlgItem* item, DlgMouseHandler value) { if (item) item->mouseHandler = value; }
void DlgSetMouseMoveHandler(DlgItem* item, DlgMouseMoveHandler value) { if (item) item->mouseMoveHandler = value; }
void DlgSetMessageHook(DlgItem* item, DlgMessageHook value) { if (item) item->messageHook = value; }
void DlgSetRowClick(DlgItem* item, DlgRowClick value) { if (item) item->rowClick = value; }

// Resets a record to the same defaults DlgAddItemSlot gives a new one, and the two should stay in
// step. Here the owner is cleared too, and no window is destroyed: the handles are simply
// forgotten, so windows must be dealt with beforehand.
void DlgItemClear(DlgItem* item) {
    if (!item) return;
    std::memset(static_cast<void*>(item), 0, sizeof(DlgItem));
    item->visible = 1;
    item->textColor = 1;
    item->backColor = 10;
}

// Just notes where an item is to go; no window moves. If the look-up failed, the placement is left
// unwritten and 0 is returned.
int DlgPlace(DlgPlacement* placement, DlgItem* item, double x, double y, double width, double height) {
    if (!placement || !item) return 0;
    *placement = {item, x, y, width, height};
    return 1;
}
int DlgPlaceVar(DlgPlacement* p, DialogRec* d, const void* v, double x, double y, double w, double h) {
    return DlgPlace(p, DlgFindVar(d, v, nullptr), x, y, w, h);
}
int DlgPlaceButton(DlgPlacement* p, DialogRec* d, DlgAction a, double x, double y, double w, double h) {
    return DlgPlace(p, DlgFindAction(d, a, nullptr), x, y, w, h);
}
// Here h is the paint handler and hh the height, unlike the neighbouring functions, where h is the
// height.
int DlgPlacePaint(DlgPlacement* p, DialogRec* d, DlgItemHandler h, double x, double y, double w, double hh) {
    return DlgPlace(p, DlgFindPaint(d, h), x, y, w, hh);
}
int DlgPlaceText(DlgPlacement* p, DialogRec* d, const wchar_t* text, double x, double y, double w, double h) {
    return DlgPlace(p, DlgFindText(d, text), x, y, w, h);
}

// ---- combo boxes ----------------------------------------------------------------------------

uint64_t DlgComboData(int value, int selectable) {
    // The value fills the low 32 bits and bit 32 says whether the entry can be selected: 5 gives
    // 0x100000005 when selectable and 5 when not. Going through uint32_t matters for negative
    // values, as sign extension would set bit 32 by itself. The datum needs item data 64 bits
    // wide.
    return uint64_t(uint32_t(value)) | (selectable ? kComboSelectable : 0);
}

int DlgComboDataValue(int* selectable, uint64_t datum) {
    if (selectable) *selectable = (datum & kComboSelectable) ? 1 : 0;
    // Narrowing to 32 bits drops the selectable bit, and the signed cast brings negatives back:
    // 0x1FFFFFFFF yields -1 with selectable 1.
    return int32_t(uint32_t(datum));
}

namespace {
// The entry of a value, selectable or not: the first whose low 32 bits are equal.
int entryOfValue(DlgItem* item, int value) {
    const int count = int(SendMessageW(item->control, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (int32_t(uint32_t(uint64_t(SendMessageW(item->control, CB_GETITEMDATA, WPARAM(i), 0)))) == value) return i;
    return -1;
}
}  // namespace

// Adds a dashed line as an entry that carries a value but not the selectable bit. The value lets
// DlgComboSetText and the other look-ups by value find it later.
int DlgComboAddSeparator(DlgItem* combo, int value) {
    if (!live(combo)) return 0;
    const LRESULT index = SendMessageW(combo->control, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"---------"));
    // Both CB_ERR and CB_ERRSPACE are negative, so one test covers either failure.
    if (index < 0) return 0;
    SendMessageW(combo->control, CB_SETITEMDATA, WPARAM(index), LPARAM(DlgComboData(value, 0)));
    return 1;
}

int DlgComboAddRange(DlgItem* combo, int first, int last) {
    if (!live(combo)) return 0;
    // The counter is 64 bits wide so that the loop ends when last is INT_MAX; an int would
    // overflow at that step. If first is above last, nothing is added and the result is 1.
    for (int64_t v = first; v <= last; ++v) {
        wchar_t text[16];
        StrFormat(text, 16, L"%d", int(v));
        // Stops at the first failure; entries added up to then stay in the list.
        if (!DlgComboAddItem(combo, int(v), text)) return 0;
    }
    return 1;
}

int DlgComboClear(void* record) {
    HWND combo = firstWindow(record);
    if (!combo) return 0;
    // Deleting from the end keeps the remaining indexes valid. If the count fails with -1, the
    // loop starts at -2 and does nothing.
    for (int i = int(SendMessageW(combo, CB_GETCOUNT, 0, 0)) - 1; i >= 0; --i) SendMessageW(combo, CB_DELETESTRING, WPARAM(i), 0);
    return 1;
}

int DlgComboSetSelectable(DlgItem* combo, int value, int selectable) {
    if (!live(combo)) return 0;
    const int index = entryOfValue(combo, value);
    if (index < 0) return 0;
    // The whole datum is replaced, so the value is packed again with the new bit; the entry's text
    // and position do not change.
    SendMessageW(combo->control, CB_SETITEMDATA, WPARAM(index), LPARAM(DlgComboData(value, selectable)));
    InvalidateRect(combo->control, nullptr, TRUE);
    return 1;
}

// Windows has no message that changes an entry's text, so the entry is deleted and inserted again
// at the same index. Its datum and the current selection must be read first, because the deletion
// loses both.
int DlgComboSetText(DlgItem* combo, int value, const wchar_t* text) {
    if (!live(combo)) return 0;
    const int index = entryOfValue(combo, value);
    if (index < 0) return 0;
    const LRESULT datum = SendMessageW(combo->control, CB_GETITEMDATA, WPARAM(index), 0);
    const LRESULT selected = SendMessageW(combo->control, CB_GETCURSEL, 0, 0);
    SendMessageW(combo->control, CB_DELETESTRING, WPARAM(index), 0);
    // CB_INSERTSTRING keeps the given index, whereas CB_ADDSTRING could sort the entry elsewhere.
    SendMessageW(combo->control, CB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(text ? text : L""));
    SendMessageW(combo->control, CB_SETITEMDATA, WPARAM(index), datum);
    if (selected == index) SendMessageW(combo->control, CB_SETCURSEL, WPARAM(index), 0);
    return 1;
}

int DlgComboGetText(wchar_t* text, DlgItem* combo, int value) {
    if (!text) return 0;
    text[0] = 0;
    if (!live(combo)) return 0;
    const int index = entryOfValue(combo, value);
    if (index < 0) return 0;
    // CB_GETLBTEXT takes no buffer size, so the length is checked beforehand. It excludes the
    // terminator: 399 characters just fit the 400 the caller must provide.
    if (SendMessageW(combo->control, CB_GETLBTEXTLEN, WPARAM(index), 0) >= 400) return 0;
    SendMessageW(combo->control, CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(text));
    return 1;
}

int DlgComboRead(DlgItem* combo) {
    if (!live(combo) || !combo->boundVar) return 0;
    const LRESULT index = SendMessageW(combo->control, CB_GETCURSEL, 0, 0);
    // Without a selection the variable keeps its old value.
    if (index < 0) return 0;
    *static_cast<int32_t*>(combo->boundVar) =
        DlgComboDataValue(nullptr, uint64_t(SendMessageW(combo->control, CB_GETITEMDATA, WPARAM(index), 0)));
    return 1;
}

int DlgComboSetDropWidth(void* record, double widthCells) {
    HWND combo = firstWindow(record);
    if (!combo) return 0;
    SendMessageW(combo, CB_SETDROPPEDWIDTH, WPARAM(DlgColsToPixels(widthCells)), 0);
    return 1;
}

// ---- list boxes ------------------------------------------------------------------------------

int DlgListAddString(DlgItem* item, const wchar_t* text) {
    if (!live(item) || !item->owner) return 0;
    return SendMessageW(item->control, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : L"")) >= 0;
}

// Brings the list to the wanted length by adding or removing at the end, so the rows in front are
// not touched. A negative count empties the list.
int DlgListSetCount(void* record, int count, int repaint) {
    HWND list = firstWindow(record);
    if (!list) return 0;
    // The rows of a virtual list are empty entries; the row painter draws them.
    if (count < 0) count = 0;
    int have = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
    // Going from 10 rows to 7 deletes the indexes 9, 8 and 7, in that order.
    for (; have > count; --have) SendMessageW(list, LB_DELETESTRING, WPARAM(have - 1), 0);
    for (; have < count; ++have)
        if (SendMessageW(list, LB_ADDSTRING, 0, 0) < 0) return 0;
    if (repaint) InvalidateRect(list, nullptr, TRUE);
    return 1;
}

int DlgListSelect(DlgItem* item, int row) {
    // Flag 2 marks a list with multiple selection, for which LB_SETCURSEL does not work;
    // DlgListSelectRange handles those and refuses the others.
    if (!live(item) || (item->itemFlags & 2)) return 0;
    SendMessageW(item->control, LB_SETCURSEL, WPARAM(row), 0);
    if (item->boundVar) *static_cast<int64_t*>(item->boundVar) = row;
    return 1;
}

int DlgListSelectRange(DlgItem* item, int first, int last, int select) {
    if (!live(item) || !(item->itemFlags & 2)) return 0;
    if (first < 0 || last < 0) {
        // An index of -1 tells LB_SETSEL to apply to the entire list, so a negative bound selects
        // or clears all rows at once.
        SendMessageW(item->control, LB_SETSEL, select ? TRUE : FALSE, LPARAM(-1));
        return 1;
    }
    for (int row = first; row <= last; ++row) SendMessageW(item->control, LB_SETSEL, select ? TRUE : FALSE, LPARAM(row));
    return 1;
}

int DlgListGetCursor(int* row, void* record) {
    HWND list = firstWindow(record);
    if (!list || !row) return 0;
    const LRESULT caret = SendMessageW(list, LB_GETCARETINDEX, 0, 0);
    // The caret row comes first, as a list with multiple selection has no single current row; the
    // selected row is the fallback.
    const LRESULT current = caret >= 0 ? caret : SendMessageW(list, LB_GETCURSEL, 0, 0);
    if (current < 0) return 0;
    *row = int(current);
    return 1;
}

// Returns the number of selected rows and, if rows is given, their ascending indexes in a new
// array that the caller must release with MemFree. A null rows asks for the count alone. With
// nothing selected, *rows is not written.
int DlgListGetSelection(int32_t** rows, void* record) {
    HWND list = firstWindow(record);
    if (!list) return 0;
    const int count = int(SendMessageW(list, LB_GETSELCOUNT, 0, 0));
    if (count <= 0) return 0;
    if (!rows) return count;
    *rows = static_cast<int32_t*>(MemAlloc(int64_t(count) * 4, "LstBsl"));
    if (!*rows) return 0;
    const int rowCount = int(SendMessageW(list, LB_GETCOUNT, 0, 0));
    int written = 0;
    // The bound on written keeps the loop inside the array, which was sized from the earlier
    // count.
    for (int row = 0; row < rowCount && written < count; ++row)
        if (SendMessageW(list, LB_GETSEL, WPARAM(row), 0) > 0) (*rows)[written++] = row;
    return written;
}

int DlgListScrollTo(DlgItem* item, int row) {
    if (!live(item)) return 0;
    RECT client = {}, first = {};
    GetClientRect(item->control, &client);
    SendMessageW(item->control, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
    const int rowHeight = int(SendMessageW(item->control, LB_GETITEMHEIGHT, 0, 0));
    // A height of 0 or less would break the division, so the page then counts as one row.
    const int page = rowHeight > 0 ? (client.bottom - client.top) / rowHeight : 1;
    const int top = int(SendMessageW(item->control, LB_GETTOPINDEX, 0, 0));
    // A row already in view causes no scrolling, and the result 0 says that nothing moved.
    if (row >= top && row <= top + page - 1) return 0;
    const int count = int(SendMessageW(item->control, LB_GETCOUNT, 0, 0));
    // Puts the row about mid-page. With 30 rows, a page of 10 and row 25, the new top is 25 - 5 =
    // 20; for row 29 it would be 24 and is cut to 30 + 1 - 10 = 21.
    int newTop = row - page / 2;
    if (newTop > count + 1 - page) newTop = count + 1 - page;
    if (newTop < 0) newTop = 0;
    SendMessageW(item->control, LB_SETTOPINDEX, WPARAM(newTop), 0);
    InvalidateRect(item->control, nullptr, TRUE);
    return 1;
}

int DlgListReadCursor(DlgItem* item) {
    if (!live(item) || !item->boundVar) return 0;
    int row = -1;
    // An item can be passed as the record because its window is the first field. The bound
    // variable must be 64 bits wide and receives -1 when there is no current row.
    if (!DlgListGetCursor(&row, item)) row = -1;
    *static_cast<int64_t*>(item->boundVar) = row;
    return 1;
}

// ---- trackbars and check boxes ------------------------------------------------------------------

int DlgTrackbarSetRange(void* record, int minimum, int maximum) {
    HWND bar = firstWindow(record);
    if (!bar) return 0;
    // The first message asks for no redraw and the second for one, so the bar is painted once,
    // with both limits in place.
    SendMessageW(bar, TBM_SETRANGEMIN, FALSE, minimum);
    SendMessageW(bar, TBM_SETRANGEMAX, TRUE, maximum);
    return 1;
}

// Sets the mark in the window alone; a bound variable is not changed. Any nonzero state counts as
// checked.
int DlgSetCheckWindow(void* record, int state) {
    HWND button = firstWindow(record);
    if (!button) return 0;
    SendMessageW(button, BM_SETCHECK, state ? BST_CHECKED : BST_UNCHECKED, 0);
    return 1;
}

int DlgCheckButton(DialogRec* dialog, DlgAction action, int state) {
    // The look-up takes the type by address, hence the local. It restricts the match to buttons,
    // so another item with the same action is passed over.
    const uint32_t button = DlgItemButton;
    DlgItem* item = DlgFindAction(dialog, action, &button);
    return item ? DlgSetCheckWindow(item, state) : 0;
}

// ---- colours ------------------------------------------------------------------------------------

void DlgSetDialogGrey(uint8_t rgb[3]) {
    if (rgb) rgb[0] = rgb[1] = rgb[2] = 232;
}
