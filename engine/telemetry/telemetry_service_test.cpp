// The telemetry service in its three modes (file, file with upload, memory) and
// off, with short periods; the stop waits for exactly the threads that started.
#include <gtest/gtest.h>

#include <functional>

#include "engine/frame/kxreng.h"
#include "engine/base/upf_table.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/telemetry/telemetry_server_testutil.h"
#include "engine/telemetry/telemetry_service.h"
#include "engine/telemetry/telemetry_transport.h"
#include "platform/files.h"
#include "platform/testing/test_support.h"

namespace {

using kxr::test::TelemetryServer;

// Reads under the mutex because the service changes the count there. A start that failed has been
// taken off again, so this is the number of threads that stopTelemetry waits for.
int32_t startedThreads() {
    kxr::TelemetryState& t = kxr::telemetry();
    plat::MutexLock lock(t.telemetryMutex);
    return t.startedCount;
}

// Polls up to five seconds for the condition.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        plat::sleepMs(10);
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return condition();
}

// The findings of the background probes, once they have ended.
kxr::TelemetryStatus probeFindings() {
    // On a time-out the expectation fails and the caller gets a default status, whose flags say
    // nothing about the probes.
    kxr::TelemetryStatus probed;
    EXPECT_TRUE(eventually([&] { return kxr::telemetryProbesFinished(&probed); }));
    return probed;
}

// A thread counts itself out just before it returns, so a thread counted here may still be
// finishing; only the join in stopTelemetry proves it gone.
int32_t exitedThreads() {
    kxr::TelemetryState& t = kxr::telemetry();
    plat::MutexLock lock(t.telemetryMutex);
    return t.exitCount;
}

class TelemetryService : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset has to come first: an earlier stop closed the mutexes, and startTelemetry
        // returns at once without them.
        kxr::resetTelemetryState();
        kxr::TelemetrySettings& s = kxr::telemetry().settings;
        s = kxr::TelemetrySettings{};
        s.periodUnitMs = 100;  // a period second lasts 100 ms
        // Two seconds keeps a connection attempt that gets no reply inside the five seconds that
        // eventually() waits.
        s.connectTimeoutMs = 2000;
        s.totalTimeoutMs = 5000;
        identity.sessionId = kxr::makeSessionId();
        identity.appShortName = L"BrSca";
        identity.serial = L"SER-2";
        identity.engineVersion = L"025.007";
    }
    // Also covers tests that a failed ASSERT leaves early. After a test that stopped telemetry
    // itself this does nothing, since the mutexes are already closed.
    void TearDown() override { stop(); }
    // Call it before startTelemetry and with a running server: the port becomes part of the stored
    // address. The address is scrambled because startTelemetry unscrambles it, and the CA file
    // lets the client verify the test certificate.
    void useServer(const TelemetryServer& server) {
        kxr::telemetry().settings.caFile = server.caFile();
        kxr::telemetry().settings.scrambledEndpoint = kxr::scrambleEndpoint(server.url("/upload"));
    }
    void stop() {
        // The watchdog is needed because stopTelemetry loops until every started thread has
        // counted out; one that never did would hang the whole run.
        kxr::test::finishesWithin(3, [] { kxr::stopTelemetry(); });
    }
    std::string logBytes() { return plat::test::readBytes(dir.path() + "/log/BrScaLog.txt"); }

    plat::test::TempDir dir;
    kxr::TelemetryIdentity identity;
};

