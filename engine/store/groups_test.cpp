/*
 * Checks the group channel functions on channels of a few hand-written words. Most tests build a
 * channel through groupsOf, which derives the id ranges from the words and then sizes the state
 * arrays from those ranges. They go on to change states or words and compare whole 32-bit words,
 * so that id and state bits are checked together. The class masks, the error count and nextGroupId
 * are engine-wide, so SetUp resets them to keep one test from affecting the next.
 */
#include "engine/store/groups.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/engine_state.h"
#include "engine/store/channel_file.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

class Groups : public ::testing::Test {
protected:
    void SetUp() override {
        channelEngineState() = ChannelEngineState();
        // A rescan only raises nextGroupId, so without this reset a higher id from an earlier
        // test, such as 0x30000004, would still stand where 0x30000001 is expected.
        engine().nextGroupId = 0x30000000u;
    }

    // A groups channel of the given words, with ranges and states as a load makes them.
    static PointChannelPtr groupsOf(const std::vector<uint32_t>& words) {
        PointChannelPtr c = PointChannel::create(kChannelGroups, words.size(), false);
        std::memcpy(c->values.get(), words.data(), words.size() * 4);
        // The ranges must come first because the array sizes follow from them: words {2, 3} give 2
        // low bytes and 10001 high ones.
        rescanGroupRanges(*c);
        EXPECT_TRUE(allocateGroupStates(*c));
        return c;
    }
};

TEST_F(Groups, WordsCarryIdAndState) {
    PointChannelPtr c = groupsOf({0xC0000005u, 0x30000001u});
    uint32_t id = 0;
    uint8_t state = 9;
    EXPECT_EQ(getGroup(*c, &id, &state, 0), 3u);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(getGroup(*c, &id, nullptr, 1), 0u);
    EXPECT_EQ(id, 0x30000001u);
    // Without an id pointer the result is 0 although this point's state is 3, so a caller that
    // needs the state must pass one.
    EXPECT_EQ(getGroup(*c, nullptr, &state, 0), 0u);
    EXPECT_EQ(c->lowGroupFirst, 5u);
    EXPECT_EQ(c->lowGroupLast, 5u);
    EXPECT_EQ(c->highGroupFirst, 0x30000000u);
    EXPECT_EQ(c->highGroupLast, 0x30000001u);
    // Last id less first id plus 10001, here 1 + 10001. The range starts at 0x30000000 even though
    // no point has that id.
    EXPECT_EQ(c->highStateCount, 10002u);
    EXPECT_EQ(engine().nextGroupId, 0x30000001u);
}

// The word 0 is group id 0, which belongs to neither range, so both low bounds must stay 0.
TEST_F(Groups, OnlyHighIdsLeaveTheLowRangeEmpty) {
    PointChannelPtr c = groupsOf({0x30000004u, 0});
    EXPECT_EQ(c->lowGroupFirst, 0u);
    EXPECT_EQ(c->lowGroupLast, 0u);
    EXPECT_EQ(c->highGroupLast, 0x30000004u);
}

TEST_F(Groups, SetAllStatesReachesTheLastIdOfBothRanges) {
    // The ranges become 3 to 7 and 0x30000000 to 0x30000002, so their last ids sit at offsets 4
    // and 2. The fourth word is id 7 in state 2.
    PointChannelPtr c = groupsOf({3, 7, 0x30000002u, 0x80000007u});
    setAllGroupStates(*c, 1, false);
    EXPECT_EQ(c->lowGroupStates[7 - 3], 1);
    EXPECT_EQ(c->highGroupStates[2], 1);
    EXPECT_EQ(c->highGroupStates[3], 0);  // the room beyond the last id is untouched
    EXPECT_EQ(c->groupZeroState, 1);
    EXPECT_EQ(groupWordAt(*c, 0), 3u);  // no rewrite
    setAllGroupStates(*c, 1, true);
    EXPECT_EQ(groupWordAt(*c, 0), 0x40000003u);
    EXPECT_EQ(groupWordAt(*c, 3), 0x80000007u);  // bit 31 set: left alone
}

TEST_F(Groups, SetGroupRewritesOnlyPointsWithBit31Clear) {
    PointChannelPtr c = groupsOf({4, 0x40000004u, 0x80000004u, 0xC0000004u, 5});
    // The count includes the second point, which already holds 0x40000004.
    EXPECT_EQ(setGroup(*c, 1, 4, true), 2u);
    EXPECT_EQ(groupWordAt(*c, 0), 0x40000004u);
    EXPECT_EQ(groupWordAt(*c, 2), 0x80000004u);
    EXPECT_EQ(groupWordAt(*c, 3), 0xC0000004u);
    EXPECT_EQ(groupWordAt(*c, 4), 5u);
    uint32_t id;
    uint8_t state;
    getGroup(*c, &id, &state, 0);
    EXPECT_EQ(state, 1);
    EXPECT_TRUE(groupExists(*c, 4, true));
    EXPECT_TRUE(groupExists(*c, 0, false));
    EXPECT_FALSE(groupExists(*c, 99, false));

    plat::LogCapture log;
    EXPECT_EQ(setGroup(*c, 1, 99, true), 0u);
    EXPECT_EQ(log.text(), "Error at setGroup 99\n");
    EXPECT_EQ(setGroup(*c, 2, 0, false), 0u);
    EXPECT_EQ(c->groupZeroState, 2);
}

