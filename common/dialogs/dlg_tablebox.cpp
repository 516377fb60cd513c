// The table: a grid of equal cells, `columns` to a row, scrolled vertically by
// whole rows. Like the row box it stores no contents: one selection byte per cell,
// and the caller's painter draws each cell in view.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/dialogs/dialogs.h"
#include "common/utils/memory.h"

namespace {

// The window's extra bytes are zero until DlgAddTable stores the item there, so messages that
// arrive earlier give null.
DlgItem* itemOfControl(HWND window) { return reinterpret_cast<DlgItem*>(GetWindowLongPtrW(window, 0)); }

// boundVar is an untyped pointer, so the item type is checked before the cast; an item of another
// type gives null.
TableBoxRec* recordOf(DlgItem* item) {
    return item && item->itemType == DlgItemTable ? static_cast<TableBoxRec*>(item->boundVar) : nullptr;
}

HWND controlOf(const TableBoxRec* r) { return r && r->item ? r->item->control : nullptr; }

// UpdateWindow paints at once instead of waiting for the message queue, so the view keeps up with
// held keys and scrolling.
void invalidateNow(HWND window) {
    if (!window) return;
    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
}

bool inView(const TableBoxRec* r, int cell) {
    int first = 0, last = -1;
    TbxVisibleRange(&first, &last, r);
    return cell >= first && cell <= last;
}

// Without extend the whole grid is cleared and one cell selected, which becomes anchor, end and
// caret. With extend the anchor stays and the range from it is redrawn to the new cell.
void moveSelection(TableBoxRec* r, int cell, int extend) {
    if (extend) {
        TbxExtendTo(r, cell);
        // Set after TbxExtendTo, which needs the old end to know which cells were in the range
        // before.
        r->endCell = cell;
    } else {
        TbxSelectRange(r, 0, -1, 0, 1);
        TbxSelectRange(r, cell, cell, 1, 1);
        // TbxSelectRange sets these only when there was no caret, so they are set here for the
        // other cases.
        r->endCell = r->anchorCell = cell;
    }
}

// The highest top row a caret move past the view's end asks for before the clamp.
int lastTopBeforeClamp(const TableBoxRec* r) { return std::max(r->rowCount - r->visibleRows + 1, 0); }

}  // namespace

// Comes first, before the caller fills in counts, sizes and callbacks. It zeroes the selection
// pointer without freeing it, so a record already in use needs TbxFreeSelection before this.
TableBoxRec* TbxInit(TableBoxRec* record) {
    if (!record) return nullptr;
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->rowGap = record->columnGap = 2;
    // -1 means no cell, since 0 is a real one.
    record->currentCell = record->anchorCell = record->endCell = -1;
    return record;
}

// The caller sets the cell count, columns and cell size in the record beforehand. The record must
// outlive the control, because the item and the window procedure keep using it.
DlgItem* DlgAddTable(DialogRec* dialog, double x, double y, double width, double heightRows, TableBoxRec* record) {
    if (!record || record->cellHeight <= 0 || record->rowGap < 0) return nullptr;
    if (record->columns < 1) record->columns = 1;
    DlgItem* item = DlgAddBoxControl(dialog, DlgItemTable, L"ZanthTableCtrl", x, y, width, heightRows, record);
    if (!item) return nullptr;
    record->rowPitch = record->cellHeight + record->rowGap;
    // At least 1, because TbxOnClick divides by the pitch.
    record->columnPitch = std::max(record->cellWidth + record->columnGap, 1);
    // Only whole rows count: a height of 206 pixels less 6, at a pitch of 20, gives 10 rows, and
    // so does a height of 220.
    record->visibleRows = std::max((item->heightPx - 6) / record->rowPitch, 0);
    record->dialog = dialog;
    record->item = item;
    record->left = item->xPx;
    record->top = item->yPx;
    record->right = item->xPx + item->widthPx - DlgScrollBarWidth();
    record->bottom = item->yPx + item->heightPx;
    // Rounded up so that a partly filled last row counts: 10 cells in 4 columns make 3 rows.
    record->rowCount = (record->cellCount + record->columns - 1) / record->columns;
    if (!TbxGrowSelection(record, record->cellCount)) {
        // Without the selection bytes the control is dropped again. Clearing both pointers makes
        // the record count as unattached for the functions that test them.
        DlgDropBoxControl(item);
        record->dialog = nullptr;
        record->item = nullptr;
        return nullptr;
    }
    // From here on DlgTableProc can find the record, whose geometry and selection are ready by
    // now.
    SetWindowLongPtrW(item->control, 0, reinterpret_cast<LONG_PTR>(item));
    TbxUpdateScrollBar(record);
    return item;
}

