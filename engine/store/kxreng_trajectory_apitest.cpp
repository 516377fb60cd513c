// The trajectory, scanner and channel-job exports as a host sees them, without a
// loaded project.
#include <gtest/gtest.h>

#include "engine/frame/kxreng.h"

// Calls the exports with no project loaded, where queries answer zero and storing a trajectory
// fails, then checks that the scanner list and the override folder, which need no project, give
// back what was set.
TEST(TrajectoryApi, WithoutAProject) {
    KxrTrajPos* positions = nullptr;
    // Starts nonzero so that the check for 0 proves the call wrote the count.
    uint32_t count = 5;
    EXPECT_EQ(kxrGetTrajectory(&positions, &count, 0), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(kxrGetTrajectoryCnt(), 0);
    EXPECT_EQ(kxrGetTrajectoryTimeStamp(0, 0), 0.0);
    double first = 1, last = 1;
    kxrGetTrajectoryGlobalDuration(&first, &last);
    EXPECT_EQ(first, 0.0);
    EXPECT_EQ(last, 0.0);
    EXPECT_EQ(kxrGetProjectWideTimeStamp(0.5), 0.0);
    ProjectionImageData view{};
    EXPECT_EQ(kxrGetProjectWideTimeStamp(&view), 0.0);
    EXPECT_FALSE(kxrStoreTrajectory(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(kxrUpdateChannel(5), 0);
}

TEST(TrajectoryApi, ScannersAndOverrideFolder) {
    // The list outlives a single call; emptying it first makes the count of 1 below hold whatever
    // was stored before.
    kxrClearScanners();
    EXPECT_EQ(kxrSetScanner(4, 250.0), 1);
    int ids[10];
    double frequencies[10];
    ASSERT_EQ(kxrGetScanners(ids, frequencies), 1);
    EXPECT_EQ(ids[0], 4);
    EXPECT_EQ(frequencies[0], 250.0);
    kxrClearScanners();
    kxrSetTrajectoryOverideFolder(L"C:\\trajectories");
    wchar_t folder[1024];
    ASSERT_TRUE(kxrGetTrajectoryOverideFolder(folder));
    EXPECT_STREQ(folder, L"C:\\trajectories");
    kxrClearTrajectoryOverideFolder();
    EXPECT_FALSE(kxrGetTrajectoryOverideFolder(folder));
}
