// The vector targets of the engine's wide routines (the frame's projection, hidden
// cells, colouring and finishing passes, RGB colours, density counts): each is
// written once with Highway and compiled for AVX-512 ("avx512", Highway's AVX3),
// AVX2 with FMA ("avx2") and a portable baseline that runs on any processor
// ("baseline", Highway's scalar or emulated 128-bit target); the widest the
// processor runs is chosen at run time. KXR_SIMD_MAX (avx512, avx2 or baseline),
// read when the engine's code is loaded, caps that choice, so the narrower roads can
// be measured and tested on a wider processor.
//
// A source that dispatches includes this header before Highway's, so that every
// one compiles the same targets (SSSE3 and SSE4 are left out: AVX2 covers the
// processors that have them, the baseline the rest).
#pragma once

#ifndef HWY_SHARED_DEFINE
#define HWY_SHARED_DEFINE  // Highway is linked as a shared library
#endif
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SSE4)
#endif

#include <cstdint>
#include <string>
#include <vector>

namespace kxr::simd {

// The name ("avx512", "avx2", "baseline") of the target the wide routines run on now.
const char* activeTarget();
// The name of one Highway target bit.
const char* targetName(int64_t target);

// Caps the widest target at `widest` ("avx512", "avx2" or "baseline"); false (and
// nothing changed) for another name. Applied once at load from KXR_SIMD_MAX.
bool limitTargets(const std::string& widest);

// The compiled targets this processor can run, widest first, within the cap.
std::vector<int64_t> runnableTargets();
// Makes the wide routines run on `target` alone (one of runnableTargets, or the
// baseline, which runs anywhere); 0 goes back to the widest the cap allows.
void useTarget(int64_t target);
// The portable baseline target.
int64_t baselineTarget();

}  // namespace kxr::simd
