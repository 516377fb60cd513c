// The CPU renderer's wide routines (cpu_render_wide.h), compiled once per vector
// target by Highway's foreach_target and dispatched to the widest the processor runs.
#include "engine/base/simd_targets.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "engine/render/cpu_render.h"
#include "engine/render/cpu_render_wide.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/cpu_render_wide.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kxr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

constexpr uint32_t kFarBits = std::bit_cast<uint32_t>(kCpuFarDepth);

// row . (x, y, z, 1), the products and sums in the scalar rule's order (no fused
// multiply-add).
template <class D, class V>
HWY_INLINE V Dot(D d, const double r[4], V px, V py, V pz) {
    return hn::Add(hn::Add(hn::Add(hn::Mul(hn::Set(d, r[0]), px), hn::Mul(hn::Set(d, r[1]), py)),
                           hn::Mul(hn::Set(d, r[2]), pz)),
                   hn::Set(d, r[3]));
}

// Frame words that other workers change meanwhile (by compare-and-swap; their depths
// only come nearer), read as relaxed atomics lane by lane under ThreadSanitizer, which
// sees the vector reads as races.
#if defined(__SANITIZE_THREAD__)
constexpr bool kWordsOneByOne = true;
#else
constexpr bool kWordsOneByOne = false;
#endif

template <class D>
HWY_INLINE hn::Vec<D> LoadWords(D d, const int64_t* p) {
    if constexpr (kWordsOneByOne) {
        int64_t held[8];
        for (size_t k = 0; k < hn::Lanes(d); ++k)
            held[k] = std::atomic_ref<int64_t>(const_cast<int64_t&>(p[k])).load(std::memory_order_relaxed);
        return hn::LoadU(d, held);
    }
    return hn::LoadU(d, p);
}

// Whether a masked load reads only its live lanes (AVX2 and AVX-512; the narrower
// targets read the whole vector).
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
constexpr bool kMaskedLoads = !kWordsOneByOne;
#else
constexpr bool kMaskedLoads = false;
#endif

template <class D>
HWY_INLINE hn::Vec<D> GatherWords(D d, const int64_t* base, hn::Vec<hn::RebindToSigned<D>> index) {
    if constexpr (kWordsOneByOne) {
        int64_t at[8], held[8];
        hn::StoreU(index, hn::RebindToSigned<D>(), at);
        for (size_t k = 0; k < hn::Lanes(d); ++k)
            held[k] = std::atomic_ref<int64_t>(const_cast<int64_t&>(base[at[k]])).load(std::memory_order_relaxed);
        return hn::LoadU(d, held);
    }
    return hn::GatherIndex(d, base, index);
}

// Mask bits (a bit per lane, lane 0 lowest) of at most 8 lanes.
template <class D, class M>
HWY_INLINE uint32_t BitsOf(D d, M m) {
    uint8_t bits[8] = {};
    hn::StoreMaskBits(d, m, bits);
    return uint32_t(bits[0]);
}

}  // namespace

// The most points of a batch.
constexpr int kBatchMost = 64;