// Makes room for one byte per cell. On failure it returns 0 and the stored capacity stays as it
// was.
int TbxGrowSelection(TableBoxRec* r, int n) {
    if (!r) return 0;
    // The shared helper counts in 64 bits while the record keeps 32, hence the copy and the limit
    // when it is stored back.
    int64_t capacity = r->selectionCapacity;
    if (!DlgGrowFlags(&r->selection, &capacity, n, "TbxSel")) return 0;
    r->selectionCapacity = int32_t(std::min<int64_t>(capacity, INT32_MAX));
    return 1;
}

void TbxFreeSelection(TableBoxRec* r) {
    if (!r) return;
    if (r->selection) MemFree(r->selection);
    // With pointer and capacity cleared, a second call frees nothing and the selection queries
    // answer that nothing is selected.
    r->selection = nullptr;
    r->selectionCapacity = 0;
}

int TbxSetCellCount(TableBoxRec* r, int n, int repaint) {
    if (!r || r->columns < 1) return 0;
    n = std::max(n, 0);
    // Grown before the count changes, so a failure leaves the old count with a buffer that fits
    // it.
    if (!TbxGrowSelection(r, n)) return 0;
    r->cellCount = n;
    // Added in 64 bits, because a count near the int limit plus the columns would overflow.
    r->rowCount = int((int64_t(n) + r->columns - 1) / r->columns);
    const int moved = TbxClampTop(r);
    TbxUpdateScrollBar(r);
    // Repaints only if the shorter grid forced the view to move. A caller whose cells change in
    // place has to repaint them itself.
    if (moved && repaint) invalidateNow(controlOf(r));
    return 1;
}

int TbxClampTop(TableBoxRec* r) {
    const int old = r->topRow;
    // The outer maximum matters when all rows fit: 3 rows with 5 in view give -2, which becomes 0.
    r->topRow = std::max(std::min(r->topRow, r->rowCount - r->visibleRows), 0);
    return r->topRow != old;
}

void TbxSetTop(TableBoxRec* r, int row, int repaint) {
    // The row is limited like in TbxClampTop, so callers may ask for a row outside the grid.
    r->topRow = std::max(0, std::min(row, r->rowCount - r->visibleRows));
    TbxUpdateScrollBar(r);
    if (repaint) invalidateNow(controlOf(r));
}

int TbxEnsureVisible(TableBoxRec* r, int cell, int repaint) {
    if (!r || !r->dialog || r->columns < 1) return 0;
    if (inView(r, cell)) return 0;
    // Puts the cell's row in the middle of the view. Cell 45 with 4 columns is in row 11, and with
    // 6 rows in view the top becomes 8.
    TbxSetTop(r, cell / r->columns - r->visibleRows / 2, repaint);
    return 1;
}

void TbxVisibleRange(int* first, int* last, const TableBoxRec* r) {
    if (first) *first = r->topRow * r->columns;
    // Both ends are inclusive, and the last one stops at the final cell. With top row 2, 3 rows in
    // view, 4 columns and 18 cells the range is 8 to 17; with no cells it is 0 to -1, which is
    // empty.
    if (last) *last = std::min((r->topRow + r->visibleRows) * r->columns - 1, r->cellCount - 1);
}

