#include "engine/render/gpu_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine/base/engine_state.h"
#include "engine/render/cpu_colour.h"
#include "engine/render/gpu_engine_testutil.h"
#include "platform/log.h"

namespace kxr {
namespace {

using testutil::CpuFrame;

class GpuEngineTest : public testing::Test {
protected:
    void SetUp() override { useGpuRuntime(&device); }
    void TearDown() override {
        useKernelLaunchers(nullptr);
        useGpuRuntime(nullptr);
    }
    plat::gpu::SimulatedGpu device;
};

struct OneBlock {
    BlockSlot slot{};
    LoadedBlockEntry entry{0, 0, 1.0f};
    CpuBlockSet set;
    explicit OneBlock(OctGrid* block) {
        slot.flags = kSlotLoaded;
        slot.block = block;
        set = {&slot, 1, &entry, 1};
    }
};

double agreement(const CpuFrame& a, const CpuFrame& b) {
    size_t same = 0;
    for (size_t p = 0; p < a.colour.size(); ++p) same += a.colour[p] == b.colour[p] ? 1 : 0;
    return double(same) / double(a.colour.size());
}

size_t drawn(const CpuFrame& f, uint32_t background) {
    size_t n = 0;
    for (uint32_t c : f.colour) n += c != background ? 1 : 0;
    return n;
}

size_t distinctColours(const CpuFrame& f) {
    return std::set<uint32_t>(f.colour.begin(), f.colour.end()).size();
}

struct ChannelCase {
    const char* name;
    uint32_t channel;
    bool blocks;  // the block is loaded (else the com tree alone is drawn)
    float quality;
    uint32_t viewFlags = 0;
    double minimumAgreement = 0.99;
    float densityClip = 0.0f;  // with a clip, the CPU renderer gets the density bytes too
    uint64_t points = 20000;
    // A display channel with a density byte: the CPU renderer shows the channel
    // its value starts with (given here), from the leading bytes of each value.
    uint32_t cpuChannel = 0;
};

// Point i's value of the channel: varied, and inside each rule's range.
void sceneValue(uint32_t channel, uint64_t i, uint8_t* value) {
    switch (channel) {
        case kChannelGroups:
        case kChannelGroupsRgb:
        case kChannelGroupsRgbDensity: {
            for (unsigned k = 4; k < channelWidth(channel); ++k) value[k] = uint8_t(i * 37 + k * 11);
            const uint32_t word = uint32_t(i % 40 + 1) | (i % 7 == 0 ? 0x40000000u : 0u) | (i % 11 == 0 ? 0x80000000u : 0u);
            std::memcpy(value, &word, 4);
            break;
        }
        case kChannelElevation: {
            const float h = float(i % 100) * 1.5f;
            std::memcpy(value, &h, 4);
            break;
        }
        case kChannelClassification:
        case 35:  // classes with colours of their own, then the density byte
            value[0] = uint8_t(i % 31 + 1);
            if (channel == 35) value[1] = uint8_t(i * 37 + 11);
            break;
        case kChannelDistance: {  // -1 to 8 m at grid scale 0.01: across the ramp and past both ends
            const int32_t d = int32_t(i % 900) - 100;
            std::memcpy(value, &d, 4);
            break;
        }
        case kChannelLineNumber: {
            const uint16_t line = uint16_t(i % 300);
            std::memcpy(value, &line, 2);
            break;
        }
        default:
            for (unsigned k = 0; k < channelWidth(channel); ++k) value[k] = uint8_t(i * 37 + k * 11);
            break;
    }
}

// The kernels on the simulated device and the CPU renderer draw the same frame of
// the same scene, view and channel.
//
// Where pixels may differ: two points at the same depth on one pixel whose
// positions also move that depth alike (rules::drawnDepth: then the first one drawn
// stays, on each path its own); and a point whose projection
// falls within float rounding of a pixel edge. Both paths take the lists' budgets
// from the same quality rule and thin them by the same stride, and place com-tree
// nodes and block points by the same arithmetic. Surface channels in stereo: the CPU
// renderer colours a point once and gives the right eye the colour it shaded at
// the left eye's column, while the kernels shade each eye's pixel at its own
// column; the right eye's shades then differ by a few levels. The density clip: the
// CPU renderer skips a clipped point before the depth test, the kernels draw it and
// clear it after (colour 0, emptied by the splat filter), so a clipped point still
// hides the points behind it; those scenes are sparse enough for that to be rare.
class GpuCpuAgreement : public GpuEngineTest, public testing::WithParamInterface<ChannelCase> {};

TEST_P(GpuCpuAgreement, FramesMatchOnAtLeast99PercentOfPixels) {
    const ChannelCase c = GetParam();
    // The engine's class colours, so that the class rules show on both paths.
    fillInitialColourTables(engine().classColors, engine().classColorIndex);
    const std::vector<Point3Di> points = testutil::scenePoints(c.points, 11);
    std::unique_ptr<OctGrid> block(
        testutil::sceneBlock(points, c.channel, [&](uint64_t i, uint8_t* value) { sceneValue(c.channel, i, value); }));
    ASSERT_TRUE(block);
    if (c.densityClip > 0.0f || c.cpuChannel) {
        // The CPU renderer reads the density bytes from their own channel; the
        // kernels from the last byte of the shown value.
        PointChannelPtr density = PointChannel::create(kChannelDensity, block->pointCount, false);
        ASSERT_TRUE(density);
        const PointChannel& shown = *block->channels[0];
        for (uint64_t i = 0; i < block->pointCount; ++i) density->value(i)[0] = shown.value(i)[shown.width - 1];
        block->channels[kDensityChannelSlot] = density.release();
    }
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    ProjectionImageData view = testutil::sceneView(200, 150, c.viewFlags);
    // The GPU default render mode, whatever mode an earlier test left the engine in:
    // with density shading, the CPU frame keeps the density byte as alpha while the
    // GPU frame's splat filter gives every drawn pixel the point alpha.
    view.renderFlags = 17;
    view.densityClip = c.densityClip;
    view.elevationColourScale = 40.0f;
    view.renderingQuality = c.quality;
    view.channel = int32_t(c.channel);
    view.groupDisplayMode = 1;
    view.backgroundColour = 0x102030;
    view.tagBytes[0] = 0x11;

    ProjectionImageData cpuView = view;
    PointChannel* shownOnGpu = block->channels[0];
    PointChannelPtr leading;
    if (c.cpuChannel) {
        leading = PointChannel::create(c.cpuChannel, block->pointCount, false);
        ASSERT_TRUE(leading);
        for (uint64_t i = 0; i < block->pointCount; ++i)
            std::memcpy(leading->value(i), shownOnGpu->value(i), leading->width);
        block->channels[0] = leading.get();
        cpuView.channel = int32_t(c.cpuChannel);
    }
    CpuFrame cpu(cpuView);
    OneBlock blocks(block.get());
    testutil::renderWithWorkers(cpu, com.get(), c.blocks ? blocks.set : CpuBlockSet{}, 1);
    block->channels[0] = shownOnGpu;

    CpuFrame gpuFrame(view);
    {
        testutil::GpuScene scene(device, c.blocks ? block.get() : nullptr, com.get(), 2 * 200 * 150);
        scene.render(gpuFrame);
    }
    EXPECT_GT(drawn(cpu, 0x11102030u), c.blocks ? 500u : 10u);
    if (c.channel != 0) {  // the channel's rule, not a plain colour
        EXPECT_GT(distinctColours(cpu), 4u);
    }
    EXPECT_GE(agreement(cpu, gpuFrame), c.minimumAgreement);
    if (c.densityClip > 0.0f) {  // the clip removed points on both paths
        ProjectionImageData all = view;
        all.densityClip = 0.0f;
        CpuFrame full(all);
        testutil::renderWithWorkers(full, com.get(), blocks.set, 1);  // the same points, white or coloured
        EXPECT_LT(drawn(cpu, 0x11102030u) * 6 / 5, drawn(full, 0x11102030u));
        EXPECT_LT(drawn(gpuFrame, 0x11102030u) * 6 / 5, drawn(full, 0x11102030u));
    }
    EXPECT_EQ(device.deviceBlocksInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, GpuCpuAgreement,
                         testing::Values(ChannelCase{"Points", 0, true, 1e4f},
                                         ChannelCase{"PointsDefaultQuality", 0, true, 1.0f},
                                         ChannelCase{"Classification", kChannelClassification, true, 1e4f},
                                         ChannelCase{"Groups", kChannelGroups, true, 1e4f},
                                         ChannelCase{"Rgb", kChannelRgb, true, 1e4f},
                                         ChannelCase{"Intensity", kChannelIntensity, true, 1e4f},
                                         ChannelCase{"Elevation", kChannelElevation, true, 1e4f},
                                         ChannelCase{"LineNumber", kChannelLineNumber, true, 1e4f},
                                         ChannelCase{"ClassIntensity", kChannelClassIntensity, true, 1e4f},
                                         ChannelCase{"ClassIntensityMask", kChannelClassIntensityMask, true, 1e4f},
                                         ChannelCase{"Surface", kChannelSurface, true, 1e4f},
                                         ChannelCase{"NormalVector", kChannelNormalVector, true, 1e4f},
                                         ChannelCase{"ElevationSurface", kChannelElevationSurface, true, 1e4f},
                                         ChannelCase{"RgbSurface", kChannelRgbSurface, true, 1e4f},
                                         ChannelCase{"SurfaceStereo", kChannelSurface, true, 1e4f, kViewStereo, 0.95},
                                         ChannelCase{"SurfaceParallel", kChannelSurface, true, 1e4f, kViewParallel},
                                         ChannelCase{"Density", kChannelDensity, true, 1e4f},
                                         ChannelCase{"DensityClip", kChannelDensity, true, 1e4f, 0, 0.99, 128.0f, 3000},
                                         ChannelCase{"RgbDensityClip", 32, true, 1e4f, 0, 0.99, 100.0f, 3000, kChannelRgb},
                                         ChannelCase{"RgbDensity", 32, true, 1e4f, 0, 0.99, 0.0f, 20000, kChannelRgb},
                                         ChannelCase{"RgbIntensityDensity", 33, true, 1e4f, 0, 0.99, 0.0f, 20000,
                                                     kChannelRgbIntensity},
                                         ChannelCase{"IntensityDensityClip", 34, true, 1e4f, 0, 0.99, 100.0f, 3000,
                                                     kChannelIntensity},
                                         ChannelCase{"ClassificationDensity", 35, true, 1e4f, 0, 0.99, 0.0f, 20000,
                                                     kChannelClassification},
                                         ChannelCase{"ClassMaskDensity", 36, true, 1e4f, 0, 0.99, 0.0f, 20000,
                                                     kChannelClassMask},
                                         ChannelCase{"GroupsRgbDensity", 44, true, 1e4f, 0, 0.99, 0.0f, 20000,
                                                     kChannelGroupsRgb},
                                         ChannelCase{"Distance", kChannelDistance, true, 1e4f},
                                         ChannelCase{"MeanVector", kChannelMeanVector, true, 1e4f},
                                         ChannelCase{"MeanVectorDefaultQuality", kChannelMeanVector, true, 1.0f},
                                         ChannelCase{"ImageNumber", kChannelImageNumber, true, 1e4f},
                                         ChannelCase{"GroupsRgb", kChannelGroupsRgb, true, 1e4f},
                                         ChannelCase{"Stereo", kChannelClassification, true, 1e4f, kViewStereo},
                                         ChannelCase{"Parallel", kChannelClassification, true, 1e4f, kViewParallel},
                                         ChannelCase{"ParallelDefaultQuality", 0, true, 1.0f, kViewParallel},
                                         ChannelCase{"TreeOnly", 0, false, 1e4f}, ChannelCase{"TreeOnlyDefault", 0, false, 1.0f}),
                         [](const testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

// Lists far too small on screen for their points: both paths draw them from their
// own points, thinned by the same budget, even with the lists' com-tree cells at
// hand (the CPU renderer once drew such lists through those cells).
TEST_F(GpuEngineTest, CoarseListsMakeTheSameLevelOfDetailDecisionsOnBothPaths) {
    const std::vector<Point3Di> points = testutil::scenePoints(20000, 4);
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(
        points, kChannelRgb, [](uint64_t i, uint8_t* value) { sceneValue(kChannelRgb, i, value); }));
    ASSERT_TRUE(block);
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    block->rebasedListHandles = block->buildListHandles(*com);
    for (const float quality : {0.01f, 0.1f}) {
        SCOPED_TRACE(quality);
        ProjectionImageData view = testutil::sceneView(200, 150);
        view.renderingQuality = quality;
        view.channel = kChannelRgb;
        view.backgroundColour = 0x102030;
        view.tagBytes[0] = 0x11;
        OneBlock blocks(block.get());
        CpuFrame cpu(view);
        testutil::renderWithWorkers(cpu, com.get(), blocks.set, 1);
        CpuFrame gpuFrame(view);
        {
            testutil::GpuScene scene(device, block.get(), com.get(), 2 * 200 * 150);
            scene.render(gpuFrame);
        }
        EXPECT_GT(drawn(cpu, 0x11102030u), 0u);
        EXPECT_EQ(agreement(cpu, gpuFrame), 1.0);
    }
}

// About 20 points at one depth on each pixel (a sheet square to a parallel view):
// whichever order the CPU's workers and the device's threads draw them in, both
// keep the same point, and neither leaves a pixel empty that the other draws. The
// point kept is the one whose position moves its depth least (rules::drawnDepth);
// only where two of a pixel's points share that move too (1 in 256) does the first
// one drawn stay, as it did on every pixel before (most pixels then differed).
TEST_F(GpuEngineTest, EqualDepthsKeepTheSameWinnerOnBothPaths) {
    std::vector<Point3Di> points;
    for (int32_t i = 0; i < 200; ++i)
        for (int32_t j = 0; j < 200; ++j) points.push_back({999000 + 10 * i, 995000, 999000 + 10 * j});
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(
        points, kChannelRgb, [](uint64_t i, uint8_t* value) { sceneValue(kChannelRgb, i, value); }));
    ASSERT_TRUE(block);
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    ProjectionImageData view = testutil::sceneView(120, 90, kViewParallel);
    view.renderingQuality = 1e4f;
    view.channel = kChannelRgb;
    view.backgroundColour = 0x102030;
    view.tagBytes[0] = 0x11;
    OneBlock blocks(block.get());
    CpuFrame cpu(view);
    testutil::renderWithWorkers(cpu, com.get(), blocks.set, 3, true);
    CpuFrame gpuFrame(view);
    {
        testutil::GpuScene scene(device, block.get(), com.get(), 2 * 120 * 90);
        scene.render(gpuFrame);
    }
    const uint32_t background = 0x11102030u;
    size_t both = 0, differ = 0, cpuOnly = 0, gpuOnly = 0;
    for (size_t p = 0; p < cpu.colour.size(); ++p) {
        const bool c = cpu.colour[p] != background, g = gpuFrame.colour[p] != background;
        both += c && g ? 1 : 0;
        differ += c && g && cpu.colour[p] != gpuFrame.colour[p] ? 1 : 0;
        cpuOnly += c && !g ? 1 : 0;
        gpuOnly += g && !c ? 1 : 0;
    }
    EXPECT_GT(both, 1500u);
    EXPECT_LE(differ * 100, both);
    EXPECT_EQ(cpuOnly, 0u);
    EXPECT_EQ(gpuOnly, 0u);
}

// The frame step calls the launchers in the frame's order.
TEST_F(GpuEngineTest, TheFrameLaunchesInitBlocksTreeAndColourInOrder) {
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(testutil::scenePoints(3000, 5), 0, [](uint64_t, uint8_t*) {}));
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    testutil::RecordingLaunchers recorder;
    useKernelLaunchers(&recorder);
    CpuFrame frame(testutil::sceneView(64, 48));
    testutil::GpuScene scene(device, block.get(), com.get(), 64 * 48);
    scene.render(frame);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"launchInitRender", "launchDrawStorageList", "launchDrawTree",
                                                        "launchColorOutput", "launchSplatFilter"}));
    // A group channel shown in display mode 3 draws no tree nodes.
    recorder.calls.clear();
    frame.view.channel = kChannelGroups;
    frame.view.groupDisplayMode = 3;
    scene.render(frame);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"launchInitRender", "launchDrawStorageList",
                                                        "launchColorOutput", "launchSplatFilter"}));
    // A supersampled frame is reduced after the splat filter.
    recorder.calls.clear();
    frame.view.channel = 0;
    frame.view.renderFlags |= 8u;
    scene.render(frame);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"launchInitRender", "launchDrawStorageList", "launchDrawTree",
                                                        "launchColorOutput", "launchSplatFilter",
                                                        "launchResamplingFilter"}));
}

}  // namespace
}  // namespace kxr

