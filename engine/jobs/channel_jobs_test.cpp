// The Create Channel job on a small project written by the store's own writers, and
// derived channels computed on real render workers in CPU mode.
#include "engine/jobs/channel_jobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/frame/kxreng.h"
#include "engine/base/progress.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/base/workers.h"
#include "engine/frame/worker_loop.h"
#include "engine/store/channel_file.h"
#include "engine/store/oct_file.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

class RenderWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgress();
        engine().cpuMode = true;
        engine().projectLoaded = false;
        engine().workerCount = 3;
        engine().jobThreadCount = 3;
        engine().poolThreadCount = 2;
        startWorkers();
        channelEngineState().channelClassMask = ClassificationMask256{};
    }
    void TearDown() override {
        stopWorkers();
        engine().workerCount = 0;
        resetProgress();
        channelEngineState().channelClassMask = ClassificationMask256{};
        if (engine().project) {
            engine().project->free();
            delete engine().project;
            engine().project = nullptr;
        }
        engine().projectTree = nullptr;
    }
};

uint8_t densityByte(uint64_t c) {
    return uint8_t(std::min(255.0f, std::floor(10.0f * std::pow(float(c + 1), 0.33333334f) + 0.5f)));
}

// Brute-force densities of the points whose class passes keep, among themselves.
std::vector<uint8_t> bruteDensity(const std::vector<Point3Di>& points, const std::vector<uint8_t>& classes,
                                  int64_t r, bool (*keep)(uint8_t)) {
    std::vector<uint8_t> out(points.size(), 0);
    for (size_t i = 0; i < points.size(); ++i) {
        if (!keep(classes[i])) continue;
        uint64_t c = 0;
        for (size_t j = 0; j < points.size(); ++j) {
            if (!keep(classes[j])) continue;
            const int64_t dx = points[j].x - points[i].x, dy = points[j].y - points[i].y, dz = points[j].z - points[i].z;
            if (dx * dx + dy * dy + dz * dz <= r * r) ++c;
        }
        out[i] = densityByte(c);
    }
    return out;
}

}  // namespace

// The workers read the points list by list, from an encoded tree and a plain one,
// also where they outnumber the processors (those beyond them count nothing).
TEST_F(RenderWorkers, DensityOnTheWorkersMatchesABruteForceCount) {
    test::finishesWithin(60, [] {
      struct Case {
          bool encoded;
          int processors;  // 0: the machine's
      };
      for (const Case c : {Case{true, 0}, Case{false, 0}, Case{true, 1}, Case{false, 2}}) {
        const bool encoded = c.encoded;
        SCOPED_TRACE(std::string(encoded ? "encoded tree" : "plain tree") + ", processors " +
                     std::to_string(c.processors));
        plat::setProcessorCountOverride(c.processors);
        std::unique_ptr<OctGrid> tree(testutil::buildPacked(testutil::randomPoints(2500, 7, {0, 0, 0}, 120), 5, encoded));
        ASSERT_TRUE(tree);
        tree->summary.scaleX = tree->summary.scaleY = tree->summary.scaleZ = 0.01;
        const std::vector<Point3Di> order = testutil::decodeAll(*tree);
        // A conversion's project record, not loaded yet, holds the spacing it estimated.
        ProjectRecord converting;
        converting.pointSpacing = 0.125f;
        engine().project = &converting;
        plat::LogCapture log;
        PointChannelPtr density = computeDerivedChannel(*tree, 0, kChannelDensity, 0.25f, 0.25f);
        engine().project = nullptr;
        plat::setProcessorCountOverride(0);
        ASSERT_TRUE(density) << log.text();
        EXPECT_NE(log.text().find("Begin with 0.125000 / 0.250000\n"), std::string::npos) << log.text();
        EXPECT_FALSE(density->stored);
        const std::vector<uint8_t> all(order.size(), 0);
        const auto expected = bruteDensity(order, all, 25, [](uint8_t) { return true; });
        for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(density->value(i)[0], expected[i]) << i;
        for (int slot : {0, 1, 3}) EXPECT_EQ(tree->channels[slot], nullptr);
        EXPECT_EQ(tree->gridPoints, nullptr);  // the working arrays are freed
      }
    });
}

