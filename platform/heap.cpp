#include "platform/heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

// Every block carries its size in front of the caller's bytes; the header keeps
// the caller's part aligned as malloc's would be.
struct alignas(std::max_align_t) BlockHeader {
    size_t bytes;
};

std::atomic<int> failCountdown{0};

bool injectedFailure() {
    int n = failCountdown.load();
    while (n > 0) {
        if (failCountdown.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

BlockHeader* headerOf(const void* block) {
    return reinterpret_cast<BlockHeader*>(const_cast<char*>(static_cast<const char*>(block)) - sizeof(BlockHeader));
}

}  // namespace

void* globalAlloc(size_t bytes) {
    if (injectedFailure() || bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + bytes));
    if (!header) return nullptr;
    header->bytes = bytes;
    return header + 1;
}

void globalFree(void* block) {
    if (block) std::free(headerOf(block));
}

size_t globalSize(const void* block) { return block ? headerOf(block)->bytes : 0; }

void setGlobalAllocFailure(int nth) { failCountdown.store(nth > 0 ? nth : 0); }

}  // namespace plat
