/*
 * Keeps one GPU worker's device buffers and drives its frames. The frame buffers and constants go
 * up first, then the tree with its shown channels; after that gpuUpdateStep takes in streamed
 * blocks and gpuFrameStep draws, colours, filters and copies a view to the host. Both steps hold
 * the streamer context's mutex while they change or draw the block list. The grid and Gaussian
 * records live in the engine as host copies that are edited and then uploaded whole, so kernels do
 * not see an edit before its upload. The remaining functions choose the kernel build, size the
 * splat buffers, estimate depths and report picks.
 */
#include "engine/render/gpu_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/store/project_view.h"
#include "engine/render/block_streamer.h"
#include "engine/render/gaussian_pipeline.h"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/base/view_page.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/render/image_gpu.h"
#include "platform/gpu/simulated_gpu.h"

namespace kxr {

namespace {

using plat::gpu::CopyKind;
using plat::gpu::kSuccess;

// Forwards to the launchers of one build (kxr_sim or kxr_gpu).
#define KXR_FORWARDING_LAUNCHERS(Name, NS)                                                                           \
    class Name final : public KernelLaunchers {                                                                      \
    public:                                                                                                          \
        const void* symbolHandle(KernelSymbol s) override { return NS::symbolHandle(s); }                           \
        void initRender(const ProjectionImageData& v, unsigned long long* p, float* d) override {                   \
            NS::launchInitRender(v, p, d);                                                                           \
        }                                                                                                            \
        void drawStorageList(bool parallel, uint32_t n, unsigned long long* p, float* d,                             \
                             const ConstMemoryBlockStreamer* list, int32_t channel) override {                       \
            NS::launchDrawStorageList(parallel, n, p, d, list, channel);                                             \
        }                                                                                                            \
        void drawTree(bool parallel, unsigned long long* p, float* d, uint32_t n) override {                         \
            NS::launchDrawTree(parallel, p, d, n);                                                                   \
        }                                                                                                            \
        void colorOutput(const ProjectionImageData& v, const unsigned long long* p, uint32_t* c, float* d,           \
                         uint32_t channel) override {                                                                \
            NS::launchColorOutput(v, p, c, d, channel);                                                              \
        }                                                                                                            \
        void splatFilter(const ProjectionImageData& v, uint32_t* c, float* d, uint32_t* co, uint32_t* dw) override { \
            NS::launchSplatFilter(v, c, d, co, dw);                                                                  \
        }                                                                                                            \
        void resamplingFilter(const ProjectionImageData& v, uint32_t* co, uint32_t* dout, const uint32_t* c,         \
                              const uint32_t* d) override {                                                          \
            NS::launchResamplingFilter(v, co, dout, c, d);                                                           \
        }                                                                                                            \
        void interpolationFilter(const ProjectionImageData& v, uint32_t* ca, uint32_t* da, uint32_t* cb,             \
                                 uint32_t* db) override {                                                            \
            NS::launchInterpolationFilter(v, ca, da, cb, db);                                                        \
        }                                                                                                            \
    };

// The simulated launchers are part of every build. The CUDA ones exist only where KXR_HAVE_CUDA is
// defined, and both classes offer the same calls, so the code below does not depend on the build.
KXR_FORWARDING_LAUNCHERS(SimLaunchers, kxr_sim)
#ifdef KXR_HAVE_CUDA
KXR_FORWARDING_LAUNCHERS(CudaLaunchers, kxr_gpu)
#endif

std::atomic<KernelLaunchers*> testLaunchers{nullptr};

// Reduces the runtime's status to a yes or no; callers that report a failure ask lastError() for
// the details.
bool copied(void* target, const void* source, size_t bytes, CopyKind kind) {
    return gpu().memcpy(target, source, bytes, kind) == kSuccess;
}

// Overwrites the pointer without freeing what it held, so the caller releases the old buffer
// first. On failure the pointer becomes null, which lets release() run over a half-filled engine.
template <typename T>
bool allocate(T** pointer, uint64_t bytes) {
    void* p = nullptr;
    if (gpu().malloc(&p, bytes) != kSuccess) {
        *pointer = nullptr;
        return false;
    }
    *pointer = static_cast<T*>(p);
    return true;
}

// Nulling the pointer makes a second release harmless. The buffer goes back through the runtime in
// use now, which has to be the one that allocated it.
template <typename T>
void release(T*& pointer) {
    if (pointer) gpu().free(pointer);
    pointer = nullptr;
}

// The format must take an int and then a string, in that order.
void logPending(const char* format) {
    if (const int error = gpu().lastError()) logPrintf(format, error, gpu().errorText(error));
}

// Lists the 8 x 7 / 2 = 28 unordered pairs of octants: (0,1) to (0,7) at 0 to 6, (1,2) at 7, and
// so on to (6,7) at 27. The base record and the grid record both get this same table.
void fillOctantPairs(uint8_t first[28], uint8_t second[28]) {
    int k = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = i + 1; j < 8; ++j, ++k) {
            first[k] = uint8_t(i);
            second[k] = uint8_t(j);
        }
}

}  // namespace

KernelLaunchers& simulatedLaunchers() {
    static SimLaunchers launchers;
    return launchers;
}

// A test's choice comes first, then the type of the runtime decides. In a build without CUDA any
// runtime gets the simulated launchers.
KernelLaunchers& kernelLaunchers() {
    if (KernelLaunchers* chosen = testLaunchers.load()) return *chosen;
    const auto* simulated = dynamic_cast<plat::gpu::SimulatedGpu*>(&gpu());
#ifdef KXR_HAVE_CUDA
    if (!simulated) {
        static CudaLaunchers cuda;
        return cuda;
    }
#endif
    // Set again on each call, so a changed thread count in the device's configuration takes effect
    // the next time launchers are asked for.
    if (simulated) kxr_sim::setThreadCount(unsigned(simulated->config().hostThreads));
    return simulatedLaunchers();
}

// Null returns to the automatic choice. The pointer is not owned, so the object must live until
// another one is chosen.
void useKernelLaunchers(KernelLaunchers* launchers) { testLaunchers.store(launchers); }

// ---- engine buffers -------------------------------------------------------------------

