// Project conversion as a host drives it: through kxreng.h and the shared library
// only, in CPU mode, polling the progress.
#include <gtest/gtest.h>

#include <cwchar>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/jobs/conversion_testutil.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace {

class ConversionApi : public testing::Test {
protected:
    void SetUp() override {
        kxrDllInit();
        wchar_t folder[] = L"";
        ASSERT_NE(kxrInit(64, 32, 256, false, folder), nullptr);
    }
    void TearDown() override { kxrFree(); }

    // The progress the host sees until the job ends: it only rises, and ends at 100.
    static int pollToTheEnd() {
        int last = 0, percent = 0;
        kxr::test::finishesWithin(300, [&] {
            while ((percent = kxrCalculateGetProgressStatus()) < 100) {
                EXPECT_GE(percent, 1);
                last = percent;
                plat::sleepMs(1);
            }
        });
        EXPECT_LE(last, 99);
        return percent;
    }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

TEST_F(ConversionApi, FirstCallConvertsSecondCallLoads) {
    for (const char* kind : {"las", "fbi"}) {
        SCOPED_TRACE(kind);
        const std::string stem = std::string("p") + kind;
        const std::wstring prj = kind[0] == 'l' ? kxr::testutil::writeLasProject(dir_, stem, {2000, 3000, 100})
                                                 : kxr::testutil::writeFbiProject(dir_, stem, {2000, 3000, 100});
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, true), 1);
        EXPECT_EQ(pollToTheEnd(), 100);
        wchar_t error[1024] = L"";
        EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
        for (const std::string& f : {stem + "0.oct", stem + "1.oct", stem + "2.oct", stem + ".oct", stem + ".inf"})
            EXPECT_TRUE(std::filesystem::exists(dir_.file("octree/" + f))) << f;
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
        EXPECT_EQ(kxrCalculateGetProgressStatus(), 100);
        std::filesystem::remove(dir_.file("octree/" + stem + ".inf"));
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
    }
}

// The derived channels take most of a conversion's time: the progress moves on
// through them with the points done, not in one step per block, and ends at 100.
// (A block of four million points: a host polling every millisecond sees its
// density's progress take 34 to 41 steps, 40 with every processor busy elsewhere.
// A million points took 3 to 12, and the test failed now and then under CTest.)
TEST_F(ConversionApi, ProgressMovesThroughTheDerivedChannels) {
    const std::wstring prj = kxr::testutil::writeLasProject(dir_, "d", {4000000});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 28, nullptr, 0, false, true), 1);
    std::set<int> seen;
    int percent = 0;
    kxr::test::finishesWithin(300, [&] {
        while ((percent = kxrCalculateGetProgressStatus()) < 100) {
            wchar_t text[2048] = L"";
            kxrCalculateGetProgressStatusDescription(text);
            if (std::wcsstr(text, L"Aritchmetic Channels")) seen.insert(percent);
            plat::sleepMs(1);
        }
    });
    EXPECT_EQ(percent, 100);
    wchar_t error[1024] = L"";
    EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
    EXPECT_GE(seen.size(), 5u) << "the derived channels' progress took " << seen.size() << " steps";
}

// With the channels the plug-in asks for (colour, intensity, class and density),
// the density takes about as long as building the trees: the bar only rises,
// through every stage of the store's own road and of the shadow road, gives the
// density stage a share of the bar fit for its work (about a third), and shows
// 100 only at the end. (Blocks of 600 K points: with 150 K points the density stage
// took a few tens of milliseconds, and a host polling every millisecond missed its
// last sixth about one run in ten.)
TEST_F(ConversionApi, ProgressFollowsTheWorkOfEachStage) {
    constexpr uint64_t kPluginChannels = (1ull << 1) | (1ull << 5) | (1ull << 7) | (1ull << 28);
    struct Case {
        const char* stem;
        uint32_t mode;  // 1: the shadow road
    };
    for (const Case c : {Case{"own", 0}, Case{"shadow", 1}}) {
        SCOPED_TRACE(c.stem);
        const std::wstring prj = kxr::testutil::writeLasProject(dir_, c.stem, {600000, 600000});
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kPluginChannels, nullptr, c.mode, false, false), 1);
        std::vector<int> all, derived;
        int percent = 0;
        kxr::test::finishesWithin(300, [&] {
            while ((percent = kxrCalculateGetProgressStatus()) < 100) {
                wchar_t text[2048] = L"";
                kxrCalculateGetProgressStatusDescription(text);
                const int after = kxrCalculateGetProgressStatus();
                // (The description was read between two equal percentages.)
                if (after == percent && std::wcsstr(text, L"Aritchmetic Channels")) derived.push_back(percent);
                all.push_back(percent);
                plat::sleepMs(1);
            }
        });
        EXPECT_EQ(percent, 100);
        wchar_t error[1024] = L"";
        EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
        ASSERT_FALSE(all.empty());
        for (size_t k = 1; k < all.size(); ++k)
            ASSERT_GE(all[k], all[k - 1]) << "the bar went back at sample " << k;
        EXPECT_LE(all.back(), 99);
        ASSERT_FALSE(derived.empty());
        EXPECT_GT(derived.back() - derived.front(), 25)
            << "the density stage went from " << derived.front() << " to " << derived.back();
    }
}