// With the classes in slot 2 and a restricted mask, the masked classes and the
// others are computed apart, each with its own radius.
TEST_F(RenderWorkers, ClassSubsetsAreComputedApart) {
    test::finishesWithin(60, [] {
        std::unique_ptr<OctGrid> tree(testutil::buildPacked(testutil::randomPoints(1500, 9, {0, 0, 0}, 100), 5, true));
        ASSERT_TRUE(tree);
        const std::vector<Point3Di> order = testutil::decodeAll(*tree);
        auto classes = PointChannel::create(kChannelClassification, order.size(), false);
        std::vector<uint8_t> classOf(order.size());
        for (size_t i = 0; i < order.size(); ++i) classes->value(i)[0] = classOf[i] = (order[i].x & 1) ? 2 : 6;
        tree->channels[2] = classes.release();
        ClassificationMask256& mask = channelEngineState().channelClassMask;
        mask.count = 1;
        mask.bits[0] = 1u << 2;
        plat::LogCapture log;
        PointChannelPtr density = computeDerivedChannel(*tree, 0, kChannelDensity, 30.0f, 20.0f);
        ASSERT_TRUE(density) << log.text();
        EXPECT_EQ(mask.bits[0], 1u << 2);  // inverted for the others and back
        const auto two = bruteDensity(order, classOf, 30, [](uint8_t c) { return c == 2; });
        const auto six = bruteDensity(order, classOf, 20, [](uint8_t c) { return c == 6; });
        for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(density->value(i)[0], classOf[i] == 2 ? two[i] : six[i]) << i;
    });
}

TEST_F(RenderWorkers, DerivedChannelsThatCannotBeComputedFail) {
    test::finishesWithin(60, [] {
        std::unique_ptr<OctGrid> tree(testutil::buildPacked(testutil::randomPoints(200, 3, {0, 0, 0}, 100), 5, true));
        ASSERT_TRUE(tree);
        plat::LogCapture log;
        for (uint32_t id : {26u, 5u}) EXPECT_FALSE(computeDerivedChannel(*tree, 0, id, 1.0f, 1.0f)) << id;
        EXPECT_NE(log.text().find("No generator for channel Surfels as Gaussians (no color) (26): not computed"),
                  std::string::npos)
            << log.text();
        EXPECT_FALSE(takeError(nullptr, 0));  // no generator is not an error of the job
        // Without a project the sources are missing: the block's Density channel, its
        // Intensity and RGB channels, its surfels.
        const struct {
            uint32_t id;
            const wchar_t* error;
        } cases[] = {
            {kChannelMeanVector, L"Invalid secondary Density channel <>.\n"},
            {kChannelSurface, L"Invalid secondary Density channel <>.\n"},
            {kChannelSurfel, L"Invalid secondary Density channel <>.\n"},
            {kChannelFilteredIntensity, L"Invalid primary Intensity channel <>.\n"},
            {kChannelFilteredRgb, L"Invalid primary RGB channel <>.\n"},
            {kChannelSurfelGaussians, L"Invalid primary Surfel channel <>.\n"},
        };
        for (const auto& c : cases) {
            EXPECT_FALSE(computeDerivedChannel(*tree, 0, c.id, 1.0f, 1.0f)) << c.id;
            wchar_t error[1024];
            ASSERT_TRUE(takeError(error, 1024)) << c.id;
            EXPECT_STREQ(error, c.error) << c.id;
        }
    });
}

TEST(DerivedChannelWithoutWorkers, Fails) {
    std::unique_ptr<OctGrid> tree(testutil::buildPacked(testutil::randomPoints(50, 3, {0, 0, 0}, 100), 5, true));
    engine().workerCount = 0;
    EXPECT_FALSE(computeDerivedChannel(*tree, 0, kChannelDensity, 1.0f, 1.0f));
}

namespace {

// A project of two blocks on either side of x = 0: block a (class 2, intensity
// 100) and block b (classes 0 and 5 by the parity of x, intensity 300), their
// trees, intensity and class files, and the com tree octree/p.oct.
class CreateChannelJob : public RenderWorkers {
protected:
    void SetUp() override {
        RenderWorkers::SetUp();
        std::filesystem::create_directories(dir_.file("octree"));
        plat::test::writeBytes(dir_.file("p.prj"), "[Lumivex project]\r\nStorage=LAS1.2\r\n\r\nBlock a\r\nBlock b\r\n");
        std::unique_ptr<OctGrid> a(writeBlock("a", -2000, 11));
        std::unique_ptr<OctGrid> b(writeBlock("b", 2000, 12));
        ASSERT_TRUE(a && b);
        com_.reset(a->merge(*b, true));
        com_->setFileName(dir_.wideFile("octree/p.oct").c_str());
        comPath_ = com_->path;
        engine().projectTree = com_.get();
        engine().project = new ProjectRecord();
        ASSERT_TRUE(engine().project->read(dir_.wideFile("p.prj").c_str(), false));
    }

