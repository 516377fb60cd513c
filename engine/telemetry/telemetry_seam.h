// What the engine frame needs of telemetry until the telemetry subsystem arrives:
// the identity record kxrInit fills, the session id, the start and the end of the
// telemetry threads, and the notice. This build starts no telemetry threads.
#pragma once

#include <cstdint>
#include <string>

#include "platform/threads.h"

namespace kxr {

struct TelemetryIdentity {
    std::wstring sessionId;
    std::wstring logFolder;
    std::wstring applicationShortName;
    std::wstring sessionTexts[5];  // the values of kxrSetTelemetrySession
    std::wstring versionText;      // "%03d.%03d" of the engine version
    std::wstring installIdentity[2];
    std::wstring reserved[2];
};

// Engine-wide telemetry state. running and endedCount are read and written under
// mutexes[0].
struct TelemetryState {
    TelemetryIdentity identity;
    std::wstring sessionTexts[5];
    plat::Mutex mutexes[2];
    bool running = false;
    int32_t startedCount = 0;  // threads startTelemetry actually started
    int32_t endedCount = 0;    // of those, the ones that have ended
};

TelemetryState& telemetry();

// 30 random characters from 0-9, A-Z and a-z.
std::wstring makeSessionId();
// True when the telemetry log in the identity's log folder can be opened for appending.
bool telemetryLogWritable(const TelemetryIdentity& identity);
// Starts the telemetry threads with their three periods in seconds; returns the
// number of threads started (none in this build) and sets running when any did.
int startTelemetry(const TelemetryIdentity& identity, int firstPeriod, int secondPeriod, int thirdPeriod);
// True when the current user already saw the notice of this version.
bool telemetryNoticeCheck();
void showTelemetryNotice(bool force);

}  // namespace kxr
