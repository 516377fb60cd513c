/*
 * Checks how ProjectRecord turns a project file into block paths, folders, trajectories, error
 * codes and a point reader. Most cases pass their text through encode into a temporary folder,
 * read it back with ProjectRecord::read and compare the fields with paths built from that folder.
 * The point files named there mostly do not exist, as reading a project does not need them. Two
 * pieces of state outlive a record, the trajectory override folder and the engine's current
 * project: the fixture resets the first after each test, and the test that sets the second clears
 * it itself.
 */
#include "engine/store/project_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "engine/base/engine_state.h"
#include "engine/store/fbi_reader.h"
#include "engine/store/las_reader.h"
#include "engine/store/memory_points.h"
#include "engine/store/ply_reader.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

enum class Encoding { Ansi, Utf8, Utf16 };

// Gives the bytes of a project file for text written with bare line feeds. Line ends are widened
// to CR LF before the conversion, so that in UTF-16 they become two-byte units like the rest.
// UTF-8 and UTF-16 get a byte order mark in front, ANSI gets none.
std::string encode(const std::wstring& text, Encoding encoding) {
    std::wstring crlf;
    for (wchar_t c : text) {
        if (c == L'\n') crlf += L'\r';
        crlf += c;
    }
    switch (encoding) {
        case Encoding::Ansi: return plat::ansiFromWide(crlf);
        case Encoding::Utf8: return "\xEF\xBB\xBF" + plat::utf8FromWide(crlf);
        case Encoding::Utf16: return "\xFF\xFE" + plat::utf16leBytesFromWide(crlf);
    }
    // Reached only by a value outside the three enumerators.
    return {};
}

class ProjectFileTest : public ::testing::Test {
protected:
    // The override folder outlives the test that sets it. Resetting it here also covers a test
    // that an ASSERT ends early, so later tests fall back to the data folder again.
    void TearDown() override { setTrajectoryOverrideFolder(nullptr); }