bool uploadGpuConstants(GpuEngine& engine) {
    KernelLaunchers& launchers = kernelLaunchers();
    for (int s = 0; s < kSymbolCount; ++s) {
        void* address = nullptr;
        // A symbol that the runtime cannot resolve is stored as null instead of stopping the loop,
        // and the copies that need it come later. The loop counts on the symbol values running
        // from 0 to kSymbolCount - 1.
        if (gpu().symbolAddress(&address, launchers.symbolHandle(KernelSymbol(s))) != kSuccess) address = nullptr;
        engine.symbolAddresses[s] = address;
    }
    const EngineGlobals& e = kxr::engine();
    GpuBase base{};
    base.view = uint64_t(uintptr_t(engine.symbol(KernelSymbol::View32)));
    base.grid = uint64_t(uintptr_t(engine.symbol(KernelSymbol::Grid32)));
    base.blockStreamer = uint64_t(uintptr_t(engine.symbol(KernelSymbol::BlockStreamer)));
    base.gaussianRecord = uint64_t(uintptr_t(engine.symbol(KernelSymbol::GaussianRecord)));
    std::memcpy(base.palette, e.classColors, sizeof base.palette);
    std::memcpy(base.classMap, e.classColorIndex, sizeof base.classMap);
    fillOctantPairs(base.pairFirst, base.pairSecond);
    // The record carries its own device address, so this has to be set before the copy below.
    engine.gaussianRecord.self = base.gaussianRecord;
    // A failure here is logged and the upload goes on. The base record further down decides the
    // result, as the other units reach the constants through it.
    if (!copied(engine.symbol(KernelSymbol::GaussianRecord), &engine.gaussianRecord, sizeof engine.gaussianRecord,
                CopyKind::HostToDevice)) {
        const int error = gpu().lastError();
        logPrintf("  **** Pending error after const memory copy (GS) %d (%s)\n", error, gpu().errorText(error));
    }
    if (!copied(engine.symbol(KernelSymbol::Base), &base, sizeof base, CopyKind::HostToDevice)) {
        const int error = gpu().lastError();
        logPrintf("  **** Pending error after const memory copy %d (%s)\n", error, gpu().errorText(error));
        return false;
    }
    return true;
}

bool uploadColourTables(GpuEngine& engine) {
    const EngineGlobals& e = kxr::engine();
    // Both tables travel in one copy: words 0 to 255 are the palette, 256 to 511 the class map.
    // This needs classMap to follow palette directly in GpuBase, with 256 words each; a field put
    // between them would be overwritten.
    uint32_t tables[512];
    std::memcpy(tables, e.classColors, 1024);
    std::memcpy(tables + 256, e.classColorIndex, 1024);
    auto* base = static_cast<uint8_t*>(engine.symbol(KernelSymbol::Base));
    if (!base || !copied(base + offsetof(GpuBase, palette), tables, sizeof tables, CopyKind::HostToDevice)) {
        const int error = gpu().lastError();
        logPrintf("  **** Pending error after color map copy %d (%s)\n", error, gpu().errorText(error));
        return false;
    }
    return true;
}

// Expects an engine without buffers, since the pointers are overwritten. Each pixel takes 8 bytes
// of pixel words and 4 each of colour, depth and surfel words, and the chain stops at the first
// refusal. If only the constant upload fails the result is false but the buffers stay, so
// releaseGpuEngine is still due.
bool allocateGpuEngine(GpuEngine& engine, uint64_t capacity, int32_t contextIndex) {
    engine.contextIndex = contextIndex;
    engine.pixelCapacity = capacity;
    const bool ok = allocate(&engine.pixelWords, 8 * capacity) && allocate(&engine.colourWords, 4 * capacity) &&
                    allocate(&engine.depthWords, 4 * capacity) && allocate(&engine.surfelWords, 4 * capacity) &&
                    allocate(&engine.sampleBuffer, kSampleBlockBytes);
    if (!ok) {
        // No half-made engine: the worker goes on without device buffers.
        releaseGpuEngine(engine);
        return false;
    }
    return uploadGpuConstants(engine);
}

// Frees the device side only; the host tree belongs to someone else. Forgetting the uploaded
// channel and its values matters as well: a later channel at the same address would otherwise pass
// for one already on the device.
void releaseGpuTreeArrays(GpuEngine& engine) {
    for (void*& channel : engine.deviceChannels) release(channel);
    release(engine.deviceNodes);
    release(engine.deviceLists);
    release(engine.devicePoints);
    release(engine.imageResidency);
    release(engine.cameraTable);
    engine.tree = nullptr;
    engine.uploadedChannel = nullptr;
    engine.uploadedValues = nullptr;
}

void releaseGpuEngine(GpuEngine& engine) {
    releaseGpuCells(engine);
    releaseGpuTreeArrays(engine);
    freeGaussianBuffers(engine);
    // A budget of -1 matches no real one, so the next Gaussian frame tries the allocation again
    // instead of reusing the old answer.
    engine.gaussianBudgetGb = -1.0;
    release(engine.pixelWords);
    release(engine.colourWords);
    release(engine.depthWords);
    release(engine.surfelWords);
    release(engine.sampleBuffer);
    // With a capacity of zero the size check in gpuFrameStep turns down any frame that has pixels.
    engine.pixelCapacity = 0;
}

// ---- the com tree on the device -------------------------------------------------------

int fillDiscTables(Grid32Record& r) {
    // The offsets of all diameters lie one after another in a single table. For index j the cells
    // k, l from 0 to j are tried, one cell for j = 0 and nine for j = 2, and those that
    // discTableOffset accepts are appended. discStart and discCount then mark the slice, and the
    // return value is the number of entries used.
    int next = 0;
    for (int j = 0; j < kDiscDiameters; ++j) {
        const int start = next;
        for (int k = 0; k <= j; ++k)
            for (int l = 0; l <= j; ++l) {
                int column = 0, row = 0;
                if (!rules::discTableOffset(j, k, l, &column, &row)) continue;
                if (next >= kDiscEntries) continue;  // cannot happen for diameters up to 32
                r.discColumn[next] = int8_t(column);
                r.discRow[next] = int8_t(row);
                ++next;
            }
        r.discStart[j] = int16_t(start);
        r.discCount[j] = int16_t(next - start);
    }
    return next;
}

