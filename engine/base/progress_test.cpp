#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>

#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/base/progress.h"
#include "platform/log.h"

using kxr::masterLevel;
using kxr::ProgressLevel;

namespace {

class Progress : public ::testing::Test {
protected:
    void SetUp() override { kxr::resetProgress(); }
    void TearDown() override { kxr::resetProgress(); }
    static ProgressLevel& level(int i) { return kxr::engine().progressLevels[i]; }
};

}  // namespace

TEST_F(Progress, WeightedPhasesGiveTheOverallPercentage) {
    const float weights[] = {9, 1};
    EXPECT_EQ(ProgressLevel::initPhases(masterLevel(), 2, weights), 2);
    masterLevel().busy = true;
    ProgressLevel::setValue(masterLevel(), 50, 100);
    EXPECT_EQ(masterLevel().percent.load(), 45);
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 45);
    ProgressLevel::nextPhase(masterLevel());
    ProgressLevel::setValue(masterLevel(), 50, 100);
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 95);
    ProgressLevel::setValue(masterLevel(), 0, 100);
    EXPECT_EQ(masterLevel().percent.load(), 90);
    ProgressLevel::setValue(masterLevel(), 100, 100);
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 99);  // 100 only after the end
    kxr::progressEnd();
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 100);
}

TEST_F(Progress, AValueOfZeroReportsOnePercent) {
    ProgressLevel::initSingle(masterLevel());
    masterLevel().busy = true;
    ProgressLevel::setValue(masterLevel(), 0, 100);
    EXPECT_EQ(masterLevel().percent.load(), 1);
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 1);
}

TEST_F(Progress, InitPhasesKeepsTheFirstNineWeights) {
    const float weights[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 50, 50, 50};
    EXPECT_EQ(ProgressLevel::initPhases(masterLevel(), 12, weights), 9);
    for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(masterLevel().weights[i], 1.0f / 9.0f);
    EXPECT_EQ(masterLevel().weights[9], 0.0f);
    EXPECT_EQ(ProgressLevel::initPhases(masterLevel(), 0, weights), 1);
    EXPECT_EQ(masterLevel().weights[0], 1.0f);
}

TEST_F(Progress, NestedLevelsCompleteTheirParentsPhase) {
    const float weights[] = {1, 1};
    ProgressLevel::initPhases(masterLevel(), 2, weights);
    masterLevel().busy = true;
    // A child opened while the master's first phase has made no progress runs
    // under that phase.
    ProgressLevel::initSingle(masterLevel());
    EXPECT_EQ(kxr::engine().progressDepth.load(), 1);
    level(1).busy = true;
    ProgressLevel::setValue(masterLevel(), 50, 100);  // goes to the deepest level
    EXPECT_EQ(level(1).percent.load(), 50);
    EXPECT_EQ(ProgressLevel::percentOf(masterLevel()), 25);
    kxr::progressEnd();
    EXPECT_EQ(kxr::engine().progressDepth.load(), 0);
    // The child's end completes the phase it ran under, not the whole master.
    EXPECT_EQ(masterLevel().percent.load(), 50);
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 50);
    // Under a phase with progress, a new child belongs to the next phase.
    ProgressLevel::initSingle(masterLevel());
    EXPECT_EQ(masterLevel().currentPhase.load(), 1);
    level(1).busy = true;
    ProgressLevel::setValue(level(1), 40, 100);
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 70);
    kxr::progressEnd();
    kxr::progressEnd();
    EXPECT_FALSE(masterLevel().busy.load());
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 100);
}

TEST_F(Progress, NestingStopsAtTwentyLevels) {
    for (int i = 0; i < kxr::kProgressLevelCount; ++i) {
        ProgressLevel::initSingle(masterLevel());
        level(kxr::engine().progressDepth.load()).busy = true;
    }
    EXPECT_EQ(kxr::engine().progressDepth.load(), 19);
    plat::LogCapture log;
    ProgressLevel::initSingle(masterLevel());
    EXPECT_EQ(log.text(), "ERROR: too deep nesting at init\n");
    EXPECT_EQ(kxr::engine().progressDepth.load(), 19);
}

TEST_F(Progress, DescriptionListsEveryOpenLevel) {
    wchar_t out[2048] = L"kept";
    kxrCalculateGetProgressStatusDescription(out);
    EXPECT_STREQ(out, L"kept");  // idle: untouched

    const float weights[] = {1, 1, 1};
    ProgressLevel::initPhases(masterLevel(), 3, weights);
    masterLevel().setName(L"Convert");
    masterLevel().busy = true;
    ProgressLevel::initSingle(masterLevel());
    level(1).setName(L"Block");
    level(1).busy = true;
    ProgressLevel::setValue(level(1), 7, 20);
    kxrCalculateGetProgressStatusDescription(out);
    EXPECT_STREQ(out, L"Convert 1/3 Block 8/20 ");
    ProgressLevel::setValue(level(1), 20, 20);
    kxrCalculateGetProgressStatusDescription(out);
    EXPECT_STREQ(out, L"Convert 1/3 Block 20/20 ");
}

