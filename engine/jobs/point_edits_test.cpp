// Point editing and committing on converted fast binary projects shown with the
// groups channel, with 1 and 3 render workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/base/progress.h"
#include "engine/store/groups.h"
#include "engine/base/workers.h"
#include "engine/jobs/channel_jobs.h"
#include "engine/jobs/point_edits.h"
#include "engine/store/project_file.h"
#include "engine/render/project_load_testutil.h"
#include "platform/text.h"

namespace kxr {
namespace {

constexpr uint32_t kClassMask = 0x10000, kGroupsMask = 0x2000;
constexpr uint64_t kFbiChannels = (1ull << kChannelIntensity) | (1ull << kChannelClassification) | (1ull << kChannelGroups);

uint64_t u64At(const std::string& bytes, int offset) {
    uint64_t v = 0;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// Group id of source point i of block b: runs of 20 points, numbered per block
// (or, with shared ids, the same numbers in every block).
uint32_t sourceGroup(uint32_t b, uint64_t i, bool shared = false) { return 1 + uint32_t(i / 20) + (shared ? 0 : 1000 * b); }

// A fast binary block of coordinates, intensity, class 2 and the groups above.
std::string fbiBlockWithGroups(uint32_t b, uint64_t count, bool sharedIds) {
    testutil::FbiTestFile file;
    file.streamPoints = count;
    file.attributes = {{0x7, 96}, {0x10, 16}, {kClassMask, 8}, {kGroupsMask, 32}};
    file.origin[0] += 500.0 * b;
    for (uint64_t i = 0; i < count; ++i) {
        const testutil::LasTestPoint p = testutil::projectTestPoint(b, i);
        file.coordinates.insert(file.coordinates.end(), {p.x, p.y, p.z});
    }
    std::string bytes = testutil::makeFbiFile(file);
    const uint64_t classes = u64At(bytes, testutil::fbiStreamField(kClassMask));
    const uint64_t groups = u64At(bytes, testutil::fbiStreamField(kGroupsMask));
    for (uint64_t i = 0; i < count; ++i) {
        bytes[classes + i] = 2;
        const uint32_t g = sourceGroup(b, i, sharedIds);
        std::memcpy(bytes.data() + groups + 4 * i, &g, 4);
    }
    return bytes;
}

ClassificationMask256 allClassesBut(unsigned cls) {
    ClassificationMask256 mask = ClassificationMask256::allClasses();
    mask.count = 8;
    mask.bits[cls / 32] &= ~(1u << (cls % 32));
    return mask;
}

class PointEdits : public testutil::ProjectFixture {
protected:
    // Writes and loads a project of fast binary blocks shown with the groups channel.
    void loadGroupsProject(const std::vector<uint64_t>& counts, bool sharedIds = false, bool shadow = false,
                           bool sorted = false, const std::string& stem = "e") {
        std::vector<std::string> names;
        sources_.clear();
        for (uint32_t b = 0; b < counts.size(); ++b) {
            names.push_back(stem + std::to_string(b));
            plat::test::writeBytes(dir_.file(names.back() + ".fbi"), fbiBlockWithGroups(b, counts[b], sharedIds));
            sources_.push_back(dir_.file(names.back() + ".fbi"));
        }
        plat::test::writeBytes(dir_.file(stem + ".prj"), testutil::projectFileText("FastBinary", names));
        const std::wstring prj = dir_.wideFile(stem + ".prj");
        project_ = prj;
        EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), kFbiChannels, nullptr, shadow ? 1 : 0, sorted, false), 1);
        test::finishesWithin(600, [] {
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
            waitForConversion();
        });
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, shadow ? 1 : 0, sorted, false), 2);
        showGroups();
    }

    // Shows the project with the groups channel: every block is loaded anew, then
    // the loader is stopped so the blocks stay as the test leaves them.
    void showGroups() {
        kxrSetBlockLoaderEnable(true);
        kxrSetProjectChannel(kChannelGroups, nullptr);
        testutil::waitForChannel();
        ASSERT_TRUE(projectShowsGroups());
        ProjectionImageData view = testutil::fittedView(true);
        streamer().setView(&view);
        testutil::waitForLoadedBlocks(streamer(), int(engine().project->blockCount));
        kxrSetBlockLoaderEnable(false);
    }

    // Loads a project of two blocks and gives a group of block 0 class 9, not
    // committed; edited: the class channel file of block 0 it wrote.
    void loadWithAClassEdit(std::string& edited) {
        loadGroupsProject({400, 300});
        GroupSearchResult entry{0, sourceGroup(0, 40)};
        ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
        ASSERT_EQ(kxrClassifySelected(9), 1);
        edited = plat::test::readBytes(store("e0.c07"));
        ASSERT_FALSE(edited.empty());
    }

    // The loaded block's display channel.
    PointChannel& display(uint32_t b) { return *streamer().table->slots[b].block->channels[0]; }

    // The stored index of every point of a block in its source file.
    std::vector<uint32_t> order(uint32_t b) {
        OctGrid& grid = *streamer().table->slots[b].block;
        if (!grid.orderLoaded) grid.loadPointOrder();
        return std::vector<uint32_t>(grid.pointOrder, grid.pointOrder + grid.pointCount);
    }

    std::wstring error() {
        wchar_t text[2048] = L"";
        takeError(text, 2048);
        return text;
    }

    std::vector<std::string> sources_;

    std::wstring project_;  // the loaded project file
};

