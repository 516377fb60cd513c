// Telemetry identity and log: session ids, session values, version text, UTF-8
// conversions, the sliced sleep, the records, memory mode, folders and the info file.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <string>
#include <thread>

#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/telemetry/telemetry_log.h"
#include "platform/files.h"
#include "platform/testing/test_support.h"

namespace {

// Takes telemetryMutex because a sleep on another thread may be reading the flag at the same
// moment, as when the stopper thread of the sleep test clears it.
void setRunning(bool running) {
    kxr::TelemetryState& t = kxr::telemetry();
    plat::MutexLock lock(t.telemetryMutex);
    t.running = running;
}

TEST(TelemetryIdentity, SessionIdsAreThirtyCharactersOfTheAlphabetAndDiffer) {
    const std::wstring alphabet = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const std::wstring first = kxr::makeSessionId(), second = kxr::makeSessionId();
    for (const auto& id : {first, second}) {
        ASSERT_EQ(id.size(), 30u);
        for (wchar_t c : id) EXPECT_NE(alphabet.find(c), std::wstring::npos) << int(c);
    }
    EXPECT_NE(first, second);  // drawn in the same second, yet different
}

TEST(TelemetryIdentity, SessionValuesVersionTextAndUtf8) {
    // The session values live in the process-wide state, so the init runs first to clear whatever
    // an earlier test left there.
    kxrDllInit();
    EXPECT_EQ(kxr::telemetry().sessionValues.platformId, L"");
    // The first argument becomes platformId and the other four become platformVersion[0] to [3],
    // as decimal text. The -1 and the 0 must come through as values and not as empty fields.
    kxrSetTelemetrySession(-1, 0, 7, 12, 3);
    const kxr::TelemetryIdentity& v = kxr::telemetry().sessionValues;
    EXPECT_EQ(v.platformId, L"-1");
    EXPECT_EQ(v.platformVersion[0], L"0");
    EXPECT_EQ(v.platformVersion[1], L"7");
    EXPECT_EQ(v.platformVersion[2], L"12");
    EXPECT_EQ(v.platformVersion[3], L"3");
    kxrDllInit();
    EXPECT_EQ(kxr::telemetry().sessionValues.platformVersion[1], L"");

    EXPECT_EQ(kxr::engineVersionText(25, 7), L"025.007");
    EXPECT_EQ(kxr::engineVersionText(3, 14), L"003.014");

    EXPECT_EQ(kxr::wideToUtf8(L"Brisca 25").size(), 9u);
    // Six characters give seven bytes, because the a-umlaut takes two bytes in UTF-8.
    EXPECT_EQ(kxr::wideToUtf8(L"Br\u00e4sca").size(), 7u);
    // The round trip covers characters of two, three and four UTF-8 bytes; the last one needs a
    // surrogate pair where wchar_t has 16 bits.
    EXPECT_EQ(kxr::utf8ToWide(kxr::wideToUtf8(L"\u00e4\u20ac\U0001F600;$")), L"\u00e4\u20ac\U0001F600;$");
    EXPECT_EQ(kxr::utf8ToWide("ASCII"), L"ASCII");
}

TEST(TelemetrySleep, WaitsInSlicesWhileRunningAndEndsWhenStopped) {
    kxr::resetTelemetryState();
    // 300000 ms would be 3000 slices, or five minutes, so ending in time shows that the flag is
    // looked at before any long wait.
    kxr::test::finishesWithin(2, [] { kxr::telemetrySleep(300000); });  // not running: at once
    setRunning(true);
    kxr::test::finishesWithin(2, [] { kxr::telemetrySleep(99); });  // less than a slice
    const uint64_t start = plat::tickCountMs();
    kxr::telemetrySleep(250);
    // 250 / 100 is 2 in whole numbers, so the bound is 200 ms and not 250. There is no upper
    // bound, since a busy machine can stretch a sleep.
    EXPECT_GE(plat::tickCountMs() - start, 200u);  // two slices
    // Clears the flag while the long sleep below is under way, so that sleep can end in time only
    // by looking at the flag again between slices.
    std::thread stopper([] {
        plat::sleepMs(150);
        setRunning(false);
    });
    kxr::test::finishesWithin(5, [] { kxr::telemetrySleep(300000); });
    stopper.join();
}

TEST(TelemetryRecords, FieldsAndSeparators) {
    kxr::TelemetryIdentity id;
    id.sessionId = L"S";
    id.serial = L"SER";
    id.installKind = L"K1";
    id.engineVersion = L"025.007";
    // An unset value keeps its place as an empty field: the record has eleven fields here just as
    // in the filled one below, so a reader can go by position.
    EXPECT_EQ(kxr::sessionRecord(id, L"2026-12-14 10:00:00"), L"1;S;SER;2026-12-14 10:00:00;;K1;025.007;;;;$");
    id.platformId = L"8";
    for (int i = 0; i < 4; ++i) id.platformVersion[i] = std::to_wstring(i + 1);
    EXPECT_EQ(kxr::sessionRecord(id, L"T"), L"1;S;SER;T;8;K1;025.007;1;2;3;4$");
    EXPECT_EQ(kxr::runRecord(L"S", L"T"), L"2;S;T$");
    // The time comes before the two counts in the record, although it is the last parameter; a
    // negative count keeps its sign.
    EXPECT_EQ(kxr::useRecord(L"S", 0, -4, L"T"), L"3;S;T;0;-4$");
}

TEST(TelemetryRecords, AppendsFormOneLineInTheFileOrGoToMemory) {
    kxr::resetTelemetryState();
    plat::test::TempDir dir;
    kxr::TelemetryIdentity id;
    // The folder must end with a separator, because the file name is joined straight onto it, as
    // the two expected paths below show.
    id.logFolder = dir.widePath() + L"/";
    id.appShortName = L"BrSca";
    id.sessionId = L"S";
    kxr::TelemetryState& t = kxr::telemetry();
    t.logToFile = true;
    const std::wstring log = kxr::telemetryLogPath(id);
    EXPECT_EQ(log, dir.widePath() + L"/BrScaLog.txt");
    EXPECT_EQ(kxr::telemetryInfoPath(id), dir.widePath() + L"/BrScaLogInfo.txt");
    ASSERT_TRUE(kxr::writeSessionRecord(id));
    ASSERT_TRUE(kxr::writeRunRecord(log, L"S", L"T\u00e4"));
    ASSERT_TRUE(kxr::writeUseRecord(log, L"S", 0, 0, L"T"));
    const std::string bytes = plat::test::readBytes(dir.file("BrScaLog.txt"));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '$'), 3);
    EXPECT_EQ(bytes.find('\n'), std::string::npos);
    // The match spans the end of the session record and both later records, which proves that they
    // follow one another with nothing but "$" between them.
    EXPECT_NE(bytes.find("$2;S;T\xc3\xa4$3;S;T;0;0$"), std::string::npos);
    // rfind with position 0 tests for a prefix. The identity has no serial, hence the empty third
    // field.
    EXPECT_EQ(bytes.rfind("1;S;;", 0), 0u);

    // Memory mode: records collect in memory and no file is written.
    t.logToFile = false;
    t.memoryLog.clear();
    const std::wstring other = dir.widePath() + L"/OtherLog.txt";
    EXPECT_TRUE(kxr::writeRunRecord(other, L"S", L"T"));
    EXPECT_TRUE(kxr::writeUseRecord(other, L"S", 0, 0, L"T"));
    EXPECT_EQ(t.memoryLog, L"2;S;T$3;S;T;0;0$");
    EXPECT_FALSE(plat::fileExists(other.c_str()));
    // The state is shared by the tests of this process, so file mode is put back for those that
    // run later.
    t.logToFile = true;
}

