// The modal loop driven by simulated input: results, Escape and the close box,
// Enter, automatic runs, tool dialogs, refused nesting, live reading and combos.
#include <cwchar>
#include <string>

#include "common/dialogs/dlg_testutil.h"
#include "engine/base/watchdog_testutil.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;
namespace sim = plat::win32;

namespace {

// The loop in DlgRunModal goes on until a message sets a result, so a test queues its steps before
// this call, and the call itself runs under a limit.
int runModal(DialogRec* d) {
    int result = 0;
    kxr::test::finishesWithin(20, [&] { result = DlgRunModal(d); });
    return result;
}

// A dialog with an int field, a string field, a check box and a combo, and OK
// and Cancel buttons.
struct Form {
    // The controls are bound to the addresses of these members, so a Form has to stay in place
    // until its run has ended. The tests rely on the starting values, such as the count of 5 that
    // a cancelled run must give back.
    DialogRec* dialog = nullptr;
    int count = 5;
    wchar_t name[40] = L"abc";
    int check = 0;
    int choice = 2;
    DlgItem* countField = nullptr;
    DlgItem* nameField = nullptr;
    DlgItem* checkBox = nullptr;
    DlgItem* combo = nullptr;
    DlgItem* ok = nullptr;
    DlgItem* cancel = nullptr;

    // Without withOk there is no default button and ok stays null. The parent matters because
    // DlgRunModal disables no other window when there is none.
    explicit Form(bool withOk = true, HWND parent = nullptr) {
        dialog = DlgCreateNamed(L"Form", 40, 8, DlgKindModal, 0, parent, L"form");
        countField = DlgAddIntFieldNamed(dialog, 12, 0, 8, &count, nullptr, nullptr, 0, L"Count", nullptr, L"count");
        nameField = DlgAddStringFieldNamed(dialog, 12, 1, 12, name, 39, 0, L"Name", nullptr, L"name");
        checkBox = DlgAddCheckNamed(dialog, 12, 2, 12, &check, 0, L"Check", L"check");
        combo = DlgAddComboNamed(dialog, 12, 3, 12, &choice, 0, L"Choice", L"choice");
        DlgComboAddHeading(combo, L"Heading");
        DlgComboAddItem(combo, 1, L"one");
        DlgComboAddHeading(combo, L"-");
        DlgComboAddItem(combo, 2, L"two");
        DlgComboAddItem(combo, 3, L"three");
        if (withOk) ok = DlgAddButton(dialog, 2, 6, 10, 0, DlgResultOk, L"OK", nullptr, 0);
        cancel = DlgAddButton(dialog, 20, 6, 10, 0, DlgResultCancel, L"Cancel", nullptr, 0);
    }
};

// Selecting everything first makes the typed text replace the old, so 17 typed over 5 gives 17 and
// not 517 or 175. Taking the focus also makes the field that had it store its value.
void typeInto(DlgItem* field, const std::wstring& text) {
    SetFocus(field->control);
    SendMessageW(field->control, EM_SETSEL, 0, -1);
    sim::typeText(text);
}

}  // namespace

// A plain field is not stored while it is being typed in. The count arrives when the name field
// takes the focus, the name when the click moves the focus to the check box, and OK keeps all
// three.
TEST_F(DialogTest, OkReadsTheTypedValues) {
    Form f;
    sim::queueIdleAction([&] { typeInto(f.countField, L"17"); });
    sim::queueIdleAction([&] { typeInto(f.nameField, L"xyz"); });
    sim::queueIdleAction([&] { sim::clickCentre(f.checkBox->control); });
    sim::queueIdleAction([&] { sim::clickCentre(f.ok->control); });
    EXPECT_EQ(runModal(f.dialog), 1);
    EXPECT_EQ(f.count, 17);
    EXPECT_STREQ(f.name, L"xyz");
    EXPECT_EQ(f.check, 1);
    EXPECT_EQ(f.dialog->window, nullptr);
    EXPECT_EQ(DlgTopModal(), nullptr);
}

