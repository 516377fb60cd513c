// Project conversion in CPU mode: the store a conversion writes, what it holds,
// the shadow road, errors and interruptions.
#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/store/block_octree.h"
#include "engine/store/channel_file.h"
#include "engine/base/spread_write.h"
#include "engine/store/fbi_format.h"
#include "engine/jobs/channel_jobs.h"
#include "engine/jobs/conversion.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/store/las_reader.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/store/file_digest.h"
#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/mutations.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "platform/threads.h"

namespace kxr {
namespace {

constexpr uint64_t kRgbIntensityClass =
    (1ull << kChannelRgb) | (1ull << kChannelIntensity) | (1ull << kChannelClassification);

class Conversion : public testing::Test {
protected:
    void SetUp() override {
        kxrDllInit();
        wchar_t folder[] = L"";
        ASSERT_NE(kxrInit(64, 32, 256, false, folder), nullptr);
        ASSERT_TRUE(engine().cpuMode.load());
    }
    void TearDown() override {
        waitForConversion();
        setMergeStartedHook(nullptr);
        kxrFree();
    }

    // Polls the progress until it reports 100 and the thread has ended.
    static int finish() {
        int percent = 0;
        test::finishesWithin(300, [&] {
            while ((percent = kxrCalculateGetProgressStatus()) < 100) plat::sleepMs(2);
            waitForConversion();
        });
        EXPECT_EQ(conversionsRunning(), 0);
        return percent;
    }
    static std::wstring error() {
        wchar_t text[1024] = L"";
        kxrGetError(text);
        return text;
    }
    std::string store(const std::string& name) const { return dir_.file("octree/" + name); }
    static bool exists(const std::string& path) { return std::filesystem::exists(path); }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

// Every source point is stored once in its block's tree, decodes to its source
// coordinates through the point order, and its channel values equal the source's.
void expectBlocksHoldTheirSources(const ProjectRecord& project, uint64_t channels) {
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        SCOPED_TRACE(testing::Message() << "block " << b);
        PointReaderPtr reader = project.createReader();
        ASSERT_TRUE(reader->open(project.blockPaths[b].c_str(), 1));
        reader->readPart(0, 0);
        const std::vector<Point3Di> source = reader->partCoordinates(0);
        const PointCloudSummary frame = reader->frame();
        reader->close(true);

        std::unique_ptr<OctGrid> tree(loadOct(project.blockOctreePath(b, L".oct").c_str(), true, true, true, true));
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->pointCount, source.size());
        ASSERT_TRUE(tree->pointOrder);
        const std::vector<Point3Di> stored = testutil::decodeAll(*tree);
        std::vector<uint8_t> seen(source.size(), 0);
        for (uint64_t i = 0; i < stored.size(); ++i) {
            const uint32_t s = tree->pointOrder[i];
            ASSERT_LT(s, source.size());
            ASSERT_EQ(seen[s]++, 0) << "source point " << s << " stored twice";
            const Point3Dd a = tree->toWorld(stored[i]);
            const Point3Di& p = source[s];
            ASSERT_NEAR(a.x, p.x * frame.scaleX + frame.offsetX, 1e-6) << i;
            ASSERT_NEAR(a.y, p.y * frame.scaleY + frame.offsetY, 1e-6) << i;
            ASSERT_NEAR(a.z, p.z * frame.scaleZ + frame.offsetZ, 1e-6) << i;
        }
        for (uint32_t id : channelOrder(channels)) {
            SCOPED_TRACE(testing::Message() << "channel " << id);
            PointChannelPtr expected =
                readSourceChannel(project.storageKind, project.blockPaths[b].c_str(), id, nullptr, 0);
            PointChannelPtr got =
                loadChannelFromFiles(project.blockOctreePath(b, L".oct"), id, false, tree->pointCount);
            ASSERT_TRUE(expected && got);
            ASSERT_EQ(got->count, tree->pointCount);
            for (uint64_t i = 0; i < got->count; ++i)
                ASSERT_EQ(memcmp(got->value(i), expected->value(tree->pointOrder[i]), got->width), 0) << i;
        }
    }
}

// Each block's lines of the shape file are those worked out from its stored tree.
void expectShapesDescribeStoredTrees(const ProjectRecord& project) {
    BlockShapes shapes;
    ASSERT_EQ(readShapeFile(project, project.blockCount, shapes), project.blockCount);
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        std::unique_ptr<OctGrid> tree(loadBlockOctree(project, b, true, false));
        ASSERT_TRUE(tree) << "block " << b;
        EXPECT_EQ(shapePairText(shapes[b]), shapePairText(computeBlockShape(tree.get()))) << "block " << b;
    }
}

TEST_F(Conversion, ThreeLasBlocksConvertThenLoad) {
    const std::wstring prj = testutil::writeLasProject(dir_, "area", {3000, 1, 5000});
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    for (const char* f : {"area0.oct", "area1.oct", "area2.oct", "area.oct", "area.inf", "area0.c01", "area2.c05",
                          "area1.c07"})
        EXPECT_TRUE(exists(store(f))) << f;
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);

    ProjectRecord project;
    ASSERT_TRUE(project.read(prj.c_str(), false));
    expectBlocksHoldTheirSources(project, kRgbIntensityClass);
    expectShapesDescribeStoredTrees(project);
    BlockShapes shapes;
    ASSERT_EQ(readShapeFile(project, 3, shapes), 3u);
    EXPECT_EQ(shapes[0].pointCount + shapes[1].pointCount + shapes[2].pointCount, 8001);
    std::unique_ptr<OctGrid> com(loadOct(project.projectOctreePath(L".oct").c_str(), true, true, false, false));
    ASSERT_TRUE(com);
    EXPECT_EQ(com->root.count(), 8001u);

    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
    EXPECT_TRUE(engine().projectLoaded.load());
    ASSERT_NE(engine().projectTree.load(), nullptr);
    EXPECT_EQ(engine().projectTree.load()->root.count(), 8001u);
    EXPECT_GT(engine().project->pointSpacing, 0.0f);

    std::filesystem::remove(store("area.inf"));
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
}

