// The point-file and transformation exports as a host sees them: through kxreng.h
// and the shared library only.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "engine/frame/kxreng.h"
#include "engine/store/fbi_testutil.h"
#include "engine/store/las_testutil.h"
#include "engine/store/ply_testutil.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"

namespace {

TEST(PointExportsTest, HeaderOfALasFile) {
    plat::test::TempDir dir;
    kxr::testutil::LasTestFile file;
    file.versionMinor = 4;
    file.pointFormat = 7;
    file.scale[2] = 0.001;
    file.offset[0] = 250000;
    file.minimum[1] = -3, file.maximum[1] = 4;
    for (int i = 0; i < 12; ++i) file.points.push_back(kxr::testutil::lasTestPoint(i));
    plat::test::writeBytes(dir.file("scan.las"), kxr::testutil::makeLasFile(file));

    PointCloudSummary summary{};
    ASSERT_TRUE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("scan.las").c_str()));
    EXPECT_EQ(summary.count, 12u);
    EXPECT_EQ(summary.scaleZ, 0.001);
    EXPECT_EQ(summary.offsetX, 250000.0);
    EXPECT_EQ(summary.maxY, 4.0);
    EXPECT_FALSE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("missing.las").c_str()));
    EXPECT_TRUE(kxrGetError(nullptr));  // the reason, taken
    EXPECT_FALSE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("scan.txt").c_str()));
    EXPECT_TRUE(kxrGetError(nullptr));
}

// The header of a fast binary or PLY file gives its grid frame with the file's
// point count (the frame alone counts none).
TEST(PointExportsTest, HeaderOfAFastBinaryOrPlyFileCountsItsPoints) {
    plat::test::TempDir dir;
    kxr::testutil::FbiTestFile fbi;
    fbi.recordPoints = 7;
    fbi.attributes = {{0x7, 96}};
    plat::test::writeBytes(dir.file("scan.fbi"), kxr::testutil::makeFbiFile(fbi));
    kxr::testutil::PlyTestFile ply;
    ply.vertices.resize(5);
    plat::test::writeBytes(dir.file("splats.ply"), kxr::testutil::makePlyFile(ply));
    PointCloudSummary summary{};
    ASSERT_TRUE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("scan.fbi").c_str()));
    EXPECT_EQ(summary.count, 7u);
    EXPECT_EQ(summary.scaleX, 0.001);
    ASSERT_TRUE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("splats.ply").c_str()));
    EXPECT_EQ(summary.count, 5u);
}

// A file measured whole: the box of its points, and how far they are drawn. A
// splat reaches along its largest axis to where its alpha falls below 1/255 (an
// opaque splat of deviation 0.5: sqrt(2 ln 255) x 0.5; one of opacity 0 is never
// drawn beyond its centre); a LAS point is drawn where it lies. A project is
// measured over its blocks; a file that cannot be read leaves its reason.
TEST(PointExportsTest, MeasuresThePointsOfAFileAndHowFarTheyAreDrawn) {
    plat::test::TempDir dir;
    kxr::testutil::PlyTestFile ply;
    ply.vertices.resize(2);
    ply.vertices[0].x = -1, ply.vertices[0].y = 2, ply.vertices[0].z = 3;
    ply.vertices[0].opacity = 20;  // opaque
    ply.vertices[0].scale[0] = std::log(0.1f), ply.vertices[0].scale[1] = std::log(0.5f);
    ply.vertices[0].scale[2] = std::log(0.2f);
    ply.vertices[1].x = 4, ply.vertices[1].y = 2.5, ply.vertices[1].z = 3;
    ply.vertices[1].opacity = -20;  // transparent
    ply.vertices[1].scale[0] = ply.vertices[1].scale[1] = ply.vertices[1].scale[2] = std::log(2.0f);
    plat::test::writeBytes(dir.file("splats.ply"), kxr::testutil::makePlyFile(ply));
    uint64_t count = 0;
    double points[6], drawn[6];
    ASSERT_TRUE(kxrMeasurePointCloudFile(dir.wideFile("splats.ply").c_str(), &count, points, drawn));
    EXPECT_EQ(count, 2u);
    const double reach = 0.5 * std::sqrt(2 * std::log(255.0));
    const double expectedPoints[6] = {-1, 2, 3, 4, 2.5, 3};
    const double expectedDrawn[6] = {-1 - reach, 2 - reach, 3 - reach, 4, 2 + reach, 3 + reach};
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(points[j], expectedPoints[j], 1e-3) << j;
        EXPECT_NEAR(drawn[j], expectedDrawn[j], 1e-3) << j;
    }

    kxr::testutil::LasTestFile las;
    for (int i = 0; i < 12; ++i) las.points.push_back(kxr::testutil::lasTestPoint(i));
    kxr::testutil::boundLasFile(las);
    plat::test::writeBytes(dir.file("scan.las"), kxr::testutil::makeLasFile(las));
    ASSERT_TRUE(kxrMeasurePointCloudFile(dir.wideFile("scan.las").c_str(), &count, points, drawn));
    EXPECT_EQ(count, 12u);
    const double header[6] = {las.minimum[0], las.minimum[1], las.minimum[2],
                              las.maximum[0], las.maximum[1], las.maximum[2]};
    for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(points[j], header[j], 1e-9) << j;
        EXPECT_EQ(drawn[j], points[j]) << j;
    }

    // Each file is measured in its own frame, whatever frame the file before it
    // left published: the same points 1000 km away at a finer scale.
    kxr::testutil::LasTestFile far = las;
    far.scale[0] = far.scale[1] = far.scale[2] = 0.0001;
    far.offset[0] += 1e6, far.offset[1] += 1e6;
    kxr::testutil::boundLasFile(far);
    plat::test::writeBytes(dir.file("far.las"), kxr::testutil::makeLasFile(far));
    ASSERT_TRUE(kxrMeasurePointCloudFile(dir.wideFile("far.las").c_str(), &count, points, drawn));
    const double farHeader[6] = {far.minimum[0], far.minimum[1], far.minimum[2],
                                 far.maximum[0], far.maximum[1], far.maximum[2]};
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(points[j], farHeader[j], 1e-3) << j;

    plat::test::writeBytes(dir.file("splats.prj"), "[Pelvado project]\r\nStorage=PlyBinary\r\n\r\nBlock " +
                                                       dir.file("splats.ply") + "\r\n");
    ASSERT_TRUE(kxrMeasurePointCloudFile(dir.wideFile("splats.prj").c_str(), &count, nullptr, drawn));
    EXPECT_EQ(count, 2u);
    EXPECT_NEAR(drawn[0], -1 - reach, 1e-3);

    plat::test::writeBytes(dir.file("cut.ply"), kxr::testutil::makePlyFile(ply).substr(0, 400));
    EXPECT_FALSE(kxrMeasurePointCloudFile(dir.wideFile("cut.ply").c_str(), &count, points, drawn));
    wchar_t reason[1024] = L"";
    EXPECT_TRUE(kxrGetError(reason));
    EXPECT_NE(std::wstring(reason).find(L"cut.ply"), std::wstring::npos) << plat::utf8FromWide(reason);
}

