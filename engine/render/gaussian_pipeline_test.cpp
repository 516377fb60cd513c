// The Gaussian-splat pipeline's host side on the simulated device: buffer sizes,
// the draw pass's redraws, the per-eye sort with its fall-back reductions and the
// stereo layout. Kernels that the cases need to steer are replaced by scripted
// ones; the scan, the sort and the tile start kernels are the simulated device's.
#include "engine/render/gaussian_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/base/gpu_runtime.h"
#include "engine/render/kernels/gaussian_math.h"
#include "engine/render/kernels/sim_cub.h"
#include "platform/gpu/simulated_gpu.h"
#include "platform/log.h"

namespace kxr {
namespace {

// Reads the record out of the simulated device's symbol, so the cases and the scripted kernels see
// what the pipeline last uploaded. engine.gaussianRecord is the host's copy and can be ahead of it
// until the next upload.
const GaussianRenderMemory& deviceRecord() {
    return *static_cast<const GaussianRenderMemory*>(
        simulatedLaunchers().symbolHandle(KernelSymbol::GaussianRecord));
}

// The record keeps addresses as 64-bit integers. Turning one back into a pointer works here
// because the simulated device's buffers are host memory; an address from a real device could not
// be read this way.
template <typename T>
T* at(uint64_t address) {
    return reinterpret_cast<T*>(uintptr_t(address));
}

// Scripted kernels: the draw returns the counts of `drawn` in turn; the projection
// gives every Gaussian `tilesAtSpacing2` tiles and the edge reduction 64 / s (or
// leaves them when it is made not to work); the
// pair copy writes each Gaussian's pairs over the tiles in turn. The rest is the
// simulated device's.
class ScriptedKernels final : public SplatKernels {
public:
    // Kernels that need no steering forward here, so the scan, the sort and the tile start table
    // do their real work on the scripted counts.
    SplatKernels& sim = simulatedSplatKernels();
    // Counts handed out by successive draws, the last one repeating once the list is used up. It
    // needs at least one entry before a draw is launched.
    std::vector<uint32_t> drawn;
    // The thinning factor of each draw. Its length is also the draw's call counter, so clearing it
    // makes the next draw start again at the first entry of `drawn`.
    std::vector<float> factors;
    uint32_t tilesAtSpacing2 = 1;
    bool edgeReductionWorks = true;
    // The spacing given to each pair copy. An empty list after a launch means no eye got as far as
    // having its pairs copied.
    std::vector<int> copySpacings;
    // The matrix is kept by value, because the right eye's projection finds its own matrix in the
    // same device symbol.
    struct Projected {
        bool rightEye;
        float matrix[16];
    };
    std::vector<Projected> projections;
    // What the tile renderer was given, with the record's fields as they stood at that moment. The
    // tile start table is copied, because the next eye builds its table in the same buffer.
    struct Rendered {
        int renderer;
        uint32_t* colour;
        uint32_t* depth;
        uint64_t centres;
        uint32_t pairs;
        std::vector<uint32_t> tileStarts;
    };
    std::vector<Rendered> renders;

