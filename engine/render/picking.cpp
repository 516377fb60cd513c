/*
 * Finds the stored point that best matches a mouse position in a rendered view or, outside window
 * mode, the heights of the points around the ray's end. preparePick resets the shared PickState,
 * then readMouseDepth turns the depth pixels near the mouse into pickDepth and a ray. Workers
 * append the octree lists the ray crosses to the shared candidates and, after a barrier, divide
 * those lists by running number, scoring points into their own PickContext. A pickDepth equal to
 * view.noDepth tells window mode's collect and search that there is no ray. The same depth map
 * also feeds a coarse grid of mean distances.
 */
#include "engine/render/picking.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/render/kxreng_picking.h"
#include "engine/render/render_engine.h"
#include "engine/base/projection.h"
#include "engine/base/view_matrices.h"
#include "engine/base/workers.h"
#include "engine/base/view_page.h"
#include "engine/store/groups.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"

namespace kxr {

bool isSplatChannel(int32_t channel) {
    return channel == 25 || channel == 26 || channel == 49 || channel == 50 || channel == 51;
}

// Applies scale first, then offset, per axis: grid x 150 with scale 0.01 and offset 1000 gives
// 1001.5.
Point3Dd gridToWorld(const Point3Di& g, const PointCloudSummary& s) {
    return {g.x * s.scaleX + s.offsetX, g.y * s.scaleY + s.offsetY, g.z * s.scaleZ + s.offsetZ};
}

PickState& pickState() {
    static PickState state;
    return state;
}

CoarseDepthGrid& coarseDepthGrid() {
    static CoarseDepthGrid grid;
    return grid;
}

double depthWordDistance(double e, const ProjectionImageData& view) {
    // Maps e from (0, 1) to v in (-1, 1), so e = 0.25 becomes -0.5. A parallel view then undoes a
    // linear mapping, a perspective one a reciprocal mapping.
    const double v = 2 * e - 1;
    if (isParallel(view)) return (v - view.orthoOffset) / view.orthoScale;
    return view.depthB / (v - view.depthA);
}

namespace {

// Converted to float this rounds up to 2^32, so depthFraction gives exactly 1.0 and the tests for
// e < 1 treat the pixel as empty.
constexpr uint32_t kEmptyDepthWord = 0xFFFFFFFFu;

// e = d x 2^-32 of a depth word, in single precision.
float depthFraction(uint32_t word) { return float(word) * float(1.0 / 4294967296.0); }

// One pixel of the view's depth map: its fraction e in (0, 1) (anything else: no
// point) and its linear distance. A finished (or halved) frame holds z words, e =
// word x 2^-32. An unfinished CPU frame holds the renderer's float distances
// (noDepth for none); e is then a monotone map of the distance into (0, 1), so
// the pixel choice still prefers the nearer of two pixels alike on screen.
struct DepthPixel {
    float e;
    double distance;
};
DepthPixel depthPixel(const ProjectionImageData& view, size_t p) {
    const uint32_t word = view.depthSlice[p];
    if (view.renderFlags & 0xEu) {
        const float e = depthFraction(word);
        return {e, e > 0 && e < 1 ? depthWordDistance(e, view) : 0.0};
    }
    const float m = std::bit_cast<float>(word);
    // The negated comparison also sends a NaN to the empty result.
    if (!(m < view.noDepth)) return {1.0f, 0.0};
    // Distance 0 gives e = 0.5, distance 1 gives 0.75, and a negative distance falls below 0.5.
    // The real distance travels beside e because this mapping serves the pixel choice alone.
    return {float(0.5 + std::atan(double(m)) / 3.141592653589793), double(m)};
}

// A list is scored point by point (rather than split into its children) when it
// is a leaf or its points are packed finely enough for its level.
bool testedDirectly(const GridC32Handle& c) {
    const uint32_t L = c.level();
    // The finer the level, the fewer counts must be zero: a cell at level 12 needs both g11Count
    // and g5Count at zero, one at level 9 just g5Count, and one below level 5 neither.
    return c.leaf() || (L <= 14 && c.g11Count == 0 && c.g5Count == 0) || (L <= 10 && c.g5Count == 0) || L < 5;
}

// A child met on the ray walk becomes a candidate list when it is a leaf or small
// and finely packed for its level.
bool isCandidateList(const GridC32Handle& c) {
    const uint32_t e = c.level();
    if (c.leaf()) return true;
    if (c.count() >= 1020) return false;
    // Level 5 passes here without a look at g5Count, unlike in testedDirectly, so a candidate list
    // may still have to be split by searchCell.
    return (e <= 14 && c.g11Count == 0 && c.g5Count == 0) || (e <= 10 && c.g5Count == 0) || e < 6;
}

// Clamps before the cast, because converting an out-of-range double to int32_t is undefined in
// C++. The negated first test also catches NaN, which becomes INT32_MIN.
int32_t saturate(double v) {
    if (!(v > double(INT32_MIN))) return INT32_MIN;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    return int32_t(v);
}

// The box of a cell of level `level` at origin o tested against the ray: centre o
// + 2^level in x and y and o + 2^(level - 1) in z, half size 2^half on every axis.
bool cellBoxHit(const GridC32Handle& cell, uint32_t level, uint32_t half, const Point3Di& start,
                const double inverse[3]) {
    // For a cell at origin 0 with level 3 and half 3, the centre is (8, 8, 4) and h is 8, so the
    // box spans 0..16 in x and y and -4..12 in z.
    const double c[3] = {double(cell.x) + std::ldexp(1.0, int(level)), double(cell.y) + std::ldexp(1.0, int(level)),
                         double(cell.z) + std::ldexp(1.0, int(level) - 1)};
    const double h = std::ldexp(1.0, int(half));
    const Point3Di lo{saturate(c[0] - h), saturate(c[1] - h), saturate(c[2] - h)};
    const Point3Di hi{saturate(c[0] + h), saturate(c[1] + h), saturate(c[2] + h)};
    return rayHitsBox(lo, hi, start, inverse);
}

// The renderer's cull of a cell, reduced to its depth: a cell wholly in front of
// the front clip plane or behind the rear one holds nothing the view shows.
bool cellMayBeVisible(const GridC32Handle& cell, const ProjectionImageData& view) {
    const uint32_t level = std::min(cell.level(), 30u);
    const Point3Di c = OctGrid::cellCentre(cell);
    float depth = 0, size = 0;
    projectGridPoint(nullptr, nullptr, nullptr, &depth, &size, c, view);
    // A margin in world units around the centre's depth, so that a cell straddling a clip plane is
    // kept. Level 3 with scaleX 0.01 and elevationK at most 1 gives 16 * 1.8 * 0.01 = 0.288.
    const double margin = std::ldexp(1.0, int(level) + 1) * 1.8 * view.summary.scaleX * std::max(1.0f, view.elevationK);
    return depth > view.clipFront - margin && depth <= view.clipFar + margin;
}

// Distance from w to the infinite line through the ray's world ends, found by removing the part of
// p along d. From (0, 0, 10) to (0, 0, 0), the point (3, 4, 5) gives t = 0.5 and distance 5. As t
// is not clamped, (3, 4, -5) also gives 5, so lying beyond the end costs nothing here.
double distanceToPickRay(const Point3Dd& w) {
    const PickState& s = pickState();
    const double d[3] = {s.rayEndWorld.x - s.rayStartWorld.x, s.rayEndWorld.y - s.rayStartWorld.y,
                         s.rayEndWorld.z - s.rayStartWorld.z};
    const double p[3] = {w.x - s.rayStartWorld.x, w.y - s.rayStartWorld.y, w.z - s.rayStartWorld.z};
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // With both ends equal there is no direction to divide by, so the distance to the start is
    // used.
    if (len2 == 0) return std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    const double t = (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / len2;
    const double q[3] = {p[0] - t * d[0], p[1] - t * d[1], p[2] - t * d[2]};
    return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
}

void inverseDirection(double out[3]) {
    const PickState& s = pickState();
    // Widened to 64 bits first, since the difference of two int32 coordinates can overflow 32
    // bits.
    const int64_t d[3] = {int64_t(s.rayEndGrid.x) - s.rayStartGrid.x, int64_t(s.rayEndGrid.y) - s.rayStartGrid.y,
                          int64_t(s.rayEndGrid.z) - s.rayStartGrid.z};
    // Infinity marks an axis on which the ray does not move; rayHitsBox looks for it and so avoids
    // multiplying zero by infinity. On the other axes t = 1 falls on the ray's end.
    for (int a = 0; a < 3; ++a) out[a] = d[a] == 0 ? std::numeric_limits<double>::infinity() : 1.0 / double(d[a]);
}

}  // namespace

void refreshCoarseDepthRows(const ProjectionImageData& view, int firstRow, int rowStep) {
    CoarseDepthGrid& grid = coarseDepthGrid();
    const int W = view.width, H = view.height;
    const uint32_t* depth = view.depthSlice;
    // Integer cell sizes leave a remainder, which is shared between the borders. A 1930 x 1090
    // view has cells of 48 x 54 pixels starting at column 6 and row 6, and its last column of
    // cells stops at colEnd 1924 instead of 1926. A view under 40 pixels wide or 20 high gets
    // empty cells throughout.
    const int w = W / 40, h = H / 20;
    const int rowStart = (H % 20) / 2 + 1, rowEnd = H - ((H % 20) / 2 + 1);
    const int colStart = (W % 40) / 2 + 1, colEnd = W - ((W % 40) / 2 + 1);
    const bool zWords = (view.renderFlags & 0xEu) != 0;
    // With the same step and different first rows below that step, workers write disjoint rows:
    // step 3 gives worker 1 the rows 1, 4, 7 and so on. The lower bound of 1 keeps a zero step
    // from looping forever.
    for (int r = firstRow; r < 20; r += std::max(rowStep, 1)) {
        double sums[40] = {};
        uint32_t counts[40] = {};
        // Starting from 0 means that just negative distances can lower it, and a row without
        // points reports 0.
        float minimum = 0;
        for (int y = rowStart + r * h; depth && y < std::min(rowStart + (r + 1) * h, rowEnd); ++y) {
            const uint32_t* line = depth + size_t(y) * size_t(W);
            for (int c = 0; c < 40; ++c)
                for (int x = colStart + c * w; x < std::min(colStart + (c + 1) * w, colEnd); ++x) {
                    double d;
                    if (zWords) {
                        const float e = depthFraction(line[x]);
                        if (!(e > 0 && e < 1)) continue;
                        d = depthWordDistance(e, view);
                    } else {
                        const float m = std::bit_cast<float>(line[x]);
                        if (!(m < view.noDepth)) continue;
                        d = m;
                    }
                    sums[c] += d;
                    ++counts[c];
                    minimum = std::min(minimum, float(d));
                }
        }
        // Every cell of the row is stored, even when the depth map is null, so no mean from an
        // earlier pick remains in a refreshed row.
        for (int c = 0; c < 40; ++c)
            std::atomic_ref<float>(grid.cells[r][c]).store(counts[c] ? float(sums[c] / double(counts[c])) : -1.0f,
                                                           std::memory_order_relaxed);
        std::atomic_ref<float>(grid.rowMinimum[r]).store(minimum, std::memory_order_relaxed);
    }
}

// Run this once all rows are refreshed: a row not yet rewritten would still contribute the minimum
// of an earlier pick.
void finishCoarseDepthGrid() {
    CoarseDepthGrid& grid = coarseDepthGrid();
    grid.minimum = 0;
    for (float& m : grid.rowMinimum)
        grid.minimum = std::min(grid.minimum, std::atomic_ref<float>(m).load(std::memory_order_relaxed));
}

// Must come before readMouseDepth, which reads the mouse column and row stored here. The visible
// list is copied, but slots is a borrowed pointer and has to stay valid until the search ends.
void preparePick(const ProjectionImageData& view, const SnapMouse& mouse, const BlockSlot* slots, uint32_t slotCount,
                 const std::vector<LoadedBlockEntry>& visible) {
    PickState& s = pickState();
    s.candidates.clear();
    s.visibleBlocks = visible;
    s.slots = slots;
    s.slotCount = slotCount;
    // A visible block adds at most one entry when the workers divide the blocks, so push_back need
    // not reallocate while pickListMutex is held.
    s.candidates.reserve(visible.size());
    s.mouseColumn = mouse.x;
    // At height 1080, mouse row 0 becomes frame row 1079. A mouse row of 1080 or more becomes
    // negative, which readMouseDepth refuses.
    s.mouseRow = view.height - 1 - mouse.y;  // the mouse counts rows from the top row (0)
    s.candidateLists = 0;
}

void readMouseDepth(const ProjectionImageData& view, const SnapMouse& mouse) {
    PickState& s = pickState();
    EngineGlobals& e = engine();
    if (s.mouseRow < 0) {
        // Below the frame: nothing under the mouse (never the previous pick's ray).
        e.pickDepth = view.noDepth;
        return;
    }
    s.rayStartGrid = {view.cameraGrid[0], view.cameraGrid[1], view.cameraGrid[2]};
    float best = view.noDepth;
    // Starts at the empty fraction, so if no pixel is accepted the range test after the loops
    // reports nothing found.
    float bestE = depthFraction(view.emptyDepthWord ? view.emptyDepthWord : kEmptyDepthWord);
    double bestDistance = 0;
    const uint32_t* depth = view.depthSlice;
    // The window is 20 x 20 but not symmetric: it covers offsets -10 to +9 on both axes. Pixels
    // outside the frame are skipped before the depth map is indexed.
    for (int y = s.mouseRow - 10; depth && y < s.mouseRow + 10; ++y) {
        if (y < 0 || y >= view.height) continue;
        for (int x = s.mouseColumn - 10; x < s.mouseColumn + 10; ++x) {
            if (x < 0 || x >= view.width) continue;
            const DepthPixel pixel = depthPixel(view, size_t(y) * size_t(view.width) + size_t(x));
            const float ef = pixel.e;
            if (ef <= 0 || ef >= 1) continue;
            const float dx = float(x - s.mouseColumn), dy = float(y - s.mouseRow);
            // Squared pixel distance plus a depth term below 10, so a near surface can win from
            // about three pixels away. Three pixels off at e = 0.1 scores 9.1 and beats the pixel
            // under the mouse at e = 0.98, which scores 9.604.
            const float score = dx * dx + dy * dy + 10 * ef * ef;
            if (score <= best) {
                best = score;
                bestE = ef;
                bestDistance = pixel.distance;
            }
        }
    }
    (void)mouse;
    // The ray's end keeps its old value on this path, so window mode must check pickDepth before
    // using the ray.
    if (!(bestE > 0 && bestE < 1)) {
        e.pickDepth = view.noDepth;
        return;
    }
    const double distance = bestDistance;
    // Takes the depth of the winning pixel but the mouse's own column and row, so the ray passes
    // through the mouse even when that pixel lies beside it.
    s.rayEndGrid = screenToGrid(s.mouseColumn, s.mouseRow, distance, view);
    s.rayStartWorld = gridToWorld(s.rayStartGrid, view.summary);
    s.rayEndWorld = gridToWorld(s.rayEndGrid, view.summary);
    e.pickDepth = float(distance);
}

bool rayHitsBox(const Point3Di& lo, const Point3Di& hi, const Point3Di& start, const double inverse[3]) {
    const int32_t mins[3] = {lo.x, lo.y, lo.z}, maxs[3] = {hi.x, hi.y, hi.z}, s[3] = {start.x, start.y, start.z};
    // Narrows one interval of t by the entry and exit of each axis. For the box 0..10, start (-5,
    // 5, 5) and inverse (1, 1, infinite), x allows 5..15 and y allows -5..5, leaving t = 5: a hit,
    // since touching counts. With start y = 20, y allows -20..-10 and the interval is empty.
    double nearT = -std::numeric_limits<double>::infinity(), farT = std::numeric_limits<double>::infinity();
    for (int a = 0; a < 3; ++a) {
        if (std::isinf(inverse[a])) {
            // The line keeps its coordinate on this axis: in or out for every t.
            if (s[a] < mins[a] || s[a] > maxs[a]) return false;
            continue;
        }
        const double t1 = (double(mins[a]) - s[a]) * inverse[a], t2 = (double(maxs[a]) - s[a]) * inverse[a];
        // A negative direction swaps the entry and exit values, hence the min and max.
        nearT = std::max(nearT, std::min(t1, t2));
        farT = std::min(farT, std::max(t1, t2));
    }
    return nearT <= farT;
}

uint32_t collectRayLists(const OctGrid& block, GridC32Handle* out, uint32_t capacity, const double inverse[3],
                         const Point3Di& start, const GridC32Handle& cell) {
    const uint32_t L = cell.level();
    if (capacity == 0) return 0;
    // Cells of level 18 and above are descended without a box test; the tests further down still
    // discard what the ray misses.
    if (L < 18 && !cellBoxHit(cell, L, L, start, inverse)) return 0;
    GridC32Handle children[8];
    block.getChildrenAny(children, cell);
    uint32_t written = 0;
    for (const GridC32Handle& child : children) {
        // Once capacity is reached the remaining children are dropped in stored order, not by
        // distance from the ray.
        if (child.count() == 0 || written >= capacity) continue;
        if (isCandidateList(child)) {
            // The half size follows the parent's level rather than the child's, and the check for
            // level 0 keeps the unsigned subtraction from wrapping.
            if (cellBoxHit(child, child.level(), L == 0 ? 0 : L - 1, start, inverse)) out[written++] = child;
        } else {
            // Passing the advanced pointer with the reduced capacity lets the recursion fill one
            // shared array without gaps. It ends at leaves, which isCandidateList accepts at once.
            written += collectRayLists(block, out + written, capacity - written, inverse, start, child);
        }
    }
    return written;
}

bool passesGroupRule(uint32_t word, const ProjectionImageData& view) {
    const uint32_t mode = view.groupDisplayMode, P = view.groupIdPrimary, F = view.groupIdFocus;
    const uint32_t id = groupIdOf(word), state = pointStateOf(word);
    const bool focus = F != 0 && view.groupFocusOff == 0;
    if (focus) {
        // Modes 1 and 3 (and those without a target of their own) aim at the
        // focus group, mode 2 at the primary one; mode 1 also takes the primary.
        const uint32_t T = mode == 2 ? P : F;
        const uint32_t X = mode == 1 ? P : 0;
        // The test for a nonzero X keeps an unset primary id from letting in the points of group
        // 0. The point's state plays no part while a focus is active.
        return id == T || (X != 0 && id == X);
    }
    if (state == 3) return false;
    if (mode == 2) return state == 0 || state == 2;
    if (mode == 3) return state == 1 || state == 2;
    return true;
}

void PickContext::collect(const ProjectionImageData& view, SnapMouse& mouse, bool window, int first, int stride) {
    EngineGlobals& e = engine();
    // search and testPoints follow this mode, so collect has to run first on the same context.
    windowMode = window;
    if (window && e.pickDepth == view.noDepth) {
        mouse.hitIndex = -1;
        return;
    }
    pointsCounted = pointsSkipped = pointsTested = 0;
    bestIndex = -1;
    bestGroup = 0;
    bestClass = 0;
    bestScore = view.noDepth;
    PickState& s = pickState();
    // stride counts the blocks skipped between two visits: first 1 with stride 2 visits blocks 1,
    // 4, 7 and so on.
    const int step = stride < 0 ? 1 : stride + 1;
    for (size_t i = size_t(std::max(first, 0)); i < s.visibleBlocks.size(); i += size_t(step)) {
        const LoadedBlockEntry& entry = s.visibleBlocks[i];
        if (!s.slots || entry.slot < 0 || uint32_t(entry.slot) >= s.slotCount) continue;
        const BlockSlot& slot = s.slots[entry.slot];
        if (!(slot.flags & kSlotLoaded) || !slot.block) continue;
        collectBlock(*slot.block, entry.block, view);
    }
}

// Builds the block's lists in a private array without the lock and takes the lock just to append
// the finished entry, so workers can walk their blocks at the same time.
void PickContext::collectBlock(OctGrid& block, int32_t blockNumber, const ProjectionImageData& view) {
    PickState& s = pickState();
    std::unique_ptr<GridC32Handle[]> lists(new GridC32Handle[kPickListCapacity]);
    double inverse[3];
    inverseDirection(inverse);
    const uint32_t n = collectRayLists(block, lists.get(), kPickListCapacity, inverse, s.rayStartGrid,
                                       block.wholeTreeHandle());
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (windowMode && !cellMayBeVisible(lists[i], view)) {
            pointsSkipped += uint32_t(lists[i].count());
            // A culled list keeps its place in the array with count 0, and search passes over it.
            // That is why listCount below is n and not kept.
            lists[i].setCount(0);
            continue;
        }
        pointsCounted += uint32_t(lists[i].count());
        ++kept;
    }
    if (kept == 0) return;
    std::lock_guard<std::mutex> lock(s.pickListMutex);
    PickListEntry entry;
    entry.listCount = n;
    // A plain pointer without ownership: the block must stay loaded until search has finished with
    // it.
    entry.block = &block;
    entry.blockNumber = blockNumber;
    entry.lists = std::move(lists);
    s.candidates.push_back(std::move(entry));
    s.candidateLists += n;
}

void PickContext::search(const ProjectionImageData& view, SnapMouse& out, uint32_t first, uint32_t stride) {
    EngineGlobals& e = engine();
    PickState& s = pickState();
    if (windowMode && e.pickDepth == view.noDepth) {
        out.hitIndex = -1;
        return;
    }
    if (!windowMode) {
        const double z = view.cameraZ;
        // Two spans around the camera height, 10 and 100 units wide. With the camera at 2 they
        // cover -4.7 to 5.3 and -49.7 to 50.3.
        fineHeights.init(1000, z - 6.7, z + 3.3);
        coarseHeights.init(100, z - 51.7, z + 48.3);
    }
    uint32_t global = 0;
    for (PickListEntry& entry : s.candidates) {
        for (uint32_t k = 0; k < entry.listCount; ++k, ++global) {
            // The number runs on across all entries, so workers that see the same candidates split
            // them without overlap. This needs the candidate list to be complete and unchanging.
            // Testing global < first beforehand keeps the unsigned subtraction from wrapping.
            if (global < first || (global - first) % (stride + 1) != 0) continue;
            const GridC32Handle& list = entry.lists[k];
            if (list.count() == 0) continue;
            if (testedDirectly(list)) testPoints(list, *entry.block, entry.blockNumber, view);
            else searchCell(list, *entry.block, entry.blockNumber, view);
        }
    }
    if (!windowMode) {
        const uint64_t samples = fineHeights.sampleCount;
        // Passes when at least one end bin holds less than a tenth of the samples. The division is
        // integral, so with fewer than 10 samples the tenth is 0 and the test fails.
        auto endsClear = [](const ChannelHistogram& h) {
            const uint64_t tenth = h.sampleCount / 10;
            return h.bins.front() < tenth || h.bins.back() < tenth;
        };
        if (samples > 0 && endsClear(fineHeights) && endsClear(coarseHeights)) {
            // In this mode hitIndex is a flag rather than a point index, and world holds three
            // heights instead of a position: a high one, the median and a low one.
            out.hitIndex = 1;
            out.world[0] = fineHeights.percentile(95);
            out.world[1] = fineHeights.percentile(50);
            out.world[2] = fineHeights.percentile(2);
            out.depth = float(out.world[1] + view.cameraZ);
        } else {
            out.hitIndex = -1;
            out.depth = std::min(e.pickDepth, view.noDepth);
        }
        return;
    }
    if (bestIndex < 0 || !bestBlock) {
        out.hitIndex = -1;
        // A miss still reports the depth read under the mouse, capped at noDepth.
        out.depth = std::min(e.pickDepth, view.noDepth);
        return;
    }
    const Point3Dd w = gridToWorld(bestGrid, view.summary);
    out.world[0] = w.x;
    out.world[1] = w.y;
    out.world[2] = w.z;
    out.score = float(bestScore);
    out.hitIndex = bestIndex;
    out.groupId = bestGroup;
    out.blockNumber = bestBlockNumber;
    out.pointClass = bestClass;
    out.listNode = bestList.node;
    std::memcpy(out.channelValue, bestValue, sizeof out.channelValue);
    float depth = 0;
    // The depth reported is that of the winning point itself, projected again, not the pickDepth
    // read from the map.
    projectGridPoint(nullptr, nullptr, nullptr, &depth, nullptr, bestGrid, view);
    out.depth = depth;
}

// Splits a list until its parts qualify for testPoints. There is no further ray test here, so all
// nonempty parts of the list get scored; leaves qualify at once, which ends the recursion.
void PickContext::searchCell(const GridC32Handle& cell, OctGrid& block, int32_t blockNumber,
                             const ProjectionImageData& view) {
    GridC32Handle children[8];
    block.getChildrenAny(children, cell);
    for (const GridC32Handle& child : children) {
        if (child.count() == 0) continue;
        if (testedDirectly(child)) testPoints(child, block, blockNumber, view);
        else searchCell(child, block, blockNumber, view);
    }
}

void PickContext::testPoints(const GridC32Handle& cell, OctGrid& block, int32_t blockNumber,
                             const ProjectionImageData& view) {
    if (!cell.leaf()) {
        // Points are decoded leaf by leaf; children come in stored order.
        GridC32Handle children[8];
        block.getChildrenAny(children, cell);
        for (const GridC32Handle& child : children)
            if (child.count()) testPoints(child, block, blockNumber, view);
        return;
    }
    EngineGlobals& e = engine();
    const PickState& s = pickState();
    const PointChannel* shown = block.channels[0];
    // Without usable values the points are still scored, just without a group rule or a value to
    // report.
    if (shown && (!shown->values || shown->width == 0)) shown = nullptr;
    const uint32_t channelId = shown ? shown->id : 0;
    const bool groups = shown && channelUsesGroups(channelId) && shown->width >= 4;
    const PointChannel* classes = block.channels[2];
    if (classes && (classes->id != kChannelClassification || !classes->values)) classes = nullptr;
    const ChannelEngineState& masks = channelEngineState();
    const float pickDepth = e.pickDepth;
    const bool parallel = isParallel(view);
    const double scaleX = view.summary.scaleX;
    // The square of 2 world units expressed in grid units: scaleX 0.01 gives 40000, which is 200
    // grid steps squared. A scale of 0 gives a limit of 0 that no point passes.
    const double nearLimit = scaleX > 0 ? 4.0 / (scaleX * scaleX) : 0;
    for (uint64_t i = cell.firstPoint(); i < cell.firstPoint() + cell.count(); ++i) {
        ++pointsTested;
        Point3Di g;
        block.pointGrid(&g, i, cell);
        const bool hasValue = shown && i < shown->count;
        uint32_t word = 0;
        if (groups && hasValue) {
            std::memcpy(&word, shown->value(i), 4);
            if (!passesGroupRule(word, view)) continue;
        }
        if (!windowMode) {
            // Below the camera, a point counts by its horizontal distance from the ray's end; its
            // height goes into both histograms and no score is computed.
            const double dx = double(g.x) - s.rayEndGrid.x, dy = double(g.y) - s.rayEndGrid.y;
            if (dx * dx + dy * dy < nearLimit) {
                const double z = g.z * view.summary.scaleZ + view.summary.offsetZ;
                fineHeights.add(z);
                coarseHeights.add(z);
            }
            continue;
        }
        float left = 0, right = 0, row = 0, D = 0, k = 0;
        if (projectGridPoint(&left, &right, &row, &D, &k, g, view) != 1) continue;
        const float dxp = float(int32_t(left) - s.mouseColumn), dyp = float(int32_t(row) - s.mouseRow);
        const float reach = float(view.height) * float(scaleX) * k + 10;
        // Allows four times reach on either axis. Height 1000, scaleX 0.01 and k = 1 give a reach
        // of 20 and a limit of 6400, so offsets up to 80 pixels pass.
        const float limit = 16 * reach * reach;
        if (dxp * dxp > limit || dyp * dyp > limit) continue;
        double score;
        if (parallel) {
            // Drops points whose depth differs from pickDepth by more than a tenth: at pickDepth
            // 50, depths from 45 to 55 remain.
            if (std::fabs(D - pickDepth) > 0.1f * pickDepth) continue;
            score = double(dxp) * dxp + double(dyp) * dyp + std::fabs(double(D) - pickDepth);
        } else {
            if (D < 0) continue;
            const double r = distanceToPickRay(gridToWorld(g, view.summary));
            const double dd = double(D) - pickDepth;
            // Distance from the ray and depth error dominate, while pixel distance carries a small
            // weight. With D = 100, pixel offsets 3 and 4, dd = 0 and r = 0.5 the score is 10 * 26
            // * 0.0001 + 1.25 = 1.276.
            score = std::sqrt(double(D)) * (double(dxp) * dxp + double(dyp) * dyp + 1) * 0.0001 +
                    (dd * dd + 1) * (r * r + 1);
        }
        // Being strict, this keeps the earlier of two equal points, and the negation also rejects
        // a NaN score.
        if (!(score < bestScore)) continue;
        if (hasValue) {
            const uint8_t* v = shown->value(i);
            switch (channelId) {
                case 7: case 26: case 35: bestClass = v[0]; break;
                case 12: bestClass = v[2]; break;
                case 25: case 50: bestClass = shown->width > 14 ? v[14] : 0; break;
                case 49: bestClass = shown->width > 20 ? v[20] : 0; break;
                default:
                    if (groups) {
                        int cls = -1;
                        if (classes && i < classes->count) cls = classes->value(i)[0];
                        else if (channelId == 23 && shown->width > 12) cls = v[12];
                        if (cls >= 0) {
                            // A class outside the snap mask doubles the score, and the point must
                            // then still win and be in the visible mask. Against a best of 3, a
                            // score of 1.4 becomes 2.8 and can win, while 1.6 becomes 3.2 and
                            // loses. The doubled score is the one stored.
                            if (!masks.pointSnapClassMask.contains(unsigned(cls))) {
                                score *= 2;
                                if (!(score < bestScore && masks.pointVisibleClassMask.contains(unsigned(cls))))
                                    continue;
                            }
                            bestClass = uint32_t(cls);
                        }
                        bestGroup = int32_t(groupIdOf(word));
                    } else {
                        // Cleared first so that a value shorter than the buffer leaves no bytes of
                        // an earlier winner behind it.
                        std::memset(bestValue, 0, sizeof bestValue);
                        std::memcpy(bestValue, v, std::min<uint64_t>(shown->width, sizeof bestValue));
                    }
                    break;
            }
        }
        // Stored after the class masks have been applied, since those can still reject the point
        // or raise its score.
        bestScore = score;
        bestBlock = &block;
        bestBlockNumber = blockNumber;
        bestIndex = int32_t(i);
        bestList = cell;
        bestGrid = g;
    }
}

namespace {

// The pick's parameter block: the request, then the result of each worker.
SnapMouse& workerMouse(WorkerMailbox& m) { return *reinterpret_cast<SnapMouse*>(m.params); }

}  // namespace

// A worker's share of one pick; the ray and the visible blocks must already be in PickState. The
// coarse rows, the blocks and the lists are all divided by worker index with the same step.
void findPointStep(WorkerMailbox& m) {
    const int w = m.workerIndex;
    refreshCoarseDepthRows(m.view, w, int(m.view.workerStride) + 1);
    PickContext context;
    SnapMouse& result = workerMouse(m);
    result.hitIndex = -1;
    context.collect(m.view, result, true, w, int(m.view.workerStride));
    // All workers must have appended their entries before search walks the candidates, because it
    // reads them without the lock.
    barrierAndWait(6, w);
    context.search(m.view, result, uint32_t(w), m.view.workerStride);
    barrierAndWait(kStateIdle, w);
}

}  // namespace kxr