// A conversion that stopped before its end (killed, or out of disk space) leaves a
// shape file without its last block: such a store is not taken as converted, so
// the next run converts it again.
TEST_F(ConversionApi, AStoreWhoseShapeFileIsShortIsNotConverted) {
    const std::wstring prj = kxr::testutil::writeLasProject(dir_, "s", {2000, 3000});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, true), 1);
    EXPECT_EQ(pollToTheEnd(), 100);
    ASSERT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    const std::string shape = plat::test::readBytes(dir_.file("octree/s.inf"));
    // The header line, then two lines (shape and key) per block: keep the first block.
    size_t cut = 0;
    for (int line = 0; line < 3; ++line) cut = shape.find('\n', cut) + 1;
    ASSERT_GT(cut, 0u);
    ASSERT_LT(cut, shape.size());
    plat::test::writeBytes(dir_.file("octree/s.inf"), shape.substr(0, cut));
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
}

// A conversion that could not store a channel of the project (here its file's
// place is taken by a folder) leaves no store that a later run takes as
// converted, though its com tree was written before.
TEST_F(ConversionApi, AConversionWithoutAllItsChannelsIsNotConverted) {
    const std::wstring prj = kxr::testutil::writeLasProject(dir_, "c", {3000});
    std::filesystem::create_directories(dir_.file("octree/c.c05"));
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 5, nullptr, 0, false, true), 1);
    EXPECT_EQ(pollToTheEnd(), 100);
    wchar_t error[1024] = L"";
    EXPECT_TRUE(kxrGetError(error));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("octree/c.oct")));
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
}

// Channels added to a converted store (the channel pass on a store that has its
// com tree and shape file): a pass stopped before every new channel file is whole
// (interrupted, or a file that cannot be written) takes out what it wrote of
// them and leaves the store whole as it was, not an unfinished store whose next
// open makes every channel again from the point files (with them the edits not
// committed); the channel asked for again is made.
TEST_F(ConversionApi, AChannelPassThatEndsShortLeavesTheStoreAsItWas) {
    struct Case {
        const char* stem;
        int channel;
        bool interrupt;
        const char* blocked;  // a folder in the place of this store file, or none
    };
    const Case cases[] = {
        {"ni", 28, true, nullptr},
        {"nd", 28, false, "nd1.c28"},
        {"nb", 5, false, "nb1.c05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        const std::wstring prj = kxr::testutil::writeLasProject(dir_, c.stem, {40000, 40000});
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 1);
        EXPECT_EQ(pollToTheEnd(), 100);
        ASSERT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        const std::string stem = c.stem;
        if (c.blocked) std::filesystem::create_directories(dir_.file("octree/" + std::string(c.blocked)));
        ASSERT_EQ(kxrCreateProjectChannel(prj.c_str(), c.channel, nullptr), 1);
        if (c.interrupt) kxrCalculateInterrupt();
        EXPECT_EQ(pollToTheEnd(), 100);
        wchar_t error[1024] = L"";
        EXPECT_TRUE(kxrGetError(error));
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        wchar_t extension[8];
        std::swprintf(extension, 8, L".c%02d", c.channel);
        for (const std::string& block : {stem + "0", stem + "1"})
            EXPECT_FALSE(std::filesystem::is_regular_file(dir_.file("octree/" + block + plat::utf8FromWide(extension))))
                << block;

        if (c.blocked) std::filesystem::remove(dir_.file("octree/" + std::string(c.blocked)));
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
        ASSERT_EQ(kxrCreateProjectChannel(prj.c_str(), c.channel, nullptr), 1);
        EXPECT_EQ(pollToTheEnd(), 100);
        EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        for (const std::string& block : {stem + "0", stem + "1"})
            EXPECT_TRUE(std::filesystem::is_regular_file(dir_.file("octree/" + block + plat::utf8FromWide(extension))))
                << block;
    }
}