TEST_F(Groups, UnknownIdIsToleratedLoggedAndRescansOnce) {
    PointChannelPtr c = groupsOf({2, 3});
    setGroupWordAt(*c, 1, 9);  // an id the ranges do not know
    plat::LogCapture log;
    uint32_t id;
    uint8_t state = 7;
    getGroup(*c, &id, &state, 1);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(log.text(), "ERROR @getGroup for group 9\nError at getGroup 9 [2/3] [805306368/805306368]\n");
    EXPECT_EQ(c->lowGroupLast, 9u);  // rescanned; the states keep their old size
    log.clear();
    // Calls 2 to 100000 are counted but silent, and call 100001 logs again with the rescanned
    // range. Id 9 remains an error because the low array still has the 2 bytes made for ids 2 and
    // 3, while id 9 would need offset 7.
    for (int i = 0; i < 99999; ++i) getGroup(*c, &id, &state, 1);
    EXPECT_EQ(log.text(), "");
    getGroup(*c, &id, &state, 1);
    EXPECT_EQ(log.text(), "Error at getGroup 9 [2/9] [805306368/805306368]\n");
    EXPECT_EQ(channelEngineState().groupErrorCount, 100001u);
}

TEST_F(Groups, StateArraysRefuseReversedRanges) {
    PointChannelPtr c = PointChannel::create(kChannelGroups, 1, false);
    c->lowGroupFirst = 10;
    c->lowGroupLast = 2;
    c->highGroupFirst = 0x30000000u;
    c->highGroupLast = 0x30000000u;
    EXPECT_FALSE(allocateGroupStates(*c));
    EXPECT_FALSE(c->lowGroupStates);
    // With the low range valid again, the reversed high range alone must cause the refusal.
    c->lowGroupLast = 10;
    c->highGroupLast = 5;
    EXPECT_FALSE(allocateGroupStates(*c));
}

TEST_F(Groups, StatesFromClassMasks) {
    PointChannelPtr c = groupsOf({0x40000001u, 0x40000001u, 0x00000001u});
    const uint8_t classes[] = {2, 6, 2};
    ClassificationMask256 visible;
    visible.count = 1;
    visible.bits[0] = 1u << 2;
    // The default snap mask has count 0 and restricts nothing, so only visibility decides here.
    setPointClassMasks(visible, ClassificationMask256());
    setGroupStatesFromClassMasks(*c, classes, 3, false);
    EXPECT_EQ(groupWordAt(*c, 0), 0x40000001u);  // visible, snappable: kept
    EXPECT_EQ(groupWordAt(*c, 1), 0xC0000001u);  // not visible: hidden
    setGroupStatesFromClassMasks(*c, classes, 3, true);
    EXPECT_EQ(groupWordAt(*c, 0), 0x00000001u);  // reset

    ClassificationMask256 snap;
    snap.count = 1;
    // Count 1 with no bit set makes no class snappable, the opposite of count 0.
    snap.bits[0] = 0;
    setPointClassMasks(visible, snap);
    setGroupStatesFromClassMasks(*c, classes, 3, false);
    EXPECT_EQ(groupWordAt(*c, 2), 0x80000001u);  // visible, not snappable: state 2
}

TEST_F(Groups, ChannelClassMaskNormalisesAndInverts) {
    ClassificationMask256 all = ClassificationMask256::allClasses();
    // Eight 32-bit words cover all 256 classes. A mask that lets every class through is stored
    // with count 0.
    all.count = 8;
    EXPECT_TRUE(setChannelClassMask(all));
    EXPECT_EQ(channelEngineState().channelClassMask.count, 0u);
    ClassificationMask256 some;
    some.count = 1;
    some.bits[0] = 0xF0;
    EXPECT_FALSE(setChannelClassMask(some));
    invertChannelClassMask();
    EXPECT_EQ(channelEngineState().channelClassMask.bits[0], ~0xF0u);
    EXPECT_EQ(channelEngineState().channelClassMask.count, 1u);
}

TEST_F(Groups, SaveClearsStatesOnDiskOnly) {
    plat::test::TempDir dir;
    PointChannelPtr c = groupsOf({0x40000003u, 0xC0000004u});
    c->classMask.count = 1;
    c->classMask.bits[0] = 0x24;
    ASSERT_TRUE(saveGroupsChannel(*c, dir.wideFile("block.oct")));
    const std::string bytes = plat::test::readBytes(dir.file("block.c31"));
    // The four range bounds start at byte 52 and take 16 bytes, so the two group words start at
    // 68.
    ASSERT_EQ(bytes.size(), 52u + 16u + 8u);
    uint32_t words[2];
    std::memcpy(words, bytes.data() + 68, 8);
    EXPECT_EQ(words[0], 3u);
    EXPECT_EQ(words[1], 4u);
    uint32_t mask[2];
    std::memcpy(mask, bytes.data() + 16, 8);
    EXPECT_EQ(mask[0], 1u);
    EXPECT_EQ(mask[1], 0x24u);
    uint32_t ranges[4];
    std::memcpy(ranges, bytes.data() + 52, 16);
    EXPECT_EQ(ranges[0], 3u);
    EXPECT_EQ(ranges[1], 4u);
    EXPECT_EQ(groupWordAt(*c, 0), 0x40000003u);
}

}  // namespace
}  // namespace kxr