namespace kxr {
namespace {

TEST(GpuEngineSizes, GaussianCapacityOfTheLargestFrameAndItsFiveLines) {
    const GaussianCapacity c = gaussianCapacity(10.0, 2160, 7920);
    EXPECT_EQ(c.tileBytes, 267300u * 4 + 4);  // (270 x 7920) / 8 tiles
    EXPECT_EQ(c.maxGaussians, 27182827u);
    EXPECT_EQ(c.sortBytes, 7933036231ull);
    plat::LogCapture log;
    logGaussianCapacity(c);
    EXPECT_EQ(log.text(),
              "MAX GS     27.18 MGs\n"
              "PRIMARY  1304.78 MByte\n"
              "CALC      761.12 MByte\n"
              "SORTING  7933.04 MByte\n"
              "TOTAL   10000.00 MByte\n");
    // A height that is not a multiple of 8 adds no partial tile row.
    EXPECT_EQ(gaussianCapacity(10.0, 2167, 7920).tileBytes, c.tileBytes);
}

// The splat buffers follow the image budget at the frames that need them: sized
// once per budget, again when it changes; a budget the device cannot hold is
// reported once, leaves no pending error and is not tried at every frame.
TEST(GpuEngineSizes, SplatBuffersFollowTheImageBudget) {
    plat::gpu::SimulatedGpuConfig config;
    config.totalMemory = 1000000000ull;
    plat::gpu::SimulatedGpu device(config);
    useGpuRuntime(&device);
    GpuEngine engine;
    ASSERT_TRUE(allocateGpuEngine(engine, 64 * 64, 0));
    engine.gaussianFrameHeight = 2160;
    engine.gaussianFrameWidth = 7920;
    const int buffers = device.deviceBlocksInUse();
    const struct {
        double budgetGb;
        bool fits;
        bool logsFailure;
    } steps[] = {
        {0.5, true, false}, {0.5, true, false},   {0.2, true, false},
        {10.0, false, true}, {10.0, false, false}, {0.2, true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.budgetGb);
        plat::LogCapture log;
        EXPECT_EQ(ensureGaussianBuffers(engine, step.budgetGb), step.fits);
        EXPECT_EQ(device.peekError(), 0);
        EXPECT_EQ(log.text().find("Out of GPU memory for the Gaussian splat buffers (10.00 GB)\n") != std::string::npos,
                  step.logsFailure)
            << log.text();
        if (step.fits) {
            EXPECT_EQ(engine.gaussianRecord.capacity, gaussianCapacity(step.budgetGb, 2160, 7920).maxGaussians);
            EXPECT_EQ(device.deviceBlocksInUse(), buffers + 8);
        } else {
            EXPECT_EQ(engine.gaussianRecord.capacity, 0u);
            EXPECT_EQ(device.deviceBlocksInUse(), buffers);
        }
    }
    releaseGpuEngine(engine);
    useGpuRuntime(nullptr);
}

TEST(GpuEngineSizes, GaussianBuffersComeAndGoWhole) {
    for (const uint64_t memory : {100000000ull, 1000000000ull}) {
        SCOPED_TRACE(memory);
        plat::gpu::SimulatedGpuConfig config;
        config.totalMemory = memory;
        plat::gpu::SimulatedGpu device(config);
        useGpuRuntime(&device);
        GpuEngine engine;
        ASSERT_TRUE(allocateGpuEngine(engine, 64 * 64, 0));
        const int buffers = device.deviceBlocksInUse();
        plat::LogCapture log;
        // 0.5 GB of Gaussians: 1.36 million at 367.84 bytes each.
        const bool fits = memory >= 1000000000ull;
        EXPECT_EQ(allocGaussianBuffers(engine, 0.5, 2160, 7920), fits);
        if (fits) {
            EXPECT_EQ(device.deviceBlocksInUse(), buffers + 8);
            EXPECT_EQ(engine.gaussianRecord.capacity, gaussianCapacity(0.5, 2160, 7920).maxGaussians);
            // The record reached its symbol, with the arrays' addresses.
            EXPECT_EQ(std::memcmp(engine.symbol(KernelSymbol::GaussianRecord), &engine.gaussianRecord, 224), 0);
            EXPECT_NE(log.text().find("MAX GS "), std::string::npos);
        } else {
            EXPECT_EQ(device.deviceBlocksInUse(), buffers);
            EXPECT_EQ(log.text(), "");
        }
        freeGaussianBuffers(engine);
        EXPECT_EQ(device.deviceBlocksInUse(), buffers);
        releaseGpuEngine(engine);
        EXPECT_EQ(device.deviceBlocksInUse(), 0);
        useGpuRuntime(nullptr);
    }
}

TEST(GpuEngineSizes, TheSortBufferIsSizedIn64Bits) {
    // 543 million Gaussians: their 8-byte keys alone pass 2^32.
    const GaussianCapacity c = gaussianCapacity(200.0, 2160, 7920);
    ASSERT_GT(uint64_t(c.maxGaussians) * 8, 0xFFFFFFFFull);
    EXPECT_EQ(c.sortBytes, uint64_t(std::floor(double(uint64_t(c.maxGaussians) * 8) * 36.48)));
}

TEST(GpuEngineSizes, DiscTablesHoldCountsAndConsecutiveRanges) {
    Grid32Record r{};
    EXPECT_EQ(fillDiscTables(r), 8928);
    EXPECT_EQ(r.discCount[0], 0);
    EXPECT_EQ(r.discCount[1], 0);
    EXPECT_EQ(r.discCount[2], 4);
    EXPECT_EQ(r.discCount[3], 8);
    EXPECT_EQ(r.discCount[4], 12);
    int next = 0;
    for (int j = 0; j < kDiscDiameters; ++j) {
        EXPECT_EQ(r.discStart[j], next) << j;
        next += r.discCount[j];
    }
    // Diameter 2: the four cells around the centre, never the centre itself.
    for (int e = r.discStart[2]; e < r.discStart[2] + 4; ++e) {
        EXPECT_LE(std::abs(r.discColumn[e]) + std::abs(r.discRow[e]), 1);
    }
}

// The nth allocation or copy of the engine and its tree fails: the step's message,
// false, and nothing of the tree left on the device.
struct FailureCase {
    const char* config;
    bool compactTree;
    const char* message;
};

class GpuEngineFailures : public testing::TestWithParam<FailureCase> {
protected:
    void TearDown() override { useGpuRuntime(nullptr); }
};

TEST_P(GpuEngineFailures, EachStepReportsAndLeavesNothingBehind) {
    const FailureCase c = GetParam();
    plat::gpu::SimulatedGpuConfig config;
    ASSERT_TRUE(plat::gpu::parseSimulatedGpuConfig(c.config, config));
    plat::gpu::SimulatedGpu device(config);
    useGpuRuntime(&device);
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::scenePoints(2000, 3), 0, true));
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    GpuEngine engine;
    plat::LogCapture log;
    if (!allocateGpuEngine(engine, 64 * 64, 0)) {
        // The engine's own buffers: none is kept.
        EXPECT_EQ(device.deviceBlocksInUse(), 0);
        EXPECT_EQ(engine.pixelWords, nullptr);
        EXPECT_EQ(std::string(c.message), "");
        return;
    }
    const int engineBlocks = device.deviceBlocksInUse();
    EXPECT_FALSE(prepareGpuTree(engine, c.compactTree ? com.get() : block.get()));
    EXPECT_NE(log.text().find(c.message), std::string::npos) << log.text();
    EXPECT_LE(device.deviceBlocksInUse(), engineBlocks + 4);  // at most the arrays of a tree kept for a retry
    releaseGpuEngine(engine);
    EXPECT_EQ(device.deviceBlocksInUse(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GpuEngineFailures,
    testing::Values(FailureCase{"fail_alloc=1", false, ""}, FailureCase{"fail_alloc=5", false, ""},
                    FailureCase{"fail_alloc=6", false, "Out of GPU memory in grid32 (Point3Di allocation).\n"},
                    FailureCase{"fail_alloc=6", true, "Out of GPU memory in grid32 (grid allocation for "},
                    FailureCase{"fail_alloc=7", true, "Out of GPU memory in grid32 (list allocation).\n"},
                    FailureCase{"fail_copy=3", true, "Cuda error during copying of the tree\n"},
                    FailureCase{"fail_copy=4", true, "Cuda error during copying of the tree\n"},
                    FailureCase{"fail_copy=5", true, "Cuda error, not enough constant space - channel updating failed\n"},
                    FailureCase{"fail_copy=6", true, "Cuda error, problem with constant space symbols #1\n"},
                    FailureCase{"fail_copy=7", true, "Cuda error, problem with constant space symbols #2\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return "Case" + std::to_string(info.index); });

TEST(GpuEngineTree, ACompactTreeGoesUpWithoutPointsAndNodeUpdatesKeepTheirRange) {
    plat::gpu::SimulatedGpu device;
    useGpuRuntime(&device);
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::scenePoints(2000, 3), 0, true));
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    GpuEngine engine;
    ASSERT_TRUE(allocateGpuEngine(engine, 64 * 64, 0));
    plat::LogCapture log;
    ASSERT_TRUE(prepareGpuTree(engine, com.get()));
    EXPECT_EQ(log.text(), "Prepping GPU\n");
    EXPECT_EQ(engine.devicePoints, nullptr);
    EXPECT_EQ(engine.grid32.nodeCount, com->lastNode);
    EXPECT_EQ(engine.grid32.listCount, com->listCount);
    EXPECT_EQ(std::memcmp(engine.deviceNodes, com->nodes, (com->lastNode + 5) * sizeof(GridC8)), 0);
    // The record reached grid32_c.
    EXPECT_EQ(std::memcmp(engine.symbol(KernelSymbol::Grid32), &engine.grid32, sizeof(Grid32Record)), 0);
    com->nodes[3].bytes[0] ^= 0x10;
    EXPECT_FALSE(updateGpuTreeNodes(engine, 5, 4));  // last < first: nothing
    EXPECT_NE(std::memcmp(engine.deviceNodes, com->nodes, (com->lastNode + 5) * sizeof(GridC8)), 0);
    EXPECT_TRUE(updateGpuTreeNodes(engine, 3, 3));
    EXPECT_EQ(std::memcmp(engine.deviceNodes, com->nodes, (com->lastNode + 5) * sizeof(GridC8)), 0);
    releaseGpuEngine(engine);
    EXPECT_EQ(device.deviceBlocksInUse(), 0);
    useGpuRuntime(nullptr);
}

}  // namespace
}  // namespace kxr

namespace kxr {
namespace {

TEST(GpuDepthEstimate, FewSamplesBlendTheFirstBinWithAWeightOfAtMostOne) {
    uint32_t bins[2000] = {};
    bins[500] = 16;
    const float firstBin = float(std::pow(1.005, 500 - 4.5));
    float near = 0, far = 0;
    // 500 samples: weight 5 would put the estimate far beyond the first bin.
    depthsFromSamples(DepthSampleBlockView{2.0f, 80.0f, bins, 500}, &near, &far);
    EXPECT_FLOAT_EQ(near, firstBin);
    EXPECT_EQ(far, 80.0f);
    depthsFromSamples(DepthSampleBlockView{2.0f, 80.0f, bins, 50}, &near, &far);
    EXPECT_FLOAT_EQ(near, firstBin * 0.5f + 2.0f * 0.5f);
    depthsFromSamples(DepthSampleBlockView{0.01f, 80.0f, bins, 1}, &near, &far);
    EXPECT_EQ(near, 0.1f);  // never nearer than 0.1
    // Many samples: the mean bin of the nearest 1 %, five bins nearer.
    uint32_t many[2000] = {};
    many[700] = 50;
    many[900] = 5000;
    depthsFromSamples(DepthSampleBlockView{2.0f, 80.0f, many, 5050}, &near, &far);
    EXPECT_FLOAT_EQ(near, float(std::pow(1.005, 700.5 - 5)));
}

class GpuDepthEstimateScene : public GpuEngineTest {};

TEST_F(GpuDepthEstimateScene, SamplesTheComTreeOrReportsAnEmptyScene) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::scenePoints(20000, 8), 0, true));
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    GpuEngine engine;
    ASSERT_TRUE(allocateGpuEngine(engine, 64 * 64, 0));
    ASSERT_TRUE(prepareGpuTree(engine, com.get()));
    // The scene lies 40 to 60 units ahead of the default camera.
    ProjectionImageData view = testutil::sceneView(160, 120);
    ASSERT_TRUE(estimateDepthGpu(engine, view, 0.01f));
    EXPECT_GT(view.closestDepth, 20.0f);
    EXPECT_LT(view.closestDepth, 60.0f);
    EXPECT_EQ(view.closeDepth, view.closestDepth);
    EXPECT_GT(view.farDepth, 50.0f);
    EXPECT_LT(view.farDepth, 100.0f);
    // Every node behind the far clip: the sample block stays as the host set it.
    view.clipFar = 5.0f;
    ASSERT_TRUE(estimateDepthGpu(engine, view, 0.01f));
    EXPECT_EQ(view.closestDepth, 1.0f);
    EXPECT_EQ(view.farDepth, 1000.0f);
    float sample[4];
    std::memcpy(sample, engine.sampleBuffer, sizeof sample);
    EXPECT_EQ(sample[0], 9e25f);
    EXPECT_EQ(sample[1], -9e25f);
    releaseGpuEngine(engine);
}

}  // namespace
}  // namespace kxr

