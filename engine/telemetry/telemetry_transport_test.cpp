// The telemetry transport against a local HTTPS server with a test certificate
// authority: probes, posts, the log-file and memory-log uploads, and the refusals
// (untrusted or wrong-host certificates, plain HTTP, a closed port).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/telemetry/telemetry_server_testutil.h"
#include "engine/telemetry/telemetry_service.h"
#include "engine/telemetry/telemetry_transport.h"
#include "platform/files.h"
#include "platform/testing/test_support.h"

namespace {

using kxr::test::TelemetryServer;

// Gives each test a fresh telemetry state, short time-outs and a log file in a temporary folder of
// its own. No CA file is set at the start, so a test that expects the local server to be accepted
// calls trust() first.
class TelemetryTransport : public ::testing::Test {
protected:
    void SetUp() override {
        // The state is shared by the whole process, so a stop or a memory log left by an earlier
        // test would otherwise reach this one. The reset comes before the settings the test needs.
        kxr::resetTelemetryState();
        kxr::telemetry().settings = kxr::TelemetrySettings{};
        kxr::telemetry().settings.connectTimeoutMs = 2000;
        kxr::telemetry().settings.totalTimeoutMs = 5000;
        kxr::telemetry().logToFile = true;
        kxr::telemetry().memoryLog.clear();
        identity.logFolder = folder.widePath() + L"/";
        // The short name gives the log its file name, BrScaLog.txt, which logBytes() and some
        // tests spell out themselves; change them together.
        identity.appShortName = L"BrSca";
        identity.serial = L"SER-1";
    }
    // newHandle reads caFile while it builds a handle, so this must run before the probe or
    // makeUploadHandle; a handle already made keeps the authority it had.
    void trust(const TelemetryServer& server) { kxr::telemetry().settings.caFile = server.caFile(); }
    std::string logBytes() { return plat::test::readBytes(folder.file("BrScaLog.txt")); }
    bool logExists() { return plat::fileExists(kxr::telemetryLogPath(identity).c_str()); }

    plat::test::TempDir folder;
    kxr::TelemetryIdentity identity;
};

TEST(TelemetryEndpoint, ScrambledFormTurnsBackAndGarbageGivesNoAddress) {
    const std::wstring address = L"https://127.0.0.1:8443/upload";
    const std::wstring scrambled = kxr::scrambleEndpoint(address);
    // Two digits for each UTF-8 byte; comparing with the character count works because this
    // address is plain ASCII.
    EXPECT_EQ(scrambled.size(), 2 * address.size());
    EXPECT_EQ(scrambled.find(L"127"), std::wstring::npos);
    EXPECT_EQ(kxr::unscrambleEndpoint(scrambled), address);
    // Three ways to be refused: an odd number of digits, an even number of characters that are not
    // hex digits, and a plain address, whose 18 characters pass the length check but fail at the
    // "h".
    for (const wchar_t* bad : {L"ABC", L"ZZ", L"https://127.0.0.1/"}) EXPECT_EQ(kxr::unscrambleEndpoint(bad), L"") << bad;
    EXPECT_EQ(kxr::unscrambleEndpoint(L""), L"");
}

// CURLE_PEER_FAILED_VERIFICATION has no text of its own and stands for the results that fall to
// the default branch.
TEST(TelemetryEndpoint, ProbeMessagesByResult) {
    const struct {
        CURLcode result;
        const wchar_t* message;
    } cases[] = {
        {CURLE_UNSUPPORTED_PROTOCOL, L"Curl unsupported protocol"},
        {CURLE_FAILED_INIT, L"Failed CURL initialization"},
        {CURLE_URL_MALFORMAT, L"Malformed Telemetry URL"},
        {CURLE_NOT_BUILT_IN, L"Necessary CURL feature not present"},
        {CURLE_COULDNT_RESOLVE_PROXY, L"DNS error. Failed to resolve proxy"},
        {CURLE_COULDNT_RESOLVE_HOST, L"DNS error. Failed to resolve host"},
        {CURLE_COULDNT_CONNECT, L"Connection to server blocked or no internet connection."},
        {CURLE_PEER_FAILED_VERIFICATION, L"General CURL failure"},
    };
    for (const auto& c : cases) EXPECT_EQ(kxr::probeFailureMessage(c.result), c.message) << int(c.result);
}

TEST_F(TelemetryTransport, ProbeOfTheLocalServerSendsHeadWithTheUserAgent) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    trust(server);
    kxr::TelemetryStatus status;
    EXPECT_TRUE(kxr::probeTelemetryHost(server.url("/probe"), status));
    EXPECT_EQ(status.message, L"");
    const auto requests = server.requests();
    // One request shows that a probe answered at the first attempt is not repeated.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].userAgent.size(), 139u);
    EXPECT_EQ(requests[0].userAgent.rfind("Mozilla / 5.0 (Macintosh;", 0), 0u);
}

