// Point sets and checks shared by the octree tests and benchmarks. Header-only:
// the engine's API test program compiles every *_testutil.cpp of a folder and
// links the shared library alone, which does not export these internals.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/store/oct_grid.h"
#include "engine/base/point_types.h"
#include "platform/log.h"

namespace kxr::testutil {

// Uniform points in a box of the given half size around centre (z over half
// of it), seeded.
inline std::vector<Point3Di> randomPoints(uint64_t n, uint32_t seed, Point3Di c, int32_t h) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> d(-int64_t(h), int64_t(h));
    std::vector<Point3Di> out(n);
    for (auto& p : out)
        p = {int32_t(c.x + d(rng)), int32_t(c.y + d(rng)),
             int32_t(std::clamp<int64_t>(c.z + d(rng) / 2, -(1 << 30), (1 << 30) - 1))};
    return out;
}

// Points in a few tight clusters spread over a wide box, with exact duplicates.
inline std::vector<Point3Di> clusteredPoints(uint64_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> where(-(1 << 28), 1 << 28);
    std::normal_distribution<double> spread(0.0, 200.0);
    std::vector<Point3Di> centres(7);
    for (auto& c : centres) c = {where(rng), where(rng), where(rng) / 2};
    std::vector<Point3Di> out(n);
    for (uint64_t i = 0; i < n; ++i) {
        const Point3Di& c = centres[i % centres.size()];
        if (i % 97 == 5 && i > 0) {
            out[i] = out[i - 1];  // exact duplicates
            continue;
        }
        out[i] = {c.x + int32_t(spread(rng)), c.y + int32_t(spread(rng)), c.z + int32_t(spread(rng) / 4)};
    }
    return out;
}

// n copies of one point.
inline std::vector<Point3Di> identicalPoints(uint64_t n, Point3Di p) { return std::vector<Point3Di>(n, p); }

// Points along a line in x only, one grid unit apart.
inline std::vector<Point3Di> linePoints(uint64_t n, Point3Di start) {
    std::vector<Point3Di> out(n, start);
    for (uint64_t i = 0; i < n; ++i) out[i].x = int32_t(start.x + int64_t(i));
    return out;
}

// A summary with unit scale and zero offset, bounds from the points.
inline PointCloudSummary summaryFor(const std::vector<Point3Di>& points) {
    PointCloudSummary s{};
    s.count = points.size();
    s.scaleX = s.scaleY = s.scaleZ = 1.0;
    s.minX = s.minY = s.minZ = 1e300;
    s.maxX = s.maxY = s.maxZ = -1e300;
    for (const auto& p : points) {
        s.minX = std::min(s.minX, double(p.x));
        s.maxX = std::max(s.maxX, double(p.x));
        s.minY = std::min(s.minY, double(p.y));
        s.maxY = std::max(s.maxY, double(p.y));
        s.minZ = std::min(s.minZ, double(p.z));
        s.maxZ = std::max(s.maxZ, double(p.z));
    }
    return s;
}

// Every point of the block in stored order, decoded through the tree.
inline std::vector<Point3Di> decodeAll(const OctGrid& g) {
    std::vector<Point3Di> out(g.pointCount);
    if (g.pointCount) g.collectCellPoints(out.data(), 0, g.wholeTreeHandle());
    return out;
}

// True when the block's list records, expanded in order, cover its points one
// after the other from 0 to the point count.
inline bool listsCoverAllPoints(const OctGrid& g) {
    uint64_t next = 0;
    for (uint32_t i = 0; i < g.listCount; ++i) {
        GridC32Handle h;
        g.cellFromList(&h, g.lists[i]);
        if (h.firstPoint() != next) return false;
        next += h.count();
    }
    return next == g.pointCount;
}

// True when every node under cell counts exactly the points of its children
// (full or compact nodes).
inline bool countsAddUp(const OctGrid& g, const GridC32Handle& cell) {
    GridC32Handle children[8];
    if (g.getChildrenAny(children, cell) != cell.count()) return false;
    for (const GridC32Handle& c : children)
        if (c.count() > 0 && !c.leaf() && !countsAddUp(g, c)) return false;
    return true;
}

// Walks what a loaded block offers: every point through the tree, and every list's
// cell, whose points are decoded on their own when the block holds them (sanitizer
// builds see any read outside the arrays). False when a list reaches past the
// block's points or packed arrays.
inline bool walkBlock(const OctGrid& g, bool points, bool lists) {
    if (points && g.pointCount) {
        std::vector<Point3Di> out(g.pointCount);
        g.collectCellPoints(out.data(), 0, g.wholeTreeHandle());
    }
    if (!lists) return true;
    for (uint32_t i = 0; i < g.listCount; ++i) {
        GridC32Handle h;
        g.cellFromList(&h, g.lists[i]);
        if (h.firstPoint() + h.count() > g.pointCount) return false;
        if (!points) continue;
        if (uint64_t(h.g11Offset) + h.g11Count > g.g11Count || uint64_t(h.g5Offset) + h.g5Count > g.g5Count)
            return false;
        std::vector<Point3Di> out(h.count());
        if (h.count()) g.collectCellPoints(out.data(), h.firstPoint(), h);
    }
    return true;
}

// Builds (keeps the caller's points untouched), cuts into lists and packs.
inline OctGrid* buildPacked(const std::vector<Point3Di>& points, uint32_t densityClass, bool encode) {
    std::vector<Point3Di> work = points;
    OctGrid* g = buildOctGrid(work.data(), work.size(), summaryFor(points), densityClass);
    if (!g) return nullptr;
    plat::LogCapture quiet;
    g->createLists(2048, 4);
    if (encode) g->encodePoints();
    return g;
}

}  // namespace kxr::testutil