TEST_P(PointEdits, ToggleSelectsThenDeselectsAndClearOnlyVisitsTouchedBlocks) {
    loadGroupsProject({400, 400, 400});
    GroupSearchResult entry{0, sourceGroup(0, 45)};
    EXPECT_EQ(kxrGroupSelect(1, &entry, 100), 1u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 20u);
    EXPECT_EQ(kxrGroupSelect(1, &entry, 100), 0u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 0u);

    GroupSearchResult two[] = {{0, sourceGroup(0, 0)}, {2, sourceGroup(2, 100)}};
    EXPECT_EQ(kxrGroupSelect(2, two, 1), 1u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 40u);
    // Block 1 is selected by hand behind the streamer's back: clearing leaves it,
    // since no edit marked it.
    setGroup(display(1), 1, sourceGroup(1, 0), true);
    EXPECT_EQ(kxrGroupSelect(0, nullptr, 101), 1u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 20u);
    EXPECT_EQ(kxrGroupSelect(0, nullptr, 102), 1u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 1200u);
}

// A channel job holds the workers while it runs. A selection asked meanwhile
// cannot leave its entries for them to read when the job ends: it is refused and
// selects nothing then, however the caller's entries have changed since.
TEST_P(PointEdits, AGroupSelectDuringAChannelJobIsRefusedAndSelectsNothingLater) {
    loadGroupsProject({400});
    // The job waits with the workers held until the test lets it go on; then the
    // test waits for it and for anything the workers had left to run.
    struct HeldJob {
        HeldJob() { holdCreateChannelJobForTests = true; }
        ~HeldJob() { holdCreateChannelJobForTests = false; }
    };
    const auto jobEnded = [&] {
        holdCreateChannelJobForTests = false;
        test::finishesWithin(120, [] { waitForCreateChannelJob(); });
        error();
        kxrGetSelectedPointCnt();
        sWaitIdle(false);
    };
    HeldJob held;
    ASSERT_EQ(kxrUpdateChannel(int(kChannelIntensity)), 1);
    std::vector<GroupSearchResult> entries{{0, sourceGroup(0, 0)}};
    EXPECT_EQ(kxrGroupSelect(1, entries.data(), 100), 0u);
    EXPECT_TRUE(createChannelJobRunning());
    entries[0].group = sourceGroup(0, 45);  // what a late run would find there
    jobEnded();
    EXPECT_EQ(kxrGetSelectedPointCnt(), 0u);
    // Once the job has ended, the same selection runs.
    EXPECT_EQ(kxrGroupSelect(1, entries.data(), 100), 1u);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 20u);

    // A commit the workers have not run is no success.
    holdCreateChannelJobForTests = true;
    ASSERT_EQ(kxrUpdateChannel(int(kChannelIntensity)), 1);
    EXPECT_EQ(kxrCommitGroup(), 0);
    jobEnded();
    EXPECT_EQ(kxrCommitGroup(), 1);
}

TEST_P(PointEdits, ClassifyAndCommitChangeOnlyTheEditedClassBytes) {
    loadGroupsProject({400, 300, 500});
    std::vector<std::string> before;
    for (const std::string& s : sources_) before.push_back(plat::test::readBytes(s));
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
        std::string expected = before[b];
        for (uint64_t i = 0; i < count; ++i)
            if (sourceGroup(b, i) == edited[0] || sourceGroup(b, i) == edited[1]) expected[classes + i] = 9;
        EXPECT_TRUE(after == expected);
        EXPECT_FALSE(std::filesystem::exists(sources_[b] + ".tmp"));
    }
}

// Class edits not yet committed live in the store's channel files. A source only
// touched (or copied back with a new time) keeps its store and the edits; a source
// whose contents changed (as many bytes, one class byte other) has its store made
// again, and the edited channel file is kept aside first, where the user is told.
TEST_P(PointEdits, UncommittedEditsOutliveATouchAndAreKeptAsideWhenTheSourceChanges) {
    namespace fs = std::filesystem;
    std::string edited;
    ASSERT_NO_FATAL_FAILURE(loadWithAClassEdit(edited));
    // A record is outside input: names in it that are not the store's own files
    // (out of its folder, another project's) are never moved.
    const std::string record = plat::test::readBytes(store("e.src"));
    ASSERT_NE(record.find("\nedited e0.c07\n"), std::string::npos) << record;
    plat::test::writeBytes(store("e.src"), record + "edited ../outside.c07\nedited other.c07\n");
    plat::test::writeBytes(dir_.file("outside.c07"), "outside");
    plat::test::writeBytes(store("other.c07"), "other");

    const fs::file_time_type stamp = fs::last_write_time(sources_[0]);
    fs::last_write_time(sources_[0], stamp + std::chrono::hours(1));
    EXPECT_EQ(kxrIsProjectConverted(project_.c_str()), 1);
    ASSERT_EQ(kxrConvertPelvadoProject(project_.c_str(), 0, nullptr, 0, false, false), 2);
    EXPECT_EQ(plat::test::readBytes(store("e0.c07")), edited);
    wchar_t notice[2048] = L"";
    EXPECT_FALSE(kxrGetNotice(notice)) << plat::utf8FromWide(notice);

    std::string bytes = plat::test::readBytes(sources_[0]);
    bytes[u64At(bytes, testutil::fbiStreamField(kClassMask)) + 399] = 5;
    plat::test::writeBytes(sources_[0], bytes);
    EXPECT_EQ(kxrIsProjectConverted(project_.c_str()), 0);
    ASSERT_EQ(kxrConvertPelvadoProject(project_.c_str(), kFbiChannels, nullptr, 0, false, false), 1);
    ASSERT_TRUE(kxrGetNotice(notice));
    const std::string told = plat::utf8FromWide(notice);
    const size_t open = told.rfind('<'), close = told.rfind('>');
    ASSERT_TRUE(open != std::string::npos && close > open) << told;
    const std::string folder = told.substr(open + 1, close - open - 1);
    EXPECT_NE(told.find("(1 channel file) were kept in"), std::string::npos) << told;
    EXPECT_EQ(plat::test::readBytes(folder + "/e0.c07"), edited) << told;
    test::finishesWithin(600, [] {
        while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
        waitForConversion();
    });
    EXPECT_EQ(error(), L"");
    EXPECT_EQ(kxrIsProjectConverted(project_.c_str()), 1);
    EXPECT_NE(plat::test::readBytes(store("e0.c07")), edited);
    // Nothing but the edited channel file was kept.
    std::vector<std::string> kept;
    for (const fs::directory_entry& folder : fs::directory_iterator(dir_.path()))
        if (folder.is_directory() && folder.path().filename() != "octree")
            for (const fs::directory_entry& f : fs::directory_iterator(folder.path())) {
                kept.push_back(f.path().filename().string());
                EXPECT_EQ(plat::test::readBytes(f.path().string()), edited);
            }
    EXPECT_EQ(kept, std::vector<std::string>{"e0.c07"});
    EXPECT_EQ(plat::test::readBytes(dir_.file("outside.c07")), "outside");
    EXPECT_EQ(plat::test::readBytes(store("other.c07")), "other");
}

