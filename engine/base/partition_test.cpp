/*
 * Tests the single-axis and eight-octant partitions, for 32-bit points and for packed 16-bit
 * points. A plain two-ended scan kept here serves as reference: it runs on a copy of the input,
 * and the library's swap counts, part sizes and value order must equal its own. In the randomised
 * tests the values start as 0, 1, 2 and so on, so after a partition they record where every item
 * came from. A template helper checks octant grouping from the coordinates alone, without the
 * reference. Random inputs come from generators with fixed seeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "engine/base/partition.h"

namespace kxr {
namespace {

TEST(PartitionAxis, SwapsFromBothEnds) {
    std::vector<Point3Di> items = {{0, 0, 0}, {0, 0, 5}, {0, 0, 1}, {0, 0, 6}};
    std::vector<uint32_t> values = {10, 11, 12, 13};
    uint64_t high = 0, low = 0;
    // With split 3 the scan stops at z 0 in front and z 6 at the back, swaps them, then passes 5
    // and 1 without another swap: 6, 5, 1, 0.
    EXPECT_EQ(partitionAxis(&high, &low, 3, items.size(), items.data(), values.data(), 2), 1u);
    EXPECT_EQ(high, 2u);
    EXPECT_EQ(low, 2u);
    EXPECT_EQ(items[0].z, 6);
    EXPECT_EQ(values[0], 13u);
    EXPECT_EQ(items[3].z, 0);
    EXPECT_EQ(values[3], 10u);
}

// The plain two-ended scan, item by item: the order every partition must give, so
// that stores built from the same points stay the same.
template <typename Item, typename Split>
uint64_t scanFromBothEnds(uint64_t* high, Split split, uint64_t n, Item* items, uint32_t* values, int axis) {
    auto c = [axis](const Item& it) { return axis == 0 ? it.x : axis == 1 ? it.y : it.z; };
    uint64_t swaps = 0, front = 0, back = n;
    for (;;) {
        while (front < back && c(items[front]) >= split) ++front;
        while (back > front && c(items[back - 1]) < split) --back;
        // If the scans stop with front < back, the front item is below the split and the back item
        // is not, so they are two different items. Stepping both ends inward after the swap
        // therefore cannot make them cross.
        if (front >= back) break;
        std::swap(items[front], items[back - 1]);
        // There is no null check here, so callers must pass values whenever a swap can happen.
        std::swap(values[front], values[back - 1]);
        ++swaps, ++front, --back;
    }
    *high = front;
    return swaps;
}

TEST(PartitionAxis, SameOrderAsTheTwoEndedScan) {
    struct Case {
        size_t n;
        int32_t range;  // coordinates in [-range, range]
        int32_t split;
    };
    // Sizes around the block length, skewed splits, many equal coordinates.
    const Case cases[] = {{1, 5, 0},      {7, 5, 0},        {255, 100, 0},   {256, 100, 3},    {257, 100, -3},
                          {1000, 3, 0},   {5000, 1000, 900}, {5000, 1000, -990}, {70000, 50000, 12}, {513, 1, 1},
                          {600, 0, 0},    {600, 0, 1}};
    // One generator runs through all cases and axes, so inserting or reordering a case changes the
    // data of those after it.
    std::mt19937 rng(11);
    for (const Case& tc : cases)
        for (int axis = 0; axis < 3; ++axis) {
            std::uniform_int_distribution<int32_t> d(-tc.range, tc.range);
            std::vector<Point3Di> items(tc.n);
            for (auto& p : items) p = {d(rng), d(rng), d(rng)};
            std::vector<uint32_t> values(tc.n);
            // Starting positions as values tell items with equal coordinates apart, so comparing
            // the values compares the full order.
            std::iota(values.begin(), values.end(), 0u);
            std::vector<Point3Di> expected = items;
            std::vector<uint32_t> expectedValues = values;
            uint64_t expectedHigh = 0, high = 0, low = 0;
            const uint64_t expectedSwaps =
                scanFromBothEnds(&expectedHigh, tc.split, tc.n, expected.data(), expectedValues.data(), axis);
            EXPECT_EQ(partitionAxis(&high, &low, tc.split, tc.n, items.data(), values.data(), axis), expectedSwaps)
                << tc.n << " axis " << axis;
            EXPECT_EQ(high, expectedHigh);
            EXPECT_EQ(high + low, tc.n);
            EXPECT_EQ(values, expectedValues) << tc.n << " axis " << axis;

            // The casts wrap negative coordinates, so -3 becomes 65533 and sorts above the small
            // positive ones. The order reached for signed coordinates is thus just another input
            // here, and the reference has to run again.
            std::vector<G16Point> packed(tc.n);
            for (size_t i = 0; i < tc.n; ++i)
                packed[i] = {uint16_t(expected[i].x), uint16_t(expected[i].y), uint16_t(expected[i].z)};
            std::vector<G16Point> packedExpected = packed;
            std::iota(values.begin(), values.end(), 0u);
            expectedValues = values;
            // The split wraps the same way: -3 becomes 65533, which leaves just -3 to -1 in the
            // upper part, while split 0 puts every unsigned coordinate there.
            const uint16_t split16 = uint16_t(tc.split);
            const uint64_t swaps16 =
                scanFromBothEnds(&expectedHigh, split16, tc.n, packedExpected.data(), expectedValues.data(), axis);
            EXPECT_EQ(partitionAxis16(&high, &low, split16, tc.n, packed.data(), values.data(), axis), swaps16);
            EXPECT_EQ(high, expectedHigh);
            EXPECT_EQ(values, expectedValues) << tc.n << " axis " << axis << " (G16)";
        }
}

TEST(PartitionAxis, EmptyAndSingleParts) {
    // The sizes start at 9 so that an empty input is seen to write both of them.
    uint64_t high = 9, low = 9;
    EXPECT_EQ(partitionAxis(&high, &low, 0, 0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 0u);
    Point3Di one{-1, 0, 0};
    EXPECT_EQ(partitionAxis(&high, &low, 0, 1, &one, nullptr, 0), 0u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 1u);
    // A coordinate equal to the split belongs to the upper part.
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
    std::iota(values.begin(), values.end(), 0u);
    const std::vector<Item> original = items;
    uint64_t counts[8];
    partition(counts, split, items.size(), items.data(), values.data());
    uint64_t at = 0;
    for (int k = 0; k < 8; ++k) {
        for (uint64_t i = at; i < at + counts[k]; ++i) {
            const Item& it = items[i];
            // A bit is set for each axis below the split, z weighing most, so group 0 is the upper
            // half on all three. With split (0, 5, -7), the point (3, 4, -8) gives 0 + 2 + 4 = 6.
            const int octant = (it.x < split.x ? 1 : 0) | (it.y < split.y ? 2 : 0) | (it.z < split.z ? 4 : 0);
            EXPECT_EQ(octant, k);
            const Item& from = original[values[i]];
            EXPECT_TRUE(from.x == it.x && from.y == it.y && from.z == it.z);
        }
        at += counts[k];
    }
    // The group sizes must add up to the whole input, or items past the last group would go
    // unchecked.
    EXPECT_EQ(at, items.size());
    uint64_t again[8];
    // The input is now grouped, so each scan meets its upper half first and has nothing to
    // exchange.
    EXPECT_EQ(partition(again, split, items.size(), items.data(), values.data()), 0u);
    EXPECT_TRUE(std::equal(counts, counts + 8, again));
}

TEST(PartitionOctants, ByZGroupsInOctantOrder) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> d(-50, 50);
    std::vector<Point3Di> items(1000);
    for (auto& p : items) p = {d(rng), d(rng), d(rng)};
    checkOctants(items, Point3Di{0, 5, -7}, partitionByZ);
}

TEST(PartitionOctants, ByValueGroupsInOctantOrder) {
    std::mt19937 rng(4);
    std::uniform_int_distribution<int> d(0, 0xFFFF);
    std::vector<G16Point> items(1000);
    // The mask keeps z below 0x8000, so the z split of 0x4000 halves its range. x uses all 16 bits
    // around 0x8000, which fails if coordinates are compared as signed.
    for (auto& p : items) p = {uint16_t(d(rng)), uint16_t(d(rng)), uint16_t(d(rng) & 0x7FFF)};
    checkOctants(items, G16Point{0x8000, 0x1234, 0x4000}, partitionByValue);
}

TEST(PartitionOctants, SameOrderAsTheTwoEndedScans) {
    std::mt19937 rng(12);
    for (const size_t n : {size_t(0), size_t(9), size_t(300), size_t(20000)})
        for (const int32_t range : {2, 1000}) {
            // Range 2 leaves five possible coordinates, so large inputs hold many ties with the
            // split; range 1000 leaves few.
            std::uniform_int_distribution<int32_t> d(-range, range);
            std::vector<Point3Di> items(n);
            for (auto& p : items) p = {d(rng), d(rng), d(rng)};
            const Point3Di split{1, 0, -1};
            std::vector<uint32_t> values(n), expectedValues(n);
            std::iota(values.begin(), values.end(), 0u);
            std::iota(expectedValues.begin(), expectedValues.end(), 0u);
            std::vector<Point3Di> expected = items;
            // z over all, y over each half, x over each quarter.
            uint64_t expectedSwaps = 0, halves[2], quarters[4], expectedCounts[8];
            expectedSwaps += scanFromBothEnds(&halves[0], split.z, n, expected.data(), expectedValues.data(), 2);
            halves[1] = n - halves[0];
            // The step adds the size of the half just done before moving h on: halves of 4 and 5
            // items are scanned from offsets 0 and 4.
            for (uint64_t h = 0, first = 0; h < 2; first += halves[h++]) {
                expectedSwaps += scanFromBothEnds(&quarters[2 * h], split.y, halves[h], expected.data() + first,
                                                  expectedValues.data() + first, 1);
                quarters[2 * h + 1] = halves[h] - quarters[2 * h];
            }
            // Quarter q fills counts 2q (x upper) and 2q + 1 (x lower), which gives the octant
            // order; quarter 3 fills 6 and 7.
            for (uint64_t q = 0, first = 0; q < 4; first += quarters[q++]) {
                expectedSwaps += scanFromBothEnds(&expectedCounts[2 * q], split.x, quarters[q],
                                                  expected.data() + first, expectedValues.data() + first, 0);
                expectedCounts[2 * q + 1] = quarters[q] - expectedCounts[2 * q];
            }
            uint64_t counts[8];
            // The expected total sums seven scans: one over z, two over y and four over x.
            EXPECT_EQ(partitionByZ(counts, split, n, items.data(), values.data()), expectedSwaps) << n;
            EXPECT_TRUE(std::equal(counts, counts + 8, expectedCounts)) << n;
            EXPECT_EQ(values, expectedValues) << n << " range " << range;
        }
}

TEST(PartitionOctants, AllInOneOctantMakesNoSwaps) {
    // -3 is below the split 0 on all axes, so every item falls in group 1 + 2 + 4 = 7.
    std::vector<Point3Di> items(10, Point3Di{-3, -3, -3});
    uint64_t counts[8];
    EXPECT_EQ(partitionByZ(counts, Point3Di{0, 0, 0}, items.size(), items.data(), nullptr), 0u);
    EXPECT_EQ(counts[7], 10u);
}

}  // namespace
}  // namespace kxr
