#include "engine/analysis/density_generators.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/analysis/channel_generation.h"
#include "engine/analysis/density_counts.h"
#include "engine/analysis/neighbour_walk.h"
#include "engine/base/parallel_for.h"
#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"
#include "platform/threads.h"

namespace kxr {
namespace {

constexpr float kLog25 = 3.2580965f;  // ln 26: the code's zero

// The bucket side of a counter of radius r (grid units), as a shift: a quarter to
// half the radius.
int baseShiftOf(int32_t r) { return r >= 4 ? std::bit_width(uint32_t(r)) - 2 : 0; }

// How far from a point the counters of radius r (grid units) look for candidates,
// and the squared distance a neighbour lies within.
int64_t reachOf(int32_t r) { return int64_t(r) + r / 1024 + 1; }
float limitOf(int32_t r) { return float(int64_t(r) * r); }

// How many cells' buckets a counter keeps, and about how many of their points at
// most: lists come in stored order, so their cells repeat, but the walk along the
// stored order comes back to a cell's neighbours long after it left them.
constexpr size_t kKeptCells = 256;
constexpr size_t kKeptPoints = size_t(1) << 21;

// Coordinates by axis, grown without clearing.
struct Candidates {
    std::unique_ptr<int32_t[]> xs, ys, zs;
    size_t size = 0, capacity = 0;

    void reserveMore(size_t n) {
        if (size + n <= capacity) return;
        const size_t grown = std::max(size + n, capacity * 2 + 64);
        for (std::unique_ptr<int32_t[]>* a : {&xs, &ys, &zs}) {
            std::unique_ptr<int32_t[]> bigger(new int32_t[grown]);
            if (size) std::memcpy(bigger.get(), a->get(), size * sizeof(int32_t));
            *a = std::move(bigger);
        }
        capacity = grown;
    }
    void append(const int32_t* x, const int32_t* y, const int32_t* z, size_t n) {
        reserveMore(n);
        if (n <= 16) {  // most runs are a few points: a call to copy each costs more
            for (size_t k = 0; k < n; ++k) xs[size + k] = x[k], ys[size + k] = y[k], zs[size + k] = z[k];
        } else {
            std::memcpy(xs.get() + size, x, n * sizeof(int32_t));
            std::memcpy(ys.get() + size, y, n * sizeof(int32_t));
            std::memcpy(zs.get() + size, z, n * sizeof(int32_t));
        }
        size += n;
    }
};

// The points that one cell's sampled walk visits (coordinates by axis, in bucket
// order), sorted into cubic buckets of side 2^shift from the points' lowest corner.
struct CellBuckets {
    uint64_t first = 0, count = 0;  // the cell's point range
    float step = 0;                 // its sampling step
    uint64_t lastUse = 0;
    uint64_t serial = 0;  // which build: a group's candidates come from these builds
    uint64_t key = 0;     // the counter's key of the cell
    int64_t origin[3] = {}, extent[3] = {};  // lowest corner; highest - lowest
    int shift = 0;
    int64_t dims[3] = {};
    std::vector<uint32_t> start;  // bucket b holds points start[b] .. start[b + 1] - 1
    std::vector<std::array<int32_t, 2>> layerRows;  // per z bucket: its first and last row (y) with points
    std::vector<int32_t> xs, ys, zs;

    bool holds(const GridC32Handle& cell, float cellStep) const {
        return first == cell.firstPoint() && count == cell.count() && step == cellStep;
    }

