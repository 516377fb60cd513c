// The row box: selection by keys and clicks, browse-only scrolling, the caller's
// click answer, scroll bars beyond 2^31 rows, wheel, editing a row through a field
// laid over it, and a picture of a filled control.
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/dialogs/dlg_testutil.h"
#include "common/utils/memory.h"
#include "platform/heap.h"
#include "geometry/numeric.h"
#include "platform/win32/win32_png.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;
namespace sim = plat::win32;

namespace {

// The hooks are plain functions, so what they record lives at namespace scope; SetUp clears these
// counters, lists and the click answer before a test starts.
int gChanges = 0;
int gClickAnswer = 0;
int gClicks = 0;
int gDestroyed = 0;
std::vector<int64_t> gPainted;
std::vector<std::wstring> gTexts;

void countChange(DialogRec*, DlgItem*) { ++gChanges; }

// Notes the row before drawing it, which lets the tests tell which rows a repaint touched.
void paintRow(int64_t row, RowBoxRec* record, HDC dc, RECT* cell, int text, int back) {
    gPainted.push_back(row);
    // The casts wrap modulo 256, so a row number of any size gives a valid colour: row 2 gives 80,
    // 160, 215 and row 7 gives 280 - 256 = 24, 160, 115.
    const uint8_t rgb[3] = {uint8_t(row * 40), 160, uint8_t(255 - row * 20)};
    RbxDrawCheck(cell, dc, record, text, 0, row % 2 == 0);
    RbxDrawSwatch(cell, dc, 2 * record->charWidth, rgb);
    cell->left += record->textMargin;
    wchar_t label[64];
    // Rows past the end of gTexts fall back to a numbered label, so a test that leaves gTexts
    // empty still gets distinct rows.
    if (row < int64_t(gTexts.size()))
        std::swprintf(label, 64, L"%ls", gTexts[size_t(row)].c_str());
    else
        std::swprintf(label, 64, L"Scan %lld", static_cast<long long>(row));
    DlgDrawCellText(cell, dc, label, text, back, cell->right - cell->left);
}

// Hands back whatever the test put in gClickAnswer. With 0 the click goes on to select;
// ClickAnswersOfTheCaller shows 2 and 7 holding the selection back.
int clickRow(int64_t, int, RowBoxRec*) {
    ++gClicks;
    return gClickAnswer;
}

// Checks the order of destruction: the flags must still exist while the hook runs, and
// FocusSizeAndDestruction finds them gone once DlgClose returns.
void destroyed(RowBoxRec* record) {
    ++gDestroyed;
    EXPECT_NE(record->selection, nullptr);  // still there: freed after the hook
}

class RowBoxTest : public DialogTest {
protected:
    // RbxInit has to run before make(), because it writes defaults over the record and would wipe
    // the hooks and the row count set there.
    void SetUp() override {
        DialogTest::SetUp();
        gChanges = gClickAnswer = gClicks = gDestroyed = 0;
        gPainted.clear();
        gTexts.clear();
        RbxInit(&rec);
    }
    // Releases the simulated modifiers here because a failed ASSERT leaves a test early, perhaps
    // with Shift or Ctrl still down, and the next test would then see extended selections.
    void TearDown() override {
        sim::setModifier(VK_SHIFT, false);
        sim::setModifier(VK_CONTROL, false);
        DialogTest::TearDown();
    }

