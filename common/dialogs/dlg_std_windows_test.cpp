// Menus of dialogs, message boxes, the scripted file, folder and colour pickers,
// status and progress windows and string lists.
#include <cwchar>
#include <filesystem>
#include <string>

#include "common/dialogs/dlg_testutil.h"
#include "common/utils/paths.h"
#include "engine/base/watchdog_testutil.h"
#include "platform/files.h"
#include "platform/testing/test_support.h"
#include "platform/win32/win32_dialogs.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;
namespace sim = plat::win32;

namespace {

// Returning 0 ends nothing: the menu test chooses an entry with this action and goes on using the
// same dialog.
int64_t doNothing(DialogRec*) { return 0; }
// A non-zero return closes a modal dialog and becomes its result. 7 is used because the modal test
// starts its result at 0, so 7 can only come from this action.
int64_t closeWithSeven(DialogRec*) { return 7; }

// Reads the text back from Windows rather than from the entry's own copy, which is shorter. The
// 200 characters hold the 100-character test text whole, and an id that is not in the menu leaves
// the zeroed buffer, so the result is empty.
std::wstring menuText(HMENU menu, UINT id) {
    wchar_t text[200] = {};
    GetMenuStringW(menu, id, text, 200, MF_BYCOMMAND);
    return text;
}

// The user answers the message box that is open with the button of that caption.
void answerWith(const wchar_t* caption) {
    // The question blocks in its own message loop, so the answer is queued before the question is
    // asked. The pointer is captured, not the text, so the caption must outlive the call; the
    // callers pass literals.
    sim::queueIdleAction([caption] {
        DialogRec* box = DlgFromWindow(DlgTopModal());
        // A fatal assertion leaves just this lambda, not the test. The box would then stay open
        // until the limit given to finishesWithin.
        ASSERT_NE(box, nullptr);
        for (int i = 0; i < box->itemCount; ++i) {
            DlgItem* item = DlgItemAt(box, i);
            wchar_t text[40] = {};
            // Only buttons have their text read. For other items the freshly zeroed buffer stays
            // empty and cannot match a caption.
            if (item->itemType == DlgItemButton) GetWindowTextW(item->control, text, 40);
            if (std::wcscmp(text, caption) == 0) {
                sim::clickCentre(item->control);
                // Leaving here skips the failure after the loop, which is reached only when no
                // button matched.
                return;
            }
        }
        ADD_FAILURE() << "no button of that caption";
    });
}

void answerWithEscape() {
    sim::queueIdleAction([] {
        DialogRec* box = DlgFromWindow(DlgTopModal());
        ASSERT_NE(box, nullptr);
        // A key press goes to the window that has the focus, so the focus is first put on an item
        // of the box, here its last one.
        SetFocus(DlgItemAt(box, box->itemCount - 1)->control);
        sim::pressKey(VK_ESCAPE);
    });
}

// Returns the first text or multi-line item of the open box. With no box open the loop is skipped
// and the result is empty, so a test fails on the comparison instead of on a null pointer.
std::wstring messageText() {
    DialogRec* box = DlgFromWindow(DlgTopModal());
    for (int i = 0; box && i < box->itemCount; ++i) {
        DlgItem* item = DlgItemAt(box, i);
        if (item->itemType == DlgItemMultiLine || item->itemType == DlgItemText) {
            wchar_t text[800] = {};
            GetWindowTextW(item->control, text, 800);
            return text;
        }
    }
    return L"";
}

// Fixture for the pickers, whose answers are scripted in advance and whose settings are recorded.
// Both lists outlive a single test, so they are emptied before each one.
class StandardWindows : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // An answer left over from an earlier test would be taken by the first picker of this one.
        sim::clearCommonDialogAnswers();
        // The tests look at the last recorded dialog with back(), which must belong to the running
        // test.
        sim::clearShownCommonDialogs();
    }
};

}  // namespace