    void build(const OctGrid& block, const GridC32Handle& cell, float cellStep, int baseShift) {
        first = cell.firstPoint(), count = cell.count(), step = cellStep;
        // The walked points, in the building thread's buffer: kept by the thread for
        // its next build rather than by every cell.
        thread_local std::vector<Point3Di> scratch;
        scratch.clear();
        walkSampledRange(block, cell, double(cellStep), [&](uint64_t j) { scratch.push_back(block.gridPoints[j]); });
        xs.resize(scratch.size()), ys.resize(scratch.size()), zs.resize(scratch.size());
        if (scratch.empty()) {
            dims[0] = dims[1] = dims[2] = 0;
            return;
        }
        int64_t lo[3] = {scratch[0].x, scratch[0].y, scratch[0].z}, hi[3] = {lo[0], lo[1], lo[2]};
        for (const Point3Di& p : scratch) {
            const int64_t c[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
        }
        // Buckets at most about four per point: wider ones for sparse, wide cells.
        const double most = 4.0 * double(scratch.size()) + 64.0;
        for (shift = baseShift;; ++shift) {
            for (int a = 0; a < 3; ++a) dims[a] = ((hi[a] - lo[a]) >> shift) + 1;
            if (double(dims[0]) * double(dims[1]) * double(dims[2]) <= most) break;
        }
        for (int a = 0; a < 3; ++a) origin[a] = lo[a], extent[a] = hi[a] - lo[a];
        start.assign(size_t(dims[0] * dims[1] * dims[2]) + 1, 0);
        auto bucket = [&](const Point3Di& p) {
            return size_t((((p.z - origin[2]) >> shift) * dims[1] + ((p.y - origin[1]) >> shift)) * dims[0] +
                          ((p.x - origin[0]) >> shift));
        };
        layerRows.assign(size_t(dims[2]), {int32_t(dims[1]), -1});
        for (const Point3Di& p : scratch) {
            ++start[bucket(p) + 1];
            std::array<int32_t, 2>& rows = layerRows[size_t((p.z - origin[2]) >> shift)];
            const int32_t y = int32_t((p.y - origin[1]) >> shift);
            rows[0] = std::min(rows[0], y), rows[1] = std::max(rows[1], y);
        }
        for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        for (const Point3Di& p : scratch) {  // start[b] moves to bucket b's end
            const uint32_t k = start[bucket(p)]++;
            xs[k] = p.x, ys[k] = p.y, zs[k] = p.z;
        }
        for (size_t b = start.size() - 1; b > 0; --b) start[b] = start[b - 1];
        start[0] = 0;
    }

    // Appends the points of the buckets within reach of the box lo .. hi in every
    // axis to xs, ys, zs. False, with nothing appended, when a point read could lie
    // 2^28 or more from a point of the box in some axis (wider than the 32-bit
    // differences of countWithin may safely go).
    bool gather(const int64_t lo[3], const int64_t hi[3], int64_t reach, Candidates& out) const {
        if (xs.empty()) return true;
        if (shift >= 28) return false;
        for (int a = 0; a < 3; ++a)
            if (reach + (int64_t(1) << shift) + (hi[a] - lo[a]) >= (int64_t(1) << 28)) return false;
        int64_t b0[3], b1[3];
        for (int a = 0; a < 3; ++a) {
            const int64_t from = lo[a] - reach - origin[a], to = hi[a] + reach - origin[a];
            if (to < 0 || from > extent[a]) return true;
            b0[a] = std::max<int64_t>(from, 0) >> shift;
            b1[a] = std::min(to, extent[a]) >> shift;
        }
        // Rows next to each other in the arrays are copied as one range.
        uint32_t runFrom = 0, runEnd = 0;
        auto flush = [&] {
            if (runEnd > runFrom) out.append(&xs[runFrom], &ys[runFrom], &zs[runFrom], runEnd - runFrom);
        };
        for (int64_t z = b0[2]; z <= b1[2]; ++z)
            for (int64_t y = std::max<int64_t>(b0[1], layerRows[size_t(z)][0]),
                         yEnd = std::min<int64_t>(b1[1], layerRows[size_t(z)][1]);
                 y <= yEnd; ++y) {
                const size_t row = size_t((z * dims[1] + y) * dims[0]);
                const uint32_t from = start[row + size_t(b0[0])], end = start[row + size_t(b1[0]) + 1];
                if (from == runEnd) {
                    runEnd = end;
                    continue;
                }
                flush();
                runFrom = from, runEnd = end;
            }
        flush();
        return true;
    }

    // Points with 0 <= d2 <= limit among the buckets within reach of p in every
    // axis; reach exceeds the radius enough that no point left out could pass.
    uint32_t countNear(const Point3Di& p, int64_t reach, float limit) const {
        if (xs.empty()) return 0;
        const int64_t c[3] = {p.x, p.y, p.z};
        int64_t b0[3], b1[3];
        for (int a = 0; a < 3; ++a) {
            const int64_t lo = c[a] - reach - origin[a], hi = c[a] + reach - origin[a];
            if (hi < 0 || lo > extent[a]) return 0;
            b0[a] = std::max<int64_t>(lo, 0) >> shift;
            b1[a] = std::min(hi, extent[a]) >> shift;
        }
        // The points read lie within reach plus a bucket of p in every axis.
        const bool narrow = shift < 30 && reach + (int64_t(1) << shift) < (int64_t(1) << 30);
        uint32_t n = 0;
        for (int64_t z = b0[2]; z <= b1[2]; ++z)
            for (int64_t y = b0[1]; y <= b1[1]; ++y) {
                const size_t row = size_t((z * dims[1] + y) * dims[0]);
                const uint32_t from = start[row + size_t(b0[0])], end = start[row + size_t(b1[0]) + 1];
                if (narrow) {
                    n += countWithin(xs.data(), ys.data(), zs.data(), from, end, p, limit);
                    continue;
                }
                for (uint32_t k = from; k < end; ++k) {
                    const float d2 = squaredDistanceF({xs[k], ys[k], zs[k]}, p);
                    if (d2 >= 0 && d2 <= limit) ++n;
                }
            }
        return n;
    }
};

// A point of a run and its cube (z, y, x).
struct KeyedPoint {
    int32_t key[3];
    uint32_t offset;
};

// The key of a cell's buckets: the cell's point range and its sampling step.
struct CellKey {
    uint64_t first, count;
    uint32_t stepBits;
    bool operator==(const CellKey&) const = default;
};
struct CellKeyHash {
    size_t operator()(const CellKey& k) const {
        return size_t((k.first * 0x9E3779B97F4A7C15ull) ^ (k.count << 20) ^ k.stepBits);
    }
};
CellKey cellKey(const GridC32Handle& cell, float step) {
    uint32_t stepBits;
    std::memcpy(&stepBits, &step, sizeof stepBits);
    return {cell.firstPoint(), cell.count(), stepBits};
}

// Whether the cursor of radius r may sample a cell of the block: only a cell its
// descents reach at the search level or below that holds more than 5000 points is
// walked with a step (a leaf they stop at above it is walked whole), and a cell
// holds no more points than its parent.
bool cursorMaySample(const OctGrid& block, int target) {
    std::vector<GridC32Handle> open{block.wholeTreeHandle()};
    while (!open.empty()) {
        const GridC32Handle cell = open.back();
        open.pop_back();
        for (int k = 0; k < 8; ++k) {
            GridC32Handle child = cell;
            const bool inner = block.childCell(&child, cell, k);
            if (child.count() == 0) continue;
            if (int(child.level()) <= target) {
                if (child.count() > 5000) return true;
            } else if (inner) {
                open.push_back(child);
            }
        }
    }
    return false;
}

// The arrays of a RadiusGrid, kept for the next block's grid once one is let go
// (one set of at most 256 MB, about 20 bytes a point): memory written before is
// not made again, page by page, for every block.
struct RadiusGridArrays {
    std::vector<uint32_t> start;     // per column (y, x): its first point, and one past the last
    std::vector<uint32_t> columnOf;  // per point, while the grid is made
    std::vector<uint32_t> order;     // the points by band of columns, while the grid is made
    std::vector<int32_t> xs, ys, zs;

