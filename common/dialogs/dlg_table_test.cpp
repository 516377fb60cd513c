// The dialog table, dialog windows and their sizes, and the item and menu tables.
#include <cwchar>

#include "common/dialogs/dlg_testutil.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;

// The fixture has already started the framework, so this checks the values its start-up left
// behind.
TEST_F(DialogTest, StartUpSetsFontMetricsAndCaption) {
    EXPECT_STREQ(DlgAppName, L"Zanth Test");
    // The text sizes depend on the font in use, so they have lower bounds here and no exact
    // values.
    EXPECT_GT(DlgTextHeight, 8);
    EXPECT_GT(DlgAvgCharWidth, 3);
    // The metrics are computed again from the same two inputs, so the row height must match
    // whatever the font is.
    const DlgMetrics m = DlgComputeMetrics(DlgTextHeight, DlgAvgCharWidth);
    EXPECT_EQ(DlgRowHeight, m.rowHeight);
    EXPECT_EQ(DlgCellWidth, DlgAvgCharWidth + 1);
    EXPECT_GE(DlgListRows, 10);
    EXPECT_LE(DlgListRows, 30);
    // Starting again without a name gives an empty caption; the one from the earlier start is not
    // kept.
    DlgInit(GetModuleHandleW(nullptr), 0, 0, nullptr, nullptr, nullptr, 10);
    EXPECT_STREQ(DlgAppName, L"");
}

// Does without the fixture because each round needs its own start and shutdown, with the screen
// set before the start.
TEST(DlgTable, ListRowsFollowTheMonitorsWorkArea) {
    for (const int workHeight : {200, 600, 1040, 1400}) {
        // The screen is 40 pixels taller than its work area, so the two heights are different
        // inputs for the row count.
        plat::win32::setScreen(1920, workHeight + 40, RECT{0, 0, 1920, workHeight});
        DlgInit(GetModuleHandleW(nullptr), 0, 0, L"Rows", nullptr, nullptr, 10);
        EXPECT_EQ(DlgListRows, DlgListRowsFor(workHeight, DlgRowHeight)) << workHeight;
        DlgExit();
    }
}

// The caption before start-up comes back when the framework is shut down, so a
// program that starts it again without a name has no caption of the last start.
TEST(DlgTable, CaptionBeforeStartUpAndAfterExit) {
    // Holds only while the framework is not running, so tests that start it must also shut it
    // down.
    EXPECT_STREQ(DlgAppName, L"ZanthApp");
    DlgInit(GetModuleHandleW(nullptr), 0, 0, L"Started", nullptr, nullptr, 10);
    EXPECT_STREQ(DlgAppName, L"Started");
    DlgExit();
    EXPECT_STREQ(DlgAppName, L"ZanthApp");
}

// The dialog table has 50 places. Creating one more gives null, and a destroyed dialog makes its
// place free again.
TEST_F(DialogTest, FiftySlotsThenNone) {
    DialogRec* dialogs[50];
    for (int i = 0; i < 50; ++i) {
        dialogs[i] = DlgCreate(L"d", 10, 2, DlgKindModeless, 0, nullptr);
        ASSERT_NE(dialogs[i], nullptr) << i;
        EXPECT_EQ(DlgFromWindow(dialogs[i]->window), dialogs[i]);
        EXPECT_EQ(DlgIsOpen(dialogs[i]), 1);
    }
    EXPECT_EQ(DlgCreate(L"51st", 10, 2, DlgKindModeless, 0, nullptr), nullptr);
    DialogRec* freed = dialogs[17];
    // The record belongs to the table and stays readable after this, so DlgIsOpen can still be
    // asked about it.
    DlgDestroy(freed);
    EXPECT_EQ(DlgIsOpen(freed), 0);
    DialogRec* next = DlgCreate(L"again", 10, 2, DlgKindModeless, 0, nullptr);
    // The new dialog gets the same address as the destroyed one. A pointer kept to a closed dialog
    // may therefore later stand for a different dialog that is open.
    EXPECT_EQ(next, freed);
    EXPECT_EQ(DlgTableCount(), 50);
    EXPECT_EQ(DlgFromWindow(GetDesktopWindow()), nullptr);
    EXPECT_EQ(DlgIsOpen(DlgReservedRecord1()), 0);
}