// A store whose blocks cannot be loaded (its shape file went missing after the
// check) is not reported loaded, although its com tree could be read.
TEST_F(Conversion, AStoreWhoseBlocksFailToLoadIsNotMarkedLoaded) {
    const std::wstring prj = testutil::writeLasProject(dir_, "gone", {1500, 900});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
    EXPECT_TRUE(engine().projectLoaded.load());

    engine().projectLoaded = false;
    std::filesystem::remove(store("gone.inf"));
    ProjectRecord project;
    ASSERT_TRUE(project.read(prj.c_str(), false));
    EXPECT_FALSE(loadConvertedStore(project.projectOctreePath(L".oct")));
    EXPECT_FALSE(engine().projectLoaded.load());
    EXPECT_NE(log_.text().find("Project blocks could not be loaded"), std::string::npos);
}

TEST_F(Conversion, AChannelIsAddedToAConvertedProject) {
    const std::wstring prj = testutil::writeLasProject(dir_, "add", {2500, 1500});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << kChannelRgb, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    EXPECT_FALSE(exists(store("add0.c05")));
    // The channel pass runs for the one channel and loads the store again.
    engine().projectLoaded = false;
    ASSERT_EQ(kxrCreateProjectChannel(prj.c_str(), kChannelIntensity, nullptr), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    for (const char* f : {"add0.c05", "add1.c05", "add.c05"}) EXPECT_TRUE(exists(store(f))) << f;
    EXPECT_TRUE(engine().projectLoaded.load());
    ProjectRecord project;
    ASSERT_TRUE(project.read(prj.c_str(), false));
    expectBlocksHoldTheirSources(project, (1ull << kChannelRgb) | (1ull << kChannelIntensity));
}

// A derived channel whose computation runs out of memory is reported by name, as
// a channel that cannot be computed is, and the job ends there, holding no block
// tree or progress record of the failed computation (the sanitizers' leak check
// sees the tree); the channel computed before it is stored.
TEST_F(Conversion, ADerivedChannelThatRunsOutOfMemoryIsReportedAndTheJobEnds) {
    struct Restore {
        ~Restore() { failDerivedChannelForTests = -1; }
    } restore;
    failDerivedChannelForTests = kChannelSurface;
    const std::wstring prj = testutil::writeLasProject(dir_, "oom", {2500, 1500});
    const uint64_t channels = kRgbIntensityClass | (1ull << kChannelDensity) | (1ull << kChannelSurface);
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), channels, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_NE(error().find(L"Not enough memory to compute the channel <" + std::wstring(channelName(kChannelSurface)) +
                           L">"),
              std::wstring::npos);
    EXPECT_TRUE(exists(store("oom0.c28")));
    for (const char* f : {"oom0.c16", "oom1.c16"}) EXPECT_FALSE(exists(store(f))) << f;
}

TEST_F(Conversion, FastBinaryBlocksConvert) {
    const std::wstring prj = testutil::writeFbiProject(dir_, "fast", {2000, 700, 4000});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    for (const char* f : {"fast0.oct", "fast1.oct", "fast2.oct", "fast.oct", "fast.inf"})
        EXPECT_TRUE(exists(store(f))) << f;
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    ProjectRecord project;
    ASSERT_TRUE(project.read(prj.c_str(), false));
    expectBlocksHoldTheirSources(project, kRgbIntensityClass);
    expectShapesDescribeStoredTrees(project);
    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
}

TEST_F(Conversion, RebuildWithoutChannelsReusesTheBlockTreesAndLoads) {
    const std::wstring prj = testutil::writeLasProject(dir_, "r", {1500, 1500});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, true), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    // The reload at the end of the pass loaded the store.
    EXPECT_TRUE(engine().projectLoaded.load());
    const auto written = std::filesystem::last_write_time(store("r0.oct"));
    std::filesystem::remove(store("r.inf"));
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, true), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(std::filesystem::last_write_time(store("r0.oct")), written);
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    // Without rebuild the com tree on disk is not taken while the shape file is
    // missing: the final stage writes both again.
    std::filesystem::remove(store("r.inf"));
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << kChannelIntensity, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    EXPECT_TRUE(exists(store("r1.c05")));
}

// A block's source as it was before a conversion: its points in world units and
// its channel values, in source order.
struct SourceBlock {
    std::map<std::array<int64_t, 3>, uint64_t> indexOf;  // world millimetres -> source index
    std::map<uint32_t, PointChannelPtr> channels;
};

std::array<int64_t, 3> millimetres(double x, double y, double z) {
    return {std::llround(x * 1000), std::llround(y * 1000), std::llround(z * 1000)};
}

std::vector<SourceBlock> readSources(const ProjectRecord& project, uint64_t channels) {
    std::vector<SourceBlock> blocks(project.blockCount);
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        PointReaderPtr reader = project.createReader();
        if (!reader->open(project.blockPaths[b].c_str(), 1)) return {};
        reader->readPart(0, 0);
        const std::vector<Point3Di> points = reader->partCoordinates(0);
        const PointCloudSummary f = reader->frame();
        reader->close(true);
        for (uint64_t i = 0; i < points.size(); ++i) {
            const Point3Di& p = points[i];
            blocks[b].indexOf[millimetres(p.x * f.scaleX + f.offsetX, p.y * f.scaleY + f.offsetY,
                                          p.z * f.scaleZ + f.offsetZ)] = i;
        }
        if (blocks[b].indexOf.size() != points.size()) return {};  // the points must tell themselves apart
        for (uint32_t id : channelOrder(channels))
            blocks[b].channels[id] =
                readSourceChannel(project.storageKind, project.blockPaths[b].c_str(), id, nullptr, 0);
    }
    return blocks;
}

