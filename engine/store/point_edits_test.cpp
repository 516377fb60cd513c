// Point editing and committing on converted fast binary projects shown with the
// groups channel, with 1 and 3 render workers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/kxreng.h"
#include "engine/store/groups.h"
#include "engine/store/point_edits.h"
#include "engine/store/project_file.h"
#include "engine/store/project_load_testutil.h"

namespace kxr {
namespace {

// The two masks pick attribute streams inside a fast binary file, while kFbiChannels sets one bit
// per engine channel number. The two numberings differ, so a mask of one kind cannot stand in for
// the other.
constexpr uint32_t kClassMask = 0x10000, kGroupsMask = 0x2000;
constexpr uint64_t kFbiChannels = (1ull << kChannelIntensity) | (1ull << kChannelClassification) | (1ull << kChannelGroups);

// Copies eight bytes out in host byte order. memcpy is used because a header field need not be
// aligned for uint64_t. The caller must pass an offset with eight bytes left after it.
uint64_t u64At(const std::string& bytes, int offset) {
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Group id of source point i of block b: runs of 20 points, numbered per block.
uint32_t sourceGroup(uint32_t b, uint64_t i) { return 1 + uint32_t(i / 20) + 1000 * b; }

// A fast binary block of coordinates, intensity, class 2 and the groups above.
std::string fbiBlockWithGroups(uint32_t b, uint64_t count) {
    testutil::FbiTestFile file;
    file.streamPoints = count;
    // Each pair is an attribute mask and its width in bits. The widths must match the writes
    // below: 8 bits is one class byte per point, 32 bits is a four-byte group id.
    file.attributes = {{0x7, 96}, {0x10, 16}, {kClassMask, 8}, {kGroupsMask, 32}};
    file.origin[0] += 500.0 * b;
    for (uint64_t i = 0; i < count; ++i) {
        const testutil::LasTestPoint p = testutil::projectTestPoint(b, i);
        file.coordinates.insert(file.coordinates.end(), {p.x, p.y, p.z});
    }
    std::string bytes = testutil::makeFbiFile(file);
    // The header fields hold the byte positions of the streams, so classes and groups can be
    // patched in place after the file is built, without changing its size.
    const uint64_t classes = u64At(bytes, testutil::fbiStreamField(kClassMask));
    const uint64_t groups = u64At(bytes, testutil::fbiStreamField(kGroupsMask));
    for (uint64_t i = 0; i < count; ++i) {
        bytes[classes + i] = 2;
        const uint32_t g = sourceGroup(b, i);
        std::memcpy(bytes.data() + groups + 4 * i, &g, 4);
    }
    return bytes;
}

// Fixture whose helpers work on the loaded project, so loadGroupsProject has to run before display
// or order, which go straight through the streamer's slots to a block. The ASSERT lines in the
// loader end the loader itself, not the test that called it.
class PointEdits : public testutil::ProjectFixture {
protected:
    // Writes and loads a project of fast binary blocks shown with the groups channel.
    void loadGroupsProject(const std::vector<uint64_t>& counts, bool shadow = false) {
        std::vector<std::string> names;
        for (uint32_t b = 0; b < counts.size(); ++b) {
            names.push_back("e" + std::to_string(b));
            plat::test::writeBytes(dir_.file(names.back() + ".fbi"), fbiBlockWithGroups(b, counts[b]));
            sources_.push_back(dir_.file(names.back() + ".fbi"));
        }
        plat::test::writeBytes(dir_.file("e.prj"), testutil::projectFileText("FastBinary", names));
        const std::wstring prj = dir_.wideFile("e.prj");
        // The same entry point is called twice. With a channel mask it returns 1 and the
        // conversion has to be waited for; with mask 0, once the conversion is over, it must
        // return 2.
        EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), kFbiChannels, nullptr, shadow ? 1 : 0, false, false), 1);
        test::finishesWithin(600, [] {
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
            waitForConversion();
        });
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, shadow ? 1 : 0, false, false), 2);
        // The group edits need the groups channel on display, so it is switched and waited for
        // before any block is used.
        kxrSetProjectChannel(kChannelGroups, nullptr);
        testutil::waitForChannel();
        ASSERT_TRUE(projectShowsGroups());
        ProjectionImageData view = testutil::fittedView(true);
        streamer().setView(&view);
        // Every block must be in memory before the loader is stopped. From then on the tests can
        // select and edit without blocks coming or going.
        testutil::waitForLoadedBlocks(streamer(), int(engine().project->blockCount));
        kxrSetBlockLoaderEnable(false);
    }

    // The loaded block's display channel.
    PointChannel& display(uint32_t b) { return *streamer().table->slots[b].block->channels[0]; }

    // The stored index of every point of a block in its source file.
    std::vector<uint32_t> order(uint32_t b) {
        OctGrid& grid = *streamer().table->slots[b].block;
        if (!grid.orderLoaded) grid.loadPointOrder();
        return std::vector<uint32_t>(grid.pointOrder, grid.pointOrder + grid.pointCount);
    }

    // The buffer starts empty, so the result is an empty string when takeError writes nothing.
    std::wstring error() {
        wchar_t text[2048] = L"";
        takeError(text, 2048);
        return text;
    }

    // Filled in block order, so an index here is also a block number. Only loadGroupsProject adds
    // to it.
    std::vector<std::string> sources_;
};

