/*
 * Checks cells on their way from the caller's splats to the device tables. The conversion tests
 * compare single values with results worked out by hand. The upload tests run an engine on a
 * simulated GPU and read back its memory, the kernels' record and the number of allocated blocks.
 * The list test goes through the exported calls without render workers, so it covers order,
 * copying and lifetime alone. The fixture builds its trees for each test, but device and engine
 * exist after start() only.
 */
#include "engine/render/cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/base/gpu_runtime.h"
#include "engine/render/gpu_engine_testutil.h"
#include "engine/render/kxreng_cells.h"
#include "platform/log.h"

namespace kxr {
namespace {

// Fields not set here stay zero, opacity and colour included; the class byte 6 is what the upload
// tests look for in the compressed splat.
CellSplat splatAt(float x, float y, float z) {
    CellSplat s{};
    s.position[0] = x, s.position[1] = y, s.position[2] = z;
    s.rotation[0] = 1.0f;
    for (float& v : s.scale) v = 0.5f;
    s.classByte = 6;
    return s;
}

TEST(CellConversions, SplatsCompressAsTheCompressedSplatChannel) {
    CellSplat s = splatAt(0, 0, 0);
    const float rotation[4] = {1.5f, -2.0f, 0.5f, NAN};
    std::memcpy(s.rotation, rotation, sizeof rotation);
    const float scale[3] = {1.0f, 1e6f, std::numeric_limits<float>::infinity()};
    std::memcpy(s.scale, scale, sizeof scale);
    // Zero is the midpoint of the logistic function: 0.5 of 255 is 127.5, stored as 127. Colour 0
    // lands on the same midpoint, while 10 and -10 leave the byte's range and must saturate at 255
    // and 0 instead of wrapping.
    s.opacity = 0.0f;
    s.colour[0] = 0.0f, s.colour[1] = 10.0f, s.colour[2] = -10.0f;
    const CompressedSplat c = compressCellSplat(s);
    EXPECT_EQ(c.rotation[0], 127);
    EXPECT_EQ(c.rotation[1], -128);
    EXPECT_EQ(c.rotation[2], 63);
    // 0x3C00 is 1.0 in half precision, 0x7BFF is 65504 and 0x7C00 is infinity, so a large finite
    // scale must not turn into infinity.
    EXPECT_EQ(c.scale[0], 0x3C00);
    EXPECT_EQ(c.scale[1], 0x7BFF);  // finite beyond the largest half: the largest half
    EXPECT_EQ(c.scale[2], 0x7C00);
    EXPECT_EQ(cellScaleHalf(NAN), 0x7FFF);
    EXPECT_EQ(c.opacity, 127);
    EXPECT_EQ(c.colour[0], 127);
    EXPECT_EQ(c.colour[1], 255);
    EXPECT_EQ(c.colour[2], 0);
    EXPECT_EQ(c.classByte, 6);
    EXPECT_EQ(c.flag, 255);
}

TEST(CellConversions, PositionsBecomeGridUnits) {
    PointCloudSummary grid{};
    grid.scaleX = grid.scaleY = 0.2, grid.scaleZ = 0.01;
    grid.offsetX = 1000.0, grid.offsetY = -50.0, grid.offsetZ = 0.0;
    // Splat offsets from the cell origin: divided, narrowed to float, halves away from zero.
    const float position[3] = {0.5f, -0.5f, 0.0001f};
    const Point3Di g = cellGridPoint(position, grid);
    // 0.5 / 0.2 is 2.5, which goes to 3, and -2.5 goes to -3. The grid offset of 1000 takes no
    // part, as the position is relative to the cell's origin.
    EXPECT_EQ(g.x, 3);
    EXPECT_EQ(g.y, -3);
    EXPECT_EQ(g.z, 0);
    // Instances: world positions less the offset, truncated.
    const CellInstance instance{nullptr, 7, {1000.39, -50.39, 1e300}};
    const DeviceCellInstance d = quantiseCellInstance(instance, grid);
    EXPECT_EQ(d.reserved, 7u);
    // 0.39 / 0.2 is 1.95 on both axes, negative on y. Truncation gives 1 and -1 where rounding
    // would give 2 and -2.
    EXPECT_EQ(d.x, 1);
    EXPECT_EQ(d.y, -1);
    EXPECT_EQ(d.z, 2147483647);  // saturated
    EXPECT_EQ(d.zero, 0u);
}

class CellUploads : public testing::Test {
protected:
    void SetUp() override {
        block.reset(testutil::sceneBlock(testutil::scenePoints(2000, 4), 0, [](uint64_t, uint8_t*) {}));
        ASSERT_TRUE(block);
        com = testutil::comTreeOf(*block);
    }
    // Kept apart from SetUp so that a test can choose the device's memory or do without a device.
    // The runtime must be installed before the scene is built on it.
    void start(uint64_t memory = 8000000000ull) {
        plat::gpu::SimulatedGpuConfig config;
        config.totalMemory = memory;
        device = std::make_unique<plat::gpu::SimulatedGpu>(config);
        useGpuRuntime(device.get());
        scene = std::make_unique<testutil::GpuScene>(*device, nullptr, com.get(), 64 * 48);
    }
    // The order matters: releasing the scene first lets the engine give back its blocks, which are
    // then counted while the device still exists. The runtime pointer is cleared last, before the
    // fixture destroys the device it points to.
    void TearDown() override {
        scene.reset();
        if (device) {
            EXPECT_EQ(device->deviceBlocksInUse(), 0) << "the engine's release frees the cells";
        }
        useGpuRuntime(nullptr);
    }
    GpuEngine& engine() { return scene->engine; }
    // The Gaussian render record as the kernels see it.
    CellTables kernelTables() {
        GaussianRenderMemory r{};
        std::memcpy(&r, engine().symbol(KernelSymbol::GaussianRecord), sizeof r);
        return r.cells;
    }

