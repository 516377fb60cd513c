// The analysis kernels: densityKernel (channel 28 "Density"), C32NvonvoKernel
// (channel 16 "Surface") and the surfel kernels (surfel_kernels.cuh). A thread block of 32 threads serves 4 points of one list:
// eight threads per point find the point's eight neighbour nodes (the cells that
// hold the corners of the cube point +- r, as NeighbourCursor::seek finds them on
// the host), duplicates are emptied, then the nodes' points are read.
#pragma once

#include <math.h>
#include <stdint.h>

#include "engine/analysis/analysis_kernels.h"
#include "engine/base/jacobi3f.h"
#include "engine/store/rotation_codes.h"
#include "engine/analysis/surface_frame.h"
#include "engine/base/kernel_defs.h"
#include "engine/store/kernel_tree.h"

namespace KXR_KERNEL_NS {

KXR_CONSTANT kxr::DensityConst densityConst_c;
KXR_CONSTANT kxr::SurfaceConst c32NvoConst_c;
KXR_CONSTANT kxr::NvoConst nvoConst_c;

// The octant of a position in a cell of the level (the root: the top bits).
KXR_DEVICE inline int analysisOctant(int32_t x, int32_t y, int32_t z, uint32_t level) {
    const uint32_t ux = uint32_t(x), uy = uint32_t(y), uz = uint32_t(z);
    if (level >= 31) return int((ux >> 31) & 1) | int(((uy >> 31) & 1) << 1) | int(((uz >> 30) & 1) << 2);
    const int bx = (ux >> level) & 1, by = (uy >> level) & 1;
    const int bz = level > 0 ? (uz >> (level - 1)) & 1 : 0;
    return (bx ^ 1) | ((by ^ 1) << 1) | ((bz ^ 1) << 2);
}

// The level a search of radius r stops at: truncate(log2(4r)); -1 for r <= 0.
KXR_DEVICE inline int analysisTargetLevel(int32_t r) { return r > 0 ? int(logf(4.0f * float(r)) / 0.6931472f) : -1; }

KXR_DEVICE inline int32_t clampCorner(int64_t v, int64_t low, int64_t high) {
    return int32_t(v < low ? low : (v > high ? high : v));
}

// The node holding corner (point + sign x r): the descent from the root stops at
// the target level (not before the root's child), at a leaf, or at an empty child
// (an empty node when the parent has inner children).
KXR_DEVICE inline GridC32Handle neighbourNode(const GridC8* items, const GridC32Handle& root, const Point3Di& point,
                                              int32_t r, int sx, int sy, int sz, int target) {
    const int32_t cx = clampCorner(int64_t(point.x) + int64_t(r) * sx, INT32_MIN, INT32_MAX);
    const int32_t cy = clampCorner(int64_t(point.y) + int64_t(r) * sy, INT32_MIN, INT32_MAX);
    const int32_t cz = clampCorner(int64_t(point.z) + int64_t(r) * sz, -(int64_t(1) << 30), (int64_t(1) << 30) - 1);
    GridC32Handle cell = root;
    bool first = true;
    while (!kxr::tree::leafOf(cell) && kxr::tree::countOf(cell) != 0) {
        GridC32Handle children[8];
        kxr::tree::children(items, 5, 0, 0, cell, children);
        const GridC32Handle& child = children[analysisOctant(cx, cy, cz, kxr::tree::levelOf(cell))];
        if (kxr::tree::countOf(child) == 0) {
            if (kxr::tree::nodeAt(items, cell.node)->word0 & NodeWord::kMaskBits) kxr::tree::setCount(cell, 0);
            break;
        }
        cell = child;
        if (kxr::tree::leafOf(cell)) break;
        if (!first && int(kxr::tree::levelOf(cell)) <= target) break;
        first = false;
    }
    return cell;
}

// Empties, of two nodes whose point ranges nest, the inner one (of equal ranges the
// second of the pair).
KXR_DEVICE inline void dropNestedNodes(GridC32Handle nodes[8], const int32_t* pairFirst, const int32_t* pairSecond) {
    for (int p = 0; p < 28; ++p) {
        GridC32Handle& a = nodes[pairFirst[p]];
        GridC32Handle& b = nodes[pairSecond[p]];
        const uint64_t ac = kxr::tree::countOf(a), bc = kxr::tree::countOf(b);
        if (ac == 0 || bc == 0) continue;
        const uint64_t a0 = kxr::tree::firstOf(a), b0 = kxr::tree::firstOf(b);
        if (b0 >= a0 && b0 + bc <= a0 + ac)
            kxr::tree::setCount(b, 0);
        else if (a0 >= b0 && a0 + ac <= b0 + bc)
            kxr::tree::setCount(a, 0);
    }
}

KXR_DEVICE inline float squaredDistanceTo(const Point3Di& a, const Point3Di& b) {
    const float dx = float(int64_t(a.x) - b.x), dy = float(int64_t(a.y) - b.y), dz = float(int64_t(a.z) - b.z);
    return dx * dx + dy * dy + dz * dz;
}

// Density of every point: neighbours with 0 < d^2 < r^2, nodes of 2001 points or
// more sampled with step sqrt(count / 2000) and the counts scaled back; the value
// floor(10 (c + 2)^(1/3) + 0.5) as a 32-bit word.
KXR_KERNEL void densityKernel(const Point3Di* points, uint32_t* output, const GridC8* items,
                              const GridC32Handle* lists, uint32_t radius) {
    KXR_SHARED Point3Di point[4];
    KXR_SHARED GridC32Handle nodes[4][8];
    KXR_SHARED float steps[4][8];
    KXR_SHARED unsigned counters[4];
    const kxr::DensityConst& k = densityConst_c;
    const GridC32Handle& list = lists[blockIdx.y];
    const uint64_t count = kxr::tree::countOf(list), first = kxr::tree::firstOf(list);
    const uint64_t base = 4ull * blockIdx.x;
    if (base >= count) return;
    const unsigned t = threadIdx.x;
    const int n = count - base < 4 ? int(count - base) : 4;
    if (int(t) < n) {
        point[t] = points[first + base + t];
        counters[t] = 0;
    }
    __syncthreads();
    const int p = int(t / 8), o = int(t % 8);
    if (p < n) {
        const GridC32Handle node = neighbourNode(items, k.root, point[p], int32_t(radius), k.signX[o], k.signY[o],
                                                 k.signZ[o], analysisTargetLevel(int32_t(radius)));
        nodes[p][o] = node;
        const uint64_t c = kxr::tree::countOf(node);
        steps[p][o] = c >= 2001 ? sqrtf(float(c) / 2000.0f) : 1.0f;
    }
    __syncthreads();
    if (int(t) < n) dropNestedNodes(nodes[t], k.pairFirst, k.pairSecond);
    __syncthreads();
    const float limit = float(int64_t(radius) * int64_t(radius));
    for (int q = 0; q < n; ++q) {
        unsigned sum = 0;
        for (int j = 0; j < 8; ++j) {
            const GridC32Handle& node = nodes[q][j];
            const uint64_t c = kxr::tree::countOf(node);
            if (c == 0) continue;
            const uint64_t f = kxr::tree::firstOf(node);
            uint64_t stride = uint64_t(steps[q][j] * 32.0f);
            if (stride == 0) stride = 1;
            unsigned found = 0;
            for (uint64_t i = f + t; i < f + c; i += stride) {
                const float d2 = squaredDistanceTo(points[i], point[q]);
                if (d2 > 0 && d2 < limit) ++found;
            }
            sum += unsigned(float(found) * steps[q][j]);
        }
        if (sum) atomicAdd(&counters[q], sum);
    }
    __syncthreads();
    if (int(t) < n)
        output[first + base + t] = uint32_t(floorf(10.0f * powf(float(counters[t] + 2), 0.33333334f) + 0.5f));
}

// Visits the points of the eight nodes as 32 threads would: runs of 32 points every
// floor(32 x step) points (every point for step 1). visit(index, offset neighbour -
// point, d^2) for the points with inner <= d^2 < outer.
template <typename Visit>
KXR_DEVICE inline void walkNodeRuns(const Point3Di* points, const Point3Di& point, const GridC32Handle nodes[8],
                                    const float steps[8], float inner, float outer, Visit&& visit) {
    for (int j = 0; j < 8; ++j) {
        const uint64_t c = kxr::tree::countOf(nodes[j]);
        if (c == 0) continue;
        const uint64_t f = kxr::tree::firstOf(nodes[j]);
        uint64_t stride = uint64_t(steps[j] * 32.0f);
        if (stride < 32) stride = 32;
        for (uint64_t run = f; run < f + c; run += stride)
            for (uint64_t i = run; i < run + 32 && i < f + c; ++i) {
                const Point3Di& q = points[i];
                const float d2 = squaredDistanceTo(q, point);
                if (d2 < inner || !(d2 < outer)) continue;
                const float d[3] = {float(int64_t(q.x) - point.x), float(int64_t(q.y) - point.y),
                                    float(int64_t(q.z) - point.z)};
                visit(i, d, d2);
            }
    }
}

// The surface value of one point from its de-duplicated neighbour nodes (nodes of
// more than 5000 points read in runs of 32 every floor(32 sqrt(count / 5000))).
KXR_DEVICE inline uint32_t surfacePointValue(const Point3Di* points, const Point3Di& point, const GridC32Handle nodes[8],
                                             const float steps[8], int32_t r) {
    const int64_t h = int64_t(0.5f * float(r));
    const float rho = 0.05f * float(r);
    const float inner = float(int64_t(rho * rho)), outer = float(int64_t(r) * r), half = float(h * h);
    auto walk = [&](auto&& visit) {
        walkNodeRuns(points, point, nodes, steps, inner, outer,
                     [&](uint64_t, const float d[3], float d2) { visit(d, d2); });
    };
    unsigned c = 0, ch = 0;
    float sum[3] = {0, 0, 0}, sumHalf[3] = {0, 0, 0};
    walk([&](const float d[3], float d2) {
        ++c;
        for (int a = 0; a < 3; ++a) sum[a] += d[a];
        if (d2 <= half) {
            ++ch;
            for (int a = 0; a < 3; ++a) sumHalf[a] += d[a];
        }
    });
    if (c < 3) return 0;
    float m[3], mh[3];
    for (int a = 0; a < 3; ++a) {
        m[a] = sum[a] / float(c);
        mh[a] = ch ? sumHalf[a] / float(ch) : 0.0f;
    }
    float full[9] = {0}, halfRing[9] = {0};
    walk([&](const float d[3], float d2) {
        const float o[3] = {d[0] - m[0], d[1] - m[1], d[2] - m[2]};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) full[3 * a + b] += o[a] * o[b];
        if (d2 <= half) {
            const float oh[3] = {d[0] - mh[0], d[1] - mh[1], d[2] - mh[2]};
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) halfRing[3 * a + b] += oh[a] * oh[b];
        }
    });
    float lf[3], vf[9], lh[3], vh[9];
    kxr::jacobiEigen3f(lf, vf, full);
    kxr::sortEigen3f(lf, vf);
    kxr::jacobiEigen3f(lh, vh, halfRing);
    kxr::sortEigen3f(lh, vh);
    auto planarity = [](const float l[3]) {
        const float s = l[0] + l[1] + l[2];
        return (l[1] - 2 * l[0]) / (s == 0 ? 1.0f : s);
    };
    float pFull = planarity(lf);
    if (pFull < 0) pFull = 0;
    const float pHalf = planarity(lh);
    float f = 1;
    if (pHalf > 0) f = pFull / pHalf < 1 ? pFull / pHalf : 1;
    float nf[3] = {vf[0], vf[3], vf[6]}, nh[3] = {vh[0], vh[3], vh[6]};
    // The two eigenvectors' signs are arbitrary: the half ring's is turned to the
    // full ring's side before they are blended.
    if (nf[0] * nh[0] + nf[1] * nh[1] + nf[2] * nh[2] < 0)
        for (float& x : nh) x = -x;
    float n[3];
    if (ch < 6) {
        for (int a = 0; a < 3; ++a) n[a] = nf[a];
    } else if (f <= 0.5f) {
        for (int a = 0; a < 3; ++a) n[a] = nh[a];
    } else {
        const float wf = 2 * f - 1 > 0 ? 2 * f - 1 : 0, wh = 2 - 2 * f > 0 ? 2 - 2 * f : 0;
        for (int a = 0; a < 3; ++a) n[a] = (wf * nf[a] + wh * nh[a]) / (wf + wh);
    }
    const float length = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    float qUp = 0, qDown = 0;
    if (length > 0) {
        for (float& x : n) x /= length;
        float t[3], b[3];
        kxr::surfaceTangent(t, n);
        b[0] = n[1] * t[2] - n[2] * t[1], b[1] = n[2] * t[0] - n[0] * t[2], b[2] = n[0] * t[1] - n[1] * t[0];
        const float lb = sqrtf(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        if (lb > 0)
            for (float& x : b) x /= lb;
        uint64_t bitmap[32] = {0};
        walk([&](const float d[3], float d2) {
            if (!(d2 > 0)) return;
            const float l = sqrtf(d2);
            const float u[3] = {d[0] / l, d[1] / l, d[2] / l};
            int row, column;
            kxr::directionCellOf(&row, &column, u, n, t, b);
            bitmap[row] |= uint64_t(1) << column;
        });
        float up, down;
        kxr::coverageOf(&up, &down, bitmap);
        auto quality = [c](float s) {
            const float q = 255.0f * powf(powf(s, 1.5f) / float(c + 1), 0.25f);
            return q < 0 ? 0.0f : (q > 255 ? 255.0f : q);
        };
        qUp = quality(up);
        qDown = quality(down);
    }
    if (n[2] < 0) {
        for (float& x : n) x = -x;
        const float s = qUp;
        qUp = qDown;
        qDown = s;
    }
    const float z = n[2] < -1 ? -1.0f : (n[2] > 1 ? 1.0f : n[2]);
    const uint32_t b0 = uint8_t(int8_t(int32_t(atan2f(n[0], n[1]) * 40.425354f)));
    const uint32_t b1 = uint8_t(int8_t(int32_t(asinf(z) * 80.85071f)));
    return b0 | (b1 << 8) | (uint32_t(qUp) << 16) | (uint32_t(qDown) << 24);
}

