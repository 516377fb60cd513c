/*
 * Checks the block functions by their visible effects: contents, guard bytes, null results and who
 * owns a block afterwards. A hook of the platform heap forces one allocation to fail, which makes
 * the failure path of the reallocation testable. The tests free what they obtain, and after a
 * successful reallocation they go on with the new pointer alone.
 */
#include "common/utils/memory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/heap.h"

TEST(MemoryTest, AllocZeroAndFree) {
    auto* zero = static_cast<unsigned char*>(MemAllocZero(1000, "RbxSel"));
    ASSERT_NE(zero, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(zero[i], 0);
    MemFree(zero);
    // A size of 0 still yields a real block, so null keeps its meaning of failure.
    void* block = MemAlloc(0, "DlgItb");
    EXPECT_NE(block, nullptr);
    MemFree(block);
    EXPECT_EQ(MemAlloc(-1, "DlgItb"), nullptr);
    MemFree(nullptr);
}

TEST(MemoryTest, ReallocShrinksAndGuards) {
    auto* block = static_cast<unsigned char*>(MemAlloc(10, "Test"));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 10; ++i) block[i] = static_cast<unsigned char>(100 + i);
    auto* smaller = static_cast<unsigned char*>(MemRealloc(block, 4));
    ASSERT_NE(smaller, nullptr);
    // Four bytes survive from the old block, and the guard follows directly at offset 4.
    const unsigned char expected[] = {100, 101, 102, 103, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(smaller, expected, 8), 0);
    MemFree(smaller);
}

TEST(MemoryTest, ReallocGrowsKeepingTheContents) {
    auto* block = static_cast<unsigned char*>(MemAlloc(8, "Test"));
    std::memset(block, 0xAB, 8);
    auto* bigger = static_cast<unsigned char*>(MemReallocZero(block, 64));
    ASSERT_NE(bigger, nullptr);
    // The old block's reported size may exceed 8 bytes: its first 8 are ours.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bigger[i], 0xAB);
    // The guard sits behind the requested 64 bytes. Bytes 8 to 63 are not compared, because the
    // copy may carry over undefined bytes of a larger old block.
    EXPECT_EQ(bigger[64], 1);
    EXPECT_EQ(bigger[67], 4);
    // Without an old block there is nothing to copy, so the call acts as a zeroed allocation.
    auto* fromNull = static_cast<unsigned char*>(MemReallocZero(nullptr, 16));
    ASSERT_NE(fromNull, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(fromNull[i], 0);
    EXPECT_EQ(MemRealloc(bigger, -5), nullptr);  // the old block stays the caller's
    MemFree(bigger);
    MemFree(fromNull);
}

TEST(MemoryTest, AFailedReallocLeavesTheOldBlockWhole) {
    for (const bool zero : {false, true}) {
        SCOPED_TRACE(zero);
        auto* block = static_cast<unsigned char*>(MemAlloc(32, "Test"));
        ASSERT_NE(block, nullptr);
        // A different value in each byte, so a shifted or partial copy would be noticed.
        for (int i = 0; i < 32; ++i) block[i] = static_cast<unsigned char>(i * 7);
        plat::setHeapAllocFailure(1);  // the next allocation fails
        EXPECT_EQ(zero ? MemReallocZero(block, 4096) : MemRealloc(block, 4096), nullptr);
        // The block is still the caller's: readable, whole, and freed once.
        for (int i = 0; i < 32; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7)) << i;
        auto* grown = static_cast<unsigned char*>(MemRealloc(block, 64));  // the failure was one-off
        ASSERT_NE(grown, nullptr);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
        MemFree(grown);
    }
}

TEST(MemoryTest, SwapExchangesWordsAndRemainder) {
    // The sizes cover nothing, bytes alone, one word, a word with three bytes, and two words with
    // one byte.
    for (int size : {0, 3, 4, 7, 9}) {
        unsigned char a[9], b[9];
        for (int i = 0; i < 9; ++i) {
            a[i] = static_cast<unsigned char>(i);
            b[i] = static_cast<unsigned char>(50 + i);
        }
        MemSwap(a, b, size);
        // Runs over all 9 elements, so writing beyond size would also fail.
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(a[i], i < size ? 50 + i : i) << size;
            EXPECT_EQ(b[i], i < size ? i : 50 + i) << size;
        }
    }
}

TEST(MemoryTest, StatusAndEmptyTable) {
    // Starting at -1 lets the checks below detect an output that was not written.
    int64_t physical = -1, virt = -1;
    const int64_t total = MemStatus(&physical, &virt);
    EXPECT_GT(total, 0);
    EXPECT_GE(physical, 0);
    EXPECT_LE(physical, total);
    EXPECT_GE(virt, 0);
    EXPECT_EQ(MemStatus(nullptr, nullptr), total);

    char tag[8];
    void* block = nullptr;
    int64_t size = 0;
    EXPECT_EQ(MemTableNext(tag, &block, &size, -1), -1);
    EXPECT_EQ(MemTableFreeSlot(), 0);
}