// Adding a channel the store holds edits of writes its files again from the point
// files: the edited ones are kept aside first, and said, as when a store is made
// again, and the record no longer counts them as edits (the files made in their
// place hold none: a second pass keeps nothing aside).
TEST_P(PointEdits, AChannelMadeAgainKeepsItsUncommittedEditsAside) {
    std::string edited;
    ASSERT_NO_FATAL_FAILURE(loadWithAClassEdit(edited));
    const auto makeAgain = [&] {
        EXPECT_EQ(kxrCreateProjectChannel(project_.c_str(), kChannelClassification, nullptr), 1);
        wchar_t notice[2048] = L"";
        const std::string told = kxrGetNotice(notice) ? plat::utf8FromWide(notice) : "";
        test::finishesWithin(600, [] {
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
            waitForConversion();
        });
        EXPECT_EQ(error(), L"");
        return told;
    };
    const std::string told = makeAgain();
    EXPECT_NE(told.find("The channel <Classification> of the project <" + plat::utf8FromWide(project_) +
                        "> is made again from its point files.\nIts edits that were not committed (1 channel file) "
                        "were kept in <"),
              std::string::npos)
        << told;
    const size_t open = told.rfind('<'), close = told.rfind('>');
    ASSERT_TRUE(open != std::string::npos && close > open) << told;
    EXPECT_EQ(plat::test::readBytes(told.substr(open + 1, close - open - 1) + "/e0.c07"), edited) << told;
    EXPECT_NE(plat::test::readBytes(store("e0.c07")), edited);
    EXPECT_EQ(plat::test::readBytes(store("e.src")).find("edited "), std::string::npos);
    EXPECT_EQ(makeAgain(), "");
}

// Another project in the folder never writes the files of one whose edits are not
// committed: a copy of its project file (another project of the same point
// files), a project of one of its files, and one of a file named like one of its
// own in another folder each make a store of their own, and the first keeps its
// edited channel file and its store, loaded again as it was.
TEST_P(PointEdits, AnotherProjectInTheFolderKeepsTheUncommittedEditsOfTheFirst) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::vector<std::string> blocks;  // of the second project; empty: a copy of e.prj
    };
    const Case cases[] = {{"a copy of its project file", {}},
                          {"a project of one of its files", {"e1"}},
                          {"a file named like one of its own", {"sub/e0"}}};
    std::string edited;
    ASSERT_NO_FATAL_FAILURE(loadWithAClassEdit(edited));
    fs::create_directories(dir_.file("sub"));
    plat::test::writeBytes(dir_.file("sub/e0.fbi"), fbiBlockWithGroups(2, 500, false));
    const std::wstring first = project_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case a second project of its own, beside those of the cases before.
        const std::string secondName = "f" + std::to_string(&c - cases) + ".prj";
        const std::wstring second = dir_.wideFile(secondName);
        const std::vector<std::string> names = {"e0.c07", "e0.oct", "e1.oct", "e.oct", "e.src"};
        std::vector<fs::file_time_type> stamps;
        for (const std::string& name : names) stamps.push_back(fs::last_write_time(store(name)));
        if (c.blocks.empty())
            fs::copy_file(dir_.file("e.prj"), dir_.file(secondName));
        else
            plat::test::writeBytes(dir_.file(secondName), testutil::projectFileText("FastBinary", c.blocks));
        ASSERT_EQ(kxrConvertPelvadoProject(second.c_str(), kFbiChannels, nullptr, 0, false, false), 1);
        test::finishesWithin(600, [] {
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
            waitForConversion();
        });
        EXPECT_EQ(error(), L"");
        EXPECT_EQ(kxrIsProjectConverted(second.c_str()), 1);
        for (size_t n = 0; n < names.size(); ++n)
            EXPECT_EQ(fs::last_write_time(store(names[n])), stamps[n]) << names[n] << " was written again";
        EXPECT_EQ(plat::test::readBytes(store("e0.c07")), edited);

        wchar_t notice[2048] = L"";
        EXPECT_EQ(kxrIsProjectConverted(first.c_str()), 1);
        ASSERT_EQ(kxrConvertPelvadoProject(first.c_str(), 0, nullptr, 0, false, false), 2);
        EXPECT_FALSE(kxrGetNotice(notice)) << plat::utf8FromWide(notice);
        EXPECT_EQ(plat::test::readBytes(store("e0.c07")), edited);
        EXPECT_NE(plat::test::readBytes(store("e.src")).find("\nedited e0.c07\n"), std::string::npos);
    }
}

// The folder a notice says edits were kept in (its last <...>), empty when none.
std::string keptFolderOf(const std::string& notice) {
    const size_t open = notice.rfind('<'), close = notice.rfind('>');
    if (notice.find("were kept in <") == std::string::npos || open == std::string::npos || close < open) return "";
    return notice.substr(open + 1, close - open - 1);
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& f : std::filesystem::directory_iterator(folder))
        names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A commit writes each source file on its own: the class edits of a source it
