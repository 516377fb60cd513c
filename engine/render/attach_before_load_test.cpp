// What a host attaches and creates before it loads a project (photos and cells at
// start-up) takes effect once the project's tree is loaded: the workers have no
// tree to put the cameras and cells beside until then.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/base/watchdog_testutil.h"
#include "engine/frame/kxreng.h"
#include "engine/jobs/conversion.h"
#include "engine/jobs/conversion_testutil.h"
#include "engine/render/camera_geometry.h"
#include "engine/render/cells.h"
#include "engine/render/gpu_engine.h"
#include "engine/render/kernels/kernel_records.h"
#include "engine/render/render_engine.h"
#include "platform/gpu/simulated_gpu.h"
#include "platform/log.h"
#include "platform/testing/test_support.h"
#include "platform/threads.h"

namespace kxr {
namespace {

// An engine in CPU mode (false) or on the simulated device (true), and a small
// project to load into it.
class BeforeTheProject : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            plat::gpu::SimulatedGpuConfig config;
            config.totalMemory = 2000000000ull;
            device_ = std::make_unique<plat::gpu::SimulatedGpu>(config);
            useGpuRuntime(device_.get());
        }
        kxrDllInit();
        kxrSetCpuMode(!GetParam());
        wchar_t folder[] = L"";
        ASSERT_NE(kxrInit(120, 160, 256, false, folder), nullptr);
        ASSERT_EQ(kxrGetCpuMode(), !GetParam());
        // One camera of 40 x 20 pixels described "Rear" and one photo of it.
        plat::test::writeBytes(dir_.file("c.cal"),
                               "[Fotrane calibration]\r\nImageSize=40 20\r\nPrincipalPoint(XoYoZo)=1 2 30\r\n"
                               "Orientation=BOTTOM\r\nDescription=Rear\r\n");
        plat::test::writeBytes(dir_.file("m.txt"), "[Fotrane mission v2]\r\nCameraCount=1\r\nCalFile0=" +
                                                       dir_.file("c.cal") +
                                                       "\r\nDirectoryCount0=1\r\nDirectory0_0=/p/\r\n");
        plat::test::writeBytes(dir_.file("l.txt"), "title\r\nImage=a\r\nXyz=1 2 3\r\nHrp=0 0 0\r\n");
    }
    void TearDown() override {
        waitForConversion();
        kxrFree();
        useGpuRuntime(nullptr);
        kxrSetCpuMode(true);
    }

    int attach() { return kxrAttachImageList(dir_.wideFile("m.txt").c_str(), dir_.wideFile("l.txt").c_str()); }
    void convertAndLoad() {
        const std::wstring prj = testutil::writeLasProject(dir_, "p", {3000});
        if (kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false) == 1)
            test::finishesWithin(120, [] {
                while (kxrCalculateGetProgressStatus() < 100) plat::sleepMs(1);
                waitForConversion();
            });
        ASSERT_EQ(kxrConvertPelvadoProject(prj.c_str(), 0, nullptr, 0, false, false), 2);
        ASSERT_TRUE(kxrIsProjectLoaded());
    }
    // The com-tree record as the kernels of worker 0's device read it.
    Grid32Record kernelGrid() {
        Grid32Record g{};
        std::memcpy(&g, workerEngine(0).gpu.symbol(KernelSymbol::Grid32), sizeof g);
        return g;
    }

    plat::test::TempDir dir_;
    plat::LogCapture log_;
    std::unique_ptr<plat::gpu::SimulatedGpu> device_;
};

TEST_P(BeforeTheProject, AnImageListAttachedFirstIsUsableOnceTheProjectLoads) {
    ASSERT_EQ(attach(), 1);  // the camera count, as with a project loaded
    wchar_t text[32] = L"x";
    glm::detail::tvec3<float> principal(0, 0, 0);
    // Without a project the cameras wait for the workers' upload.
    EXPECT_EQ(std::wstring(kxrGetCameraDescription(text, 32, 0)), L"");
    EXPECT_EQ(kxrGetCameraCorrections(nullptr, &principal, nullptr, nullptr, nullptr, nullptr, 0), 0);

    convertAndLoad();
    EXPECT_EQ(std::wstring(kxrGetCameraDescription(text, 32, 0)), L"Rear");
    ASSERT_EQ(kxrGetCameraCorrections(nullptr, &principal, nullptr, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_FLOAT_EQ(principal.z, 30.0f);
    if (GetParam()) {
        // The device holds the empty camera and the photo's camera beside the tree.
        const Grid32Record g = kernelGrid();
        ASSERT_EQ(g.cameraCount, 2u);
        ASSERT_NE(g.cameras, 0u);
        const auto* cameras = reinterpret_cast<const ImageCamera*>(uintptr_t(g.cameras));
        EXPECT_EQ(cameras[1].width, 40);
        EXPECT_EQ(cameras[1].height, 20);
        EXPECT_EQ(cameras[0].width, 0);
    }
    // A detach and a new attach with the project loaded take effect at once.
    kxrDetachImageList();
    ASSERT_EQ(attach(), 1);
    EXPECT_EQ(std::wstring(kxrGetCameraDescription(text, 32, 0)), L"Rear");
}

INSTANTIATE_TEST_SUITE_P(Modes, BeforeTheProject, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Gpu" : "Cpu"; });

// Cells go to the device of every worker; one created before the project goes up
// when the project's tree is loaded, in the table entry it would have had.
class CellsBeforeTheProject : public BeforeTheProject {};

TEST_P(CellsBeforeTheProject, ACellCreatedFirstIsUploadedOnceTheProjectLoads) {
    CellSplat splats[3] = {};
    for (int k = 0; k < 3; ++k) splats[k].position[0] = float(k);
    auto* first = static_cast<Cell*>(kxrCreateCell(3, 64, splats));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->deviceRecord, 0u);  // no tree to place it in yet

    convertAndLoad();
    ASSERT_NE(first->deviceRecord, 0u);
    const CellTables& t = workerEngine(0).gpu.gaussianRecord.cells;
    EXPECT_EQ(t.cellCount, 1);
    EXPECT_EQ(t.cells, first->deviceRecord);
    const auto* record = reinterpret_cast<const DeviceCell*>(uintptr_t(first->deviceRecord));
    EXPECT_EQ(record->splatCount, 3u);
    EXPECT_NE(record->gridCoordinates, 0u);
    // A cell created now takes the next entry, and the instances go up.
    auto* second = static_cast<Cell*>(kxrCreateCell(1, 64, splats));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->deviceRecord, first->deviceRecord + sizeof(DeviceCell));
    double at[3] = {1000, 2000, 0};
    ASSERT_NE(kxrAddCellInstance(first, at, nullptr, nullptr), nullptr);
    EXPECT_EQ(kxrSynchCellInstances(), 1);
}

INSTANTIATE_TEST_SUITE_P(Device, CellsBeforeTheProject, testing::Values(true),
                         [](const testing::TestParamInfo<bool>&) { return "Gpu"; });

}  // namespace
}  // namespace kxr
