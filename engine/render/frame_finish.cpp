// Compiled once for the code of every vector target (Highway's foreach_target
// includes this file again for each): the parts outside the targets' namespaces are
// read once, under KXR_FRAME_FINISH_SHARED, and at the end under HWY_ONCE.
#ifndef KXR_FRAME_FINISH_SHARED
#define KXR_FRAME_FINISH_SHARED
#include "engine/base/simd_targets.h"
#include "engine/render/frame_finish.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/render/kxreng_frame.h"
#include "engine/base/workers.h"
#include "engine/render/cpu_render.h"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/render/render_engine.h"
#include "platform/log.h"


namespace kxr {

namespace {

constexpr uint32_t kNoPointWord = 0xFFFFFFFFu;
// A disc reaches at most this many rows above and below its pixel.
constexpr int kLargestDiscReach = 16;

float noDepthOf(const ProjectionImageData& view) { return view.noDepth > 0.0f ? view.noDepth : kCpuFarDepth; }
bool isParallelView(const ProjectionImageData& view) { return (view.viewFlags & kViewParallel) != 0; }
int eyesOf(const ProjectionImageData& view) { return (view.viewFlags & kViewStereo) ? 2 : 1; }

void meet(const FrameHalves& halves, int stage, const ProjectionImageData& view) {
    if (halves.barrier)
        halves.barrier(stage, view.workerIndex, halves.barrierContext);
    else if (view.workerStride > 0)
        barrierAndWait(stage, view.workerIndex, int(view.workerStride) + 1);
}

uint32_t wordOfUnit(double q) {
    if (!(q > 0.0)) return 0u;
    return q >= 1.0 ? kNoPointWord : uint32_t(q * 4294967295.0);
}

// The discs are drawn in stripes of kDiscStripeRows rows, the even stripes in one
// pass and the odd ones in the next: the discs of two stripes of one pass never
// reach a common row, so the workers share a pass's stripes out (the stripes of one
// pass dealt to them in turn) without meeting, and the frame does not depend on how
// many workers draw it. Thin stripes spread the drawn part of the picture (often its
// lower half) over every worker.
constexpr int kDiscStripeRows = 2 * kLargestDiscReach;

// Calls draw(first, end) for the rows of each stripe of `pass` (0: even, 1: odd)
// that falls to this worker.
template <class Draw>
void forEachDiscStripe(const ProjectionImageData& view, int pass, Draw&& draw) {
    const int workers = int(view.workerStride) + 1, me = view.workerIndex;
    if (me < 0 || me >= workers) return;
    for (int stripe = pass + 2 * me;; stripe += 2 * workers) {
        const int first = stripe * kDiscStripeRows;
        if (first >= view.height) return;
        draw(first, std::min(first + kDiscStripeRows, view.height));
    }
}

// The colour and z word the finishing pass starts pixel p from (the background, or
// its point's colour and depth), from the source half into the target half.
struct BackgroundFill {
    uint32_t* sourceColour;
    const uint32_t* sourceDepth;
    uint32_t* targetColour;
    uint32_t* targetDepth;
    uint32_t* flatDepth;
    float noDepth;
    uint32_t background, pointTag, pointColour;

    BackgroundFill(const ProjectionImageData& view, const FrameHalves& halves)
        : sourceColour(view.sourceColour),
          sourceDepth(view.sourceDepth),
          targetColour(view.targetColour),
          targetDepth(view.targetDepth),
          flatDepth(halves.flatDepth),
          noDepth(noDepthOf(view)),
          background((uint32_t(view.tagBytes[0]) << 24) | view.backgroundColour),
          pointTag(uint32_t(view.tagBytes[1]) << 24),
          pointColour(view.pointColour) {}

    void fill(size_t p, const ProjectionImageData& view) const {
        const float v = std::bit_cast<float>(sourceDepth[p]);
        const uint32_t u = sourceColour[p];
        if (v >= noDepth || u == 0) {
            targetColour[p] = background;
            if (v < noDepth) {
                // A point drawn with colour 0 shows in the point colour, its own
                // pixel too (its disc cannot cover it: the depths are equal).
                sourceColour[p] = pointColour;
                targetColour[p] = pointTag | (pointColour & 0xFFFFFFu);
            }
        } else {
            targetColour[p] = pointTag | (u & 0xFFFFFFu);
        }
        targetDepth[p] = depthToZWord(v, view);
        if (flatDepth) flatDepth[p] = targetDepth[p];
    }
};

// BackgroundFill::fill of pixels [begin, end), a vector at a time (every vector
// target). With `discs`, it returns the largest disc of the view `discs` that the
// pixels draw (0 for none).
int fillWide(const BackgroundFill& f, size_t begin, size_t end, const ProjectionImageData& view,
             const ProjectionImageData* discs);
// The largest disc of the view `discs` that pixels [begin, end) draw as the fill leaves
// them (0 for none), without filling.
int largestDiscWide(const BackgroundFill& f, size_t begin, size_t end, const ProjectionImageData& discs);
bool wideFinishing();

// A diameter no disc exceeds.
constexpr int kLargestDisc = 32;

// Fills this worker's band and returns the largest disc its pixels draw (of the
// view `discs`): measured only where asked (`measure`) and sixteen pixels are filled
// at once, else kLargestDisc.
int fillBackgroundBand(ProjectionImageData& view, const ProjectionImageData& discs, const FrameHalves& halves,
                       bool measure) {
    int first = 0, count = 0;
    workerBand(view.height * eyesOf(view), view, &first, &count);
    const size_t begin = size_t(first) * size_t(view.width), end = begin + size_t(count) * size_t(view.width);
    const BackgroundFill f(view, halves);
    if (wideFinishing()) return fillWide(f, begin, end, view, measure ? &discs : nullptr);
    for (size_t p = begin; p < end; ++p) f.fill(p, view);
    return kLargestDisc;
}

// What a disc of each diameter draws: the offsets (dx, dy) with 0 < dx^2 + dy^2 <=
// its area among those rules::forEachSplatDiscOffset visits (each once), and the
// distinct squared distances they lie at. A disc's pixels at one distance get the
// same depth word and colour, so each disc works those out once per distance.
class DiscShapes {
public:
    struct Offset {
        int8_t dx, dy;
        uint8_t ring;  // the place of its squared distance in rings()
    };
    static constexpr int kLargest = kLargestDisc;