namespace kxr {
namespace {

TEST(GpuEngineConstants, ColourTablesReachBaseBehindItsAddresses) {
    for (const char* config : {"memory_mb=100", "memory_mb=100 fail_copy=3"}) {
        SCOPED_TRACE(config);
        plat::gpu::SimulatedGpuConfig c;
        ASSERT_TRUE(plat::gpu::parseSimulatedGpuConfig(config, c));
        plat::gpu::SimulatedGpu device(c);
        useGpuRuntime(&device);
        GpuEngine engine;
        ASSERT_TRUE(allocateGpuEngine(engine, 16, 0));  // copies 1 and 2: the Gaussian record and GpuBase
        EngineGlobals& e = kxr::engine();
        const uint32_t savedColour = e.classColors[9], savedIndex = e.classColorIndex[9];
        e.classColors[9] = 0x00ABCDEFu;
        e.classColorIndex[9] = 9;
        plat::LogCapture log;
        const bool copiedTables = uploadColourTables(engine);
        const auto* base = static_cast<const GpuBase*>(engine.symbol(KernelSymbol::Base));
        if (copiedTables) {
            EXPECT_EQ(base->palette[9], 0x00ABCDEFu);
            EXPECT_EQ(base->classMap[9], 9u);
            EXPECT_EQ(base->view, uint64_t(uintptr_t(engine.symbol(KernelSymbol::View32))));
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(log.text(), "  **** Pending error after color map copy 719 (unspecified launch failure)\n");
        }
        e.classColors[9] = savedColour;
        e.classColorIndex[9] = savedIndex;
        releaseGpuEngine(engine);
        useGpuRuntime(nullptr);
    }
}

}  // namespace
}  // namespace kxr

