// Every reader that produces grid coordinates refuses points the grid cannot hold:
// x and y outside the signed 32-bit range, z outside the octree root's
// [-2^30, 2^30). Points just inside are read back exactly.
#include <gtest/gtest.h>

#include <functional>

#include "engine/store/fbi_reader.h"
#include "engine/store/fbi_testutil.h"
#include "engine/store/kxreng_points.h"
#include "engine/store/las_reader.h"
#include "engine/store/las_testutil.h"
#include "engine/store/memory_points.h"
#include "engine/store/ply_reader.h"
#include "engine/store/ply_testutil.h"
#include "engine/store/points_engine_seam.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

class GridFitTest : public ::testing::Test {
protected:
    // Adoption with an empty summary lets a file set its own frame, instead of one that an earlier
    // test left behind.
    void SetUp() override {
        setLasAdoptFlag(true);
        setHeaderSummary(PointCloudSummary{});
    }
    void TearDown() override {
        setLasAdoptFlag(false);
        // Handing over null replaces the pointers to a test's local arrays, which are gone once
        // the test returns.
        PointCloudSummary empty{};
        kxrSetMemoryPoints(nullptr, nullptr, nullptr, nullptr, &empty);
        kxrSetMemoryPointsCheckGS(nullptr, &empty);
    }

    // The file name is the same each time, so a path returned earlier names the newest bytes. Read
    // a file before writing the next.
    std::wstring write(const std::string& bytes) {
        plat::test::writeBytes(dir_.file("cloud"), bytes);
        return dir_.wideFile("cloud");
    }

    // Opens the source with one part and returns its coordinates; error() tells why
    // they are empty.
    std::vector<Point3Di> coordinates(LaserPointFileReader& reader, const std::wstring& path) {
        // With one part, part 0 holds the whole source. The count from readPart is not needed,
        // because a refusal shows as an empty result.
        if (!reader.open(path.c_str(), 1)) return {};
        reader.readPart(0, 0);
        return reader.partCoordinates(0);
    }

    // The message is checked as well as the empty result, so a file that fails to open for another
    // reason does not count as refused.
    void expectRefused(LaserPointFileReader& reader, const std::wstring& path) {
        EXPECT_TRUE(coordinates(reader, path).empty());
        EXPECT_NE(plat::utf8FromWide(reader.error()).find("do not fit"), std::string::npos)
            << plat::utf8FromWide(reader.error());
    }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

// A LAS file of one point whose integers are the grid (equal scales, adopted).
std::string lasOnePoint(int32_t z, double offsetZ = 0, double scaleZ = 0.01) {
    testutil::LasTestFile file;
    file.scale[2] = scaleZ;
    file.offset[2] = offsetZ;
    testutil::LasTestPoint p;
    // x and y sit at the two ends of the signed 32-bit range, so an accepted height also shows
    // that both ends are allowed.
    p.x = INT32_MAX, p.y = INT32_MIN, p.z = z;
    file.points.push_back(p);
    return testutil::makeLasFile(file);
}

TEST_F(GridFitTest, LasIntegersOutsideTheRootHeightAreRefused) {
    for (const int32_t z : {kGridMinZ, kGridEndZ - 1}) {
        LasReader reader;
        const std::vector<Point3Di> points = coordinates(reader, write(lasOnePoint(z)));
        ASSERT_EQ(points.size(), 1u) << plat::utf8FromWide(reader.error());
        EXPECT_EQ(points[0].z, z);
        EXPECT_EQ(points[0].x, INT32_MAX);
    }
    // The first integer past each end of the root, then the lowest one there is. kGridEndZ itself
    // is already outside, while kGridMinZ is inside.
    for (const int32_t z : {kGridEndZ, kGridMinZ - 1, INT32_MIN}) {
        SCOPED_TRACE(z);
        LasReader reader;
        expectRefused(reader, write(lasOnePoint(z)));
    }
}

TEST_F(GridFitTest, LasRescaledHeightsOutsideTheRootAreRefused) {
    // Scales differ, so the frame takes the largest (0.02) and the bounds' centre
    // (0) as offset: the file's z offset alone places the point 1.0e9 or 1.5e9 units up.
    LasReader inside;
    const std::vector<Point3Di> points = coordinates(inside, write(lasOnePoint(0, 2.0e7, 0.02)));
    ASSERT_EQ(points.size(), 1u) << plat::utf8FromWide(inside.error());
    EXPECT_EQ(points[0].z, 1000000000);
    LasReader outside;
    expectRefused(outside, write(lasOnePoint(0, 3.0e7, 0.02)));
}

TEST_F(GridFitTest, PlyHeightsOutsideTheRootAreRefused) {
    testutil::PlyTestFile file;
    file.vertices.resize(2);
    file.vertices[1].z = 1.0e5;  // 1.0e9 grid units
    PlyReader inside;
    const std::vector<Point3Di> points = coordinates(inside, write(testutil::makePlyFile(file)));
    ASSERT_EQ(points.size(), 2u) << plat::utf8FromWide(inside.error());
    EXPECT_EQ(points[1].z, 1000000000);
    // At 10,000 grid units to one file unit these are 1.1e9 and -1.1e9: past 2^30 = 1,073,741,824
    // but still within 32 bits, so a check of the integer range alone would let them through.
    for (const double z : {1.1e5, -1.1e5}) {
        SCOPED_TRACE(z);
        file.vertices[1].z = z;
        PlyReader outside;
        expectRefused(outside, write(testutil::makePlyFile(file)));
    }
}

// Puts the point either into the streams or into the records, so that both ways of storing it meet
// the same check. The sorted layout goes with the streamed form, which is also the one given to
// readSortedCoordinates.
testutil::FbiTestFile fbiOnePoint(int32_t z, bool streamed) {
    testutil::FbiTestFile file;
    (streamed ? file.streamPoints : file.recordPoints) = 1;
    if (streamed) file.layout = kFbiSortedLayout;
    file.attributes = {{0x7, 96}};
    file.coordinates = {INT32_MIN, INT32_MAX, z};
    return file;
}

TEST_F(GridFitTest, FastBinaryHeightsOutsideTheRootAreRefused) {
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "records");
        FastBinaryReader inside;
        const std::vector<Point3Di> points =
            coordinates(inside, write(testutil::makeFbiFile(fbiOnePoint(kGridEndZ - 1, streamed))));
        ASSERT_EQ(points.size(), 1u) << plat::utf8FromWide(inside.error());
        EXPECT_EQ(points[0].z, kGridEndZ - 1);
        for (const int32_t z : {kGridEndZ, kGridMinZ - 1}) {
            FastBinaryReader outside;
            expectRefused(outside, write(testutil::makeFbiFile(fbiOnePoint(z, streamed))));
        }
    }
    // The sorted coordinates a project reloads are checked the same way.
    const std::wstring path = write(testutil::makeFbiFile(fbiOnePoint(kGridEndZ, true)));
    EXPECT_TRUE(FastBinaryReader::readSortedCoordinates(path.c_str(), 1).empty());
    // readSortedCoordinates is static and leaves no reader to ask for an error, so the reason is
    // looked up in the log.
    EXPECT_NE(log_.text().find("do not fit"), std::string::npos);
    const std::wstring good = write(testutil::makeFbiFile(fbiOnePoint(kGridMinZ, true)));
    EXPECT_EQ(FastBinaryReader::readSortedCoordinates(good.c_str(), 1).size(), 1u);
}