TEST_P(PointEdits, ToggleSelectsThenDeselectsAndClearOnlyVisitsTouchedBlocks) {
    loadGroupsProject({400, 400, 400});
    // Point 45 gives id 1 + 45 / 20 = 3, which covers points 40 to 59. That is why one toggle
    // selects 20 points and a second one brings the count back to 0.
    GroupSearchResult entry{0, sourceGroup(0, 45)};
    EXPECT_EQ(kxrGroupSelect(1, &entry, 100), 1u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 20u);
    EXPECT_EQ(kxrGroupSelect(1, &entry, 100), 0u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 0u);

    // The ids are 1 in block 0 and 1 + 5 + 2000 = 2006 in block 2, with 20 points each. The call
    // returns 1 for two entries, so its result is not a count of groups.
    GroupSearchResult two[] = {{0, sourceGroup(0, 0)}, {2, sourceGroup(2, 100)}};
    EXPECT_EQ(kxrGroupSelect(2, two, 1), 1u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 40u);
    // Block 1 is selected by hand behind the streamer's back: clearing leaves it,
    // since no edit marked it.
    setGroup(display(1), 1, sourceGroup(1, 0), true);
    // Before this call 60 points are selected. Clearing removes the 40 in blocks 0 and 2 and
    // leaves the 20 set directly in block 1.
    EXPECT_EQ(kxrGroupSelect(0, nullptr, 101), 1u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 20u);
    // Selecting everything gives 3 x 400 = 1200: the 20 points still selected in block 1 are not
    // counted twice.
    EXPECT_EQ(kxrGroupSelect(0, nullptr, 102), 1u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 1200u);
}

TEST_P(PointEdits, ClassifyAndCommitChangeOnlyTheEditedClassBytes) {
    loadGroupsProject({400, 300, 500});
    std::vector<std::string> before;
    for (const std::string& s : sources_) before.push_back(plat::test::readBytes(s));
    // The ids are 3 (points 40 to 59 of block 0) and 2014 (points 260 to 279 of block 2). Block 1
    // holds neither, so its file must come through the commit unchanged.
    const uint32_t edited[] = {sourceGroup(0, 40), sourceGroup(2, 260)};
    GroupSearchResult entries[] = {{0, edited[0]}, {2, edited[1]}};
    EXPECT_EQ(kxrGroupSelect(2, entries, 1), 1u);
    EXPECT_EQ(kxrClassifySelected(9), 1);
    EXPECT_TRUE(std::filesystem::exists(store("e0.c07")));
    EXPECT_EQ(kxrCommitClassification(), 1);
    EXPECT_EQ(error(), L"");
    for (uint32_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        const std::string after = plat::test::readBytes(sources_[b]);
        ASSERT_EQ(after.size(), before[b].size());
        const uint64_t classes = u64At(after, testutil::fbiStreamField(kClassMask));
        const uint64_t count = b == 0 ? 400 : b == 1 ? 300 : 500;
        // The expectation starts from the old bytes and changes only class bytes, so a difference
        // anywhere else, header included, fails the comparison.
        std::string expected = before[b];
        for (uint64_t i = 0; i < count; ++i)
            if (sourceGroup(b, i) == edited[0] || sourceGroup(b, i) == edited[1]) expected[classes + i] = 9;
        // Comparing inside EXPECT_TRUE keeps the binary content out of the failure message.
        EXPECT_TRUE(after == expected);
        EXPECT_FALSE(std::filesystem::exists(sources_[b] + ".tmp"));
    }
}