    static std::unique_ptr<RadiusGridArrays> take() {
        std::lock_guard<std::mutex> lock(spareMutex());
        std::vector<std::unique_ptr<RadiusGridArrays>>& spare = spares();
        if (spare.empty()) return std::make_unique<RadiusGridArrays>();
        std::unique_ptr<RadiusGridArrays> arrays = std::move(spare.back());
        spare.pop_back();
        return arrays;
    }
    static void giveBack(std::unique_ptr<RadiusGridArrays> arrays) {
        if (arrays->bytes() > kMostKeptBytes) return;  // a block of tens of millions of points
        std::lock_guard<std::mutex> lock(spareMutex());
        if (spares().size() < kSpares) spares().push_back(std::move(arrays));
    }

private:
    static constexpr size_t kSpares = 1;
    static constexpr size_t kMostKeptBytes = size_t(256) << 20;
    size_t bytes() const {
        return (start.capacity() + columnOf.capacity() + order.capacity()) * sizeof(uint32_t) +
               (xs.capacity() + ys.capacity() + zs.capacity()) * sizeof(int32_t);
    }
    static std::mutex& spareMutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::unique_ptr<RadiusGridArrays>>& spares() {
        static std::vector<std::unique_ptr<RadiusGridArrays>> s;
        return s;
    }
};

// Every point of a block in columns (x, y) of about the reach of a radius, for
// blocks whose cursor walks never sample: the cursor's eight cells then hold
// every point of the block within the point's +- r box, each once, so its count
// is that of all the block's points within the radius. Those lie in the columns
// within reach of the point: a few rows of a few columns, each row one run of the
// arrays. A column of more than a few points is in order of height, so that a
// tall column (a wall, a tree) is read only within reach.
class RadiusGrid {
public:
    // Null when the block's walks may sample, or its columns would be too many or
    // too wide, or its extent too wide for 32-bit differences.
    static std::unique_ptr<RadiusGrid> make(const OctGrid& block, int32_t radius, int64_t reach, float limit,
                                            const GridPointBounds* known) {
        const int target = NeighbourCursor::targetLevel(radius);
        const uint64_t n = block.pointCount;
        if (target < 0 || target >= 30 || n == 0 || n >= UINT32_MAX || !block.gridPoints) return nullptr;
        const Point3Di* points = block.gridPoints;
        // The points in slices, each a thread's part of every step below; the
        // counters of the job wait meanwhile, so the threads have the processors.
        const size_t slices = size_t(std::clamp<uint64_t>(n / kSlicePoints, 1, uint64_t(std::max(plat::processorCount(), 1))));
        auto sliceStart = [&](size_t t) { return n * t / slices; };
        GridPointBounds all;
        if (known) {
            all = *known;
        } else {
            std::vector<GridPointBounds> bounds(slices);
            parallelFor(slices, int(slices),
                        [&](size_t t) { bounds[t].widen(points + sliceStart(t), sliceStart(t + 1) - sliceStart(t)); });
            for (const GridPointBounds& b : bounds) all.widen(b);
        }
        const int64_t lo[3] = {all.low.x, all.low.y, all.low.z}, hi[3] = {all.high.x, all.high.y, all.high.z};
        for (int a = 0; a < 3; ++a)
            if (hi[a] - lo[a] + 2 * reach >= (int64_t(1) << 30)) return nullptr;
        // Columns of side 2^shift, the power of two from three quarters of the reach
        // to half as much again (narrower ones cost a run more per point, wider ones
        // more points per run); up to eight times wider where there would be more
        // columns than points.
        const int narrowest = std::bit_width(uint64_t(reach) * 3 / 4);
        int shift = narrowest;
        int64_t dims[3];
        for (;; ++shift) {
            if (shift >= 30 || shift > narrowest + 3) return nullptr;
            for (int a = 0; a < 3; ++a) dims[a] = ((hi[a] - lo[a]) >> shift) + 1;
            if (double(dims[0]) * double(dims[1]) <= double(n) + 65536.0) break;
        }
        if (cursorMaySample(block, target)) return nullptr;
        auto grid = std::unique_ptr<RadiusGrid>(new RadiusGrid);
        RadiusGrid& g = *grid;
        g.radius_ = radius, g.reach_ = reach, g.limit_ = limit, g.shift_ = shift;
        for (int a = 0; a < 3; ++a) g.origin_[a] = lo[a], g.extent_[a] = hi[a] - lo[a], g.dims_[a] = dims[a];
        RadiusGridArrays& m = *g.arrays_;
        // By column, in stored order within each column (neighbours in the block's
        // order are neighbours here); then each column of more than a few points by
        // height. The columns are cut into bands of about equal points, each placed
        // by one thread with counters of its own columns alone: the points are first
        // listed band by band (each slice's after the earlier slices'), so every
        // step runs on every processor whatever the number of columns.
        const size_t columns = size_t(dims[0] * dims[1]);
        int groupShift = 0;
        while ((columns >> groupShift) >= kColumnGroups) ++groupShift;
        const size_t groups = (columns >> groupShift) + 1;
        m.columnOf.resize(n);
        std::vector<std::vector<uint32_t>> inGroup(slices, std::vector<uint32_t>(groups, 0));
        parallelFor(slices, int(slices), [&](size_t t) {
            std::vector<uint32_t>& counts = inGroup[t];
            for (uint64_t i = sliceStart(t); i < sliceStart(t + 1); ++i) {
                const uint32_t c = uint32_t(((points[i].y - lo[1]) >> shift) * dims[0] + ((points[i].x - lo[0]) >> shift));
                m.columnOf[i] = c;
                ++counts[c >> groupShift];
            }
        });
        // Bands of whole groups, a few a thread so that uneven ones even out.
        const uint64_t bandPoints = std::max<uint64_t>(1, n / (slices == 1 ? 1 : kBandsPerSlice * slices));
        std::vector<uint32_t> bandOfGroup(groups);
        std::vector<size_t> bandFirstColumn{0};
        std::vector<uint32_t> bandStart{0};
        uint64_t inBand = 0;
        for (size_t k = 0; k < groups; ++k) {
            if (inBand >= bandPoints) {
                bandFirstColumn.push_back(std::min(k << groupShift, columns));
                bandStart.push_back(bandStart.back() + uint32_t(inBand));
                inBand = 0;
            }
            bandOfGroup[k] = uint32_t(bandStart.size() - 1);
            for (size_t t = 0; t < slices; ++t) inBand += inGroup[t][k];
        }
        bandFirstColumn.push_back(columns);
        bandStart.push_back(uint32_t(n));
        const size_t bands = bandStart.size() - 1;
        // Where each slice's points of each band go in the listing.
        std::vector<std::vector<uint32_t>> next(slices, std::vector<uint32_t>(bands, 0));
        for (size_t k = 0; k < groups; ++k)
            for (size_t t = 0; t < slices; ++t) next[t][bandOfGroup[k]] += inGroup[t][k];
        for (size_t band = 0; band < bands; ++band) {
            uint32_t at = bandStart[band];
            for (size_t t = 0; t < slices; ++t) {
                const uint32_t k = next[t][band];
                next[t][band] = at;
                at += k;
            }
        }
        m.order.resize(n);
        parallelFor(slices, int(slices), [&](size_t t) {
            std::vector<uint32_t>& at = next[t];
            for (uint64_t i = sliceStart(t); i < sliceStart(t + 1); ++i)
                m.order[at[bandOfGroup[m.columnOf[i] >> groupShift]]++] = uint32_t(i);
        });
        m.start.resize(columns + 1);
        m.xs.resize(n), m.ys.resize(n), m.zs.resize(n);
        parallelFor(bands, int(slices), [&](size_t band) {
            const size_t first = bandFirstColumn[band], end = bandFirstColumn[band + 1];
            const uint32_t from = bandStart[band], to = bandStart[band + 1];
            uint32_t* start = m.start.data();
            std::fill(start + first, start + end, 0u);
            for (uint32_t k = from; k < to; ++k) ++start[m.columnOf[m.order[k]]];
            uint32_t placed = from;
            for (size_t c = first; c < end; ++c) {
                const uint32_t k = start[c];
                start[c] = placed;
                placed += k;
            }
            // Placed with each column's start moved on; moved back after.
            for (uint32_t k = from; k < to; ++k) {
                const uint32_t i = m.order[k];
                const uint32_t at = start[m.columnOf[i]]++;
                m.xs[at] = points[i].x, m.ys[at] = points[i].y, m.zs[at] = points[i].z;
            }
            for (size_t c = end; c-- > first + 1;) start[c] = start[c - 1];
            if (end > first) start[first] = from;
            std::vector<Point3Di> column;
            for (size_t c = first; c < end; ++c) {
                const uint32_t low = start[c], high = c + 1 < end ? start[c + 1] : to;
                if (high - low <= kUnsortedColumn) continue;
                column.clear();
                for (uint32_t k = low; k < high; ++k) column.push_back({m.xs[k], m.ys[k], m.zs[k]});
                std::sort(column.begin(), column.end(), [](const Point3Di& a, const Point3Di& b) { return a.z < b.z; });
                for (uint32_t k = low; k < high; ++k)
                    m.xs[k] = column[k - low].x, m.ys[k] = column[k - low].y, m.zs[k] = column[k - low].z;
            }
        });
        m.start[columns] = uint32_t(n);
        return grid;
    }

