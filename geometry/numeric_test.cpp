/*
 * Checks the numeric helpers on small inputs worked out by hand, with stress on the edges: halves,
 * range limits, empty and null arrays, ties, full buffers and windows too wide for the data.
 * Outputs are often preset to odd values so that a call meant to write nothing can be told from
 * one that does. Sorting is compared with std::sort, and the index walk is run through whole
 * cycles.
 */
#include "geometry/numeric.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

TEST(RoundingTest, HalvesGoAwayFromZeroAndClampedFormSaturates) {
    struct Case {
        double x;
        int32_t expected;
    } cases[] = {{0.5, 1}, {-0.5, -1}, {-0.49, 0}, {2.5, 3}, {-2.5, -3}, {0.49, 0}, {7.0, 7}};
    for (const Case& c : cases) EXPECT_EQ(RoundInt(c.x), c.expected) << c.x;
    EXPECT_EQ(RoundIntClamped(1e12), INT32_MAX);
    EXPECT_EQ(RoundIntClamped(-1e12), INT32_MIN);
    EXPECT_EQ(RoundIntClamped(2147483646.9), INT32_MAX);
    EXPECT_EQ(RoundIntClamped(-3.5), -4);
    EXPECT_EQ(RoundInt64(-3.5), -4);
    EXPECT_EQ(RoundInt64(6e12 + 0.5), int64_t(6000000000001));
    EXPECT_EQ(RoundInt64NonNeg(-3.7), 0);
    EXPECT_EQ(RoundInt64NonNeg(2.5), 3);
    // 2^40 has only zeros in its low 32 bits, so a plain narrowing cast would give 0 here instead
    // of the limit.
    EXPECT_EQ(ClampInt32(int64_t(1) << 40), INT32_MAX);
    EXPECT_EQ(ClampInt32(-(int64_t(1) << 40)), INT32_MIN);
    EXPECT_EQ(ClampInt32(-5), -5);
}

TEST(ArrayStatsTest, SingleValueAndSampleDeviation) {
    double mean = 9, meanAbs = 9, sd = 9, rms = 9;
    const double one[] = {-4.0};
    ArrayStats(&mean, &meanAbs, &sd, &rms, one, 1);
    EXPECT_EQ(mean, -4.0);
    EXPECT_EQ(meanAbs, 4.0);
    EXPECT_EQ(sd, 0.0);
    EXPECT_EQ(rms, 4.0);

    const double values[] = {2, 4, 4, 4, 5, 5, 7, 9};
    ArrayStats(&mean, nullptr, &sd, nullptr, values, 8);
    EXPECT_DOUBLE_EQ(mean, 5.0);
    // The values sum to 40, so the mean is 5; their squared distances from it sum to 32, divided
    // by n - 1 = 7.
    EXPECT_DOUBLE_EQ(sd, std::sqrt(32.0 / 7.0));

    mean = 42;
    ArrayStats(&mean, nullptr, nullptr, nullptr, values, 0);
    EXPECT_EQ(mean, 42);
}

TEST(ArrayStatsTest, CorrelationAndDegenerateInput) {
    const double x[] = {1, 2, 3, 4};
    const double up[] = {2, 4, 6, 8};
    const double down[] = {8, 6, 4, 2};
    const double flat[] = {3, 3, 3, 3};
    EXPECT_DOUBLE_EQ(ArrayCorrelation(x, up, 4), 1.0);
    EXPECT_DOUBLE_EQ(ArrayCorrelation(x, down, 4), -1.0);
    EXPECT_EQ(ArrayCorrelation(x, flat, 4), 0.0);
    EXPECT_EQ(ArrayCorrelation(x, up, 1), 0.0);
    EXPECT_EQ(ArrayCorrelation(nullptr, up, 4), 0.0);
}

