/*
 * Turns the Gaussians gathered for a view into colour and depth pixels, calling the kernels
 * through one interface with a simulated and a CUDA implementation. launchDrawGaussians gathers
 * the splats and leaves their number in the engine's record; launchFullGridProcess then counts,
 * sorts and renders them eye by eye. These stages share engine.gaussianRecord, whose addresses are
 * carved out of the engine's device arrays and which is uploaded again after its layout changes.
 * The order matters: prepareFrame sets the layout and scratch size that sortEye relies on, and
 * sortEye fills the tile table before launchRenderFrame draws.
 */
#include "engine/render/gaussian_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "engine/base/engine_log.h"
#include "engine/base/gpu_runtime.h"
#include "engine/store/channel_histogram.h"
#include "platform/gpu/simulated_gpu.h"

namespace kxr {

namespace {

using plat::gpu::CopyKind;
using plat::gpu::kSuccess;

// Defines a SplatKernels class that hands each call on unchanged to a function in namespace NS. A
// kernel added to the interface needs an entry here and a function of matching signature in
// kxr_sim and, with KXR_HAVE_CUDA, in kxr_gpu.
#define KXR_FORWARDING_SPLAT_KERNELS(Name, NS)                                                                    \
    class Name final : public SplatKernels {                                                                      \
    public:                                                                                                          \
        const void* symbolHandle(GaussianSymbol s) override { return NS::gaussianSymbolHandle(s); }                 \
        int draw(uint32_t n, unsigned long long* p, float* d, float* out, const ConstMemoryBlockStreamer* list,      \
                 float factor) override {                                                                            \
            return NS::launchGaussianDraw(n, p, d, out, list, factor);                                               \
        }                                                                                                            \
        int fullGridProcess(uint32_t n, uint32_t tx, uint32_t ty, bool right) override {                              \
            return NS::launchFullGridProcess(n, tx, ty, right);                                                      \
        }                                                                                                            \
        int reduceGaussians(uint32_t n, const uint32_t* c, int s, uint32_t tx, uint32_t ty) override {               \
            return NS::launchReduceGaussians(n, c, s, tx, ty);                                                       \
        }                                                                                                            \
        int reduceGaussiansArea(uint32_t n, int lo, int hi) override {                                               \
            return NS::launchReduceGaussiansArea(n, lo, hi);                                                         \
        }                                                                                                            \
        int copyGaussians(uint32_t n, int s) override { return NS::launchCopyGaussians(n, s); }                      \
        int countSplatsPerBlock(uint32_t pairs) override { return NS::launchCountSplatsPerBlock(pairs); }            \
        int filterSplatsPerBlock(uint32_t tiles) override { return NS::launchFilterSplatsPerBlock(tiles); }          \
        int tileRenderer(int r, uint32_t tx, uint32_t ty, uint32_t* c, uint32_t* d) override {                       \
            return NS::launchTileRenderer(r, tx, ty, c, d);                                                          \
        }                                                                                                            \
        int inclusiveSum(void* s, size_t* b, const uint32_t* in, uint32_t* out, uint32_t n) override {               \
            return NS::inclusiveSum(s, b, in, out, n);                                                               \
        }                                                                                                            \
        int sortPairs(void* s, size_t* b, const uint64_t* ki, uint64_t* ko, const uint32_t* vi, uint32_t* vo,        \
                      uint32_t n, int endBit) override {                                                             \
            return NS::sortPairs(s, b, ki, ko, vi, vo, n, endBit);                                                   \
        }                                                                                                            \
        int geometrySplat(uint32_t* c, uint32_t* d, const unsigned long long* p, const float* f,                     \
                          const ProjectionImageData& v) override {                                                   \
            return NS::launchGeometrySplat(c, d, p, f, v);                                                           \
        }                                                                                                            \
    };

KXR_FORWARDING_SPLAT_KERNELS(SimSplatKernels, kxr_sim)
#ifdef KXR_HAVE_CUDA
KXR_FORWARDING_SPLAT_KERNELS(CudaSplatKernels, kxr_gpu)
#endif

std::atomic<SplatKernels*> testKernels{nullptr};

template <typename T>
T* at(uint64_t address) {
    // The record keeps addresses as 64-bit integers. The pointers made here go to kernels, memcpy
    // and memset; the host code does not read through them.
    return reinterpret_cast<T*>(uintptr_t(address));
}

// The device status after a step: the step's own, else the device's pending one.
int stepStatus(int status) {
    // Waiting first lets an error of work still running show up in this step instead of a later
    // one. The pending error is asked for only if the step itself returned 0.
    gpu().deviceSynchronize();
    return status != 0 ? status : gpu().lastError();
}

// Logs a nonzero status and returns true, so that callers test and report in one condition. The
// format must take the number as %d, then the text as %s.
bool failed(int status, const char* format) {
    if (status == 0) return false;
    logPrintf(format, status, gpu().errorText(status));
    return true;
}

// Null when the lookup fails; callers check this before they copy to the address.
void* symbolAddress(const void* handle) {
    void* address = nullptr;
    if (gpu().symbolAddress(&address, handle) != kSuccess) return nullptr;
    return address;
}

// Copies the whole host record over the device's copy at `self`. Changes made to the record on the
// host do not reach the device until this runs. A null `self` counts as a failure, just as a
// failed copy does.
bool uploadRecord(GpuEngine& engine, const char* format) {
    void* target = at<void>(engine.gaussianRecord.self);
    if (target && gpu().memcpy(target, &engine.gaussianRecord, sizeof engine.gaussianRecord,
                               CopyKind::HostToDevice) == kSuccess)
        return true;
    const int error = gpu().lastError();
    logPrintf(format, error, gpu().errorText(error));
    return false;
}

// The key bits the sort needs: the depth bits and enough for every tile index.
int sortEndBit(uint32_t tiles) {
    // The tile index sits above 32 depth bits, so the sort groups by tile and orders by depth
    // within it. For 96 tiles, 2^6 = 64 is too few and 2^7 = 128 is enough, which gives end bit
    // 39; a single tile gives 32.
    int bits = 0;
    while (bits < 32 && (uint64_t(1) << bits) < tiles) ++bits;
    return 32 + bits;
}

// The total of the tile counts: their inclusive prefix sum's last entry.
bool pairTotal(GpuEngine& engine, uint32_t n, uint64_t* m) {
    // Needs n of at least 1, because entry n - 1 is read, and an earlier prepareFrame for the
    // scratch. Tile counts 3, 0, 2 sum to 3, 3, 5, so *m becomes 5. On failure *m keeps its old
    // value.
    GaussianRenderMemory& R = engine.gaussianRecord;
    SplatKernels& K = splatKernels();
    gpu().deviceSynchronize();
    // The call takes a pointer to the size, so it gets a copy and the record's own value stays for
    // the next total.
    size_t bytes = R.scanScratchBytes;
    const int status = stepStatus(
        K.inclusiveSum(at<void>(R.scanScratch), &bytes, at<uint32_t>(R.tileCounts), at<uint32_t>(R.prefixSums), n));
    if (failed(status, "ERROR after inclusiveSum: %d (%s)\n")) return false;
    uint32_t last = 0;
    if (gpu().memcpy(&last, at<uint32_t>(R.prefixSums) + (n - 1), 4, CopyKind::DeviceToHost) != kSuccess) {
        failed(gpu().lastError(), "ERROR after inclusiveSum: %d (%s)\n");
        return false;
    }
    *m = last;
    return true;
}

}  // namespace

SplatKernels& simulatedSplatKernels() {
    static SimSplatKernels sim;
    return sim;
}

// Null brings back the normal choice. The pointer is not owned, so the kernels must outlive their
// use here.
void useSplatKernels(SplatKernels* kernels) { testKernels.store(kernels); }

// The choice is made anew at each call, and one frame calls this several times. Swapping kernels
// in the middle of a frame would therefore mix two implementations.
SplatKernels& splatKernels() {
    if (SplatKernels* chosen = testKernels.load()) return *chosen;
#ifdef KXR_HAVE_CUDA
    // CUDA kernels cannot run on the simulated device, so even a CUDA build looks at the type of
    // the device in use.
    if (!dynamic_cast<plat::gpu::SimulatedGpu*>(&gpu())) {
        static CudaSplatKernels cuda;
        return cuda;
    }
#endif
    return simulatedSplatKernels();
}

// The size must follow the layout in prepareFrame: four arrays of 4 bytes a Gaussian, one of 12,
// then the prefix sum's scratch. A sum called with null scratch only reports the bytes it needs.
uint64_t gaussianProjectionBytes(uint32_t n) {
    size_t scratch = 0;
    splatKernels().inclusiveSum(nullptr, &scratch, nullptr, nullptr, n);
    return 4 * align128(4 * uint64_t(n)) + align128(12 * uint64_t(n)) + scratch;
}

// Returns 0 when there is no buffer or no counter symbol, and 1 otherwise, even for an empty list.
// The number gathered is left in R.count, where launchFullGridProcess picks it up.
int launchDrawGaussians(GpuEngine& engine, unsigned long long* pixels, float* depth, uint32_t n,
                        const ConstMemoryBlockStreamer* list) {
    GaussianRenderMemory& R = engine.gaussianRecord;
    R.count = 0;
    if (R.capacity == 0 || !engine.gaussianArrays[kGsProjection]) return 0;
    if (n == 0) return 1;
    SplatKernels& K = splatKernels();
    void* counter = symbolAddress(K.symbolHandle(GaussianSymbol::Count));
    if (!counter) return 0;
    double x = 1.0;
    uint32_t count = 0;
    for (int redraw = 0;; ++redraw) {
        // The counter is cleared before each attempt, or a redraw would add to the count of the
        // one before.
        const uint32_t zero = 0;
        gpu().memcpy(counter, &zero, 4, CopyKind::HostToDevice);
        gpu().deviceSynchronize();
        K.draw(n, pixels, depth, at<float>(R.depths), list, float(1.0 / x));
        gpu().deviceSynchronize();
        gpu().memcpy(&count, counter, 4, CopyKind::DeviceToHost);
        // An exactly full buffer counts as overflow too, so it is drawn again.
        if (count < R.capacity) break;
        if (redraw == kMaxGaussianRedraws) {
            // Every visited list draws its first point whatever the thinning: keep
            // what this draw gathered.
            logPrintf("Gaussians still fill the buffer after %d redraws: the first %u of %u kept\n", redraw,
                      R.capacity, count);
            count = R.capacity;
            break;
        }
        // Each redraw at least halves x and so at least doubles the factor passed to draw. With
        // room for 1000, a count of 4000 gives x = 0.25 and factor 4; a count of 1200 would give
        // 0.83, so 0.5 applies and the factor is 2.
        x *= std::min(double(R.capacity) / double(count), 0.5);
    }
    R.count = count;
    return 1;
}

// Lays out the projection buffer for n Gaussians and uploads the record. It runs once a frame, and
// both eyes use the same layout.
bool prepareFrame(GpuEngine& engine, uint32_t n) {
    GaussianRenderMemory& R = engine.gaussianRecord;
    SplatKernels& K = splatKernels();
    R.count = n;
    // For n = 32, A is 128 and B is 384: depths at 0, radii at 128, conics at 256, tile counts at
    // 640, prefix sums at 768 and scratch at 896. A change here must also be made in
    // gaussianProjectionBytes.
    const uint64_t A = align128(4 * uint64_t(n)), B = align128(12 * uint64_t(n));
    const uint64_t base = uint64_t(uintptr_t(engine.gaussianArrays[kGsProjection]));
    R.depths = base;
    R.radii = base + A;
    R.conics = base + 2 * A;
    R.tileCounts = base + 2 * A + B;
    R.prefixSums = base + 3 * A + B;
    R.scanScratch = base + 4 * A + B;
    // Catches errors left by earlier work, so that they are not blamed on the prefix sum.
    if (failed(stepStatus(0), "ERROR before inclusicveSum: %d (%s)\n")) return false;
    size_t bytes = 0;
    // A dry run: with null scratch only the size comes back, so it does no harm that input and
    // output are the same array.
    const int status =
        stepStatus(K.inclusiveSum(nullptr, &bytes, at<uint32_t>(R.tileCounts), at<uint32_t>(R.tileCounts), n));
    if (failed(status, "ERROR after inclusicveSum dry run: %d (%s)\n")) return false;
    if (n > R.capacity || 4 * A + B + bytes > engine.gaussianBytes[kGsProjection]) {
        logPrintf("The prefix sum of %u Gaussians needs %llu bytes of scratch: more than the buffer holds\n", n,
                  (unsigned long long)bytes);
        return false;
    }
    R.scanScratchBytes = bytes;
    return uploadRecord(engine, "  **** Pending error after const memory copy (init GS) %d (%s)\n");
}

// Writes the layout for m pairs into the host record and tells whether it fits. The addresses are
// set even when it does not, so the record holds the layout of the latest call, and nothing is
// uploaded here.
bool sortBufferFits(GpuEngine& engine, uint64_t m, uint32_t tiles) {
    GaussianRenderMemory& R = engine.gaussianRecord;
    // For m = 64, K is 512 and V is 256: keys in at 0, keys out at 512, values out at 1024, values
    // in at 1280 and scratch at 1536.
    const uint64_t K = align256(8 * m), V = align256(4 * m);
    const uint64_t base = uint64_t(uintptr_t(engine.gaussianArrays[kGsSort]));
    R.keysIn = base;
    R.keysOut = base + K;
    R.valuesOut = base + 2 * K;
    R.valuesIn = base + 2 * K + V;
    R.sortScratch = base + 2 * K + 2 * V;
    // The sort takes a 32-bit count, so a larger m must be turned away before the cast below.
    if (m > 0xFFFFFFFFull) return false;
    size_t bytes = 0;
    splatKernels().sortPairs(nullptr, &bytes, at<uint64_t>(R.keysIn), at<uint64_t>(R.keysOut),
                                at<uint32_t>(R.valuesIn), at<uint32_t>(R.valuesOut), uint32_t(m), sortEndBit(tiles));
    R.sortScratchBytes = bytes;
    // The whole layout, its alignment gaps included, must lie in the buffer.
    return 2 * K + 2 * V + bytes <= engine.gaussianBytes[kGsSort];
}

// Builds one eye's sorted pairs of tile and Gaussian and its tile table, thinning the pairs until
// the sort buffer holds them. Returns the number of pairs; 0 means either a failure or no pairs,
// and the caller stops the frame for both.
uint64_t sortEye(GpuEngine& engine, uint32_t n, const ProjectionImageData& view, int eye) {
    GaussianRenderMemory& R = engine.gaussianRecord;
    SplatKernels& K = splatKernels();
    const uint32_t TX = tilesAcross(view), TY = tilesDown(view), tiles = TX * TY;
    // The table has one entry more than there are tiles: 12 x 8 tiles take 97 entries, or 388
    // bytes. The memset below clears the same size.
    if (uint64_t(tiles + 1) * 4 > engine.gaussianBytes[kGsTileStarts]) {
        logPrintf("Too many tiles (%u x %u) for the Gaussian tile table\n", TX, TY);
        return 0;
    }
    const uint64_t centres = eye == 0 ? R.centresLeft : R.centresRight;
    int spacing = 2;
    uint64_t m = 0;
    if (!pairTotal(engine, n, &m)) return 0;
    bool fits = sortBufferFits(engine, m, tiles);
    // Tries spacings 4, 8 and 16 and stops at the first that fits. Each try changes the tile
    // counts, so the total has to be taken again. The centres are passed as an argument because
    // the record gets this eye's centres only after a fit is found.
    for (int s = 4; !fits && s <= 16; s *= 2) {
        // Coarser samples along the tile edges: fewer tiles a Gaussian.
        spacing = s;
        if (failed(stepStatus(K.reduceGaussians(n, at<uint32_t>(centres), s, TX, TY)),
                   "ERROR after reduceGaussians: %d (%s)\n") ||
            !pairTotal(engine, n, &m))
            return 0;
        fits = sortBufferFits(engine, m, tiles);
    }
    if (!fits) {
        // Drop the Gaussians with the most (and fewest) tiles.
        static const int kLow[20] = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3};
        std::vector<uint32_t> counts(n);
        ChannelHistogram histogram;
        for (int r = 0; r < 20 && !fits; ++r) {
            // Read back in each round, since the round before changed the counts and the upper
            // limit must follow them.
            if (gpu().memcpy(counts.data(), at<uint32_t>(R.tileCounts), 4 * uint64_t(n), CopyKind::DeviceToHost) !=
                kSuccess)
                return 0;
            histogram.sampleCount = n;
            histogram.fillU16(4, 0, reinterpret_cast<const uint8_t*>(counts.data()));
            const int hi = int(histogram.percentile(99));
            // Emptied at once so that the next round's percentile does not include these counts.
            histogram.clearBins();
            if (failed(stepStatus(K.reduceGaussiansArea(n, kLow[r], hi)), "ERROR after reduceGaussiansArea: %d (%s)\n") ||
                !pairTotal(engine, n, &m))
                return 0;
            fits = sortBufferFits(engine, m, tiles);
        }
        if (!fits) {
            logPrintf("Cannot reduce gaussians %ld\n", long(m));
            return 0;
        }
    }
    // From here the layout and pair count are final. copyGaussians is given no addresses, so the
    // record must be uploaded before it runs.
    R.centres = centres;
    R.pairs = uint32_t(m);
    R.count = n;
    R.tilesX = TX;
    R.tilesY = TY;
    gpu().deviceSynchronize();
    if (!uploadRecord(engine, "  **** Pending error after const memory copy (sort GS) %d (%s)\n")) return 0;
    if (failed(stepStatus(0), "ERROR after SortPairs #1: %d (%s)\n")) return 0;
    // The pairs exactly as counted: with the last spacing used.
    if (failed(stepStatus(K.copyGaussians(n, spacing)), "ERROR after copyGaussians: %d (%s)\n")) return 0;
    size_t bytes = R.sortScratchBytes;
    int status = K.sortPairs(at<void>(R.sortScratch), &bytes, at<uint64_t>(R.keysIn), at<uint64_t>(R.keysOut),
                             at<uint32_t>(R.valuesIn), at<uint32_t>(R.valuesOut), uint32_t(m), sortEndBit(tiles));
    // Skipped when the sort failed, which keeps the sort's status for the log. The table is
    // cleared before the test for no pairs, so it holds no starts from an earlier eye or frame.
    if (status == 0) status = gpu().memset(at<void>(R.tileStarts), 0, (uint64_t(tiles) + 1) * 4);
    if (failed(stepStatus(status), "ERROR after SortPairs #2: %d (%s)\n")) return 0;
    if (m == 0) return 0;
    if (failed(stepStatus(K.countSplatsPerBlock(uint32_t(m))), "ERROR after countSplatsPerBlock: %d (%s)\n")) return 0;
    if (failed(stepStatus(K.filterSplatsPerBlock(tiles)), "ERROR after filterSplatsPerBlock: %d (%s)\n")) return 0;
    return m;
}

