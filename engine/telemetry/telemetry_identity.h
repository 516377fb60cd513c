// The identity of one telemetry session, the status of the telemetry start, the
// session-id generator and the text conversions of telemetry records (built as
// wide text, stored and sent as UTF-8).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kxr {

// Every field is text, numbers included. The engine fills one identity per
// session; each telemetry thread works on its own copy.
struct TelemetryIdentity {
    std::wstring sessionId;      // 30 characters of makeSessionId
    std::wstring serial;         // the installation's serial, never interpreted
    std::wstring lastActivity;   // local time of the latest run or use record
    std::wstring logFolder;      // the telemetry folder, ending in "/" once normalised
    std::wstring appShortName;   // "BrSca"
    std::wstring platformId;     // the host platform id, decimal
    std::wstring installKind;    // two-character installation code, never interpreted
    std::wstring engineVersion;  // "%03d.%03d" of the engine version
    std::wstring platformVersion[4];
};

// How the start of telemetry went.
struct TelemetryStatus {
    bool started = false;
    int64_t secondsSinceUpload = 0;
    bool logWritable = false;
    bool folderReady = false;
    bool endpointReachable = false;
    bool probeHostReachable = false;
    std::wstring message;  // text of the last failed probe
    bool probing = false;  // the probes run in the background (telemetryProbesFinished)
};

constexpr int kSessionIdLength = 30;
// A new session id: 30 characters from 0-9, A-Z and a-z, drawn from the system's
// random source (getrandom), so sessions started in the same second differ.
// Empty only when the system has no random source.
std::wstring makeSessionId();

std::wstring utf8ToWide(std::string_view bytes);
std::string wideToUtf8(std::wstring_view text);

// "025.007" for version 25.7.
std::wstring engineVersionText(int major, int minor);

// The log file (logFolder + appShortName + "Log.txt") and the info file
// (logFolder + appShortName + "LogInfo.txt") of an identity.
std::wstring telemetryLogPath(const TelemetryIdentity& identity);
std::wstring telemetryInfoPath(const TelemetryIdentity& identity);

// The local time as "%Y-%m-%d %H:%M:%S".
std::wstring telemetryTimeText();

}  // namespace kxr
