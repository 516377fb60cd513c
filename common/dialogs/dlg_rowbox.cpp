// The row box: a virtual list of up to 2^63 rows. The control stores no row
// contents, only the row count, one selection byte per row and the scrolling
// state; the caller's painter draws each row in view.
#include <algorithm>
#include <cstring>

#include "common/dialogs/dialogs.h"
#include "common/utils/dates.h"
#include "common/utils/memory.h"
#include "geometry/numeric.h"

namespace {

constexpr int64_t kScaleFrom = int64_t(1) << 31;  // scroll positions are scaled from here on
constexpr COLORREF kFocusColor = RGB(80, 79, 224);

// The item pointer sits in the window's extra bytes at offset 0, where DlgAddRowBox stores it
// after CreateWindowExW has returned. Messages sent during creation therefore find null here.
DlgItem* itemOfControl(HWND window) { return reinterpret_cast<DlgItem*>(GetWindowLongPtrW(window, 0)); }

// boundVar is untyped and can also hold a TableBoxRec, so the item type is checked before the
// cast.
RowBoxRec* recordOf(DlgItem* item) {
    return item && item->itemType == DlgItemRowBox ? static_cast<RowBoxRec*>(item->boundVar) : nullptr;
}

HWND controlOf(const RowBoxRec* r) { return r && r->item ? r->item->control : nullptr; }

// Invalidates the whole control with erasing and paints it at once.
void repaintNow(HWND window) {
    if (!window) return;
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
}

// The scroll-bar units of one row: 1 below 2^31 rows, else 2147483647 / (rows - 1).
double scrollScale(const RowBoxRec* r) {
    const int64_t m = std::max<int64_t>(r->rowCount - 1, 0);
    return m >= kScaleFrom ? 2147483647.0 / double(m) : 1.0;
}

// Scroll bars take 32-bit positions. In the scaled case the last row lands on 2147483647;
// otherwise the row number itself is the position.
int scrollPosOf(const RowBoxRec* r, int64_t row) {
    const int64_t m = std::max<int64_t>(r->rowCount - 1, 0);
    return m >= kScaleFrom ? RoundInt(scrollScale(r) * double(row)) : int(row);
}

// The clearing call covers the caret row, which resets caret and anchor to -1, so the second call
// can set both to `row`. It passes no repaint, leaving one repaint for the pair.
void deselectAllAndSelect(RowBoxRec* r, int64_t row) {
    RbxSelectRange(r, 0, -1, 0, 1);
    RbxSelectRange(r, row, row, 1, 1);
}

// The selection step of a caret move to `row`: extend from the anchor, or select
// the row alone and make it the anchor.
void moveSelection(RowBoxRec* r, int64_t row, int extend) {
    if (extend) {
        // RbxExtendTo still needs the former endRow to know which rows to deselect, so endRow is
        // updated after it.
        RbxExtendTo(r, row);
        r->endRow = row;
    } else {
        deselectAllAndSelect(r, row);
        r->endRow = r->anchorRow = row;
    }
}

}  // namespace

// Draws two nested one-pixel frames, a border 2 pixels wide. The inset works on a copy because the
// caller's rectangle is const.
void RbxDrawFocusFrame(HDC dc, const RECT* outer) {
    HBRUSH brush = CreateSolidBrush(kFocusColor);
    RECT r = *outer;
    FrameRect(dc, &r, brush);
    DlgInsetRect(&r, 1, 1);
    FrameRect(dc, &r, brush);
    DeleteObject(brush);
}

// Zeroes the record without freeing anything, so a record that still owns a selection array must
// go through RbxFreeSelection first. The value -1 means "no row" for caret, anchor and end. A row
// count set after this call is picked up by DlgAddRowBox.
RowBoxRec* RbxInit(RowBoxRec* record) {
    if (!record) return nullptr;
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->textMargin = 2;
    record->currentRow = record->anchorRow = record->endRow = -1;
    return record;
}

// Creates the child window and fills in its item, using the slot index as control id. It leaves
// the record's own fields to the caller. Returns null on failure, with the slot given back.
DlgItem* DlgAddBoxControl(DialogRec* dialog, uint32_t type, const wchar_t* className, double x, double y,
                          double width, double heightRows, void* record) {
    if (!dialog || !dialog->window || !record) return nullptr;
    const int px = DlgColsToPixels(x), py = DlgRowsToPixels(y);
    const int pw = DlgColsToPixels(width), ph = DlgRowsToPixels(heightRows);
    const int index = DlgAddItemSlot(dialog);
    if (index < 0) return nullptr;
    DlgItem* item = DlgItemAt(dialog, index);
    item->control = CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP, px, py, pw,
                                    ph, dialog->window, reinterpret_cast<HMENU>(intptr_t(index)), DlgInstance,
                                    nullptr);
    if (!item->control) {
        // The slot just added is the last one, so lowering the count releases it.
        --dialog->itemCount;
        return nullptr;
    }
    item->itemType = type;
    item->xCells = x;
    item->yRows = y;
    item->widthCells = width;
    item->heightRows = heightRows;
    item->xPx = px;
    item->yPx = py;
    item->widthPx = pw;
    item->heightPx = ph;
    item->boundVar = record;
    SendMessageW(item->control, WM_SETFONT, reinterpret_cast<WPARAM>(DlgFontNormal), 0);
    return item;
}