    const void* symbolHandle(GaussianSymbol s) override { return sim.symbolHandle(s); }
    int draw(uint32_t, unsigned long long*, float*, float*, const ConstMemoryBlockStreamer*, float factor) override {
        factors.push_back(factor);
        // The factor was pushed first, so the size is one on the first call. With two entries in
        // `drawn` the calls use index 0, 1, 1 and so on.
        const uint32_t count = drawn[std::min(factors.size(), drawn.size()) - 1];
        // The draw's result travels through the Count symbol and not through the return value,
        // which is a status. The cast is needed because symbolHandle hands out const pointers.
        std::memcpy(const_cast<void*>(sim.symbolHandle(GaussianSymbol::Count)), &count, 4);
        return 0;
    }
    int fullGridProcess(uint32_t n, uint32_t, uint32_t, bool rightEye) override {
        Projected p{rightEye, {}};
        std::memcpy(p.matrix, sim.symbolHandle(GaussianSymbol::ViewMatrix), 64);
        projections.push_back(p);
        const GaussianRenderMemory& R = deviceRecord();
        for (uint32_t i = 0; i < n; ++i) {
            at<uint32_t>(R.tileCounts)[i] = tilesAtSpacing2;
            at<float>(R.radii)[i] = 1.0f;
        }
        return 0;
    }
    // The 64 / s rule gives 16 tiles at spacing 4, 8 at spacing 8 and 4 at spacing 16. When it is
    // switched off it still returns 0, so the pipeline sees a kernel that ran and a pair sum that
    // did not fall.
    int reduceGaussians(uint32_t n, const uint32_t*, int spacing, uint32_t, uint32_t) override {
        if (!edgeReductionWorks) return 0;
        const GaussianRenderMemory& R = deviceRecord();
        for (uint32_t i = 0; i < n; ++i) at<uint32_t>(R.tileCounts)[i] = uint32_t(64 / spacing);
        return 0;
    }
    int reduceGaussiansArea(uint32_t n, int lo, int hi) override { return sim.reduceGaussiansArea(n, lo, hi); }
    int copyGaussians(uint32_t n, int spacing) override {
        copySpacings.push_back(spacing);
        const GaussianRenderMemory& R = deviceRecord();
        const uint32_t tiles = R.tilesX * R.tilesY;
        // k runs on across Gaussians, so the pairs lie without gaps and their number is the sum of
        // the tile counts. That sum has to be one the sort buffer was found to hold, as nothing is
        // checked here.
        uint32_t k = 0;
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < at<uint32_t>(R.tileCounts)[i]; ++c, ++k) {
                // The modulo keeps the tile inside the grid. A 64 x 64 view has 3 x 3 tiles, so
                // Gaussian 5 with 8 tiles goes to tiles 5, 6, 7, 8, 0, 1, 2 and 3. The depth
                // differs for each Gaussian, so no two share a key within a tile.
                at<uint64_t>(R.keysIn)[k] = gs::pairKey((i + c) % tiles, -1.0f - float(i));
                at<uint32_t>(R.valuesIn)[k] = i;
            }
        return 0;
    }
    int countSplatsPerBlock(uint32_t pairs) override { return sim.countSplatsPerBlock(pairs); }
    int filterSplatsPerBlock(uint32_t tiles) override { return sim.filterSplatsPerBlock(tiles); }
    int tileRenderer(int renderer, uint32_t tx, uint32_t ty, uint32_t* colour, uint32_t* depth) override {
        const GaussianRenderMemory& R = deviceRecord();
        const uint32_t* starts = at<uint32_t>(R.tileStarts);
        // The table has one entry more than there are tiles; the last one closes the last tile's
        // range and so equals the pair count.
        renders.push_back({renderer, colour, depth, R.centres, R.pairs, std::vector<uint32_t>(starts, starts + tx * ty + 1)});
        return 0;
    }
    int inclusiveSum(void* s, size_t* b, const uint32_t* in, uint32_t* out, uint32_t n) override {
        return sim.inclusiveSum(s, b, in, out, n);
    }
    int sortPairs(void* s, size_t* b, const uint64_t* ki, uint64_t* ko, const uint32_t* vi, uint32_t* vo, uint32_t n,
                  int endBit) override {
        return sim.sortPairs(s, b, ki, ko, vi, vo, n, endBit);
    }
    int geometrySplat(uint32_t* c, uint32_t* d, const unsigned long long* p, const float* f,
                      const ProjectionImageData& v) override {
        return sim.geometrySplat(c, d, p, f, v);
    }
};

// An engine with splat buffers for `budgetGb` on a 64 x 64 frame budget.
class GaussianPipeline : public testing::Test {
protected:
    plat::gpu::SimulatedGpu device;
    GpuEngine engine;
    ScriptedKernels kernels;

