// The frame filters that run after the colour output: the point splat filter
// (splatFilterClear, then splatFilter, which grows each drawn point into a shaded
// disc), the 2 x 2 resampling of supersampled frames and the hole-filling
// interpolation. Part of the render unit: they read view32_c and the disc tables
// of grid32_c.
//
// Buffers are per pixel, row-major, the right eye's frame after the left's: colour
// words, the colour output's float depths (9e25 or more: empty) and depth words
// (filterDepthWord: smaller is nearer, 0xFFFFFFFF empty).
#pragma once

#include "engine/render/kernels/kernel_constants.cuh"
#include "engine/render/kernels/kernel_rules.h"

namespace KXR_KERNEL_NS {

// One pixel per thread: a drawn point with a colour keeps it with the full-colour
// alpha; any other pixel takes the background, and a drawn point without colour
// (one the density clip removed) is emptied. The depth words follow the depths.
KXR_KERNEL void splatFilterClear(float* depthIn, uint32_t* depthWordsOut, const uint32_t* colourIn,
                                 uint32_t* colourOut, uint32_t pixelCount) {
    const ProjectionImageData& v = view32_c;
    const uint32_t column = blockIdx.x * blockDim.x + threadIdx.x, row = blockIdx.y * blockDim.y + threadIdx.y;
    if (column >= uint32_t(v.width)) return;
    const size_t i = size_t(row) * uint32_t(v.width) + column;
    if (i >= pixelCount) return;
    float d = depthIn[i];
    if (d < v.noDepth && colourIn[i] != 0) {
        colourOut[i] = (colourIn[i] & 0xFFFFFFu) | (uint32_t(v.tagBytes[1]) << 24);
    } else {
        colourOut[i] = v.backgroundColour | (uint32_t(v.tagBytes[0]) << 24);
        if (d < v.noDepth) depthIn[i] = d = v.noDepth;
    }
    depthWordsOut[i] = kxr::rules::filterDepthWord(d, v);
}

// One pixel of a disc: the nearer word wins the pixel's depth, and its colour is
// written only while that word is still the pixel's.
KXR_DEVICE inline void splatDiscPixel(uint32_t* colourOut, uint32_t* depthWordsOut, size_t p, uint32_t word,
                                      uint32_t colour) {
    uint32_t before = atomicMin(&depthWordsOut[p], word);
    if (before <= word) return;
    uint32_t seen = atomicRead(colourOut + p);
    for (int tries = 0; tries < 8; ++tries) {
        const uint32_t found = atomicCAS(&colourOut[p], seen, colour);
        if (found == seen) return;
        // Another disc wrote meanwhile: go on only while this word is still the nearest.
        before = atomicMin(&depthWordsOut[p], word);
        if (before < word) return;
        seen = found;
    }
}

// A queued large disc of a block.
struct QueuedDisc {
    float depth;
    uint32_t colour;
    int32_t size;
    int32_t column, row, eye;  // row within its eye
};

// One offset (dx, dy) of the disc around (column, row of its eye): drawn when
// 0 < dx^2 + dy^2 <= area and the pixel lies inside the eye (an odd diameter's
// rim may reach one pixel past the fit test).
KXR_DEVICE inline void drawDiscOffset(uint32_t* colourOut, uint32_t* depthWordsOut, int column, int row, int eye,
                                      int dx, int dy, float d, uint32_t colour, const kxr::rules::SplatDiscShade& s,
                                      const ProjectionImageData& v) {
    const int x = column + dx, y = row + dy;
    if (x < 0 || y < 0 || x >= v.width || y >= v.height) return;
    uint32_t word = 0, texel = 0;
    if (!kxr::rules::splatDiscTexel(dx, dy, d, colour, s, v, &word, &texel)) return;
    const size_t p = (size_t(eye) * uint32_t(v.height) + uint32_t(y)) * uint32_t(v.width) + uint32_t(x);
    splatDiscPixel(colourOut, depthWordsOut, p, word, texel);
}

// Grows each drawn point (one thread a pixel, 32 x 32 threads a block) into a
// disc sized by its depth and alpha. Discs of fewer than 20 pixels are drawn by
// the pixel's thread; larger ones are queued and drawn by every thread of the
// block together through the disc tables, after a block barrier.
KXR_KERNEL void splatFilter(const uint32_t* colourIn, const float* depthIn, uint32_t* colourOut,
                            uint32_t* depthWordsOut) {
    constexpr int kQueue = 1024;
    KXR_SHARED uint32_t queued;
    KXR_SHARED QueuedDisc queue[kQueue];
    const ProjectionImageData& v = view32_c;
    const uint32_t thread = threadIdx.y * blockDim.x + threadIdx.x, threads = blockDim.x * blockDim.y;
    if (thread == 0) queued = 0;
    __syncthreads();
    const int W = v.width, H = v.height;
    const int eyes = (v.viewFlags & kViewStereo) ? 2 : 1;
    const int column = int(blockIdx.x * blockDim.x + threadIdx.x), frameRow = int(blockIdx.y * blockDim.y + threadIdx.y);
    if (column < W && frameRow < H * eyes) {
        const size_t i = size_t(frameRow) * uint32_t(W) + uint32_t(column);
        const float d = depthIn[i];
        const int eye = frameRow >= H ? 1 : 0;
        const int row = frameRow - eye * H;  // within its eye
        if (d < kxr::rules::kFarDepth) {
            const uint32_t colour = colourIn[i];
            const int n = kxr::rules::splatDiscSize(d, colour >> 24, v);
            const bool fits = kxr::rules::splatDiscFits(column, row, n, W, H);
            if (fits && n < kxr::rules::kTableDiscSize) {
                const kxr::rules::SplatDiscShade s = kxr::rules::splatDiscShade(n, d, v);
                kxr::rules::forEachSplatDiscOffset(n, [&](int dx, int dy) {
                    drawDiscOffset(colourOut, depthWordsOut, column, row, eye, dx, dy, d, colour, s, v);
                });
            } else if (fits) {
                const uint32_t at = atomicAdd(&queued, 1u);
                if (at < uint32_t(kQueue)) queue[at] = QueuedDisc{d, colour, n, column, row, eye};
            }
        }
    }
    __syncthreads();
    const uint32_t discs = queued < uint32_t(kQueue) ? queued : uint32_t(kQueue);
    const kxr::Grid32Record& g = grid32_c;
    for (uint32_t q = 0; q < discs; ++q) {
        const QueuedDisc disc = queue[q];
        const kxr::rules::SplatDiscShade s = kxr::rules::splatDiscShade(disc.size, disc.depth, v);
        const int first = g.discStart[disc.size], count = g.discCount[disc.size];
        for (int k = int(thread); k < count; k += int(threads)) {
            const int entry = first + k;
            if (entry < 0 || entry >= kxr::kDiscEntries) break;
            drawDiscOffset(colourOut, depthWordsOut, disc.column, disc.row, disc.eye, g.discColumn[entry],
                           g.discRow[entry], disc.depth, disc.colour, s, v);
        }
    }
}

// One thread an output pixel of the half-size frame of one eye (width x height are
// the input's): the 2 x 2 input pixels averaged over the non-empty ones, the
// nearest of their depth words, and the alpha byte of the brightest input (the
// first counts even when empty). Four empty inputs give the first unchanged.
KXR_KERNEL void resamplingFilter(uint32_t* colourOut, uint32_t* depthOut, const uint32_t* colourIn,
                                 const uint32_t* depthIn) {
    const ProjectionImageData& v = view32_c;
    const uint32_t W = uint32_t(v.width), H = uint32_t(v.height);
    const uint32_t column = blockIdx.x * blockDim.x + threadIdx.x, row = blockIdx.y * blockDim.y + threadIdx.y;
    if (column >= W / 2 || row >= H / 2) return;
    const size_t top = size_t(2 * row) * W + 2 * column, bottom = top + W;
    const size_t at[4] = {top, top + 1, bottom, bottom + 1};
    kxr::rules::ColourSum sum;
    uint32_t alpha = colourIn[at[0]], best = kxr::rules::brightness(colourIn[at[0]]);
    uint32_t depth = 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k) {
        const uint32_t c = colourIn[at[k]];
        if (depthIn[at[k]] == 0xFFFFFFFFu) continue;
        sum.add(c);
        depth = depthIn[at[k]] < depth ? depthIn[at[k]] : depth;
        if (k > 0 && kxr::rules::brightness(c) > best) best = kxr::rules::brightness(c), alpha = c;
    }
    const size_t out = size_t(row) * (W / 2) + column;
    if (sum.n == 0) {
        colourOut[out] = colourIn[at[0]];
        depthOut[out] = depthIn[at[0]];
        return;
    }
    colourOut[out] = sum.average(alpha);
    depthOut[out] = depth;
}

