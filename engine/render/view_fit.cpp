#include "engine/render/view_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/kxreng_view.h"
#include "engine/base/progress.h"
#include "engine/store/kxreng_octree.h"
#include "engine/store/kxreng_project.h"
#include "engine/store/neighbour_cursor.h"
#include "engine/base/projection.h"
#include "engine/base/view_matrices.h"
#include "engine/base/workers.h"
#include "engine/render/block_streamer.h"
#include "engine/render/render_engine.h"
#include "engine/store/block_octree.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "engine/store/project_file.h"
#include "engine/store/project_view.h"
#include "platform/log.h"

namespace kxr {

namespace {

// rotationᵀ × v: eye coordinates back to world.
glm::dvec3 eyeToWorld(const ProjectionImageData& v, const double e[3]) {
    glm::dvec3 w;
    for (int a = 0; a < 3; ++a)
        w[a] = v.rotation[0][a] * e[0] + v.rotation[1][a] * e[1] + v.rotation[2][a] * e[2];
    return w;
}

glm::dvec3 rotationRow(const ProjectionImageData& v, int r) {
    return {v.rotation[r][0], v.rotation[r][1], v.rotation[r][2]};
}

void setCamera(ProjectionImageData& v, const glm::dvec3& c) {
    v.cameraN = c.x;
    v.cameraE = c.y;
    v.cameraZ = c.z;
}

glm::dvec3 camera(const ProjectionImageData& v) { return {v.cameraN, v.cameraE, v.cameraZ}; }

// Bounds of the corners of the tree's leaf cells as the view sees them: eye
// coordinates in a parallel view; column, row and depth in a perspective one
// (corners outside the clip planes are skipped). The corners, not the centres:
// every point lies inside its leaf cell, so a view that holds the corners holds
// every point. A leaf cell may reach far beyond its points (a few points in a
// cell of the grid's whole height): each cell is cut to the box of the tree's
// points (its summary's bounds) first, so the bounds are the points'. A cell whose
// own (cut) corners all fall inside the bounds found so far is not walked: its
// leaves lie inside its box, and the box's image is the hull of its corners'
// images (also in perspective, when no corner is clipped), so they could not widen
// the bounds.
struct CornerBounds {
    const ProjectionImageData& view;
    const OctGrid& tree;
    double lo[3] = {}, hi[3] = {};
    bool any = false;
    uint64_t leaves = 0;  // leaves taken, and cells passed over (each holds one or more)
    GridC32Handle lastLeaf{};
    // The points' box in grid units; none when the summary gives no bounds.
    bool boxed = false;
    double boxLow[3] = {}, boxHigh[3] = {};

    CornerBounds(const ProjectionImageData& v, const OctGrid& t) : view(v), tree(t) {
        const PointCloudSummary& s = t.summary;
        const double scale[3] = {s.scaleX, s.scaleY, s.scaleZ}, offset[3] = {s.offsetX, s.offsetY, s.offsetZ};
        const double low[3] = {s.minX, s.minY, s.minZ}, high[3] = {s.maxX, s.maxY, s.maxZ};
        boxed = true;
        for (int a = 0; a < 3; ++a) {
            boxLow[a] = (low[a] - offset[a]) / scale[a];
            boxHigh[a] = (high[a] - offset[a]) / scale[a];
            boxed = boxed && scale[a] > 0 && std::isfinite(boxLow[a]) && std::isfinite(boxHigh[a]) &&
                    boxLow[a] <= boxHigh[a];
        }
    }

    // The view's coordinates of a grid point; false when the clip planes drop it.
    bool project(double gx, double gy, double gz, double v[3]) const {
        if (view.viewFlags & kViewParallel) {
            const PointCloudSummary& s = tree.summary;
            const double w[3] = {gx * s.scaleX + s.offsetX, gy * s.scaleY + s.offsetY, gz * s.scaleZ + s.offsetZ};
            for (int i = 0; i < 3; ++i)
                v[i] = view.rotation[i][0] * w[0] + view.rotation[i][1] * w[1] + view.rotation[i][2] * w[2];
            return true;
        }
        auto row = [&](int i) {
            return view.hostMatrix[i][0] * gx + view.hostMatrix[i][1] * gy + view.hostMatrix[i][2] * gz +
                   view.hostMatrix[i][3];
        };
        const double w = row(2);
        if (w <= view.clipFront || w > view.clipFar) return false;
        v[0] = row(0) * view.halfWidth / w + view.centreColumnLeft;
        v[1] = row(1) * view.halfWidth / w + view.centreRow;
        v[2] = w;
        return true;
    }

