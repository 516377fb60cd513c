// The run: the command line, messages, silent and interactive runs and how a
// failed step ends them.
#include <cwchar>
#include <string>
#include <vector>

#include "platform/log.h"
#include "setup/setup_testutil.h"

namespace {

using namespace setup_test;

TEST(SetupCommandLine, Forms) {
    const struct {
        const wchar_t* line;
        int noHost;
        int silent;
        const wchar_t* values[3];
    } cases[] = {
        {L"C:\\Q \"C:\\Q settings\" C:\\MS", 0, 1, {L"C:\\Q", L"C:\\Q settings", L"C:\\MS"}},
        {L"\"C:\\Q\" \"C:\\Q settings\"  \"C:\\MS\" extra", 0, 1, {L"C:\\Q", L"C:\\Q settings", L"C:\\MS"}},
        {L"C:\\Q C:\\S", 0, 0, {}},
        {L"C:\\Q C:\\S", 1, 1, {L"C:\\Q", L"C:\\S", L"host"}},
        {L"C:\\Q C:\\S C:\\MS", 1, 1, {L"C:\\Q", L"C:\\S", L"host"}},
        {L"C:\\dl\\setup.exe C:\\Q C:\\S C:\\MS", 0, 1, {L"C:\\Q", L"C:\\S", L"C:\\MS"}},
        {L"\"C:\\my dl\\SETUP.EXE\" C:\\Q C:\\S C:\\MS", 0, 1, {L"C:\\Q", L"C:\\S", L"C:\\MS"}},
        {L"/opt/zanth/setup\tC:\\Q C:\\S C:\\MS", 0, 1, {L"C:\\Q", L"C:\\S", L"C:\\MS"}},
        // ".exe" elsewhere no longer makes the first value a program to skip.
        {L"C:\\Q C:\\S C:\\Tools\\ms.exe", 0, 1, {L"C:\\Q", L"C:\\S", L"C:\\Tools\\ms.exe"}},
        {L"C:\\other.exe C:\\S C:\\MS", 0, 1, {L"C:\\other.exe", L"C:\\S", L"C:\\MS"}},
        {L" C:\\Q C:\\S C:\\MS", 0, 0, {}},
        {L"\"\" C:\\S C:\\MS", 0, 0, {}},
        {L"", 0, 0, {}},
        {L"setup.exe", 1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::utf8FromWide(c.line));
        wchar_t exe[kInstPathChars] = L"exe", set[kInstPathChars] = L"set", host[800] = L"host";
        EXPECT_EQ(InstReadCommandLine(exe, set, host, c.line, c.noHost, L"/build/bin/setup"), c.silent);
        EXPECT_STREQ(exe, c.silent ? c.values[0] : L"exe");
        EXPECT_STREQ(set, c.silent ? c.values[1] : L"set");
        EXPECT_STREQ(host, c.silent ? c.values[2] : L"host");
    }
}

TEST(SetupCommandLine, OverLongLinesAreRefused) {
    wchar_t exe[kInstPathChars] = L"exe", set[kInstPathChars] = L"set", host[800] = L"host";
    const std::wstring value(200, L'q');
    const std::wstring line = value + L" " + value + L" C:\\MS";  // 407 characters
    EXPECT_EQ(InstReadCommandLine(exe, set, host, line.c_str(), 0, L"setup"), 0);
    EXPECT_STREQ(exe, L"exe");
    // Bytes count: 150 two-byte characters each.
    const std::wstring wide(150, L'\u00e9');
    const std::wstring two = wide + L" " + wide + L" x";
    EXPECT_EQ(InstReadCommandLine(exe, set, host, two.c_str(), 0, L"setup"), 0);
    const std::wstring fits = std::wstring(190, L'a') + L" " + std::wstring(190, L'b') + L" c";
    EXPECT_EQ(InstReadCommandLine(exe, set, host, fits.c_str(), 0, L"setup"), 1);
    EXPECT_EQ(std::wstring(exe), std::wstring(190, L'a'));
    // The limit is for the arguments: the program's own path, first on the line, does not count.
    const std::wstring program = L"/opt/" + std::wstring(390, L'p') + L"/setup";
    const std::wstring started = program + L" C:\\Q C:\\S C:\\MS";
    EXPECT_EQ(InstReadCommandLine(exe, set, host, started.c_str(), 0, program.c_str()), 1);
    EXPECT_STREQ(exe, L"C:\\Q");
    EXPECT_STREQ(host, L"C:\\MS");
}

using SetupRun = SetupTest;

TEST_F(SetupRun, MessagesSubstituteInOnePass) {
    sim::scriptMessageBoxAnswer(IDOK);
    EXPECT_EQ(InstMessage(nullptr, L"%s and %s, 100%", MB_ICONINFORMATION, L"%s!"), IDOK);
    const auto& shown = sim::shownMessageBoxes().back();
    EXPECT_EQ(shown.text, L"%s! and %s!, 100%");
    EXPECT_EQ(shown.caption, L"Zanth Setup");
    EXPECT_EQ(shown.type, UINT(MB_ICONINFORMATION));
    const std::wstring big(500, L'x');
    InstMessage(nullptr, L"%s %s", 0, big.c_str());
    EXPECT_EQ(sim::shownMessageBoxes().back().text.size(), 799u);
}

TEST_F(SetupRun, WithoutSetupInfOneMessageAndNothingCreated) {
    for (const wchar_t* line : {L"", L"C:\\Q C:\\S C:\\MS"}) {
        SCOPED_TRACE(plat::utf8FromWide(line));
        const size_t before = messages().size();
        EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", line), kInstExitFailed);
        ASSERT_EQ(messages().size(), before + 1);
        EXPECT_EQ(messages().back(), L"Could not read setup.inf file.");
        EXPECT_EQ(sim::shownMessageBoxes().back().type, UINT(MB_TASKMODAL | MB_ICONINFORMATION));
        EXPECT_FALSE(exists(native("c/Q")));
    }
}

const char kInf[] =
    "[Application]\nAppName=Zanth\nDefDir=C:\\Zanth\nTarget=CE\n"
    "[ExeDirs]\nma\n"
    "[SetDirs]\nconfig\ndocs\n"
    "[SetFiles]\nsettings,settings.upf,-\nuser,user.cfg,L\n"
    "[ExeFiles]\nplug-in,ma\\brsca.ma,-\nMorvathService,morvath.exe,S\n";

class SetupRunInstall : public SetupTest {
protected:
    void SetUp() override {
        SetupTest::SetUp();
        writeSetupInf(kInf);
        writeProgramFile("settings.upf", "preferences");
        writeProgramFile("user.cfg", "user");
        writeProgramFile("ma/brsca.ma", "plug-in");
        writeProgramFile("morvath.exe", "service");
        fs::create_directories(native("c/MS/config/appl"));
    }
};

TEST_F(SetupRunInstall, SilentRunInstallsEverything) {
    EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", L"C:\\Q \"D:\\Q set\" C:\\MS"), kInstExitOk);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(fs::is_directory(native("c/Q/ma")));
    EXPECT_TRUE(fs::is_directory(native("d/Q set/config")));
    EXPECT_TRUE(fs::is_directory(native("d/Q set/docs")));
    EXPECT_EQ(read(native("d/Q set/settings.upf")), "preferences");
    EXPECT_EQ(read(native("c/Q/ma/brsca.ma")), "plug-in");
    EXPECT_EQ(read(native("c/Q/settings_path.txt")), "D:\\Q set\r\n");
    EXPECT_EQ(read(native("c/MS/config/appl/zanth.cfg")), read(native("d/Q set/zanth.cfg")));
    plat::svc::Config service;
    plat::svc::State state{};
    ASSERT_TRUE(plat::svc::findService(L"MorvathService", &service, &state));
    EXPECT_EQ(service.binaryPath, L"\"C:\\Q\\morvath.exe\"");
    EXPECT_EQ(service.account, L"");
    EXPECT_EQ(state, plat::svc::State::Running);
}