TEST_F(TelemetryTransport, ProbeFailuresLeaveTheirMessage) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    const std::wstring closed = L"https://127.0.0.1:" + std::to_wstring(kxr::test::closedLoopbackPort()) + L"/";
    const std::wstring plain = L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/";
    // Port 99999999 is above 65535, so libcurl rejects the address as malformed without
    // connecting. The plain address is refused for its scheme, and the redirect gives the same
    // result only after a first HTTPS answer.
    const struct {
        std::wstring address;
        bool trusted;
        const wchar_t* message;
    } cases[] = {
        {closed, true, L"Connection to server blocked or no internet connection."},
        {L"https://127.0.0.1:99999999/", true, L"Malformed Telemetry URL"},
        {plain, true, L"Curl unsupported protocol"},               // HTTPS only
        {server.url("/to-http"), true, L"Curl unsupported protocol"},  // no redirect to plain HTTP
        {server.url("/probe"), false, L"General CURL failure"},    // an authority the system does not trust
    };
    for (const auto& c : cases) {
        // The authority is set again for each case, because the probe builds its handle from the
        // settings at that moment.
        kxr::telemetry().settings.caFile = c.trusted ? server.caFile() : L"";
        kxr::TelemetryStatus status;
        // A text already present shows that a failed probe replaces the message rather than
        // leaving or extending it.
        status.message = L"earlier";
        EXPECT_FALSE(kxr::probeTelemetryHost(c.address, status));
        EXPECT_EQ(status.message, c.message);
    }
}

TEST_F(TelemetryTransport, CertificateOfAnotherHostIsRefused) {
    TelemetryServer server(TelemetryServer::Certificate::ForOtherHost);
    ASSERT_TRUE(server.running());
    // With the authority trusted, the host name is the only thing left to refuse, so this
    // exercises CURLOPT_SSL_VERIFYHOST and not the check of the chain.
    trust(server);
    kxr::TelemetryStatus status;
    EXPECT_FALSE(kxr::probeTelemetryHost(server.url("/probe"), status));
    EXPECT_EQ(status.message, L"General CURL failure");
    kxr::CurlHandle handle = kxr::makeUploadHandle(server.url("/upload"));
    EXPECT_FALSE(kxr::postTelemetry(identity, L"2;x;t$", handle.get()));
    EXPECT_TRUE(server.requests().empty());  // refused before anything was sent
}

TEST_F(TelemetryTransport, EmptyAddressIsNeitherProbedNorConnected) {
    // The counter runs for the whole process and includes the connections of earlier tests, so
    // only the difference means anything.
    const uint64_t before = kxr::telemetryConnectionsOpened();
    kxr::TelemetryStatus status;
    EXPECT_FALSE(kxr::probeTelemetryHost(L"", status));
    EXPECT_EQ(status.message, L"");
    EXPECT_EQ(kxr::makeUploadHandle(L""), nullptr);
    EXPECT_FALSE(kxr::postTelemetry(identity, L"x", nullptr));
    // With no handle the post fails at once, and the memory log, empty here, is put back as it
    // was.
    EXPECT_FALSE(kxr::uploadMemoryLog(identity, nullptr));
    EXPECT_EQ(kxr::telemetryConnectionsOpened(), before);
}

TEST_F(TelemetryTransport, LogFileUploadsWithoutItsLastSeparatorAndIsDeleted) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    trust(server);
    // Two records, so the test can tell the separator between them, which must stay, from the
    // closing one, which must go.
    const std::wstring records = L"1;S;SER-1;2026-12-14 10:00:00;;;025.007;;;;$2;S;2026-12-14 10:05:00$";
    ASSERT_TRUE(kxr::appendTelemetryText(kxr::telemetryLogPath(identity), records));
    kxr::CurlHandle handle = kxr::makeUploadHandle(server.url("/upload"));
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(kxr::uploadLogFile(identity, handle.get()));
    EXPECT_FALSE(logExists());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "data=1;S;SER-1;2026-12-14 10:00:00;;;025.007;;;;$2;S;2026-12-14 10:05:00&serial=SER-1");
}

TEST_F(TelemetryTransport, FailedPostKeepsTheLog) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    trust(server);
    ASSERT_TRUE(kxr::appendTelemetryText(kxr::telemetryLogPath(identity), L"2;S;t$"));
    kxr::CurlHandle handle = kxr::makeUploadHandle(server.url("/fail"));
    EXPECT_FALSE(kxr::uploadLogFile(identity, handle.get()));
    EXPECT_EQ(logBytes(), "2;S;t$");
    // A failed attempt is repeated once and no more, and both posts reach the server.
    EXPECT_EQ(server.requests().size(), 2u);  // the post and its one retry
}

