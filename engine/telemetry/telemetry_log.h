// The telemetry's shared state and its log: the sliced sleep of the period waits,
// the session, run and use records, the append to the log file (or to the memory
// log), the writability test, the folder creation and the info file that holds
// the time of the last upload.
//
// Lock order: logMutex (a thread's work of one period) before telemetryMutex (running
// and the counts). The log file keeps within settings.logLimitBytes: an append that
// would pass it first drops the oldest whole records, replacing the file under the
// first-byte lock the uploads take (LockedLogFile).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/telemetry/telemetry_identity.h"
#include "platform/threads.h"

namespace kxr {

// Where telemetry talks to and how long it waits. Filled from the user settings
// when telemetry starts (see loadTelemetrySettings); tests set it directly. With no
// endpoint and no probe host telemetry makes no connection at all.
struct TelemetrySettings {
    std::wstring scrambledEndpoint;  // "TelemetryEndpoint": the upload address, scrambled
    std::wstring probeHostAddress;   // "TelemetryProbeHost": an HTTPS address probed at start
    std::wstring caFile;             // "TelemetryCaFile": certificate authorities to trust
                                     // besides the system's (empty: the system's only)
    long connectTimeoutMs = 5000;
    long totalTimeoutMs = 20000;
    // Length of one second of a telemetry period in milliseconds; tests shorten it.
    int periodUnitMs = 1000;
    // The log file's largest size. An append that would pass it first drops the
    // oldest whole records, down to three quarters of it: without an endpoint
    // (or with one that never answers) nothing else ever empties the log. A
    // session adds about 1.4 KB an hour, and an upload every hour empties it.
    int64_t logLimitBytes = 512 * 1024;
};

// One set per loaded engine library. running and exitCount are read and written
// under telemetryMutex only; the log and the counts under logMutex. Lock order:
// logMutex before telemetryMutex.
struct TelemetryState {
    plat::Mutex telemetryMutex;
    plat::Mutex logMutex;
    bool running = false;
    int32_t exitCount = 0;     // telemetry threads that have ended
    int32_t startedCount = 0;  // telemetry threads that were started
    bool logToFile = true;
    std::wstring memoryLog;
    int32_t usageCount1 = 0;
    int32_t usageCount2 = 0;
    // The values of kxrSetTelemetrySession: platformId and platformVersion[0..3].
    TelemetryIdentity sessionValues;
    TelemetrySettings settings;
    // The started threads, joined by the stop once they have counted out.
    std::vector<std::thread> threads;
    // Set by the stop: a transfer in progress ends at once (its records stay for
    // a later upload) and no further attempt is made.
    std::atomic<bool> stopping{false};
    // What the background probes found (under telemetryMutex), once they ended.
    bool probesFinished = false;
    TelemetryStatus probed;
};

// The state lives as long as the process (never destroyed, so a host that ends
// without kxrFree does not pull it from under a telemetry thread).
TelemetryState& telemetry();
// The start of the library (kxrDllInit): creates both mutexes, clears the running
// flag and the counts and empties the session values; what a run before left (its
// stop, probe results, memory log, usage counts and settings) goes too.
void resetTelemetryState();
bool telemetryRunning();

// Waits ms / 100 slices of 100 ms while telemetry runs; returns at once when it
// does not.
void telemetrySleep(int64_t ms);

// Appends the text as UTF-8 to the file, or to the memory log in memory mode.
bool appendTelemetryText(const std::wstring& path, const std::wstring& text);
// The three records; fields joined by ";" and ended by "$".
std::wstring sessionRecord(const TelemetryIdentity& identity, const std::wstring& time);
std::wstring runRecord(const std::wstring& sessionId, const std::wstring& time);
std::wstring useRecord(const std::wstring& sessionId, int32_t count1, int32_t count2, const std::wstring& time);
// Build a record with the current time (session) or the given time and append
// it, once more after a short wait when the first append fails.
bool writeSessionRecord(const TelemetryIdentity& identity);
bool writeRunRecord(const std::wstring& logPath, const std::wstring& sessionId, const std::wstring& time);
bool writeUseRecord(const std::wstring& logPath, const std::wstring& sessionId, int32_t count1, int32_t count2,
                    const std::wstring& time);

// Whether the identity's log file opens for appending (creating it when absent).
// False without a log folder: telemetry never writes at the file-system root.
bool telemetryLogWritable(const TelemetryIdentity& identity);
// Creates the missing folders of a path ("/" separates), outermost first; true
// when the path is a folder at the end.
bool makeFolderPath(const std::wstring& path);
// Seconds since the upload time stored in the identity's info file; 0 when the
// file is missing or shorter than a time.
int64_t secondsSinceLastUpload(const TelemetryIdentity& identity);
// Replaces the info file with the given time (seconds since 1970 UTC).
bool writeUploadTime(const TelemetryIdentity& identity, int64_t secondsSince1970);

// A pause of less than half a second before a second attempt.
void pauseBeforeRetry();

// The log file held open with a lock on its first byte, so that one uploader or
// trimmer at a time works on it (another engine may share the log folder);
// unlocked and closed on every path.
class LockedLogFile {
public:
    explicit LockedLogFile(const std::wstring& path);
    ~LockedLogFile();
    LockedLogFile(const LockedLogFile&) = delete;
    LockedLogFile& operator=(const LockedLogFile&) = delete;

    bool locked() const { return locked_; }
    // The whole file as it is now; false when it cannot be read.
    bool readAll(std::string& bytes) const;
    bool remove() const;

private:
    bool lockFirstByte();

    std::string path_;
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace kxr
