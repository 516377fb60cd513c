/*
 * These tests pin the text, colour, sorting and heap helpers to literal results, including empty,
 * overlong and failing input. Most cases work on local data. The exceptions write an entry of the
 * engine's colour table, which is set to 0 afterwards, or ask the platform heap to fail an
 * allocation, placed right before the call that should meet it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/base/text_utils.h"
#include "platform/heap.h"

namespace {

int distance(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2) {
    const uint8_t a[3] = {r1, g1, b1}, b[3] = {r2, g2, b2};
    return kxr::colourDistance(a, b);
}

}  // namespace

TEST(ColourDistance, ScalesToTheBrightestChannelAndAddsTheBrightnessDifference) {
    EXPECT_EQ(distance(0, 0, 0, 255, 255, 255), 1000);  // 4 x 300 + 255, capped
    // Both scale to about 33.3, 66.7 and 100, which leaves only the brightness difference, 60 -
    // 30.
    EXPECT_EQ(distance(10, 20, 30, 20, 40, 60), 30);    // same hue
    EXPECT_EQ(distance(255, 0, 0, 255, 0, 0), 0);
    EXPECT_EQ(distance(255, 0, 0, 0, 255, 0), 800);     // 4 x (100 + 100)
    EXPECT_EQ(distance(100, 50, 0, 100, 49, 0), 4);     // 50 against 49 after scaling
}

TEST(NearestTableColour, TiesGoToTheLowerIndex) {
    uint32_t table[256] = {};
    table[0] = 0x000000;
    table[5] = 0x123456;
    table[9] = 0x123456;
    const uint8_t colour[3] = {0x12, 0x34, 0x56};
    // Entries 5 and 9 both match at distance 0, so the result shows which of two equal entries is
    // kept.
    EXPECT_EQ(kxr::nearestTableColour(colour, table), 5);
    const uint8_t black[3] = {0, 0, 0};
    // Every entry except 5 and 9 is black here, so the first of a long run of ties must win.
    EXPECT_EQ(kxr::nearestTableColour(black, table), 0);
}

TEST(NearestTableColour, UsesTheEngineSymbologyTable) {
    // Pure green gives this entry distance 0; it is found as long as no lower entry holds a green
    // that scores the same.
    kxr::engine().symbologyColors[77] = 0x00FF00;
    const uint8_t green[3] = {0, 255, 0};
    EXPECT_EQ(kxr::nearestTableColour(green), 77);
    kxr::engine().symbologyColors[77] = 0;
}

TEST(CollapseDotSegments, RemovesDotSegmentsBetweenSeparators) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"a/./b", L"a/b"},       {L"a/././b", L"a/b"},     {L"a\\.\\b", L"a\\b"},
        {L"a\\./.\\b", L"a\\b"},  {L"a/./", L"a/./"},       {L"x/../y", L"x/../y"},
        {L"./a", L"./a"},         {L"", L""},
    };
    for (const auto& c : cases) {
        wchar_t path[64];
        // The function edits its argument, so each literal is copied into a writable buffer first.
        std::wcscpy(path, c.in);
        kxr::collapseDotSegments(path);
        EXPECT_STREQ(path, c.out) << "input " << std::wstring(c.in).size();
    }
}

TEST(WideCompareNoCase, FoldsAsciiLettersOnly) {
    EXPECT_EQ(kxr::wideCompareNoCase(L"abc", L"ABC"), 0);
    EXPECT_EQ(kxr::wideCompareNoCase(L"ab", L"abc"), -1);
    EXPECT_EQ(kxr::wideCompareNoCase(L"abc", L"ab"), 1);
    EXPECT_EQ(kxr::wideCompareNoCase(L"abd", L"ABC"), 1);
    // No folding happens outside a to z, so the code units decide: 0xE9 is above 0xC9.
    EXPECT_EQ(kxr::wideCompareNoCase(L"\u00e9", L"\u00c9"), 1);
    EXPECT_EQ(kxr::wideCompareNoCase(L"", L""), 0);
}

TEST(SplitFields, CountsEmptyFieldsAndStopsAtFifteen) {
    kxr::SplitFields fields;
    EXPECT_EQ(kxr::splitTabFields(fields, L"a\t\tb"), 3);
    EXPECT_STREQ(fields[0], L"a");
    EXPECT_STREQ(fields[1], L"");
    EXPECT_STREQ(fields[2], L"b");
    // The field after the last one found must be emptied, not left as uninitialised stack data.
    EXPECT_STREQ(fields[3], L"");

    std::wstring twenty;
    // Twenty fields, f0 to f19, overrun the table; the fifteenth and last one kept is f14.
    for (int i = 0; i < 20; ++i) twenty += L"f" + std::to_wstring(i) + L"\t";
    EXPECT_EQ(kxr::splitTabFields(fields, twenty.c_str()), 15);
    EXPECT_STREQ(fields[14], L"f14");

    EXPECT_EQ(kxr::splitCommaFields(fields, L"x,y,"), 2);  // a trailing separator starts no field
    // Of 60 characters 39 are stored and 21 skipped, and the field after the comma must still come
    // out whole.
    const std::wstring longField(60, L'z');
    EXPECT_EQ(kxr::splitCommaFields(fields, (longField + L",q").c_str()), 2);
    EXPECT_EQ(std::wstring(fields[0]), std::wstring(39, L'z'));
    EXPECT_STREQ(fields[1], L"q");
    EXPECT_EQ(kxr::splitCommaFields(fields, L""), 0);
}

namespace {
int compareInts(const void* a, const void* b) {
    const int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Comparing instead of subtracting avoids overflow for ints of opposite sign.
    return x > y ? 1 : x < y ? -1 : 0;
}
// Shared by every use of countingCompare, so a test sets it to 0 before counting.
int calls = 0;
int countingCompare(const void* a, const void* b) {
    ++calls;
    return compareInts(a, b);
}
}  // namespace

TEST(SortRecords, SortsAnyOrderAndRefusesNullOrNoScratch) {
    // Sizes 2 and 3 reach only the bubble passes, 7 adds a single gap of 3, and 64 and 257 run
    // through several gaps.
    for (int n : {2, 3, 7, 64, 257}) {
        std::vector<int> values(static_cast<size_t>(n));
        // Gives scattered values from -50 to 50. They repeat after 101 items, so the run of 257
        // also covers duplicates; equal ints look alike, so an unstable order cannot fail the
        // comparison.
        for (int i = 0; i < n; ++i) values[size_t(i)] = (i * 7919 + 13) % 101 - 50;
        std::vector<int> expected = values;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kxr::sortRecords(values.data(), n, sizeof(int), compareInts), 1);
        EXPECT_EQ(values, expected) << n;
    }
    int one = 5;
    calls = 0;
    // A single record counts as sorted without a call to the comparison.
    EXPECT_EQ(kxr::sortRecords(&one, 1, sizeof one, countingCompare), 1);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(kxr::sortRecords(nullptr, 3, 4, compareInts), 0);
    int two[2] = {2, 1};
    plat::setHeapAllocFailure(1);
    EXPECT_EQ(kxr::sortRecords(two, 2, sizeof(int), compareInts), 0);
    // The scratch record is obtained before anything is compared or moved, so a failure leaves the
    // array as it was.
    EXPECT_EQ(two[0], 2);
}

TEST(GlobalRealloc, CopiesWhatFitsAndWritesTheGuardWord) {
    auto* block = static_cast<unsigned char*>(plat::heapAlloc(8, true));
    for (int i = 0; i < 8; ++i) block[i] = uint8_t(i + 10);
    auto* grown = static_cast<unsigned char*>(kxr::globalRealloc(block, 12));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(grown[i], i + 10);
    // Byte 8 lies behind the eight copied ones and must read 0, not leftover heap data.
    EXPECT_EQ(grown[8], 0);
    EXPECT_EQ(std::memcmp(grown + 12, "\x01\x02\x03\x04", 4), 0);
    // A successful resize frees the block passed in, so from here on only the newest pointer may
    // be used. Shrinking to 4 keeps 10 to 13 and puts the guard directly behind them.
    auto* shrunk = static_cast<unsigned char*>(kxr::globalRealloc(grown, 4));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(shrunk[3], 13);
    EXPECT_EQ(std::memcmp(shrunk + 4, "\x01\x02\x03\x04", 4), 0);

    // After a failed resize the caller still owns the old block, which is why it is read and freed
    // below.
    plat::setHeapAllocFailure(1);
    EXPECT_EQ(kxr::globalRealloc(shrunk, 100), nullptr);
    EXPECT_EQ(shrunk[0], 10);  // the old block is untouched
    plat::heapFree(shrunk);
}

TEST(MakeDecimalFormat, BuildsAPrintfFormat) {
    wchar_t format[16];
    kxr::makeDecimalFormat(format, 3);
    EXPECT_STREQ(format, L"%.3f");
    kxr::makeDecimalFormat(format, 0);
    EXPECT_STREQ(format, L"%.0f");
}