// With no endpoint nothing empties the log: past its limit the oldest whole
// records go, and the newest are all kept, in order.
TEST(TelemetryRecords, TheLogKeepsWithinItsLimitDroppingTheOldestRecords) {
    kxr::resetTelemetryState();
    plat::test::TempDir dir;
    kxr::TelemetryState& t = kxr::telemetry();
    t.settings = kxr::TelemetrySettings{};
    // The 300 records below take 7 bytes for T0 to T9, 8 for T10 to T99 and 9 from T100 on,
    // together 70 + 720 + 1800 = 2590 bytes, so a limit of 1000 forces records to be dropped.
    t.settings.logLimitBytes = 1000;
    t.logToFile = true;
    const std::wstring log = dir.widePath() + L"/BrScaLog.txt";
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(kxr::writeRunRecord(log, L"S", L"T" + std::to_wstring(i)));
    const std::string bytes = plat::test::readBytes(dir.file("BrScaLog.txt"));
    EXPECT_LE(bytes.size(), 1000u);
    // A trim goes down to about three quarters of the limit, here 750 bytes; the looser 500 still
    // catches one that throws away too much.
    EXPECT_GE(bytes.size(), 500u);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '$');
    // Whole records, numbered without a gap up to the last one written.
    int expected = -1;
    size_t start = 0;
    for (size_t end; (end = bytes.find('$', start)) != std::string::npos; start = end + 1) {
        const std::string record = bytes.substr(start, end - start);
        ASSERT_EQ(record.rfind("2;S;T", 0), 0u) << record;
        // Skips the five characters "2;S;T" to reach the record's number.
        const int number = std::stoi(record.substr(5));
        // The first record left in the file may have any number, as it depends on where the last
        // trim cut; from there on each must follow its predecessor.
        if (expected >= 0) {
            EXPECT_EQ(number, expected) << record;
        }
        expected = number + 1;
    }
    // The last record written is T299, so the next number expected is 300.
    EXPECT_EQ(expected, 300);
    // No replacement file may stay behind next to the log once the trimming is done.
    EXPECT_FALSE(plat::fileExists((log + L".new").c_str()));
    t.settings = kxr::TelemetrySettings{};
}

