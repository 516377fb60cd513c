// Damaged project and trajectory files: every read either fails with an error code
// or gives blocks and trajectories that stay within what the files hold.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/store/project_file.h"
#include "engine/store/trajectory_testutil.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/mutations.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

// Reads the project and walks what it found.
void readProject(const std::wstring& path) {
    // A refusal must carry a code that has a message, since projectErrorMessage gives an empty
    // text for 0 and for unknown codes. A success must have lists as long as its counts.
    ProjectRecord project;
    if (!project.read(path.c_str(), false)) {
        EXPECT_NE(project.error, kProjectOk);
        EXPECT_STRNE(projectErrorMessage(project.error), L"");
        return;
    }
    EXPECT_EQ(project.blockPaths.size(), project.blockCount);
    EXPECT_EQ(project.sourcePaths.size(), project.blockCount);
    EXPECT_EQ(project.trajectories.size(), project.trajectoryCount);
    // The path, like the time below, is discarded: the calls only make the record use what a
    // damaged file left in it.
    for (uint32_t b = 0; b < project.blockCount; ++b) project.blockOctreePath(b, L".oct");
    const double camera[3] = {5, 3, 0};
    const float axis[3] = {1, 0, 0};
    trajectoryTimeAt(project, camera, axis);
}

TEST(ProjectFileRobustness, DamagedProjectFilesAreRefusedOrRead) {
    plat::test::TempDir dir;
    std::filesystem::create_directories(dir.file("traj"));
    // One intact trajectory stays in place for all variants, so a variant whose Trajectories line
    // survives still has something to load.
    plat::test::writeBytes(dir.file("traj/a.trj"), testutil::trajectoryFile(4));
    const std::string valid =
        "[Lumivex project]\r\nStorage=FastBinary\r\nDirectory=.\\data\\\r\nTrajectories=.\\traj\r\n\r\n"
        "Block one\r\nBlock two.fbi\r\nBlock C:\\abs\\three\r\n";
    const std::wstring path = dir.wideFile("p.prj");
    plat::LogCapture log;
    auto variants = plat::test::mutateFile(valid, 81, valid.size(), 600, valid.size());
    variants.push_back({"UTF-16 mark only", "\xFF\xFE"});
    variants.push_back({"UTF-16 odd length", "\xFF\xFE[\0L\0u\0m"});
    variants.push_back({"big-endian mark", "\xFE\xFF\0[\0L"});
    variants.push_back({"one long line", "[Lumivex project]\r\nStorage=LAS1.2 " + std::string(5000, 'x') +
                                             "\r\n\r\nBlock " + std::string(3000, 'b') + "\r\n"});
    variants.push_back({"no line ends", std::string(4000, '[')});
    // The explicit length keeps the NULs in the string. 48 bytes end just after the x, so the
    // block line is also the last line and has no line end.
    variants.push_back({"NUL bytes", std::string("[Lumivex project]\r\nStorage=LAS1.2\r\n\0\0\0\r\nBlock \0x\r\n", 48)});
    for (const auto& m : variants) {
        SCOPED_TRACE(m.name);
        plat::test::writeBytes(dir.file("p.prj"), m.bytes);
        readProject(path);
    }
}

TEST(ProjectFileRobustness, DamagedTrajectoriesAreLeftOutOrRead) {
    plat::test::TempDir dir;
    std::filesystem::create_directories(dir.file("traj"));
    const std::wstring path = dir.wideFile("p.prj");
    plat::test::writeBytes(dir.file("p.prj"), "[Lumivex project]\r\nStorage=LAS1.2\r\nTrajectories=.\\traj\r\n\r\nBlock a\r\n");
    const std::string valid = testutil::trajectoryFile(5);
    // These are the offsets writeTrajectory fills in project_file_test.cpp: header size, position
    // count and position size at 12, 16 and 20, first and last time at 104 and 112.
    const std::vector<plat::test::MutationField> fields = {{12, 4}, {16, 4}, {20, 4}, {104, 8}, {112, 8}};
    for (const auto& m : plat::test::mutateFile(valid, 82, 0, 300, 1376, fields)) {
        SCOPED_TRACE(m.name);
        plat::test::writeBytes(dir.file("traj/t.trj"), m.bytes);
        ProjectRecord project;
        ASSERT_TRUE(project.read(path.c_str(), false));
        // A loose bound: a damaged count must not yield more positions than the file has bytes.
        for (const auto& t : project.trajectories) EXPECT_LE(t->positions.size(), m.bytes.size());
        const double camera[3] = {5, 3, 0};
        const float axis[3] = {1, 0, 0};
        trajectoryTimeAt(project, camera, axis);
    }
    // Cuts at sampled lengths through the header and the records: refused, with a message.
    for (size_t n = 0; n < valid.size(); n += 7) {
        // The lengths start at 0, the empty file. The step of 7 shares no factor with field sizes
        // of 4 and 8, so cuts also fall inside fields.
        plat::test::writeBytes(dir.file("traj/t.trj"), valid.substr(0, n));
        ProjectRecord project;
        // A new capture for each length, so that a message logged for an earlier cut cannot
        // satisfy the check.
        plat::LogCapture cut;
        ASSERT_TRUE(project.read(path.c_str(), false));
        EXPECT_EQ(project.trajectoryCount, 0u) << n;
        EXPECT_NE(cut.text().find("Invalid trajectory file <"), std::string::npos) << n;
    }
}

}  // namespace
}  // namespace kxr