// could not write (read-only, its aside file not made, a block whose channel cannot
// be read, which also ends the commit before the sources after it) are still only
// in the store, and when a source later changes they are kept aside, where the
// user is told; those of the sources written are in them and need no keeping.
TEST_P(PointEdits, EditsAFailedCommitLeftAreKeptAsideWhenTheirSourceChanges) {
    namespace fs = std::filesystem;
    enum Failure { readOnlySource, asideNotMade, blockUnreadable };
    const struct {
        const char* stem;
        Failure failure;  // of the second source
        std::vector<int> kept;  // the blocks whose edits were not committed
    } cases[] = {{"r", readOnlySource, {1}}, {"w", asideNotMade, {1}}, {"u", blockUnreadable, {1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string stem = c.stem;
        loadGroupsProject({400, 300, 200}, false, false, false, stem);
        GroupSearchResult entries[] = {{0, sourceGroup(0, 40)}, {1, sourceGroup(1, 40)}, {2, sourceGroup(2, 40)}};
        ASSERT_EQ(kxrGroupSelect(3, entries, 1), 1u);
        ASSERT_EQ(kxrClassifySelected(9), 1);
        const fs::perms writable = fs::status(sources_[1]).permissions();
        if (c.failure == readOnlySource)
            fs::permissions(sources_[1], fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        else if (c.failure == asideNotMade)
            fs::create_directory(sources_[1] + ".tmp");
        else
            plat::test::writeBytes(store(stem + "1.c07"), "cut short");
        std::vector<std::string> expected, edited;
        for (int b : c.kept) {
            expected.push_back(stem + std::to_string(b) + ".c07");
            edited.push_back(plat::test::readBytes(store(expected.back())));
        }
        EXPECT_EQ(kxrCommitClassification(), 0);
        EXPECT_NE(error(), L"");
        // The source written keeps its store; one whose class file is cut short is
        // not whole.
        EXPECT_EQ(kxrIsProjectConverted(project_.c_str()), c.failure == blockUnreadable ? 0 : 1);

        fs::permissions(sources_[1], writable);
        fs::remove(sources_[1] + ".tmp");
        std::string bytes = plat::test::readBytes(sources_[1]);
        bytes[u64At(bytes, testutil::fbiStreamField(kClassMask)) + 299] = 5;
        plat::test::writeBytes(sources_[1], bytes);
        ASSERT_EQ(kxrConvertPelvadoProject(project_.c_str(), kFbiChannels, nullptr, 0, false, false), 1);
        wchar_t notice[2048] = L"";
        ASSERT_TRUE(kxrGetNotice(notice)) << "the edits not committed go without a word";
        const std::string told = plat::utf8FromWide(notice);
        const std::string folder = keptFolderOf(told);
        ASSERT_FALSE(folder.empty()) << told;
        EXPECT_EQ(filesIn(folder), expected) << told;
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ(plat::test::readBytes(folder + "/" + expected[k]), edited[k]) << expected[k];
        test::finishesWithin(600, [] {
            while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(2);
            waitForConversion();
        });
        EXPECT_EQ(error(), L"");
    }
}

// An edit is kept only when its channel file is written and the store's record
// notes it (so that a change of the point files keeps it aside): a classification
// that cannot do both says so to its caller.
TEST_P(PointEdits, AClassificationThatCannotBeKeptFails) {
    namespace fs = std::filesystem;
    const struct {
        const char* stem;
        const char* blocked;  // a folder where the store writes this file
        const char* said;
    } cases[] = {
        {"n", ".src.new", "cannot be noted in the store's record <"},
        {"c", "0.c07", "Cannot write the class channel of <"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        const std::string stem = c.stem;
        loadGroupsProject({400}, false, false, false, stem);
        const std::string blocked = store(stem + c.blocked);
        fs::remove(blocked);
        fs::create_directories(blocked + "/in-the-way");
        GroupSearchResult entry{0, sourceGroup(0, 40)};
        ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
        EXPECT_EQ(kxrClassifySelected(9), 0);
        const std::wstring text = error();
        EXPECT_NE(text.find(plat::wideFromUtf8(c.said)), std::wstring::npos) << plat::utf8FromWide(text);
        // Once the store can take it, the same edit is kept.
        fs::remove_all(blocked);
        ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
        EXPECT_EQ(kxrClassifySelected(9), 1);
        EXPECT_EQ(error(), L"");
        EXPECT_NE(plat::test::readBytes(store(stem + ".src")).find("\nedited " + stem + "0.c07\n"), std::string::npos);
    }
}

// Sorted fast binary sources hold their points in tree order: each block is built
// once by the conversion, and a commit writes each edited point's own record.
TEST_P(PointEdits, SortedSourcesConvertOnceAndCommitEachPointsOwnRecord) {
    loadGroupsProject({400, 300}, false, false, true);
    EXPECT_TRUE(engine().project->sortedFbi);
    EXPECT_EQ(log_.text().find("do not add up"), std::string::npos) << "a block was built a second time";
    const uint32_t edited = sourceGroup(1, 100);
    GroupSearchResult entry{1, edited};
    ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
    ASSERT_EQ(kxrClassifySelected(9), 1);
    EXPECT_EQ(kxrCommitClassification(), 1);
    EXPECT_EQ(error(), L"");
    for (uint32_t b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        const std::string after = plat::test::readBytes(sources_[b]);
        const uint64_t classes = u64At(after, testutil::fbiStreamField(kClassMask));
        const uint64_t groups = u64At(after, testutil::fbiStreamField(kGroupsMask));
        uint64_t nines = 0, wrong = 0;
        for (uint64_t i = 0; i < (b == 0 ? 400u : 300u); ++i) {
            uint32_t g = 0;
            std::memcpy(&g, after.data() + groups + 4 * i, 4);
            const bool nine = after[classes + i] == 9;
            nines += nine;
            wrong += nine != (b == 1 && g == edited);
        }
        EXPECT_EQ(nines, b == 1 ? 20u : 0u);
        EXPECT_EQ(wrong, 0u);
    }
}

// An edit stays on the screen until it is committed or edited back: blocks loaded
// again show the classes the edits gave, on sorted sources as on plain ones.
TEST_P(PointEdits, ClassEditsStayShownWhenTheBlocksAreLoadedAgain) {
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted sources" : "plain sources");
        loadGroupsProject({400, 300}, false, false, sorted, sorted ? "s" : "p");
        ASSERT_EQ(engine().project->sortedFbi, sorted);
        // Class 9 cannot be snapped: a selected point of class 9 is not counted.
        ClassificationMask256 all = ClassificationMask256::allClasses(), notNine = allClassesBut(9);
        ASSERT_EQ(kxrSetFlagsWithClassification(&all, &notNine, true), 1);
        GroupSearchResult entry{1, sourceGroup(1, 100)};
        const auto shownAsNine = [&] {
            EXPECT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
            const uint32_t snappable = kxrGetSelectedPointCnt();
            kxrGroupSelect(1, &entry, 0);
            return 20 - snappable;
        };
        const auto classify = [&](uint32_t cls) {
            ASSERT_EQ(kxrSetFlagsWithClassification(&all, &all, true), 1);
            ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
            ASSERT_EQ(kxrClassifySelected(cls), 1);
            ASSERT_EQ(kxrSetFlagsWithClassification(&all, &notNine, true), 1);
        };
        const auto ninesInSource = [&] {
            const std::string bytes = plat::test::readBytes(sources_[1]);
            const uint64_t classes = u64At(bytes, testutil::fbiStreamField(kClassMask));
            return std::count(bytes.begin() + long(classes), bytes.begin() + long(classes + 300), char(9));
        };
        EXPECT_EQ(shownAsNine(), 0u);
        classify(9);
        EXPECT_EQ(shownAsNine(), 20u);
        showGroups();
        EXPECT_EQ(shownAsNine(), 20u) << "the edit not yet committed is shown after a reload";
        EXPECT_EQ(ninesInSource(), 0);
        EXPECT_EQ(kxrCommitClassification(), 1);
        EXPECT_EQ(error(), L"");
        EXPECT_EQ(ninesInSource(), 20);
        EXPECT_EQ(kxrIsProjectConverted(project_.c_str()), 1) << "the store stays the committed source's";
        showGroups();
        EXPECT_EQ(shownAsNine(), 20u) << "the committed edit is shown";
        // Edited back and loaded again: the blocks show the class of the last edit.
        classify(2);
        showGroups();
        EXPECT_EQ(shownAsNine(), 0u) << "the edit back is shown after a reload";
        EXPECT_EQ(kxrCommitClassification(), 1);
        EXPECT_EQ(ninesInSource(), 0);
    }
}

TEST_P(PointEdits, MergedGroupsCommitAsNewLowIdsAboveTheProjectsHighest) {
    loadGroupsProject({400, 300, 500});
    const uint32_t before = engine().nextGroupId;
    EXPECT_EQ(kxrMergeSelectedGroups(), 1);  // nothing selected: no id is used
    EXPECT_EQ(engine().nextGroupId, before);
    GroupSearchResult entries[] = {{0, sourceGroup(0, 0)}, {0, sourceGroup(0, 20)}, {1, sourceGroup(1, 0)}};
    ASSERT_EQ(kxrGroupSelect(3, entries, 1), 1u);
    ASSERT_EQ(kxrMergeSelectedGroups(), 1);
    const uint32_t merged = before + 1;
    EXPECT_EQ(engine().nextGroupId, merged);
    EXPECT_EQ(kxrGetSelectedPointCnt(), 0u);
    // The merge is committed from memory, not from a stale groups file.
    EXPECT_EQ(kxrCommitGroup(), 1);
    EXPECT_EQ(error(), L"");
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
    EXPECT_NE(log_.text().find("ID:" + std::to_string(merged) + "->" + std::to_string(highestLow + 1)),
              std::string::npos);
}

TEST_P(PointEdits, AShadowProjectCommitsItsPartsInOneWrite) {
    engine().shadowBlockSize = 1;  // parts of at most 1,000,000 points
    loadGroupsProject({2100000, 300}, false, true);
    ASSERT_EQ(engine().project->blockCount, 4u);
    EXPECT_EQ(sameSourceRun(*engine().project, 0), 3u);
    const std::string before = plat::test::readBytes(sources_[0]);
    // One group in each part of the split block.
    std::vector<GroupSearchResult> entries;
    std::vector<uint32_t> edited;
    for (uint32_t b = 0; b < 3; ++b) {
        const uint32_t g = groupIdOf(groupWordAt(display(b), 0));
        entries.push_back({b, g});
        edited.push_back(g);
    }
    ASSERT_EQ(kxrGroupSelect(3, entries.data(), 1), 1u);
    ASSERT_EQ(kxrClassifySelected(11), 1);
    log_.clear();
    EXPECT_EQ(kxrCommitClassification(), 1);
    EXPECT_EQ(error(), L"");
    EXPECT_NE(log_.text().find("Writing channel back to fbi for block 0 using 3 subGrids"), std::string::npos);
    const std::string after = plat::test::readBytes(sources_[0]);
    const uint64_t classes = u64At(after, testutil::fbiStreamField(kClassMask));
    // A group may have points in several parts: only those of the part it was
    // selected in changed.
    std::string expected = before;
    uint64_t changed = 0;
    for (uint32_t b = 0; b < 3; ++b) {
        const std::vector<uint32_t> stored = order(b);
        for (uint64_t m = 0; m < stored.size(); ++m)
            if (groupIdOf(groupWordAt(display(b), m)) == edited[b]) {
                expected[classes + stored[m]] = 11;
                ++changed;
            }
    }
    EXPECT_GE(changed, 3u);
    EXPECT_TRUE(after == expected);
    // The store stays the store of the committed sources (the project file's two
    // blocks, not the shadow project's parts): the next open loads it.
    EXPECT_EQ(kxrIsProjectConverted(project_.c_str()), 1);
}

TEST_P(PointEdits, ClassMasksResetTheStatesOnlyWhenTheVisibleClassesChange) {
    loadGroupsProject({400});
    const ClassificationMask256 some = allClassesBut(9);
    ClassificationMask256 all = ClassificationMask256::allClasses();
    const auto resetPosted = [] {
        ClassVisibilityParams p;
        std::memcpy(&p, engine().mailboxes[0].params, sizeof p);
        return p.reset != 0;
    };
    struct Step {
        ClassificationMask256 visible, snap;
        bool reset;
    };
    const Step steps[] = {
        {some, some, true},   // the stored masks held all classes
        {some, some, false},  // the same visible classes
        {some, all, false},   // only the snap classes changed
        {all, all, true},     // other visible classes
        {all, all, true},     // both stored masks hold all classes: every time
    };
    for (const Step& step : steps) {
        ClassificationMask256 visible = step.visible, snap = step.snap;
        EXPECT_EQ(kxrSetFlagsWithClassification(&visible, &snap, true), 1);
        EXPECT_EQ(resetPosted(), step.reset);
    }
}

TEST_P(PointEdits, ClassifyingIntoAHiddenClassHidesThePoints) {
    loadGroupsProject({400});
    ClassificationMask256 visible = allClassesBut(9);
    ClassificationMask256 snap = ClassificationMask256::allClasses();
    EXPECT_EQ(kxrSetFlagsWithClassification(&visible, &snap, true), 1);
    const uint32_t g = sourceGroup(0, 0);
    GroupSearchResult entry{0, g};
    ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
    ASSERT_EQ(kxrClassifySelected(9), 1);
    const PointChannel& groups = display(0);
    uint32_t hidden = 0;
    for (uint64_t i = 0; i < groups.count; ++i) {
        const uint32_t word = groupWordAt(groups, i);
        if (groupIdOf(word) == g) {
            EXPECT_EQ(pointStateOf(word), kPointHidden) << i;
        }
        hidden += pointStateOf(word) == kPointHidden ? 1 : 0;
    }
    EXPECT_EQ(hidden, 20u);
}

TEST_P(PointEdits, AMergeTheGroupRangeCannotHoldChangesNothing) {
    loadGroupsProject({400, 300});
    GroupSearchResult entries[] = {{0, sourceGroup(0, 0)}, {1, sourceGroup(1, 0)}};
    ASSERT_EQ(kxrGroupSelect(2, entries, 1), 1u);
    const uint32_t next = engine().nextGroupId;
    // Block 1's high range ends just below the merged id.
    PointChannel& second = display(1);
    second.highStateCount = next + 1 - second.highGroupFirst;
    const std::vector<uint8_t> first(display(0).values.get(), display(0).values.get() + display(0).byteSize());
    EXPECT_EQ(kxrMergeSelectedGroups(), 0);
    EXPECT_NE(log_.text().find("ERROR (Merge)!"), std::string::npos);
    EXPECT_EQ(engine().nextGroupId, next);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), display(0).values.get()));
    EXPECT_EQ(kxrGetSelectedPointCnt(), 40u);
}

