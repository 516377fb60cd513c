#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

#include "platform/heap.h"
#include "platform/testing/test_support.h"

TEST(Heap, ZeroedBlocksKnowTheirSize) {
    auto* block = static_cast<unsigned char*>(plat::heapAlloc(37, true));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(plat::heapBlockSize(block), 37u);
    for (int i = 0; i < 37; ++i) EXPECT_EQ(block[i], 0);
    plat::heapFree(block);
    EXPECT_EQ(plat::heapBlockSize(nullptr), 0u);
    plat::heapFree(nullptr);
    void* empty = plat::heapAlloc(0);
    EXPECT_NE(empty, nullptr);  // a zero-size request still gives a block
    plat::heapFree(empty);
}

TEST(Heap, InjectedFailureHitsOnlyTheNthAllocation) {
    plat::setHeapAllocFailure(2);
    void* first = plat::heapAlloc(8);
    void* second = plat::heapAlloc(8);
    void* third = plat::heapAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    plat::heapFree(first);
    plat::heapFree(third);
}

TEST(Heap, MemoryStatusIsPlausible) {
    const plat::MemoryStatus status = plat::memoryStatus();
    EXPECT_GT(status.totalPhysical, 0u);
    EXPECT_LE(status.availablePhysical, status.totalPhysical);
}

// Available memory counts the file cache the system can drop, as the system
// itself says (a machine that has read many files has little memory "free").
TEST(Heap, AvailableMemoryIsWhatTheSystemCanGive) {
    const std::string meminfo = "MemTotal:       24682236 kB\nMemFree:         1234567 kB\n"
                                "MemAvailable:   20000000 kB\nBuffers:          123456 kB\n";
    EXPECT_EQ(plat::meminfoAvailableBytes(meminfo), 20000000ull * 1024);
    EXPECT_EQ(plat::meminfoAvailableBytes("MemTotal: 5 kB\nMemFree: 3 kB\n"), 0u);  // an old kernel: none
    EXPECT_EQ(plat::meminfoAvailableBytes("MemAvailable: kB\n"), 0u);

    std::ifstream file("/proc/meminfo");
    std::stringstream text;
    text << file.rdbuf();
    const uint64_t system = plat::meminfoAvailableBytes(text.str());
    if (system == 0) GTEST_SKIP() << "no MemAvailable here";
    const uint64_t reported = plat::memoryStatus().availablePhysical;
    // Both readings move with the machine: they agree within a tenth.
    EXPECT_GT(reported, system - system / 10);
    EXPECT_LT(reported, system + system / 10);
}

// Large pages are wanted only inside a scope, on the scope's own thread; a scope
// inside another leaves it standing when it ends.
TEST(Heap, LargePagesAreWantedOnlyWithinAScopeOnItsThread) {
    EXPECT_FALSE(plat::largePagesWanted());
    {
        plat::LargePageScope outer;
        EXPECT_TRUE(plat::largePagesWanted());
        {
            plat::LargePageScope inner;
            EXPECT_TRUE(plat::largePagesWanted());
        }
        EXPECT_TRUE(plat::largePagesWanted());
        bool elsewhere = true;
        std::thread([&] { elsewhere = plat::largePagesWanted(); }).join();
        EXPECT_FALSE(elsewhere);
    }
    EXPECT_FALSE(plat::largePagesWanted());
}

// Asking for large pages makes an array's pages at once and leaves what it holds.
TEST(Heap, LargePagesLeaveTheArrayAsItWas) {
    constexpr size_t kBytes = 24 << 20;
    auto* bytes = static_cast<unsigned char*>(std::malloc(kBytes));
    ASSERT_NE(bytes, nullptr);
    for (size_t i = 0; i < kBytes; i += 4093) bytes[i] = static_cast<unsigned char>(i / 4093 * 7 + 1);
    plat::adviseLargePages(bytes, kBytes);
    bool same = true;
    for (size_t i = 0; i < kBytes; i += 4093) same = same && bytes[i] == static_cast<unsigned char>(i / 4093 * 7 + 1);
    EXPECT_TRUE(same);
    EXPECT_TRUE(plat::test::largePagesAskedFor(bytes + kBytes / 2));
    std::free(bytes);
}

// After keepFreeHeapSmall a block below 32 MB comes from an arena, whose freed
// memory is used again, and a larger one is mapped apart; an arena whose free top
// passes 4 MB gives it back.
TEST(Heap, TheFreeMemoryKeptIsSmall) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator stands in for the heap";
#endif
    plat::keepFreeHeapSmall();
    const size_t mapped = mallinfo2().hblkhd;
    void* large = std::malloc(size_t(40) << 20);
    ASSERT_NE(large, nullptr);
    EXPECT_GE(mallinfo2().hblkhd, mapped + (size_t(40) << 20));
    std::free(large);
    void* middle = std::malloc(size_t(16) << 20);
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(mallinfo2().hblkhd, mapped);
    std::memset(middle, 1, size_t(16) << 20);
    std::free(middle);
    EXPECT_LE(mallinfo2().keepcost, size_t(4) << 20);
}
