#include "engine/base/simd_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kxr {
namespace {

// The cap (KXR_SIMD_MAX's values) narrows the target the wide routines run on, and
// the widest comes back with its own name; other names change nothing.
TEST(SimdTargets, TheCapNarrowsTheTargetAndUnknownNamesChangeNothing) {
    const std::vector<int64_t> every = simd::runnableTargets();
    ASSERT_FALSE(every.empty());
    EXPECT_EQ(every.back(), simd::baselineTarget());
    const std::string widest = simd::targetName(every.front());
    EXPECT_EQ(simd::activeTarget(), widest);
    auto has = [&](const char* name) {
        return std::any_of(every.begin(), every.end(), [&](int64_t t) { return simd::targetName(t) == std::string(name); });
    };

    ASSERT_TRUE(simd::limitTargets("avx2"));
    EXPECT_EQ(simd::activeTarget(), std::string(has("avx2") ? "avx2" : "baseline"));
    for (const int64_t t : simd::runnableTargets()) EXPECT_NE(simd::targetName(t), std::string("avx512"));
    ASSERT_TRUE(simd::limitTargets("baseline"));
    EXPECT_EQ(simd::activeTarget(), std::string("baseline"));
    EXPECT_EQ(simd::runnableTargets(), std::vector<int64_t>{simd::baselineTarget()});
    EXPECT_FALSE(simd::limitTargets("sse9"));
    EXPECT_EQ(simd::activeTarget(), std::string("baseline"));
    ASSERT_TRUE(simd::limitTargets(widest));  // "avx512" unless the run is capped
    EXPECT_EQ(simd::activeTarget(), widest);
    EXPECT_EQ(simd::runnableTargets(), every);

    // A test may run the routines on one target, then go back to the widest.
    simd::useTarget(simd::baselineTarget());
    EXPECT_EQ(simd::activeTarget(), std::string("baseline"));
    simd::useTarget(0);
    EXPECT_EQ(simd::activeTarget(), widest);
}

}  // namespace
}  // namespace kxr
