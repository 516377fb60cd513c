// The engine's build of the dialog framework as the engine frame starts and ends it.
#include <gtest/gtest.h>

#include "common/dialogs/dialogs.h"
#include "engine/base/engine_dialogs.h"
#include "engine/base/engine_state.h"

TEST(EngineDialogs, StartUpTakesTheEnginesNameAndEndClosesEveryDialog) {
    kxr::engine().applicationName = L"Brisca";
    ASSERT_EQ(kxr::dlgInit(GetModuleHandleW(nullptr)), 1);
    EXPECT_STREQ(DlgAppName, L"Brisca");
    EXPECT_EQ(DlgBuildKind, DlgBuild::Engine);
    EXPECT_GT(DlgRowHeight, 0);

    static int closed = 0;
    DialogRec* first = DlgCreate(L"Feature codes", 30, 6, DlgKindModeless, 0, nullptr);
    DialogRec* second = DlgCreate(L"Telemetry", 30, 6, DlgKindModeless, 0, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    DlgSetCloseHook(first, [](DialogRec*) { ++closed; });
    DlgSetCloseHook(second, [](DialogRec*) { ++closed; });
    HWND window = first->window;
    kxr::dlgDestroyAll();
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(first->window, nullptr);
    EXPECT_EQ(second->window, nullptr);
    EXPECT_FALSE(IsWindow(window));
    // The engine's message box: 44 characters give two text rows of a 40-cell box.
    DialogRec* box = DlgMessageBox(L"The project could not be opened for reading.", 3, nullptr);
    ASSERT_NE(box, nullptr);
    RECT client = {};
    GetClientRect(box->window, &client);
    EXPECT_EQ(client.right, DlgColsToPixels(40));
    EXPECT_EQ(client.bottom, DlgRowsToPixels(4.6));
    kxr::dlgDestroyAll();
}