// Both ways out answer -1 and differ only in the variables: Escape puts back 5 and 0, the close
// box leaves 17 and 1. The result alone does not tell a caller whether its values changed.
TEST_F(DialogTest, EscapeRestoresCloseBoxDoesNot) {
    {
        Form f;
        sim::queueIdleAction([&] { typeInto(f.countField, L"17"); });
        sim::queueIdleAction([&] { sim::clickCentre(f.checkBox->control); });
        // The loop treats Escape specially only for a message addressed to a child of the dialog,
        // so a field is given the focus before the key.
        sim::queueIdleAction([&] { SetFocus(f.nameField->control); });
        sim::queueIdleAction([] { sim::pressKey(VK_ESCAPE); });
        EXPECT_EQ(runModal(f.dialog), -1);
        EXPECT_EQ(f.count, 5);
        EXPECT_EQ(f.check, 0);
    }
    {
        Form f;
        sim::queueIdleAction([&] { typeInto(f.countField, L"17"); });
        sim::queueIdleAction([&] { sim::clickCentre(f.checkBox->control); });
        sim::queueIdleAction([&] { SetFocus(f.nameField->control); });
        sim::queueIdleAction([&] { sim::clickCloseBox(f.dialog->window); });
        EXPECT_EQ(runModal(f.dialog), -1);
        EXPECT_EQ(f.count, 17);
        EXPECT_EQ(f.check, 1);
    }
}

TEST_F(DialogTest, CancelButtonRestoresAndZeroActionKeepsOpen) {
    Form f;
    // The action's lambda captures nothing, so the counter has to be static to be reached from it.
    static int presses = 0;
    // The comma expression counts the press and answers 0, which leaves the dialog's result at 0
    // and the loop running.
    DlgItem* stay = DlgAddButton(f.dialog, 32, 6, 6, 0, [](DialogRec*) -> int64_t { return ++presses, 0; }, L"Stay",
                                 nullptr, 0);
    sim::queueIdleAction([&] { typeInto(f.countField, L"99"); });
    sim::queueIdleAction([&] { sim::clickCentre(stay->control); });
    sim::queueIdleAction([&] {
        EXPECT_EQ(presses, 1);
        EXPECT_NE(f.dialog->window, nullptr);
        EXPECT_EQ(f.count, 99);  // read when the field lost the focus
        sim::clickCentre(f.cancel->control);
    });
    EXPECT_EQ(runModal(f.dialog), -1);
    EXPECT_EQ(f.count, 5);
}

// DlgFieldProc reads the field before it posts the button's command, so the count becomes 23
// although the focus has not moved since the typing.
TEST_F(DialogTest, EnterPressesTheDefaultButtonAfterReadingTheField) {
    Form f;
    sim::queueIdleAction([&] { typeInto(f.countField, L"23"); });
    sim::queueIdleAction([] { sim::pressKey(VK_RETURN); });
    EXPECT_EQ(runModal(f.dialog), 1);
    EXPECT_EQ(f.count, 23);
}