    void add(const double v[3]) {
        for (int i = 0; i < 3; ++i) {
            lo[i] = any ? std::min(lo[i], v[i]) : v[i];
            hi[i] = any ? std::max(hi[i], v[i]) : v[i];
        }
        any = true;
    }

    bool inside(const double v[3]) const {
        return any && v[0] >= lo[0] && v[0] <= hi[0] && v[1] >= lo[1] && v[1] <= hi[1] && v[2] >= lo[2] &&
               v[2] <= hi[2];
    }

    void cell(const GridC32Handle& c) {
        if (c.count() == 0) return;
        const uint32_t level = std::min(c.level(), 30u);
        const double side = std::ldexp(1.0, int(level) + 1) - 1, height = std::ldexp(1.0, int(level)) - 1;
        double from[3] = {double(c.x), double(c.y), double(c.z)};
        double to[3] = {from[0] + side, from[1] + side, from[2] + height};
        // Cut to the points' box; a cell the box misses (bounds that are not the
        // points') is taken whole.
        double cutFrom[3], cutTo[3];
        bool meets = boxed;
        for (int a = 0; a < 3; ++a) {
            cutFrom[a] = std::max(from[a], boxLow[a]);
            cutTo[a] = std::min(to[a], boxHigh[a]);
            meets = meets && cutFrom[a] <= cutTo[a];
        }
        if (meets) {
            std::copy_n(cutFrom, 3, from);
            std::copy_n(cutTo, 3, to);
        }
        double corners[8][3];
        bool projected[8], enclosed = true;
        for (int k = 0; k < 8; ++k) {
            projected[k] = project(k & 1 ? to[0] : from[0], k & 2 ? to[1] : from[1], k & 4 ? to[2] : from[2], corners[k]);
            enclosed = enclosed && projected[k] && inside(corners[k]);
        }
        if (enclosed) {
            ++leaves;  // one leaf or more, after the one that set the bounds
            return;
        }
        if (!c.leaf() && c.level() > 0) {
            GridC32Handle children[8];
            tree.getChildrenAny(children, c);
            for (const GridC32Handle& child : children) cell(child);
            return;
        }
        ++leaves;
        lastLeaf = c;
        for (int k = 0; k < 8; ++k)
            if (projected[k]) add(corners[k]);
    }

    bool run(Point3Dd* minimum, Point3Dd* maximum) {
        any = false;
        leaves = 0;
        cell(tree.wholeTreeHandle());
        *minimum = {lo[0], lo[1], lo[2]};
        *maximum = {hi[0], hi[1], hi[2]};
        return any;
    }