    void SetUp() override { useGpuRuntime(&device); }
    // The order matters: the engine's buffers are freed through the runtime in use, so the
    // simulated device must still be chosen at that point, and it must be let go before the
    // fixture destroys it.
    void TearDown() override {
        useSplatKernels(nullptr);
        releaseGpuEngine(engine);
        useGpuRuntime(nullptr);
    }
    // A failed ASSERT leaves this helper and not the calling test. The pixel capacity is two 64 x
    // 64 frames, enough for both eyes, and the log capture swallows the size table that a
    // successful allocation prints.
    void allocate(double budgetGb) {
        ASSERT_TRUE(allocateGpuEngine(engine, 64 * 64 * 2, 0));
        plat::LogCapture quiet;
        ASSERT_TRUE(allocGaussianBuffers(engine, budgetGb, 64, 64));
        useSplatKernels(&kernels);
    }
    static ProjectionImageData view(int width, int height, bool stereo) {
        ProjectionImageData v{};
        v.width = width;
        v.height = height;
        // The seven extra words make the right eye's depth offset differ from width x height, so a
        // mix-up of the colour and depth offsets shows.
        v.pixelCount = width * height + 7;  // the right eye's depth words start here
        v.viewFlags = stereo ? kViewStereo : 0;
        v.contrast = 0.5f;
        // With the front clip left at zero the clip range is 5000, which together with the
        // contrast and no depth request selects renderer 0.
        v.userClipFar = 5000.0f;
        return v;
    }
};

TEST(GaussianSizes, OneGigabyteAtFullHd) {
    // By hand: 1080 / 8 = 135, times 1920 / 8 gives 32400 tile words, and 32400 x 4 + 4 = 129604
    // bytes. The count comes to 2718220.95, is cut down and raised by one, and the sort takes
    // 2718221 x 8 x 36.48 bytes.
    const GaussianCapacity c = gaussianCapacity(1.0, 1080, 1920);
    EXPECT_EQ(c.tileBytes, 129604u);
    EXPECT_EQ(c.maxGaussians, 2718221u);
    EXPECT_EQ(c.sortBytes, 793285616u);
    plat::LogCapture log;
    logGaussianCapacity(c);
    EXPECT_EQ(log.text(),
              "MAX GS      2.72 MGs\n"
              "PRIMARY   130.47 MByte\n"
              "CALC       76.11 MByte\n"
              "SORTING   793.29 MByte\n"
              "TOTAL    1000.00 MByte\n");
}

TEST_F(GaussianPipeline, TheProjectionBufferHoldsThePrefixSumScratchOfAFullFrame) {
    allocate(0.0001);
    const uint32_t capacity = engine.gaussianRecord.capacity;
    // 0.0001 GB is 0.1 MB. Less the 260 tile bytes this makes 271.15 Gaussians, cut down to 271
    // and raised by one.
    EXPECT_EQ(capacity, 272u);
    ASSERT_TRUE(prepareFrame(engine, capacity));
    const GaussianRenderMemory& R = deviceRecord();
    EXPECT_EQ(R.count, capacity);
    EXPECT_EQ(R.scanScratchBytes, kxr_sim::cub::DeviceScan::scratchBytes(int(capacity)));
    const uint64_t base = uint64_t(uintptr_t(engine.gaussianArrays[kGsProjection]));
    EXPECT_LE(R.scanScratch + R.scanScratchBytes, base + engine.gaussianBytes[kGsProjection]);
    // For 272 Gaussians the 1088 bytes of depths round up to 1152, and the 3264 bytes of conics on
    // the next line to 3328.
    EXPECT_EQ(R.radii - R.depths, align128(4 * capacity));
    EXPECT_EQ(R.tileCounts - R.conics, align128(12 * capacity));
    // More than the buffers hold is refused, not laid out past them.
    plat::LogCapture log;
    EXPECT_FALSE(prepareFrame(engine, capacity + 1000));
    EXPECT_NE(log.text().find("needs"), std::string::npos);
}

TEST_F(GaussianPipeline, AFullDrawIsRedrawnThinnerAndTheRedrawsAreBounded) {
    allocate(0.0001);
    const uint32_t capacity = engine.gaussianRecord.capacity;
    // Each case lists the counts the draws report, the factors expected in turn and the count that
    // must remain in the record.
    struct Case {
        std::vector<uint32_t> drawn;
        std::vector<float> factors;
        uint32_t count;
    } cases[] = {
        {{100}, {1.0f}, 100},
        // Exactly the capacity: drawn again at half (factor 2).
        {{capacity, capacity - 1}, {1.0f, 2.0f}, capacity - 1},
        // Three times the capacity: a third, by floating division.
        {{3 * capacity, 10}, {1.0f, 3.0f}, 10},
        {{3 * capacity, capacity, 5}, {1.0f, 3.0f, 6.0f}, 5},
    };
    for (const Case& c : cases) {
        kernels.drawn = c.drawn;
        // Without this the next case would go on at a later entry of its `drawn` list.
        kernels.factors.clear();
        EXPECT_EQ(launchDrawGaussians(engine, nullptr, nullptr, 8, nullptr), 1);
        ASSERT_EQ(kernels.factors.size(), c.factors.size());
        for (size_t k = 0; k < c.factors.size(); ++k) EXPECT_FLOAT_EQ(kernels.factors[k], c.factors[k]) << k;
        EXPECT_EQ(engine.gaussianRecord.count, c.count);
    }
    // Always full: a fixed number of halvings, then the last draw as far as it fits.
    kernels.drawn = {capacity};
    kernels.factors.clear();
    plat::LogCapture log;
    EXPECT_EQ(launchDrawGaussians(engine, nullptr, nullptr, 8, nullptr), 1);
    // The first draw plus eight redraws make nine, with factors 1, 2, 4 and so on up to 256.
    EXPECT_EQ(kernels.factors.size(), size_t(kMaxGaussianRedraws + 1));
    EXPECT_FLOAT_EQ(kernels.factors.back(), float(1 << kMaxGaussianRedraws));
    EXPECT_EQ(engine.gaussianRecord.count, capacity);
    EXPECT_NE(log.text().find("still fill the buffer"), std::string::npos);
    // No lists: nothing drawn, nothing launched.
    kernels.factors.clear();
    EXPECT_EQ(launchDrawGaussians(engine, nullptr, nullptr, 0, nullptr), 1);
    EXPECT_TRUE(kernels.factors.empty());
    EXPECT_EQ(engine.gaussianRecord.count, 0u);
}

TEST_F(GaussianPipeline, NothingDrawnRendersNothing) {
    allocate(0.0001);
    std::vector<uint32_t> colour(64 * 64, 0x12345678u), depth(64 * 64, 7);
    // The count is what stands between the two passes: at zero the launch returns success before
    // it projects anything, and the marked colour words must stay as they are.
    engine.gaussianRecord.count = 0;
    const float m[16] = {};
    EXPECT_EQ(launchFullGridProcess(engine, colour.data(), depth.data(), view(64, 64, false), m, m), 1);
    EXPECT_TRUE(kernels.projections.empty());
    EXPECT_TRUE(kernels.renders.empty());
    EXPECT_EQ(colour, std::vector<uint32_t>(64 * 64, 0x12345678u));
}

// 272 Gaussians of 16 tiles (4352 pairs) overflow the 79 kB sort buffer, still 16
// at spacing 4; 8 tiles at spacing 8 fit: the pairs are copied at spacing 8.
TEST_F(GaussianPipeline, TheSortTakesTheFirstEdgeSpacingThatFits) {
    allocate(0.0001);
    const uint32_t n = engine.gaussianRecord.capacity;
    kernels.tilesAtSpacing2 = 16;
    engine.gaussianRecord.count = n;
    std::vector<uint32_t> colour(64 * 64), depth(64 * 64);
    float left[16] = {}, right[16] = {};
    left[0] = 1.0f;
    EXPECT_EQ(launchFullGridProcess(engine, colour.data(), depth.data(), view(64, 64, false), left, right), 1);
    ASSERT_EQ(kernels.copySpacings, std::vector<int>{8});
    ASSERT_EQ(kernels.renders.size(), 1u);
    EXPECT_EQ(kernels.renders[0].pairs, n * 8);
    // The closing entry of the tile start table equals the pair count, 272 x 8 = 2176. It shows
    // that sorting and counting lost no pair.
    EXPECT_EQ(kernels.renders[0].tileStarts.back(), n * 8);
    EXPECT_EQ(kernels.renders[0].tileStarts.front(), 0u);
    EXPECT_EQ(kernels.renders[0].renderer, 0);  // colour: contrast set, no depth asked for
    // Pairs that cannot be brought down in 20 area passes: the eye is skipped.
    kernels.renders.clear();
    kernels.copySpacings.clear();
    kernels.tilesAtSpacing2 = 16;
    // The edge reduction changes nothing and every count sits at the 99th percentile.
    kernels.edgeReductionWorks = false;
    plat::LogCapture log;
    EXPECT_EQ(launchFullGridProcess(engine, colour.data(), depth.data(), view(64, 64, false), left, right), 0);
    // The number logged is still 272 x 16, so none of the reductions took a single pair away.
    EXPECT_NE(log.text().find("Cannot reduce gaussians 4352\n"), std::string::npos);
    EXPECT_TRUE(kernels.copySpacings.empty());
    EXPECT_TRUE(kernels.renders.empty());
}

TEST_F(GaussianPipeline, AStereoViewRendersTheRightEyeWithItsOwnMatrixAndCentres) {
    allocate(0.0001);
    engine.gaussianRecord.count = 10;
    kernels.tilesAtSpacing2 = 1;
    const int W = 64, H = 48;
    // The depth frame needs more than two full eyes, since the right eye starts at pixelCount,
    // seven words after the left eye's end.
    std::vector<uint32_t> colour(2 * W * H), depth(2 * W * H + 16);
    float left[16], right[16];
    // The ranges 0 to 15 and 100 to 115 do not overlap, so a matrix given to the wrong eye cannot
    // compare equal.
    for (int k = 0; k < 16; ++k) left[k] = float(k), right[k] = float(100 + k);
    for (const bool stereo : {false, true}) {
        SCOPED_TRACE(stereo);
        kernels.projections.clear();
        kernels.renders.clear();
        const ProjectionImageData v = view(W, H, stereo);
        EXPECT_EQ(launchFullGridProcess(engine, colour.data(), depth.data(), v, left, right), 1);
        const size_t eyes = stereo ? 2 : 1;
        ASSERT_EQ(kernels.projections.size(), eyes);
        ASSERT_EQ(kernels.renders.size(), eyes);
        EXPECT_FALSE(kernels.projections[0].rightEye);
        EXPECT_EQ(std::memcmp(kernels.projections[0].matrix, left, 64), 0);
        EXPECT_EQ(kernels.renders[0].colour, colour.data());
        EXPECT_EQ(kernels.renders[0].depth, depth.data());
        EXPECT_EQ(kernels.renders[0].centres, engine.gaussianRecord.centresLeft);
        if (!stereo) continue;
        EXPECT_TRUE(kernels.projections[1].rightEye);
        EXPECT_EQ(std::memcmp(kernels.projections[1].matrix, right, 64), 0);
        EXPECT_EQ(kernels.renders[1].colour, colour.data() + W * H);
        // Colour moves on by 64 x 48 = 3072 words, depth by 3079.
        EXPECT_EQ(kernels.renders[1].depth, depth.data() + v.pixelCount);
        EXPECT_EQ(kernels.renders[1].centres, engine.gaussianRecord.centresRight);
    }
}

TEST_F(GaussianPipeline, TheRendererFollowsTheViewsContrastAndDepthRequest) {
    allocate(0.0001);
    engine.gaussianRecord.count = 4;
    std::vector<uint32_t> colour(64 * 64), depth(64 * 64);
    const float m[16] = {};
    // Zero contrast wins over the depth request and gives renderer 1. Otherwise a depth request or
    // a clip range below 1000 gives 2, and a range of exactly 1000 gives 0.
    struct Case {
        float contrast;
        uint8_t returnDepth;
        float clipRange;
        int renderer;
    } cases[] = {{0.0f, 1, 100.0f, 1}, {0.5f, 1, 5000.0f, 2}, {0.5f, 0, 999.0f, 2}, {0.5f, 0, 1000.0f, 0}};
    for (const Case& c : cases) {
        ProjectionImageData v = view(64, 64, false);
        v.contrast = c.contrast;
        v.returnDepth = c.returnDepth;
        // A front clip other than zero shows that the range counts and not the far plane: in the
        // third case the far plane lies at 1009 but the range is 999, which still gives renderer
        // 2.
        v.userClipFront = 10.0f;
        v.userClipFar = 10.0f + c.clipRange;
        kernels.renders.clear();
        EXPECT_EQ(launchFullGridProcess(engine, colour.data(), depth.data(), v, m, m), 1);
        ASSERT_EQ(kernels.renders.size(), 1u);
        EXPECT_EQ(kernels.renders[0].renderer, c.renderer) << c.contrast << " " << c.clipRange;
    }
}

}  // namespace
}  // namespace kxr