TEST_F(TelemetryService, FileModeWithoutEndpointRunsTwoThreadsAndNeverConnects) {
    // The counter is compared with its earlier value, not with 0, because other tests in the same
    // process may have opened connections.
    const uint64_t connections = kxr::telemetryConnectionsOpened();
    identity.logFolder = dir.widePath() + L"/log\\";  // the "\" becomes "/"
    // With 100 ms units the first run record is due after 200 ms and the first use record after
    // 300 ms. The upload period of 4 plays no part, as no upload thread starts.
    const kxr::TelemetryStatus status = kxr::startTelemetry(identity, 2, 3, 4);
    EXPECT_TRUE(status.started);
    EXPECT_TRUE(status.folderReady);
    EXPECT_TRUE(status.logWritable);
    EXPECT_FALSE(status.probing);  // nothing to probe
    EXPECT_FALSE(status.endpointReachable);
    EXPECT_FALSE(status.probeHostReachable);
    EXPECT_EQ(status.message, L"");
    EXPECT_EQ(status.secondsSinceUpload, 0);
    EXPECT_EQ(startedThreads(), 2);
    EXPECT_TRUE(kxr::telemetry().logToFile);
    // Waits for the use record because it is due last; the run record should be in the log by
    // then.
    ASSERT_TRUE(eventually([&] { return logBytes().find("$3;") != std::string::npos; }));
    // Stopping before the log is read means that no thread can still be adding to it.
    stop();
    const std::string log = logBytes();
    // rfind with position 0 can match only at the very start, so this checks that the session
    // record comes first.
    EXPECT_EQ(log.rfind("1;" + kxr::wideToUtf8(identity.sessionId) + ";SER-2;", 0), 0u);
    EXPECT_NE(log.find("$2;" + kxr::wideToUtf8(identity.sessionId) + ";"), std::string::npos);
    EXPECT_NE(log.find(";0;0$"), std::string::npos);  // the use record's two counts
    EXPECT_EQ(kxr::telemetryConnectionsOpened(), connections);
    kxr::stopTelemetry();  // a second stop finds nothing to do
}

TEST_F(TelemetryService, FileModeWithEndpointUploadsAndRecordsTheTime) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    useServer(server);
    identity.logFolder = dir.widePath() + L"/log";
    const kxr::TelemetryStatus status = kxr::startTelemetry(identity, 1, 1, 3);
    EXPECT_TRUE(status.started);
    EXPECT_TRUE(status.probing);
    // Reachability is read from the background findings; the status returned by startTelemetry was
    // made without waiting for them.
    EXPECT_TRUE(probeFindings().endpointReachable);
    EXPECT_EQ(startedThreads(), 3);
    auto posted = [&] {
        for (const auto& r : server.requests())
            if (r.method == "POST") return true;
        return false;
    };
    ASSERT_TRUE(eventually(posted));
    // A separate wait is needed: the server records the POST before it answers, while this file is
    // written only after the upload has succeeded.
    ASSERT_TRUE(eventually([&] { return plat::fileExists((dir.widePath() + L"/log/BrScaLogInfo.txt").c_str()); }));
    stop();
    for (const auto& r : server.requests())
        if (r.method == "POST") {
            EXPECT_EQ(r.body.rfind("data=1;", 0), 0u);
            EXPECT_NE(r.body.find("&serial=SER-2"), std::string::npos);
            break;
        }
    // startTelemetry added the closing "/" to its own copy of the identity, so the test has to add
    // it here to look in the same folder.
    identity.logFolder = dir.widePath() + L"/log/";
    const int64_t since = kxr::secondsSinceLastUpload(identity);
    EXPECT_GE(since, 0);
    EXPECT_LT(since, 60);
}

