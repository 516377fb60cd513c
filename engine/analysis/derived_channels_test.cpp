// Derived channels added to a converted project through kxrCreateProjectChannel in
// CPU mode: every id the channel pass lists writes its block channel files; the
// Surfels as Gaussians of a conversion and of an added channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <memory>

#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/analysis/surfel_generator.h"
#include "engine/store/channel_file.h"
#include "engine/store/encodings.h"
#include "engine/store/point_reader_blocks.h"
#include "engine/jobs/channel_jobs.h"
#include "engine/jobs/conversion.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/store/project_file.h"
#include "platform/files.h"
#include "platform/gpu/simulated_gpu.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

class DerivedChannels : public testing::Test {
protected:
    void SetUp() override { start(true); }
    void TearDown() override {
        waitForConversion();
        kxrFree();
        useGpuRuntime(nullptr);
    }
    void start(bool cpu) {
        if (!cpu) useGpuRuntime(&device_);
        kxrDllInit();
        kxrSetCpuMode(cpu);
        wchar_t folder[] = L"";
        ASSERT_NE(kxrInit(64, 32, 256, false, folder), nullptr);
        ASSERT_EQ(engine().cpuMode.load(), cpu);
    }
    void restartOnTheGpu() {
        kxrFree();
        start(false);
    }
    // Converts a two-block project with the basic channels and Density.
    std::wstring convertedProject(ProjectRecord& project) {
        const std::wstring prj = testutil::writeLasProject(dir_, "d", {2500, 1500});
        const uint64_t basic = (1ull << kChannelRgb) | (1ull << kChannelIntensity) | (1ull << kChannelTimestamp) |
                               (1ull << kChannelDensity);
        EXPECT_EQ(kxrConvertPelvadoProject(prj.c_str(), basic, nullptr, 0, false, false), 1);
        EXPECT_EQ(finish(), 100);
        EXPECT_EQ(error(), L"");
        EXPECT_TRUE(project.read(prj.c_str(), false));
        return prj;
    }
    // Adds the channel and checks its block files: values for nearly every point.
    void addAndCheck(const std::wstring& prj, const ProjectRecord& project, uint32_t id, bool everyPoint) {
        SCOPED_TRACE(testing::Message() << "channel " << id);
        engine().projectLoaded = false;
        ASSERT_EQ(kxrCreateProjectChannel(prj.c_str(), int(id), nullptr), 1);
        EXPECT_EQ(finish(), 100);
        EXPECT_EQ(error(), L"");
        for (uint32_t b = 0; b < project.blockCount; ++b) {
            wchar_t extension[8];
            std::swprintf(extension, 8, L".c%02u", id);
            EXPECT_TRUE(plat::fileExists(project.blockOctreePath(b, extension).c_str())) << b;
            PointChannelPtr values =
                loadChannelFromFiles(project.blockOctreePath(b, L".oct"), id, false, b == 0 ? 2500 : 1500);
            ASSERT_TRUE(values) << b;
            uint64_t filled = 0;
            for (uint64_t i = 0; i < values->count; ++i) filled += !isEmptyChannelValue(id, values->value(i));
            if (everyPoint) {
                EXPECT_GT(filled, values->count * 9 / 10) << b;
            }
        }
    }
    plat::gpu::SimulatedGpu device_{[] {
        plat::gpu::SimulatedGpuConfig config;
        config.totalMemory = 4000000000ull;
        config.hostThreads = 4;
        return config;
    }()};
    static int finish() {
        int percent = 0;
        test::finishesWithin(300, [&] {
            while ((percent = kxrCalculateGetProgressStatus()) < 100) plat::sleepMs(2);
            waitForConversion();
        });
        return percent;
    }
    static std::wstring error() {
        wchar_t text[1024] = L"";
        kxrGetError(text);
        return text;
    }
    // The block's stored Surfels as Gaussians, read from their own file, are its
    // stored surfels and colours converted with the project's spacing (the size
    // factor that spacing over the block's x scale). Every point with a surfel has
    // a splat of finite size; some scales are those of a surfel of the smallest
    // sizes, ln(0.4 x spacing).
    static void expectGaussiansOfSurfels(const ProjectRecord& project, uint32_t b, float spacing) {
        SCOPED_TRACE(testing::Message() << "block " << b);
        ASSERT_GT(spacing, 0.0f);
        std::unique_ptr<OctGrid> block(loadBlockOctree(project, b, false, false));
        ASSERT_TRUE(block);
        const uint64_t n = block->pointCount;
        const std::wstring tree = project.blockOctreePath(b, L".oct");
        FILE* file = plat::openFile(channelFileName(tree, kChannelSurfelGaussians).c_str(), "rb");
        ASSERT_TRUE(file);
        PointChannelPtr stored = readChannelFile(file);
        std::fclose(file);
        PointChannelPtr surfels = loadChannelFromFiles(tree, kChannelSurfel, false, n);
        PointChannelPtr colours = loadChannelFromFiles(tree, kChannelRgb, false, n);
        PointChannelPtr source = PointChannel::create(kChannelSurfelGaussians, n, false);
        PointChannelPtr expected = PointChannel::create(kChannelSurfelGaussians, n, false);
        ASSERT_TRUE(stored && surfels && colours && source && expected);
        ASSERT_EQ(stored->count, n);
        ASSERT_EQ(stored->width, 16u);
        for (uint64_t i = 0; i < n; ++i) {
            std::memcpy(source->value(i), surfels->value(i), 12);
            std::memcpy(source->value(i) + 12, colours->value(i), 3);
        }
        block->channels[0] = source.release();
        block->channels[3] = expected.release();
        convertSurfelsToGaussians(*block, float(double(spacing) / block->summary.scaleX), spacing);
        const uint16_t smallest = halfFromFloat(std::log(0.4f * spacing));
        uint64_t smallestScales = 0, infinite = 0;
        for (uint64_t i = 0; i < n; ++i) {
            ASSERT_EQ(std::memcmp(stored->value(i), block->channels[3]->value(i), 16), 0) << i;
            GaussianValue g;
            std::memcpy(&g, stored->value(i), sizeof g);
            ASSERT_EQ(g.opacity, 133) << i;
            ASSERT_EQ(g.flag, 1) << i;
            for (uint16_t scale : g.scale) smallestScales += scale == smallest;
            const uint8_t* surfel = surfels->value(i);
            if (surfel[3] != 0 || surfel[4] != 0 || surfel[5] != 0)
                for (uint16_t scale : g.scale) infinite += !std::isfinite(floatFromHalf(scale));
        }
        EXPECT_EQ(infinite, 0u) << "of " << n << " points";
        EXPECT_GT(smallestScales, 0u);
    }

