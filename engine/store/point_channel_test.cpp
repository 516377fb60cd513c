/*
 * Checks the channel vocabulary, the channel object, class colours, the look-up index and the
 * class mask against expected results spelled out here. Small channels are mostly built from
 * listed bytes with bytesChannel, put through an operation and read back with value(i). Where a
 * log line is expected, a LogCapture is created before the call and its whole text compared. The
 * class-colour test changes the engine's shared tables and leaves them changed, so a test that
 * relies on them must set them itself.
 */
#include "engine/store/point_channel.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/engine_state.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

// One row per channel id: name, width, flags (G groups, C class, Y geometry, D density,
// S Gaussian, P plain display, L look-up table), base and density variant.
struct KindRow {
    uint32_t id;
    const wchar_t* name;
    unsigned width;
    const char* flags;
    uint32_t base;
    uint32_t density;
};

constexpr const wchar_t* kDep = L"Deprecated Channel";

// Besides the 52 ids of the table this lists ids past it: 52 and 10001 have no kind, while 10000
// and 10002 have a width and a name but no flags. A new channel needs a row here as well as in the
// table under test, a separate array of the same name.
const KindRow kKinds[] = {
    {0, L"No coloring", 0, "", 0, 37},
    {1, L"RGB", 3, "P", 1, 32},
    {2, L"Scaled 8-bit Intensity", 1, "", 2, 0},
    {3, kDep, 0, "", 3, 0},
    {4, kDep, 0, "", 4, 0},
    {5, L"Intensity", 2, "PL", 5, 34},
    {6, L"Elevation", 4, "P", 6, 6},
    {7, L"Classification", 1, "CP", 7, 35},
    {8, L"Classification Mask", 4, "", 7, 0},
    {9, L"Elevation with Surface", 8, "", 9, 42},
    {10, L"RGB with Surface", 8, "L", 10, 39},
    {11, L"Line Number", 2, "P", 11, 11},
    {12, L"Classification with Intensity", 3, "CPL", 12, 12},
    {13, L"Classification with Intensity Mask", 8, "L", 12, 0},
    {14, L"Timestamp", 8, "PL", 14, 14},
    {15, kDep, 0, "", 15, 0},
    {16, L"Surface", 4, "L", 16, 38},
    {17, L"Filtered Intensity", 2, "PL", 17, 17},
    {18, kDep, 0, "", 18, 0},
    {19, kDep, 0, "", 19, 0},
    {20, L"RGB with Surfel", 16, "YP", 20, 20},
    {21, L"Surfel", 12, "YP", 21, 21},
    {22, kDep, 0, "", 22, 0},
    {23, L"Groups with Surfel Colored by Classification", 16, "GCYP", 23, 23},
    {24, L"Filtered RGB", 3, "P", 24, 24},
    {25, L"Surfels as Gaussians", 16, "CYSP", 25, 25},
    {26, L"Surfels as Gaussians (no color)", 16, "CYSP", 26, 26},
    {27, L"Groups with Intensity", 8, "GDL", 31, 27},
    {28, L"Density", 1, "D", 28, 28},
    {29, L"Pelvado Normal Vector", 4, "P", 29, 29},
    {30, L"RGB Intensity", 4, "PL", 30, 33},
    {31, L"Groups", 4, "GP", 31, 31},
    {32, L"RGB", 4, "D", 1, 32},
    {33, L"RGB Intensity", 5, "DL", 30, 33},
    {34, L"Intensity", 3, "DL", 5, 34},
    {35, L"Classification", 2, "CD", 7, 35},
    {36, L"Classification Mask", 5, "D", 7, 36},
    {37, L"No coloring", 1, "D", 0, 37},
    {38, L"Surface", 5, "DL", 16, 38},
    {39, L"RGB with Surface", 8, "DL", 10, 39},
    {40, L"Image Number", 2, "L", 40, 0},
    {41, L"Mean Vector", 16, "YP", 41, 41},
    {42, L"Elevation with Surface", 8, "DL", 9, 42},
    {43, L"K Distance with Surface", 5, "", 43, 0},
    {44, L"Groups with RGB", 8, "GD", 45, 44},
    {45, L"Groups with RGB", 8, "G", 45, 44},
    {46, L"Assigned Images with Surfel", 16, "YP", 46, 46},
    {47, L"Distance", 4, "P", 47, 47},
    {48, L"Distance with Surfel", 16, "YP", 48, 48},
    {49, L"Gaussian Splat", 24, "CYSP", 49, 49},
    {50, L"Gaussian Splat Compressed", 16, "CYSP", 50, 50},
    {51, L"High Quality Gaussian Splat", 224, "YSP", 51, 51},
    {52, kDep, 0, "", 52, 0},
    {10000, L"Data32", 4, "", 10000, 0},
    {10001, kDep, 0, "", 10001, 0},
    {10002, L"Data64", 8, "", 10002, 0},
};