// Command ids are handed out in the order of creation, starting at 20001, and popups, separators
// and submenus use them up too. File gets 20001, Open 20002, the separator 20003, Recent 20004 and
// First project 20005.
TEST_F(DialogTest, MenuIdsChecksGreyingAndTexts) {
    DialogRec* dialog = DlgCreate(L"Menus", 40, 10, DlgKindModeless, DlgFlagMenu, nullptr);
    ASSERT_EQ(DlgMenuCreate(dialog), 1);
    DlgMenuEntry* file = DlgMenuAddPopup(dialog, L"&File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->commandId, 20001u);
    DlgMenuEntry* open = DlgMenuAddCommand(dialog, file, doNothing, L"&Open");
    EXPECT_EQ(open->commandId, 20002u);
    // The return value is the popup that was passed in, not an entry for the separator, though the
    // separator has taken id 20003.
    EXPECT_EQ(DlgMenuAddSeparator(dialog, file), file);  // chained adds
    DlgMenuEntry* recent = DlgMenuAddSubmenu(dialog, file, L"Recent");
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->entryKind, 3u);
    DlgMenuEntry* first = DlgMenuAddCommandNamed(dialog, recent, closeWithSeven, L"First project", L"first");
    EXPECT_EQ(first->commandId, 20005u);
    // A command needs a popup to go into; without one nothing is added and the result is null.
    EXPECT_EQ(DlgMenuAddCommand(dialog, nullptr, doNothing, L"x"), nullptr);
    // A long text is shown whole while the entry keeps 79 characters.
    const std::wstring longText(100, L'w');
    DlgMenuEntry* longEntry = DlgMenuAddCommand(dialog, file, doNothing, longText.c_str());
    EXPECT_EQ(std::wcslen(longEntry->entryText), 79u);
    EXPECT_EQ(menuText(file->entryMenu, longEntry->commandId), longText);
    // New shown text, found by the old one.
    EXPECT_EQ(DlgMenuSetText(open, L"&Open project"), 1);
    // Only the text shown by Windows has changed. The entry keeps the text it was created with,
    // which is why the search below still uses the old one.
    EXPECT_EQ(menuText(file->entryMenu, open->commandId), L"&Open project");
    EXPECT_EQ(DlgMenuFindText(dialog, L"&Open"), open);
    // Several entries share doNothing, but closeWithSeven belongs to one entry, so a search by
    // action has a single right answer.
    EXPECT_EQ(DlgMenuFindAction(dialog, closeWithSeven), first);
    EXPECT_EQ(DlgMenuFindId(dialog, 20005), first);
    // Checks and greying.
    EXPECT_EQ(DlgMenuCheck(dialog, closeWithSeven, 1), 1);
    // The check mark is read from the menu that holds the entry, which is the submenu Recent and
    // not File.
    EXPECT_TRUE(GetMenuState(recent->entryMenu, first->commandId, MF_BYCOMMAND) & MF_CHECKED);
    DlgMenuCheckEntry(first, 0);
    EXPECT_FALSE(GetMenuState(recent->entryMenu, first->commandId, MF_BYCOMMAND) & MF_CHECKED);
    DlgShow(dialog);
    EXPECT_EQ(DlgMenuEnableEntry(open, 0), 1);
    // A greyed entry refuses the choice, so its action does not run; enabled again, the same entry
    // accepts it.
    EXPECT_FALSE(sim::chooseMenuCommand(dialog->window, open->commandId));
    DlgMenuEnableEntry(open, 1);
    EXPECT_TRUE(sim::chooseMenuCommand(dialog->window, open->commandId));
    sim::pumpMessages();
    // The clearing works on a copy, so the real entry in the dialog's table keeps its id and text.
    DlgMenuEntry cleared = *open;
    DlgMenuEntryClear(&cleared);
    EXPECT_EQ(cleared.commandId, 0u);
    EXPECT_EQ(cleared.entryText[0], 0);
    // The entry pointers obtained above are not used after this call. Searching a dialog that has
    // no menu is allowed and finds nothing.
    DlgMenuDestroy(dialog);
    EXPECT_EQ(dialog->menu, nullptr);
    EXPECT_EQ(DlgMenuFindText(dialog, L"&Open"), nullptr);
    DlgDestroy(dialog);
}

TEST_F(DialogTest, MenuCommandClosesAModalDialogWithItsResult) {
    DialogRec* dialog = DlgCreate(L"Menus", 40, 10, DlgKindModal, DlgFlagMenu, nullptr);
    DlgMenuCreate(dialog);
    DlgMenuEntry* file = DlgMenuAddPopup(dialog, L"&File");
    DlgMenuEntry* close = DlgMenuAddCommand(dialog, file, closeWithSeven, L"Close");
    // Queued before DlgRunModal, which does not return until the dialog closes. The captures are
    // references to locals that live until that call has returned.
    sim::queueIdleAction([&] { EXPECT_TRUE(sim::chooseMenuCommand(dialog->window, close->commandId)); });
    int result = 0;
    kxr::test::finishesWithin(30, [&] { result = DlgRunModal(dialog); });
    EXPECT_EQ(result, 7);
}

