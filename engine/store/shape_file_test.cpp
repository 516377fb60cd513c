/*
 * Checks the shape file in both directions: shapes computed from generated trees are written as
 * text and read back, and hand-written texts probe what the reader accepts. The fixture sets up a
 * three-block project in a temporary folder; writeInf puts a text where readShapeFile looks for
 * it, and read returns the number of complete pairs. The remaining tests call computeBlockShape
 * and shapeRadius on trees directly, without a file.
 */
#include "engine/store/shape_file.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/project_file.h"
#include "engine/store/subtree_key.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

class ShapeFile : public testing::Test {
protected:
    void SetUp() override {
        // Three blocks make blockCount 3, which is the count read() passes on and so the largest
        // block count a test file may announce.
        std::string prj = "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\n";
        for (int b = 0; b < 3; ++b) prj += "Block b" + std::to_string(b) + "\r\n";
        plat::test::writeBytes(dir_.file("p.prj"), prj);
        ASSERT_TRUE(project_.read(dir_.wideFile("p.prj").c_str(), false));
        // writeInf writes into this folder, so it has to exist before a test body runs.
        plat::makeDirectory(dir_.wideFile("octree").c_str());
    }
    void writeInf(const std::string& text) { plat::test::writeBytes(dir_.file("octree/p.inf"), text); }
    uint32_t read(BlockShapes& shapes) { return readShapeFile(project_, project_.blockCount, shapes); }

    plat::test::TempDir dir_;
    ProjectRecord project_;
    plat::LogCapture log_;
};

// Every field of the shape, the centre and radius within tolerance.
void expectSameShape(const BlockShapeRecord& a, const BlockShapeRecord& b, double tolerance) {
    EXPECT_NEAR(a.centreX, b.centreX, tolerance);
    EXPECT_NEAR(a.centreY, b.centreY, tolerance);
    EXPECT_NEAR(a.centreZ, b.centreZ, tolerance);
    EXPECT_NEAR(a.radius, b.radius, tolerance);
    EXPECT_EQ(a.nodeUnits, b.nodeUnits);
    EXPECT_EQ(a.listSlots, b.listSlots);
    EXPECT_EQ(a.pointCount, b.pointCount);
    EXPECT_EQ(a.g11Count, b.g11Count);
    EXPECT_EQ(a.g5Count, b.g5Count);
    // A failed ASSERT leaves only this helper, which is enough to keep the lines below from
    // dereferencing a null key.
    ASSERT_TRUE(a.key && b.key);
    // packed joins level, depth and mask byte count, so this one comparison covers all three.
    EXPECT_EQ(a.key->packed, b.key->packed);
    EXPECT_EQ(a.key->x, b.key->x);
    EXPECT_EQ(a.key->masks, b.key->masks);
}

std::unique_ptr<OctGrid> sampleTree(uint64_t n) {
    auto points = testutil::randomPoints(n, 7, {100000, -50000, 2000}, 40000);
    std::unique_ptr<OctGrid> tree(testutil::buildPacked(points, 5, true));
    // Set after the build: the scale and offset matter only when computeBlockShape turns grid
    // units into world units. Grid x 100000 becomes 100000 * 0.01 + 500 = 1500.
    tree->summary.scaleX = tree->summary.scaleY = tree->summary.scaleZ = 0.01;
    tree->summary.offsetX = 500;
    return tree;
}

TEST_F(ShapeFile, WrittenPairsReadBackEqual) {
    auto tree = sampleTree(20000);
    const BlockShapeRecord shape = computeBlockShape(tree.get());
    EXPECT_EQ(shape.pointCount, 20000);
    EXPECT_EQ(shape.nodeUnits, int32_t(tree->lastNode + 5));
    EXPECT_EQ(shape.listSlots, int32_t(4 * tree->listCount));
    // The centroid of uniform points lies near the centre of their box.
    EXPECT_NEAR(shape.centreX, 100000 * 0.01 + 500, 40000 * 0.01 * 0.1);
    EXPECT_NEAR(shape.centreY, -50000 * 0.01, 40000 * 0.01 * 0.1);
    EXPECT_GT(shape.radius, 0.0);
    // 4294967296 is 2^32 grid units, the size of a level 31 root, at which computeBlockShape caps
    // the radius.
    EXPECT_LE(shape.radius, 4294967296.0 * 0.01);
    ASSERT_TRUE(shape.key);
    // The key is rebuilt one depth lower until it has at most 10000 bytes, but never below depth
    // 2, so a larger key is allowed only there.
    EXPECT_TRUE(shape.key->byteCount() <= 10000 || shape.key->depth() == 2);

    const BlockShapeRecord empty = computeBlockShape(nullptr);
    // The empty shape stands in the middle to show that a key without mask bytes does not upset
    // the reading of the pair after it.
    writeInf("3\n" + plat::utf8FromWide(shapePairText(shape) + shapePairText(empty) + shapePairText(shape)));
    BlockShapes shapes;
    ASSERT_EQ(read(shapes), 3u);
    const BlockShapeRecord& r = shapes[0];
    expectSameShape(r, shape, 0.0005);  // the text's millimetres
    EXPECT_EQ(shapes[1].key->keyLevel(), 31u);
    EXPECT_EQ(shapes[1].key->byteCount(), 0u);
    // The paths are not in the text; the reader takes them from the project by block index.
    EXPECT_EQ(shapes[2].octPath, project_.blockOctreePath(2, L".oct"));
    // A kept record writes back the list count it was read with.
    EXPECT_EQ(shapePairText(r), shapePairText(shape));
}

