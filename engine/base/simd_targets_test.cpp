#include "engine/base/simd_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kxr {
namespace {

// The cap (KXR_SIMD_MAX's values) narrows the target the wide routines are
// dispatched to, and "avx512" lifts it; other names change nothing.
TEST(SimdTargets, TheCapNarrowsTheTargetAndUnknownNamesChangeNothing) {
    const std::string atStart = simd::activeTarget();  // KXR_SIMD_MAX may cap this run
    ASSERT_TRUE(simd::limitTargets("avx512"));
    const std::vector<int64_t> every = simd::runnableTargets();
    ASSERT_FALSE(every.empty());
    EXPECT_EQ(every.back(), simd::baselineTarget());
    const std::string widest = simd::targetName(every.front());
    EXPECT_EQ(simd::activeTarget(), widest);
    auto has = [&](const char* name) {
        return std::any_of(every.begin(), every.end(), [&](int64_t t) { return simd::targetName(t) == std::string(name); });
    };

    // The routines run on the target named (what a dispatched routine reports).
    ASSERT_TRUE(simd::limitTargets("avx2"));
    EXPECT_EQ(simd::activeTarget(), std::string(has("avx2") ? "avx2" : "baseline"));
    for (const int64_t t : simd::runnableTargets()) EXPECT_NE(simd::targetName(t), std::string("avx512"));
    EXPECT_EQ(simd::activeTarget(), std::string(has("avx2") ? "avx2" : "baseline"));  // asking changes nothing
    ASSERT_TRUE(simd::limitTargets("baseline"));
    EXPECT_EQ(simd::activeTarget(), std::string("baseline"));
    EXPECT_EQ(simd::runnableTargets(), std::vector<int64_t>{simd::baselineTarget()});
    EXPECT_FALSE(simd::limitTargets("sse9"));
    EXPECT_EQ(simd::activeTarget(), std::string("baseline"));
    ASSERT_TRUE(simd::limitTargets("avx512"));
    EXPECT_EQ(simd::activeTarget(), widest);
    EXPECT_EQ(simd::runnableTargets(), every);

    // A test may run the routines on one target, then go back to the widest.
    simd::useTarget(simd::baselineTarget());
    EXPECT_EQ(simd::activeTarget(), std::string("baseline"));
    simd::useTarget(0);
    EXPECT_EQ(simd::activeTarget(), widest);

    ASSERT_TRUE(simd::limitTargets(atStart));
    EXPECT_EQ(simd::activeTarget(), atStart);
}

}  // namespace
}  // namespace kxr
