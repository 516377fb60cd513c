// Damaged .oct files: a small valid block file cut, with bits flipped and with
// header fields set to extreme values. Every load either fails (null, with a
// message where the file opened) or gives a block whose tree, points and lists
// can be walked without leaving their arrays (AddressSanitizer builds also see
// any overrun).
#include <gtest/gtest.h>

#include <memory>

#include "engine/store/fbi_format.h"
#include "engine/store/fbi_testutil.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_reader_blocks.h"
#include "platform/log.h"
#include "platform/testing/mutations.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

using plat::test::MutationField;

TEST(OctFileRobustness, DamagedFilesAreRefusedOrSafe) {
    plat::test::TempDir dir;
    // Dense and sparse points: leaves of every encoding, and lists.
    std::vector<Point3Di> source = testutil::randomPoints(600, 5, {0, 0, 0}, 40);
    const auto sparse = testutil::randomPoints(200, 6, {1 << 22, -(1 << 20), 1 << 18}, 1 << 16);
    source.insert(source.end(), sparse.begin(), sparse.end());
    std::unique_ptr<OctGrid> block(testutil::buildPacked(source, 12, true));
    ASSERT_TRUE(block);
    const std::wstring path = dir.wideFile("b.oct");
    {
        plat::LogCapture quiet;
        ASSERT_TRUE(writeOct(*block, path.c_str(), true, true));
    }
    const std::string valid = plat::test::readBytes(dir.file("b.oct"));
    uint32_t nodeUnits;
    memcpy(&nodeUnits, valid.data() + 8, 4);

    std::vector<MutationField> fields = {{0, 4},   {4, 4},   {8, 4},   {12, 4},  {16, 4},  {132, 4},
                                         {136, 4}, {140, 4}, {144, 4}, {148, 4}, {152, 8}, {160, 8},
                                         {168, 8}, {176, 4}, {180, 4}, {196, 4}, {236, 4}};
    const auto mutations = plat::test::mutateFile(valid, 51, 250, 800, 176 + 12 * size_t(nodeUnits), fields);
    struct Load {
        bool tree, lists, points, order;
    };
    const Load loads[] = {{true, true, true, true}, {true, true, false, false}, {true, false, false, true}};
    for (const auto& m : mutations) {
        SCOPED_TRACE(m.name);
        plat::test::writeBytes(dir.file("b.oct"), m.bytes);
        for (const Load l : loads) {
            plat::LogCapture log;
            std::unique_ptr<OctGrid> g(loadOct(path.c_str(), l.tree, l.lists, l.points, l.order));
            if (!g) {
                // Only a file of a later version is refused without a message.
                uint32_t version = 0;
                if (m.bytes.size() >= 4) memcpy(&version, m.bytes.data(), 4);
                if (m.bytes.size() < 8 || version <= kOctVersion) {
                    EXPECT_NE(log.text(), "");
                }
                continue;
            }
            EXPECT_TRUE(testutil::walkBlock(*g, l.points, l.lists));
            if (l.points) g->loadPointOrder();
        }
    }
}

// A file without a tree holds no points and no lists: a header that claims them
// (up to 2^32 - 1 points in 176 bytes) is refused before its counts size anything.
TEST(OctFileRobustness, FileWithoutATreeHoldsNothing) {
    struct Case {
        const char* name;
        uint64_t points;
        uint32_t lists;
        bool refused;
    };
    const Case cases[] = {
        {"points claimed", 0xFFFFFFFFull, 0, true},
        {"a list", 0, 1, true},
        {"an empty block", 0, 0, false},
    };
    plat::test::TempDir dir;
    const std::wstring path = dir.wideFile("n.oct");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OctFileHeader h{};
        h.version = kOctVersion;
        h.headerSize = sizeof h;
        h.listCount = c.lists;
        h.blockPoints = c.points;
        h.blockPoints32 = uint32_t(c.points);
        std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
        bytes.append(c.lists * sizeof(GridListRecord), '\0');
        plat::test::writeBytes(dir.file("n.oct"), bytes);
        for (const bool tree : {false, true})
            for (const bool order : {false, true}) {
                plat::LogCapture log;
                std::unique_ptr<OctGrid> g(loadOct(path.c_str(), tree, c.lists != 0, false, order));
                EXPECT_EQ(g == nullptr, c.refused);
                if (c.refused) {
                    EXPECT_NE(log.text().find("no tree"), std::string::npos) << log.text();
                } else if (g) {
                    EXPECT_EQ(g->pointCount, 0u);
                }
            }
    }
}

