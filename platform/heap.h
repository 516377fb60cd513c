// The process heap as the utility library's memory blocks and the engine's text
// stores expect it (Windows global memory): fixed blocks that know their own size,
// so a block can be resized by copying what it held, and the machine's memory status.
//
// Also: releasePages gives a large array's pages back while it stays allocated,
// releaseFreeHeap gives the heap's free pages back, and keepFreeHeapSmall bounds what
// the heap's arenas keep. The available memory is /proc/meminfo's MemAvailable, as
// Windows counts its standby pages.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// A block of at least size bytes (contents undefined, or zero when asked), or null.
void* heapAlloc(uint64_t size, bool zero = false);
void heapFree(void* block);
// The size of a block from heapAlloc (0 for null).
uint64_t heapBlockSize(const void* block);
// Tests: the nth following allocation (1 = the next one) fails; 0 disarms.
void setHeapAllocFailure(int nth);

struct MemoryStatus {
    uint64_t totalPhysical;
    uint64_t availablePhysical;
    uint64_t availableVirtual;  // address space (or commit limit) still free to this process
};
MemoryStatus memoryStatus();
// The MemAvailable line of a /proc/meminfo text in bytes (0 without one).
uint64_t meminfoAvailableBytes(const std::string& meminfo);

// Gives the whole pages inside [begin, end) back to the system while the memory
// stays allocated: a later read of them gives zeros. For a part of a large array
// that nothing reads again before it is freed. Returns where what was given back
// ends (a page boundary), or begin when no whole page lay inside.
void* releasePages(void* begin, void* end);

// Asks for large pages behind the whole pages of [begin, begin + bytes) of a large
// array not yet written, and makes them at once on every processor (its contents
// stay as they were): an array read at random (a loaded block's points, a
// channel's values) then seldom misses the address cache too. Nothing for arrays
// under 4 MB.
void adviseLargePages(void* begin, uint64_t bytes);

// Large pages make the first write of an array dearer: on a virtual machine whose
// host takes freed memory back, a fresh large page is filled about eight times
// slower than the same bytes in small pages. They pay only for arrays read at
// random many times over: those of a block loaded for drawing. A LargePageScope
// marks the stretch in which its thread loads such arrays; the allocators of
// arrays that may be drawn (a loaded block's points, channel values) ask for large
// pages only while largePagesWanted() holds on their thread.
class LargePageScope {
public:
    LargePageScope();
    ~LargePageScope();
    LargePageScope(const LargePageScope&) = delete;
    LargePageScope& operator=(const LargePageScope&) = delete;

private:
    bool outer_;
};
bool largePagesWanted();

// Gives the pages of the heap's free memory back to the system: memory freed in
// pieces below the size the heap maps alone stays with the process otherwise. For
// the end of a job that freed much of what it held.
void releaseFreeHeap();
// Bounds the free memory the heap keeps: an arena gives back the free memory at
// its top once it passes 4 MB, and blocks of 32 MB and more get mappings of their
// own, given back when freed. The heap otherwise raises the free top it keeps
// with the largest block freed, up to 64 MB an arena, and a process whose threads
// use dozens of arenas then keeps hundreds of megabytes it freed. Blocks below
// 32 MB still come from the arenas, whose freed memory is used again without its
// pages being made anew. For the process's start: it holds from then on.
void keepFreeHeapSmall();

}  // namespace plat