    // Converts autzen_trim with surfels and Surfels as Gaussians and checks them.
    void convertsAutzenWithSurfelsAsGaussians();

    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

}  // namespace

// A conversion asking for Surfels as Gaussians beside the surfels and colours they
// are made of ends converted: every block holds its Gaussians, made with the
// spacing the project has, and the project shows the channel.
TEST_F(DerivedChannels, ConversionMakesSurfelsAsGaussians) { convertsAutzenWithSurfelsAsGaussians(); }

// The same on the (simulated) GPU, whose surfels code their sizes on the scale of
// the point's density byte.
TEST_F(DerivedChannels, OnTheGpuConversionMakesSurfelsAsGaussians) {
    restartOnTheGpu();
    convertsAutzenWithSurfelsAsGaussians();
}

void DerivedChannels::convertsAutzenWithSurfelsAsGaussians() {
    const char* data = std::getenv("KXR_TEST_DATA");
    ASSERT_TRUE(data && *data) << "KXR_TEST_DATA is not set";
    const std::filesystem::path las = std::filesystem::path(data) / "las" / "autzen_trim.las";
    std::filesystem::copy_file(las, dir_.file("autzen_trim.las"));
    plat::test::writeBytes(dir_.file("g.prj"), testutil::projectFileText("LAS1.2", {"autzen_trim"}));
    const std::wstring prj = dir_.wideFile("g.prj");
    uint64_t mask = 0;
    for (uint32_t id : {kChannelRgb, kChannelIntensity, kChannelClassification, kChannelSurfel, kChannelDensity,
                        kChannelSurfelGaussians})
        mask |= 1ull << id;
    ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), mask, nullptr, 0, false, false), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    ProjectRecord project;
    ASSERT_TRUE(project.read(prj.c_str(), false));
    for (uint32_t b = 0; b < project.blockCount; ++b) expectGaussiansOfSurfels(project, b, float(kxrGetVolume(0)));
    uint64_t available = 0;
    kxrGetAvailableChannels(&available);
    EXPECT_NE(available & (1ull << kChannelSurfelGaussians), 0u);
}

