#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/frame/kxreng.h"
#include "engine/base/engine_state.h"

namespace {

// A summary whose fields all derive from one number, so a torn copy shows.
PointCloudSummary summaryOf(uint64_t n) {
    const double v = double(n);
    return {n, v, v, v, v, v, v, v, v, v, v, v, v};
}

bool whole(const PointCloudSummary& s) {
    const double v = double(s.count);
    const double fields[12] = {s.scaleX, s.scaleY, s.scaleZ, s.offsetX, s.offsetY, s.offsetZ,
                               s.maxX,   s.minX,   s.maxY,   s.minY,    s.maxZ,    s.minZ};
    for (double f : fields)
        if (f != v) return false;
    return true;
}

}  // namespace

// Readers open on conversion threads while the host changes its settings: each
// reader sees a whole header summary and a setting either before or after.
TEST(EngineState, ReadersOnOtherThreadsSeeWholeValues) {
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            if (!whole(kxr::headerSummary())) ++torn;
            const int width = kxr::rgbInputWidth();
            if (width != 8 && width != 16) ++torn;
            const uint64_t limit = kxr::cpuMemoryLimitMB();
            if (limit != 1000 && limit != 2000) ++torn;
        }
    });
    for (uint64_t i = 1; i <= 2000; ++i) {
        kxr::setHeaderSummary(summaryOf(i));
        kxrSetRgbInputWidth(i % 2 ? 8 : 16);
        kxrSetCpuMemoryUsageLimit(i % 2 ? 1000 : 2000);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(kxr::rgbInputWidth(), 16);
    EXPECT_EQ(kxr::cpuMemoryLimitMB(), 2000u);
}
