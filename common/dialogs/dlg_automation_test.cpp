// Automation by field name: name=value lines, the pending buffer, setting by name,
// look-ups and refreshing of bound fields.
#include <cwchar>
#include <string>

#include "common/dialogs/dlg_testutil.h"

using kxr::test::DialogTest;

namespace {

// Checks that dialog fields can be set by name, using real controls and local variables bound to
// them. A name=value line goes to the open dialogs, and the tests compare both the variable and
// the control text, which textOf reads up to 399 characters. When no field takes a line and
// queueing was asked for, the line waits in one pending buffer until DlgShow applies it to the
// dialog shown. The exact lengths in the buffer test therefore count from an empty buffer. The
// last test goes the other way, from a changed variable to its controls.
std::wstring textOf(HWND w) {
    wchar_t buffer[400] = {};
    GetWindowTextW(w, buffer, 400);
    return buffer;
}

}  // namespace

TEST_F(DialogTest, LineSetsEveryFieldOfThatNameIgnoringCase) {
    DialogRec* a = DlgCreate(L"A", 40, 6, DlgKindModeless, 0, nullptr);
    DialogRec* b = DlgCreate(L"B", 40, 6, DlgKindModeless, 0, nullptr);
    int w1 = 0, w2 = 0, w3 = 0;
    DlgAddIntFieldNamed(a, 10, 0, 8, &w1, nullptr, nullptr, 0, nullptr, nullptr, L"WIDTH");
    DlgAddIntFieldNamed(a, 10, 1, 8, &w2, nullptr, nullptr, 0, nullptr, nullptr, L"Width");
    DlgItem* inB = DlgAddIntFieldNamed(b, 10, 0, 8, &w3, nullptr, nullptr, 0, nullptr, nullptr, L"width");
    // The blanks after "=" do not spoil the conversion: "  12" becomes 12, and the control then
    // shows the plain "12".
    DlgItem* first = DlgApplyLine(L"width=  12", 0);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(w1, 12);
    EXPECT_EQ(w2, 12);
    EXPECT_EQ(w3, 12);  // a second open dialog takes the line too
    EXPECT_EQ(textOf(inB->control), L"12");
    // A blank before "=" belongs to the name.
    EXPECT_EQ(DlgApplyLine(L"width = 5", 0), nullptr);
    EXPECT_EQ(w1, 12);
    // The second argument 1 asks for queueing, yet a line without "=" is dropped and the buffer
    // stays empty.
    EXPECT_EQ(DlgApplyLine(L"no equals sign", 1), nullptr);
    EXPECT_STREQ(DlgPendingText(), L"");
    // Look-up by name is exact, automation is not.
    DialogRec* where = nullptr;
    // The three names differ only in case. An exact search for "width" passes over both fields of
    // dialog a and finds the one in b; "wIDTH" equals none of them.
    EXPECT_EQ(DlgFindItemByName(&where, L"width"), inB);
    EXPECT_EQ(where, b);
    EXPECT_EQ(DlgFindItemByName(nullptr, L"WIDTH"), DlgItemAt(a, 0));
    EXPECT_EQ(DlgFindItemByName(nullptr, L"wIDTH"), nullptr);
}

TEST_F(DialogTest, LinesParseByItemType) {
    DialogRec* d = DlgCreate(L"Types", 40, 8, DlgKindModeless, 0, nullptr);
    double depth = 0;
    wchar_t name[6] = L"";
    int check = 0;
    DlgAddDoubleFieldNamed(d, 10, 0, 8, &depth, 2, nullptr, nullptr, 0, nullptr, nullptr, L"depth");
    // Maximum length 5 matches the array of 6: five characters and the terminator.
    DlgAddStringFieldNamed(d, 10, 1, 8, name, 5, 0, nullptr, nullptr, L"name");
    DlgAddCheckNamed(d, 10, 2, 8, &check, 0, L"On", L"on");
    DlgApplyLine(L"depth=-2.75", 0);
    DlgApplyLine(L"name=abcdefgh", 0);
    DlgApplyLine(L"on=1", 0);
    EXPECT_DOUBLE_EQ(depth, -2.75);
    EXPECT_STREQ(name, L"abcde");  // cut to the field's maximum length
    EXPECT_EQ(check, 1);
    DlgApplyLine(L"depth=x", 0);  // no digits: the conversion's 0
    EXPECT_DOUBLE_EQ(depth, 0.0);

    // A colour takes exactly three numbers.
    DlgItem colour = {};
    uint8_t rgb[3] = {1, 2, 3};
    colour.itemType = DlgItemColor;
    colour.boundVar = rgb;
    EXPECT_EQ(DlgParseIntoItem(d, &colour, L"255,128,0"), 1);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 128);
    EXPECT_EQ(rgb[2], 0);
    // With two or four numbers nothing is stored, so the first byte stays 255 rather than becoming
    // 10 or 1.
    DlgParseIntoItem(d, &colour, L"10,20");
    EXPECT_EQ(rgb[0], 255);
    DlgParseIntoItem(d, &colour, L"1,2,3,4");
    EXPECT_EQ(rgb[0], 255);
}