    ~RadiusGrid() {
        if (arrays_) RadiusGridArrays::giveBack(std::move(arrays_));
    }

    int32_t radius() const { return radius_; }

    // The points of the block within the radius of p (a point of the block): the
    // rows of columns within reach, a run of neighbouring columns read whole, and the
    // columns of a long run in order of height read only within reach.
    uint32_t count(const Point3Di& p) const {
        const RadiusGridArrays& m = *arrays_;
        const int64_t c[3] = {p.x, p.y, p.z};
        int64_t b0[3], b1[3];
        for (int a = 0; a < 3; ++a) {
            b0[a] = std::max<int64_t>(c[a] - reach_ - origin_[a], 0) >> shift_;
            b1[a] = std::min<int64_t>(c[a] + reach_ - origin_[a], extent_[a]) >> shift_;
        }
        const RadiusColumns columns{m.start.data(), m.xs.data(), m.ys.data(), m.zs.data(), dims_[0],
                                    reach_, limit_, kWholeRun, kUnsortedColumn};
        return countInColumns(columns, p, b0, b1);
    }

private:
    // Points a thread of the grid's making takes at least.
    static constexpr uint64_t kSlicePoints = uint64_t(1) << 16;
    // The columns are counted in at most this many groups, of which the bands are made.
    static constexpr size_t kColumnGroups = 4096;
    // Bands of columns per thread of the making.
    static constexpr uint64_t kBandsPerSlice = 4;
    // Runs up to this many points are read whole, rather than column by column.
    static constexpr uint32_t kWholeRun = 128;
    // Columns of more points are in order of height, and read only within reach.
    static constexpr uint32_t kUnsortedColumn = 32;

    RadiusGrid() : arrays_(RadiusGridArrays::take()) {}
    std::unique_ptr<RadiusGridArrays> arrays_;
    int32_t radius_ = 0;
    int64_t reach_ = 0;
    float limit_ = 0;
    int shift_ = 0;
    int64_t origin_[3] = {}, extent_[3] = {}, dims_[3] = {};
};

}  // namespace

class DensityCells {
public:
    DensityCells(const OctGrid& block, int baseShift) : block_(block), baseShift_(baseShift) {}

    // The cell's buckets, built by the first counter that asks for them (the
    // others asking meanwhile wait for that build).
    const CellBuckets& buckets(const GridC32Handle& cell, float step) {
        Entry* entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::unique_ptr<Entry>& slot = entries_[cellKey(cell, step)];
            if (!slot) {
                slot = std::make_unique<Entry>();
                made_.push_back(slot.get());
            }
            entry = slot.get();
        }
        std::call_once(entry->built, [&] {
            entry->buckets.build(block_, cell, step, baseShift_);
            entry->buckets.serial = serials_.fetch_add(1) + 1;
            entry->builder = std::this_thread::get_id();
        });
        return entry->buckets;
    }

    // Frees the buckets that the calling thread built, from its own allocator's
    // memory, while the other builders free theirs; no counter may read them after.
    void releaseOwnBuilds() {
        const std::thread::id self = std::this_thread::get_id();
        for (Entry* entry : made_)
            if (entry->builder == self) entry->buckets = CellBuckets{};
    }

    const OctGrid& block() const { return block_; }
    int baseShift() const { return baseShift_; }