bool prepareGpuTree(GpuEngine& engine, OctGrid* tree) {
    engine.tree = tree;
    if (!tree) return false;
    logPrintf("Prepping GPU\n");
    if (const int error = gpu().lastError()) logPrintf("  **** Pending error before prepareGPU %d\n", error);
    releaseGpuTreeArrays(engine);
    // Set a second time because releaseGpuTreeArrays has just cleared it.
    engine.tree = tree;
    // A compact tree, or one without points, gets no point buffer. Its device pointer stays null,
    // and the grid record then carries a zero address for the points.
    if (!tree->compact && tree->pointCount && !allocate(&engine.devicePoints, tree->pointCount * sizeof(Point3Di))) {
        logPrintf("Out of GPU memory in grid32 (Point3Di allocation).\n");
        return false;
    }
    // Five nodes beyond lastNode are allocated and also copied, so the host's node array must
    // reach that far. updateGpuTreeNodes uses the same margin, and the two have to change
    // together.
    const uint64_t nodeBytes = (uint64_t(tree->lastNode) + 5) * sizeof(GridC8);
    if (!allocate(&engine.deviceNodes, nodeBytes)) {
        logPrintf("Out of GPU memory in grid32 (grid allocation for %d grids).\n", int(tree->lastNode));
        releaseGpuTreeArrays(engine);
        return false;
    }
    if (!allocate(&engine.deviceLists, uint64_t(tree->listCount) * sizeof(GridListRecord))) {
        logPrintf("Out of GPU memory in grid32 (list allocation).\n");
        releaseGpuTreeArrays(engine);
        return false;
    }
    // The node and list copies are checked: a tree half on the device is no tree.
    if (!copied(engine.deviceNodes, tree->nodes, nodeBytes, CopyKind::HostToDevice) ||
        !copied(engine.deviceLists, tree->lists, uint64_t(tree->listCount) * sizeof(GridListRecord),
                CopyKind::HostToDevice)) {
        logPrintf("Cuda error during copying of the tree\n");
        releaseGpuTreeArrays(engine);
        return false;
    }
    // The point buffer may exist while the host has no grid points to send; the buffer then stays
    // unfilled and the preparation goes on.
    if (engine.devicePoints && tree->gridPoints &&
        !copied(engine.devicePoints, tree->gridPoints, tree->pointCount * sizeof(Point3Di), CopyKind::HostToDevice)) {
        logPrintf("Cuda error during copying of the tree\n");
        releaseGpuTreeArrays(engine);
        return false;
    }
    if (!allocate(&engine.imageResidency, kImageResidencyBytes) || !allocate(&engine.cameraTable, 144)) {
        releaseGpuTreeArrays(engine);
        return false;
    }
    Grid32Record& g = engine.grid32;
    // The record starts again from zeros, so no address or setting of an earlier tree survives. It
    // is filled only now, when all buffers it points to exist.
    g = Grid32Record{};
    g.cameraCount = 1;
    g.nodeCount = tree->lastNode;
    g.treeVersion = tree->version;
    g.points = uint64_t(uintptr_t(engine.devicePoints));
    g.root = tree->root;
    g.listCount = tree->listCount;
    g.lists = uint64_t(uintptr_t(engine.deviceLists));
    g.nodes = uint64_t(uintptr_t(engine.deviceNodes));
    g.residency = uint64_t(uintptr_t(engine.imageResidency));
    g.cameras = uint64_t(uintptr_t(engine.cameraTable));
    g.classMask = 0xFFFFFFFFu;
    fillOctantPairs(g.pairFirst, g.pairSecond);
    fillDiscTables(g);
    // This call adds the channel fields and the class masks and then uploads the whole record, so
    // everything above must already be in place. The full class mask set above is replaced there
    // by the current one.
    if (!uploadGpuChannelConstants(engine)) return false;
    gpu().deviceSynchronize();
    // Every other unit finds base_c through its pointer constant.
    const uint64_t base = uint64_t(uintptr_t(engine.symbol(KernelSymbol::Base)));
    // One eight-byte constant per kernel unit, all receiving the same address. The table pairs
    // each with its message, so a failed copy can be told by its log line.
    static const struct {
        KernelSymbol symbol;
        const char* message;
    } kPointers[] = {
        {KernelSymbol::PBaseParallel, "Cuda error, problem with constant space symbols #1\n"},
        {KernelSymbol::PBase, "Cuda error, problem with constant space symbols #2\n"},
        {KernelSymbol::PBaseC32, "Cuda error, problem with constant space symbols #3\n"},
        {KernelSymbol::PBaseParallelC32, "Cuda error, problem with constant space symbols #4\n"},
        {KernelSymbol::PBaseGeometrySplat, "Cuda error, problem with constant space symbols #5\n"},
        {KernelSymbol::PBaseGaussianSplat, "Cuda error, problem with constant space symbols #5\n"},
        {KernelSymbol::PBaseGsRenderPrimary, "Cuda error, problem with constant space symbols #5\n"},
        {KernelSymbol::PBaseGsRenderCalc, "Cuda error, problem with constant space symbols #7\n"},
        {KernelSymbol::PBaseGsRenderFrame, "Cuda error, problem with constant space symbols #6\n"},
        {KernelSymbol::PBaseSplatFilter, "Cuda error, problem with constant space symbols #7\n"},
    };
    // The targets are addresses resolved in uploadGpuConstants, which therefore has to run before
    // a tree is prepared. The first failed copy ends the preparation.
    for (const auto& p : kPointers) {
        if (!copied(engine.symbol(p.symbol), &base, sizeof base, CopyKind::HostToDevice)) {
            logPrintf("%s", p.message);
            return false;
        }
    }
    if (const int error = gpu().lastError()) logPrintf("  **** Pending error AFTER prepareGPU %d\n", error);
    return true;
}

bool uploadGpuChannelConstants(GpuEngine& engine) {
    OctGrid* tree = engine.tree;
    if (!tree) return false;
    Grid32Record& g = engine.grid32;
    const PointChannel* shown = tree->channels[0];
    const PointChannel* second = tree->channels[1];
    // Noted before the copies are tried. After a failure gpuFrameStep finds the same channel and
    // values and does not repeat the upload at each frame.
    engine.uploadedChannel = shown;
    engine.uploadedValues = shown ? shown->values.get() : nullptr;
    // Slot 0's and slot 1's values, one per node, to the first two channel arrays.
    const PointChannel* slots[2] = {shown, second};
    for (int k = 0; k < 2; ++k) {
        // The old array goes even when the slot is now empty, so that the address and the width
        // below become zero instead of pointing at stale values.
        release(engine.deviceChannels[k]);
        const PointChannel* c = slots[k];
        if (!c || !c->values || !c->width || !c->count) continue;
        const uint64_t bytes = c->width * c->count;
        if (!allocate(&engine.deviceChannels[k], bytes) ||
            !copied(engine.deviceChannels[k], c->values.get(), bytes, CopyKind::HostToDevice)) {
            logPrintf("Cuda error, not enough constant space - channel updating failed\n");
            release(engine.deviceChannels[k]);
            return false;
        }
    }
    const uint32_t id0 = shown ? shown->id : 0;
    // The kind follows from what reached the device and not from what is selected. With a second
    // array, ids 1 and 5 give 30, a second id of 28 gives 32 and any other pair gives 0; without
    // one it is the low 16 bits of the first id.
    if (engine.deviceChannels[1]) {
        const uint32_t id1 = second->id;
        g.channelKind = (id0 == 1 && id1 == 5) ? 30 : (id1 == 28 ? 32 : 0);
    } else {
        g.channelKind = id0 & 0xFFFF;
    }
    g.nodeValues = uint64_t(uintptr_t(engine.deviceChannels[0]));
    // A width of zero goes with an empty array, so the width is never read from a channel that
    // sent no values.
    g.nodeValueWidth = engine.deviceChannels[0] ? uint32_t(shown->width) : 0;
    g.channel2 = uint64_t(uintptr_t(engine.deviceChannels[1]));
    g.channel3 = uint64_t(uintptr_t(engine.deviceChannels[2]));
    const ChannelEngineState& state = channelEngineState();
    g.classMask = state.channelClassMask.firstWord();
    // The snap classes apply to group channels; for the others the mask is zero.
    g.snapClassMask = rules::groupChannel(int32_t(id0)) ? state.pointSnapClassMask.bits[0] : 0;
    // The record goes up as a whole, after both arrays have been replaced, so the new addresses
    // and the new kind reach the device in the same copy.
    if (!copied(engine.symbol(KernelSymbol::Grid32), &g, sizeof g, CopyKind::HostToDevice)) {
        logPrintf("Cuda error, not enough constant space - channel updating failed\n");
        return false;
    }
    gpu().deviceSynchronize();
    return true;
}