// The first button gives 1 and the second 0. Boxes with three answers give -1 for Escape, so a
// caller can tell leaving the question from answering No or Skip; in the OK/Cancel box Cancel is
// the second button and gives 0.
TEST_F(DialogTest, MessageBoxAnswers) {
    struct Case {
        const char* what;
        // The four question functions share this signature, so one loop can run every row.
        int (*ask)(HWND, const wchar_t*, const wchar_t*);
        const wchar_t* button;  // null: Escape
        int expected;
    };
    const Case cases[] = {
        {"yes/no/cancel: escape", DlgAskYesNoCancel, nullptr, -1},
        {"yes/no/cancel: no", DlgAskYesNoCancel, L"No", 0},
        {"yes/no/cancel: yes", DlgAskYesNoCancel, L"Yes", 1},
        {"retry/skip/cancel: retry", DlgAskRetrySkipCancel, L"Retry", 1},
        {"retry/skip/cancel: skip", DlgAskRetrySkipCancel, L"Skip", 0},
        {"retry/skip/cancel: escape", DlgAskRetrySkipCancel, nullptr, -1},
        {"ok/cancel: ok", DlgAskOkCancel, L"OK", 1},
        {"ok/cancel: cancel", DlgAskOkCancel, L"Cancel", 0},
        {"yes/no: no", DlgAskYesNo, L"No", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.button)
            answerWith(c.button);
        else
            answerWithEscape();
        // 99 is not an expected value in any row, so a question that never returned cannot pass by
        // accident.
        int result = 99;
        kxr::test::finishesWithin(30, [&] { result = c.ask(nullptr, L"Go on?", nullptr); });
        EXPECT_EQ(result, c.expected);
    }
}

// The argument replaces %s in the text. Without a text the argument is shown alone, and without an
// argument the text is shown unchanged, percent signs included.
TEST_F(DialogTest, MessageTextTakesTheArgumentByHand) {
    std::wstring shown;
    // The order of the two queued actions matters: the text is read while the box is open, and
    // then OK closes it. Each message needs both again, so look() is called before each one.
    auto look = [&] {
        sim::queueIdleAction([&] { shown = messageText(); });
        answerWith(L"OK");
    };
    look();
    DlgMessage(nullptr, L"File %s not found", L"a.las");
    EXPECT_EQ(shown, L"File a.las not found");
    look();
    DlgMessage(nullptr, nullptr, L"only the argument");
    EXPECT_EQ(shown, L"only the argument");
    look();
    // Under printf rules %d and %n would read arguments that were never passed, and %n would even
    // write through one.
    DlgMessage(nullptr, L"100% done %d %n", nullptr);  // never a printf format
    EXPECT_EQ(shown, L"100% done %d %n");
}