// The stop of one run (kxrFree) ends its transfers; the library's next start
// (kxrDllInit) sends again, with nothing of that run: neither its memory log nor
// the settings its user settings gave.
TEST_F(TelemetryTransport, AStopLastsUntilTheLibrarysNextStart) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    trust(server);
    // These values belong to the run being stopped; the checks after the reset show that none of
    // them carries over.
    kxr::telemetry().settings.scrambledEndpoint = kxr::scrambleEndpoint(server.url("/upload"));
    kxr::telemetry().memoryLog = L"2;S;earlier$";
    kxr::stopTelemetry();
    ASSERT_TRUE(kxr::appendTelemetryText(kxr::telemetryLogPath(identity), L"2;S;t$"));
    // A handle can still be made after a stop. It is the transfer that ends, through
    // endWhenStopping, and the stopping check then skips the retry.
    kxr::CurlHandle stopped = kxr::makeUploadHandle(server.url("/upload"));
    EXPECT_FALSE(kxr::uploadLogFile(identity, stopped.get()));
    EXPECT_TRUE(server.requests().empty());

    kxr::resetTelemetryState();
    EXPECT_EQ(kxr::telemetry().memoryLog, L"");
    EXPECT_EQ(kxr::telemetry().settings.scrambledEndpoint, L"");
    EXPECT_EQ(kxr::telemetry().settings.caFile, L"");
    // The reset has cleared caFile, so the server must be trusted again before the next handle is
    // made.
    trust(server);
    kxr::CurlHandle handle = kxr::makeUploadHandle(server.url("/upload"));
    EXPECT_TRUE(kxr::uploadLogFile(identity, handle.get()));
    EXPECT_FALSE(logExists());
    // The record written before the reset survives in the file and is sent now, so the single
    // request is that of the second run.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TelemetryTransport, EmptyLogIsNotPosted) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    trust(server);
    plat::test::writeBytes(folder.file("BrScaLog.txt"), "");
    kxr::CurlHandle handle = kxr::makeUploadHandle(server.url("/upload"));
    EXPECT_FALSE(kxr::uploadLogFile(identity, handle.get()));
    // The empty file is neither posted nor deleted: uploadLogFile returns before it reaches either
    // step.
    EXPECT_TRUE(logExists());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TelemetryTransport, LogLockedByAnotherProcessIsLeftForTheNextPeriod) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    trust(server);
    ASSERT_TRUE(kxr::appendTelemetryText(kxr::telemetryLogPath(identity), L"2;S;t$"));
    int toParent[2], toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    // fcntl locks belong to a process and do not conflict within it, so a second process has to
    // hold the lock. One pipe reports that the lock is taken, the other tells the child to end.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // the other uploader: holds the first byte until told to end
        const int fd = open(folder.file("BrScaLog.txt").c_str(), O_RDWR);
        // The braces zero l_start, so with SEEK_SET and a length of 1 the lock covers just the
        // first byte, the one uploadLogFile needs.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        const char locked = (fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0) ? 'L' : 'F';
        (void)!write(toParent[1], &locked, 1);
        char end;
        (void)!read(toChild[0], &end, 1);
        // _exit skips destructors and exit handlers, so the child does not remove the parent's
        // temporary folder or run its libcurl cleanup.
        _exit(0);
    }
    char locked = 0;
    // Blocks until the child has tried the lock; without this wait the upload could run before the
    // file is locked.
    ASSERT_EQ(read(toParent[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'L');
    kxr::CurlHandle handle = kxr::makeUploadHandle(server.url("/upload"));
    EXPECT_FALSE(kxr::uploadLogFile(identity, handle.get()));
    EXPECT_EQ(logBytes(), "2;S;t$");
    EXPECT_TRUE(server.requests().empty());
    (void)!write(toChild[1], "x", 1);
    // The child's lock is gone once it has exited, so the wait must precede the second upload,
    // which could otherwise still find the file locked.
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(kxr::uploadLogFile(identity, handle.get()));  // free again
}

TEST_F(TelemetryTransport, MemoryLogUploadsWholeAndAFailedPostKeepsItsRecords) {
    TelemetryServer server;
    ASSERT_TRUE(server.running());
    trust(server);
    kxr::telemetry().logToFile = false;
    kxr::CurlHandle ok = kxr::makeUploadHandle(server.url("/upload"));
    EXPECT_TRUE(kxr::uploadMemoryLog(identity, ok.get()));  // empty
    kxr::telemetry().memoryLog = L"2;S;t$";
    kxr::CurlHandle failing = kxr::makeUploadHandle(server.url("/fail"));
    EXPECT_FALSE(kxr::uploadMemoryLog(identity, failing.get()));
    EXPECT_EQ(kxr::telemetry().memoryLog, L"2;S;t$");
    // Appended after the failed batch was put back, so the final body shows the older record in
    // front.
    kxr::telemetry().memoryLog += L"3;S;u;0;0$";
    EXPECT_TRUE(kxr::uploadMemoryLog(identity, ok.get()));
    EXPECT_EQ(kxr::telemetry().memoryLog, L"");
    const auto requests = server.requests();
    // One post of the empty log, two attempts at the failing address and one post of both records
    // make four.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].body, "data=&serial=SER-1");
    // The closing "$" stays here, unlike in the log-file upload, which cuts it off.
    EXPECT_EQ(requests[3].body, "data=2;S;t$3;S;u;0;0$&serial=SER-1");
}

}  // namespace
