#include "engine/base/simd_targets.h"

#include <cstdio>
#include <cstdlib>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/base/simd_targets.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "hwy/targets.h"

// The target a dispatched routine runs on: what every wide routine of the engine
// (compiled for the same targets) is dispatched to.
HWY_BEFORE_NAMESPACE();
namespace kxr::simd {
namespace HWY_NAMESPACE {
int64_t DispatchedTarget() { return HWY_TARGET; }
}  // namespace HWY_NAMESPACE
}  // namespace kxr::simd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kxr::simd {

HWY_EXPORT(DispatchedTarget);

namespace {

// Every target wider than the baseline that the engine's sources compile.
constexpr int64_t kWide = HWY_TARGETS & ~(HWY_SCALAR | HWY_EMU128);
constexpr int64_t kAvx512 = HWY_AVX3 | HWY_AVX3_DL;

// The targets this processor runs within the cap. Highway's SupportedTargets, when
// no test has set the targets, detects them again and makes every one it detects
// the routines' choice before it applies the cap: the choice is made again after it.
int64_t supportedTargets() {
    const int64_t targets = hwy::SupportedTargets();
    hwy::GetChosenTarget().Update(targets);
    return targets;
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
    return targetName(HWY_DYNAMIC_DISPATCH(DispatchedTarget)());
}

bool limitTargets(const std::string& widest) {
    if (widest == "avx512") hwy::DisableTargets(0);
    else if (widest == "avx2") hwy::DisableTargets(kAvx512);
    else if (widest == "baseline") hwy::DisableTargets(kWide | kAvx512);
    else return false;
    // The routines' dispatch follows only a new choice (Highway's DisableTargets
    // leaves a target chosen before in place).
    supportedTargets();
    return true;
}

std::vector<int64_t> runnableTargets() {
    (void)capped;
    std::vector<int64_t> targets;
    for (int64_t t = supportedTargets() & HWY_TARGETS; t; t &= t - 1) targets.push_back(t & -t);
    if (targets.empty() || targets.back() != HWY_STATIC_TARGET) targets.push_back(HWY_STATIC_TARGET);
    return targets;
}

void useTarget(int64_t target) {
    (void)capped;
    hwy::SetSupportedTargetsForTest(target);
}

int64_t baselineTarget() { return HWY_STATIC_TARGET; }

}  // namespace kxr::simd
#endif  // HWY_ONCE
