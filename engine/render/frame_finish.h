// Frame finishing of the CPU renderer's pictures: background fill, conversion of the
// renderer's camera distances to 32-bit z words, points drawn as (shaded) discs, the
// hires reduction (smoothing and 2 x 2 halving) and the depth-to-z conversion of
// window picking. Every pass reads one half of the view page's double buffer and
// writes the other; the workers split the rows and meet at barriers between passes.
//
// Depth words: after finishing, and through the hires passes, a depth word is the
// device filters' word trunc((w * 0.5 + 0.5) * 4294967040) of the normalised depth
// w, 0xFFFFFFFF for no point. The discs are the device's splat filter's, drawn by
// the same rules (kernel_rules.h), so both renderers finish a frame alike.
// A hires reduction without a finishing pass first converts the renderer's float
// distances to z words, so smoothing and halving always read one representation.
//
// Discs reach 16 rows: they are drawn in stripes of 32 rows, the even stripes in one
// pass and the odd ones in the next, each pass's stripes dealt to the workers in turn,
// so two workers never write one row in the same pass and the frame does not depend on
// the number of workers (discs whose depth words tie keep the first drawn). A frame
// whose discs are all 2 pixels wide is finished in one pass that takes, per pixel, the
// nearest word its neighbours' discs offer, in the order the stripe passes would draw
// them.
//
// The wide path (sixteen pixels of a row set up at a time, on every vector target:
// AVX-512, AVX2 and the portable baseline) uses the same float and double operations
// in the same order as the scalar one, so the frame is the same to the bit
// (allowWideFinishing(false) turns it off for the tests that compare).
#pragma once

#include <cstdint>

#include "engine/base/view_record.h"

namespace kxr {

struct ViewPage;

// The page's two halves and the barrier the passes meet at.
struct FrameHalves {
    uint32_t* colour[2] = {};
    uint32_t* depth[2] = {};
    int32_t front = 0;          // the half holding the current picture
    ViewPage* page = nullptr;   // optional: gets the pixel count after halving
    // Meets the other threads of the frame at a stage; null: the render workers'
    // barrierAndWait (nothing with a single worker).
    void (*barrier)(int stage, int worker, void* context) = nullptr;
    void* barrierContext = nullptr;
    // Optional, as large as a half: the finishing pass also writes here the depth
    // words of its discs drawn flat, as a frame without contrast draws them (the
    // contrast shades a disc's depth words from its middle outwards). A pick reads
    // the depth of a frame without contrast.
    uint32_t* flatDepth = nullptr;
    // Optional, one word for each worker of the frame (workerIndex): the background
    // fill leaves there the largest disc of its rows, so that after they meet every
    // worker knows whether all discs are 2 pixels wide. Such a frame is finished in
    // one pass in which each pixel takes the nearest word its 8 neighbours offer, in
    // the order their discs would be drawn.
    int* largestDisc = nullptr;
    // The colour pass measured the discs of every row (DiscMeasure), and largestDisc
    // holds each worker's figure: a mono frame whose discs are all 2 pixels wide is
    // then filled in that one pass too, each pixel before it takes the offers.
    bool discsMeasured = false;

    // Halves of a page whose slices hold wordsPerHalf words per half.
    static FrameHalves ofPage(ViewPage& page);
};

// z word of a camera distance v in the view (0xFFFFFFFF for no point).
uint32_t depthToZWord(float v, const ProjectionImageData& view);

// The finishing pass: background, z words and discs, from the front half into the
// other. The view is the worker's copy (its work pointers are set). Returns 1.
int finishCpuFrame(float pointSpacing, ProjectionImageData& view, bool userRender, const FrameHalves& halves);

// The largest disc of a mono frame's rows, for a colour pass to measure each row it
// has just coloured, while the row is still in the cache (FrameHalves::discsMeasured).
// Made with what finishCpuFrame is called with.
class DiscMeasure {
public:
    DiscMeasure(const ProjectionImageData& view, float pointSpacing, const FrameHalves& halves);
    void row(int row);
    // The largest disc of the rows measured, as FrameHalves::largestDisc keeps it.
    int largest() const { return largest_; }

private:
    ProjectionImageData view_;   // the worker's view with its work pointers
    ProjectionImageData discs_;  // the view as the discs are drawn
    FrameHalves halves_;
    int largest_ = 0;
};

// Whether the finishing pass may work sixteen pixels at once (the default, on every
// processor: the widest vector target it runs); tests turn it off to compare the two
// ways. Returns the setting before.
bool allowWideFinishing(bool allowed);

// Hires reduction: smoothing into the half after `pass` passes, then halving back.
// Leaves the view at half size. Returns 2 (the passes it made).
int halveHiresFrame(ProjectionImageData& view, int pass, const FrameHalves& halves);

// One row of the smoothing pass and of the halving pass (source and target rows of
// the same eye; width the full-size row length).
void smoothRow(const uint32_t* sourceColour, const uint32_t* sourceDepth, uint32_t* targetColour,
               uint32_t* targetDepth, int row, int width, int height);
void halveRow(const uint32_t* sourceColour, const uint32_t* sourceDepth, uint32_t* targetColour,
              uint32_t* targetDepth, int row, int width);

// Rows [first, end) of the front half's float depths as z words of the near and far
// planes window picking uses, into the other half.
void depthToZBuffer(int first, int end, const ProjectionImageData& view, const FrameHalves& halves);

}  // namespace kxr