// Surfels as Gaussians added to a converted store without surfels: the surfels are
// worked out for them (and not stored), and the store stays converted. The
// Gaussians are those of the surfels the store gets afterwards.
TEST_F(DerivedChannels, SurfelsAsGaussiansAddedWithoutStoredSurfels) {
    ProjectRecord project;
    const std::wstring prj = convertedProject(project);
    ASSERT_EQ(kxrCreateProjectChannel(prj.c_str(), int(kChannelSurfelGaussians), nullptr), 1);
    EXPECT_EQ(finish(), 100);
    EXPECT_EQ(error(), L"");
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    for (uint32_t b = 0; b < project.blockCount; ++b) {
        EXPECT_TRUE(plat::fileExists(project.blockOctreePath(b, L".c25").c_str())) << b;
        EXPECT_FALSE(plat::fileExists(project.blockOctreePath(b, L".c21").c_str())) << b;
    }
    uint64_t available = 0;
    kxrGetAvailableChannels(&available);
    EXPECT_NE(available & (1ull << kChannelSurfelGaussians), 0u);
    const float spacing = float(kxrGetVolume(0));

    addAndCheck(prj, project, kChannelSurfel, false);
    EXPECT_EQ(kxrIsProjectConverted(prj.c_str()), 1);
    for (uint32_t b = 0; b < project.blockCount; ++b) expectGaussiansOfSurfels(project, b, spacing);
}

TEST_F(DerivedChannels, EachDerivedIdWritesItsBlockChannels) {
    ProjectRecord project;
    const std::wstring prj = convertedProject(project);
    // Surfels of the CPU keep their extents in bytes 3-5: a flat neighbourhood can
    // leave them all zero, which reads as empty; the others fill every point.
    for (uint32_t id : {kChannelElevation, kChannelSurface, kChannelFilteredIntensity, kChannelSurfel,
                        kChannelFilteredRgb, kChannelMeanVector})
        addAndCheck(prj, project, id, id != kChannelSurfel);

    // The project tree's node values of Surface and Surfel are voted from them.
    for (uint32_t id : {kChannelSurface, kChannelSurfel}) {
        SCOPED_TRACE(testing::Message() << "node values of " << id);
        const OctGrid* tree = engine().projectTree.load();
        ASSERT_TRUE(tree);
        test::finishesWithin(120, [&] {
            ASSERT_EQ(kxrUpdateChannel(int(id)), 1);
            waitForCreateChannelJob();
        });
        EXPECT_EQ(error(), L"");
        FILE* file = plat::openFile(channelFileName(tree->path, id, L"").c_str(), "rb");
        ASSERT_TRUE(file);
        PointChannelPtr values = readChannelFile(file);
        std::fclose(file);
        ASSERT_TRUE(values);
        EXPECT_FALSE(isEmptyChannelValue(id, values->value(tree->root.node)));
    }
}

// On the (simulated) GPU the kernels make Density, Surface, Surfel and Surfels as
// Gaussians (no color); the others run their CPU generators (Surfels as Gaussians
// from the surfels the GPU made).
TEST_F(DerivedChannels, OnTheGpuEachDerivedIdWritesItsBlockChannels) {
    restartOnTheGpu();
    ProjectRecord project;
    const std::wstring prj = convertedProject(project);
    for (uint32_t id : {kChannelSurface, kChannelSurfel, kChannelSurfelGaussiansNoColor, kChannelMeanVector,
                        kChannelFilteredRgb, kChannelElevation, kChannelSurfelGaussians})
        addAndCheck(prj, project, id, id != kChannelSurfelGaussiansNoColor);
}

}  // namespace kxr
