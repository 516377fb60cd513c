// Fixture of the installer's tests: a temporary tree with the program folder, the
// drives C and D, a user profile and the registry, the stand-ins emptied, and the
// dialog framework started as the installer starts it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "common/dialogs/dialogs.h"
#include "common/dialogs/dlg_testutil.h"
#include "platform/files.h"
#include "platform/held_files.h"
#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/shell/known_folders.h"
#include "platform/testing/test_support.h"
#include "platform/win32/win32_sim.h"
#include "setup/setup.h"

namespace setup_test {

namespace fs = std::filesystem;
namespace sim = plat::win32;

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"prog", "c", "d", "reg", "c/Users/me"}) fs::create_directories(native(sub));
        plat::setDriveRoot(L'C', native("c"));
        plat::setDriveRoot(L'D', native("d"));
        plat::reg::setFolder(native("reg"));
        plat::shell::setKnownFolder(plat::shell::KnownFolder::ProgramFiles, L"C:\\Program Files");
        plat::shell::setKnownFolder(plat::shell::KnownFolder::Profile, L"C:\\Users\\me");
        plat::svc::resetTestState();
        plat::releaseAllFiles();
        InstSetCopyFaults({});
        InstSetServiceWait(2000);
        InstPlanReset();
        std::memset(static_cast<void*>(&gInstFolders), 0, sizeof gInstFolders);
        std::wcscpy(gInstFolders.programFolder, programFolder().c_str());
        DlgInit(GetModuleHandleW(nullptr), 0, 0, L"setup", L"quorvane", nullptr, 12);
        messagesBefore = sim::shownMessageBoxes().size();
    }
    void TearDown() override {
        DlgExit();
        DlgAutoRunReset();
        sim::clearIdleActions();
        plat::setDriveRoot(L'C', "");
        plat::setDriveRoot(L'D', "");
        plat::reg::setFolder("");
        plat::shell::setKnownFolder(plat::shell::KnownFolder::ProgramFiles, nullptr);
        plat::shell::setKnownFolder(plat::shell::KnownFolder::Profile, nullptr);
        plat::shell::setAssociation(L".dgn", L"");
        plat::releaseAllFiles();
        plat::svc::resetTestState();
    }

    // A native path under the temporary tree.
    std::string native(const std::string& relative) const { return dir.path() + "/" + relative; }
    // The program folder as setup names it (ending in a separator).
    std::wstring programFolder() const { return plat::widePath(native("prog")) + L"/"; }
    void writeProgramFile(const std::string& relative, const std::string& bytes) const {
        fs::create_directories(fs::path(native("prog/" + relative)).parent_path());
        plat::test::writeBytes(native("prog/" + relative), bytes);
    }
    void writeSetupInf(const std::string& text) const { writeProgramFile("setup.inf", text); }
    static std::string read(const std::string& nativePath) { return plat::test::readBytes(nativePath); }
    static bool exists(const std::string& nativePath) { return fs::exists(nativePath); }

    // The message boxes shown since the test began (texts).
    std::vector<std::wstring> messages() const {
        std::vector<std::wstring> texts;
        const auto& shown = sim::shownMessageBoxes();
        for (size_t i = messagesBefore; i < shown.size(); ++i) texts.push_back(shown[i].text);
        return texts;
    }

    plat::test::TempDir dir;
    size_t messagesBefore = 0;
};

// The control of the open modal dialog whose caption (or label) is that text.
inline DlgItem* topDialogItem(const wchar_t* caption) {
    DialogRec* box = DlgFromWindow(DlgTopModal());
    for (int i = 0; box && i < box->itemCount; ++i) {
        DlgItem* item = DlgItemAt(box, i);
        wchar_t text[400] = {};
        if (item->control) GetWindowTextW(item->control, text, 400);
        if (std::wcscmp(text, caption) == 0) return item;
        if (item->labelWnd) {
            GetWindowTextW(item->labelWnd, text, 400);
            if (std::wcscmp(text, caption) == 0) return item;
        }
    }
    return nullptr;
}

// Queues a click on the button (or check box) of that caption in the open dialog,
// noting the dialog's text in `seen` when given.
inline void clickLater(const wchar_t* caption, std::vector<std::wstring>* seen = nullptr) {
    sim::queueIdleAction([caption, seen] {
        if (seen) seen->push_back(kxr::test::topModalText());
        DlgItem* item = topDialogItem(caption);
        ASSERT_NE(item, nullptr) << "no control \"" << plat::utf8FromWide(caption) << "\"";
        sim::clickCentre(item->control);
    });
}

// Picks a value of a combo box of the open dialog, as the user does.
inline void chooseLater(const wchar_t* label, int index) {
    sim::queueIdleAction([label, index] {
        DlgItem* combo = topDialogItem(label);
        ASSERT_NE(combo, nullptr);
        SendMessageW(combo->control, CB_SETCURSEL, WPARAM(index), 0);
        PostMessageW(combo->owner->window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo->control), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo->control));
    });
}

inline void typeLater(const wchar_t* label, const std::wstring& text) {
    sim::queueIdleAction([label, text] {
        DlgItem* field = topDialogItem(label);
        ASSERT_NE(field, nullptr);
        SetFocus(field->control);
        SendMessageW(field->control, EM_SETSEL, 0, -1);
        sim::typeText(text);
    });
}

}  // namespace setup_test