TEST_P(PointEdits, ImageNumbersNeedTheSurfelClassGroupChannel) {
    loadGroupsProject({400});
    GroupSearchResult entry{0, sourceGroup(0, 0)};
    ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
    const std::vector<uint8_t> before(display(0).values.get(), display(0).values.get() + display(0).byteSize());
    EXPECT_EQ(kxrAssignImageIdSelected(77), 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), display(0).values.get()));
    EXPECT_FALSE(std::filesystem::exists(store("e0.c40")));
}

TEST_P(PointEdits, AFailedWriteLeavesTheSourceAsItWas) {
    loadGroupsProject({400, 300});
    const std::string before = plat::test::readBytes(sources_[1]);
    std::filesystem::create_directory(sources_[1] + ".tmp");  // the aside file cannot be made
    GroupSearchResult entry{1, sourceGroup(1, 0)};
    ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
    ASSERT_EQ(kxrClassifySelected(7), 1);
    EXPECT_EQ(kxrCommitClassification(), 0);
    EXPECT_NE(error().find(L"Error while writing - the source file cannot be accessed"), std::wstring::npos);
    EXPECT_TRUE(plat::test::readBytes(sources_[1]) == before);
}

TEST_P(PointEdits, AReadOnlySourceIsRefusedWithItsName) {
    loadGroupsProject({400, 300});
    namespace fs = std::filesystem;
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(sources_[1], readOnly);
    const std::string before = plat::test::readBytes(sources_[1]);
    GroupSearchResult entry{1, sourceGroup(1, 0)};
    ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
    ASSERT_EQ(kxrClassifySelected(7), 1);
    EXPECT_EQ(kxrCommitClassification(), 0);
    const std::wstring text = error();
    EXPECT_NE(text.find(L"e1.fbi> is read-only: its edits were not committed"), std::wstring::npos) << text;
    EXPECT_TRUE(plat::test::readBytes(sources_[1]) == before);
    EXPECT_EQ(fs::status(sources_[1]).permissions(), readOnly);
}

