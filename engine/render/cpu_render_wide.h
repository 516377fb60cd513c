// The CPU renderer's wide routines, written once for every vector target
// (engine/base/simd_targets.h) and dispatched at run time: the mono batch's
// projection and depth tests, the hidden-cell test and the colouring pass over a
// frame's words. Each gives what the scalar road of cpu_render.cpp gives, bit for bit.
#pragma once

#include <cstdint>

namespace kxr {

// The largest span of pixels a cell's depth bound looks at.
constexpr uint64_t kHiddenSpanPixels = 1024;

// What framePixelsWide needs of the view: the projection rows (column, row, depth),
// the constants of the mono projection, the clip planes and the frame's size.
struct WideProjection {
    double m[3][4];
    double halfWidth, centreRow, centreLeft, separation;
    double clipFront, clipFar;  // the float planes, widened (exactly)
    uint32_t lastRow, lastColumn, width;
};

// What a list's cells need for their depth bound (boxHidden): the rounding room of
// the box's depths and the nearest depth at which its corners' pixels are still
// placed to a small part of a pixel. Made once per list from its box, which holds
// every cell's box: the sums of the terms' sizes are largest at one of its corners.
struct BoxBounds {
    double depthRoom;  // more than the rounding of any depth in the box, corner or point
    double nearest;    // no cell is taken as hidden whose box comes nearer
};

// Room the arrays of framePixelsWide and nearerThanTheirPixels need beyond the batch.
constexpr int kWideBatchRoom = 16;

// The mono batch's pixels: for each of the n (at most 64) points (x, y, z; the arrays readable up
// to n + kWideBatchRoom) that lies in the frame between the clip planes, in order, its
// pixel index, its depth as a float and its place in the batch (`pixel`, `depth` and
// `point` take kWideBatchRoom places beyond the last written). The products, sums and
// conversions are the scalar projection's, so every pixel and depth is the same.
// Returns how many points lie in the frame.
using FramePixelsRoutine = int (*)(const WideProjection& w, const int32_t* x, const int32_t* y, const int32_t* z,
                                  int n, uint32_t* pixel, float* depth, int32_t* point);

// Which of the m (at most 64) points (pixel indices and projected depths, readable
// up to m + kWideBatchRoom) lie nearer than the frame words of their pixels hold: a
// bit per point. Each word is read once.
using NearerRoutine = uint64_t (*)(const uint64_t* words, const uint32_t* pixel, const float* near, int m);

// Whether every point in a box of grid positions (corners low and high: its points
// lie within them) fails its depth test against the frame words: the box lies
// wholly in front of the camera, no nearer than the list's bounds allow, and every
// pixel of the frame within the span of its corners' projections (a sixteenth of a
// pixel wider each way, far more than the rounding of a corner's or a point's
// place) holds a depth no farther than the box's nearest (less its rounding room);
// or that span misses the frame. A point's depth and pixel are ratios of linear
// functions of its position, so over the box they lie between the corners'. The
// depths of the frame words only ever come nearer while a frame is drawn, so a box
// hidden once stays hidden.
using BoxHiddenRoutine = bool (*)(const WideProjection& w, const BoxBounds& bounds, const uint64_t* words,
                                  const int32_t low[3], const int32_t high[3]);

// The most pixels the colouring routines take at once.
constexpr int kColourRun = 32;

// The drawn pixels (a bit each) of `count` (at most kColourRun) frame words.
using DrawnPixelsRoutine = uint32_t (*)(const uint64_t* words, int count);

// The colouring pass over `count` (at most kColourRun) pixels of a row: their depths
// and the background colour written, their words copied to `held` and the drawn
// ones' cleared for the next frame (those of the others are left: their lines stay
// clean). Returns the drawn pixels, a bit each.
using TakePixelsRoutine = uint32_t (*)(uint64_t* words, uint32_t* depth, uint32_t* colour, uint32_t background,
                                       int count, uint64_t* held);

// The wide routines of one vector target, taken together: a frame asks for them
// once (wideRoutines), not at each of its many small calls.
struct WideRoutines {
    FramePixelsRoutine framePixelsWide;
    NearerRoutine nearerThanTheirPixels;
    BoxHiddenRoutine boxHidden;
    DrawnPixelsRoutine drawnPixels;
    TakePixelsRoutine takePixels;
};

// Those of the target the engine's wide routines are dispatched to now.
const WideRoutines& wideRoutines();

}  // namespace kxr