void TbxCellRect(RECT* rect, const TableBoxRec* r, int visibleRow, int column) {
    // The row counts from the top of the view, not of the grid. The gap is left out of the
    // rectangle: at a cell width of 50 and a gap of 2, column 2 runs from 107 to 157.
    const int left = column * r->columnPitch + 3, top = r->headerHeight + visibleRow * r->rowPitch + 3;
    *rect = RECT{left, top, left + r->cellWidth, top + r->cellHeight};
}

// ---- selection ---------------------------------------------------------------------

int TbxIsSelected(const TableBoxRec* r, int cell) {
    // Cells outside the grid count as not selected, so TbxPaint may ask about the unused places of
    // the last row.
    return r && cell >= 0 && cell < r->cellCount && r->selection && cell < r->selectionCapacity &&
                   r->selection[cell]
               ? 1
               : 0;
}

int TbxCountSelected(const TableBoxRec* r) {
    if (!r || !r->dialog || !r->selection) return 0;
    const int end = std::min(r->cellCount, r->selectionCapacity);
    return int(std::count_if(r->selection, r->selection + end, [](uint8_t f) { return f != 0; }));
}

int TbxFirstSelected(int* cell, const TableBoxRec* r) {
    if (cell) *cell = -1;
    if (!r || !r->dialog || !r->selection) return 0;
    // The anchor wins over the lowest selected cell, so the answer is the cell the user started
    // from while that is still selected.
    if (TbxIsSelected(r, r->anchorCell)) {
        if (cell) *cell = r->anchorCell;
        return 1;
    }
    const int end = std::min(r->cellCount, r->selectionCapacity);
    const uint8_t* hit = std::find_if(r->selection, r->selection + end, [](uint8_t f) { return f != 0; });
    if (hit == r->selection + end) return 0;
    if (cell) *cell = int(hit - r->selection);
    return 1;
}

// Sets or clears from through to, both included. A negative to means the last cell, so 0 and -1
// cover the whole grid. A browse-only table ignores the call.
void TbxSelectRange(TableBoxRec* r, int from, int to, int value, int repaint) {
    if (!r || !r->dialog || r->cellCount == 0 || r->browseOnly || !r->selection) return;
    from = std::max(from, 0);
    if (to < 0) to = r->cellCount - 1;
    to = std::min(to, r->cellCount - 1);
    // This limits the range to one cell but does not clear an earlier selection; moveSelection
    // clears first.
    if (value && r->singleSelect) to = from;
    const uint8_t flag = value ? 1 : 0;
    if (repaint && to >= from) {
        // Only the cells in view whose state changes are repainted.
        int first = 0, last = -1;
        // Has to run before the memset below, after which changed and unchanged cells could no
        // longer be told apart.
        TbxVisibleRange(&first, &last, r);
        for (int cell = std::max(from, first); cell <= std::min(to, last); ++cell) {
            if (r->selection[cell] == flag) continue;
            r->selection[cell] = flag;
            TbxRepaintCell(r, cell);
        }
    }
    // Covers the cells out of view as well, which need no repaint.
    if (to >= from) std::memset(r->selection + from, flag, size_t(to - from + 1));
    // Clearing the range that holds the caret forgets caret, anchor and end together.
    if (!value && r->currentCell >= from && r->currentCell <= to) r->currentCell = r->anchorCell = r->endCell = -1;
    if (value && r->currentCell == -1) {
        r->anchorCell = from;
        r->endCell = r->currentCell = to;
    }
}

void TbxExtendTo(TableBoxRec* r, int cell) {
    // The caret moves before the ranges change. When a range shrinks from 8 back to 5 and cells 6
    // to 8 are cleared, a caret still at 8 would make TbxSelectRange reset the anchor as well.
    r->currentCell = cell;
    DlgBoxExtend(r, r->anchorCell, r->endCell, cell, [](void* rec, int64_t from, int64_t to, int value) {
        TbxSelectRange(static_cast<TableBoxRec*>(rec), int(from), int(to), value, 1);
    });
}

