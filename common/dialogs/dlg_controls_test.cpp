// The controls a dialog holds and the operations on them: value texts read and
// written in every format, limits, labels, lists, combos, trackbars, colours.
#include <cwchar>
#include <string>

#include "common/dialogs/dlg_testutil.h"
#include "common/utils/memory.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;
namespace sim = plat::win32;

namespace {

// Modeless, so creation returns at once and the test drives the controls itself. The caller checks
// the pointer where it matters and ends with DlgDestroy before its bound variables go out of
// scope.
DialogRec* newDialog(double width = 60, double height = 20) {
    return DlgCreate(L"Controls", width, height, DlgKindModeless, 0, nullptr);
}

// Reads what the control shows, not what the bound variable holds. The buffer starts zeroed, so a
// failed read gives an empty string; a text over 799 characters is cut.
std::wstring textOf(HWND w) {
    wchar_t text[800] = {};
    GetWindowTextW(w, text, 800);
    return text;
}

// Shared by the tests of this file and not reset between them, so a test sets it to 0 just before
// the step it measures.
int hookCalls = 0;
void countHook(DialogRec*, DlgItem*) { ++hookCalls; }

// Its address is what counts: DlgCheckButton finds the toggle button by this action pointer.
int64_t noAction(DialogRec*) { return 0; }

}  // namespace