TEST_F(Progress, ErrorsAccumulateUntilFetchedOnce) {
    plat::LogCapture log;
    kxr::raiseError(L"first");
    kxr::raiseErrorFormat(L"cannot open %ls", L"a.prj");
    EXPECT_NE(log.text().find("Progress bar error first\ncannot open a.prj\n"), std::string::npos);
    EXPECT_EQ(kxrCalculateGetProgressStatus(), 100);
    wchar_t out[1024];
    EXPECT_TRUE(kxrGetError(out));
    EXPECT_STREQ(out, L"first\ncannot open a.prj\n");
    EXPECT_FALSE(masterLevel().abort.load());
    EXPECT_FALSE(kxrGetError(out));
    EXPECT_FALSE(kxrGetError(nullptr));
}

// A job's abort (the user's interrupt or an error it raised) holds until the job
// ends, even when the host takes the error text while the job is still on its way
// out, and when the job opens its next stage after that; the end of the job then
// clears it, unless a new error waits to be taken.
TEST_F(Progress, AnAbortHoldsUntilTheJobHasEnded) {
    struct Case {
        const char* name;
        bool errorAfterTaking;  // the job raises another error after the host took the first
        bool nextStage;         // the job ends its stage and opens the next one after the take
    };
    for (const Case c : {Case{"taken", false, false}, Case{"raised again", true, false},
                         Case{"next stage", false, true}}) {
        SCOPED_TRACE(c.name);
        kxr::resetProgress();
        wchar_t out[1024];
        {
            kxr::JobScope job;
            const float weights[] = {1, 3};
            kxr::openProgressLevel(L"Convert", 2, weights);
            kxr::openProgressLevel(L"Stage");
            kxr::raiseError(L"User Interrupted Operation");
            EXPECT_EQ(kxrCalculateGetProgressStatus(), 100);
            ASSERT_TRUE(kxrGetError(out));
            EXPECT_STREQ(out, L"User Interrupted Operation\n");
            EXPECT_TRUE(masterLevel().abort.load()) << "the job has not seen it yet";
            EXPECT_EQ(kxrCalculateGetProgressStatus(), 100);
            if (c.errorAfterTaking) kxr::raiseError(L"later");
            if (c.nextStage) {
                kxr::progressEnd();
                kxr::openProgressLevel(L"Next stage");
                EXPECT_TRUE(masterLevel().abort.load()) << "the job's next stage carried on";
            }
            kxr::progressEnd();
            kxr::progressEnd();
        }
        EXPECT_EQ(masterLevel().abort.load(), c.errorAfterTaking);
        EXPECT_EQ(kxrGetError(out), c.errorAfterTaking);
        EXPECT_FALSE(masterLevel().abort.load());
    }
    // Without a job the host's take clears the abort at once, as before.
    kxr::raiseError(L"no job");
    ASSERT_TRUE(kxrGetError(nullptr));
    EXPECT_FALSE(masterLevel().abort.load());
}

TEST_F(Progress, ErrorTextIsCutAtItsCapacity) {
    const std::wstring long1(1500, L'a');
    kxr::raiseError(long1.c_str());  // 1023 kept per call
    kxr::raiseError(long1.c_str());
    EXPECT_EQ(std::wcslen(masterLevel().errorText), size_t(kxr::kErrorTextChars - 1));
    wchar_t out[1024];
    EXPECT_TRUE(kxrGetError(out));
    EXPECT_EQ(std::wcslen(out), 1023u);
}

TEST_F(Progress, TopLevelIsRefusedWhileAJobRuns) {
    float weights[] = {3, 1};
    EXPECT_TRUE(kxrCalculateSetProgressTopLevel(2, weights));
    EXPECT_FLOAT_EQ(masterLevel().weights[0], 0.75f);
    masterLevel().busy = true;
    EXPECT_FALSE(kxrCalculateSetProgressTopLevel(2, weights));
}

TEST_F(Progress, TopLevelWithoutWeightsWeighsThePhasesEqually) {
    EXPECT_TRUE(kxrCalculateSetProgressTopLevel(4, nullptr));
    EXPECT_EQ(masterLevel().phaseCount, 4);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(masterLevel().weights[i], 0.25f) << i;
    EXPECT_EQ(masterLevel().weights[4], 0.0f);
    EXPECT_TRUE(kxrCalculateSetProgressTopLevel(0, nullptr));
    EXPECT_EQ(masterLevel().phaseCount, 1);
    EXPECT_FLOAT_EQ(masterLevel().weights[0], 1.0f);
}

