/*
 * Runs the density, surface and surfel kernels over a block's lists. Each public launch function
 * fills a zeroed constant record, copies it to the device symbol through uploadRecord, then hands
 * runChunks a lambda that calls the matching launcher. The upload has to come first, because the
 * record holds the root cell, sign tables and addresses and is not among the launch arguments.
 * Symbol lookup and launches both go through analysisLaunchers(), so they refer to the same build.
 * A nonzero error number ends the call and is returned.
 */
#include "engine/analysis/analysis_drivers.h"

#include <algorithm>
#include <cmath>

#include "engine/base/engine_log.h"
#include "engine/base/gpu_runtime.h"
#include "platform/gpu/simulated_gpu.h"

namespace kxr {
namespace {

using plat::gpu::CopyKind;
using plat::gpu::kSuccess;

// Defines an adapter class that passes each virtual call, with unchanged arguments, to the free
// launchers of namespace NS. One macro serves both builds because kxr_sim and kxr_gpu declare the
// same functions; a launcher whose signature changes has to change here too.
#define KXR_FORWARDING_ANALYSIS(Name, NS)                                                                       \
    class Name final : public AnalysisLaunchers {                                                               \
    public:                                                                                                     \
        const void* symbol(AnalysisSymbol s) override { return NS::analysisSymbol(s); }                        \
        void density(uint32_t b, uint32_t l, const Point3Di* p, uint32_t* o, const GridC8* i,                   \
                     const GridC32Handle* h, uint32_t r) override {                                             \
            NS::launchDensityChunk(b, l, p, o, i, h, r);                                                        \
        }                                                                                                       \
        void surface(uint32_t b, uint32_t l, const Point3Di* p, uint32_t* o, const GridC8* i,                   \
                     const GridC32Handle* h, uint32_t r) override {                                             \
            NS::launchSurfaceChunk(b, l, p, o, i, h, r);                                                        \
        }                                                                                                       \
        void nvo(bool g, uint32_t b, uint32_t l, const Point3Di* p, uint8_t* o, const GridC8* i,                \
                 const GridC32Handle* h, uint32_t r) override {                                                 \
            NS::launchNvoChunk(g, b, l, p, o, i, h, r);                                                         \
        }                                                                                                       \
    };

KXR_FORWARDING_ANALYSIS(SimAnalysis, kxr_sim)
#ifdef KXR_HAVE_CUDA
KXR_FORWARDING_ANALYSIS(CudaAnalysis, kxr_gpu)
#endif

// The sign and pair tables every record carries.
template <typename Record>
void fillTables(Record& r) {
    // p numbers the pairs in the order they are visited: 0 is (0, 1), 7 is (1, 2) and 27 is (6,
    // 7). The inner loop runs 7 + 6 + ... + 1 = 28 times in total, which exactly fills pairFirst
    // and pairSecond.
    int p = 0;
    for (int j = 0; j < 8; ++j) {
        // Bits 0, 1 and 2 of the octant index j select the negative side in x, y and z. For j = 5
        // (binary 101) the signs are -1, 1, -1.
        r.signX[j] = (j & 1) ? -1 : 1;
        r.signY[j] = (j & 2) ? -1 : 1;
        r.signZ[j] = (j & 4) ? -1 : 1;
        for (int k = j + 1; k < 8; ++k, ++p) {
            r.pairFirst[p] = j;
            r.pairSecond[p] = k;
        }
    }
}

// Resolves the symbol to a device address and copies the whole record over it. The copied size is
// sizeof record, so the record type passed has to be the one that belongs to the symbol.
template <typename Record>
int uploadRecord(AnalysisSymbol symbol, const Record& record) {
    void* address = nullptr;
    if (const int e = gpu().symbolAddress(&address, analysisLaunchers().symbol(symbol)); e != kSuccess) return e;
    return gpu().memcpy(address, &record, sizeof record, CopyKind::HostToDevice);
}

// Launches every chunk; progress logs "%.0lf." with the percentage after each chunk.
template <typename Launch>
int runChunks(Launch&& launch, const GridC32Handle* lists, const GridC32Handle* hostLists, uint32_t listCount,
              uint32_t chunk, bool progress) {
    // Waits for work already queued on the device before the first chunk starts.
    gpu().deviceSynchronize();
    const uint32_t chunks = chunkCount(listCount, chunk);
    for (uint32_t c = 0; c < chunks; ++c) {
        const uint32_t first = c * std::max(chunk, 1u);
        // The last chunk takes what remains: 10 lists in chunks of 4 run as 4, 4 and 2, the last
        // from min(10 - 8, 4).
        const uint32_t n = std::min(listCount - first, listCount > chunk ? chunk : listCount);
        // The grid is as wide as the chunk's longest list needs. Counts are read from hostLists
        // because lists is a device array, so both arrays must hold the same handles in the same
        // order.
        uint64_t largest = 0;
        for (uint32_t i = 0; i < n; ++i) largest = std::max(largest, hostLists[first + i].count());
        logPrintf(".");
        gpu().deviceSynchronize();
        // At 4 points per thread block, largest / 4 + 1 covers the remainder and is never zero: 10
        // points give 3 blocks, an empty chunk gives 1. Only the handle pointer moves on from
        // chunk to chunk; the lambdas pass the same points, output and items each time.
        launch(uint32_t(largest / 4 + 1), n, lists + first);
        // The launchers return void, so a failure is read from the runtime. The first one ends the
        // run and later chunks are not launched.
        if (const int error = gpu().lastError()) {
            logPrintf("Error during GPU calc\n");
            return error;
        }
        if (progress) logPrintf("%.0lf.", 100.0 * c / chunks);
    }
    gpu().deviceSynchronize();
    return 0;
}

// Shared body of both surfel entry points. The gaussians flag only selects the kernel and with it
// the size of an output value; the record is built the same way for both.
int launchSurfels(bool gaussians, const Point3Di* points, uint8_t* output, const GridC8* items,
                  const GridC32Handle* lists, const GridC32Handle* hostLists, uint32_t listCount, uint32_t chunk,
                  uint32_t radius, const GridC32Handle& root, const uint32_t* density, const double* source,
                  int scannerCount, const double* scannerFrequencies, uint8_t flag) {
    // Value initialisation also zeroes the reserved bytes, which are uploaded with the rest.
    NvoConst record{};
    record.density = uint64_t(uintptr_t(density));
    record.source = uint64_t(uintptr_t(source));
    // Only the first scanner's frequency counts: 20 gives a period of 0.05. No scanners, a null
    // table or a zero frequency give 0 instead of a division by zero.
    record.period = scannerCount > 0 && scannerFrequencies && scannerFrequencies[0] != 0 ? 1.0 / scannerFrequencies[0] : 0;
    record.radius = int32_t(radius);
    // Flooring before the multiplication makes this a multiple of 5: R = 100 gives 12.96, floored
    // to 12, so 60. A radius of 7 or less gives 0.
    record.minimumRadius = 5 * int32_t(std::floor(float(radius) / 7.7170167f));
    record.flag = flag;
    record.root = root;
    fillTables(record);
    if (const int e = uploadRecord(AnalysisSymbol::Nvo, record); e != kSuccess) return e;
    AnalysisLaunchers& l = analysisLaunchers();
    // The record keeps R itself while the launch argument is one and a half times that, rounded
    // down: R = 5 gives 7. The 64-bit factor keeps 3 * radius from wrapping.
    const uint32_t kernelRadius = uint32_t(3ull * radius / 2);
    return runChunks(
        [&](uint32_t blocks, uint32_t n, const GridC32Handle* chunkLists) {
            l.nvo(gaussians, blocks, n, points, output, items, chunkLists, kernelRadius);
        },
        lists, hostLists, listCount, chunk, true);
}

}  // namespace

// Chooses the launchers by the device that gpu() returns at each call, so the choice follows the
// device in use. Builds without KXR_HAVE_CUDA have only the simulated ones. The returned objects
// are function statics, so the references stay valid after the call.
AnalysisLaunchers& analysisLaunchers() {
#ifdef KXR_HAVE_CUDA
    if (!dynamic_cast<plat::gpu::SimulatedGpu*>(&gpu())) {
        static CudaAnalysis cuda;
        return cuda;
    }
#endif
    static SimAnalysis sim;
    return sim;
}

uint32_t chunkCount(uint32_t lists, uint32_t chunk) {
    if (lists == 0) return 0;
    // Testing chunk == 0 here also keeps the division below from dividing by zero.
    if (chunk == 0 || lists <= chunk) return 1;
    return (lists + chunk - 1) / chunk;
}

// Unlike the surface and surfel drivers, this one passes radius to the kernel unscaled and stores
// none in the record. It also logs no percentages.
int launchDensityKernel(const Point3Di* points, uint32_t* output, const GridC8* items, const GridC32Handle* lists,
                        const GridC32Handle* hostLists, uint32_t listCount, uint32_t chunk, uint32_t radius,
                        const GridC32Handle& root) {
    DensityConst record{};
    record.root = root;
    fillTables(record);
    if (const int e = uploadRecord(AnalysisSymbol::Density, record); e != kSuccess) return e;
    AnalysisLaunchers& l = analysisLaunchers();
    return runChunks(
        [&](uint32_t blocks, uint32_t n, const GridC32Handle* chunkLists) {
            l.density(blocks, n, points, output, items, chunkLists, radius);
        },
        lists, hostLists, listCount, chunk, false);
}

// A null density is stored as device address 0 in the record.
int launchC32NvonvoKernel(const Point3Di* points, uint32_t* output, const GridC8* items, const GridC32Handle* lists,
                          const GridC32Handle* hostLists, uint32_t listCount, uint32_t chunk, uint32_t radius,
                          const GridC32Handle& root, const uint32_t* density) {
    SurfaceConst record{};
    record.density = uint64_t(uintptr_t(density));
    record.radius = int32_t(radius);
    record.root = root;
    fillTables(record);
    if (const int e = uploadRecord(AnalysisSymbol::Surface, record); e != kSuccess) return e;
    AnalysisLaunchers& l = analysisLaunchers();
    const uint32_t kernelRadius = uint32_t(3ull * radius / 2);
    return runChunks(
        [&](uint32_t blocks, uint32_t n, const GridC32Handle* chunkLists) {
            l.surface(blocks, n, points, output, items, chunkLists, kernelRadius);
        },
        lists, hostLists, listCount, chunk, true);
}

}  // namespace kxr

namespace kxr {

int launchNvoKernel(const Point3Di* points, uint8_t* output, const GridC8* items, const GridC32Handle* lists,
                    const GridC32Handle* hostLists, uint32_t listCount, uint32_t chunk, uint32_t radius,
                    const GridC32Handle& root, const uint32_t* density, const double* source, int scannerCount,
                    const int32_t*, const double* scannerFrequencies, uint8_t flag) {
    return launchSurfels(false, points, output, items, lists, hostLists, listCount, chunk, radius, root, density,
                         source, scannerCount, scannerFrequencies, flag);
}

int launchNvoKernelGs(const Point3Di* points, uint8_t* output, const GridC8* items, const GridC32Handle* lists,
                      const GridC32Handle* hostLists, uint32_t listCount, uint32_t chunk, uint32_t radius,
                      const GridC32Handle& root, const uint32_t* density, const double* source, int scannerCount,
                      const int32_t*, const double* scannerFrequencies, uint8_t flag) {
    return launchSurfels(true, points, output, items, lists, hostLists, listCount, chunk, radius, root, density,
                         source, scannerCount, scannerFrequencies, flag);
}

}  // namespace kxr
