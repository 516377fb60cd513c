#include "platform/heap.h"

#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>

namespace plat {

void* heapAlloc(uint64_t size, bool zero) {
    if (size == 0) size = 1;  // a zero-size request still gives a distinct block
    return zero ? calloc(1, size) : malloc(size);
}

void heapFree(void* block) { free(block); }

uint64_t heapBlockSize(const void* block) { return block ? malloc_usable_size(const_cast<void*>(block)) : 0; }

MemoryStatus memoryStatus() {
    MemoryStatus status{};
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        status.totalPhysical = uint64_t(info.totalram) * info.mem_unit;
        status.availablePhysical = uint64_t(info.freeram + info.bufferram) * info.mem_unit;
        status.availableVirtual = status.availablePhysical + uint64_t(info.freeswap) * info.mem_unit;
    }
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(limit.rlim_cur) < status.availableVirtual)
        status.availableVirtual = uint64_t(limit.rlim_cur);
    return status;
}

}  // namespace plat