// Destroys the window and releases its slot, provided the slot is the last one; an earlier slot
// stays, with a null control, so that the indexes of later items don't shift. The record's
// pointers to the item are the caller's to clear.
void DlgDropBoxControl(DlgItem* item) {
    DialogRec* dialog = item->owner;
    DestroyWindow(item->control);
    item->control = nullptr;
    if (dialog && DlgItemAt(dialog, dialog->itemCount - 1) == item) --dialog->itemCount;
}

// Needs a record prepared by RbxInit. On failure the record's dialog and item are null again,
// which makes functions such as RbxSelectRange return early.
DlgItem* DlgAddRowBox(DialogRec* dialog, double x, double y, double width, double heightRows, RowBoxRec* record) {
    DlgItem* item = DlgAddBoxControl(dialog, DlgItemRowBox, L"ZanthRowBoxCtrl", x, y, width, heightRows, record);
    if (!item) return nullptr;
    const int px = item->xPx, py = item->yPx, pw = item->widthPx, ph = item->heightPx;
    record->dialog = dialog;
    record->item = item;
    record->left = px;
    record->top = py;
    // The right edge leaves out the scroll bar, so right - left is the width that RbxPaint draws
    // on.
    record->right = px + pw - DlgScrollBarWidth();
    record->bottom = py + ph;
    record->rowPitch = DlgRowBoxRowHeight;
    record->textHeight = DlgTextHeight;
    record->charWidth = DlgAvgCharWidth;
    record->textMargin = 2 * DlgRowBoxGap;
    // The 6 pixels are the sunken edge (2) and the margin (1), at top and bottom. With a row
    // height of 16, a box 100 pixels high shows 94 / 16 = 5 full rows.
    record->visibleRows = (ph - 6) / DlgRowBoxRowHeight;
    // Even a count of 0 gets an array, because DlgGrowFlags allocates at least 1024 bytes. If this
    // fails, the window goes before it knows its item, so its WM_DESTROY takes the default path
    // and onDestroy isn't called.
    if (!RbxGrowSelection(record, record->rowCount)) {
        DlgDropBoxControl(item);
        record->dialog = nullptr;
        record->item = nullptr;
        return nullptr;
    }
    // From here on the window procedure handles messages for this record, so the fields it reads
    // must be set by now.
    SetWindowLongPtrW(item->control, 0, reinterpret_cast<LONG_PTR>(item));
    RbxUpdateScrollBar(record);
    return item;
}

// Makes room for at least n flags and returns 1, or returns 0 and leaves the old block and
// capacity valid. The block doesn't shrink.
int DlgGrowFlags(uint8_t** flags, int64_t* capacity, int64_t n, const char* tag) {
    if (*flags && *capacity >= n) return 1;
    if (!*flags) {
        const int64_t size = std::max<int64_t>(n, 1024);
        auto* block = static_cast<uint8_t*>(MemAllocZero(size, tag));
        if (!block) return 0;
        *flags = block;
        *capacity = size;
        return 1;
    }
    // Growing by at least 512 avoids a reallocation for each added row: from 1024, a need of 1100
    // gives 1536, while a need of 5000 gives exactly 5000.
    const int64_t size = std::max(n, *capacity + 512);
    auto* block = static_cast<uint8_t*>(MemRealloc(*flags, size));
    if (!block) return 0;
    // The added tail has to be zeroed here, or the new rows could show up as selected.
    std::memset(block + *capacity, 0, size_t(size - *capacity));
    *flags = block;
    *capacity = size;
    return 1;
}

int RbxGrowSelection(RowBoxRec* r, int64_t n) {
    return r ? DlgGrowFlags(&r->selection, &r->selectionCapacity, n, "RbxSel") : 0;
}

// Clearing pointer and capacity lets RbxGrowSelection start afresh; until then the selection
// functions treat every row as unselected.
void RbxFreeSelection(RowBoxRec* r) {
    if (!r) return;
    if (r->selection) MemFree(r->selection);
    r->selection = nullptr;
    r->selectionCapacity = 0;
}

