// The order of the points within each leaf of a built block (OctGrid::spreadLeafPoints).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/base/parallel_for.h"
#include "engine/store/oct_grid.h"
#include "engine/store/ordered_walk.h"
#include "platform/threads.h"

namespace kxr {
namespace {

uint32_t reverse32(uint32_t v) {
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(v);
}

// The Morton code of a cell of 2^bits cells per axis (bits at most 3).
uint32_t cellMorton(uint32_t x, uint32_t y, uint32_t z, int bits) {
    uint32_t m = 0;
    for (int b = 0; b < bits; ++b)
        m |= ((x >> b) & 1u) << (3 * b) | ((y >> b) & 1u) << (3 * b + 1) | ((z >> b) & 1u) << (3 * b + 2);
    return m;
}

struct LeafScratch {
    std::vector<uint16_t> cell;
    std::vector<uint32_t> sorted;  // places in the leaf, by cell
    std::vector<G16Point> points;
    std::vector<uint32_t> order;
    std::vector<G16Point> gathered;  // a leaf's points read from the source
    uint32_t start[513];
};

// One leaf of n points: its points' box is cut into 4 or 8 cells per axis (8 from
// 64 points on) and the points sorted by their cell along the Morton curve (a
// counting sort: within a cell they keep their order); the places of that order are
// then taken in bit-reversed order (those past the end skipped). A prefix of m
// points thus takes every (n / m)-th point along the curve: all cells get their
// share, and within a cell every so many of its points.
void spreadLeaf(G16Point* points, uint32_t* order, uint32_t n, LeafScratch& s) {
    uint32_t low[3] = {0xFFFF, 0xFFFF, 0xFFFF}, high[3] = {0, 0, 0};
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t v[3] = {points[k].x, points[k].y, points[k].z};
        for (int a = 0; a < 3; ++a) low[a] = std::min(low[a], v[a]), high[a] = std::max(high[a], v[a]);
    }
    const int bits = n >= 64 ? 3 : 2;
    int shift[3];
    for (int a = 0; a < 3; ++a) {
        int width = 0;
        while (width < 16 && ((high[a] - low[a]) >> width) != 0) ++width;
        shift[a] = std::max(0, width - bits);
    }
    const uint32_t cells = 1u << (3 * bits);
    s.cell.resize(n);
    std::fill(s.start, s.start + cells + 1, 0u);
    for (uint32_t k = 0; k < n; ++k) {
        const G16Point& p = points[k];
        s.cell[k] = uint16_t(cellMorton((p.x - low[0]) >> shift[0], (p.y - low[1]) >> shift[1],
                                        (p.z - low[2]) >> shift[2], bits));
        ++s.start[s.cell[k] + 1];
    }
    for (uint32_t c = 0; c < cells; ++c) s.start[c + 1] += s.start[c];
    s.sorted.resize(n);
    for (uint32_t k = 0; k < n; ++k) s.sorted[s.start[s.cell[k]]++] = k;
    s.points.assign(points, points + n);
    if (order) s.order.assign(order, order + n);
    int placeBits = 0;
    while ((1u << placeBits) < n) ++placeBits;
    uint32_t out = 0;
    for (uint32_t i = 0; i < (1u << placeBits); ++i) {
        const uint32_t place = placeBits ? reverse32(i) >> (32 - placeBits) : 0;
        if (place >= n) continue;
        const uint32_t from = s.sorted[place];
        points[out] = s.points[from];
        if (order) order[out] = s.order[from];
        ++out;
    }
}

}  // namespace

std::vector<OctGrid::LeafRun> OctGrid::leafRuns(int threads) const {
    if (!nodes || pointCount == 0) return {};
    const GridC32Handle top = wholeTreeHandle();
    if (top.leaf()) return {{top.firstPoint(), top.count()}};
    // Subtrees of about a sixteenth of a thread's share, at least 64 K points, are
    // walked side by side.
    const int walkers = threads > 0 ? threads : plat::processorCount();
    const uint64_t share = std::max<uint64_t>(pointCount / (16 * uint64_t(walkers)), uint64_t(1) << 16);
    return walkInOrder<LeafRun>(*this, top, share, walkers,
                                [](const GridC32Handle& c, bool inner, std::vector<LeafRun>& out) {
                                    if (!inner) out.push_back({c.firstPoint(), c.count()});
                                    return inner;
                                });
}

void OctGrid::spreadLeafPoints(int threads) {
    if (!nodes || !(g16 || readsSourcePoints()) || pointCount == 0 || g11Count != 0 || g5Count != 0) return;
    resetRoot();
    const std::vector<LeafRun> leaves = leafRuns(threads);
    // Chunks of leaves of about 64 K points each, spread over the processors.
    std::vector<size_t> chunkStart{0};
    uint64_t inChunk = 0;
    for (size_t i = 0; i < leaves.size(); ++i) {
        inChunk += leaves[i].count;
        if (inChunk >= (uint64_t(1) << 16)) {
            chunkStart.push_back(i + 1);
            inChunk = 0;
        }
    }
    if (chunkStart.back() != leaves.size()) chunkStart.push_back(leaves.size());
    parallelFor(chunkStart.size() - 1, threads > 0 ? threads : plat::processorCount(), [&](size_t c) {
        LeafScratch scratch;
        for (size_t i = chunkStart[c]; i < chunkStart[c + 1]; ++i) {
            const LeafRun& leaf = leaves[i];
            if (leaf.count < 3 || leaf.first + leaf.count > pointCount) continue;
            // A leaf of 2^31 points or more is spread in parts.
            for (uint64_t at = 0; at < leaf.count; at += 0x7FFFFFFF) {
                const uint32_t n = uint32_t(std::min<uint64_t>(leaf.count - at, 0x7FFFFFFF));
                const uint64_t first = leaf.first + at;
                if (g16) {
                    spreadLeaf(g16 + first, pointOrder ? pointOrder + first : nullptr, n, scratch);
                } else {
                    // Only the order entries move; the points are packed to be sorted.
                    scratch.gathered.resize(n);
                    gatherSourcePoints(scratch.gathered.data(), first, n);
                    spreadLeaf(scratch.gathered.data(), pointOrder + first, n, scratch);
                }
            }
        }
    });
}

}  // namespace kxr
