#include "engine/render/frame_finish.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/base/cpu_features.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/render/kxreng_frame.h"
#include "engine/base/workers.h"
#include "engine/render/cpu_render.h"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/render/render_engine.h"
#include "platform/log.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx512f")]] int fillWide(const BackgroundFill& f, size_t begin, size_t end,
                                        const ProjectionImageData& view, const ProjectionImageData* discs);
// The largest disc of the view `discs` that pixels [begin, end) draw as the fill leaves
// them (0 for none), without filling.
[[gnu::target("avx512f")]] int largestDiscWide(const BackgroundFill& f, size_t begin, size_t end,
                                                const ProjectionImageData& discs);
#endif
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
#if defined(__x86_64__) && defined(__GNUC__)
    if (wideFinishing()) return fillWide(f, begin, end, view, measure ? &discs : nullptr);
#endif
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

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 takes the intrinsics' undefined starting values for uninitialised ones.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// What rules::splatDiscSize divides the view's numerator by, for sixteen pixels of
// the given distances and colour words: the alpha count (the alpha byte, at least
// 5), times the distance in a perspective view.
[[gnu::target("avx512f")]] inline __m512 discDivisors(__m512 d, __m512i colour, bool parallel) {
    const __m512 alpha = _mm512_cvtepi32_ps(_mm512_max_epu32(_mm512_srli_epi32(colour, 24), _mm512_set1_epi32(5)));
    return parallel ? alpha : _mm512_mul_ps(d, alpha);
}

// rules::splatDiscSize of sixteen pixels from their divisors (discDivisors): the
// diameter, 2 to 32. With a positive numerator and point size, it never grows with
// the divisor (every operation rounds monotonically).
[[gnu::target("avx512f")]] inline __m512i discDiametersOf(__m512 divisor, float sizeNumerator, float pointSize) {
    const __m512 f = _mm512_div_ps(_mm512_set1_ps(sizeNumerator), divisor);
    const __m512 x = _mm512_div_ps(_mm512_mul_ps(f, _mm512_set1_ps(pointSize)), _mm512_set1_ps(250.0f));
    // max returns its second operand for not-a-number: 2, as the clamp does.
    const __m512 clamped = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(2.0f)), _mm512_set1_ps(float(kLargestDisc)));
    return _mm512_cvttps_epi32(clamped);
}

// rules::splatDiscSize of sixteen pixels: their distances and colour words.
[[gnu::target("avx512f")]] inline __m512i discDiameters(__m512 d, __m512i colour, float sizeNumerator, float pointSize,
                                                        bool parallel) {
    return discDiametersOf(discDivisors(d, colour, parallel), sizeNumerator, pointSize);
}

// filterDepthWord of sixteen depths.
[[gnu::target("avx512f")]] inline __m512i filterDepthWords(__m512 d, const ProjectionImageData& v, bool parallel);

// The points drawn in colour 0 among sixteen pixels of the source half (depths v,
// colours u): the fill shows them in the point colour, and their discs take it.
[[gnu::target("avx512f")]] inline __mmask16 colourlessPoints(__m512 v, __m512i u, float noDepth) {
    return _mm512_cmp_ps_mask(v, _mm512_set1_ps(noDepth), _CMP_LT_OQ) & _mm512_cmpeq_epi32_mask(u, _mm512_setzero_si512());
}

// BackgroundFill::fill of sixteen pixels from p (lanes `in`), without its stores: the
// source depths and colours, the target's colour and z words, and the points drawn
// in colour 0 (the fill shows them in the point colour).
struct FilledSixteen {
    __m512 v;
    __m512i u, colour, depth;
    __mmask16 colourless;

