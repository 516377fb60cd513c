// Project stores as the user's programs meet them: a store is taken only when it is
// whole and its own, whatever another project in the folder is named, whatever
// another program does with the same project at the same time, and whatever
// channel was asked for before; an edit not committed is never lost unsaid.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "engine/frame/kxreng.h"
#include "engine/store/fbi_testutil.h"
#include "platform/host/program_testutil.h"
#include "platform/host/store_testutil.h"
#include "platform/image/png.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace {

using plat::test::autzenTrim;
using plat::test::differingPixels;
using plat::test::drawnPixels;
using plat::test::HostEdits;
using plat::test::shellQuoted;
using plat::test::writeGridLas;
using plat::test::writeLasProject;

// Each file of a store folder with its bytes (the folder lock aside).
std::map<std::string, std::string> storeBytes(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != "store.lock")
            files[entry.path().filename().string()] = plat::test::readBytes(entry.path().string());
    return files;
}

// The files of before that are gone or hold other bytes now.
std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before, const std::string& folder) {
    std::vector<std::string> changed;
    const std::map<std::string, std::string> now = storeBytes(folder);
    for (const auto& [name, bytes] : before) {
        const auto at = now.find(name);
        if (at == now.end() || at->second != bytes) changed.push_back(name);
    }
    return changed;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += n + " ";
    return text;
}

// The programs, as a user starts them on a project or point files.
const std::string kKxrhost = shellQuoted(KXRHOST_PATH) + " --size 160x120 --views top --channels rgb";
const std::string kMainJob = shellQuoted(MSSTATION_HOST_PATH) + " --size 160x120";

struct Program {
    const char* name;
    std::string command;
    std::string picture;  // after the output folder and the project's stem
};
const Program kKxrhostProgram{"kxrhost", kKxrhost, "_top_rgb.png"};
const Program kMainJobProgram{"the main job", kMainJob, "_view1_top.png"};

// Runs the program on input into the output folder out (both in dir); its console
// is caught in the folder in (dir where not given: runs at once need one each).
plat::test::ProgramRun run(const plat::test::TempDir& dir, const Program& program, const std::string& out,
                           const std::string& input, const std::string& environment = "",
                           const plat::test::TempDir* in = nullptr) {
    return plat::test::runProgram((environment.empty() ? "" : "env " + environment + " ") + program.command +
                                      " --out " + shellQuoted(dir.file(out)) + " " + shellQuoted(dir.file(input)),
                                  in ? *in : dir, 240);
}

plat::RgbImage picture(const plat::test::TempDir& dir, const Program& program, const std::string& out,
                       const std::string& stem) {
    plat::RgbImage image;
    EXPECT_TRUE(plat::readPng(dir.file(out + "/" + stem + program.picture), image, nullptr)) << out << " " << stem;
    return image;
}

// A 60 x 60 grid of one colour, eastward grid units east of the origin.
void writeGrid(const std::string& path, uint16_t red, uint16_t blue, int32_t eastward = 0) {
    writeGridLas(path, [=](int) { return std::array<uint16_t, 3>{red, 20000, blue}; }, eastward);
}

}  // namespace