// A commit's result is its own: an error left pending by something else neither
// turns a commit that failed into a success nor one that succeeded into a failure.
TEST_P(PointEdits, ACommitReportsItsOwnResultWhateverErrorWasPending) {
    loadGroupsProject({400, 300});
    struct Case {
        const char* name;
        bool errorPending;
        bool writeBlocked;  // the aside file cannot be made
        int result;
    };
    const Case cases[] = {
        {"pending error, failed write", true, true, 0},
        {"pending error, good write", true, false, 1},
        {"nothing pending, failed write", false, true, 0},
        {"nothing pending, good write", false, false, 1},
    };
    uint32_t edit = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = plat::test::readBytes(sources_[1]);
        if (c.writeBlocked) std::filesystem::create_directory(sources_[1] + ".tmp");
        GroupSearchResult entry{1, sourceGroup(1, 20 * edit++)};
        ASSERT_EQ(kxrGroupSelect(1, &entry, 1), 1u);
        ASSERT_EQ(kxrClassifySelected(7), 1);
        if (c.errorPending) raiseError(L"Something unrelated failed");
        EXPECT_EQ(kxrCommitClassification(), c.result);
        EXPECT_EQ(plat::test::readBytes(sources_[1]) != before, c.result == 1) << "written exactly when it succeeded";
        error();
        std::filesystem::remove(sources_[1] + ".tmp");
        EXPECT_EQ(kxrGroupSelect(0, nullptr, 101), 1u);
    }
}

