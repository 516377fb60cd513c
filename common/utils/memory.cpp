/*
 * Hands out heap blocks and resizes them by allocating anew, copying and freeing, not by growing
 * in place. Both resizing calls share one routine and differ in whether the new block is zeroed
 * first. The table functions scan a static array up to its current count, treating an entry with a
 * null block as free.
 */
#include "common/utils/memory.h"

#include <cstring>

#include "platform/heap.h"

namespace {

struct MemTableEntry {
    char tag[8];
    void* block;
    int64_t size;
};

// Zero-initialised storage: the table is empty from the start, nothing fills it
// lazily.
MemTableEntry memTable[kMemTableCapacity];
int memTableCount = 0;

void* reallocate(void* block, int64_t size, bool zero) {
    // Tested before the cast, which would turn -1 into a huge unsigned size.
    if (size < 0) return nullptr;
    // The 4 extra bytes hold the guard.
    auto* fresh = static_cast<unsigned char*>(plat::heapAlloc(uint64_t(size) + 4, zero));
    if (!fresh) return nullptr;
    if (block) {
        const uint64_t old = plat::heapBlockSize(block);
        // Takes the smaller size, so shrinking from 10 to 4 copies 4 bytes and growing does not
        // read past the old block.
        std::memcpy(fresh, block, size_t(old < uint64_t(size) ? old : uint64_t(size)));
    }
    MemSetGuard(fresh, size);
    // Freed last: the copy still needs it, and the failure return above must leave it alive.
    plat::heapFree(block);
    return fresh;
}

}  // namespace

void* MemAlloc(int64_t size, const char* tag) { return size < 0 ? nullptr : plat::heapAlloc(uint64_t(size)); }

void* MemAllocZero(int64_t size, const char* tag) {
    return size < 0 ? nullptr : plat::heapAlloc(uint64_t(size), true);
}

void* MemRealloc(void* block, int64_t size) { return reallocate(block, size, false); }

void* MemReallocZero(void* block, int64_t size) { return reallocate(block, size, true); }

void MemFree(void* block) { plat::heapFree(block); }

void MemSetGuard(void* block, int64_t offset) {
    static const unsigned char guard[4] = {1, 2, 3, 4};
    std::memcpy(static_cast<unsigned char*>(block) + offset, guard, 4);
}

void MemSwap(void* a, void* b, int64_t size) {
    auto* pa = static_cast<unsigned char*>(a);
    auto* pb = static_cast<unsigned char*>(b);
    int64_t i = 0;
    // Swaps whole words through memcpy, so neither pointer needs alignment; for 7 bytes, one word
    // goes here and three bytes in the loop below.
    for (; i + 4 <= size; i += 4) {
        uint32_t wa, wb;
        std::memcpy(&wa, pa + i, 4);
        std::memcpy(&wb, pb + i, 4);
        std::memcpy(pa + i, &wb, 4);
        std::memcpy(pb + i, &wa, 4);
    }
    for (; i < size; ++i) {
        const unsigned char t = pa[i];
        pa[i] = pb[i];
        pb[i] = t;
    }
}

int64_t MemStatus(int64_t* availablePhysicalMb, int64_t* availableVirtualMb) {
    const plat::MemoryStatus status = plat::memoryStatus();
    if (availablePhysicalMb) *availablePhysicalMb = int64_t(status.availablePhysical / 1048576);
    if (availableVirtualMb) *availableVirtualMb = int64_t(status.availableVirtual / 1048576);
    return int64_t(status.totalPhysical / 1048576);
}

int MemTableNext(char tag[8], void** block, int64_t* size, int index) {
    if (index >= memTableCount) return -1;
    // A negative index starts at 0; otherwise the search resumes behind the entry last returned.
    for (int i = index < 0 ? 0 : index + 1; i < memTableCount; ++i) {
        const MemTableEntry& entry = memTable[i];
        if (!entry.block) continue;
        if (tag) std::memcpy(tag, entry.tag, 8);
        if (block) *block = entry.block;
        if (size) *size = entry.size;
        return i;
    }
    return -1;
}

int MemTableFreeSlot() {
    for (int i = 0; i < memTableCount; ++i)
        if (!memTable[i].block) return i;
    return memTableCount < kMemTableCapacity ? memTableCount : -1;
}
