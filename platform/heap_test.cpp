#include <gtest/gtest.h>

#include "platform/heap.h"

TEST(GlobalHeap, BlocksAreZeroedAndKnowTheirSize) {
    auto* block = static_cast<unsigned char*>(plat::globalAlloc(37));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(plat::globalSize(block), 37u);
    for (int i = 0; i < 37; ++i) EXPECT_EQ(block[i], 0);
    plat::globalFree(block);
    EXPECT_EQ(plat::globalSize(nullptr), 0u);
    plat::globalFree(nullptr);
}

TEST(GlobalHeap, InjectedFailureHitsOnlyTheNthAllocation) {
    plat::setGlobalAllocFailure(2);
    void* first = plat::globalAlloc(8);
    void* second = plat::globalAlloc(8);
    void* third = plat::globalAlloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    plat::globalFree(first);
    plat::globalFree(third);
}
