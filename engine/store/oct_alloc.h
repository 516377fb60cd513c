// Array allocation of the octree block: plain malloc'd arrays (a borrowed copy of a
// block shares them, so they are not owned by containers). Failure throws
// std::bad_alloc, as new does.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kxr {

template <typename T>
T* octAlloc(uint64_t n) {
    auto* p = static_cast<T*>(std::malloc((n == 0 ? 1 : n) * sizeof(T)));
    if (!p) throw std::bad_alloc();
    return p;
}

template <typename T>
T* octAllocZeroed(uint64_t n) {
    auto* p = static_cast<T*>(std::calloc(n == 0 ? 1 : n, sizeof(T)));
    if (!p) throw std::bad_alloc();
    return p;
}

// Frees an array and clears its pointer.
template <typename T>
void octFree(T*& p) {
    std::free(p);
    p = nullptr;
}

// A copy of n elements, or null when there is no source.
template <typename T>
T* octCopy(const T* source, uint64_t n) {
    if (!source) return nullptr;
    T* p = octAlloc<T>(n);
    if (n) std::memcpy(p, source, n * sizeof(T));
    return p;
}

}  // namespace kxr
