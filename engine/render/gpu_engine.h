// The GPU side of a render worker's engine: its device buffers (pixel words,
// colour words, depth and surfel words of the frame budget, the sample block),
// the device copy of the com tree with its channel values, the host copy of the
// com-tree record (grid32_c) and the addresses of the kernels' constant symbols;
// and the GPU frame step that draws a view through the kernels.
//
// Every runtime call goes through kxr::gpu(); the kernels run through
// kernelLaunchers(): the CUDA launchers on a GPU, the simulated device's
// launchers when the runtime is the simulated device (or a test's own).
//
// kxrInit in GPU mode fails (nothing left running, telemetry's start undone) when a
// worker cannot have its device buffers, so the host can start again in CPU mode. After
// the colour output the frame step runs the frame filters (filter_kernels.cuh): the
// splat filter's discs, the 2 x 2 reduction of a supersampled view, and the copy of the
// colours and depth words that picks read. The Gaussian and surfel channels draw their
// own colours and depth words and skip the splat filter.
//
// The render kernels (frame, point, tree, group, Gaussian and geometry-splat kernels)
// form one unit, render_kernels.cu / render_kernels_sim.cpp, because they share the
// constant symbols of kernels/kernel_constants.cuh; their launchers are written once
// (render_launchers.inc) and records shared with them are kernels/kernel_records.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/view_record.h"
#include "engine/render/cells.h"
#include "engine/render/kernels/gaussian_records.h"
#include "engine/render/kernels/render_kernels.h"

namespace kxr {

class OctGrid;
struct PointChannel;
struct BlockStreamer;
struct BlockStreamerGpu;
struct ViewPage;

// The kernel launchers the frame step calls (see render_kernels.h).
class KernelLaunchers {
public:
    virtual ~KernelLaunchers() = default;
    virtual const void* symbolHandle(KernelSymbol symbol) = 0;
    virtual void initRender(const ProjectionImageData& view, unsigned long long* pixels, float* depth) = 0;
    virtual void drawStorageList(bool parallel, uint32_t n, unsigned long long* pixels, float* depth,
                                 const ConstMemoryBlockStreamer* list, int32_t channel) = 0;
    // With null pixels the tree kernel samples depths into `depth`, the device sample block.
    virtual void drawTree(bool parallel, unsigned long long* pixels, float* depth, uint32_t n) = 0;
    virtual void colorOutput(const ProjectionImageData& view, const unsigned long long* pixels, uint32_t* colour,
                             float* depth, uint32_t channel) = 0;
    // The frame filters.
    virtual void splatFilter(const ProjectionImageData& view, uint32_t* colourIn, float* depthIn, uint32_t* colourOut,
                             uint32_t* depthWordsOut) = 0;
    virtual void resamplingFilter(const ProjectionImageData& view, uint32_t* colourOut, uint32_t* depthOut,
                                  const uint32_t* colourIn, const uint32_t* depthIn) = 0;
    virtual void interpolationFilter(const ProjectionImageData& view, uint32_t* colourA, uint32_t* depthA,
                                     uint32_t* colourB, uint32_t* depthB) = 0;
};

// The launchers for the runtime in use (kxr::gpu()), unless a test chose others.
KernelLaunchers& kernelLaunchers();
// The simulated device's launchers.
KernelLaunchers& simulatedLaunchers();
// Tests: use these launchers until called with null.
void useKernelLaunchers(KernelLaunchers* launchers);

constexpr int kSymbolCount = 15;

// What depthsFromSamples reads of a sample block.
struct DepthSampleBlockView {
    float nearest;
    float farthest;
    const uint32_t* bins;  // 2000
    uint32_t total;
};

constexpr uint32_t kSampleBlockBytes = 8020;

// The device arrays of the Gaussian splat buffers.
enum GaussianArray {
    kGsPositions,
    kGsCovariances,
    kGsCentresLeft,
    kGsCentresRight,
    kGsColours,
    kGsTileStarts,
    kGsProjection,  // depths, radii, conics, tile counts, prefix sums, scan scratch
    kGsSort,        // keys, values, sort scratch
    kGaussianArrays
};
constexpr uint32_t kImageResidencyBytes = 2000;

struct GpuEngine {
    unsigned long long* pixelWords = nullptr;
    uint32_t* colourWords = nullptr;
    float* depthWords = nullptr;
    uint32_t* surfelWords = nullptr;
    void* sampleBuffer = nullptr;
    void* cameraTable = nullptr;
    void* imageResidency = nullptr;
    GridC8* deviceNodes = nullptr;
    GridListRecord* deviceLists = nullptr;
    Point3Di* devicePoints = nullptr;
    void* deviceChannels[3] = {};
    // The Gaussian splat record (host copy) and its device arrays.
    GaussianRenderMemory gaussianRecord{};
    GpuCells cells;  // the device tables of the splat cells
    void* gaussianArrays[kGaussianArrays] = {};
    uint64_t gaussianBytes[kGaussianArrays] = {};
    // The frame budget the splat buffers are sized for, and the image budget (GB)
    // they were last sized from (or failed at; below 0: not yet sized).
    uint32_t gaussianFrameHeight = 0, gaussianFrameWidth = 0;
    double gaussianBudgetGb = -1.0;
    void* symbolAddresses[kSymbolCount] = {};  // in KernelSymbol order
    Grid32Record grid32{};
    OctGrid* tree = nullptr;
    // The tree's shown channel (and its value array) whose values are on the device.
    const PointChannel* uploadedChannel = nullptr;
    const void* uploadedValues = nullptr;
    uint64_t pixelCapacity = 0;
    uint8_t frameCopied[8] = {};
    int32_t contextIndex = 0;