    // A shown dialog with a row box of `rows` rows, 10 rows high, holding the focus.
    void make(int64_t rows, int singleSelect = 0, int browseOnly = 0) {
        dialog = DlgCreate(L"Scans", 40, 12, DlgKindModeless, 0, nullptr);
        ASSERT_NE(dialog, nullptr);
        DlgSetChangeHook(dialog, countChange);
        // The record is complete before DlgAddRowBox sees it: the scroll range is taken from
        // rowCount at creation, and paintRow must be in place when the dialog first paints.
        rec.paintRow = paintRow;
        rec.clickRow = clickRow;
        rec.onDestroy = destroyed;
        rec.singleSelect = singleSelect;
        rec.browseOnly = browseOnly;
        rec.rowCount = rows;
        item = DlgAddRowBox(dialog, 1, 1, 30, 10, &rec);
        ASSERT_NE(item, nullptr);
        DlgShow(dialog);
        // key() names no control, so the box has to hold the focus for the simulated keys to reach
        // it.
        SetFocus(item->control);
        sim::pumpMessages();
        gChanges = 0;  // showing the dialog calls the hook once
    }
    void key(UINT vk) {
        sim::pressKey(vk);
        sim::pumpMessages();
    }
    // A slot counts from the top of the view, not from row 0; the two agree while topRow is 0. The
    // click lands in the middle of the slot, and slot -1 gives a y above the control.
    void clickSlot(int slot, int x = 40) {
        sim::click(item->control, x, slot * rec.rowPitch + rec.rowPitch / 2);
        sim::pumpMessages();
    }
    // Asks for the flag of each row from 0 to rowCount - 1, so the result is ascending and flags
    // kept beyond rowCount do not show.
    std::vector<int64_t> selected() const {
        std::vector<int64_t> rows;
        for (int64_t i = 0; i < rec.rowCount; ++i)
            if (RbxIsSelected(&rec, i)) rows.push_back(i);
        return rows;
    }
    // GetScrollInfo needs the structure size and the mask filled in before the call; SIF_ALL
    // brings back range, page and position together.
    SCROLLINFO scroll() const {
        SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
        GetScrollInfo(item->control, SB_VERT, &info);
        return info;
    }

    DialogRec* dialog = nullptr;
    DlgItem* item = nullptr;
    // The control keeps working with this record after make() returns, so it is a member of the
    // fixture and not a local.
    RowBoxRec rec{};
    RowBoxRec second{};  // a second row box of the same dialog
};

using Rows = std::vector<int64_t>;

}  // namespace

TEST_F(RowBoxTest, InitAndCreationFillTheRecord) {
    RowBoxRec fresh;
    // Filling the record with a nonzero pattern first makes the checks for null and 0 meaningful:
    // a field that RbxInit skipped would show 0x5A bytes.
    std::memset(static_cast<void*>(&fresh), 0x5A, sizeof fresh);
    ASSERT_EQ(RbxInit(&fresh), &fresh);
    EXPECT_EQ(fresh.textMargin, 2);
    EXPECT_EQ(fresh.currentRow, -1);
    EXPECT_EQ(fresh.anchorRow, -1);
    EXPECT_EQ(fresh.endRow, -1);
    EXPECT_EQ(fresh.dialog, nullptr);
    EXPECT_EQ(fresh.rowCount, 0);

    make(50);
    EXPECT_EQ(rec.dialog, dialog);
    EXPECT_EQ(rec.item, item);
    EXPECT_EQ(item->itemType, uint32_t(DlgItemRowBox));
    // Creation replaces the margin of 2 that RbxInit sets, so a caller who wants another margin
    // cannot rely on a value set before DlgAddRowBox.
    EXPECT_EQ(rec.textMargin, 4);
    EXPECT_EQ(rec.rowPitch, DlgRowBoxRowHeight);
    EXPECT_EQ(rec.textHeight, DlgTextHeight);
    EXPECT_EQ(rec.charWidth, DlgAvgCharWidth);
    // The first row starts 3 pixels down, and the 6 allows the same at the bottom. The division
    // drops a partly visible row, so visibleRows counts whole rows.
    EXPECT_EQ(rec.visibleRows, (DlgRowsToPixels(10) - 6) / DlgRowBoxRowHeight);
    EXPECT_EQ(rec.left, DlgColsToPixels(1));
    EXPECT_EQ(rec.right, DlgColsToPixels(1) + DlgColsToPixels(30) - DlgScrollBarWidth());
    // Fifty rows already get 1024 flags, so small changes of the row count need no new allocation.
    EXPECT_EQ(rec.selectionCapacity, 1024);
    const SCROLLINFO info = scroll();
    // The range ends at the last row index, not at the count: 50 rows give 0 to 49.
    EXPECT_EQ(info.nMax, 49);
    EXPECT_EQ(int(info.nPage), rec.visibleRows);
    EXPECT_EQ(DlgAddRowBox(dialog, 1, 1, 5, 5, nullptr), nullptr);
    EXPECT_EQ(DlgAddRowBox(nullptr, 1, 1, 5, 5, &rec), nullptr);
}