    // The block's points on a grid for radius r, made by the first counter that
    // asks (on every processor, while the others asking meanwhile wait); null when
    // the block's walks may sample or the counters' radius is another one.
    const RadiusGrid* radiusGrid(int32_t radius, int64_t reach, float limit, const GridPointBounds* bounds = nullptr) {
        std::call_once(gridMade_, [&] { grid_ = RadiusGrid::make(block_, radius, reach, limit, bounds); });
        return grid_ && grid_->radius() == radius ? grid_.get() : nullptr;
    }

private:
    struct Entry {
        std::once_flag built;
        std::thread::id builder;
        CellBuckets buckets;
    };
    const OctGrid& block_;
    const int baseShift_;
    std::mutex mutex_;
    std::unordered_map<CellKey, std::unique_ptr<Entry>, CellKeyHash> entries_;
    std::vector<Entry*> made_;  // the entries in the order they were made
    std::atomic<uint64_t> serials_{0};
    std::once_flag gridMade_;
    std::unique_ptr<RadiusGrid> grid_;
};

struct NeighbourCounter::State {
    OctGrid& block;
    std::shared_ptr<DensityCells> shared;  // the job's cells, or none: this counter's own
    std::unordered_map<CellKey, const CellBuckets*, CellKeyHash> sharedFound;  // those read so far
    int32_t radius;
    int64_t reach;
    float limit;
    int baseShift;
    NeighbourCursor cursor;
    CornerCellCache cornerCells;
    std::vector<std::unique_ptr<CellBuckets>> kept;
    std::unordered_map<uint64_t, CellBuckets*> byCell;  // the kept ones by their key
    size_t keptPoints = 0;                              // the points they hold
    CellBuckets* lastFound[8] = {};
    const CellBuckets* lastCells[8] = {};  // the buckets of the last point's cells
    bool lastCellsValid = false;
    uint64_t clock = 0;
    uint64_t builds = 0;

    // The candidates of the points in one cube of side 2^groupShift whose cursor
    // found the same cells: every point of those cells' buckets within reach of the
    // cube, padded to a multiple of eight with points far from the cube.
    struct Group {
        bool valid = false;
        int64_t key[3] = {};
        uint64_t serials[8] = {};
        Candidates points;
    } group;
    int groupShift;  // twice the bucket side of the base grid
    std::vector<KeyedPoint> order;
    std::vector<uint64_t> packed, sortScratch;
    std::vector<uint32_t> sorted;  // a run's offsets ordered by cube
    std::vector<uint64_t> cubes;   // the codes of their cubes (countByCube)

    State(OctGrid& grid, int32_t r, std::shared_ptr<DensityCells> cells)
        : block(grid),
          shared(std::move(cells)),
          radius(r),
          reach(reachOf(r)),
          limit(limitOf(r)),
          baseShift(baseShiftOf(r)),
          groupShift(baseShift + 1) {
        cursor.init(&block);
    }

    // Pads the candidates of the cube from lo to a multiple of eight with far
    // points: every coordinate 2^30 from the cube's corner, towards zero.
    static void padCandidates(Candidates& c, const int64_t lo[3]) {
        const int32_t far[3] = {int32_t(lo[0] >= 0 ? lo[0] - (1 << 30) : lo[0] + (1 << 30)),
                                int32_t(lo[1] >= 0 ? lo[1] - (1 << 30) : lo[1] + (1 << 30)),
                                int32_t(lo[2] >= 0 ? lo[2] - (1 << 30) : lo[2] + (1 << 30))};
        c.reserveMore(8);
        for (; c.size % 8; ++c.size) c.xs[c.size] = far[0], c.ys[c.size] = far[1], c.zs[c.size] = far[2];
    }

