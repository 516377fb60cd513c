// The trajectory exports on a project record made current by the test.
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <memory>

#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/store/project_file.h"
#include "engine/render/project_load_testutil.h"
#include "engine/store/trajectory.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

using kxr::engine;

namespace {

// The engine state is process-wide, so this fixture sets up what the exports need and clears it
// again after each test. SetUp only writes the project file. Until a test calls load() there is no
// current project, and several tests use that state first.
class TrajectoryExports : public ::testing::Test {
protected:
    void SetUp() override {
        engine().apiMutex.create();
        std::filesystem::create_directories(dir_.file("traj"));
        // The trajectory folder is given relative to the project file, and it was created empty
        // above, so a test begins with no stored trajectories.
        plat::test::writeBytes(dir_.file("p.prj"),
                               "[Lumivex project]\r\nStorage=LAS1.2\r\nTrajectories=.\\traj\r\n\r\nBlock a\r\n");
    }
    // Project, scanner list and override folder outlive the fixture object. Anything left here
    // would reach the next test, whose first checks may expect no project.
    void TearDown() override {
        if (engine().project) {
            engine().project->free();
            delete engine().project;
            engine().project = nullptr;
        }
        kxrClearScanners();
        kxr::setTrajectoryOverrideFolder(nullptr);
    }
    // The record becomes the engine's project before it is read, so TearDown frees it even when
    // the reading fails. Call this once per test: a second call would drop the first record
    // without freeing it.
    void load() {
        engine().project = new kxr::ProjectRecord();
        ASSERT_TRUE(engine().project->read(dir_.wideFile("p.prj").c_str(), false));
    }
    plat::test::TempDir dir_;
};

}  // namespace

