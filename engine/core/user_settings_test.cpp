/*
 * Drives the settings exports through init, get or set, and close, then compares return codes and
 * the exact bytes left in a temporary directory. Init is expected to return 1 for a loaded file, 0
 * for a missing one and -1 for one it cannot take as its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/core/engine_state.h"
#include "engine/core/kxreng.h"
#include "platform/files.h"
#include "platform/testing/test_support.h"

using plat::test::readBytes;
using plat::test::writeBytes;

namespace {

class UserSettings : public ::testing::Test {
protected:
    // The settings live in the one engine state, so a table or path left behind would reach the
    // next test.
    void TearDown() override {
        kxr::engine().userSettings.release();
        kxr::engine().userSettingsPath.clear();
        kxr::engine().userSettingsProtected = false;
    }
    plat::test::TempDir dir;
    const std::string header = "[Lumivex CAD Plugin]\r\n";
};

}  // namespace

TEST_F(UserSettings, DefaultsAreStoredAndWrittenOnClose) {
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), 0);  // missing: may be created
    // Room for the 1024 characters a setting may have, plus the terminator.
    wchar_t out[1025];
    EXPECT_EQ(kxrGetDefaultUserSetting(out, L"Theme", L"dark"), 1);
    EXPECT_STREQ(out, L"dark");
    // Keys match without regard to case, and the file keeps the spelling first stored.
    kxrSetUserSetting(L"light", L"THEME");
    EXPECT_EQ(kxrGetDefaultUserSetting(out, L"theme", L"dark"), 1);
    EXPECT_STREQ(out, L"light");
    kxrSetUserSetting(L"3", L"FeaSortBy");
    EXPECT_EQ(kxrCloseUserSettings(), 1);
    EXPECT_EQ(readBytes(dir.file("user.upf")), header + "Theme=light\r\nFeaSortBy=3\r\n");

    // Opening again starts from the file.
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), 1);
    EXPECT_EQ(kxrGetDefaultUserSetting(out, L"FEASORTBY", L"0"), 1);
    EXPECT_STREQ(out, L"3");
}

TEST_F(UserSettings, ShortPathsWriteNothing) {
    // Two characters are below the three that closing requires, so it returns before saving.
    EXPECT_EQ(kxrInitUserSettings(L"ab"), 0);
    kxrSetUserSetting(L"1", L"K");
    EXPECT_EQ(kxrCloseUserSettings(), 0);
    EXPECT_FALSE(plat::fileExists(L"ab"));
}

TEST_F(UserSettings, AFileOfAnotherFormIsNeverOverwritten) {
    const std::string foreign = "[Zanth preferences]\r\nKeep=me\r\n";
    // These 30 bytes exceed the 22 an empty settings file may have, so init marks the file as
    // protected.
    writeBytes(dir.file("user.upf"), foreign);
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), -1);
    wchar_t out[1025];
    EXPECT_EQ(kxrGetDefaultUserSetting(out, L"Keep", L"default"), 1);
    EXPECT_STREQ(out, L"default");  // the table started empty
    EXPECT_EQ(kxrCloseUserSettings(), 0);
    EXPECT_EQ(readBytes(dir.file("user.upf")), foreign);

    // Nor by the shutdown write.
    kxrSetUserSetting(L"x", L"Other");
    kxrFree();
    EXPECT_EQ(readBytes(dir.file("user.upf")), foreign);
}

TEST_F(UserSettings, AnEmptyFileOfOursIsWrittenAgain) {
    // The header with its line break is exactly 22 bytes, so the file counts as empty and stays
    // writable despite the -1.
    writeBytes(dir.file("user.upf"), header);
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), -1);  // header only
    kxrSetUserSetting(L"v", L"K");
    EXPECT_EQ(kxrCloseUserSettings(), 1);
    EXPECT_EQ(readBytes(dir.file("user.upf")), header + "K=v\r\n");
}

TEST_F(UserSettings, ShutdownWritesTheTableAfterAClose) {
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), 0);
    kxrSetUserSetting(L"1", L"A");
    EXPECT_EQ(kxrCloseUserSettings(), 1);
    // Closing released the table but kept the path, so B enters an empty table still bound to the
    // file, and A is absent from the expected bytes.
    kxrSetUserSetting(L"2", L"B");
    kxrFree();
    EXPECT_EQ(readBytes(dir.file("user.upf")), header + "B=2\r\n");
}
