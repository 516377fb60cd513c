#include "platform/heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"

namespace plat {

namespace {

// Every block carries its size in front of the caller's bytes; the header keeps
// the caller's part aligned as malloc's would be.
struct alignas(std::max_align_t) BlockHeader {
    uint64_t bytes;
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

void* heapAlloc(uint64_t size, bool zero) {
    if (injectedFailure() || size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    const size_t total = sizeof(BlockHeader) + size_t(size);
    auto* header = static_cast<BlockHeader*>(zero ? std::calloc(1, total) : std::malloc(total));
    if (!header) return nullptr;
    header->bytes = size;
    return header + 1;
}

void heapFree(void* block) {
    if (block) std::free(headerOf(block));
}

uint64_t heapBlockSize(const void* block) { return block ? headerOf(block)->bytes : 0; }

void setHeapAllocFailure(int nth) { failCountdown.store(nth > 0 ? nth : 0); }

uint64_t meminfoAvailableBytes(const std::string& meminfo) {
    const size_t at = meminfo.find("MemAvailable:");
    if (at == std::string::npos) return 0;
    const char* p = meminfo.c_str() + at + 13;
    char* end = nullptr;
    const unsigned long long kb = std::strtoull(p, &end, 10);
    if (end == p) return 0;
    return kb > UINT64_MAX / 1024 ? UINT64_MAX : uint64_t(kb) * 1024;
}

MemoryStatus memoryStatus() {
    MemoryStatus status{};
    struct sysinfo info {};
    if (sysinfo(&info) == 0) {
        status.totalPhysical = uint64_t(info.totalram) * info.mem_unit;
        // What the system can give without swapping: free memory and the file cache
        // it can drop (as Windows counts its standby pages as available).
        std::ifstream file("/proc/meminfo");
        std::stringstream text;
        text << file.rdbuf();
        const uint64_t available = meminfoAvailableBytes(text.str());
        status.availablePhysical =
            available ? std::min(available, status.totalPhysical)
                      : uint64_t(info.freeram + info.bufferram) * info.mem_unit;
        status.availableVirtual = status.availablePhysical + uint64_t(info.freeswap) * info.mem_unit;
    }
    struct rlimit limit {};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(limit.rlim_cur) < status.availableVirtual)
        status.availableVirtual = uint64_t(limit.rlim_cur);
    return status;
}

void releaseFreeHeap() { malloc_trim(0); }

void keepFreeHeapSmall() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

void adviseLargePages(void* begin, uint64_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr uint64_t kLargePage = uint64_t(2) << 20;
    if (!begin || bytes < 2 * kLargePage) return;
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(begin) + page - 1) / page * page;
    const uintptr_t last = (uintptr_t(begin) + bytes) / page * page;
    if (last <= first || madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) != 0) return;
    // The pages are made now, on every processor: one processor making them alone
    // as the array is first written takes eight times as long. A locked add of
    // zero to a byte of each page makes it writable and leaves the array as it was.
    // Even a few pages get a thread each: the first write of a large page can cost
    // milliseconds (on virtual machines whose host takes freed memory back), far
    // more than starting a thread.
    const uint64_t pages = (last - first + kLargePage - 1) / kLargePage;
    const uint64_t threads = std::clamp<uint64_t>(pages, 1, uint64_t(std::max(processorCount(), 1)));
    auto make = [first, last, pages, threads](uint64_t k) {
        for (uint64_t i = pages * k / threads; i < pages * (k + 1) / threads; ++i) {
            const uintptr_t at = std::min<uintptr_t>(first + i * kLargePage, last - 1);
            __atomic_fetch_add(reinterpret_cast<unsigned char*>(at), 0, __ATOMIC_RELAXED);
        }
    };
    std::vector<std::thread> helpers;
    for (uint64_t k = 1; k < threads; ++k) helpers.emplace_back(make, k);
    make(0);
    for (std::thread& t : helpers) t.join();
#else
    (void)begin, (void)bytes;
#endif
}

namespace {
thread_local bool largePagesOnThread = false;
}  // namespace

LargePageScope::LargePageScope() : outer_(largePagesOnThread) { largePagesOnThread = true; }
LargePageScope::~LargePageScope() { largePagesOnThread = outer_; }
bool largePagesWanted() { return largePagesOnThread; }

void* releasePages(void* begin, void* end) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (uintptr_t(begin) + page - 1) / page * page, last = uintptr_t(end) / page * page;
    if (last <= first) return begin;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    return reinterpret_cast<void*>(last);
}

}  // namespace plat