    static const DiscShapes& get() {
        static const DiscShapes shapes;
        return shapes;
    }
    const std::vector<Offset>& offsets(int n) const { return offsets_[n]; }
    const std::vector<float>& rings(int n) const { return rings_[n]; }
    // The squared distance of ring `ring` of each diameter n at [n - 2] (1 where the
    // disc has fewer rings), 32 floats on a 64-byte boundary.
    const float* ringColumn(int ring) const { return columns_[size_t(ring)].e; }

private:
    DiscShapes() {
        for (int n = 2; n <= kLargest; ++n) {
            const float area = rules::splatDiscArea(n);
            std::vector<std::pair<int, int>> seen;
            rules::forEachSplatDiscOffset(n, [&](int dx, int dy) {
                const float e = float(dx * dx + dy * dy);
                if (!(e > 0.0f) || e > area) return;
                if (std::find(seen.begin(), seen.end(), std::pair(dx, dy)) != seen.end()) return;
                seen.emplace_back(dx, dy);
                auto ring = std::find(rings_[n].begin(), rings_[n].end(), e);
                if (ring == rings_[n].end()) ring = rings_[n].insert(ring, e);
                offsets_[n].push_back({int8_t(dx), int8_t(dy), uint8_t(ring - rings_[n].begin())});
            });
        }
        size_t most = 0;
        for (int n = 2; n <= kLargest; ++n) most = std::max(most, rings_[n].size());
        columns_.resize(most);
        for (Column& c : columns_) std::fill(std::begin(c.e), std::end(c.e), 1.0f);
        for (int n = 2; n <= kLargest; ++n)
            for (size_t ring = 0; ring < rings_[n].size(); ++ring) columns_[ring].e[n - 2] = rings_[n][ring];
    }
    struct alignas(64) Column {
        float e[32];
    };
    std::vector<Offset> offsets_[kLargest + 1];
    std::vector<float> rings_[kLargest + 1];
    std::vector<Column> columns_;
};

// One disc as its centre pixel sets it up: its diameter and, for each squared
// distance its pixels lie at (DiscShapes::rings), the depth word and colour word
// those pixels are offered; `flat` is its centre's depth word without shading.
struct DiscWords {
    int n;
    uint32_t flat;
    const uint32_t* word;   // word[ring * stride]
    const uint32_t* texel;  // texel[ring * stride]
    int stride;
};

// The eye's planes of one finishing pass: the source half it reads, the target half
// and flat depth words (optional) it writes.
struct EyePlanes {
    const uint32_t* sourceColour;
    const uint32_t* sourceDepth;
    uint32_t* targetColour;
    uint32_t* targetDepth;
    uint32_t* flat;

    EyePlanes(int eye, const ProjectionImageData& discs, uint32_t* flatDepth) {
        const size_t offset = eye ? size_t(discs.pixelCount) : 0;
        sourceColour = discs.sourceColour + offset;
        sourceDepth = discs.sourceDepth + offset;
        targetColour = discs.targetColour + offset;
        targetDepth = discs.targetDepth + offset;
        flat = flatDepth ? flatDepth + offset : nullptr;
    }
};

// Draws a set-up disc around (column, row) into the target half: the nearer depth
// word wins a pixel, an equal one keeps the pixel's colour. The pixels of one disc
// are distinct, so the order in which it visits them does not change the frame.
inline void drawDisc(const DiscWords& disc, int column, int row, int W, int H, const EyePlanes& eye) {
    for (const DiscShapes::Offset& o : DiscShapes::get().offsets(disc.n)) {
        const int x = column + o.dx, y = row + o.dy;
        if (x < 0 || y < 0 || x >= W || y >= H) continue;
        const size_t q = size_t(y) * size_t(W) + size_t(x);
        const uint32_t word = disc.word[o.ring * disc.stride];
        if (eye.flat && disc.flat < eye.flat[q]) eye.flat[q] = disc.flat;
        if (word < eye.targetDepth[q]) {
            eye.targetDepth[q] = word;
            eye.targetColour[q] = disc.texel[o.ring * disc.stride];
        }
    }
}

// The discs of rows [first, end) of one eye, by the splat filter's rules (size,
// fit, offsets, shading, depth words), from the source half into the target half,
// one pixel after another along each row. `discs` is the view as the kernels get it
// (its depth scale and point size). With flat depth words (FrameHalves::flatDepth),
// the discs' words without their shading go there too, the nearer winning.
void shadeRows(int first, int end, const EyePlanes& eye, const ProjectionImageData& discs) {
    const int W = discs.width, H = discs.height;
    const DiscShapes& shapes = DiscShapes::get();
    uint32_t ringWord[256], ringTexel[256];
    for (int a = first; a < end; ++a)
        for (int j = 0; j < W; ++j) {
            const size_t p = size_t(a) * size_t(W) + size_t(j);
            const float d = std::bit_cast<float>(eye.sourceDepth[p]);
            if (!(d < kCpuFarDepth)) continue;
            const uint32_t colour = eye.sourceColour[p];
            const int n = rules::splatDiscSize(d, colour >> 24, discs);
            if (!rules::splatDiscFits(j, a, n, W, H)) continue;
            const rules::SplatDiscShade shade = rules::splatDiscShade(n, d, discs);
            const std::vector<float>& rings = shapes.rings(n);
            for (size_t k = 0; k < rings.size(); ++k)
                rules::splatDiscRingTexel(rings[k], d, colour, shade, discs, &ringWord[k], &ringTexel[k]);
            const DiscWords disc{n, eye.flat ? rules::filterDepthWord(d, discs) : 0u, ringWord, ringTexel, 1};
            drawDisc(disc, j, a, W, H, eye);
        }
}

// What the wide finishing routines (below, every vector target) need of the view to
// set sixteen pixels of a row up at once: each lane works out what
// rules::splatDiscSize, splatDiscFits, splatDiscShade, splatDiscRingTexel and
// filterDepthWord give its pixel, by the same float and double operations in the
// same order (no fused multiply-add), so every word is the same to the bit; the
// discs are then drawn one after another in column order, as shadeRows draws them.
struct WideDiscSetup {
    explicit WideDiscSetup(const ProjectionImageData& v)
        : v_(v), parallel_(isParallelView(v)), sizeNumerator_(rules::splatDiscSizeNumerator(v)) {
        slopeDivisor_ = fabsf(v.rotation[1][2]) + 0.2f;
        contrast10_ = v.contrast * 10.0f;
        rules::splatDiscColourShares(v.renderFlags, &innerShare_, &middleShare_);
        for (int n = 2; n <= DiscShapes::kLargest; ++n) {
            cubes_[n - 2] = rules::splatDiscCube(n);
            areas_[n - 2] = rules::splatDiscArea(n);
        }
    }