    // Counts the n points first + offsets[0 .. n - 1] into counts[offsets[..]], all
    // through one set of candidates: the points of every cell that the search from
    // some point of the points' bounding box finds (the cells of the box widened by
    // the radius), within reach of the box. A cell that a point's own search does
    // not find lies beyond the point's +- r box, so none of its points passes the
    // limit. The bounding box, not the cubes the points were grouped by: the
    // points of a sparse group lie in a corner of their cubes, and a smaller box
    // reads fewer cells and candidates. False, with nothing counted, when those
    // cells cannot be sought at once or are too wide for shared candidates.
    bool countBox(uint64_t first, const uint32_t* offsets, size_t n, uint32_t* counts) {
        const Point3Di& p0 = block.gridPoints[first + offsets[0]];
        int64_t lo[3] = {p0.x, p0.y, p0.z}, hi[3] = {p0.x, p0.y, p0.z}, wideLo[3], wideHi[3];
        for (size_t j = 1; j < n; ++j) {
            const Point3Di& p = block.gridPoints[first + offsets[j]];
            const int64_t c[3] = {p.x, p.y, p.z};
            for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], c[a]), hi[a] = std::max(hi[a], c[a]);
        }
        for (int a = 0; a < 3; ++a) wideLo[a] = lo[a] - radius, wideHi[a] = hi[a] + radius;
        if (!cursor.seekBox(wideLo, wideHi, radius, cornerCells)) return false;
        ++clock;
        // The same cells as the last search's: the same buckets, none built since.
        const CellBuckets** cells = lastCells;
        if (!cursor.cellsKept || !lastCellsValid)
            for (int k = 0; k < 8; ++k) cells[k] = cursor.cells[k].count() > 0 ? &bucketsOf(k) : nullptr;
        lastCellsValid = true;
        group.valid = false;  // its candidates are replaced
        Candidates& c = group.points;
        c.size = 0;
        for (int k = 0; k < 8; ++k)
            if (cells[k] && !cells[k]->gather(lo, hi, reach, c)) return false;
        padCandidates(c, lo);
        for (size_t j = 0; j < n; ++j)
            counts[offsets[j]] = countWithin(c.xs.get(), c.ys.get(), c.zs.get(), 0, uint32_t(c.size),
                                             block.gridPoints[first + offsets[j]], limit);
        return true;
    }

    // The boxes of cubes countByCube tries, largest first: the cubes that share all
    // but the lowest m bits of their Morton code (x, y, z, x, ... from bit 0), so
    // that a box's points come together in the order. A box of 4 x 4 x 2 cubes, of
    // 2 x 2 x 2, of 2 x 2 x 1 (the search cells are twice as wide as tall), or one.
    static constexpr int kMergedBits[] = {5, 3, 2, 0};
    static constexpr int kMostMergedBits = 6;  // the run's lowest cube is aligned to 2^(6/3)
    // A box of merged cubes holds at most this many points: a box of few points
    // shares the gathering of its candidates, a box of many would only read more
    // candidates for each.
    static constexpr size_t kMergedPoints = 24;

    // Counts the points first + sorted[..] a box at a time: the largest box of
    // merged cubes that holds few points, else the point's own cube, point by point
    // where that cannot be counted whole. cubes[j] is the code of point sorted[j]'s
    // cube, ascending: the Morton code from the aligned lowest cube of the run when
    // merged, else any code that tells the cubes apart.
    void countByCube(NeighbourCounter& counter, uint64_t first, bool merged, uint32_t* counts) {
        const size_t n = sorted.size();
        for (size_t j = 0; j < n;) {
            size_t end = j + 1;
            bool counted = false;
            for (const int bits : kMergedBits) {
                if (bits && !merged) continue;
                const size_t most = bits ? kMergedPoints : n;
                const uint64_t box = cubes[j] >> bits;
                for (end = j + 1; end < n && end - j <= most && cubes[end] >> bits == box; ++end) {
                }
                if (end - j > most) continue;
                if ((counted = countBox(first, &sorted[j], end - j, counts))) break;
            }
            if (!counted)
                for (size_t k = j; k < end; ++k) counts[sorted[k]] = counter.count(first + sorted[k]);
            j = end;
        }
    }

    // Points of the cells within the limit of p, through the group of p's cube
    // (built when p is the first point of a new one); false when the cells are
    // too wide for a group.
    bool countGrouped(const Point3Di& p, const CellBuckets* const cells[8], uint32_t* n) {
        const int64_t key[3] = {int64_t(p.x) >> groupShift, int64_t(p.y) >> groupShift, int64_t(p.z) >> groupShift};
        uint64_t serials[8];
        for (int k = 0; k < 8; ++k) serials[k] = cells[k] ? cells[k]->serial : 0;
        Group& g = group;
        uint64_t differ = uint64_t(key[0] ^ g.key[0]) | uint64_t(key[1] ^ g.key[1]) | uint64_t(key[2] ^ g.key[2]);
        for (int k = 0; k < 8; ++k) differ |= serials[k] ^ g.serials[k];
        if (!g.valid || differ != 0) {
            g.valid = false;
            g.points.size = 0;
            int64_t lo[3], hi[3];
            for (int a = 0; a < 3; ++a) lo[a] = key[a] << groupShift, hi[a] = lo[a] + (int64_t(1) << groupShift) - 1;
            for (int k = 0; k < 8; ++k)
                if (cells[k] && !cells[k]->gather(lo, hi, reach, g.points)) return false;
            padCandidates(g.points, lo);
            std::copy(key, key + 3, g.key);
            std::copy(serials, serials + 8, g.serials);
            g.valid = true;
        }
        *n = countWithin(g.points.xs.get(), g.points.ys.get(), g.points.zs.get(), 0, uint32_t(g.points.size), p,
                         limit);
        return true;
    }

    // The buckets of the cursor's cell k, from the last point, the kept ones or built.
    const CellBuckets& bucketsOf(int k) {
        const GridC32Handle& cell = cursor.cells[k];
        const float step = cursor.spacing[k];
        if (shared) return sharedBucketsOf(k, cell, step);
        if (CellBuckets* found = lastFound[k]; found && found->holds(cell, step)) {
            found->lastUse = clock;
            return *found;
        }
        const uint64_t key = CellKeyHash{}(cellKey(cell, step));
        CellBuckets* chosen = nullptr;
        if (const auto found = byCell.find(key); found != byCell.end() && found->second->holds(cell, step))
            chosen = found->second;
        if (!chosen) {
            if (kept.size() < kKeptCells && keptPoints < kKeptPoints) {
                kept.push_back(std::make_unique<CellBuckets>());
                chosen = kept.back().get();
            } else {
                // The least recently used, never one this point already reads.
                for (const std::unique_ptr<CellBuckets>& b : kept)
                    if (b->lastUse != clock && (!chosen || b->lastUse < chosen->lastUse)) chosen = b.get();
                if (const auto old = byCell.find(chosen->key); old != byCell.end() && old->second == chosen)
                    byCell.erase(old);
                keptPoints -= chosen->xs.size();
            }
            chosen->build(block, cell, step, baseShift);
            chosen->serial = ++builds;
            chosen->key = key;
            byCell[key] = chosen;
            keptPoints += chosen->xs.size();
        }
        chosen->lastUse = clock;
        lastFound[k] = chosen;
        return *chosen;
    }

    // The same from the job's cells, which this counter never changes.
    const CellBuckets& sharedBucketsOf(int k, const GridC32Handle& cell, float step) {
        if (const CellBuckets* found = lastShared[k]; found && found->holds(cell, step)) return *found;
        const CellKey key = cellKey(cell, step);
        const CellBuckets*& known = sharedFound[key];
        if (!known) known = &shared->buckets(cell, step);
        lastShared[k] = known;
        return *known;
    }
    const CellBuckets* lastShared[8] = {};
};

NeighbourCounter::NeighbourCounter(OctGrid& block, int32_t radius, std::shared_ptr<DensityCells> shared)
    : state(std::make_unique<State>(block, radius, std::move(shared))) {}

NeighbourCounter::~NeighbourCounter() = default;

uint32_t NeighbourCounter::count(uint64_t index) {
    State& s = *state;
    const Point3Di p = s.block.gridPoints[index];
    s.cursor.seekNear(p, s.radius, s.cornerCells);
    ++s.clock;
    // The same cells as the last point's: the same buckets, none built since.
    const CellBuckets** cells = s.lastCells;
    if (!s.cursor.cellsKept || !s.lastCellsValid)
        for (int k = 0; k < 8; ++k) cells[k] = s.cursor.cells[k].count() > 0 ? &s.bucketsOf(k) : nullptr;
    s.lastCellsValid = true;
    uint32_t n = 0;
    if (s.countGrouped(p, cells, &n)) return n;
    for (int k = 0; k < 8; ++k)
        if (cells[k]) n += cells[k]->countNear(p, s.reach, s.limit);
    return n;
}