// The path buffer goes both ways: it gives the dialog its starting name and receives the chosen
// path. The result is 1 for a choice and 0 for a refused or cancelled one.
TEST_F(StandardWindows, SaveFileDialogIsShownItsSettingsAndMayNameANewFile) {
    plat::test::TempDir dir;
    const std::wstring folder = plat::widePath(dir.path());
    const std::wstring fresh = folder + L"/new_report.txt";
    wchar_t filters[200];
    // The second pair has 0 in place of a pattern and comes out as *.* in the filter checked
    // below.
    FileFilterList(filters, L"Text Files", L"*.txt", L"All Files", 0);
    wchar_t path[400] = L"start.txt";
    sim::scriptFileChoice({fresh});
    EXPECT_EQ(DlgChooseSaveFile(path, nullptr, L"Save as", filters, L"txt"), 1);
    EXPECT_EQ(path, fresh);
    // This refers into the list of shown dialogs, so it is read before the next picker adds to
    // that list.
    const sim::ShownCommonDialog& shown = sim::shownCommonDialogs().back();
    EXPECT_EQ(shown.kind, L"save");
    EXPECT_EQ(shown.title, L"Save as");
    EXPECT_EQ(shown.initialPath, L"start.txt");
    // The filter is a flat list of name, pattern, name, pattern, so the patterns are at 1 and 3.
    ASSERT_EQ(shown.filter.size(), 4u);
    EXPECT_EQ(shown.filter[1], L"*.txt");
    EXPECT_EQ(shown.filter[3], L"*.*");
    EXPECT_TRUE(shown.flags & OFN_PATHMUSTEXIST);
    EXPECT_TRUE(shown.flags & OFN_OVERWRITEPROMPT);
    // A new report does not exist yet, so the file may be missing while its folder may not.
    EXPECT_FALSE(shown.flags & OFN_FILEMUSTEXIST);
    // A missing folder and a cancel give 0.
    sim::scriptFileChoice({folder + L"/missing/x.txt"});
    // The folder "missing" was never created, so the required path check turns the choice down.
    EXPECT_EQ(DlgChooseSaveFile(path, nullptr, L"Save as", filters, L"txt"), 0);
    sim::scriptFileCancel();
    EXPECT_EQ(DlgChooseSaveFile(path, nullptr, L"Save as", filters, L"txt"), 0);
    // Replacing an existing file needs the user's yes.
    FILE* f = plat::openFile(fresh.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Choosing an existing file raises a question inside the picker, so its answer is scripted
    // before the call as well.
    sim::scriptMessageBoxAnswer(IDNO);
    sim::scriptFileChoice({fresh});
    EXPECT_EQ(DlgChooseSaveFile(path, nullptr, L"Save as", filters, L"txt"), 0);
    sim::scriptMessageBoxAnswer(IDYES);
    sim::scriptFileChoice({fresh});
    EXPECT_EQ(DlgChooseSaveFile(path, nullptr, L"Save as", filters, L"txt"), 1);
}

// The result is a string list: each path ends with a null character and one more null ends the
// list.
TEST_F(StandardWindows, OpenFilesFillsAStringListUpToItsCapacity) {
    plat::test::TempDir dir;
    const std::wstring folder = plat::widePath(dir.path());
    for (const wchar_t* name : {L"a.las", L"b.las", L"c.las"}) {
        FILE* f = plat::openFile((folder + L"\\" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const std::vector<std::wstring> three = {folder + L"\\a.las", folder + L"\\b.las", folder + L"\\c.las"};
    wchar_t list[2000];
    sim::scriptFileChoice(three);
    ASSERT_EQ(DlgChooseOpenFiles(list, 2000, nullptr, L"Open", nullptr, L"las"), 1);
    int count = 0;
    StrListLength(&count, list);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::wstring(StrListNth(list, 2)), three[2]);
    EXPECT_TRUE(sim::shownCommonDialogs().back().flags & OFN_ALLOWMULTISELECT);
    // Room for two paths only: two come back and the result is still 1.
    const int roomForTwo = int(three[0].size() + 1 + three[1].size() + 1 + 1 + 3);
    sim::scriptFileChoice(three);
    // A cut list is still a success, so a caller that must know how many files it got has to count
    // them.
    ASSERT_EQ(DlgChooseOpenFiles(list, roomForTwo, nullptr, L"Open", nullptr, L"las"), 1);
    StrListLength(&count, list);
    EXPECT_EQ(count, 2);
    // One file is its path.
    sim::scriptFileChoice({three[1]});
    ASSERT_EQ(DlgChooseOpenFiles(list, 2000, nullptr, L"Open", nullptr, L"las"), 1);
    EXPECT_EQ(std::wstring(list), three[1]);
    // The character after the path's own terminator is null too, so a single choice can be read as
    // a plain string or as a list of one.
    EXPECT_EQ(list[three[1].size() + 1], 0);
    sim::scriptFileCancel();
    EXPECT_EQ(DlgChooseOpenFiles(list, 2000, nullptr, L"Open", nullptr, L"las"), 0);
}

TEST_F(StandardWindows, FolderPickerStartsAtTheBuffersFolder) {
    wchar_t path[260] = L"D:\\survey";
    sim::scriptFolderChoice(L"D:\\survey\\2026");
    EXPECT_EQ(DlgBrowseFolder(path, nullptr, L"Choose a folder"), 1);
    EXPECT_STREQ(path, L"D:\\survey\\2026");
    const sim::ShownCommonDialog& shown = sim::shownCommonDialogs().back();
    EXPECT_EQ(shown.initialPath, L"D:\\survey");
    EXPECT_EQ(shown.title, L"Choose a folder");
    EXPECT_TRUE(shown.flags & BIF_NEWDIALOGSTYLE);
    EXPECT_TRUE(shown.flags & BIF_VALIDATE);
    sim::scriptFolderChoice(L"");
    EXPECT_EQ(DlgBrowseFolder(path, nullptr, L"Choose a folder"), 0);
    // A result of 0 leaves the buffer as it was, so the caller keeps the folder chosen last.
    EXPECT_STREQ(path, L"D:\\survey\\2026");
}

TEST_F(StandardWindows, ColourChooserKeepsTheUsersCustomColours) {
    uint8_t rgb[3] = {1, 2, 3};
    // The user picks 9, 8, 7 and also changes custom colour 4.
    sim::scriptColorChoice(RGB(9, 8, 7), 4, RGB(100, 110, 120));
    EXPECT_EQ(DlgChooseColor(rgb, nullptr), 1);
    EXPECT_EQ(rgb[0], 9);
    EXPECT_EQ(rgb[2], 7);
    // A copy, so it stays the record of the first call when the chooser is opened again.
    const sim::ShownCommonDialog first = sim::shownCommonDialogs().back();
    EXPECT_EQ(first.initialColor, RGB(1, 2, 3));
    EXPECT_TRUE(first.flags & CC_FULLOPEN);
    ASSERT_EQ(first.customColors.size(), 16u);
    EXPECT_EQ(first.customColors[0], RGB(255, 192, 0));
    // The record holds the colours as the dialog opened, so slot 4 still has its starting value
    // and not the user's change.
    EXPECT_EQ(first.customColors[4], RGB(192, 255, 255));
    sim::scriptColorCancel();
    EXPECT_EQ(DlgChooseColor(rgb, nullptr), 0);
    EXPECT_EQ(rgb[0], 9);
    // The change made in the first call is offered in the second, so the custom colours live on
    // between calls.
    EXPECT_EQ(sim::shownCommonDialogs().back().customColors[4], RGB(100, 110, 120));
}

TEST_F(DialogTest, StatusAndProgressWindowsKeepTheirOwnTexts) {
    DialogRec* status = DlgStatusOpen(L"Loading %s", L"a.las", nullptr, L"Status");
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(IsWindowVisible(status->window));
    DlgItem* line = DlgItemAt(status, 0);
    wchar_t text[400];
    GetWindowTextW(line->control, text, 400);
    EXPECT_STREQ(text, L"Loading a.las");
    DlgStatusSetText(status, L"Sorting %s", L"b.las");
    // The item must hold the new text itself; otherwise a refresh would bring back "Loading
    // a.las".
    DlgRefreshItem(line);  // a refresh shows the text last set
    GetWindowTextW(line->control, text, 400);
    EXPECT_STREQ(text, L"Sorting b.las");
    DlgStatusClose(&status);
    EXPECT_EQ(status, nullptr);
    // Closing sets the caller's pointer to null, and a second close through that pointer does
    // nothing.
    DlgStatusClose(&status);

    DialogRec* progress = DlgProgressOpen(L"Converting", nullptr, nullptr, L"Progress");
    ASSERT_NE(progress, nullptr);
    GetWindowTextW(DlgItemAt(progress, 1)->control, text, 400);
    // A missing second line is shown as a single space, not as an empty text.
    EXPECT_STREQ(text, L" ");
    // Line number 5 reaches item 1, and -3 below reaches item 0, so neither number is refused.
    DlgProgressSetText(progress, 5, L"%s points", L"1000");
    GetWindowTextW(DlgItemAt(progress, 1)->control, text, 400);
    EXPECT_STREQ(text, L"1000 points");
    DlgProgressSetText(progress, -3, L"Done", nullptr);
    GetWindowTextW(DlgItemAt(progress, 0)->control, text, 400);
    EXPECT_STREQ(text, L"Done");
    DlgProgressClose(&progress);
    EXPECT_EQ(progress, nullptr);
}

TEST(StringLists, AppendRemoveAndNth) {
    wchar_t list[16] = {0};
    EXPECT_EQ(StrListLength(nullptr, list), 0);
    // The literal ends with a written null and the one the compiler adds, which together end the
    // last string and the list.
    EXPECT_EQ(StrListAppend(list, 16, L"one\0two\0"), 1);
    int count = 0;
    // The length counts each string with its terminator but not the null that ends the list: 3 + 1
    // + 3 + 1 = 8.
    EXPECT_EQ(StrListLength(&count, list), 8);
    EXPECT_EQ(count, 2);
    // After 8 characters "three" brings the length to 14, or 15 with the end of the list. "four"
    // would need 5 more than the 16 available, so the result is 0 although one string was added.
    EXPECT_EQ(StrListAppend(list, 16, L"three\0four\0"), 0);  // three fits, four does not
    StrListLength(&count, list);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(StrListNth(list, 2), L"three");
    // Past the end the result points to an empty string and is not null, so it can be read without
    // a check.
    EXPECT_EQ(*StrListNth(list, 7), 0);
    EXPECT_EQ(StrListRemove(list, 1), 1);
    EXPECT_STREQ(StrListNth(list, 1), L"three");
    // Removing "two" moved "three" down to index 1, so index 2 no longer exists.
    EXPECT_EQ(StrListRemove(list, 2), 0);
    EXPECT_EQ(StrListRemove(list, 1), 1);
    EXPECT_EQ(StrListLength(&count, list), 4);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(list[4], 0);
    // A null list counts as empty and still writes 0 to the count.
    EXPECT_EQ(StrListLength(&count, nullptr), 0);
    EXPECT_EQ(count, 0);
}