void TbxRepaintCell(TableBoxRec* r, int cell) {
    HWND control = controlOf(r);
    // controlOf accepts a null record, so the record can be tested after that call.
    if (!r || !r->paintCell || !control || r->columns == 0) return;
    // A negative cell stands for the whole control.
    if (cell < 0) {
        InvalidateRect(control, nullptr, FALSE);
        return;
    }
    if (!inView(r, cell)) return;
    RECT rect;
    // The row is made relative to the view, and the invalidated cells are painted together with
    // the next paint message.
    TbxCellRect(&rect, r, cell / r->columns - r->topRow, cell % r->columns);
    InvalidateRect(control, &rect, FALSE);
}

// The selection functions do not call this themselves, so a change made by the program stays
// silent unless it notifies.
void TbxNotify(TableBoxRec* r) {
    if (r && r->dialog && r->item && r->dialog->onChange) r->dialog->onChange(r->dialog, r->item);
}

void TbxScroll(TableBoxRec* r, int n, HWND window) {
    const int old = r->topRow;
    // May overshoot at either end; TbxClampTop corrects it before the scroll bar reads it.
    r->topRow += n;
    TbxClampTop(r);
    TbxUpdateScrollBar(r);
    if (r->topRow != old && window) invalidateNow(window);
}

void TbxUpdateScrollBar(TableBoxRec* r) {
    HWND control = controlOf(r);
    if (!control) return;
    // SIF_DISABLENOSCROLL greys the bar instead of hiding it when all rows fit, so the width
    // DlgAddTable subtracted for it stays right.
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, 0, 0, 0, 0};
    // The range ends at the last row, inclusive. Windows then lets the thumb go to nMax - nPage +
    // 1, for 20 rows with 6 in view 19 - 6 + 1 = 14, the same limit as TbxClampTop.
    info.nMax = std::max(r->rowCount - 1, 0);
    info.nPage = UINT(std::max(r->visibleRows, 0));
    info.nPos = r->topRow;
    SetScrollInfo(control, SB_VERT, &info, TRUE);
}

void TbxOnScroll(TableBoxRec* r, int request) {
    HWND control = controlOf(r);
    const int old = r->topRow;
    const bool thumb = request == SB_THUMBPOSITION || request == SB_THUMBTRACK;
    const int trackPos = thumb ? DlgBoxTrackPos(control) : 0;
    int64_t top = 0;
    // Requests that ask for no movement end here.
    if (!DlgBoxScrollTarget(request, r->topRow, r->visibleRows, r->rowCount, trackPos, &top)) return;
    r->topRow = int(std::max<int64_t>(std::min<int64_t>(top, INT32_MAX), INT32_MIN));
    TbxClampTop(r);
    if (r->topRow == old || !control) return;
    // While the thumb is dragged the bar keeps the position under the mouse; for other requests it
    // shows the clamped top row.
    SetScrollPos(control, SB_VERT, thumb ? trackPos : r->topRow, TRUE);
    invalidateNow(control);
}

// ---- input ----------------------------------------------------------------------------

void TbxMoveBy(TableBoxRec* r, int delta, int extend) {
    if (r->cellCount <= 0 || r->columns < 1) return;
    if (r->browseOnly) {
        // The view moves by the key's step in whole rows (Left and Right do not
        // scroll); the caret follows the first cell in view.
        TbxSetTop(r, r->topRow + delta / r->columns, 1);
        r->currentCell = r->topRow * r->columns;
        return;
    }
    // Without a caret the move starts from the first cell in view.
    if (r->currentCell == -1) r->currentCell = r->topRow * r->columns;
    const int cell = std::min(std::max(r->currentCell + delta, 0), r->cellCount - 1);
    moveSelection(r, cell, extend);
    // Rounded up to whole rows: with 4 columns a step of 1 or 4 cells scrolls one row, and a page
    // of 12 cells scrolls three.
    const int steps = (std::abs(delta) + r->columns - 1) / r->columns;
    int first = 0, last = -1;
    TbxVisibleRange(&first, &last, r);
    if (cell < first)
        TbxSetTop(r, std::max(r->topRow - steps, 0), 1);
    else if (cell > last)
        TbxSetTop(r, std::min(r->topRow + steps, lastTopBeforeClamp(r)), 1);
    // Clearing a range on the way can reset the caret, so it is set last.
    r->currentCell = cell;
}

