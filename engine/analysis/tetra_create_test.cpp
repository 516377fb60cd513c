/*
 * Checks how tetra files are created, from the shared-face test on two records up to whole
 * exports. Two plain tests call isNeighbour and mergeCornerPoints directly. The fixture tests need
 * a project, whose block 0 supplies the grid; they write a raw file or pass corner arrays, run the
 * export and read the result back with readTetraFile. Mesh arrays are compared as flat lists, so
 * entry 4 * t + k belongs to slot k of tetrahedron t. The captured log matters as well, since
 * neighbour errors are reported there while the export still returns 1.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "engine/analysis/kxreng_tetra.h"
#include "engine/analysis/tetra_passes.h"
#include "engine/analysis/tetra_testutil.h"
#include "engine/base/watchdog_testutil.h"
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
    // The slot belongs to the first record, so swapping a pair changes it: (0, 1, 2, 3) against
    // (4, 0, 1, 2) leaves out only corner 3 of the first and gives slot 3 - 3 = 0, while the
    // swapped pair leaves out corner 0 and gives slot 3. The order of corners in the second record
    // must not matter, hence (3, 2, 0, 9).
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
    // A coordinate becomes a grid step by subtracting the offset, dividing by the scale and
    // truncating. Corner 0 gives (1.2, 4.4, 8), corner 1 (1.6, 4.8, 8.8) and corner 3 (1.04, 4,
    // 8.4); all three truncate to (1, 4, 8) and become one point.
    const Point3Dd corners[5] = {{100.3, 1.1, 2.0}, {100.4, 1.2, 2.2}, {101, 0, 0}, {100.26, 1.0, 2.1}, {99.9, 0, 0}};
    MergedCorners m;
    ASSERT_TRUE(mergeCornerPoints(m, corners, 5, s));
    // index maps each input corner to its merged point, numbered by first appearance; first goes
    // the other way and gives the input corner that opened each merged point.
    EXPECT_EQ(m.index, (std::vector<uint32_t>{0, 0, 1, 0, 2}));
    EXPECT_EQ(m.first, (std::vector<uint32_t>{0, 2, 4}));
    ASSERT_EQ(m.points.size(), 3u);
    EXPECT_DOUBLE_EQ(m.points[0].x, 100.25);  // the snapped grid position
    EXPECT_DOUBLE_EQ(m.points[0].y, 1.0);
    EXPECT_DOUBLE_EQ(m.points[0].z, 2.0);
    EXPECT_DOUBLE_EQ(m.points[2].x, 100.0);  // -0.4 units truncate to 0
    // 1e12 / 0.25 is 4e12 grid steps, far past the 32-bit range; the merge has to report this by
    // returning false.
    const Point3Dd far[1] = {{0, 0, 1e12}};
    plat::LogCapture log;
    EXPECT_FALSE(mergeCornerPoints(m, far, 1, s));
}

// A project whose block 0 holds a few points at a scale of 1/1024.
class TetraCreateTest : public ::testing::Test {
protected:
    // The integers are grid coordinates, so {1024, 0, 0} is the position (1, 0, 0). A power of two
    // as scale is exact in a double, which lets a snapped coordinate be compared with EXPECT_EQ.
    TetraCreateTest() : project_({{0, 0, 0}, {1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}, {300, 300, -900}}, 1.0 / 1024, {}) {}

    // Writes the raw file, runs the export and reads the result.
    bool create(TetraBytes raw, TetraFileContents& out) {
        // raw is a by-value copy, so setting the flag leaves the caller's object as it was. The
        // flag selects the records that hold corners alone, the form this export takes as input.
        raw.raw = true;
        plat::test::writeBytes(project_.file("in.raw"), raw.bytes());
        // 0 is also the export's failure value, so success needs a call that really returned 1.
        int result = 0;
        test::finishesWithin(60, [&] {
            result = kxrCreateTetraFileFromRaw(project_.file("in.raw").c_str(), project_.file("out.tet").c_str());
        });
        // Reading back checks every corner and neighbour index too, so true also means that the
        // output has no index out of range.
        return result == 1 && readTetraFile(project_.dir.wideFile("out.tet").c_str(), out);
    }
    TetraBytes points() {
        TetraBytes f;
        // Point 3 lies above the face (0, 1, 2) and point 4 below it, so two tetrahedra can meet
        // there without overlapping. Point 5 is a spare that a test can reference, overwrite or
        // leave unused.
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
    // Record 1 lists the shared points as its corners 1, 2 and 3, so its way back to tetrahedron 0
    // is slot 3, entry 4 * 1 + 3 = 7.
    EXPECT_EQ(out.neighbours, (std::vector<int32_t>{1, -1, -1, -1, -1, -1, -1, 0}));
    // Points 0, 1 and 2 are used by both tetrahedra, points 3 and 4 by one each. Summed over the
    // points that is 2 + 2 + 2 + 1 + 1 = 8, the connection count; the unused point 5 adds nothing
    // but is still written.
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
    // A tetrahedron without neighbours is an error only in the log: the file is written and the
    // result is still 1.
    ASSERT_TRUE(create(raw, out));
    EXPECT_EQ(out.neighbours, (std::vector<int32_t>{-1, -1, -1, -1}));
    EXPECT_NE(log_.text().find("Total neighbours 0, 1 errors\n"), std::string::npos);

    // Tetrahedra sharing an edge or a corner are not neighbours: workers 0, 1 and 2
    // each own one of them and count it as an error.
    log_.clear();
    // Corner 6 needs a seventh point, and a value with it because the two arrays run in parallel.
    // The three tetrahedra then share edge 0-1, corner 3 and edge 4-5, at most two corners where a
    // face needs three.
    raw.points.push_back({2, 2, 2});
    raw.values.push_back(7);
    raw.records = {tetraRecord(0, 1, 2, 3), tetraRecord(0, 1, 4, 5), tetraRecord(3, 4, 5, 6)};
    ASSERT_TRUE(create(raw, out));
    for (int32_t n : out.neighbours) EXPECT_EQ(n, -1);
    size_t lines = 0;
    // Each match stands for a total of exactly one error, so three matches show that the errors
    // were counted in three separate totals. One total over the whole mesh would read differently
    // and not be found.
    for (size_t at = log_.text().find("Total neighbours 0, 1 errors\n"); at != std::string::npos;
         at = log_.text().find("Total neighbours 0, 1 errors\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
}

// Three tetrahedra on one face: the first names one of the others in slot 0 and
// reports the second claim.
TEST_F(TetraCreateTest, AFaceClaimedTwiceIsReported) {
    TetraBytes raw = points();
    raw.records = {tetraRecord(0, 1, 2, 3), tetraRecord(0, 1, 2, 4), tetraRecord(0, 1, 2, 5)};
    TetraFileContents out;
    ASSERT_TRUE(create(raw, out));
    // Either claim may win, so both indices are accepted. Slot 1 must stay -1: the surplus claim
    // may not spill into another slot.
    EXPECT_TRUE(out.neighbours[0] == 1 || out.neighbours[0] == 2);
    EXPECT_EQ(out.neighbours[1], -1);
    EXPECT_NE(log_.text().find("ERROR: existing value\n"), std::string::npos);
    // The double claim affects the neighbours alone; the valence still counts all three tetrahedra
    // at point 0.
    EXPECT_EQ(out.valences[0], 3u);
}

// Every call but the first names the same output, o.tet, so one check at the end covers them all.
// Clearing the project has to stay last, because the calls before it are meant to fail for their
// own reasons.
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

    // 1e9 at a scale of 1/1024 is about 1e12 grid steps, so this input has valid indices and fails
    // on a coordinate alone.
    raw.points[5] = {0, 0, 1e9};  // beyond the grid of block 0
    raw.records = {tetraRecord(0, 1, 2, 5)};
    plat::test::writeBytes(project_.file("far.raw"), raw.bytes());
    EXPECT_EQ(kxrCreateTetraFileFromRaw(project_.file("far.raw").c_str(), project_.file("o.tet").c_str()), 0);

    engine().project = nullptr;  // no project loaded
    EXPECT_EQ(kxrCreateTetraFileFromRaw(in.c_str(), project_.file("o.tet").c_str()), 0);
    // A well-formed tetrahedron, so the cleared project is what makes the conversion fail.
    const Point3Dd corners[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const uint32_t values[4] = {};
    EXPECT_EQ(kxrConvertTetra(project_.file("o.tet").c_str(), corners, values, 1), 0);
    EXPECT_FALSE(plat::fileExists(project_.dir.wideFile("o.tet").c_str()));
}

// Two tetrahedra given by their eight corners: the three shared corners merge.
TEST_F(TetraCreateTest, ConvertMergesSharedCorners) {
    // Corner 6 differs from corner 1 by 0.0001 in z, which is 0.1024 grid steps and truncates to
    // 0, so the two merge although their doubles differ. Corners 5 and 7 repeat corners 0 and 2
    // exactly, which leaves 8 - 3 = 5 points.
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
    // -0.9 * 1024 = -921.6 truncates toward zero to -921, whereas the export from a raw file keeps
    // -0.9.
    EXPECT_EQ(out.points[4].z, -921.0 / 1024);                             // snapped to the grid
    EXPECT_EQ(out.connectionCount, 8u);
}

// The face neighbours of a Delaunay tetrahedralisation of 24 random points (grid
// units at a scale of 1/1024), as scipy.spatial.Delaunay gives them: the reference
// values below were computed once with it (its neighbour k lies opposite vertex k,
// so it lands in slot 3 - k here).
TEST_F(TetraCreateTest, ConvertFindsTheNeighboursOfADelaunayMesh) {
    const int32_t points[][3] = {
        {91838, 58505, 26621}, {90501, 47334, 22806}, {15026, 19226, 25981}, {56676, 19960, 21729},
        {18074, 72990, 666}, {27153, 53320, 2795}, {55245, 65289, 49844}, {14066, 75892, 12813},
        {34984, 10249, 49332}, {83134, 94378, 16118}, {40546, 43639, 40065}, {93021, 96006, 42835},
        {18638, 43513, 29882}, {86882, 82415, 11049}, {57437, 61157, 48357}, {53117, 66555, 37683},
        {83167, 12246, 13011}, {73625, 59146, 48622}, {1977, 4327, 27845}, {7609, 31256, 17985},
        {6959, 92592, 39379}, {58885, 17434, 39625}, {52010, 68540, 29875}, {29119, 38467, 39349},
    };
    const uint32_t simplices[][4] = {
        {8, 23, 20, 18}, {8, 23, 20, 6}, {9, 0, 13, 11}, {9, 7, 20, 4}, {12, 7, 19, 20},
        {12, 23, 20, 18}, {12, 19, 20, 18}, {22, 9, 20, 11}, {22, 9, 7, 20}, {22, 9, 7, 4},
        {22, 1, 0, 13}, {22, 9, 13, 4}, {2, 8, 23, 18}, {2, 12, 23, 18}, {2, 12, 19, 18},
        {17, 1, 21, 16}, {17, 14, 21, 8}, {17, 22, 1, 0}, {17, 9, 0, 11}, {17, 14, 8, 6},
        {17, 9, 0, 13}, {17, 22, 0, 13}, {17, 22, 9, 13}, {15, 20, 6, 11}, {15, 22, 20, 11},
        {15, 17, 6, 11}, {15, 22, 9, 11}, {15, 17, 9, 11}, {15, 17, 22, 9}, {15, 17, 14, 6},
        {15, 12, 7, 20}, {15, 22, 7, 20}, {15, 22, 12, 7}, {15, 17, 22, 1}, {5, 22, 13, 4},
        {5, 22, 1, 13}, {5, 13, 16, 4}, {5, 1, 13, 16}, {5, 22, 7, 4}, {5, 22, 12, 7},
        {5, 19, 4, 18}, {5, 7, 19, 4}, {5, 12, 7, 19}, {5, 2, 12, 19}, {3, 5, 22, 1},
        {3, 15, 22, 1}, {3, 1, 21, 16}, {3, 5, 1, 16}, {3, 17, 1, 21}, {3, 15, 17, 1},
        {3, 5, 16, 18}, {3, 21, 8, 23}, {3, 2, 8, 23}, {3, 2, 12, 23}, {3, 5, 12, 23},
        {3, 5, 2, 12}, {3, 8, 16, 18}, {3, 21, 8, 16}, {3, 2, 8, 18}, {3, 2, 19, 18},
        {3, 5, 19, 18}, {3, 5, 2, 19}, {10, 15, 17, 14}, {10, 3, 15, 17}, {10, 17, 14, 21},
        {10, 3, 17, 21}, {10, 3, 21, 23}, {10, 15, 14, 6}, {10, 3, 15, 22}, {10, 21, 8, 23},
        {10, 14, 21, 8}, {10, 8, 23, 6}, {10, 14, 8, 6}, {10, 23, 20, 6}, {10, 15, 20, 6},
        {10, 15, 22, 12}, {10, 3, 5, 23}, {10, 3, 5, 22}, {10, 12, 23, 20}, {10, 15, 12, 20},
        {10, 5, 12, 23}, {10, 5, 22, 12},
    };
    // Row t belongs to simplex t, so the two tables must change together. Row 0 starts with 1
    // because simplex 1 also has the face (8, 23, 20), and row 1 leads back to 0 in its own slot
    // 0. Slot 2 of row 0 is -1 because the face (8, 20, 18) lies on the hull.
    const int32_t neighbours[][4] = {
        {1, 12, -1, 5}, {0, 71, -1, 73}, {20, 18, -1, -1}, {8, 9, -1, -1}, {42, 30, 6, -1},
        {78, 13, 6, 0}, {4, 14, 5, -1}, {8, 26, 24, -1}, {9, 7, 31, 3}, {8, 11, 38, 3},
        {17, 35, 21, -1}, {22, 9, 34, -1}, {52, 58, 13, 0}, {53, 14, 12, 5}, {43, 13, 59, 6},
        {48, -1, -1, 46}, {64, 19, -1, 70}, {33, 21, -1, 10}, {20, 27, -1, 2}, {16, 29, -1, 72},
        {18, 22, 21, 2}, {17, 22, 20, 10}, {28, 21, 20, 11}, {74, 24, 25, -1}, {31, 26, 23, 7},
        {29, 27, 23, -1}, {28, 24, 27, 7}, {28, 25, 26, 18}, {33, 27, 26, 22}, {62, 25, 67, 19},
        {32, 79, 31, 4}, {32, 24, 30, 8}, {75, 31, 30, 39}, {28, 49, 45, 17}, {35, 38, 36, 11},
        {44, 34, 37, 10}, {37, 34, -1, -1}, {35, 47, 36, -1}, {39, 34, 41, 9}, {81, 38, 42, 32},
        {41, 60, -1, -1}, {42, 38, 40, -1}, {39, 43, 41, 4}, {55, 61, 42, 14}, {77, 47, 45, 35},
        {68, 49, 44, 33}, {48, 47, 57, 15}, {44, 50, 46, 37}, {49, 65, 46, 15}, {63, 45, 48, 33},
        {47, 60, 56, -1}, {57, 66, 52, 69}, {58, 53, 51, 12}, {55, 52, 54, 13}, {55, 76, 53, 80},
        {61, 54, 53, 43}, {57, 58, 50, -1}, {51, 46, 56, -1}, {52, 59, 56, 12}, {61, 58, 60, 14},
        {61, 50, 59, 40}, {55, 60, 59, 43}, {63, 67, 64, 29}, {68, 65, 62, 49}, {62, 65, 70, 16},
        {63, 66, 64, 48}, {65, 76, 69, 51}, {62, 74, 72, 29}, {63, 77, 75, 45}, {70, 66, 71, 51},
        {64, 72, 69, 16}, {69, 72, 73, 1}, {70, 67, 71, 19}, {78, 71, 74, 1}, {79, 67, 73, 23},
        {68, 79, 81, 32}, {77, 66, 80, 54}, {76, 68, 81, 44}, {80, 79, 73, 5}, {75, 74, 78, 30},
        {81, 76, 78, 54}, {77, 80, 75, 39},
    };
    const int tetraCount = int(std::size(simplices));
    std::vector<Point3Dd> corners;
    std::vector<uint32_t> values;
    for (const auto& s : simplices) {
        // Every simplex brings its own four corners, so a point used by many simplices is repeated
        // and the conversion has to find the sharing again.
        for (uint32_t p : s) {
            corners.push_back({points[p][0] / 1024.0, points[p][1] / 1024.0, points[p][2] / 1024.0});
            // The value carries the reference's point number through the merge.
            values.push_back(p);
        }
    }
    int result = 0;
    test::finishesWithin(60, [&] {
        result = kxrConvertTetra(project_.file("d.tet").c_str(), corners.data(), values.data(), tetraCount);
    });
    ASSERT_EQ(result, 1) << log_.text();
    TetraFileContents out;
    ASSERT_TRUE(readTetraFile(project_.dir.wideFile("d.tet").c_str(), out));
    // Fatal on a mismatch, because the loop below indexes the arrays by tetraCount.
    ASSERT_EQ(out.tetraCount, uint32_t(tetraCount));
    EXPECT_EQ(out.pointCount, 24u);
    for (int t = 0; t < tetraCount; ++t) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(out.neighbours[4 * t + k], neighbours[t][k]) << "tetrahedron " << t << " slot " << k;
            // Merging renumbers the points by first appearance, so reference point 8 becomes point
            // 0; the stored value translates back.
            EXPECT_EQ(out.values[out.corners[4 * t + k]], simplices[t][k]);  // the same point
        }
    }
    // Every row of the table names at least one neighbour, so no tetrahedron may be counted as an
    // error.
    EXPECT_EQ(log_.text().find("errors"), std::string::npos);
    EXPECT_EQ(log_.text().find("ERROR"), std::string::npos);
}

}  // namespace
}  // namespace kxr
