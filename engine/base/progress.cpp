#include "engine/base/progress.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "platform/text.h"

namespace kxr {

namespace {

ProgressLevel* levels() { return engine().progressLevels; }

// Guards the level names and the error text: the job writes them while the host
// reads them. A leaf lock: nothing is waited for and nothing is logged under it.
std::mutex textMutex;
// Jobs running (JobScope); changed under textMutex, so that a job's end and the
// host's take of the error do not cross.
int runningJobs = 0;
// The host took a running job's error: the abort is kept for the job until it ends,
// and a stage the job opens meanwhile does not clear it.
std::atomic<bool> abortKeptForJob{false};
// Lines of calls refused while a job runs (raiseRefusal), which kxrGetError hands
// out after the errors; under textMutex.
std::wstring refusalText;
// Jobs opened so far: openings of the master level (a level opened below a busy one
// is a stage of the same job).
std::atomic<uint64_t> jobsOpened{0};
int depth() { return engine().progressDepth.load(); }

// The changes of the levels' shape as the host's reads see them (a level opened or
// ended, a phase moved on): `changing` counts those under way, `changes` those done.
std::atomic<int> changing{0};
std::atomic<uint32_t> changes{0};
struct ShapeChange {
    ShapeChange() { ++changing; }
    ~ShapeChange() {
        ++changes;
        --changing;
    }
    ShapeChange(const ShapeChange&) = delete;
    ShapeChange& operator=(const ShapeChange&) = delete;
};

float weightsBefore(const ProgressLevel& level, int phase) {
    float sum = 0.0f;
    for (int i = 0; i < phase && i < kMaxPhases; ++i) sum += level.weights[i];
    return sum;
}

float currentWeight(const ProgressLevel& level) {
    const int phase = level.currentPhase.load();
    return (phase >= 0 && phase <= kMaxPhases) ? level.weights[phase].load() : 0.0f;
}

// A level's percentage while its current phase is `done` percent done.
int percentAtPhase(const ProgressLevel& level, float done) {
    const int phase = level.currentPhase.load();
    return std::min(int(done * currentWeight(level) + weightsBefore(level, phase) * 100.0f + 0.5f), 100);
}

// Finds the level that a new job opens: below every busy level. A child opened
// under a phase that has made progress belongs to that phase's successor.
void clearAbort(ProgressLevel& level) {
    if (&level != &levels()[0] || !abortKeptForJob.load()) level.abort = false;
}

// Null when the stack is full.
ProgressLevel* descend(ProgressLevel& start) {
    const ShapeChange change;
    ProgressLevel* level = &start;
    while (level->busy.load()) {
        if (depth() >= kProgressLevelCount - 1) {
            logWprintf(L"ERROR: too deep nesting at init\n");
            return nullptr;
        }
        ProgressLevel& deepest = levels()[depth()];
        if (deepest.percent.load() > 0 || deepest.currentPhase.load() > 0) ProgressLevel::nextPhase(deepest);
        // The level below starts empty before the depth shows it: the host polls
        // meanwhile, and would take what the level's last use left (100 after its
        // end) for the new stage's share.
        const int next = depth() + 1;
        level = &levels()[next];
        level->busy = false;
        level->currentPhase = 0;
        level->value = 0;
        level->maximum = 100;
        level->percent = 0;
        engine().progressDepth = next;
    }
    if (level == &levels()[0]) ++jobsOpened;
    return level;
}

void appendError(const wchar_t* text) {
    ProgressLevel& master = masterLevel();
    std::wstring whole;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        size_t used = std::wcslen(master.errorText);
        auto append = [&](const wchar_t* piece, size_t count) {
            const size_t n = std::min(count, size_t(kErrorTextChars - 1) - used);
            std::wmemcpy(master.errorText + used, piece, n);
            used += n;
            master.errorText[used] = 0;
        };
        append(text, std::min(std::wcslen(text), size_t(1023)));
        append(L"\n", 1);
        whole.assign(master.errorText, used);
        master.errorPending = true;
        master.abort = true;
    }
    logWprintf(L"Progress bar error %ls\n", whole.c_str());
}

// Copies at most limit - 1 characters and the terminator.
void copyText(wchar_t* out, size_t limit, const wchar_t* text) {
    const size_t n = std::min(std::wcslen(text), limit - 1);
    std::wmemcpy(out, text, n);
    out[n] = 0;
}

std::wstring formatted(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::wstring text = plat::formatWide(format, args);
    va_end(args);
    return text;
}

}  // namespace