namespace kxr {
namespace {

// The com tree's nodes take their colours from the channel shown now, also when
// it was selected after the tree went up.
TEST_F(GpuEngineTest, TreeNodesFollowAChannelSelectedLater) {
    std::unique_ptr<OctGrid> block(testutil::buildPacked(testutil::scenePoints(20000, 11), 0, true));
    std::unique_ptr<OctGrid> com = testutil::comTreeOf(*block);
    ProjectionImageData view = testutil::sceneView(200, 150);
    view.renderingQuality = 1e4f;
    view.channel = kChannelLineNumber;
    testutil::GpuScene scene(device, nullptr, com.get(), 200 * 150);
    // Now the channel arrives: one line number per node.
    PointChannelPtr lines = PointChannel::create(kChannelLineNumber, uint64_t(com->lastNode) + 5, false);
    for (uint64_t i = 0; i < lines->count; ++i) {
        const uint16_t v = uint16_t(i % 300);
        std::memcpy(lines->value(i), &v, 2);
    }
    com->channels[0] = lines.release();
    CpuFrame cpu(view), gpuFrame(view);
    testutil::renderWithWorkers(cpu, com.get(), CpuBlockSet{}, 1);
    scene.render(gpuFrame);
    EXPECT_GT(distinctColours(cpu), 3u);
    EXPECT_EQ(gpuFrame.colour, cpu.colour);
    delete com->channels[0];
    com->channels[0] = nullptr;
}

}  // namespace
}  // namespace kxr

