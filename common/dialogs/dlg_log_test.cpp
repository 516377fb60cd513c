// Timer slots, the action log file and message boxes.
#include <string>

#include "common/dialogs/dlg_testutil.h"
#include "engine/base/watchdog_testutil.h"
#include "platform/testing/test_support.h"
#include "platform/win32/win32_sim.h"

using kxr::test::DialogTest;
namespace sim = plat::win32;

namespace {

int gFired[kDlgTimerSlots + 1] = {};
void countFire(int slot) { ++gFired[slot]; }

}  // namespace

TEST_F(DialogTest, TenTimerSlots) {
    sim::useManualClock();
    int slots[kDlgTimerSlots];
    for (int i = 0; i < kDlgTimerSlots; ++i) {
        slots[i] = DlgTimerStart(nullptr, 100, countFire);
        EXPECT_EQ(slots[i], i + 1);
    }
    EXPECT_EQ(DlgTimerStart(nullptr, 100, countFire), 0);
    DlgTimerStop(nullptr, 3);
    EXPECT_EQ(DlgTimerStart(nullptr, 50, countFire), 3);
    DlgTimerStop(nullptr, 0);   // outside 1..10: nothing
    DlgTimerStop(nullptr, 11);
    for (int i = 1; i <= kDlgTimerSlots; ++i) DlgTimerStop(nullptr, i);
    EXPECT_EQ(DlgTimerStart(nullptr, 100, countFire), 1);
}

TEST_F(DialogTest, TimersFireFromTheMessageLoopUntilStopped) {
    sim::useManualClock();
    const int a = DlgTimerStart(nullptr, 100, countFire);
    const int b = DlgTimerStart(nullptr, 250, countFire);
    sim::advanceClock(100);
    sim::pumpMessages();
    EXPECT_EQ(gFired[a], 1);
    EXPECT_EQ(gFired[b], 0);
    sim::advanceClock(150);
    sim::pumpMessages();
    EXPECT_EQ(gFired[a], 2);
    EXPECT_EQ(gFired[b], 1);
    DlgTimerStop(nullptr, a);
    sim::advanceClock(500);
    sim::pumpMessages();
    EXPECT_EQ(gFired[a], 2);
    EXPECT_EQ(gFired[b], 2);
}

namespace {

std::string logBytes(const plat::test::TempDir& dir) { return plat::test::readBytes(dir.file("actions.log")); }

}  // namespace

