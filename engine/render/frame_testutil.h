// Frames of the exported interface for the render tests: the wait for a job's
// progress, and a view drawn again and again until its frame settles.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "platform/threads.h"

namespace kxr::testutil {

// Waits (at most `seconds`) until the running job reports 100 percent.
inline void waitForJobProgress(int seconds = 120) {
    kxr::test::finishesWithin(seconds, [] {
        while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
    });
}

// The frame of `view` (page 0) once every block of the project is in and the
// frame has come out the same `rounds` times in a row (at most 120 s).
inline std::vector<uint32_t> settledFrameOf(ProjectionImageData& view, int rounds) {
    const size_t pixels = size_t(view.width) * size_t(view.height);
    std::vector<uint32_t> frame, last;
    int same = 0;
    kxr::test::finishesWithin(120, [&] {
        for (;;) {
            EXPECT_EQ(kxrSetView(&view), 1);
            frame.assign(view.frameSlice, view.frameSlice + pixels);
            kxrReleasePageLockPri(0);
            uint32_t blocks = 0, loaded = 0;
            kxrGetProjectInfo(nullptr, nullptr, nullptr, nullptr, &blocks, &loaded, nullptr);
            same = (frame == last && loaded == blocks) ? same + 1 : 0;
            if (same >= rounds) break;
            last = frame;
            plat::sleepMs(20);
        }
    });
    return frame;
}

}  // namespace kxr::testutil
