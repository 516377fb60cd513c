// The table control: cells laid out in rows of columns, caret moves by cells and
// rows, clicks inside cells, browse-only scrolling, and a picture of a filled table.
#include <string>
#include <vector>

#include "common/dialogs/dlg_testutil.h"
#include "platform/heap.h"
#include "platform/win32/win32_png.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;
namespace sim = plat::win32;

namespace {

// Drives a table control with simulated clicks, keys and scroll messages, then compares the caret,
// selection and top row left in its record. The callbacks handed to the table are plain functions,
// so they report through these globals, which outlive a single case and are cleared in SetUp. A
// case must call make() before it uses dialog or item, because both are null until then.
int gChanges = 0;
// Returned by cellClicked for every click on a cell. With 0 or 1 the table goes on to select; with
// 2 it moves the caret but leaves the selection alone.
int gClickAnswer = 0;
int gDestroyed = 0;
std::vector<int> gPainted;
std::vector<std::pair<int, int>> gClickedAt;  // position inside the cell

void countChange(DialogRec*, DlgItem*) { ++gChanges; }

void paintCell(int cell, TableBoxRec* record, HDC dc, RECT* rect, int text, int back) {
    gPainted.push_back(cell);
    // The position is recorded before this check because the table also asks for positions past
    // the last cell: 10 cells in 4 columns bring calls for 10 and 11, which draw nothing here.
    if (cell >= record->cellCount) return;
    // The casts wrap modulo 256, so large cell numbers still give a valid colour: cell 37 has red
    // 259 - 256 = 3, and cell 201 has green 255.
    const uint8_t rgb[3] = {uint8_t(cell * 7), uint8_t(200 - cell), 90};
    RbxDrawSwatch(rect, dc, 8, rgb);
    rect->left += 3;
    wchar_t label[16];
    std::swprintf(label, 16, L"%d", cell);
    DlgDrawCellText(rect, dc, label, text, back, rect->right - rect->left);
}

int cellClicked(int, int x, int y, TableBoxRec*) {
    gClickedAt.emplace_back(x, y);
    return gClickAnswer;
}

void destroyed(TableBoxRec*) { ++gDestroyed; }

class TableTest : public DialogTest {
protected:
    // The base class starts the framework first. TbxInit then gives the zeroed record its
    // defaults, such as gaps of 2 and -1 for no caret, which make() relies on because it sets
    // neither.
    void SetUp() override {
        DialogTest::SetUp();
        gChanges = gClickAnswer = gDestroyed = 0;
        gPainted.clear();
        gClickedAt.clear();
        TbxInit(&rec);
    }
    // Releases both modifiers even when a failed assertion left a case early with one held down,
    // so that the next case does not start with Shift or Ctrl pressed.
    void TearDown() override {
        sim::setModifier(VK_SHIFT, false);
        sim::setModifier(VK_CONTROL, false);
        DialogTest::TearDown();
    }
    // A shown dialog with a table of `cells` cells in `columns` columns, `rows` rows high.
    void make(int cells, int columns, double rows = 8, int browseOnly = 0, int singleSelect = 0) {
        dialog = DlgCreate(L"Tiles", 50, rows + 2, DlgKindModeless, 0, nullptr);
        ASSERT_NE(dialog, nullptr);
        DlgSetChangeHook(dialog, countChange);
        // The record has to be filled before DlgAddTable, which refuses one without a cell height.
        rec.cellHeight = DlgTextHeight + 4;
        rec.cellWidth = 9 * DlgAvgCharWidth;
        rec.headerHeight = 4;
        rec.columns = columns;
        rec.cellCount = cells;
        rec.paintCell = paintCell;
        rec.clickCell = cellClicked;
        rec.onDestroy = destroyed;
        rec.browseOnly = browseOnly;
        rec.singleSelect = singleSelect;
        item = DlgAddTable(dialog, 1, 1, 48, rows, &rec);
        ASSERT_NE(item, nullptr);
        DlgShow(dialog);
        // Key presses name no window, so the table needs the focus before key() can reach it.
        SetFocus(item->control);
        sim::pumpMessages();
        gChanges = 0;  // showing the dialog calls the hook once
    }
    void key(UINT vk) {
        sim::pressKey(vk);
        sim::pumpMessages();
    }
    // Clicks the middle of the cell shown in view slot (row, column).
    void clickAt(int row, int column) {
        // The row counts from the top of the view, not from the first row of the table.
        // Unscrolled, slot (1, 2) of a 5-column table is cell 1 * 5 + 2 = 7.
        RECT r;
        TbxCellRect(&r, &rec, row, column);
        sim::click(item->control, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        sim::pumpMessages();
    }
    // Asks the table about each cell in ascending order, so expected lists must be sorted,
    // whatever order the cells were selected in.
    std::vector<int> selected() const {
        std::vector<int> cells;
        for (int i = 0; i < rec.cellCount; ++i)
            if (TbxIsSelected(&rec, i)) cells.push_back(i);
        return cells;
    }

    DialogRec* dialog = nullptr;
    DlgItem* item = nullptr;
    // The table keeps a pointer to this record and writes to it when destroyed, so it must outlive
    // the control. As a fixture member it lasts until after TearDown.
    TableBoxRec rec{};
};

using Cells = std::vector<int>;

}  // namespace

TEST_F(TableTest, InitCreationAndRefusedRecords) {
    TableBoxRec fresh;
    TbxInit(&fresh);
    EXPECT_EQ(fresh.rowGap, 2);
    EXPECT_EQ(fresh.columnGap, 2);
    EXPECT_EQ(fresh.currentCell, -1);
    EXPECT_EQ(fresh.anchorCell, -1);
    EXPECT_EQ(fresh.endCell, -1);

    make(10, 4);
    // A partly filled row counts as a row: 10 cells in 4 columns need 3.
    EXPECT_EQ(rec.rowCount, 3);
    EXPECT_EQ(rec.rowPitch, rec.cellHeight + 2);
    EXPECT_EQ(rec.columnPitch, rec.cellWidth + 2);
    // Integer division leaves a partly visible row at the bottom out of the count.
    EXPECT_EQ(rec.visibleRows, (DlgRowsToPixels(8) - 6) / rec.rowPitch);
    EXPECT_EQ(rec.dialog, dialog);
    EXPECT_EQ(rec.selectionCapacity, 1024);

    TableBoxRec bad;
    TbxInit(&bad);
    bad.columns = 2;
    EXPECT_EQ(DlgAddTable(dialog, 1, 1, 10, 4, &bad), nullptr);  // no cell height
    bad.cellHeight = 10;
    bad.rowGap = -1;
    EXPECT_EQ(DlgAddTable(dialog, 1, 1, 10, 4, &bad), nullptr);
    // A refused record stays unattached to the dialog.
    EXPECT_EQ(bad.dialog, nullptr);
}

TEST_F(TableTest, LastRowPaintsPositionsPastTheLastCell) {
    make(10, 4);
    // Showing the dialog in make() can already have painted cells, so the list is emptied to begin
    // with the snapshot's own paint.
    gPainted.clear();
    sim::Picture picture;
    ASSERT_TRUE(sim::snapshotClient(item->control, picture));
    // Three rows of cells are in view and painted; the rest of the view are rows
    // past the cells, painted as unselected positions too.
    ASSERT_GE(gPainted.size(), 12u);
    EXPECT_EQ(Cells(gPainted.begin(), gPainted.begin() + 12), Cells({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    int first = -1, last = -1;
    // Unlike painting, the visible range stops at the last real cell, 9, although position 11 is
    // in view.
    TbxVisibleRange(&first, &last, &rec);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 9);
}

TEST_F(TableTest, ArrowKeysMoveByCellsAndRows) {
    make(10, 4);
    clickAt(0, 3);
    EXPECT_EQ(selected(), Cells({3}));
    key(VK_RIGHT);  // last cell of the row: on to the first of the next
    EXPECT_EQ(selected(), Cells({4}));
    key(VK_DOWN);
    EXPECT_EQ(selected(), Cells({8}));
    key(VK_RIGHT);
    key(VK_UP);
    EXPECT_EQ(selected(), Cells({5}));
    key(VK_RIGHT);
    key(VK_RIGHT);
    key(VK_DOWN);  // no cell below 7: the last cell
    EXPECT_EQ(selected(), Cells({9}));
    EXPECT_EQ(rec.currentCell, 9);
    key(VK_LEFT);
    EXPECT_EQ(selected(), Cells({8}));
    // Shift keeps the anchor at 8 while the caret moves: Up and Left take it to 4 and 3, selecting
    // 3 to 8. Two steps right bring it back to 5, and the range shrinks to 5 to 8.
    sim::setModifier(VK_SHIFT, true);
    key(VK_UP);
    key(VK_LEFT);
    EXPECT_EQ(selected(), Cells({3, 4, 5, 6, 7, 8}));
    key(VK_RIGHT);
    key(VK_RIGHT);
    EXPECT_EQ(selected(), Cells({5, 6, 7, 8}));
    EXPECT_EQ(gChanges, 1 + 12);  // the click and every key
}

TEST_F(TableTest, PagesCtrlEndAndAFreshCaret) {
    make(200, 4);
    const int v = rec.visibleRows;
    ASSERT_GE(v, 2);
    sim::setModifier(VK_CONTROL, true);
    key(VK_END);
    sim::setModifier(VK_CONTROL, false);
    EXPECT_EQ(selected(), Cells({199}));
    EXPECT_EQ(rec.topRow, rec.rowCount - v);  // the view ends with the last row
    int first = 0, last = 0;
    TbxVisibleRange(&first, &last, &rec);
    EXPECT_EQ(last, 199);

    // The empty range 0 to -1 takes the caret away as well, which sets up the key press without a
    // caret below.
    TbxSelectRange(&rec, 0, -1, 0, 1);
    EXPECT_EQ(rec.currentCell, -1);
    TbxSetTop(&rec, 5, 1);
    key(VK_DOWN);  // from the first cell in view, 20, one row down
    EXPECT_EQ(selected(), Cells({24}));

    // Page Down moves by the whole rows in view and keeps the column, hence v * 4 cells.
    key(VK_NEXT);
    EXPECT_EQ(rec.currentCell, 24 + v * 4);
    // Without Ctrl, Home and End go to the first and last cell in view; with Ctrl they go to the
    // ends of the table.
    key(VK_HOME);
    EXPECT_EQ(rec.currentCell, rec.topRow * 4);
    key(VK_END);
    EXPECT_EQ(rec.currentCell, (rec.topRow + v) * 4 - 1);
    sim::setModifier(VK_CONTROL, true);
    key(VK_HOME);
    EXPECT_EQ(rec.currentCell, 0);
    EXPECT_EQ(rec.topRow, 0);
}

TEST_F(TableTest, ClicksInsideAndOutsideTheGrid) {
    make(10, 4);
    // Below the last cell, right of the last column, left of and above the grid.
    const int changes = gChanges;
    clickAt(2, 2);  // position of cell 10: no cell
    RECT r;
    TbxCellRect(&r, &rec, 0, 3);
    // Called directly, the click handler returns 0 when the point hits no cell and 1 when it hits
    // one.
    EXPECT_EQ(TbxOnClick(item, r.right + rec.columnPitch, r.top + 2, 0, 0), 0);
    EXPECT_EQ(TbxOnClick(item, 2, r.top + 2, 0, 0), 0);
    EXPECT_EQ(TbxOnClick(item, 30, 1, 0, 0), 0);  // in the header
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(gChanges, changes);
    EXPECT_TRUE(gClickedAt.empty());

    gClickAnswer = 1;  // does not keep a selectable table from selecting
    EXPECT_EQ(TbxOnClick(item, r.left + 5, r.top + 4, 0, 0), 1);
    EXPECT_EQ(selected(), Cells({3}));
    ASSERT_EQ(gClickedAt.size(), 1u);
    // The callback gets a position relative to its cell. For cell 3, x loses three column pitches
    // and 5 pixels; y loses only the 5 pixels, because the cell is in the first row.
    EXPECT_EQ(gClickedAt[0], std::make_pair(r.left + 5 - 4 - 3 * rec.columnPitch - 1, r.top + 4 - 4 - 1));
    gClickAnswer = 2;  // ends the selection step; the caret still moves
    EXPECT_EQ(TbxOnClick(item, r.left + 5, r.top + 4 + rec.rowPitch, 0, 0), 1);
    EXPECT_EQ(selected(), Cells({3}));
    EXPECT_EQ(rec.currentCell, 7);
    gClickAnswer = 0;

    // Ctrl toggles single cells and keeps the rest: 1 goes on, 5 goes on, 1 goes off, leaving 5
    // and the earlier 3. The anchor stays on 1, the last cell toggled, even though it is no longer
    // selected.
    sim::setModifier(VK_CONTROL, true);
    clickAt(0, 1);
    clickAt(1, 1);
    clickAt(0, 1);
    sim::setModifier(VK_CONTROL, false);
    EXPECT_EQ(selected(), Cells({3, 5}));
    sim::setModifier(VK_SHIFT, true);
    clickAt(2, 0);  // from the anchor 1 to 8
    sim::setModifier(VK_SHIFT, false);
    EXPECT_EQ(selected(), Cells({1, 2, 3, 4, 5, 6, 7, 8}));
    const int before = gChanges;
    sim::click(item->control, 20, 20, true);
    sim::pumpMessages();
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(gChanges, before);  // the right click notifies nobody
}

TEST_F(TableTest, SingleSelectionKeepsOneCell) {
    make(30, 5, 8, 0, 1);
    clickAt(0, 1);
    // Neither Shift nor Ctrl may extend the selection here: the caret goes from 1 to 2, then the
    // click on slot (1, 1) leaves only 1 * 5 + 1 = 6.
    sim::setModifier(VK_SHIFT, true);
    key(VK_RIGHT);
    sim::setModifier(VK_SHIFT, false);
    sim::setModifier(VK_CONTROL, true);
    clickAt(1, 1);
    sim::setModifier(VK_CONTROL, false);
    EXPECT_EQ(selected(), Cells({6}));
    int first = -1;
    EXPECT_EQ(TbxFirstSelected(&first, &rec), 1);
    EXPECT_EQ(first, 6);
    EXPECT_EQ(TbxCountSelected(&rec), 1);
}

TEST_F(TableTest, BrowseOnlyScrollsWithoutSelecting) {
    make(400, 4, 8, 1);
    const int v = rec.visibleRows;
    key(VK_DOWN);
    EXPECT_EQ(rec.topRow, 1);
    key(VK_RIGHT);  // a cell step does not scroll
    EXPECT_EQ(rec.topRow, 1);
    key(VK_NEXT);
    EXPECT_EQ(rec.topRow, 1 + v);
    key(VK_UP);
    EXPECT_EQ(rec.topRow, v);
    sim::setModifier(VK_CONTROL, true);
    key(VK_END);
    sim::setModifier(VK_CONTROL, false);
    EXPECT_EQ(rec.topRow, rec.rowCount - v);
    for (int i = 0; i < 3; ++i) key(VK_NEXT);
    EXPECT_EQ(rec.topRow, rec.rowCount - v);  // the view stays within the rows
    EXPECT_EQ(gChanges, 0);
    // A browse-only table still passes clicks to the callback, but selects nothing.
    clickAt(1, 1);
    EXPECT_EQ(gClickedAt.size(), 1u);
    EXPECT_TRUE(selected().empty());
}

TEST_F(TableTest, FirstSelectedPrefersTheAnchor) {
    make(400, 4);
    // The 1 as third argument adds to the selection, so 2 stays selected when 9 joins it.
    TbxSelectRange(&rec, 2, 2, 1, 0);
    TbxSelectRange(&rec, 9, 9, 1, 0);
    int cell = -1;
    EXPECT_EQ(TbxFirstSelected(&cell, &rec), 1);
    EXPECT_EQ(cell, 2);  // the anchor set by the first selection
    rec.anchorCell = 9;
    EXPECT_EQ(TbxFirstSelected(&cell, &rec), 1);
    EXPECT_EQ(cell, 9);
    rec.anchorCell = 30;  // not selected: the lowest selected cell
    EXPECT_EQ(TbxFirstSelected(&cell, &rec), 1);
    EXPECT_EQ(cell, 2);
    EXPECT_EQ(TbxCountSelected(&rec), 2);
    EXPECT_EQ(TbxEnsureVisible(&rec, 1, 1), 0);
    // The result tells whether the view had to scroll. Cell 1 was already in view; cell 203 lies
    // in row 203 / 4 = 50.
    EXPECT_EQ(TbxEnsureVisible(&rec, 203, 1), 1);
    EXPECT_EQ(rec.topRow, 50 - rec.visibleRows / 2);  // its row in the middle of the view
    // Three cells fill one row, so the top row has to fall back to 0. Both counts fit the 1024
    // flags already allocated.
    EXPECT_EQ(TbxSetCellCount(&rec, 3, 1), 1);
    EXPECT_EQ(rec.rowCount, 1);
    EXPECT_EQ(rec.topRow, 0);
    EXPECT_EQ(TbxSetCellCount(&rec, 400, 1), 1);
    EXPECT_TRUE(TbxIsSelected(&rec, 9));  // flags of cells cut off come back
}

TEST_F(TableTest, ScrollBarWheelAndDestruction) {
    make(400, 4);
    const int v = rec.visibleRows;
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(item->control, SB_VERT, &info);
    // The scroll range is inclusive: 400 cells in 4 columns make 100 rows, numbered 0 to 99.
    EXPECT_EQ(info.nMax, 99);
    EXPECT_EQ(int(info.nPage), v);
    SendMessageW(item->control, WM_VSCROLL, MAKEWPARAM(SB_PAGEDOWN, 0), 0);
    EXPECT_EQ(rec.topRow, v);
    sim::dragScrollThumb(item->control, 50);
    EXPECT_EQ(rec.topRow, 50);
    SendMessageW(item->control, WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
    EXPECT_EQ(rec.topRow, 100 - v);
    // A positive delta of 120 is one wheel notch away from the user, which moves the view up one
    // row from 100 - v.
    sim::mouseWheel(item->control, 20, 20, 120);
    sim::pumpMessages();
    EXPECT_EQ(rec.topRow, 99 - v);
    EXPECT_EQ(GetScrollPos(item->control, SB_VERT), 99 - v);
    // Closing the dialog calls onDestroy once and clears the record's pointers, so the surviving
    // record does not refer to a destroyed control.
    DlgClose(&dialog);
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(rec.dialog, nullptr);
    EXPECT_EQ(rec.item, nullptr);
    EXPECT_EQ(rec.selection, nullptr);
}

TEST_F(TableTest, PictureOfAFilledTable) {
    make(46, 5, 6);
    clickAt(1, 2);
    sim::setModifier(VK_SHIFT, true);
    key(VK_RIGHT);
    sim::setModifier(VK_SHIFT, false);
    EXPECT_EQ(selected(), Cells({7, 8}));
    sim::Picture picture;
    ASSERT_TRUE(sim::snapshotClient(item->control, picture));
    RECT on, off;
    TbxCellRect(&on, &rec, 1, 2);
    TbxCellRect(&off, &rec, 0, 0);
    const int area = rec.cellWidth * rec.cellHeight;
    EXPECT_GT(sim::countPixelsNot(picture, on, 0xFFFFFF), area / 2);  // black with white text
    const int inked = sim::countPixelsNot(picture, off, 0xFFFFFF);
    // An unselected cell shows only its swatch and number on white: enough pixels to prove it was
    // drawn, but less than half the area.
    EXPECT_GT(inked, 20);
    EXPECT_LT(inked, area / 2);
    // The strip between cells 0 and 1 must stay white, which shows that painting does not spill
    // out of a cell.
    RECT gap{off.right, off.top, off.right + rec.columnGap, off.bottom};
    EXPECT_EQ(sim::countPixelsNot(picture, gap, 0xFFFFFF), 0);

    std::string error;
    const std::filesystem::path folder = kxr::test::keptPictureFolder();
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(sim::saveSnapshotPng(dialog->window, (folder / "table.png").string(), &error)) << error;
}

TEST_F(TableTest, FlagsThatCannotGrowLeaveTheRecordAsItWas) {
    make(10, 4);
    TbxSelectRange(&rec, 6, 6, 1, 0);
    // 4000 cells exceed the 1024 flags held, so this call needs new memory. The flags must grow
    // before the counts change, or a failure would leave a cell count larger than its flags.
    plat::setHeapAllocFailure(1);
    EXPECT_EQ(TbxSetCellCount(&rec, 4000, 1), 0);
    plat::setHeapAllocFailure(0);
    EXPECT_EQ(rec.cellCount, 10);
    EXPECT_EQ(rec.rowCount, 3);
    EXPECT_EQ(rec.selectionCapacity, 1024);
    EXPECT_TRUE(TbxIsSelected(&rec, 6));
    // Once allocation works again, the same call succeeds, keeps the old flags and leaves the new
    // cells unselected.
    EXPECT_EQ(TbxSetCellCount(&rec, 4000, 1), 1);
    EXPECT_EQ(rec.selectionCapacity, 4000);
    EXPECT_TRUE(TbxIsSelected(&rec, 6));
    EXPECT_FALSE(TbxIsSelected(&rec, 3999));
}
