// The service manager stand-in: services kept in the registry, their states,
// deletion, accounts and rights, and injected failures.
#include "platform/services/services.h"

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/test_support.h"

namespace {

using namespace plat::svc;

// Gives each test a registry folder of its own, so a service or account made in one test is not
// found by the next, and an open manager handle. The injected failures and stop settings are
// process-wide, so they are cleared both before the first call and after the last. TearDown runs
// before the members are destroyed, so the registry folder setting is changed while dir still
// exists.
class Services : public ::testing::Test {
protected:
    void SetUp() override {
        plat::reg::setFolder(dir.path() + "/reg");
        resetTestState();
        ASSERT_EQ(openManager(&manager), kSuccess);
    }
    void TearDown() override {
        closeManager(manager);
        resetTestState();
        plat::reg::setFolder("");
    }
    // The same valid auto-start service for each test; the path carries its own quotes, so a test
    // can see that they are kept. Only the account varies, and an empty one stands for the local
    // system account.
    static Config worker(const std::wstring& account = L"") {
        Config c;
        c.name = L"Worker";
        c.displayName = L"The worker";
        c.binaryPath = L"\"C:\\W\\worker.exe\"";
        c.account = account;
        c.startType = kAutoStart;
        return c;
    }
    plat::test::TempDir dir;
    Manager manager = nullptr;
};

// Walks one service through its whole life. The order matters: the stop is refused while the
// service is still stopped, and the second create meets a name already in the registry.
TEST_F(Services, CreateStartStopAndDelete) {
    Service s = nullptr;
    ASSERT_EQ(createService(manager, worker(), nullptr, &s), kSuccess);
    State state{};
    EXPECT_EQ(queryState(s, &state), kSuccess);
    EXPECT_EQ(state, State::Stopped);
    EXPECT_EQ(stopService(s), kServiceNotActive);
    EXPECT_EQ(startService(s), kSuccess);
    EXPECT_EQ(startService(s), kServiceAlreadyRunning);
    Service again = nullptr;
    EXPECT_EQ(createService(manager, worker(), nullptr, &again), kServiceExists);

    // Stopping takes two queries; deletion waits for the stop and the last handle.
    setStopQueries(2);
    // With two queries asked for, the first one below still answers StopPending and the second,
    // after the delete, answers Stopped.
    EXPECT_EQ(stopService(s), kSuccess);
    EXPECT_EQ(queryState(s, &state), kSuccess);
    EXPECT_EQ(state, State::StopPending);
    EXPECT_EQ(deleteService(s), kSuccess);
    EXPECT_EQ(deleteService(s), kServiceMarkedForDelete);
    // A service marked for deletion still holds its name, so the answer is no longer
    // kServiceExists but kServiceMarkedForDelete.
    EXPECT_EQ(createService(manager, worker(), nullptr, &again), kServiceMarkedForDelete);
    EXPECT_EQ(queryState(s, &state), kSuccess);
    EXPECT_EQ(state, State::Stopped);
    // Stopped and marked, yet still found, because s is an open handle; closing it is what removes
    // the service.
    EXPECT_TRUE(findService(L"Worker", nullptr, nullptr));
    EXPECT_EQ(closeService(s), kSuccess);
    EXPECT_FALSE(findService(L"Worker", nullptr, nullptr));
    EXPECT_EQ(openService(manager, L"worker", &s), kServiceDoesNotExist);
}

// Reads the registry directly after the only service handle is closed, then opens the service
// again by name. The upper-case name shows that case does not matter in the lookup.
TEST_F(Services, ServicesOutliveTheirHandlesInTheRegistry) {
    Service s = nullptr;
    ASSERT_EQ(createService(manager, worker(), nullptr, &s), kSuccess);
    closeService(s);
    plat::reg::Key key = nullptr;
    ASSERT_EQ(plat::reg::openKey(plat::reg::Root::LocalMachine, L"SYSTEM\\CurrentControlSet\\Services\\Worker", &key),
              plat::reg::kSuccess);
    std::wstring text;
    plat::reg::queryString(key, L"ImagePath", &text);
    EXPECT_EQ(text, L"\"C:\\W\\worker.exe\"");
    // The empty account is written as LocalSystem, and queryConfig further down turns it back into
    // an empty text.
    plat::reg::queryString(key, L"ObjectName", &text);
    EXPECT_EQ(text, L"LocalSystem");
    plat::reg::closeKey(key);
    ASSERT_EQ(openService(manager, L"WORKER", &s), kSuccess);
    Config config;
    EXPECT_EQ(queryConfig(s, &config), kSuccess);
    EXPECT_EQ(config.displayName, L"The worker");
    EXPECT_EQ(config.startType, kAutoStart);
    EXPECT_EQ(config.account, L"");
    closeService(s);
}

// The first create fails for its missing password although the account does not exist either, so
// the password rule is checked before the account. With a password the same call gets as far as
// the lookup and fails with kNoneMapped.
TEST_F(Services, AccountsPasswordsAndNames) {
    Service s = nullptr;
    // An account needs a password and an existing account; no account takes none.
    EXPECT_EQ(createService(manager, worker(L".\\ann"), nullptr, &s), kInvalidParameter);
    EXPECT_EQ(createService(manager, worker(), L"pw", &s), kInvalidParameter);
    EXPECT_EQ(createService(manager, worker(L".\\ann"), L"pw", &s), kNoneMapped);
    ASSERT_EQ(addAccount(L"ann"), kSuccess);
    ASSERT_EQ(createService(manager, worker(L".\\ann"), L"pw", &s), kSuccess);
    closeService(s);
    Config config;
    ASSERT_TRUE(findService(L"Worker", &config, nullptr));
    // The configuration keeps the account as it was given, while lookupAccount below resolves the
    // same text to "ann", the form that rights are stored under.
    EXPECT_EQ(config.account, L".\\ann");
    Config bad = worker();
    for (const wchar_t* name : {L"", L"a\\b", L"a/b"}) {
        bad.name = name;
        EXPECT_EQ(createService(manager, bad, nullptr, &s), kInvalidName);
    }
    std::wstring account;
    EXPECT_EQ(lookupAccount(L".\\ann", &account), kSuccess);
    EXPECT_EQ(account, L"ann");
    EXPECT_EQ(addAccountRight(account, L"SeServiceLogonRight"), kSuccess);
    EXPECT_EQ(accountRights(L"ann"), std::vector<std::wstring>{L"SeServiceLogonRight"});
    EXPECT_EQ(lookupAccount(L"nobody", &account), kNoneMapped);
}

// Compares the two kinds of failure: failNext is used up by one call, while setStartFails lasts
// until it is switched off.
TEST_F(Services, InjectedFailuresHitOnce) {
    failNext(Operation::OpenManager, kAccessDenied);
    Manager other = nullptr;
    EXPECT_EQ(openManager(&other), kAccessDenied);
    EXPECT_EQ(openManager(&other), kSuccess);
    closeManager(other);
    Service s = nullptr;
    ASSERT_EQ(createService(manager, worker(), nullptr, &s), kSuccess);
    setStartFails(true);
    EXPECT_EQ(startService(s), kServiceRequestTimeout);
    setStartFails(false);
    EXPECT_EQ(startService(s), kSuccess);
    setStopHangs(true);
    EXPECT_EQ(stopService(s), kSuccess);
    State state{};
    // SetUp's reset leaves no queries to wait for, so only the hang can keep the service at
    // StopPending through five queries.
    for (int i = 0; i < 5; ++i) queryState(s, &state);
    EXPECT_EQ(state, State::StopPending);
    closeService(s);
}

}  // namespace