void ProgressLevel::reset(int levelIndex) {
    phaseCount = 1;
    std::fill(std::begin(weights), std::end(weights), 0.0f);
    weights[0] = 1.0f;
    currentPhase = 0;
    busy = false;
    abort = false;
    errorPending = false;
    value = 0;
    maximum = 100;
    percent = 0;
    index = levelIndex;
    std::lock_guard<std::mutex> lock(textMutex);
    std::wcscpy(name, L"Not Initialized");
    errorText[0] = 0;
}

void ProgressLevel::setName(const wchar_t* text) {
    std::lock_guard<std::mutex> lock(textMutex);
    copyText(name, kProgressNameChars, text ? text : L"");
}

std::wstring ProgressLevel::nameText() const {
    std::lock_guard<std::mutex> lock(textMutex);
    return name;
}

int ProgressLevel::initPhases(ProgressLevel& start, int count, const float* w) {
    const ShapeChange change;
    ProgressLevel* level = descend(start);
    if (!level) return start.phaseCount;
    const int n = std::clamp(count, 0, kMaxPhases);
    level->percent = 0;
    clearAbort(*level);
    level->currentPhase = 0;
    level->phaseCount = n ? n : 1;
    // No weights: every phase weighs the same.
    auto weight = [w](int i) { return w ? w[i] : 1.0f; };
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += weight(i);
    if (sum == 0.0f) sum = 1.0f;
    std::fill(std::begin(level->weights), std::end(level->weights), 0.0f);
    for (int i = 0; i < n; ++i) level->weights[i] = weight(i) / sum;
    if (n == 0) level->weights[0] = 1.0f;
    level->value = 0;
    level->maximum = 100;
    return level->phaseCount;
}

void ProgressLevel::initSingle(ProgressLevel& start) {
    const ShapeChange change;
    ProgressLevel* level = descend(start);
    if (!level) return;
    level->phaseCount = 1;
    level->percent = 0;
    clearAbort(*level);
    level->currentPhase = 0;
    std::fill(std::begin(level->weights), std::end(level->weights), 0.0f);
    level->weights[0] = 1.0f;
    level->value = 0;
    level->maximum = 100;
}

void ProgressLevel::nextPhase(ProgressLevel&) {
    const ShapeChange change;
    ProgressLevel& deepest = levels()[depth()];
    ++deepest.currentPhase;
    // The new phase starts where the phases before it end.
    deepest.percent = std::min(int(weightsBefore(deepest, deepest.currentPhase.load()) * 100.0f + 0.5f), 100);
    deepest.maximum = 100;
    deepest.value = 0;
}

void ProgressLevel::setValue(ProgressLevel& given, int value, int maximum) {
    ProgressLevel& level = given.index < depth() ? levels()[depth()] : given;
    level.maximum = maximum;
    level.value = value;
    const int phase = level.currentPhase.load();
    const float fraction = maximum > 0 ? float(value) / float(maximum) : 0.0f;
    const int e = int((fraction * currentWeight(level) + weightsBefore(level, phase)) * 100.0f + 0.5f);
    level.percent = e == 0 ? 1 : std::min(e, 99);
}

int ProgressLevel::percentOf(const ProgressLevel& level) {
    if (level.index >= depth() || level.index >= kProgressLevelCount - 1) return level.percent.load();
    return percentAtPhase(level, float(percentOf(levels()[level.index + 1])));
}

int ProgressLevel::steadyPercentOf(const ProgressLevel& level) {
    // A change takes a few stores: after many reads that met one, the last is taken.
    constexpr int kReads = 1000;
    for (int read = 1;; ++read) {
        const uint32_t before = changes.load();
        if (changing.load() == 0 || read == kReads) {
            const int r = percentOf(level);
            if ((changing.load() == 0 && changes.load() == before) || read == kReads) return r;
        }
        std::this_thread::yield();
    }
}

ProgressLevel& masterLevel() { return levels()[0]; }