void NeighbourCounter::countRange(uint64_t first, uint64_t end, uint32_t* counts) {
    State& s = *state;
    if (end <= first) return;
    if (s.shared) {
        if (const RadiusGrid* grid = s.shared->radiusGrid(s.radius, s.reach, s.limit)) {
            for (uint64_t i = first; i < end; ++i) counts[i - first] = grid->count(s.block.gridPoints[i]);
            return;
        }
    }
    // Ordered by cube: one 64-bit word per point, the cubes (from the run's lowest)
    // in Morton order (z, y, x bits interleaved, so that the points of one cursor
    // cell, a box of whole cubes, come together), then the index; three keys
    // compared when that does not fit.
    std::vector<KeyedPoint>& order = s.order;
    order.resize(size_t(end - first));
    int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (uint64_t i = first; i < end; ++i) {
        const Point3Di& p = s.block.gridPoints[i];
        KeyedPoint& k = order[size_t(i - first)];
        k = {{p.z >> s.groupShift, p.y >> s.groupShift, p.x >> s.groupShift}, uint32_t(i - first)};
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], k.key[a]), hi[a] = std::max(hi[a], k.key[a]);
    }
    // The lowest cube aligned, so that merged cubes come together.
    constexpr int32_t aligned = ~((int32_t(1) << (State::kMostMergedBits / 3)) - 1);
    for (int a = 0; a < 3; ++a) lo[a] &= aligned;
    const int indexBits = std::bit_width(uint64_t(end - first - 1));
    int keyBits = 0;
    for (int a = 0; a < 3; ++a) keyBits = std::max(keyBits, int(std::bit_width(uint64_t(int64_t(hi[a]) - lo[a]))));
    if (keyBits <= 21 && 3 * keyBits + indexBits <= 64) {
        // Bits 0, 1, 2, ... of v to bits 0, 3, 6, ...
        auto spread = [](uint64_t v) {
            v &= 0x1FFFFF;
            v = (v | v << 32) & 0x1F00000000FFFFull;
            v = (v | v << 16) & 0x1F0000FF0000FFull;
            v = (v | v << 8) & 0x100F00F00F00F00Full;
            v = (v | v << 4) & 0x10C30C30C30C30C3ull;
            v = (v | v << 2) & 0x1249249249249249ull;
            return v;
        };
        std::vector<uint64_t>& packed = s.packed;
        packed.resize(order.size());
        for (size_t j = 0; j < order.size(); ++j) {
            const KeyedPoint& k = order[j];
            const uint64_t cube = spread(uint64_t(int64_t(k.key[0]) - lo[0])) << 2 |
                                  spread(uint64_t(int64_t(k.key[1]) - lo[1])) << 1 |
                                  spread(uint64_t(int64_t(k.key[2]) - lo[2]));
            packed[j] = indexBits ? cube << indexBits | k.offset : cube;
        }
        // By the cube bits alone, a byte at a time, stable: the indices stay in order.
        std::vector<uint64_t>& other = s.sortScratch;
        other.resize(packed.size());
        for (int shift = indexBits; shift < indexBits + 3 * keyBits; shift += 8) {
            uint32_t starts[257] = {};
            for (const uint64_t k : packed) ++starts[((k >> shift) & 255) + 1];
            if (starts[((packed[0] >> shift) & 255) + 1] == packed.size()) continue;  // one value: in order
            for (int d = 1; d < 257; ++d) starts[d] += starts[d - 1];
            for (const uint64_t k : packed) other[starts[(k >> shift) & 255]++] = k;
            packed.swap(other);
        }
        const uint64_t indexMask = indexBits ? (uint64_t(1) << indexBits) - 1 : 0;
        s.sorted.resize(packed.size());
        s.cubes.resize(packed.size());
        for (size_t j = 0; j < packed.size(); ++j) {
            s.sorted[j] = uint32_t(packed[j] & indexMask);
            s.cubes[j] = packed[j] >> indexBits;
        }
        s.countByCube(*this, first, true, counts);
        return;
    }
    std::sort(order.begin(), order.end(), [](const KeyedPoint& a, const KeyedPoint& b) {
        return std::lexicographical_compare(a.key, a.key + 3, b.key, b.key + 3) ||
               (std::equal(a.key, a.key + 3, b.key) && a.offset < b.offset);
    });
    // Each cube its own code, in order: no cubes merged.
    s.sorted.resize(order.size());
    s.cubes.resize(order.size());
    for (size_t j = 0; j < order.size(); ++j) {
        s.sorted[j] = order[j].offset;
        s.cubes[j] = j == 0 ? 0 : s.cubes[j - 1] + !std::equal(order[j].key, order[j].key + 3, order[j - 1].key);
    }
    s.countByCube(*this, first, false, counts);
}

uint32_t countNeighbours(const OctGrid& block, uint64_t index, const NeighbourCursor& cursor, int32_t radius) {
    const Point3Di p = block.gridPoints[index];
    const float limit = float(int64_t(radius) * radius);
    uint32_t count = 0;
    walkSampled(block, cursor, [&](uint64_t j) {
        const float d2 = squaredDistanceF(block.gridPoints[j], p);
        if (d2 >= 0 && d2 <= limit) ++count;
    });
    return count;
}

int64_t nearestBeyond(int32_t& distance, const OctGrid& block, uint64_t index, const NeighbourCursor& cursor,
                      int32_t radius) {
    const Point3Di p = block.gridPoints[index];
    const float above = float(int64_t(distance) * distance);
    float best = float(int64_t(radius) * radius);
    int64_t found = -1;
    walkSampled(block, cursor, [&](uint64_t j) {
        const float d2 = squaredDistanceF(block.gridPoints[j], p);
        if (d2 > above && d2 <= best && (found < 0 || d2 < best)) {
            best = d2;
            found = int64_t(j);
        }
    });
    if (found >= 0) distance = int32_t(std::sqrt(best));
    return found;
}

void generateElevation(OctGrid& block, uint32_t list, float) {
    GridC32Handle h;
    PointChannel* result;
    if (!listForGeneration(block, list, &h, &result) || !block.worldPoints) return;
    const uint64_t end = std::min(h.firstPoint() + h.count(), result->count);
    for (uint64_t i = h.firstPoint(); i < end; ++i) {
        const float z = float(block.worldPoints[i].z);
        std::memcpy(result->value(i), &z, sizeof z);
    }
}

std::shared_ptr<DensityCells> densityCells(const OctGrid& block, float radius) {
    return std::make_shared<DensityCells>(block, baseShiftOf(gridRadius(double(radius) / block.summary.scaleX)));
}

void releaseOwnBuilds(DensityCells& cells) { cells.releaseOwnBuilds(); }

void GridPointBounds::widen(const Point3Di* points, uint64_t n) {
    int32_t lx = low.x, ly = low.y, lz = low.z, hx = high.x, hy = high.y, hz = high.z;
    for (uint64_t i = 0; i < n; ++i) {
        const Point3Di p = points[i];
        lx = std::min(lx, p.x), ly = std::min(ly, p.y), lz = std::min(lz, p.z);
        hx = std::max(hx, p.x), hy = std::max(hy, p.y), hz = std::max(hz, p.z);
    }
    low = {lx, ly, lz}, high = {hx, hy, hz};
}

