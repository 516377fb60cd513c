// What the processor running the engine offers beyond the baseline x86-64 target,
// asked once each. Code built for a wider target (target attributes) is called
// only where its answer is yes.
#pragma once

#if defined(__x86_64__)
namespace kxr {

inline bool hasAvx() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

inline bool hasAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

inline bool hasAvx512() {
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return avx512;
}

}  // namespace kxr
#endif