TEST(TelemetryLogFolder, FoldersAreMadeOutermostFirst) {
    plat::test::TempDir dir;
    const std::wstring root = dir.widePath();
    EXPECT_TRUE(kxr::makeFolderPath(root + L"/a/b/c"));
    EXPECT_TRUE(plat::directoryExists((root + L"/a/b/c").c_str()));
    EXPECT_TRUE(kxr::makeFolderPath(root + L"/a/b"));  // already there
    plat::test::writeBytes(dir.file("file"), "x");
    // A plain file stands where a folder is needed, so the path cannot be completed.
    EXPECT_FALSE(kxr::makeFolderPath(root + L"/file/sub"));
    EXPECT_FALSE(kxr::makeFolderPath(L"no-separator-here"));
    EXPECT_FALSE(plat::directoryExists(L"no-separator-here"));

    kxr::TelemetryIdentity id;
    id.appShortName = L"BrSca";
    EXPECT_FALSE(kxr::telemetryLogWritable(id));  // no folder: never the root
    id.logFolder = root + L"/missing/";
    // The writability test creates the log file but not a missing folder; that has to exist
    // beforehand.
    EXPECT_FALSE(kxr::telemetryLogWritable(id));
    id.logFolder = root + L"/a/";
    EXPECT_TRUE(kxr::telemetryLogWritable(id));
    // Opening for appending created the log, and the test leaves it there with no content.
    EXPECT_EQ(plat::fileSize((root + L"/a/BrScaLog.txt").c_str()), 0);
}

TEST(TelemetryLogFolder, SecondsSinceTheStoredUploadTime) {
    plat::test::TempDir dir;
    kxr::TelemetryIdentity id;
    id.logFolder = dir.widePath() + L"/";
    id.appShortName = L"BrSca";
    EXPECT_EQ(kxr::secondsSinceLastUpload(id), 0);  // no file
    plat::test::writeBytes(dir.file("BrScaLogInfo.txt"), "");
    EXPECT_EQ(kxr::secondsSinceLastUpload(id), 0);
    plat::test::writeBytes(dir.file("BrScaLogInfo.txt"), "abc");  // shorter than a time
    EXPECT_EQ(kxr::secondsSinceLastUpload(id), 0);
    ASSERT_TRUE(kxr::writeUploadTime(id, int64_t(std::time(nullptr)) - 100));
    // The time is stored as the eight bytes of an int64_t, which is why the three bytes "abc"
    // above count as no time.
    EXPECT_EQ(plat::fileSize(kxr::telemetryInfoPath(id).c_str()), 8);
    const int64_t seconds = kxr::secondsSinceLastUpload(id);
    EXPECT_GE(seconds, 100);
    // The slack of 100 seconds allows for a slow run between writing and reading.
    EXPECT_LT(seconds, 200);
}

// Times that a damaged or crafted file holds, whose distance from now does not fit
// in 64 bits, read as no upload time.
TEST(TelemetryLogFolder, StoredTimesFarOffReadAsNone) {
    plat::test::TempDir dir;
    kxr::TelemetryIdentity id;
    id.logFolder = dir.widePath() + L"/";
    id.appShortName = L"BrSca";
    // Now minus the first value passes the 64-bit maximum as soon as now exceeds
    // 9223372036854775807 - 9223372035373456541 = 1481319266 seconds. For the minimum any clock
    // from 0 on is enough, and for the minimum plus one any clock from 1 on.
    for (const int64_t stored : {int64_t(-9223372035373456541), std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::min() + 1}) {
        SCOPED_TRACE(stored);
        ASSERT_TRUE(kxr::writeUploadTime(id, stored));
        EXPECT_EQ(kxr::secondsSinceLastUpload(id), 0);
    }
    // A time in the future is still a difference that fits.
    ASSERT_TRUE(kxr::writeUploadTime(id, std::numeric_limits<int64_t>::max()));
    // Now minus the largest value is far below zero but still fits, so it is returned as a
    // negative number and not as 0.
    EXPECT_LT(kxr::secondsSinceLastUpload(id), 0);
}

}  // namespace