    [[gnu::target("avx512f")]] FilledSixteen(const BackgroundFill& f, size_t p, __mmask16 in,
                                             const ProjectionImageData& view, bool parallel) {
        const __m512 noDepth = _mm512_set1_ps(f.noDepth);
        v = _mm512_maskz_loadu_ps(in, f.sourceDepth + p);
        u = _mm512_maskz_loadu_epi32(in, f.sourceColour + p);
        const __mmask16 point = _mm512_cmp_ps_mask(v, noDepth, _CMP_LT_OQ);
        const __mmask16 empty =
            _mm512_cmp_ps_mask(v, noDepth, _CMP_GE_OQ) | _mm512_cmpeq_epi32_mask(u, _mm512_setzero_si512());
        colourless = colourlessPoints(v, u, f.noDepth);
        colour = _mm512_or_si512(_mm512_and_si512(u, _mm512_set1_epi32(0xFFFFFF)), _mm512_set1_epi32(int32_t(f.pointTag)));
        colour = _mm512_mask_mov_epi32(colour, empty, _mm512_set1_epi32(int32_t(f.background)));
        colour = _mm512_mask_mov_epi32(colour, colourless,
                                       _mm512_set1_epi32(int32_t(f.pointTag | (f.pointColour & 0xFFFFFFu))));
        depth = _mm512_mask_mov_epi32(_mm512_set1_epi32(-1), point, filterDepthWords(v, view, parallel));
    }
};

// The diameters (0 for none) of the discs of sixteen pixels of the source half as
// the fill leaves them (a point drawn in colour 0 takes the point colour), in the
// view the discs are drawn in.
class SixteenDiscs {
public:
    SixteenDiscs() = default;
    SixteenDiscs(const ProjectionImageData& discs, const BackgroundFill& f)
        : sizeNumerator_(rules::splatDiscSizeNumerator(discs)),
          pointSize_(discs.pointSize),
          noDepth_(f.noDepth),
          pointColour_(f.pointColour),
          parallel_(isParallelView(discs)) {}

    // The discs' pixels, those the finishing passes draw from, of lanes `in`.
    [[gnu::target("avx512f")]] static __mmask16 drawn(__m512 v, __mmask16 in) {
        return in & _mm512_cmp_ps_mask(v, _mm512_set1_ps(kCpuFarDepth), _CMP_LT_OQ);
    }
    // The divisors (discDivisors) of the drawn lanes' discs.
    [[gnu::target("avx512f")]] __m512 divisors(__m512 v, __m512i u, __mmask16 drawn) const {
        const __m512i disc =
            _mm512_mask_mov_epi32(u, colourlessPoints(v, u, noDepth_), _mm512_set1_epi32(int32_t(pointColour_)));
        return discDivisors(v, _mm512_maskz_mov_epi32(drawn, disc), parallel_);
    }
    [[gnu::target("avx512f")]] __m512i ofDivisors(__m512 divisor) const {
        return discDiametersOf(divisor, sizeNumerator_, pointSize_);
    }
    // Whether a disc never grows with its divisor.
    bool shrinking() const { return sizeNumerator_ > 0.0f && pointSize_ > 0.0f; }
    [[gnu::target("avx512f")]] __m512i of(__m512 v, __m512i u, __mmask16 in) const {
        const __mmask16 d = drawn(v, in);
        return d ? _mm512_maskz_mov_epi32(d, ofDivisors(divisors(v, u, d))) : _mm512_setzero_si512();
    }

private:
    float sizeNumerator_ = 0, pointSize_ = 0, noDepth_ = 0;
    uint32_t pointColour_ = 0;
    bool parallel_ = false;
};

// The same with sixteen pixels of a row set up at once (AVX-512): each lane works
// out what rules::splatDiscSize, splatDiscFits, splatDiscShade, splatDiscRingTexel and
// filterDepthWord give its pixel, by the same float and double operations in the
// same order (no fused multiply-add), so every word is the same to the bit; the
// discs are then drawn one after another in column order, as shadeRows draws them.
class WideDiscSetup {
public:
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

