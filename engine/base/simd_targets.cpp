#include "engine/base/simd_targets.h"

#include <cstdio>
#include <cstdlib>

#include "hwy/highway.h"
#include "hwy/targets.h"

namespace kxr::simd {

namespace {

// Every target wider than the baseline that the engine's sources compile.
constexpr int64_t kWide = HWY_TARGETS & ~(HWY_SCALAR | HWY_EMU128);
constexpr int64_t kAvx512 = HWY_AVX3 | HWY_AVX3_DL;

int64_t widestOf(int64_t targets) {
    targets &= HWY_TARGETS;
    return targets ? (targets & -targets) : HWY_STATIC_TARGET;
}

// The cap set from the environment when the engine's code is loaded.
const bool capped = [] {
    const char* setting = std::getenv("KXR_SIMD_MAX");
    if (!setting || !*setting) return false;
    if (limitTargets(setting)) return true;
    std::fprintf(stderr, "KXR_SIMD_MAX=%s is not avx512, avx2 or baseline: the widest target runs\n", setting);
    return false;
}();

}  // namespace

const char* targetName(int64_t target) {
    if (target & kAvx512) return "avx512";
    if (target & HWY_AVX2) return "avx2";
    return "baseline";
}

const char* activeTarget() {
    (void)capped;
    return targetName(widestOf(hwy::SupportedTargets()));
}

bool limitTargets(const std::string& widest) {
    if (widest == "avx512") hwy::DisableTargets(0);
    else if (widest == "avx2") hwy::DisableTargets(kAvx512);
    else if (widest == "baseline") hwy::DisableTargets(kWide | kAvx512);
    else return false;
    return true;
}

std::vector<int64_t> runnableTargets() {
    (void)capped;
    std::vector<int64_t> targets;
    for (int64_t t = hwy::SupportedTargets() & HWY_TARGETS; t; t &= t - 1) targets.push_back(t & -t);
    if (targets.empty() || targets.back() != HWY_STATIC_TARGET) targets.push_back(HWY_STATIC_TARGET);
    return targets;
}

void useTarget(int64_t target) {
    (void)capped;
    hwy::SetSupportedTargetsForTest(target);
}

int64_t baselineTarget() { return HWY_STATIC_TARGET; }

}  // namespace kxr::simd