TEST_F(DialogTest, CreateSizesTheClientAreaInCells) {
    // Fixed cell sizes replace the ones from the font, so the pixel values below are the same on
    // every machine.
    DlgCellWidth = 8;
    DlgRowHeight = 24;
    DialogRec* d = DlgCreate(L"Sizes", 78, 14.7, DlgKindModal, 0, nullptr);
    ASSERT_NE(d, nullptr);
    RECT client = {};
    GetClientRect(d->window, &client);
    EXPECT_EQ(client.right, 624);
    // 14.7 rows of 24 pixels are 352.8, rounded to 353; the width is 78 * 8 = 624.
    EXPECT_EQ(client.bottom, 353);
    EXPECT_EQ(d->clientWidth, 624);
    EXPECT_EQ(d->clientHeight, 353);
    // Creating a dialog does not show it.
    EXPECT_EQ(IsWindowVisible(d->window), FALSE);
    // With a menu bar the client area keeps its size.
    DialogRec* withMenu = DlgCreate(L"Menu", 78, 14.7, DlgKindModeless, DlgFlagMenu, nullptr);
    DlgMenuCreate(withMenu);
    DlgMenuAddPopup(withMenu, L"&File");
    // The bar takes its height from the window, so the window has to grow for the client area to
    // stay at 353.
    DlgMenuAttach(withMenu);
    GetClientRect(withMenu->window, &client);
    EXPECT_EQ(client.bottom, 353);
}

TEST_F(DialogTest, LargerThanParentIsCentredAndTopClampedWhenNamed) {
    DlgCellWidth = 8;
    DlgRowHeight = 24;
    DialogRec* parent = DlgCreate(L"Parent", 20, 4, DlgKindModeless, 0, nullptr);
    ASSERT_NE(parent, nullptr);
    // Sets the outer size in pixels, whatever the cells gave. The dialog of 60 by 20 cells has a
    // client area of 480 by 480, far larger than this parent.
    MoveWindow(parent->window, 0, 0, 200, 100, FALSE);
    DialogRec* big = DlgCreateNamed(L"Big", 60, 20, DlgKindModeless, 0, parent->window, L"big");
    ASSERT_NE(big, nullptr);
    RECT r = {};
    GetWindowRect(big->window, &r);
    EXPECT_LT(r.left, 0);  // centred on the smaller parent
    EXPECT_EQ(r.top, 0);   // moved down to 0
    // The middle of the parent is at 100, and centring the wider dialog on it puts the left edge
    // below 0.
    EXPECT_EQ((r.left + r.right) / 2, 100);
    // This record belongs to the caller and not to the dialog table, which is why its window is
    // destroyed by hand at the end.
    DialogRec own;
    ASSERT_EQ(DlgCreateWindow(&own, L"Own", 60, 20, DlgKindModeless, 0, parent->window), 1);
    GetWindowRect(own.window, &r);
    EXPECT_LT(r.top, 0);  // a caller's record is not clamped
    DestroyWindow(own.window);
}