TEST_P(PointEdits, LasSourcesRaiseTheWriteErrorForEveryRun) {
    convertAndLoad(testutil::writeLasProject(dir_, "l", {300, 300, 300}));
    ProjectionImageData view = testutil::fittedView(true);
    streamer().setView(&view);
    testutil::waitForLoadedBlocks(streamer(), 3);
    EXPECT_FALSE(commitChannelToBlocks(kChannelClassification));
    const std::wstring text = error();
    size_t runs = 0;
    for (size_t at = text.find(L"Error while writing"); at != std::wstring::npos;
         at = text.find(L"Error while writing", at + 1))
        ++runs;
    EXPECT_EQ(runs, 3u);
}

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

// Every stored point with its group word.
struct StoredPoint {
    Point3Dd world;
    uint32_t word;
};
// A radius that reaches every point of the test projects (a few hundred world
// units across) from any of their points, within the grid's range.
float wholeProject() { return 2000.0f; }

std::vector<StoredPoint> storedPoints() {
    std::vector<Point3Dd> out(100000);
    std::vector<uint32_t> values(out.size());
    const BlockShapeRecord& first = engine().blockStreamer->table->shapes[0];
    Point3Dd centre{first.centreX, first.centreY, first.centreZ};
    const uint32_t n =
        kxrSearchProject(out.data(), values.data(), uint32_t(out.size()), &centre, wholeProject(), nullptr, nullptr);
    std::vector<StoredPoint> points;
    for (uint32_t i = 0; i < n; ++i) points.push_back({out[i], values[i]});
    return points;
}

TEST_P(PointEdits, GroupSearchFindsDistinctGroupsAndTheirOtherBlocks) {
    loadGroupsProject({400, 400, 400}, true);
    const std::vector<StoredPoint> points = storedPoints();
    ASSERT_EQ(points.size(), 1200u);
    Point3Dd p = points[7].world;
    const uint32_t g = groupIdOf(points[7].word);
    GroupSearchResult results[100];
    // Below a grid unit only the point at the centre counts.
    ASSERT_EQ(kxrSearchProjectGroups(results, 100, &p, 0.001f, false, 0), 1u);
    EXPECT_EQ(results[0].group, g);
    const uint32_t home = results[0].block;
    EXPECT_EQ(kxrGetGroupCnt(g, home), 20u);
    // The same group in the two other blocks, never again in its own.
    ASSERT_EQ(kxrFindMatchingBlocks(results, 100, 1, nullptr), 3u);
    for (uint32_t k = 1; k < 3; ++k) {
        EXPECT_EQ(results[k].group, g);
        EXPECT_NE(results[k].block, home);
    }
    EXPECT_NE(results[1].block, results[2].block);
    // Everything: one result per group and block, 20 groups in each of 3 blocks.
    EXPECT_EQ(kxrSearchProjectGroups(results, 100, &p, wholeProject(), false, 0), 60u);
    for (uint32_t a = 0; a < 60; ++a)
        for (uint32_t b = a + 1; b < 60; ++b)
            EXPECT_FALSE(results[a].block == results[b].block && results[a].group == results[b].group);
    EXPECT_EQ(kxrSearchProjectGroups(results, 5, &p, wholeProject(), false, 0), 5u);
    // Only selected groups when filtered by state 1.
    GroupSearchResult selected{home, g};
    ASSERT_EQ(kxrGroupSelect(1, &selected, 1), 1u);
    ASSERT_EQ(kxrSearchProjectGroups(results, 100, &p, wholeProject(), true, 1), 1u);
    EXPECT_EQ(results[0].group, g);
}

