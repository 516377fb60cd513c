// Progress of long jobs: a stack of 20 nested levels, each with weighted phases.
// Level 0 (the master level) also collects the error texts that kxrGetError hands
// out. One job drives the stack; the host reads it concurrently through the
// exports, so the fields it polls are atomics.
#pragma once

#include <atomic>
#include <cstdint>

namespace kxr {

constexpr int kProgressLevelCount = 20;
constexpr int kMaxPhases = 9;
constexpr int kProgressNameChars = 1024;
constexpr int kErrorTextChars = 2048;

struct ProgressLevel {
    int32_t phaseCount = 1;
    float weights[kMaxPhases + 1] = {1.0f};  // normalised; 0 after the last phase
    std::atomic<int32_t> currentPhase{0};
    std::atomic<bool> busy{false};
    std::atomic<bool> abort{false};
    std::atomic<bool> errorPending{false};  // master level only
    std::atomic<int32_t> value{0};
    std::atomic<int32_t> maximum{100};
    wchar_t name[kProgressNameChars] = L"Not Initialized";
    std::atomic<int32_t> percent{0};
    wchar_t errorText[kErrorTextChars] = L"";  // master level only; lines ended by '\n'
    int32_t index = 0;

    // Opens a level with up to 9 weighted phases below the deepest busy one
    // (see descend in progress.cpp); returns the phase count.
    static int initPhases(ProgressLevel& level, int count, const float* weights);
    // Opens a level with one phase.
    static void initSingle(ProgressLevel& level);
    // Moves the deepest level to its next phase.
    static void nextPhase(ProgressLevel& level);
    // Sets the value of the current phase of the deepest level (maximum > 0).
    static void setValue(ProgressLevel& level, int value, int maximum);
    // Overall percentage from this level down, 0 to 100.
    static int percentOf(const ProgressLevel& level);

    // Back to the state at load: idle, no error, "Not Initialized".
    void reset(int levelIndex);
};

// The master level (level 0) of the engine's stack.
ProgressLevel& masterLevel();
// Closes the deepest level and completes its parent's phase.
void progressEnd();
// Appends an error line to the master level and requests an abort.
void raiseError(const wchar_t* text);
// The same with a text formatted from a wide format and one wide-text argument
// (use %ls for it); the format itself is the text when the argument is null.
void raiseErrorFormat(const wchar_t* format, const wchar_t* argument);
// Resets all 20 levels and the depth.
void resetProgress();

}  // namespace kxr