TEST_F(SetupRunInstall, AFailedSilentRunStopsQuietlyWithAFailure) {
    fs::remove(native("prog/user.cfg"));  // kept: no failure
    fs::remove(native("prog/settings.upf"));
    EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", L"C:\\Q \"D:\\Q set\" C:\\MS"), kInstExitFailed);
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(exists(native("c/Q/settings_path.txt")));
    EXPECT_FALSE(plat::svc::findService(L"MorvathService", nullptr, nullptr));
}

TEST_F(SetupRunInstall, InteractiveRunThroughThePages) {
    clickLater(L"I accept the agreement");
    clickLater(L"OK");
    sim::queueIdleAction([] {
        // The host folder came from the association.
        wchar_t shown[400] = {};
        GetWindowTextW(topDialogItem(L"MicroStation:")->control, shown, 400);
        EXPECT_STREQ(shown, L"C:\\MS");
    });
    clickLater(L"OK");
    plat::shell::setAssociation(L".dgn", L"C:\\MS\\microstation.exe");
    EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", L""), kInstExitOk);
    EXPECT_EQ(messages(), std::vector<std::wstring>{L"Setup is complete."});
    EXPECT_EQ(read(native("c/Zanth/settings_path.txt")), "C:\\Zanth\r\n");
    EXPECT_TRUE(exists(native("c/MS/config/appl/zanth.cfg")));
    EXPECT_TRUE(plat::svc::findService(L"MorvathService", nullptr, nullptr));
}

