#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/analysis/kxreng_tetra.h"
#include "engine/analysis/tetra_passes.h"
#include "engine/analysis/tetra_testutil.h"
#include "engine/core/watchdog_testutil.h"
#include "platform/files.h"
#include "platform/log.h"

namespace kxr {
namespace {

using testutil::TetraBytes;
using testutil::TetraProject;
using testutil::tetraRecord;

TEST(TetraNeighbourTest, SharedFacesNameTheirSlot) {
    struct Case {
        TetraHedron t, u;
        int slot;
    };
    const Case cases[] = {
        {tetraRecord(0, 1, 2, 3), tetraRecord(4, 0, 1, 2), 0},  // face (0, 1, 2)
        {tetraRecord(0, 1, 2, 3), tetraRecord(0, 1, 3, 9), 1},  // face (0, 1, 3)
        {tetraRecord(0, 1, 2, 3), tetraRecord(3, 2, 0, 9), 2},  // face (0, 2, 3)
        {tetraRecord(4, 0, 1, 2), tetraRecord(0, 1, 2, 3), 3},  // face (1, 2, 3)
        {tetraRecord(0, 1, 2, 3), tetraRecord(0, 1, 8, 9), -1},  // an edge
        {tetraRecord(0, 1, 2, 3), tetraRecord(3, 7, 8, 9), -1},  // a corner
        {tetraRecord(0, 1, 2, 3), tetraRecord(3, 2, 1, 0), -1},  // the same tetrahedron
    };
    for (const Case& c : cases) {
        const TetraHedron records[2] = {c.t, c.u};
        EXPECT_EQ(TetraHedron::isNeighbour(records, 0, 1), c.slot) << c.u.corners[0] << c.u.corners[1];
    }
}

TEST(TetraMergeTest, CornersOnOneGridPositionMerge) {
    PointCloudSummary s{};
    s.scaleX = s.scaleY = s.scaleZ = 0.25;
    s.offsetX = 100;
    const Point3Dd corners[5] = {{100.3, 1.1, 2.0}, {100.4, 1.2, 2.2}, {101, 0, 0}, {100.26, 1.0, 2.1}, {99.9, 0, 0}};
    MergedCorners m;
    ASSERT_TRUE(mergeCornerPoints(m, corners, 5, s));
    EXPECT_EQ(m.index, (std::vector<uint32_t>{0, 0, 1, 0, 2}));
    EXPECT_EQ(m.first, (std::vector<uint32_t>{0, 2, 4}));
    ASSERT_EQ(m.points.size(), 3u);
    EXPECT_DOUBLE_EQ(m.points[0].x, 100.25);  // the snapped grid position
    EXPECT_DOUBLE_EQ(m.points[0].y, 1.0);
    EXPECT_DOUBLE_EQ(m.points[0].z, 2.0);
    EXPECT_DOUBLE_EQ(m.points[2].x, 100.0);  // -0.4 units truncate to 0
    const Point3Dd far[1] = {{0, 0, 1e12}};
    plat::LogCapture log;
    EXPECT_FALSE(mergeCornerPoints(m, far, 1, s));
}

// A project whose block 0 holds a few points at a scale of 1/1024.
class TetraCreateTest : public ::testing::Test {
protected:
    TetraCreateTest() : project_({{0, 0, 0}, {1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}, {300, 300, -900}}, 1.0 / 1024, {}) {}

    // Writes the raw file, runs the export and reads the result.
    bool create(TetraBytes raw, TetraFileContents& out) {
        raw.raw = true;
        plat::test::writeBytes(project_.file("in.raw"), raw.bytes());
        int result = 0;
        test::finishesWithin(60, [&] {
            result = kxrCreateTetraFileFromRaw(project_.file("in.raw").c_str(), project_.file("out.tet").c_str());
        });
        return result == 1 && readTetraFile(project_.dir.wideFile("out.tet").c_str(), out);
    }
    TetraBytes points() {
        TetraBytes f;
        f.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3, 0.3, -0.9}, {5, 5, 5}};
        f.values = {1, 2, 3, 4, 5, 6};
        return f;
    }
    TetraProject project_;
    plat::LogCapture log_;
};

TEST_F(TetraCreateTest, TwoTetrahedraSharingAFaceBecomeNeighbours) {
    TetraBytes raw = points();
    raw.records = {tetraRecord(0, 1, 2, 3), tetraRecord(4, 0, 1, 2)};
    TetraFileContents out;
    ASSERT_TRUE(create(raw, out));
    EXPECT_EQ(out.pointCount, 6u);
    EXPECT_EQ(out.connectionCount, 8u);
    EXPECT_EQ(out.neighbours, (std::vector<int32_t>{1, -1, -1, -1, -1, -1, -1, 0}));
    EXPECT_EQ(out.valences, (std::vector<uint32_t>{2, 2, 2, 1, 1, 2, 2, 2}));
    EXPECT_EQ(out.values, raw.values);
    EXPECT_EQ(out.points[4].z, -0.9);  // points are written as they came
    const std::string text = log_.text();
    EXPECT_EQ(text.find("errors"), std::string::npos);
    EXPECT_EQ(text.find("ERROR"), std::string::npos);
    EXPECT_NE(text.find("Allocating temporary storage for 8 total connections\n"), std::string::npos);
}