// The com tree is stored under the project's stem: a project named like one of its
// point files is refused before anything is written, as its com tree would replace
// that block's tree.
TEST_F(ConversionApi, ProjectNamedLikeItsPointFileIsRefused) {
    kxr::testutil::writeLasProject(dir_, "p", {100, 50});
    plat::test::writeBytes(dir_.file("p0.prj"), kxr::testutil::projectFileText("LAS1.2", {"p0", "p1"}));
    const std::wstring clash = dir_.wideFile("p0.prj");
    EXPECT_EQ(kxrConvertPelvadoProject(clash.c_str(), 0, nullptr, 0, false, false), 0);
    wchar_t error[1024] = L"";
    ASSERT_TRUE(kxrGetError(error));
    EXPECT_EQ(plat::utf8FromWide(error),
              "The project file has the name of one of its point files: rename the project file\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("octree")));
    EXPECT_EQ(kxrIsProjectConverted(clash.c_str()), 0);
}

// In the host's order: interrupt, poll to 100, take the error at once (while the
// conversion thread may still be on its way out). The next call waits for that
// thread to leave: had it carried on, it would find the store converted and loaded.
TEST_F(ConversionApi, InterruptedConversionIsNotTakenAsConverted) {
    const std::wstring prj = kxr::testutil::writeLasProject(dir_, "i", {200000, 200000, 200000});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 5, nullptr, 0, false, false), 1);
    kxrCalculateInterrupt();
    EXPECT_EQ(pollToTheEnd(), 100);
    wchar_t error[1024] = L"";
    EXPECT_TRUE(kxrGetError(error));
    EXPECT_STREQ(error, L"User Interrupted Operation\n");
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);

    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 1)
        << "the interrupted conversion went on to the end";
    EXPECT_FALSE(kxrIsProjectLoaded());
    kxrCalculateInterrupt();
    EXPECT_EQ(pollToTheEnd(), 100);
    EXPECT_TRUE(kxrGetError(error));
}

// A block whose points do not fit the project's grid (here 30 km east of block 0,
// at block 0's scale of 1 cm: beyond the 32-bit grid) would lose every point: the
// conversion reports it as its error instead of converting the project without them.
TEST_F(ConversionApi, ABlockOutsideTheProjectsGridIsReportedNotStoredEmpty) {
    kxr::testutil::LasTestFile far = kxr::testutil::projectLasBlock(1, 2000);
    far.offset[0] += 3.0e7;
    far.minimum[0] += 3.0e7;
    far.maximum[0] += 3.0e7;
    plat::test::writeBytes(dir_.file("g0.las"), kxr::testutil::makeLasFile(kxr::testutil::projectLasBlock(0, 3000)));
    plat::test::writeBytes(dir_.file("g1.las"), kxr::testutil::makeLasFile(far));
    plat::test::writeBytes(dir_.file("g.prj"), kxr::testutil::projectFileText("LAS1.2", {"g0", "g1"}));
    const std::wstring prj = dir_.wideFile("g.prj");
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 1);
    EXPECT_EQ(pollToTheEnd(), 100);
    wchar_t error[1024] = L"";
    ASSERT_TRUE(kxrGetError(error));
    const std::string text = plat::utf8FromWide(error);
    EXPECT_NE(text.find("g1.las"), std::string::npos) << text;
    EXPECT_NE(text.find("do not fit the project's grid"), std::string::npos) << text;
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
    EXPECT_FALSE(kxrIsProjectLoaded());
}