    OctGrid* writeBlock(const char* name, int32_t x, uint32_t seed) {
        // 3003 points on the right: a count the class counting takes four at a time, and three more.
        const uint32_t points = x < 0 ? 3000 : 3003;
        OctGrid* block = testutil::buildPacked(testutil::randomPoints(points, seed, {x, 0, 0}, 900), 5, true);
        if (!block) return nullptr;
        const std::wstring path = dir_.wideFile(std::string("octree/") + name + ".oct");
        if (!writeOct(*block, path.c_str(), true, false)) return nullptr;
        const auto order = testutil::decodeAll(*block);
        auto intensity = PointChannel::create(kChannelIntensity, order.size(), false);
        auto classes = PointChannel::create(kChannelClassification, order.size(), false);
        for (size_t i = 0; i < order.size(); ++i) {
            const uint16_t v = x < 0 ? 100 : 300;
            std::memcpy(intensity->value(i), &v, 2);
            const uint8_t c = x < 0 ? 2 : ((order[i].x & 1) ? 5 : 0);
            classes->value(i)[0] = c;
            ++classCounts_[c];
        }
        writeChannelFile(*intensity, path);
        writeChannelFile(*classes, path);
        // High quality splats: one record for the block, reddish left, bluish right.
        auto splats = PointChannel::create(kChannelGaussianSplatHq, order.size(), false);
        for (size_t i = 0; i < order.size(); ++i) {
            uint8_t* v = splats->value(i);
            v[0] = 5, v[1] = 60, v[2] = 90;      // rotation code
            v[3] = v[4] = v[5] = 120;            // extent codes
            v[6] = 240;                          // opacity
            v[7] = x < 0 ? 200 : 10, v[8] = 10, v[9] = x < 0 ? 10 : 200;
            std::memset(v + 10, 214, 45);        // coefficients of 0
        }
        writeChannelFile(*splats, path);
        blockPoints_[x < 0 ? 0 : 1] = order.size();
        return block;
    }

    PointChannelPtr readBack(uint32_t id, const wchar_t* suffix = L"") {
        FILE* file = plat::openFile(channelFileName(comPath_, id, suffix).c_str(), "rb");
        if (!file) return nullptr;
        PointChannelPtr channel = readChannelFile(file);
        std::fclose(file);
        return channel;
    }

    uint16_t rootIntensity(const PointChannel& c) {
        uint16_t v;
        std::memcpy(&v, c.value(engine().projectTree.load()->root.node), 2);
        return v;
    }

    void runJob(const std::function<int()>& start) {
        test::finishesWithin(60, [&] {
            ASSERT_EQ(start(), 1);
            waitForCreateChannelJob();
        });
        EXPECT_FALSE(createChannelJobRunning());
        for (int i = 0; i < engine().workerCount; ++i) EXPECT_EQ(engine().mailboxes[i].state.load(), kStateIdle);
        EXPECT_FALSE(masterLevel().busy.load());
    }

    plat::test::TempDir dir_;
    std::unique_ptr<OctGrid> com_;  // the project tree (the workers clear the engine's pointer when they stop)
    std::wstring comPath_;
    uint64_t classCounts_[256] = {};
    uint64_t blockPoints_[2] = {};  // of a and b
};

}  // namespace

TEST_F(CreateChannelJob, UpdateWritesTheComTreeChannelAndItsTable) {
    plat::LogCapture log;
    runJob([] { return kxrUpdateChannel(kChannelIntensity); });
    EXPECT_TRUE(channelEngineState().channelClassMask.holdsAllClasses());  // all classes, normalised
    PointChannelPtr channel = readBack(kChannelIntensity);
    ASSERT_TRUE(channel) << log.text();
    EXPECT_EQ(channel->count, uint64_t(engine().projectTree.load()->lastNode) + 5);
    EXPECT_TRUE(channel->classMask.holdsAllClasses());
    EXPECT_EQ(rootIntensity(*channel), 200);  // 3000 points of 100 and 3003 of 300
    EXPECT_TRUE(plat::fileExists(channelFileName(comPath_, kChannelIntensity, L"_LUT").c_str()));
    EXPECT_FALSE(plat::fileExists(channelFileName(comPath_, kChannelIntensity, L"Layer").c_str()));
}

TEST_F(CreateChannelJob, ClassificationBecomesTheClassMaskWithStatistics) {
    plat::LogCapture log;
    runJob([] { return kxrUpdateChannel(kChannelClassification); });
    PointChannelPtr masks = readBack(kChannelClassMask);
    ASSERT_TRUE(masks) << log.text();
    uint32_t root;
    std::memcpy(&root, masks->value(engine().projectTree.load()->root.node), 4);
    EXPECT_EQ(root, (1u << 0) | (1u << 2) | (1u << 5));
    uint64_t counts[256];
    ASSERT_TRUE(readClassStatistics(counts, classStatisticsFileName(comPath_)));
    for (int c = 0; c < 256; ++c) EXPECT_EQ(counts[c], classCounts_[c]) << c;  // counter 0: class 0 only
    EXPECT_GT(counts[0], 0u);
    EXPECT_FALSE(plat::fileExists(channelFileName(comPath_, kChannelClassMask, L"Layer").c_str()));
}