// Every stored point of every block, in tree order, carries the channel values its
// source point had, both in the block's channel files and as the project reads
// the block's channel.
void expectPointsKeepTheirValues(const ProjectRecord& project, const std::vector<SourceBlock>& sources) {
    ASSERT_EQ(sources.size(), project.blockCount);
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        SCOPED_TRACE(testing::Message() << "block " << b);
        std::unique_ptr<OctGrid> tree(loadBlockOctree(project, b, true, false));
        ASSERT_TRUE(tree);
        ASSERT_EQ(tree->pointCount, sources[b].indexOf.size());
        std::vector<uint64_t> source;
        for (const Point3Di& p : testutil::decodeAll(*tree)) {
            const Point3Dd w = tree->toWorld(p);
            const auto found = sources[b].indexOf.find(millimetres(w.x, w.y, w.z));
            ASSERT_NE(found, sources[b].indexOf.end());
            source.push_back(found->second);
        }
        for (const auto& [id, expected] : sources[b].channels) {
            SCOPED_TRACE(testing::Message() << "channel " << id);
            ASSERT_TRUE(expected);
            const uint64_t count = tree->pointCount;
            const PointChannelPtr read[] = {
                loadChannelFromFiles(project.blockOctreePath(b, L".oct"), id, false, count),
                loadBlockChannel(project, b, id, false, &count)};
            for (int r = 0; r < 2; ++r) {
                SCOPED_TRACE(r == 0 ? "channel file" : "block channel");
                const PointChannelPtr& got = read[r];
                ASSERT_TRUE(got);
                ASSERT_EQ(got->count, count);
                uint64_t wrong = 0;
                for (uint64_t k = 0; k < count; ++k)
                    wrong += memcmp(got->value(k), expected->value(source[k]), got->width) != 0;
                EXPECT_EQ(wrong, 0u);
            }
        }
    }
}

TEST_F(Conversion, FastBinaryPointsKeepTheirChannelValuesSortedOrNotAndWhenConvertedAgain) {
    struct Case {
        const char* name;
        bool sorted;
        bool rebuildAgain;  // the second conversion's rebuild flag
    };
    const Case cases[] = {{"plain", false, false}, {"plainre", false, true}, {"sorted", true, false},
                          {"sortedre", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring prj = testutil::writeFbiProject(dir_, c.name, {3000, 1200});
        ProjectRecord project;
        ASSERT_TRUE(project.read(prj.c_str(), false));
        project.sortedFbi = c.sorted;
        const std::vector<SourceBlock> sources = readSources(project, kRgbIntensityClass);
        ASSERT_EQ(sources.size(), 2u);

        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 0, c.sorted, false), 1);
        EXPECT_EQ(finish(), 100);
        EXPECT_EQ(error(), L"");
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        {
            SCOPED_TRACE("first conversion");
            expectPointsKeepTheirValues(project, sources);
            expectShapesDescribeStoredTrees(project);
        }

        // Without the shape file the store converts again and the basic pass runs
        // over the block trees on disk.
        std::filesystem::remove(store(std::string(c.name) + ".inf"));
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 0, c.sorted, c.rebuildAgain), 1);
        EXPECT_EQ(finish(), 100);
        EXPECT_EQ(error(), L"");
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        {
            SCOPED_TRACE("second conversion");
            expectPointsKeepTheirValues(project, sources);
            expectShapesDescribeStoredTrees(project);
        }
    }
}

// A sorted conversion reorders each fast binary block through a file aside: never
// through a link planted at the aside name, and through a link in the block's
// place to the file it names, which keeps its permissions and stays linked.
// Sorted sources are rewritten in tree order by their conversion: the store's record
// takes each as the sort wrote it, digest and all, so that a source only touched
// afterwards keeps its store.
TEST_F(Conversion, SortedSourcesAreRecordedAsWrittenAndKeepTheirStoreWhenTouched) {
    const std::wstring prj = testutil::writeFbiProject(dir_, "srt", {900, 1200});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 0, true, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    ASSERT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    const std::string record = plat::test::readBytes(store("srt.src"));
    for (const char* name : {"srt0.fbi", "srt1.fbi"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_.file(name);
        uint64_t digest = 0;
        ASSERT_TRUE(fileDigestOf(plat::wideFromUtf8(path), std::filesystem::file_size(path), digest));
        char hex[20];
        std::snprintf(hex, sizeof hex, "%016llx", (unsigned long long)digest);
        EXPECT_NE(record.find(std::string(" ") + hex + " " + path + "\n"), std::string::npos) << record;
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
    }
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 0, true, false), 2);
}