// A block so far from the origin that no grid can place it (offsets of 1e200):
// the conversion says so, naming the file and the value, and ends, and the engine
// takes the next project.
TEST_F(ConversionApi, ABlockTooFarToDescribeIsReportedAndTheConversionEnds) {
    kxr::testutil::LasTestFile far = kxr::testutil::projectLasBlock(0, 500);
    for (int axis = 0; axis < 3; ++axis) {
        far.offset[axis] += 1.0e200;
        far.minimum[axis] += 1.0e200;
        far.maximum[axis] += 1.0e200;
    }
    plat::test::writeBytes(dir_.file("far0.las"), kxr::testutil::makeLasFile(far));
    plat::test::writeBytes(dir_.file("far.prj"), kxr::testutil::projectFileText("LAS1.2", {"far0"}));
    const std::wstring prj = dir_.wideFile("far.prj");
    kxr::test::finishesWithin(120, [&] {
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 1);
        EXPECT_EQ(pollToTheEnd(), 100);
        wchar_t error[1024] = L"";
        ASSERT_TRUE(kxrGetError(error));
        const std::string text = plat::utf8FromWide(error);
        EXPECT_NE(text.find("far0.las"), std::string::npos) << text;
        EXPECT_NE(text.find("offset 1e+200 is not usable"), std::string::npos) << text;
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);

        kxr::testutil::writeLasProject(dir_, "near", {1500});
        const std::wstring near = dir_.wideFile("near.prj");
        ASSERT_EQ(kxrConvertPelvadoProject(near.c_str(), 0, nullptr, 0, false, false), 1);
        EXPECT_EQ(pollToTheEnd(), 100);
        EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
        EXPECT_EQ(kxrIsProjectConverted(near.c_str()), 1);
    });
}

// A store is the store of its point files as they are now. A file changed under its
// name (here with as many bytes and its time stamp put back: only its bytes tell)
// has its store made again, and the old store goes whole (its project's channel and
// a block's companion), other files staying (those of names that only start like
// the store's, a sub-block of a block that was never split). A file only touched
// keeps its store: its contents are those the store was made of. A store that does
// not know its files (made before they were recorded) is kept when it is newer than
// its files and made again, with the user told why, when it is older; a file that is
// gone leaves its store standing, as it cannot be made again.
TEST_F(ConversionApi, AStoreIsMadeAgainWhenItsPointFilesChanged) {
    struct Case {
        const char* stem;
        const char* change;  // "bytes", "touched", "unrecorded", "unrecorded older" or "gone"
        bool madeAgain;
        uint64_t points;
    };
    // 13000 records of 34 bytes (format 3) take the room of 17000 of 26 (format 2).
    const Case cases[] = {
        {"b", "bytes", true, 17000 + 2000},
        {"t", "touched", false, 13000 + 2000},
        {"u", "unrecorded", false, 13000 + 2000},
        {"o", "unrecorded older", true, 13000 + 2000},
        {"r", "older record", false, 13000 + 2000},
        {"g", "gone", false, 13000 + 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const std::string stem = c.stem, change = c.change;
        const std::wstring prj = kxr::testutil::writeLasProject(dir_, stem, {13000, 2000});
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 5, nullptr, 0, false, false), 1);
        EXPECT_EQ(pollToTheEnd(), 100);
        wchar_t error[1024] = L"";
        ASSERT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
        ASSERT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        const std::vector<std::string> old = {stem + ".c28", stem + "1_LUT.c05"};
        const std::vector<std::string> others = {"other.oct",       stem + "0x.oct",       stem + "0_3.oct",
                                                 stem + ".txt",     stem + "0_0003.oct",   stem + "0_0003.c05",
                                                 stem + "_1234.c05", stem + "0_20240101.oct"};
        for (const std::string& f : old) plat::test::writeBytes(dir_.file("octree/" + f), "old");
        for (const std::string& f : others) plat::test::writeBytes(dir_.file("octree/" + f), "other");

        const std::string las = dir_.file(stem + "0.las");
        const auto stamp = std::filesystem::last_write_time(las);
        if (change == "bytes") {
            kxr::testutil::LasTestFile other = kxr::testutil::projectLasBlock(0, 17000);
            other.pointFormat = 2;
            const std::string bytes = kxr::testutil::makeLasFile(other);
            ASSERT_EQ(bytes.size(), std::filesystem::file_size(las));
            plat::test::writeBytes(las, bytes);
            std::filesystem::last_write_time(las, stamp);
        } else if (change == "touched") {
            std::filesystem::last_write_time(las, stamp + std::chrono::hours(1));
        } else if (change == "older record") {
            // The record as stores wrote it before it held stems and whole digests:
            // the block count, then "size modifiedNs ends name" per block.
            std::istringstream lines(plat::test::readBytes(dir_.file("octree/" + stem + ".src")));
            std::string line, older;
            // The headers and the count of no blocks before the real count.
            for (int l = 0; l < 3; ++l) std::getline(lines, line);
            while (std::getline(lines, line) && !line.starts_with("stem ")) {
                std::vector<std::string> fields;
                std::istringstream words(line);
                for (std::string w; words >> w;) fields.push_back(w);
                older += fields.size() == 1 ? line + "\n" : fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[4] + "\n";
            }
            plat::test::writeBytes(dir_.file("octree/" + stem + ".src"), older);
        } else if (change.starts_with("unrecorded")) {
            ASSERT_TRUE(std::filesystem::remove(dir_.file("octree/" + stem + ".src")));
            if (change == "unrecorded older") std::filesystem::last_write_time(las, stamp + std::chrono::hours(1));
        } else {
            ASSERT_TRUE(std::filesystem::remove(las));
        }
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), c.madeAgain ? 0 : 1);
        const int result = kxrConvertPelvadoProject(prj.c_str(), 1ull << 5, nullptr, 0, false, false);
        ASSERT_EQ(result, c.madeAgain ? 1 : 2);
        // A store made again says why: which file changed, or that it has no record
        // and a file is newer than it. A store kept has no news.
        const std::string why =
            change == "bytes" ? "The point file <" + las + "> changed since its store was made: the store is made again."
            : change == "unrecorded older"
                ? "does not record the point files it was made of, and <" + las +
                      "> is newer than the store: the store is made again."
                : "";
        wchar_t notice[2048] = L"";
        const bool told = kxrGetNotice(notice);
        EXPECT_EQ(told, !why.empty()) << plat::utf8FromWide(notice);
        if (told) { EXPECT_NE(plat::utf8FromWide(notice).find(why), std::string::npos) << plat::utf8FromWide(notice); }
        if (result == 1) {
            EXPECT_EQ(pollToTheEnd(), 100);
        }
        EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        uint64_t points = 0;
        ASSERT_TRUE(kxrGetProjectInfo(nullptr, &points, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(points, c.points);
        for (const std::string& f : old) EXPECT_EQ(std::filesystem::exists(dir_.file("octree/" + f)), !c.madeAgain) << f;
        for (const std::string& f : others) EXPECT_TRUE(std::filesystem::exists(dir_.file("octree/" + f))) << f;
        // A kept store now knows its files and their contents.
        const std::string record = plat::test::readBytes(dir_.file("octree/" + stem + ".src"));
        EXPECT_TRUE(record.starts_with("kxr store record 2\n0\nkxr store record 3\n2\n")) << record;
        // A store made again keeps off the files named like sub-blocks of its block
        // ("<stem>0_0003.oct"): its block takes a stem of its own.
        EXPECT_NE(record.find("\nstem " + stem + (c.madeAgain ? "0~2\n" : "0\n")), std::string::npos) << record;
        EXPECT_EQ(record.find(" - "), std::string::npos) << record;  // every whole digest taken
    }
}