    static constexpr int kLanes = 16;
    // The discs of sixteen pixels of a row: their diameters, the depth and colour
    // words of their rings (ring x kLanes + lane) and their flat depth words.
    struct Lanes {
        alignas(64) uint32_t words[256 * kLanes];
        alignas(64) uint32_t texels[256 * kLanes];
        alignas(64) uint32_t flats[kLanes];
        alignas(64) int sizes[kLanes];
        alignas(64) uint32_t fits[kLanes];  // all ones where the disc is drawn
    };
    // Sets up the discs of row a from column j; returns the lanes whose disc is drawn
    // (a point that fits its disc inside the picture). `size`: the diameter of every
    // disc when the caller knows it (0: each is worked out).
    // The words each pixel of a row offers its neighbours at squared distance 1 and 2
    // (none: 0xFFFFFFFF, which never wins), with room for a lane on both sides.
    struct OfferRow {
        int row;
        uint32_t *word[2], *texel[2], *flat;
    };
    // The offsets of each diameter's disc as steps from its centre's pixel in a
    // picture of one width, each with the place of its ring's words in the lanes'
    // arrays (ring x kLanes).
    struct Step {
        int32_t step;
        uint32_t ring;
    };
    struct Steps {
        int width = -1;
        std::vector<Step> of[DiscShapes::kLargest + 1];
        int reach[DiscShapes::kLargest + 1] = {};
    };
    static const Steps& stepsFor(int width) {
        thread_local Steps steps;
        if (steps.width != width) {
            steps.width = width;
            for (int n = 2; n <= DiscShapes::kLargest; ++n) {
                steps.of[n].clear();
                steps.reach[n] = 0;
                for (const DiscShapes::Offset& o : DiscShapes::get().offsets(n)) {
                    steps.of[n].push_back({int32_t(o.dy) * width + o.dx, uint32_t(o.ring) * kLanes});
                    steps.reach[n] = std::max({steps.reach[n], std::abs(int(o.dx)), std::abs(int(o.dy))});
                }
            }
        }
        return steps;
    }
    // A disc that lies inside the picture: drawDisc without the bounds tests.
    template <bool kFlat>
    static void drawInside(const std::vector<Step>& steps, size_t p, const uint32_t* words, const uint32_t* texels,
                           uint32_t flatWord, const EyePlanes& eye) {
        uint32_t* depth = eye.targetDepth + p;
        uint32_t* colour = eye.targetColour + p;
        [[maybe_unused]] uint32_t* flat = kFlat ? eye.flat + p : nullptr;
        for (const Step& s : steps) {
            const uint32_t word = words[s.ring];
            if constexpr (kFlat)
                if (flatWord < flat[s.step]) flat[s.step] = flatWord;
            if (word < depth[s.step]) {
                depth[s.step] = word;
                colour[s.step] = texels[s.ring];
            }
        }
    }
    const ProjectionImageData& v_;
    bool parallel_;
    float sizeNumerator_, slopeDivisor_ = 0, contrast10_ = 0, innerShare_ = 1, middleShare_ = 1;
    alignas(64) float cubes_[32] = {}, areas_[32] = {};
};

}  // namespace
}  // namespace kxr
#endif  // KXR_FRAME_FINISH_SHARED

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/render/frame_finish.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// The finishing pass's wide routines, compiled once per vector target: each lane
// works out what the scalar rules give its pixel, by the same float and double
// operations in the same order (no fused multiply-add), so every word is the same to
// the bit.
HWY_BEFORE_NAMESPACE();
namespace kxr {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

namespace {

using DF = hn::ScalableTag<float>;
using DU = hn::RebindToUnsigned<DF>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VU = hn::Vec<DU>;
using VI = hn::Vec<DI>;
using MF = decltype(hn::FirstN(DF(), 0));

constexpr size_t kMostLanes = 16;  // of 32-bit lanes, on any target

// The first `count` values from p (the lanes after them 0): nothing past them is read.
template <class D, typename T>
HWY_INLINE hn::Vec<D> LoadFirst(D d, const T* p, size_t count) {
    if (count >= hn::Lanes(d)) return hn::LoadU(d, p);
    T held[kMostLanes] = {};
    for (size_t k = 0; k < count; ++k) held[k] = p[k];
    return hn::LoadU(d, held);
}

// Stores the first `count` lanes to p: nothing past them is written.
template <class D, typename T>
HWY_INLINE void StoreFirst(D d, hn::Vec<D> v, T* p, size_t count) {
    if (count >= hn::Lanes(d)) return hn::StoreU(v, d, p);
    T held[kMostLanes];
    hn::StoreU(v, d, held);
    for (size_t k = 0; k < count; ++k) p[k] = held[k];
}

// A bit per lane (lane 0 lowest) of at most 16 lanes.
template <class D, class M>
HWY_INLINE uint32_t BitsOf(D d, M m) {
    uint8_t bits[8] = {};
    hn::StoreMaskBits(d, m, bits);
    return uint32_t(bits[0]) | uint32_t(bits[1]) << 8;
}

// saturateUnsigned((z x 0.5 + 0.5) x 4294967040) of double lanes: the truncated
// word, 0 where it is not above 0 (or not a number), all ones from 4294967295 on.
// Lanes of 2^31 and more are truncated less 2^31 (exactly) and take it back after.
template <class DD>
HWY_INLINE hn::Vec<hn::Rebind<uint32_t, DD>> ZWords(DD dd, hn::Vec<DD> z) {
    const hn::Rebind<int32_t, DD> di;
    const hn::Rebind<uint32_t, DD> du;
    const auto w = hn::Mul(hn::Add(hn::Mul(z, hn::Set(dd, 0.5)), hn::Set(dd, 0.5)), hn::Set(dd, 4294967040.0));
    // All ones from 4294967295 on; 0 where w is not above 0 (not a number either,
    // whatever Min makes of it).
    const auto t = hn::IfThenElseZero(hn::Gt(w, hn::Zero(dd)), hn::Min(w, hn::Set(dd, 4294967295.0)));
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    // One conversion to 64 bits (an instruction here), exact below 2^32.
    (void)di;
    return hn::TruncateTo(du, hn::BitCast(hn::Rebind<uint64_t, DD>(), hn::ConvertTo(hn::Rebind<int64_t, DD>(), t)));
#else
    const auto big = hn::Ge(t, hn::Set(dd, 2147483648.0));
    const auto low = hn::DemoteTo(di, hn::IfThenElse(big, hn::Sub(t, hn::Set(dd, 2147483648.0)), t));
    const auto back = hn::DemoteTo(di, hn::IfThenElseZero(big, hn::Set(dd, -2147483648.0)));
    return hn::Sub(hn::BitCast(du, low), hn::BitCast(du, back));
#endif
}

// rules::filterDepthWord of a vector of depths.
HWY_INLINE VU FilterDepthWords(DF df, VF d, const ProjectionImageData& v, bool parallel) {
    const DU du;
    const auto valid = hn::Lt(d, hn::Set(df, v.noDepth));
    const VF z = parallel ? hn::Add(hn::Set(df, v.orthoOffset), hn::Mul(d, hn::Set(df, v.orthoScale)))
                          : hn::Div(hn::Add(hn::Set(df, v.depthB), hn::Mul(d, hn::Set(df, v.depthA))), d);
#if HWY_TARGET == HWY_SCALAR
    const hn::Rebind<double, DF> dd;
    const VU words = ZWords(dd, hn::PromoteTo(dd, z));
#else
    const hn::Half<DF> dh;
    const hn::Rebind<double, decltype(dh)> dd;
    const VU words = hn::Combine(du, ZWords(dd, hn::PromoteTo(dd, hn::UpperHalf(dh, z))),
                                 ZWords(dd, hn::PromoteTo(dd, hn::LowerHalf(dh, z))));
#endif
    return hn::IfThenElse(hn::RebindMask(du, valid), words, hn::Set(du, 0xFFFFFFFFu));
}

// What rules::splatDiscSize divides the view's numerator by, for pixels of the given
// distances and colour words: the alpha count (the alpha byte, at least 5), times the
// distance in a perspective view.
HWY_INLINE VF DiscDivisors(DF df, VF d, VU colour, bool parallel) {
    const DU du;
    const DI di;
    const VF alpha = hn::ConvertTo(df, hn::BitCast(di, hn::Max(hn::ShiftRight<24>(colour), hn::Set(du, 5u))));
    return parallel ? alpha : hn::Mul(d, alpha);
}

// rules::splatDiscSize from the divisors: the diameter, 2 to 32. With a positive
// numerator and point size, it never grows with the divisor (every operation rounds
// monotonically).
HWY_INLINE VI DiscDiametersOf(DF df, VF divisor, float sizeNumerator, float pointSize) {
    const VF f = hn::Div(hn::Set(df, sizeNumerator), divisor);
    const VF x = hn::Div(hn::Mul(f, hn::Set(df, pointSize)), hn::Set(df, 250.0f));
    // Below 2, or not a number: 2, as the clamp gives.
    const VF two = hn::Set(df, 2.0f);
    const VF clamped = hn::Min(hn::IfThenElse(hn::Gt(x, two), x, two), hn::Set(df, float(kLargestDisc)));
    return hn::ConvertTo(DI(), clamped);
}

// The points drawn in colour 0 among pixels of the source half (depths v, colours
// u): the fill shows them in the point colour, and their discs take it.
HWY_INLINE MF ColourlessPoints(DF df, VF v, VU u, float noDepth) {
    return hn::And(hn::Lt(v, hn::Set(df, noDepth)), hn::RebindMask(df, hn::Eq(u, hn::Zero(DU()))));
}

// BackgroundFill::fill of `count` pixels from p, without its stores: the source
// depths and colours, the target's colour and z words, and the points drawn in
// colour 0 (the fill shows them in the point colour).
struct Filled {
    VF v;
    VU u, colour, depth;
    MF colourless;
};
HWY_INLINE Filled FillOf(DF df, const BackgroundFill& f, size_t p, size_t count, const ProjectionImageData& view,
                         bool parallel) {
    const DU du;
    Filled r;
    r.v = hn::BitCast(df, LoadFirst(du, f.sourceDepth + p, count));
    r.u = LoadFirst(du, f.sourceColour + p, count);
    const VF noDepth = hn::Set(df, f.noDepth);
    const MF point = hn::Lt(r.v, noDepth);
    const MF empty = hn::Or(hn::Ge(r.v, noDepth), hn::RebindMask(df, hn::Eq(r.u, hn::Zero(du))));
    r.colourless = ColourlessPoints(df, r.v, r.u, f.noDepth);
    VU colour = hn::Or(hn::And(r.u, hn::Set(du, 0xFFFFFFu)), hn::Set(du, f.pointTag));
    colour = hn::IfThenElse(hn::RebindMask(du, empty), hn::Set(du, f.background), colour);
    r.colour = hn::IfThenElse(hn::RebindMask(du, r.colourless), hn::Set(du, f.pointTag | (f.pointColour & 0xFFFFFFu)),
                              colour);
    r.depth = hn::IfThenElse(hn::RebindMask(du, point), FilterDepthWords(df, r.v, view, parallel),
                             hn::Set(du, 0xFFFFFFFFu));
    return r;
}

// The diameters (0 for none) of the discs of pixels of the source half as the fill
// leaves them (a point drawn in colour 0 takes the point colour), in the view the
// discs are drawn in.
struct DiscSizes {
    float sizeNumerator = 0, pointSize = 0, noDepth = 0;
    uint32_t pointColour = 0;
    bool parallel = false;

