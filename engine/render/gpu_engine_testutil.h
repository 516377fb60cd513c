// A GPU frame of the CPU renderer's test scene on the simulated device: the block
// placed in a one-segment pool, the com tree prepared, the engine's buffers for the
// view. Header-only: it reaches engine internals.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/gpu_runtime.h"
#include "engine/render/block_streamer.h"
#include "engine/render/cpu_render_testutil.h"
#include "engine/render/gpu_engine.h"
#include "engine/base/view_page.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/gpu/simulated_gpu.h"

namespace kxr::testutil {

// Forwards to the simulated device's launchers and records the order of the calls.
class RecordingLaunchers final : public KernelLaunchers {
public:
    // Names are appended in call order and never cleared here, so a test that draws several frames
    // with one recorder sees them all in sequence.
    std::vector<std::string> calls;
    // Lookups are forwarded without being recorded, so calls holds launches only.
    const void* symbolHandle(KernelSymbol s) override { return simulatedLaunchers().symbolHandle(s); }
    void initRender(const ProjectionImageData& v, unsigned long long* p, float* d) override {
        // The name goes in before the launch is forwarded, so the list shows the order in which
        // launches were requested.
        calls.push_back("launchInitRender");
        simulatedLaunchers().initRender(v, p, d);
    }
    void drawStorageList(bool parallel, uint32_t n, unsigned long long* p, float* d, const ConstMemoryBlockStreamer* list,
                         int32_t channel) override {
        // The flag picks the recorded name. Parallel stands in the middle of this one but at the
        // end of the tree launcher's, and a test has to match the exact string.
        calls.push_back(parallel ? "launchDrawParallelStorageList" : "launchDrawStorageList");
        simulatedLaunchers().drawStorageList(parallel, n, p, d, list, channel);
    }
    void drawTree(bool parallel, unsigned long long* p, float* d, uint32_t n) override {
        calls.push_back(parallel ? "launchDrawTreeParallel" : "launchDrawTree");
        simulatedLaunchers().drawTree(parallel, p, d, n);
    }
    void colorOutput(const ProjectionImageData& v, const unsigned long long* p, uint32_t* c, float* d,
                     uint32_t channel) override {
        calls.push_back("launchColorOutput");
        simulatedLaunchers().colorOutput(v, p, c, d, channel);
    }
    void splatFilter(const ProjectionImageData& v, uint32_t* c, float* d, uint32_t* co, uint32_t* dw) override {
        calls.push_back("launchSplatFilter");
        simulatedLaunchers().splatFilter(v, c, d, co, dw);
    }
    void resamplingFilter(const ProjectionImageData& v, uint32_t* co, uint32_t* dout, const uint32_t* c,
                          const uint32_t* d) override {
        calls.push_back("launchResamplingFilter");
        simulatedLaunchers().resamplingFilter(v, co, dout, c, d);
    }
    void interpolationFilter(const ProjectionImageData& v, uint32_t* ca, uint32_t* da, uint32_t* cb,
                             uint32_t* db) override {
        calls.push_back("launchInterpolationFilter");
        simulatedLaunchers().interpolationFilter(v, ca, da, cb, db);
    }
};

// The scene's block on the simulated device, drawn by gpuFrameStep.
struct GpuScene {
    // Held by reference and used again in the destructor, so the device must outlive the scene.
    plat::gpu::SimulatedGpu& device;
    GpuEngine engine;
    BlockSlotTable table;
    BlockStreamerGpu context;
    BlockStreamer streamer;

    // Either tree may be null: without comTree the engine's tree is not prepared, and without
    // block the scene has no pool and no loaded list. The expectations are non-fatal, so
    // construction goes on after a failed step.
    GpuScene(plat::gpu::SimulatedGpu& d, OctGrid* block, OctGrid* comTree, uint64_t pixels) : device(d) {
        EXPECT_TRUE(allocateGpuEngine(engine, pixels, 0));
        if (comTree) {
            EXPECT_TRUE(prepareGpuTree(engine, comTree));
        }
        context.mutex.create();
        context.cpuMode = false;
        // The streamer only borrows the context, which is a member of the same scene.
        streamer.gpus[0] = &context;
        if (!block) return;
        // One segment holds the block's tree; the channel pool follows it.
        table.segmentCount = 1;
        // Adds 512 bytes, then rounds down to a multiple of 64, which leaves at least 449 spare
        // bytes and divides evenly into 64 units. For 1000 bytes: 1512 / 64 = 23, so the segment
        // has 1472 bytes and a unit 23.
        table.treeSegmentBytes = (blockDeviceBytes(*block) + 64 * 8) / 64 * 64;
        table.treeUnitBytes = table.treeSegmentBytes / 64;
        const PointChannel* values = block->channels[0];
        // Same rounding for width times count bytes of channel 0; a block without that channel
        // gets a channel segment of zero bytes.
        table.channelSegmentBytes = values ? (values->width * values->count + 64 * 8) / 64 * 64 : 0;
        table.channelUnitBytes = table.channelSegmentBytes / 64;
        EXPECT_EQ(device.malloc(&context.treePool, table.treeSegmentBytes + table.channelSegmentBytes), 0);
        BlockSlot slot{};
        slot.flags = kSlotLoaded | kSlotPlaced;
        slot.block = block;
        // The block takes all 64 units, the same number the segment sizes were divided by above.
        slot.gpu.setUnitCount(64);
        slot.gpu.setPlace(0, 0);
        EXPECT_TRUE(context.copyBlockToGpu(slot, table));
        // The table stores a copy of slot, so the slot is completed first; later changes to the
        // local would not reach the table.
        table.slots.assign(1, slot);
        context.loaded.push_back({0, 0, 0.0f});
        // Comes last because it reads the table and the loaded list filled above, and takes its
        // symbol from the engine allocated at the start.
        EXPECT_TRUE(context.uploadLoadedList(table, engine.symbol(KernelSymbol::BlockStreamer)));
    }
    // The streamer lets go of the context before its memory is freed. The null checks cover a
    // scene built without a block, whose pool was never allocated.
    ~GpuScene() {
        streamer.gpus[0] = nullptr;
        if (context.treePool) device.free(context.treePool);
        if (context.deviceDescriptors) device.free(context.deviceDescriptors);
        context.mutex.close();
        releaseGpuEngine(engine);
    }

    // Draws the view into frame's colour and depth words.
    void render(CpuFrame& frame) {
        // A fresh page for each call, so no page state carries over from one frame to the next.
        ViewPage page;
        gpuFrameStep(engine, frame.view, &streamer, &page);
    }
};

}  // namespace kxr::testutil