bool updateGpuTreeNodes(GpuEngine& engine, uint32_t first, uint32_t last) {
    OctGrid* tree = engine.tree;
    if (!tree || !engine.deviceNodes || last < first) return false;
    // `last` is inclusive and gets the same margin of five as the allocation, capped at its end.
    // With lastNode 100, a range of 98 to 100 copies nodes 98 to 104, while 20 to 30 copies 20 to
    // 34.
    const uint32_t end = std::min<uint32_t>(last + 5, tree->lastNode + 5);
    if (first >= end) return false;
    if (const int error = gpu().lastError()) logPrintf("  **** Pending error before prepareGPU tree update %d\n", error);
    const uint64_t bytes = uint64_t(end - first) * sizeof(GridC8);
    if (!copied(engine.deviceNodes + first, tree->nodes + first, bytes, CopyKind::HostToDevice)) {
        logPrintf("Cuda error during update of the tree %p %p %lld - %d %d of %d\n", (void*)(engine.deviceNodes + first),
                  (void*)(tree->nodes + first), (long long)bytes, int(first), int(last), int(tree->lastNode));
        return false;
    }
    return true;
}

// ---- Gaussian splat sizes -------------------------------------------------------------

GaussianCapacity gaussianCapacity(double budgetGb, uint32_t budgetHeight, uint32_t budgetWidth) {
    GaussianCapacity c;
    // One word for each 8 x 8 pixels, the height being cut down to whole eighths before it is
    // multiplied. That is ample for tiles of 24 x 24 pixels: a 1920 x 1080 frame has 80 x 45 =
    // 3600 of them and gets 32400 words.
    const uint64_t tiles = (uint64_t(budgetHeight / 8) * budgetWidth) / 8;
    // The extra word is for the entry that closes the last tile's range.
    c.tileBytes = tiles * 4 + 4;
    // The factor is 1 / 367.84, the bytes per Gaussian: 48 for the drawn arrays, 28 for the
    // projection and 8 x 36.48 = 291.84 for the sort. Megabytes times this give millions of
    // Gaussians. Changing one of those shares means changing the factor too.
    c.millions = (budgetGb * 1000.0 - double(c.tileBytes) * 1e-6) * 0.002718573292735972;
    const double count = std::floor(c.millions * 1e6);
    // A budget smaller than the tile table still yields one Gaussian, so no buffer gets a size of
    // zero. At the other end the count is held to what 32 bits can carry.
    c.maxGaussians = count > 0 ? uint32_t(std::min(count + 1.0, 4294967295.0)) : 1u;
    // 8 bytes x 36.48 per Gaussian, in 64 bits (a 32-bit product overflows past 536 M Gaussians).
    c.sortBytes = uint64_t(std::floor(double(uint64_t(c.maxGaussians) * 8) * 36.48));
    return c;
}

// Resets the host record but keeps the two fields that do not belong to the splat buffers. The
// capacity falls to zero, which is how ensureGaussianBuffers knows that there are none. The
// device's record keeps the old addresses until the next upload.
void freeGaussianBuffers(GpuEngine& engine) {
    for (void*& a : engine.gaussianArrays) release(a);
    for (uint64_t& b : engine.gaussianBytes) b = 0;
    const uint64_t self = engine.gaussianRecord.self;
    const CellTables cells = engine.gaussianRecord.cells;  // the cells' tables stay
    engine.gaussianRecord = GaussianRenderMemory{};
    engine.gaussianRecord.self = self;
    engine.gaussianRecord.cells = cells;
}

bool allocGaussianBuffers(GpuEngine& engine, double budgetGb, uint32_t budgetHeight, uint32_t budgetWidth) {
    freeGaussianBuffers(engine);
    const GaussianCapacity c = gaussianCapacity(budgetGb, budgetHeight, budgetWidth);
    const uint64_t n = c.maxGaussians;
    // The sizes stand in the order of the kGs indices, which address the arrays below, so a new
    // array has to go in at the matching place in both. The first five add up to 48 bytes per
    // Gaussian.
    const uint64_t bytes[kGaussianArrays] = {12 * n, 24 * n, 4 * n, 4 * n, 4 * n, c.tileBytes,
                                             gaussianProjectionBytes(uint32_t(n)), c.sortBytes};
    // All buffers or none: the first refusal frees those already made and leaves the capacity at
    // zero.
    for (int k = 0; k < kGaussianArrays; ++k) {
        if (!allocate(&engine.gaussianArrays[k], bytes[k])) {
            freeGaussianBuffers(engine);
            return false;
        }
        engine.gaussianBytes[k] = bytes[k];
    }
    GaussianRenderMemory& r = engine.gaussianRecord;
    r.capacity = c.maxGaussians;
    auto address = [&](int k) { return uint64_t(uintptr_t(engine.gaussianArrays[k])); };
    r.positions = address(kGsPositions);
    r.covariances = address(kGsCovariances);
    // `centres` is the current eye's array and starts as the left one.
    r.centresLeft = r.centres = address(kGsCentresLeft);
    r.centresRight = address(kGsCentresRight);
    r.colours = address(kGsColours);
    r.tileStarts = address(kGsTileStarts);
    // Just the start of the projection buffer is known here. Where its other arrays begin depends
    // on the number of Gaussians in a frame, which prepareFrame lays out; the sort buffer below is
    // likewise divided later.
    r.depths = address(kGsProjection);
    r.keysIn = address(kGsSort);
    logGaussianCapacity(c);
    return uploadGpuConstants(engine);
}