// Names are compared without regard to case, and several dialogs may share one. Closing by name
// takes one modeless dialog at a time.
TEST_F(DialogTest, ShowHideAndCloseByName) {
    DialogRec* modal = DlgCreateNamed(L"M", 10, 2, DlgKindModal, 0, nullptr, L"Tool");
    DialogRec* first = DlgCreateNamed(L"A", 10, 2, DlgKindModeless, 0, nullptr, L"tool");
    DialogRec* second = DlgCreateNamed(L"B", 10, 2, DlgKindModeless, 0, nullptr, L"TOOL");
    // A modal dialog is not shown this way: the call returns 0 and the window stays hidden.
    EXPECT_EQ(DlgShow(modal), 0);
    EXPECT_EQ(IsWindowVisible(modal->window), FALSE);
    EXPECT_EQ(DlgShow(first), 1);
    EXPECT_EQ(first->shown, 1);
    EXPECT_EQ(IsWindowVisible(first->window), TRUE);
    DlgHide(first);
    EXPECT_EQ(first->shown, 0);
    EXPECT_EQ(IsWindowVisible(first->window), FALSE);
    // The hook is a plain function pointer, so its lambda cannot capture; a static can be used
    // without a capture.
    static int closed = 0;
    DlgSetCloseHook(second, [](DialogRec*) { ++closed; });
    EXPECT_EQ(DlgCloseByName(L"tOOl"), 1);  // the newest slot, never the modal one
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(second->window, nullptr);
    EXPECT_NE(first->window, nullptr);
    // The remaining match is hidden, and a hidden dialog is still found and closed.
    EXPECT_EQ(DlgCloseByName(L"tool"), 1);
    // Only the modal dialog still has the name, so nothing is closed.
    EXPECT_EQ(DlgCloseByName(L"tool"), 0);
    EXPECT_NE(modal->window, nullptr);
}

// A dialog can end through DlgDestroy or because Windows destroys its window. Both ways together
// must run the close hook once.
TEST_F(DialogTest, DestroyIsSafeTwiceAndFromTheDestroyMessage) {
    DialogRec* d = DlgCreate(L"D", 20, 4, DlgKindModeless, 0, nullptr);
    static int closes = 0;
    DlgSetCloseHook(d, [](DialogRec*) { ++closes; });
    int value = 3;
    ASSERT_NE(DlgAddIntField(d, 5, 1, 8, &value, nullptr, nullptr, 0, L"Value", nullptr), nullptr);
    // Kept apart because the record's own handle is null once the window is gone.
    HWND window = d->window;
    DestroyWindow(window);  // WM_DESTROY runs the close hook and DlgDestroy
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(d->window, nullptr);
    EXPECT_EQ(d->itemCount, 0);
    EXPECT_EQ(IsWindow(window), FALSE);
    // The record is already cleared, so this call finds nothing to destroy and does not run the
    // hook again.
    DlgDestroy(d);
    EXPECT_EQ(closes, 1);
}

// Items are stored in blocks, and growing adds blocks without moving the old ones. Controls keep
// pointers to their items, so a moved item would leave those pointers dangling.
TEST_F(DialogTest, ItemTableGrowsWithoutMovingItems) {
    DialogRec d;
    DialogRecClear(&d);
    DlgItem* first[kDlgItemBlock];
    for (int i = 0; i < kDlgItemBlock; ++i) {
        ASSERT_EQ(DlgAddItemSlot(&d), i);
        first[i] = DlgItemAt(&d, i);
        first[i]->userData = uint64_t(i);
    }
    for (int i = kDlgItemBlock; i < 3 * kDlgItemBlock + 5; ++i) ASSERT_EQ(DlgAddItemSlot(&d), i);
    // Three full blocks and 5 items more need a fourth block, and the capacity counts whole
    // blocks.
    EXPECT_EQ(d.itemCapacity, 4 * kDlgItemBlock);
    for (int i = 0; i < kDlgItemBlock; ++i) {
        EXPECT_EQ(DlgItemAt(&d, i), first[i]);
        EXPECT_EQ(first[i]->userData, uint64_t(i));
    }
    const DlgItem* fresh = DlgItemAt(&d, 450);
    // The test writes none of these three fields, so they show the defaults of a new slot.
    EXPECT_EQ(fresh->visible, 1);
    EXPECT_EQ(fresh->textColor, 1);
    EXPECT_EQ(fresh->backColor, 10);
    // The index just past the last item gives null, even though the block has room there.
    EXPECT_EQ(DlgItemAt(&d, d.itemCount), nullptr);
    DlgFreeItems(&d);
    EXPECT_EQ(d.itemCount, 0);
    EXPECT_EQ(d.itemCapacity, 0);
}

