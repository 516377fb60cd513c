// Fixture of the dialog framework's tests: the framework started on the headless
// window system, with every dialog closed and the automation state emptied after
// each case.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace kxr::test
