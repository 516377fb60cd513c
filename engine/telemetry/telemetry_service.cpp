#include "engine/telemetry/telemetry_service.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <system_error>
#include <thread>

#include "engine/base/upf_table.h"
#include "engine/telemetry/telemetry_log.h"
#include "engine/telemetry/telemetry_transport.h"

namespace kxr {

namespace {

void readSetting(const UpfTable& table, const wchar_t* key, std::wstring& value) {
    wchar_t text[1025];
    if (UpfTable::getString(text, table, key, 1024) == 1) value = text;
}

void countExit() {
    TelemetryState& t = telemetry();
    plat::MutexLock lock(t.telemetryMutex);
    ++t.exitCount;
}

int64_t periodMs(int period) { return int64_t(period) * telemetry().settings.periodUnitMs; }

// The frame the three threads share: wait a period, then under logMutex do the
// work once per period while telemetry runs; count out at the end.
void runPeriodically(int period, const std::function<void()>& work) {
    TelemetryState& t = telemetry();
    telemetrySleep(periodMs(period));
    for (;;) {
        {
            plat::MutexLock lock(t.logMutex);
            if (!lock.acquired() || !telemetryRunning()) break;
            work();
        }
        telemetrySleep(periodMs(period));
    }
    countExit();
}

std::atomic<int> refusedStarts{0};

// Starts a telemetry thread; counts it as started only when it did start.
bool startDetached(std::function<void()> body) {
    TelemetryState& t = telemetry();
    {
        plat::MutexLock lock(t.telemetryMutex);
        ++t.startedCount;
    }
    try {
        if (refusedStarts.load() > 0 && refusedStarts.fetch_sub(1) > 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        t.threads.emplace_back(std::move(body));
        return true;
    } catch (const std::system_error&) {
        plat::MutexLock lock(t.telemetryMutex);
        --t.startedCount;
        return false;
    }
}

std::wstring normalisedFolder(std::wstring folder) {
    if (!folder.empty() && (folder.back() == L'/' || folder.back() == L'\\')) folder.pop_back();
    return folder;
}

}  // namespace

void refuseTelemetryThreadStarts(int count) { refusedStarts.store(count); }

void loadTelemetrySettings(const UpfTable& table) {
    TelemetrySettings& s = telemetry().settings;
    readSetting(table, L"TelemetryEndpoint", s.scrambledEndpoint);
    readSetting(table, L"TelemetryProbeHost", s.probeHostAddress);
    readSetting(table, L"TelemetryCaFile", s.caFile);
}

void runRecordThread(TelemetryIdentity identity, int period) {
    runPeriodically(period, [&] {
        identity.lastActivity = telemetryTimeText();
        const std::wstring path = telemetryLogPath(identity);
        if (!writeRunRecord(path, identity.sessionId, identity.lastActivity))
            writeRunRecord(path, identity.sessionId, identity.lastActivity);
    });
}

void useRecordThread(TelemetryIdentity identity, int period) {
    TelemetryState& t = telemetry();
    runPeriodically(period, [&] {
        const int32_t count1 = t.usageCount1, count2 = t.usageCount2;
        identity.lastActivity = telemetryTimeText();
        const std::wstring path = telemetryLogPath(identity);
        if (!writeUseRecord(path, identity.sessionId, count1, count2, identity.lastActivity))
            writeUseRecord(path, identity.sessionId, count1, count2, identity.lastActivity);
        t.usageCount1 = 0;
        t.usageCount2 = 0;
    });
}

void uploadThread(TelemetryIdentity identity, std::wstring endpoint, int period) {
    TelemetryState& t = telemetry();
    // The probes run here, beside the engine: its start never waits on the network.
    TelemetryStatus probed;
    probed.probeHostReachable = probeTelemetryHost(t.settings.probeHostAddress, probed);
    probed.endpointReachable = probeTelemetryHost(endpoint, probed);
    {
        plat::MutexLock lock(t.telemetryMutex);
        t.probed = probed;
        t.probesFinished = true;
    }
    CurlHandle handle = probed.endpointReachable ? makeUploadHandle(endpoint) : nullptr;
    if (!handle) {
        if (!t.logToFile) {
            // Records in memory that nobody will take: telemetry ends here.
            plat::MutexLock lock(t.logMutex);
            plat::MutexLock running(t.telemetryMutex);
            t.running = false;
            t.memoryLog.clear();
        }
        countExit();
        return;
    }
    runPeriodically(period, [&] {
        if (t.logToFile) {
            if (uploadLogFile(identity, handle.get()) || (!t.stopping && uploadLogFile(identity, handle.get())))
                writeUploadTime(identity, int64_t(std::time(nullptr)));
        } else if (!uploadMemoryLog(identity, handle.get()) && !t.stopping) {
            uploadMemoryLog(identity, handle.get());
        }
    });
}

bool telemetryProbesFinished(TelemetryStatus* probed) {
    TelemetryState& t = telemetry();
    plat::MutexLock lock(t.telemetryMutex);
    if (!lock.acquired() || !t.probesFinished) return false;
    if (probed) *probed = t.probed;
    return true;
}

TelemetryStatus startTelemetry(TelemetryIdentity identity, int runPeriod, int usePeriod, int uploadPeriod) {
    TelemetryState& t = telemetry();
    TelemetryStatus status;
    // Without the library start (kxrDllInit) there are no mutexes to stop by.
    if (!t.telemetryMutex.isCreated() || !t.logMutex.isCreated()) return status;
    const std::wstring endpoint = unscrambleEndpoint(t.settings.scrambledEndpoint);
    status.secondsSinceUpload = secondsSinceLastUpload(identity);
    // Without an install folder there is no log folder: never write at the root.
    const std::wstring folder = normalisedFolder(identity.logFolder);
    if (!folder.empty()) {
        status.folderReady = makeFolderPath(folder);
        identity.logFolder = folder + L"/";
    } else {
        identity.logFolder.clear();
    }
    status.logWritable = telemetryLogWritable(identity);
    // Memory mode needs an endpoint to send to; whether it answers the upload
    // thread finds out, and ends telemetry when it does not.
    if (!status.logWritable && endpoint.empty()) return status;

    {
        plat::MutexLock lock(t.telemetryMutex);
        t.running = true;
        t.exitCount = 0;
        t.startedCount = 0;
        t.probesFinished = false;
        t.probed = TelemetryStatus{};
    }
    t.stopping = false;
    t.logToFile = status.logWritable;
    if (!t.logToFile) t.memoryLog.clear();
    writeSessionRecord(identity);
    startDetached([identity, runPeriod] { runRecordThread(identity, runPeriod); });
    startDetached([identity, usePeriod] { useRecordThread(identity, usePeriod); });
    if (!endpoint.empty() || !t.settings.probeHostAddress.empty())
        status.probing =
            startDetached([identity, endpoint, uploadPeriod] { uploadThread(identity, endpoint, uploadPeriod); });
    plat::MutexLock lock(t.telemetryMutex);
    status.started = t.startedCount > 0;
    if (!status.started) t.running = false;
    return status;
}

void stopTelemetry() {
    TelemetryState& t = telemetry();
    if (!t.telemetryMutex.isCreated()) return;  // never started, or stopped already
    bool wasRunning;
    t.stopping = true;  // a transfer in progress ends now
    {
        plat::MutexLock lock(t.telemetryMutex);
        wasRunning = lock.acquired() && t.running;
        t.running = false;
    }
    while (wasRunning) {
        {
            plat::MutexLock lock(t.telemetryMutex);
            if (!lock.acquired() || t.exitCount >= t.startedCount) break;
        }
        plat::sleepMs(10);
    }
    // Every started thread has counted out and only returns now: joining them
    // leaves no telemetry thread behind kxrFree.
    for (std::thread& thread : t.threads)
        if (thread.joinable()) thread.join();
    t.threads.clear();
    t.telemetryMutex.close();
    t.logMutex.close();
}

}  // namespace kxr
