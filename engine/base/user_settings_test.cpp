/*
 * Drives the user settings through the host's calls (open, get with default, set, close, free) and
 * then compares the bytes of the file. The settings live in the one engine state, which keeps its
 * path and flags after a close, so later calls in a test build on earlier ones. The cases centre
 * on when the file may be written: directly, merged after a close, or not at all.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "platform/files.h"
#include "platform/testing/test_support.h"

using plat::test::readBytes;
using plat::test::writeBytes;

namespace {

class UserSettings : public ::testing::Test {
protected:
    // The engine state outlives the fixture. A path left set would let a later close or kxrFree
    // write to this test's file, and a leftover flag would change how the next test's table is
    // saved.
    void TearDown() override {
        kxr::engine().userSettings.release();
        kxr::engine().userSettingsPath.clear();
        kxr::engine().userSettingsProtected = false;
        kxr::engine().userSettingsClosed = false;
        kxr::engine().userSettingsSetSinceClose.clear();
    }
    plat::test::TempDir dir;
    const std::string header = "[Lumivex CAD Plugin]\r\n";
};

}  // namespace

TEST_F(UserSettings, DefaultsAreStoredAndWrittenOnClose) {
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), 0);  // missing: may be created
    wchar_t out[1025];
    EXPECT_EQ(kxrGetDefaultUserSetting(out, L"Theme", L"dark"), 1);
    EXPECT_STREQ(out, L"dark");
    // The key matches in any letter case and its value is replaced in place, so the file keeps the
    // first spelling, Theme.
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
    EXPECT_EQ(kxrInitUserSettings(L"ab"), 0);
    kxrSetUserSetting(L"1", L"K");
    // A path under three characters returns before the table is emptied, so K stays in memory
    // until TearDown releases it.
    EXPECT_EQ(kxrCloseUserSettings(), 0);
    EXPECT_FALSE(plat::fileExists(L"ab"));
}

TEST_F(UserSettings, AFileOfAnotherFormIsNeverOverwritten) {
    const std::string foreign = "[Zanth preferences]\r\nKeep=me\r\n";
    writeBytes(dir.file("user.upf"), foreign);
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), -1);
    wchar_t out[1025];
    EXPECT_EQ(kxrGetDefaultUserSetting(out, L"Keep", L"default"), 1);
    EXPECT_STREQ(out, L"default");  // the table started empty
    // The protection set when the file was opened is tested before the closed state, so it also
    // holds for the write by kxrFree below.
    EXPECT_EQ(kxrCloseUserSettings(), 0);
    EXPECT_EQ(readBytes(dir.file("user.upf")), foreign);

    // Nor by the shutdown write.
    kxrSetUserSetting(L"x", L"Other");
    kxrFree();
    EXPECT_EQ(readBytes(dir.file("user.upf")), foreign);
}

TEST_F(UserSettings, AnEmptyFileOfOursIsWrittenAgain) {
    writeBytes(dir.file("user.upf"), header);
    // Refused by load for want of a body, but its 22 bytes are just our header and break, so the
    // file is not protected.
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), -1);  // header only
    kxrSetUserSetting(L"v", L"K");
    EXPECT_EQ(kxrCloseUserSettings(), 1);
    EXPECT_EQ(readBytes(dir.file("user.upf")), header + "K=v\r\n");
}

TEST_F(UserSettings, WritesAfterACloseKeepTheSavedKeys) {
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), 0);
    kxrSetUserSetting(L"1", L"A");
    kxrSetUserSetting(L"x", L"Keep");
    kxrSetUserSetting(L"saved", L"Theme");
    EXPECT_EQ(kxrCloseUserSettings(), 1);

    // Set after the close: a new key, and a saved one changed in other letter case.
    kxrSetUserSetting(L"2", L"B");
    // The merge looks keys up in upper case among those set since the close, so "a" replaces the
    // value of the saved A and keeps its place and spelling.
    kxrSetUserSetting(L"5", L"a");
    // A default asked for after the close does not replace the saved value.
    wchar_t out[1025];
    // The close emptied the table, so the caller gets "default" here although the file says
    // "saved". The merge later skips this entry because the file already has the key.
    EXPECT_EQ(kxrGetDefaultUserSetting(out, L"Theme", L"default"), 1);
    EXPECT_EQ(kxrGetDefaultUserSetting(out, L"Fresh", L"f"), 1);
    kxrFree();
    EXPECT_EQ(readBytes(dir.file("user.upf")), header + "A=5\r\nKeep=x\r\nTheme=saved\r\nB=2\r\nFresh=f\r\n");

    // A second close merges as well; with nothing set it keeps the file as it is.
    EXPECT_EQ(kxrCloseUserSettings(), 1);
    EXPECT_EQ(readBytes(dir.file("user.upf")), header + "A=5\r\nKeep=x\r\nTheme=saved\r\nB=2\r\nFresh=f\r\n");
}

TEST_F(UserSettings, AFileReplacedByAForeignOneAfterACloseIsKept) {
    EXPECT_EQ(kxrInitUserSettings(dir.wideFile("user.upf").c_str()), 0);
    kxrSetUserSetting(L"1", L"A");
    EXPECT_EQ(kxrCloseUserSettings(), 1);
    const std::string foreign = "[Zanth preferences]\r\nKeep=me\r\n";
    writeBytes(dir.file("user.upf"), foreign);
    kxrSetUserSetting(L"2", L"B");
    // Opening found no file, so nothing is protected; the merge itself refuses when its load
    // returns -1 for a file that is not an empty one of ours. The table is emptied even so, and B
    // is dropped.
    EXPECT_EQ(kxrCloseUserSettings(), 0);
    EXPECT_EQ(readBytes(dir.file("user.upf")), foreign);
}