// A project file named like a stem another project's store writes (a block's, one
// of its sub-blocks', or the name of a project's look-up table companion
// "<stem>_LUT") takes none of that store's files: its conversion is refused,
// naming the project whose files they are, and the other project's store, with
// its edits not committed, stays byte for byte as it was. A block named so is
// stored under a name of its own instead. The project's own files were exempt
// from the names other records claim: area.prj beside kxrhost's block "area"
// removed area.c07 with its classification, wrote b's points over area.oct and
// exited 0 silently.
TEST(ProjectStores, AProjectNamedLikeAnotherProjectsFilesTakesNoneOfThem) {
    struct Case {
        const char* name;
        const Program& first;  // makes the other project's store
        std::string firstOut, firstInput, firstProject;
        bool edits;  // a classification not committed in the first store
        const Program& second;
        std::string secondProject, secondBlock;
        bool refused;  // else both projects draw their own points
    };
    const Case cases[] = {
        {"area.prj beside kxrhost's block area, by the main job", kKxrhostProgram, "P", "f/area.las",
         "P/area_project.prj", true, kMainJobProgram, "P/area.prj", "f/b.las", true},
        {"area.prj beside kxrhost's block area, by kxrhost", kKxrhostProgram, "P", "f/area.las",
         "P/area_project.prj", true, kKxrhostProgram, "P/area.prj", "f/b.las", true},
        {"scan_0000.prj beside the main job's project whose block scan was cut", kMainJobProgram, "o1",
         "P/other.prj", "P/other.prj", true, kMainJobProgram, "P/scan_0000.prj", "f/b.las", true},
        {"site.prj beside a block site_LUT", kKxrhostProgram, "o1", "P/z.prj", "P/z.prj", false, kKxrhostProgram,
         "P/site.prj", "f/b.las", true},
        {"a block site_LUT beside site.prj", kKxrhostProgram, "o1", "P/site.prj", "P/site.prj", false, kKxrhostProgram,
         "P/z.prj", "A/site_LUT.las", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::TempDir dir;
        for (const char* folder : {"f", "A", "P", "alone"}) std::filesystem::create_directories(dir.file(folder));
        writeGrid(dir.file("f/area.las"), 60000, 0);
        writeGrid(dir.file("f/scan.las"), 60000, 0);
        writeGrid(dir.file("A/site_LUT.las"), 60000, 0);
        writeGrid(dir.file("f/b.las"), 0, 60000, 4000);
        writeLasProject(dir.file("P/other.prj"), dir.file("f/scan.las"));
        writeLasProject(dir.file("P/z.prj"), dir.file("A/site_LUT.las"));
        writeLasProject(dir.file("P/site.prj"), dir.file("f/b.las"));
        const std::string firstStem = std::filesystem::path(c.firstProject).stem().string();
        const std::string secondStem = std::filesystem::path(c.secondProject).stem().string();

        plat::test::ProgramRun made = run(dir, c.first, c.firstOut, c.firstInput);
        ASSERT_EQ(made.status, 0) << made.err << made.out;
        if (c.edits) {
            HostEdits host(dir.file(c.firstProject));
            ASSERT_EQ(host.showGroups(), "");
            ASSERT_EQ(host.select(-1), 3600u);
            ASSERT_EQ(kxrClassifySelected(9), 1);
        }
        made = run(dir, c.first, "o1", c.firstProject);
        ASSERT_EQ(made.status, 0) << made.err << made.out;
        const plat::RgbImage firstBefore = picture(dir, c.first, "o1", firstStem);
        const std::map<std::string, std::string> firstStore = storeBytes(dir.file("P/octree"));

        writeLasProject(dir.file(c.secondProject), dir.file(c.secondBlock));
        const plat::test::ProgramRun second = run(dir, c.second, "o2", c.secondProject);
        if (c.refused) {
            EXPECT_EQ(second.status, 1) << second.err << second.out;
            EXPECT_TRUE(plat::test::contains(second.err, "The project <" + dir.file(c.secondProject) + ">"))
                << second.err;
            EXPECT_TRUE(plat::test::contains(second.err, dir.file(c.firstProject))) << second.err;
        } else {
            EXPECT_EQ(second.status, 0) << second.err << second.out;
            writeLasProject(dir.file("alone/" + secondStem + ".prj"), dir.file(c.secondBlock));
            const plat::test::ProgramRun alone = run(dir, c.second, "oa", "alone/" + secondStem + ".prj");
            ASSERT_EQ(alone.status, 0) << alone.err << alone.out;
            EXPECT_EQ(differingPixels(picture(dir, c.second, "o2", secondStem), picture(dir, c.second, "oa", secondStem)),
                      0u);
        }
        EXPECT_EQ(joined(changedFiles(firstStore, dir.file("P/octree"))), "");

        const plat::test::ProgramRun again = run(dir, c.first, "o1", c.firstProject);
        EXPECT_EQ(again.status, 0) << again.err << again.out;
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(differingPixels(firstBefore, picture(dir, c.first, "o1", firstStem)), 0u);
        if (c.edits) {
            HostEdits host(dir.file(c.firstProject));
            ASSERT_EQ(host.showGroups(), "");
            EXPECT_EQ(host.select(9), 3600u);
        }
    }
}

// A classification made through the exports and not committed outlives a derived
// channel asked for after it, made or refused, in a LAS store and a fast binary
// one: the next open finds the classes as they were. The channel job that failed
// or ended left the store unfinished, and the next open made it up from the
// point files, the class file with them (2 where the points were 9), while the
// record still named the class file edited and nothing was kept aside or said.
TEST(ProjectStores, AClassificationNotCommittedOutlivesADerivedChannelAskedFor) {
    struct Case {
        const char* name;
        const char* file;
        int channel;
    };
    const Case cases[] = {
        {"LAS, 35", "area.las", 35}, {"LAS, 23", "area.las", 23}, {"fast binary, 23", "area.fbi", 23},
        {"fast binary, 35", "area.fbi", 35}, {"fast binary, 42", "area.fbi", 42}, {"fast binary, 43", "area.fbi", 43},
        {"fast binary, 44", "area.fbi", 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::TempDir dir;
        std::filesystem::create_directories(dir.file("f"));
        writeGrid(dir.file("f/area.las"), 60000, 0);
        kxr::testutil::FbiTestFile fbi;
        fbi.recordPoints = 3600;
        fbi.attributes = {{0x7, 96},  {0x8, 64},  {0x1000, 32}, {0x8000, 32}, {0x200, 24},
                          {0x10, 16}, {0x80, 8},  {0x20, 16},   {0x10000, 8}, {0x80000, 32}};
        for (int32_t i = 0; i < 3600; ++i)
            fbi.coordinates.insert(fbi.coordinates.end(), {10 * (i % 60), 10 * (i / 60), 5 * (i % 7)});
        fbi.minimum[0] = fbi.minimum[1] = fbi.minimum[2] = 0;
        fbi.maximum[0] = fbi.maximum[1] = 0.59, fbi.maximum[2] = 0.03;
        plat::test::writeBytes(dir.file("f/area.fbi"), kxr::testutil::makeFbiFile(fbi));
        const plat::test::ProgramRun made = run(dir, kKxrhostProgram, "P", std::string("f/") + c.file);
        ASSERT_EQ(made.status, 0) << made.err << made.out;
        const std::string project = dir.file("P/area_project.prj");
        {
            HostEdits host(project);
            ASSERT_EQ(host.showGroups(), "");
            ASSERT_EQ(host.select(-1), 3600u);
            ASSERT_EQ(kxrClassifySelected(9), 1);
            host.createChannel(c.channel);  // made or refused: the edit stays either way
        }
        HostEdits host(project);
        const std::string shown = host.showGroups();
        EXPECT_EQ(shown, "");
        if (shown.empty()) { EXPECT_EQ(host.select(9), 3600u); }
    }
}

// Two programs started together on one project (two users of a shared project
// folder, or a CAD program and kxrhost): the second waits for the first's work on
// the store, and says so, then loads the finished store; both pictures, and every
// later run's, are the project's own. KXR_TEST_STORE_CHECK_MEETING holds each run,
// once it has checked the store, until the other has checked it too (or five
// seconds passed), so that the two always meet there: both checked the store
// before either took the folder's lock, and the second removed what the first
// had just written. The sub-block was left without its .c01 and .c05, and the
// main job's picture, and every later run's, was one flat grey with exit 0; or a
// run failed with a reason that was not the cause ("Not a Pelvado project file",
// "the project did not load: " and nothing after it).
TEST(ProjectStores, TwoProgramsOnOneProjectAtOnceBothDrawItWhole) {
    const std::string las = autzenTrim();
    ASSERT_FALSE(las.empty()) << "KXR_TEST_DATA lacks las/autzen_trim.las";
    const struct {
        const Program& a;
        const Program& b;
    } cases[] = {{kKxrhostProgram, kMainJobProgram}, {kMainJobProgram, kMainJobProgram},
                 {kKxrhostProgram, kKxrhostProgram}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a.name) + " and " + c.b.name);
        plat::test::TempDir dir;
        for (const char* folder : {"P", "alone", "meet"}) std::filesystem::create_directories(dir.file(folder));
        writeLasProject(dir.file("P/same.prj"), las);
        writeLasProject(dir.file("alone/same.prj"), las);
        // Each program's picture of the project converted alone.
        std::map<std::string, plat::RgbImage> own;
        for (const Program* p : {&c.a, &c.b}) {
            const plat::test::ProgramRun alone = run(dir, *p, std::string("alone-") + p->name, "alone/same.prj");
            ASSERT_EQ(alone.status, 0) << alone.err << alone.out;
            own[p->name] = picture(dir, *p, std::string("alone-") + p->name, "same");
            ASSERT_GT(drawnPixels(own[p->name]), own[p->name].pixels.size() / 20);
        }

        const std::string meeting = "KXR_TEST_STORE_CHECK_MEETING=" + shellQuoted(dir.file("meet"));
        plat::test::TempDir inA, inB;
        auto first = std::async(std::launch::async, [&] { return run(dir, c.a, "a", "P/same.prj", meeting, &inA); });
        auto second = std::async(std::launch::async, [&] { return run(dir, c.b, "b", "P/same.prj", meeting, &inB); });
        const plat::test::ProgramRun ranA = first.get(), ranB = second.get();
        EXPECT_EQ(ranA.status, 0) << ranA.err << ranA.out;
        EXPECT_EQ(ranB.status, 0) << ranB.err << ranB.out;
        const std::string said = ranA.out + ranA.err + ranB.out + ranB.err;
        EXPECT_TRUE(plat::test::contains(said, "Another program is working on the store of the project <" +
                                                   dir.file("P/same.prj") + ">: waiting until it has finished."))
            << said;
        // One makes the store; the other loads what it made.
        EXPECT_EQ(int(plat::test::contains(ranA.out, "Converting Pelvado Project")) +
                      int(plat::test::contains(ranB.out, "Converting Pelvado Project")),
                  1)
            << said;
        EXPECT_EQ(differingPixels(picture(dir, c.a, "a", "same"), own[c.a.name]), 0u);
        EXPECT_EQ(differingPixels(picture(dir, c.b, "b", "same"), own[c.b.name]), 0u);
        for (const Program* p : {&c.a, &c.b}) {
            SCOPED_TRACE(std::string("later, ") + p->name);
            const plat::test::ProgramRun later = run(dir, *p, "later", "P/same.prj");
            EXPECT_EQ(later.status, 0) << later.err << later.out;
            EXPECT_EQ(differingPixels(picture(dir, *p, "later", "same"), own[p->name]), 0u);
        }
    }
}