    [[gnu::target("avx512f")]] void shadeRows(int first, int end, const EyePlanes& eye) const;
    // The same for a frame whose discs are all 2 pixels wide, pixel by pixel: each
    // pixel of rows [first, end) takes the words its neighbours' discs offer, in the
    // order shadeRows would draw those discs, in both passes of the stripes, over the
    // background fill, which the target half holds, or, with `fill`, which each pixel
    // is given first.
    [[gnu::target("avx512f")]] void takeTwoPixelDiscs(int first, int end, const EyePlanes& eye,
                                                      const BackgroundFill* fill) const;

private:
    static constexpr int kLanes = 16;
    // The discs of sixteen pixels of a row: their diameters, the depth and colour
    // words of their rings (ring x kLanes + lane) and their flat depth words.
    struct Lanes {
        alignas(64) uint32_t words[256 * kLanes];
        alignas(64) uint32_t texels[256 * kLanes];
        alignas(64) uint32_t flats[kLanes];
        alignas(64) int sizes[kLanes];
    };
    // Sets up the discs of row a from column j; returns the lanes whose disc is drawn
    // (a point that fits its disc inside the picture). `size`: the diameter of every
    // disc when the caller knows it (0: each is worked out).
    [[gnu::target("avx512f")]] __mmask16 setUp(int a, int j, const EyePlanes& eye, Lanes& lanes, int size = 0) const;
    // The words each pixel of a row offers its neighbours at squared distance 1 and 2
    // (none: 0xFFFFFFFF, which never wins), with room for a lane on both sides.
    struct OfferRow {
        int row;
        uint32_t *word[2], *texel[2], *flat;
    };
    [[gnu::target("avx512f")]] void setUpOffers(int r, const EyePlanes& eye, OfferRow& row, Lanes& lanes) const;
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

[[gnu::target("avx512f")]] inline __m512i filterDepthWords(__m512 d, const ProjectionImageData& v, bool parallel) {
    const __mmask16 valid = _mm512_cmp_ps_mask(d, _mm512_set1_ps(v.noDepth), _CMP_LT_OQ);
    const __m512 z = parallel ? _mm512_add_ps(_mm512_set1_ps(v.orthoOffset), _mm512_mul_ps(d, _mm512_set1_ps(v.orthoScale)))
                              : _mm512_div_ps(_mm512_add_ps(_mm512_set1_ps(v.depthB), _mm512_mul_ps(d, _mm512_set1_ps(v.depthA))), d);
    // saturateUnsigned((z x 0.5 + 0.5) x 4294967040) in double, eight lanes at a time.
    __mmask16 full = 0;
    __m256i halves[2];
    for (int h = 0; h < 2; ++h) {
        const __m256 z8 = h ? _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(z), 1)) : _mm512_castps512_ps256(z);
        const __m512d w = _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_cvtps_pd(z8), _mm512_set1_pd(0.5)),
                                                      _mm512_set1_pd(0.5)),
                                        _mm512_set1_pd(4294967040.0));
        const __mmask8 above = _mm512_cmp_pd_mask(w, _mm512_setzero_pd(), _CMP_GT_OQ);
        const __mmask8 top = _mm512_cmp_pd_mask(w, _mm512_set1_pd(4294967295.0), _CMP_GE_OQ);
        halves[h] = _mm512_maskz_cvttpd_epu32(above & ~top, w);
        full |= __mmask16(top) << (8 * h);
    }
    const __m512i words = _mm512_inserti64x4(_mm512_castsi256_si512(halves[0]), halves[1], 1);
    return _mm512_mask_mov_epi32(_mm512_set1_epi32(-1), valid & ~full, words);
}

// BackgroundFill::fill of pixels [begin, end), sixteen at a time. With `discs`, it
// returns the largest disc of the view `discs` that the pixels draw (0 for none).
int fillWide(const BackgroundFill& f, size_t begin, size_t end, const ProjectionImageData& view,
             const ProjectionImageData* discs) {
    const bool parallel = isParallelView(view);
    const SixteenDiscs sizes = discs ? SixteenDiscs(*discs, f) : SixteenDiscs();
    __m512i largest = _mm512_setzero_si512();
    for (size_t p = begin; p < end; p += 16) {
        const __mmask16 in = end - p >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (end - p)) - 1u);
        const FilledSixteen filled(f, p, in, view, parallel);
        _mm512_mask_storeu_epi32(f.sourceColour + p, filled.colourless & in, _mm512_set1_epi32(int32_t(f.pointColour)));
        _mm512_mask_storeu_epi32(f.targetColour + p, in, filled.colour);
        _mm512_mask_storeu_epi32(f.targetDepth + p, in, filled.depth);
        if (f.flatDepth) _mm512_mask_storeu_epi32(f.flatDepth + p, in, filled.depth);
        if (discs) largest = _mm512_max_epi32(largest, sizes.of(filled.v, filled.u, in));
    }
    return discs ? _mm512_reduce_max_epi32(largest) : kLargestDisc;
}