// The bytes of a block of 300 points written with points and order to b.oct in dir.
std::string smallBlockFile(const plat::test::TempDir& dir, uint32_t seed, std::unique_ptr<OctGrid>& block) {
    block.reset(testutil::buildPacked(testutil::randomPoints(300, seed, {0, 0, 0}, 100), 9, true));
    plat::LogCapture quiet;
    EXPECT_TRUE(writeOct(*block, dir.wideFile("b.oct").c_str(), true, true));
    return plat::test::readBytes(dir.file("b.oct"));
}

// The header may claim more points than the tree holds: an order section sized by
// the header must not be read into an array sized by the tree.
TEST(OctFileRobustness, OrderLargerThanTheTreeIsRefused) {
    plat::test::TempDir dir;
    const std::wstring path = dir.wideFile("b.oct");
    std::unique_ptr<OctGrid> block;
    std::string bytes = smallBlockFile(dir, 8, block);
    const uint64_t claimed = block->pointCount + 500;
    const uint32_t entries = uint32_t(claimed);
    memcpy(&bytes[12], &entries, 4);   // order entries
    memcpy(&bytes[152], &claimed, 8);  // block points
    bytes.append(500 * 4, '\0');       // the order section is all there
    plat::test::writeBytes(dir.file("b.oct"), bytes);
    plat::LogCapture log;
    EXPECT_EQ(loadOct(path.c_str(), true, true, false, true), nullptr);
    EXPECT_NE(log.text().find("order section is larger than the block"), std::string::npos) << log.text();
}

// A damaged root may claim up to 2^40 points: every load refuses a node whose
// count is not the sum of its children's, so nothing is sized by that claim.
TEST(OctFileRobustness, TreeClaimingMorePointsThanItsLeavesIsRefused) {
    plat::test::TempDir dir;
    const std::wstring path = dir.wideFile("b.oct");
    std::unique_ptr<OctGrid> block;
    std::string bytes = smallBlockFile(dir, 9, block);
    uint32_t word0;
    memcpy(&word0, &bytes[176], 4);
    word0 |= 0xFFu << NodeWord::kCountHighShift;  // bits 32-39 of the root's count
    memcpy(&bytes[176], &word0, 4);
    plat::test::writeBytes(dir.file("b.oct"), bytes);
    for (const bool points : {false, true}) {
        plat::LogCapture log;
        EXPECT_EQ(loadOct(path.c_str(), true, true, points, true), nullptr);
        EXPECT_EQ(loadOct(path.c_str(), true, false, points, false), nullptr);
        EXPECT_NE(log.text().find("tree is damaged"), std::string::npos) << log.text();
    }
}