// A job on its own thread names its level and raises errors while the host polls
// the description and fetches the errors: every text the host sees is whole.
TEST_F(Progress, TheHostReadsWholeTextsWhileAJobWritesThem) {
    ProgressLevel::initSingle(masterLevel());
    masterLevel().setName(L"Alpha");
    masterLevel().busy = true;
    plat::LogCapture log;
    std::atomic<bool> done{false};
    std::thread job([&done] {
        for (int i = 0; i < 1000; ++i) {
            masterLevel().setName(i % 2 ? L"Alpha" : L"Beta");
            kxr::raiseError(L"E");
        }
        done = true;
    });
    auto wholeLines = [](const std::wstring& text) {
        for (size_t i = 0; i < text.size(); ++i)
            if (text[i] != (i % 2 ? L'\n' : L'E')) return false;
        return !text.empty();
    };
    int fetched = 0, torn = 0;
    for (bool last = false; !last;) {
        last = done.load();
        wchar_t out[1024];
        if (kxrGetError(out)) {
            ++fetched;
            if (!wholeLines(out)) ++torn;
            masterLevel().busy = true;  // fetching ends the job's level: it goes on here
        }
        wchar_t description[2048] = L"";
        kxrCalculateGetProgressStatusDescription(description);
        const std::wstring seen = description;
        if (seen != L"Alpha 1/1 " && seen != L"Beta 1/1 ") ++torn;
    }
    job.join();
    EXPECT_GT(fetched, 0);
    EXPECT_EQ(torn, 0);
}

TEST_F(Progress, EndingALevelThatIsNotOpenChangesNothing) {
    kxr::progressEnd();
    EXPECT_EQ(kxr::engine().progressDepth.load(), 0);
    EXPECT_EQ(masterLevel().percent.load(), 0);
    const float weights[] = {1, 1};
    ProgressLevel& outer = kxr::openProgressLevel(L"Outer", 2, weights);
    ProgressLevel& inner = kxr::openProgressLevel(L"Inner");
    EXPECT_EQ(&outer, &masterLevel());
    EXPECT_EQ(inner.index, 1);
    EXPECT_EQ(inner.nameText(), L"Inner");
    ProgressLevel::setValue(inner, 30, 100);
    kxr::progressEnd();
    kxr::progressEnd();
    EXPECT_FALSE(masterLevel().busy.load());
    // A stray end (a failure path that opened nothing) leaves the finished job alone.
    kxr::progressEnd();
    EXPECT_EQ(kxr::engine().progressDepth.load(), 0);
    EXPECT_EQ(masterLevel().percent.load(), 100);
}

// A job opens and ends nested stages while the host polls: the bar never goes back.
// (Read through the levels as they changed, it did some ten thousand times in a
// million polls.)
// (A stage opened where an ended one had been showed that one's 100% for a moment,
// before its own start; an ended stage's parent showed its percentage from before
// the stage for a moment, before the stage's end.)
TEST_F(Progress, TheBarOnlyRisesWhileStagesOpenAndEnd) {
    // The job goes on past its rounds until the host has read it often enough: on
    // a loaded machine the host's thread may not run at all within the rounds.
    constexpr int kRounds = 2000, kStages = 8, kMinPolls = 20000, kMaxRounds = 2000000;
    std::atomic<int> round{0}, polls{0};
    std::atomic<bool> polling{false}, done{false};
    std::thread job([&] {
        while (!polling.load()) std::this_thread::yield();
        for (int r = 0; r < kMaxRounds && (r < kRounds || polls.load() < kMinPolls); ++r) {
            // A job of kStages stages, each with a stage of its own inside, as a
            // conversion's pass opens them.
            round = 2 * r + 1;  // odd while the job starts over
            if (r > 0) kxr::progressEnd();  // the job before ends
            ProgressLevel::initPhases(masterLevel(), kStages, nullptr);
            masterLevel().busy = true;
            round = 2 * r + 2;
            for (int stage = 0; stage < kStages; ++stage) {
                ProgressLevel& level = kxr::openProgressLevel(L"stage", 2, nullptr);
                ProgressLevel::setValue(level, 1, 2);
                ProgressLevel& inner = kxr::openProgressLevel(L"inner", 1, nullptr);
                ProgressLevel::setValue(inner, 1, 2);
                kxr::progressEnd();
                kxr::progressEnd();
            }
        }
        done = true;
    });
    int last = 0, seenRound = 0, backs = 0;
    polling = true;
    while (!done.load()) {
        const int before = round.load();
        const int now = kxrCalculateGetProgressStatus();
        if (before % 2 == 1 || before == 0 || round.load() != before) continue;  // a job starting over
        if (before != seenRound) seenRound = before, last = 0;
        if (now < last) ++backs;
        last = now;
        ++polls;
    }
    job.join();
    EXPECT_GE(polls.load(), kMinPolls);
    EXPECT_EQ(backs, 0) << "in " << polls.load() << " polls";
}
