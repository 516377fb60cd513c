/*
 * Computes a derived channel for one block on the device, or hands channels without a kernel but
 * with a CPU generator to that generator. Requests that cannot succeed are turned away before any
 * device memory is taken. After that the block's lists are rebuilt, the device arrays are
 * allocated and filled, one kernel driver runs, and the values come back either as raw records
 * (surfels) or as one 32-bit word per point (density and surface). A scope guard owns the device
 * arrays throughout, so each step can simply return false on failure.
 */
#include "engine/analysis/gpu_generation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/analysis/analysis_drivers.h"
#include "engine/analysis/channel_generation.h"
#include "engine/store/encodings.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/gpu_runtime.h"
#include "engine/store/kxreng_trajectory.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/threads.h"

namespace kxr {
namespace {

using plat::gpu::CopyKind;
using plat::gpu::kSuccess;

constexpr uint32_t kListSize = 500000;
// Extra room in the per-point device arrays beyond the block's points; the copies and the clearing
// cover only the real n points.
constexpr uint64_t kSparePoints = 100;
constexpr uint64_t kSpareItems = 5;

template <typename T>
bool allocate(T** pointer, uint64_t bytes) {
    // The caller's pointer is written only on success, so after a failure it stays null and
    // BufferRelease skips it.
    void* p = nullptr;
    if (gpu().malloc(&p, bytes) != kSuccess) return false;
    *pointer = static_cast<T*>(p);
    return true;
}

// Frees the arrays a call allocated, however it ends.
struct BufferRelease {
    // Held by reference so that the destructor sees the arrays allocated after the guard was
    // constructed.
    GpuChannelBuffers& b;
    ~BufferRelease() {
        void* arrays[6] = {b.lists, b.items, b.points, b.source, b.density, b.result};
        for (void* p : arrays)
            if (p) gpu().free(p);
        // Leaves all pointers null for the caller, so the same struct can be passed to another
        // call and nothing is freed twice.
        b = GpuChannelBuffers{};
    }
};

bool copied(void* target, const void* source, uint64_t bytes, CopyKind kind) {
    return gpu().memcpy(target, source, bytes, kind) == kSuccess;
}

}  // namespace

bool generateChannelGpu(GpuChannelBuffers& buffers, OctGrid& block, int channel, float radius) {
    if (channel == kChannelMeanVector || channel == kChannelFilteredIntensity || channel == kChannelFilteredRgb) {
        // No kernel for these: their CPU generators run over every list here.
        return generateChannelCpu(&block, channel, radius, 0, 1);
    }
    // Selects the surfel variations further down: the optional 8-byte source, the small chunk, the
    // scanner data and the raw copy back.
    const bool surfels = channel == kChannelSurfel || channel == kChannelSurfelGaussiansNoColor;
    if (channel != kChannelDensity && channel != kChannelSurface && !surfels) {
        logPrintf("No GPU kernel for channel %d\n", channel);
        return false;
    }
    PointChannel* result = block.channels[3];
    const PointChannel* density = block.channels[1];
    const uint64_t n = block.pointCount;
    // The copy back writes n values into the result channel, so a shorter one is refused here.
    if (!result || !block.gridPoints || !block.nodes || result->count < n) {
        logPrintf("No block to compute channel %d on the GPU\n", channel);
        return false;
    }
    // Only the density calculation can start without densities; a channel with no values counts as
    // missing.
    if (channel != kChannelDensity && (!density || density->count == 0)) {
        logPrintf("No density channel for the GPU calculation of channel %d\n", channel);
        return false;
    }
    // Must stand before the first allocation, so that every return below releases whatever has
    // been allocated by then.
    BufferRelease release{buffers};
    // The lists are rebuilt before listCount is read and the handles are copied, so the device
    // gets the same lists that the driver is given from the host.
    block.createListsBySize(kListSize);
    for (uint32_t a = 0; a < block.listCount; ++a) block.fitListNormal(a);
    const uint32_t L = block.listCount;
    // Bytes per point on the device, rounded up to whole 32-bit words: a width of 1 becomes 4,
    // while 12 and 16 stay as they are.
    const uint64_t w4 = 4 * ((channelWidth(uint32_t(channel)) + 3) / 4);
    logPrintf("Allocating with list cnt %d points %lld\n", int(L), (long long)n);
    // An error left over from earlier work is logged but does not stop the job.
    if (const int pending = gpu().lastError()) logPrintf("  **** Pending error %d\n", pending);

    const uint64_t spare = n + kSparePoints;
    if (!allocate(&buffers.points, spare * sizeof(Point3Di))) {
        logPrintf("Memory allocation failure for %lld points (src)\n", (long long)spare);
        return false;
    }
    if (density && density->count > 0) {
        if (!allocate(&buffers.density, spare * 4)) {
            logPrintf("Memory allocation failure for %lld points (density channel)\n", (long long)spare);
            return false;
        }
        // The device array holds 32-bit words, so each density byte is widened. Points past the
        // end of the density channel keep 0.
        std::vector<uint32_t> widened(n, 0);
        for (uint64_t i = 0; i < std::min(n, density->count); ++i) widened[i] = density->value(i)[0];
        if (!copied(buffers.density, widened.data(), n * 4, CopyKind::HostToDevice)) return false;
        gpu().deviceSynchronize();
    }
    const PointChannel* source = block.channels[0];
    // The kernels take the source as doubles, so only an 8-byte channel is uploaded. With any
    // other, buffers.source stays null and the job goes on.
    if (surfels && source && source->count > 0 && source->width == 8) {
        if (!allocate(&buffers.source, spare * 8)) {
            logPrintf("Memory allocation failure for %lld points (src channel)\n", (long long)spare);
            return false;
        }
        if (!copied(buffers.source, source->values.get(), std::min(n, source->count) * 8, CopyKind::HostToDevice))
            return false;
    }
    if (!allocate(&buffers.result, spare * w4)) {
        logPrintf("Memory allocation failure for %lld points (dst channel)\n", (long long)spare);
        return false;
    }
    // The node items copied are those the block holds, at most its capacity.
    const uint64_t items = std::min<uint64_t>(uint64_t(block.lastNode) + kSpareItems, block.nodeCapacity);
    // Sized without the capacity limit, so it is never smaller than the items copied into it.
    if (!allocate(&buffers.items, (uint64_t(block.lastNode) + kSpareItems) * sizeof(GridC8))) {
        logPrintf("Memory allocation failure for grid (%zd)\n", size_t((block.lastNode + kSpareItems) * sizeof(GridC8)));
        return false;
    }
    // Having no lists or no handles also ends the job here, under the same message as a failed
    // allocation.
    if (L == 0 || !block.listHandles || !allocate(&buffers.lists, uint64_t(L) * sizeof(GridC32Handle))) {
        logPrintf("Memory allocation failure for list (%zd)\n", size_t(L) * sizeof(GridC32Handle));
        return false;
    }
    // The first failing step skips the rest. Clearing the result means that a point the kernel
    // does not write comes back as zeros.
    if (!copied(buffers.points, block.gridPoints, n * sizeof(Point3Di), CopyKind::HostToDevice) ||
        gpu().memset(buffers.result, 0, n * w4) != kSuccess ||
        !copied(buffers.items, block.nodes, items * sizeof(GridC8), CopyKind::HostToDevice) ||
        !copied(buffers.lists, block.listHandles, uint64_t(L) * sizeof(GridC32Handle), CopyKind::HostToDevice)) {
        logPrintf("Copy to the GPU failed\n");
        return false;
    }
    // The radius in whole grid units, with the fraction dropped and negative values raised to 0:
    // 0.25 at scale 0.01 gives 25.
    const uint32_t r = uint32_t(std::max(0.0, double(radius) / block.summary.scaleX));
    const GridC32Handle root = block.wholeTreeHandle();
    const bool computeMode = engine().tccMode;
    const uint64_t start = plat::tickCountMs();
    gpu().deviceSynchronize();
    if (const int pending = gpu().lastError()) logPrintf("  **** Pending error AFTER memcpy %d\n", pending);
    int status = 0;
    uint32_t* out = static_cast<uint32_t*>(buffers.result);
    // Lists per launch. For 2500 lists, density and surface need 3 launches, surfels 250, and
    // tccMode a single one.
    const uint32_t chunk = computeMode ? 50000 : (surfels ? 10 : 1000);
    int32_t scannerIds[16] = {};
    double frequencies[16] = {};
    // The first call only asks for the number of scanners. For density and surface it stays 0 and
    // the tables are not filled.
    const int scanners = surfels ? std::min(kxrGetScanners(nullptr, nullptr), 16) : 0;
    if (scanners > 0) kxrGetScanners(scannerIds, frequencies);
    // The surfel drivers write byte records and the other two 32-bit words, hence the two views of
    // the same result buffer. The last branch can only be density, because other ids were refused
    // at the top.
    if (channel == kChannelSurfel)
        status = launchNvoKernel(buffers.points, static_cast<uint8_t*>(buffers.result), buffers.items, buffers.lists,
                                 block.listHandles, L, chunk, r, root, buffers.density,
                                 static_cast<const double*>(buffers.source), scanners, scannerIds, frequencies, 0);
    else if (channel == kChannelSurfelGaussiansNoColor)
        status = launchNvoKernelGs(buffers.points, static_cast<uint8_t*>(buffers.result), buffers.items, buffers.lists,
                                   block.listHandles, L, chunk, r, root, buffers.density,
                                   static_cast<const double*>(buffers.source), scanners, scannerIds, frequencies, 0);
    else if (channel == kChannelSurface)
        status = launchC32NvonvoKernel(buffers.points, out, buffers.items, buffers.lists, block.listHandles, L,
                                       chunk, r, root, buffers.density);
    else
        status = launchDensityKernel(buffers.points, out, buffers.items, buffers.lists, block.listHandles, L,
                                     chunk, r, root);
    // Waits for the kernels, so that the logged duration covers their work and the results are
    // complete before they are copied.
    gpu().deviceSynchronize();
    logPrintf("Duration %lld ms\n", (long long)(plat::tickCountMs() - start));
    if (status != 0) {
        logPrintf("Kernel launch failure %d\n", status);
        return false;
    }
    // One block copy is right only if host and device use the same number of bytes per point, so a
    // result channel of another width fails here.
    if (surfels) {
        // The values as they are: 12 or 16 bytes a point.
        if (result->width != w4 || !copied(result->values.get(), buffers.result, n * w4, CopyKind::DeviceToHost)) {
            logPrintf("Copy from the GPU failed\n");
            return false;
        }
        if (channel == kChannelSurfelGaussiansNoColor)
            for (uint64_t i = 0; i < n; i += 10000) {
                // A sample for the log only: the three half floats in bytes 4 to 9 of every
                // 10000th point, so 25000 points give three lines.
                uint16_t h[3];
                std::memcpy(h, result->value(i) + 4, sizeof h);
                logPrintf("%lf %lf %lf\n", double(floatFromHalf(h[0])), double(floatFromHalf(h[1])),
                          double(floatFromHalf(h[2])));
            }
        return true;
    }
    // Density and surface values take one word each on the device and go through this host copy,
    // because the channel's own layout can be narrower.
    std::vector<uint32_t> words(n);
    if (!copied(words.data(), buffers.result, n * 4, CopyKind::DeviceToHost)) {
        logPrintf("Copy from the GPU failed\n");
        return false;
    }
    // Density is limited before it is narrowed to a byte, since 256 would otherwise wrap to 0. A
    // surface word is four packed bytes and is copied unchanged.
    for (uint64_t i = 0; i < n; ++i) {
        if (channel == kChannelDensity)
            result->value(i)[0] = uint8_t(std::min<uint32_t>(words[i], 255));
        else
            std::memcpy(result->value(i), &words[i], 4);
    }
    return true;
}

}  // namespace kxr