int largestDiscWide(const BackgroundFill& f, size_t begin, size_t end, const ProjectionImageData& discs) {
    const SixteenDiscs sizes(discs, f);
    if (sizes.shrinking()) {
        // The largest disc is that of the smallest divisor, when every divisor is positive.
        __m512 smallest = _mm512_set1_ps(INFINITY);
        bool any = false, positive = true;
        for (size_t p = begin; p < end && positive; p += 16) {
            const __mmask16 in = end - p >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (end - p)) - 1u);
            const __m512 v = _mm512_maskz_loadu_ps(in, f.sourceDepth + p);
            const __mmask16 drawn = SixteenDiscs::drawn(v, in);
            if (!drawn) continue;
            const __m512 divisor = sizes.divisors(v, _mm512_maskz_loadu_epi32(in, f.sourceColour + p), drawn);
            positive = _mm512_mask_cmp_ps_mask(drawn, divisor, _mm512_setzero_ps(), _CMP_GT_OQ) == drawn;
            smallest = _mm512_mask_min_ps(smallest, drawn, smallest, divisor);
            any = true;
        }
        if (!any) return 0;
        if (positive)
            return _mm_cvtsi128_si32(_mm512_castsi512_si128(sizes.ofDivisors(_mm512_set1_ps(_mm512_reduce_min_ps(smallest)))));
    }
    __m512i largest = _mm512_setzero_si512();
    for (size_t p = begin; p < end; p += 16) {
        const __mmask16 in = end - p >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (end - p)) - 1u);
        largest = _mm512_max_epi32(largest, sizes.of(_mm512_maskz_loadu_ps(in, f.sourceDepth + p),
                                                     _mm512_maskz_loadu_epi32(in, f.sourceColour + p), in));
    }
    return _mm512_reduce_max_epi32(largest);
}

