// The built setup program end to end: a copy of it beside a setup.inf, run
// silently on a temporary tree whose drive C, registry and profile are folders of
// the test.
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>

#include "setup/setup_testutil.h"

namespace {

using namespace setup_test;
namespace svc = plat::svc;

class SetupProgram : public SetupTest {
protected:
    void SetUp() override {
        SetupTest::SetUp();
        fs::copy_file(KXR_SETUP_PROGRAM, native("prog/setup"));
        fs::permissions(native("prog/setup"), fs::perms::owner_all);
    }
    // Runs the copy with the arguments (a shell text) in the test's folder, with env's
    // options (such as "-u NAME") first; its exit code.
    int run(const std::string& arguments) { return run("", arguments); }
    int run(const std::string& envOptions, const std::string& arguments) {
        return run(envOptions, arguments, "2>&1");
    }
    // The same with the standard error kept apart in err.txt.
    int runApart(const std::string& arguments) { return run("", arguments, "2>'" + native("err.txt") + "'"); }
    int run(const std::string& envOptions, const std::string& arguments, const std::string& errors) {
        const std::string command = "cd '" + native("") + "' && env " + envOptions + " KXR_DRIVE_C='" + native("c") +
                                    "' KXR_REGISTRY_DIR='" + native("reg") +
                                    "' KXR_USER_PROFILE='C:\\Users\\me' timeout 60 '" + native("prog/setup") + "' " +
                                    arguments + " >'" + native("out.txt") + "' " + errors;
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() const { return read(native("out.txt")); }
    std::string errors() const { return read(native("err.txt")); }
    // Every file and folder of the tree outside the targets, with its contents.
    std::map<std::string, std::string> outsideTargets() const {
        std::map<std::string, std::string> seen;
        for (const auto& f : fs::recursive_directory_iterator(dir.path())) {
            const std::string path = f.path().string();
            if (path.rfind(native("c/Zanth"), 0) == 0 || path.rfind(native("reg"), 0) == 0 || path == native("out.txt"))
                continue;
            seen[path] = f.is_regular_file() ? read(path) : "(folder)";
        }
        return seen;
    }
};

TEST_F(SetupProgram, WithoutSetupInfItSaysSoAndFails) {
    EXPECT_EQ(run("'C:\\Zanth\\exe' 'C:\\Zanth\\set'"), 1);
    EXPECT_EQ(output(), "setup: cannot read " + native("prog/setup.inf") +
                            ": No such file or directory\nZanth Setup: Could not read setup.inf file.\n");
    EXPECT_FALSE(exists(native("c/Zanth")));
}

TEST_F(SetupProgram, SilentRunInstallsATreeAndItsService) {
    writeSetupInf(
        "[Application]\r\nAppName=Zanth\r\nDefDir=C:\\Default\r\nTarget=VORTEL\r\n"
        "[ExeDirs]\r\nbin\r\n[SetDirs]\r\nconfig\\user\r\n"
        "[ExeFiles]\r\nMorvathService,bin\\morvath.exe,S\r\nviewer,bin\\viewer.dll,-\r\n"
        "[SetFiles]\r\nsettings,config\\brsca.upf,-\r\n");
    writeProgramFile("bin/morvath.exe", std::string(20000, 'm'));
    writeProgramFile("bin/viewer.dll", "library");
    writeProgramFile("config/brsca.upf", "[Preferences]\r\n");
    // A silent run says what it installed where.
    const std::string installed =
        "setup: installed Zanth: the settings folder \"C:\\Zanth\\Settings\" (1 file), the executables folder "
        "\"C:\\Zanth\\Program\" (2 files and settings_path.txt) and the service MorvathService\n";
    EXPECT_EQ(run("'C:\\Zanth\\Program' 'C:\\Zanth\\Settings'"), 0) << output();
    EXPECT_EQ(output(), installed);
    EXPECT_EQ(read(native("c/Zanth/Program/bin/morvath.exe")), std::string(20000, 'm'));
    EXPECT_EQ(read(native("c/Zanth/Program/bin/viewer.dll")), "library");
    EXPECT_EQ(read(native("c/Zanth/Settings/config/brsca.upf")), "[Preferences]\r\n");
    EXPECT_TRUE(fs::is_directory(native("c/Zanth/Settings/config/user")));
    EXPECT_EQ(read(native("c/Zanth/Program/settings_path.txt")), "C:\\Zanth\\Settings\r\n");
    EXPECT_FALSE(exists(native("c/Default")));
    plat::svc::Config service;
    plat::svc::State state{};
    ASSERT_TRUE(plat::svc::findService(L"MorvathService", &service, &state));
    EXPECT_EQ(service.binaryPath, L"\"C:\\Zanth\\Program\\bin\\morvath.exe\"");
    EXPECT_EQ(service.startType, plat::svc::kAutoStart);
    EXPECT_EQ(state, plat::svc::State::Running);

    // Again over the installed service: it is replaced, the run succeeds.
    EXPECT_EQ(run("'C:\\Zanth\\Program' 'C:\\Zanth\\Settings'"), 0) << output();
    EXPECT_EQ(output(), installed);
    EXPECT_TRUE(plat::svc::findService(L"MorvathService", nullptr, &state));
    EXPECT_EQ(state, plat::svc::State::Running);
}

// The program has no screen: a run that would need its pages ends at once with a
// message that says what its command line lacks, and installs nothing.
TEST_F(SetupProgram, WithoutAScreenARunThatNeedsItsPagesSaysWhatIsMissing) {
    writeSetupInf("[Application]\r\nAppName=Zanth\r\nDefDir=C:\\Default\r\nTarget=CE\r\n[ExeDirs]\r\nbin\r\n");
    const std::string tooLong(420, 'q');
    const struct {
        std::string arguments;
        const char* says;
    } cases[] = {
        {"", "does not name the executables folder"},
        {"'C:\\Zanth\\Program'", "does not name the settings folder"},
        {"'C:\\Zanth\\Program' 'C:\\Zanth\\Settings'", "does not name the MicroStation folder"},
        {"'C:\\Zanth\\Program' 'C:\\Zanth\\" + tooLong + "' 'C:\\MS'", "too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(run(c.arguments), 1) << output();
        EXPECT_NE(output().find("Zanth Setup: Setup cannot show its pages without a screen"), std::string::npos)
            << output();
        EXPECT_NE(output().find(c.says), std::string::npos) << output();
        EXPECT_FALSE(exists(native("c/Zanth")));
        EXPECT_FALSE(exists(native("c/Default")));
    }
}

// A silent run installs only into folders that are full paths on drives that have
// a folder here, and fails when it cannot configure the MicroStation it was given.
TEST_F(SetupProgram, ASilentRunRefusesFoldersItCannotPlaceAndAHostItCannotConfigure) {
    writeSetupInf("[Application]\r\nAppName=Zanth\r\nDefDir=C:\\Default\r\nTarget=CE\r\n"
                  "[ExeFiles]\r\nviewer,viewer.dll,-\r\n");
    writeProgramFile("viewer.dll", "library");
    fs::create_directories(native("c/MS/config/appl"));
    fs::create_directories(native("c/Bare"));
    const struct {
        std::string arguments;
        std::string says;
        bool installs;
    } cases[] = {
        {"'D:\\Zanth' 'C:\\Zanth\\Settings' 'C:\\MS'",
         "setup: the executables folder \"D:\\Zanth\" is on drive D:, which has no folder here (KXR_DRIVE_D names "
         "it); nothing was installed\n",
         false},
        {"'Zanth' 'C:\\Zanth\\Settings' 'C:\\MS'",
         "setup: the executables folder \"Zanth\" is not a full path (a drive and its folders, such as C:\\Zanth); "
         "nothing was installed\n",
         false},
        {"'C:\\Zanth\\Program' 'e:Settings' 'C:\\MS'",
         "setup: the settings folder \"e:Settings\" is not a full path (a drive and its folders, such as C:\\Zanth); "
         "nothing was installed\n",
         false},
        {"'C:\\Zanth\\Program' 'C:\\Zanth\\Settings' 'Q:\\MS'",
         "setup: the MicroStation folder \"Q:\\MS\" is on drive Q:, which has no folder here (KXR_DRIVE_Q names it); "
         "nothing was installed\n",
         false},
        // The files are in place, the host is not configured: the run says which is which.
        {"'C:\\Zanth\\Program' 'C:\\Zanth\\Settings' 'C:\\Missing'",
         "setup: Configuration directory C:\\Missing\\config\\appl not found. This application will not be fully "
         "configured.\nsetup: the silent installation did not complete: installed: the settings folder "
         "\"C:\\Zanth\\Settings\" (no files) and the executables folder \"C:\\Zanth\\Program\" (1 file and "
         "settings_path.txt); not installed: the configuration of MicroStation in \"C:\\Missing\"\n",
         true},
        {"'C:\\Zanth\\Program' 'C:\\Zanth\\Settings' 'C:\\Bare'",
         "setup: Configuration directory C:\\Bare\\config\\appl not found. This application will not be fully "
         "configured.\nsetup: the silent installation did not complete: installed: the settings folder "
         "\"C:\\Zanth\\Settings\" (no files) and the executables folder \"C:\\Zanth\\Program\" (1 file and "
         "settings_path.txt); not installed: the configuration of MicroStation in \"C:\\Bare\"\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove_all(native("c/Zanth"));
        EXPECT_EQ(run("-u KXR_DRIVE_D -u KXR_DRIVE_E -u KXR_DRIVE_Q", c.arguments), 1);
        EXPECT_EQ(output(), c.says);
        EXPECT_EQ(exists(native("c/Zanth/Program/viewer.dll")), c.installs);
    }
    EXPECT_FALSE(exists(native("Zanth"))) << "nothing lands in the folder the run started in";

    EXPECT_EQ(run("'C:\\Zanth\\Program' 'C:\\Zanth\\Settings' 'C:\\MS'"), 0) << output();
    EXPECT_EQ(output(),
              "setup: installed Zanth: the settings folder \"C:\\Zanth\\Settings\" (no files), the executables "
              "folder \"C:\\Zanth\\Program\" (1 file and settings_path.txt) and the configuration of MicroStation "
              "in \"C:\\MS\"\n");
    EXPECT_TRUE(exists(native("c/MS/config/appl/zanth.cfg")));
}

// A word beyond the folders the script takes is a usage error: nothing is
// installed, and the problem and the usage go to the standard error.
TEST_F(SetupProgram, AnArgumentTooManyIsAUsageError) {
    fs::create_directories(native("c/MS/config/appl"));
    const struct {
        const char* target;
        std::string arguments;
        const char* extra;
    } cases[] = {
        {"CE", "'C:\\Zanth\\Program' 'C:\\Zanth\\Settings' 'C:\\MS' 'C:\\Other'", "\"C:\\Other\""},
        // A folder with a blank, not quoted: its two words take the places of two folders.
        {"CE", "'C:\\Zanth\\Program' 'C:\\Zanth' 'settings' 'C:\\MS'", "\"C:\\MS\""},
        {"VORTEL", "'C:\\Zanth\\Program' 'C:\\Zanth\\Settings' 'C:\\MS'", "\"C:\\MS\""},
        {"CE", "'C:\\Zanth\\Program' 'C:\\Zanth\\Settings' 'C:\\MS' ''", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        writeSetupInf(std::string("[Application]\r\nAppName=Zanth\r\nDefDir=C:\\Default\r\nTarget=") + c.target +
                      "\r\n[ExeFiles]\r\nviewer,viewer.dll,-\r\n");
        writeProgramFile("viewer.dll", "library");
        EXPECT_EQ(runApart(c.arguments), 2) << output() << errors();
        EXPECT_EQ(output(), "");
        EXPECT_NE(errors().find(std::string("setup: an argument too many: ") + c.extra), std::string::npos)
            << errors();
        EXPECT_NE(errors().find("usage: setup"), std::string::npos) << errors();
        EXPECT_FALSE(exists(native("c/Zanth")));
        EXPECT_FALSE(exists(native("c/Default")));
    }
}

TEST_F(SetupProgram, AHostileSetupInfChangesNothingOutsideTheTargets) {
    writeSetupInf(
        "[Application]\nAppName=Zanth\nDefDir=C:\\Default\nTarget=VORTEL\n"
        "[ExeDirs]\n..\\..\\escape\nC:\\absolute\n"
        "[SetDirs]\n..\n"
        "[ExeFiles]\n"
        "evil,..\\..\\outside.txt,-\n"
        "absolute,C:\\absolute.txt,-\n"
        "rooted,/tmp/zanth-rooted.txt,-\n"
        "Spooler,spool.exe,S\n"
        "[SetFiles]\nsecret,..\\prog\\setup.inf,-\n");
    writeProgramFile("spool.exe", "not the spooler");
    plat::test::writeBytes(native("outside.txt"), "keep me");
    plat::test::writeBytes(native("c/absolute.txt"), "keep me too");
    svc::Config spooler;
    spooler.name = L"Spooler";
    spooler.displayName = L"Print Spooler";
    spooler.binaryPath = L"C:\\Windows\\System32\\spoolsv.exe";
    spooler.startType = svc::kAutoStart;
    ASSERT_EQ(svc::installService(spooler, svc::State::Running), svc::kSuccess);
    const auto before = outsideTargets();

    // The foreign service cannot be replaced, so the run fails, and says what it left out.
    EXPECT_EQ(run("'C:\\Zanth\\Program' 'C:\\Zanth\\Settings'"), 1);
    EXPECT_NE(output().find("; not installed: the service Spooler\n"), std::string::npos) << output();
    EXPECT_EQ(outsideTargets(), before);
    EXPECT_FALSE(exists("/tmp/zanth-rooted.txt"));
    svc::Config after;
    svc::State state{};
    ASSERT_TRUE(svc::findService(L"Spooler", &after, &state));
    EXPECT_EQ(after.binaryPath, spooler.binaryPath);
    EXPECT_EQ(after.displayName, L"Print Spooler");
    EXPECT_EQ(state, svc::State::Running);
    // What it did install stays inside the targets.
    EXPECT_EQ(read(native("c/Zanth/Program/spool.exe")), "not the spooler");
}

}  // namespace