    // Members are destroyed in reverse order, so the scene goes before the device and the com tree
    // it was given pointers to.
    std::unique_ptr<OctGrid> block, com;
    std::unique_ptr<plat::gpu::SimulatedGpu> device;
    std::unique_ptr<testutil::GpuScene> scene;
};

TEST_F(CellUploads, ACellGoesToTheNextRecordOfTheTableWithItsArrays) {
    start();
    std::vector<CellSplat> splats = {splatAt(0.5f, 0, 0), splatAt(0, 1.0f, 0)};
    Cell cell;
    cell.splatCount = 2;
    cell.splats = splats.data();
    // Byte k holds k + 1, so the last of the 36 bytes that reach the device is 36. A copy of all
    // 40 would spill 37 to 40 into the field after them, which must read 0.
    for (int k = 0; k < 40; ++k) cell.reserved[k] = uint8_t(k + 1);
    const uint64_t first = uploadCell(engine(), cell);
    const uint64_t second = uploadCell(engine(), cell);
    ASSERT_NE(first, 0u);
    // Uploading the same cell twice takes two entries, 64 bytes apart; nothing is shared between
    // them.
    EXPECT_EQ(second, first + sizeof(DeviceCell));
    const CellTables t = kernelTables();
    EXPECT_EQ(t.cellCount, 2);
    EXPECT_EQ(t.cellCapacity, 100);
    EXPECT_EQ(t.cells, first);
    DeviceCell record;
    // Simulated device addresses are readable host memory, so the test can follow the pointers in
    // the record with plain copies.
    std::memcpy(&record, reinterpret_cast<const void*>(uintptr_t(second)), sizeof record);
    EXPECT_EQ(record.splatCount, 2u);
    EXPECT_EQ(record.kind, 8u);
    EXPECT_EQ(record.reserved[0], 1);
    EXPECT_EQ(record.reserved[35], 36);
    EXPECT_EQ(record.zero, 0u);
    Point3Di grid[2];
    std::memcpy(grid, reinterpret_cast<const void*>(uintptr_t(record.gridCoordinates)), sizeof grid);
    const Point3Di expected = cellGridPoint(splats[0].position, com->summary);
    EXPECT_EQ(grid[0].x, expected.x);
    CompressedSplat c[2];
    std::memcpy(c, reinterpret_cast<const void*>(uintptr_t(record.splats)), sizeof c);
    EXPECT_EQ(c[1].flag, 255);
    EXPECT_EQ(c[1].classByte, 6);
}

// The tables do not grow: the 101st cell and more than 1000 instances are refused,
// nothing is written past the tables and nothing is allocated for them.
TEST_F(CellUploads, UploadsPastCapacityAreRefusedAndTakeNothing) {
    start();
    CellSplat splat = splatAt(0, 0, 0);
    Cell cell;
    cell.splatCount = 1;
    cell.splats = &splat;
    for (int k = 0; k < kCellCapacity; ++k) ASSERT_NE(uploadCell(engine(), cell), 0u) << k;
    // Counted after the table and the arrays of all 100 cells are allocated, so any block taken by
    // the refused upload would show.
    const int blocks = device->deviceBlocksInUse();
    plat::LogCapture log;
    EXPECT_EQ(uploadCell(engine(), cell), 0u);
    EXPECT_EQ(log.text(), "Cell table full (100 cells): the cell was not uploaded\n");
    EXPECT_EQ(device->deviceBlocksInUse(), blocks);
    EXPECT_EQ(kernelTables().cellCount, kCellCapacity);

    // One element more than the table holds, so that the refused call below also gets an array as
    // long as its count.
    std::vector<CellInstance> instances(kCellInstanceCapacity + 1, CellInstance{&cell, 0, {0, 0, 0}});
    const uint64_t table = uploadCellInstances(engine(), kCellInstanceCapacity, instances.data());
    ASSERT_NE(table, 0u);
    const int withTable = device->deviceBlocksInUse();
    // A full table again: the same table, no new one.
    EXPECT_EQ(uploadCellInstances(engine(), kCellInstanceCapacity, instances.data()), table);
    EXPECT_EQ(device->deviceBlocksInUse(), withTable);
    plat::LogCapture refused;
    EXPECT_EQ(uploadCellInstances(engine(), kCellInstanceCapacity + 1, instances.data()), 0u);
    EXPECT_EQ(refused.text(), "Too many cell instances (1001 of at most 1000): none were uploaded\n");
    // The refused call leaves the count of the last accepted upload, 1000, and does not clear it.
    EXPECT_EQ(kernelTables().instanceCount, kCellInstanceCapacity);
    // Zero instances is a valid upload, even with a null array: it empties the count but keeps the
    // table and its address.
    EXPECT_EQ(uploadCellInstances(engine(), 0, nullptr), table);
    EXPECT_EQ(kernelTables().instanceCount, 0);
}

// A device allocation that fails part-way: 0, the cell not counted, and the arrays
// this upload took freed again.
TEST_F(CellUploads, AFailedUploadLeavesNothingBehind) {
    // 300000 splats need 3.6 MB of grid points at 12 bytes and 4.8 MB of compressed splats at 16.
    // Together that is 8.4 MB on a 5 MB device, so the failure comes after the first array was
    // taken.
    start(5000000);
    std::vector<CellSplat> splats(300000, splatAt(0, 0, 0));  // 3.6 MB of grid points fit, the splats do not
    Cell cell;
    cell.splatCount = uint32_t(splats.size());
    cell.splats = splats.data();
    CellSplat one = splatAt(0, 0, 0);
    Cell small;
    small.splatCount = 1;
    small.splats = &one;
    // A successful upload first puts the cell table in place, so the block count compared below is
    // not blurred by the table's own allocation.
    ASSERT_NE(uploadCell(engine(), small), 0u);
    const int blocks = device->deviceBlocksInUse();
    EXPECT_EQ(uploadCell(engine(), cell), 0u);
    EXPECT_EQ(device->deviceBlocksInUse(), blocks);
    EXPECT_EQ(kernelTables().cellCount, 1);
    // The failed upload must not use up an entry or spoil the table: the next small cell still
    // goes up and becomes the second.
    EXPECT_NE(uploadCell(engine(), small), 0u);
    EXPECT_EQ(kernelTables().cellCount, 2);
}

TEST_F(CellUploads, WithoutADeviceOrTreeNothingIsUploaded) {
    CellSplat splat = splatAt(0, 0, 0);
    Cell cell;
    cell.splatCount = 1;
    cell.splats = &splat;
    // An engine that was never set up, without start(), has neither device nor com tree; both
    // uploads must return 0 instead of reaching for them.
    GpuEngine bare;
    EXPECT_EQ(uploadCell(bare, cell), 0u);
    EXPECT_EQ(uploadCellInstances(bare, 0, nullptr), 0u);
}

// The engine-wide lists, without render workers (nothing is uploaded).
TEST(CellLists, CellsAndInstancesKeepTheirOrderAndDeletedCellsTheirInstances) {
    CellSplat splats[2] = {splatAt(0, 0, 0), splatAt(1, 1, 1)};
    // The second argument is the caller's splat size: 48 does not match the 64 bytes of CellSplat,
    // so no cell is made. A null splat array is turned down too.
    EXPECT_EQ(kxrCreateCell(10, 48, splats), nullptr);
    EXPECT_EQ(kxrCreateCell(3, 64, nullptr), nullptr);
    void* a = kxrCreateCell(2, 64, splats);
    void* b = kxrCreateCell(1, 64, splats);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const Cell* cell = static_cast<const Cell*>(a);
    EXPECT_EQ(cell->splatCount, 2u);
    EXPECT_EQ(cell->kind, 8u);
    EXPECT_EQ(cell->splats[1].position[2], 1.0f);
    EXPECT_EQ(cell->deviceRecord, 0u);
    splats[1].position[2] = 5.0f;  // the cell keeps its own copy
    EXPECT_EQ(cell->splats[1].position[2], 1.0f);

    double p[3] = {1, 2, 3};
    // Instances of the two cells alternate, so the list shows creation order and not a grouping by
    // cell.
    void* a1 = kxrAddCellInstance(a, p, nullptr, nullptr);
    void* b1 = kxrAddCellInstance(b, p, nullptr, nullptr);
    void* a2 = kxrAddCellInstance(a, p, nullptr, nullptr);
    void* b2 = kxrAddCellInstance(b, p, nullptr, nullptr);
    ASSERT_NE(a1, nullptr);
    EXPECT_EQ(static_cast<CellInstance*>(a1)->position[2], 3.0);
    EXPECT_EQ(copyCellInstances(), (std::vector<CellInstance*>{static_cast<CellInstance*>(a1),
                                                                static_cast<CellInstance*>(b1),
                                                                static_cast<CellInstance*>(a2),
                                                                static_cast<CellInstance*>(b2)}));
    // Deleting a cell takes its instances a1 and a2 off the list, and b1 and b2 keep their order.
    // The record of the cell stays allocated, which is why its pointer may be passed again below.
    kxrDeleteCell(a);
    EXPECT_EQ(copyCellInstances(),
              (std::vector<CellInstance*>{static_cast<CellInstance*>(b1), static_cast<CellInstance*>(b2)}));
    EXPECT_EQ(kxrAddCellInstance(a, p, nullptr, nullptr), nullptr);
    kxrDeleteCell(a);  // not listed: no change
    EXPECT_EQ(copyCellInstances().size(), 2u);
    EXPECT_EQ(kxrSynchCellInstances(), 0);  // no workers
    EXPECT_EQ(kxrSynchSingleInstance(b1), 0);
    // This empties the instance list but leaves cell b listed, so a new instance of it is still
    // accepted.
    kxrRemoveCellInstances();
    EXPECT_TRUE(copyCellInstances().empty());
    EXPECT_NE(kxrAddCellInstance(b, p, nullptr, nullptr), nullptr);
    // The lists outlive the test, so it must empty them for whatever runs next. Every pointer
    // obtained above is dangling from here on.
    freeCellLists();
    EXPECT_TRUE(copyCellInstances().empty());
}

}  // namespace
}  // namespace kxr