// Surface value of every point: the normal of its neighbour ring (or of the inner
// half of it, or a blend, by their planarities) turned upward, and the coverage of
// the neighbours' directions above and below.
KXR_KERNEL void C32NvonvoKernel(const Point3Di* points, uint32_t* output, const GridC8* items,
                                const GridC32Handle* lists, uint32_t radius) {
    KXR_SHARED Point3Di point[4];
    KXR_SHARED int32_t pointRadius[4];
    KXR_SHARED GridC32Handle nodes[4][8];
    KXR_SHARED float steps[4][8];
    const kxr::SurfaceConst& k = c32NvoConst_c;
    const uint32_t* density = reinterpret_cast<const uint32_t*>(uintptr_t(k.density));
    const GridC32Handle& list = lists[blockIdx.y];
    const uint64_t count = kxr::tree::countOf(list), first = kxr::tree::firstOf(list);
    const uint64_t base = 4ull * blockIdx.x;
    if (base >= count) return;
    const unsigned t = threadIdx.x;
    const int n = count - base < 4 ? int(count - base) : 4;
    if (int(t) < n) {
        const uint64_t i = first + base + t;
        point[t] = points[i];
        const uint32_t d = density ? density[i] : 0;
        const float K = float(radius);
        int32_t r = int32_t(3 * radius);
        if (d > 14) r = int32_t(K / ((0.1f * float(d) - 0.5f) * 0.31498f));
        else if (d == 14) r = int32_t(4 * radius);
        pointRadius[t] = r;
    }
    __syncthreads();
    const int p = int(t / 8), o = int(t % 8);
    if (p < n) {
        const int32_t r = pointRadius[p];
        const GridC32Handle node =
            neighbourNode(items, k.root, point[p], r, k.signX[o], k.signY[o], k.signZ[o], analysisTargetLevel(r));
        nodes[p][o] = node;
        const uint64_t c = kxr::tree::countOf(node);
        steps[p][o] = c > 5000 ? sqrtf(float(c) / 5000.0f) : 1.0f;
    }
    __syncthreads();
    if (int(t) < n) dropNestedNodes(nodes[t], k.pairFirst, k.pairSecond);
    __syncthreads();
    if (int(t) < n) output[first + base + t] = surfacePointValue(points, point[t], nodes[t], steps[t], pointRadius[t]);
}

#include "engine/analysis/surfel_kernels.cuh"

}  // namespace KXR_KERNEL_NS
