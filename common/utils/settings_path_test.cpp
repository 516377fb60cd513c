/*
 * Checks the settings path reader and the path helpers against literal results and against real
 * files in temporary folders. The reader's tests put a default into out beforehand and compare it
 * afterwards, because a result of 0 has to leave the buffer untouched. The helper tests compare
 * the composed path as well as the result code, since callers get both.
 */
#include "common/utils/settings_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/utils/paths.h"
#include "platform/testing/test_support.h"

using plat::test::TempDir;
using plat::test::writeBytes;

// The cases cover each order of trailing blanks and backslashes. An empty first line must not fall
// through to the second, and a line that trims to nothing counts as empty.
TEST(SettingsPathTest, ReadsTheFirstLine) {
    struct Case {
        const char* content;
        int result;
        const wchar_t* expected;
    } cases[] = {
        {"D:\\Zanth\\Settings\\\r\nignored\r\n", 1, L"D:\\Zanth\\Settings"},
        {"D:\\Zanth\\Settings\r\n", 1, L"D:\\Zanth\\Settings"},
        {"D:\\Zanth\\Settings   \\\r\n", 1, L"D:\\Zanth\\Settings"},
        {"D:\\Zanth\\Settings \\ \r\n", 1, L"D:\\Zanth\\Settings"},
        {"D:\\Caf\xE9\n", 1, L"D:\\Caf\u00e9"},
        {"\r\nD:\\Second\r\n", 0, L"default"},
        {"", 0, L"default"},
        {"  \\  \r\n", 0, L"default"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeBytes(dir.file("settings_path.txt"), c.content);
        // The folder must lead to the same file with and without its final backslash.
        for (const std::wstring& folder : {dir.widePath(), dir.widePath() + L"\\"}) {
            wchar_t out[kPathChars] = L"default";
            EXPECT_EQ(SettingsPathRead(out, folder.c_str()), c.result) << c.content;
            EXPECT_STREQ(out, c.expected);
        }
    }
}

TEST(SettingsPathTest, MissingFileAndLongLines) {
    TempDir dir;
    wchar_t out[kPathChars] = L"default";
    EXPECT_EQ(SettingsPathRead(out, dir.widePath().c_str()), 0);
    EXPECT_STREQ(out, L"default");

    // A line of 398 characters comes back whole. The 5000 characters below are cut to that same
    // length and still give 1, so a cut is not reported as an error.
    const std::string longest(398, 's');
    writeBytes(dir.file("settings_path.txt"), longest + "\r\n");
    EXPECT_EQ(SettingsPathRead(out, dir.widePath().c_str()), 1);
    EXPECT_EQ(std::wstring(out), std::wstring(398, L's'));
    writeBytes(dir.file("settings_path.txt"), std::string(5000, 't') + "\r\n");
    EXPECT_EQ(SettingsPathRead(out, dir.widePath().c_str()), 1);
    EXPECT_EQ(std::wstring(out), std::wstring(398, L't'));

    // A folder of kPathChars characters leaves no room even for the terminator, so no file path
    // can be built from it and the default has to survive.
    const std::wstring tooLong(kPathChars, L'x');
    wcscpy(out, L"default");
    EXPECT_EQ(SettingsPathRead(out, tooLong.c_str()), 0);
    EXPECT_STREQ(out, L"default");
}

TEST(SettingsPathTest, FolderCompositions) {
    wchar_t out[kPathChars];
    struct Case {
        const wchar_t *folder, *sub, *name, *expected;
    } cases[] = {
        {L"C:\\x\\", nullptr, L"y", L"C:\\x\\y"},
        {L"C:\\x", L"sub", L"y", L"C:\\x\\sub\\y"},
        {L"C:\\x", L"sub\\", L"y", L"C:\\x\\sub\\y"},
        {L"", L"sub", L"y", L"sub\\y"},
        {L"C:\\x", L"sub", nullptr, L"C:\\x\\sub"},
        {L"", nullptr, L"y", L"y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathJoinSub(out, c.folder, c.sub, c.name), 1);
        EXPECT_STREQ(out, c.expected);
    }

    EXPECT_EQ(PathParentDir(out, L"C:\\a\\b\\file.txt"), 1);
    EXPECT_STREQ(out, L"C:\\a\\");
    EXPECT_EQ(PathParentDirNoSlash(out, L"C:\\a\\b\\file.txt"), 1);
    EXPECT_STREQ(out, L"C:\\a");
    // Dropping two components takes two backslashes; the first path here has one and the second
    // none.
    EXPECT_EQ(PathParentDir(out, L"C:\\file.txt"), 0);
    EXPECT_EQ(PathParentDirNoSlash(out, L"file.txt"), 0);
}

TEST(SettingsPathTest, FilesBesideAndBelowTheProgram) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("prog/bin"));
    std::filesystem::create_directories(dir.file("prog/data"));
    writeBytes(dir.file("prog/data/x.txt"), "x");
    const std::wstring root = dir.widePath();
    wchar_t out[kPathChars];

    EXPECT_EQ(SiblingFileFind(out, (root + L"\\prog\\bin\\setup.exe").c_str(), L"data", L"x.txt"), 1);
    EXPECT_EQ(std::wstring(out), root + L"\\prog\\data\\x.txt");
    EXPECT_EQ(SiblingFileFind(out, (root + L"\\prog\\bin\\setup.exe").c_str(), L"data", L"y.txt"), 0);
    EXPECT_EQ(SiblingFileFind(out, L"setup.exe", L"data", L"x.txt"), 0);
    // The result code is ignored here because it depends on the machine's own drive. The composed
    // path is filled in whether or not the file exists.
    wchar_t pure[kPathChars];
    SiblingFileFind(pure, L"C:\\prog\\bin\\setup.exe", L"data", L"x.txt");
    EXPECT_STREQ(pure, L"C:\\prog\\data\\x.txt");

    EXPECT_EQ(FolderFileExists(out, (root + L"\\prog").c_str(), L"data", L"x.txt"), 1);
    EXPECT_EQ(std::wstring(out), root + L"\\prog\\data\\x.txt");
    EXPECT_EQ(FolderFileExists(out, (root + L"\\prog").c_str(), L"bin", L"x.txt"), 0);
}