void progressEnd() {
    const ShapeChange change;
    const int d = depth();
    ProgressLevel& level = levels()[d];
    if (!level.busy.load()) return;
    level.busy = false;
    level.percent = 100;
    level.maximum = 100;
    level.value = 100;
    if (d > 0) {
        // The level above has done the phase the ended level stood for; its later
        // phases are still to come. Its percentage is set before the depth goes
        // back to it, as the host reads it through the ended level's 100 until then.
        ProgressLevel& parent = levels()[d - 1];
        parent.maximum = 100;
        parent.value = 100;
        parent.percent = percentAtPhase(parent, 100.0f);
        engine().progressDepth = d - 1;
    }
}

ProgressLevel& openProgressLevel(const wchar_t* name, int count, const float* weights) {
    if (count > 1 && weights)
        ProgressLevel::initPhases(masterLevel(), count, weights);
    else
        ProgressLevel::initSingle(masterLevel());
    ProgressLevel& level = deepestProgressLevel();
    level.setName(name);
    level.busy = true;
    return level;
}

ProgressLevel& deepestProgressLevel() { return levels()[std::clamp(depth(), 0, kProgressLevelCount - 1)]; }

void raiseError(const wchar_t* text) { appendError(text ? text : L""); }

bool takeError(wchar_t* out, size_t outChars) {
    ProgressLevel& master = masterLevel();
    std::lock_guard<std::mutex> lock(textMutex);
    const bool error = master.errorPending.load();
    if (!error && refusalText.empty()) return false;
    if (out && outChars > 0) copyText(out, outChars, ((error ? master.errorText : L"") + refusalText).c_str());
    refusalText.clear();
    // A refusal alone is no error of the running job: its abort and progress stay.
    if (!error) return true;
    master.errorText[0] = 0;
    master.errorPending = false;
    // A running job has not necessarily seen the abort yet: it holds until the job ends.
    if (runningJobs == 0)
        master.abort = false;
    else if (master.abort.load())
        abortKeptForJob = true;
    master.busy = false;
    return true;
}

void raiseErrorFormat(const wchar_t* format, const wchar_t* argument) {
    if (!format) format = L"";
    if (!argument) {
        appendError(format);
        return;
    }
    appendError(formatted(format, argument).c_str());
}

void raiseRefusal(const wchar_t* text) {
    logWprintf(L"%ls\n", text);
    std::lock_guard<std::mutex> lock(textMutex);
    refusalText += text;
    refusalText += L"\n";
}

namespace {
std::wstring noticeText;  // under textMutex
}  // namespace

void raiseNotice(const std::wstring& text) {
    logPrintf("%s\n", plat::utf8FromWide(text).c_str());
    std::lock_guard<std::mutex> lock(textMutex);
    if (!noticeText.empty()) noticeText += L"\n";
    noticeText += text;
}

bool takeNotice(wchar_t* out, size_t outChars) {
    std::lock_guard<std::mutex> lock(textMutex);
    if (noticeText.empty()) return false;
    if (out && outChars > 0) {
        const size_t n = std::min(noticeText.size(), outChars - 1);
        std::wmemcpy(out, noticeText.data(), n);
        out[n] = 0;
    }
    noticeText.clear();
    return true;
}

JobScope::JobScope() { ++runningJobs; }

JobScope::~JobScope() {
    std::lock_guard<std::mutex> lock(textMutex);
    if (--runningJobs > 0) return;
    abortKeptForJob = false;
    // The host took the error while the job was on its way out: the abort it kept
    // for the job goes now. A new error still waits for the host.
    if (!masterLevel().errorPending.load()) masterLevel().abort = false;
}

void logRefusedWhileJobRuns(const std::string& what) {
    static std::mutex mutex;
    static std::map<std::string, uint64_t> saidFor;  // the job each refusal was last said for
    const uint64_t job = jobsOpened.load();
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto [said, first] = saidFor.try_emplace(what, job);
        if (!first && said->second == job) return;
        said->second = job;
    }
    logPrintf("%s refused: a job runs (said once a job)\n", what.c_str());
}

void resetProgress() {
    {
        std::lock_guard<std::mutex> lock(textMutex);
        noticeText.clear();
        refusalText.clear();
    }
    abortKeptForJob = false;
    for (int i = 0; i < kProgressLevelCount; ++i) levels()[i].reset(i);
    engine().progressDepth = 0;
}

}  // namespace kxr