// strchr also finds the closing zero of a string, so f must be a letter and not a zero character.
bool has(const char* flags, char f) { return std::strchr(flags, f) != nullptr; }

TEST(ChannelKinds, NamesWidthsFlagsAndVariantsOfEveryId) {
    for (const KindRow& row : kKinds) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(std::wstring(channelName(row.id)), row.name);
        EXPECT_EQ(channelWidth(row.id), row.width);
        EXPECT_EQ(channelUsesGroups(row.id), has(row.flags, 'G'));
        EXPECT_EQ(channelUsesClassification(row.id), has(row.flags, 'C'));
        EXPECT_EQ(channelUsesGeometry(row.id), has(row.flags, 'Y'));
        EXPECT_EQ(channelHasDensityEmbedded(row.id), has(row.flags, 'D'));
        EXPECT_EQ(isGaussianChannel(row.id), has(row.flags, 'S'));
        EXPECT_EQ(isPlainDisplayChannel(row.id), has(row.flags, 'P'));
        EXPECT_EQ(channelHasLut(row.id), has(row.flags, 'L'));
        EXPECT_EQ(baseChannelOf(row.id), row.base);
        EXPECT_EQ(densityChannelOf(row.id), row.density);
    }
    // Two ids far outside the table: used as an index without the bound check, they would read
    // beyond its end.
    EXPECT_EQ(channelWidth(9999), 0u);
    EXPECT_EQ(std::wstring(channelName(4000000000u)), kDep);
}

TEST(ChannelKinds, DefaultValues) {
    // 7 and 31 have no case of their own and show the 0xFF fill over their whole width, one byte
    // and four. 31 and 47 are asked for directly, although create does not fill them.
    const struct {
        uint32_t id;
        std::vector<uint8_t> value;
    } cases[] = {
        {1, {0xF0, 0xF0, 0xF0}}, {24, {0xF0, 0xF0, 0xF0}}, {5, {127, 0}}, {17, {127, 0}}, {40, {0, 0}},
        {47, {0, 0, 0, 0}},      {7, {0xFF}},             {31, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        uint8_t out[kMaxChannelWidth] = {};
        defaultChannelValue(c.id, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.value.size()), c.value) << c.id;
    }
}