TEST_F(DialogTest, QueuedLineReachesTheNextDialogShown) {
    // No dialog is open yet, so the line finds no field: the result is null and the text is kept,
    // ended by a newline.
    DlgItem* first = DlgApplyLine(L"COUNT=7", 1);
    EXPECT_EQ(first, nullptr);
    EXPECT_STREQ(DlgPendingText(), L"COUNT=7\n");
    DialogRec* d = DlgCreate(L"Later", 40, 4, DlgKindModeless, 0, nullptr);
    int count = 0;
    DlgAddIntFieldNamed(d, 10, 0, 8, &count, nullptr, nullptr, 0, nullptr, nullptr, L"count");
    // The queued COUNT matches the field named count. After the show the variable holds 7 and the
    // line has left the buffer, so it is not applied twice.
    EXPECT_EQ(DlgShow(d), 1);
    EXPECT_EQ(count, 7);
    EXPECT_STREQ(DlgPendingText(), L"");
}

TEST_F(DialogTest, SetVarByNameSetsOrQueues) {
    double value = 2.5;
    // The last argument tells the type behind the pointer: 2 goes with a double here, 0 with an
    // int, and 7 is rejected with 0. A result of 2 means queued, 1 means a field was set.
    EXPECT_EQ(DlgSetVarByName(L"depth", &value, 2), 2);
    EXPECT_STREQ(DlgPendingText(), L"depth=2.500000000000000\n");
    EXPECT_EQ(DlgSetVarByName(L"depth", &value, 7), 0);
    DlgAutoRunReset();
    EXPECT_STREQ(DlgPendingText(), L"");

    DialogRec* d = DlgCreate(L"Set", 40, 4, DlgKindModeless, 0, nullptr);
    int count = 0;
    double depth = 0;
    DlgAddIntFieldNamed(d, 10, 0, 8, &count, nullptr, nullptr, 0, nullptr, nullptr, L"COUNT");
    DlgAddDoubleFieldNamed(d, 10, 1, 8, &depth, 3, nullptr, nullptr, 0, nullptr, nullptr, L"depth");
    const int five = 5;
    EXPECT_EQ(DlgSetVarByName(L"count", &five, 0), 1);
    EXPECT_EQ(count, 5);
    // A double does not reach an int field: the line is queued instead.
    EXPECT_EQ(DlgSetVarByName(L"count", &value, 2), 2);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(DlgSetVarByName(L"DEPTH", &value, 2), 1);
    EXPECT_DOUBLE_EQ(depth, 2.5);
    // The control shows the field's own 3 decimals, not the 15 used in a queued line.
    EXPECT_EQ(textOf(DlgItemAt(d, 1)->control), L"2.500");
}

TEST_F(DialogTest, PendingBufferLimit) {
    // 7990 characters queued: a 9-character line is refused, an 8-character one fits.
    std::wstring line(7989, L'a');
    // The 7989 letters plus the newline give 7990. A 9-character line would bring the total to
    // 8000 and is refused; an 8-character one ends at 7999.
    ASSERT_EQ(DlgQueueLine(line.c_str()), 1);
    ASSERT_EQ(std::wcslen(DlgPendingText()), 7990u);
    EXPECT_EQ(DlgQueueLine(L"x=1234567"), 0);
    EXPECT_EQ(DlgQueueLine(L"x=123456"), 1);
    // A name whose value is queued still answers 2 when the buffer is full.
    const int one = 1;
    EXPECT_EQ(DlgSetVarByName(L"full", &one, 0), 2);
}

TEST_F(DialogTest, RefreshAllBoundToUpdatesEveryDialog) {
    DialogRec* a = DlgCreate(L"A", 40, 4, DlgKindModeless, 0, nullptr);
    DialogRec* b = DlgCreate(L"B", 40, 4, DlgKindModeless, 0, nullptr);
    int shared = 1;
    DlgItem* ia = DlgAddIntField(a, 10, 0, 8, &shared, nullptr, nullptr, 0, nullptr, nullptr);
    DlgItem* ib = DlgAddIntField(b, 10, 0, 8, &shared, nullptr, nullptr, 0, nullptr, nullptr);
    DlgItem* ib2 = DlgAddIntField(b, 10, 1, 8, &shared, nullptr, nullptr, 0, nullptr, nullptr);
    // Static, because a lambda that captures nothing can still reach it and convert to a plain
    // function pointer.
    static int hooks = 0;
    DlgSetChangeHook(b, [](DialogRec*, DlgItem* item) { hooks += item ? 1 : 0; });
    shared = 42;
    // Three fields are refreshed but the hook counts two, since only dialog b has one.
    EXPECT_EQ(DlgRefreshAllBoundTo(&shared), 3);
    EXPECT_EQ(hooks, 2);
    EXPECT_EQ(textOf(ia->control), L"42");
    EXPECT_EQ(textOf(ib->control), L"42");
    shared = 43;
    // The item passed in is left out: ib keeps "42" while its sibling ib2 takes 43.
    EXPECT_EQ(DlgRefreshSiblings(b, ib), 1);
    EXPECT_EQ(textOf(ib2->control), L"43");
    EXPECT_EQ(textOf(ib->control), L"42");
}
