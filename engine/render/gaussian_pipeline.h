// The host side of the Gaussian-splat renderer: the draw pass that gathers the
// visible Gaussians of the streamed blocks (redrawn with more thinning while the
// arrays are full), and per eye the projection, the prefix sum of the tile
// counts, the fall-back reductions when the (tile, depth) pairs do not fit the
// sort buffer, the pair sort, the tile start table and the tile renderer.
//
// Every step runs on the GPU worker's thread and synchronises before the host
// reads a result; a failing step logs its message with the device status.
//
// The splat buffers are sized from the image budget (kxrSetImageMem) at the first frame
// that draws a Gaussian channel, and again after the budget changed
// (ensureGaussianBuffers); a device that cannot hold them leaves the Gaussian channels
// undrawn (logged once per budget) and every other channel working. The prefix sum and
// the radix sort are CUB's in the CUDA build; the simulated device has a counterpart
// with the same call shape (kernels/sim_cub.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/view_record.h"
#include "engine/render/gpu_engine.h"
#include "engine/render/kernels/gaussian_launchers.h"

namespace kxr {

// The splat kernels, scan and sort of one build (see gaussian_launchers.h).
class SplatKernels {
public:
    virtual ~SplatKernels() = default;
    virtual const void* symbolHandle(GaussianSymbol symbol) = 0;
    virtual int draw(uint32_t n, unsigned long long* pixels, float* depth, float* depthsOut,
                     const ConstMemoryBlockStreamer* list, float factor) = 0;
    virtual int fullGridProcess(uint32_t n, uint32_t tilesX, uint32_t tilesY, bool rightEye) = 0;
    virtual int reduceGaussians(uint32_t n, const uint32_t* centres, int spacing, uint32_t tilesX, uint32_t tilesY) = 0;
    virtual int reduceGaussiansArea(uint32_t n, int lo, int hi) = 0;
    virtual int copyGaussians(uint32_t n, int spacing) = 0;
    virtual int countSplatsPerBlock(uint32_t pairs) = 0;
    virtual int filterSplatsPerBlock(uint32_t tiles) = 0;
    virtual int tileRenderer(int renderer, uint32_t tilesX, uint32_t tilesY, uint32_t* colour, uint32_t* depth) = 0;
    virtual int inclusiveSum(void* scratch, size_t* bytes, const uint32_t* in, uint32_t* out, uint32_t n) = 0;
    virtual int sortPairs(void* scratch, size_t* bytes, const uint64_t* keysIn, uint64_t* keysOut,
                          const uint32_t* valuesIn, uint32_t* valuesOut, uint32_t n, int endBit) = 0;
    virtual int geometrySplat(uint32_t* colour, uint32_t* depthWords, const unsigned long long* pixels,
                              const float* depths, const ProjectionImageData& view) = 0;
};

// The kernels of the runtime in use: CUDA's, or the simulated device's, unless
// a test chose others (useSplatKernels; null goes back).
SplatKernels& splatKernels();
SplatKernels& simulatedSplatKernels();
void useSplatKernels(SplatKernels* kernels);

// Redraws of a full draw pass before the last draw is kept as it stands.
constexpr int kMaxGaussianRedraws = 8;

// (x + 127) and (x + 255) cut down to multiples of 128 and 256.
inline uint64_t align128(uint64_t x) { return (x + 127) & ~uint64_t(127); }
inline uint64_t align256(uint64_t x) { return (x + 255) & ~uint64_t(255); }

// Bytes of the projection buffer laid out for n Gaussians, its prefix-sum scratch
// included.
uint64_t gaussianProjectionBytes(uint32_t n);

// Tiles across and down of a view: 24 x 24 pixels each.
inline uint32_t tilesAcross(const ProjectionImageData& v) { return (uint32_t(v.width) + 23) / 24; }
inline uint32_t tilesDown(const ProjectionImageData& v) { return (uint32_t(v.height) + 23) / 24; }

// The draw pass over n list slots of the streamer record `list` (device address
// of blockStreamer_c): the drawn count goes to the record's count. Returns 1, 0
// without splat buffers.
int launchDrawGaussians(GpuEngine& engine, unsigned long long* pixels, float* depth, uint32_t n,
                        const ConstMemoryBlockStreamer* list);

// Lays out the projection buffer for n Gaussians, sizes the prefix-sum scratch
// and uploads the record; false (logged) when a step failed.
bool prepareFrame(GpuEngine& engine, uint32_t n);

// Lays out the sort buffer for m pairs and sizes the sort's scratch: whether all
// of it fits the sort buffer.
bool sortBufferFits(GpuEngine& engine, uint64_t m, uint32_t tiles);

// Sorts one eye's pairs and builds its tile start table; returns the pair count
// (0: nothing to render, or a failure that was logged).
uint64_t sortEye(GpuEngine& engine, uint32_t n, const ProjectionImageData& view, int eye);

// Launches the tile renderer that the view asks for on the current eye.
int launchRenderFrame(GpuEngine& engine, const ProjectionImageData& view, uint32_t* colour, uint32_t* depth);

// Renders the drawn Gaussians into the colour frame (right eye W x H words after
// the left) and the depth-word frame (right eye pixelCount words after the left).
// 1 on success or when nothing was drawn, 0 when an eye was abandoned.
int launchFullGridProcess(GpuEngine& engine, uint32_t* colour, uint32_t* depth, const ProjectionImageData& view,
                          const float left[16], const float right[16]);

// The geometry splat of the surfel channels: the output colour and depth words
// of the view from the point pass's pixel words and depths. 1 when drawn, 0 for
// a view narrower than 64 pixels (the frame is left as it was) or a failed launch
// (logged).
int launchGeometrySplat(uint32_t* colour, uint32_t* depthWords, const unsigned long long* pixels, const float* depths,
                        const ProjectionImageData& view);

}  // namespace kxr
