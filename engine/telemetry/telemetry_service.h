// The telemetry service: the start that probes, prepares the log folder, chooses
// file or memory mode, writes the session record and starts the run-record,
// use-record and upload threads; and the stop that ends them.
//
// Threads count themselves in (startedCount, only when they did start) and out;
// stopTelemetry (from kxrFree) waits for exactly those, joins them and closes both
// mutexes, so no telemetry thread outlives kxrFree. Neither start nor stop waits on the
// network: the upload thread probes first, and the stop sets stopping, which every
// transfer's progress callback reads. The network is a setting (TelemetrySettings, from
// the user settings): with none set nothing connects. Tests talk only to 127.0.0.1
// (telemetry_server_testutil).
#pragma once

#include "engine/telemetry/telemetry_identity.h"

namespace kxr {

struct UpfTable;

// Reads "TelemetryEndpoint" (scrambled), "TelemetryProbeHost" and "TelemetryCaFile"
// from the settings table into telemetry().settings; a key that is absent leaves
// its setting as it is (empty unless a test set it).
void loadTelemetrySettings(const UpfTable& settings);

// Starts telemetry with the three periods in seconds (each second lasting
// settings.periodUnitMs), without waiting on the network. File mode when the log
// file can be written; memory mode when it cannot but an endpoint is set; else
// nothing starts. The probe host and the endpoint are probed by the upload
// thread (status.probing), which then uploads when the endpoint answered, and
// otherwise ends (and in memory mode ends telemetry with it). The threads count
// themselves out through the shared state; the stop waits for that count and
// then joins them.
TelemetryStatus startTelemetry(TelemetryIdentity identity, int runPeriod, int usePeriod, int uploadPeriod);

// True once the background probes have ended; their findings (endpointReachable,
// probeHostReachable, message) then go to *probed when given.
bool telemetryProbesFinished(TelemetryStatus* probed);

// Ends any transfer in progress (its records stay for a later upload), clears
// the running flag, waits for exactly the threads that started (each notices
// within about 100 ms, or a second in a transfer) and closes the mutexes. A
// second call does nothing.
void stopTelemetry();

// The next `count` thread starts fail as when the system refuses a thread (tests).
void refuseTelemetryThreadStarts(int count);

// The thread bodies.
void runRecordThread(TelemetryIdentity identity, int period);
void useRecordThread(TelemetryIdentity identity, int period);
void uploadThread(TelemetryIdentity identity, std::wstring endpoint, int period);

}  // namespace kxr