bool ensureGaussianBuffers(GpuEngine& engine, double budgetGb) {
    // The same budget gives the same answer as last time, without a new attempt or a second log
    // line. After a failure the capacity is zero and the answer stays false until the budget
    // changes or the engine is released.
    if (engine.gaussianBudgetGb == budgetGb) return engine.gaussianRecord.capacity != 0;
    engine.gaussianBudgetGb = budgetGb;
    // Before a frame size has been set there is nothing to size the tile table by, so no
    // allocation is tried.
    if (engine.gaussianFrameHeight &&
        allocGaussianBuffers(engine, budgetGb, engine.gaussianFrameHeight, engine.gaussianFrameWidth))
        return true;
    gpu().lastError();  // the refused allocation is reported here, not at the next step
    logPrintf("Out of GPU memory for the Gaussian splat buffers (%.2lf GB)\n", budgetGb);
    return false;
}

void logGaussianCapacity(const GaussianCapacity& c) {
    const double n = double(c.maxGaussians);
    // Megabytes are counted as 1e6 bytes. The 28 bytes are the share used in planning the budget;
    // the projection buffer's real size comes from gaussianProjectionBytes and can differ.
    const double primary = n * 48 * 1e-6, calc = n * 28 * 1e-6, sorting = double(c.sortBytes) * 1e-6;
    logPrintf("MAX GS  %8.2lf MGs\n", c.millions);
    logPrintf("PRIMARY %8.2lf MByte\n", primary);
    logPrintf("CALC    %8.2lf MByte\n", calc);
    logPrintf("SORTING %8.2lf MByte\n", sorting);
    logPrintf("TOTAL   %8.2lf MByte\n", primary + calc + sorting + double(c.tileBytes) * 1e-6);
}

// ---- the frame ---------------------------------------------------------------------------

void (*updateStepCoverageTakenHook)() = nullptr;

// Brings the device up to date between frames: first the coverage range is taken, then blocks move
// in and out under the context's mutex, and after that the tree nodes, the look-up table and the
// loaded list go up. The list is uploaded last because streamFrame changes it and the record is
// sent with it.
void gpuUpdateStep(GpuEngine& engine, BlockStreamer& streamer) {
    if (const int error = gpu().lastError()) logPrintf("  **** Pending error before gpu update %d\n", error);
    BlockStreamerGpu* context = streamer.gpus[0];
    if (!context) return;
    // The com-tree nodes the placed blocks cover, taken and cleared at once: a
    // block's coverage the loader adds from here on stays for the next step, which
    // its loader asks for. (Cleared after the nodes had gone up, the range lost
    // what a block placed meanwhile had added, and the device drew the overview's
    // dots of those nodes over the block.)
    int32_t low = 0, high = -1;
    if (engine.tree) {
        plat::MutexLock lock(streamer.coverageMutex);
        low = streamer.coverageLow;
        high = streamer.coverageHigh;
        if (high >= low) {
            // Leaves low above high, an empty range, so a step with no new coverage takes the
            // branch that uploads no nodes.
            streamer.coverageLow = int32_t(engine.tree->lastNode) + 5;
            streamer.coverageHigh = 0;
        }
    }
    // Runs after the range was taken and with no lock held, so coverage added from inside the hook
    // counts for the next step.
    if (updateStepCoverageTakenHook) updateStepCoverageTakenHook();
    // gpuFrameStep holds the same mutex while it launches its draws, which keeps the run changes
    // below from happening in the middle of a frame.
    context->mutex.wait();
    // Placed blocks into their runs, dropped ones out of the list: only here, while
    // no draw runs.
    streamer.streamFrame(*context);
    {
        // The table's mutex is taken inside the context's, here as in reportPickedBlock. Taking
        // them the other way round somewhere else could deadlock.
        plat::MutexLock lock(streamer.table->mutex);
        if (!BlockStreamerGpu::checkLoadedList(context->loaded)) logPrintf("Corrupt list after reset\n");
    }
    // The low end can be negative and is raised to zero before it becomes unsigned; as a huge
    // unsigned number it would drop the whole update.
    if (engine.tree && high >= low) updateGpuTreeNodes(engine, uint32_t(std::max(low, 0)), uint32_t(high));
    // The shown channel's look-up table is the com tree's, as the CPU renderer reads it.
    ConstMemoryBlockStreamer& record = context->record;
    const PointChannel* shown = engine.tree ? engine.tree->channels[0] : nullptr;
    if (const ChannelLut* lut = shown ? shown->lut.get() : nullptr) {
        record.scaleMinimum = int32_t(lut->minimum);
        // The scale is a float that the record keeps as its bit pattern, so it is copied byte for
        // byte and not converted to an integer.
        std::memcpy(&record.scaleBits, &lut->scale, 4);
        std::memcpy(record.lutMap, lut->map, sizeof record.lutMap);
        record.lutSet = 1;
    } else {
        // Without a table the fields are cleared, so that the values of the channel shown before
        // do not stay in the record.
        record.lutSet = 0;
        record.scaleMinimum = 0;
        record.scaleBits = 0;
        std::memset(record.lutMap, 0, sizeof record.lutMap);
    }
    {
        plat::MutexLock lock(streamer.table->mutex);
        context->uploadLoadedList(*streamer.table, engine.symbol(KernelSymbol::BlockStreamer));
    }
    // Cleared once the list has gone up and while the mutex is still held.
    context->updateFlag = 0;
    context->mutex.release();
    if (const int error = gpu().lastError()) logPrintf("  **** Pending error after gpu update %d\n", error);
}

// Turns the sampled depths into a near and a far plane. Bins are logarithmic, bin k standing for a
// depth of 1.005 to the power k. Above 1000 samples the near plane comes from the nearest ones as
// a group, so a few stray points cannot pull it in; with 2 to 1000 it blends the first filled bin
// with the nearest sample, and below that the nearest sample stands. It is kept at 0.1 or more.
void depthsFromSamples(const DepthSampleBlockView& sample, float* nearOut, float* farOut) {
    float near = sample.nearest;
    const float far = sample.farthest;
    const uint32_t c = sample.total;
    if (c > 1000) {
        // The mean bin of the nearest 1 % of the samples (at most 100), a little nearer.
        const uint32_t wanted = std::min<uint32_t>(c / 100, 100);
        uint32_t taken = 0;
        double sum = 0;
        for (int k = 0; k < 2000 && taken < wanted; ++k) {
            // The last bin is counted just as far as needed. With 5000 samples 50 are wanted: if
            // bin 400 holds 30 and bin 401 holds 40, 30 and 20 are taken, and the mean of the bin
            // centres is 400.9.
            const uint32_t t = std::min(sample.bins[k], wanted - taken);
            sum += (k + 0.5) * double(t);
            taken += t;
        }
        if (taken > 0) {
            const double m = sum / double(taken);
            // Five bins nearer are about 2.5 % in depth. The mean of 400.9 becomes 395.9, a depth
            // of about 7.20. Means up to 10 are halved instead, which keeps the exponent above
            // zero.
            const double shifted = m > 10 ? m - 5 : m * 0.5;
            if (shifted > 0) near = float(std::pow(1.005, shifted));
        }
    } else if (c > 1) {
        int first = 2000;
        for (int k = 0; k < 2000; ++k)
            if (sample.bins[k]) {
                first = k;
                break;
            }
        // The same shift as above: the bin's centre, first + 0.5, less five bins. For bins 0 to 4
        // it would not be positive, and the nearest sample stands unchanged. Bin 100 gives 1.005
        // to the power 95.5, about 1.61, before the blend.
        if (first - 4.5 > 0) {
            // Few samples: the first bin's depth, weighted by how many there are.
            const float u = rules::estimateBlendWeight(c);
            near = float(std::pow(1.005, first - 4.5)) * u + (1.0f - u) * near;
        }
    }
    *nearOut = std::max(near, 0.1f);
    *farOut = far;
}

