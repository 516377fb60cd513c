// The Gaussian-splat kernels: the draw kernel appends every visible Gaussian of
// the streamed blocks to flat arrays; per eye, fullGridProcess projects each one
// to a 2D footprint and counts the 24 x 24 tiles it reaches, the reductions thin
// that coverage when the pairs do not fit the sort buffer, copyGaussians writes
// the (tile, depth) pairs, countSplatsPerBlock and filterSplatsPerBlock turn the
// sorted pairs into a tile start table, and the tile renderers blend each tile's
// Gaussians front to back (one block of 8 x 24 threads a tile, three pixels a
// thread, batches of 192 Gaussians in shared memory).
// The arithmetic is gaussian_math.h's; the buffers are gaussianRenderMemory_c's.
#pragma once

#include "engine/render/kernels/gaussian_math.h"
#include "engine/render/kernels/point_kernels.cuh"

namespace KXR_KERNEL_NS {

// Gaussians drawn in this frame (the draw kernel's slot counter).
KXR_DEVICE uint32_t cuGaussianCnt;
// The eye matrix of the projection (column-major 4 x 4).
KXR_CONSTANT float viewMatrix_cu[16];

KXR_DEVICE inline const kxr::GaussianRenderMemory& gsRecord() { return gaussianRenderMemory_c; }

template <typename T>
KXR_DEVICE inline T* gsArray(uint64_t address) {
    return reinterpret_cast<T*>(address);
}

// The linear index of the thread over its whole launch.
KXR_DEVICE inline uint32_t linearThread() {
    const uint32_t block = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
    return block * (blockDim.x * blockDim.y * blockDim.z) + (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x +
           threadIdx.x;
}

// ---- draw ------------------------------------------------------------------------------

// Appends one point of a Gaussian channel: its record at `record`.
KXR_DEVICE inline void appendGaussian(const ProjectionImageData& v, const uint8_t* record, double gx, double gy,
                                      double gz, float* depthsOut) {
    const kxr::GaussianRenderMemory& R = gsRecord();
    const bool parallel = v.viewFlags & kViewParallel, stereo = !parallel && (v.viewFlags & kViewStereo);
    Projected p;
    if (!projectPoint(v, gx, gy, gz, v.clipFront - 1.0f, v.clipFar + 1.0f, &p)) return;
    const uint32_t channel = v.channel;
    const bool wide = channel == 49;
    if (channel == 50 && !(record[15] & (1u << ((v.viewFlags >> 6) & 7u)))) return;
    const uint32_t slot = atomicAdd(&cuGaussianCnt, 1u);
    if (slot >= R.capacity) return;

    const float depth = p.depth;
    depthsOut[slot] = -depth;
    const float y = float(p.row);
    const float xL = p.x1, xR = stereo ? p.x2 : p.x1;
    // The position in view-rotated coordinates.
    const float(*rot)[3] = v.rotation;
    float X, Y, Z;
    if (!parallel) {
        const float g = v.halfWidth / depth, fz = v.focalLength * v.zoom;
        X = ((xL + xR) * 0.5f + 0.5f - v.halfWidth) / g / fz / v.aspect;
        Y = (y + 0.5f - v.centreRow) / (g * v.aspect) / fz;
        Z = -depth;
    } else {
        const float x0 = (xL - (v.centreColumnLeft + v.centreColumnRight) * 0.5f) / v.halfWidth / v.zoom / v.aspect;
        const float y0 = (y - v.centreRow) / (float(v.height) * 0.5f) / v.zoom;
        double w[3];
        const double camera[3] = {v.cameraN, v.cameraE, v.cameraZ};
        for (int k = 0; k < 3; ++k)
            w[k] = camera[k] + double(rot[0][k]) * x0 + double(rot[1][k]) * y0 - double(rot[2][k]) * depth;
        if (v.elevationK != 0.0f) w[2] = (w[2] - v.elevationZ0) / v.elevationK + v.elevationZ0;
        X = float(w[0]), Y = float(w[1]), Z = float(w[2]);
    }
    float* P = gsArray<float>(R.positions) + 3 * uint64_t(slot);
    for (int k = 0; k < 3; ++k) P[k] = rot[0][k] * X + rot[1][k] * Y + rot[2][k] * Z;

    // Shape.
    const int8_t q[4] = {int8_t(record[0]), int8_t(record[1]), int8_t(record[2]), int8_t(record[3])};
    float scale[3];
    for (int j = 0; j < 3; ++j) {
        float stored;
        if (wide) {
            memcpy(&stored, record + 4 + 4 * j, 4);
        } else {
            uint16_t h;
            memcpy(&h, record + 4 + 2 * j, 2);
            stored = kxr::gs::halfToFloat(h);
        }
        scale[j] = kxr::gs::recordScale(stored, int32_t(channel), v.pointSize) * v.zoom;
    }
    kxr::gs::covariance(q, scale, gsArray<float>(R.covariances) + 6 * uint64_t(slot));

    // Colour.
    const uint8_t* c = record + (wide ? 16 : 10);
    const kxr::GpuBase& base = base_c;
    const uint32_t pointClass = c[4];
    const uint32_t classWord = kxr::rules::paletteColour(base.palette, base.classMap, pointClass);
    const kxr::gs::GaussianColourView cv{v.brightnessLevel, v.rgbIntensityMix, v.saturation, v.focusClass};
    gsArray<uint32_t>(R.colours)[slot] = kxr::gs::gaussianColour(c[1], c[2], c[3], c[0], classWord, pointClass, cv);

    // Centres; 0 for an eye that does not see it.
    const bool leftIn = p.col1 >= 0;
    const uint32_t left = leftIn ? kxr::gs::centreWord(xL, y) : 0u;
    const uint32_t right = stereo ? (p.col2 >= 0 ? kxr::gs::centreWord(xR, y) : 0u) : left;
    gsArray<uint32_t>(R.centresLeft)[slot] = left;
    gsArray<uint32_t>(R.centresRight)[slot] = right;
}

KXR_KERNEL void GAUSSIANRENDERC32DrawKernelStorageList(unsigned long long* pixels, float* depth, float* depthsOut,
                                                       uint32_t n, const ConstMemoryBlockStreamer* list,
                                                       float factor) {
    (void)pixels;
    (void)depth;
    const ProjectionImageData& v = view32_c;
    walkLists(n, list, [&](const BlockArrays& a, const CellEntry& e, unsigned t) {
        if (!a.values || a.valueWidth < 16 || (v.channel == 49 && a.valueWidth < 24)) return;
        const float f = kxr::gs::thinningStride(factor, float(e.budget));
        uint64_t start = t, step = kDrawThreads;
        if (f > 1.0f) {
            start = uint64_t(float(t) * f);
            step = uint64_t(float(kDrawThreads) * f);
        }
        visitCell(a, e.cell, start, step, [&](uint64_t i, uint32_t x, uint32_t y, uint32_t z) {
            appendGaussian(v, a.values + i * uint64_t(a.valueWidth), double(int32_t(x)), double(int32_t(y)),
                           double(int32_t(z)), depthsOut);
        });
    });
}

// ---- projection and pairs ----------------------------------------------------------

KXR_DEVICE inline kxr::gs::Conic conicOf(const kxr::GaussianRenderMemory& R, uint32_t i) {
    const float* c = gsArray<float>(R.conics) + 3 * uint64_t(i);
    return kxr::gs::Conic{c[0], c[1], c[2]};
}

KXR_DEVICE inline float thresholdOf(const kxr::GaussianRenderMemory& R, uint32_t i) {
    return kxr::gs::reachThreshold(gsArray<uint32_t>(R.colours)[i] >> 24);
}

KXR_KERNEL void fullGridProcess(dim3 tiles, bool rightEye) {
    const kxr::GaussianRenderMemory& R = gsRecord();
    const uint32_t i = linearThread();
    if (i >= R.count) return;
    float* radii = gsArray<float>(R.radii);
    uint32_t* counts = gsArray<uint32_t>(R.tileCounts);
    radii[i] = 0.0f;
    counts[i] = 0;
    const uint32_t c = gsArray<uint32_t>(rightEye ? R.centresRight : R.centresLeft)[i];
    if (c == 0) return;
    const ProjectionImageData& v = view32_c;
    const kxr::gs::Projection2D proj{(v.viewFlags & kViewParallel) != 0, v.focalLength, float(v.height), v.halfWidth};
    float a, b, cc;
    if (!kxr::gs::screenCovariance(gsArray<float>(R.covariances) + 6 * uint64_t(i), viewMatrix_cu,
                                   gsArray<float>(R.positions) + 3 * uint64_t(i), proj, &a, &b, &cc))
        return;
    kxr::gs::Conic conic;
    float r;
    if (!kxr::gs::footprint(a, b, cc, &conic, &r)) return;
    const float cx = kxr::gs::centreX(c), cy = kxr::gs::centreY(c);
    const kxr::gs::TileBox box = kxr::gs::tileBox(cx, cy, r, int(tiles.x), int(tiles.y));
    if (box.area() == 0) return;
    const uint32_t n = kxr::gs::reachedTiles(box, cx, cy, conic, thresholdOf(R, i), 2);
    if (n < 1) return;
    radii[i] = r;
    float* k = gsArray<float>(R.conics) + 3 * uint64_t(i);
    k[0] = conic.a, k[1] = conic.b, k[2] = conic.c;
    counts[i] = n;
}

KXR_KERNEL void reduceGaussians(const uint32_t* centres, int spacing, dim3 tiles) {
    const kxr::GaussianRenderMemory& R = gsRecord();
    const uint32_t i = linearThread();
    if (i >= R.count) return;
    float* radii = gsArray<float>(R.radii);
    if (!(radii[i] > 0.0f)) return;
    const float cx = kxr::gs::centreX(centres[i]), cy = kxr::gs::centreY(centres[i]);
    const kxr::gs::Conic conic = conicOf(R, i);
    const kxr::gs::TileBox box = kxr::gs::tileBox(cx, cy, radii[i], int(tiles.x), int(tiles.y));
    const uint32_t n = kxr::gs::reachedTiles(box, cx, cy, conic, thresholdOf(R, i), spacing);
    gsArray<uint32_t>(R.tileCounts)[i] = n;
    if (n == 0) radii[i] = 0.0f;
}

KXR_KERNEL void reduceGaussiansArea(int lo, int hi) {
    const kxr::GaussianRenderMemory& R = gsRecord();
    const uint32_t i = linearThread();
    if (i >= R.count) return;
    uint32_t* counts = gsArray<uint32_t>(R.tileCounts);
    const int64_t n = counts[i];
    if (n == 0 || (lo < n && n <= hi)) return;
    counts[i] = 0;
    gsArray<float>(R.radii)[i] = 0.0f;
}

KXR_KERNEL void copyGaussians(int spacing) {
    const kxr::GaussianRenderMemory& R = gsRecord();
    const uint32_t i = linearThread();
    if (i >= R.count) return;
    const float r = gsArray<float>(R.radii)[i];
    if (!(r > 0.0f)) return;
    const uint32_t* prefix = gsArray<uint32_t>(R.prefixSums);
    uint32_t at = i > 0 ? prefix[i - 1] : 0;
    const uint32_t end = prefix[i];
    const uint32_t c = gsArray<uint32_t>(R.centres)[i];
    const float cx = kxr::gs::centreX(c), cy = kxr::gs::centreY(c);
    const kxr::gs::Conic conic = conicOf(R, i);
    const float threshold = thresholdOf(R, i), depth = gsArray<float>(R.depths)[i];
    const kxr::gs::TileBox box = kxr::gs::tileBox(cx, cy, r, int(R.tilesX), int(R.tilesY));
    uint64_t* keys = gsArray<uint64_t>(R.keysIn);
    uint32_t* values = gsArray<uint32_t>(R.valuesIn);
    for (int ty = box.y0; ty < box.y1; ++ty)
        for (int tx = box.x0; tx < box.x1; ++tx) {
            if (spacing > 0 && !kxr::gs::reachesTile(cx, cy, conic, threshold, tx, ty, spacing)) continue;
            if (at >= end) return;  // never more than counted
            keys[at] = kxr::gs::pairKey(R.tilesX * uint32_t(ty) + uint32_t(tx), depth);
            values[at] = i;
            ++at;
        }
}

KXR_KERNEL void countSplatsPerBlock() {
    const kxr::GaussianRenderMemory& R = gsRecord();
    const uint32_t i = linearThread(), pairs = R.pairs, tiles = R.tilesX * R.tilesY;
    uint32_t* entries = gsArray<uint32_t>(R.tileStarts);
    if (i == pairs) {
        entries[tiles] = pairs;
        return;
    }
    if (i == 0 || i > pairs) return;
    const int64_t tile = kxr::gs::tileStartingAt(gsArray<uint64_t>(R.keysOut), i);
    if (tile >= 0 && tile < int64_t(tiles)) entries[tile] = i;
}

KXR_KERNEL void filterSplatsPerBlock() {
    const kxr::GaussianRenderMemory& R = gsRecord();
    const uint32_t t = linearThread(), tiles = R.tilesX * R.tilesY;
    if (t == 0 || t >= tiles || R.pairs == 0) return;
    uint32_t* entries = gsArray<uint32_t>(R.tileStarts);
    if (entries[t] != 0) return;
    const uint32_t first = uint32_t(gsArray<uint64_t>(R.keysOut)[0] >> 32);
    const uint32_t start = kxr::gs::emptyTileStart(entries, t, tiles, first);
    if (start != 0) atomicCAS(reinterpret_cast<unsigned*>(entries + t), 0u, start);
}

// ---- tile renderers --------------------------------------------------------------------

enum class TileOutput { Colour, Depth, All };

// The depth word of a mean depth d' (negative, as the pairs hold it) at distance dd.
KXR_DEVICE inline uint32_t gaussianDepthWord(const ProjectionImageData& v, float dPrime, float d) {
    const float z = (v.viewFlags & kViewParallel) ? v.orthoOffset - dPrime * v.orthoScale
                                                  : (v.depthB - dPrime * v.depthA) / d;
    return kxr::rules::saturateUnsigned((double(z) * 0.5 + 0.5) * 4294967040.0);
}

template <TileOutput kOut>
KXR_DEVICE inline void renderTile(uint32_t* colourFrame, uint32_t* depthFrame) {
    using kxr::gs::kTileThreads;
    const kxr::GaussianRenderMemory& R = gsRecord();
    const ProjectionImageData& v = view32_c;
    KXR_SHARED uint32_t sColour[kTileThreads];
    KXR_SHARED uint32_t sCentre[kTileThreads];
    KXR_SHARED float sConic[kTileThreads * 3];
    KXR_SHARED float sDepth[kTileThreads];
    KXR_SHARED uint32_t runStart, runLength;
    KXR_SHARED unsigned doneCount;
    const unsigned t = threadIdx.y * blockDim.x + threadIdx.x;
    const uint32_t tile = blockIdx.y * R.tilesX + blockIdx.x;
    if (t == 0) {
        const uint32_t* entries = gsArray<uint32_t>(R.tileStarts);
        const uint32_t a = entries[tile], b = entries[tile + 1];
        runStart = a;
        runLength = b > a ? b - a : 0;
        doneCount = 0;
    }
    __syncthreads();
    const uint32_t run = runLength;
    const uint32_t batches = run + 191 >= kxr::gs::kMaxTileRun ? 0 : (run + 191) / kTileThreads;
    const int W = v.width, H = v.height;
    int px[3], py = int(blockIdx.y) * kxr::gs::kTile + int(threadIdx.y);
    kxr::gs::Blend blend[3];
    bool counted = false;
    for (int k = 0; k < 3; ++k) {
        px[k] = int(blockIdx.x) * kxr::gs::kTile + int(threadIdx.x) + 8 * k;
        blend[k].done = px[k] >= W || py >= H;
    }
    // Depth output: the front 3 % only attenuate, at most the front half blends.
    const uint32_t attenuateOnly = run * 3 / 100, blendEnd = run / 2;
    const uint32_t* sortedValues = gsArray<uint32_t>(R.valuesOut);
    for (uint32_t batch = 0; batch < batches; ++batch) {
        if (!counted && blend[0].done && blend[1].done && blend[2].done) {
            counted = true;
            atomicAdd(&doneCount, 1u);
        }
        __syncthreads();
        if (doneCount == kTileThreads) break;
        const uint32_t at = batch * kTileThreads + t;
        if (at < run) {
            uint32_t g = sortedValues[runStart + at];
            if (g >= R.count) g = 0;
            sColour[t] = gsArray<uint32_t>(R.colours)[g];
            sCentre[t] = gsArray<uint32_t>(R.centres)[g];
            const float* c = gsArray<float>(R.conics) + 3 * uint64_t(g);
            sConic[3 * t] = c[0], sConic[3 * t + 1] = c[1], sConic[3 * t + 2] = c[2];
            sDepth[t] = gsArray<float>(R.depths)[g];
        }
        __syncthreads();
        const uint32_t inBatch = run - batch * kTileThreads < kTileThreads ? run - batch * kTileThreads : kTileThreads;
        for (uint32_t j = 0; j < inBatch; ++j) {
            const uint32_t position = batch * kTileThreads + j;
            const float cx = kxr::gs::centreX(sCentre[j]), cy = kxr::gs::centreY(sCentre[j]);
            const kxr::gs::Conic conic{sConic[3 * j], sConic[3 * j + 1], sConic[3 * j + 2]};
            const uint32_t opacity = sColour[j] >> 24;
            for (int k = 0; k < 3; ++k) {
                kxr::gs::Blend& B = blend[k];
                if (B.done) continue;
                const float alpha = kxr::gs::blendAlpha(opacity, kxr::gs::power(conic, cx - float(px[k]), cy - float(py)));
                if (alpha == 0.0f) continue;
                if (kOut == TileOutput::Depth) {
                    if (position >= blendEnd) {
                        B.done = true;
                        continue;
                    }
                    if (position < attenuateOnly) {
                        B.T *= 1.0f - alpha;
                        continue;
                    }
                    if (B.T * (1.0f - alpha) <= 0.4f) {
                        B.done = true;
                        continue;
                    }
                }
                B.add(alpha, sColour[j], sDepth[j]);
            }
        }
        __syncthreads();
    }
    for (int k = 0; k < 3; ++k) {
        if (px[k] >= W || py >= H) continue;
        const kxr::gs::Blend& B = blend[k];
        const size_t index = size_t(py) * size_t(W) + size_t(px[k]);
        if (kOut == TileOutput::Colour) {
            colourFrame[index] = B.over(v.backgroundColour);
            continue;
        }
        const float dPrime = B.weight > 0.0f ? B.depth / B.weight : -v.clipFar;
        const float D = -dPrime;
        const bool inside = v.clipFront <= D && D <= v.clipFar;
        if (kOut == TileOutput::Depth) {
            if (inside) depthFrame[index] = gaussianDepthWord(v, dPrime, D);
            continue;
        }
        const uint32_t background = colourFrame[index];
        if (inside) {
            depthFrame[index] = gaussianDepthWord(v, dPrime, D);
            colourFrame[index] = B.over(background);
            continue;
        }
        depthFrame[index] = gaussianDepthWord(v, v.clipFront, -v.clipFront);
        // Beyond the clip range the splats fade out over a band.
        const float range = 0.2f * (v.clipFar - v.clipFront), lo = 0.2f * v.depthScale, hi = v.depthScale;
        const float band = range < lo ? lo : (range > hi ? hi : range);
        const float dd = D < v.clipFront ? v.clipFront - D : D - v.clipFar;
        float weight = band > 0.0f && dd < band ? (1.0f - B.T) * (band - dd) / band : 0.0f;
        weight = weight < 0.0f ? 0.0f : (weight > 1.0f ? 1.0f : weight);
        const float cover = 1.0f - B.T > 1e-6f ? 1.0f - B.T : 1.0f;
        auto ch = [&](float acc, int shift) {
            const float c = float((background >> shift) & 255u) * (1.0f - weight) + 255.0f * (acc / cover) * weight;
            return uint32_t(c < 0.0f ? 0.0f : (c > 255.0f ? 255.0f : c));
        };
        colourFrame[index] = 0xFF000000u | ch(B.r, 16) << 16 | ch(B.g, 8) << 8 | ch(B.b, 0);
    }
}

KXR_KERNEL void renderColor(uint32_t* colourFrame) { renderTile<TileOutput::Colour>(colourFrame, nullptr); }
KXR_KERNEL void renderDepth(uint32_t* depthFrame) { renderTile<TileOutput::Depth>(nullptr, depthFrame); }
KXR_KERNEL void renderAll(uint32_t* colourFrame, uint32_t* depthFrame) {
    renderTile<TileOutput::All>(colourFrame, depthFrame);
}

}  // namespace KXR_KERNEL_NS