TEST_F(Conversion, SortedFastBinaryBlocksAreReorderedAsideAndThroughLinks) {
    const auto layoutOf = [](const std::string& path) {
        const std::string bytes = plat::test::readBytes(path);
        uint32_t layout = 0;
        if (bytes.size() >= 24) memcpy(&layout, bytes.data() + 20, 4);
        return layout;
    };
    namespace fs = std::filesystem;
    // A link planted at the aside name of block 0.
    const std::wstring planted = testutil::writeFbiProject(dir_, "planted", {900});
    plat::test::writeBytes(dir_.file("outside.txt"), "keep!\n");
    fs::create_symlink(dir_.file("outside.txt"), dir_.file("planted0.fbi.tmp"));
    ASSERT_EQ(kxrConvertPelvadoProject(planted.c_str(), kRgbIntensityClass, nullptr, 0, true, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    EXPECT_EQ(plat::test::readBytes(dir_.file("outside.txt")), "keep!\n");
    EXPECT_EQ(layoutOf(dir_.file("planted0.fbi")), kFbiSortedLayout);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.file("planted0.fbi.tmp")))) << "the stale name is cleared";

    // Block 0 a link to a read-only file elsewhere.
    const std::wstring linked = testutil::writeFbiProject(dir_, "linked", {900});
    fs::create_directories(dir_.file("real"));
    fs::rename(dir_.file("linked0.fbi"), dir_.file("real/linked0.fbi"));
    fs::permissions(dir_.file("real/linked0.fbi"), fs::perms::owner_read | fs::perms::group_read);
    fs::create_symlink(dir_.file("real/linked0.fbi"), dir_.file("linked0.fbi"));
    ASSERT_EQ(kxrConvertPelvadoProject(linked.c_str(), kRgbIntensityClass, nullptr, 0, true, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    EXPECT_TRUE(fs::is_symlink(dir_.file("linked0.fbi")));
    EXPECT_EQ(layoutOf(dir_.file("real/linked0.fbi")), kFbiSortedLayout);
    EXPECT_EQ(fs::status(dir_.file("real/linked0.fbi")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);
}

// The world coordinates of a block's stored points, sorted.
std::vector<std::array<double, 3>> blockWorldPoints(const ProjectRecord& project, uint32_t block) {
    std::unique_ptr<OctGrid> tree(loadOct(project.blockOctreePath(block, L".oct").c_str(), true, true, true, false));
    std::vector<std::array<double, 3>> out;
    if (!tree) return out;
    for (const Point3Di& p : testutil::decodeAll(*tree)) {
        const Point3Dd w = tree->toWorld(p);
        out.push_back({std::round(w.x * 100), std::round(w.y * 100), std::round(w.z * 100)});
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A damaged second block of a project: the conversion either reports an error, or
// the block is stored with every point its file holds (none when the file cannot
// be opened at all, as a missing file). Never a block silently stored short.
TEST_F(Conversion, DamagedLasBlocksAreReportedOrStoredWhole) {
    const std::string good = testutil::makeLasFile(testutil::projectLasBlock(0, 3000));
    const std::string valid = testutil::makeLasFile(testutil::projectLasBlock(1, 400));
    uint32_t data = 0;
    std::memcpy(&data, valid.data() + 96, 4);
    // The x scale and offset of the header, the first record's x and z.
    const std::vector<plat::test::MutationField> fields = {{131, 8}, {155, 8}, {data, 4}, {data + 8, 4}};
    const std::vector<plat::test::Mutation> variants = plat::test::mutateFile(valid, 91, 0, 8, 227, fields);
    size_t reported = 0, whole = 0;
    for (size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE(variants[i].name);
        // (a project "d10" would be named like the block "d10" of the project "d1")
        const std::string stem = "d" + std::to_string(i) + "x";
        plat::test::writeBytes(dir_.file(stem + "0.las"), good);
        plat::test::writeBytes(dir_.file(stem + "1.las"), variants[i].bytes);
        plat::test::writeBytes(dir_.file(stem + ".prj"), testutil::projectFileText("LAS1.2", {stem + "0", stem + "1"}));
        const std::wstring prj = dir_.wideFile(stem + ".prj");
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 1);
        EXPECT_EQ(finish(), 100);
        if (!error().empty()) {
            ++reported;
            EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
            continue;
        }
        ASSERT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        // What the block's file holds, read in the project's frame.
        setLasAdoptFlag(false);
        LasReader reader;
        const uint64_t held = reader.open(dir_.wideFile(stem + "1.las").c_str(), 1) ? reader.pointCount : 0;
        reader.close(true);
        std::unique_ptr<OctGrid> block(loadOct(dir_.wideFile("octree/" + stem + "1.oct").c_str(), true, false, false, false));
        EXPECT_EQ(block ? block->pointCount : 0, held);
        whole += held > 0;
    }
    EXPECT_GT(reported, 0u);
    EXPECT_GT(whole, 0u);
}

// A file whose scales are so small that no grid step can be divided into (1e-317,
// as a damaged header gave the fuzzer) is converted without an undefined conversion
// of an infinite node mean to an integer (the sanitizers' build stops at one), or
// refused with a reason.
TEST_F(Conversion, AFileOfVanishingScalesIsStoredOrRefused) {
    testutil::LasTestFile file = testutil::projectLasBlock(0, 400);
    for (int a = 0; a < 3; ++a) file.scale[a] = 2.06e-317, file.offset[a] = 0;
    testutil::boundLasFile(file);
    plat::test::writeBytes(dir_.file("tiny0.las"), testutil::makeLasFile(file));
    plat::test::writeBytes(dir_.file("tiny.prj"), testutil::projectFileText("LAS1.2", {"tiny0"}));
    const std::wstring prj = dir_.wideFile("tiny.prj");
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), error().empty() ? 1 : 0) << plat::utf8FromWide(error());
}

TEST_F(Conversion, ABlockBuiltAloneTakesTheFrameOfBlockZero) {
    // Block 1 has offsets of its own; block 0 fixes the frame of both.
    testutil::LasTestFile second = testutil::projectLasBlock(1, 3000);
    second.offset[0] = 7000;
    for (auto& p : second.points) p.x -= 600000;  // the same world points as with offset 1000
    plat::test::writeBytes(dir_.file("f0.las"), testutil::makeLasFile(testutil::projectLasBlock(0, 2000)));
    plat::test::writeBytes(dir_.file("f1.las"), testutil::makeLasFile(second));
    plat::test::writeBytes(dir_.file("f.prj"), testutil::projectFileText("LAS1.2", {"f0", "f1"}));
    const std::wstring prj = dir_.wideFile("f.prj");
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, true), 1);
    EXPECT_EQ(finish(), 100);
    ProjectRecord project;
    ASSERT_TRUE(project.read(prj.c_str(), false));
    const auto first = blockWorldPoints(project, 1);
    ASSERT_EQ(first.size(), 3000u);

    // Block 1 alone is built again while block 0's tree comes from the store and
    // the engine's frame is another file's.
    std::filesystem::remove(store("f1.oct"));
    std::filesystem::remove(store("f.inf"));
    PointCloudSummary other{};
    other.scaleX = other.scaleY = other.scaleZ = 0.5;
    other.offsetX = -123456;
    setHeaderSummary(other);
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, true), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(blockWorldPoints(project, 1), first);
    std::unique_ptr<OctGrid> a(loadOct(project.blockOctreePath(0, L".oct").c_str(), true, false, false, false));
    std::unique_ptr<OctGrid> b(loadOct(project.blockOctreePath(1, L".oct").c_str(), true, false, false, false));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->summary.offsetX, b->summary.offsetX);
    EXPECT_EQ(a->summary.scaleX, b->summary.scaleX);
}