TEST(ArraySearchTest, ExtremeAndNearestIndices) {
    const double v[] = {3, 1, 1};
    EXPECT_EQ(ArrayMinIndex(v, 3), 1);
    EXPECT_EQ(ArrayMaxIndex(v, 3), 0);
    EXPECT_EQ(ArrayMinIndex(v, 0), -1);
    const double pair[] = {0, 2};
    // 1.0 is as far from 0 as from 2, and the first index wins the tie.
    EXPECT_EQ(ArrayNearestIndex(pair, 2, 1.0), 0);
    EXPECT_EQ(ArrayNearestIndex(pair, 2, 1.5), 1);
    EXPECT_EQ(ArrayNearestIndex(nullptr, 2, 1.0), -1);
    double lo = 7, hi = 7;
    ArrayMinMax(&lo, &hi, v, 0);
    EXPECT_EQ(lo, 7);
    ArrayMinMax(&lo, &hi, v, 3);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 3);
}

TEST(SortTest, SortsShortAndLongArrays) {
    std::vector<std::vector<double>> inputs = {{2, 1}, {3, 1, 2}, {5, 4, 3, 2, 1, 0, -1}, {1, 1, 0, 1}};
    std::vector<double> big;
    // 1009 is prime and does not divide 7919, so the 1000 values are distinct, out of order and
    // within -500 to 508.
    for (int i = 0; i < 1000; ++i) big.push_back(double((i * 7919) % 1009) - 500.0);
    inputs.push_back(big);
    for (auto v : inputs) {
        auto expected = v;
        std::sort(expected.begin(), expected.end());
        SortDoubles(v.data(), int64_t(v.size()));
        EXPECT_EQ(v, expected);
    }
    double three[] = {1, 3, 2};
    Sort3Descending(three);
    EXPECT_EQ(three[0], 3);
    EXPECT_EQ(three[1], 2);
    EXPECT_EQ(three[2], 1);
}

TEST(SortTest, SortedInsertBoundedKeepsTheSmallest) {
    double a[3] = {1, 2, 3};
    int count = 3;
    SortedInsertBounded(a, &count, 3, 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<double>(a, a + 3), (std::vector<double>{0, 1, 2}));
    SortedInsertBounded(a, &count, 3, 5);
    EXPECT_EQ(std::vector<double>(a, a + 3), (std::vector<double>{0, 1, 2}));

    double b[4] = {1, 3};
    count = 2;
    SortedInsertBounded(b, &count, 4, 2);
    // The new 3 goes in behind the one already there, so duplicates are kept and use up room.
    SortedInsertBounded(b, &count, 4, 3);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::vector<double>(b, b + 4), (std::vector<double>{1, 2, 3, 3}));
}

TEST(MovingWindowTest, WeightedAverageAndClosedSum) {
    const double in[] = {1, 2, 3};
    double out[3];
    EXPECT_EQ(MovingSumClosed(out, in, 3, 1), 1);
    // With n = 3 and k = 1 the wrapped window covers all three values at each position, so each
    // sum is 6.
    EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{6, 6, 6}));
    EXPECT_EQ(MovingSumClosed(out, in, 3, 3), 0);
    EXPECT_EQ(MovingSumClosed(out, nullptr, 3, 1), 0);

    const double weights[] = {2, 1};
    ASSERT_EQ(MovingAverageWeighted(out, in, 3, weights, 1), 1);
    EXPECT_DOUBLE_EQ(out[0], (2 * 1 + 1 * 2) / 3.0);
    EXPECT_DOUBLE_EQ(out[1], (1 + 2 * 2 + 3) / 4.0);
    EXPECT_DOUBLE_EQ(out[2], (2 + 2 * 3) / 3.0);
    const double zero[] = {0, 0};
    ASSERT_EQ(MovingAverageWeighted(out, in, 3, zero, 1), 1);
    // A zero weight sum is answered with 0 rather than 0 / 0, and the call still counts as a
    // success.
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(MovingAverageWeighted(out, in, 3, weights, 3), 0);
}

