// The progress and error exports: the host polls these while a job runs.
#include <algorithm>
#include <cwchar>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_core.h"
#include "engine/base/progress.h"
#include "engine/base/workers.h"

using kxr::logLevel;
using kxr::logPrintf;
using kxr::masterLevel;
using kxr::ProgressLevel;

// A pending abort or error reads as 100, the same value as a finished or idle engine, so 100 means
// that polling may stop, not that the job succeeded.
int kxrCalculateGetProgressStatus() {
    if (logLevel() >= 3) logPrintf("kxrCalculateGetProgressStatus\n");
    ProgressLevel& master = masterLevel();
    int r;
    if (master.abort.load() || master.errorPending.load()) {
        r = 100;
    } else {
        const bool busy = master.busy.load();
        r = busy ? ProgressLevel::steadyPercentOf(master) : 100;
        // Unfinished work stays within 1 to 99: a busy level at 100 reads 99 and one at 0 reads 1.
        // Held workers count too, so an idle master's 100 becomes 99 until they are released.
        if (kxr::workersHeld() || busy) {
            if (r == 100) r = 99;
            else if (r == 0) r = 1;
        }
    }
    if (logLevel() >= 3) logPrintf("  returns %d\n", r);
    return r;
}

void kxrCalculateGetProgressStatusDescription(wchar_t* out) {
    if (logLevel() >= 3) logPrintf("kxrCalculateGetProgressStatusDescription\n");
    // Idle leaves the buffer untouched, so the caller must set its content beforehand. The buffer
    // needs room for 2048 characters, terminator included.
    if (!out || !masterLevel().busy.load()) return;
    constexpr size_t kLimit = 2048;
    std::wstring text;
    // The depth is the index of the deepest open level, hence the inclusive loop.
    const int depth = std::min(kxr::engine().progressDepth.load(), kxr::kProgressLevelCount - 1);
    for (int i = 0; i <= depth; ++i) {
        const ProgressLevel& level = kxr::engine().progressLevels[i];
        text += level.nameText();
        int a, b;
        const int value = level.value.load(), maximum = level.maximum.load();
        // Finished steps are shown as the step in progress: 7 of 20 gives 8/20, while 20 of 20
        // stays 20/20. The master level, and a nested one still at 0, show phases instead.
        if (i > 0 && value != 0) {
            a = value < maximum ? value + 1 : maximum;
            b = maximum;
        } else {
            const int phase = level.currentPhase.load(), phases = level.phaseCount.load();
            a = phase + 1 < phases ? phase + 1 : phases;
            b = phases;
        }
        wchar_t counts[50];
        if (std::swprintf(counts, 50, L" %d/%d ", a, b) > 0) text += counts;
    }
    const size_t n = std::min(text.size(), kLimit - 1);
    std::wmemcpy(out, text.data(), n);
    out[n] = 0;
}

bool kxrCalculateSetProgressTopLevel(unsigned count, float* weights) {
    if (kxr::workersHeld() || masterLevel().busy.load()) return false;
    // Clamping before the cast keeps a huge unsigned count from turning into a negative int.
    ProgressLevel::initPhases(masterLevel(), int(std::min(count, 1000u)), weights);
    return true;
}

void kxrCalculateInterrupt() {
    kxr::ApiLockGuard lock;
    if (!lock.held()) return;
    if (logLevel() != 0) logPrintf("kxrCalculateInterrupt\n");
    kxr::sWaitIdle(true);
}

bool kxrGetError(wchar_t* out) {
    if (logLevel() != 0) logPrintf("kxrGetError\n");
    return kxr::takeError(out, 1024);
}

bool kxrGetNotice(wchar_t* out) {
    if (logLevel() != 0) logPrintf("kxrGetNotice\n");
    return kxr::takeNotice(out, 2048);
}