TEST_F(DialogTest, MenuEntriesKeepAddressesAndIds) {
    DialogRec* d = DlgCreate(L"Menus", 20, 4, DlgKindModeless, DlgFlagMenu, nullptr);
    ASSERT_EQ(DlgMenuCreate(d), 1);
    DlgMenuEntry* popup = DlgMenuAddPopup(d, L"&File");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->commandId, 20001u);
    DlgMenuEntry* open = DlgMenuAddCommandNamed(d, popup, DlgResultOk, L"&Open", L"open");
    EXPECT_EQ(open->commandId, 20002u);
    EXPECT_EQ(DlgMenuAddSeparator(d, popup), popup);
    // With the popup, Open and the separator this makes 503 entries, enough to need a second
    // block. The pointers taken before the growth must still be right afterwards.
    for (int i = 0; i < 500; ++i) ASSERT_NE(DlgMenuAddCommand(d, popup, DlgResultOk, L"x"), nullptr);
    EXPECT_EQ(d->menuEntryCapacity, 2 * kDlgMenuBlock);
    EXPECT_EQ(DlgMenuEntryAt(d, 0), popup);
    EXPECT_EQ(DlgMenuEntryAt(d, 1), open);
    EXPECT_EQ(popup->entryMenu != nullptr, true);
    EXPECT_EQ(DlgMenuFindId(d, 20002), open);
    DialogRec* found = nullptr;
    // The search by name covers all open dialogs, so it also reports which dialog owns the entry.
    EXPECT_EQ(DlgFindMenuEntryByName(&found, L"open"), open);
    EXPECT_EQ(found, d);
    EXPECT_EQ(DlgRemoveMenuEntry(d, 99999), 0);
}

// Each row gives a type, its flags and the size asked for, then the size expected. Some types take
// a height of their own whatever was asked, while a button keeps a height that was given.
TEST_F(DialogTest, DefaultItemSizes) {
    DlgCellWidth = 8;
    DlgRowHeight = 24;
    DlgTextHeight = 16;
    DlgListRows = 19;
    // At the metrics above the client area is 400 by 240 pixels. Starting at 40, 48, the frame
    // fills the remaining 360 across and the rectangle the remaining 192 down.
    DialogRec* d = DlgCreate(L"Sizes", 50, 10, DlgKindModeless, 0, nullptr);
    struct Case {
        uint32_t type, flags;
        int w, h;
        int ew, eh;
    };
    const Case cases[] = {
        {DlgItemInt, 0, 80, 50, 80, 20},        {DlgItemCombo, 0, 80, 24, 80, 19 * 24},
        {DlgItemCheck, 0, 80, 24, 80, 16},      {DlgItemCheck, 1, 80, 0, 80, 29},
        {DlgItemFrame, 0, 0, 0, 400 - 40, 2},   {DlgItemRect, 0, 0, 0, 2, 240 - 48},
        {DlgItemButton, 0, 80, 0, 80, 29},      {DlgItemText, 0, 80, 0, 80, 19},
        {DlgItemColor, 0, 80, 0, 80, 20},       {DlgItemButton, 0, 80, 30, 80, 30},
    };
    for (const Case& c : cases) {
        // The function writes its results through these pointers, so every row starts from fresh
        // copies.
        int x = 40, y = 48, w = c.w, h = c.h;
        DlgDefaultItemSize(&x, &y, &w, &h, d, c.type, c.flags);
        EXPECT_EQ(w, c.ew) << c.type;
        EXPECT_EQ(h, c.eh) << c.type;
    }
}