TEST_P(PointEdits, SplitStartSearchFillCommitAndCancel) {
    loadGroupsProject({400, 400, 400}, true);
    const std::vector<StoredPoint> points = storedPoints();
    Point3Dd p = points[7].world;
    const uint32_t g = groupIdOf(points[7].word);
    const uint32_t next = engine().nextGroupId;
    std::vector<Point3Dd> out(2000);
    std::vector<uint32_t> values(2000);
    EXPECT_EQ(kxrSearchProjectGroupId(out.data(), values.data(), 2000, &p, wholeProject(), nullptr, 0, 1, nullptr), 0u);

    // Start, move every point of the group within reach, cancel: all back.
    ASSERT_EQ(kxrSplitStart(g, 0), int32_t(g));
    const uint32_t target = uint32_t(kxrSplitGetTgtGroupId());
    EXPECT_EQ(target, next + 1);
    EXPECT_EQ(kxrSplitPlane(nullptr), int32_t(target));
    EXPECT_EQ(kxrSplitStart(g, 0), 0);  // one split at a time
    ASSERT_EQ(kxrSearchProjectGroupId(out.data(), values.data(), 2000, &p, wholeProject(), nullptr, 0, 1, nullptr), 60u);
    for (uint32_t i = 0; i < 60; ++i) EXPECT_EQ(values[i], makeGroupWord(kPointSelected, target));
    for (uint32_t b = 0; b < 3; ++b) EXPECT_EQ(kxrGetGroupCnt(target, b), 20u);
    kxrSplitEnd(false);
    EXPECT_EQ(kxrSplitGetActiveGroupId(), 0);
    EXPECT_EQ(engine().nextGroupId, next);
    for (uint32_t b = 0; b < 3; ++b) {
        EXPECT_EQ(kxrGetGroupCnt(g, b), 20u);
        EXPECT_EQ(kxrGetGroupCnt(target, b), 0u);
    }
    for (const StoredPoint& q : storedPoints())
        if (groupIdOf(q.word) == g) {
            EXPECT_EQ(q.word, g);
        }

    // Start and commit without moving anything: the id is given back, no word changes.
    const std::vector<StoredPoint> before = storedPoints();
    ASSERT_EQ(kxrSplitStart(g, 0), int32_t(g));
    kxrSplitEnd(true);
    EXPECT_EQ(engine().nextGroupId, next);
    const std::vector<StoredPoint> after = storedPoints();
    const auto words = [](const std::vector<StoredPoint>& v) {
        std::vector<std::tuple<double, double, double, uint32_t>> w;
        for (const StoredPoint& q : v) w.emplace_back(q.world.x, q.world.y, q.world.z, q.word);
        std::sort(w.begin(), w.end());
        return w;
    };
    EXPECT_TRUE(words(after) == words(before));

    // Start, fill, commit: the target keeps every point, selected.
    ASSERT_EQ(kxrSplitStart(g, 0), int32_t(g));
    EXPECT_EQ(kxrSplitFill(), 60);
    kxrSplitEnd(true);
    EXPECT_EQ(engine().nextGroupId, target);
    for (uint32_t b = 0; b < 3; ++b) {
        EXPECT_EQ(kxrGetGroupCnt(g, b), 0u);
        EXPECT_EQ(kxrGetGroupCnt(target, b), 20u);
    }
    // Committed, the split group is one new low id in every source file.
    EXPECT_EQ(kxrCommitGroup(), 1);
    for (uint32_t b = 0; b < 3; ++b) {
        const std::string file = plat::test::readBytes(sources_[b]);
        const uint64_t groups = u64At(file, testutil::fbiStreamField(kGroupsMask));
        for (uint64_t i = 0; i < 400; ++i) {
            uint32_t id = 0;
            std::memcpy(&id, file.data() + groups + 4 * i, 4);
            const uint32_t was = sourceGroup(b, i, true);
            ASSERT_EQ(id, was == g ? 21u : was) << b << " " << i;
        }
    }
}

TEST_P(PointEdits, SplitSearchNeedsRoomForMaxPointsOnly) {
    loadGroupsProject({400});
    const std::vector<StoredPoint> points = storedPoints();
    Point3Dd p = points[3].world;
    const uint32_t g = groupIdOf(points[3].word);
    ASSERT_EQ(kxrSplitStart(g, 0), int32_t(g));
    // Room for five points and a guard behind them: the point indices are the engine's.
    std::vector<Point3Dd> out(6, Point3Dd{-1, -1, -1});
    std::vector<uint32_t> values(6, 0xDEADu);
    EXPECT_EQ(kxrSearchProjectGroupId(out.data(), values.data(), 5, &p, wholeProject(), nullptr, 0, 1, nullptr), 5u);
    EXPECT_EQ(out[5].x, -1);
    EXPECT_EQ(values[5], 0xDEADu);
    EXPECT_EQ(kxrGetGroupCnt(uint32_t(kxrSplitGetTgtGroupId()), 0), 5u);
    kxrSplitEnd(false);
    EXPECT_EQ(kxrGetGroupCnt(g, 0), 20u);
}

TEST_P(PointEdits, PlaneSplitMovesOnlyThePointsOnTheNormalsSide) {
    loadGroupsProject({400});
    const std::vector<StoredPoint> points = storedPoints();
    const uint32_t g = groupIdOf(points[3].word);
    const PointCloudSummary& f = engine().projectTree.load()->summary;
    std::vector<double> xs;
    for (const StoredPoint& q : points)
        if (groupIdOf(q.word) == g) xs.push_back(q.world.x);
    ASSERT_EQ(xs.size(), 20u);
    std::sort(xs.begin(), xs.end());
    // A plane between the 8th and 9th points along x.
    Point3Dd centre = points[3].world;
    centre.x = (xs[7] + xs[8]) / 2;
    const int32_t cx = int32_t((centre.x - f.offsetX) / f.scaleX);
    const size_t expected = size_t(std::count_if(xs.begin(), xs.end(), [&](double x) {
        return std::llround((x - f.offsetX) / f.scaleX) >= cx;
    }));
    Point3Dd normal{1, 0, 0};
    ASSERT_EQ(kxrSplitStart(g, 0), int32_t(g));
    std::vector<Point3Dd> out(2000);
    EXPECT_EQ(kxrSearchProjectGroupId(out.data(), nullptr, 2000, &centre, wholeProject(), &normal, 0, 1, nullptr), expected);
    for (size_t i = 0; i < expected; ++i) EXPECT_GE(out[i].x, xs[7]);
    EXPECT_EQ(kxrGetGroupCnt(uint32_t(kxrSplitGetTgtGroupId()), 0), expected);
    kxrSplitEnd(true);
    EXPECT_EQ(kxrGetGroupCnt(g, 0), 20u - expected);
}

INSTANTIATE_TEST_SUITE_P(Workers, PointEdits, testing::Values(1, 3));

}  // namespace
}  // namespace kxr
