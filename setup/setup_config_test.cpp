// settings_path.txt, zanth.cfg (golden text) and the Tavrik configuration includes.
#include <string>

#include "common/utils/settings_path.h"
#include "setup/setup_testutil.h"

namespace {

using namespace setup_test;

// Compares the files that setup writes with exact expected bytes, using folders of the test
// fixture: the code under test sees C:\Q while the checks look at native("c/Q"). The golden text
// holds for the set folder D:\Q set and the executable folder C:\Q, so each test that uses it must
// pass those two. Messages add up within a test, which makes the expected counts running totals
// and the order of the steps significant.
const char kGoldenCfg[] =
    "#-------------------------------------------------------------------\r\n"
    "#\r\n"
    "#  ZANTH.CFG - Configuration for Zanth Applications\r\n"
    "#\r\n"
    "#-------------------------------------------------------------------\r\n"
    "\r\n"
    "ZANTHDIR=D:/Q set/\r\n"
    "ZANTHEXEDIR=C:/Q/\r\n"
    "ZANTHCFG=$(ZANTHDIR)config/\r\n"
    "\r\n"
    "MS_MDLAPPS < $(ZANTHEXEDIR)ma/\r\n"
    "MS_HELPPATH < $(ZANTHDIR)docs/\r\n"
    "MS_LIBRARY_PATH < $(ZANTHEXEDIR)ma/\r\n"
    "\r\n"
    "%if exists ($(ZANTHCFG)*.cfg)\r\n"
    "%   include $(ZANTHCFG)*.cfg\r\n"
    "%endif\r\n";

using SetupConfig = SetupTest;

TEST_F(SetupConfig, ZanthCfgIsTheGoldenText) {
    fs::create_directories(native("c/Q"));
    EXPECT_EQ(InstWriteZanthCfg(L"C:\\Q\\zanth.cfg", L"C:\\Q", L"D:\\Q set"), 1);
    EXPECT_EQ(read(native("c/Q/zanth.cfg")), kGoldenCfg);
    // A trailing backslash gives one slash, not two.
    EXPECT_EQ(InstWriteZanthCfg(L"C:\\Q\\zanth.cfg", L"C:\\Q\\", L"D:\\Q set\\"), 1);
    EXPECT_EQ(read(native("c/Q/zanth.cfg")), kGoldenCfg);
    // The parent folder was never made, and the writer creates none, so the result is 0.
    EXPECT_EQ(InstWriteZanthCfg(L"C:\\missing\\zanth.cfg", L"C:\\Q", L"D:\\Q set"), 0);
    wchar_t text[] = L"a\\b\\\\c";
    PathToForwardSlashes(text);
    EXPECT_STREQ(text, L"a/b//c");
}

TEST_F(SetupConfig, SettingsPathIsReadBackByTheProduct) {
    fs::create_directories(native("c/Q"));
    EXPECT_EQ(InstWriteSettingsPath(L"C:\\Q", L"D:\\Q set"), 1);
    EXPECT_EQ(read(native("c/Q/settings_path.txt")), "D:\\Q set\r\n");
    // The preset text makes a read that leaves the buffer alone show up in the comparison below.
    wchar_t back[kInstPathChars] = L"default";
    EXPECT_EQ(SettingsPathRead(back, L"C:\\Q"), 1);
    EXPECT_STREQ(back, L"D:\\Q set");
    // Fails for want of the folder, as with zanth.cfg.
    EXPECT_EQ(InstWriteSettingsPath(L"C:\\nowhere", L"D:\\Q set"), 0);
}

TEST_F(SetupConfig, HostConfigurationCopies) {
    fs::create_directories(native("c/Q"));
    fs::create_directories(native("d/Q set"));
    fs::create_directories(native("c/MS"));
    // No MicroStation folder: nothing at all.
    EXPECT_EQ(InstWriteHostConfig(nullptr, L"C:\\Q", L"D:\\Q set"), 1);
    // The return for an empty host folder comes before the first copy, so even the set folder gets
    // no file.
    EXPECT_FALSE(exists(native("d/Q set/zanth.cfg")));

    // A MicroStation folder without config\appl: the first copy and a message.
    std::wcscpy(gInstFolders.microStationFolder, L"C:\\MS");
    // The window is what makes messages appear; with a null progress the same failure would show
    // none.
    DialogRec* progress = DlgProgressOpen(L"Installing...", L"", nullptr, L"Zanth Setup");
    EXPECT_EQ(InstWriteHostConfig(progress, L"C:\\Q", L"D:\\Q set"), 1);
    EXPECT_EQ(read(native("d/Q set/zanth.cfg")), kGoldenCfg);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0],
              L"Configuration directory C:\\MS\\config\\appl not found. This application will not be fully "
              L"configured.");

    // With the folder: the second copy, the same text.
    fs::create_directories(native("c/MS/config/appl"));
    EXPECT_EQ(InstWriteHostConfig(progress, L"C:\\Q", L"D:\\Q set"), 1);
    EXPECT_EQ(read(native("c/MS/config/appl/zanth.cfg")), kGoldenCfg);
    // Still the one message from the run before: this run added nothing.
    EXPECT_EQ(messages().size(), 1u);

    // Neither copy can be written: both are reported, and the step still succeeds.
    fs::remove(native("d/Q set/zanth.cfg"));
    // A folder bearing the file's own name blocks the write, because InstWriteFileAside refuses a
    // destination that is a folder.
    fs::create_directories(native("d/Q set/zanth.cfg"));
    fs::remove(native("c/MS/config/appl/zanth.cfg"));
    fs::create_directories(native("c/MS/config/appl/zanth.cfg"));
    EXPECT_EQ(InstWriteHostConfig(progress, L"C:\\Q", L"D:\\Q set"), 1);
    DlgProgressClose(&progress);
    const auto shown = messages();
    // One message from the run without config\appl and two from this run, one for each copy.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1], L"Unable to write D:\\Q set\\zanth.cfg.");
    EXPECT_EQ(shown[2],
              L"Failed to write \\config\\appl\\zanth.cfg into MicroStation folder. Please copy file manually from "
              L"D:\\Q set\\zanth.cfg.");
}