// Projects of point files named alike share one store folder: converting one, and
// making its store again, never removes the files of the other, which loads its
// store as it was.
TEST_F(ConversionApi, ProjectsOfLikeNamedFilesKeepTheirStoresSideBySide) {
    const std::pair<std::string, std::string> pairs[] = {
        {"scan", "scan_0001"}, {"scan", "scan_20240101"}, {"a", "a_0001_b"}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(first + " and " + second);
        plat::test::TempDir dir;
        for (const std::string& stem : {first, second}) {
            plat::test::writeBytes(dir.file(stem + ".las"),
                                   kxr::testutil::makeLasFile(kxr::testutil::projectLasBlock(0, 3000)));
            plat::test::writeBytes(dir.file(stem + "_project.prj"), kxr::testutil::projectFileText("LAS1.2", {stem}));
        }
        auto convert = [&](const std::string& stem, int expected) {
            const std::wstring prj = plat::wideFromUtf8(dir.file(stem + "_project.prj"));
            const int result = kxrConvertPelvadoProject(prj.c_str(), 1ull << 5, nullptr, 0, false, false);
            EXPECT_EQ(result, expected) << stem;
            if (result == 1) { EXPECT_EQ(pollToTheEnd(), 100); }
            wchar_t error[1024] = L"";
            EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
            if (result == 1) { EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 5, nullptr, 0, false, false), 2); }
            uint64_t points = 0;
            EXPECT_TRUE(kxrGetProjectInfo(nullptr, &points, nullptr, nullptr, nullptr, nullptr, nullptr));
            EXPECT_EQ(points, 3000u) << stem;
        };
        auto filesOf = [&](const std::string& stem) {
            std::map<std::string, std::string> files;
            for (const auto& entry : std::filesystem::directory_iterator(dir.file("octree"))) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with(stem + ".") || name.starts_with(stem + "_project."))
                    files[name] = plat::test::readBytes(entry.path().string());
            }
            return files;
        };
        convert(second, 1);
        const std::map<std::string, std::string> secondFiles = filesOf(second);
        ASSERT_TRUE(secondFiles.contains(second + ".c05"));
        convert(first, 1);
        EXPECT_EQ(filesOf(second), secondFiles);
        // The first file changes: its store is made again, the second's stays.
        plat::test::writeBytes(dir.file(first + ".las"),
                               kxr::testutil::makeLasFile(kxr::testutil::projectLasBlock(1, 3000)));
        convert(first, 1);
        EXPECT_EQ(filesOf(second), secondFiles);
        convert(second, 2);
    }
}

