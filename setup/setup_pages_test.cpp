// The agreement page and the folder pages, driven as a user drives them.
#include <string>

#include "platform/win32/win32_dialogs.h"
#include "setup/setup_testutil.h"

namespace {

using namespace setup_test;

using SetupPages = SetupTest;

// Plays a user's clicks, choices and typing against the setup's modal pages and checks both what
// the controls show and what ends up in gInstFolders. A page call returns once its page is closed,
// so a test queues its actions and checks first and opens the page last. Queued steps run in the
// order they were queued, so a check sees the effect of the clicks before it. The two helpers look
// controls up by caption in the top dialog. The last test does without a page and answers message
// boxes instead.
bool enabled(const wchar_t* caption) {
    DlgItem* item = topDialogItem(caption);
    return item && IsWindowEnabled(item->control);
}

// A caption the dialog lacks gives 0 just as a clear box does, so only a 1 shows that the item
// exists.
int checked(const wchar_t* caption) {
    DlgItem* item = topDialogItem(caption);
    return item && SendMessageW(item->control, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

TEST_F(SetupPages, AgreementNeedsItsAcceptBox) {
    std::wstring title;
    // Runs while InstAgreementPage is open. The title is copied out because the window is gone by
    // the time the test compares it.
    sim::queueIdleAction([&] {
        wchar_t text[200] = {};
        GetWindowTextW(DlgTopModal(), text, 200);
        title = text;
        EXPECT_FALSE(enabled(L"OK"));
        EXPECT_NE(kxr::test::topModalText().find(L"Please read"), std::wstring::npos);
    });
    clickLater(L"I accept the agreement");
    sim::queueIdleAction([] {
        EXPECT_TRUE(enabled(L"OK"));
        EXPECT_EQ(checked(L"I accept the agreement"), 1);
    });
    clickLater(L"OK");
    EXPECT_TRUE(InstAgreementPage());
    EXPECT_EQ(title, L"Zanth Setup - License Agreement");
}

TEST_F(SetupPages, DecliningEndsWithFalse) {
    clickLater(L"I accept the agreement");
    // The second click clears the first choice. OK stays enabled for either answer, so the page's
    // result has to come from the choice and not from the button.
    clickLater(L"I do not accept the agreement");
    sim::queueIdleAction([] {
        EXPECT_EQ(checked(L"I accept the agreement"), 0);
        EXPECT_EQ(checked(L"I do not accept the agreement"), 1);
        EXPECT_TRUE(enabled(L"OK"));
    });
    clickLater(L"OK");
    EXPECT_FALSE(InstAgreementPage());
    // Cancel closes a newly opened page and gives the same false as declining.
    clickLater(L"Cancel");
    EXPECT_FALSE(InstAgreementPage());
}

TEST_F(SetupPages, FolderChoicesSetAndFreeTheFolders) {
    gInstPlan.target = TargetMicroStation;
    std::wcscpy(gInstPlan.appName, L"Zanth Viewer");
    std::wcscpy(gInstPlan.defaultFolder, L"C:\\Zanth");
    std::wcscpy(gInstFolders.exeFolder, L"C:\\Zanth");
    std::wcscpy(gInstFolders.setFolder, L"C:\\Zanth");
    std::wcscpy(gInstFolders.microStationFolder, L"C:\\Bentley\\MicroStation");
    std::wstring title;
    sim::queueIdleAction([&] {
        wchar_t text[200] = {};
        GetWindowTextW(DlgTopModal(), text, 200);
        title = text;
        EXPECT_FALSE(enabled(L"Executables:"));
        EXPECT_FALSE(enabled(L"Settings:"));
        EXPECT_TRUE(enabled(L"MicroStation:"));
    });
    chooseLater(L"Folder choice:", 1);
    // The choice writes the folder into gInstFolders at once, before OK, and the settings folder
    // keeps its value.
    sim::queueIdleAction([] {
        EXPECT_STREQ(gInstFolders.exeFolder, L"C:\\Program Files\\Quorvane");
        EXPECT_STREQ(gInstFolders.setFolder, L"C:\\Zanth");
        wchar_t shown[400] = {};
        GetWindowTextW(topDialogItem(L"Executables:")->control, shown, 400);
        EXPECT_STREQ(shown, L"C:\\Program Files\\Quorvane");
        EXPECT_FALSE(enabled(L"Executables:"));
    });
    // Choice 2 unlocks both fields but keeps the path that choice 1 put there.
    chooseLater(L"Folder choice:", 2);
    sim::queueIdleAction([] {
        EXPECT_TRUE(enabled(L"Executables:"));
        EXPECT_TRUE(enabled(L"Settings:"));
        EXPECT_STREQ(gInstFolders.exeFolder, L"C:\\Program Files\\Quorvane");  // unchanged
    });
    // The literal is D:\Data with two trailing backslashes. Both are gone in the stored folder, as
    // is the single one after C:\MS.
    typeLater(L"Settings:", L"D:\\Data\\\\");
    typeLater(L"MicroStation:", L"C:\\MS\\");
    clickLater(L"OK");
    EXPECT_TRUE(InstFolderPage());
    EXPECT_EQ(title, L"Zanth Setup - Zanth Viewer");
    EXPECT_EQ(gInstFolders.folderChoice, 2);
    EXPECT_STREQ(gInstFolders.setFolder, L"D:\\Data");
    EXPECT_STREQ(gInstFolders.microStationFolder, L"C:\\MS");
}

TEST_F(SetupPages, BrowseWritesTheChosenFolder) {
    gInstPlan.target = TargetTavrik;
    std::wcscpy(gInstFolders.tavrikFolder, L"C:\\Tavrik");
    // The picker's answer must be in place before the Browse click opens it.
    sim::scriptFolderChoice(L"D:\\Tavrik 2");
    sim::queueIdleAction([] {
        // The Browse button right of the Tavrik field is the first one.
        DialogRec* page = DlgFromWindow(DlgTopModal());
        DlgItem* field = topDialogItem(L"Tavrik:");
        // A failed ASSERT leaves just this lambda; the test body goes on.
        ASSERT_NE(field, nullptr);
        for (int i = 0; i < page->itemCount; ++i)
            if (DlgItemAt(page, i) == field) {
                // Relies on the dialog's item order, in which the button directly follows its
                // field.
                sim::clickCentre(DlgItemAt(page, i + 1)->control);
                break;
            }
    });
    sim::queueIdleAction([] {
        wchar_t shown[400] = {};
        GetWindowTextW(topDialogItem(L"Tavrik:")->control, shown, 400);
        EXPECT_STREQ(shown, L"D:\\Tavrik 2");
    });
    clickLater(L"OK");
    EXPECT_TRUE(InstFolderPage());
    EXPECT_STREQ(gInstFolders.tavrikFolder, L"D:\\Tavrik 2");
    const auto& pickers = sim::shownCommonDialogs();
    // Calling back() on an empty list is undefined, so stop here if no picker was shown.
    ASSERT_FALSE(pickers.empty());
    EXPECT_EQ(pickers.back().title, L"Tavrik installation folder");
    // The picker starts from the folder the field held before the choice.
    EXPECT_EQ(pickers.back().initialPath, L"C:\\Tavrik");
}

TEST_F(SetupPages, ServicePageMasksThePassword) {
    gInstPlan.target = TargetNone;  // the service page serves both
    sim::queueIdleAction([] {
        EXPECT_EQ(topDialogItem(L"MicroStation:"), nullptr);
        DlgItem* password = topDialogItem(L"Password:");
        ASSERT_NE(password, nullptr);
        EXPECT_EQ(SendMessageW(password->control, EM_GETPASSWORDCHAR, 0, 0), L'*');
        EXPECT_TRUE(GetWindowLongPtrW(password->control, GWL_STYLE) & ES_PASSWORD);
        EXPECT_EQ(password->fieldName[0], 0);
    });
    typeLater(L"User name:", L"bob");
    typeLater(L"Password:", L"s3cret");
    clickLater(L"OK");
    EXPECT_TRUE(InstFolderPage());
    EXPECT_STREQ(gInstFolders.serviceUser, L"bob");
    // The mask affects the display alone. The plain text is stored because installSteps hands it
    // to InstCreateServices; InstRun wipes it afterwards.
    EXPECT_STREQ(gInstFolders.servicePassword, L"s3cret");
}

TEST_F(SetupPages, FolderCheck) {
    fs::create_directories(native("c/MS"));
    plat::test::writeBytes(native("c/MS/microstation.exe"), "x");
    std::vector<std::wstring> seen;
    // Answers the message box of the next check and adds its text to seen.
    clickLater(L"OK", &seen);
    EXPECT_FALSE(InstCheckFolders(nullptr, TargetMicroStation));  // no executables folder
    // This folder holds microstation.exe, so it is refused as the executables folder for a
    // MicroStation target, yet accepted below for Tavrik.
    std::wcscpy(gInstFolders.exeFolder, L"C:\\MS");
    clickLater(L"OK", &seen);
    EXPECT_FALSE(InstCheckFolders(nullptr, TargetMicroStation));
    EXPECT_TRUE(InstCheckFolders(nullptr, TargetTavrik));
    std::wcscpy(gInstFolders.exeFolder, L"C:\\Zanth");
    std::wcscpy(gInstFolders.microStationFolder, L"C:\\MS");
    EXPECT_TRUE(InstCheckFolders(nullptr, TargetMicroStation));
    // An empty MicroStation folder brings up a question instead of a plain refusal, and answering
    // No makes the check fail.
    gInstFolders.microStationFolder[0] = 0;
    clickLater(L"No", &seen);
    EXPECT_FALSE(InstCheckFolders(nullptr, TargetMicroStation));
    // Three answered boxes, one for each failing call; stopping on another count keeps the
    // indexing below in range.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], L"Executable folder is not valid.");
    EXPECT_EQ(seen[1], L"Can not install to MicroStation or Tavrik directory.");
    // rfind with position 0 tests for a prefix, so the rest of the message is left open.
    EXPECT_EQ(seen[2].rfind(L"MicroStation not found.", 0), 0u);
    // The 8-bit variant reads its starting folder from this buffer and overwrites it with the
    // choice.
    char folder[kInstPathChars] = "C:\\Start";
    sim::scriptFolderChoice(L"D:\\Chosen");
    EXPECT_EQ(InstBrowseFolderA(folder, nullptr), 1);
    EXPECT_STREQ(folder, "D:\\Chosen");
    EXPECT_EQ(sim::shownCommonDialogs().back().initialPath, L"C:\\Start");
}

}  // namespace
