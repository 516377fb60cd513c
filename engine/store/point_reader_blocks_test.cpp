/*
 * Checks how block trees and channels are loaded from their point source. Most tests write a small
 * LAS or fast binary file into a temporary directory, load it through the functions of
 * point_reader_blocks.h and compare the result with what they put in; refusals and image remapping
 * are also checked by the text left in the log. The memory limit, the LAS adopt flag and the
 * attached image list are process-wide, so a test that changes one has to see it put back.
 */
#include "engine/store/point_reader_blocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/render/kxreng_images.h"
#include "engine/render/image_list_testutil.h"
#include "engine/render/image_state.h"
#include "engine/store/fbi_reader.h"
#include "engine/store/fbi_testutil.h"
#include "engine/store/las_testutil.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_testutil.h"
#include "engine/base/engine_state.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"

namespace kxr {
namespace {

// Compares raw bytes, so the order of the points counts as well as their values. The empty check
// comes first because an empty vector may give a null data pointer, which memcmp must not be
// passed.
bool samePoints(const std::vector<Point3Di>& a, const std::vector<Point3Di>& b) {
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(Point3Di)) == 0);
}

TEST(SourcePartCountTest, FollowsSizeAndMemory) {
    struct Case {
        uint64_t points;
        uint32_t width;
        uint64_t memoryMB;
        uint32_t parts;
    };
    // The two rows of 6,000,000 points differ only in memory: their 24 MB channel is read in 2
    // parts under a limit of 2000 MB and in 32 under 100 MB. No points still give the minimum of
    // 2, and 60 million points of 224 bytes, 13.44 GB, stop at the maximum of 32.
    const Case cases[] = {
        {400000, 4, 2000, 2},        {1000000, 4, 2000, 2},   {3000000000ull, 4, 2000, 32},
        {6000000, 4, 2000, 2},       {6000000, 4, 100, 32},   {2000000, 4, 100, 16},
        {0, 4, 2000, 2},             {60000000, 224, 2000, 32},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sourcePartCount(c.points, c.width, c.memoryMB), c.parts) << c.points << " " << c.memoryMB;
}

class SourceChannelTest : public ::testing::Test {
protected:
    void SetUp() override { setLasAdoptFlag(true); }
    // Runs even when a failed ASSERT leaves the test early, so the limit of 0 set by one test
    // cannot reach the next.
    void TearDown() override {
        setLasAdoptFlag(false);
        setCpuMemoryLimitMB(2000);
    }
    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

TEST_F(SourceChannelTest, ReadsAllPartsInSourceOrTreeOrder) {
    testutil::LasTestFile file;
    // 41 is no multiple of 32, so the parts cannot all be the same size, and a wrong part start
    // would shift the values behind it.
    for (int i = 0; i < 41; ++i) file.points.push_back(testutil::lasTestPoint(i));
    plat::test::writeBytes(dir_.file("a.las"), testutil::makeLasFile(file));
    const std::wstring path = dir_.wideFile("a.las");
    setCpuMemoryLimitMB(0);  // forces the most parts: 32

    PointChannelPtr plain = readSourceChannel(kStorageLas12, path.c_str(), kChannelIntensity, nullptr, 0);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->stored);
    ASSERT_EQ(plain->count, 41u);
    std::vector<uint32_t> order(41);
    // A full reversal: value 0 has to come from point 40, at the far end of the source. An order
    // applied inside each part rather than over the whole source would fail.
    for (uint32_t i = 0; i < 41; ++i) order[i] = 40 - i;
    PointChannelPtr sorted = readSourceChannel(kStorageLas12, path.c_str(), kChannelIntensity, order.data(), 41);
    ASSERT_TRUE(sorted);
    EXPECT_FALSE(sorted->stored);
    for (uint32_t i = 0; i < 41; ++i) {
        uint16_t a, b;
        memcpy(&a, plain->value(i), 2);
        memcpy(&b, sorted->value(i), 2);
        EXPECT_EQ(a, file.points[i].intensity);
        EXPECT_EQ(b, file.points[40 - i].intensity);
    }
    EXPECT_FALSE(readSourceChannel(kStorageLas12, dir_.wideFile("none.las").c_str(), 5, nullptr, 0));
}

