// The group edits on the simulated device: selection, class visibility and
// snapping, and group merges, on the group words of a block in the channel pool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/render/kernels/render_kernels.h"

namespace {

constexpr uint32_t kSelected = 0x40000000u, kNotSnappable = 0x80000000u, kHidden = 0xC0000000u;

// The channel pool as blockStreamer_c names it: the given words, stride words a point.
class GroupKernels : public testing::Test {
protected:
    void usePool(std::vector<uint32_t>& pool) {
        kxr::ConstMemoryBlockStreamer record{};
        record.channelPool = uint64_t(uintptr_t(pool.data()));
        std::memcpy(const_cast<void*>(kxr_sim::symbolHandle(kxr::KernelSymbol::BlockStreamer)), &record, sizeof record);
    }
};

TEST_F(GroupKernels, SelectionLeavesHiddenAndUnsnappablePointsAlone) {
    const std::vector<uint32_t> start = {5, 5 | kSelected, 6, 5 | kHidden, 5 | kNotSnappable, 0};
    std::vector<uint32_t> pool = start;
    usePool(pool);
    const uint32_t n = uint32_t(pool.size());
    kxr_sim::launchSelectGroups(0, 5, 1, 1, n);
    EXPECT_EQ(pool, (std::vector<uint32_t>{5 | kSelected, 5 | kSelected, 6, 5 | kHidden, 5 | kNotSnappable, 0}));
    kxr_sim::launchSelectGroups(0, 5, 0, 1, n);
    EXPECT_EQ(pool, (std::vector<uint32_t>{5, 5, 6, 5 | kHidden, 5 | kNotSnappable, 0}));
    pool = start;
    kxr_sim::launchSelectGroups(0, 5, 100, 1, n);  // toggles
    EXPECT_EQ(pool, (std::vector<uint32_t>{5 | kSelected, 5, 6, 5 | kHidden, 5 | kNotSnappable, 0}));
    kxr_sim::launchSelectGroups(0, 5, 100, 1, n);  // twice: as it was
    EXPECT_EQ(pool, start);
    kxr_sim::launchSelectGroups(0, 0, 102, 1, n);  // select every point
    EXPECT_EQ(pool, (std::vector<uint32_t>{5 | kSelected, 5 | kSelected, 6 | kSelected, 5 | kHidden, 5 | kNotSnappable,
                                           kSelected}));
    kxr_sim::launchSelectGroups(0, 0, 101, 1, n);  // clear every selection
    EXPECT_EQ(pool, (std::vector<uint32_t>{5, 5, 6, 5 | kHidden, 5 | kNotSnappable, 0}));
    kxr_sim::launchSelectGroups(0, 5, 7, 1, n);  // no such operation
    EXPECT_EQ(pool, (std::vector<uint32_t>{5, 5, 6, 5 | kHidden, 5 | kNotSnappable, 0}));
}

TEST_F(GroupKernels, TheBlocksOffsetAndStrideAddressTheWords) {
    // Two words a point; the block's values start at element 3 (word 6).
    std::vector<uint32_t> pool(20, 0xAAAAAAAAu);
    for (int i = 0; i < 4; ++i) pool[6 + 2 * i] = 9;
    usePool(pool);
    kxr_sim::launchSelectGroups(3, 9, 1, 2, 4);
    for (int i = 0; i < 20; ++i) {
        const bool word = i >= 6 && i < 14 && i % 2 == 0;
        EXPECT_EQ(pool[i], word ? (9 | kSelected) : 0xAAAAAAAAu) << i;
    }
    const uint32_t indices[] = {1, 3};
    kxr_sim::launchUpdateGroup(3, 2, indices, 77, 2);
    EXPECT_EQ(pool[8], 77u);
    EXPECT_EQ(pool[12], 77u);
    EXPECT_EQ(pool[10], 9 | kSelected);
}

struct Masks {
    uint32_t visibleWords;
    uint32_t visible[8];
    uint32_t snappableWords;
    uint32_t snappable[8];
};

TEST_F(GroupKernels, ClassMasksHideAndUnsnapByClass) {
    // Points of classes 1, 2, 3 and 40; class 2 invisible, class 3 not snappable.
    const uint8_t classes[] = {1, 2, 3, 40};
    Masks masks{};
    masks.visibleWords = 1;
    masks.visible[0] = ~(1u << 2);
    masks.snappableWords = 1;
    masks.snappable[0] = ~(1u << 3);
    std::vector<uint32_t> pool = {4 | kSelected, 4 | kSelected, 4, 4 | kHidden};
    usePool(pool);
    kxr_sim::launchSetFlagsWithClassification(0, 0, 4, classes, &masks, 1, 0);
    // Class 40 lies past the masks' one word: no restriction.
    EXPECT_EQ(pool, (std::vector<uint32_t>{4 | kSelected, 4 | kHidden, 4 | kNotSnappable, 4 | kSelected}));
    kxr_sim::launchSetFlagsWithClassification(0, 0, 4, classes, &masks, 1, 1);  // clear the selection too
    EXPECT_EQ(pool, (std::vector<uint32_t>{4, 4 | kHidden, 4 | kNotSnappable, 4}));
    Masks none{};  // word counts 0: nothing hidden, nothing unsnappable
    kxr_sim::launchSetFlagsWithClassification(0, 0, 4, classes, &none, 1, 1);
    EXPECT_EQ(pool, (std::vector<uint32_t>{4, 4, 4, 4}));
}

}  // namespace