TEST_F(RowBoxTest, NoRowsKeepNoCaretAndAnEmptyFrame) {
    make(0);
    // With no rows there is nothing for the caret to stand on, so the keys must leave currentRow
    // at -1 instead of moving it to 0.
    for (UINT vk : {VK_DOWN, VK_UP, VK_NEXT, VK_PRIOR, VK_HOME, VK_END}) key(vk);
    EXPECT_EQ(rec.currentRow, -1);
    EXPECT_EQ(RbxCountSelected(nullptr, &rec), 0);
    EXPECT_EQ(scroll().nMin, 0);
    // An empty box reports 0 here, where rowCount - 1 would give -1.
    EXPECT_EQ(scroll().nMax, 0);
    sim::Picture picture;
    ASSERT_TRUE(sim::snapshotClient(item->control, picture));
    // The inset of 4 pixels leaves out the sunken edge, so that one stray pixel of row content
    // fails the next check.
    const RECT inside{4, 4, picture.width - 4, picture.height - 4};
    EXPECT_EQ(sim::countPixelsNot(picture, inside, 0xFFFFFF), 0);
    EXPECT_GT(sim::countPixelsNot(picture, RECT{0, 0, picture.width, 2}, 0xFFFFFF), 0);  // the sunken edge
    EXPECT_TRUE(gPainted.empty());
}

TEST_F(RowBoxTest, ShiftArrowsExtendAndShrinkFromTheAnchor) {
    make(40);
    clickSlot(5);
    EXPECT_EQ(selected(), Rows({5}));
    EXPECT_EQ(rec.anchorRow, 5);
    sim::setModifier(VK_SHIFT, true);
    for (int i = 0; i < 3; ++i) key(VK_DOWN);
    EXPECT_EQ(selected(), Rows({5, 6, 7, 8}));
    // The range is rebuilt from anchor 5 to the current row: going from 8 back to 6 must deselect
    // 8 and 7, not merely move the caret.
    key(VK_UP);
    key(VK_UP);
    EXPECT_EQ(selected(), Rows({5, 6}));
    EXPECT_EQ(rec.currentRow, 6);
    for (int i = 0; i < 3; ++i) key(VK_UP);  // past the anchor: 3..5
    EXPECT_EQ(selected(), Rows({3, 4, 5}));
    sim::setModifier(VK_SHIFT, false);
    // Without Shift the caret steps from 3 to 4, the old range is dropped and the anchor moves
    // along.
    key(VK_DOWN);
    EXPECT_EQ(selected(), Rows({4}));
    EXPECT_EQ(rec.anchorRow, 4);
    EXPECT_EQ(gChanges, 1 + 3 + 2 + 3 + 1);  // one change per click and per key
}

TEST_F(RowBoxTest, ClicksWithCtrlAndShiftAndTheRightButton) {
    make(30);
    clickSlot(2);
    sim::setModifier(VK_CONTROL, true);
    clickSlot(4);
    clickSlot(6);
    // Row 4 ends up deselected but is still the last row clicked, so it becomes the anchor for the
    // Shift click below.
    clickSlot(4);  // toggles back off
    sim::setModifier(VK_CONTROL, false);
    EXPECT_EQ(selected(), Rows({2, 6}));
    sim::setModifier(VK_SHIFT, true);
    // Shift adds 4 to 8 to what is there: row 2, outside the range, stays selected, and the anchor
    // remains 4 instead of following the click to 8.
    clickSlot(8);  // from the anchor, the last clicked row
    sim::setModifier(VK_SHIFT, false);
    EXPECT_EQ(selected(), Rows({2, 4, 5, 6, 7, 8}));
    EXPECT_EQ(rec.anchorRow, 4);
    const int before = gChanges;
    // The last argument makes this a right click, which clears the whole selection wherever it
    // lands on a row.
    sim::click(item->control, 40, 10, true);
    sim::pumpMessages();
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(gChanges, before + 1);
    sim::click(item->control, 40, 10, true);  // nothing selected: no notification
    sim::pumpMessages();
    EXPECT_EQ(gChanges, before + 1);
    // The five are the left clicks on slots 2, 4, 6, 4 and 8.
    EXPECT_EQ(gClicks, 5);  // right clicks do not ask the caller
}