TEST_F(SourceChannelTest, GroupChannelsGetTheirRangesAndImagesTheirListPositions) {
    testutil::FbiTestFile file;
    file.streamPoints = 6;
    file.attributes = {{0x7, 96}, {0x2000, 32}, {0x80000, 16}};
    file.imageIds = {100, 200, 300, 400};
    plat::test::writeBytes(dir_.file("g.fbi"), testutil::makeFbiFile(file));
    const std::wstring path = dir_.wideFile("g.fbi");
    PointChannelPtr words = PointChannel::create(kChannelGroups, 6, false);
    // Points 0 to 2 get the ids 5, 6 and 7, points 3 to 5 get 0x30000013 to 0x30000015. The two
    // ranges have to be tracked apart: one common range would end at 0x30000015 and give a wrong
    // lowGroupLast.
    for (uint32_t i = 0; i < 6; ++i) {
        const uint32_t id = i < 3 ? 5 + i : 0x30000010 + i;  // low and high group ids
        memcpy(words->value(i), &id, 4);
    }
    ASSERT_TRUE(writeChannelToFbi(path.c_str(), *words));

    PointChannelPtr groups = readSourceChannel(kStorageFastBinary, path.c_str(), kChannelGroups, nullptr, 0);
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->lowGroupFirst, 5u);
    EXPECT_EQ(groups->lowGroupLast, 7u);
    EXPECT_EQ(groups->highGroupLast, 0x30000015u);
    EXPECT_TRUE(groups->lowGroupStates && groups->highGroupStates);

    EXPECT_EQ(readFbiImageIds(path.c_str()), file.imageIds);
    PointChannel images;
    images.id = kChannelImageNumber;
    images.width = 2;
    images.count = 5;
    images.values = zeroedBytes(10);
    // Index 7 lies past the four ids of the table. A 0 in the result therefore has three sources
    // here: an id missing from the list (index 1), the first list position (index 2) and no table
    // entry (index 7).
    const uint16_t stored[5] = {0, 1, 2, 7, 0};
    memcpy(images.values.get(), stored, 10);
    remapImageIds(images, file.imageIds, {300, 100, 300});
    const uint16_t expected[5] = {1, 0, 0, 0, 1};  // 100 is at 1, 200 is missing, 300 first at 0
    EXPECT_EQ(memcmp(images.values.get(), expected, 10), 0);
    const std::string text = log_.text();
    // The 3 counts list entries, not distinct ids, since 300 is listed twice. The messages are
    // matched literally, line breaks included.
    EXPECT_NE(text.find("Read 4 image id's with imagelist size of 3\n"), std::string::npos);
    EXPECT_NE(text.find("Mapping 4 image ids using image list with 3 images\n"), std::string::npos);
    EXPECT_NE(text.find("\nZERO:3->0:0\n"), std::string::npos);
    EXPECT_NE(text.find("\nRemapped:4/5 "), std::string::npos);
}

// A sorted fast binary source of the stored points in dir/area.fbi, and a project
// of that one block (its tree in dir/octree/area.oct).
testutil::FbiTestFile sortedSource(const std::vector<Point3Di>& stored) {
    testutil::FbiTestFile file;
    file.streamPoints = stored.size();
    file.layout = 2;
    file.attributes = {{0x7, 96}, {0x10, 16}};
    for (const Point3Di& p : stored) file.coordinates.insert(file.coordinates.end(), {p.x, p.y, p.z});
    return file;
}

ProjectRecord sortedProject(const plat::test::TempDir& dir) {
    ProjectRecord project;
    project.storageKind = kStorageFastBinary;
    project.sortedFbi = true;
    project.projectPath = dir.wideFile("p.prj");
    // No field of the record names the tree: the loader finds octree/area.oct from these paths, so
    // a test has to write the tree under exactly that name.
    project.blockPaths = {dir.wideFile("area.fbi")};
    project.sourcePaths = project.blockPaths;
    project.blockCount = 1;
    return project;
}

// A block of a sorted fast binary project: the tree from the .oct, the points from
// the source file.
TEST_F(SourceChannelTest, SortedSourceCoordinatesFillTheGrid) {
    const std::vector<Point3Di> points = testutil::clusteredPoints(3000, 7);
    std::unique_ptr<OctGrid> built(testutil::buildPacked(points, 2, true));
    ASSERT_TRUE(built);
    // Decoding gives the points in tree order, and the source must hold them in that order: the
    // tree is written below without its points, so the loader can only match the source's
    // coordinates to the tree by position.
    const std::vector<Point3Di> stored = testutil::decodeAll(*built);

    std::filesystem::create_directories(dir_.file("octree"));
    ASSERT_TRUE(writeOct(*built, dir_.wideFile("octree/area.oct").c_str(), false, false));
    testutil::FbiTestFile file = sortedSource(stored);
    plat::test::writeBytes(dir_.file("area.fbi"), testutil::makeFbiFile(file));
    const ProjectRecord project = sortedProject(dir_);
    std::unique_ptr<OctGrid> loaded(loadBlockOctree(project, 0, true, false));
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->compact);
    EXPECT_TRUE(samePoints(testutil::decodeAll(*loaded), stored));

    // A source with another point count is refused.
    file.streamPoints = stored.size() - 1;
    // Three integers go with the dropped point, so the file stays consistent in itself and is
    // refused only because its count differs from the tree's.
    file.coordinates.resize(3 * file.streamPoints);
    plat::test::writeBytes(dir_.file("area.fbi"), testutil::makeFbiFile(file));
    EXPECT_EQ(loadBlockOctree(project, 0, true, false), nullptr);
    EXPECT_NE(log_.text().find("Mismatched amount of points ins stored file vs. grid"), std::string::npos);
}