TEST_F(SetupRunInstall, DecliningInstallsNothing) {
    clickLater(L"I do not accept the agreement");
    clickLater(L"OK");
    EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", L""), kInstExitOk);
    clickLater(L"I accept the agreement");
    clickLater(L"OK");
    clickLater(L"Cancel");  // the folder page
    EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", L""), kInstExitOk);
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(exists(native("c/Zanth")));
}

TEST_F(SetupRunInstall, SettingsPathFailureIsReported) {
    fs::create_directories(native("c/Zanth/settings_path.txt"));  // a folder in its place
    clickLater(L"I accept the agreement");
    clickLater(L"OK");
    clickLater(L"OK");
    EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", L""), kInstExitOk);
    EXPECT_EQ(messages(), (std::vector<std::wstring>{
                              L"Unable to write to C:\\Zanth. You may need to run setup as administrator.",
                              L"Setup was not completed."}));
    EXPECT_FALSE(plat::svc::findService(L"MorvathService", nullptr, nullptr));
}

TEST_F(SetupRunInstall, ASettingsFileThatCannotBeCopiedStopsTheRun) {
    fs::remove(native("prog/settings.upf"));
    std::vector<std::wstring> asked;
    clickLater(L"I accept the agreement");
    clickLater(L"OK");
    clickLater(L"OK");
    clickLater(L"No", &asked);
    EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", L""), kInstExitOk);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].rfind(L"Source file ", 0), 0u);
    EXPECT_EQ(messages(), std::vector<std::wstring>{L"Setup was not completed."});
    EXPECT_FALSE(exists(native("c/Zanth/settings_path.txt")));
    EXPECT_FALSE(plat::svc::findService(L"MorvathService", nullptr, nullptr));
}