// A file the header read refuses leaves the reader's reason for kxrGetError.
TEST(PointExportsTest, AHeaderThatCannotBeReadLeavesItsReason) {
    plat::test::TempDir dir;
    kxr::testutil::LasTestFile file;
    for (int i = 0; i < 4; ++i) file.points.push_back(kxr::testutil::lasTestPoint(i));
    std::string bytes = kxr::testutil::makeLasFile(file);
    bytes[104] = char(0x83);  // compressed records
    plat::test::writeBytes(dir.file("scan.las"), bytes);
    const struct {
        std::wstring path;
        std::wstring reason;
    } cases[] = {
        {dir.wideFile("scan.las"),
         L"Compressed LAS point records are not supported: " + dir.wideFile("scan.las") + L"\n"},
        {dir.wideFile("missing.las"), L"Cannot open " + dir.wideFile("missing.las") + L"\n"},
        {dir.wideFile("scan.txt"),
         dir.wideFile("scan.txt") + L" is not a LAS, fast binary or PLY file, by its name or its first bytes\n"},
    };
    for (const auto& c : cases) {
        PointCloudSummary summary{};
        EXPECT_FALSE(kxrReadPointCloudFileHdr(&summary, c.path.c_str()));
        wchar_t error[1024] = L"";
        EXPECT_TRUE(kxrGetError(error));
        EXPECT_EQ(std::wstring(error), c.reason);
    }
    // A file that is read leaves no error behind.
    file.points.clear();
    plat::test::writeBytes(dir.file("empty.las"), kxr::testutil::makeLasFile(file));
    PointCloudSummary summary{};
    EXPECT_TRUE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("empty.las").c_str()));
    EXPECT_EQ(summary.count, 0u);
    EXPECT_FALSE(kxrGetError(nullptr));
}

// The kind of a project's point files is the one its storage line names; a
// project of the host's points says so; a file that is no project and a missing
// one have none.
TEST(PointExportsTest, KindOfAProjectsPointFiles) {
    plat::test::TempDir dir;
    const struct {
        const char* name;
        std::string text;
        int32_t kind;
    } cases[] = {
        {"las12.prj", "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock a\r\n", kPointFileLas},
        {"las14.prj", "\xEF\xBB\xBF[Pelvado project]\r\nStorage=LAS1.4\r\n\r\nBlock a\r\n", kPointFileLas},
        {"fbi.prj", "[Lumivex project]\r\nStorage=FastBinary\r\n\r\nBlock a\r\n", kPointFileFastBinary},
        {"splats.prj", "[Lumivex project]\r\nStorage=PlyBinary\r\n\r\nBlock a\r\n", kPointFilePly},
        {"held.prj", "[Lumivex project]\r\nStorage=Pelvado\r\n\r\nBlock singleblock\r\n", kPointFileHostPoints},
        {"notes.prj", "a list of scans\r\n", kPointFileUnknown},
        {"missing.prj", "", kPointFileUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "missing.prj") plat::test::writeBytes(dir.file(c.name), c.text);
        EXPECT_EQ(kxrGetProjectPointFileKind(dir.wideFile(c.name).c_str()), c.kind);
    }
    EXPECT_EQ(kxrGetProjectPointFileKind(nullptr), kPointFileUnknown);
}

