#include "engine/base/simd_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// The cap set in the environment holds from the engine's load: the routines run on
// the target it names, or on the widest below it that the processor runs; with
// none, on the widest. (CTest runs the frame and picking tests again under each
// cap, with this case.)
TEST(SimdTargets, TheEnvironmentsCapHoldsFromTheStart) {
    const std::string atStart = simd::activeTarget();
    const char* cap = std::getenv("KXR_SIMD_MAX");
    const std::string capped = cap && *cap ? cap : "avx512";
    std::printf("KXR_SIMD_MAX=%s: the routines run on %s\n", cap ? cap : "", atStart.c_str());
    ASSERT_TRUE(capped == "avx512" || capped == "avx2" || capped == "baseline") << capped;
    // What the processor runs, with the cap lifted; then the cap again.
    ASSERT_TRUE(simd::limitTargets("avx512"));
    std::vector<std::string> runs;
    for (const int64_t t : simd::runnableTargets()) runs.push_back(simd::targetName(t));
    ASSERT_TRUE(simd::limitTargets(capped));
    const char* order[] = {"avx512", "avx2", "baseline"};
    const auto from = std::find(std::begin(order), std::end(order), capped);
    const auto widest = std::find_if(from, std::end(order), [&](const char* name) {
        return std::find(runs.begin(), runs.end(), name) != runs.end();
    });
    ASSERT_NE(widest, std::end(order));
    EXPECT_EQ(atStart, *widest);
    EXPECT_EQ(simd::activeTarget(), atStart);
}

}  // namespace
}  // namespace kxr