int FramePixels(const WideProjection& w, const int32_t* x, const int32_t* y, const int32_t* z, int n,
                uint32_t* pixel, float* depth, int32_t* point) {
    const hn::ScalableTag<double> dd;
    const hn::Rebind<int32_t, decltype(dd)> di;
    const hn::Rebind<float, decltype(dd)> dfl;
    const int lanes = int(hn::Lanes(dd));
    const auto halfWidth = hn::Set(dd, w.halfWidth), centreRow = hn::Set(dd, w.centreRow);
    const auto centreLeft = hn::Set(dd, w.centreLeft), separation = hn::Set(dd, w.separation);
    const auto clipFront = hn::Set(dd, w.clipFront), clipFar = hn::Set(dd, w.clipFar);
    const auto minusOne = hn::Set(dd, -1.0);
    const auto rowEnd = hn::Set(dd, double(w.lastRow) + 1.0), columnEnd = hn::Set(dd, double(w.lastColumn) + 1.0);
    const auto width = hn::Set(di, int32_t(w.width));
    [[maybe_unused]] const hn::Rebind<uint32_t, decltype(dd)> du;
    // Each point's pixel (-1: not in the frame) and depth, a vector at a time; then
    // the points in the frame packed, one after another without a branch, or, where
    // the processor packs lanes in one instruction (AVX-512), a vector at a time.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    constexpr bool kPackLanes = true;
#else
    constexpr bool kPackLanes = false;
#endif
    HWY_ALIGN int32_t at[kBatchMost + kWideBatchRoom];
    HWY_ALIGN float near[kBatchMost + kWideBatchRoom];
    n = std::min(n, kBatchMost);
    int packed = 0;
    for (int k = 0; k < n; k += lanes) {
        const auto px = hn::PromoteTo(dd, hn::LoadU(di, x + k));
        const auto py = hn::PromoteTo(dd, hn::LoadU(di, y + k));
        const auto pz = hn::PromoteTo(dd, hn::LoadU(di, z + k));
        const auto d = Dot(dd, w.m[2], px, py, pz);
        const auto s = hn::Div(halfWidth, d);
        const auto row = hn::Add(hn::Mul(Dot(dd, w.m[1], px, py, pz), s), centreRow);
        const auto column = hn::Add(hn::Mul(hn::Add(Dot(dd, w.m[0], px, py, pz), separation), s), centreLeft);
        // The depth as a float, compared with the planes (not a number fails both).
        const auto df = hn::DemoteTo(dfl, d);
        const auto dw = hn::PromoteTo(dd, df);
        const auto between = hn::And(hn::Lt(clipFront, dw), hn::Le(dw, clipFar));
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
        // Truncation as the instructions do it: a place out of range or not a number
        // gives the lowest or the highest integer, which the unsigned range tests
        // reject; lanes beside the clip planes take row -2^31.
        (void)minusOne, (void)rowEnd, (void)columnEnd;
        const auto r = hn::DemoteTo(di, hn::IfThenElse(between, row, hn::Set(dd, -2147483648.0)));
        const auto c = hn::DemoteTo(di, column);
        const auto inI = hn::RebindMask(di, hn::And(hn::Lt(hn::BitCast(du, r), hn::Set(du, w.lastRow + 1)),
                                                    hn::Lt(hn::BitCast(du, c), hn::Set(du, w.lastColumn + 1))));
#else
        // A place truncates into the frame exactly when it lies above -1 and below
        // one past the last row or column (not a number never does); the lanes out
        // of the frame are not converted (a conversion of not a number is undefined
        // here) and take row -1.
        auto in = hn::And(between, hn::And(hn::Lt(minusOne, row), hn::Lt(row, rowEnd)));
        in = hn::And(in, hn::And(hn::Lt(minusOne, column), hn::Lt(column, columnEnd)));
        const auto r = hn::DemoteTo(di, hn::IfThenElse(in, row, minusOne));
        const auto c = hn::DemoteTo(di, hn::IfThenElseZero(in, column));
        const auto inI = hn::Gt(r, hn::Set(di, -1));
#endif
        if constexpr (kPackLanes) {
            const auto live = hn::And(inI, hn::FirstN(di, size_t(n - k)));
            hn::CompressStore(hn::Add(hn::Mul(r, width), c), live, di, reinterpret_cast<int32_t*>(pixel + packed));
            hn::CompressStore(df, hn::RebindMask(dfl, live), dfl, depth + packed);
            hn::CompressStore(hn::Iota(di, k), live, di, point + packed);
            packed += int(hn::CountTrue(di, live));
            continue;
        }
        hn::Store(hn::IfThenElse(inI, hn::Add(hn::Mul(r, width), c), hn::Set(di, -1)), di, at + k);
        hn::Store(df, dfl, near + k);
    }
    if constexpr (kPackLanes) return packed;
    int m = 0;
    for (int k = 0; k < n; ++k) {
        pixel[m] = uint32_t(at[k]);
        depth[m] = near[k];
        point[m] = k;
        m += at[k] >= 0 ? 1 : 0;
    }
    return m;
}

uint64_t Nearer(const uint64_t* words, const uint32_t* pixel, const float* near, int m) {
    const hn::ScalableTag<int64_t> d64;
    const hn::Rebind<int32_t, decltype(d64)> d32;
    const int lanes = int(hn::Lanes(d64));
    const int64_t* held = reinterpret_cast<const int64_t*>(words);
    uint64_t nearer = 0;
    for (int j = 0; j < m; j += lanes) {
        const auto live = hn::FirstN(d64, size_t(m - j));
        // Lanes past the last point read word 0.
        const auto index = hn::IfThenElseZero(live, hn::PromoteTo(d64, hn::LoadU(d32, reinterpret_cast<const int32_t*>(pixel) + j)));
        const auto word = GatherWords(d64, held, index);
        const auto depth = hn::PromoteTo(d64, hn::LoadU(d32, reinterpret_cast<const int32_t*>(near) + j));
        nearer |= uint64_t(BitsOf(d64, hn::And(live, hn::Lt(depth, hn::ShiftRight<32>(word))))) << j;
    }
    return nearer;
}