// The LAS blocks of a project share one store grid, chosen from every file's
// header: the finest of their scales that the grid's range allows for all their
// points. Every point is stored within half a unit of that grid of its file's
// position, so a block finer than block 0 keeps its own scale, and tiles far apart
// at a fine scale still convert (on a grid as fine as their extent allows).
TEST_F(Conversion, EveryLasBlockKeepsItsPointsOnTheProjectsGrid) {
    const struct {
        const char* name;
        double scale[2];  // of block 0 and block 1, on every axis
        double apart;     // metres east from block 0 to block 1
        double coarsest;  // the store's scale may be no coarser
    } cases[] = {
        {"tiles_100km_apart_at_10um", {1e-5, 1e-5}, 100000, 0.005},
        {"finer_second_tile", {0.01, 0.001}, 60, 0.001},
        {"finer_first_tile", {0.001, 0.01}, 60, 0.001},
        {"tiles_1000km_apart_at_1cm", {0.01, 0.01}, 1e6, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = c.name;
        std::vector<testutil::LasTestFile> files;
        for (int b = 0; b < 2; ++b) {
            // A patch of 40 m with heights of 100 to 110 m, off every file grid.
            const double origin[3] = {2014969.12 + b * c.apart, 6493024.65, 0};
            std::vector<std::array<double, 3>> world;
            for (int i = 0; i < 500; ++i)
                world.push_back({origin[0] + 40 * std::fmod(i * 0.6180339887, 1.0) + 1.234567e-4 * (i % 7),
                                 origin[1] + 40 * std::fmod(i * 0.4142135623, 1.0) + 2.345678e-4 * (i % 5),
                                 100 + 10 * std::fmod(i * 0.7320508075, 1.0)});
            const double scale[3] = {c.scale[b], c.scale[b], c.scale[b]};
            files.push_back(testutil::lasFileOfWorld(world, scale, origin));
            plat::test::writeBytes(dir_.file(stem + std::to_string(b) + ".las"), testutil::makeLasFile(files.back()));
        }
        plat::test::writeBytes(dir_.file(stem + ".prj"), testutil::projectFileText("LAS1.2", {stem + "0", stem + "1"}));
        const std::wstring prj = dir_.wideFile(stem + ".prj");
        const size_t logFrom = log_.text().size();
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 1);
        EXPECT_EQ(finish(), 100);
        EXPECT_EQ(error(), L"");
        if (kxrIsProjectConverted(prj.c_str()) != 1) {
            ADD_FAILURE() << "not converted";
            continue;
        }
        // A file whose own scale the store cannot keep is named in the log, with why.
        const bool coarser = std::min(c.scale[0], c.scale[1]) < c.coarsest;
        const std::string logged = log_.text().substr(logFrom);
        EXPECT_EQ(logged.find(stem + "0.las are stored at scale") != std::string::npos, coarser);
        EXPECT_EQ(logged.find("too wide") != std::string::npos, coarser);
        ProjectRecord project;
        ASSERT_TRUE(project.read(prj.c_str(), false));
        for (uint32_t b = 0; b < 2; ++b) {
            SCOPED_TRACE(testing::Message() << "block " << b);
            std::unique_ptr<OctGrid> tree(loadOct(project.blockOctreePath(b, L".oct").c_str(), true, true, true, true));
            ASSERT_TRUE(tree && tree->pointOrder);
            const double scale = tree->summary.scaleX;
            EXPECT_EQ(tree->summary.scaleY, scale);
            EXPECT_LE(scale, c.coarsest * (1 + 1e-9));
            const std::vector<std::array<double, 3>> world = testutil::lasWorldPoints(files[b]);
            const std::vector<Point3Di> stored = testutil::decodeAll(*tree);
            ASSERT_EQ(stored.size(), world.size());
            double worst = 0;
            for (uint64_t i = 0; i < stored.size(); ++i) {
                const Point3Dd p = tree->toWorld(stored[i]);
                const std::array<double, 3>& w = world[tree->pointOrder[i]];
                worst = std::max({worst, std::fabs(p.x - w[0]), std::fabs(p.y - w[1]), std::fabs(p.z - w[2])});
            }
            EXPECT_LE(worst, 0.5 * scale + 1e-9) << "store scale " << scale;
            EXPECT_LE(worst, 0.5 * std::max(c.scale[b], c.coarsest) + 1e-9) << "store scale " << scale;
        }
    }
}

TEST_F(Conversion, ProjectReadErrorsAreReported) {
    struct Case {
        const char* name;
        std::string text;  // empty: no file
        const wchar_t* error;
    };
    const Case cases[] = {
        {"missing.prj", "", L"Project file is not accessible\n"},
        {"wrong.prj", "[Some project]\r\nStorage=LAS1.2\r\n\r\nBlock a\r\n", L"Not a Pelvado project file\n"},
        {"empty.prj", "[Pelvado project]\r\nStorage=LAS1.2\r\n\r\n", L"Project file does not contain any block information\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.text.empty()) plat::test::writeBytes(dir_.file(c.name), c.text);
        const std::wstring prj = dir_.wideFile(c.name);
        EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 1, false, false), 0);
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
    }
    EXPECT_EQ(conversionsRunning(), 0);
}

