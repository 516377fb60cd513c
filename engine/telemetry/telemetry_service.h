// The telemetry service: the start that probes, prepares the log folder, chooses
// file or memory mode, writes the session record and starts the run-record,
// use-record and upload threads; and the stop that ends them.
#pragma once

#include "engine/telemetry/telemetry_identity.h"

namespace kxr {

struct UpfTable;

// Reads "TelemetryEndpoint" (scrambled), "TelemetryProbeHost" and "TelemetryCaFile"
// from the settings table into telemetry().settings; a key that is absent leaves
// its setting as it is (empty unless a test set it).
void loadTelemetrySettings(const UpfTable& settings);

// Starts telemetry with the three periods in seconds (each second lasting
// settings.periodUnitMs). File mode when the log file can be written; memory mode
// when it cannot but the endpoint answered; else nothing starts. The threads
// count themselves out through the shared state; the stop waits for that count
// and then joins them.
TelemetryStatus startTelemetry(TelemetryIdentity identity, int runPeriod, int usePeriod, int uploadPeriod);

// Clears the running flag, waits for exactly the threads that started (each
// notices within about 100 ms, or after the work in hand) and closes the mutexes.
// A second call does nothing.
void stopTelemetry();

// The next `count` thread starts fail as when the system refuses a thread (tests).
void refuseTelemetryThreadStarts(int count);

// The thread bodies.
void runRecordThread(TelemetryIdentity identity, int period);
void useRecordThread(TelemetryIdentity identity, int period);
void uploadThread(TelemetryIdentity identity, std::wstring endpoint, int period);

}  // namespace kxr