TEST(BitsTest, BitsBytesAndSwaps) {
    EXPECT_EQ(BitTest(0x8u, 3), 8);
    EXPECT_EQ(BitTest(0x8u, 35), 8);
    EXPECT_EQ(BitTest(0x8u, 2), 0);
    int v = 0;
    EXPECT_EQ(BitSet(&v, 4, 1), 16);
    // 36 mod 32 is 4, so this clears the bit that the line above set.
    EXPECT_EQ(BitSet(&v, 36, 0), 0);
    EXPECT_EQ(BitCount(0), 0);
    EXPECT_EQ(BitCount(-1), 32);
    EXPECT_EQ(BitCount(0x0F0F), 8);
    const uint8_t bytes[] = {0x80, 0x01};
    EXPECT_EQ(BitArrayTest(bytes, 0), 1);
    EXPECT_EQ(BitArrayTest(bytes, 15), 1);
    EXPECT_EQ(BitArrayTest(bytes, 7), 0);

    uint16_t s = 0x1234;
    EXPECT_EQ(ByteSwap2(&s), 1);
    // Reversing the bytes in memory changes the value in the same way on little- and big-endian
    // hosts, so the expected constants hold on both.
    EXPECT_EQ(s, 0x3412);
    uint32_t w = 0x11223344;
    EXPECT_EQ(ByteSwap4(&w), 2);
    EXPECT_EQ(w, 0x44332211u);
    uint64_t q = 0x0102030405060708ull;
    EXPECT_EQ(ByteSwap8(&q), 4);
    EXPECT_EQ(q, 0x0807060504030201ull);
}

TEST(PermutationTest, PowersOfTwo) {
    // 0x80000000 is itself a power of two, yet its set top bit makes the answer 0; 0x40000001
    // reaches 2^31, the largest power of two that 32 bits can hold.
    struct Case {
        uint32_t n, expected;
        int bits;
    } cases[] = {{5, 8, 3}, {8, 8, 3}, {2, 2, 1}, {1, 0, 0}, {0, 0, 0}, {0x80000000u, 0, 0}, {0x40000001u, 0x80000000u, 31}};
    for (const Case& c : cases) {
        int bits = -1;
        EXPECT_EQ(PowerOfTwoAtLeast(&bits, c.n), c.expected) << c.n;
        EXPECT_EQ(bits, c.bits) << c.n;
    }
    int bits = 0;
    EXPECT_EQ(PowerOfTwoAtLeast64(&bits, (uint64_t(1) << 40) + 1), uint64_t(1) << 41);
    EXPECT_EQ(bits, 41);
}

TEST(PermutationTest, SmallWalksFollowTheGivenSequence) {
    PermState s{};
    EXPECT_EQ(PermInit(&s, 2), 1u);
    EXPECT_EQ(s.multiplier, 3u);
    EXPECT_EQ(s.increment, 1u);
    EXPECT_EQ(PermInit(&s, 3), 1u);
    EXPECT_EQ(s.multiplier, 5u);
    EXPECT_EQ(s.modulus, 4u);
    uint32_t v = 1;
    v = PermNext(v, &s);
    EXPECT_EQ(v, 2u);
    // 2 * 5 + 1 = 11 is 3 modulo 4, which exceeds last = 2, so the walk steps again: 3 * 5 + 1 =
    // 16 gives 0.
    v = PermNext(v, &s);
    EXPECT_EQ(v, 0u);
    v = PermNext(v, &s);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(PermInit(&s, 1), 0xFFFFFFFFu);
    EXPECT_EQ(PermInit(&s, 0), 0xFFFFFFFFu);
    PermState64 s64{};
    EXPECT_EQ(PermInit64(&s64, 1), ~uint64_t(0));
}

TEST(PermutationTest, EveryIndexOnceForManySizes) {
    // Together these sizes reach every branch that picks the increment. For example, 255 starts
    // from 127, is made even at 126 and ends at 126 - 61 = 65.
    for (uint32_t n : {2u, 3u, 7u, 100u, 255u, 600u, 1000u, 5000u, 70000u}) {
        PermState s{};
        uint32_t v = PermInit(&s, n);
        std::vector<char> seen(n, 0);
        for (uint32_t i = 0; i < n; ++i) {
            v = PermNext(v, &s);
            // A run of n values that stay below n and do not repeat must cover 0 .. n-1. The range
            // check is an ASSERT because v indexes seen right after it.
            ASSERT_LT(v, n);
            EXPECT_FALSE(seen[v]) << "n " << n << " repeats " << v;
            seen[v] = 1;
        }
        PermState64 s64{};
        uint64_t w = PermInit64(&s64, n);
        std::vector<char> seen64(n, 0);
        for (uint32_t i = 0; i < n; ++i) {
            w = PermNext64(w, &s64);
            ASSERT_LT(w, n);
            EXPECT_FALSE(seen64[w]);
            seen64[w] = 1;
        }
    }
}