    // The world position of the points of the last leaf: their mean when the tree
    // holds points, else the leaf's centre.
    glm::dvec3 leafWorld() const {
        Point3Dd w = tree.toWorld(OctGrid::cellCentre(lastLeaf));
        if (!tree.compact && (tree.g16 || tree.g11 || tree.g5) && lastLeaf.count()) {
            double sum[3] = {0, 0, 0};
            for (uint64_t i = lastLeaf.firstPoint(); i < lastLeaf.firstPoint() + lastLeaf.count(); ++i) {
                Point3Di p;
                tree.pointGrid(&p, i, lastLeaf);
                const Point3Dd q = tree.toWorld(p);
                sum[0] += q.x;
                sum[1] += q.y;
                sum[2] += q.z;
            }
            const double n = double(lastLeaf.count());
            w = {sum[0] / n, sum[1] / n, sum[2] / n};
        }
        return {w.x, w.y, w.z};
    }
};

// Eye coordinates of a world point.
glm::dvec3 worldToEye(const ProjectionImageData& v, const glm::dvec3& w) {
    return {glm::dot(rotationRow(v, 0), w), glm::dot(rotationRow(v, 1), w), glm::dot(rotationRow(v, 2), w)};
}

}  // namespace

void fitViewToTree(ProjectionImageData* view, OctGrid* tree) {
    if (!view || !tree) return;
    ProjectionImageData& v = *view;
    CornerBounds bounds{v, *tree};
    const uint32_t flags = v.viewFlags;
    const bool parallel = (flags & kViewParallel) != 0;
    // The parallel bounds pass sets the focal length to its near plane: a
    // perspective view is fitted with its own.
    const float focalLength = v.focalLength;
    v.summary.scaleX = tree->summary.scaleX;
    v.summary.scaleY = tree->summary.scaleY;
    v.summary.scaleZ = tree->summary.scaleZ;
    v.summary.offsetX = tree->summary.offsetX;
    v.summary.offsetY = tree->summary.offsetY;
    v.summary.offsetZ = tree->summary.offsetZ;
    v.userClipFront = v.clipFront = parallel ? -9e25f : rollingFrontClip();
    v.userClipFar = v.clipFar = 9e25f;
    v.viewFlags = (flags & ~kViewStereo) | kViewParallel;
    kxrSetMatrixAndPLD(&v);
    Point3Dd lo{}, hi{};
    const bool bounded = bounds.run(&lo, &hi);
    if (!parallel) v.focalLength = focalLength;
    const double dx = hi.x - lo.x, dy = hi.y - lo.y;
    if (!bounded) {
        v.viewFlags = flags;
        kxrSetMatrixAndPLD(&v);
        return;
    }
    // No extent across the view (one point; a vertical line seen from above), or
    // one leaf cell of a tree whose points' box is not known: nothing worth fitting.
    // Keep the zoom (and in perspective the distance) and move the camera sideways
    // onto the points.
    const bool noExtent = (!bounds.boxed && bounds.leaves == 1) || (!(dx > 0) && !(dy > 0));
    if (noExtent) {
        const glm::dvec3 target = bounds.boxed ? glm::dvec3((lo.x + hi.x) / 2, (lo.y + hi.y) / 2, hi.z)
                                               : worldToEye(v, bounds.leafWorld());
        const glm::dvec3 eye = worldToEye(v, camera(v));
        const double e[3] = {target.x, target.y, parallel ? std::max(hi.z, eye.z) : eye.z};
        setCamera(v, eyeToWorld(v, e));
        v.viewFlags = flags;
        kxrSetMatrixAndPLD(&v);
        return;
    }
    if (parallel) {
        v.zoom = std::min(1.9f / (v.aspect * float(dx)), 1.9f / float(dy));
        // The camera stands a little above the nearest points, not among them
        // (the bounds are the points' own).
        const double above = 0.05 * std::max({dx, dy, hi.z - lo.z});
        const double c[3] = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, hi.z + above};
        setCamera(v, eyeToWorld(v, c));
        v.viewFlags = flags;
        kxrSetMatrixAndPLD(&v);
        return;
    }
    v.viewFlags = flags & ~(kViewParallel | kViewStereo);
    const glm::dvec3 u = rotationRow(v, 2);
    const double c[3] = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
    const double g = double(v.focalLength) * double(v.zoom);
    const double alpha = std::atan(1.0 / g);
    double size, angle;
    if (dy / dx > double(v.aspect)) {
        size = dy;
        angle = alpha;
    } else {
        size = dx;
        angle = alpha / double(v.aspect);
    }
    const double o = size / std::sin(2 * angle);
    setCamera(v, eyeToWorld(v, c) + o * u);
    if (g < 3) {
        const double H = v.height, W = v.width;
        for (int i = 0; i < 10; ++i) {
            kxrSetMatrixAndPLD(&v);
            if (!bounds.run(&lo, &hi)) break;
            const double J = lo.z, Lc = hi.x - lo.x, Lr = hi.y - lo.y;
            if (!(J > 0)) break;
            // The points span the frame less the margin the parallel fit leaves.
            const double N = std::max(Lr * J / (0.95 * H), Lc * J / (0.95 * W)) - J;
            // A pixel spans the same distance across as up and down (the projection
            // scales both by the height): the sideways step is measured like the
            // vertical one. Measured by the width, it overshot the centre by
            // height / width, and a view more than twice as tall as wide swung
            // further off at every step.
            const double a = (double(v.halfWidth) - lo.x - Lc / 2) / (H / J);
            const double b = (H / 2 - lo.y - Lr / 2) / (H / J);
            setCamera(v, camera(v) + N * u - a * rotationRow(v, 0) - b * rotationRow(v, 1));
        }
    }
    v.viewFlags = flags & ~kViewParallel;
    kxrSetMatrixAndPLD(&v);
}