// A shape worked out on several processors is the shape of one: the centroid weighs
// the same cells in the same order, the key holds the same bytes (and those of a key
// that finds its finest level itself).
TEST(BlockShape, AShapeWorkedOutOnSeveralProcessorsIsTheShapeOfOne) {
    const struct {
        const char* name;
        std::vector<Point3Di> points;
    } cases[] = {{"spread", testutil::randomPoints(400000, 21, {100000, -50000, 2000}, 1 << 22)},
                 {"clustered", testutil::clusteredPoints(300000, 22)},
                 {"a small box", testutil::randomPoints(50000, 23, {0, 0, 0}, 3000)}};
    // The thread count changes the grain handed to walkInOrder: for 400000 points it is 400000 /
    // 16 = 25000 with one thread and 400000 / 128 = 3125 with eight. The result must not depend on
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OctGrid> tree(testutil::buildPacked(c.points, 5, true));
        const BlockShapeRecord one = computeBlockShape(tree.get(), 1);
        ASSERT_TRUE(one.key);
        SubtreeKey own;
        // Uses the depth of the finished key, since computeBlockShape may have lowered its first
        // choice to limit the size.
        own.build(*tree, tree->wholeTreeHandle(), one.key->depth());
        EXPECT_EQ(own.packed, one.key->packed);
        EXPECT_EQ(own.masks, one.key->masks);
        for (const int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            // Tolerance 0 is deliberate: the running mean is rounded at each step, so weighing the
            // cells in another order could change its last bits.
            expectSameShape(computeBlockShape(tree.get(), threads), one, 0.0);
        }
    }
}

TEST_F(ShapeFile, TenFieldsReadWithoutG5AndAShortFileReadsAsFarAsItGoes) {
    // The data line stops after keyDepth, leaving out g5Count. With 0 key bytes the key line needs
    // just 26 digits: 2 for the level 1f and 24 for the origin.
    writeInf("3\n1.0 2.0 3.0 4.0 10 2 100 5 0 0\n1f000000000000000000000000\n");
    BlockShapes shapes;
    ASSERT_EQ(read(shapes), 1u);
    // The records are allocated for the requested count before any pair is read, so the two
    // missing pairs remain as unfilled records.
    EXPECT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0].g5Count, 0);
    // The file holds the list count 2; the record holds four times that.
    EXPECT_EQ(shapes[0].listSlots, 8);
    EXPECT_EQ(shapes[0].pointCount, 100);
}

TEST_F(ShapeFile, DamagedFilesAreRefused) {
    struct Case {
        const char* what;
        std::string text;
        // Pairs completed before the damage. Messages number pairs from 0, so damage after one
        // good pair is reported as @1.
        uint32_t blocks;
        const char* message;
    };
    // One key byte, so the key line has 2 * 1 + 26 = 28 digits, the last two being the mask 81.
    const std::string good = "1.0 2.0 3.0 4.0 10 2 100 5 1 0 7\n1f00000000000000000000000081\n";
    // A bad block count is refused without a message. A key line must have 2 * keyBytes + 26 to 2
    // * keyBytes + 36 characters: 4 bytes need at least 34 but get 28, and 0 bytes allow 36 but
    // get 62. The huge count exceeds kMaxShapeKeyBytes, so it fails on the data line, before a
    // buffer is sized from it.
    const Case cases[] = {
        {"more blocks than the project", "4\n" + good, 0, ""},
        {"no blocks", "0\n", 0, ""},
        {"a data line of nine fields", "3\n" + good + "1 2 3 4 5 6 7 8 9\n", 1, "Corrupt line in .inf @1!\n"},
        {"a key line shorter than its bytes", "3\n1 2 3 4 5 6 7 8 4 0 0\n1f00000000000000000000000081\n", 0,
         "Corrupt shape in .inf @0!\n"},
        {"a key line longer than its bytes allow", "3\n1 2 3 4 5 6 7 8 0 0 0\n1f" + std::string(60, '0') + "\n", 0,
         "Corrupt shape in .inf @0!\n"},
        {"a huge key byte count", "3\n1 2 3 4 5 6 7 8 2000000000 0 0\n1f\n", 0, "Corrupt line in .inf @0!\n"},
        {"a negative key byte count", "3\n" + good + "1 2 3 4 5 6 7 8 -5 0 0\n1f\n", 1, "Corrupt line in .inf @1!\n"},
        {"a key that is not hex", "3\n1 2 3 4 5 6 7 8 1 0 0\n1fzz000000000000000000000081\n", 0,
         "Corrupt shape in .inf @0!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeInf(c.text);
        // Drops the message of the previous case, since the text is compared whole below.
        log_.clear();
        BlockShapes shapes;
        EXPECT_EQ(read(shapes), c.blocks);
        EXPECT_EQ(log_.text(), c.message);
    }
}

TEST_F(ShapeFile, RadiusHoldsAboutEightyPercentOfThePoints) {
    auto tree = sampleTree(100000);
    const Point3Di centre{100000, -50000, 2000};
    // The centre and the result are in grid units; the 0.01 scale of the tree plays no part. The
    // count searched for is 100000 / 10 * 8 = 80000.
    const uint32_t r = shapeRadius(*tree, centre);
    ASSERT_GT(r, 0u);
    EXPECT_LE(r, uint32_t(kMaxShapeRadius));
    // Uniform points in a box of half size 40,000: the radius is of that order.
    EXPECT_LT(r, 40000u * 4) << r;
    EXPECT_GT(r, 40000u / 8) << r;
    // With five points the integer target 5 / 10 * 8 is 0, so no size can be expected and only the
    // upper limit is checked.
    auto few = sampleTree(5);
    EXPECT_LE(shapeRadius(*few, centre), uint32_t(kMaxShapeRadius));
}

}  // namespace
}  // namespace kxr