// Sets the row count, taking a negative one as 0. With `repaint` set it paints just when the top
// row had to move, so a caller that changed row contents in view must repaint itself.
int RbxSetRowCount(RowBoxRec* r, int64_t n, int repaint) {
    if (!r) return 0;
    n = std::max<int64_t>(n, 0);
    // The array grows before the count is stored, so a failed allocation leaves the former count
    // in force.
    if (!RbxGrowSelection(r, n)) return 0;
    r->rowCount = n;
    // The top row is clamped first because the scroll bar takes its position from it.
    const int moved = RbxClampTop(r);
    RbxUpdateScrollBar(r);
    if (moved && repaint) repaintNow(controlOf(r));
    return 1;
}

// `row` chooses what happens to the selection: below -1 keeps it, -1 clears it, and 0 or more
// selects that row alone, cut to the last one. With 4 rows, row 9 selects row 3. The selection
// steps don't repaint; one repaint at the end covers them.
void RbxReset(RowBoxRec* r, int64_t n, int64_t row) {
    if (!r) return;
    RbxSetRowCount(r, n, 0);
    if (row >= -1) RbxSelectRange(r, 0, -1, 0, 0);
    if (row >= 0 && r->rowCount > 0) {
        const int64_t only = std::min(row, r->rowCount - 1);
        RbxSelectRange(r, only, only, 1, 0);
    }
    repaintNow(controlOf(r));
}

// Closes the gap in the selection flags so that marks stay with their rows. Deleting row 1 from
// flags 0,1,0,1 moves two bytes down and clears the last, giving 0,0,1,0. Neither the scroll bar
// nor the window is updated here.
int RbxDeleteRow(RowBoxRec* r, int64_t row) {
    if (!r || row < 0 || row >= r->rowCount) return 0;
    if (r->selection && row < r->selectionCapacity) {
        const int64_t last = std::min(r->rowCount, r->selectionCapacity);
        std::memmove(r->selection + row, r->selection + row + 1, size_t(last - row - 1));
        r->selection[last - 1] = 0;
    }
    --r->rowCount;
    r->selectionTime = TimerNow();
    return 1;
}

// Reports the view, not the rows that exist: 3 rows in a view of 10 give 0 to 9, so the last value
// can lie past the end. Either pointer may be null.
void RbxVisibleRange(int64_t* first, int64_t* last, const RowBoxRec* r) {
    if (first) *first = r->topRow;
    if (last) *last = r->topRow + r->visibleRows - 1;
}

int RbxClampTop(RowBoxRec* r) {
    const int64_t old = r->topRow;
    // The limit of 0 is applied last so that a short list starts at its first row: 5 rows in a
    // view of 8 give -3, then 0. A full view leaves no blank rows at the bottom.
    r->topRow = std::max<int64_t>(std::min(r->topRow, r->rowCount - r->visibleRows), 0);
    return r->topRow != old;
}

void RbxSetTop(RowBoxRec* r, int64_t row, int repaint) {
    r->topRow = std::max<int64_t>(0, std::min(row, r->rowCount - r->visibleRows));
    RbxUpdateScrollBar(r);
    if (repaint) repaintNow(controlOf(r));
}

// Does nothing and returns 0 for a row already in view. Otherwise the row is placed about a third
// of the way down to keep some context above it: row 100 with 12 visible rows asks for top row 96.
int RbxEnsureVisible(RowBoxRec* r, int64_t row, int repaint) {
    if (!r || !r->dialog) return 0;
    if (row >= r->topRow && row < r->topRow + r->visibleRows) return 0;
    RbxSetTop(r, row - r->visibleRows / 3, repaint);
    return 1;
}

// Moves the view by n rows, leaving caret and selection alone. At either end of the list the clamp
// cancels the move and nothing is repainted. A null window scrolls without painting.
void RbxScroll(RowBoxRec* r, int64_t n, HWND window) {
    const int64_t old = r->topRow;
    r->topRow += n;
    RbxClampTop(r);
    RbxUpdateScrollBar(r);
    if (r->topRow != old && window) repaintNow(window);
}

void RbxUpdateScrollBar(RowBoxRec* r) {
    HWND control = controlOf(r);
    if (!control) return;
    const int64_t m = std::max<int64_t>(r->rowCount - 1, 0);
    // SIF_DISABLENOSCROLL greys the bar when all rows fit instead of hiding it, so the width left
    // for the rows stays the same.
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
    // nMax is inclusive, hence the last row rather than the count. Unscaled, 100 rows with a page
    // of 20 give 99 - 20 + 1 = 80 as the farthest position, the same limit as in RbxClampTop.
    info.nMax = m >= kScaleFrom ? RoundInt(scrollScale(r) * double(m)) : int(m);
    info.nPos = scrollPosOf(r, r->topRow);
    info.nPage = UINT(std::max(r->visibleRows, 0));
    SetScrollInfo(control, SB_VERT, &info, TRUE);
    ShowScrollBar(control, SB_VERT, TRUE);
}