    DiscSizes() = default;
    DiscSizes(const ProjectionImageData& discs, const BackgroundFill& f)
        : sizeNumerator(rules::splatDiscSizeNumerator(discs)),
          pointSize(discs.pointSize),
          noDepth(f.noDepth),
          pointColour(f.pointColour),
          parallel(isParallelView(discs)) {}

    // The discs' pixels, those the finishing passes draw from, of lanes `in`.
    static MF Drawn(DF df, VF v, MF in) { return hn::And(in, hn::Lt(v, hn::Set(df, kCpuFarDepth))); }
    // The divisors (DiscDivisors) of the drawn lanes' discs.
    VF Divisors(DF df, VF v, VU u, MF drawn) const {
        const DU du;
        const VU disc = hn::IfThenElse(hn::RebindMask(du, ColourlessPoints(df, v, u, noDepth)), hn::Set(du, pointColour), u);
        return DiscDivisors(df, v, hn::IfThenElseZero(hn::RebindMask(du, drawn), disc), parallel);
    }
    VI OfDivisors(DF df, VF divisor) const { return DiscDiametersOf(df, divisor, sizeNumerator, pointSize); }
    // Whether a disc never grows with its divisor.
    bool Shrinking() const { return sizeNumerator > 0.0f && pointSize > 0.0f; }
    VI Of(DF df, VF v, VU u, MF in) const {
        const MF d = Drawn(df, v, in);
        if (hn::AllFalse(df, d)) return hn::Zero(DI());
        return hn::IfThenElseZero(hn::RebindMask(DI(), d), OfDivisors(df, Divisors(df, v, u, d)));
    }
};

using Lanes = WideDiscSetup::Lanes;
constexpr int kLanes = WideDiscSetup::kLanes;

// Sets up the discs of row a from column j (kLanes pixels); returns the lanes whose
// disc is drawn (a point that fits its disc inside the picture), a bit each, and
// marks them in lanes.fits. `size`: the diameter of every disc when the caller knows
// it (0: each is worked out).
uint32_t SetUp(const WideDiscSetup& s, int a, int j, const EyePlanes& eye, Lanes& lanes, int size) {
    const DF df;
    const DU du;
    const DI di;
    const ProjectionImageData& v = s.v_;
    const int W = v.width, H = v.height;
    const int step = int(hn::Lanes(df));
    const DiscShapes& shapes = DiscShapes::get();
    const size_t rowStart = size_t(a) * size_t(W);
    uint32_t every = 0;
    for (int l = 0; l < kLanes; l += step) {
        hn::StoreU(hn::Zero(du), du, lanes.fits + l);
        if (j + l >= W) continue;
        const size_t count = size_t(std::min(step, W - j - l)), at = rowStart + size_t(j + l);
        const VF d = hn::BitCast(df, LoadFirst(du, eye.sourceDepth + at, count));
        const MF drawn = hn::And(hn::FirstN(df, count), hn::Lt(d, hn::Set(df, kCpuFarDepth)));
        if (hn::AllFalse(df, drawn)) continue;
        VU colour = hn::IfThenElseZero(hn::RebindMask(du, drawn), LoadFirst(du, eye.sourceColour + at, count));
        // A point drawn in colour 0 takes the point colour, as the fill leaves it (the
        // fill of a frame of 2-pixel discs goes with its discs, row by row).
        colour = hn::IfThenElse(hn::RebindMask(du, hn::And(drawn, ColourlessPoints(df, d, colour, noDepthOf(v)))),
                                hn::Set(du, v.pointColour), colour);
        const VI n = size ? hn::Set(di, size)
                          : DiscDiametersOf(df, DiscDivisors(df, d, colour, s.parallel_), s.sizeNumerator_, v.pointSize);
        // splatDiscFits.
        const VF r = hn::Mul(hn::ConvertTo(df, n), hn::Set(df, 0.5f));
        const VF top = hn::Sub(hn::Set(df, float(a)), r);
        const VF left = hn::Sub(hn::ConvertTo(df, hn::Add(hn::Set(di, j + l), hn::Iota(di, 0))), r);
        MF fits = hn::And(drawn, hn::Ge(top, hn::Zero(df)));
        fits = hn::And(fits, hn::Lt(top, hn::ConvertTo(df, hn::Sub(hn::Set(di, H), n))));
        fits = hn::And(fits, hn::Ge(left, hn::Zero(df)));
        fits = hn::And(fits, hn::Lt(left, hn::ConvertTo(df, hn::Sub(hn::Set(di, W), n))));
        if (hn::AllFalse(df, fits)) continue;
        hn::StoreU(hn::VecFromMask(du, hn::RebindMask(du, fits)), du, lanes.fits + l);
        const uint32_t fitBits = BitsOf(df, fits);
        every |= fitBits << l;
        // splatDiscShade: the depth step per unit of squared distance and the squared
        // distances that bound the full and the half colour.
        // Every disc's own entries of the tables by diameter (one entry when the
        // caller gave the diameter).
        const VI index = hn::Sub(n, hn::Set(di, 2));
        auto entries = [&](const float* table) {
            return size ? hn::Set(df, table[size - 2]) : hn::GatherIndex(df, table, index);
        };
        const VF cube = entries(s.cubes_);
        const VF area = entries(s.areas_);
        VF q = hn::Set(df, 100.0f);
        if (!s.parallel_) {
            const VF x = hn::Add(hn::Sub(d, hn::Set(df, v.closeDepth)), hn::Set(df, 1.0f));
            const VF least = hn::Set(df, 0.1f);
            q = hn::IfThenElse(hn::Gt(x, least), x, least);
        }
        const VF k = v.depthScale > 0.0f ? hn::Div(hn::Div(hn::Mul(hn::Set(df, s.contrast10_), hn::Sqrt(q)),
                                                           hn::Set(df, v.depthScale)),
                                                   hn::Set(df, s.slopeDivisor_))
                                         : hn::Zero(df);
        const VF depthStep = hn::Div(k, cube);
        const VF inner = hn::Mul(hn::Set(df, s.innerShare_), area);
        const VF middle = hn::Mul(hn::Set(df, s.middleShare_), area);
        // splatDiscColour's three colour words.
        const VU full = hn::Or(hn::And(colour, hn::Set(du, 0xFFFFFFu)), hn::Set(du, uint32_t(v.tagBytes[1]) << 24));
        const VU halfColour = hn::Or(hn::And(hn::ShiftRight<1>(colour), hn::Set(du, 0x7F7F7Fu)),
                                     hn::Set(du, uint32_t(v.tagBytes[2]) << 24));
        const VU outline = hn::Set(du, uint32_t(v.tagBytes[3]) << 24);
        hn::StoreU(n, di, lanes.sizes + l);
        if (eye.flat) hn::StoreU(FilterDepthWords(df, d, v, s.parallel_), du, lanes.flats + l);
        int ringsNeeded = size ? int(shapes.rings(size).size()) : 0;
        for (uint32_t m = size ? 0u : fitBits; m; m &= m - 1)
            ringsNeeded = std::max(ringsNeeded, int(shapes.rings(lanes.sizes[l + std::countr_zero(m)]).size()));
        for (int ring = 0; ring < ringsNeeded; ++ring) {
            const VF e = entries(shapes.ringColumn(ring));
            const VF depth = hn::Add(d, hn::Mul(depthStep, hn::Add(e, hn::Set(df, 0.01f))));
            hn::StoreU(hn::Min(FilterDepthWords(df, depth, v, s.parallel_), hn::Set(du, rules::kFarthestRingWord)), du,
                       lanes.words + ring * kLanes + l);
            const VU texel = hn::IfThenElse(hn::RebindMask(du, hn::Le(e, inner)), full,
                                            hn::IfThenElse(hn::RebindMask(du, hn::Le(e, middle)), halfColour, outline));
            hn::StoreU(texel, du, lanes.texels + ring * kLanes + l);
        }
    }
    return every;
}

// The words each pixel of row r offers its neighbours at squared distance 1 and 2
// (none: 0xFFFFFFFF, which never wins).
void SetUpOffers(const WideDiscSetup& s, int r, const EyePlanes& eye, WideDiscSetup::OfferRow& row, Lanes& lanes) {
    const DU du;
    const int W = s.v_.width, H = s.v_.height, step = int(hn::Lanes(du));
    const std::vector<float>& rings = DiscShapes::get().rings(2);
    const uint32_t ringOf[2] = {uint32_t(std::find(rings.begin(), rings.end(), 1.0f) - rings.begin()),
                                uint32_t(std::find(rings.begin(), rings.end(), 2.0f) - rings.begin())};
    const VU none = hn::Set(du, 0xFFFFFFFFu);
    row.row = r;
    for (int j = 0; j < W; j += kLanes) {
        const uint32_t drawn = r >= 0 && r < H ? SetUp(s, r, j, eye, lanes, 2) : 0u;
        for (int l = 0; l < kLanes; l += step) {
            const auto m = hn::Ne(drawn ? hn::LoadU(du, lanes.fits + l) : hn::Zero(du), hn::Zero(du));
            for (int e = 0; e < 2; ++e) {
                const uint32_t ring = ringOf[e] * kLanes + uint32_t(l);
                hn::StoreU(hn::IfThenElse(m, hn::LoadU(du, lanes.words + ring), none), du, row.word[e] + j + l);
                hn::StoreU(hn::IfThenElse(m, hn::LoadU(du, lanes.texels + ring), none), du, row.texel[e] + j + l);
            }
            if (eye.flat) hn::StoreU(hn::IfThenElse(m, hn::LoadU(du, lanes.flats + l), none), du, row.flat + j + l);
        }
    }
}

}  // namespace

int FillWide(const BackgroundFill& f, size_t begin, size_t end, const ProjectionImageData& view,
             const ProjectionImageData* discs) {
    const DF df;
    const DU du;
    const DI di;
    const size_t step = hn::Lanes(df);
    const bool parallel = isParallelView(view);
    const DiscSizes sizes = discs ? DiscSizes(*discs, f) : DiscSizes();
    VI largest = hn::Zero(di);
    for (size_t p = begin; p < end; p += step) {
        const size_t count = std::min(step, end - p);
        const MF in = hn::FirstN(df, count);
        const Filled filled = FillOf(df, f, p, count, view, parallel);
        hn::BlendedStore(hn::Set(du, f.pointColour), hn::RebindMask(du, hn::And(filled.colourless, in)), du,
                         f.sourceColour + p);
        StoreFirst(du, filled.colour, f.targetColour + p, count);
        StoreFirst(du, filled.depth, f.targetDepth + p, count);
        if (f.flatDepth) StoreFirst(du, filled.depth, f.flatDepth + p, count);
        if (discs) largest = hn::Max(largest, sizes.Of(df, filled.v, filled.u, in));
    }
    return discs ? hn::GetLane(hn::MaxOfLanes(di, largest)) : kLargestDisc;
}

int LargestDisc(const BackgroundFill& f, size_t begin, size_t end, const ProjectionImageData& discs) {
    const DF df;
    const DU du;
    const DI di;
    const size_t step = hn::Lanes(df);
    const DiscSizes sizes(discs, f);
    if (sizes.Shrinking()) {
        // The largest disc is that of the smallest divisor, when every divisor is positive.
        VF smallest = hn::Set(df, INFINITY);
        bool any = false, positive = true;
        for (size_t p = begin; p < end && positive; p += step) {
            const size_t count = std::min(step, end - p);
            const VF v = hn::BitCast(df, LoadFirst(du, f.sourceDepth + p, count));
            const MF drawn = DiscSizes::Drawn(df, v, hn::FirstN(df, count));
            if (hn::AllFalse(df, drawn)) continue;
            const VF divisor = sizes.Divisors(df, v, LoadFirst(du, f.sourceColour + p, count), drawn);
            positive = hn::AllFalse(df, hn::AndNot(hn::Gt(divisor, hn::Zero(df)), drawn));
            smallest = hn::IfThenElse(drawn, hn::Min(smallest, divisor), smallest);
            any = true;
        }
        if (!any) return 0;
        if (positive)
            return hn::GetLane(sizes.OfDivisors(df, hn::Set(df, hn::GetLane(hn::MinOfLanes(df, smallest)))));
    }
    VI largest = hn::Zero(di);
    for (size_t p = begin; p < end; p += step) {
        const size_t count = std::min(step, end - p);
        largest = hn::Max(largest, sizes.Of(df, hn::BitCast(df, LoadFirst(du, f.sourceDepth + p, count)),
                                            LoadFirst(du, f.sourceColour + p, count), hn::FirstN(df, count)));
    }
    return hn::GetLane(hn::MaxOfLanes(di, largest));
}

void ShadeRowsWide(const WideDiscSetup& s, int first, int end, const EyePlanes& eye) {
    const int W = s.v_.width, H = s.v_.height;
    const WideDiscSetup::Steps& steps = WideDiscSetup::stepsFor(W);
    Lanes lanes;
    for (int a = first; a < end; ++a) {
        const size_t rowStart = size_t(a) * size_t(W);
        for (int j = 0; j < W; j += kLanes) {
            const uint32_t fits = SetUp(s, a, j, eye, lanes, 0);
            for (uint32_t m = fits; m; m &= m - 1) {
                const int l = std::countr_zero(m), n = lanes.sizes[l], column = j + l, reach = steps.reach[n];
                const uint32_t* words = lanes.words + l;
                const uint32_t* texels = lanes.texels + l;
                if (column + reach >= W || a + reach >= H || column < reach || a < reach) {
                    const DiscWords disc{n, lanes.flats[l], words, texels, kLanes};
                    drawDisc(disc, column, a, W, H, eye);
                } else if (eye.flat) {
                    WideDiscSetup::drawInside<true>(steps.of[n], rowStart + size_t(column), words, texels, lanes.flats[l],
                                                    eye);
                } else {
                    WideDiscSetup::drawInside<false>(steps.of[n], rowStart + size_t(column), words, texels, 0, eye);
                }
            }
        }
    }
}

void TakeTwoPixelDiscs(const WideDiscSetup& s, int first, int end, const EyePlanes& eye, const BackgroundFill* fill) {
    const DF df;
    const DU du;
    const int W = s.v_.width;
    const size_t step = hn::Lanes(du);
    const size_t stride = size_t(kLanes) + size_t((W + kLanes - 1) / kLanes * kLanes) + size_t(kLanes);
    // Only the rows' insides are written: the room on both sides stays 0xFFFFFFFF.
    thread_local std::vector<uint32_t> store;
    if (store.size() != 3 * 5 * stride) store.assign(3 * 5 * stride, 0xFFFFFFFFu);
    WideDiscSetup::OfferRow rows[3];
    for (int k = 0; k < 3; ++k) {
        uint32_t* at = store.data() + size_t(5 * k) * stride + kLanes;
        rows[k] = {INT_MIN, {at, at + stride}, {at + 2 * stride, at + 3 * stride}, at + 4 * stride};
    }
    const VU none = hn::Set(du, 0xFFFFFFFFu);
    Lanes lanes;
    // The discs of the rows of one stripe pass are drawn before the other pass's, and
    // within a pass row after row.
    auto drawnBefore = [](int r, int t) {
        const int pr = (r / kDiscStripeRows) & 1, pt = (t / kDiscStripeRows) & 1;
        return pr != pt ? pr < pt : r < t;
    };
    for (int y = first; y < end; ++y) {
        int order[3] = {y - 1, y, y + 1};
        // Rows outside the picture offer nothing: their place in the order does not matter.
        std::sort(order, order + 3, [&](int r, int t) { return r >= 0 && t >= 0 ? drawnBefore(r, t) : r < t; });
        // Three rows in a row never share a slot.
        const WideDiscSetup::OfferRow* from[3];
        for (int k = 0; k < 3; ++k) {
            WideDiscSetup::OfferRow& row = rows[size_t(order[k] + 3) % 3];
            if (row.row != order[k]) SetUpOffers(s, order[k], eye, row, lanes);
            from[k] = &row;
        }
        // The eight neighbours' offers in the order their discs are drawn: row after
        // row as ordered, each row's from left to right.
        const uint32_t *offerWord[8], *offerTexel[8], *offerFlat[8];
        int offers = 0;
        for (int k = 0; k < 3; ++k) {
            const int dy = order[k] - y;
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const int e = (dx != 0) + (dy != 0) - 1;
                offerWord[offers] = from[k]->word[e] + dx;
                offerTexel[offers] = from[k]->texel[e] + dx;
                offerFlat[offers++] = from[k]->flat + dx;
            }
        }
        const size_t rowStart = size_t(y) * size_t(W);
        for (size_t x = 0; x < size_t(W); x += step) {
            const size_t count = std::min(step, size_t(W) - x);
            VU depth, colour, flat = none;
            if (fill) {
                const Filled filled = FillOf(df, *fill, rowStart + x, count, s.v_, s.parallel_);
                depth = filled.depth;
                colour = filled.colour;
                if (eye.flat) flat = depth;
            } else {
                depth = LoadFirst(du, eye.targetDepth + rowStart + x, count);
                colour = LoadFirst(du, eye.targetColour + rowStart + x, count);
                if (eye.flat) flat = LoadFirst(du, eye.flat + rowStart + x, count);
            }
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                const VU word = hn::LoadU(du, offerWord[i] + x);
                const auto nearer = hn::Lt(word, depth);
                depth = hn::IfThenElse(nearer, word, depth);
                colour = hn::IfThenElse(nearer, hn::LoadU(du, offerTexel[i] + x), colour);
                if (eye.flat) flat = hn::Min(flat, hn::LoadU(du, offerFlat[i] + x));
            }
            StoreFirst(du, depth, eye.targetDepth + rowStart + x, count);
            StoreFirst(du, colour, eye.targetColour + rowStart + x, count);
            if (eye.flat) StoreFirst(du, flat, eye.flat + rowStart + x, count);
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace kxr
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kxr {

namespace {

HWY_EXPORT(FillWide);
HWY_EXPORT(LargestDisc);
HWY_EXPORT(ShadeRowsWide);
HWY_EXPORT(TakeTwoPixelDiscs);

int fillWide(const BackgroundFill& f, size_t begin, size_t end, const ProjectionImageData& view,
             const ProjectionImageData* discs) {
    return HWY_DYNAMIC_DISPATCH(FillWide)(f, begin, end, view, discs);
}

int largestDiscWide(const BackgroundFill& f, size_t begin, size_t end, const ProjectionImageData& discs) {
    return HWY_DYNAMIC_DISPATCH(LargestDisc)(f, begin, end, discs);
}

std::atomic<bool> wideAllowed{true};

// Whether the finishing pass takes the wide routines (on every processor).
bool wideFinishing() { return wideAllowed.load(std::memory_order_relaxed); }

}  // namespace

bool allowWideFinishing(bool allowed) { return wideAllowed.exchange(allowed); }

namespace {

// The discs of rows [first, end) of each eye, sixteen pixels set up at once where the
// processor can.
void drawDiscRows(int first, int end, const ProjectionImageData& discs, uint32_t* flatDepth) {
    for (int eye = 0; eye < eyesOf(discs); ++eye) {
        const EyePlanes planes(eye, discs, flatDepth);
        if (wideFinishing()) {
            HWY_DYNAMIC_DISPATCH(ShadeRowsWide)(WideDiscSetup(discs), first, end, planes);
            continue;
        }
        shadeRows(first, end, planes, discs);
    }
}

// Whether every worker's fill found only discs 2 pixels wide, where the finishing
// pass works sixteen pixels at a time.
bool onlyTwoPixelDiscs(const ProjectionImageData& view, const FrameHalves& halves) {
    if (!halves.largestDisc || !wideFinishing()) return false;
    for (int k = 0; k <= int(view.workerStride); ++k)
        if (halves.largestDisc[k] > 2) return false;
    return true;
}

// The discs of a frame whose discs are all 2 pixels wide: this worker's stripes
// (every stripe, dealt to the workers in turn), each pixel taking its neighbours'
// offers, over the fill the target half holds or, with `fill` (a mono frame), which
// each pixel is given first.
void takeTwoPixelDiscStripes(const ProjectionImageData& discs, const ProjectionImageData& view, uint32_t* flatDepth,
                             const BackgroundFill* fill) {
    const int workers = int(view.workerStride) + 1, me = view.workerIndex;
    if (me < 0 || me >= workers) return;
    const WideDiscSetup setup(discs);
    for (int eye = 0; eye < eyesOf(discs); ++eye) {
        const EyePlanes planes(eye, discs, flatDepth);
        for (int first = me * kDiscStripeRows; first < view.height; first += workers * kDiscStripeRows)
            HWY_DYNAMIC_DISPATCH(TakeTwoPixelDiscs)(setup, first, std::min(first + kDiscStripeRows, view.height),
                                                    planes, fill);
    }
}

void setWorkPointers(ProjectionImageData& view, const FrameHalves& halves, int sourceHalf) {
    view.sourceColour = halves.colour[sourceHalf & 1];
    view.sourceDepth = halves.depth[sourceHalf & 1];
    view.targetColour = halves.colour[(sourceHalf & 1) ^ 1];
    view.targetDepth = halves.depth[(sourceHalf & 1) ^ 1];
}

// Rows [first, end) of both eyes of the source half, float distances -> z words.
void distancesToZWords(int first, int end, const ProjectionImageData& view) {
    for (int eye = 0; eye < eyesOf(view); ++eye) {
        uint32_t* depth = view.sourceDepth + (eye ? size_t(view.pixelCount) : 0);
        for (size_t p = size_t(first) * size_t(view.width); p < size_t(end) * size_t(view.width); ++p)
            depth[p] = depthToZWord(std::bit_cast<float>(depth[p]), view);
    }
}

// Smoothing (halving = false) or halving of rows [first, end) after p passes.
void reduceRows(int first, int end, int p, bool halving, ProjectionImageData& view, const FrameHalves& halves) {
    setWorkPointers(view, halves, halves.front ^ (p & 1));
    for (int eye = 0; eye < eyesOf(view); ++eye) {
        const size_t source = eye ? size_t(view.pixelCount) : 0;
        const size_t target = eye ? size_t(view.pixelCount) / (halving ? 4 : 1) : 0;
        for (int a = first; a < end; ++a) {
            if (halving)
                halveRow(view.sourceColour + source, view.sourceDepth + source, view.targetColour + target,
                         view.targetDepth + target, a, view.width);
            else
                smoothRow(view.sourceColour + source, view.sourceDepth + source, view.targetColour + target,
                          view.targetDepth + target, a, view.width, view.height);
        }
    }
}

}  // namespace

FrameHalves FrameHalves::ofPage(ViewPage& page) {
    FrameHalves h;
    auto* depth = reinterpret_cast<uint32_t*>(page.depthSlice);
    for (int i = 0; i < 2; ++i) {
        h.colour[i] = page.colourSlice ? page.colourSlice + size_t(i) * page.wordsPerHalf : nullptr;
        h.depth[i] = depth ? depth + size_t(i) * page.wordsPerHalf : nullptr;
    }
    h.front = page.frontIndex & 1;
    h.page = &page;
    return h;
}

uint32_t depthToZWord(float v, const ProjectionImageData& view) {
    if (!(v < noDepthOf(view))) return kNoPointWord;
    return rules::filterDepthWord(v, view);
}

namespace {

// The discs are those the device's splat filter draws: the view as the kernels get
// it, with the point spacing as its depth scale.
ProjectionImageData discViewOf(const ProjectionImageData& view, float pointSpacing) {
    ProjectionImageData discs = view;
    discs.depthScale = pointSpacing;
    discs.pointSize = rules::framePointSize(view.pointSize, view.channel, isParallelView(view), view.closestDepth);
    return discs;
}

}  // namespace

DiscMeasure::DiscMeasure(const ProjectionImageData& view, float pointSpacing, const FrameHalves& halves)
    : view_(view), halves_(halves) {
    setWorkPointers(view_, halves, halves.front);
    discs_ = discViewOf(view_, pointSpacing);
}

void DiscMeasure::row(int row) {
    if (wideFinishing()) {
        const size_t begin = size_t(row) * size_t(view_.width);
        largest_ = std::max(largest_, largestDiscWide(BackgroundFill(view_, halves_), begin,
                                                      begin + size_t(view_.width), discs_));
        return;
    }
    largest_ = kLargestDisc;
}

int finishCpuFrame(float pointSpacing, ProjectionImageData& view, bool userRender, const FrameHalves& halves) {
    setWorkPointers(view, halves, halves.front);
    const ProjectionImageData discs = discViewOf(view, pointSpacing);
    const int me = view.workerIndex;
    // A mono frame whose colour pass found only 2-pixel discs is filled with its discs.
    const bool fillWithDiscs = halves.discsMeasured && eyesOf(view) == 1 && onlyTwoPixelDiscs(view, halves);
    if (!fillWithDiscs) {
        const bool measure = !halves.discsMeasured && halves.largestDisc && me >= 0 && me <= int(view.workerStride);
        const int largest = fillBackgroundBand(view, discs, halves, measure);
        if (measure) halves.largestDisc[me] = largest;
    }
    const float closest = view.closestDepth;
    view.closestDepth = std::max(closest - 30.0f, 1.0f);
    if (!fillWithDiscs) meet(halves, userRender ? 5 : 7, view);
    if (onlyTwoPixelDiscs(view, halves)) {
        const BackgroundFill fill(view, halves);
        takeTwoPixelDiscStripes(discs, view, halves.flatDepth, fillWithDiscs ? &fill : nullptr);
        meet(halves, userRender ? 5 : 9, view);
    } else {
        for (int pass = 0; pass < 2; ++pass) {
            forEachDiscStripe(view, pass, [&](int first, int end) { drawDiscRows(first, end, discs, halves.flatDepth); });
            meet(halves, pass == 0 ? (userRender ? 6 : 8) : (userRender ? 5 : 9), view);
        }
    }
    view.closestDepth = closest;
    return 1;
}

int halveHiresFrame(ProjectionImageData& view, int pass, const FrameHalves& halves) {
    if (pass == 0) {
        // The renderer's distances become z words before the reduction reads them.
        int first = 0, count = 0;
        workerBand(view.height, view, &first, &count);
        setWorkPointers(view, halves, halves.front);
        distancesToZWords(first, first + count, view);
    }
    int s = 0, c = 0;
    workerBand(view.height / 2, view, &s, &c);
    meet(halves, 7, view);
    reduceRows(2 * s, 2 * (s + c / 2), pass, false, view, halves);
    meet(halves, 8, view);
    reduceRows(2 * (s + c / 2), 2 * (s + c), pass, false, view, halves);
    meet(halves, 9, view);
    reduceRows(s, s + c / 2, pass + 1, true, view, halves);
    meet(halves, 8, view);
    reduceRows(s + c / 2, s + c, pass + 1, true, view, halves);
    meet(halves, 9, view);
    view.height /= 2;
    view.width /= 2;
    view.pixelCount = view.height * view.width;
    if (halves.page && view.workerIndex == 0) halves.page->framePixelCount = view.height * view.width;
    return 2;
}

void smoothRow(const uint32_t* sourceColour, const uint32_t* sourceDepth, uint32_t* targetColour,
               uint32_t* targetDepth, int a, int width, int height) {
    const size_t base = size_t(a) * size_t(width);
    if (a == 0 || a == height - 1 || width < 3) {
        std::copy(sourceColour + base, sourceColour + base + width, targetColour + base);
        std::copy(sourceDepth + base, sourceDepth + base + width, targetDepth + base);
        return;
    }
    constexpr double kUnit = 1.0 / 4294967296.0;
    for (int j = 0; j < width; ++j) {
        const size_t p = base + size_t(j);
        if (j == 0 || j == width - 1) {
            targetColour[p] = sourceColour[p];
            targetDepth[p] = sourceDepth[p];
            continue;
        }
        double q[9], sum = 0;
        size_t at[9];
        for (int k = 0; k < 9; ++k) {
            at[k] = p + size_t(int64_t(k / 3 - 1) * width + (k % 3 - 1));
            q[k] = double(sourceDepth[at[k]]) * kUnit;
            sum += q[k];
        }
        uint32_t colour = sourceColour[p], depth = sourceDepth[p];
        if (q[4] >= sum * 0.11333333) {
            uint32_t bytes[4] = {}, n = 0, nearest = depth;
            for (int k = 0; k < 9; ++k) {
                // A sample counts when it holds a point (0 < z and not "no point").
                if (sourceDepth[at[k]] == 0 || sourceDepth[at[k]] == kNoPointWord) continue;
                ++n;
                for (int b = 0; b < 4; ++b) bytes[b] += (sourceColour[at[k]] >> (8 * b)) & 0xFFu;
                nearest = std::min(nearest, sourceDepth[at[k]]);
            }
            if (n > 0) {
                colour = 0;
                for (int b = 0; b < 4; ++b) colour |= (bytes[b] / n) << (8 * b);
                depth = nearest;
            }
        }
        targetColour[p] = colour;
        // The depth word stays exact: scaling it to [0, 1) and back would turn "no
        // point" into a near value.
        targetDepth[p] = depth;
    }
}

void halveRow(const uint32_t* sourceColour, const uint32_t* sourceDepth, uint32_t* targetColour,
              uint32_t* targetDepth, int a, int width) {
    const int half = width / 2;
    const size_t top = size_t(2 * a) * size_t(width), bottom = top + size_t(width);
    auto brightness = [](uint32_t c) { return ((c >> 16) & 0xFFu) + ((c >> 8) & 0xFFu) + (c & 0xFFu); };
    for (int j = 0; j < half; ++j) {
        const size_t at[4] = {top + size_t(2 * j), top + size_t(2 * j + 1), bottom + size_t(2 * j),
                              bottom + size_t(2 * j + 1)};
        uint32_t r = 0, g = 0, b = 0, n = 0;
        uint32_t tag = sourceColour[at[0]] & 0xFF000000u, best = brightness(sourceColour[at[0]]);
        uint32_t depth = sourceDepth[at[0]];
        for (int k = 0; k < 4; ++k) {
            const uint32_t c = sourceColour[at[k]];
            if (sourceDepth[at[k]] == kNoPointWord) continue;  // no point: does not count
            r += (c >> 16) & 0xFFu, g += (c >> 8) & 0xFFu, b += c & 0xFFu;
            ++n;
            if (k > 0) {
                if (brightness(c) > best) best = brightness(c), tag = c & 0xFF000000u;
                depth = std::min(depth, sourceDepth[at[k]]);
            }
        }
        const size_t out = size_t(a) * size_t(half) + size_t(j);
        targetColour[out] = n ? (tag | ((r / n) << 16) | ((g / n) << 8) | (b / n)) : sourceColour[at[0]];
        targetDepth[out] = depth;
    }
}

void depthToZBuffer(int first, int end, const ProjectionImageData& view, const FrameHalves& halves) {
    const uint32_t* source = halves.depth[halves.front & 1];
    uint32_t* target = halves.depth[(halves.front & 1) ^ 1];
    if (!source || !target) return;
    const bool parallel = isParallelView(view);
    double nearPlane, farPlane;
    if (parallel) {
        nearPlane = std::max(view.clipFront, view.closestDepth);
        farPlane = view.farDepth;
    } else {
        double span = 10000.0;
        nearPlane = view.clipFront;
        if (view.closestDepth > 5000.0f) {
            nearPlane = std::max(view.clipFront, 5000.0f);
            span = (std::trunc(double(view.closestDepth) * 1e-4) + 1.0) * 10000.0;
        }
        farPlane = std::max(nearPlane + span, double(view.farDepth));
    }
    farPlane = std::min(farPlane, double(view.clipFar));
    const float noDepth = noDepthOf(view);
    first = std::max(first, 0);
    end = std::min(end, view.height);
    for (size_t p = size_t(first) * size_t(view.width); p < size_t(std::max(end, first)) * size_t(view.width); ++p) {
        const float m = std::bit_cast<float>(source[p]);
        if (m == noDepth) {
            target[p] = kNoPointWord;
            continue;
        }
        const double Z = parallel ? ((2.0 * m - (farPlane + nearPlane)) / (farPlane - nearPlane) + 1.0) * 0.5
                                  : ((2.0 * farPlane * nearPlane / (nearPlane - farPlane) -
                                      m * (farPlane + nearPlane) / (nearPlane - farPlane)) /
                                         m +
                                     1.0) *
                                        0.5;
        target[p] = wordOfUnit(Z);
    }
}

}  // namespace kxr

// ---- exports --------------------------------------------------------------------------

namespace {

// Fills words [0, count) of the frame buffer with the template's clear colour.
void fillFrame(uint64_t count) {
    kxr::EngineGlobals& e = kxr::engine();
    if (!e.frameBuffer) return;
    const uint32_t colour = e.defaultView.clearColour | 0x7F000000u;
    std::fill(e.frameBuffer, e.frameBuffer + count, colour);
}

uint64_t budgetWords() {
    const kxr::EngineGlobals& e = kxr::engine();
    return uint64_t(std::max(e.frameWidth, 0)) * uint64_t(std::max(e.frameHeight, 0)) * (e.stereoBudget ? 2 : 1);
}

}  // namespace

void kxrClear() {
    kxr::ApiLockGuard lock;
    if (!lock.held()) return;
    if (kxr::logLevel() >= 1) plat::logPrintf("kxrClear\n");
    kxr::sWaitIdle(false);
    fillFrame(budgetWords());
}

void kxrClear(int rows, int width, bool stereo) {
    kxr::ApiLockGuard lock;
    if (!lock.held()) return;
    if (kxr::logLevel() >= 1) plat::logPrintf("kxrClear %d %d %d\n", rows, width, stereo ? 1 : 0);
    kxr::sWaitIdle(false);
    const kxr::EngineGlobals& e = kxr::engine();
    const int64_t filled = std::min<int64_t>(int64_t(std::max(rows, 0)) * (stereo ? 2 : 1), e.frameHeight);
    const uint64_t words = uint64_t(std::max<int64_t>(filled, 0)) * uint64_t(std::max(width, 0));
    fillFrame(std::min(words, budgetWords()));
}

float* kxrGetZBufferFloat() {
    kxr::ApiLockGuard lock;
    if (kxr::logLevel() > 1) plat::logPrintf("kxrGetZBufferFloat\n");
    return nullptr;
}

float* kxrGetZBuffer16(unsigned short*) {
    if (kxr::logLevel() > 1) plat::logPrintf("kxrGetZBuffer16\n");
    return kxrGetZBufferFloat();
}

#endif  // HWY_ONCE