TEST_F(TetraCreateTest, TetrahedraWithoutFaceNeighboursCountAsErrors) {
    TetraBytes raw = points();
    raw.records = {tetraRecord(0, 1, 2, 3)};
    TetraFileContents out;
    ASSERT_TRUE(create(raw, out));
    EXPECT_EQ(out.neighbours, (std::vector<int32_t>{-1, -1, -1, -1}));
    EXPECT_NE(log_.text().find("Total neighbours 0, 1 errors\n"), std::string::npos);

    // Tetrahedra sharing an edge or a corner are not neighbours: workers 0, 1 and 2
    // each own one of them and count it as an error.
    log_.clear();
    raw.points.push_back({2, 2, 2});
    raw.values.push_back(7);
    raw.records = {tetraRecord(0, 1, 2, 3), tetraRecord(0, 1, 4, 5), tetraRecord(3, 4, 5, 6)};
    ASSERT_TRUE(create(raw, out));
    for (int32_t n : out.neighbours) EXPECT_EQ(n, -1);
    size_t lines = 0;
    for (size_t at = log_.text().find("Total neighbours 0, 1 errors\n"); at != std::string::npos;
         at = log_.text().find("Total neighbours 0, 1 errors\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
}

TEST_F(TetraCreateTest, FailuresReturnZero) {
    TetraBytes raw = points();
    raw.records = {tetraRecord(0, 1, 2, 3)};
    raw.raw = true;
    plat::test::writeBytes(project_.file("in.raw"), raw.bytes());
    const std::string in = project_.file("in.raw");
    EXPECT_EQ(kxrCreateTetraFileFromRaw(in.c_str(), project_.file("no/such/dir/out.tet").c_str()), 0);
    EXPECT_EQ(kxrCreateTetraFileFromRaw(project_.file("none.raw").c_str(), project_.file("o.tet").c_str()), 0);
    EXPECT_EQ(kxrCreateTetraFileFromRaw(nullptr, project_.file("o.tet").c_str()), 0);

    raw.records = {tetraRecord(0, 1, 2, 6)};  // corner equal to P
    plat::test::writeBytes(project_.file("bad.raw"), raw.bytes());
    EXPECT_EQ(kxrCreateTetraFileFromRaw(project_.file("bad.raw").c_str(), project_.file("o.tet").c_str()), 0);
    EXPECT_NE(log_.text().find("Error in indexing\n"), std::string::npos);

    raw.points[5] = {0, 0, 1e9};  // beyond the grid of block 0
    raw.records = {tetraRecord(0, 1, 2, 5)};
    plat::test::writeBytes(project_.file("far.raw"), raw.bytes());
    EXPECT_EQ(kxrCreateTetraFileFromRaw(project_.file("far.raw").c_str(), project_.file("o.tet").c_str()), 0);

    engine().project = nullptr;  // no project loaded
    EXPECT_EQ(kxrCreateTetraFileFromRaw(in.c_str(), project_.file("o.tet").c_str()), 0);
    const Point3Dd corners[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const uint32_t values[4] = {};
    EXPECT_EQ(kxrConvertTetra(project_.file("o.tet").c_str(), corners, values, 1), 0);
    EXPECT_FALSE(plat::fileExists(project_.dir.wideFile("o.tet").c_str()));
}

// Two tetrahedra given by their eight corners: the three shared corners merge.
TEST_F(TetraCreateTest, ConvertMergesSharedCorners) {
    const Point3Dd corners[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},   {0, 0, 1},
                                 {0.3, 0.3, -0.9}, {0, 0, 0}, {1, 0, 0.0001}, {0, 1, 0}};
    const uint32_t values[8] = {10, 11, 12, 13, 14, 15, 16, 17};
    int result = 0;
    test::finishesWithin(60, [&] { result = kxrConvertTetra(project_.file("c.tet").c_str(), corners, values, 2); });
    ASSERT_EQ(result, 1) << log_.text();
    const std::string text = log_.text();
    EXPECT_NE(text.find("At conversion; starting for 2 tetrahedra\n"), std::string::npos);
    EXPECT_NE(text.find("Indexing 5 points (instead of 8) - 5 points in the grid\n"), std::string::npos);
    TetraFileContents out;
    ASSERT_TRUE(readTetraFile(project_.dir.wideFile("c.tet").c_str(), out));
    EXPECT_EQ(out.pointCount, 5u);
    EXPECT_EQ(out.corners, (std::vector<uint32_t>{0, 1, 2, 3, 4, 0, 1, 2}));
    EXPECT_EQ(out.neighbours, (std::vector<int32_t>{1, -1, -1, -1, -1, -1, -1, 0}));
    EXPECT_EQ(out.values, (std::vector<uint32_t>{10, 11, 12, 13, 14}));  // the first corner's value
    EXPECT_EQ(out.points[4].z, -921.0 / 1024);                             // snapped to the grid
    EXPECT_EQ(out.connectionCount, 8u);
}

}  // namespace
}  // namespace kxr