void TbxMoveTo(TableBoxRec* r, int cell, int extend) {
    if (r->cellCount <= 0 || r->columns < 1) return;
    // Callers may pass a cell past either end; the End key does so when the last row is partly
    // filled.
    cell = std::min(std::max(cell, 0), r->cellCount - 1);
    moveSelection(r, cell, extend);
    int first = 0, last = -1;
    TbxVisibleRange(&first, &last, r);
    // Moving up puts the cell's row at the top of the view, while moving down puts it in the
    // middle.
    if (cell < first)
        TbxSetTop(r, cell / r->columns, 1);
    else if (cell > last)
        TbxSetTop(r, std::min(std::max(cell / r->columns - r->visibleRows / 2, 0), lastTopBeforeClamp(r)), 1);
    r->currentCell = cell;
}

// Returns 0 for a key it does not use, 1 after a move that can change the selection, and -1 in a
// browse-only table, where just the view moved.
int TbxOnKey(TableBoxRec* r, int key) {
    const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    // Extending needs an anchor to extend from and a table that allows more than one selected
    // cell.
    const int extend = shift && r->anchorCell >= 0 && !r->singleSelect ? 1 : 0;
    const int page = r->visibleRows * r->columns;
    switch (key) {
    case VK_LEFT: TbxMoveBy(r, -1, extend); break;
    case VK_RIGHT: TbxMoveBy(r, 1, extend); break;
    case VK_UP: TbxMoveBy(r, -r->columns, extend); break;
    case VK_DOWN: TbxMoveBy(r, r->columns, extend); break;
    case VK_PRIOR: TbxMoveBy(r, -page, extend); break;
    case VK_NEXT: TbxMoveBy(r, page, extend); break;
    // Home and End go to the first and last cell in view; with Ctrl they go to the ends of the
    // whole grid.
    case VK_HOME: TbxMoveTo(r, ctrl ? 0 : r->topRow * r->columns, extend); break;
    case VK_END: TbxMoveTo(r, ctrl ? r->cellCount - 1 : (r->topRow + r->visibleRows) * r->columns - 1, extend); break;
    default: return 0;
    }
    return r->browseOnly ? -1 : 1;
}

// Returns 1 when a cell was hit and 0 outside the grid. The caret moves to the cell even when the
// selection is left alone.
int TbxOnClick(DlgItem* item, int x, int y, int ctrl, int shift) {
    TableBoxRec* r = recordOf(item);
    if (!r || r->rowPitch <= 0 || r->columnPitch <= 0) return 0;
    // Positions left of or above the grid are outside it (not row or column 0).
    const int yy = y - r->headerHeight, xx = x - 4;
    if (yy < 0 || xx < 0) return 0;
    const int row = yy / r->rowPitch, column = xx / r->columnPitch;
    if (row >= r->visibleRows || column >= r->columns) return 0;
    const int cell = column + (row + r->topRow) * r->columns;
    if (cell < 0 || cell >= r->cellCount) return 0;
    // Without an anchor there is nothing to extend from, so Shift is ignored.
    if (r->anchorCell < 0) shift = 0;
    // The position inside the cell, for the caller's callback. Half the gap is taken off, so with
    // a gap of 2 the first pixel of a pitch gives -1.
    const int px = xx % r->columnPitch - r->columnGap / 2, py = yy % r->rowPitch - r->rowGap / 2;
    bool select = !r->browseOnly;
    if (r->clickCell) {
        const int answer = r->clickCell(cell, px, py, r);
        // An answer of 2 means the callback has dealt with the click, and the selection stays as
        // it is.
        if (answer == 2) {
            select = false;
        } else if (answer != 0 && r->browseOnly) {
            TbxRepaintCell(r, cell);
        }
    }
    if (select) {
        if (r->singleSelect) ctrl = shift = 0;
        // Ctrl turns the one cell on or off and leaves the others alone.
        if (ctrl)
            TbxSelectRange(r, cell, cell, TbxIsSelected(r, cell) ? 0 : 1, 1);
        else if (shift)
            TbxExtendTo(r, cell);
        else
            moveSelection(r, cell, 0);
    }
    // Comes after the selection work, which needs the old end and may have reset the caret, as
    // Ctrl does when it deselects the caret's cell.
    r->currentCell = r->endCell = cell;
    // Shift keeps the anchor, so a further Shift click extends from the same cell.
    if (!shift) r->anchorCell = cell;
    return 1;
}