TEST_F(DialogTest, EnterWithoutDefaultButtonMovesOnOrDoesNothing) {
    Form f(false);
    sim::queueIdleAction([&] { typeInto(f.countField, L"31"); });
    sim::queueIdleAction([] { sim::pressKey(VK_RETURN); });
    // Enter only posts a Tab to the field; the check of the focus therefore stands in a later
    // action, after the loop has handled that message.
    sim::queueIdleAction([&] {
        // Enter moved the focus to the next tab stop, reading the field on the way.
        EXPECT_EQ(GetFocus(), f.nameField->control);
        EXPECT_EQ(f.count, 31);
        sim::clickCentre(f.cancel->control);
    });
    EXPECT_EQ(runModal(f.dialog), -1);

    // A single field and no default button: Enter does nothing.
    DialogRec* d = DlgCreate(L"One", 30, 3, DlgKindModal, 0, nullptr);
    int value = 1;
    DlgItem* field = DlgAddIntField(d, 10, 0, 8, &value, nullptr, nullptr, 0, nullptr, nullptr);
    sim::queueIdleAction([&] { typeInto(field, L"8"); });
    sim::queueIdleAction([] { sim::pressKey(VK_RETURN); });
    sim::queueIdleAction([&] {
        EXPECT_NE(d->window, nullptr);
        // DlgFieldProc finds no default button, no popup flag and no next tab stop, so it swallows
        // the key and leaves the result at 0.
        EXPECT_EQ(d->result, 0);
        PostMessageW(d->window, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(runModal(d), -1);
}

// An automatic run pumps no messages, so no actions are queued for the first two. The count goes
// 2, 1, 0: the first run passes false to DlgApplyPending and the line stays, the second passes
// true and it is gone. The name before the equals sign picks the field named count.
TEST_F(DialogTest, AutomaticRunsApplyPendingLinesWithoutShowing) {
    EXPECT_EQ(DlgAutoRunNext(), 1);
    EXPECT_EQ(DlgAutoRunNext(), 2);
    DlgApplyLine(L"count=41", 1);
    for (int run = 0; run < 2; ++run) {
        Form f;
        EXPECT_EQ(runModal(f.dialog), 1) << run;
        EXPECT_EQ(f.count, 41) << run;
        EXPECT_EQ(f.dialog->window, nullptr);
        // The line stays until the last automatic run has had it.
        EXPECT_STREQ(DlgPendingText(), run == 0 ? L"count=41\n" : L"");
    }
    Form third;
    sim::queueIdleAction([&] {
        EXPECT_TRUE(IsWindowVisible(third.dialog->window));
        sim::clickCentre(third.cancel->control);
    });
    EXPECT_EQ(runModal(third.dialog), -1);
    EXPECT_EQ(third.count, 5);
    // The ordinary run lowered the count too, from 0 to -1.
    EXPECT_EQ(DlgAutoRunCount(), -1);
    EXPECT_EQ(DlgAutoRunNext(), 1);  // a negative count is raised to 0 first
}

// Covers the ownership mark: a tool dialog remembers which modal window disabled it, and the end
// of a different modal run must leave it disabled.
TEST_F(DialogTest, ToolDialogsAreDisabledDuringAModalRun) {
    DialogRec* owner = DlgCreate(L"Owner", 40, 8, DlgKindModeless, 0, nullptr);
    DialogRec* tool = DlgCreate(L"Tool", 20, 4, DlgKindTool, 0, nullptr);
    DialogRec* other = DlgCreate(L"Other tool", 20, 4, DlgKindTool, 0, nullptr);
    DlgShow(owner);
    DlgShow(tool);
    DlgShow(other);
    HWND foreign = reinterpret_cast<HWND>(intptr_t(0x7777));
    other->disabledBy = foreign;  // already disabled by another modal dialog
    EnableWindow(other->window, FALSE);
    Form f(true, owner->window);
    sim::queueIdleAction([&] {
        EXPECT_FALSE(IsWindowEnabled(owner->window));
        EXPECT_FALSE(IsWindowEnabled(tool->window));
        EXPECT_EQ(tool->disabledBy, f.dialog->window);
        EXPECT_EQ(other->disabledBy, foreign);
        EXPECT_EQ(DlgTopModal(), f.dialog->window);
        sim::clickCentre(f.ok->control);
    });
    EXPECT_EQ(runModal(f.dialog), 1);
    EXPECT_TRUE(IsWindowEnabled(owner->window));
    EXPECT_TRUE(IsWindowEnabled(tool->window));
    EXPECT_EQ(tool->disabledBy, nullptr);
    EXPECT_FALSE(IsWindowEnabled(other->window));
    EXPECT_EQ(other->disabledBy, foreign);
}

TEST_F(DialogTest, ModalOnAnUnrelatedParentIsRefused) {
    DialogRec* unrelated = DlgCreate(L"Unrelated", 40, 8, DlgKindModeless, 0, nullptr);
    Form outer;
    // The nested call can overwrite this only by returning, so 0 at the end proves that it was
    // made and refused.
    int nested = 99;
    DialogRec* inner = nullptr;
    sim::queueIdleAction([&] {
        inner = DlgCreate(L"Inner", 20, 4, DlgKindModal, 0, unrelated->window);
        nested = DlgRunModal(inner);
        EXPECT_EQ(inner->window, nullptr);  // destroyed
        EXPECT_TRUE(IsWindowEnabled(outer.dialog->window));
        // On top of the innermost one it runs.
        DialogRec* ok = DlgCreate(L"Nested", 20, 4, DlgKindModal, 0, outer.dialog->window);
        DlgItem* button = DlgAddButton(ok, 1, 1, 8, 0, DlgResultYes, L"Yes", nullptr, 0);
        // Queued before the nested call, which stays in a second loop inside the outer one until
        // Yes gives 2.
        sim::queueIdleAction([button] { sim::clickCentre(button->control); });
        EXPECT_EQ(DlgRunModal(ok), 2);
        EXPECT_EQ(DlgTopModal(), outer.dialog->window);
        sim::clickCentre(outer.ok->control);
    });
    EXPECT_EQ(runModal(outer.dialog), 1);
    EXPECT_EQ(nested, 0);
}

// The live field stores its value at each keystroke, the plain one when it loses the focus. Both
// start at 0 and the No button answers -2, so both end at 0 again although they held 12 and 34.
TEST_F(DialogTest, LiveFieldsUpdateAtEveryKeystroke) {
    DialogRec* d = DlgCreate(L"Live", 40, 4, DlgKindModal, 0, nullptr);
    int live = 0, plain = 0;
    static int hooks = 0;
    // DlgRunModal also calls the change hook with a null item before its loop; counting only calls
    // with an item leaves that one out.
    DlgSetChangeHook(d, [](DialogRec*, DlgItem* item) { hooks += item ? 1 : 0; });
    DlgItem* liveField = DlgAddIntField(d, 12, 0, 8, &live, nullptr, nullptr, DlgItemFlagLive | DlgItemFlagNotify,
                                        L"Live", nullptr);
    DlgItem* plainField = DlgAddIntField(d, 12, 1, 8, &plain, nullptr, nullptr, 0, L"Plain", nullptr);
    DlgItem* cancel = DlgAddButton(d, 2, 2, 8, 0, DlgResultNo, L"No", nullptr, 0);
    sim::queueIdleAction([&] { typeInto(liveField, L"12"); });
    sim::queueIdleAction([&] {
        EXPECT_EQ(live, 12);
        EXPECT_GE(hooks, 2);  // one per keystroke
        typeInto(plainField, L"34");
    });
    sim::queueIdleAction([&] {
        EXPECT_EQ(plain, 0);  // read only when the focus leaves
        SetFocus(liveField->control);
    });
    sim::queueIdleAction([&] {
        EXPECT_EQ(plain, 34);
        sim::clickCentre(cancel->control);
    });
    EXPECT_EQ(runModal(d), -2);
    EXPECT_EQ(live, 0);  // a negative result restores
    EXPECT_EQ(plain, 0);
}

// The caret of an edit field is kept when the field loses the focus, for the
// field's variable only, and only until another field loses the focus.
TEST_F(DialogTest, CaretIsKeptWhenAFieldLosesTheFocus) {
    // The caret is looked up by the address of the bound variable, and -1 means that none is held
    // for it. The dialog holds a single one, so each edit field that loses the focus replaces the
    // one before.
    Form f;
    sim::queueIdleAction([&] {
        // No field has lost the focus yet.
        EXPECT_EQ(DlgGetCaret(f.dialog, f.name), -1);
        EXPECT_EQ(DlgGetCaret(f.dialog, &f.count), -1);
        EXPECT_EQ(DlgGetCaret(f.dialog, nullptr), -1);
        typeInto(f.nameField, L"harbour");
    });
    sim::queueIdleAction([&] {
        SendMessageW(f.nameField->control, EM_SETSEL, 3, 3);
        EXPECT_EQ(DlgGetCaret(f.dialog, f.name), -1);  // still focused
        SetFocus(f.countField->control);
    });
    sim::queueIdleAction([&] {
        EXPECT_EQ(DlgGetCaret(f.dialog, f.name), 3);
        EXPECT_EQ(DlgGetCaret(f.dialog, &f.count), -1);  // focused, never left
        EXPECT_EQ(DlgGetCaret(f.dialog, &f.check), -1);
        // A selection leaves its end as the caret.
        typeInto(f.countField, L"12345");
    });
    sim::queueIdleAction([&] {
        SendMessageW(f.countField->control, EM_SETSEL, 1, 4);
        sim::clickCentre(f.checkBox->control);
    });
    sim::queueIdleAction([&] {
        EXPECT_EQ(DlgGetCaret(f.dialog, &f.count), 4);
        EXPECT_EQ(DlgGetCaret(f.dialog, f.name), -1);  // only the field that left last
        EXPECT_EQ(DlgGetCaret(nullptr, &f.count), -1);
        sim::clickCentre(f.cancel->control);
    });
    EXPECT_EQ(runModal(f.dialog), -1);
}

// DlgComboStep looks in the given direction for the next entry that can be chosen and answers 1,
// or stays and answers 0. From entry 3 a step of -1 passes the separator at 2 and lands on 1.
TEST_F(DialogTest, ComboStepsOverUnselectableEntries) {
    Form f;
    // Entries: 0 "Heading", 1 one, 2 "-", 3 two, 4 three; the bound value 2 is entry 3.
    EXPECT_EQ(SendMessageW(f.combo->control, CB_GETCURSEL, 0, 0), 3);
    EXPECT_EQ(DlgComboStep(f.combo, -1), 1);
    EXPECT_EQ(f.choice, 1);
    EXPECT_EQ(DlgComboStep(f.combo, -1), 0);  // nothing selectable above "one"
    EXPECT_EQ(f.choice, 1);
    EXPECT_EQ(DlgComboStep(f.combo, 1), 1);
    EXPECT_EQ(f.choice, 2);
    EXPECT_EQ(DlgComboStep(f.combo, 5), 1);
    EXPECT_EQ(f.choice, 3);
    EXPECT_EQ(DlgComboStep(f.combo, 0), 0);
    EXPECT_EQ(DlgComboStep(nullptr, 1), 0);

    // The arrow keys in the running dialog skip the separator as well.
    f.choice = 2;
    // The variable was written directly, so the control is refreshed to show entry 3 before the
    // arrow keys start from there.
    DlgRefreshItem(f.combo);
    sim::queueIdleAction([&] {
        SetFocus(f.combo->control);
        sim::pressKey(VK_UP);
    });
    sim::queueIdleAction([&] {
        EXPECT_EQ(f.choice, 1);
        EXPECT_EQ(SendMessageW(f.combo->control, CB_GETCURSEL, 0, 0), 1);
        sim::pressKey(VK_UP);
    });
    sim::queueIdleAction([&] {
        EXPECT_EQ(f.choice, 1);  // the heading is not taken
        sim::clickCentre(f.ok->control);
    });
    EXPECT_EQ(runModal(f.dialog), 1);
    EXPECT_EQ(f.choice, 1);
}

// The field still has the focus when the command is chosen, so the action could see the old 5; the
// test requires the typed 64 to be stored before the action runs. Its answer of 2 ends the run.
TEST_F(DialogTest, MenuCommandSeesTheFocusedFieldsValue) {
    Form f;
    static int seen = 0;
    static int* countVar = nullptr;
    countVar = &f.count;
    f.dialog->flags |= DlgFlagMenu;
    DlgMenuCreate(f.dialog);
    DlgMenuEntry* popup = DlgMenuAddPopup(f.dialog, L"&Tools");
    DlgMenuEntry* apply =
        DlgMenuAddCommandNamed(f.dialog, popup, [](DialogRec*) -> int64_t { return seen = *countVar, 2; }, L"&Apply",
                               L"apply");
    sim::queueIdleAction([&] { typeInto(f.countField, L"64"); });
    sim::queueIdleAction([&] { EXPECT_TRUE(sim::chooseMenuCommand(f.dialog->window, apply->commandId)); });
    EXPECT_EQ(runModal(f.dialog), 2);
    EXPECT_EQ(seen, 64);
}

// These popups have no buttons of their own, and the run captures the mouse for them. Enter in the
// field and a press outside the popup both store the field and end the run with 1.
TEST_F(DialogTest, PopupEndsWithEnterOrAClickAnywhere) {
    DialogRec* owner = DlgCreate(L"Owner", 40, 8, DlgKindModeless, 0, nullptr);
    static int ownerClicks = 0;
    DlgItem* target = DlgAddButton(owner, 2, 5, 10, 0, [](DialogRec*) -> int64_t { return ++ownerClicks, 0; },
                                   L"Behind", nullptr, 0);
    DlgShow(owner);
    {
        DialogRec* popup = DlgCreate(L"", 12, 1.2, DlgKindModal, DlgFlagPopup, owner->window);
        int value = 1;
        DlgItem* field = DlgAddIntField(popup, 0, 0, 10, &value, nullptr, nullptr, 0, nullptr, nullptr);
        sim::queueIdleAction([&] { typeInto(field, L"77"); });
        sim::queueIdleAction([] { sim::pressKey(VK_RETURN); });
        EXPECT_EQ(runModal(popup), 1);
        EXPECT_EQ(value, 77);
    }
    {
        DialogRec* popup = DlgCreate(L"", 12, 1.2, DlgKindModal, DlgFlagPopup, owner->window);
        int value = 1;
        DlgItem* field = DlgAddIntField(popup, 0, 0, 10, &value, nullptr, nullptr, 0, nullptr, nullptr);
        sim::queueIdleAction([&] { typeInto(field, L"5"); });
        // A click outside the popup, on the owner's button: the popup reads its field
        // and ends with 1, and the click goes on to the button.
        sim::queueIdleAction([&] {
            RECT r = {};
            GetWindowRect(target->control, &r);
            POINT p = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
            // While the popup holds the capture, mouse messages go to it in its own client
            // coordinates, even for a point outside its area.
            ScreenToClient(popup->window, &p);
            sim::mouseDown(popup->window, p.x, p.y);
        });
        EXPECT_EQ(runModal(popup), 1);
        EXPECT_EQ(value, 5);
        // The press was passed on during the run and the release completes the click. Pumping is
        // needed because no modal loop is left to deliver the messages.
        sim::mouseUp(target->control, 3, 3);
        sim::pumpMessages();
        EXPECT_EQ(ownerClicks, 1);
    }
}