// The large files' data is written back while the later stages run: a write-back
// that failed is still the conversion's error, naming the file, which goes, and the
// store is not converted. (Files are spread, and so mapped, only on several
// processors: two, whatever the machine has.)
TEST_F(Conversion, AWriteBackThatFailsIsReportedAndLeavesNoStore) {
    struct Restore {
        ~Restore() {
            setSpreadFromForTests(0);
            plat::MappedFileWriter::failWriteBackForTests(0);
            plat::setProcessorCountOverride(0);
        }
    } restore;
    plat::setProcessorCountOverride(2);
    setSpreadFromForTests(1);
    const std::wstring prj = testutil::writeLasProject(dir_, "back", {2500, 1500});
    plat::MappedFileWriter::failWriteBackForTests(EIO);
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    const std::wstring said = error();
    const size_t open = said.find(L'<'), close = said.find(L">: Input/output error.");
    ASSERT_TRUE(said.rfind(L"Cannot write the octree file <", 0) == 0 ||
                said.rfind(L"Cannot write the channel file <", 0) == 0)
        << plat::utf8FromWide(said);
    ASSERT_NE(close, std::wstring::npos) << plat::utf8FromWide(said);
    EXPECT_FALSE(plat::fileExists(said.substr(open + 1, close - open - 1).c_str()));
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);

    // Written back whole, the same project converts.
    setSpreadFromForTests(1);
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
}

// A block whose point file is not there is refused before the conversion starts,
// named with the reason, and leaves no store.
TEST_F(Conversion, MissingBlockSourceEndsWithoutAStore) {
    plat::test::writeBytes(dir_.file("gone.prj"), testutil::projectFileText("LAS1.2", {"nothere"}));
    const std::wstring prj = dir_.wideFile("gone.prj");
    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << kChannelRgb, nullptr, 0, false, false), 0);
    EXPECT_EQ(plat::utf8FromWide(error()), "The point file <" + dir_.file("nothere.las") + "> of the project <" +
                                               dir_.file("gone.prj") + "> cannot be read: No such file or directory.\n");
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
}

// Point files of no points: a project of nothing else is refused with a message
// and leaves no converted store; beside a block of points, the empty block
// converts with it and adds nothing.
TEST_F(Conversion, BlocksOfNoPointsConvertToARefusalOrAddNothing) {
    const std::wstring none = testutil::writeLasProject(dir_, "none", {0});
    ASSERT_EQ(kxrConvertPelvadoProject(none.c_str(), kRgbIntensityClass, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"Project does not refer to any points!\nCheck project file names.\n");
    EXPECT_NE(log_.text().find("Exiting - zero points in the project\n"), std::string::npos);
    EXPECT_EQ(kxrIsProjectConverted(none.c_str()), 0);

    const std::wstring some = testutil::writeLasProject(dir_, "some", {2000, 0});
    ASSERT_EQ(kxrConvertPelvadoProject(some.c_str(), kRgbIntensityClass, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(kxrIsProjectConverted(some.c_str()), 1);
    ProjectRecord project;
    ASSERT_TRUE(project.read(some.c_str(), false));
    std::unique_ptr<OctGrid> com(loadOct(project.projectOctreePath(L".oct").c_str(), true, true, false, false));
    ASSERT_TRUE(com);
    EXPECT_EQ(com->root.count(), 2000u);
}

// Interrupts once the conversion thread is inside the given progress level.
void interruptAt(const wchar_t* levelName) {
    test::finishesWithin(120, [&] {
        for (;;) {
            wchar_t text[2048] = L"";
            kxrCalculateGetProgressStatusDescription(text);
            if (std::wcsstr(text, levelName)) break;
            if (kxrCalculateGetProgressStatus() >= 100) break;
            plat::sleepMs(0);
        }
    });
    kxrCalculateInterrupt();
}

TEST_F(Conversion, InterruptionLeavesNoStoreAndNoThread) {
    const std::wstring prj = testutil::writeLasProject(dir_, "stop", {60000, 60000, 60000, 60000});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 0, false, false), 1);
    // The running conversion reads the current project: no call replaces it, and the
    // refusal says so.
    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 0);
    EXPECT_EQ(error().rfind(L"A project conversion is running", 0), 0u);
    interruptAt(L"Basic Channels");
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"User Interrupted Operation\n");
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
    EXPECT_FALSE(exists(store("stop.inf")));
}

void interruptNow() { kxrCalculateInterrupt(); }

TEST_F(Conversion, InterruptionDuringTheMergesWaitsForThemAndWritesNoComTree) {
    const std::wstring prj = testutil::writeLasProject(dir_, "m", {4000, 4000, 4000, 4000, 4000});
    setMergeStartedHook(interruptNow);
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, true), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"User Interrupted Operation\n");
    EXPECT_FALSE(exists(store("m.oct")));
    EXPECT_FALSE(exists(store("m.inf")));
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 0);
    EXPECT_TRUE(exists(store("m4.oct")));
}

