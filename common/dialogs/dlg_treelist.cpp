// The tree list: the caller's folders and documents shown in a row box, one row
// per visible node, indented by depth, with a folder or document glyph. The list
// keeps the node index of each row and rebuilds it when a folder opens or closes.
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "common/utils/memory.h"
#include "common/utils/text_utils.h"

namespace {

// One pixel row from x to xEnd (exclusive) in the brush's colour.
void hline(HDC dc, int x, int xEnd, int y, HBRUSH brush) {
    if (xEnd <= x) return;
    const RECT r{x, y, xEnd, y + 1};
    FillRect(dc, &r, brush);
}

// Black lines through the points, the last point included.
void polyline(HDC dc, const POINT* points, int count) {
    MoveToEx(dc, points[0].x, points[0].y, nullptr);
    for (int i = 1; i < count; ++i) LineTo(dc, points[i].x, points[i].y);
    SetPixel(dc, points[count - 1].x, points[count - 1].y, RGB(0, 0, 0));  // LineTo leaves the end pixel
}

void drawFolder(HDC dc, int x, int y, int a, bool open) {
    HBRUSH black = DlgBrush(1), yellow = DlgBrush(5);
    const int b = a * 8 / 10, y0 = y + (a - b) / 2, t = b > 24 ? 3 : 2, half = a / 2;
    RECT body{x, y0 + t, x + a, y0 + b};
    FrameRect(dc, &body, black);
    DlgInsetRect(&body, 1, 1);
    FillRect(dc, &body, yellow);

    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    const POINT tab[] = {{x + 1, y0 + t - 1}, {x + 1 + t, y0 - 1}, {x + 1 + half - t, y0 - 1}, {x + 1 + half, y0 + t - 1}};
    polyline(dc, tab, 4);
    // The tab's inside: yellow lines, each one pixel shorter at both ends than the
    // line below; an open folder's tab reaches one line deeper, into the body.
    for (int k = open ? -1 : 0; k < t; ++k) hline(dc, x + 2 + k, x + 1 + half - k, y0 + t - 1 - k, yellow);

    if (open) {
        // The front flap: a parallelogram on the body's bottom edge, its top edge
        // 2f - 1 pixels higher and f - 1 pixels to the right.
        const int f = b * 2 / 6, yb = y0 + b - 1, rise = 2 * f - 1, shift = f - 1;
        for (int k = 1; k < rise; ++k) hline(dc, x + 1 + k / 2, x + a - 1 + k / 2, yb - k, yellow);
        const POINT flap[] = {{x, yb}, {x + a - 1, yb}, {x + a - 1 + shift, yb - rise}, {x + shift, yb - rise}, {x, yb}};
        polyline(dc, flap, 5);
    }
    SelectObject(dc, oldPen);
    DeleteObject(pen);
}

void drawDocument(HDC dc, int x, int y, int a) {
    const int h = (a - 4) / 3 * 3 + 4, w = h + h / 10, top = y + (a - h) / 2;
    RECT frame{x, top, x + w, top + h};
    FrameRect(dc, &frame, DlgBrush(4));
    RECT inner = frame;
    DlgInsetRect(&inner, 1, 1);
    FillRect(dc, &inner, DlgBrush(0));
    for (int row = top + 4; row < inner.bottom; row += 3) {
        hline(dc, inner.left + 2, inner.left + 5, row, DlgBrush(1));
        hline(dc, inner.left + 8, inner.right - 4, row, DlgBrush(1));
    }
}

}  // namespace

void TreeListInit(TreeListRec* record) {
    if (!record) return;
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    RbxInit(&record->rows);
}

int TreeListAllocRows(TreeListRec* record) {
    if (!record) return 0;
    const int64_t count = record->itemCount > 0 ? record->itemCount : 1;
    auto* rows = static_cast<int64_t*>(MemAlloc(count * int64_t(sizeof(int64_t)), "TbxInd"));
    if (!rows) return 0;
    if (record->rowItems) MemFree(record->rowItems);
    record->rowItems = rows;
    return 1;
}

void TreeListFreeRows(TreeListRec* record) {
    if (!record) return;
    if (record->rowItems) MemFree(record->rowItems);
    record->rowItems = nullptr;
}