TEST_P(PointEdits, MergedGroupsCommitAsNewLowIdsAboveTheProjectsHighest) {
    loadGroupsProject({400, 300, 500});
    const uint32_t before = engine().nextGroupId;
    EXPECT_EQ(kxrMergeSelectedGroups(), 1);  // nothing selected: no id is used
    EXPECT_EQ(engine().nextGroupId, before);
    // These are ids 1, 2 and 1001: points 0 to 39 of block 0 and 0 to 19 of block 1. Block 2 takes
    // no part.
    GroupSearchResult entries[] = {{0, sourceGroup(0, 0)}, {0, sourceGroup(0, 20)}, {1, sourceGroup(1, 0)}};
    ASSERT_EQ(kxrGroupSelect(3, entries, 1), 1u);
    ASSERT_EQ(kxrMergeSelectedGroups(), 1);
    // nextGroupId holds the last id handed out, so a merge raises it by one and uses the new
    // value.
    const uint32_t merged = before + 1;
    EXPECT_EQ(engine().nextGroupId, merged);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 0u);
    // The merge is committed from memory, not from a stale groups file.
    EXPECT_EQ(kxrCommitGroup(), 1);
    EXPECT_EQ(error(), L"");
    // The last point of the last block has the highest id in the sources, 1 + 24 + 2000 = 2025.
    // The merged group must therefore be written as 2026, whatever id it had in memory.
    const uint32_t highestLow = sourceGroup(2, 499);
    for (uint32_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        const std::string after = plat::test::readBytes(sources_[b]);
        const uint64_t groups = u64At(after, testutil::fbiStreamField(kGroupsMask));
        const uint64_t count = b == 0 ? 400 : b == 1 ? 300 : 500;
        for (uint64_t i = 0; i < count; ++i) {
            uint32_t g = 0;
            std::memcpy(&g, after.data() + groups + 4 * i, 4);
            const bool inMerge = (b == 0 && i < 40) || (b == 1 && i < 20);
            ASSERT_EQ(g, inMerge ? highestLow + 1 : sourceGroup(b, i)) << i;
        }
    }
    // The log has to record how the in-memory id maps to the one written to the files.
    EXPECT_NE(log_.text().find("ID:" + std::to_string(merged) + "->" + std::to_string(highestLow + 1)),
              std::string::npos);
}

TEST_P(PointEdits, AFailedWriteLeavesTheSourceAsItWas) {
    loadGroupsProject({400, 300});
    const std::string before = plat::test::readBytes(sources_[1]);
    std::filesystem::create_directory(sources_[1] + ".tmp");  // the aside file cannot be made
    GroupSearchResult entry{1, sourceGroup(1, 0)};
    ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
    // Classifying still succeeds, because the blocked path is only needed by the commit.
    ASSERT_EQ(kxrClassifySelected(7), 1);
    EXPECT_EQ(kxrCommitClassification(), 0);
    EXPECT_NE(error().find(L"Error while writing - the source file cannot be accessed"), std::wstring::npos);
    // The source must be byte for byte the same after the failure, so nothing may be written into
    // it before the aside file exists.
    EXPECT_TRUE(plat::test::readBytes(sources_[1]) == before);
}

TEST_P(PointEdits, LasSourcesRaiseTheWriteErrorForEveryRun) {
    convertAndLoad(testutil::writeLasProject(dir_, "l", {300, 300, 300}));
    ProjectionImageData view = testutil::fittedView(true);
    streamer().setView(&view);
    testutil::waitForLoadedBlocks(streamer(), 3);
    // Nothing was edited, yet each of the three blocks must report its own error: the commit
    // neither skips untouched blocks nor stops at the first failure.
    EXPECT_FALSE(commitChannelToBlocks(kChannelClassification));
    const std::wstring text = error();
    size_t runs = 0;
    for (size_t at = text.find(L"Error while writing"); at != std::wstring::npos;
         at = text.find(L"Error while writing", at + 1))
        ++runs;
    EXPECT_EQ(runs, 3u);
}

// The project is loaded without switching to the groups channel, and every edit and commit call
// tried here must answer 0 or false.
TEST_P(PointEdits, EditsRefuseWithoutAGroupChannel) {
    convertAndLoad(testutil::writeLasProject(dir_, "l", {300}));
    GroupSearchResult entry{0, 1};
    EXPECT_EQ(kxrGroupSelect(1, &entry, 100), 0u);
    EXPECT_EQ(kxrClassifySelected(3), 0);
    EXPECT_EQ(kxrMergeSelectedGroups(), 0);
    EXPECT_EQ(kxrCommitClassification(), 0);
    EXPECT_FALSE(kxrSplitGroupByClipping(nullptr, nullptr));
    ClassificationMask256 all = ClassificationMask256::allClasses();
    EXPECT_EQ(kxrSetFlagsWithClassification(&all, &all, true), 0);
}

INSTANTIATE_TEST_SUITE_P(Workers, PointEdits, testing::Values(1, 3));

}  // namespace
}  // namespace kxr