TEST_F(Conversion, ShadowRoadSplitsALargeBlockAndWritesTheShadowProject) {
    engine().shadowBlockSize = 1;  // sub-blocks of at most 1,000,000 points
    const std::wstring prj = testutil::writeLasProject(dir_, "big", {1300000, 2000});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << kChannelIntensity, nullptr, 1, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    std::string shadowBytes = plat::test::readBytes(dir_.file("big_shadow.prj"));
    ASSERT_GE(shadowBytes.size(), 2u);
    EXPECT_EQ(uint8_t(shadowBytes[0]), 0xFF);
    EXPECT_EQ(uint8_t(shadowBytes[1]), 0xFE);
    const std::wstring shadow = plat::wideFromUtf16leBytes(shadowBytes.substr(2));
    const std::wstring folder = dir_.widePath();
    const std::wstring expected = L"[Lumivex project]\r\nStorage=LAS1.2\r\n\r\nBlock " + folder + L"/big0_0000.las\r\nBlock " +
                                  folder + L"/big0_0001.las\r\nBlock " + folder + L"/big1_0000.las\r\n";
    EXPECT_EQ(shadow, expected);
    for (const char* f : {"big0_0000.oct", "big0_0001.oct", "big1_0000.oct", "big.oct", "big.inf", "big0_0001.c05"})
        EXPECT_TRUE(exists(store(f))) << f;

    ProjectRecord project;
    ASSERT_TRUE(project.read(prj.c_str(), true));
    ASSERT_EQ(project.blockCount, 3u);
    uint64_t total = 0;
    std::vector<uint8_t> seen(1300000, 0);
    for (uint32_t b = 0; b < 2; ++b) {
        std::unique_ptr<OctGrid> tree(loadOct(project.blockOctreePath(b, L".oct").c_str(), true, true, false, true));
        ASSERT_TRUE(tree && tree->pointOrder);
        EXPECT_LE(tree->pointCount, 1000000u);
        total += tree->pointCount;
        for (uint64_t i = 0; i < tree->pointCount; ++i) ASSERT_EQ(seen[tree->pointOrder[i]]++, 0);
    }
    EXPECT_EQ(total, 1300000u);
    expectShapesDescribeStoredTrees(project);
    // The shadow project's store is loaded as a converted one.
    EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 1, false, false), 2);
    EXPECT_EQ(engine().project->blockCount, 3u);

    // Without the shadow project the shadow road runs again; the shape file then
    // describes every block of the new shadow project, and the road loads it.
    std::filesystem::remove(dir_.file("big_shadow.prj"));
    engine().projectLoaded = false;
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 1, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    EXPECT_TRUE(engine().projectLoaded.load());
    EXPECT_FALSE(masterLevel().busy.load());
    EXPECT_TRUE(exists(dir_.file("big_shadow.prj")));
}

// A split block's sub-block files go with its store when the store is made again
// (here its file shrinks to one sub-block: the second's files must not stay), while
// another project's block named like a sub-block ("big0_0002") keeps its store.
TEST_F(Conversion, AStoreMadeAgainTakesItsOwnSubBlocksAndNoOtherFiles) {
    engine().shadowBlockSize = 1;  // sub-blocks of at most 1,000,000 points
    plat::test::writeBytes(dir_.file("big0_0002.las"), testutil::makeLasFile(testutil::projectLasBlock(0, 2000)));
    plat::test::writeBytes(dir_.file("other.prj"), testutil::projectFileText("LAS1.2", {"big0_0002"}));
    const std::wstring other = dir_.wideFile("other.prj");
    ASSERT_EQ(kxrConvertPelvadoProject(other.c_str(), 1ull << kChannelIntensity, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    const std::vector<std::string> otherFiles = {"big0_0002.oct", "big0_0002.c05", "other.oct", "other.inf", "other.src"};
    for (const std::string& f : otherFiles) ASSERT_TRUE(exists(store(f))) << f;

    const std::wstring prj = testutil::writeLasProject(dir_, "big", {1300000, 2000});
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << kChannelIntensity, nullptr, 1, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    // The block big0 may be cut into big0_0002: it takes a stem of its own.
    for (const char* f : {"big0~2_0000.oct", "big0~2_0001.oct", "big0~2_0001.c05", "big1_0000.oct"})
        ASSERT_TRUE(exists(store(f))) << f;
    for (const std::string& f : otherFiles) EXPECT_TRUE(exists(store(f))) << f;

    plat::test::writeBytes(dir_.file("big0.las"), testutil::makeLasFile(testutil::projectLasBlock(0, 900000)));
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << kChannelIntensity, nullptr, 1, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    EXPECT_EQ(engine().project->blockCount, 2u);
    EXPECT_TRUE(exists(store("big0~2_0000.oct")));
    for (const char* f : {"big0~2_0001.oct", "big0~2_0001.c05"}) EXPECT_FALSE(exists(store(f))) << f;
    for (const std::string& f : otherFiles) EXPECT_TRUE(exists(store(f))) << f;
    EXPECT_EQ(kxrIsProjectConverted(other.c_str()), 1);
}

// A block named in upper case, and one known only by its bytes, take the shadow
// road as any other: their sub-blocks keep the source's extension as it is spelt,
// so that their channels are read from the source again.
TEST_F(Conversion, ShadowRoadKeepsEachSourcesOwnExtension) {
    engine().shadowBlockSize = 1;  // sub-blocks of at most 1,000,000 points
    plat::test::writeBytes(dir_.file("BIG.LAS"), testutil::makeLasFile(testutil::projectLasBlock(0, 1300000)));
    plat::test::writeBytes(dir_.file("small.dat"), testutil::makeLasFile(testutil::projectLasBlock(1, 2000)));
    plat::test::writeBytes(dir_.file("mixed.prj"), testutil::projectFileText("LAS1.2", {"BIG.LAS", "small.dat"}));
    const std::wstring prj = dir_.wideFile("mixed.prj");
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 1ull << kChannelIntensity, nullptr, 1, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    ProjectRecord shadow;
    ASSERT_TRUE(shadow.read(prj.c_str(), true));
    const std::wstring folder = dir_.widePath();
    EXPECT_EQ(shadow.blockPaths, (std::vector<std::wstring>{folder + L"/BIG_0000.LAS", folder + L"/BIG_0001.LAS",
                                                             folder + L"/small_0000.dat"}));
    EXPECT_EQ(shadow.sourcePaths,
              (std::vector<std::wstring>{folder + L"/BIG.LAS", folder + L"/BIG.LAS", folder + L"/small.dat"}));
    for (const char* f : {"BIG_0000.c05", "BIG_0001.c05", "small_0000.c05", "mixed.oct"})
        EXPECT_TRUE(exists(store(f))) << f;
    EXPECT_TRUE(engine().projectLoaded.load());
}

// The host's points on the shadow road: the block reads its points from the host's
// arrays instead of copies, and its sub-blocks take their basic channels from them.
// Every stored point is the host's point its order entry names, once, and every
// channel value is the one a read of the whole source gives that point.
TEST_F(Conversion, HostPointsConvertOnTheShadowRoadToTheirOwnPointsAndValues) {
    engine().shadowBlockSize = 1;  // sub-blocks of at most 1,000,000 points
    constexpr uint64_t kPoints = 1300000;
    const std::vector<Point3Di> points = testutil::randomPoints(kPoints, 81, {0, 0, 0}, 1 << 20);
    std::vector<uint8_t> classes(kPoints);
    std::vector<uint16_t> intensities(kPoints), colours(3 * kPoints);
    for (uint64_t i = 0; i < kPoints; ++i) {
        const uint32_t h = uint32_t(i * 2654435761u);
        classes[i] = uint8_t(h >> 24);
        intensities[i] = uint16_t(h >> 5);
        for (int c = 0; c < 3; ++c) colours[3 * i + c] = uint16_t(h >> (4 * c));
    }
    PointCloudSummary summary = testutil::summaryFor(points);
    summary.scaleX = summary.scaleY = summary.scaleZ = 0.01;
    kxrSetMemoryPoints(const_cast<Point3Di*>(points.data()), classes.data(), intensities.data(), colours.data(),
                       &summary);
    struct Forget {
        ~Forget() {
            PointCloudSummary none{};
            kxrSetMemoryPoints(nullptr, nullptr, nullptr, nullptr, &none);
        }
    } forget;
    plat::test::writeBytes(dir_.file("host.prj"), testutil::projectFileText("Pelvado", {"singleblock"}));
    const std::wstring prj = dir_.wideFile("host.prj");
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 1, false, false), 1);
    EXPECT_EQ(finish(), 100);
    ASSERT_EQ(error(), L"");

    ProjectRecord project;
    ASSERT_TRUE(project.read(prj.c_str(), true));
    ASSERT_EQ(project.blockCount, 2u);
    std::vector<uint8_t> seen(kPoints, 0);
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        SCOPED_TRACE(testing::Message() << "sub-block " << b);
        std::unique_ptr<OctGrid> tree(loadOct(project.blockOctreePath(b, L".oct").c_str(), true, true, true, true));
        ASSERT_TRUE(tree && tree->pointOrder);
        const std::vector<Point3Di> stored = testutil::decodeAll(*tree);
        for (uint64_t i = 0; i < stored.size(); ++i) {
            const uint32_t s = tree->pointOrder[i];
            ASSERT_LT(s, kPoints);
            ASSERT_EQ(seen[s]++, 0) << "host point " << s << " stored twice";
            ASSERT_TRUE(stored[i].x == points[s].x && stored[i].y == points[s].y && stored[i].z == points[s].z) << i;
        }
        for (uint32_t id : channelOrder(kRgbIntensityClass)) {
            SCOPED_TRACE(testing::Message() << "channel " << id);
            PointChannelPtr expected = readSourceChannel(project.storageKind, project.blockPaths[b].c_str(), id, nullptr, 0);
            PointChannelPtr got = loadChannelFromFiles(project.blockOctreePath(b, L".oct"), id, false, tree->pointCount);
            ASSERT_TRUE(expected && got);
            ASSERT_EQ(got->count, tree->pointCount);
            for (uint64_t i = 0; i < got->count; ++i)
                ASSERT_EQ(memcmp(got->value(i), expected->value(tree->pointOrder[i]), got->width), 0) << i;
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), ptrdiff_t(kPoints));
}