// Gives the text rectangle in the dialog's client coordinates, since left and top are the
// control's position there. RbxPaint instead counts from the control's own corner. The distance
// from the top row is cast to int, so `row` should be near the view.
void RbxRowRect(RECT* rect, const RowBoxRec* r, int64_t row) {
    const int top = r->top + 1 + int(row - r->topRow) * DlgRowBoxRowHeight + DlgRowBoxGap;
    *rect = RECT{r->left + 3, top, r->right - 3, top + DlgTextHeight};
}

// Computes a / b * c, rounded: 50, 200 and 400 give 100. A b below 10 counts as 10, which also
// rules out division by zero.
int RbxScaledPos(int a, int b, int c) { return RoundInt(double(a) / double(std::max(b, 10)) * double(c)); }

// ---- selection ---------------------------------------------------------------------

int RbxIsSelected(const RowBoxRec* r, int64_t row) {
    // Rows outside the list or the array count as unselected, so callers may pass -1 or a stale
    // row number.
    return r && row >= 0 && row < r->rowCount && r->selection && row < r->selectionCapacity && r->selection[row]
               ? 1
               : 0;
}

// Reads the flag of every row, so the time grows with the row count; RbxFirstSelected stops at the
// first hit and suits a plain yes or no. `first` may be null and gets -1 if nothing is selected.
int64_t RbxCountSelected(int64_t* first, const RowBoxRec* r) {
    if (first) *first = -1;
    if (!r || !r->dialog || !r->selection) return 0;
    const int64_t end = std::min(r->rowCount, r->selectionCapacity);
    int64_t count = 0;
    for (int64_t i = 0; i < end; ++i) {
        if (!r->selection[i]) continue;
        if (count++ == 0 && first) *first = i;
    }
    return count;
}

int RbxFirstSelected(int64_t* row, const RowBoxRec* r) {
    if (row) *row = -1;
    if (!r || !r->dialog || !r->selection) return 0;
    const int64_t end = std::min(r->rowCount, r->selectionCapacity);
    const uint8_t* hit = std::find_if(r->selection, r->selection + end, [](uint8_t f) { return f != 0; });
    if (hit == r->selection + end) return 0;
    if (row) *row = hit - r->selection;
    return 1;
}

// The routine through which rows are marked and unmarked. A negative `from` means row 0 and a
// negative `to` the last row, so (0, -1) covers the whole list. A browse-only or empty list is
// left untouched. It doesn't call onChange; that is up to RbxNotify.
void RbxSelectRange(RowBoxRec* r, int64_t from, int64_t to, int value, int repaint) {
    if (!r || !r->dialog || r->rowCount == 0 || r->browseOnly || !r->selection) return;
    from = std::max<int64_t>(from, 0);
    if (to < 0) to = r->rowCount - 1;
    to = std::min(to, r->rowCount - 1);
    // A single-select list narrows any range to its first row. Former marks stay, so callers clear
    // them first.
    if (value && r->singleSelect) to = from;
    if (to >= from) std::memset(r->selection + from, value ? 1 : 0, size_t(to - from + 1));
    // Deselecting the caret row drops caret, anchor and extension together. The next selection
    // then sets them anew below.
    if (!value && r->currentRow >= from && r->currentRow <= to) r->currentRow = r->anchorRow = r->endRow = -1;
    if (value && r->currentRow == -1) {
        r->anchorRow = from;
        r->endRow = r->currentRow = to;
    }
    r->selectionTime = TimerNow();
    if (repaint) repaintNow(controlOf(r));
}

// Changes the marked stretch from anchor..end to anchor..to, in either direction. With anchor 5
// and end 9, moving to 7 deselects 8 to 9 and selects 5 to 7; moving to 2 deselects 6 to 9 and
// selects 2 to 5. It works through the `select` callback and doesn't store the new end.
void DlgBoxExtend(void* record, int64_t anchor, int64_t end, int64_t to, DlgBoxSelect select) {
    // Rows of the former extension that the new one leaves out are deselected; an
    // empty stretch is skipped (a negative end would mean "to the last row").
    auto deselect = [&](int64_t from, int64_t last) {
        if (last >= 0 && last >= from) select(record, from, last, 0);
    };
    if (end < anchor) deselect(end, std::min(anchor, to) - 1);
    if (anchor < end) deselect(std::max(anchor, to) + 1, end);
    select(record, std::min(to, anchor), std::max(to, anchor), 1);
}

void RbxExtendTo(RowBoxRec* r, int64_t row) {
    // The caret moves first. The stretches deselected below leave out `row`, so RbxSelectRange
    // doesn't find the caret in them and keeps the anchor. The caller stores endRow afterwards.
    r->currentRow = row;
    DlgBoxExtend(r, r->anchorRow, r->endRow, row, [](void* rec, int64_t from, int64_t to, int value) {
        RbxSelectRange(static_cast<RowBoxRec*>(rec), from, to, value, 1);
    });
}