TEST_F(TelemetryService, MemoryModeWhenTheLogCannotBeWritten) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    useServer(server);
    // With a probe host as well as an endpoint, the upload thread probes the host first and the
    // endpoint second, both before any upload.
    kxr::telemetry().settings.probeHostAddress = server.url("/probe");
    identity.logFolder = L"";  // no install folder: no file log, never the root
    const kxr::TelemetryStatus status = kxr::startTelemetry(identity, 1, 1, 2);
    EXPECT_TRUE(status.started);
    EXPECT_FALSE(status.logWritable);
    const kxr::TelemetryStatus probed = probeFindings();
    EXPECT_TRUE(probed.endpointReachable);
    EXPECT_TRUE(probed.probeHostReachable);
    EXPECT_FALSE(kxr::telemetry().logToFile);
    EXPECT_EQ(startedThreads(), 3);
    auto postedRun = [&] {
        // "$2;" marks a run record, so this waits for a body that carries one and not merely for
        // the first POST.
        for (const auto& r : server.requests())
            if (r.method == "POST" && r.body.find("$2;") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(eventually(postedRun));
    stop();
    const auto requests = server.requests();
    // Index 0 exists because postedRun has already found a request.
    EXPECT_EQ(requests[0].method, "HEAD");
    // An empty folder with "/" added would have put the log at the root of the file system.
    EXPECT_FALSE(plat::fileExists(L"/BrScaLog.txt"));
}

TEST_F(TelemetryService, NeitherLogNorEndpointStartsNothing) {
    const uint64_t connections = kxr::telemetryConnectionsOpened();
    identity.logFolder = L"";
    // Text that cannot be unscrambled counts as no endpoint, so memory mode is ruled out too and
    // the start returns before it sets the running flag.
    kxr::telemetry().settings.scrambledEndpoint = L"not hex";
    const kxr::TelemetryStatus status = kxr::startTelemetry(identity, 1, 1, 1);
    EXPECT_FALSE(status.started);
    EXPECT_FALSE(status.folderReady);
    EXPECT_EQ(startedThreads(), 0);
    EXPECT_FALSE(kxr::telemetryRunning());
    EXPECT_EQ(kxr::telemetryConnectionsOpened(), connections);
}

TEST_F(TelemetryService, StopEndsThreadsWaitingInLongPeriods) {
    kxr::telemetry().settings.periodUnitMs = 1000;
    identity.logFolder = dir.widePath() + L"/log/";
    // At 1000 ms a unit the shortest wait is 300 seconds, so the stop can pass its watchdog only
    // if it cuts the sleeps short.
    ASSERT_TRUE(kxr::startTelemetry(identity, 300, 302, 3600).started);
    plat::sleepMs(150);  // both threads are in their first wait
    stop();              // within about 100 ms, well inside the watchdog
    EXPECT_FALSE(kxr::telemetryRunning());
    // The closed mutexes are what a later start or stop checks to see that there is nothing to
    // work with.
    EXPECT_FALSE(kxr::telemetry().logMutex.isCreated());
}

TEST_F(TelemetryService, AnUnreachableEndpointLeavesFileModeWithoutUpload) {
    kxr::telemetry().settings.scrambledEndpoint = kxr::scrambleEndpoint(
        L"https://127.0.0.1:" + std::to_wstring(kxr::test::closedLoopbackPort()) + L"/upload");
    identity.logFolder = dir.widePath() + L"/log/";
    // At 100 ms a unit the record threads first wake after 30 seconds, so during this test only
    // the upload thread can count out.
    const kxr::TelemetryStatus status = kxr::startTelemetry(identity, 300, 302, 3600);
    EXPECT_TRUE(status.started);
    const kxr::TelemetryStatus probed = probeFindings();
    EXPECT_FALSE(probed.endpointReachable);
    EXPECT_EQ(probed.message, L"Connection to server blocked or no internet connection.");
    // The upload thread has ended; the two record threads go on.
    EXPECT_TRUE(eventually([] { return exitedThreads() == 1; }));
    EXPECT_TRUE(kxr::telemetryRunning());
}

// Memory mode whose endpoint does not answer: nobody would take the records, so
// telemetry ends once the probe has found that.
TEST_F(TelemetryService, MemoryModeEndsWhenTheEndpointDoesNotAnswer) {
    kxr::telemetry().settings.scrambledEndpoint = kxr::scrambleEndpoint(
        L"https://127.0.0.1:" + std::to_wstring(kxr::test::closedLoopbackPort()) + L"/upload");
    identity.logFolder = L"";
    // The start still reports success, because it counts started threads and does not wait for the
    // probe's result.
    EXPECT_TRUE(kxr::startTelemetry(identity, 300, 302, 3600).started);
    EXPECT_FALSE(probeFindings().endpointReachable);
    EXPECT_TRUE(eventually([] { return !kxr::telemetryRunning(); }));
    // Three exits means that both record threads left their 30 second waits early once the running
    // flag was cleared.
    EXPECT_TRUE(eventually([] { return exitedThreads() == 3; }));
    // Read without a lock, which is fine here because all three threads have counted out and none
    // writes any more.
    EXPECT_EQ(kxr::telemetry().memoryLog, L"");
}

// A server that accepts connections and never answers, with time-outs far
// beyond the watchdogs: neither the start nor the stop waits for it, in file
// mode and in memory mode. The file keeps its records for a later upload.
TEST_F(TelemetryService, StartAndStopNeverWaitOnASilentServer) {
    for (const bool fileMode : {true, false}) {
        // The second round needs this because the first round's stop closed the mutexes; in the
        // first round it merely repeats the fixture's own set-up.
        SetUp();
        // Made anew in each round, so a connection left queued from file mode cannot be taken for
        // one from memory mode.
        kxr::test::SilentListener silent;
        ASSERT_TRUE(silent.running());
        kxr::TelemetrySettings& s = kxr::telemetry().settings;
        s.connectTimeoutMs = 120000;
        s.totalTimeoutMs = 240000;
        s.probeHostAddress = silent.url("/probe");
        s.scrambledEndpoint = kxr::scrambleEndpoint(silent.url("/upload"));
        identity.logFolder = fileMode ? dir.widePath() + L"/log/" : L"";
        kxr::TelemetryStatus status;
        kxr::test::finishesWithin(10, [&] { status = kxr::startTelemetry(identity, 1, 1, 1); });
        EXPECT_TRUE(status.started) << fileMode;
        EXPECT_TRUE(status.probing) << fileMode;
        // Without this wait the stop could come before any connection, and the test would not show
        // that it interrupts a probe.
        ASSERT_TRUE(silent.connectionWaiting(5000)) << fileMode;  // a probe is under way
        kxr::test::finishesWithin(5, [] { kxr::stopTelemetry(); });
        if (fileMode) {
            // startTelemetry writes the session record itself before it starts a thread, so it is
            // there even though no period may have passed.
            EXPECT_EQ(logBytes().rfind("1;", 0), 0u);
        }
    }
}

// An upload that the server never answers ends with the stop; the log file keeps
// its records and no upload time is recorded.
TEST_F(TelemetryService, AStopDuringAnUploadKeepsTheRecords) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    useServer(server);
    // Replaces only the address and keeps the CA file from useServer. The server answers the HEAD
    // probe on this path and holds back only the POST, so the endpoint counts as reachable and an
    // upload begins.
    kxr::telemetry().settings.scrambledEndpoint = kxr::scrambleEndpoint(server.url("/hang"));
    // Longer than the server's 120 second delay, so it is the stop and not a time-out that ends
    // the transfer.
    kxr::telemetry().settings.totalTimeoutMs = 240000;
    identity.logFolder = dir.widePath() + L"/log";
    ASSERT_TRUE(kxr::startTelemetry(identity, 1, 1, 2).started);
    auto posting = [&] {
        for (const auto& r : server.requests())
            if (r.method == "POST") return true;
        return false;
    };
    ASSERT_TRUE(eventually(posting));
    kxr::test::finishesWithin(5, [] { kxr::stopTelemetry(); });
    EXPECT_EQ(logBytes().rfind("1;", 0), 0u);
    // The time is written only after a successful upload, and once stopping is set a failed one is
    // not tried again.
    EXPECT_FALSE(plat::fileExists((dir.widePath() + L"/log/BrScaLogInfo.txt").c_str()));
}

