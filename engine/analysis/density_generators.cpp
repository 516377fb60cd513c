#include "engine/analysis/density_generators.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/analysis/channel_generation.h"
#include "engine/analysis/neighbour_walk.h"
#include "engine/store/neighbour_cursor.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/log.h"

namespace kxr {
namespace {

constexpr float kLog25 = 3.2580965f;  // ln 26: the code's zero

// How many cells' buckets a counter keeps: the 3 x 3 x 3 cells around the cell of
// the points at hand (lists come in stored order, so their cells repeat).
constexpr size_t kKeptCells = 27;

// Points with d2 <= limit among points k to end of the arrays (coordinates minus
// the point's in 32 bits, which the caller has checked cannot overflow): the same
// single-precision squares and sums as squaredDistanceF, four at a time.
#if defined(__SSE2__)
constexpr uint8_t kBitsSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
#endif

uint32_t countRun(const int32_t* xs, const int32_t* ys, const int32_t* zs, uint32_t k, uint32_t end,
                  const Point3Di& p, float limit) {
    uint32_t n = 0;
#if defined(__SSE2__)
    const __m128i px = _mm_set1_epi32(p.x), py = _mm_set1_epi32(p.y), pz = _mm_set1_epi32(p.z);
    const __m128 most = _mm_set1_ps(limit);
    for (; k + 4 <= end; k += 4) {
        const __m128 dx = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xs + k)), px));
        const __m128 dy = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + k)), py));
        const __m128 dz = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(zs + k)), pz));
        const __m128 d2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        n += kBitsSet[_mm_movemask_ps(_mm_cmple_ps(d2, most))];
    }
#endif
    for (; k < end; ++k) {
        const float dx = float(xs[k] - p.x), dy = float(ys[k] - p.y), dz = float(zs[k] - p.z);
        n += dx * dx + dy * dy + dz * dz <= limit;
    }
    return n;
}

// The points that one cell's sampled walk visits (coordinates by axis, in bucket
// order), sorted into cubic buckets of side 2^shift from the points' lowest corner.
struct CellBuckets {
    uint64_t first = 0, count = 0;  // the cell's point range
    float step = 0;                 // its sampling step
    uint64_t lastUse = 0;
    int64_t origin[3] = {}, extent[3] = {};  // lowest corner; highest - lowest
    int shift = 0;
    int64_t dims[3] = {};
    std::vector<uint32_t> start;  // bucket b holds points start[b] .. start[b + 1] - 1
    std::vector<int32_t> xs, ys, zs;
    std::vector<Point3Di> scratch;

    bool holds(const GridC32Handle& cell, float cellStep) const {
        return first == cell.firstPoint() && count == cell.count() && step == cellStep;
    }

    void build(const OctGrid& block, const GridC32Handle& cell, float cellStep, int baseShift) {
        first = cell.firstPoint(), count = cell.count(), step = cellStep;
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
        for (const Point3Di& p : scratch) ++start[bucket(p) + 1];
        for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        for (const Point3Di& p : scratch) {  // start[b] moves to bucket b's end
            const uint32_t k = start[bucket(p)]++;
            xs[k] = p.x, ys[k] = p.y, zs[k] = p.z;
        }
        for (size_t b = start.size() - 1; b > 0; --b) start[b] = start[b - 1];
        start[0] = 0;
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
                    n += countRun(xs.data(), ys.data(), zs.data(), from, end, p, limit);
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

}  // namespace

struct NeighbourCounter::State {
    OctGrid& block;
    int32_t radius;
    int64_t reach;
    float limit;
    int baseShift;
    NeighbourCursor cursor;
    CornerCellCache cornerCells;
    std::vector<std::unique_ptr<CellBuckets>> kept;
    CellBuckets* lastFound[8] = {};
    uint64_t clock = 0;

    State(OctGrid& grid, int32_t r)
        : block(grid),
          radius(r),
          reach(int64_t(r) + r / 1024 + 1),
          limit(float(int64_t(r) * r)),
          baseShift(r >= 4 ? std::bit_width(uint32_t(r)) - 2 : 0) {
        cursor.init(&block);
    }

    // The buckets of the cursor's cell k, from the last point, the kept ones or built.
    const CellBuckets& bucketsOf(int k) {
        const GridC32Handle& cell = cursor.cells[k];
        const float step = cursor.spacing[k];
        if (CellBuckets* found = lastFound[k]; found && found->holds(cell, step)) {
            found->lastUse = clock;
            return *found;
        }
        CellBuckets* chosen = nullptr;
        for (const std::unique_ptr<CellBuckets>& b : kept)
            if (b->holds(cell, step)) chosen = b.get();
        if (!chosen) {
            if (kept.size() < kKeptCells) {
                kept.push_back(std::make_unique<CellBuckets>());
                chosen = kept.back().get();
            } else {
                // The least recently used, never one this point already reads.
                for (const std::unique_ptr<CellBuckets>& b : kept)
                    if (b->lastUse != clock && (!chosen || b->lastUse < chosen->lastUse)) chosen = b.get();
            }
            chosen->build(block, cell, step, baseShift);
        }
        chosen->lastUse = clock;
        lastFound[k] = chosen;
        return *chosen;
    }
};

NeighbourCounter::NeighbourCounter(OctGrid& block, int32_t radius) : state(std::make_unique<State>(block, radius)) {}

NeighbourCounter::~NeighbourCounter() = default;

uint32_t NeighbourCounter::count(uint64_t index) {
    State& s = *state;
    const Point3Di p = s.block.gridPoints[index];
    s.cursor.seekNear(p, s.radius, s.cornerCells);
    ++s.clock;
    uint32_t n = 0;
    for (int k = 0; k < 8; ++k)
        if (s.cursor.cells[k].count() > 0) n += s.bucketsOf(k).countNear(p, s.reach, s.limit);
    return n;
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

std::unique_ptr<NeighbourCounter> densityCounter(OctGrid& block, float radius) {
    return std::make_unique<NeighbourCounter>(block, gridRadius(double(radius) / block.summary.scaleX));
}

void generateDensity(OctGrid& block, uint32_t list, NeighbourCounter& counter) {
    GridC32Handle h;
    PointChannel* result;
    if (!listForGeneration(block, list, &h, &result)) return;
    const uint64_t end = std::min(h.firstPoint() + h.count(), result->count);
    for (uint64_t i = h.firstPoint(); i < end; ++i) {
        const uint32_t c = counter.count(i);
        const float value = std::floor(10.0f * std::pow(float(c + 1), 0.33333334f) + 0.5f);
        result->value(i)[0] = uint8_t(std::min(value, 255.0f));
    }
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