// One row per case: a field of a kind and flags shows its value in its canonical
// text; a text typed by the user is read back (or refused by the limits) and the
// field shows the canonical text of what the variable then holds.
TEST_F(DialogTest, ValueFormatsOfEveryFieldKind) {
    // Numbers are held as double so that one table serves all four field types. A double holds
    // integers up to 2^53 exactly, so 4294967295 and 8589934592 lose nothing.
    struct Case {
        const char* what;
        uint32_t type;
        uint32_t flags;
        // Reaches only the DlgItemDouble field; the integer rows leave it at 0.
        int decimals;
        double initial;
        // When false, the field gets a null maximum pointer and `maximum` is ignored.
        bool withMax;
        double maximum;
        const wchar_t* shown;
        const wchar_t* typed;
        double stored;  // the variable afterwards (strings: unused)
        const wchar_t* shownAfter;
        // Whether the hook must run once. Across the rows it follows the text, not the value: " 7"
        // over "7" leaves the variable at 7 yet counts, and so does a refused "150"; only retyping
        // "3" over "3" does not.
        bool hook;
    };
    // A refused value restores the old one and is not clamped: 150 against a maximum of 100 gives
    // back 7. Overflow differs: 99999999999 with no maximum is stored as 2147483647. An unsigned
    // -1 wraps to 4294967295, but is refused once a maximum is given. Reals keep the typed
    // precision and round only the display: 12.3456 is stored whole and shown as 12.346.
    const Case cases[] = {
        {"int plain", DlgItemInt, 0, 0, 7, false, 0, L"7", L"42", 42, L"42", true},
        {"int above maximum kept", DlgItemInt, 0, 0, 7, true, 100, L"7", L"150", 7, L"7", true},
        {"int blank then digits", DlgItemInt, 0, 0, 7, false, 0, L"7", L" 7", 7, L"7", true},
        {"int leading zero", DlgItemInt, 0, 0, 5, false, 0, L"5", L"05", 5, L"5", true},
        {"int saturates", DlgItemInt, 0, 0, 0, false, 0, L"0", L"99999999999", 2147483647, L"2147483647", true},
        {"int stops at a letter", DlgItemInt, 0, 0, 0, false, 0, L"0", L"12ab", 12, L"12", true},
        {"int unchanged text", DlgItemInt, 0, 0, 3, false, 0, L"3", L"3", 3, L"3", false},
        {"unsigned -1 without maximum", DlgItemUInt, 0, 0, 1, false, 0, L"1", L"-1", 4294967295.0, L"4294967295", true},
        {"unsigned -1 with a maximum", DlgItemUInt, 0, 0, 1, true, 2000000000, L"1", L"-1", 1, L"1", true},
        {"64-bit", DlgItemInt64, 0, 0, 5, false, 0, L"5", L"8589934592", 8589934592.0, L"8589934592", true},
        {"real 2 decimals", DlgItemDouble, 0, 2, 3.14159, false, 0, L"3.14", L"2.5", 2.5, L"2.50", true},
        {"real always signed", DlgItemDouble, 1, 2, 3.14159, false, 0, L"+3.14", L"-1", -1, L"-1.00", true},
        {"real exponent form", DlgItemDouble, 2, 2, 3.14159, false, 0, L"3.14e+00", L"1500", 1500, L"1.50e+03", true},
        {"real signed wins", DlgItemDouble, 3, 2, 3.14159, false, 0, L"+3.14", L"0.5", 0.5, L"+0.50", true},
        {"angle in degrees", DlgItemDouble, 0, 4, 45.0, true, 360, L"45.0000", L"400", 45, L"45.0000", true},
        {"distance in metres", DlgItemDouble, 0, 3, 0.05, false, 0, L"0.050", L"12.3456", 12.3456, L"12.346", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DialogRec* dialog = newDialog();
        ASSERT_NE(dialog, nullptr);
        DlgSetChangeHook(dialog, countHook);
        // Every row is converted to all four types, though only one variable is bound. A new row
        // must therefore keep `initial` between 0 and 2147483647 and `maximum` within int32_t,
        // since an out-of-range conversion from double is undefined.
        int32_t i32 = int32_t(c.initial);
        uint32_t u32 = uint32_t(c.initial);
        int64_t i64 = int64_t(c.initial);
        double real = c.initial;
        const int32_t maxInt = int32_t(c.maximum);
        const int64_t maxInt64 = int64_t(c.maximum);
        const double maxReal = c.maximum;
        // The rows carry only their format bits; the notify flag is added here because each row
        // also checks the hook count.
        const uint32_t flags = c.flags | DlgItemFlagNotify;
        DlgItem* item = nullptr;
        switch (c.type) {
        case DlgItemInt:
            item = DlgAddIntField(dialog, 10, 1, 10, &i32, nullptr, c.withMax ? &maxInt : nullptr, flags, L"Value:", nullptr);
            break;
        case DlgItemUInt:
            // The unsigned field takes its limit as a signed 32-bit value, hence maxInt here too,
            // and no row can ask for a maximum above 2147483647.
            item = DlgAddUIntField(dialog, 10, 1, 10, &u32, nullptr, c.withMax ? &maxInt : nullptr, flags, L"Value:", nullptr);
            break;
        case DlgItemInt64:
            item = DlgAddInt64Field(dialog, 10, 1, 10, &i64, nullptr, c.withMax ? &maxInt64 : nullptr, flags, L"Value:", nullptr);
            break;
        default:
            item = DlgAddDoubleField(dialog, 10, 1, 10, &real, c.decimals, nullptr, c.withMax ? &maxReal : nullptr, flags,
                                     L"Value:", nullptr);
            break;
        }
        // A failure here leaves the whole test, so later rows do not run; the EXPECT checks below
        // let the loop go on.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(textOf(item->control), c.shown);
        // Reset after the field is created, so that only calls caused by the read below are
        // counted.
        hookCalls = 0;
        // Stands in for typing. The variable is checked only after DlgReadItem, which parses the
        // text, applies the limits and rewrites the control.
        SetWindowTextW(item->control, c.typed);
        // The result is 1 for refused and unchanged texts as well, so it does not tell whether the
        // variable changed.
        EXPECT_EQ(DlgReadItem(dialog, item), 1);
        // Picks the one variable that was bound and widens it to double, so a single comparison
        // serves every type.
        const double stored = c.type == DlgItemInt ? i32 : c.type == DlgItemUInt ? double(u32) : c.type == DlgItemInt64 ? double(i64) : real;
        EXPECT_DOUBLE_EQ(stored, c.stored);
        EXPECT_EQ(textOf(item->control), c.shownAfter);
        EXPECT_EQ(hookCalls, c.hook ? 1 : 0);
        DlgDestroy(dialog);
    }
}

// Follows text-like values both ways: from variable to control, from control back to variable, and
// into the text that DlgFormatItemValue writes.
TEST_F(DialogTest, StringFieldsDatesColoursAndCombosAsTexts) {
    DialogRec* dialog = newDialog();
    // A string field cuts to its maximum length; one created with 5000 holds 3999.
    wchar_t name[8] = L"ab";
    // The length 4 leaves out the terminator, so the variable needs room for at least five
    // characters: "abcdef" is stored as "abcd".
    DlgItem* field = DlgAddStringField(dialog, 10, 1, 10, name, 4, 0, L"Name:", nullptr);
    SetWindowTextW(field->control, L"abcdef");
    DlgReadItem(dialog, field);
    EXPECT_STREQ(name, L"abcd");
    // Room for the 5000 characters asked for plus a terminator. Being static keeps this large
    // buffer off the stack.
    static wchar_t big[5001] = L"";
    EXPECT_EQ(DlgAddStringField(dialog, 10, 2, 10, big, 5000, 0, nullptr, nullptr)->maxLength, 3999);
    // A date is held as its text.
    wchar_t date[20] = L"2026-12-14";
    DlgItem* dateField = DlgAddStringFieldNamed(dialog, 10, 3, 10, date, 19, 0, L"Date:", nullptr, L"date");
    EXPECT_EQ(textOf(dateField->control), L"2026-12-14");
    SetWindowTextW(dateField->control, L"2027-01-02");
    DlgReadItem(dialog, dateField);
    EXPECT_STREQ(date, L"2027-01-02");
    // A colour is logged as its three bytes; a combo as the value of its entry.
    uint8_t colour[3] = {255, 128, 0};
    DlgItem* swatch = DlgAddColorNamed(dialog, 10, 4, 6, colour, 0, L"Colour:", L"colour");
    wchar_t text[400];
    ASSERT_EQ(DlgFormatItemValue(text, 400, swatch), 1);
    EXPECT_STREQ(text, L"255,128,0");
    // The item keeps its own copy of the colour, already filled when the swatch is created.
    EXPECT_EQ(swatch->lastColor[1], 128);
    int32_t mode = 3;
    DlgItem* combo = DlgAddCombo(dialog, 10, 5, 10, &mode, 0, L"Mode:");
    // Adds the values 1 to 4 at indexes 0 to 3, so the refresh for mode 3 must select index 2.
    DlgComboAddRange(combo, 1, 4);
    DlgComboRefresh(combo);
    EXPECT_EQ(SendMessageW(combo->control, CB_GETCURSEL, 0, 0), 2);
    // The last argument is an entry's value, not its index: index 4 would lie past the four
    // entries.
    ASSERT_EQ(DlgComboGetText(text, combo, 4), 1);
    EXPECT_STREQ(text, L"4");
    // Changes only the shown text. The entry keeps its value 4, which is why the formatted value
    // further down is still "4" and not "four".
    DlgComboSetText(combo, 4, L"four");
    DlgComboGetText(text, combo, 4);
    EXPECT_STREQ(text, L"four");
    // Selecting by message sends no selection notice to the parent, so DlgComboRead has to carry
    // the entry's value into `mode`. Index 3 holds value 4.
    SendMessageW(combo->control, CB_SETCURSEL, 3, 0);
    EXPECT_EQ(DlgComboRead(combo), 1);
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(DlgFormatItemValue(text, 400, combo), 1);
    EXPECT_STREQ(text, L"4");
    DlgDestroy(dialog);
}

// Each entry's item data packs a value together with a selectable flag, and a separator is an
// entry whose flag is 0.
TEST_F(DialogTest, ComboSeparatorsAndDatums) {
    DialogRec* dialog = newDialog();
    int32_t value = 7;
    DlgItem* combo = DlgAddCombo(dialog, 10, 1, 10, &value, 0, nullptr);
    DlgComboAddItem(combo, 1, L"One");
    DlgComboAddSeparator(combo, 7);
    DlgComboAddItem(combo, 2, L"Two");
    DlgComboRefresh(combo);  // the separator is found by its value
    EXPECT_EQ(SendMessageW(combo->control, CB_GETCURSEL, 0, 0), 1);
    // Starts at -1, which neither check below expects, so a call that failed to write the flag
    // would show.
    int selectable = -1;
    EXPECT_EQ(DlgComboDataValue(&selectable, uint64_t(SendMessageW(combo->control, CB_GETITEMDATA, 1, 0))), 7);
    EXPECT_EQ(selectable, 0);
    // A round trip with a negative value: the sign must survive being packed beside the flag.
    EXPECT_EQ(DlgComboDataValue(&selectable, DlgComboData(-5, 1)), -5);
    EXPECT_EQ(selectable, 1);
    // 2 is both the value and the index of "Two", while 99 is neither for any entry, so the second
    // call reports 0.
    EXPECT_EQ(DlgComboSetSelectable(combo, 2, 0), 1);
    EXPECT_EQ(DlgComboSetSelectable(combo, 99, 0), 0);
    DlgComboClear(combo);
    EXPECT_EQ(SendMessageW(combo->control, CB_GETCOUNT, 0, 0), 0);
    DlgDestroy(dialog);
}

// Covers sizes of 0 that are worked out from the text or the client area, refusals that return
// null, and look-ups by variable, action, kind and text.
TEST_F(DialogTest, ConstructorsSizesLabelsAndRefusals) {
    DialogRec* dialog = newDialog(60, 20);
    RECT client;
    GetClientRect(dialog->window, &client);
    // A width of 0 means the measured width of the text; the bold variant below must be measured
    // in bold.
    DlgItem* plain = DlgAddText(dialog, 1, 0, 0, L"Width of me", 0, 1, 10);
    DlgItem* bold = DlgAddText(dialog, 1, 1, 0, L"Width of me", 4, 1, 10);
    EXPECT_EQ(plain->widthPx, DlgTextWidth(dialog->window, L"Width of me", 0));
    EXPECT_EQ(bold->widthPx, DlgTextWidth(dialog->window, L"Width of me", 1));
    // A button without an action is refused with null.
    EXPECT_EQ(DlgAddButton(dialog, 1, 2, 10, 0, nullptr, L"None", nullptr, 0), nullptr);
    DlgItem* ok = DlgAddButton(dialog, 1, 2, 10, 0, DlgResultOk, L"OK", nullptr, 0);
    EXPECT_EQ(DlgDefaultButton(dialog), ok);
    // The short side does not hold the size down: 66 by 20 gives 64. A size needs two pixels to
    // spare, so 65 falls back to 48 and 40 to 32.
    EXPECT_EQ(DlgIconSize(40, 30), 32);
    EXPECT_EQ(DlgIconSize(66, 20), 64);
    EXPECT_EQ(DlgIconSize(65, 20), 48);
    int32_t limit = 10, v = 1;
    DlgItem* field = DlgAddIntField(dialog, 20, 3, 8, &v, nullptr, &limit, 0, L"Count:", L"pts");
    // Raised after creation to show that the field copied its limit: maxInt must stay 10.
    limit = 1000;
    EXPECT_EQ(field->hasMin, 0u);
    EXPECT_EQ(field->hasMax, 1u);
    EXPECT_EQ(field->maxInt, 10);
    // The field is the newest item, so its index is the count less one; read this before adding
    // anything else. Label and unit ids derive from it: index 3 would give 10004 and 20004.
    const int index = dialog->itemCount - 1;
    EXPECT_EQ(GetDlgCtrlID(field->labelWnd), 10001 + index);
    EXPECT_EQ(GetDlgCtrlID(field->unitWnd), 20001 + index);
    RECT created;
    GetWindowRect(field->labelWnd, &created);
    EXPECT_EQ(created.bottom - created.top, int(1.2 * DlgTextHeight + 0.5));  // as DlgSetLabel places it
    // With a width of 0 the frame runs to the right edge of the client area; the separator below,
    // with a height of 0, runs to the bottom edge.
    DlgItem* rule = DlgAddFrame(dialog, 2, 5, 0);
    EXPECT_EQ(rule->xPx + rule->widthPx, client.right);
    DlgItem* separator = DlgAddSeparator(dialog, 2, 6, 10, 0, 11);
    EXPECT_EQ(separator->yPx + separator->heightPx, client.bottom);
    DlgItem* vertical = DlgAddRect(dialog, 40, 1, 0);
    EXPECT_EQ(vertical->widthPx, 2);
    // A number field or trackbar without a variable is refused with null.
    EXPECT_EQ(DlgAddIntField(dialog, 1, 1, 1, nullptr, nullptr, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(DlgAddTrackbar(dialog, 1, 1, 1, nullptr, 0, 1, 1, 0), nullptr);
    // Look-ups.
    EXPECT_EQ(DlgFindVar(dialog, &v, nullptr), field);
    const uint32_t wrongType = DlgItemDouble;
    EXPECT_EQ(DlgFindVar(dialog, &v, &wrongType), nullptr);
    EXPECT_EQ(DlgFindAction(dialog, DlgResultOk, nullptr), ok);
    // The position counts from 0 among items of that kind, so 1 is the second text.
    EXPECT_EQ(DlgFindNth(dialog, DlgItemText, 1), bold);
    // Both texts read the same; the one added first is returned.
    EXPECT_EQ(DlgFindText(dialog, L"Width of me"), plain);
    // Labels are re-placed to the width of their new texts.
    EXPECT_EQ(DlgSetLabel(field, L"Number of points:"), 1);
    RECT label;
    GetWindowRect(field->labelWnd, &label);
    EXPECT_EQ(label.right - label.left, DlgTextWidth(dialog->window, L"Number of points:", 0));
    wchar_t text[80];
    EXPECT_EQ(DlgGetLabel(text, 80, field), 1);
    EXPECT_STREQ(text, L"Number of points:");
    // A plain text has no unit window to write to, so the call returns 0.
    EXPECT_EQ(DlgSetUnit(plain, L"m"), 0);
    DlgDestroy(dialog);
}

TEST_F(DialogTest, HiddenItemStaysHiddenWhenTheDialogIsShown) {
    DialogRec* dialog = newDialog();
    int32_t v = 1;
    DlgItem* field = DlgAddIntField(dialog, 10, 1, 8, &v, nullptr, nullptr, 0, L"Hidden:", nullptr);
    DlgItem* other = DlgAddText(dialog, 1, 3, 10, L"Shown", 0, 1, 10);
    // Hidden before the dialog is shown, to check that DlgShow does not bring back a field hidden
    // on purpose.
    EXPECT_EQ(DlgShowItem(field, 0), 1);
    DlgShow(dialog);
    // IsWindowVisible is also false while the parent is hidden, so this says something only after
    // DlgShow; the check on `other` proves that the dialog really is visible.
    EXPECT_FALSE(IsWindowVisible(field->control));
    EXPECT_FALSE(IsWindowVisible(field->labelWnd));
    EXPECT_TRUE(IsWindowVisible(other->control));
    // Addressed by variable, the field takes its label along: disabling it must grey the label
    // too.
    EXPECT_EQ(DlgEnableVar(dialog, &v, 0), 1);
    EXPECT_FALSE(IsWindowEnabled(field->labelWnd));
    EXPECT_EQ(DlgShowVar(dialog, &v, 1), 1);
    EXPECT_TRUE(IsWindowVisible(field->control));
    DlgDestroy(dialog);
}

TEST_F(DialogTest, ListsScrollSelectAndReport) {
    DialogRec* dialog = newDialog(40, 30);
    int64_t row = -1;
    DlgItem* list = DlgAddList(dialog, 1, 1, 30, 10, &row, 100, 0, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(SendMessageW(list->control, LB_GETCOUNT, 0, 0), 100);
    // Size the list to show exactly 10 rows.
    const int rowHeight = int(SendMessageW(list->control, LB_GETITEMHEIGHT, 0, 0));
    RECT client, frame;
    GetClientRect(list->control, &client);
    GetWindowRect(list->control, &frame);
    // Frame height less client height is the border, and ten rows are added to it. The scroll
    // checks below rely on exactly ten rows being visible.
    DlgResizeItemPx(list, frame.right - frame.left, (frame.bottom - frame.top) - client.bottom + 10 * rowHeight);
    // Row 5 lies within the visible rows 0 to 9, so nothing scrolls and the result is 0.
    EXPECT_EQ(DlgListScrollTo(list, 5), 0);  // already visible
    EXPECT_EQ(DlgListScrollTo(list, 95), 1);
    // Row 95 cannot become the top row: with 100 rows and 10 visible, the last possible top is 90.
    EXPECT_EQ(SendMessageW(list->control, LB_GETTOPINDEX, 0, 0), 90);
    // Selecting from code also writes the bound variable.
    EXPECT_EQ(DlgListSelect(list, 42), 1);
    EXPECT_EQ(row, 42);
    int cursor = -1;
    EXPECT_EQ(DlgListGetCursor(&cursor, list), 1);
    EXPECT_EQ(cursor, 42);
    // The other direction: after the variable is changed in code, DlgRefreshItem carries it to the
    // control.
    row = 7;
    EXPECT_EQ(DlgRefreshItem(list), 1);
    EXPECT_EQ(SendMessageW(list->control, LB_GETCURSEL, 0, 0), 7);

    // Unlike a number field, a list may be created without a variable. This one allows multiple
    // selection, so the single-row DlgListSelect returns 0.
    DlgItem* multi = DlgAddList(dialog, 1, 12, 30, 8, nullptr, 20, 2, nullptr);
    EXPECT_EQ(DlgListSelect(multi, 1), 0);
    // Both ends are included: 2 to 4 selects three rows.
    DlgListSelectRange(multi, 2, 4, 1);
    int32_t* rows = nullptr;
    // The row array is allocated for the caller, who must release it with MemFree. ASSERT guards
    // the reads below, which need all three entries.
    ASSERT_EQ(DlgListGetSelection(&rows, multi), 3);
    EXPECT_EQ(rows[0], 2);
    EXPECT_EQ(rows[2], 4);
    MemFree(rows);
    // A start of -1 stands for every row, whatever the end. The count can then be asked for
    // without an array by passing null.
    DlgListSelectRange(multi, -1, 0, 1);
    EXPECT_EQ(DlgListGetSelection(nullptr, multi), 20);
    DlgDestroy(dialog);
}

TEST_F(DialogTest, TrackbarsChecksAndBrushes) {
    DialogRec* dialog = newDialog();
    int32_t level = 3;
    DlgItem* bar = DlgAddTrackbar(dialog, 1, 1, 20, &level, 0, 10, 2, 0);
    EXPECT_EQ(bar->hasMin, 1u);
    EXPECT_EQ(bar->maxInt, 10);
    EXPECT_EQ(SendMessageW(bar->control, TBM_GETPOS, 0, 0), 3);
    level = 8;
    // The result is 0 although the slider does move to 8, so it must not be taken for a failure.
    EXPECT_EQ(DlgRefreshItem(bar), 0);
    EXPECT_EQ(SendMessageW(bar->control, TBM_GETPOS, 0, 0), 8);
    // Changes only the range of the control. The item's own limit stays at 10 while the slider now
    // reaches 50.
    DlgTrackbarSetRange(bar, 0, 50);
    EXPECT_EQ(SendMessageW(bar->control, TBM_GETRANGEMAX, 0, 0), 50);
    EXPECT_EQ(bar->maxInt, 10);
    DlgItem* toggle = DlgAddButton(dialog, 1, 3, 10, 0, noAction, L"Toggle", nullptr, 0x10);
    EXPECT_EQ(DlgCheckButton(dialog, noAction, 1), 1);
    EXPECT_EQ(SendMessageW(toggle->control, BM_GETCHECK, 0, 0), LRESULT(BST_CHECKED));
    EXPECT_NE(DlgBrush(10), DlgBrush(1));
    EXPECT_EQ(DlgColor(10), RGB(232, 232, 232));
    EXPECT_EQ(DlgBrush(6), DlgBrush(1));  // black
    // Index 99 yields the same brush as index 1 instead of null.
    EXPECT_EQ(DlgBrush(99), DlgBrush(1));
    uint8_t grey[3] = {};
    DlgSetDialogGrey(grey);
    EXPECT_EQ(grey[2], 232);
    DlgDestroy(dialog);
}

TEST_F(DialogTest, ColourButtonOpensTheChooser) {
    DialogRec* dialog = newDialog();
    uint8_t colour[3] = {10, 20, 30};
    DlgItem* swatch = DlgAddColor(dialog, 10, 1, 6, colour, DlgItemFlagNotify, L"Colour:");
    DlgSetChangeHook(dialog, countHook);
    hookCalls = 0;
    // The answer must be scripted before the chooser opens, because DlgChooseItemColor collects it
    // during the call.
    sim::scriptColorChoice(RGB(200, 100, 50));
    DlgChooseItemColor(dialog, swatch);
    EXPECT_EQ(colour[0], 200);
    EXPECT_EQ(colour[2], 50);
    EXPECT_EQ(hookCalls, 1);
    // The chooser starts from the colour held before the choice: 10, 20, 30, not the new 200, 100,
    // 50.
    EXPECT_EQ(sim::shownCommonDialogs().back().initialColor, RGB(10, 20, 30));
    DlgDestroy(dialog);
}

TEST_F(DialogTest, MovingItemsKeepsLabelsBeside) {
    DialogRec* dialog = newDialog();
    int32_t v = 0;
    DlgItem* field = DlgAddIntField(dialog, 10, 1, 8, &v, nullptr, nullptr, 0, L"Left:", L"unit");
    // Label and unit are separate windows and must follow the control: the label ends 4 pixels to
    // its left, the unit starts one cell width to its right.
    EXPECT_EQ(DlgMoveItemTo(field, 20, 4), 1);
    RECT control, label, unit;
    GetWindowRect(field->control, &control);
    GetWindowRect(field->labelWnd, &label);
    GetWindowRect(field->unitWnd, &unit);
    EXPECT_EQ(control.left - label.right, 4);
    EXPECT_EQ(unit.left - control.right, DlgCellWidth);
    // A negative width is raised to 0 and the call still succeeds.
    EXPECT_EQ(DlgResizeItemPx(field, -5, 20), 1);
    EXPECT_EQ(field->widthPx, 0);
    // A height of 0 selects the standard field height, text height plus 4, and replaces the 20
    // pixels set above.
    EXPECT_EQ(DlgMoveItem(dialog, field, 5, 2, 10, 0), 1);
    EXPECT_EQ(field->heightPx, DlgTextHeight + 4);
    DlgPlacement placement;
    EXPECT_EQ(DlgPlaceVar(&placement, dialog, &v, 1, 2, 3, 4), 1);
    EXPECT_EQ(placement.item, field);
    // The address of `placement` belongs to no item, so the look-up fails and returns 0.
    EXPECT_EQ(DlgPlaceVar(&placement, dialog, &placement, 1, 2, 3, 4), 0);
    DlgDestroy(dialog);
    // Static storage starts zeroed, so the ones and the 10 below can only come from DlgItemClear.
    // The type is set first to show that it is cleared.
    static DlgItem loose;
    loose.itemType = DlgItemInt;
    DlgItemClear(&loose);
    EXPECT_EQ(loose.visible, 1);
    EXPECT_EQ(loose.textColor, 1);
    EXPECT_EQ(loose.backColor, 10);
    EXPECT_EQ(loose.itemType, 0u);
}

// Checks that values arriving by name meet the same limits as typed ones: a value out of range
// leaves the variable as it was, and the limit itself is allowed.
TEST_F(DialogTest, ValuesSetByNameKeepToTheFieldsLimits) {
    DialogRec* dialog = DlgCreateNamed(L"Limits", 40, 8, DlgKindModeless, 0, nullptr, L"limits");
    const int32_t maxCount = 100;
    const double minSpacing = 0.001;
    int32_t count = 5;
    double spacing = 0.5;
    int32_t level = 2;
    DlgAddIntFieldNamed(dialog, 10, 1, 8, &count, nullptr, &maxCount, 0, L"Count:", nullptr, L"count");
    DlgAddDoubleFieldNamed(dialog, 10, 2, 8, &spacing, 3, &minSpacing, nullptr, 0, L"Spacing:", nullptr, L"spacing");
    DlgAddTrackbarNamed(dialog, 10, 3, 8, &level, 0, 10, 1, 0, L"level");
    DlgShow(dialog);
    // name=value lines
    DlgApplyLine(L"count=150", 0);
    EXPECT_EQ(count, 5);
    DlgApplyLine(L"count=99", 0);
    EXPECT_EQ(count, 99);
    DlgApplyLine(L"spacing=0", 0);
    EXPECT_DOUBLE_EQ(spacing, 0.5);
    DlgApplyLine(L"level=11", 0);
    EXPECT_EQ(level, 2);
    // The upper bound is inclusive: 10 is taken where 11 was refused.
    DlgApplyLine(L"level=10", 0);
    EXPECT_EQ(level, 10);
    // typed values set by name
    const int32_t tooMany = 101, fine = 100;
    DlgSetVarByName(L"count", &tooMany, 0);  // not taken here: queued for a later dialog
    EXPECT_EQ(count, 99);
    // Drops the queued 101, which would otherwise wait for a later dialog with a field named
    // "count".
    DlgEmptyPending();
    DlgSetVarByName(L"count", &fine, 0);
    EXPECT_EQ(count, 100);
    const double tiny = 0.0001;
    // This form names its dialog directly. 0.0001 lies below the minimum of 0.001, so spacing
    // keeps 0.5.
    DlgSetToDialog(dialog, L"spacing", &tiny, 2);
    EXPECT_DOUBLE_EQ(spacing, 0.5);
    DlgDestroy(dialog);
}

// Covers the overloads with fewer arguments. The field forms leave out the column and place the
// control at column 20.
TEST_F(DialogTest, EngineBuildShortForms) {
    DialogRec* dialog = newDialog();
    DlgItem* ok = DlgAddButton(dialog, 1, 1, 10, 3, DlgResultOk, L"OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->heightPx, DlgRowsToPixels(1.2));
    EXPECT_EQ(DlgDefaultButton(dialog), ok);
    double value = 1.5;
    DlgItem* field = DlgAddDoubleField(dialog, 3, 8, &value, 1, nullptr, nullptr, 0, L"Value:", nullptr);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->xPx, DlgColsToPixels(20));
    EXPECT_EQ(textOf(field->control), L"1.5");
    wchar_t name[10] = L"n";
    EXPECT_EQ(DlgAddStringField(dialog, 4, 8, name, 9, 0, L"Name:", nullptr)->xPx, DlgColsToPixels(20));
    int32_t digit = 5;
    DlgItem* combo = DlgAddCombo(dialog, 1, 6, 8, &digit, 0, nullptr);
    // Adds eight entries and also leaves the one for the variable selected: digit 5 is at index 5
    // without a DlgComboRefresh call.
    DlgComboAddDigits(combo);
    EXPECT_EQ(SendMessageW(combo->control, CB_GETCOUNT, 0, 0), 8);
    EXPECT_EQ(SendMessageW(combo->control, CB_GETCURSEL, 0, 0), 5);
    DlgDestroy(dialog);
}

TEST_F(DialogTest, MovedRowBoxesAndTablesKeepTheirRectangles) {
    DialogRec* dialog = newDialog(60, 20);
    // The record belongs to the test and is updated through the pointer given to the item, so it
    // must outlive the dialog.
    RowBoxRec rows;
    RbxInit(&rows);
    DlgItem* box = DlgAddRowBox(dialog, 1, 1, 20, 6, &rows);
    ASSERT_NE(box, nullptr);
    // The record's rectangle follows the move and leaves room for the scroll bar: right is 10 +
    // 200 less the bar's width, bottom is 20 + 120 = 140.
    EXPECT_EQ(DlgMoveItemPx(box, 10, 20, 200, 120), 1);
    EXPECT_EQ(rows.left, 10);
    EXPECT_EQ(rows.top, 20);
    EXPECT_EQ(rows.right, 210 - DlgScrollBarWidth());
    EXPECT_EQ(rows.bottom, 140);
    TableBoxRec cells;
    TbxInit(&cells);
    // The cell size is set after TbxInit and before the table is added, so that neither step works
    // without it or wipes it.
    cells.cellHeight = DlgRowHeight;
    cells.cellWidth = 40;
    DlgItem* table = DlgAddTable(dialog, 30, 1, 20, 6, &cells);
    ASSERT_NE(table, nullptr);
    DlgMoveItemPx(table, 300, 30, 150, 100);
    EXPECT_EQ(cells.left, 300);
    EXPECT_EQ(cells.right, 450 - DlgScrollBarWidth());
    EXPECT_EQ(cells.bottom, 130);
    DlgDestroy(dialog);
}
