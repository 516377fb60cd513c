// A small synthetic scene for the CPU renderer's tests and benchmark: a packed
// block in front of the default view's camera, a frame and depth map for a view,
// and a brute-force reference (every point projected, nearest per pixel).
// Header-only: it reaches engine internals.
#pragma once

#include <algorithm>
#include <atomic>
#include <barrier>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/base/view_matrices.h"
#include "engine/render/cpu_render.h"
#include "engine/store/oct_testutil.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"

namespace kxr::testutil {

// Frame and depth map of one view (both eyes in stereo), owned here.
struct CpuFrame {
    std::vector<uint32_t> colour, depth;
    ProjectionImageData view{};

    explicit CpuFrame(const ProjectionImageData& v) : view(v) {
        const size_t words = size_t(v.width) * size_t(v.height) * ((v.viewFlags & kViewStereo) ? 2 : 1);
        colour.assign(words, 0xDEADBEEFu);
        depth.assign(words, 0xDEADBEEFu);
        view.frameSlice = colour.data();
        view.depthSlice = depth.data();
    }
    float depthAt(size_t p) const { return std::bit_cast<float>(depth[p]); }
};

// The default view (camera at world (1e4, 1e4, 1e4) looking along -y, grid scale
// 0.01) at the given size, with the given flags; matrices computed.
inline ProjectionImageData sceneView(int width, int height, uint32_t flags = 0) {
    ProjectionImageData view;
    setDefaultViewRecord(view);
    view.width = width;
    view.height = height;
    view.viewFlags = flags;
    if (flags & kViewParallel) {
        view.clipFront = -9e25f;
        view.zoom = 0.05f;
    }
    setMatrixAndPld(view);
    return view;
}

// Seeded points in a box of +-halfWorld world units around world (1e4, 1e4 - 50, 1e4),
// in grid units of sceneView.
inline std::vector<Point3Di> scenePoints(uint64_t n, uint32_t seed, int32_t halfWorld = 10) {
    return randomPoints(n, seed, Point3Di{1000000, 995000, 1000000}, halfWorld * 100);
}

// A packed block of the points with the given channel attached to slot 0 (values
// set by fill(i, value bytes) in tree order); the density class sets how many
// points a leaf holds (0: the most).
template <typename Fill>
OctGrid* sceneBlock(const std::vector<Point3Di>& points, uint32_t channelId, Fill&& fill, uint32_t densityClass = 0) {
    OctGrid* block = buildPacked(points, densityClass, true);
    if (!block) return nullptr;
    if (channelId) {
        PointChannelPtr c = PointChannel::create(channelId, block->pointCount, false);
        for (uint64_t i = 0; i < block->pointCount; ++i) fill(i, c->value(i));
        block->channels[0] = c.release();
    }
    return block;
}

// The com tree of a block as the conversion makes it: the tree alone, compacted and
// cut into lists.
inline std::unique_ptr<OctGrid> comTreeOf(const OctGrid& block) {
    std::unique_ptr<OctGrid> com(block.clone());
    plat::LogCapture quiet;
    com->compactTree();
    com->createLists(2048, 4);
    return com;
}

// Clears, renders and colours the view with `workers` threads, as the render workers do.
// sharedRuns: the workers take runs of lists from a shared counter, as the render
// command has them do, instead of every n-th list. frameWords: the words kept from
// the frames drawn before (else new ones). Returns the block points the workers
// handed to the point routines.
inline uint64_t renderWithWorkers(CpuFrame& frame, OctGrid* comTree, const CpuBlockSet& blocks, int workers,
                                  bool sharedRuns = false, CpuFrameWords* frameWords = nullptr) {
    std::barrier meet(workers);
    std::atomic<uint32_t> runs{0};
    std::atomic<uint64_t> visited{0};
    CpuFrameWords words;
    CpuBlockSet set = blocks;
    set.nextRun = sharedRuns ? &runs : nullptr;
    set.frameWords = frameWords ? frameWords : &words;
    std::vector<std::thread> threads;
    for (int k = 0; k < workers; ++k)
        threads.emplace_back([&, k] {
            ProjectionImageData view = frame.view;
            view.workerStride = uint32_t(workers - 1);
            view.workerIndex = int16_t(k);
            clearViewDataCpu(view, comTree, &set);
            meet.arrive_and_wait();
            visited += renderViewCpu(comTree, view, set);
            meet.arrive_and_wait();
            colourViewCpu(comTree, view, set);
        });
    for (auto& t : threads) t.join();
    return visited.load();
}

// Nearest point per pixel of a mono perspective view, by projecting every point
// of the block: the depth it is drawn with (9e25 where none) and the tree-order
// index (-1).
struct ReferenceFrame {
    std::vector<float> depth;
    std::vector<int64_t> index;
    std::vector<bool> tie;  // two points at the same nearest depth
};
inline ReferenceFrame bruteForce(const OctGrid& block, const ProjectionImageData& view) {
    const std::vector<Point3Di> points = decodeAll(block);
    const size_t pixels = size_t(view.width) * size_t(view.height);
    ReferenceFrame ref{std::vector<float>(pixels, kCpuFarDepth), std::vector<int64_t>(pixels, -1),
                       std::vector<bool>(pixels, false)};
    const auto row = [&](int r, const Point3Di& p) {
        const double* m = view.hostMatrix[r];
        return m[0] * double(p.x) + m[1] * double(p.y) + m[2] * double(p.z) + m[3];
    };
    for (size_t i = 0; i < points.size(); ++i) {
        const double d = row(2, points[i]);
        const float df = float(d);
        if (!(view.clipFront < df && df <= view.clipFar)) continue;
        const double s = view.halfWidth / d;
        const double r = row(1, points[i]) * s + view.centreRow;
        const double c = row(0, points[i]) * s + view.centreColumnLeft;
        if (r <= -1.0 || c <= -1.0 || r >= view.height || c >= view.width) continue;
        const size_t p = size_t(int(r)) * size_t(view.width) + size_t(int(c));
        const float drawn = rules::drawnDepth(df, points[i].x, points[i].y, points[i].z);
        if (drawn < ref.depth[p]) {
            ref.depth[p] = drawn;
            ref.index[p] = int64_t(i);
            ref.tie[p] = false;
        } else if (drawn == ref.depth[p]) {
            ref.tie[p] = true;
        }
    }
    return ref;
}

}  // namespace kxr::testutil