// Marks one row for the next WM_PAINT rather than painting at once. A negative row repaints the
// whole control immediately, and a row out of view needs nothing.
void RbxRepaintRow(RowBoxRec* r, int64_t row) {
    HWND control = controlOf(r);
    if (!control || !r->dialog) return;
    if (row < 0) {
        repaintNow(control);
        return;
    }
    if (row < r->topRow || row >= r->topRow + r->visibleRows) return;
    // The strip where the row is painted: below the 2-pixel edge and the 1-pixel
    // margin, one row pitch high (the gap above and below the text included).
    const int top = 3 + int(row - r->topRow) * DlgRowBoxRowHeight;
    const RECT strip{0, top, r->right - r->left, top + DlgRowBoxRowHeight};
    InvalidateRect(control, &strip, FALSE);
}

void RbxNotify(RowBoxRec* r) {
    if (r && r->dialog && r->item && r->dialog->onChange) r->dialog->onChange(r->dialog, r->item);
}

// ---- input ----------------------------------------------------------------------------

void RbxMoveBy(RowBoxRec* r, int64_t delta, int extend) {
    if (r->rowCount <= 0) return;  // no rows: no caret either
    // A browse-only list has no caret of its own, so movement starts from the top row; so does the
    // first key press in a list without a caret.
    if (r->browseOnly || r->currentRow == -1) r->currentRow = r->topRow;
    const int64_t row = std::min(std::max<int64_t>(r->currentRow + delta, 0), r->rowCount - 1);
    if (r->browseOnly) {
        RbxSetTop(r, row, 1);
        // RbxSetTop may have clamped the row, so the position is read back from it.
        r->currentRow = r->topRow;
        return;
    }
    moveSelection(r, row, extend);
    // The view shifts by the same delta as the caret, which keeps the caret at its place on
    // screen. With 100 rows, 20 visible, top 0 and caret 5, Page Down moves the caret to 25 and
    // the top row to 20.
    if (row < r->topRow)
        RbxSetTop(r, std::max<int64_t>(r->topRow + delta, 0), 1);
    else if (row >= r->topRow + r->visibleRows)
        RbxSetTop(r, std::min(r->topRow + delta, std::max<int64_t>(r->rowCount - r->visibleRows + 1, 0)), 1);
    r->currentRow = row;
}

void RbxMoveTo(RowBoxRec* r, int64_t row, int extend) {
    // The upper limit is applied last, so an empty list yields -1 and the next line returns.
    row = std::min(std::max<int64_t>(row, 0), r->rowCount - 1);
    if (row < 0) return;
    moveSelection(r, row, extend);
    if (row < r->topRow || row >= r->topRow + r->visibleRows) RbxSetTop(r, row, 1);
    // In a browse-only list RbxSelectRange changes nothing, so the caret is set outright.
    r->currentRow = row;
}

// Returns 0 for a key it doesn't handle, 1 after a move in a selectable list and -1 after one in a
// browse-only list. DlgBoxSharedMessage notifies the dialog on 1 alone.
int RbxOnKey(RowBoxRec* r, int key) {
    const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    const int extend = shift && r->anchorRow >= 0 && !r->singleSelect ? 1 : 0;
    switch (key) {
    case VK_PRIOR: RbxMoveBy(r, -r->visibleRows, extend); break;
    case VK_NEXT: RbxMoveBy(r, r->visibleRows, extend); break;
    case VK_UP: RbxMoveBy(r, -1, extend); break;
    case VK_DOWN: RbxMoveBy(r, 1, extend); break;
    case VK_HOME: RbxMoveTo(r, ctrl ? 0 : r->topRow, extend); break;
    // Without Ctrl, End goes to the last row in view. In a short list that number is past the end,
    // and RbxMoveTo cuts it back.
    case VK_END: RbxMoveTo(r, ctrl ? r->rowCount - 1 : r->topRow + r->visibleRows - 1, extend); break;
    default: return 0;
    }
    return r->browseOnly ? -1 : 1;
}

