// The density counts' inner loops (density_counts.h), compiled once per vector
// target by Highway's foreach_target and dispatched to the widest the processor runs.
#include "engine/base/simd_targets.h"

#include "engine/analysis/density_counts.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/analysis/density_counts.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

using DI = hn::ScalableTag<int32_t>;
using DF = hn::RebindToFloat<DI>;
using VI = hn::Vec<DI>;

// Whether masked loads read nothing past their lanes (the x86 targets): a run's last
// points are then counted in one more step, else one by one.
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr bool kMaskedTail = true;
#else
constexpr bool kMaskedTail = false;
#endif

// Counts points of the arrays within the limit of one point: lanes of counts that
// several runs of the point add to, and the points counted one by one.
struct Counter {
    VI px, py, pz;
    hn::Vec<DF> most;
    const int32_t *xs, *ys, *zs;
    int32_t x, y, z;
    float limit;
    VI inside;
    uint32_t single = 0;

    Counter(const int32_t* xs_, const int32_t* ys_, const int32_t* zs_, const Point3Di& p, float limit_)
        : px(hn::Set(DI(), p.x)), py(hn::Set(DI(), p.y)), pz(hn::Set(DI(), p.z)), most(hn::Set(DF(), limit_)),
          xs(xs_), ys(ys_), zs(zs_), x(p.x), y(p.y), z(p.z), limit(limit_), inside(hn::Zero(DI())) {}

    template <class M>
    HWY_INLINE void Step(M take, VI vx, VI vy, VI vz) {
        const DF df;
        const auto dx = hn::ConvertTo(df, hn::Sub(vx, px));
        const auto dy = hn::ConvertTo(df, hn::Sub(vy, py));
        const auto dz = hn::ConvertTo(df, hn::Sub(vz, pz));
        const auto d2 = hn::Add(hn::Add(hn::Mul(dx, dx), hn::Mul(dy, dy)), hn::Mul(dz, dz));
        inside = hn::Sub(inside, hn::VecFromMask(DI(), hn::RebindMask(DI(), hn::And(take, hn::Le(d2, most)))));
    }

    // Adds the points k .. end - 1 within the limit.
    HWY_INLINE void Run(uint32_t k, uint32_t end) {
        const DI di;
        const uint32_t lanes = uint32_t(hn::Lanes(di));
        const auto all = hn::FirstN(DF(), lanes);
        for (; k < end && end - k >= lanes; k += lanes)
            Step(all, hn::LoadU(di, xs + k), hn::LoadU(di, ys + k), hn::LoadU(di, zs + k));
        if (k >= end) return;
        if constexpr (kMaskedTail) {
            const auto take = hn::FirstN(di, end - k);
            Step(hn::RebindMask(DF(), take), hn::MaskedLoad(take, di, xs + k), hn::MaskedLoad(take, di, ys + k),
                 hn::MaskedLoad(take, di, zs + k));
        } else {
            for (; k < end; ++k) {
                const float dx = float(xs[k] - x), dy = float(ys[k] - y), dz = float(zs[k] - z);
                single += dx * dx + dy * dy + dz * dz <= limit;
            }
        }
    }

    HWY_INLINE uint32_t Total() const { return uint32_t(hn::GetLane(hn::SumOfLanes(DI(), inside))) + single; }
};

// The first k in from .. end - 1 for which holds(k), holds being false and then true
// along the range; end when it never holds.
template <typename Holds>
HWY_INLINE uint32_t FirstWhere(uint32_t from, uint32_t end, Holds holds) {
    while (from < end) {
        const uint32_t mid = from + (end - from) / 2;
        if (holds(mid))
            end = mid;
        else
            from = mid + 1;
    }
    return from;
}

}  // namespace

uint32_t CountWithin(const int32_t* xs, const int32_t* ys, const int32_t* zs, uint32_t k, uint32_t end,
                     const Point3Di& p, float limit) {
    Counter counter(xs, ys, zs, p, limit);
    counter.Run(k, end);
    return counter.Total();
}

// Every run of the point is summed in one set of lanes (the walk handed each run
// through a callback or an iterator ran 5-10% slower).
uint32_t CountInColumns(const RadiusColumns& c, const Point3Di& p, const int64_t b0[2], const int64_t b1[2]) {
    Counter counter(c.xs, c.ys, c.zs, p, c.limit);
    const int64_t below = int64_t(p.z) - c.reach, above = int64_t(p.z) + c.reach;
    for (int64_t y = b0[1]; y <= b1[1]; ++y) {
        const size_t row = size_t(y * c.columns);
        const uint32_t from = c.start[row + size_t(b0[0])], end = c.start[row + size_t(b1[0]) + 1];
        if (end - from <= c.wholeRun) {
            counter.Run(from, end);
            continue;
        }
        // A long run: each column in order of height read only within reach.
        for (int64_t x = b0[0]; x <= b1[0]; ++x) {
            uint32_t first = c.start[row + size_t(x)], last = c.start[row + size_t(x) + 1];
            if (last - first > c.sortedFrom) {
                first = FirstWhere(first, last, [&](uint32_t k) { return c.zs[k] >= below; });
                last = FirstWhere(first, last, [&](uint32_t k) { return c.zs[k] > above; });
            }
            counter.Run(first, last);
        }
    }
    return counter.Total();
}

}  // namespace HWY_NAMESPACE
}  // namespace kxr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kxr {

HWY_EXPORT(CountWithin);
HWY_EXPORT(CountInColumns);

uint32_t countWithin(const int32_t* xs, const int32_t* ys, const int32_t* zs, uint32_t k, uint32_t end,
                     const Point3Di& p, float limit) {
    return HWY_DYNAMIC_DISPATCH(CountWithin)(xs, ys, zs, k, end, p, limit);
}

uint32_t countInColumns(const RadiusColumns& c, const Point3Di& p, const int64_t b0[2], const int64_t b1[2]) {
    return HWY_DYNAMIC_DISPATCH(CountInColumns)(c, p, b0, b1);
}

}  // namespace kxr
#endif