__mmask16 WideDiscSetup::setUp(int a, int j, const EyePlanes& eye, Lanes& lanes, int size) const {
    const ProjectionImageData& v = v_;
    const int W = v.width, H = v.height;
    const DiscShapes& shapes = DiscShapes::get();
    const __m512i lane = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const size_t rowStart = size_t(a) * size_t(W);
    const __mmask16 inRow = W - j >= kLanes ? __mmask16(0xFFFF) : __mmask16((1u << (W - j)) - 1u);
    const __m512 d = _mm512_maskz_loadu_ps(inRow, eye.sourceDepth + rowStart + j);
    const __mmask16 drawn = _mm512_mask_cmp_ps_mask(inRow, d, _mm512_set1_ps(kCpuFarDepth), _CMP_LT_OQ);
    if (!drawn) return 0;
    __m512i colour = _mm512_maskz_loadu_epi32(drawn, eye.sourceColour + rowStart + j);
    // A point drawn in colour 0 takes the point colour, as the fill leaves it (the
    // fill of a frame of 2-pixel discs goes with its discs, row by row).
    colour = _mm512_mask_mov_epi32(colour, drawn & colourlessPoints(d, colour, noDepthOf(v)),
                                   _mm512_set1_epi32(int32_t(v.pointColour)));
    const __m512i n = size ? _mm512_set1_epi32(size) : discDiameters(d, colour, sizeNumerator_, v.pointSize, parallel_);
    // splatDiscFits.
    const __m512 r = _mm512_mul_ps(_mm512_cvtepi32_ps(n), _mm512_set1_ps(0.5f));
    const __m512 top = _mm512_sub_ps(_mm512_set1_ps(float(a)), r);
    const __m512 left = _mm512_sub_ps(_mm512_cvtepi32_ps(_mm512_add_epi32(_mm512_set1_epi32(j), lane)), r);
    __mmask16 fits = drawn;
    fits &= _mm512_cmp_ps_mask(top, _mm512_setzero_ps(), _CMP_GE_OQ);
    fits &= _mm512_cmp_ps_mask(top, _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_set1_epi32(H), n)), _CMP_LT_OQ);
    fits &= _mm512_cmp_ps_mask(left, _mm512_setzero_ps(), _CMP_GE_OQ);
    fits &= _mm512_cmp_ps_mask(left, _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_set1_epi32(W), n)), _CMP_LT_OQ);
    if (!fits) return 0;
    // splatDiscShade: the depth step per unit of squared distance and the squared
    // distances that bound the full and the half colour.
    const __m512 cubes0 = _mm512_load_ps(cubes_), cubes1 = _mm512_load_ps(cubes_ + 16);
    const __m512 areas0 = _mm512_load_ps(areas_), areas1 = _mm512_load_ps(areas_ + 16);
    const __m512i index = _mm512_sub_epi32(n, _mm512_set1_epi32(2));
    const __m512 cube = _mm512_permutex2var_ps(cubes0, index, cubes1);
    const __m512 area = _mm512_permutex2var_ps(areas0, index, areas1);
    const __m512 q = parallel_ ? _mm512_set1_ps(100.0f)
                               : _mm512_max_ps(_mm512_add_ps(_mm512_sub_ps(d, _mm512_set1_ps(v.closeDepth)),
                                                             _mm512_set1_ps(1.0f)),
                                               _mm512_set1_ps(0.1f));
    const __m512 k = v.depthScale > 0.0f
                         ? _mm512_div_ps(_mm512_div_ps(_mm512_mul_ps(_mm512_set1_ps(contrast10_), _mm512_sqrt_ps(q)),
                                                       _mm512_set1_ps(v.depthScale)),
                                         _mm512_set1_ps(slopeDivisor_))
                         : _mm512_setzero_ps();
    const __m512 step = _mm512_div_ps(k, cube);
    const __m512 inner = _mm512_mul_ps(_mm512_set1_ps(innerShare_), area);
    const __m512 middle = _mm512_mul_ps(_mm512_set1_ps(middleShare_), area);
    // splatDiscColour's three colour words.
    const __m512i full = _mm512_or_si512(_mm512_and_si512(colour, _mm512_set1_epi32(0xFFFFFF)),
                                         _mm512_set1_epi32(int32_t(uint32_t(v.tagBytes[1]) << 24)));
    const __m512i halfColour = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi32(colour, 1), _mm512_set1_epi32(0x7F7F7F)),
                                               _mm512_set1_epi32(int32_t(uint32_t(v.tagBytes[2]) << 24)));
    const __m512i outline = _mm512_set1_epi32(int32_t(uint32_t(v.tagBytes[3]) << 24));
    _mm512_store_si512(lanes.sizes, n);
    if (eye.flat) _mm512_store_si512(lanes.flats, filterDepthWords(d, v, parallel_));
    int ringsNeeded = size ? int(shapes.rings(size).size()) : 0;
    for (uint32_t m = size ? 0u : fits; m; m &= m - 1)
        ringsNeeded = std::max(ringsNeeded, int(shapes.rings(lanes.sizes[std::countr_zero(m)]).size()));
    for (int ring = 0; ring < ringsNeeded; ++ring) {
        const float* e = shapes.ringColumn(ring);
        const __m512 ev = _mm512_permutex2var_ps(_mm512_load_ps(e), index, _mm512_load_ps(e + 16));
        const __m512 depth = _mm512_add_ps(d, _mm512_mul_ps(step, _mm512_add_ps(ev, _mm512_set1_ps(0.01f))));
        _mm512_store_si512(lanes.words + ring * kLanes, filterDepthWords(depth, v, parallel_));
        const __mmask16 isInner = _mm512_cmp_ps_mask(ev, inner, _CMP_LE_OQ);
        const __mmask16 isMiddle = _mm512_cmp_ps_mask(ev, middle, _CMP_LE_OQ);
        const __m512i texel = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(outline, isMiddle, halfColour), isInner, full);
        _mm512_store_si512(lanes.texels + ring * kLanes, texel);
    }
    return fits;
}