void fitViewStep(WorkerMailbox& m) {
    if (m.workerIndex == 0) fitViewToTree(&m.view, m.tree);
    barrierAndWait(kStateIdle, m.workerIndex);
}

// ---- search ---------------------------------------------------------------------------

namespace {

uint32_t firstValueWord(const OctGrid& block, uint64_t index) {
    const PointChannel* c = block.channels[0];
    if (!c || !c->values || index >= c->count || c->width == 0) return 0;
    uint32_t word = 0;
    std::memcpy(&word, c->value(index), std::min<uint64_t>(c->width, 4));
    return word;
}

double squaredDistance(const Point3Di& p, const Point3Di& g) {
    const double x = double(p.x) - g.x, y = double(p.y) - g.y, z = double(p.z) - g.z;
    return x * x + y * y + z * z;
}

// One worker's staging area; flushed into the caller's arrays by reserving a range.
struct Staging {
    ProjectSearch& search;
    std::vector<Point3Dd> points;
    std::vector<uint32_t> values;
    uint32_t flushed = 0;

    bool full() const { return flushed >= search.maxPoints; }

    void flush() {
        const uint32_t staged = uint32_t(points.size());
        if (!staged) return;
        const uint32_t k = search.sharedCount.fetch_add(staged);
        if (k < search.maxPoints) {
            const uint32_t n = std::min(staged, search.maxPoints - k);
            std::copy_n(points.begin(), n, search.out + k);
            if (search.values) std::copy_n(values.begin(), n, search.values + k);
        }
        flushed += staged;
        points.clear();
        values.clear();
    }

    void add(const Point3Dd& p, uint32_t value) {
        points.push_back(p);
        values.push_back(value);
        if (points.size() >= search.perWorkerMax) flush();
    }
};

// Tests the points [a, e) of the block's numbering within the cell that starts at
// base, descending into children for the part of the range they hold.
void collectRange(const SearchBlock& b, const GridC32Handle& cell, uint64_t base, uint64_t a, uint64_t e,
                  Staging& staging) {
    const uint64_t count = cell.count();
    if (count == 0 || base + count <= a || base >= e || staging.full()) return;
    const OctGrid& grid = *b.block;
    if (cell.leaf()) {
        const uint64_t from = std::max(a, base), to = std::min(e, base + count);
        for (uint64_t n = from; n < to && !staging.full(); ++n) {
            const uint64_t index = cell.firstPoint() + (n - base);
            Point3Di p;
            grid.pointGrid(&p, index, cell);
            if (squaredDistance(p, b.centre) > staging.search.radiusSquared) continue;
            staging.add(grid.toWorld(p), firstValueWord(grid, index));
        }
        return;
    }
    GridC32Handle children[8];
    grid.getChildrenAny(children, cell);
    uint64_t childBase = base;
    // Children hold their points in the order of their first points.
    int order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::sort(order, order + 8, [&](int x, int y) { return children[x].firstPoint() < children[y].firstPoint(); });
    for (int k : order) {
        if (children[k].count() == 0) continue;
        collectRange(b, children[k], childBase, a, e, staging);
        childBase += children[k].count();
    }
}

}  // namespace

void ProjectSearch::collectInView(const SearchBlock& b, const GridC32Handle& cell) {
    if (count >= maxPoints || cell.count() == 0) return;
    const OctGrid& grid = *b.block;
    if (!cell.leaf()) {
        GridC32Handle children[8];
        grid.getChildrenAny(children, cell);
        for (const GridC32Handle& c : children)
            if (c.count()) collectInView(b, c);
        return;
    }
    for (uint64_t i = cell.firstPoint(); i < cell.firstPoint() + cell.count(); ++i) {
        Point3Di p;
        grid.pointGrid(&p, i, cell);
        if (squaredDistance(p, b.centre) > radiusSquared) continue;
        if (count >= maxPoints) return;
        if (logLevel() >= 3) plat::logPrintf("kxrCalculateProjection %d %d %d\n", p.x, p.y, p.z);
        const Point3Dd w = grid.toWorld(p);
        double left, right, row, depth, size;
        if (!view || projectWorldPointD(&left, &right, &row, &depth, &size, glm::dvec3(w.x, w.y, w.z), *view) != 1)
            continue;
        out[count] = w;
        if (values) values[count] = firstValueWord(grid, i);
        ++count;
    }
}

