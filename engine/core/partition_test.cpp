/*
 * Checks the partition functions on small hand-made inputs and on random points. The single-axis
 * tests compare exact swap counts and positions, while the octant tests share checkOctants, which
 * takes the partition function as an argument and so covers both point types.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "engine/core/partition.h"

namespace kxr {
namespace {

// Two items reach the split, so the first two places belong to them. Only z 0 in front and z 6 at
// the back are on the wrong side, and one swap gives 6, 5, 1, 0.
TEST(PartitionAxis, SwapsFromBothEnds) {
    std::vector<Point3Di> items = {{0, 0, 0}, {0, 0, 5}, {0, 0, 1}, {0, 0, 6}};
    std::vector<uint32_t> values = {10, 11, 12, 13};
    uint64_t high = 0, low = 0;
    EXPECT_EQ(partitionAxis(&high, &low, 3, items.size(), items.data(), values.data(), 2), 1u);
    EXPECT_EQ(high, 2u);
    EXPECT_EQ(low, 2u);
    EXPECT_EQ(items[0].z, 6);
    EXPECT_EQ(values[0], 13u);
    EXPECT_EQ(items[3].z, 0);
    EXPECT_EQ(values[3], 10u);
}

TEST(PartitionAxis, EmptyAndSingleParts) {
    // Starting at 9 shows that both counts are written even when there are no items.
    uint64_t high = 9, low = 9;
    EXPECT_EQ(partitionAxis(&high, &low, 0, 0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 0u);
    Point3Di one{-1, 0, 0};
    EXPECT_EQ(partitionAxis(&high, &low, 0, 1, &one, nullptr, 0), 0u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 1u);
    // A coordinate equal to the split belongs to the high group.
    G16Point p16{0, 7, 0};
    EXPECT_EQ(partitionAxis16(&high, &low, 7, 1, &p16, nullptr, 1), 0u);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(low, 0u);
}

// Every item lands in the group its coordinates name, the values follow their
// items, and already sorted input makes no swaps.
template <typename Item, typename Split, typename Partition>
void checkOctants(std::vector<Item> items, Split split, Partition partition) {
    std::vector<uint32_t> values(items.size());
    // Numbering the items lets each value name its item's original position afterwards.
    std::iota(values.begin(), values.end(), 0u);
    const std::vector<Item> original = items;
    uint64_t counts[8];
    partition(counts, split, items.size(), items.data(), values.data());
    uint64_t at = 0;
    for (int k = 0; k < 8; ++k) {
        for (uint64_t i = at; i < at + counts[k]; ++i) {
            const Item& it = items[i];
            // A set bit means below the split, so group 0 is high on all three axes and group 7
            // low on all three.
            const int octant = (it.x < split.x ? 1 : 0) | (it.y < split.y ? 2 : 0) | (it.z < split.z ? 4 : 0);
            EXPECT_EQ(octant, k);
            const Item& from = original[values[i]];
            EXPECT_TRUE(from.x == it.x && from.y == it.y && from.z == it.z);
        }
        at += counts[k];
    }
    EXPECT_EQ(at, items.size());
    uint64_t again[8];
    EXPECT_EQ(partition(again, split, items.size(), items.data(), values.data()), 0u);
    EXPECT_TRUE(std::equal(counts, counts + 8, again));
}

TEST(PartitionOctants, ByZGroupsInOctantOrder) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> d(-50, 50);
    // With 1000 items, at least one side of the first split spans several 256-item blocks, so the
    // block refill is exercised too.
    std::vector<Point3Di> items(1000);
    for (auto& p : items) p = {d(rng), d(rng), d(rng)};
    checkOctants(items, Point3Di{0, 5, -7}, partitionByZ);
}

TEST(PartitionOctants, ByValueGroupsInOctantOrder) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> d(0, 0xFFFF);
    std::vector<G16Point> items(1000);
    // x and y use the full 16 bits, so values from 0x8000 up must compare as unsigned; z stays
    // below 0x8000, with its split in the middle.
    for (auto& p : items) p = {uint16_t(d(rng)), uint16_t(d(rng)), uint16_t(d(rng) & 0x7FFF)};
    checkOctants(items, G16Point{0x8000, 0x1234, 0x4000}, partitionByValue);
}

TEST(PartitionOctants, AllInOneOctantMakesNoSwaps) {
    std::vector<Point3Di> items(10, Point3Di{-3, -3, -3});
    uint64_t counts[8];
    EXPECT_EQ(partitionByZ(counts, Point3Di{0, 0, 0}, items.size(), items.data(), nullptr), 0u);
    EXPECT_EQ(counts[7], 10u);
}

}  // namespace
}  // namespace kxr