// Returns 1 if the click went through to the selection, upon which the caller notifies the dialog,
// else 0. With a pitch of 16 and top row 200, y = 50 falls in slot 3, which is row 203.
int RbxOnClick(DlgItem* item, int x, int y, int ctrl, int shift) {
    RowBoxRec* r = recordOf(item);
    if (!r || r->rowPitch <= 0) return 0;
    const int slot = y / r->rowPitch;
    if (y < 0 || slot >= r->visibleRows) return 0;
    const int64_t row = r->topRow + slot;
    if (row >= r->rowCount) return 0;
    if (r->anchorRow < 0) shift = 0;
    if (r->clickRow) {
        // The callback sees the click before the selection does. An answer of 0 lets the selection
        // go ahead, 2 ends the click with no repaint, and any other value repaints and ends it.
        const int answer = r->clickRow(row, x - 4, r);
        if (answer == 2) return 0;
        if (answer != 0) {
            repaintNow(item->control);
            return 0;
        }
        if (row >= r->rowCount) return 0;  // the caller took rows away
    }
    if (r->browseOnly) return 0;
    if (r->singleSelect) ctrl = shift = 0;
    // Ctrl toggles the row and takes precedence over Shift.
    if (ctrl)
        RbxSelectRange(r, row, row, RbxIsSelected(r, row) ? 0 : 1, 1);
    else if (shift)
        RbxExtendTo(r, row);
    else
        deselectAllAndSelect(r, row);
    // Set after the selection step, because toggling a row off can reset the caret to -1 while the
    // caret belongs on the clicked row.
    r->currentRow = r->endRow = row;
    // Shift keeps the anchor, so a further Shift click extends from the same starting row.
    if (!shift) r->anchorRow = row;
    return 1;
}

// Asks for the 32-bit thumb position, since the WM_VSCROLL message itself carries just 16 bits of
// it. Returns 0 if it can't be read.
int DlgBoxTrackPos(HWND control) {
    SCROLLINFO info{sizeof info, SIF_TRACKPOS, 0, 0, 0, 0, 0};
    return control && GetScrollInfo(control, SB_VERT, &info) ? info.nTrackPos : 0;
}

// Turns a scroll request into a new top row, which may lie outside the list; the caller clamps it.
// For other requests, such as SB_ENDSCROLL, it returns false and leaves *target alone.
bool DlgBoxScrollTarget(int request, int64_t top, int64_t visible, int64_t rows, int64_t thumbTop, int64_t* target) {
    switch (request) {
    case SB_LINEUP: *target = top - 1; return true;
    case SB_LINEDOWN: *target = top + 1; return true;
    case SB_PAGEUP: *target = top - visible; return true;
    case SB_PAGEDOWN: *target = top + visible; return true;
    case SB_TOP: *target = 0; return true;
    case SB_BOTTOM: *target = rows - visible; return true;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: *target = thumbTop; return true;
    default: return false;
    }
}

void RbxOnScroll(RowBoxRec* r, int request) {
    HWND control = controlOf(r);
    const double s = scrollScale(r);
    const int64_t old = r->topRow;
    const bool thumb = request == SB_THUMBPOSITION || request == SB_THUMBTRACK;
    const int trackPos = thumb ? DlgBoxTrackPos(control) : 0;
    // Converts a scaled thumb position back to a row: at a scale of 0.5, position 1000 means row
    // 2000. Unscaled positions skip the division and stay exact.
    const int64_t thumbTop = s == 1.0 ? trackPos : int64_t(double(trackPos) / s);
    if (!DlgBoxScrollTarget(request, r->topRow, r->visibleRows, r->rowCount, thumbTop, &r->topRow)) return;
    RbxClampTop(r);
    if (r->topRow == old || !control) return;
    // While the thumb is dragged, the bar keeps the position the mouse gave it, as a round trip
    // through row numbers could shift it by rounding.
    SetScrollPos(control, SB_VERT, thumb ? trackPos : scrollPosOf(r, r->topRow), TRUE);
    repaintNow(control);
}

// ---- painting ----------------------------------------------------------------------------

void RbxPaint(DlgItem* item) {
    RowBoxRec* r = recordOf(item);
    if (!r) return;
    PAINTSTRUCT ps;
    RECT area;
    HGDIOBJ oldFont = nullptr;
    HDC dc = DlgBoxBeginPaint(item->control, &ps, r->right - r->left, r->bottom - r->top, r->focused, &area, &oldFont);
    if (!dc) return;
    // These margins lie inside the sunken edge; the vertical ones are part of the 6 pixels taken
    // off when visibleRows is computed.
    area.left += 3;
    area.right -= 3;
    area.top += 1;
    area.bottom -= 1;
    for (int i = 0; i < r->visibleRows && r->paintRow; ++i) {
        const int64_t row = r->topRow + i;
        if (row >= r->rowCount) break;
        RECT rowRect{area.left, area.top + i * DlgRowBoxRowHeight + DlgRowBoxGap, area.right, 0};
        rowRect.bottom = rowRect.top + DlgTextHeight;
        // Rows wholly outside the update rectangle are skipped, so a strip invalidated by
        // RbxRepaintRow doesn't call the painter for the whole view.
        if (rowRect.top >= ps.rcPaint.bottom || rowRect.bottom < ps.rcPaint.top) continue;
        const bool selected = RbxIsSelected(r, row);
        if (selected) FillRect(dc, &rowRect, DlgBrush(1));
        // The last two arguments swap 0 and 1 for a selected row, in step with its background,
        // which is brush 1 instead of brush 0.
        r->paintRow(row, r, dc, &rowRect, selected ? 0 : 1, selected ? 1 : 0);
    }
    DlgBoxEndPaint(item->control, &ps, oldFont);
}