TEST_F(TrajectoryExports, StoredTrajectoriesJoinTheProject) {
    // Both outputs start with junk, so the checks show that the failing call itself resets them to
    // null and 0.
    KxrTrajPos* positions = reinterpret_cast<KxrTrajPos*>(1);
    uint32_t count = 7;
    EXPECT_EQ(kxrGetTrajectory(&positions, &count, 0), 0);  // no project
    EXPECT_EQ(positions, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(kxrGetTrajectoryCnt(), 0);
    const Point3Dd p[3] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
    const double times[3] = {10, 11, 12};
    // The points and times are valid and are stored successfully further down, so here the refusal
    // comes from the missing project alone.
    EXPECT_FALSE(kxrStoreTrajectory(p, nullptr, times, 3));
    EXPECT_EQ(kxrGetProjectWideTimeStamp(0.5), 0.0);

    load();
    double first = 0, last = 0;
    kxrGetTrajectoryGlobalDuration(&first, &last);
    EXPECT_EQ(first, DBL_MAX);  // no trajectory yet: the record's initial range
    // This is -DBL_MIN, a value just below zero, and not -DBL_MAX.
    EXPECT_EQ(last, -2.2250738585072014e-308);
    ASSERT_TRUE(kxrStoreTrajectory(p, nullptr, times, 3));
    // These times leave a gap from 12 to 20 after the first trajectory, which the project-wide
    // time must skip.
    const double later[2] = {20, 30};
    ASSERT_TRUE(kxrStoreTrajectory(p, nullptr, later, 2));
    ASSERT_EQ(kxrGetTrajectoryCnt(), 2);
    ASSERT_EQ(kxrGetTrajectory(&positions, &count, 0), 1);
    EXPECT_EQ(count, 4u);  // the closing record included
    EXPECT_EQ(positions[2].x, 20.0);
    EXPECT_EQ(kxrGetTrajectoryTimeStamp(0, 1), 11.0);
    // Each pair is just outside the valid range: a negative trajectory, a negative position,
    // position 4 of records 0 to 3, and trajectory 2 of 0 and 1.
    for (auto [t, k] : {std::pair{-1, 0}, {0, -1}, {0, 4}, {2, 0}}) EXPECT_EQ(kxrGetTrajectoryTimeStamp(t, k), 0.0);
    kxrGetTrajectoryGlobalDuration(&first, &last);
    // The range spans both trajectories: the earlier start of 10 and 20, the later end of 12 and
    // 30.
    EXPECT_EQ(first, 10.0);
    EXPECT_EQ(last, 30.0);
    // Durations 2 and 10 laid end to end.
    EXPECT_EQ(kxrGetProjectWideTimeStamp(0.0), 10.0);
    // The total duration is 12, so 1/12 of it is 1 past the first start: 10 + 1 = 11.
    EXPECT_EQ(kxrGetProjectWideTimeStamp(1.0 / 12), 11.0);
    // Half of 12 is 6. The first trajectory uses up 2, and the other 4 count from the second
    // start: 20 + 4 = 24.
    EXPECT_EQ(kxrGetProjectWideTimeStamp(0.5), 24.0);
    EXPECT_EQ(kxrGetProjectWideTimeStamp(1.0), 30.0);
    // A fraction above 1 gives 0.0, the same answer as without a project.
    EXPECT_EQ(kxrGetProjectWideTimeStamp(2.0), 0.0);
    EXPECT_FALSE(kxrStoreTrajectory(p, nullptr, times, 0));  // nothing to store
}

TEST_F(TrajectoryExports, TextTrajectoriesAreReadAndStored) {
    // Columns are x, y, z and time. The text mixes both line endings with a blank line and a line
    // of two numbers, and each of the four lines must give one position.
    plat::test::writeBytes(dir_.file("t.txt"), "1 2 3 100\n\n4 5 6 101\r\n7 8\n");
    KxrTrajPos* positions = nullptr;
    uint32_t count = 0;
    EXPECT_FALSE(kxrCreateTrajectory(&positions, &count, dir_.file("none.txt").c_str()));
    // Reading works without a project too; the positions then only go to the caller.
    ASSERT_TRUE(kxrCreateTrajectory(&positions, &count, dir_.file("t.txt").c_str()));
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(positions[0].x, 1.0);
    EXPECT_EQ(positions[0].time, 100.0);
    EXPECT_EQ(positions[1].x, 0.0);  // the blank line
    EXPECT_EQ(positions[2].z, 6.0);
    EXPECT_EQ(positions[3].y, 8.0);
    EXPECT_EQ(positions[3].z, 0.0);
    // The caller owns the returned array and must release it before the pointer is reused for the
    // next call.
    kxrFreeTrajectory(positions);

    load();
    ASSERT_TRUE(kxrCreateTrajectory(&positions, &count, dir_.file("t.txt").c_str()));
    kxrFreeTrajectory(positions);
    EXPECT_EQ(kxrGetTrajectoryCnt(), 0);  // joins at the next reading
    // A second record read from the same project file finds the trajectory that the call above
    // stored, while the engine's own record still counts none.
    kxr::ProjectRecord again;
    ASSERT_TRUE(again.read(dir_.wideFile("p.prj").c_str(), false));
    ASSERT_EQ(again.trajectoryCount, 1u);
    // Four lines and the closing record. The blank line keeps its place, so the line with time 101
    // is at index 2.
    EXPECT_EQ(again.trajectories[0]->positions.size(), 5u);
    EXPECT_EQ(again.trajectories[0]->positions[2].time, 101.0);
}

TEST_F(TrajectoryExports, OverrideFolder) {
    // The text is there to show that a failing query leaves the buffer alone.
    wchar_t out[1024] = L"untouched";
    EXPECT_FALSE(kxrGetTrajectoryOverideFolder(out));
    EXPECT_STREQ(out, L"untouched");
    kxrSetTrajectoryOverideFolder(L"D:\\traj");
    ASSERT_TRUE(kxrGetTrajectoryOverideFolder(out));
    EXPECT_STREQ(out, L"D:\\traj");
    kxrClearTrajectoryOverideFolder();
    EXPECT_FALSE(kxrGetTrajectoryOverideFolder(out));
    // Longer than the 1024-character buffer: the query must cut it to 1023 characters and the
    // terminator.
    const std::wstring longFolder(1500, L'f');
    kxrSetTrajectoryOverideFolder(longFolder.c_str());
    ASSERT_TRUE(kxrGetTrajectoryOverideFolder(out));
    EXPECT_EQ(std::wstring(out), longFolder.substr(0, 1023));
}

TEST_F(TrajectoryExports, ScannerListHoldsTenIds) {
    for (int id = 0; id < 10; ++id) EXPECT_EQ(kxrSetScanner(id, 100.0 + id), 1);
    EXPECT_EQ(kxrSetScanner(3, 7.5), 1);  // a known id, with the list full
    EXPECT_EQ(kxrSetScanner(10, 1.0), 0);
    // The query is given no array size, so both arrays need room for the full ten entries.
    int ids[10];
    double frequencies[10];
    ASSERT_EQ(kxrGetScanners(ids, frequencies), 10);
    // Setting a known id again replaces its frequency in place, so the order of the ids stays.
    EXPECT_EQ(ids[3], 3);
    EXPECT_EQ(frequencies[3], 7.5);
    EXPECT_EQ(frequencies[9], 109.0);
    kxrClearScanners();
    EXPECT_EQ(kxrGetScanners(ids, frequencies), 0);
}

namespace kxr {
namespace {

// A trajectory stored on a converted and loaded project: the project record is
// read again while the block loader and the renderers use it.
class TrajectoryStore : public testutil::ProjectFixture {};

// The record read again is the one loaded: a shadow project stays the shadow
// project (its sub-blocks), and the blocks load from it as before.
TEST_P(TrajectoryStore, BlocksStillLoadAfterATrajectoryIsStored) {
    struct Case {
        const char* stem;
        uint32_t mode;  // bit 0: the shadow project road
    };
    for (const Case c : {Case{"t", 0}, Case{"s", 1}}) {
        SCOPED_TRACE(c.stem);
        const std::wstring prj = testutil::writeLasProject(dir_, c.stem, {3000, 500});
        // The same call is made twice: the first returns 1 and starts the conversion, the one
        // after the wait returns 2 and leaves a streamer on the converted project.
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kStoreChannels, nullptr, c.mode, false, false), 1);
        test::finishesWithin(300, [] {
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
            waitForConversion();
        });
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, c.mode, false, false), 2);
        ASSERT_NE(engine().blockStreamer, nullptr);
        ProjectionImageData view = testutil::fittedView(false);
        streamer().setView(&view);
        // Both blocks must be loaded before the store, so that the record is replaced while it is
        // in use.
        testutil::waitForLoadedBlocks(streamer(), 2);
        // These are copies because the project record they come from is replaced when a trajectory
        // is stored.
        const std::vector<std::wstring> blocks = engine().project->blockPaths;
        const std::vector<std::wstring> sources = engine().project->sourcePaths;

        const Point3Dd p[3] = {{1000, 2000, 0}, {1010, 2000, 0}, {1020, 2000, 0}};
        const double times[3] = {10, 11, 12};
        const int before = kxrGetTrajectoryCnt();
        ASSERT_TRUE(kxrStoreTrajectory(p, nullptr, times, 3));
        // The second store starts from a record that was itself read again, so the replacement has
        // to work repeatedly.
        ASSERT_TRUE(kxrStoreTrajectory(p, nullptr, times, 2));
        EXPECT_EQ(kxrGetTrajectoryCnt(), before + 2);
        ASSERT_NE(engine().blockStreamer, nullptr);
        EXPECT_EQ(engine().blockStreamer->project, engine().project) << "the streamer reads the current record";
        EXPECT_EQ(engine().project->blockPaths, blocks);
        EXPECT_EQ(engine().project->sourcePaths, sources);

        // A new channel reloads every block from the project's files.
        ClassificationMask256 all = ClassificationMask256::allClasses();
        kxrSetProjectChannel(kChannelIntensity, &all);
        testutil::waitForChannel();
        // The streamer is looked up again and given the view again, so the check does not depend
        // on the one used before the channel change.
        BlockStreamer& s = streamer();
        s.setView(&view);
        testutil::waitForLoadedBlocks(s, 2);
        for (uint32_t b = 0; b < 2; ++b) {
            ASSERT_NE(s.table->slots[b].block, nullptr) << b;
            ASSERT_NE(s.table->slots[b].block->channels[0], nullptr) << b;
            EXPECT_EQ(s.table->slots[b].block->channels[0]->id, uint32_t(kChannelIntensity)) << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, TrajectoryStore, testing::Values(1, 3));

}  // namespace
}  // namespace kxr
