#include <gtest/gtest.h>

#include "platform/heap.h"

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