// Starts painting and clears the area, returning null if no device context is available;
// DlgBoxEndPaint must then not be called. On success `inside` is what remains within the edge and
// `oldFont` must go back to DlgBoxEndPaint.
HDC DlgBoxBeginPaint(HWND window, PAINTSTRUCT* ps, int width, int height, int focused, RECT* inside,
                     HGDIOBJ* oldFont) {
    HDC dc = BeginPaint(window, ps);
    if (!dc) return nullptr;
    *oldFont = SelectObject(dc, DlgFontNormal);
    *inside = RECT{0, 0, width, height};
    FillRect(dc, inside, DlgBrush(0));
    // DrawEdge with BF_ADJUST shrinks `inside`, so the full rectangle is saved for the focus
    // frame, which is drawn over the edge.
    const RECT outer = *inside;
    DrawEdge(dc, inside, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    if (focused) RbxDrawFocusFrame(dc, &outer);
    return dc;
}

void DlgBoxEndPaint(HWND window, PAINTSTRUCT* ps, HGDIOBJ oldFont) {
    SelectObject(ps->hdc, oldFont);
    EndPaint(window, ps);
}

int RbxCheckWidth(const RowBoxRec* r) { return 2 * r->textHeight; }

// Draws the check box and moves cell->left past it, so the painter can go on with the text from
// there. With a text height of 16 the box is 14 wide, starts 8 in, and the cell loses 32.
int RbxDrawCheck(RECT* cell, HDC dc, const RowBoxRec* r, int colorIndex, int, int checked) {
    const int side = r->textHeight - 2;
    const int x = cell->left + r->textHeight / 2, y = cell->top + 1;
    HPEN pen = CreatePen(PS_SOLID, 2, DlgColor(colorIndex));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    // The null brush leaves the inside of the box unfilled, so the row's background shows through.
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, x, y, x + side, y + side);
    // A pen must be out of the device context before it can be deleted.
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    if (checked) {
        HPEN thin = CreatePen(PS_SOLID, 1, DlgColor(colorIndex));
        oldPen = SelectObject(dc, thin);
        MoveToEx(dc, x + 2, y + 2, nullptr);
        LineTo(dc, x + side - 2, y + side - 2);
        MoveToEx(dc, x + side - 3, y + 2, nullptr);
        LineTo(dc, x + 1, y + side - 2);
        SelectObject(dc, oldPen);
        DeleteObject(thin);
    }
    SelectObject(dc, oldBrush);
    cell->left += RbxCheckWidth(r);
    return cell->left;
}

// Draws a raised, filled colour box and moves cell->left past it. The box is one pixel wider than
// the distance moved.
int RbxDrawSwatch(RECT* cell, HDC dc, int width, const uint8_t rgb[3]) {
    RECT box{cell->left, cell->top, cell->left + width + 1, cell->bottom};
    DrawEdge(dc, &box, EDGE_RAISED, BF_RECT | BF_ADJUST);
    HBRUSH brush = CreateSolidBrush(RGB(rgb[0], rgb[1], rgb[2]));
    FillRect(dc, &box, brush);
    DeleteObject(brush);
    cell->left += width;
    return cell->left;
}

// Returns 1 for a turn towards the user (down), -1 for the other way, and 0 if the cursor is
// outside the window. Wheel messages carry screen coordinates, so they can be compared with the
// window rectangle directly. The size of the turn doesn't matter.
int DlgBoxWheelStep(HWND window, WPARAM wParam, LPARAM lParam) {
    RECT box;
    GetWindowRect(window, &box);
    const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (!PtInRect(&box, at)) return 0;
    return GET_WHEEL_DELTA_WPARAM(wParam) < 0 ? 1 : -1;
}

void DlgBoxOnDestroy(DlgItem* item) {
    if (!item || !item->boundVar) return;
    if (item->itemType == DlgItemRowBox) {
        auto* r = static_cast<RowBoxRec*>(item->boundVar);
        if (r->item != item) return;  // the record serves another control by now
        // The callback runs before the selection is freed, so it can still read which rows were
        // selected. The record itself isn't freed here.
        if (r->onDestroy) r->onDestroy(r);
        RbxFreeSelection(r);
    } else if (item->itemType == DlgItemTable) {
        auto* r = static_cast<TableBoxRec*>(item->boundVar);
        if (r->item != item) return;
        if (r->onDestroy) r->onDestroy(r);
        TbxFreeSelection(r);
        r->dialog = nullptr;
        r->item = nullptr;
    }
}