void WideDiscSetup::shadeRows(int first, int end, const EyePlanes& eye) const {
    const int W = v_.width, H = v_.height;
    const Steps& steps = stepsFor(W);
    Lanes lanes;
    for (int a = first; a < end; ++a) {
        const size_t rowStart = size_t(a) * size_t(W);
        for (int j = 0; j < W; j += kLanes) {
            const __mmask16 fits = setUp(a, j, eye, lanes);
            for (uint32_t m = fits; m; m &= m - 1) {
                const int l = std::countr_zero(m), n = lanes.sizes[l], column = j + l, reach = steps.reach[n];
                const uint32_t* words = lanes.words + l;
                const uint32_t* texels = lanes.texels + l;
                if (column + reach >= W || a + reach >= H || column < reach || a < reach) {
                    const DiscWords disc{n, lanes.flats[l], words, texels, kLanes};
                    drawDisc(disc, column, a, W, H, eye);
                } else if (eye.flat) {
                    drawInside<true>(steps.of[n], rowStart + size_t(column), words, texels, lanes.flats[l], eye);
                } else {
                    drawInside<false>(steps.of[n], rowStart + size_t(column), words, texels, 0, eye);
                }
            }
        }
    }
}

void WideDiscSetup::setUpOffers(int r, const EyePlanes& eye, OfferRow& row, Lanes& lanes) const {
    const int W = v_.width, H = v_.height;
    const std::vector<float>& rings = DiscShapes::get().rings(2);
    const uint32_t ringOf[2] = {uint32_t(std::find(rings.begin(), rings.end(), 1.0f) - rings.begin()),
                                uint32_t(std::find(rings.begin(), rings.end(), 2.0f) - rings.begin())};
    const __m512i none = _mm512_set1_epi32(-1);
    row.row = r;
    for (int j = 0; j < W; j += kLanes) {
        const __mmask16 drawn = r >= 0 && r < H ? setUp(r, j, eye, lanes, 2) : 0;
        for (int e = 0; e < 2; ++e) {
            const uint32_t ring = ringOf[e] * kLanes;
            _mm512_storeu_si512(row.word[e] + j, _mm512_mask_loadu_epi32(none, drawn, lanes.words + ring));
            _mm512_storeu_si512(row.texel[e] + j, _mm512_mask_loadu_epi32(none, drawn, lanes.texels + ring));
        }
        if (eye.flat) _mm512_storeu_si512(row.flat + j, _mm512_mask_loadu_epi32(none, drawn, lanes.flats));
    }
}