TEST_F(DialogTest, ActionLogRecordsAnEndedDialog) {
    plat::test::TempDir dir;
    DlgSetActionLog(dir.wideFile("actions.log").c_str());
    DialogRec* d = DlgCreateNamed(L"Export", 40, 6, DlgKindModal, 0, nullptr, L"Export points");
    int count = 5;
    wchar_t name[20] = L"abc";
    wchar_t secret[20] = L"hunter2";
    uint32_t big = 4000000000u;
    DlgAddIntFieldNamed(d, 12, 0, 8, &count, nullptr, nullptr, 0, L"&Count:", nullptr, L"count");
    DlgAddStringFieldNamed(d, 12, 1, 8, name, 19, 0, nullptr, nullptr, L"name");
    DlgItem* password = DlgAddStringFieldNamed(d, 12, 2, 8, secret, 19, 0, L"Password", nullptr, L"password");
    SetWindowLongPtrW(password->control, GWL_STYLE, GetWindowLongPtrW(password->control, GWL_STYLE) | ES_PASSWORD);
    DlgItem unsignedField = {};
    unsignedField.itemType = DlgItemUInt;
    unsignedField.boundVar = &big;
    wchar_t text[400];
    ASSERT_EQ(DlgFormatItemValue(text, 400, &unsignedField), 1);
    EXPECT_STREQ(text, L"-294967296");
    DlgItem* ok = DlgAddButtonNamed(d, 1, 4, 10, 0, DlgResultOk, L"OK", nullptr, 0, L"ok");
    sim::queueIdleAction([ok] { sim::clickCentre(ok->control); });
    int result = 0;
    kxr::test::finishesWithin(20, [&] { result = DlgRunModal(d); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(logBytes(dir),
              "Action ok\r\n\r\n"
              "Export points\r\n"
              "===============================================\r\n"
              "count=5 (Count) int\r\n"
              "name=abc string\r\n"
              "\r\n");
}

TEST_F(DialogTest, ActionLogThatCannotBeOpenedLosesOnlyThatRecord) {
    plat::test::TempDir dir;
    DlgSetActionLog(dir.wideFile("actions.log").c_str());
    DlgLogActionName(L"first", 0);
    DlgLogFailedLine(L"depth=3");
    const std::string before = logBytes(dir);
    EXPECT_EQ(before, "Action first\r\n\r\n!!!!!!!! Failed to set variable depth=3\r\n");
    // A folder in the log's place cannot be opened: the record is lost, nothing else.
    DlgSetActionLog(dir.widePath().c_str());
    DlgLogActionName(L"second", 0);
    DlgSetActionLog(dir.wideFile("actions.log").c_str());
    DlgLogActionName(L"third", 0);
    EXPECT_EQ(logBytes(dir), before + "Action third\r\n\r\n");
    DlgSetActionLog(nullptr);
    DlgLogActionName(L"off", 0);
    EXPECT_EQ(logBytes(dir), before + "Action third\r\n\r\n");
}

TEST_F(DialogTest, PendingLineNoFieldTakesIsLoggedAsFailed) {
    plat::test::TempDir dir;
    DlgSetActionLog(dir.wideFile("actions.log").c_str());
    DlgQueueLine(L"missing=1");
    EXPECT_EQ(DlgApplyPending(1), 0);
    EXPECT_EQ(logBytes(dir), "!!!!!!!! Failed to set variable missing=1\r\n");
    EXPECT_STREQ(DlgPendingText(), L"");
}

TEST_F(DialogTest, MessageBoxButtonsAndResults) {
    struct Case {
        int kind;
        const wchar_t* press;
        int result;
    };
    const Case cases[] = {
        {1, L"OK", 1}, {2, L"Cancel", -1}, {3, L"Yes", 2}, {3, L"No", -2}, {4, L"Cancel", -1}, {5, L"Retry", 2},
        {5, L"Skip", -2}, {9, L"OK", 1},
    };
    for (const Case& c : cases) {
        DialogRec* box = DlgMessageBox(L"Overwrite the file?", c.kind, nullptr);
        ASSERT_NE(box, nullptr);
        DlgItem* target = nullptr;
        for (int i = 0; i < box->itemCount; ++i) {
            wchar_t caption[40] = {};
            GetWindowTextW(DlgItemAt(box, i)->control, caption, 40);
            if (std::wstring(caption) == c.press) target = DlgItemAt(box, i);
        }
        ASSERT_NE(target, nullptr) << c.kind;
        sim::queueIdleAction([target] { sim::clickCentre(target->control); });
        int result = 0;
        kxr::test::finishesWithin(20, [&] { result = DlgRunModal(box); });
        EXPECT_EQ(result, c.result) << c.kind;
    }
    EXPECT_EQ(DlgMessageBox(nullptr, 1, nullptr), nullptr);
}

TEST_F(DialogTest, MessageTextIsNotAFormat) {
    // The box shows the caller's text with its one %s replaced, and nothing else
    // of it is read as a format.
    sim::queueIdleAction([] {
        HWND focus = GetFocus();
        DialogRec* box = DlgFromWindow(GetAncestor(focus, GA_ROOT));
        ASSERT_NE(box, nullptr);
        wchar_t text[200] = {};
        GetWindowTextW(DlgItemAt(box, 0)->control, text, 200);
        EXPECT_STREQ(text, L"100% of %n points in C:\\a%d.las");
        sim::pressKey(VK_RETURN);
    });
    kxr::test::finishesWithin(20, [] { DlgMessage(nullptr, L"100% of %n points in %s", L"C:\\a%d.las"); });
    EXPECT_EQ(DlgTableSlot(0)->window, nullptr);
}

TEST_F(DialogTest, MessageDisablesEveryDialogMeanwhile) {
    DialogRec* open = DlgCreate(L"Open", 20, 4, DlgKindModeless, 0, nullptr);
    DialogRec* disabled = DlgCreate(L"Disabled", 20, 4, DlgKindModeless, 0, nullptr);
    DlgShow(open);
    DlgShow(disabled);
    EnableWindow(disabled->window, FALSE);
    sim::queueIdleAction([&] {
        EXPECT_FALSE(IsWindowEnabled(open->window));
        EXPECT_EQ(open->disabledByAll, 1);
        EXPECT_EQ(disabled->disabledByAll, 0);
        sim::pressKey(VK_RETURN);
    });
    int answer = -5;
    kxr::test::finishesWithin(20, [&] { answer = DlgAskYesNo(nullptr, L"Delete %s?", L"a.las"); });
    EXPECT_EQ(answer, 1);  // Enter pressed the focused first button, "Yes"
    EXPECT_TRUE(IsWindowEnabled(open->window));
    EXPECT_EQ(open->disabledByAll, 0);
    EXPECT_FALSE(IsWindowEnabled(disabled->window));
}

TEST_F(DialogTest, CloseAllRunsCloseHooksLastFirst) {
    static std::wstring order;
    for (const wchar_t* name : {L"a", L"b", L"c"}) {
        DialogRec* d = DlgCreateNamed(name, 10, 2, DlgKindModeless, 0, nullptr, name);
        DlgSetCloseHook(d, [](DialogRec* dialog) { order += dialog->name; });
    }
    DlgDestroy(DlgTableSlot(1));
    DlgCloseAll();
    EXPECT_EQ(order, L"ca");
    for (int i = 0; i < DlgTableCount(); ++i) EXPECT_EQ(DlgTableSlot(i)->window, nullptr);
}