void searchProjectStep(WorkerMailbox& m) {
    EngineGlobals& e = engine();
    const int w = m.workerIndex;
    barrierAndWait(16, w);
    ProjectSearch* search = nullptr;
    std::memcpy(&search, m.params, sizeof search);
    if (search) {
        const uint64_t n = uint64_t(std::max(e.workerCount, 1));
        const uint64_t T = search->totalPoints;
        const uint64_t start = (T / n) * uint64_t(w);
        const uint64_t end = uint64_t(w) + 1 == n ? T : start + T / n;
        Staging staging{*search, {}, {}, 0};
        staging.points.reserve(search->perWorkerMax);
        staging.values.reserve(search->perWorkerMax);
        uint64_t base = 0;
        for (const SearchBlock& b : search->blocks)
            for (const GridC32Handle& cell : b.cells) {
                const uint64_t c = cell.count();
                if (c && base < end && base + c > start) collectRange(b, cell, base, start, end, staging);
                base += c;
            }
        staging.flush();
    }
    barrierAndWait(kStateIdle, w);
}

// Grid units from which a search starts at the whole tree: for such a radius the
// cursor's corner cells would lie at or near the root's level, where they miss the
// points (a radius of 2e9 units found none).
constexpr int32_t kWholeTreeRadius = int32_t(1) << 27;

uint64_t findSearchCells(OctGrid* block, uint32_t slot, const Point3Dd& centre, float radius, SearchBlock* entry) {
    const PointCloudSummary& f = block->summary;
    *entry = SearchBlock{};
    entry->block = block;
    entry->slot = slot;
    // Outside the grid's range the centre and the radius stand at its edge.
    entry->centre = {worldToGrid(centre.x, f.offsetX, f.scaleX), worldToGrid(centre.y, f.offsetY, f.scaleY),
                     worldToGrid(centre.z, f.offsetZ, f.scaleZ)};
    const int32_t r = truncateToInt32(double(radius) / f.scaleX);
    // Searched from the whole tree; every point is still tested against the radius.
    if (r >= kWholeTreeRadius) {
        entry->cells[0] = block->wholeTreeHandle();
        return entry->cells[0].count();
    }
    NeighbourCursor cursor;
    cursor.init(block);
    if (r <= 0) {
        cursor.containsPoint(entry->centre);
        entry->cells[0] = cursor.cells[0];
        return cursor.cells[0].count();
    }
    cursor.seek(entry->centre, r);
    std::copy_n(cursor.cells, 8, entry->cells);
    return cursor.totalPoints;
}

}  // namespace kxr

// ---- exports -----------------------------------------------------------------------

using namespace kxr;

void kxrFitOctGrid(ProjectionImageData* view, void* handle) {
    // The handle is the grid kxrCreateOctGrid returned.
    kxr::fitViewToTree(view, static_cast<kxr::OctGrid*>(handle));
}

void kxrFitView(ProjectionImageData* view) {
    EngineGlobals& e = engine();
    ApiLockGuard api;
    if (!api.held() || !view) return;
    if (logLevel() != 0) plat::logPrintf("kxrFitView\n");
    if (workersHeld() || masterLevel().busy.load()) {
        logRefusedWhileJobRuns("kxrFitView");
        return;
    }
    if (!e.projectLoaded.load() || e.asyncRenderPending.load()) return;
    // A frame without a side (or with a negative one) has no camera that fits the
    // project into it: the host's record stays as it was.
    if (view->width <= 0 || view->height <= 0) {
        plat::logPrintf("kxrFitView: a view of %d x %d pixels cannot be fitted\n", view->width, view->height);
        return;
    }
    sWaitIdle(false);
    distributeView(view);
    // The fitted camera is read back from worker 0.
    if (!postUnlessHeld(kCmdFitView, nullptr, 0)) return;
    sWaitIdle(false);
    sWaitIdle(false);
    const ProjectionImageData& fitted = e.mailboxes[0].view;
    if (!std::isfinite(fitted.cameraN) || !std::isfinite(fitted.cameraE) || !std::isfinite(fitted.cameraZ) ||
        !std::isfinite(fitted.zoom)) {
        plat::logPrintf("kxrFitView: no camera fits the view\n");
        return;
    }
    view->cameraN = fitted.cameraN;
    view->cameraE = fitted.cameraE;
    view->cameraZ = fitted.cameraZ;
    view->zoom = fitted.zoom;
    // The streamer rates blocks with the view's matrices: it gets the fitted view
    // with its derived fields brought up to date, in the project's frame.
    if (e.blockStreamer) {
        ProjectionImageData streamed = *view;
        if (const ViewProjectFacts shown = loadedTreeFacts(); shown.treeLoaded) streamed.summary = shown.treeSummary;
        kxrSetMatrixAndPLD(&streamed);
        e.blockStreamer->setView(&streamed);
    }
}