    void* symbol(KernelSymbol s) const { return symbolAddresses[int(s)]; }
};

// The colour-table command: the engine's palette and class map (2048 bytes) into
// base_c behind its four addresses. False (logged) when the copy failed.
bool uploadColourTables(GpuEngine& engine);

// Allocates the frame buffers for `capacity` pixels and uploads the constants;
// false (with what was taken released) when an allocation failed.
bool allocateGpuEngine(GpuEngine& engine, uint64_t capacity, int32_t contextIndex);
// Frees every device buffer (tree arrays and channel arrays too).
void releaseGpuEngine(GpuEngine& engine);
// Looks up the symbol addresses and uploads GpuBase (palette and class map from the
// engine state) to base_c; false when the copy failed.
bool uploadGpuConstants(GpuEngine& engine);
// The device copy of the com tree: nodes, lists, decoded points (not for a compact
// tree), the residency table, the com-tree record with its disc tables, and the
// pointer constants. False with the failing step's message.
bool prepareGpuTree(GpuEngine& engine, OctGrid* tree);
// Frees the tree's device arrays (and its channel arrays).
void releaseGpuTreeArrays(GpuEngine& engine);
// Uploads the com tree's shown channel (one value per node) and the record to
// grid32_c. The frame step calls it again whenever the tree's shown channel changed.
bool uploadGpuChannelConstants(GpuEngine& engine);
// Copies node units first..last + 4 to the device; false without a tree or for last < first.
bool updateGpuTreeNodes(GpuEngine& engine, uint32_t first, uint32_t last);

// The Gaussian splat buffers for an image-memory budget of budgetGb (sized for
// the frame budget), with the five log lines; false at the first allocation
// that fails (what was taken goes back). The projection buffer also holds the
// prefix-sum scratch of the full capacity. Then the constants are uploaded again.
bool allocGaussianBuffers(GpuEngine& engine, double budgetGb, uint32_t budgetHeight, uint32_t budgetWidth);
// The splat buffers for the image budget budgetGb, at the first frame that draws
// splats and again whenever the budget has changed since: true when they are
// there. A budget the device cannot hold is logged once ("Out of GPU memory for
// the Gaussian splat buffers") and not tried again until the budget changes; the
// failed allocation leaves no pending error behind.
bool ensureGaussianBuffers(GpuEngine& engine, double budgetGb);
void freeGaussianBuffers(GpuEngine& engine);

// The disc tables of the com-tree record: for every diameter a count of n and a
// start; the ranges are consecutive from entry 0. Returns the total entries.
int fillDiscTables(Grid32Record& record);

// Gaussian splat buffer sizes from the image-memory budget (GB) and the frame budget.
struct GaussianCapacity {
    uint64_t tileBytes = 0;
    double millions = 0;        // MGs
    uint32_t maxGaussians = 0;
    uint64_t sortBytes = 0;     // computed in 64 bits
};
GaussianCapacity gaussianCapacity(double budgetGb, uint32_t budgetHeight, uint32_t budgetWidth);
// The five log lines of the sizes.
void logGaussianCapacity(const GaussianCapacity& c);

// The copy of a finished frame to host memory: the full-size frame (width x height
// words, x 2 in stereo) without render bit 3, else the half-size one; asynchronous,
// then synchronised. Returns the runtime's status (0: copied).
int copyFrameToHost(const ProjectionImageData& view, const uint32_t* halfSize, const uint32_t* fullSize,
                    uint32_t* hostFrame);

// The GPU frame step of render command 1 for a view of page `page` (whose offsets
// select the slices), drawing the loaded blocks of the streamer's context 0 and the
// com tree; the finished colour words go to view.frameSlice.
void gpuFrameStep(GpuEngine& engine, ProjectionImageData view, BlockStreamer* streamer, ViewPage* page);

// The GPU update step (command 2, worker 0): under context 0's mutex, the com
// tree's changed node units and the loaded list's descriptors and record go to
// the device; the update flag is cleared.
void gpuUpdateStep(GpuEngine& engine, BlockStreamer& streamer);
// Tests only: called by the update step once it has taken the coverage it sends.
extern void (*updateStepCoverageTakenHook)();

// Depth estimation on the GPU (command 38): samples the com tree's depths through
// the tree kernel and sets the view's closest, close and far depths. False without
// a tree or device buffers.
bool estimateDepthGpu(GpuEngine& engine, ProjectionImageData& view, float projectSpacing);

// Near and far depths from a perspective view's sample block (nearest, farthest,
// bins of 1.005^k and the total): the lower percentile of the samples, or with few
// samples the first non-empty bin blended with the nearest depth.
void depthsFromSamples(const DepthSampleBlockView& sample, float* near, float* far);

// The block of the streamer's context 0 that holds a picked point (single-shot
// pick, command 28): a drawn block whose point bounds hold the snap's world
// point and whose points include the snap's hit index. Logs the block's file and
// the hit index, and on the GPU (engine not null) the kernels' statistics of the
// sample block. Returns the slot, or -1 when no drawn block holds the point.
int32_t reportPickedBlock(GpuEngine* engine, BlockStreamer& streamer, const SnapMouse& snap);

// The view as the kernels get it for a frame (quality, shading, point size and the
// per-frame fields), without touching the device.
ProjectionImageData kernelView(const ProjectionImageData& view);

}  // namespace kxr