// Runs the tree kernel in its sampling form and sets the view's near and far depths from the
// result. The view is written only after the samples are back, so a false return leaves it as it
// was.
bool estimateDepthGpu(GpuEngine& engine, ProjectionImageData& view, float projectSpacing) {
    OctGrid* tree = engine.tree;
    if (!tree || !engine.sampleBuffer || !engine.deviceLists) return false;
    const bool parallel = view.viewFlags & kViewParallel;
    // The view as the CPU twin samples it: three times the quality, a wide margin.
    ProjectionImageData L = kernelView(view);
    L.renderingQuality = view.renderingQuality * 3.0f;
    L.depthScale = projectSpacing;
    // The parallel margin divides the width as an integer before the aspect is applied. In
    // perspective a 1920 x 1080 view gets 3000 / 16 = 187 pixels.
    L.cullingMargin = parallel ? int16_t(int(float(view.width / 3) * view.aspect))
                               : int16_t(int(float(view.height + view.width) * 0.0625f));
    // This is the layout the kernel reads and writes, so the order of the fields counts: four
    // floats, 2000 bins and the total make 8020 bytes.
    struct {
        float nearest, farthest, spacing, factor;
        uint32_t bins[2000];
        uint32_t total;
    } sample{};
    static_assert(sizeof sample == kSampleBlockBytes);
    // Limits turned inside out, so that any sample replaces them. A farthest value that is still
    // not positive later means that nothing was hit in front of the camera.
    sample.nearest = 9e25f;
    sample.farthest = -9e25f;
    sample.spacing = projectSpacing * 50.0f;
    sample.factor = 0.02f;
    gpu().deviceSynchronize();
    if (!copied(engine.symbol(KernelSymbol::View32), &L, sizeof L, CopyKind::HostToDevice)) {
        logPrintf(" ****Pending error after depth copy %d\n", gpu().lastError());
        return false;
    }
    if (!copied(engine.sampleBuffer, &sample, sizeof sample, CopyKind::HostToDevice)) return false;
    // The sample block goes in the place of the depth buffer, and there are no pixel words to draw
    // into.
    kernelLaunchers().drawTree(parallel, nullptr, static_cast<float*>(engine.sampleBuffer), tree->listCount);
    if (!copied(&sample, engine.sampleBuffer, sizeof sample, CopyKind::DeviceToHost)) return false;
    if (const int error = gpu().lastError()) logPrintf(" ****Pending error after depth estimation kernel %d\n", error);
    if (parallel) {
        float near = 0.1f, far = view.noDepth;
        // In a parallel view the first bin tells whether anything was hit. Without a hit the
        // planes are 0.1 and the view's noDepth.
        if (sample.bins[0] != 0) {
            near = sample.nearest;
            far = sample.farthest;
        }
        view.farDepth = far;
        view.closeDepth = view.closestDepth = near;
        // A shallow scene gets a range of up to 30 units, but not past the user's clip plane: with
        // near 100 and far 110 the far plane becomes 130, or userClipFar if that is nearer.
        if (far - near <= 30) view.farDepth = std::min(view.userClipFar, near + 30);
        return true;
    }
    if (sample.farthest <= 0) {
        // Nothing sampled in front of the camera.
        view.closestDepth = view.closeDepth = 1.0f;
        view.farDepth = 1000.0f;
        return true;
    }
    float near, far;
    depthsFromSamples(DepthSampleBlockView{sample.nearest, sample.farthest, sample.bins, sample.total}, &near, &far);
    // In a scene this shallow the grouped near plane could cut into the points, so the nearest
    // sample is used instead.
    if (far - near <= 30) near = sample.nearest;
    view.closeDepth = view.closestDepth = near;
    view.farDepth = far;
    return true;
}

// Works on a copy and leaves the caller's view alone. It must be given the original view: the
// matrix row is multiplied by the aspect here, and preparing an already prepared view would apply
// it twice.
ProjectionImageData kernelView(const ProjectionImageData& view) {
    ProjectionImageData L = view;
    const bool parallel = view.viewFlags & kViewParallel;
    L.lastRow = L.height - 1;
    L.lastColumn = L.width - 1;
    L.pixelCount = L.width * L.height;
    // A perspective view without stereo has no distance between its eyes, so a leftover setting
    // must not shift the picture. Parallel views and stereo mode 4 keep theirs.
    if (!parallel && !(view.viewFlags & kViewStereo) && view.stereoMode != 4) L.stereoDistance = 0;
    // The bit is cleared first, so it depends on the render flags alone and not on what the caller
    // had set.
    L.viewFlags &= ~kViewDensityShading;
    if (rules::densityShading(view.renderFlags)) L.viewFlags |= kViewDensityShading;
    rules::frameQuality(view.renderFlags, rules::drawnAsSplats(view.channel), view.skipPoints != 0, &L.renderingQuality,
                        &L.normalShading);
    for (int k = 0; k < 4; ++k) L.deviceMatrix[1][k] *= view.aspect;
    // The size depends on the closest depth, so the depth estimate for this view has to be in
    // before the view is prepared.
    L.pointSize = rules::framePointSize(view.pointSize, view.channel, parallel, view.closestDepth);
    return L;
}