// A file's kind: its extension in any letter case decides; a file of another
// extension, or of none, is known by its first bytes.
TEST(PointExportsTest, KindOfAFileByItsExtensionOrItsBytes) {
    plat::test::TempDir dir;
    kxr::testutil::LasTestFile las;
    for (int i = 0; i < 5; ++i) las.points.push_back(kxr::testutil::lasTestPoint(i));
    const std::string lasBytes = kxr::testutil::makeLasFile(las);
    kxr::testutil::PlyTestFile ply;
    ply.vertices.resize(3);
    const std::string plyBytes = kxr::testutil::makePlyFile(ply);
    kxr::testutil::FbiTestFile fbi;
    fbi.streamPoints = 4;
    fbi.attributes = {{0x7, 96}};
    const std::string fbiBytes = kxr::testutil::makeFbiFile(fbi);
    const std::string project = "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\nBlock a\r\n";
    std::string utf16Project = "\xFF\xFE";
    for (char c : std::string("[Lumivex project]\r\n")) utf16Project += std::string(1, c) + '\0';
    std::filesystem::create_directories(dir.file("scans.las"));
    struct Case {
        const char* name;
        std::string bytes;
        int32_t kind;
    };
    const Case cases[] = {
        {"scan.las", lasBytes, kPointFileLas},
        {"SCAN.LAS", lasBytes, kPointFileLas},
        {"Scan.Fbi", fbiBytes, kPointFileFastBinary},
        {"SPLATS.PLY", plyBytes, kPointFilePly},
        {"job.PrJ", project, kPointFileProject},
        {"named.las", plyBytes, kPointFileLas},  // the extension decides
        {"scan.dat", lasBytes, kPointFileLas},
        {"splats", plyBytes, kPointFilePly},
        {"points.bin", fbiBytes, kPointFileFastBinary},
        {"job.txt", "\xEF\xBB\xBF" + project, kPointFileProject},
        {"job16.txt", utf16Project, kPointFileProject},
        {"plywood.txt", "plywood\n", kPointFileUnknown},
        {"notes.txt", "LAS files and PLY files\n", kPointFileUnknown},
        {"empty.dat", "", kPointFileUnknown},
        {"scans.las/readme.txt", "text\n", kPointFileUnknown},  // not a folder's extension
        {"missing.dat", "", kPointFileUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "missing.dat") plat::test::writeBytes(dir.file(c.name), c.bytes);
        EXPECT_EQ(kxrGetPointFileKind(dir.wideFile(c.name).c_str()), c.kind);
    }
    EXPECT_EQ(kxrGetPointFileKind(nullptr), kPointFileUnknown);
    EXPECT_EQ(kxrGetPointFileKind(L""), kPointFileUnknown);

    // The header reader takes the same decision.
    for (const char* name : {"SCAN.LAS", "scan.dat"}) {
        PointCloudSummary summary{};
        EXPECT_TRUE(kxrReadPointCloudFileHdr(&summary, dir.wideFile(name).c_str())) << name;
        EXPECT_EQ(summary.count, 5u) << name;
    }
    PointCloudSummary summary{};
    EXPECT_TRUE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("splats").c_str()));
    EXPECT_FALSE(kxrReadPointCloudFileHdr(&summary, dir.wideFile("job.txt").c_str()));
}

TEST(PointExportsTest, MemoryPointsWithoutSplatsAreNotTaken) {
    Point3Di points[2] = {{1, 2, 3}, {4, 5, 6}};
    PointCloudSummary summary{};
    summary.count = 2;
    kxrSetMemoryPoints(points, nullptr, nullptr, nullptr, &summary);
    EXPECT_FALSE(kxrSetMemoryPointsCheckGS(nullptr, &summary));
}

TEST(TransformExportsTest, FixedTransformationAndTm35fin) {
    kxrInitTransformation();
    glm::detail::tmat3x3<double> rotation(2.0);
    glm::detail::tvec3<double> from(1.0), to(2.0);
    kxrSetTransformationFixed(3.0, from, to, rotation);
    double scale = 0;
    glm::detail::tvec3<double> outFrom(0.0), outTo(0.0);
    glm::detail::tmat3x3<double> outRotation(0.0);
    kxrGetTransformationFixed(&scale, &outFrom, &outTo, &outRotation);
    EXPECT_EQ(scale, 3.0);
    EXPECT_EQ(outTo, to);
    EXPECT_EQ(outRotation, rotation);
    kxrClearTransformation();

    // On the central meridian of TM35FIN: easting 500 000 m.
    Point3Dd out{};
    kxrTransformation(&out, 60.0 * M_PI / 180.0, 27.0 * M_PI / 180.0, 0.0);
    EXPECT_NEAR(out.x, 500000.0, 1e-6);
    EXPECT_NEAR(out.y, 6651411.190363, 0.001);
}

}  // namespace