bool BoxHidden(const WideProjection& w, const BoxBounds& bounds, const uint64_t* words, const int32_t low[3],
               const int32_t high[3]) {
    const hn::ScalableTag<double> dd;
    const hn::RebindToSigned<decltype(dd)> di;
    const size_t lanes = hn::Lanes(dd);
    // The eight corners: corner bit 0 takes x from high, bit 1 y, bit 2 z (chosen in
    // the registers: corners stored one by one and read back as a vector would wait
    // for the stores).
    const auto lowX = hn::Set(dd, double(low[0])), highX = hn::Set(dd, double(high[0]));
    const auto lowY = hn::Set(dd, double(low[1])), highY = hn::Set(dd, double(high[1]));
    const auto lowZ = hn::Set(dd, double(low[2])), highZ = hn::Set(dd, double(high[2]));
    // The coordinate of corners k on: high where the corner has the axis's bit.
    const auto axis = [&](size_t k, int64_t bit, auto lowV, auto highV) {
        return hn::IfThenElse(hn::RebindMask(dd, hn::TestBit(hn::Iota(di, int64_t(k)), hn::Set(di, bit))), highV, lowV);
    };
    const auto inf = hn::Set(dd, INFINITY);
    auto nearestV = inf, firstRowV = inf, firstColumnV = inf;
    auto lastRowV = hn::Neg(inf), lastColumnV = hn::Neg(inf);
    auto notNumber = hn::Ne(inf, inf);  // none yet
    // The depths first: a box too near is known before its places are divided out.
    HWY_ALIGN double cornerDepth[8];
    for (size_t k = 0; k < 8; k += lanes) {
        const auto px = axis(k, 1, lowX, highX), py = axis(k, 2, lowY, highY), pz = axis(k, 4, lowZ, highZ);
        const auto d = Dot(dd, w.m[2], px, py, pz);
        notNumber = hn::Or(notNumber, hn::Ne(d, d));
        nearestV = hn::Min(nearestV, d);
        hn::Store(d, dd, cornerDepth + k);
    }
    // A corner not a number leaves the box unknown.
    if (!hn::AllFalse(dd, notNumber)) return false;
    const double nearest = hn::GetLane(hn::MinOfLanes(dd, nearestV)) - bounds.depthRoom;
    if (!(nearest > bounds.nearest)) return false;
    for (size_t k = 0; k < 8; k += lanes) {
        const auto px = axis(k, 1, lowX, highX), py = axis(k, 2, lowY, highY), pz = axis(k, 4, lowZ, highZ);
        const auto d = hn::Load(dd, cornerDepth + k);
        const auto s = hn::Div(hn::Set(dd, w.halfWidth), d);
        const auto row = hn::Add(hn::Mul(Dot(dd, w.m[1], px, py, pz), s), hn::Set(dd, w.centreRow));
        const auto column = hn::Add(hn::Mul(hn::Add(Dot(dd, w.m[0], px, py, pz), hn::Set(dd, w.separation)), s),
                                    hn::Set(dd, w.centreLeft));
        notNumber = hn::Or(notNumber, hn::Or(hn::Ne(row, row), hn::Ne(column, column)));
        firstRowV = hn::Min(firstRowV, row), lastRowV = hn::Max(lastRowV, row);
        firstColumnV = hn::Min(firstColumnV, column), lastColumnV = hn::Max(lastColumnV, column);
    }
    if (!hn::AllFalse(dd, notNumber)) return false;
    // The pixels the points may take: their places truncated, as the points' are
    // (a place between -1 and 0 is pixel 0).
    constexpr double kRoom = 1.0 / 16;
    const double firstRow = std::trunc(hn::GetLane(hn::MinOfLanes(dd, firstRowV)) - kRoom);
    const double lastRow = std::trunc(hn::GetLane(hn::MaxOfLanes(dd, lastRowV)) + kRoom);
    const double firstColumn = std::trunc(hn::GetLane(hn::MinOfLanes(dd, firstColumnV)) - kRoom);
    const double lastColumn = std::trunc(hn::GetLane(hn::MaxOfLanes(dd, lastColumnV)) + kRoom);
    if (!(firstRow <= lastRow && firstColumn <= lastColumn)) return false;
    // A box beside the frame: its points are passed over whatever their depths.
    if (lastRow < 0 || lastColumn < 0 || firstRow > double(w.lastRow) || firstColumn > double(w.lastColumn))
        return true;
    const uint32_t r0 = firstRow > 0 ? uint32_t(firstRow) : 0, c0 = firstColumn > 0 ? uint32_t(firstColumn) : 0;
    const uint32_t r1 = uint32_t(std::min(lastRow, double(w.lastRow)));
    const uint32_t c1 = uint32_t(std::min(lastColumn, double(w.lastColumn)));
    // A large span would cost more to look at than its points are likely to save.
    if (uint64_t(r1 - r0 + 1) * (c1 - c0 + 1) > kHiddenSpanPixels) return false;
    const int32_t depthBits = std::bit_cast<int32_t>(float(nearest));
    const hn::ScalableTag<int64_t> d64;
    const uint32_t wordLanes = uint32_t(hn::Lanes(d64));
    const auto depth = hn::Set(d64, int64_t(depthBits));
    for (uint32_t r = r0; r <= r1; ++r) {
        const int64_t* line = reinterpret_cast<const int64_t*>(words) + size_t(r) * w.width;
        uint32_t c = c0;
        if constexpr (kMaskedLoads) {
            // A vector a time, the last one masked (nothing past the span read).
            for (; c <= c1; c += wordLanes) {
                const auto live = hn::FirstN(d64, std::min<size_t>(wordLanes, c1 - c + 1));
                if (!hn::AllFalse(d64, hn::And(live, hn::Gt(hn::ShiftRight<32>(hn::MaskedLoad(live, d64, line + c)), depth))))
                    return false;
            }
        }
        for (; c + wordLanes <= c1 + 1; c += wordLanes)
            if (!hn::AllFalse(d64, hn::Gt(hn::ShiftRight<32>(LoadWords(d64, line + c)), depth))) return false;
        for (; c <= c1; ++c)
            if ((std::atomic_ref<int64_t>(const_cast<int64_t&>(line[c])).load(std::memory_order_relaxed) >> 32) > depthBits)
                return false;
    }
    return true;
}

