// Fixture of the dialog framework's tests: the framework started on the headless
// window system, with every dialog closed and the automation state emptied after
// each case.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/dialogs/dialogs.h"

namespace kxr::test {

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { DlgInit(GetModuleHandleW(nullptr), 1, 0, L"Zanth Test", nullptr, nullptr, 10); }
    void TearDown() override {
        DlgExit();
        DlgAutoRunReset();
        DlgSetActionLog(nullptr);
    }
};

// build/test-output, where tests leave pictures for a person to look at (the
// folder that holds CMakeCache.txt above the test's working folder).
inline std::filesystem::path keptPictureFolder() {
    const std::filesystem::path here = std::filesystem::current_path();
    for (std::filesystem::path p = here; !p.empty() && p != p.root_path(); p = p.parent_path())
        if (std::filesystem::exists(p / "CMakeCache.txt")) return p / "test-output";
    return here / "test-output";
}

// The text of the modal framework box (or page) on top: that of its first text
// control.
inline std::wstring topModalText() {
    DialogRec* box = DlgFromWindow(DlgTopModal());
    for (int i = 0; box && i < box->itemCount; ++i) {
        DlgItem* item = DlgItemAt(box, i);
        if (item->itemType == DlgItemMultiLine || item->itemType == DlgItemText) {
            wchar_t text[1000] = {};
            GetWindowTextW(item->control, text, 1000);
            return text;
        }
    }
    return L"";
}

}  // namespace kxr::test