TEST_F(Conversion, SampleLasFilesConvertAndTheirCountsAddUp) {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data && *data) << "KXR_TEST_DATA is not set";
    const std::filesystem::path las = std::filesystem::path(data) / "las";
    // Each file as a project of its own, then two as the blocks of one project.
    const std::vector<std::vector<std::string>> projects = {
        {"simple"}, {"autzen"}, {"test1_4"}, {"simple1_4"}, {"extrabytes"}, {"autzen_trim"}, {"simple", "autzen_trim"}};
    int index = 0;
    for (const std::vector<std::string>& names : projects) {
        const std::string stem = "samples" + std::to_string(index++);
        SCOPED_TRACE(stem);
        uint64_t expected = 0;
        for (const std::string& name : names) {
            const std::filesystem::path file = las / (name + ".las");
            ASSERT_TRUE(std::filesystem::exists(file)) << "sample file missing: " << file;
            if (!exists(dir_.file(name + ".las"))) std::filesystem::copy_file(file, dir_.file(name + ".las"));
            PointCloudSummary summary{};
            ASSERT_TRUE(readPointCloudFileHeader(&summary, plat::widePath(file.string()).c_str()));
            expected += summary.count;
        }
        plat::test::writeBytes(dir_.file(stem + ".prj"), testutil::projectFileText("LAS1.2", names));
        const std::wstring prj = dir_.wideFile(stem + ".prj");
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), kRgbIntensityClass, nullptr, 0, false, false), 1);
        EXPECT_EQ(finish(), 100);
        EXPECT_EQ(error(), L"");
        EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
        ProjectRecord project;
        ASSERT_TRUE(project.read(prj.c_str(), false));
        BlockShapes shapes;
        ASSERT_EQ(readShapeFile(project, project.blockCount, shapes), project.blockCount);
        uint64_t total = 0;
        for (const BlockShapeRecord& s : shapes) total += uint64_t(s.pointCount);
        EXPECT_EQ(total, expected);
        std::unique_ptr<OctGrid> com(loadOct(project.projectOctreePath(L".oct").c_str(), true, true, false, false));
        ASSERT_TRUE(com);
        EXPECT_EQ(com->root.count(), expected);
        expectBlocksHoldTheirSources(project, kRgbIntensityClass);
    }
}

}  // namespace
}  // namespace kxr