TEST_F(DialogTest, RelayoutMovesItemsAndLabels) {
    DialogRec* d = DlgCreate(L"Layout", 40, 6, DlgKindModeless, DlgFlagSizable, nullptr);
    int value = 1;
    DlgItem* field = DlgAddIntField(d, 10, 1, 8, &value, nullptr, nullptr, 0, L"Count", L"pts");
    ASSERT_NE(field, nullptr);
    static int afterLayout = 0;
    DlgSetAfterLayoutHook(d, [](DialogRec*) { ++afterLayout; });
    // The callback fills in placements in cells and returns how many it filled. At a width of 60
    // the field goes to column 60 - 12 = 48, row 2.
    DlgSetLayoutCallback(d, [](DlgPlacement* p, int, DialogRec* dialog, double width, double) {
        p[0] = {DlgItemAt(dialog, 0), width - 12, 2, 8, 1};
        return 1;
    });
    DlgResizeCells(d, 60, 8);
    // The resize may lay the dialog out more than once, so there is no upper bound here.
    EXPECT_GE(afterLayout, 1);
    RECT r = {};
    GetWindowRect(field->control, &r);
    POINT p = {r.left, r.top};
    // GetWindowRect answers in screen coordinates, while the layout is measured from the dialog's
    // client area.
    ScreenToClient(d->window, &p);
    EXPECT_EQ(p.x, DlgColsToPixels(48));
    EXPECT_EQ(p.y, DlgRowsToPixels(2));
    RECT label = {};
    GetWindowRect(field->labelWnd, &label);
    // The label and the unit follow the field without placements of their own: the label ends 4
    // pixels before it and the unit starts one column after it.
    EXPECT_EQ(label.right, r.left - 4);
    RECT unit = {};
    GetWindowRect(field->unitWnd, &unit);
    EXPECT_EQ(unit.left, r.right + DlgColsToPixels(1));
    // A callback that places nothing still runs the after-layout hook.
    afterLayout = 0;
    DlgSetLayoutCallback(d, [](DlgPlacement*, int, DialogRec*, double, double) { return 0; });
    DlgRelayout(d);
    EXPECT_EQ(afterLayout, 1);
}

TEST_F(DialogTest, UserSizingKeepsTheMinimumAndLaysOutOnce) {
    DialogRec* d = DlgCreate(L"Sizable", 40, 6, DlgKindModeless, DlgFlagSizable, nullptr);
    int value = 0;
    DlgAddIntField(d, 10, 1, 8, &value, nullptr, nullptr, 0, nullptr, nullptr);
    static int layouts = 0, moves = 0;
    // The comma counts the call and then returns 0, so no item is placed.
    DlgSetLayoutCallback(d, [](DlgPlacement*, int, DialogRec*, double, double) { return ++layouts, 0; });
    DlgSetMovedHook(d, [](DialogRec*) { ++moves; });
    // The minimum is given in cells of the client area and kept as the size of the whole window in
    // pixels, borders included.
    DlgSetMinSize(d, 30, 4);
    DlgShow(d);
    RECT r = {};
    GetWindowRect(d->window, &r);
    // Creating and showing the dialog may already have run the hooks, so counting starts here.
    layouts = moves = 0;
    plat::win32::userResize(d->window, 50, 40);  // far below the minimum
    GetWindowRect(d->window, &r);
    EXPECT_EQ(r.right - r.left, d->minTrackWidth);
    EXPECT_EQ(r.bottom - r.top, d->minTrackHeight);
    double w = 0, h = 0;
    DlgGetClientCells(&w, &h, d);
    // The window has whole pixels, so the size in cells can be off by a fraction.
    EXPECT_NEAR(w, 30, 0.2);
    EXPECT_NEAR(h, 4, 0.1);
    // Sizing by the user runs the moved hook too, which is why the plain move below brings the
    // count to 2.
    EXPECT_EQ(moves, 1);
    EXPECT_GE(layouts, 1);
    // A move without a size change lays nothing out again.
    layouts = 0;
    plat::win32::userMove(d->window, 40, 40);
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(layouts, 0);
}