TEST(ChannelKinds, EmptyValues) {
    // Bytes stand in memory order, low byte first: for id 6, 0, 0, 0xC0, 0x7F is 0x7FC00000, a
    // NaN, and 0, 0, 0x80, 0x3F is 0x3F800000, which is 1.0. Some values marked empty have nonzero
    // bytes where the check does not look, like the nines around bytes 3 to 5 of id 21.
    const struct {
        uint32_t id;
        std::vector<uint8_t> value;
        bool empty;
    } cases[] = {
        {1, {0, 0, 0}, true},
        {1, {0, 0, 1}, false},
        {7, {0}, false},
        {31, {0, 0, 0, 0}, false},
        {5, {0xFF, 0xFF}, true},
        {5, {0, 0}, true},
        {5, {1, 0}, false},
        {11, {0xFF, 0xFF}, true},
        {11, {0, 0}, false},
        {6, {0, 0, 0, 0}, true},
        {6, {0, 0, 0xC0, 0x7F}, true},  // NaN
        {6, {0, 0, 0x80, 0x3F}, false},
        {12, {0xFF, 0xFF, 2}, true},
        {12, {0, 0xFF, 2}, false},
        {13, {1, 1, 1, 1, 0, 0, 0, 0}, true},
        {14, {0, 0, 0, 0, 0, 0, 0, 0}, true},
        {21, {9, 9, 9, 0, 0, 0, 9, 9, 9, 9, 9, 9}, true},
        {21, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, false},
        {25, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {50, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {40, {0, 0}, true},
        {10000, {0, 0, 0, 0}, true},
        {10002, {0, 0, 0, 0, 0, 0, 0, 1}, false},
        {30, {1, 2, 3, 4}, true},  // composite: always empty
    };
    for (const auto& c : cases) EXPECT_EQ(isEmptyChannelValue(c.id, c.value.data()), c.empty) << c.id;
}

// 16-byte values are judged by their own bytes only: whatever lies behind a value
// (here the next value) does not count.
// Points have no colours when every colour byte is 0 or every one 255; a fourth
// byte (the density of channel 32) is not a colour. Without black, all-zero values
// (an overview's nodes without a value) are left out.
TEST(ColourBytes, PointsWithoutColoursAreAllBlackOrAllWhite) {
    const struct {
        const char* name;
        std::vector<uint8_t> values;  // width 4
        // Expected any() with black counted and with it left out. They differ for white beside
        // empty nodes: the zeros supply the byte that is not 255, and without them plain white is
        // left.
        bool colours, coloursWithoutBlack;
    } cases[] = {
        {"none", {}, false, false},
        {"all black", {0, 0, 0, 9, 0, 0, 0, 9}, false, false},
        {"all white", {255, 255, 255, 0, 255, 255, 255, 7}, false, false},
        {"white and empty nodes", {255, 255, 255, 0, 0, 0, 0, 0}, true, false},
        {"one grey", {128, 128, 128, 0}, true, true},
        {"red", {255, 0, 0, 0}, true, true},
        {"dark blue among black", {0, 0, 0, 0, 0, 0, 1, 0}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t count = c.values.size() / 4;
        EXPECT_EQ(colourBytesSeen(c.values.data(), count, 4).any(), c.colours);
        EXPECT_EQ(colourBytesSeen(c.values.data(), count, 4, true).any(), c.coloursWithoutBlack);
    }
}

TEST(ChannelKinds, SixteenByteValuesAreReadOnlyWithinTheValue) {
    for (uint32_t id : {25u, 26u, 50u}) {
        // The first value is zero, the second filled with 0xAB. Reading bytes 8 to 23, right for
        // 49 but too far for a 16-byte value, would meet the 0xAB and call the first one not
        // empty.
        std::vector<uint8_t> two(32, 0);
        std::fill(two.begin() + 16, two.end(), 0xAB);
        EXPECT_TRUE(isEmptyChannelValue(id, two.data())) << id;
    }
    std::vector<uint8_t> splat(24, 0);
    // The last byte of the value must still be reached: the check starts at 8 and covers 24 - 8 =
    // 16 bytes.
    splat[23] = 1;
    EXPECT_FALSE(isEmptyChannelValue(49, splat.data()));
}

TEST(PointChannel, CreateFillsDefaultsOnlyWhenAsked) {
    PointChannelPtr classes = PointChannel::create(7, 5, true);
    ASSERT_TRUE(classes);
    EXPECT_EQ(classes->width, 1u);
    for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(*classes->value(i), 0xFF);
    PointChannelPtr intensity = PointChannel::create(5, 3, true);
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(intensity->value(i)[0] | intensity->value(i)[1] << 8, 127);
    PointChannelPtr images = PointChannel::create(40, 3, true);
    for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(images->value(i)[0], 0);
    PointChannelPtr plain = PointChannel::create(31, 2, true);  // no default: left zero
    EXPECT_EQ(plain->value(1)[3], 0);
    EXPECT_EQ(plain->classMask.count, 0u);
    EXPECT_FALSE(plain->stored);
    // UINT64_MAX / 8 values of 224 bytes do not fit in 64 bits, so createOfWidth gives up before
    // it asks for the values.
    EXPECT_FALSE(PointChannel::create(51, UINT64_MAX / 8, false));  // too large: null, no throw
}

// A channel made while a block is loaded for drawing asks for large pages; one
// made for any other work (a conversion) does not, its pages being written once.
// The channels are larger than the heap ever serves from its arena (32 MB), so each
// is mapped afresh: memory of the arena that an earlier array had advised keeps
// that advice after it is freed.
TEST(PointChannel, OnlyChannelsLoadedForDrawingAskForLargePages) {
    constexpr uint64_t kPoints = 16 << 20;  // 48 MB of colours
    PointChannelPtr made = PointChannel::create(kChannelRgb, kPoints, false);
    ASSERT_TRUE(made);
    EXPECT_FALSE(plat::test::largePagesAskedFor(made->value(kPoints / 2)));
    // In force to the end of the test, so it must come after the first channel is made and before
    // the second. The first is still held, so its memory cannot be handed out again.
    plat::LargePageScope drawn;
    PointChannelPtr loaded = PointChannel::create(kChannelRgb, kPoints, false);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(plat::test::largePagesAskedFor(loaded->value(kPoints / 2)));
}

// A block of no points gets a channel of no values, its default written nowhere.
TEST(PointChannel, AChannelOfNoPointsHoldsNoDefault) {
    for (uint32_t id = 0; id < 64; ++id) {
        if (channelWidth(id) == 0) continue;
        SCOPED_TRACE(id);
        // For id 1 the fill value has three bytes while the empty block has one, so create must
        // not write it.
        PointChannelPtr empty = PointChannel::create(id, 0, true);
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->count, 0u);
    }
}

// bytes must be a whole number of values, since the count is rounded down while the copy takes
// each byte, and the id must have a width to divide by. Eight bytes with id 31 make two values.
PointChannelPtr bytesChannel(uint32_t id, std::initializer_list<uint8_t> bytes) {
    PointChannelPtr c = PointChannel::create(id, bytes.size() / channelWidth(id), false);
    std::copy(bytes.begin(), bytes.end(), c->values.get());
    return c;
}

TEST(PointChannel, SelectGatherAndScatter) {
    PointChannelPtr source = bytesChannel(7, {10, 11, 12, 13});
    // Fields that select must carry over or leave behind get something other than their initial
    // state, so that either outcome shows below.
    source->classCounts[3] = 9;
    source->classMask.count = 1;
    source->lowGroupStates = zeroedBytes(1);
    source->lowStateCount = 1;
    source->lut = std::make_unique<ChannelLut>();
    const uint32_t picks[] = {3, 0, 99};
    PointChannelPtr picked = source->select(picks, 3);
    EXPECT_EQ(picked->count, 3u);
    EXPECT_EQ(*picked->value(0), 13);
    EXPECT_EQ(*picked->value(1), 10);
    EXPECT_EQ(*picked->value(2), 0);  // outside the source: left as allocated
    // Taken over as it stands, not counted again for the picked points.
    EXPECT_EQ(picked->classCounts[3], 9u);
    EXPECT_EQ(picked->classMask.count, 0u);
    EXPECT_FALSE(picked->lowGroupStates);
    EXPECT_EQ(picked->lowStateCount, 0u);
    EXPECT_FALSE(picked->lut);

    PointChannelPtr second = bytesChannel(7, {20, 21});
    const PointChannel* sources[] = {source.get(), second.get()};
    PointChannelPtr target = bytesChannel(7, {0, 0, 0, 0});
    // The sources form one row of six, 10 to 13 and then 20 and 21: index 5 is value 1 of the
    // second source, 4 its value 0, and 6 the first index past the end.
    const uint32_t global[] = {5, 0, 4, 6};
    target->gather(global, 4, sources, 2);
    EXPECT_EQ(*target->value(0), 21);
    EXPECT_EQ(*target->value(1), 10);
    EXPECT_EQ(*target->value(2), 20);
    EXPECT_EQ(*target->value(3), 0);  // beyond all sources: unchanged

    plat::LogCapture log;
    // Index 7 lies past the target's four values, so 51 is dropped and gives the one line expected
    // in the log.
    const uint32_t back[] = {1, 7};
    PointChannelPtr edits = bytesChannel(7, {50, 51});
    target->scatter(back, *edits);
    EXPECT_EQ(*target->value(1), 50);
    EXPECT_EQ(log.text(), "Reverse index problem!\n");
}

// Large selections run in runs of values on several threads: every run lands in
// its place, for each value width (one per switch case and the general copy).
TEST(PointChannel, ALargeSelectionPutsEveryRunInPlace) {
    const uint64_t n = (uint64_t(1) << 21) + 12345;  // two whole runs and a short one
    std::vector<uint32_t> order(n);
    // Steps of 7919 visit each index once, because 7919 is prime and does not divide n =
    // 2,109,497.
    for (uint64_t i = 0; i < n; ++i) order[i] = uint32_t((i * 7919) % n);  // a permutation
    order[n - 1] = uint32_t(n);                                             // one outside the source
    std::set<uint64_t> widths;
    // Ids taken for their widths 1, 2, 3, 4 and 16; 16 has no case in the switch and goes through
    // the general copy.
    for (uint32_t id : {7u, 5u, 1u, 30u, 41u}) {
        SCOPED_TRACE(id);
        PointChannelPtr source = PointChannel::create(id, n, false);
        ASSERT_TRUE(source);
        widths.insert(source->width);
        // i * 31 alone repeats after 256 bytes; i / 251 shifts the pattern, so values taken from a
        // wrong place are likely to differ.
        for (uint64_t i = 0; i < n * source->width; ++i) source->values.get()[i] = uint8_t(i * 31 + i / 251);
        PointChannelPtr picked = source->select(order.data(), n);
        ASSERT_TRUE(picked);
        ASSERT_EQ(picked->count, n);
        // Values at the borders between runs are reported one by one: 1,048,575 ends the first
        // run, 1,048,576 starts the second and 2,097,152 the third.
        for (uint64_t i : {uint64_t(0), uint64_t(1) << 20, (uint64_t(1) << 20) - 1, uint64_t(1) << 21, n - 2})
            EXPECT_EQ(std::memcmp(picked->value(i), source->value(order[i]), source->width), 0) << i;
        // Mismatches are counted and checked once, so a broken copy gives one failure here and not
        // two million. The last value is left out, as its index has no source value to compare
        // with.
        uint64_t wrong = 0;
        for (uint64_t i = 0; i + 1 < n; ++i)
            wrong += std::memcmp(picked->value(i), source->value(order[i]), source->width) != 0;
        EXPECT_EQ(wrong, 0u);
    }
    EXPECT_EQ(widths, (std::set<uint64_t>{1, 2, 3, 4, 16}));
}

TEST(PointChannel, VisibilityMaskAndCompaction) {
    PointChannelPtr splats = PointChannel::create(50, 3, false);
    // order leads from a value to its mask entry: value 0 takes mask[2] = 9, value 1 mask[0] = 7
    // and value 2 mask[1] = 8. Using the position directly would give 7, 8, 9.
    const uint32_t order[] = {2, 0, 1};
    const uint8_t mask[] = {7, 8, 9};
    splats->applyVisibilityMask(order, 3, mask, 3);
    EXPECT_EQ(splats->value(0)[15], 9);
    EXPECT_EQ(splats->value(1)[15], 7);
    EXPECT_EQ(splats->value(2)[15], 8);
    plat::LogCapture log;
    splats->applyVisibilityMask(order, 3, nullptr, 0);
    EXPECT_EQ(log.text(), "No visibility mask available!\n");
    EXPECT_EQ(splats->value(0)[15], 9);

    PointChannelPtr intensity = bytesChannel(5, {1, 0, 2, 0, 3, 0, 4, 0});
    const uint8_t classes[] = {2, 6, 2, 7};
    ClassificationMask256 keep;
    // count is in words of 32 classes, so one word covers classes 0 to 31.
    keep.count = 1;
    keep.bits[0] = 1u << 2 | 1u << 7;
    // Values 1, 2, 3, 4 have classes 2, 6, 2, 7: the second falls out, and 3 and 4 move down one
    // place.
    intensity->compactByMask(classes, 3, keep);
    EXPECT_EQ(intensity->count, 3u);
    EXPECT_EQ(intensity->value(1)[0], 3);
    EXPECT_EQ(intensity->value(2)[0], 4);
}

TEST(PointChannel, DuplicateCopiesValuesStatesAndTable) {
    PointChannelPtr groups = bytesChannel(31, {1, 0, 0, 0, 2, 0, 0, 0});
    groups->lowGroupFirst = 1;
    groups->lowGroupLast = 2;
    groups->lowStateCount = 2;
    groups->lowGroupStates = zeroedBytes(2);
    groups->lowGroupStates[0] = 5;
    groups->lowGroupStates[1] = 6;
    groups->lut = std::make_unique<ChannelLut>();
    groups->lut->scale = 3;
    PointChannelPtr copy = groups->duplicate();
    EXPECT_EQ(std::memcmp(copy->values.get(), groups->values.get(), 8), 0);
    EXPECT_EQ(copy->lowGroupStates[1], 6);
    EXPECT_EQ(copy->lut->scale, 3.0f);
    // Each channel frees its own array, so a shared one would be freed twice.
    EXPECT_NE(copy->lowGroupStates.get(), groups->lowGroupStates.get());
}

TEST(ClassColors, BuiltInTableAndIdentityIndex) {
    EngineGlobals& tables = engine();
    // The engine's state outlives a test; clearing the flag makes the call lay down the identity
    // index whatever ran before.
    tables.colorTablesSet = false;
    setClassColorTable(nullptr);
    EXPECT_EQ(tables.classColors[9], 0x0000FFu);
    // Inside the grey ramp: 2 * 200 - 284 = 116 = 0x74. The other classes from 11 up stand at the
    // ends of the three ramps, where a range wrong by one would show.
    EXPECT_EQ(tables.classColors[200], 0x747474u);
    EXPECT_EQ(tables.classColors[11], 0x003E3Eu);
    EXPECT_EQ(tables.classColors[85], 0x00D2D2u);
    EXPECT_EQ(tables.classColors[86], 0x3C003Cu);
    EXPECT_EQ(tables.classColors[171], 0xE600E6u);
    EXPECT_EQ(tables.classColors[172], 0x3C3C3Cu);
    EXPECT_EQ(tables.classColors[255], 0xE2E2E2u);
    EXPECT_EQ(tables.classColors[10], 0xFF00FFu);
    EXPECT_EQ(tables.classColorIndex[77], 77u);
    EXPECT_TRUE(tables.colorTablesSet);

    // Once set, a new colour table leaves the index table alone.
    tables.classColorIndex[3] = 40;
    uint32_t colours[256];
    for (uint32_t& c : colours) c = 0x123456;
    setClassColorTable(colours);
    EXPECT_EQ(tables.classColors[0], 0x123456u);
    EXPECT_EQ(tables.classColorIndex[3], 40u);
}

TEST(ChannelLut, IndexTruncatesTheMinimumAndClamps) {
    ChannelLut lut;
    // Not a whole number, so the truncation shows: 11.0 gives (11 - 10) * 2 = 2, where 10.7 itself
    // would give 0.6 and index 0. Before the clamp, 5.0 gives -10 and 1000.0 gives 1980.
    lut.minimum = 10.7f;
    lut.scale = 2.0f;
    EXPECT_EQ(lutIndex(lut, 10.0f), 0);
    EXPECT_EQ(lutIndex(lut, 11.0f), 2);
    EXPECT_EQ(lutIndex(lut, 5.0f), 0);
    EXPECT_EQ(lutIndex(lut, 1000.0f), 255);
}

TEST(ClassMask, MembershipNormalisationAndRestriction) {
    ClassificationMask256 mask;
    mask.count = 1;
    mask.bits[0] = 1u << 2;
    EXPECT_TRUE(mask.contains(2));
    EXPECT_FALSE(mask.contains(6));
    EXPECT_TRUE(mask.contains(40));  // beyond count: a member
    ClassificationMask256 all = ClassificationMask256::allClasses();
    // Eight words of 32 bits cover the 256 classes; with all of them members there is no
    // restriction, which normalise writes as count 0.
    all.count = 8;
    all.normalise();
    EXPECT_EQ(all.count, 0u);
    // A count of 0 restricts nothing, so cutting it down to another mask must yield that mask.
    ClassificationMask256 none;
    none.restrictTo(mask);  // count 0 takes a copy
    EXPECT_EQ(none.count, 1u);
    ClassificationMask256 wide;
    wide.count = 1;
    // Classes 2 and 6. Restricting to class 2 keeps the common bits: 0x44 & 0x04 = 0x04.
    wide.bits[0] = 0x44;
    wide.restrictTo(mask);
    EXPECT_EQ(wide.bits[0], 0x4u);
    wide.invert();
    EXPECT_EQ(wide.bits[0], ~0x4u);
}

}  // namespace
}  // namespace kxr