// Damaged files found by fuzzing, as they were found: every load of every set of
// sections refuses them and says why.
TEST(OctFileRobustness, FoundDamagedFilesAreRefused) {
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"grid-coordinates-unchecked",  // leaves whose counts do not add up
         std::string(
             "\x05\x00\x00\x00\xB0\x00\x00\x00\x08\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00\x16\x00\x00\x00\x2B\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x38"
             "\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38\x38"
             "\x38\x38\x38\x38\x38\x38\x38\x38\x38\x00\x00\x00\x00\x00\x00\x00\x86\x00\x00\x00\x2C\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x26\x00\x00\x00\x2C\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x06\x02\x00\x00\x2B\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x26\x00\x00\x00\x2B\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00", 278)},
        {"lists-without-tree",  // lists with no tree to hold them
         std::string(
             "\x03\x00\x00\x00\x2A\x5F\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\xF7\x16\x00\x00\x00\x60\x40\x00\x00\xE0\x2B\x00\x00\x2A\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\x5E\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x31\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x3D"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x24\x00", 190)},
        {"order-from-unchecked-block-points",  // a point order sized by the header's block points
         std::string(
             "\x03\x00\x00\x00\x2A\x00\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00\x00\x00\x06\x04\x00"
             "\x00\x2A\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x50\x00\x00\x00\x04\x00\x00\x00\x00\x00\x03"
             "\x00\x00\x23\x00\x00\x00\x00\x00\x5D\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
             "\x00\x05\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xF7\x16\x00\x00"
             "\x00\x2A\x00\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\xE6\x1D\x00\x00\x80\x60\x00"
             "\x00\x00\x2A\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x41\x00\x00\x21\x20\x06\x00"
             "\x80\x00", 152)},
    };
    const bool loads[][4] = {{true, true, true, true},   {true, true, false, false}, {true, false, false, true},
                             {true, false, false, false}, {false, true, false, false}};
    plat::test::TempDir dir;
    const std::wstring path = dir.wideFile("b.oct");
    for (const auto& c : cases) {
        plat::test::writeBytes(dir.file("b.oct"), c.bytes);
        for (const auto& l : loads) {
            SCOPED_TRACE(testing::Message() << c.name << " tree " << l[0] << " lists " << l[1] << " points " << l[2]
                                            << " order " << l[3]);
            plat::LogCapture log;
            std::unique_ptr<OctGrid> g(loadOct(path.c_str(), l[0], l[1], l[2], l[3]));
            EXPECT_EQ(g, nullptr);
            EXPECT_NE(log.text(), "");
        }
    }
}

// A tree stored without G11 points (unencoded) whose deep leaves hold points gets
// them back from its sorted source as G16 points, where the tree's walks read
// them; the reload wrote them to the G11 array it had not made.
TEST(OctFileRobustness, TreeWithoutG11PointsReloadsItsDeepLeavesAsG16) {
    plat::test::TempDir dir;
    plat::LogCapture quiet;
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::randomPoints(600, 5, {0, 0, 0}, 40), 12, false));
    ASSERT_TRUE(block);
    ASSERT_EQ(block->g11Count, 0u);
    const std::vector<Point3Di> stored = testutil::decodeAll(*block);
    const std::wstring path = dir.wideFile("b.oct");
    ASSERT_TRUE(writeOct(*block, path.c_str(), false, false));

    testutil::FbiTestFile source;
    source.streamPoints = stored.size();
    source.layout = kFbiSortedLayout;
    source.attributes = {{0x7, 96}};
    for (const Point3Di& p : stored) source.coordinates.insert(source.coordinates.end(), {p.x, p.y, p.z});
    plat::test::writeBytes(dir.file("points.fbi"), testutil::makeFbiFile(source));

    std::unique_ptr<OctGrid> g(loadOct(path.c_str(), true, true, false, false));
    ASSERT_TRUE(g);
    ASSERT_TRUE(readGridCoordinates(*g, dir.wideFile("points.fbi").c_str()));
    EXPECT_TRUE(testutil::walkBlock(*g, true, false));
    const std::vector<Point3Di> reloaded = testutil::decodeAll(*g);
    ASSERT_EQ(reloaded.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        ASSERT_EQ(reloaded[i].x, stored[i].x) << i;
        ASSERT_EQ(reloaded[i].y, stored[i].y) << i;
        ASSERT_EQ(reloaded[i].z, stored[i].z) << i;
    }
}

}  // namespace
}  // namespace kxr