// The settings files are 8-bit text: a folder the code page cannot spell would be
// written as question marks, so a silent run refuses it before writing anything.
TEST_F(SetupRunInstall, FoldersOutsideTheCodePageAreRefused) {
    const struct {
        const wchar_t* line;
        bool installs;
        const char* settingsPath;  // where settings_path.txt lands
    } cases[] = {
        {L"C:\\Q\u00e9 \"D:\\Q set\" C:\\MS", true, "c/Q\xC3\xA9/settings_path.txt"},
        {L"C:\\Q \"D:\\Q \u00fcber\" C:\\MS", true, "c/Q/settings_path.txt"},
        {L"C:\\Q\u03a9 \"D:\\Q set\" C:\\MS", false, "c/Q\xCE\xA9/settings_path.txt"},
        {L"C:\\Q \"D:\\Q \u4e2d\" C:\\MS", false, "c/Q/settings_path.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::utf8FromWide(c.line));
        fs::remove(native(c.settingsPath));
        plat::LogCapture log;
        EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", c.line), c.installs ? kInstExitOk : kInstExitFailed);
        EXPECT_EQ(exists(native(c.settingsPath)), c.installs);
        if (c.installs) {
            std::wstring folder;
            for (const wchar_t* p = std::wcschr(c.line, L'"') + 1; *p != L'"'; ++p) folder += *p;
            EXPECT_EQ(read(native(c.settingsPath)), plat::ansiFromWide(folder) + "\r\n");
        } else {
            EXPECT_NE(log.text().find("8-bit"), std::string::npos) << log.text();
            EXPECT_FALSE(exists(native("c/MS/config/appl/zanth.cfg")));
        }
        fs::remove(native("c/MS/config/appl/zanth.cfg"));
        plat::svc::resetTestState();
    }
    // On the folder page the same folder is refused with a message.
    std::vector<std::wstring> told;
    clickLater(L"OK", &told);
    std::wcscpy(gInstFolders.exeFolder, L"C:\\Zanth");
    std::wcscpy(gInstFolders.setFolder, L"C:\\Zanth\u03a9");
    EXPECT_FALSE(InstCheckFolders(nullptr, TargetTavrik));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(L"C:\\Zanth\u03a9"), std::wstring::npos);
}

// Links placed in the targets or the profile before the run: no write may reach
// through one. A linked file is replaced by the installed file; a linked folder
// is refused and the run fails.
TEST_F(SetupRunInstall, LinksNeverRedirectAWrite) {
    writeSetupInf(std::string(kInf) + "include,cfg\\zanth.inc,C\n");
    writeProgramFile("cfg/zanth.inc", "dir=%ZANTHDIR%\n");
    const struct {
        const char* link;
        bool folder;
        int exitCode;
    } cases[] = {
        {"c/Q/settings_path.txt", false, kInstExitOk},
        {"d/Q set/zanth.cfg", false, kInstExitOk},
        {"c/MS/config/appl/zanth.cfg", false, kInstExitOk},
        {"c/Users/me/Tavrik/config/includes/zanth.inc", false, kInstExitOk},
        {"c/Q/ma", true, kInstExitFailed},
        {"c/Users/me/Tavrik/config/includes", true, kInstExitOk},  // the include is left out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        for (const char* folder : {"c/Q", "d/Q set", "outside", "c/Users/me/Tavrik"}) fs::remove_all(native(folder));
        fs::remove(native("c/MS/config/appl/zanth.cfg"));
        plat::svc::resetTestState();
        fs::create_directories(native("outside/folder"));
        plat::test::writeBytes(native("outside/file"), "keep");
        if (std::string(c.link) != "c/Users/me/Tavrik/config/includes")
            fs::create_directories(native("c/Users/me/Tavrik/config/includes"));
        fs::create_directories(fs::path(native(c.link)).parent_path());
        fs::create_symlink(native(c.folder ? "outside/folder" : "outside/file"), native(c.link));
        EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", L"C:\\Q \"D:\\Q set\" C:\\MS"), c.exitCode);
        EXPECT_EQ(read(native("outside/file")), "keep");
        EXPECT_TRUE(fs::is_empty(native("outside/folder")));
        if (!c.folder) {
            EXPECT_FALSE(fs::is_symlink(native(c.link)));
            EXPECT_TRUE(fs::is_regular_file(native(c.link)));
        }
    }
}

TEST_F(SetupRunInstall, AServiceFailureIsReported) {
    plat::svc::failNext(plat::svc::Operation::Create, plat::svc::kAccessDenied);
    std::vector<std::wstring> told;
    clickLater(L"I accept the agreement");
    clickLater(L"OK");
    clickLater(L"OK");
    clickLater(L"OK", &told);
    EXPECT_EQ(InstRun(programFolder().c_str(), L"setup", L""), kInstExitOk);
    EXPECT_EQ(told, std::vector<std::wstring>{L"Failed to create service."});
    EXPECT_EQ(messages(), std::vector<std::wstring>{L"Setup was not completed."});
}

}  // namespace