TEST_F(GridFitTest, HandedOverPointsOutsideTheGridAreRefused) {
    PointCloudSummary summary{};
    summary.count = 2;
    summary.scaleX = summary.scaleY = summary.scaleZ = 0.001;
    struct Case {
        const char* name;
        Point3Di point;
        int16_t offset[3];  // splat offsets of the second point (none when all 0)
        bool fits;
    };
    // The limit applies to point plus offset. kGridEndZ - 10 with an offset of 9 is the last
    // height inside, with 10 it is kGridEndZ and outside. INT32_MAX - 5 plus 6 does not fit 32
    // bits, so the sum has to be checked in a wider type.
    const Case cases[] = {
        {"top of the root", {0, 0, kGridEndZ - 1}, {0, 0, 0}, true},
        {"bottom of the root", {INT32_MAX, INT32_MIN, kGridMinZ}, {0, 0, 0}, true},
        {"above the root", {0, 0, kGridEndZ}, {0, 0, 0}, false},
        {"below the root", {0, 0, INT32_MIN}, {0, 0, 0}, false},
        {"offset lifts z out", {0, 0, kGridEndZ - 10}, {0, 0, 10}, false},
        {"offset keeps z in", {0, 0, kGridEndZ - 10}, {0, 0, 9}, true},
        {"offset pushes x past the grid", {INT32_MAX - 5, 0, 0}, {6, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Point3Di points[2] = {{1, 2, 3}, c.point};
        float splat[2] = {};
        // One array for each axis with one entry for each point. The first point keeps offset 0,
        // so only the second can cause a refusal.
        int16_t offsets[3][2] = {{0, c.offset[0]}, {0, c.offset[1]}, {0, c.offset[2]}};
        kxrSetMemoryPoints(points, nullptr, nullptr, nullptr, &summary);
        HostPointRecord record{};
        const char* names[] = {"rot_0",   "rot_1",   "rot_2",  "rot_3",  "scale_0", "scale_1", "scale_2",
                               "opacity", "f_dc_0", "f_dc_1", "f_dc_2", "splat_dx", "splat_dy", "splat_dz"};
        for (int a = 0; a < 14; ++a) {
            // The record starts zeroed, so each copied name ends in a zero without one being
            // written.
            for (int i = 0; names[a][i]; ++i) record.attributeNames[a][i] = char16_t(names[a][i]);
            // The first 11 attributes are floats and can share one array of zeros; 11 to 13 are
            // the 16-bit offsets for x, y and z.
            record.attributes[a] = a < 11 ? static_cast<const void*>(splat) : offsets[a - 11];
        }
        record.attributeCount = 14;
        ASSERT_TRUE(kxrSetMemoryPointsCheckGS(&record, &summary));
        PelvadoReader reader;
        const std::vector<Point3Di> read = coordinates(reader, L"");
        if (c.fits) {
            ASSERT_EQ(read.size(), 2u) << plat::utf8FromWide(reader.error());
            // The reader returns the point with its offset already added, not the point as handed
            // over.
            EXPECT_EQ(read[1].z, c.point.z + c.offset[2]);
        } else {
            EXPECT_TRUE(read.empty());
            EXPECT_NE(plat::utf8FromWide(reader.error()).find("do not fit"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace kxr
