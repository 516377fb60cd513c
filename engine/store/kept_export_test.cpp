// The kept-point export of a converted LAS project: the files our reader and a
// general LAS reader (laspy, from PyPI, in a virtual environment) read back.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/kxreng.h"
#include "engine/store/channel_file.h"
#include "engine/store/las_reader.h"
#include "engine/store/oct_file.h"
#include "engine/store/project_file.h"
#include "engine/store/project_load_testutil.h"
#include "platform/files.h"

namespace kxr {
namespace {

// Each test converts and loads a two-block project, optionally marks its points as kept, runs the
// export and inspects the files in the kept folder. The order matters: computeSurfels needs the
// octree files that loadBlocks has produced, and the export needs the surfel files to find
// anything to write.
class KeptExport : public testutil::ProjectFixture {
protected:
    void loadBlocks() {
        blocks_ = {testutil::latticeLasBlock(0, 0, 0, 10, 8, 3, 100), testutil::latticeLasBlock(5000, 300, 7, 6, 5, 2, 50)};
        for (size_t b = 0; b < blocks_.size(); ++b)
            for (size_t i = 0; i < blocks_[b].points.size(); ++i) {
                // Intensity and class vary with both point and block, so misplaced records show
                // up: point 4 has intensity 4 and class 5 in block 0, but 104 and class 1 in block
                // 1.
                blocks_[b].points[i].intensity = uint16_t(100 * b + i);
                blocks_[b].points[i].classification = uint8_t(1 + (i + b) % 5);
            }
        // The attributes must be set before this call, which writes the blocks out. The project
        // name k reappears in the file names that kept() builds.
        convertAndLoad(testutil::writeLatticeProject(dir_, "k", blocks_));
        kxrSetKeptPointsFolder(dir_.wideFile("kept").c_str());
    }

    // Gives every block a surfel channel file: its points are then kept.
    void computeSurfels() {
        const ProjectRecord& project = *engine().project;
        for (uint32_t b = 0; b < project.blockCount; ++b) {
            const std::wstring tree = project.blockOctreePath(b, L".oct");
            // The grid is loaded only for its point count, which sizes the surfel channel. No
            // surfel values are computed, since the export tests need just the channel file to
            // exist.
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
            // Records store scaled integers, so real coordinates are stored value * scale + offset
            // on each axis. The buffer can be reused because text already holds a copy of the
            // first line.
            std::snprintf(line, sizeof line, "%.6f %.6f %.6f %d %d\n", p.x * f.scale[0] + f.offset[0],
                          p.y * f.scale[1] + f.offset[1], p.z * f.scale[2] + f.offset[2], int(p.intensity),
                          int(p.classification));
            text += line;
        }
        return text;
    }

    // The source points by block number, kept after the project is written so that results can be
    // compared with them.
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
        // Equal sizes are required before the tails are compared, because the data offset read
        // from the written file is applied to the source as well. Bytes before that offset are not
        // compared.
        ASSERT_EQ(written.size(), source.size());
        EXPECT_TRUE(written.substr(start) == source.substr(start));
        reader.close(true);
    }
}

// Having nothing to keep is no failure: the export still returns 1 but creates no file for either
// block.
TEST_P(KeptExport, BlocksWithoutSurfelsWriteNothing) {
    loadBlocks();
    EXPECT_EQ(kxrExportProjectPoints(nullptr, 0, nullptr), 1);
    EXPECT_FALSE(std::filesystem::exists(kept(0)));
    EXPECT_FALSE(std::filesystem::exists(kept(1)));
}

TEST_P(KeptExport, AnOutputThatCannotBeWrittenFailsTheExport) {
    loadBlocks();
    computeSurfels();
    // This also creates the kept folder itself. Only block 1 is obstructed, so the export must
    // return 0 and still leave block 0's file behind.
    std::filesystem::create_directories(kept(1));  // a folder where the file should go
    EXPECT_EQ(kxrExportProjectPoints(nullptr, 0, nullptr), 0);
    EXPECT_TRUE(std::filesystem::exists(kept(0)));
}

TEST_P(KeptExport, AGeneralLasReaderReadsTheExport) {
    loadBlocks();
    computeSurfels();
    ASSERT_EQ(kxrExportProjectPoints(nullptr, 0, nullptr), 1);
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    // The link names the running test binary, and two parent steps lead to the directory above the
    // one that holds it.
    const std::filesystem::path build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    for (size_t b = 0; b < blocks_.size(); ++b) {
        SCOPED_TRACE(b);
        const std::string expected = dir_.file("expected" + std::to_string(b) + ".txt");
        // The temporary stream is closed at the end of this statement, so the text is fully on
        // disk before the script reads it.
        std::ofstream(expected) << expectation(b);
        const std::string command = "'" + (root / "scripts/laspy_check.sh").string() + "' '" +
                                    (build / "laspy-venv").string() + "' '" + kept(b) + "' '" + expected + "'";
        const int status = std::system(command.c_str());
        // std::system returns a wait status, so the exit code is meaningful only after a normal
        // exit. Code 77 must be tested before the comparison with 0, or a machine without laspy
        // would fail instead of skipping.
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "laspy cannot be installed here";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

// TEST_P bodies run only when instantiated; the single value gives one run of each.
INSTANTIATE_TEST_SUITE_P(Workers, KeptExport, testing::Values(1));

}  // namespace
}  // namespace kxr