int launchRenderFrame(GpuEngine& engine, const ProjectionImageData& view, uint32_t* colour, uint32_t* depth) {
    const GaussianRenderMemory& R = engine.gaussianRecord;
    int renderer = 0;  // colour
    // Zero contrast wins over a request for depth. Otherwise a clip range under 1000 also selects
    // both outputs: front 10 and far 500 span 490, so renderer 2 is used.
    if (view.contrast == 0.0f) renderer = 1;  // depth only
    else if (view.returnDepth || view.userClipFar - view.userClipFront < 1000.0f) renderer = 2;  // both
    return stepStatus(splatKernels().tileRenderer(renderer, R.tilesX, R.tilesY, colour, depth));
}

// Draws the left eye and, in stereo, the right one. No Gaussians is a success that leaves the
// images untouched. The eyes share the sort buffer and tile table, so one eye must be fully
// rendered before the next is sorted.
int launchFullGridProcess(GpuEngine& engine, uint32_t* colour, uint32_t* depth, const ProjectionImageData& view,
                          const float left[16], const float right[16]) {
    GaussianRenderMemory& R = engine.gaussianRecord;
    const uint32_t n = R.count;
    if (n == 0) return 1;
    SplatKernels& K = splatKernels();
    void* matrix = symbolAddress(K.symbolHandle(GaussianSymbol::ViewMatrix));
    const uint32_t TX = tilesAcross(view), TY = tilesDown(view);
    const bool stereo = view.viewFlags & kViewStereo;
    for (int eye = 0; eye < (stereo ? 2 : 1); ++eye) {
        // 64 bytes are the 16 floats of one eye's matrix, which has to be in place before that
        // eye's grid pass.
        if (!matrix || gpu().memcpy(matrix, eye == 0 ? left : right, 64, CopyKind::HostToDevice) != kSuccess) {
            failed(gpu().lastError(), "ERROR after view matrix copy: %d (%s)\n");
            return 0;
        }
        gpu().deviceSynchronize();
        if (eye == 0 && !prepareFrame(engine, n)) return 0;
        if (failed(stepStatus(K.fullGridProcess(n, TX, TY, eye == 1)),
                   eye == 0 ? "ERROR after Left Full: %d (%s)\n" : "ERROR after Right Full: %d (%s)\n"))
            return 0;
        if (sortEye(engine, n, view, eye) == 0) return 0;
        // The right eye's image follows the left one, counted in pixels and not bytes: at 192 x
        // 128 it starts at word 24576. Its depth starts at pixelCount instead, and a null depth
        // stays null.
        const uint64_t colourOffset = eye == 0 ? 0 : uint64_t(uint16_t(view.width)) * uint64_t(uint16_t(view.height));
        const uint64_t depthOffset = eye == 0 ? 0 : uint64_t(uint32_t(view.pixelCount));
        // A render error is only logged: the loop goes on to the other eye and the function still
        // returns 1.
        failed(launchRenderFrame(engine, view, colour + colourOffset, depth ? depth + depthOffset : nullptr),
               eye == 0 ? "ERROR after Left Frame: %d (%s)\n" : "ERROR after Right Frame: %d (%s)\n");
    }
    return 1;
}

int launchGeometrySplat(uint32_t* colour, uint32_t* depthWords, const unsigned long long* pixels, const float* depths,
                        const ProjectionImageData& view) {
    const int status = splatKernels().geometrySplat(colour, depthWords, pixels, depths, view);
    // A negative status returns 0 without a log line or a wait. A positive one, or an error
    // pending on the device, is logged and returns 0 as well.
    if (status < 0) return 0;
    return failed(stepStatus(status), "ERROR after GeometrySplat: %d (%s)\n") ? 0 : 1;
}

}  // namespace kxr