uint32_t DrawnPixels(const uint64_t* words, int count) {
    const hn::ScalableTag<uint64_t> d64;
    const int lanes = int(hn::Lanes(d64));
    const auto far = hn::Set(d64, uint64_t(kFarBits));
    uint32_t drawn = 0;
    int c = 0;
    for (; c + lanes <= count; c += lanes)
        drawn |= BitsOf(d64, hn::Ne(hn::ShiftRight<32>(hn::LoadU(d64, words + c)), far)) << c;
    for (; c < count; ++c) drawn |= uint32_t(uint32_t(words[c] >> 32) != kFarBits) << c;
    return drawn;
}

uint32_t TakePixels(uint64_t* words, uint32_t* depth, uint32_t* colour, uint32_t background, int count,
                    uint64_t* held) {
    const hn::ScalableTag<uint64_t> d64;
    const hn::Rebind<uint32_t, decltype(d64)> d32;
    const int lanes = int(hn::Lanes(d64));
    const auto far = hn::Set(d64, uint64_t(kFarBits));
    const auto cleared = hn::Set(d64, uint64_t(kFarBits) << 32);
    const auto backgroundV = hn::Set(d32, background);
    uint32_t drawn = 0;
    int c = 0;
    for (; c + lanes <= count; c += lanes) {
        const auto word = hn::LoadU(d64, words + c);
        hn::StoreU(word, d64, held + c);
        const auto high = hn::ShiftRight<32>(word);
        hn::StoreU(hn::TruncateTo(d32, high), d32, depth + c);
        hn::StoreU(backgroundV, d32, colour + c);
        const auto isDrawn = hn::Ne(high, far);
        hn::BlendedStore(cleared, isDrawn, d64, words + c);
        drawn |= BitsOf(d64, isDrawn) << c;
    }
    for (; c < count; ++c) {
        const uint64_t word = words[c];
        held[c] = word;
        depth[c] = uint32_t(word >> 32);
        colour[c] = background;
        if (depth[c] == kFarBits) continue;
        words[c] = uint64_t(kFarBits) << 32;
        drawn |= 1u << c;
    }
    return drawn;
}

const WideRoutines* Routines() {
    static constexpr WideRoutines kRoutines{&FramePixels, &Nearer, &BoxHidden, &DrawnPixels, &TakePixels};
    return &kRoutines;
}

}  // namespace HWY_NAMESPACE
}  // namespace kxr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kxr {

HWY_EXPORT(Routines);

const WideRoutines& wideRoutines() { return *HWY_DYNAMIC_DISPATCH(Routines)(); }

}  // namespace kxr
#endif