TEST_F(SetupConfig, IncludesAreRewrittenIntoTheProfile) {
    std::wcscpy(gInstFolders.exeFolder, L"C:\\Q");
    std::wcscpy(gInstFolders.setFolder, L"D:\\Q set");
    // Longer than the 798 characters read at once, so it has to come out as two lines, of 798 and
    // 202 characters.
    const std::string longLine(1000, 'a');
    // The lines cover markers in mixed case, blanks at a line's end, an empty line, two markers
    // side by side and a marker without its closing percent sign, which must pass through
    // unchanged.
    writeProgramFile("cfg/zanth.inc",
                     "path=%zanthdir%data   \n\nbin=%EXEDIR%bin;%ExeDir%%ZANTHDIR%\n%ZANTHDIR\n" + longLine + "\n");
    InstFileEntry e{};
    std::wcscpy(e.name, L"include");
    std::wcscpy(e.file, L"cfg\\zanth.inc");
    e.flags = FileConfigInclude;
    // The includes folder is not created: the entry is skipped.
    EXPECT_EQ(InstCopyConfigInclude(&e), 0);
    wchar_t folder[kInstPathChars];
    ASSERT_EQ(InstTavrikIncludesFolder(folder), 1);
    EXPECT_STREQ(folder, L"C:\\Users\\me\\Tavrik\\config\\includes\\");
    fs::create_directories(native("c/Users/me/Tavrik/config/includes"));
    // Copying the list hands it over and copies nothing into the target.
    fs::create_directories(native("c/Q"));
    // The result 1 says only that the list went on; whether the include was written is checked
    // through its content below.
    EXPECT_EQ(InstCopyFiles(nullptr, L"C:\\Q", &e, 1), 1);
    EXPECT_FALSE(exists(native("c/Q/cfg")));
    // The adjacent markers give C:/Q/ followed directly by D:/Q set/, since each is replaced on
    // its own. The blanks after data are gone, and each LF has become CR LF.
    const std::string expected = "path=D:/Q set/data\r\n\r\nbin=C:/Q/bin;C:/Q/D:/Q set/\r\n%ZANTHDIR\r\n" +
                                 longLine.substr(0, 798) + "\r\n" + longLine.substr(798) + "\r\n";
    EXPECT_EQ(read(native("c/Users/me/Tavrik/config/includes/zanth.inc")), expected);

    // No profile: nothing, no failure of the list.
    plat::shell::setKnownFolder(plat::shell::KnownFolder::Profile, L"");
    EXPECT_EQ(InstTavrikIncludesFolder(folder), 0);
    // InstCopyFiles does not look at the result of an include entry, so the list succeeds although
    // the entry was skipped.
    EXPECT_EQ(InstCopyFiles(nullptr, L"C:\\Q", &e, 1), 1);
}

}  // namespace