TEST_F(RowBoxTest, SingleSelectionIgnoresCtrlAndShift) {
    make(30, 1);
    clickSlot(1);
    sim::setModifier(VK_CONTROL, true);
    clickSlot(3);
    sim::setModifier(VK_CONTROL, false);
    EXPECT_EQ(selected(), Rows({3}));
    sim::setModifier(VK_SHIFT, true);
    key(VK_DOWN);
    EXPECT_EQ(selected(), Rows({4}));
    // Single selection cuts the range 10 to 20 down to its first row. The final 0 asks to keep
    // earlier flags, so row 4 stays and two rows are selected: the function itself does not
    // enforce one row.
    RbxSelectRange(&rec, 10, 20, 1, 0);
    EXPECT_EQ(selected(), Rows({4, 10}));
}

TEST_F(RowBoxTest, BrowseOnlyScrollsAndSelectsNothing) {
    make(100, 0, 1);
    // There is no caret to move in this mode, so Down shifts the view by one row at once, and Page
    // Down by visibleRows.
    key(VK_DOWN);
    EXPECT_EQ(rec.topRow, 1);
    key(VK_NEXT);
    EXPECT_EQ(rec.topRow, 1 + rec.visibleRows);
    key(VK_END);
    clickSlot(2);
    // The caller is still asked about the click although no selection follows.
    EXPECT_EQ(gClicks, 1);
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(gChanges, 0);
    // The mode also blocks selection from code, not just from keys and clicks.
    RbxSelectRange(&rec, 0, 5, 1, 1);
    EXPECT_TRUE(selected().empty());
}

TEST_F(RowBoxTest, ClickAnswersOfTheCaller) {
    make(30);
    clickSlot(1);
    const int changes = gChanges;
    gClickAnswer = 2;  // ignore
    clickSlot(5);
    EXPECT_EQ(selected(), Rows({1}));
    // An ignored click must leave the caret alone too, or the next arrow key would start from row
    // 5.
    EXPECT_EQ(rec.currentRow, 1);
    EXPECT_EQ(gChanges, changes);
    gClickAnswer = 7;  // repaint only
    clickSlot(6);
    EXPECT_EQ(selected(), Rows({1}));
    EXPECT_EQ(gChanges, changes);
    gClickAnswer = 0;
    // Both clicks fall outside the whole rows, one below and one above, and must not be rounded to
    // the nearest row.
    clickSlot(rec.visibleRows + 1);  // below the last whole row
    clickSlot(-1);
    EXPECT_EQ(selected(), Rows({1}));
}

TEST_F(RowBoxTest, PagesHomeAndEnd) {
    make(35);
    const int v = rec.visibleRows;
    // The bounds keep the first two pages clear of the last row, so that the early Page Down steps
    // are full ones.
    ASSERT_GT(v, 3);
    ASSERT_LT(2 * v, 35);
    clickSlot(0);
    key(VK_NEXT);
    EXPECT_EQ(selected(), Rows({v}));
    // With 9 visible rows, for example, the four presses lead to 9, 18, 27 and then 36, which is
    // cut to 34.
    key(VK_NEXT);
    key(VK_NEXT);
    key(VK_NEXT);
    EXPECT_EQ(rec.currentRow, 34);  // stops at the last row
    EXPECT_EQ(selected(), Rows({34}));
    EXPECT_EQ(rec.topRow, 35 - v);  // the view ends with it
    // Plain Home and End move within the view; with Ctrl they go to the first and last row of the
    // list.
    key(VK_HOME);
    EXPECT_EQ(rec.currentRow, rec.topRow);
    sim::setModifier(VK_CONTROL, true);
    key(VK_HOME);
    EXPECT_EQ(rec.currentRow, 0);
    EXPECT_EQ(rec.topRow, 0);
    key(VK_END);
    EXPECT_EQ(rec.currentRow, 34);
    EXPECT_EQ(rec.topRow, 35 - v);
    sim::setModifier(VK_CONTROL, false);
    key(VK_PRIOR);
    EXPECT_EQ(rec.currentRow, 34 - v);
    key(VK_END);  // last row in view
    EXPECT_EQ(rec.currentRow, rec.topRow + v - 1);
    // While the row count fits the scroll bar's range, the bar position is the top row itself,
    // without scaling.
    EXPECT_EQ(scroll().nPos, int(rec.topRow));
}

