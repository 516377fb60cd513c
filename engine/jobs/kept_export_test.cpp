// The kept-point export of a converted LAS project: the files our reader and a
// general LAS reader (laspy, from PyPI, in a virtual environment) read back.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/base/progress.h"
#include "engine/store/channel_file.h"
#include "engine/store/las_reader.h"
#include "engine/store/oct_file.h"
#include "engine/store/project_file.h"
#include "engine/render/project_load_testutil.h"
#include "platform/files.h"

namespace kxr {
namespace {

// Runs scripts/laspy_check.sh (see there) with the build's virtual environment;
// its exit status (77: laspy cannot be had), or -1 when it did not exit.
int laspyCheck(const std::string& las, const std::string& expected, const std::string& source = "") {
    const std::filesystem::path build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    // A source compiled with a relative path (a compiler cache's base folder) names
    // it from the build folder.
    std::filesystem::path self = __FILE__;
    if (self.is_relative()) self = build / self;
    const std::filesystem::path root = self.parent_path().parent_path().parent_path();
    std::string command = "'" + (root / "scripts/laspy_check.sh").string() + "' '" + (build / "laspy-venv").string() +
                          "' '" + las + "' '" + expected + "'";
    if (!source.empty()) command += " '" + source + "'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KeptExport : public testutil::ProjectFixture {
protected:
    void loadBlocks() {
        makeBlocks();
        convertAndLoad(testutil::writeLatticeProject(dir_, "k", blocks_));
        kxrSetKeptPointsFolder(dir_.wideFile("kept").c_str());
    }

    // The two lattice blocks, as files named by `names` (paths below the project's
    // folder `root`, without ".las"), and the project "<root>/k.prj" of them,
    // converted and loaded; returns the block files.
    std::vector<std::string> loadBlocksAs(const std::string& root, const std::vector<std::string>& names) {
        makeBlocks();
        std::vector<std::string> files;
        for (size_t b = 0; b < names.size(); ++b) {
            files.push_back(dir_.file(root + "/" + names[b] + ".las"));
            std::filesystem::create_directories(std::filesystem::path(files.back()).parent_path());
            plat::test::writeBytes(files.back(), testutil::makeLasFile(blocks_[b % blocks_.size()]));
        }
        plat::test::writeBytes(dir_.file(root + "/k.prj"), testutil::projectFileText("LAS1.2", names));
        convertAndLoad(dir_.wideFile(root + "/k.prj"));
        return files;
    }

    void makeBlocks() {
        blocks_ = {testutil::latticeLasBlock(0, 0, 0, 10, 8, 3, 100), testutil::latticeLasBlock(5000, 300, 7, 6, 5, 2, 50)};
        for (size_t b = 0; b < blocks_.size(); ++b)
            for (size_t i = 0; i < blocks_[b].points.size(); ++i) {
                blocks_[b].points[i].intensity = uint16_t(100 * b + i);
                blocks_[b].points[i].classification = uint8_t(1 + (i + b) % 5);
            }
    }

    // Gives every block a surfel channel file: its points are then kept.
    void computeSurfels() {
        const ProjectRecord& project = *engine().project;
        for (uint32_t b = 0; b < project.blockCount; ++b) {
            const std::wstring tree = project.blockOctreePath(b, L".oct");
            std::unique_ptr<OctGrid> grid(loadOct(tree.c_str(), true, false, false, false));
            ASSERT_TRUE(grid);
            PointChannelPtr surfels = PointChannel::create(kChannelSurfel, grid->pointCount, false);
            ASSERT_TRUE(surfels && writeChannelFile(*surfels, tree));
        }
    }

    std::string kept(size_t b) const { return dir_.file("kept/k" + std::to_string(b) + ".las"); }

    // The first line: count and bounds; then x y z intensity class per point.
    std::string expectation(size_t b) const {
        const testutil::LasTestFile& f = blocks_[b];
        char line[256];
        std::snprintf(line, sizeof line, "%zu %.6f %.6f %.6f %.6f %.6f %.6f\n", f.points.size(), f.minimum[0],
                      f.minimum[1], f.minimum[2], f.maximum[0], f.maximum[1], f.maximum[2]);
        std::string text = line;
        for (const testutil::LasTestPoint& p : f.points) {
            std::snprintf(line, sizeof line, "%.6f %.6f %.6f %d %d\n", p.x * f.scale[0] + f.offset[0],
                          p.y * f.scale[1] + f.offset[1], p.z * f.scale[2] + f.offset[2], int(p.intensity),
                          int(p.classification));
            text += line;
        }
        return text;
    }

    std::vector<testutil::LasTestFile> blocks_;
};

TEST_P(KeptExport, EveryKeptRecordIsCopiedWithTheKeptCount) {
    loadBlocks();
    computeSurfels();
    EXPECT_EQ(kxrExportProjectPoints(nullptr, 0, nullptr), 1);
    for (size_t b = 0; b < blocks_.size(); ++b) {
        SCOPED_TRACE(b);
        const std::wstring path = plat::widePath(kept(b).c_str());
        LasReader reader;
        ASSERT_TRUE(reader.open(path.c_str(), 1));
        EXPECT_EQ(reader.pointCount, blocks_[b].points.size());
        const std::string source = plat::test::readBytes(dir_.file("k" + std::to_string(b) + ".las"));
        // All points are kept: the records are the source's, byte for byte.
        const std::string written = plat::test::readBytes(kept(b));
        const size_t start = reader.header().pointDataOffset;
        ASSERT_EQ(written.size(), source.size());
        EXPECT_TRUE(written.substr(start) == source.substr(start));
        reader.close(true);
    }
}

TEST_P(KeptExport, BlocksWithoutSurfelsWriteNothing) {
    loadBlocks();
    EXPECT_EQ(kxrExportProjectPoints(nullptr, 0, nullptr), 1);
    EXPECT_FALSE(std::filesystem::exists(kept(0)));
    EXPECT_FALSE(std::filesystem::exists(kept(1)));
}

TEST_P(KeptExport, AnOutputThatCannotBeWrittenFailsTheExport) {
    loadBlocks();
    computeSurfels();
    std::filesystem::create_directories(kept(1));  // a folder where the file should go
    EXPECT_EQ(kxrExportProjectPoints(nullptr, 0, nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(kept(0)));
}

TEST_P(KeptExport, AGeneralLasReaderReadsTheExport) {
    loadBlocks();
    computeSurfels();
    ASSERT_EQ(kxrExportProjectPoints(nullptr, 0, nullptr), 1);
    for (size_t b = 0; b < blocks_.size(); ++b) {
        SCOPED_TRACE(b);
        const std::string expected = dir_.file("expected" + std::to_string(b) + ".txt");
        std::ofstream(expected) << expectation(b);
        const int status = laspyCheck(kept(b), expected);
        if (status == 77) GTEST_SKIP() << "laspy cannot be installed here";
        EXPECT_EQ(status, 0);
    }
}

// The kept folder may hold the project's own point files: the export then refuses
// before it opens anything for writing, and every point file keeps its bytes.
TEST_P(KeptExport, AnOutputOverAPointFileIsRefusedAndWritesNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        const char* keptFolder;  // below the project's folder; null: the default
        bool linkOutput;         // kept/k1.las is a link to the point file k1.las
    };
    const Case cases[] = {
        {"the folder of the point files", {"k0", "k1"}, ".", false},
        {"the default folder, which holds the point files", {"kept/k0", "kept/k1"}, nullptr, false},
        {"an output that is a link to a point file", {"k0", "k1"}, "kept", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = "case" + std::to_string(n++);
        const std::vector<std::string> files = loadBlocksAs(root, c.blocks);
        computeSurfels();
        kxrSetKeptPointsFolder(c.keptFolder ? dir_.wideFile(root + "/" + c.keptFolder).c_str() : nullptr);
        if (c.linkOutput) {
            std::filesystem::create_directories(dir_.file(root + "/kept"));
            std::filesystem::create_symlink(files[1], dir_.file(root + "/kept/k1.las"));
        }
        std::vector<std::string> before;
        for (const std::string& f : files) before.push_back(plat::test::readBytes(f));
        wchar_t text[2048] = L"";
        takeError(text, 2048);
        EXPECT_EQ(kxrExportProjectPoints(nullptr, 0, nullptr), 0);
        for (size_t b = 0; b < files.size(); ++b) {
            SCOPED_TRACE(files[b]);
            EXPECT_FALSE(before[b].empty());
            EXPECT_TRUE(plat::test::readBytes(files[b]) == before[b]);
        }
        takeError(text, 2048);
        EXPECT_NE(std::wstring(text).find(L"The kept points would be written over a point file of the project"),
                  std::wstring::npos)
            << plat::utf8FromWide(text);
    }
}

// Blocks of one file name in different folders keep one output each.
TEST_P(KeptExport, BlocksOfOneNameInDifferentFoldersGetTheirOwnOutputs) {
    makeBlocks();
    blocks_ = {blocks_[0], blocks_[0]};  // one tree serves both: the blocks share their stem
    std::vector<std::string> files;
    for (const char* folder : {"a", "b"}) {
        std::filesystem::create_directories(dir_.file(folder));
        files.push_back(dir_.file(std::string(folder) + "/k.las"));
        plat::test::writeBytes(files.back(), testutil::makeLasFile(blocks_[0]));
    }
    plat::test::writeBytes(dir_.file("p.prj"), testutil::projectFileText("LAS1.2", {"a/k", "b/k"}));
    convertAndLoad(dir_.wideFile("p.prj"));
    computeSurfels();
    kxrSetKeptPointsFolder(dir_.wideFile("kept").c_str());
    EXPECT_EQ(kxrExportProjectPoints(nullptr, 0, nullptr), 1);
    const std::string outputs[] = {dir_.file("kept/k.las"), dir_.file("kept/k_2.las")};
    for (size_t b = 0; b < 2; ++b) {
        SCOPED_TRACE(outputs[b]);
        ASSERT_TRUE(std::filesystem::exists(outputs[b]));
        EXPECT_TRUE(plat::test::readBytes(outputs[b]) == plat::test::readBytes(files[b]));
    }
}

// A LAS 1.4 file of another program (a coordinate system in an extended record
// after the points) exported whole: the export is the file itself, but for the
// legacy counts that LAS 1.4 leaves 0 for its point format 7, and a general LAS
// reader finds the source's records and coordinate system in it.
TEST_P(KeptExport, ALas14ExportKeepsItsExtendedRecordsAndReturnCounts) {
    const char* data = std::getenv("KXR_TEST_DATA");
    const std::string sample = data ? std::string(data) + "/las/simple1_4.las" : std::string();
    ASSERT_TRUE(!sample.empty() && std::filesystem::exists(sample)) << "sample file missing: " << sample << " (KXR_TEST_DATA)";
    std::filesystem::copy_file(sample, dir_.file("s.las"));
    plat::test::writeBytes(dir_.file("s14.prj"), testutil::projectFileText("LAS1.4", {"s"}));
    convertAndLoad(dir_.wideFile("s14.prj"));
    computeSurfels();
    kxrSetKeptPointsFolder(dir_.wideFile("kept").c_str());
    ASSERT_EQ(kxrExportProjectPoints(nullptr, 0, nullptr), 1);
    const std::string output = dir_.file("kept/s.las");
    std::string expected = plat::test::readBytes(sample);
    ASSERT_GT(expected.size(), 131u);
    std::memset(expected.data() + 107, 0, 24);  // legacy point count and points by return
    EXPECT_TRUE(plat::test::readBytes(output) == expected);

    const int status = laspyCheck(output, "-", sample);
    if (status == 77) GTEST_SKIP() << "laspy cannot be installed here";
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Workers, KeptExport, testing::Values(1));

}  // namespace
}  // namespace kxr