// ---- painting ----------------------------------------------------------------------------

void TbxPaint(DlgItem* item) {
    TableBoxRec* r = recordOf(item);
    if (!r) return;
    PAINTSTRUCT ps;
    RECT area;
    HGDIOBJ oldFont = nullptr;
    HDC dc = DlgBoxBeginPaint(item->control, &ps, r->right - r->left, r->bottom - r->top, r->focused, &area, &oldFont);
    if (!dc) return;
    // Without a painter no cell is drawn, but the paint is still ended below, as Windows requires.
    for (int row = 0; row < r->visibleRows && r->paintCell; ++row) {
        for (int column = 0; column < r->columns; ++column) {
            const int cell = (row + r->topRow) * r->columns + column;
            RECT rect;
            TbxCellRect(&rect, r, row, column);
            const bool selected = TbxIsSelected(r, cell);
            if (selected) FillRect(dc, &rect, DlgBrush(1));
            // The painter is also called for the unused places of the last row: 10 cells in 4
            // columns give calls for 10 and 11. It has to check the number against cellCount
            // before using it.
            r->paintCell(cell, r, dc, &rect, selected ? 0 : 1, selected ? 1 : 0);
        }
    }
    DlgBoxEndPaint(item->control, &ps, oldFont);
}

// ---- window procedure --------------------------------------------------------------------

LRESULT CALLBACK DlgTableProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    DlgItem* item = itemOfControl(window);
    TableBoxRec* r = recordOf(item);
    // Covers the messages sent while the control is being created, before DlgAddTable has stored
    // its item.
    if (!r) return DefWindowProcW(window, message, wParam, lParam);
    // Without this the dialog's keyboard handling would use the arrow keys to move the focus to
    // another control.
    if (message == WM_GETDLGCODE) return DLGC_WANTARROWS;
    // The shared box code knows nothing of this record type. It gets the record as an untyped
    // pointer with functions that cast it back, and lambdas without captures serve as plain
    // function pointers.
    const DlgBoxHandlers handlers = {
        r,
        &r->focused,
        [](void* rec, int key) { return TbxOnKey(static_cast<TableBoxRec*>(rec), key); },
        [](void* rec) { TbxNotify(static_cast<TableBoxRec*>(rec)); },
        TbxOnClick,
        [](void* rec, int step, HWND w) { TbxScroll(static_cast<TableBoxRec*>(rec), step, w); },
        [](void* rec, int request) { TbxOnScroll(static_cast<TableBoxRec*>(rec), request); },
        TbxPaint,
    };
    // Comes before the switch, so messages the shared code has handled do not reach the cases
    // below.
    if (DlgBoxSharedMessage(handlers, item, message, wParam, lParam)) return 0;
    switch (message) {
    case WM_ERASEBKGND:
        // Reports the background as erased, which keeps Windows from clearing it separately before
        // the paint.
        return 1;
    case WM_RBUTTONDOWN:
        TbxSelectRange(r, 0, -1, 0, 1);  // no notification
        return 0;
    case WM_SIZE:
        item->widthPx = LOWORD(lParam);
        item->heightPx = HIWORD(lParam);
        break;
    case WM_MOVE:
        // These macros keep the sign, because a control can lie left of or above its parent's
        // client area.
        item->xPx = GET_X_LPARAM(lParam);
        item->yPx = GET_Y_LPARAM(lParam);
        break;
    case WM_DESTROY:
        DlgBoxOnDestroy(item);
        break;
    default:
        break;
    }
    // Messages that leave the switch by break are still handed on, so the cases for size, move and
    // destroy add to the normal handling and do not replace it.
    return DlgBoxPassOn(item, window, message, wParam, lParam);
}