// The engine's own start: without endpoint and probe host settings the session is
// logged to the install folder and nothing connects; kxrFree may come twice.
TEST(TelemetryEngineStart, NoSettingsMeansALocalLogAndNoConnection) {
    plat::test::TempDir dir;
    const uint64_t connections = kxr::telemetryConnectionsOpened();
    kxrDllInit();
    kxrSetCpuMode(true);
    // Cleared before kxrInit, so an endpoint left by an earlier test cannot lead to a connection.
    kxr::telemetry().settings = kxr::TelemetrySettings{};
    kxrSetTelemetrySession(8, 1, 2, 3, 4);
    std::wstring folder = dir.widePath();
    ASSERT_NE(kxrInit(60, 80, 100, false, folder.data()), nullptr);
    // Checked before kxrFree, which closes the mutex that startedThreads() takes. Two means that
    // the upload thread was not started.
    EXPECT_EQ(startedThreads(), 2);
    kxr::test::finishesWithin(10, [] {
        kxrFree();
        kxrFree();
    });
    const std::string log = plat::test::readBytes(dir.path() + "/log/BrScaLog.txt");
    EXPECT_EQ(log.rfind("1;", 0), 0u);
    // The 8 and the 1;2;3;4 are the values given to kxrSetTelemetrySession above.
    EXPECT_NE(log.find(";8;;025.007;1;2;3;4$"), std::string::npos);
    EXPECT_EQ(kxr::telemetryConnectionsOpened(), connections);
}

}  // namespace