// The tree of a sorted source's block comes without points; a tree whose points
// cannot be written from full coordinates (G5 points, compact nodes) is refused
// before anything is sized or decoded by it.
TEST_F(SourceChannelTest, SortedSourceRefusesTreesItCannotFill) {
    struct Case {
        const char* name;
        uint32_t densityClass;
        bool compact;
        const char* message;
    };
    const Case cases[] = {
        {"G5 points", 12, false, "G5 points"},
        {"compact tree", 2, true, "tree is damaged"},
    };
    const std::vector<Point3Di> points = testutil::randomPoints(6000, 8, {0, 0, 0}, 300);
    std::filesystem::create_directories(dir_.file("octree"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<OctGrid> built(testutil::buildPacked(points, c.densityClass, true));
        ASSERT_TRUE(built);
        // Decoded before compactTree, so that the source gets the full points in both cases.
        const std::vector<Point3Di> stored = testutil::decodeAll(*built);
        if (c.compact) built->compactTree();
        // Checks the setup: class 12 must give G5 points and class 2 none, or a case would be
        // refused for the other's reason.
        ASSERT_EQ(built->g5Count != 0, !c.compact);
        ASSERT_TRUE(writeOct(*built, dir_.wideFile("octree/area.oct").c_str(), false, false));
        plat::test::writeBytes(dir_.file("area.fbi"), testutil::makeFbiFile(sortedSource(stored)));
        // Without this the second case could pass on a message left by the first.
        log_.clear();
        EXPECT_EQ(loadBlockOctree(sortedProject(dir_), 0, true, false), nullptr);
        EXPECT_NE(log_.text().find(c.message), std::string::npos) << log_.text();
    }
}

// Neither a.las nor a channel file is written, so each request here ends in the fallback, where
// the fill flag and the known point count decide between a new channel and null.
TEST_F(SourceChannelTest, BlockChannelsFallBackToNewChannels) {
    ProjectRecord project;
    project.storageKind = kStorageLas12;
    project.projectPath = dir_.wideFile("p.prj");
    project.blockPaths = {dir_.wideFile("a.las")};
    project.blockCount = 1;
    project.pointSpacing = 0.25f;
    const uint64_t count = 4;
    PointChannelPtr time = loadBlockChannel(project, 0, kChannelTimestamp, true, &count);
    ASSERT_TRUE(time);
    EXPECT_EQ(time->count, 4u);
    EXPECT_EQ(time->timeRange[0], DBL_MAX);
    EXPECT_EQ(time->timeRange[1], -2.2250738585072014e-308);
    EXPECT_EQ(time->pointSpacing, 0.25f);
    PointChannelPtr rgb = loadBlockChannel(project, 0, kChannelRgb, true, &count);
    ASSERT_TRUE(rgb);
    uint8_t white[3];
    defaultChannelValue(kChannelRgb, white);
    // Looks at the last of the four values, so that a fill which stops early is noticed.
    EXPECT_EQ(memcmp(rgb->value(3), white, 3), 0);
    EXPECT_EQ(loadBlockChannel(project, 0, kChannelLineNumber, true, nullptr), nullptr);  // no block table
    // A derived channel asked for as it is stored is none where its file is missing,
    // never a channel of zeros (the density checks of the derived channels saw zeros).
    EXPECT_EQ(loadBlockChannel(project, 0, kChannelDensity, false, &count), nullptr);
}

TEST_F(SourceChannelTest, GridChannelsComeFromTheSourceInTreeOrder) {
    std::vector<Point3Di> points;
    testutil::LasTestFile file;
    file.scale[0] = file.scale[1] = file.scale[2] = 1;
    // The same integers go into the file and into the tree, so index i means the same point in
    // both. That is what lets pointOrder index file.points below.
    for (int i = 0; i < 500; ++i) {
        testutil::LasTestPoint p = testutil::lasTestPoint(i);
        file.points.push_back(p);
        points.push_back({p.x, p.y, p.z});
    }
    plat::test::writeBytes(dir_.file("s.las"), testutil::makeLasFile(file));
    OctGrid* grid = testutil::buildPacked(points, 2, true);
    ASSERT_TRUE(grid);
    std::filesystem::create_directories(dir_.file("octree"));
    const std::wstring treePath = dir_.wideFile("octree/s.oct");
    ASSERT_TRUE(writeOct(*grid, treePath.c_str(), true, true));
    OctGrid* loaded = loadOct(treePath.c_str(), true, true, true, false);
    ASSERT_TRUE(loaded);
    const std::wstring source = dir_.wideFile("s.las");
    EXPECT_EQ(loadGridChannel(*loaded, kStorageLas12, source.c_str(), kChannelSurfel, false), nullptr);
    PointChannelPtr intensity = loadGridChannel(*loaded, kStorageLas12, source.c_str(), kChannelIntensity, false);
    ASSERT_TRUE(intensity);
    ASSERT_TRUE(loaded->pointOrder);
    // pointOrder[k] is the source index of the tree's point k: if pointOrder[0] were 17, value 0
    // would have to be the intensity of file point 17.
    for (uint64_t k = 0; k < loaded->pointCount; ++k) {
        uint16_t v;
        memcpy(&v, intensity->value(k), 2);
        ASSERT_EQ(v, file.points[loaded->pointOrder[k]].intensity) << k;
    }
    delete loaded;
    delete grid;
}

// Image numbers read from a source become positions in the attached image list,
// as the block loader reads them: what a source stores is an index into its own
// table of image ids.
TEST_F(SourceChannelTest, ImageNumbersOfASourceTakeTheAttachedListsPositions) {
    testutil::FbiTestFile file;
    file.streamPoints = 5;
    file.layout = 2;
    file.attributes = {{0x7, 96}, {0x80000, 16}};
    for (int32_t i = 0; i < 5; ++i) file.coordinates.insert(file.coordinates.end(), {i, 2 * i, 3});
    file.imageIds = {100, 200, 300, 400};
    plat::test::writeBytes(dir_.file("area.fbi"), testutil::makeFbiFile(file));
    PointChannelPtr stored = PointChannel::create(kChannelImageNumber, 5, false);
    const uint16_t indices[5] = {0, 1, 2, 7, 0};
    memcpy(stored->values.get(), indices, sizeof indices);
    ASSERT_TRUE(writeChannelToFbi(dir_.wideFile("area.fbi").c_str(), *stored));
    // A block without a channel file of its own reads the source, as the channel
    // jobs do.
    OctGrid grid(5, 8, 0, false, true);
    grid.path = dir_.wideFile("octree/area.oct");
    // Values start as 0xFFFF, so a missing channel or a wrong count cannot pass for zeros, which
    // are valid results here.
    auto loaded = [&] {
        PointChannelPtr c = loadGridChannel(grid, kStorageFastBinary, dir_.wideFile("area.fbi").c_str(),
                                            kChannelImageNumber, true);
        std::vector<uint16_t> values(5, 0xFFFF);
        if (c && c->count == 5) memcpy(values.data(), c->values.get(), 10);
        return values;
    };
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{0, 1, 2, 7, 0}));  // no list: the indices as stored

    // A list of the images 300, 100 and 300 (camera 0 only).
    resetImageList();
    testutil::writeUpfFile(dir_.file("c0.cal"), "[Fotrane calibration]", testutil::calibrationText("TOP", 40, 20, 30));
    testutil::writeUpfFile(dir_.file("m.txt"), "[Fotrane mission v2]",
                           "CameraCount=1\r\nCalFile0=" + dir_.file("c0.cal") + "\r\nDirectoryCount0=1\r\nDirectory0_0=/p/\r\n");
    std::wstring list = L"title\n";
    // 300 is listed twice to show that the first position counts: the point with index 2 gets
    // position 0, not 2.
    for (const int number : {300, 100, 300})
        list += L"Image=i" + std::to_wstring(number) + L"\nNumber=" + std::to_wstring(number) + L"\nXyz=0 0 0\nHrp=0 0 0\n";
    testutil::writeUtf16File(dir_.file("l.txt"), list);
    ASSERT_EQ(kxrAttachImageList(dir_.wideFile("m.txt").c_str(), dir_.wideFile("l.txt").c_str()), 1);  // one camera
    // 100 is at 1, 200 is missing, 300 first at 0; an index past the table has no image.
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{1, 0, 0, 0, 1}));
    EXPECT_NE(log_.text().find("Mapping 4 image ids using image list with 3 images\n"), std::string::npos);

    // The stored indices come back after detaching, so the remapping is done on each read and
    // leaves the file as it was.
    kxrDetachImageList();
    EXPECT_EQ(loaded(), (std::vector<uint16_t>{0, 1, 2, 7, 0}));
    closeImageList();
}

}  // namespace
}  // namespace kxr