void WideDiscSetup::takeTwoPixelDiscs(int first, int end, const EyePlanes& eye, const BackgroundFill* fill) const {
    const int W = v_.width;
    const size_t stride = size_t(kLanes) + size_t((W + kLanes - 1) / kLanes * kLanes) + size_t(kLanes);
    // Only the rows' insides are written: the room on both sides stays 0xFFFFFFFF.
    thread_local std::vector<uint32_t> store;
    if (store.size() != 3 * 5 * stride) store.assign(3 * 5 * stride, 0xFFFFFFFFu);
    OfferRow rows[3];
    for (int k = 0; k < 3; ++k) {
        uint32_t* at = store.data() + size_t(5 * k) * stride + kLanes;
        rows[k] = {INT_MIN, {at, at + stride}, {at + 2 * stride, at + 3 * stride}, at + 4 * stride};
    }
    const __m512i none = _mm512_set1_epi32(-1);
    Lanes lanes;
    // The discs of the rows of one stripe pass are drawn before the other pass's, and
    // within a pass row after row.
    auto drawnBefore = [](int r, int s) {
        const int pr = (r / kDiscStripeRows) & 1, ps = (s / kDiscStripeRows) & 1;
        return pr != ps ? pr < ps : r < s;
    };
    for (int y = first; y < end; ++y) {
        int order[3] = {y - 1, y, y + 1};
        // Rows outside the picture offer nothing: their place in the order does not matter.
        std::sort(order, order + 3, [&](int r, int s) { return r >= 0 && s >= 0 ? drawnBefore(r, s) : r < s; });
        // Three rows in a row never share a slot.
        const OfferRow* from[3];
        for (int k = 0; k < 3; ++k) {
            OfferRow& row = rows[size_t(order[k] + 3) % 3];
            if (row.row != order[k]) setUpOffers(order[k], eye, row, lanes);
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
        for (int x = 0; x < W; x += kLanes) {
            const __mmask16 in = W - x >= kLanes ? __mmask16(0xFFFF) : __mmask16((1u << (W - x)) - 1u);
            __m512i depth, colour, flat = none;
            if (fill) {
                const FilledSixteen filled(*fill, rowStart + x, in, v_, parallel_);
                depth = filled.depth;
                colour = filled.colour;
                if (eye.flat) flat = depth;
            } else {
                depth = _mm512_maskz_loadu_epi32(in, eye.targetDepth + rowStart + x);
                colour = _mm512_maskz_loadu_epi32(in, eye.targetColour + rowStart + x);
                if (eye.flat) flat = _mm512_maskz_loadu_epi32(in, eye.flat + rowStart + x);
            }
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                const __m512i word = _mm512_loadu_si512(offerWord[i] + x);
                const __mmask16 nearer = _mm512_cmplt_epu32_mask(word, depth);
                depth = _mm512_mask_mov_epi32(depth, nearer, word);
                colour = _mm512_mask_mov_epi32(colour, nearer, _mm512_loadu_si512(offerTexel[i] + x));
                if (eye.flat) flat = _mm512_min_epu32(flat, _mm512_loadu_si512(offerFlat[i] + x));
            }
            _mm512_mask_storeu_epi32(eye.targetDepth + rowStart + x, in, depth);
            _mm512_mask_storeu_epi32(eye.targetColour + rowStart + x, in, colour);
            if (eye.flat) _mm512_mask_storeu_epi32(eye.flat + rowStart + x, in, flat);
        }
    }
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

std::atomic<bool> wideAllowed{true};

// Whether the finishing pass works sixteen pixels at a time.
bool wideFinishing() {
#if defined(__x86_64__) && defined(__GNUC__)
    return hasAvx512() && wideAllowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

}  // namespace

bool allowWideFinishing(bool allowed) { return wideAllowed.exchange(allowed); }

namespace {

// The discs of rows [first, end) of each eye, sixteen pixels set up at once where the
// processor can.
void drawDiscRows(int first, int end, const ProjectionImageData& discs, uint32_t* flatDepth) {
    for (int eye = 0; eye < eyesOf(discs); ++eye) {
        const EyePlanes planes(eye, discs, flatDepth);
#if defined(__x86_64__) && defined(__GNUC__)
        if (wideFinishing()) {
            WideDiscSetup(discs).shadeRows(first, end, planes);
            continue;
        }
#endif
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
#if defined(__x86_64__) && defined(__GNUC__)
    const int workers = int(view.workerStride) + 1, me = view.workerIndex;
    if (me < 0 || me >= workers) return;
    const WideDiscSetup setup(discs);
    for (int eye = 0; eye < eyesOf(discs); ++eye) {
        const EyePlanes planes(eye, discs, flatDepth);
        for (int first = me * kDiscStripeRows; first < view.height; first += workers * kDiscStripeRows)
            setup.takeTwoPixelDiscs(first, std::min(first + kDiscStripeRows, view.height), planes, fill);
    }
#else
    (void)discs, (void)view, (void)flatDepth, (void)fill;
#endif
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
#if defined(__x86_64__) && defined(__GNUC__)
    if (wideFinishing()) {
        const size_t begin = size_t(row) * size_t(view_.width);
        largest_ = std::max(largest_, largestDiscWide(BackgroundFill(view_, halves_), begin,
                                                      begin + size_t(view_.width), discs_));
        return;
    }
#endif
    (void)row;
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