TEST_F(RowBoxTest, ResetDeleteAndRowCounts) {
    make(10);
    RbxSelectRange(&rec, 2, 4, 1, 0);
    // The last argument decides the selection: -2 keeps the flags, -1 clears them, and a row
    // number selects that row alone. A number past the end is cut to the last row, so 15 becomes
    // 9.
    RbxReset(&rec, 10, -2);
    EXPECT_EQ(selected(), Rows({2, 3, 4}));
    RbxReset(&rec, 10, 15);
    EXPECT_EQ(selected(), Rows({9}));
    RbxReset(&rec, 10, -1);
    EXPECT_TRUE(selected().empty());

    RbxSelectRange(&rec, 3, 3, 1, 0);
    RbxSelectRange(&rec, 5, 5, 1, 0);
    // Deleting moves the later flags down by one: with 3 and 5 selected, removing row 4 turns 5
    // into 4.
    EXPECT_EQ(RbxDeleteRow(&rec, 4), 1);
    EXPECT_EQ(rec.rowCount, 9);
    EXPECT_EQ(selected(), Rows({3, 4}));
    // Nine rows remain, numbered 0 to 8, so 9 is already out of range and is refused.
    EXPECT_EQ(RbxDeleteRow(&rec, 9), 0);
    EXPECT_EQ(RbxDeleteRow(&rec, -1), 0);
    int64_t first = 0;
    EXPECT_EQ(RbxCountSelected(&first, &rec), 2);
    EXPECT_EQ(first, 3);

    // Flags of rows cut off come back with them; growth keeps old flags, zeroes new ones.
    RbxSelectRange(&rec, 8, 8, 1, 0);
    // Shrinking changes the count but leaves flag 8 in its memory, which is why it reappears after
    // the growth below.
    EXPECT_EQ(RbxSetRowCount(&rec, 5, 1), 1);
    EXPECT_EQ(RbxSetRowCount(&rec, 2000, 1), 1);
    // Growth adds half the capacity, 1024 + 512 = 1536, unless more is needed; 2000 rows need
    // more, so the capacity becomes 2000.
    EXPECT_EQ(rec.selectionCapacity, 1024 + 512 < 2000 ? 2000 : 1024 + 512);
    EXPECT_TRUE(RbxIsSelected(&rec, 8));
    EXPECT_FALSE(RbxIsSelected(&rec, 1500));
    // A negative count is taken as 0 and reported as success.
    EXPECT_EQ(RbxSetRowCount(&rec, -5, 0), 1);
    EXPECT_EQ(rec.rowCount, 0);
    EXPECT_EQ(rec.topRow, 0);
}

TEST_F(RowBoxTest, ViewOperations) {
    make(100);
    const int v = rec.visibleRows;
    // Row 3 is in view already, so nothing scrolls and the answer is 0.
    EXPECT_EQ(RbxEnsureVisible(&rec, 3, 1), 0);
    EXPECT_EQ(RbxEnsureVisible(&rec, 60, 1), 1);
    // A row brought into view lands a third of the way down, with some rows before it: for v = 9
    // the top becomes 57.
    EXPECT_EQ(rec.topRow, 60 - v / 3);
    int64_t first = 0, last = 0;
    RbxVisibleRange(&first, &last, &rec);
    EXPECT_EQ(first, rec.topRow);
    EXPECT_EQ(last, rec.topRow + v - 1);
    RbxSetTop(&rec, 1000, 0);
    // The top stops where the last page is full, so no blank rows follow row 99.
    EXPECT_EQ(rec.topRow, 100 - v);
    RbxScroll(&rec, -3, item->control);
    EXPECT_EQ(rec.topRow, 97 - v);
    RECT r;
    // The rectangle is in the dialog's coordinates, as rec.left and rec.top are, and covers the
    // text height without the gap. That lets a field be laid over the row.
    RbxRowRect(&r, &rec, rec.topRow + 2);
    EXPECT_EQ(r.left, rec.left + 3);
    EXPECT_EQ(r.top, rec.top + 1 + 2 * DlgRowBoxRowHeight + DlgRowBoxGap);
    EXPECT_EQ(r.bottom - r.top, DlgTextHeight);
    // The position is divided by the total and multiplied by the length. A total of 4 counts as 10
    // here, giving 5 / 10 * 20 = 10, while 30 / 40 * 8 gives 6.
    EXPECT_EQ(RbxScaledPos(5, 4, 20), RoundInt(5.0 / 10 * 20));
    EXPECT_EQ(RbxScaledPos(30, 40, 8), 6);
    // The requests build on one another, so their order matters: each expected top starts from the
    // one before it.
    for (auto [request, top] : std::vector<std::pair<WORD, int64_t>>{
             {SB_TOP, 0}, {SB_LINEDOWN, 1}, {SB_PAGEDOWN, 1 + v}, {SB_LINEUP, v}, {SB_PAGEUP, 0}, {SB_BOTTOM, 100 - v}}) {
        SendMessageW(item->control, WM_VSCROLL, MAKEWPARAM(request, 0), 0);
        EXPECT_EQ(rec.topRow, top) << request;
        EXPECT_EQ(scroll().nPos, int(top)) << request;
    }
    sim::dragScrollThumb(item->control, 42);
    EXPECT_EQ(rec.topRow, 42);
}

