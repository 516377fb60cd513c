/*
 * Supplies the engine with session ids, a log folder probe and the shared telemetry state, while
 * starting telemetry merely resets the thread counts and the notice functions do nothing.
 */
#include "engine/telemetry/telemetry_seam.h"

#include <cstdio>
#include <random>

#include "platform/files.h"

namespace kxr {

TelemetryState& telemetry() {
    static TelemetryState state;
    return state;
}

std::wstring makeSessionId() {
    static constexpr wchar_t kAlphabet[] = L"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device seed;
    std::mt19937 generator(seed());
    // Both bounds are included: 0 to 61 covers the 62 characters and leaves out the terminator.
    std::uniform_int_distribution<int> pick(0, 61);
    std::wstring id(30, L'0');
    for (auto& c : id) c = kAlphabet[pick(generator)];
    return id;
}

bool telemetryLogWritable(const TelemetryIdentity& identity) {
    const std::wstring path = identity.logFolder + L"telemetry.log";
    // Must be asked before the open, since "ab" creates a missing file; an existing log is kept.
    const bool existed = plat::fileExists(path.c_str());
    FILE* file = plat::openFile(path.c_str(), "ab");
    if (!file) return false;
    std::fclose(file);
    if (!existed) plat::removeFile(path.c_str());  // the probe leaves no empty log behind
    return true;
}

int startTelemetry(const TelemetryIdentity&, int, int, int) {
    // Usage logging and upload are not part of this build: no thread starts.
    TelemetryState& state = telemetry();
    plat::MutexLock lock(state.mutexes[0]);
    state.startedCount = 0;
    state.endedCount = 0;
    state.running = false;
    return 0;
}

bool telemetryNoticeCheck() { return true; }

void showTelemetryNotice(bool) {}

}  // namespace kxr