// A store that lacks a file its blocks need, or holds one cut short (a crash, a
// copy that missed a file, two programs at once before), is made again and the
// program says which file was missing, its edits not committed kept aside; never
// drawn. Both programs drew every point of the store without its colour file in
// one flat grey (245, 245, 245) and exited 0 without a word.
TEST(ProjectStores, AStoreMissingAFileItsBlocksNeedIsMadeAgain) {
    const std::string las = autzenTrim();
    ASSERT_FALSE(las.empty()) << "KXR_TEST_DATA lacks las/autzen_trim.las";
    struct Case {
        const char* name;
        std::string file;  // of octree/
        bool cut;          // else removed
        bool edits;        // a classification not committed, kept aside
    };
    const Case cases[] = {
        {"the colours removed", "autzen_trim_0000.c01", false, false},
        {"the colours removed, with edits", "autzen_trim_0000.c01", false, true},
        {"the intensities cut short", "autzen_trim_0000.c05", true, false},
        {"the density removed", "autzen_trim_0000.c28", false, false},
        {"the tree removed", "autzen_trim_0000.oct", false, false},
    };
    plat::test::TempDir reference;
    writeLasProject(reference.file("same.prj"), las);
    std::map<std::string, plat::RgbImage> own;
    for (const Program* p : {&kMainJobProgram, &kKxrhostProgram}) {
        const plat::test::ProgramRun whole = run(reference, *p, p->name, "same.prj");
        ASSERT_EQ(whole.status, 0) << whole.err << whole.out;
        own[p->name] = picture(reference, *p, p->name, "same");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plat::test::TempDir dir;
        writeLasProject(dir.file("same.prj"), las);
        for (const Program* p : {&kMainJobProgram, &kKxrhostProgram}) {
            SCOPED_TRACE(p->name);
            plat::test::ProgramRun made = run(dir, kMainJobProgram, "made", "same.prj");
            ASSERT_EQ(made.status, 0) << made.err << made.out;
            if (c.edits) {
                HostEdits host(dir.file("same.prj"));
                ASSERT_EQ(host.showGroups(), "");
                ASSERT_GT(host.select(-1), 0u);
                ASSERT_EQ(kxrClassifySelected(9), 1);
            }
            const std::string damaged = dir.file("octree/" + c.file);
            ASSERT_TRUE(std::filesystem::exists(damaged));
            if (c.cut)
                std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) - 1000);
            else
                std::filesystem::remove(damaged);
            const plat::test::ProgramRun again = run(dir, *p, "again", "same.prj");
            EXPECT_EQ(again.status, 0) << again.err << again.out;
            const std::string said = again.out + again.err;
            EXPECT_TRUE(plat::test::contains(said, "The store file <" + damaged + "> of the project <" +
                                                       dir.file("same.prj") + "> is " +
                                                       (c.cut ? "cut short" : "missing") +
                                                       ": the store is made again."))
                << said;
            EXPECT_EQ(plat::test::contains(said, "were kept in <" + dir.file("same_uncommitted_edits_")), c.edits)
                << said;
            EXPECT_EQ(differingPixels(picture(dir, *p, "again", "same"), own[p->name]), 0u);
        }
    }
}