TEST_F(RowBoxTest, ScrollBarBeyondTwoToTheThirtyOne) {
    make(10);
    // The flags are not needed to scroll; three billion rows of them are not made.
    rec.rowCount = 3000000000LL;
    // rowCount was changed directly, behind the control's back, so the bar has to be told.
    RbxUpdateScrollBar(&rec);
    // The factor maps rows 0 to 2999999999 onto 0 to 2147483647, about 0.716 bar units for a row,
    // since a bar position is a 32-bit int.
    const double s = 2147483647.0 / double(rec.rowCount - 1);
    EXPECT_EQ(scroll().nMax, 2147483647);
    RbxSetTop(&rec, 1234567890123LL / 1000, 0);
    EXPECT_EQ(scroll().nPos, RoundInt(s * double(rec.topRow)));
    sim::dragScrollThumb(item->control, 1000000000);
    // Going back from bar to row divides by the factor and truncates: position 1000000000 is
    // roughly row 1.397 billion.
    EXPECT_EQ(rec.topRow, int64_t(1000000000 / s));
    EXPECT_EQ(scroll().nPos, 1000000000);
    SendMessageW(item->control, WM_VSCROLL, MAKEWPARAM(SB_BOTTOM, 0), 0);
    EXPECT_EQ(rec.topRow, rec.rowCount - rec.visibleRows);
    SendMessageW(item->control, WM_VSCROLL, MAKEWPARAM(SB_TOP, 0), 0);
    SendMessageW(item->control, WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
    SendMessageW(item->control, WM_VSCROLL, MAKEWPARAM(SB_LINEDOWN, 0), 0);
    EXPECT_EQ(rec.topRow, 2);
    // Row 2 sits at 1.43, rounded to position 1, and position 1 would map back to row 1. Line
    // steps therefore have to count from topRow and not from the bar.
    EXPECT_EQ(scroll().nPos, RoundInt(s * 2));
}

TEST_F(RowBoxTest, WheelScrollsOnlyOverTheControl) {
    make(100);
    DlgItem* other = DlgAddButton(dialog, 32, 1, 6, 1, DlgResultOk, L"Go", nullptr, 0);
    ASSERT_NE(other, nullptr);
    DlgShow(dialog);
    SetFocus(item->control);
    sim::mouseWheel(item->control, 30, 30, -120);
    sim::pumpMessages();
    EXPECT_EQ(rec.topRow, 1);
    sim::mouseWheel(item->control, 30, 30, -360);  // one row per message
    sim::pumpMessages();
    EXPECT_EQ(rec.topRow, 2);
    sim::mouseWheel(item->control, 30, 30, 120);
    sim::pumpMessages();
    EXPECT_EQ(rec.topRow, 1);
    // The box has the focus, yet a wheel turn over the button must not scroll it: the pointer's
    // place decides.
    sim::mouseWheel(other->control, 5, 5, -120);
    sim::pumpMessages();
    EXPECT_EQ(rec.topRow, 1);

    // Over a second row box the wheel scrolls that one, whichever has the focus.
    // Its record lives as long as the dialog, which the fixture destroys after the test.
    RbxInit(&second);
    second.paintRow = paintRow;
    second.rowCount = 50;
    DlgItem* secondItem = DlgAddRowBox(dialog, 32, 3, 7, 6, &second);
    ASSERT_NE(secondItem, nullptr);
    sim::mouseWheel(secondItem->control, 10, 10, -120);
    sim::pumpMessages();
    EXPECT_EQ(second.topRow, 1);
    EXPECT_EQ(rec.topRow, 1);
    SetFocus(other->control);
    sim::mouseWheel(item->control, 30, 30, -120);
    sim::pumpMessages();
    EXPECT_EQ(rec.topRow, 2);
    EXPECT_EQ(second.topRow, 1);
    // The second box's record lives on this stack: the dialog goes before it does.
    dialog = DlgDestroy(dialog);
}

TEST_F(RowBoxTest, FocusSizeAndDestruction) {
    make(100);
    EXPECT_EQ(rec.focused, 1);
    SetFocus(dialog->window);
    sim::pumpMessages();
    EXPECT_EQ(rec.focused, 0);
    const int64_t oldVisible = rec.visibleRows;
    // The size change is handled within this call, so the new visibleRows can be checked without
    // pumping messages.
    SetWindowPos(item->control, nullptr, 0, 0, DlgColsToPixels(30), DlgRowsToPixels(5), SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_LT(rec.visibleRows, oldVisible);
    RECT client;
    GetClientRect(item->control, &client);
    EXPECT_EQ(rec.visibleRows, (client.bottom - 6) / DlgRowBoxRowHeight);
    EXPECT_EQ(rec.bottom - rec.top, client.bottom);
    DlgClose(&dialog);
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(rec.selection, nullptr);
    EXPECT_EQ(rec.selectionCapacity, 0);
}

// A row repaint invalidates where the row is painted, the text's last pixel line
// included, so a deselected row leaves no trace behind.
TEST_F(RowBoxTest, RowRepaintCoversThePaintedRow) {
    make(20);
    sim::pumpMessages();
    // Clears what is still waiting to be painted; otherwise the update rectangle could come from
    // an earlier repaint.
    ValidateRect(item->control, nullptr);
    RbxRepaintRow(&rec, 4);
    RECT update{};
    ASSERT_TRUE(GetUpdateRect(item->control, &update, FALSE));
    const int rowTop = 2 + 1 + 4 * DlgRowBoxRowHeight + DlgRowBoxGap;  // edge, margin, rows, gap
    EXPECT_LE(update.top, rowTop);
    EXPECT_GE(update.bottom, rowTop + DlgTextHeight);
    ValidateRect(item->control, nullptr);
    RbxRepaintRow(&rec, 40);  // out of view
    EXPECT_FALSE(GetUpdateRect(item->control, &update, FALSE));
}

// A field laid over a row (RbxRowRect) edits the caller's row text.
TEST_F(RowBoxTest, EditingARowThroughAFieldOverIt) {
    // The texts must be there before make(), which already paints the rows.
    gTexts = {L"north", L"south", L"east", L"west"};
    make(4);
    clickSlot(2);
    RECT r;
    RbxRowRect(&r, &rec, rec.currentRow);
    wchar_t text[40];
    std::wcscpy(text, gTexts[size_t(rec.currentRow)].c_str());
    // RbxRowRect answers in pixels while the field is placed in columns and rows, hence the
    // conversions. The limit of 39 characters leaves room for the final zero in text[40].
    DlgItem* field = DlgAddStringField(dialog, DlgPixelsToCols(r.left), DlgPixelsToRows(r.top),
                                       DlgPixelsToCols(r.right - r.left), text, 39, 0, nullptr, nullptr);
    ASSERT_NE(field, nullptr);
    RECT box{}, over{};
    GetWindowRect(item->control, &box);
    GetWindowRect(field->control, &over);
    EXPECT_GE(over.top, box.top);
    EXPECT_LE(over.bottom, box.bottom);
    SetFocus(field->control);
    // Selecting the old text makes the typing replace it; otherwise the new words would be added
    // to "east".
    SendMessageW(field->control, EM_SETSEL, 0, -1);
    sim::typeText(L"east quay");
    sim::pumpMessages();
    DlgReadItem(dialog, field);
    EXPECT_STREQ(text, L"east quay");
    // The row box stores no text; paintRow reads gTexts, so the edit shows only after it is
    // written back here.
    gTexts[size_t(rec.currentRow)] = text;
    DlgItemDestroyWindows(field);
    // Removing the field uncovers part of the box. That repaint is dealt with first and its rows
    // are then cleared from gPainted, leaving just the row repainted on request.
    sim::pumpMessages();
    gPainted.clear();
    RbxRepaintRow(&rec, rec.currentRow);
    UpdateWindow(item->control);
    EXPECT_EQ(gPainted, Rows({2}));  // only the edited row is painted again
}

TEST_F(RowBoxTest, PictureOfAFilledRowBox) {
    make(500);
    clickSlot(1);
    sim::setModifier(VK_SHIFT, true);
    // Rows 1 and 2 are now selected, which gives the picture both kinds of row to compare.
    key(VK_DOWN);
    sim::setModifier(VK_SHIFT, false);
    gPainted.clear();
    sim::Picture picture;
    ASSERT_TRUE(sim::snapshotClient(item->control, picture));
    EXPECT_EQ(gPainted.size(), size_t(rec.visibleRows));  // the rows in view only
    EXPECT_EQ(gPainted.front(), 0);
    // Selected rows are black with white text; others white with black text.
    const int x0 = 4, x1 = picture.width - 4;
    // Works in the control's own pixels: 3 for edge and margin, then whole rows, then the gap
    // above the text.
    auto rowBand = [&](int slot) {
        const int top = 3 + slot * DlgRowBoxRowHeight + DlgRowBoxGap;
        return RECT{x0, top, x1, top + DlgTextHeight};
    };
    const RECT selectedRow = rowBand(1), plainRow = rowBand(4);
    const int area = (x1 - x0) * DlgTextHeight;
    EXPECT_GT(sim::countPixelsNot(picture, selectedRow, 0xFFFFFF), area / 2);
    // A plain row still has ink from the check mark, swatch and label, so the count is bounded on
    // both sides: a missing row falls below, a wrongly filled one goes above.
    const int inked = sim::countPixelsNot(picture, plainRow, 0xFFFFFF);
    EXPECT_GT(inked, 40);
    EXPECT_LT(inked, area / 3);
    // The focus frame's colour lies on the control's outer pixels.
    EXPECT_EQ(picture.at(0, picture.height / 2) & 0xFFFFFF, 0x504FE0u);

    std::string error;
    const std::filesystem::path folder = kxr::test::keptPictureFolder();
    std::filesystem::create_directories(folder);
    EXPECT_TRUE(sim::saveSnapshotPng(dialog->window, (folder / "rowbox.png").string(), &error)) << error;
}

// Out of memory while the flags grow: the record keeps its flags, capacity and rows.
TEST_F(RowBoxTest, FlagsThatCannotGrowLeaveTheRecordAsItWas) {
    make(10);
    RbxSelectRange(&rec, 3, 3, 1, 0);
    const uint8_t* flags = rec.selection;
    plat::setHeapAllocFailure(1);
    // 5000 rows exceed the 1024 flags at hand, so this call has to allocate and fails.
    EXPECT_EQ(RbxSetRowCount(&rec, 5000, 1), 0);
    plat::setHeapAllocFailure(0);
    EXPECT_EQ(rec.rowCount, 10);
    // The same pointer shows that the old block was neither freed nor replaced before the new one
    // was certain.
    EXPECT_EQ(rec.selection, flags);
    EXPECT_EQ(rec.selectionCapacity, 1024);
    EXPECT_TRUE(RbxIsSelected(&rec, 3));

    RowBoxRec other;
    RbxInit(&other);
    other.paintRow = paintRow;
    other.rowCount = 5;
    plat::setHeapAllocFailure(1);
    EXPECT_EQ(DlgAddRowBox(dialog, 1, 1, 10, 3, &other), nullptr);
    plat::setHeapAllocFailure(0);
    // The failed call leaves the record unattached and without flags, so this local can go out of
    // scope while the dialog lives on.
    EXPECT_EQ(other.dialog, nullptr);
    EXPECT_EQ(other.selection, nullptr);
}
