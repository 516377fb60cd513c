// Derived channels added to a converted project through kxrCreateProjectChannel in
// CPU mode: every id the channel pass lists writes its block channel files.
#include <gtest/gtest.h>

#include <cwchar>

#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/frame/kxreng.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/store/channel_file.h"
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
        kxrSetCpuMode(true);
    }
    void start(bool cpu) {
        if (!cpu) {
            useGpuRuntime(&device_);
            kxrSetCpuMode(false);
        }
        kxrDllInit();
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
    plat::test::TempDir dir_;
    plat::LogCapture log_;
};

}  // namespace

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
// Gaussians (no color); the others run their CPU generators.
TEST_F(DerivedChannels, OnTheGpuEachDerivedIdWritesItsBlockChannels) {
    restartOnTheGpu();
    ProjectRecord project;
    const std::wstring prj = convertedProject(project);
    for (uint32_t id : {kChannelSurface, kChannelSurfel, kChannelSurfelGaussiansNoColor, kChannelMeanVector,
                        kChannelFilteredRgb, kChannelElevation})
        addAndCheck(prj, project, id, id != kChannelSurfelGaussiansNoColor);
}

}  // namespace kxr