// Renders one view from empty slices to the host's copy. The order is fixed by the buffers: blocks
// and tree write pixel words and depths, the colouring reads them, splats draw over the colours,
// and the filters then reuse the pixel words and depths as scratch space.
void gpuFrameStep(GpuEngine& engine, ProjectionImageData view, BlockStreamer* streamer, ViewPage* page) {
    const int pageIndex = pageIndexOf(view);
    if (pageIndex >= 0) engine.frameCopied[pageIndex] = 0;
    if (const int error = gpu().lastError()) logPrintf("  **** Pending error before update %d\n", error);
    if (!engine.pixelWords || !page) return;
    KernelLaunchers& launch = kernelLaunchers();
    const bool parallel = view.viewFlags & kViewParallel;
    const uint64_t eyes = (view.viewFlags & kViewStereo) ? 2 : 1;
    // The cast to 16 bits without sign keeps a width or height above 32767 from turning into a
    // huge number if the field is signed.
    const uint64_t words = uint64_t(uint16_t(view.width)) * uint64_t(uint16_t(view.height)) * eyes;
    const uint64_t pixelOffset = uint64_t(std::max(page->pixelOffset, 0));
    const uint64_t depthOffset = uint64_t(std::max(page->depthOffset, 0));
    // The splat filter's depth words follow the page's half in the pixel words read as
    // 32-bit words (its filtered colours take the start of the slice).
    const uint64_t outputOffset = 2 * pixelOffset + std::max<uint64_t>(page->wordsPerHalf, words);
    // The pixel and depth slices are measured in pixels, the filter's output in 32-bit words, of
    // which the pixel buffer holds two per pixel. For a single 1920 x 1080 eye at offset zero the
    // output starts at word 2073600 and ends at 4147200, so a capacity of 2073600 pixels is just
    // enough.
    if (pixelOffset + words > engine.pixelCapacity || depthOffset + words > engine.pixelCapacity ||
        outputOffset + words > 2 * engine.pixelCapacity) {
        logPrintf("Too large frame size requested (%d %d) for the device buffers\n", view.width, view.height);
        return;
    }
    // A channel selected since the tree went up: its node values follow.
    if (const OctGrid* t = engine.tree) {
        const PointChannel* shown = t->channels[0];
        // The channel and its values are compared separately, so new values in the same channel
        // object are noticed too.
        if (shown != engine.uploadedChannel || (shown ? shown->values.get() : nullptr) != engine.uploadedValues)
            uploadGpuChannelConstants(engine);
    }
    unsigned long long* pixels = engine.pixelWords + pixelOffset;
    uint32_t* colour = engine.colourWords + pixelOffset;
    float* depth = engine.depthWords + depthOffset;

    // Frame start: the kernels' view, then empty slices.
    ProjectionImageData L = kernelView(view);
    if (float spacing = 0.0f; projectSpacing(&spacing)) L.depthScale = spacing;  // the discs' size and slope
    // Work launched earlier may still read View32, so it has to finish before the new view is
    // written over it.
    gpu().deviceSynchronize();
    launch.initRender(L, pixels, depth);
    // initRender gets the view as an argument, but the draws that follow find it in this constant,
    // so the copy must come before them.
    copied(engine.symbol(KernelSymbol::View32), &L, sizeof L, CopyKind::HostToDevice);
    gpu().deviceSynchronize();
    logPending("  **** Pending error after render init %d (%s)\n");

    BlockStreamerGpu* context = streamer ? streamer->gpus[0] : nullptr;
    // Held from reading the slot count until the tree has been launched, so gpuUpdateStep cannot
    // change the list that the draws walk through.
    if (context) context->mutex.wait();
    const uint32_t slots = context ? context->listSlots : 0;
    const auto* streamerRecord = static_cast<const ConstMemoryBlockStreamer*>(engine.symbol(KernelSymbol::BlockStreamer));
    if (slots > 0 && !view.skipPoints) launch.drawStorageList(parallel, slots, pixels, depth, streamerRecord, view.channel);
    logPending("  **** Pending error after render blocks %d (%s)\n");
    // Gaussian channels: the visible splats of the blocks, for the tile renderer below.
    const bool gaussians = rules::gaussianChannel(view.channel);
    // Reset for each frame, so a view that skips its points, or has no splat buffers, does not
    // render the Gaussians of the frame before.
    engine.gaussianRecord.count = 0;
    // The buffers are made sure of first, and the draw is launched only if they exist. A failure
    // costs the splats but not the rest of the frame.
    if (gaussians && !view.skipPoints &&
        !(ensureGaussianBuffers(engine, kxr::engine().imageMemoryGb.load()) &&
          launchDrawGaussians(engine, pixels, depth, slots, streamerRecord)))
        logPrintf("No Gaussian splat buffers: the splats were not drawn\n");
    if (!(rules::groupChannel(view.channel) && view.groupDisplayMode == 3) && engine.tree)
        launch.drawTree(parallel, pixels, depth, engine.tree->listCount);
    logPending("  **** Pending error after render tree %d (%s)\n");
    if (context) context->mutex.release();

    launch.colorOutput(L, pixels, colour, depth, uint32_t(view.channel));
    logPending("  **** Pending error after coloring %d (%s)\n");
    // The photos of an attached image list: their upload, and their colours.
    imageFramePass(engine, L, pixels, colour, depth);
    if (gaussians) {
        float left[16], right[16];
        rules::eyeMatrices(L.rotation, (L.viewFlags & kViewStereo) != 0, parallel, L.stereoDistance, L.focalLength,
                           L.zoom, L.aspect, left, right);
        // The splats' depth words go to the surfel words, the filters' depth-word frame.
        launchFullGridProcess(engine, colour, engine.surfelWords + pixelOffset, L, left, right);
    }
    // Surfel channels: every drawn pixel's surfel as an ellipse, into the colour
    // words and the filters' depth words.
    const bool surfels = rules::geometrySplatChannel(view.channel);
    if (surfels) launchGeometrySplat(colour, engine.surfelWords + pixelOffset, pixels, depth, L);
    if (pageIndex >= 0) engine.frameCopied[pageIndex] = 0;

    // The filters. The Gaussian and surfel channels have drawn their own colours and
    // depth words: holes are filled by the interpolation filter when the render bits
    // ask for it (and not for supersampling). Every other channel takes the points'
    // splat filter, whose colours and depth words go to the start of the pixel words
    // and the words after the page's half. A supersampled view is then reduced 2 x 2
    // into the depth floats' place (colours) and a free buffer (depth words).
    const bool supersampled = view.renderFlags & 8u;
    const bool splatted = gaussians || surfels;
    // The filters write over the pixel words from here on, so a step that still needs them, such
    // as the surfel splat, has to come before this point.
    uint32_t* scratchColour = reinterpret_cast<uint32_t*>(pixels);
    uint32_t* scratchDepth = reinterpret_cast<uint32_t*>(engine.pixelWords) + outputOffset;
    uint32_t* finalColour = scratchColour;
    uint32_t* finalDepth = scratchDepth;
    if (splatted) {
        finalColour = colour;
        finalDepth = engine.surfelWords + pixelOffset;
        // Bit 1 must be set and bit 8 clear. The finished frame stays in its own buffers, and the
        // pixel words serve the filter as its second frame.
        if ((view.renderFlags & 9u) == 1u) launch.interpolationFilter(L, finalColour, finalDepth, scratchColour, scratchDepth);
    } else {
        launch.splatFilter(L, colour, depth, scratchColour, scratchDepth);
    }
    // The float depths are lost once a supersampled view has been reduced, so its host depths have
    // to come from halfDepth.
    uint32_t* halfColour = reinterpret_cast<uint32_t*>(depth);  // the half-size frame of a supersampled view
    // The half-size depth words need a buffer the reduction does not read: after the splat filter
    // the colour words are free, while with splats these are the input and the pixel words are
    // free.
    uint32_t* halfDepth = splatted ? scratchColour : colour;
    if (supersampled) launch.resamplingFilter(L, halfColour, halfDepth, finalColour, finalDepth);
    logPending("  **** Pending error after splat %d (%s)\n");

    // The host copy: the finished colours, and the depths as the picks read them (z
    // words after discs or a reduction, else the float depths).
    page->waitRendered();
    if (view.frameSlice) copyFrameToHost(L, halfColour, finalColour, view.frameSlice);
    if (view.depthSlice) {
        const uint64_t n = supersampled ? words / 4 : words;
        // Three cases: a supersampled view gives the reduced depth words, a quarter of the count;
        // the splat filter with one of the bits 2 or 4 gives its own depth words; everything else
        // gives the float depths.
        const void* source = supersampled                                ? static_cast<void*>(halfDepth)
                             : (!splatted && (view.renderFlags & 6u)) ? static_cast<void*>(scratchDepth)
                                                                       : static_cast<void*>(depth);
        copied(view.depthSlice, source, n * 4, CopyKind::DeviceToHost);
    }
    gpu().deviceSynchronize();
    if (const int error = gpu().lastError()) logPrintf("  **** Pending error after update %d\n", error);
}

