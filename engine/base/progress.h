// Progress of long jobs: a stack of 20 nested levels, each with weighted phases.
// Level 0 (the master level) also collects the error texts that kxrGetError hands
// out. One job drives the stack; the host reads it concurrently through the
// exports, so the numbers it polls are atomics and the two texts (a level's name
// and the error text) are read and written whole under one small lock of their
// own, through setName/nameText, raiseError and takeError. Nothing else waits
// while that lock is held.
//
// A stage opens its level with openProgressLevel and ends it once; ending a level
// completes the phase of the level above that it ran under, so the bar only rises. The
// host's poll reads the levels again while one opens or ends (steadyPercentOf), so a
// child's percentage and its parent's phase come from one state. A job runs inside a
// JobScope: while it runs kxrGetError takes the error text but leaves the abort flag
// set, so the job still stops; the job's end clears an abort whose error was taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kxr {

constexpr int kProgressLevelCount = 20;
constexpr int kMaxPhases = 9;
constexpr int kProgressNameChars = 1024;
constexpr int kErrorTextChars = 2048;

struct ProgressLevel {
    std::atomic<int32_t> phaseCount{1};
    std::atomic<float> weights[kMaxPhases + 1] = {1.0f};  // normalised; 0 after the last phase
    std::atomic<int32_t> currentPhase{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> abort{false};
    std::atomic<bool> errorPending{false};  // master level only
    std::atomic<int32_t> value{0};
    std::atomic<int32_t> maximum{100};
    wchar_t name[kProgressNameChars] = L"Not Initialized";  // through setName and nameText
    std::atomic<int32_t> percent{0};
    wchar_t errorText[kErrorTextChars] = L"";  // master level only; lines ended by '\n'
    int32_t index = 0;

    // Names the level (a job does so after opening it); cut at 1023 characters.
    void setName(const wchar_t* text);
    std::wstring nameText() const;

    // Opens a level with up to 9 weighted phases below the deepest busy one
    // (see descend in progress.cpp); returns the phase count. Null weights weigh
    // every phase the same.
    static int initPhases(ProgressLevel& level, int count, const float* weights);
    // Opens a level with one phase.
    static void initSingle(ProgressLevel& level);
    // Moves the deepest level to its next phase.
    static void nextPhase(ProgressLevel& level);
    // Sets the value of the current phase of the deepest level (maximum > 0).
    static void setValue(ProgressLevel& level, int value, int maximum);
    // Overall percentage from this level down, 0 to 100.
    static int percentOf(const ProgressLevel& level);
    // percentOf as the host reads it while a job runs: read again while a level
    // opens or ends or a phase moves on meanwhile, so that a child's percentage and
    // its parent's phase come from one state (a child's 100 under its parent's next
    // phase put the bar a whole stage ahead, and the next read back).
    static int steadyPercentOf(const ProgressLevel& level);

    // Back to the state at load: idle, no error, "Not Initialized".
    void reset(int levelIndex);
};

// The master level (level 0) of the engine's stack.
ProgressLevel& masterLevel();
// Closes the deepest level and completes its parent's phase; nothing when the
// deepest level is not open (busy).
void progressEnd();
// Opens a level of count weighted phases (one phase when count is below 2) below
// every busy level, names it and marks it busy; returns it.
ProgressLevel& openProgressLevel(const wchar_t* name, int count = 1, const float* weights = nullptr);
// The deepest level (the one a job opened last).
ProgressLevel& deepestProgressLevel();
// Appends an error line to the master level and requests an abort.
void raiseError(const wchar_t* text);
// When an error or a refusal is pending: copies the error text, then the refusals,
// into out (at most outChars - 1 characters and the terminator; out may be null),
// empties them, and returns true. An error taken also clears the master level's
// errorPending and busy, and its abort unless a job runs (JobScope).
bool takeError(wchar_t* out, size_t outChars);
// Appends a line saying why a call was refused while a job runs (a project that
// would be replaced under the job that reads it): kxrGetError hands it to the host,
// but it is no error of the job, which goes on, neither aborted nor reported done.
void raiseRefusal(const wchar_t* text);
// The same with a text formatted from a wide format and one wide-text argument
// (use %ls for it); the format itself is the text when the argument is null.
void raiseErrorFormat(const wchar_t* format, const wchar_t* argument);
// Appends a line for the user that is no error (the job goes on): a store made
// again and why, where edits were kept. The host takes it with kxrGetNotice.
void raiseNotice(const std::wstring& text);
// When a notice is pending: copies it into out (at most outChars - 1 characters
// and the terminator; out may be null), empties it and returns true.
bool takeNotice(wchar_t* out, size_t outChars);
// Marks a job (a thread that raises errors and polls the abort flag) as running
// for its lifetime. While any job runs, taking the error text leaves the abort
// flag set, so that the job still sees it; the last job to end clears an abort
// whose error was taken.
class JobScope {
public:
    JobScope();
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;
};
// Resets all 20 levels and the depth, and drops a notice or refusal no one took.
void resetProgress();

// Says in the log that `what` (an export, a command) was refused because a job
// runs or holds the render workers, once a job (a job counts from the opening of
// the master level): a host that asks again and again while the job runs gets one
// line, and can tell the refusal from an answer that found nothing.
void logRefusedWhileJobRuns(const std::string& what);

}  // namespace kxr
