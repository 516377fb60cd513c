// The global heap as the engine's text stores use it: fixed blocks that know
// their own size, so a block can be resized by copying what it held.
#pragma once

#include <cstddef>

namespace plat {

// A zero-filled block of `bytes` bytes, or null when memory is not available.
void* globalAlloc(size_t bytes);
// Frees a block of globalAlloc; null is ignored.
void globalFree(void* block);
// The size a block was allocated with; 0 for null.
size_t globalSize(const void* block);

// Tests: the nth following allocation (1 = the next one) fails; 0 disarms.
void setGlobalAllocFailure(int nth);

}  // namespace plat