// Point files named alike in one project (one name in two folders, a name in two
// letter cases) are blocks of their own on the store's own road and on the shadow
// road: every point of each is stored and loaded (they shared one tree, and the
// shadow road's store of them did not load), and the project is converted once.
TEST_F(ConversionApi, LikeNamedFilesOfOneProjectAreEachStored) {
    struct Case {
        const char* first;
        const char* second;
        uint32_t mode;  // 1: the shadow road
    };
    const Case cases[] = {{"day1/scan.las", "day2/scan.las", 0},
                          {"day1/scan.las", "day2/scan.las", 1},
                          {"scan.las", "scan.LAS", 0},
                          {"scan.las", "scan.LAS", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second + (c.mode ? " on the shadow road" : ""));
        plat::test::TempDir dir;
        std::filesystem::create_directories(dir.file("day1"));
        std::filesystem::create_directories(dir.file("day2"));
        plat::test::writeBytes(dir.file(c.first), kxr::testutil::makeLasFile(kxr::testutil::projectLasBlock(0, 2000)));
        plat::test::writeBytes(dir.file(c.second), kxr::testutil::makeLasFile(kxr::testutil::projectLasBlock(1, 3000)));
        plat::test::writeBytes(dir.file("p.prj"), kxr::testutil::projectFileText("LAS1.2", {c.first, c.second}));
        const std::wstring prj = plat::wideFromUtf8(dir.file("p.prj"));
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 5, nullptr, c.mode, false, false), 1);
        EXPECT_EQ(pollToTheEnd(), 100);
        wchar_t error[1024] = L"";
        EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
        uint64_t points = 0;
        ASSERT_TRUE(kxrGetProjectInfo(nullptr, &points, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(points, 5000u);
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << 5, nullptr, c.mode, false, false), 2);
        points = 0;
        ASSERT_TRUE(kxrGetProjectInfo(nullptr, &points, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(points, 5000u);
    }
}

// A store that must be made again but whose old files cannot be removed (its
// folder cannot be changed) is an error that names the file; nothing of it is
// taken as the project's store.
TEST_F(ConversionApi, AnOldStoreThatCannotBeRemovedIsAnError) {
    const std::wstring prj = kxr::testutil::writeLasProject(dir_, "k", {3000});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 1);
    EXPECT_EQ(pollToTheEnd(), 100);
    ASSERT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    plat::test::writeBytes(dir_.file("k0.las"), kxr::testutil::makeLasFile(kxr::testutil::projectLasBlock(0, 2000)));
    plat::test::UnchangeableFolder fixed(dir_.file("octree"));
    if (!fixed.held()) GTEST_SKIP() << fixed.why();
    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 0);
    wchar_t error[1024] = L"";
    ASSERT_TRUE(kxrGetError(error));
    const std::string text = plat::utf8FromWide(error);
    EXPECT_NE(text.find("The old store file <" + dir_.file("octree/k")), std::string::npos) << text;
    EXPECT_NE(text.find("cannot be removed: Operation not permitted."), std::string::npos) << text;
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
}

// A project named without a folder lies in the working folder.
TEST_F(ConversionApi, AProjectInTheWorkingFolderConverts) {
    kxr::testutil::writeLasProject(dir_, "at", {1500});
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir_.file(""));
    ASSERT_EQ(kxrConvertPelvadoProject(L"at.prj", 0, nullptr, 0, false, false), 1);
    EXPECT_EQ(pollToTheEnd(), 100);
    wchar_t error[1024] = L"";
    EXPECT_FALSE(kxrGetError(error)) << plat::utf8FromWide(error);
    EXPECT_EQ(kxrIsProjectConverted(L"at.prj"), 1);
    EXPECT_EQ(kxrConvertPelvadoProject(L"at.prj", 0, nullptr, 0, false, false), 2);
    EXPECT_TRUE(std::filesystem::exists("octree/at.oct"));
    std::filesystem::current_path(before);
}

}  // namespace
