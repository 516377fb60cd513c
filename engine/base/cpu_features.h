// What the processor running the engine offers beyond the baseline x86-64 target,
// asked once each. Code built for a wider target (target attributes) is called
// only where its answer is yes. The wide routines of the renderer, the finishing
// pass, the RGB colours and the density counts choose their target through
// Highway instead (engine/base/simd_targets.h).
#pragma once

#if defined(__x86_64__)
namespace kxr {

inline bool hasAvx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

}  // namespace kxr
#endif