TEST_F(CreateChannelJob, ARestrictedMaskPutsTheOtherClassesInTheLayer) {
    ClassificationMask256 mask;
    mask.count = 1;
    mask.bits[0] = 1u << 5;
    plat::LogCapture log;
    runJob([&] { return startCreateChannelJob(L"p.prj", kChannelIntensity, mask); });
    PointChannelPtr main = readBack(kChannelIntensity);
    PointChannelPtr layer = readBack(kChannelIntensity, L"Layer");
    ASSERT_TRUE(main && layer) << log.text();
    EXPECT_EQ(rootIntensity(*main), 300);  // class 5: block b only
    const double others = (100.0 * classCounts_[2] + 300.0 * classCounts_[0]) / (classCounts_[2] + classCounts_[0]);
    EXPECT_NEAR(rootIntensity(*layer), others, 1.0);
    EXPECT_EQ(main->classMask.bits[0], 1u << 5);
    EXPECT_EQ(layer->classMask.bits[0], ~(1u << 5));
}

// High quality splats get node values in the form their blocks are drawn from (the
// compressed splat's 16 bytes, whose colour the nodes average), beside the com tree;
// the blocks' files keep their 224-byte records.
TEST_F(CreateChannelJob, HighQualitySplatsGetNodeValuesOfTheirDrawnRecords) {
    const std::string blockFile = plat::test::readBytes(dir_.file("octree/a.c51"));
    plat::LogCapture log;
    runJob([] { return kxrUpdateChannel(kChannelGaussianSplatHq); });
    PointChannelPtr nodes = readBack(kChannelGaussianSplatHq);
    ASSERT_TRUE(nodes) << log.text();
    EXPECT_EQ(nodes->width, 16u);
    EXPECT_EQ(nodes->count, uint64_t(engine().projectTree.load()->lastNode) + 5);
    const uint8_t* root = nodes->value(engine().projectTree.load()->root.node);
    const double a = double(blockPoints_[0]), b = double(blockPoints_[1]);
    EXPECT_NEAR(root[11], (200 * a + 10 * b) / (a + b), 1.0);
    EXPECT_EQ(root[12], 10);
    EXPECT_NEAR(root[13], (10 * a + 200 * b) / (a + b), 1.0);
    EXPECT_EQ(plat::test::readBytes(dir_.file("octree/a.c51")), blockFile);
}

TEST_F(CreateChannelJob, AMissingBlockChannelStopsTheJobWithoutWriting) {
    plat::removeFile(dir_.wideFile("octree/b.c05").c_str());
    plat::LogCapture log;
    runJob([] { return kxrUpdateChannel(kChannelIntensity); });
    wchar_t error[1024];
    ASSERT_TRUE(takeError(error, 1024));
    EXPECT_NE(std::wstring(error).find(L"unable to retrieve requested channel."), std::wstring::npos) << error;
    EXPECT_FALSE(readBack(kChannelIntensity));
}

TEST_F(CreateChannelJob, ShutdownEndsARunningJob) {
    // kxrFree ends the job this way: no thread is left to outlive the engine.
    test::finishesWithin(60, [] {
        ASSERT_EQ(kxrUpdateChannel(kChannelIntensity), 1);
        endCreateChannelJob();
    });
    EXPECT_FALSE(createChannelJobRunning());
    for (int i = 0; i < engine().workerCount; ++i) EXPECT_EQ(engine().mailboxes[i].state.load(), kStateIdle);
}

TEST_F(CreateChannelJob, RefusedWithoutAProjectOrNodeValues) {
    plat::LogCapture log;
    EXPECT_EQ(kxrUpdateChannel(3), 0);  // a retired id: no values at all
    EXPECT_EQ(kxrUpdateChannel(0), 0);
    ProjectRecord* project = engine().project;
    engine().project = nullptr;
    EXPECT_EQ(kxrUpdateChannel(kChannelIntensity), 0);
    engine().project = project;
    // A channel id out of range starts nothing.
    engine().apiMutex.create();
    EXPECT_EQ(kxrCreateProjectChannel(dir_.wideFile("p.prj").c_str(), 0, nullptr), 0);
}

}  // namespace kxr