// A record that does not name its project's own stem (damaged, or edited by hand)
// of a point file that has changed: the store made again takes the project's own
// files too (its com tree and shape file stayed: kxrhost printed the old points'
// extent and drew the old overview, exit 1, and the main job said its views showed
// none of the project's blocks).
TEST(ProjectStores, AStoreMadeAgainTakesItsProjectsOwnFilesWhateverItsRecordNames) {
    for (const Program* p : {&kKxrhostProgram, &kMainJobProgram}) {
        SCOPED_TRACE(p->name);
        plat::test::TempDir dir;
        std::filesystem::create_directories(dir.file("alone"));
        writeGrid(dir.file("scan.las"), 60000, 0);
        writeLasProject(dir.file("scan_project.prj"), dir.file("scan.las"));
        plat::test::ProgramRun made = run(dir, *p, "o", "scan_project.prj");
        ASSERT_EQ(made.status, 0) << made.err << made.out;
        const std::string record = dir.file("octree/scan_project.src");
        std::string text = plat::test::readBytes(record);
        const size_t own = text.find("stem scan_project\n");
        ASSERT_NE(own, std::string::npos) << text;
        text.erase(own, 18);
        plat::test::writeBytes(record, text);
        writeGrid(dir.file("scan.las"), 0, 60000, 200000);
        const plat::test::ProgramRun again = run(dir, *p, "o", "scan_project.prj");
        EXPECT_EQ(again.status, 0) << again.err << again.out;
        writeGrid(dir.file("alone/scan.las"), 0, 60000, 200000);
        writeLasProject(dir.file("alone/scan_project.prj"), dir.file("alone/scan.las"));
        const plat::test::ProgramRun alone = run(dir, *p, "oa", "alone/scan_project.prj");
        ASSERT_EQ(alone.status, 0) << alone.err << alone.out;
        EXPECT_EQ(differingPixels(picture(dir, *p, "o", "scan_project"), picture(dir, *p, "oa", "scan_project")), 0u);
    }
}