namespace {

TEST(TelemetrySettings, ComeFromTheUserSettingsWhenPresent) {
    kxr::TelemetrySettings& s = kxr::telemetry().settings;
    s = kxr::TelemetrySettings{};
    // Set beforehand and left out of the table, to show that loading does not blank a setting
    // whose key is absent.
    s.caFile = L"/kept.pem";
    kxr::UpfTable table;
    const std::wstring scrambled = kxr::scrambleEndpoint(L"https://127.0.0.1:9/upload");
    ASSERT_TRUE(kxr::UpfTable::setString(&table, L"TelemetryEndpoint", scrambled.c_str()));
    ASSERT_TRUE(kxr::UpfTable::setString(&table, L"TelemetryProbeHost", L"https://127.0.0.1:9/"));
    kxr::loadTelemetrySettings(table);
    EXPECT_EQ(s.scrambledEndpoint, scrambled);
    EXPECT_EQ(kxr::unscrambleEndpoint(s.scrambledEndpoint), L"https://127.0.0.1:9/upload");
    EXPECT_EQ(s.probeHostAddress, L"https://127.0.0.1:9/");
    EXPECT_EQ(s.caFile, L"/kept.pem");  // absent key: unchanged
    table.release();
    // The settings are global, so they are emptied again for the tests that follow.
    s = kxr::TelemetrySettings{};
}

}  // namespace

namespace {

TEST(TelemetryStart, NothingStartsBeforeTheLibraryStart) {
    kxr::resetTelemetryState();
    kxr::stopTelemetry();  // closes the mutexes, as kxrFree does
    plat::test::TempDir dir;
    kxr::TelemetryIdentity identity;
    identity.appShortName = L"BrSca";
    identity.logFolder = dir.widePath() + L"/log/";
    EXPECT_FALSE(kxr::startTelemetry(identity, 1, 1, 1).started);
    // No folder shows that the start returned before it prepared the log, not merely before it
    // started threads.
    EXPECT_FALSE(plat::directoryExists((dir.widePath() + L"/log").c_str()));
    kxr::stopTelemetry();
}

}  // namespace

namespace {

TEST(TelemetryStart, AThreadThatFailedToStartIsNotWaitedFor) {
    kxr::resetTelemetryState();
    kxr::telemetry().settings = kxr::TelemetrySettings{};
    plat::test::TempDir dir;
    kxr::TelemetryIdentity identity;
    identity.appShortName = L"BrSca";
    identity.logFolder = dir.widePath() + L"/log/";
    // The refusal falls on the run record thread, the first to be started; the use record thread
    // then starts, which gives a count of 1.
    kxr::refuseTelemetryThreadStarts(1);
    EXPECT_TRUE(kxr::startTelemetry(identity, 300, 302, 3600).started);
    EXPECT_EQ(startedThreads(), 1);
    kxr::test::finishesWithin(3, [] { kxr::stopTelemetry(); });
    // With neither endpoint nor probe host set there are just two starts, so both are refused.
    // That also uses up the refusals, and none is left for a later test.
    kxr::refuseTelemetryThreadStarts(2);
    kxr::resetTelemetryState();
    const kxr::TelemetryStatus none = kxr::startTelemetry(identity, 300, 302, 3600);
    EXPECT_FALSE(none.started);
    EXPECT_FALSE(kxr::telemetryRunning());
    // The failed start cleared the running flag, so the stop skips its waiting loop and only
    // closes the mutexes.
    kxr::test::finishesWithin(3, [] { kxr::stopTelemetry(); });
}

}  // namespace