// Returns when the frame is complete on the host, because the asynchronous copy is followed by a
// wait. An error of the copy itself takes precedence over one from the wait.
int copyFrameToHost(const ProjectionImageData& view, const uint32_t* halfSize, const uint32_t* fullSize,
                    uint32_t* hostFrame) {
    const uint64_t eyes = (view.viewFlags & kViewStereo) ? 2 : 1;
    const uint64_t w = uint64_t(uint16_t(view.width)), h = uint64_t(uint16_t(view.height));
    const bool half = view.renderFlags & 8u;
    // Each side is halved by itself, so an odd column or row falls away: 101 x 51 gives 50 x 25
    // words, and 1920 x 1080 gives 960 x 540.
    const uint64_t words = (half ? (w / 2) * (h / 2) : w * h) * eyes;
    const int status = gpu().memcpyAsync(hostFrame, half ? halfSize : fullSize, words * 4, CopyKind::DeviceToHost);
    const int synced = gpu().deviceSynchronize();
    return status != kSuccess ? status : synced;
}

namespace {
// Whether a world point lies inside the bounds of a block's points.
bool blockHolds(const OctGrid& block, const double world[3]) {
    // The bounds are inclusive on both sides. A point on a face shared by two blocks lies in both,
    // and the caller's index test then decides between them.
    const PointCloudSummary& s = block.summary;
    return world[0] >= s.minX && world[0] <= s.maxX && world[1] >= s.minY && world[1] <= s.maxY &&
           world[2] >= s.minZ && world[2] <= s.maxZ;
}
}  // namespace

// Finds the loaded block that a picked point came from and returns its slot, or -1. Position alone
// is not enough, since blocks can overlap, so the point's index must fall into the block's range
// as well.
int32_t reportPickedBlock(GpuEngine* engine, BlockStreamer& streamer, const SnapMouse& snap) {
    BlockStreamerGpu* context = streamer.gpus[0];
    if (!context || !streamer.table) return -1;
    streamer.timedWait(context->mutex, "BSTRGPU1");
    // GPU blocks are drawn once on the device; CPU blocks once loaded.
    const uint32_t drawn = context->cpuMode ? kSlotLoaded : kSlotOnDevice;
    int32_t found = -1;
    OctGrid* block = nullptr;
    {
        plat::MutexLock lock(streamer.table->mutex);
        for (const LoadedBlockEntry& entry : context->loaded) {
            // An entry may carry no slot, or one beyond the table; it is skipped before it is used
            // as an index.
            if (entry.slot < 0 || size_t(entry.slot) >= streamer.table->slots.size()) continue;
            const BlockSlot& slot = streamer.table->slots[size_t(entry.slot)];
            if (!(slot.flags & drawn) || !slot.block || !blockHolds(*slot.block, snap.world)) continue;
            const int64_t first = int64_t(slot.gpu.root.firstPoint()), count = int64_t(slot.gpu.root.count());
            // The range is half open: with first 1000 and count 500, index 1499 belongs to the
            // block and 1500 does not.
            if (snap.hitIndex >= first && snap.hitIndex < first + count) {
                found = entry.slot;
                block = slot.block;
                break;
            }
            logPrintf("%ls", L"i.");
        }
        // Logged while the table is still locked, because the path is read from the block.
        if (found >= 0) logPrintf("%ls", (L"Executing block " + block->path + L" " + std::to_wstring(snap.hitIndex) + L"\n").c_str());
    }
    // After a hit the sample buffer is read back and logged as plain words. This adds to the log
    // and does not change the slot that is returned.
    if (found >= 0 && engine && engine->sampleBuffer) {
        uint32_t w[kSampleBlockBytes / 4] = {};
        if (gpu().memcpy(w, engine->sampleBuffer, kSampleBlockBytes, plat::gpu::CopyKind::DeviceToHost) ==
            plat::gpu::kSuccess) {
            // The one added to the divisor keeps a count of zero from dividing by zero.
            logPrintf("%5f %d %d %d %d %d %d %d %d <<%d/%d/%d>>\n", double(w[7]) / double(w[4] + 1), w[0], w[1], w[2],
                      w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10]);
            std::string grid34;
            char cell[16];
            for (int row = 0; row < 34; ++row) {
                for (int col = 0; col < 34; ++col) {
                    // The 34 x 34 cells start at word 100 and end at word 1255, well inside the
                    // 2005 words of the block.
                    std::snprintf(cell, sizeof cell, "%2d", int(w[100 + row * 34 + col]));
                    grid34 += cell;
                }
                grid34 += '\n';
            }
            grid34 += '\n';
            logPrintf("%s", grid34.c_str());
        } else {
            logPrintf("Copying error (sample block).\n");
        }
    }
    // The paths after the wait all come through here, with or without a hit, so the context is not
    // left locked.
    context->mutex.release();
    return found;
}

}  // namespace kxr
