/*
 * Checks the vote arithmetic on fixed numbers, then runs the exported creation and check functions
 * on small meshes written to disk. The fixture builds a project from grid points; some tests have
 * a raw file completed first, others write the full file directly. Helpers translate between the
 * test's point numbers and the block's indices. Assertions cover the returned arrays and the
 * captured log. A fixture test has to call load first, because the other helpers use the project
 * and point list it sets.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/analysis/kxreng_tetra.h"
#include "engine/analysis/tetra_passes.h"
#include "engine/analysis/tetra_testutil.h"
#include "engine/base/watchdog_testutil.h"
#include "platform/log.h"

namespace kxr {
namespace {

using testutil::TetraBytes;
using testutil::TetraProject;
using testutil::tetraRecord;

TEST(TetraVoteTest, BinsAndRadius) {
    struct BinCase {
        double distance;
        int bin;
    };
    // 0.003 is the lowest distance that reaches bin 1: 0.003 / 0.006 + 0.5 = 1. 0.2999 gets to bin
    // 50 by rounding, while 0.3, 7 and NaN get there by the early return.
    for (const BinCase c : {BinCase{0, 0}, {0.0029, 0}, {0.003, 1}, {0.2999, 50}, {0.3, 50}, {7, 50}, {NAN, 50}})
        EXPECT_EQ(voteBin(c.distance), c.bin) << c.distance;

    struct RadiusCase {
        const char* what;
        std::vector<std::pair<int, uint32_t>> bins;  // bin, count
        uint8_t density;
        double radius;
    };
    // With one entry in each bin, the first b bins hold b entries, so b equals the limit under
    // test. The 51 entries put 0.9 n at 45.9, above the largest limit of 43.
    std::vector<std::pair<int, uint32_t>> spread;
    for (int j = 0; j < kVoteBins; ++j) spread.push_back({j, 1});
    const RadiusCase cases[] = {
        {"no tetrahedra: b = 0", {}, 0, 0.05},
        {"b = 10 gives s = 0.08 above r", {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {50, 1}}, 0, 0.08},
        {"b = 50 keeps r = 0.3", {{49, 10}}, 0, 0.3},
        {"density 34: limit 43, b = 43", spread, 34, 0.006 * 43 / 2 + 0.05},
        {"density 35: limit 40, b = 40", spread, 35, 0.006 * 40 / 2 + 0.05},
        {"dense points: limit 22", spread, 255, 0.006 * 22 / 2 + 0.05},
    };
    for (const RadiusCase& c : cases) {
        uint32_t h[kVoteBins] = {};
        uint32_t n = 0;
        for (const auto& [bin, count] : c.bins) {
            h[bin] += count;
            n += count;
        }
        EXPECT_DOUBLE_EQ(voteRadius(h, n, c.density), c.radius) << c.what;
    }
}

// Block 0 holds the mesh points; the raw file lists them in block order and the
// full file comes from kxrCreateTetraFileFromRaw.
class TetraCheckTest : public ::testing::Test {
protected:
    // A central tetrahedron (0, 1, 2, 3) of about 2 cm with one tetrahedron on each
    // face; point 7 (apex over face (1, 2, 3)) at the given distance in grid units.
    static std::vector<Point3Di> star(int32_t apex) {
        // Points 4 to 6 sit beyond the three faces that meet at point 0. An apex of 20 keeps the
        // fifth tetrahedron as small as the rest; 2000 stretches it to almost 2 world units along
        // each axis.
        return {{0, 0, 0},  {20, 0, 0},   {0, 20, 0},   {0, 0, 20},
                {5, 5, -20}, {5, -20, 5}, {-20, 5, 5}, {apex, apex, apex}};
    }
    void load(const std::vector<Point3Di>& points) {
        mine_ = points;
        project_ = std::make_unique<TetraProject>(points, 1.0 / 1024, Point3Dd{});
    }
    // The block index of point i of mine_.
    uint32_t blockIndex(uint32_t i) const {
        // Exact comparison works because the scale of 1/1024 is a power of two, so these small
        // coordinates convert without rounding.
        const Point3Dd w{mine_[i].x / 1024.0, mine_[i].y / 1024.0, mine_[i].z / 1024.0};
        for (uint32_t b = 0; b < project_->blockPoints.size(); ++b) {
            const Point3Dd& p = project_->blockPoints[b];
            if (p.x == w.x && p.y == w.y && p.z == w.z) return b;
        }
        ADD_FAILURE() << "point " << i << " not in the block";
        return 0;
    }
    TetraHedron record(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const {
        return tetraRecord(blockIndex(a), blockIndex(b), blockIndex(c), blockIndex(d));
    }
    TetraBytes blockFile() const {
        TetraBytes f;
        f.points = project_->blockPoints;
        for (uint32_t i = 0; i < f.points.size(); ++i) f.values.push_back(100 + i);
        return f;
    }
    // The full file of the given tetrahedra (in my point numbering).
    std::string fullFile(const std::vector<std::array<uint32_t, 4>>& tetrahedra) {
        TetraBytes raw = blockFile();
        raw.raw = true;
        for (const auto& t : tetrahedra) raw.records.push_back(record(t[0], t[1], t[2], t[3]));
        plat::test::writeBytes(project_->file("in.raw"), raw.bytes());
        const std::string out = project_->file("full.tet");
        int result = 0;
        test::finishesWithin(60, [&] { result = kxrCreateTetraFileFromRaw(project_->file("in.raw").c_str(), out.c_str()); });
        EXPECT_EQ(result, 1);
        // Drops the lines of the creation step, so that later log assertions see only those of the
        // check.
        log_.clear();
        return out;
    }

    struct Check2 {
        // The -1 and null defaults reveal whether a call wrote its outputs. They also let the
        // destructor run after a failed call, since freeing null does nothing.
        int result = -1, points = -1, kept = -1;
        Point3Dd* pointArray = nullptr;
        int* corners = nullptr;
        uint32_t* values = nullptr;
        uint32_t* colours = nullptr;
        ~Check2() {
            for (void* a : {(void*)pointArray, (void*)corners, (void*)values, (void*)colours}) kxrFreeTetraArray(a);
        }
    };
    void check2(Check2& c, const std::string& path) {
        test::finishesWithin(60, [&] {
            c.result = kxrCheckTetra2(&c.points, &c.kept, &c.pointArray, &c.corners, &c.values, &c.colours, path.c_str());
        });
    }
    // The kept tetrahedra as corner lists in my numbering.
    std::vector<std::array<uint32_t, 4>> keptTetrahedra(const int* corners, int kept) const {
        std::vector<std::array<uint32_t, 4>> out;
        // Corner order is kept and only the numbering changes, so the result compares directly
        // with entries of kStar.
        for (int t = 0; t < kept; ++t) {
            std::array<uint32_t, 4> mineCorners{};
            for (int k = 0; k < 4; ++k)
                for (uint32_t i = 0; i < mine_.size(); ++i)
                    if (blockIndex(i) == uint32_t(corners[4 * t + k])) mineCorners[k] = i;
            out.push_back(mineCorners);
        }
        return out;
    }

    std::vector<Point3Di> mine_;
    std::unique_ptr<TetraProject> project_;
    plat::LogCapture log_;
};

using Tetra = std::array<uint32_t, 4>;
// Entry 0 is the central tetrahedron, and each other entry shares three of its corners. The tests
// refer to entries by position, so the order matters.
const std::vector<Tetra> kStar = {{0, 1, 2, 3}, {0, 1, 2, 4}, {0, 1, 3, 5}, {0, 2, 3, 6}, {1, 2, 3, 7}};

// Small tetrahedra get only in votes: the four on the outside are kept, the central
// one, whose four neighbours have no out votes, is dropped.
TEST_F(TetraCheckTest, VotesKeepTheLayerAlongTheOutside) {
    load(star(20));
    const std::string path = fullFile(kStar);
    Check2 c;
    // Every distance to an opposite face is under 0.03 here, while voteRadius never returns less
    // than 0.05, so all four corners of each tetrahedron vote in.
    check2(c, path);
    ASSERT_EQ(c.result, 1) << log_.text();
    EXPECT_EQ(c.points, 8);
    ASSERT_EQ(c.kept, 4);
    EXPECT_EQ(keptTetrahedra(c.corners, c.kept), (std::vector<Tetra>{kStar[1], kStar[2], kStar[3], kStar[4]}));
    for (int t = 0; t < 4; ++t) EXPECT_EQ(c.colours[t], 50u << 16);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(c.values[i], uint32_t(100 + i));
        EXPECT_EQ(c.pointArray[i].x, project_->blockPoints[i].x);
    }
    const std::string text = log_.text();
    // The thread lines show how the work is split: worker 0 has the central tetrahedron with four
    // neighbours, worker 4 the last one with one neighbour and three open sides.
    for (const char* line :
         {"At elimination; starting for 5 tetrahedra\n", "Using 8 points tet array - 8 points in the grid\n",
          "Prerequisites allocated.\n", "Tetra structures created.\n", "Thread 0: Internal sides 4 Void sides 0\n",
          "Thread 4: Internal sides 1 Void sides 3\n", "Votes:4 0\n",
          "\nIn (4):\nVIn:0 VIn:0 VIn:0 VIn:0 VIn:5 \nOut (0):\nVOut:5 \n", "Created 4 tetra and 0 vecs\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// A large tetrahedron gets out votes and is dropped; the central one now borders
// it and is kept.
TEST_F(TetraCheckTest, OutVotesDropATetrahedron) {
    // The opposite face is about 3.4 away from point 7 and about 1.1 from points 1 to 3. Both
    // exceed the largest possible radius, 51 * 0.006 = 0.306, so all four corners vote out. The
    // central tetrahedron is left with three quiet neighbours.
    load(star(2000));
    Check2 c;
    check2(c, fullFile(kStar));
    ASSERT_EQ(c.result, 1);
    EXPECT_EQ(keptTetrahedra(c.corners, c.kept), (std::vector<Tetra>{kStar[0], kStar[1], kStar[2], kStar[3]}));
    EXPECT_NE(log_.text().find("Votes:4 4\n"), std::string::npos);
    EXPECT_NE(log_.text().find("\nOut (4):\nVOut:4 VOut:0 VOut:0 VOut:0 VOut:1 \n"), std::string::npos);
}

// The votes need the block's density: a store without its file is said to lack it,
// and nothing is kept (the check voted on a density of zeros).
TEST_F(TetraCheckTest, ABlockWithoutItsDensityIsRefused) {
    load(star(2000));
    const std::string full = fullFile(kStar);
    std::filesystem::remove(project_->file("octree/block.c28"));
    Check2 c;
    check2(c, full);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.corners, nullptr);
}

// A mesh without tetrahedra is a success and not an error: the corner array comes back null, and
// each vote histogram still prints its single slot for 0 votes.
TEST_F(TetraCheckTest, EmptyMeshKeepsNothing) {
    load(star(20));
    TetraBytes f = blockFile();
    plat::test::writeBytes(project_->file("empty.tet"), f.bytes());
    Check2 c;
    check2(c, project_->file("empty.tet"));
    ASSERT_EQ(c.result, 1);
    EXPECT_EQ(c.kept, 0);
    EXPECT_EQ(c.corners, nullptr);
    EXPECT_NE(log_.text().find("Votes:0 0\n\nIn (0):\nVIn:0 \nOut (0):\nVOut:0 \n"), std::string::npos);
}

// kxrCheckTetra keeps a tetrahedron while the valences in the file sum to at most
// 255; it needs no correspondence of the mesh points with the block's.
TEST_F(TetraCheckTest, CrowdedTetrahedraAreDropped) {
    load(star(20));
    TetraBytes f = blockFile();
    // This point gets index 8 and is the fourth corner of the records below. It is valid in the
    // file but has no counterpart in the block, so it casts no vote.
    f.points.push_back({1, 1, 1});  // one point more than the block
    struct Case {
        uint32_t valences[4];
        bool kept;
    };
    // The sums lie on both sides of the limit: 200, 90, 91 and 255 are kept, and 256 is dropped
    // whether it comes from four corners or from one. 91 clears crowdingA only and still survives.
    const Case cases[] = {{{50, 50, 50, 50}, true}, {{64, 64, 64, 64}, false}, {{90, 0, 0, 0}, true},
                          {{91, 0, 0, 0}, true},    {{255, 0, 0, 0}, true},    {{0, 0, 0, 256}, false}};
    for (const Case& c : cases) {
        TetraHedron r = tetraRecord(0, 1, 2, 8);
        std::copy(c.valences, c.valences + 4, r.valences);
        f.records.push_back(r);
    }
    plat::test::writeBytes(project_->file("crowd.tet"), f.bytes());

    int vectorCount = -1, pointCount = -1, secondCount = -1, kept = -1;
    // The non-null start values let the assertions below prove that the call stores null here.
    Point3Dd* vectors = reinterpret_cast<Point3Dd*>(1);
    Point3Dd* points = nullptr;
    int *second = reinterpret_cast<int*>(1), *corners = nullptr;
    uint32_t* values = nullptr;
    int result = 0;
    test::finishesWithin(60, [&] {
        result = kxrCheckTetra(&vectorCount, &vectors, &pointCount, &secondCount, &kept, &points, &second, &corners,
                               &values, project_->file("crowd.tet").c_str());
    });
    ASSERT_EQ(result, 1) << log_.text();
    EXPECT_EQ(vectorCount, 0);
    EXPECT_EQ(vectors, nullptr);
    EXPECT_EQ(secondCount, 0);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(pointCount, 9);
    EXPECT_EQ(kept, 4);
    for (int t = 0; t < kept; ++t) EXPECT_EQ(corners[4 * t + 3], 8);
    EXPECT_EQ(values[8], 0u);
    EXPECT_NE(log_.text().find("Created 4 tetra and 0 vecs\n"), std::string::npos);
    EXPECT_NE(log_.text().find("only the first 8 vote"), std::string::npos);
    kxrFreeTetraArray(points);
    kxrFreeTetraArray(corners);
    kxrFreeTetraArray(values);
}

TEST_F(TetraCheckTest, UnreadableFilesLeaveTheOutputs) {
    load(star(20));
    Check2 c;
    // One Check2 can serve both calls because neither stores a pointer; a successful first call
    // would lose its arrays to the second.
    check2(c, project_->file("none.tet"));
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.kept, -1);
    TetraBytes f = blockFile();
    f.records = {tetraRecord(0, 1, 2, 9)};  // corner beyond the points
    plat::test::writeBytes(project_->file("bad.tet"), f.bytes());
    check2(c, project_->file("bad.tet"));
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.points, -1);
    EXPECT_EQ(c.corners, nullptr);
}

}  // namespace
}  // namespace kxr
