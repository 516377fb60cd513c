// setup.inf: targets, keys, file and folder lines, capacities, comments, [End]
// and names that would leave their folder.
#include <string>

#include "setup/setup_testutil.h"

namespace {

using setup_test::SetupTest;

// Writes small setup.inf texts, reads them and compares the resulting global plan field by field.
// The fixture's read helper resets the plan before each read, so a test can read several texts in
// turn without entries from one reaching the next. Tables of cases cover target words and path
// names; the other tests cover keys, list lines, line length and list capacity. Some helpers of
// the reader are also called directly, where the plan alone would not show their answer.
std::wstring narrowToWide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class SetupInf : public SetupTest {
protected:
    void read(const std::string& text) {
        writeSetupInf(text);
        // Needed because reading only adds: without it the lists of an earlier text would still
        // count.
        InstPlanReset();
        ASSERT_EQ(InstReadSetupInf((programFolder() + L"setup.inf").c_str()), 1);
    }
};

// "NONE tvk" pins the order of the checks and "Tvk" the spelling; an absent line must leave the
// value set by the reset, unlike "Target=", which selects MicroStation.
TEST_F(SetupInf, TargetsFromTheirTexts) {
    const struct {
        const char* line;  // null: no Target line
        int32_t target;
    } cases[] = {
        {"Target=CE", TargetMicroStation},   {"Target=ce", TargetMicroStation},
        {"Target=xyz", TargetMicroStation},  {"Target=", TargetMicroStation},
        {"Target=none", TargetNone},         {"Target=NONE tvk", TargetTavrik},
        {"Target=Tvk", TargetMicroStation},  {"Target=tvk", TargetTavrik},
        {"Target=VORTEL", TargetWorkerService}, {"Target=a vortel b", TargetWorkerService},
        {nullptr, TargetNone},
    };
    for (const auto& c : cases) {
        // Adds the row's line to a failure message, since the rows share the same check.
        SCOPED_TRACE(c.line ? c.line : "(absent)");
        read(std::string("[Application]\nAppName=Zanth\n") + (c.line ? c.line : "") + "\n");
        EXPECT_EQ(gInstPlan.target, c.target);
    }
}

TEST_F(SetupInf, KeysOfTheApplicationSection) {
    read("[Application]\nDefDir=c:\\x\n");
    // No Target line was read, so the zeroed plan itself must mean TargetNone.
    EXPECT_EQ(gInstPlan.target, TargetNone);
    EXPECT_STREQ(gInstPlan.defaultFolder, L"c:\\x");
    EXPECT_EQ(gInstPlan.exeFileCount + gInstPlan.setFileCount + gInstPlan.exeDirCount + gInstPlan.setDirCount, 0);

    // A blank before "=" makes another key; the value is trimmed; the last one wins;
    // a line without "=" is ignored; a long value is cut to its width.
    read("[application]\nAppName = X\nappname=  Y  \nDefDir\nDefDir=c:\\first\nDEFDIR=c:\\second\n");
    // "AppName " with its blank matched no key, so only the second line counted.
    EXPECT_STREQ(gInstPlan.appName, L"Y");
    EXPECT_STREQ(gInstPlan.defaultFolder, L"c:\\second");
    read("[Application]\nAppName=" + std::string(60, 'n') + "\n");
    // 60 characters are cut to kInstAppNameChars - 1, here 39.
    EXPECT_EQ(std::wstring(gInstPlan.appName), std::wstring(39, L'n'));
}

// Of the seven executable lines five survive: the one ending in a comma and the one with four
// fields do not give exactly three.
TEST_F(SetupInf, FileAndFolderLines) {
    read("[ExeDirs]\nma, x, y\nma\\sub\n"
         "[ExeFiles]\n"
         "a.exe, bin\\a.exe, S\n"
         "b.exe,b.exe,\n"
         "a,b,c,d\n"
         "plain,plain.dll,-\n"
         "one, one.dll , sl\n"
         "two,two.dll,LS\n"
         "cfg,zanth.inc,c\n"
         "[SetDirs]\nconfig\n"
         "[SetFiles]\n"
         "svc,svc.exe,S\n");
    // The folder line's extra fields "x" and "y" are ignored rather than making the line invalid.
    ASSERT_EQ(gInstPlan.exeDirCount, 2);
    EXPECT_STREQ(gInstPlan.exeDirs[0].folder, L"ma");
    EXPECT_STREQ(gInstPlan.exeDirs[1].folder, L"ma\\sub");
    ASSERT_EQ(gInstPlan.setDirCount, 1);
    ASSERT_EQ(gInstPlan.exeFileCount, 5);
    const InstFileEntry* e = gInstPlan.exeFiles;
    EXPECT_STREQ(e[0].name, L"a.exe");
    EXPECT_STREQ(e[0].file, L"bin\\a.exe");
    EXPECT_EQ(e[0].flags, FileService);
    // The dropped lines took no slot, so "plain" follows "a.exe" directly.
    EXPECT_STREQ(e[1].name, L"plain");
    EXPECT_EQ(e[1].flags, 0u);
    EXPECT_STREQ(e[2].file, L"one.dll");
    EXPECT_EQ(e[2].flags, FileService | FileKeep);
    // "sl" and "LS" must give the same flags, whatever the order or case of the letters.
    EXPECT_EQ(e[3].flags, e[2].flags);
    EXPECT_EQ(e[4].flags, FileConfigInclude);
    ASSERT_EQ(gInstPlan.setFileCount, 1);
    EXPECT_EQ(gInstPlan.setFiles[0].flags, FileService);
}

TEST_F(SetupInf, CommentsLongLinesAndEnd) {
    // A 250-character comment: its last 51 characters are a line of their own.
    const std::string tail = "x.dll,tail.dll," + std::string(36, 'L');
    ASSERT_EQ(tail.size(), 51u);
    // The semicolon and 198 dashes fill the 199 characters one read can take, so the tail starts
    // the next read and no longer begins with ";".
    read("AppName=before any section\n[Application]\n; AppName=commented\n\nAppName=Zanth\n"
         "[ExeFiles]\n;" + std::string(198, '-') + tail + "\n"
         "  [SetFiles]\n"  // indented: no header, and not a file line either
         "[Versions]\nAppName=ignored\n"
         "[Unknown]\na,b.dll,-\n"
         "[end]\n[ExeFiles]\nlate,late.dll,-\n");
    EXPECT_STREQ(gInstPlan.appName, L"Zanth");
    // Only the tail is counted: the line under [Unknown] has no section, and the one after [end]
    // is never reached.
    ASSERT_EQ(gInstPlan.exeFileCount, 1);
    EXPECT_STREQ(gInstPlan.exeFiles[0].file, L"tail.dll");
    EXPECT_EQ(gInstPlan.exeFiles[0].flags, FileKeep);
    EXPECT_EQ(gInstPlan.setFileCount, 0);
    EXPECT_EQ(InstSectionOf(L"[SETFILES]"), 6);
    EXPECT_EQ(InstSectionOf(L" [SetFiles]"), 0);
}

// Each list is offered one entry more than it holds, 801 and 81; the surplus must vanish without
// disturbing the last valid slot.
TEST_F(SetupInf, ListsKeepTheirCapacity) {
    std::string text = "[SetFiles]\n";
    for (int i = 0; i < 801; ++i) text += "f" + std::to_string(i) + ",f" + std::to_string(i) + ".txt,-\n";
    text += "[ExeDirs]\n";
    for (int i = 0; i < 81; ++i) text += "d" + std::to_string(i) + "\n";
    read(text);
    EXPECT_EQ(gInstPlan.setFileCount, 800);
    EXPECT_STREQ(gInstPlan.setFiles[799].file, L"f799.txt");
    EXPECT_EQ(gInstPlan.exeDirCount, 80);
    EXPECT_STREQ(gInstPlan.exeDirs[79].folder, L"d79");

    // Names are cut to 79 characters.
    read("[ExeFiles]\n" + std::string(90, 'n') + "," + std::string(90, 'f') + ",-\n");
    ASSERT_EQ(gInstPlan.exeFileCount, 1);
    EXPECT_EQ(std::wstring(gInstPlan.exeFiles[0].name), std::wstring(79, L'n'));
    // The file name is cut before it is checked, so the shortened name is the one that was
    // accepted.
    EXPECT_EQ(std::wstring(gInstPlan.exeFiles[0].file), std::wstring(79, L'f'));
}

TEST_F(SetupInf, NamesThatLeaveTheirFolderAreRefused) {
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"bin\\a.exe", true},     {"a/b.txt", true},         {"ma\\sub", true},      {".\\a.txt", true},
        {"..\\evil.dll", false},  {"bin\\..\\..\\x", false}, {"..", false},          {"C:\\abs.dll", false},
        {"c:rel.dll", false},     {"\\\\server\\s\\x", false}, {"\\root.dll", false}, {"/etc/passwd", false},
        {"a\\\\b", false},        {"a\\", false},            {"file.txt:stream", false},
    };
    std::string text = "[ExeFiles]\n";
    // Counts the accepted rows, so the expected list length follows the table when rows are added.
    int safe = 0;
    for (const auto& c : cases) {
        // Checks the function directly; the same names then go through a file below, which shows
        // that the parser applies the check.
        EXPECT_EQ(InstIsSafeRelativePath(narrowToWide(c.name).c_str()), c.safe) << c.name;
        text += std::string("n,") + c.name + ",-\n";
        safe += c.safe;
    }
    EXPECT_FALSE(InstIsSafeRelativePath(L""));
    text += "[SetDirs]\n..\\up\nC:\\abs\nok\n";
    read(text);
    EXPECT_EQ(gInstPlan.exeFileCount, safe);
    // Both refused folders come first, so "ok" in slot 0 shows that a refusal frees its place.
    ASSERT_EQ(gInstPlan.setDirCount, 1);
    EXPECT_STREQ(gInstPlan.setDirs[0].folder, L"ok");
}

// Nothing has written a setup.inf here, so opening it fails; a null path must end the same way.
TEST_F(SetupInf, MissingFileIsReported) {
    EXPECT_EQ(InstReadSetupInf((programFolder() + L"setup.inf").c_str()), 0);
    EXPECT_EQ(InstReadSetupInf(nullptr), 0);
}

}  // namespace
