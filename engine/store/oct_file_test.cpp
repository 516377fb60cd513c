/*
 * Builds octree blocks in memory, writes them to .oct files in a temporary folder, and checks the
 * bytes, what loads back, and what is refused with which message. The little helpers that read and
 * write fields at byte offsets let the tests forge older headers and damage good files, so those
 * offsets have to follow the layouts in oct_file.h. Round trips compare decoded points as well as
 * whole files, since a field lost in loading may show up only when the block is written again. The
 * processor count override and the forced write-back error outlive a test unless they are reset,
 * so the tests that set them also put them back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/base/progress.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_grid.h"
#include "engine/store/oct_testutil.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

using plat::test::readBytes;
using plat::test::TempDir;
using plat::test::writeBytes;

// Little-endian fields at byte offsets: these tests write headers as bytes.
void put32(std::string& b, size_t at, uint32_t v) {
    // The lowest byte goes first whatever the machine's own byte order. The string is overwritten
    // in place and does not grow, so it must already reach at + 4.
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
// Needs eight existing bytes from at on.
void put64(std::string& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
// The cast to uint8_t keeps a byte of 0x80 or more from being sign-extended where char is signed:
// the header size 176 is stored as B0 00 00 00 and would otherwise read as 0xFFFFFFB0.
uint32_t get32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(b[at + i])) << (8 * i);
    return v;
}

// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t get64(const std::string& b, size_t at) { return get32(b, at) | uint64_t(get32(b, at + 4)) << 32; }

// Where list record i starts in a version-5 file.
size_t listAt(const std::string& b, uint32_t i) {
    // Held in 64 bits so that neither the doubling nor the rounding up below can wrap.
    const uint64_t g5 = get32(b, 148);
    // Adds up the sections that precede the lists, from the counts in the header: 9 G5 points,
    // say, take 18 bytes plus 2 bytes of z bits. A damage that also changes one of these counts
    // must work out its list offset first, or it writes to the wrong place.
    return 176 + get32(b, 8) * 12ull + get32(b, 132) * 6ull + get32(b, 136) * 4ull + g5 * 2 + (g5 + 7) / 8 + i * 32ull;
}

// List record i given another first point (bits 16-55 of its packed word).
void setListFirst(std::string& b, uint32_t i, uint64_t first) {
    // The packed word is at byte 16 of the 32-byte record.
    const size_t at = listAt(b, i) + 16;
    // Forty bits, moved up to bit 16. The bits below 16 and from 56 up keep their values, so the
    // record is wrong in its first point alone. The new value is not masked and must be below
    // 2^40.
    const uint64_t mask = ((1ull << 40) - 1) << 16;
    put64(b, at, (get64(b, at) & ~mask) | (first << 16));
}

// The sizes are compared first, so memcmp cannot run past the shorter array. Order counts: the
// same points in another sequence are not equal.
bool samePoints(const std::vector<Point3Di>& a, const std::vector<Point3Di>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3Di)) == 0;
}

// GoogleTest makes a new fixture object for each test, so a test may alter block_, as the compact
// tree tests do, without touching the others.
class OctFile : public ::testing::Test {
protected:
    // A packed block with G16, G11 and G5 points and lists.
    void SetUp() override {
        // Dense, middling and sparse regions: leaves of every encoding.
        source_ = testutil::randomPoints(8000, 77, {0, 0, 0}, 60);
        // The three clouds lie far apart (around 0, 2^20 and -2^24 in x), so the density of one
        // does not change the leaves of another.
        const auto middling = testutil::randomPoints(4000, 78, {1 << 20, 0, 0}, 1500);
        const auto sparse = testutil::randomPoints(2000, 79, {-(1 << 24), 0, 0}, 1 << 20);
        source_.insert(source_.end(), middling.begin(), middling.end());
        source_.insert(source_.end(), sparse.begin(), sparse.end());
        block_.reset(testutil::buildPacked(source_, 12, true));
        // The tests would still pass on a block without these sections, but would no longer cover
        // them; a fatal failure here keeps the test body from running.
        ASSERT_GT(block_->g11Count, 0u);
        ASSERT_GT(block_->g5Count, 0u);
    }
    // Uses EXPECT because ASSERT can only be used in a function returning void: a failed write is
    // recorded, and the caller goes on with the path.
    std::wstring write(const std::string& name, bool points, bool order) {
        const std::wstring path = dir_.wideFile(name);
        plat::LogCapture quiet;
        EXPECT_TRUE(writeOct(*block_, path.c_str(), points, order));
        return path;
    }

    TempDir dir_;
    std::vector<Point3Di> source_;
    std::unique_ptr<OctGrid> block_;
};

// Checks the layout three ways: the file's length, its fixed header fields, and a second write of
// the loaded block.
TEST_F(OctFile, Version5RoundTripsByteExactly) {
    const std::wstring a = write("a.oct", true, true);
    const std::string bytes = readBytes(dir_.file("a.oct"));
    // Called on the root, this gives the length of the node section in 12-byte units.
    const uint64_t units = block_->gridStart(block_->root, nullptr);
    // The header plus every section at its size per entry, with nothing between or after them. The
    // order takes 4 bytes for each point of the block, whichever encoding holds the point.
    const uint64_t expected = 176 + units * 12 + block_->g16Count() * 6 + block_->g11Count * 4 + block_->g5Count * 2 +
                              (block_->g5Count + 7) / 8 + uint64_t(block_->listCount) * 32 + block_->pointCount * 4;
    EXPECT_EQ(bytes.size(), expected);
    EXPECT_EQ(get32(bytes, 0), 5u);
    EXPECT_EQ(get32(bytes, 4), 176u);
    // The two reserved words, at 20 and 128, are written as zero.
    EXPECT_EQ(get32(bytes, 20), 0u);
    EXPECT_EQ(get32(bytes, 128), 0u);

    std::unique_ptr<OctGrid> back(loadOct(a.c_str(), true, true, true, true));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->orderLoaded);
    EXPECT_FALSE(back->compact);
    EXPECT_EQ(back->pointCount, block_->pointCount);
    EXPECT_TRUE(samePoints(testutil::decodeAll(*back), testutil::decodeAll(*block_)));
    EXPECT_EQ(back->path, a);

    // Writing the loaded block again catches what comparing points cannot: a list, an order entry
    // or a header field changed on the way through memory.
    const std::wstring b = dir_.wideFile("b.oct");
    plat::LogCapture quiet;
    ASSERT_TRUE(writeOct(*back, b.c_str(), true, true));
    EXPECT_EQ(readBytes(dir_.file("b.oct")), bytes);
}

// A lone large write is copied into the file on every processor: the file is the
// one a stream writes, byte for byte, with and without points and order, in one
// window or in windows of a page (sections cut across them). On one processor it
// is not spread.
TEST_F(OctFile, ASpreadWriteWritesWhatAStreamWrites) {
    plat::LogCapture quiet;
    // Reset in a destructor because a failing ASSERT returns from the middle of the loops, and the
    // override would then reach later tests.
    struct Restore {
        ~Restore() { plat::setProcessorCountOverride(0); }
    } restore;
    const uint64_t page = plat::MappedFileWriter::windowAlignment();
    // The default window, then one and three pages; the small ones make sections cross window
    // borders at different places.
    for (const uint64_t window : {SpreadWrite{}.window, page, 3 * page}) {
        for (const bool points : {true, false}) {
            for (const bool order : {true, false}) {
                SCOPED_TRACE(testing::Message() << "window " << window << ", points " << points << ", order " << order);
                const std::wstring streamed = dir_.wideFile("streamed.oct"), spread = dir_.wideFile("spread.oct");
                plat::setProcessorCountOverride(4);
                // A threshold of UINT64_MAX is beyond the size of this file, so it is streamed
                // even with four processors. The threshold of 0 used below lets a file of any size
                // be spread.
                ASSERT_TRUE(writeOct(*block_, streamed.c_str(), points, order, {UINT64_MAX}));
                // The counter runs from the start of the program, so the test compares it with its
                // value just before the write.
                const uint64_t before = spreadOctWrites();
                ASSERT_TRUE(writeOct(*block_, spread.c_str(), points, order, {0, window}));
                EXPECT_EQ(spreadOctWrites(), before + 1);
                const std::string bytes = readBytes(dir_.file("streamed.oct"));
                // Above four pages, a window of three pages cannot hold the whole file either, so
                // both small windows have to move on at least once.
                ASSERT_GT(bytes.size(), 4 * page) << "the file reaches over several windows";
                EXPECT_EQ(readBytes(dir_.file("spread.oct")), bytes);
                std::unique_ptr<OctGrid> back(loadOct(spread.c_str(), true, true, points, order));
                ASSERT_NE(back, nullptr);
                if (points) {
                    EXPECT_TRUE(samePoints(testutil::decodeAll(*back), testutil::decodeAll(*block_)));
                }

                // The threshold still permits spreading; the processor count alone must turn it
                // off, leaving the counter where it was and the bytes unchanged.
                plat::setProcessorCountOverride(1);
                ASSERT_TRUE(writeOct(*block_, spread.c_str(), points, order, {0, window}));
                EXPECT_EQ(spreadOctWrites(), before + 1) << "one processor: streamed";
                EXPECT_EQ(readBytes(dir_.file("spread.oct")), bytes);
            }
        }
    }
}

// A spread write whose data the system cannot write back (an input/output error
// of the disk) is said as a failed stream write is: false, no file, and the
// job's error with the path and the reason.
TEST_F(OctFile, ASpreadWriteThatCannotBeWrittenBackIsSaidAndLeavesNoFile) {
    plat::LogCapture quiet;
    struct Restore {
        // The forced error has to be withdrawn as well, or later spread writes would meet it.
        ~Restore() {
            plat::setProcessorCountOverride(0);
            plat::MappedFileWriter::failWriteBackForTests(0);
        }
    } restore;
    plat::setProcessorCountOverride(4);
    // Empties the job's error first, so that the text taken below can only come from this write.
    takeError(nullptr, 0);
    const std::wstring path = dir_.wideFile("back.oct");
    plat::MappedFileWriter::failWriteBackForTests(EIO);
    EXPECT_FALSE(writeOct(*block_, path.c_str(), true, true, {0, SpreadWrite{}.window}));
    wchar_t error[1024] = {};
    EXPECT_TRUE(takeError(error, 1024));
    // The whole text is compared, so the path, the system's wording for EIO and the closing
    // newline are all part of what is promised.
    EXPECT_EQ(std::wstring(error), L"Cannot write the octree file <" + path + L">: Input/output error.\n");
    EXPECT_FALSE(plat::fileExists(path.c_str()));
}

TEST_F(OctFile, SectionsLoadOnTheirOwn) {
    const std::wstring path = write("s.oct", true, true);
    // The tree is not asked for here, yet the records can only be checked against one; the load
    // has to see to that itself.
    std::unique_ptr<OctGrid> listsOnly(loadOct(path.c_str(), false, true, false, false));
    ASSERT_NE(listsOnly, nullptr);
    EXPECT_EQ(listsOnly->listCount, block_->listCount);
    EXPECT_EQ(std::memcmp(listsOnly->lists, block_->lists, block_->listCount * sizeof(GridListRecord)), 0);
    EXPECT_FALSE(listsOnly->orderLoaded);

    std::unique_ptr<OctGrid> orderOnly(loadOct(path.c_str(), false, false, false, true));
    ASSERT_NE(orderOnly, nullptr);
    EXPECT_TRUE(orderOnly->orderLoaded);
    EXPECT_EQ(std::memcmp(orderOnly->pointOrder, block_->pointOrder, block_->pointCount * 4), 0);

    // The order index alone, through the block's own path.
    std::unique_ptr<OctGrid> treeOnly(loadOct(path.c_str(), true, false, false, false));
    // This block was loaded without its order, so loadPointOrder has to find the file again
    // through the path the block remembers.
    ASSERT_NE(treeOnly, nullptr);
    EXPECT_TRUE(treeOnly->loadPointOrder());
    EXPECT_EQ(std::memcmp(treeOnly->pointOrder, block_->pointOrder, block_->pointCount * 4), 0);
}

TEST_F(OctFile, PointsWithoutOrderLeaveTheOrderUnloaded) {
    const std::wstring path = write("p.oct", true, false);
    // The order is asked for although the file has none. That is no damage: the load succeeds and
    // reports the lack through orderLoaded.
    std::unique_ptr<OctGrid> back(loadOct(path.c_str(), true, true, true, true));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->orderLoaded);
    EXPECT_EQ(back->pointOrder, nullptr);  // nothing sized for entries the file lacks
    EXPECT_TRUE(samePoints(testutil::decodeAll(*back), testutil::decodeAll(*block_)));
    // Asking again through the block's path must fail too, and leave the pointer null.
    EXPECT_FALSE(back->loadPointOrder());
    EXPECT_EQ(back->pointOrder, nullptr);
}

TEST_F(OctFile, TreeOnlyFileReadsBackCompactWithItsLastNode) {
    const std::wstring path = write("t.oct", false, false);
    const std::string bytes = readBytes(dir_.file("t.oct"));
    EXPECT_EQ(get32(bytes, 12), 0u);   // no order entries
    EXPECT_EQ(get32(bytes, 132), 0u);  // no points
    std::unique_ptr<OctGrid> back(loadOct(path.c_str(), true, false, false, false));
    ASSERT_NE(back, nullptr);
    // A tree loaded without points comes back compact, unlike the full nodes of the round trip
    // above. It still knows its point totals, although the file holds no point sections.
    EXPECT_TRUE(back->compact);
    EXPECT_EQ(back->g16, nullptr);
    EXPECT_EQ(back->pointCount, block_->pointCount);
    EXPECT_EQ(back->lastNode, block_->lastNode);
    EXPECT_EQ(back->root.count(), block_->pointCount);
    // No order was written: asking for it loads none, rather than an order of zeros.
    std::unique_ptr<OctGrid> withOrder(loadOct(path.c_str(), true, false, false, true));
    ASSERT_NE(withOrder, nullptr);
    EXPECT_FALSE(withOrder->orderLoaded);
    EXPECT_FALSE(back->loadPointOrder());
}

TEST_F(OctFile, CompactTreeRoundTrips) {
    block_->compactTree();
    {
        plat::LogCapture quiet;
        // The lists are made after the tree is compacted, because a record names its node and the
        // loader refuses records that do not match the tree it reads.
        block_->createListsBySize(100000);
    }
    const std::wstring path = write("c.oct", false, false);
    std::unique_ptr<OctGrid> back(loadOct(path.c_str(), true, true, false, false));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->compact);
    uint32_t last = 0;
    // lastNode differs between the two blocks: in the one compacted in memory it equals the length
    // of the tree, while in the loaded one it is the index of the last node, which gridStart
    // returns through its second argument.
    EXPECT_EQ(block_->gridStart(block_->root, &last), block_->lastNode);  // the compact length
    EXPECT_EQ(back->lastNode, last);  // the last node, found by walking the compact tree
    EXPECT_EQ(std::memcmp(back->nodes, block_->nodes, block_->lastNode * sizeof(GridC8)), 0);
    EXPECT_TRUE(testutil::listsCoverAllPoints(*back));
}

// The fixture's block holds G11 and G5 points: the compact tree keeps none of
// them, so what it writes reads back and writes again to the same bytes.
TEST_F(OctFile, CompactTreeRewritesByteExactly) {
    // The counts must fall to zero together with the arrays: a count left behind would end up in
    // the header and claim a section that is not there.
    block_->compactTree();
    EXPECT_EQ(block_->g11Count, 0u);
    EXPECT_EQ(block_->g5Count, 0u);
    EXPECT_EQ(block_->g11, nullptr);
    EXPECT_EQ(block_->g5, nullptr);
    EXPECT_EQ(block_->g5ZBits, nullptr);
    {
        plat::LogCapture quiet;
        block_->createListsBySize(100000);
    }
    write("c1.oct", false, false);
    const std::string first = readBytes(dir_.file("c1.oct"));
    std::unique_ptr<OctGrid> back(loadOct(dir_.wideFile("c1.oct").c_str(), true, true, false, false));
    ASSERT_NE(back, nullptr);
    const std::wstring again = dir_.wideFile("c2.oct");
    plat::LogCapture quiet;
    // The loaded block has another lastNode than the one written first, and must still give the
    // same node section.
    ASSERT_TRUE(writeOct(*back, again.c_str(), false, false));
    EXPECT_EQ(readBytes(dir_.file("c2.oct")), first);
}

TEST(OctFileEdges, RootOnlyBlockHasNoNodeSectionAndNoLists) {
    TempDir dir;
    OctGrid g(0, 5, 0, false, false);
    g.initFullNode(0, 0);
    g.lastNode = 0;
    const std::wstring path = dir.wideFile("r.oct");
    ASSERT_TRUE(writeOct(g, path.c_str(), false, false));
    const std::string bytes = readBytes(dir.file("r.oct"));
    // The header alone. With no points and no lists claimed, a file without nodes is valid even
    // when tree and lists are asked for.
    EXPECT_EQ(bytes.size(), 176u);
    EXPECT_EQ(get32(bytes, 8), 0u);
    EXPECT_EQ(get32(bytes, 16), 0u);
    std::unique_ptr<OctGrid> back(loadOct(path.c_str(), true, true, false, false));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->lastNode, 0u);
    EXPECT_EQ(back->root.count(), 0u);
    EXPECT_EQ(back->listCount, 0u);
}

// A tree whose root is its only node still holds its points in the root's leaf
// entries: it is written with its node.
TEST(OctFileEdges, RootOnlyTreeWithPointsKeepsItsNode) {
    TempDir dir;
    OctGrid g(0, 5, 0, false, false);
    g.initFullNode(0, 40);
    // The entry must equal the root's count of 40, as must pointCount below, since the loader
    // refuses a node whose count is not the sum of its children's.
    g.nodeAt(0)->full.entry[3] = 40;
    g.lastNode = 0;
    g.pointCount = 40;
    const std::wstring path = dir.wideFile("r.oct");
    ASSERT_TRUE(writeOct(g, path.c_str(), false, false));
    // One full node is 60 bytes, which makes 5 units of 12.
    EXPECT_EQ(get32(readBytes(dir.file("r.oct")), 8), 5u);
    std::unique_ptr<OctGrid> back(loadOct(path.c_str(), true, false, false, false));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->root.count(), 40u);
    EXPECT_EQ(back->childCount(0, 3), 40u);
}

TEST(OctFileEdges, UncreatableFileIsReported) {
    OctGrid g(0, 5, 0, false, false);
    // With several processors, the threshold of 0 in the loop leads to the spread path and the
    // default one to the stream, so both ways of creating the file are tried.
    plat::setProcessorCountOverride(4);
    // Spread or streamed, the same words.
    for (const uint64_t spreadFrom : {SpreadWrite{}.from, uint64_t(0)}) {
        plat::LogCapture log;
        EXPECT_FALSE(writeOct(g, L"/no/such/folder/x.oct", false, false, {spreadFrom}));
        EXPECT_EQ(log.text(), "Error when creating output file\n");
    }
    // Reached even when a check fails, because the loop uses EXPECT and does not return early.
    plat::setProcessorCountOverride(0);
}

TEST(OctFileEdges, PathWithoutExtensionOrFileIsNotOpened) {
    TempDir dir;
    plat::LogCapture log;
    // A file that cannot be opened gives null and an empty log, so a caller that needs to tell the
    // user must do so itself.
    EXPECT_EQ(loadOct(dir.wideFile("missing.oct").c_str(), true, true, true, true), nullptr);
    EXPECT_EQ(loadOct(L"/tmp/no_extension", true, true, true, true), nullptr);
    EXPECT_EQ(log.text(), "");
}

// Older layouts, written as bytes from a version-5 file of a block without G5.
class OldVersions : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = testutil::randomPoints(8000, 5, {1000, -2000, 300}, 1500);
        block_.reset(testutil::buildPacked(source_, 7, true));
        // Versions 2 and 3 have no G5 section, so a block with G5 points could not stand in for
        // one of theirs.
        ASSERT_EQ(block_->g5Count, 0u);
        ASSERT_GT(block_->g11Count, 0u);
        const std::wstring path = dir_.wideFile("v5.oct");
        plat::LogCapture quiet;
        ASSERT_TRUE(writeOct(*block_, path.c_str(), true, true));
        v5_ = readBytes(dir_.file("v5.oct"));
        // The sections after the header are laid out alike in all the versions tried, so one body
        // serves them behind different headers.
        body_ = v5_.substr(176);
    }
    std::unique_ptr<OctGrid> load(const std::string& bytes) {
        writeBytes(dir_.file("old.oct"), bytes);
        return std::unique_ptr<OctGrid>(loadOct(dir_.wideFile("old.oct").c_str(), true, true, true, true));
    }
    void expectSameBlock(const OctGrid& g) {
        EXPECT_EQ(g.pointCount, block_->pointCount);
        EXPECT_EQ(g.g5Count, 0u);
        EXPECT_EQ(g.g11Count, block_->g11Count);
        EXPECT_TRUE(g.orderLoaded);
        EXPECT_TRUE(samePoints(testutil::decodeAll(g), testutil::decodeAll(*block_)));
        // Checks that the loader has cleared the field, whatever the old file held in its place.
        for (uint32_t i = 0; i < g.listCount; ++i) EXPECT_EQ(g.lists[i].g5Offset, 0u);
    }

    TempDir dir_;
    std::vector<Point3Di> source_;
    std::unique_ptr<OctGrid> block_;
    std::string v5_, body_;
};

TEST_F(OldVersions, Version3HeaderLoads) {
    // The first 148 bytes match version 5, so the header is cut from it and given its own version
    // and size.
    std::string header = v5_.substr(0, 152);
    put32(header, 0, 3);
    put32(header, 4, 152);
    put32(header, 148, 0xDEADBEEF);  // not read
    // Version-3 nodes and lists carry no G5 fields: the loader clears them.
    std::string body = body_;
    // Junk in bytes 52 and 56 of the root node, where version 5 keeps G5 fields. If the loader
    // believed it, the points would not decode as before.
    body[52] = char(0x55);
    put32(body, 56, 1234);
    // Counted from the start of the body, not of the file, and without G5 terms because this block
    // has none.
    const size_t listsAt = block_->gridStart(block_->root, nullptr) * 12 + block_->g16Count() * 6 + block_->g11Count * 4;
    put32(body, listsAt + 28, 99);
    auto g = load(header + body);
    ASSERT_NE(g, nullptr);
    // The block keeps the version of its file, although the header was converted on loading.
    EXPECT_EQ(g->version, 3u);
    expectSameBlock(*g);
}

TEST_F(OldVersions, Version2HeaderLoads) {
    std::string header(328, '\0');
    put32(header, 0, 2);
    // The count sits in bits 24 to 63 of the word: 8000 points are stored as 8000 x 2^24.
    put64(header, 32, block_->pointCount << 24);
    put32(header, 44, uint32_t(block_->g11Count));
    // Node units, order entries and list count move from bytes 8, 12 and 16 of version 5 to bytes
    // 48, 52 and 56.
    put32(header, 48, get32(v5_, 8));
    put32(header, 52, get32(v5_, 12));
    put32(header, 56, get32(v5_, 16));
    put32(header, 64, uint32_t(block_->summary.count));
    // Twelve doubles, 96 bytes: bytes 32 to 127 of version 5, which end just before its reserved
    // word at 128.
    header.replace(208, 96, v5_.substr(32, 96));
    put32(header, 316, get32(v5_, 132));
    put32(header, 320, get32(v5_, 136));
    auto g = load(header + body_);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->version, 2u);
    EXPECT_DOUBLE_EQ(g->summary.maxX, block_->summary.maxX);
    EXPECT_EQ(g->summary.count, block_->summary.count);
    expectSameBlock(*g);
}

struct Damage {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and must find
    // their offsets in the bytes they are given.
    void (*apply)(std::string& bytes);
    const char* message;  // part of the refusal logged
};

// Each case spoils a good file in one respect, and its message names the check that has to catch
// it; a refusal for another reason fails the test.
const Damage kDamages[] = {
    {"version 6", [](std::string& b) { put32(b, 0, 6); }, "newer version"},
    {"unknown version 1", [](std::string& b) { put32(b, 0, 1); }, "version is unknown"},
    {"header size 200", [](std::string& b) { put32(b, 4, 200); }, "header size"},
    {"header size 152 on version 5", [](std::string& b) { put32(b, 4, 152); }, "header size"},
    {"node units past the end", [](std::string& b) { put32(b, 8, 0x10000000); }, "larger than the file"},
    {"list count past the end", [](std::string& b) { put32(b, 16, 0x7FFFFFFF); }, "larger than the file"},
    {"G16 count past the end", [](std::string& b) { put32(b, 132, 0xFFFFFFF0); }, "larger than the file"},
    {"truncated in the points", [](std::string& b) { b.resize(b.size() / 2); }, "larger than the file"},
    {"truncated in the header", [](std::string& b) { b.resize(100); }, "incomplete"},
    {"order larger than the block", [](std::string& b) { put32(b, 12, get32(b, 12) + 1); }, "order section"},
    {"point sections do not add up", [](std::string& b) { put32(b, 136, get32(b, 136) - 1); put32(b, 132, get32(b, 132) + 1); }, "node counts"},
    {"child entry out of the tree", [](std::string& b) {
         // The root's first inner child entry made to point far away.
         const uint32_t w0 = get32(b, 176);
         // Bits 4 to 11 of the root's first word mark its inner children, and the entries start at
         // byte 20 of the node: for k = 2 the entry is at 176 + 28 = 204. If no bit were set, the
         // file would stay whole and the test would fail.
         for (int k = 0; k < 8; ++k)
             if (w0 & (1u << (4 + k))) {
                 put32(b, 176 + 20 + 4 * k, 0x00FFFFFF);
                 break;
             }
     }, "tree is damaged"},
    {"node kind 3", [](std::string& b) { put32(b, 176 + 60, get32(b, 176 + 60) | 3u); }, "tree is damaged"},
    {"node count wrong", [](std::string& b) { put32(b, 176 + 60 + 4, get32(b, 176 + 60 + 4) + 1); }, "tree is damaged"},
    // List records that start inside the block but do not name the cell they claim.
    {"list runs past the points", [](std::string& b) { setListFirst(b, 0, get64(b, 152) - 1); }, "list record"},
    {"list G11 offset at the end of G11", [](std::string& b) { put32(b, listAt(b, 1) + 24, get32(b, 136)); }, "list record"},
    {"list names the root node", [](std::string& b) { put32(b, listAt(b, 0) + 12, 0); }, "list record"},
    {"list moved to another cell", [](std::string& b) { put32(b, listAt(b, 0), get32(b, listAt(b, 0)) ^ (1u << 30)); }, "list record"},
    {"list one level lower", [](std::string& b) { put64(b, listAt(b, 2) + 16, get64(b, listAt(b, 2) + 16) - (1ull << 56)); }, "list record"},
    {"lists without a tree", [](std::string& b) {
         // The node section cut out: the lists stay, nothing holds them.
         const uint32_t units = get32(b, 8);
         // The unit count is read before the bytes go and set to zero after, so the file's length
         // agrees with its header and the missing tree is the fault left to find.
         b.erase(176, units * 12ull);
         put32(b, 8, 0);
     }, "no tree"},
};

class DamagedFiles : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFiles, AreRefused) {
    TempDir dir;
    // The damages reach for list records 0 to 2, a second node and an inner child of the root, so
    // the block must be large enough to have them all.
    auto source = testutil::clusteredPoints(5000, 9);
    std::unique_ptr<OctGrid> g(testutil::buildPacked(source, 7, true));
    {
        plat::LogCapture quiet;
        ASSERT_TRUE(writeOct(*g, dir.wideFile("d.oct").c_str(), true, true));
    }
    std::string bytes = readBytes(dir.file("d.oct"));
    GetParam().apply(bytes);
    writeBytes(dir.file("d.oct"), bytes);
    // Started after the write, so the text searched below comes from the load alone.
    plat::LogCapture log;
    EXPECT_EQ(loadOct(dir.wideFile("d.oct").c_str(), true, true, true, true), nullptr);
    EXPECT_NE(log.text().find(GetParam().message), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFiles, ::testing::ValuesIn(kDamages),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, and they must differ: "version 6" becomes "version_6". Two
                             // cases that differ only in punctuation would clash.
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum(uint8_t(c))) c = '_';
                             return n;
                         });

// A block's points read for drawing ask for large pages; read for other work
// (a conversion reading a block back) they do not.
TEST(OctFilePages, OnlyPointsLoadedForDrawingAskForLargePages) {
    TempDir dir;
    const std::wstring path = dir.wideFile("big.oct");
    {
        // More than a million G16 points at 6 bytes each make an array of over 6 MB, large enough
        // to hold whole large pages.
        std::unique_ptr<OctGrid> g(testutil::buildPacked(testutil::randomPoints(1500000, 7, {0, 0, 0}, 1 << 20), 5, true));
        ASSERT_TRUE(g);
        ASSERT_TRUE(writeOct(*g, path.c_str(), true, true));
    }
    std::unique_ptr<OctGrid> plain(loadOct(path.c_str(), true, true, true, false));
    ASSERT_TRUE(plain && plain->g16Count() > 1000000);
    // Looks at the middle of the array, since its ends need not fill a large page.
    EXPECT_FALSE(plat::test::largePagesAskedFor(plain->g16 + plain->g16Count() / 2));
    // In force until the test ends, so the plain load has to come first. That block is still held,
    // so the second load cannot be given its memory.
    plat::LargePageScope drawn;
    std::unique_ptr<OctGrid> loaded(loadOct(path.c_str(), true, true, true, false));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(plat::test::largePagesAskedFor(loaded->g16 + loaded->g16Count() / 2));
}

}  // namespace
}  // namespace kxr