// ---- window procedure --------------------------------------------------------------------

bool DlgBoxSharedMessage(const DlgBoxHandlers& h, DlgItem* item, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = item->control;
    switch (message) {
    case WM_KEYDOWN: {
        const int result = h.onKey(h.record, int(wParam));
        // A result of -1 means the key was used but no selection changed, so it is consumed
        // without a notification.
        if (result == 1) h.notify(h.record);
        return result != 0;
    }
    case WM_MOUSEWHEEL: {
        // Over another window the wheel goes on to the dialog, which hands it to
        // the control under the cursor.
        const int step = DlgBoxWheelStep(window, wParam, lParam);
        if (step) h.scroll(h.record, step, window);
        return step != 0;
    }
    case WM_VSCROLL:
        h.onScroll(h.record, LOWORD(wParam));
        return true;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        *h.focused = message == WM_SETFOCUS ? 1 : 0;
        repaintNow(window);
        return true;
    case WM_PAINT:
        h.paint(item);
        return true;
    case WM_LBUTTONDOWN:
        if (h.onClick(item, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), (wParam & MK_CONTROL) ? 1 : 0,
                      (wParam & MK_SHIFT) ? 1 : 0) == 1)
            h.notify(h.record);
        // A click doesn't give a child window the focus by itself. SetFocus brings in WM_SETFOCUS,
        // which draws the focus frame.
        if (GetFocus() != window) SetFocus(window);
        return true;
    default:
        return false;
    }
}

// Offers the message to the dialog's filter, whose result isn't used, and then lets Windows handle
// it.
LRESULT DlgBoxPassOn(DlgItem* item, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (item->owner && item->owner->messageFilter) item->owner->messageFilter(item->owner, item, message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK DlgRowBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DlgItem* item = itemOfControl(window);
    RowBoxRec* r = recordOf(item);
    if (!r) return DefWindowProcW(window, message, wParam, lParam);
    // Arrow keys would otherwise move the focus between the dialog's controls. The query for
    // Return is let through to the handling below.
    if (message == WM_GETDLGCODE && wParam != VK_RETURN) return DLGC_WANTARROWS;
    LRESULT answer = 0;
    // The dialog gets the message before the box does, and what it takes ends here.
    if (item->owner && DlgEnterKey(&answer, item->owner, item, message, wParam, lParam)) return answer;
    const DlgBoxHandlers handlers = {
        r,
        &r->focused,
        [](void* rec, int key) { return RbxOnKey(static_cast<RowBoxRec*>(rec), key); },
        [](void* rec) { RbxNotify(static_cast<RowBoxRec*>(rec)); },
        RbxOnClick,
        [](void* rec, int step, HWND w) { RbxScroll(static_cast<RowBoxRec*>(rec), step, w); },
        [](void* rec, int request) { RbxOnScroll(static_cast<RowBoxRec*>(rec), request); },
        RbxPaint,
    };
    if (DlgBoxSharedMessage(handlers, item, message, wParam, lParam)) return 0;
    switch (message) {
    case WM_ERASEBKGND:
        // DlgBoxBeginPaint fills the whole background, so erasing it here as well would just cause
        // flicker.
        return 1;
    case WM_RBUTTONDOWN: {
        // Checked before clearing, so that a right click with nothing selected sends no
        // notification.
        const bool had = RbxFirstSelected(nullptr, r) == 1;
        RbxSelectRange(r, 0, -1, 0, 1);
        if (had) RbxNotify(r);
        return 0;
    }
    case WM_SIZE: {
        // WM_SIZE reports the client area, which already leaves out the scroll bar, so nothing is
        // subtracted here.
        r->right = r->left + LOWORD(lParam);
        r->bottom = r->top + HIWORD(lParam);
        const int rows = (HIWORD(lParam) - 6) / DlgRowBoxRowHeight;
        if (rows != r->visibleRows) {
            r->visibleRows = rows;
            RbxClampTop(r);
            RbxUpdateScrollBar(r);
        }
        break;
    }
    case WM_MOVE:
        r->left = GET_X_LPARAM(lParam);
        r->top = GET_Y_LPARAM(lParam);
        // WM_MOVE carries just a position, so the far edges come from the item's stored size. That
        // is the width of the whole window, hence the scroll bar is taken off.
        r->right = r->left + item->widthPx - DlgScrollBarWidth();
        r->bottom = r->top + item->heightPx;
        break;
    case WM_DESTROY:
        // The message still goes on to the dialog's filter afterwards, which thus sees it with the
        // selection already freed.
        DlgBoxOnDestroy(item);
        break;
    default:
        break;
    }
    return DlgBoxPassOn(item, window, message, wParam, lParam);
}