    // Returns the full path, so a call can stand directly inside read(...): the temporary string
    // lives until that read has returned. Writing the same name again replaces the file.
    std::wstring write(const std::string& name, const std::wstring& text, Encoding encoding = Encoding::Ansi) {
        plat::test::writeBytes(dir_.file(name), encode(text, encoding));
        return dir_.wideFile(name);
    }
    std::wstring folder() const { return dir_.widePath(); }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

TEST_F(ProjectFileTest, ErrorsCarryTheirCodeAndMessage) {
    struct Case {
        const char* name;
        std::wstring text;
        int32_t error;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"blank first line", L"\n[Pelvado project]\nStorage=LAS1.2\n\nBlock a\n", 3, L"Not a Pelvado project file"},
        {"other header", L"[Other project]\nStorage=LAS1.2\n\nBlock a\n", 3, L"Not a Pelvado project file"},
        {"nothing after line 1", L"[Pelvado project]\n", 1,
         L"Unsupported project storage format - LAS or FBI are supported"},
        {"no storage line", L"[Pelvado project]\nDirectory=x\n\nBlock a\n", 1,
         L"Unsupported project storage format - LAS or FBI are supported"},
        {"storage after the header", L"[Pelvado project]\nDirectory=x\n\nStorage=LAS1.2\nBlock a\n", 1,
         L"Unsupported project storage format - LAS or FBI are supported"},
        {"nothing after the header", L"[Pelvado project]\nStorage=LAS1.2\n\n", 5,
         L"Project file does not contain any block information"},
        {"no empty line", L"[Pelvado project]\nStorage=LAS1.2\nBlock a\nBlock b\n", 5,
         L"Project file does not contain any block information"},
        {"no block lines", L"[Pelvado project]\nStorage=LAS1.2\n\nBlok a\nblock b\n", 5,
         L"Project file does not contain any block information"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectRecord project;
        EXPECT_FALSE(project.read(write("p.prj", c.text).c_str(), false));
        EXPECT_EQ(project.error, c.error);
        EXPECT_STREQ(projectErrorMessage(project.error), c.message);
    }
    ProjectRecord project;
    // No file was written under this name, so the result is 4 (not accessible) and not 3, which
    // needs a first line to judge.
    EXPECT_FALSE(project.read(dir_.wideFile("missing.prj").c_str(), false));
    EXPECT_EQ(project.error, 4);
    EXPECT_STREQ(projectErrorMessage(4), L"Project file is not accessible");
    // A UTF-16 big-endian mark is refused as not accessible.
    plat::test::writeBytes(dir_.file("be.prj"), "\xFE\xFF");
    EXPECT_FALSE(project.read(dir_.wideFile("be.prj").c_str(), false));
    EXPECT_EQ(project.error, 4);
}

TEST_F(ProjectFileTest, StorageLinesSetKindExtensionAndSortedFlag) {
    struct Case {
        const wchar_t* lines;
        int32_t kind;
        bool sortedAfter;  // with sortedFbi set before the read
        const wchar_t* block;
    };
    // LAS and Pelvado lines clear the sorted flag, FastBinary and PlyBinary lines leave it as it
    // was. The last line decides the kind, but a cleared flag stays cleared: LAS1.4 followed by
    // FastBinary ends as fast binary with the flag false. Pelvado blocks get no extension.
    const Case cases[] = {
        {L"Storage=LAS1.2\n", kStorageLas12, false, L"/area.las"},
        {L"Storage=FastBinary\n", kStorageFastBinary, true, L"/area.fbi"},
        {L"Storage=LAS1.4\n", kStorageLas14, false, L"/area.las"},
        {L"Storage=Pelvado\n", kStoragePelvado, false, L"/area"},
        {L"Storage=PlyBinary\n", kStoragePlyBinary, true, L"/area.ply"},
        {L"Storage=LAS1.4\nStorage=FastBinary\n", kStorageFastBinary, false, L"/area.fbi"},  // the LAS line cleared it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::utf8FromWide(c.lines));
        ProjectRecord project;
        // Set beforehand because the default is false, which would hide whether a storage line
        // clears it.
        project.sortedFbi = true;
        const std::wstring path =
            write("p.prj", std::wstring(L"[Lumivex project]\n") + c.lines + L"Directory=" + folder() + L"\n\nBlock area\n");
        ASSERT_TRUE(project.read(path.c_str(), false));
        EXPECT_EQ(project.storageKind, c.kind);
        EXPECT_EQ(project.sortedFbi, c.sortedAfter);
        ASSERT_EQ(project.blockCount, 1u);
        EXPECT_EQ(project.blockPaths[0], folder() + c.block);
    }
}

TEST_F(ProjectFileTest, FoldersAndBlockPaths) {
    const std::wstring base = folder();
    struct Case {
        const char* name;
        std::wstring header;
        std::wstring block;
        std::wstring expectedData;
        std::wstring expectedBlock;
    };
    // A folder starting with "." is appended to the project's folder as it stands, so "./" remains
    // in the result. Drive, UNC and POSIX block paths bypass the data folder. The extension is
    // compared without regard to case and added when it differs, so "my.lasfile" becomes
    // "my.lasfile.las" while "AREA.LAS" is kept.
    const Case cases[] = {
        {"empty directory", L"Directory=\n", L"area", base, base + L"/area.las"},
        {"no directory", L"", L"area.las", base, base + L"/area.las"},
        {"relative directory", L"Directory=.\\data\n", L"area", base + L"/./data", base + L"/./data/area.las"},
        {"blanks around", L"Directory=  \tD:\\scan\\  \n", L"area", L"D:/scan", L"D:/scan/area.las"},
        {"drive path", L"Directory=D:\\scan\n", L"D:\\pts\\area.las", L"D:/scan", L"D:/pts/area.las"},
        {"unc path", L"Directory=D:\\scan\n", L"\\\\srv\\share\\a.las", L"D:/scan", L"//srv/share/a.las"},
        {"posix path", L"Directory=D:\\scan\n", L"/mnt/pts/area", L"D:/scan", L"/mnt/pts/area.las"},
        {"another extension", L"Directory=D:\\scan\n", L"my.lasfile", L"D:/scan", L"D:/scan/my.lasfile.las"},
        {"upper case", L"Directory=D:\\scan\n", L"AREA.LAS", L"D:/scan", L"D:/scan/AREA.LAS"},
        {"known by its bytes", L"", L"scan.dat", base, base + L"/scan.dat"},
        {"bytes of another kind", L"", L"splats.dat", base, base + L"/splats.dat.las"},
    };
    // Both files lie in the project's folder, where the cases without a Directory line look.
    // "LASF" is the signature of a LAS file, so scan.dat keeps its name. splats.dat starts as a
    // PLY file, which does not fit LAS storage, so it is treated as a name lacking its extension.
    plat::test::writeBytes(dir_.file("scan.dat"), "LASF");
    plat::test::writeBytes(dir_.file("splats.dat"), "ply\nformat binary_little_endian 1.0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectRecord project;
        // Each header brings its own line feed, so the one before "Block" forms the empty line
        // that ends the header, even when the case adds no header line.
        const std::wstring path =
            write("p.prj", L"[Pelvado project]\nStorage=LAS1.2\n" + c.header + L"\nBlock " + c.block + L"\n");
        ASSERT_TRUE(project.read(path.c_str(), false));
        EXPECT_EQ(project.dataFolder, c.expectedData);
        EXPECT_EQ(project.trajectoryFolder, c.expectedData);  // no trajectory folder: the data folder
        ASSERT_EQ(project.blockCount, 1u);
        EXPECT_EQ(project.blockPaths[0], c.expectedBlock);
        EXPECT_EQ(project.sourcePaths[0], c.expectedBlock);
    }
    // The log shows the folder as written in the file, with its backslash, whereas dataFolder has
    // been turned to "/".
    EXPECT_NE(log_.text().find("Given DIR:D:\\scan"), std::string::npos);
}

TEST_F(ProjectFileTest, LastLineWithoutLineFeedAndLongLines) {
    ProjectRecord project;
    const std::wstring longName(1500, L'x');
    const std::wstring path = write("p.prj", L"[Pelvado project]\nStorage=FastBinary\n\nBlock b0\nBlock " + longName +
                                                 L"\nBlock area.fbi");
    ASSERT_TRUE(project.read(path.c_str(), false));
    // The long line is read as two lines; only its first part is a block line.
    ASSERT_EQ(project.blockCount, 3u);
    EXPECT_EQ(project.blockPaths[0], folder() + L"/b0.fbi");
    // The first piece of the long line holds 1023 characters: 6 for "Block " and 1017 of the name.
    // The other 483 start no block line and are dropped.
    EXPECT_EQ(project.blockPaths[1], folder() + L"/" + std::wstring(1017, L'x') + L".fbi");
    // The last line counts although no line feed ends it, and its extension is not added twice.
    EXPECT_EQ(project.blockPaths[2], folder() + L"/area.fbi");
}

TEST_F(ProjectFileTest, ShadowProjectAndStorePaths) {
    // One block here against two in the shadow project, so the count below tells which file was
    // read.
    const std::wstring project = L"[Pelvado project]\nStorage=LAS1.4\nDirectory=D:\\scan\n\nBlock area\n";
    const std::wstring path = write("job.prj", project);
    write("job_shadow.prj",
          L"[Lumivex project]\nStorage=LAS1.4\nDirectory=D:\\scan\n\nBlock area_0000.las\nBlock area_0003.las\n");
    ProjectRecord shadow;
    ASSERT_TRUE(shadow.read(path.c_str(), true));
    EXPECT_EQ(shadow.projectPath, path);
    ASSERT_EQ(shadow.blockCount, 2u);
    EXPECT_EQ(shadow.blockPaths[1], L"D:/scan/area_0003.las");
    // The source is the block's path without its "_0003" part, the file the block was cut from.
    EXPECT_EQ(shadow.sourcePaths[1], L"D:/scan/area.las");
    EXPECT_EQ(shadow.shadowProjectPath(), folder() + L"/job_shadow.prj");
    EXPECT_EQ(shadow.blockOctreePath(1, L".oct"), folder() + L"/octree/area_0003.oct");
    // The stem is "job", not "job_shadow", because projectPath keeps the path given to read.
    EXPECT_EQ(shadow.projectOctreePath(L".inf"), folder() + L"/octree/job.inf");
    EXPECT_EQ(shadow.channelPath(0, kChannelRgb), folder() + L"/octree/area_0000.");

    // Filled by hand without a read, so blockStems is empty and the stem must come from the point
    // file's name. The backslashes of projectPath come out as "/".
    ProjectRecord windows;
    windows.projectPath = L"C:\\jobs\\job.prj";
    windows.blockPaths = {L"D:/scan/area.las"};
    EXPECT_EQ(windows.blockOctreePath(0, L".c07"), L"C:/jobs/octree/area.c07");

    ProjectRecord missing;
    EXPECT_FALSE(missing.read(dir_.wideFile("other.prj").c_str(), true));
    EXPECT_EQ(missing.error, 4);
}

TEST_F(ProjectFileTest, ChannelPathOfSortedFastBinarySources) {
    ProjectRecord project;
    // Must be set before the read: the file does not set it, and the FastBinary line leaves it
    // alone.
    project.sortedFbi = true;
    const std::wstring path = write("p.prj", L"[Pelvado project]\nStorage=FastBinary\nDirectory=D:\\s\n\nBlock a\n");
    ASSERT_TRUE(project.read(path.c_str(), false));
    EXPECT_EQ(project.channelPath(0, kChannelIntensity), L"D:/s/a.fbi");  // the reader supplies it
    EXPECT_EQ(project.channelPath(0, kChannelSurfel), folder() + L"/octree/a.");
    // Once an edit has written the block's class file, the classes are read from it.
    EXPECT_EQ(project.channelPath(0, kChannelClassification), L"D:/s/a.fbi");
    std::filesystem::create_directories(dir_.file("octree"));
    plat::test::writeBytes(dir_.file("octree/a.c07"), "edited");
    // The same record now answers differently without a new read, so the channel file is looked
    // for at each call. Only its presence counts, and only for its own channel: the intensity
    // still comes from the source.
    EXPECT_EQ(project.channelPath(0, kChannelClassification), folder() + L"/octree/a.");
    EXPECT_EQ(project.channelPath(0, kChannelIntensity), L"D:/s/a.fbi");
}

TEST_F(ProjectFileTest, EncodingsReadTheSame) {
    const std::wstring text =
        L"[Pelvado project]\nStorage=PlyBinary\nDirectory=D:\\Kärnä\\data\n\nBlock splats\nBlock öljy.ply\n";
    ProjectRecord reference;
    ASSERT_TRUE(reference.read(write("ansi.prj", text, Encoding::Ansi).c_str(), false));
    for (Encoding e : {Encoding::Utf8, Encoding::Utf16}) {
        ProjectRecord project;
        ASSERT_TRUE(project.read(write("u.prj", text, e).c_str(), false));
        EXPECT_EQ(project.storageKind, reference.storageKind);
        EXPECT_EQ(project.dataFolder, L"D:/Kärnä/data");
        EXPECT_EQ(project.blockPaths, reference.blockPaths);
    }
    // Ties the reference itself to a literal path; comparing the encodings with each other would
    // also pass if all were wrong alike.
    EXPECT_EQ(reference.blockPaths[1], L"D:/Kärnä/data/öljy.ply");
}

TEST_F(ProjectFileTest, TrajectoriesWidenTheTimeRange) {
    std::filesystem::create_directories(dir_.file("traj"));
    // Writes a zeroed 1376-byte header with its size, the position count and the position size
    // (64) from offset 12 and the time range at 104 and 112, then the raw positions. The range is
    // passed separately and need not match the positions' own times.
    auto writeTrajectory = [&](const std::string& name, std::vector<KxrTrajPos> positions, double first, double last) {
        std::string bytes(1376, '\0');
        const uint32_t header[3] = {1376, uint32_t(positions.size()), 64};
        memcpy(bytes.data() + 12, header, 12);
        memcpy(bytes.data() + 104, &first, 8);
        memcpy(bytes.data() + 112, &last, 8);
        bytes.append(reinterpret_cast<const char*>(positions.data()), positions.size() * 64);
        plat::test::writeBytes(dir_.file("traj/" + name), bytes);
    };
    // Two segments along x; the view looks along -x from x = 50.
    writeTrajectory("1.trj", {{10, 0, 0, 0}, {20, 100, 0, 0}, {0, 100, 0, 0}}, 10, 20);
    // A single position forms no segment, so this file serves to widen the range: with 10 to 20
    // from the first file and 5 to 8 here, the project gets 5 to 20.
    writeTrajectory("2.trj", {{5, 0, 50, 0}}, 5, 8);
    plat::test::writeBytes(dir_.file("traj/broken.trj"), "short");
    // A folder whose name ends in .trj must not be counted as a trajectory either.
    std::filesystem::create_directories(dir_.file("traj/folder.trj"));

    ProjectRecord project;
    const std::wstring path =
        write("p.prj", L"[Pelvado project]\nStorage=LAS1.2\nTrajectories=.\\traj\n\nBlock a\n");
    ASSERT_TRUE(project.read(path.c_str(), false));
    EXPECT_EQ(project.trajectoryFolder, folder() + L"/./traj");
    EXPECT_EQ(project.trajectoryCount, 2u);  // the unreadable file is left out
    EXPECT_EQ(project.firstTime, 5.0);
    EXPECT_EQ(project.lastTime, 20.0);

    const double camera[3] = {50, 0, 10};
    const float alongX[3] = {-1, 0, 0}, againstX[3] = {1, 0, 0};
    EXPECT_EQ(trajectoryTimeAt(project, camera, alongX), 10.0);
    EXPECT_EQ(trajectoryTimeAt(project, camera, againstX), 10.0);  // the first segment passes both tests

    // Through a view of the current project.
    ProjectionImageData view{};
    // The same camera and depth axis as above, given as view fields; the axis is the third row of
    // the rotation. The answer must therefore be 10 again once a project is current.
    view.cameraN = 50, view.cameraZ = 10;
    view.rotation[2][0] = -1;
    EXPECT_EQ(trajectoryTimeAtView(view), 0.0);  // no current project
    engine().project = &project;
    EXPECT_EQ(trajectoryTimeAtView(view), 10.0);
    EXPECT_EQ(shadowProjectPath(), folder() + L"/p_shadow.prj");
    // The engine holds a plain pointer to a local record, so it must be cleared before the record
    // is freed and goes out of scope.
    engine().project = nullptr;

    // The override folder stands in for a missing Trajectories line.
    setTrajectoryOverrideFolder(dir_.wideFile("nowhere").c_str());
    ProjectRecord overridden;
    ASSERT_TRUE(overridden.read(write("q.prj", L"[Pelvado project]\nStorage=LAS1.2\n\nBlock a\n").c_str(), false));
    EXPECT_EQ(overridden.trajectoryFolder, dir_.wideFile("nowhere"));
    // An override folder that does not exist leaves the project readable, without trajectories.
    // The time range then keeps its starting values, with the first time above the last.
    EXPECT_EQ(overridden.trajectoryCount, 0u);
    EXPECT_EQ(overridden.firstTime, DBL_MAX);
    EXPECT_EQ(overridden.lastTime, -2.2250738585072014e-308);
    EXPECT_EQ(trajectoryTimeAt(overridden, camera, alongX), 0.0);

    project.free();
    EXPECT_EQ(project.blockCount, 0u);
    EXPECT_TRUE(project.trajectories.empty());
}

TEST_F(ProjectFileTest, CreateReaderFollowsTheStorageKind) {
    ProjectRecord project;
    // 7 is no storage kind; it shows that an unknown value falls back to the LAS reader.
    for (int kind : {0, 2, 7}) {
        project.storageKind = kind;
        EXPECT_NE(dynamic_cast<LasReader*>(project.createReader().get()), nullptr);
    }
    project.storageKind = kStorageFastBinary;
    EXPECT_NE(dynamic_cast<FastBinaryReader*>(project.createReader().get()), nullptr);
    project.storageKind = kStoragePelvado;
    EXPECT_NE(dynamic_cast<PelvadoReader*>(project.createReader().get()), nullptr);
    project.storageKind = kStoragePlyBinary;
    EXPECT_NE(dynamic_cast<PlyReader*>(project.createReader().get()), nullptr);
}

}  // namespace
}  // namespace kxr