int TreeListRebuild(TreeListRec* record) {
    if (!record) return 0;
    int64_t n = 0;
    if (record->rowItems && record->items) {
        const TreeItem* items = record->items;
        const int64_t count = record->itemCount;
        // Depth first without recursion: each entry is a node whose children are
        // being listed and the array position where the search for the next goes on.
        std::vector<std::pair<int64_t, int64_t>> open;
        // Rows never outnumber the nodes: nodes whose names share one text would
        // otherwise list the same children more than once.
        auto add = [&](int64_t i) {
            if (n >= count) return;
            record->rowItems[n++] = i;
            if (items[i].state == 2) open.emplace_back(i, i + 1);
        };
        for (int64_t top = 0; top < count && n < count; ++top) {
            if (items[top].parent) continue;
            add(top);
            while (!open.empty() && n < count) {
                auto& [parent, next] = open.back();
                const wchar_t* name = items[parent].name;
                while (next < count && items[next].parent != name) ++next;
                if (next >= count) {
                    open.pop_back();
                    continue;
                }
                add(next++);
            }
        }
    }
    return RbxSetRowCount(&record->rows, n, 0);
}

void TreeListSort(TreeItem* items, int64_t count, int foldersFirst) {
    if (!items) return;
    for (int64_t pass = 1; pass < count; ++pass) {
        bool swapped = false;
        for (int64_t j = 0; j + 1 <= count - pass; ++j) {
            TreeItem& a = items[j];
            TreeItem& b = items[j + 1];
            if (a.parent != b.parent) continue;
            const bool aLeaf = a.state == 0, bLeaf = b.state == 0;
            bool swap = false;
            if (foldersFirst && aLeaf != bLeaf)
                swap = aLeaf;
            else
                swap = StrCmpNoCase(a.name ? a.name : L"", b.name ? b.name : L"") > 0;
            if (swap) {
                std::swap(a, b);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

int TreeListDrawRow(int64_t row, TreeListRec* record, HDC dc, RECT* rowRect, int textColor, int backColor) {
    if (!record || !record->rowItems || !record->items || row < 0 || row >= record->rows.rowCount) return 0;
    const int64_t index = record->rowItems[row];
    if (index < 0 || index >= record->itemCount) return 0;
    const TreeItem& node = record->items[index];
    RECT cell = *rowRect;
    cell.left += node.level * 2 * DlgCellWidth;
    TreeGlyph(&cell, dc, textColor, backColor, node.state, rowRect->bottom - rowRect->top);
    DlgDrawCellText(&cell, dc, node.name ? node.name : L"", textColor, backColor, cell.right - cell.left);
    return 1;
}

int TreeListToggle(int64_t row, int, TreeListRec* record) {
    if (!record || !record->rowItems || !record->items || row < 0 || row >= record->rows.rowCount) return 0;
    const int64_t index = record->rowItems[row];
    if (index < 0 || index >= record->itemCount) return 0;
    TreeItem& node = record->items[index];
    if (node.state != 1 && node.state != 2) return 0;
    node.state = node.state == 1 ? 2 : 1;
    TreeListRebuild(record);
    if (record->rows.item && record->rows.item->control) {
        InvalidateRect(record->rows.item->control, nullptr, TRUE);
        UpdateWindow(record->rows.item->control);
    }
    return 0;
}

TreeItem* TreeListCurrent(int64_t* index, TreeListRec* record, int fallback) {
    if (index) *index = -1;
    if (!record || !record->rowItems || !record->items || record->rows.rowCount <= 0) return nullptr;
    int64_t row = record->rows.currentRow;
    if (row < 0 || row >= record->rows.rowCount) {
        if (!fallback) return nullptr;
        row = 0;
    }
    const int64_t i = record->rowItems[row];
    if (i < 0 || i >= record->itemCount) return nullptr;
    if (index) *index = i;
    return &record->items[i];
}

int TreeGlyph(RECT* cell, HDC dc, int, int, int state, int size) {
    if (state == 1 || state == 2)
        drawFolder(dc, cell->left, cell->top, size, state == 2);
    else
        drawDocument(dc, cell->left, cell->top, size);
    cell->left += size + size / 3;
    return cell->left;
}

TreeListRec* TreeListOfRows(RowBoxRec* rows) {
    return rows ? reinterpret_cast<TreeListRec*>(reinterpret_cast<char*>(rows) - offsetof(TreeListRec, rows))
                : nullptr;
}

void TreeListPaintRow(int64_t row, RowBoxRec* rows, HDC dc, RECT* rowRect, int textColor, int backColor) {
    TreeListDrawRow(row, TreeListOfRows(rows), dc, rowRect, textColor, backColor);
}

int TreeListClickRow(int64_t row, int x, RowBoxRec* rows) { return TreeListToggle(row, x, TreeListOfRows(rows)); }