// One thread a pixel of one eye: an empty interior pixel with at least 5 non-empty
// neighbours of its eight takes their average colour, the alpha byte of the last
// of them (in row order) and their nearest depth word; every other pixel is copied.
KXR_KERNEL void interpolationFilter(uint32_t* colourOut, uint32_t* depthOut, const uint32_t* colourIn,
                                    const uint32_t* depthIn) {
    const ProjectionImageData& v = view32_c;
    const int W = v.width, H = v.height;
    const int column = int(blockIdx.x * blockDim.x + threadIdx.x), row = int(blockIdx.y * blockDim.y + threadIdx.y);
    if (column >= W || row >= H) return;
    const size_t p = size_t(row) * uint32_t(W) + uint32_t(column);
    colourOut[p] = colourIn[p];
    depthOut[p] = depthIn[p];
    if (depthIn[p] != 0xFFFFFFFFu || row == 0 || column == 0 || row == H - 1 || column == W - 1) return;
    kxr::rules::ColourSum sum;
    uint32_t alpha = 0, depth = 0xFFFFFFFFu;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const size_t q = size_t(row + dy) * uint32_t(W) + uint32_t(column + dx);
            if (depthIn[q] == 0xFFFFFFFFu) continue;
            sum.add(colourIn[q]);
            alpha = colourIn[q];
            depth = depthIn[q] < depth ? depthIn[q] : depth;
        }
    if (sum.n < 5) return;
    colourOut[p] = sum.average(alpha);
    depthOut[p] = depth;
}

}  // namespace KXR_KERNEL_NS