namespace kxr {
namespace {

// A failed copy of a block into the pool: the step's line, false, and the block
// neither marked on the device nor listed; a channel copy that fails once is tried
// again.
TEST(GpuBlockCopy, EachFailedCopyIsReported) {
    std::unique_ptr<OctGrid> block(testutil::sceneBlock(testutil::scenePoints(3000, 5), kChannelClassification,
                                                        [](uint64_t i, uint8_t* v) { v[0] = uint8_t(i % 9); }));
    bool channelSeen = false;
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        plat::gpu::SimulatedGpuConfig config;
        config.failCopy = k;
        plat::gpu::SimulatedGpu device(config);
        useGpuRuntime(&device);
        BlockSlotTable table;
        table.segmentCount = 1;
        table.treeSegmentBytes = (blockDeviceBytes(*block) + 64 * 8) / 64 * 64;
        table.treeUnitBytes = table.treeSegmentBytes / 64;
        table.channelSegmentBytes = (block->pointCount + 64 * 8) / 64 * 64;
        table.channelUnitBytes = table.channelSegmentBytes / 64;
        BlockStreamerGpu g;
        ASSERT_EQ(device.malloc(&g.treePool, table.treeSegmentBytes + table.channelSegmentBytes), 0);
        BlockSlot slot{};
        slot.flags = kSlotLoaded | kSlotPlaced;
        slot.block = block.get();
        slot.gpu.setUnitCount(64);
        plat::LogCapture log;
        const bool ok = g.copyBlockToGpu(slot, table);
        const std::string text = log.text();
        static const char* const kTreeLines[] = {"Copying error  (tree ", "Copying error (grid).\n",
                                                 "Copying error (list).\n", "Copying error (G16).\n"};
        if (k <= 4) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(text.rfind(kTreeLines[k - 1], 0), 0u) << text;
            EXPECT_EQ(slot.flags & kSlotOnDevice, 0u);
        } else if (text.find("(channel)") != std::string::npos) {
            channelSeen = true;
            EXPECT_TRUE(ok);
            EXPECT_NE(text.find("RECOVERED!\n"), std::string::npos);
        }
        device.free(g.treePool);
        useGpuRuntime(nullptr);
    }
    EXPECT_TRUE(channelSeen);
}

}  // namespace
}  // namespace kxr