void GridPointBounds::widen(const GridPointBounds& other) {
    low = {std::min(low.x, other.low.x), std::min(low.y, other.low.y), std::min(low.z, other.low.z)};
    high = {std::max(high.x, other.high.x), std::max(high.y, other.high.y), std::max(high.z, other.high.z)};
}

bool makeRadiusGrid(DensityCells& cells, float radius, const GridPointBounds* bounds) {
    const int32_t r = gridRadius(double(radius) / cells.block().summary.scaleX);
    return cells.baseShift() == baseShiftOf(r) && cells.radiusGrid(r, reachOf(r), limitOf(r), bounds) != nullptr;
}

std::unique_ptr<NeighbourCounter> densityCounter(OctGrid& block, float radius, std::shared_ptr<DensityCells> shared) {
    const int32_t r = gridRadius(double(radius) / block.summary.scaleX);
    // Cells bucketed for another block or radius would be wrong here: the counter's own then.
    if (shared && (&shared->block() != &block || shared->baseShift() != baseShiftOf(r))) shared.reset();
    return std::make_unique<NeighbourCounter>(block, r, std::move(shared));
}

namespace {

// The density byte of c neighbours: min(255, floor(10 (c + 1)^(1/3) + 0.5)), by
// table below the count from which it is 255.
struct DensityBytes {
    std::vector<uint8_t> bytes;
    static uint8_t compute(uint32_t c) {
        const float value = std::floor(10.0f * std::pow(float(c + 1), 0.33333334f) + 0.5f);
        return uint8_t(std::min(value, 255.0f));
    }
    DensityBytes() {
        for (uint32_t c = 0; bytes.empty() || bytes.back() < 255; ++c) bytes.push_back(compute(c));
    }
    uint8_t operator()(uint32_t c) const { return c < bytes.size() ? bytes[c] : compute(c); }
};

}  // namespace

uint32_t generateDensity(OctGrid& block, uint32_t firstList, uint32_t endList, NeighbourCounter& counter) {
    GridC32Handle h;
    PointChannel* result;
    if (firstList >= endList) return endList;
    if (!listForGeneration(block, firstList, &h, &result)) return firstList + 1;
    const uint64_t first = h.firstPoint();
    uint64_t listEnd = first + h.count();
    uint32_t list = firstList + 1;
    for (; list < endList && listEnd - first < kDensityPiecePoints && listEnd < result->count; ++list) {
        GridC32Handle next;
        block.cellFromListFull(&next, block.lists[list]);
        if (next.firstPoint() != listEnd) break;
        listEnd += next.count();
    }
    const uint64_t end = std::min(listEnd, result->count);
    if (end <= first) return list;
    std::vector<uint32_t> counts(size_t(end - first));
    counter.countRange(first, end, counts.data());
    static const DensityBytes densityByte;
    for (uint64_t i = first; i < end; ++i) result->value(i)[0] = densityByte(counts[size_t(i - first)]);
    return list;
}

void generateDensity(OctGrid& block, uint32_t list, NeighbourCounter& counter) {
    generateDensity(block, list, list + 1, counter);
}

void generateDensity(OctGrid& block, uint32_t list, float radius) {
    GridC32Handle h;
    PointChannel* result;
    if (!listForGeneration(block, list, &h, &result)) return;
    generateDensity(block, list, *densityCounter(block, radius));
}

void generateMeanVector(OctGrid& block, uint32_t list, float radius) {
    GridC32Handle h;
    PointChannel* result;
    if (!listForGeneration(block, list, &h, &result) || !block.worldPoints) return;
    const double scale = block.summary.scaleX;
    const PointChannel* density = block.channels[1];
    const float widest = float(4.0f * radius / scale);  // 4R in grid units
    const float codeRange = std::log(widest + 25.0f) - kLog25;
    NeighbourCursor cursor;
    cursor.init(&block);
    const uint64_t end = std::min(h.firstPoint() + h.count(), result->count);
    for (uint64_t i = h.firstPoint(); i < end; ++i) {
        const unsigned d = density && i < density->count ? density->value(i)[0] : 0;
        int64_t budget = 4;
        if (d != 0) budget = std::max<int64_t>(4, int64_t(std::floor(std::pow(double(0.1f) * d - 0.5, 3.0))));
        const double rho = densityScaledRadius(radius, scale, d);
        // The cursor and the searches take at least one grid unit.
        const int32_t r = std::max(gridRadius(rho), 1);
        cursor.seek(block.gridPoints[i], r);
        const Point3Dd& w = block.worldPoints[i];
        double spread[3] = {};
        int32_t distance = 0;
        bool exhausted = false;
        // Looks for the next neighbour; once none is left the distance is the radius.
        auto next = [&] {
            if (exhausted) return;
            const int64_t j = nearestBeyond(distance, block, i, cursor, r);
            if (j < 0) {
                exhausted = true;
                distance = r;
                return;
            }
            const Point3Dd& o = block.worldPoints[j];
            spread[0] = std::max(spread[0], std::fabs(o.x - w.x));
            spread[1] = std::max(spread[1], std::fabs(o.y - w.y));
            spread[2] = std::max(spread[2], std::fabs(o.z - w.z));
        };
        for (int k = 0; k < 3; ++k) next();
        const double threshold = (scale * rho) * (scale * rho) * 0.0025;
        int64_t calls = 3;
        double product = 0.0;
        do {
            next();
            ++calls;
            double s[3] = {spread[0], spread[1], spread[2]};
            std::sort(s, s + 3);
            product = s[2] * s[1];
        } while (!exhausted && product < threshold && calls < budget);
        const float q = 255.0f * (std::log(float(distance) + 25.0f) - kLog25) / codeRange;
        const int64_t code = std::isfinite(q) ? int64_t(q) : 255;
        uint8_t* v = result->value(i);
        std::memset(v, 0, result->width);
        v[0] = code < 0 || code > 255 ? 255 : uint8_t(code);
        if (i % 10000 == 0)
            plat::logPrintf("(%d %d) <%lf %lf %lf> .", int(calls), int(budget), product, threshold, scale * rho);
    }
}

}  // namespace kxr
