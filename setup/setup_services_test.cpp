// The worker services: creation with and without an account, the logon right,
// removal before an update, services that are not ours, and failures.
#include <string>

#include "setup/setup_testutil.h"

namespace {

using namespace setup_test;
namespace svc = plat::svc;

// Exercises service creation, removal and the logon-right grant against a simulated service
// manager. Tests describe services as file entries, pass them to the setup functions, then read
// configuration, run state and account rights back from the simulation. The fixture resets that
// shared state around each test and fixes the program folder used to build and recognise service
// paths. Failures are armed just before the call they should hit, so the order of statements
// within a test matters.
InstFileEntry serviceEntry(const wchar_t* name, const wchar_t* file, uint32_t flags = FileService) {
    InstFileEntry e{};
    std::wcscpy(e.name, name);
    std::wcscpy(e.file, file);
    e.flags = flags;
    return e;
}

class SetupServices : public SetupTest {
protected:
    // The base set-up must run first: it zeroes gInstFolders and sets a service wait of 2000,
    // which would undo both assignments here.
    void SetUp() override {
        SetupTest::SetUp();
        // No trailing separator here: with the entry bin\morvath.exe the expected command is this
        // folder, one backslash and the file, all in quotes.
        std::wcscpy(gInstFolders.exeFolder, L"C:\\Program Files\\Quorvane");
        InstSetServiceWait(300);
    }
    // A missing service is a non-fatal failure, so the caller goes on with a default Config and
    // its later comparisons may fail too.
    static svc::Config config(const wchar_t* name) {
        svc::Config c;
        EXPECT_TRUE(svc::findService(name, &c, nullptr)) << plat::utf8FromWide(name);
        return c;
    }
    // The lookup result is ignored, so a missing service also reads as Stopped. Only the other
    // states prove that the service exists.
    static svc::State state(const wchar_t* name) {
        svc::State s = svc::State::Stopped;
        svc::findService(name, nullptr, &s);
        return s;
    }
};

TEST_F(SetupServices, TwoServicesWithAUserGrantTheRightOnce) {
    ASSERT_EQ(svc::addAccount(L"bob"), svc::kSuccess);
    // The middle entry has no FileService flag and must be passed over without ending the walk,
    // since the helper after it is still expected to run.
    const InstFileEntry list[] = {serviceEntry(L"MorvathService", L"bin\\morvath.exe"),
                                  serviceEntry(L"viewer", L"viewer.dll", 0),
                                  serviceEntry(L"MorvathHelper", L"helper.exe")};
    EXPECT_EQ(InstCreateServices(nullptr, L"bob", L"secret", list, 3), 1);
    for (const wchar_t* name : {L"MorvathService", L"MorvathHelper"}) {
        const svc::Config c = config(name);
        EXPECT_EQ(c.displayName, name);
        EXPECT_EQ(c.startType, svc::kAutoStart);
        EXPECT_EQ(c.account, L".\\bob");
        EXPECT_EQ(state(name), svc::State::Running);
    }
    EXPECT_EQ(config(L"MorvathService").binaryPath, L"\"C:\\Program Files\\Quorvane\\bin\\morvath.exe\"");
    EXPECT_FALSE(svc::findService(L"viewer", nullptr, nullptr));
    // Comparing the whole list also catches an additional right, not just a missing one.
    EXPECT_EQ(svc::accountRights(L"bob"), std::vector<std::wstring>{L"SeServiceLogonRight"});
}

TEST_F(SetupServices, NoUserMeansTheLocalSystemAccount) {
    const InstFileEntry list[] = {serviceEntry(L"MorvathService", L"morvath.exe")};
    EXPECT_EQ(InstCreateServices(nullptr, L"", L"", list, 1), 1);
    EXPECT_EQ(config(L"MorvathService").account, L"");
    EXPECT_EQ(state(L"MorvathService"), svc::State::Running);
}

TEST_F(SetupServices, TheRightGoesToTheLocalAccount) {
    // A domain account of the same name must not receive it.
    ASSERT_EQ(svc::addAccount(L"CORP\\bob"), svc::kSuccess);
    ASSERT_EQ(svc::addAccount(L"bob"), svc::kSuccess);
    EXPECT_EQ(InstGrantServiceLogon(L"bob"), 1);
    EXPECT_EQ(svc::accountRights(L"bob").size(), 1u);
    EXPECT_TRUE(svc::accountRights(L"CORP\\bob").empty());
    EXPECT_EQ(InstGrantServiceLogon(L"nobody"), 0);
    // The same grant succeeded above, so the 0 that follows comes from the policy failure and not
    // from the account.
    svc::failNext(svc::Operation::OpenPolicy, svc::kAccessDenied);
    EXPECT_EQ(InstGrantServiceLogon(L"bob"), 0);
}

TEST_F(SetupServices, AFailedGrantIsReportedAndTheServiceStillCreated) {
    const InstFileEntry list[] = {serviceEntry(L"MorvathService", L"morvath.exe"),
                                  serviceEntry(L"MorvathHelper", L"helper.exe")};
    ASSERT_EQ(svc::addAccount(L"bob"), svc::kSuccess);
    svc::failNext(svc::Operation::AddRight, svc::kAccessDenied);
    DialogRec* progress = DlgProgressOpen(L"Installing...", L"", nullptr, L"Zanth Setup");
    EXPECT_EQ(InstCreateServices(progress, L"bob", L"pw", list, 2), 0);
    DlgProgressClose(&progress);
    // Equality with a one-element list means exactly one message box since the test began.
    EXPECT_EQ(messages(), std::vector<std::wstring>{L"Failed to add 'Logon as service' right to user bob."});
    EXPECT_TRUE(svc::findService(L"MorvathService", nullptr, nullptr));
    EXPECT_FALSE(svc::findService(L"MorvathHelper", nullptr, nullptr));  // the visit ended
}

TEST_F(SetupServices, CreationAndStartFailuresFailTheStep) {
    const InstFileEntry list[] = {serviceEntry(L"MorvathService", L"morvath.exe")};
    svc::failNext(svc::Operation::OpenManager, svc::kAccessDenied);
    EXPECT_EQ(InstCreateServices(nullptr, L"", L"", list, 1), 0);
    svc::failNext(svc::Operation::Create, svc::kAccessDenied);
    EXPECT_EQ(InstCreateServices(nullptr, L"", L"", list, 1), 0);
    // Neither failure may leave an entry behind; the next creation needs the name free to get as
    // far as starting.
    EXPECT_FALSE(svc::findService(L"MorvathService", nullptr, nullptr));
    // Created, but its program does not start.
    svc::setStartFails(true);
    EXPECT_EQ(InstCreateServices(nullptr, L"", L"", list, 1), 0);
    EXPECT_EQ(state(L"MorvathService"), svc::State::Stopped);
    // It exists now: creating it again fails.
    svc::setStartFails(false);
    // Starting works again, so this 0 comes from the existing entry. It also shows that the failed
    // start left the service registered.
    EXPECT_EQ(InstCreateServices(nullptr, L"", L"", list, 1), 0);
    // A name the manager refuses.
    const InstFileEntry bad[] = {serviceEntry(L"a\\b", L"morvath.exe")};
    EXPECT_EQ(InstCreateServices(nullptr, L"", L"", bad, 1), 0);
}

TEST_F(SetupServices, AnUpdateStopsAndRemovesTheServiceFirst) {
    const InstFileEntry list[] = {serviceEntry(L"MorvathService", L"morvath.exe")};
    ASSERT_EQ(InstCreateServices(nullptr, L"", L"", list, 1), 1);
    // Removal has to keep polling through the stop, within the fixture's wait of 300, before the
    // name is free for the creation below.
    svc::setStopQueries(3);  // it takes a while to stop
    EXPECT_EQ(InstRemoveServices(list, 1), 1);
    EXPECT_FALSE(svc::findService(L"MorvathService", nullptr, nullptr));
    EXPECT_EQ(InstCreateServices(nullptr, L"", L"", list, 1), 1);
    EXPECT_EQ(state(L"MorvathService"), svc::State::Running);
    // Missing services and managers are no error.
    const InstFileEntry other[] = {serviceEntry(L"NotInstalled", L"x.exe")};
    EXPECT_EQ(InstRemoveServices(other, 1), 1);
    svc::failNext(svc::Operation::OpenManager, svc::kAccessDenied);
    // A result of 1 does not mean the service is gone: here the manager cannot be opened and the
    // service stays.
    EXPECT_EQ(InstRemoveService(L"MorvathService"), 1);
    EXPECT_TRUE(svc::findService(L"MorvathService", nullptr, nullptr));
}

TEST_F(SetupServices, OnlyOurServicesAreRemoved) {
    // Ownership depends on the resolved program path or the product's own service name. Quorvane
    // Other shares only a text prefix with the folder, and the path with .. resolves to C:\Program
    // Files\Other\x.exe, so both stay. Letter case and arguments after the closing quote make no
    // difference.
    const struct {
        const wchar_t* name;
        const wchar_t* binary;
        bool removed;
    } cases[] = {
        {L"Spooler", L"C:\\Windows\\System32\\spoolsv.exe", false},
        {L"Lookalike", L"\"C:\\Program Files\\Quorvane Other\\x.exe\"", false},
        {L"Escaper", L"\"C:\\Program Files\\Quorvane\\..\\Other\\x.exe\"", false},
        {L"Worker", L"\"C:\\Program Files\\Quorvane\\bin\\worker.exe\" -run", true},
        {L"Plain", L"\"c:\\program files\\quorvane\\plain.exe\"", true},
        {L"Unquoted", L"C:\\Program Files\\Quorvane\\u.exe", false},  // runs as "C:\Program"
        {L"MorvathService", L"\"D:\\Old place\\morvath.exe\"", true},  // the product's own, anywhere
    };
    // Services that are kept remain installed for later rows, so each row needs a distinct name.
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::utf8FromWide(c.name));
        svc::Config config;
        config.name = c.name;
        config.displayName = c.name;
        config.binaryPath = c.binary;
        ASSERT_EQ(svc::installService(config, svc::State::Running), svc::kSuccess);
        // The result is 1 for kept and removed services alike; only the lookup below tells them
        // apart.
        EXPECT_EQ(InstRemoveService(c.name), 1);
        EXPECT_EQ(svc::findService(c.name, nullptr, nullptr), !c.removed);
        if (!c.removed) {
            // A service that is not ours must not even be stopped, so being present is not enough.
            EXPECT_EQ(state(c.name), svc::State::Running);
        }
    }
}

TEST_F(SetupServices, AServiceThatDoesNotStopIsWaitedForWithATimeOut) {
    svc::Config config;
    config.name = L"MorvathService";
    config.binaryPath = L"\"C:\\Program Files\\Quorvane\\morvath.exe\"";
    // Installed directly in the simulation, already running, so the test does not depend on
    // InstCreateServices to set it up.
    ASSERT_EQ(svc::installService(config, svc::State::Running), svc::kSuccess);
    svc::setStopHangs(true);
    InstSetServiceWait(200);
    EXPECT_EQ(InstRemoveService(L"MorvathService"), 1);  // returns after the time-out
    // Marked for deletion, it goes once it stops.
    EXPECT_EQ(state(L"MorvathService"), svc::State::StopPending);
    const InstFileEntry list[] = {serviceEntry(L"MorvathService", L"morvath.exe")};
    // The name stays taken while the deletion is pending, so an update that follows too soon fails
    // at creation.
    EXPECT_EQ(InstCreateServices(nullptr, L"", L"", list, 1), 0);
}

}  // namespace