uint32_t kxrSearchProject(Point3Dd* out, uint32_t* values, uint32_t maxPoints, Point3Dd* centre, float radius,
                          Point3Dd* planeNormal, ProjectionImageData* view) {
    (void)planeNormal;  // kept for the group search
    EngineGlobals& e = engine();
    BlockStreamer* s = e.blockStreamer;
    if (!s || !out || !centre || maxPoints == 0) return 0;
    // A centre or radius that is no number has no points within it.
    if (std::isnan(centre->x) || std::isnan(centre->y) || std::isnan(centre->z) || std::isnan(radius)) return 0;
    // In CPU mode the workers search with this call's record and write into the
    // caller's arrays: the API lock keeps other posters out of the mailboxes, and
    // the search is refused while a job holds the workers (it would run only when
    // the job ends, long after this call returned).
    ApiLockGuard api;
    if (!api.held()) return 0;
    if (e.cpuMode && workersHeld()) {
        logRefusedWhileJobRuns("kxrSearchProject");
        return 0;
    }
    // A command still posted (the update a frame leaves) runs first: it takes the
    // streamer's locks, which the search holds from here on.
    sWaitIdle(false);
    BlockSlot* slots = s->lockAll();
    ProjectSearch search;
    search.out = out;
    search.values = values;
    search.maxPoints = maxPoints;
    double scaleX = 1;
    for (uint32_t b = 0; b < s->blockCount; ++b) {
        if (!(slots[b].flags & kSlotLoaded) || !slots[b].block) continue;
        SearchBlock entry{};
        const uint64_t count = findSearchCells(slots[b].block, b, *centre, radius, &entry);
        if (!count) continue;
        scaleX = slots[b].block->summary.scaleX;
        search.totalPoints += count;
        search.blocks.push_back(entry);
    }
    const uint32_t workers = uint32_t(std::max(e.workerCount, 1));
    search.perWorkerMax = e.cpuMode ? std::max(maxPoints / workers, 1u) : maxPoints;
    search.radiusSquared = (double(radius) / scaleX) * (double(radius) / scaleX);
    uint32_t result = 0;
    if (!search.blocks.empty()) {
        if (e.cpuMode) {
            ProjectSearch* pointer = &search;
            if (postUnlessHeld(kCmdSearchProject, &pointer, sizeof pointer)) {
                sWaitIdle(false);
                result = search.sharedCount.load();
            }
        } else {
            ProjectionImageData copy{};
            if (view) copy = *view;
            search.view = view ? &copy : nullptr;
            for (const SearchBlock& b : search.blocks)
                for (const GridC32Handle& cell : b.cells)
                    if (cell.count() && search.count < maxPoints) search.collectInView(b, cell);
            result = search.count;
        }
    }
    s->unlockAll();
    return std::min(result, maxPoints);
}

// Both answer from the estimates worker 0 published with its tree, never through the
// tree: a conversion writes its trees' statistics and lets them go on its own thread,
// and worker 0 frees the loaded tree when a load hands it another.
double kxrGetVolume(int i) {
    if (logLevel() >= 3) plat::logPrintf("kxrGetVolume %d\n", i);
    const LoadedTreeDensity loaded = loadedTreeDensity();
    if (!loaded.treeLoaded) return 1.0;
    plat::logPrintf("rCalc_m:%lf Scale:%lf\n", double(loaded.pointSpacing), loaded.gridUnit);
    return loaded.pointSpacing;
}

double kxrGetPointDensityStatistics(int i) {
    if (logLevel() >= 3) plat::logPrintf("kxrGetPointDensityStatistics %d\n", i);
    const LoadedTreeDensity loaded = loadedTreeDensity();
    return loaded.treeLoaded ? loaded.pointDensity : 1.0;
}
