#include "engine/render/cpu_render.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "engine/base/cpu_features.h"
#include "engine/base/view_matrices.h"
#include "engine/render/cpu_colour.h"
#include "engine/render/cpu_render_wide.h"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/store/kernel_tree.h"
#include "engine/store/oct_alloc.h"
#include "engine/store/oct_grid.h"
#include "engine/store/point_channel.h"
#include "platform/heap.h"

namespace kxr {

uint32_t frameRunLength(uint64_t at, uint64_t blockLists, uint64_t total, int workers) {
    constexpr uint64_t kRunLists = 32;
    if (at >= total) return 0;
    const uint64_t end = at < blockLists ? blockLists : total;
    const uint64_t share = (end - at) / (4 * uint64_t(std::max(workers, 1)));
    return uint32_t(std::clamp<uint64_t>(share, 1, std::min(kRunLists, end - at)));
}

void workerBand(int rows, const ProjectionImageData& view, int* first, int* count) {
    const int stride = int(view.workerStride);
    const int k = stride + 1;
    const int i = view.workerIndex;
    if (k <= 1 || i < 0 || i > stride) {
        *first = 0;
        *count = k <= 1 ? std::max(rows, 0) : 0;
        return;
    }
    const int band = rows / k;
    *first = band * i;
    *count = i == stride ? rows - stride * band : band;
}

namespace {

enum class DrawMode { Mono, Stereo, Parallel };

constexpr uint32_t kGroupStateMask = 0xC0000000u;

// (int) of a pixel coordinate; -1 (rejected by the unsigned range tests) when the
// value is not a number or outside the 32-bit range.
inline int toPixel(double v) { return (v > -1.0 && v < 2147483647.0) ? int(v) : -1; }

// (int) saturated to the 32-bit range (not a number: the lowest value).
inline int64_t saturate(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return int64_t(v);
}

inline double dot(const double row[4], double x, double y, double z) {
    return row[0] * x + row[1] * y + row[2] * z + row[3];
}

constexpr uint32_t kFarDepthBits = std::bit_cast<uint32_t>(kCpuFarDepth);

uint32_t backgroundWord(const ProjectionImageData& view) {
    return (uint32_t(view.tagBytes[0]) << 24) | view.backgroundColour;
}

// The length of the loaded-block list as drawn (0 when the view turns blocks off).
int32_t drawnBlockCount(const ProjectionImageData& view, const CpuBlockSet& blocks) {
    return (!view.unloadAllBlocks && blocks.slots && blocks.loaded) ? std::max(blocks.loadedCount, 0) : 0;
}

// The block at place `at` of the loaded-block list when it can be drawn, else null.
OctGrid* drawableBlock(const CpuBlockSet& blocks, int32_t at) {
    const int32_t s = blocks.loaded[at].slot;
    if (s < 0 || s >= blocks.slotCount) return nullptr;
    const BlockSlot& slot = blocks.slots[s];
    return (slot.flags & kSlotLoaded) && slot.block && slot.block->lists ? slot.block : nullptr;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The mono batch's projection four points at a time, on processors with AVX: the
// products and sums of the two-wide loop in the same order, without fused
// multiply-adds, so every depth and pixel comes out the same.
__attribute__((target("avx"), always_inline)) inline __m256d dot4(const double r[4], __m256d px, __m256d py,
                                                                   __m256d pz) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(r[0]), px),
                                                     _mm256_mul_pd(_mm256_set1_pd(r[1]), py)),
                                       _mm256_mul_pd(_mm256_set1_pd(r[2]), pz)),
                         _mm256_set1_pd(r[3]));
}

__attribute__((target("avx"))) void projectFourWide(const double (&m)[3][4], const double* constants,
                                                     const int32_t* x, const int32_t* y, const int32_t* z, int n,
                                                     double* depth, double* row, double* column) {
    const __m256d halfWidth = _mm256_set1_pd(constants[0]), centreRow = _mm256_set1_pd(constants[1]),
                  centreLeft = _mm256_set1_pd(constants[2]), separation = _mm256_set1_pd(constants[3]);
    for (int k = 0; k < n; k += 4) {
        const __m256d px = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k)));
        const __m256d py = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + k)));
        const __m256d pz = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(z + k)));
        const __m256d d = dot4(m[2], px, py, pz);
        const __m256d s = _mm256_div_pd(halfWidth, d);
        _mm256_storeu_pd(depth + k, d);
        _mm256_storeu_pd(row + k, _mm256_add_pd(_mm256_mul_pd(dot4(m[1], px, py, pz), s), centreRow));
        _mm256_storeu_pd(column + k,
                         _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(dot4(m[0], px, py, pz), separation), s), centreLeft));
    }
}

#endif

std::atomic<bool> wideBatchesAllowed{true};
std::atomic<bool> hiddenCellsLeftOut{true};

// Whether mono frames with frame words take the wide routines (cpu_render_wide.h),
// on every processor.
bool wideBatches() { return wideBatchesAllowed.load(std::memory_order_relaxed); }

// Mono frames drawn with the workers' frame words (CpuBlockSet::frameWords) are
// coloured after drawing. While the workers draw, a pixel's frame word holds the
// depth of the nearest point so far (high half) and a reference to that point (low
// half: the number of its tree in the high bits, its place in the loaded-block list
// or, for the com tree, the list's length; the point's, or com-tree node's, index in
// the low bits), both changed by one compare-and-swap. colourViewCpu then writes the
// depth map and colours each pixel's point once, instead of every point that was
// nearer than what its pixel held when it was drawn. A frame whose tree numbers and
// indices do not fit in 32 bits, every stereo or parallel frame, and every frame
// without frame words is coloured while it is drawn.
struct PointReferences {
    uint64_t* words = nullptr;  // the frame words; null: coloured while drawing
    int indexBits = 32;

    uint32_t indexMask() const { return indexBits == 32 ? 0xFFFFFFFFu : (1u << indexBits) - 1u; }
    uint32_t treeReference(uint32_t number) const { return indexBits == 32 ? 0u : number << indexBits; }
    uint32_t reference(uint32_t treeReference, uint64_t index) const {
        return treeReference | (uint32_t(index) & indexMask());
    }
    uint32_t treeOf(uint32_t word) const { return indexBits == 32 ? 0u : word >> indexBits; }
    uint32_t indexOf(uint32_t word) const { return word & indexMask(); }
};

// How a frame's pixels refer to their points: the tree numbers take the bits the
// loaded-block list needs, the indices the rest.
// `clear`, when given, tells whether the frame's words hold the far depth already.
PointReferences planReferences(const ProjectionImageData& view, const OctGrid* comTree, const CpuBlockSet& blocks,
                               bool* clear = nullptr) {
    if (!blocks.frameWords || (view.viewFlags & (kViewParallel | kViewStereo))) return {};
    // The batches keep their pixels' places in 32 bits.
    if (uint64_t(view.width) * uint64_t(view.height) > UINT32_MAX) return {};
    const int32_t n = drawnBlockCount(view, blocks);
    const int indexBits = 32 - std::bit_width(uint32_t(n));
    const uint64_t limit = uint64_t(1) << indexBits;
    for (int32_t at = 0; at < n; ++at)
        if (const OctGrid* block = drawableBlock(blocks, at); block && block->pointCount > limit) return {};
    if (comTree && comTree->nodeCapacity > limit) return {};
    return {blocks.frameWords->wordsFor(size_t(view.width) * size_t(view.height), clear), indexBits};
}

}  // namespace

uint64_t* CpuFrameWords::wordsFor(size_t count, bool* clear) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (clear) *clear = clear_ >= count;
    if (capacity_ >= count) return words_.get();
    if (clear) *clear = false;
    // Without memory for them, no frame of this size or larger gets words, so that
    // every worker of a frame draws it the same way (colouring while drawing).
    if (count >= refused_) return nullptr;
    // Whole large pages, and the system asked to back them so: the frame's words are
    // reached at random, and with small pages nearly every reach would also miss
    // the address cache.
    constexpr size_t kLargePage = size_t(2) << 20;
    const size_t bytes = (count * sizeof(uint64_t) + kLargePage - 1) / kLargePage * kLargePage;
    const bool sizable = count <= (SIZE_MAX - kLargePage) / sizeof(uint64_t);
    void* grown = sizable ? std::aligned_alloc(kLargePage, bytes) : nullptr;
    if (!grown) {
        refused_ = count;
        return nullptr;
    }
    plat::adviseLargePages(grown, bytes);
    words_.reset(static_cast<uint64_t*>(grown));
    capacity_ = bytes / sizeof(uint64_t);
    clear_ = 0;
    return words_.get();
}

void CpuFrameWords::colouring(size_t count) {
    std::lock_guard<std::mutex> hold(mutex_);
    // The frame drew only into its own words: those past them stay as they were.
    clear_ = std::max(clear_, std::min(count, capacity_));
}

void clearViewDataCpu(const ProjectionImageData& view, const OctGrid* comTree, const CpuBlockSet* blocks) {
    if (!view.frameSlice || !view.depthSlice || view.width <= 0 || view.height <= 0) return;
    const int rows = view.height * ((view.viewFlags & kViewStereo) ? 2 : 1);
    int first = 0, count = 0;
    workerBand(rows, view, &first, &count);
    const size_t begin = size_t(first) * size_t(view.width), end = begin + size_t(count) * size_t(view.width);
    bool clear = false;
    if (uint64_t* words = blocks ? planReferences(view, comTree, *blocks, &clear).words : nullptr) {
        if (!clear) std::fill(words + begin, words + end, uint64_t(kFarDepthBits) << 32);
        return;
    }
    std::fill(view.frameSlice + begin, view.frameSlice + end, backgroundWord(view));
    std::fill(view.depthSlice + begin, view.depthSlice + end, kFarDepthBits);
}

namespace {

// Asks for the cache line at p into the second-level cache, for data wanted a
// while later: such a request does not hold one of the few places the first-level
// cache keeps for lines on their way, which the depth tests' and the colour
// pass's reads need. (GCC 12 drops __builtin_prefetch in the colour loop as if it
// did nothing; the instruction itself stays.)
[[gnu::always_inline]] inline void prefetchLineToL2(const void* p) {
#if defined(__x86_64__) && defined(__GNUC__)
    asm volatile("prefetcht1 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p, 0, 2);
#endif
}

// One render call's state: the private view copy and the tree being drawn.
class CpuRenderer {
public:
    CpuRenderer(const ProjectionImageData& caller, OctGrid* comTree) : view_(caller), comTree_(comTree) {
        view_.lastRow = view_.height - 1;
        view_.lastColumn = view_.width - 1;
        view_.pixelCount = viewPixelCount(view_);
        const bool parallel = view_.viewFlags & kViewParallel;
        if (parallel) {
            mode_ = DrawMode::Parallel;
        } else if (view_.viewFlags & kViewStereo) {
            mode_ = DrawMode::Stereo;
        } else {
            mode_ = DrawMode::Mono;
            if (view_.stereoMode != 4) view_.stereoDistance = 0;
        }
        groupFocusOnly_ = channelUsesGroups(view_.channel) && view_.groupDisplayMode == 3;
        tables_ = CpuColourTables::fromEngine(comTree);
        tables_.prepareFor(view_);
        workers_ = int(view_.workerStride) + 1;
        me_ = view_.workerIndex;
        projection_ = projection();
        orderChildren();
    }

    // Render mode -> quality, normal weight and the density shading flag.
    void applyRenderMode() {
        const uint32_t m = view_.renderFlags;
        uint32_t& flags = view_.viewFlags;
        view_.normalShading = rules::renderModeShading(m);
        flags &= ~kViewDensityShading;
        if (rules::densityShading(m)) flags |= kViewDensityShading;
        view_.renderingQuality = rules::renderModeQuality(m, view_.renderingQuality);
    }

    uint64_t visited() const { return visited_; }

    // Writes the depth and colour of the pixels of this worker's rows (k, k + n, ...
    // for worker k of n: the drawn pixels of a frame are seldom spread evenly over
    // its bands) from the frame words of a frame coloured after drawing, clearing the
    // words for the next frame. Returns false for a frame without words.
    bool colour(const CpuBlockSet& blocks, const ColouredRow& coloured) {
        applyRenderMode();
        shading_ = view_.viewFlags & kViewDensityShading;
        setReferences(planReferences(view_, comTree_, blocks), blocks);
        if (!refs_.words || me_ < 0) return false;
        if (me_ == 0) blocks.frameWords->colouring(size_t(view_.width) * size_t(view_.height));
        const int32_t n = drawnBlockCount(view_, blocks);
        const uint32_t background = backgroundWord(view_);
        const size_t width = size_t(view_.width);
        uint32_t entered = 0xFFFFFFFFu;  // the tree number the colour rules are set up for
        bool known = false;
        // An RGB view's colours are adjusted sixteen at a time.
        const bool batched = RgbColourBatch::applies(view_, tables_);
        RgbColourBatch batch;
        for (int row = me_; row < view_.height; row += workers_) {
            const size_t start = size_t(row) * width;
            uint64_t* words = refs_.words + start;
            uint32_t* colour = view_.frameSlice + start;
            uint32_t* depth = view_.depthSlice + start;
            // A drawn pixel's colour, from its word.
            auto colourPixel = [&](size_t col, uint64_t word) {
                const uint32_t depthBits = uint32_t(word >> 32), reference = uint32_t(word);
                if (const uint32_t number = refs_.treeOf(reference); number != entered) {
                    entered = number;
                    known = enterNumberedTree(blocks, number, n);
                }
                if (!known) return;
                if (batched) {
                    batch.add(refs_.indexOf(reference), view_, int(col), std::bit_cast<float>(depthBits));
                    if (batch.full()) batch.colour(view_, tables_, colour);
                } else {
                    colour[col] = pointColourCpu(refs_.indexOf(reference), view_, int(col), row,
                                                 std::bit_cast<float>(depthBits), false, tables_);
                }
            };
            size_t col = 0;
            if (wide_) {
                // A run of pixels at a time: the depths, the background and the clearing
                // of the drawn pixels' words at once; then the drawn pixels one by one.
                constexpr size_t kRun = size_t(kColourRun);
                static_assert(kColourAhead == kRun);
                for (; col < width; col += kRun) {
                    const int count = int(std::min(kRun, width - col));
                    if (known && col + kColourAhead < width) {
                        const size_t ahead = col + kColourAhead;
                        for (uint32_t m = wideRoutines_->drawnPixels(words + ahead, int(std::min(kRun, width - ahead))); m;
                             m &= m - 1)
                            askForValue(words[ahead + size_t(std::countr_zero(m))], entered);
                    }
                    uint64_t held[kColourRun];
                    for (uint32_t m = wideRoutines_->takePixels(words + col, depth + col, colour + col, background,
                                                                count, held);
                         m; m &= m - 1) {
                        const int k = std::countr_zero(m);
                        colourPixel(col + size_t(k), held[k]);
                    }
                }
            }
            for (; col < width; ++col) {
                if (known && col + kColourAhead < width) askForValue(words[col + kColourAhead], entered);
                const uint64_t word = words[col];
                const uint32_t depthBits = uint32_t(word >> 32);
                depth[col] = depthBits;
                colour[col] = background;
                if (depthBits == kFarDepthBits) continue;
                // Only drawn pixels need clearing: the lines of the others stay clean.
                words[col] = uint64_t(kFarDepthBits) << 32;
                colourPixel(col, word);
            }
            batch.colour(view_, tables_, colour);
            if (coloured) coloured(row);
        }
        return true;
    }

    // A pixel's colour reads its point's values, which lie anywhere in the tree's
    // channels: those of the pixel kColourAhead columns on are asked for (prefetched,
    // into the second-level cache) while this one is coloured, when its point lies
    // in the tree being coloured.
    static constexpr size_t kColourAhead = 32;
    void askForValue(uint64_t word, uint32_t entered) const {
        const uint32_t reference = uint32_t(word);
        if (uint32_t(word >> 32) == kFarDepthBits || refs_.treeOf(reference) != entered) return;
        const uint64_t i = refs_.indexOf(reference);
        if (shown_ && shown_->values && i < shown_->count) prefetchLineToL2(shown_->values.get() + i * shown_->width);
        if (density_ && i < density_->count) prefetchLineToL2(density_->values.get() + i * density_->width);
    }

    void render(const CpuBlockSet& blocks) {
        applyRenderMode();
        shading_ = view_.viewFlags & kViewDensityShading;
        setReferences(planReferences(view_, comTree_, blocks), blocks);
        if (blocks.nextRun) {
            drawSharedRuns(blocks, *blocks.nextRun);
            return;
        }
        int32_t at = -1;
        while (OctGrid* tree = nextTree(blocks, &at)) {
            enterTree(tree, at);
            for (uint32_t i = uint32_t(me_); i < tree->listCount; i += uint32_t(workers_)) drawTreeList(i);
        }
    }

    // A host's grid with its points reported instead of drawn (user renders).
    void renderUser(OctGrid* grid, UserPointFunction report) {
        applyRenderMode();
        userReport_ = report;
        setTree(grid);
        view_.viewFlags &= ~kViewDensityShading;
        if (!grid->lists || !grid->nodes) return;
        for (uint32_t i = uint32_t(me_); i < grid->listCount; i += uint32_t(workers_))
            drawList(i, view_.renderingQuality);
    }

    void estimateDepth(DepthSampleBlock* sample, float depthScale) {
        sample_ = sample;
        if (!comTree_) return;
        setTree(comTree_);
        view_.viewFlags &= ~kViewDensityShading;
        view_.renderingQuality *= 3.0f;
        view_.depthScale = depthScale;
        sample->nearest = 9e25f;
        sample->farthest = -9e25f;
        view_.cullingMargin = (view_.viewFlags & kViewParallel)
                                  ? int16_t(int(float(view_.width / 3) * view_.aspect))
                                  : int16_t(int(float(view_.height + view_.width) * 0.0625f));
        const OctGrid& t = *comTree_;
        if (!t.lists || !t.nodes) return;
        for (uint32_t i = uint32_t(me_); i < t.listCount; i += uint32_t(workers_)) estimateList(i);
    }

private:
    // The next run of the frame's lists from the shared counter (frameRunLength):
    // its first list and its length, 0 once every list is taken.
    uint32_t takeRun(std::atomic<uint32_t>& next, uint64_t blockLists, uint64_t total, uint64_t* first) const {
        uint32_t at = next.load(std::memory_order_relaxed);
        for (;;) {
            const uint32_t n = frameRunLength(at, blockLists, total, workers_);
            if (n == 0) return 0;
            if (next.compare_exchange_weak(at, at + n, std::memory_order_relaxed)) {
                *first = at;
                return n;
            }
        }
    }

    // The tree drawn after the one at *at (-1: before the first): the drawable
    // blocks of the loaded-block list in its order (unless the view turns blocks
    // off), then the com tree (unless only focused groups are drawn); null after
    // the last.
    OctGrid* nextTree(const CpuBlockSet& blocks, int32_t* at) const {
        const int32_t n = drawnBlockCount(view_, blocks);
        while (++*at < n)
            if (OctGrid* block = drawableBlock(blocks, *at)) return block;
        if (*at == n && comTree_ && !groupFocusOnly_ && comTree_->lists && comTree_->nodes) return comTree_;
        *at = n + 1;
        return nullptr;
    }

    void setReferences(const PointReferences& refs, const CpuBlockSet& blocks) {
        refs_ = refs;
        projection_.words = refs.words;
        comTreeReference_ = refs.treeReference(uint32_t(drawnBlockCount(view_, blocks)));
        // The wide batches' pixel indices are 32-bit.
        wide_ = nullptr;
        const Projection& P = projection_;
        if (refs.words && mode_ == DrawMode::Mono && wideBatches() && P.pixelsPerEye <= size_t(INT32_MAX)) {
            WideProjection& w = wideProjection_;
            for (int k = 0; k < 4; ++k) w.m[0][k] = P.column[k], w.m[1][k] = P.row[k], w.m[2][k] = P.depth[k];
            w.halfWidth = P.halfWidth, w.centreRow = P.centreRow, w.centreLeft = P.centreLeft;
            w.separation = P.separation;
            w.clipFront = P.clipFront, w.clipFar = P.clipFar;
            w.lastRow = P.lastRow, w.lastColumn = P.lastColumn, w.width = uint32_t(P.width);
            wide_ = &w;
            wideRoutines_ = &wideRoutines();
        }
    }

    // Sets the colour rules up for the tree of a reference; false when there is none.
    bool enterNumberedTree(const CpuBlockSet& blocks, uint32_t number, int32_t blockCount) {
        if (number < uint32_t(blockCount)) {
            OctGrid* block = drawableBlock(blocks, int32_t(number));
            if (block) enterTree(block, int32_t(number));
            return block != nullptr;
        }
        if (number != uint32_t(blockCount) || !comTree_ || !comTree_->nodes) return false;
        enterTree(comTree_, blockCount);
        return true;
    }


    // Sets up the drawing of a tree's lists (number: its place in the loaded-block
    // list; the com tree's is the list's length): a block keeps the shading flag
    // only when it has a density channel; the com tree never does.
    void enterTree(OctGrid* tree, int32_t number) {
        setTree(tree);
        view_.viewFlags &= ~kViewDensityShading;
        if (tree != comTree_ && density_) view_.viewFlags |= shading_;
        treeReference_ = refs_.treeReference(uint32_t(number));
    }

    // List i of the current tree: a block's list through the root-list order, or a
    // com-tree list of the overview pass.
    void drawTreeList(uint32_t i) {
        if (tree_ == comTree_) {
            drawOverviewList(i);
            return;
        }
        const uint32_t list = tree_->listWords ? tree_->listWords[i] : i;
        if (list < tree_->listCount) drawList(list, view_.renderingQuality);
    }

    // The trees' lists numbered one after another; each worker takes the next run
    // of them from the counter it shares with the others until none is left.
    void drawSharedRuns(const CpuBlockSet& blocks, std::atomic<uint32_t>& next) {
        uint64_t total = 0, blockLists = 0;
        int32_t at = -1;
        while (const OctGrid* tree = nextTree(blocks, &at)) {
            total += tree->listCount;
            if (tree != comTree_) blockLists = total;
        }
        at = -1;
        OctGrid* tree = nextTree(blocks, &at);
        uint64_t base = 0;  // the number of tree's first list
        uint64_t first = 0;
        while (const uint32_t n = takeRun(next, blockLists, total, &first)) {
            // Runs only move forward: the trees before this one are done with.
            for (uint64_t i = first; i < first + n; ++i) {
                while (tree && i >= base + tree->listCount) {
                    base += tree->listCount;
                    tree = nextTree(blocks, &at);
                }
                if (!tree) return;
                if (tree_ != tree) {
                    enterTree(tree, at);
                    orderNearFirst();
                }
                const uint32_t k = uint32_t(i - base);
                drawTreeList(tree_ != comTree_ && !nearFirst_.empty() ? nearFirst_[k] : k);
            }
        }
    }

    // The camera distance of a cell's centre, for the order the cells are drawn in
    // (not a number counts as farthest: the orders stay strict).
    float centreDepth(const GridC32Handle& h) const {
        const Point3Di c = OctGrid::cellCentre(h);
        const float d = float(mode_ == DrawMode::Parallel ? parallelDepth(c.x, c.y, c.z)
                                                          : dot(view_.hostMatrix[2], c.x, c.y, c.z));
        return d == d ? d : std::numeric_limits<float>::infinity();
    }

    // The order in which the descent visits a cell's children: nearest first, so
    // that the points drawn later mostly lie behind those drawn before. The camera
    // distance is linear in the grid position, so one order serves every cell: child
    // k lies in the upper half of x, y and z where bit 0, 1 and 2 of k is clear, and
    // cells are half as tall as wide.
    void orderChildren() {
        double ax, ay, az;  // camera distance per grid unit along x, y and z
        if (mode_ == DrawMode::Parallel) {
            const PointCloudSummary& s = view_.summary;
            const float* r = view_.rotation[2];
            ax = -(s.scaleX * r[0]), ay = -(s.scaleY * r[1]), az = -(s.scaleZ * view_.elevationK * r[2]);
        } else {
            ax = view_.hostMatrix[2][0], ay = view_.hostMatrix[2][1], az = view_.hostMatrix[2][2];
        }
        double key[8];
        for (int k = 0; k < 8; ++k) {
            key[k] = ((k & 1) ? 0.0 : ax) + ((k & 2) ? 0.0 : ay) + ((k & 4) ? 0.0 : az * 0.5);
            if (key[k] != key[k]) key[k] = 0.0;  // not a number: the stored order
            childOrder_[k] = k;
        }
        std::stable_sort(std::begin(childOrder_), std::end(childOrder_), [&](int a, int b) { return key[a] < key[b]; });
    }

    // The current block's lists (their places in its list order) nearest first, by
    // the camera distance of their cells' centres, so that most of the points drawn
    // later lie behind those already drawn and fail the depth test without a swap.
    // Every worker orders a block alike (ties by place).
    void orderNearFirst() {
        nearFirst_.clear();
        if (tree_ == comTree_) return;
        const uint32_t n = tree_->listCount;
        std::vector<std::pair<float, uint32_t>> keyed;
        keyed.reserve(n);
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t list = tree_->listWords ? tree_->listWords[k] : k;
            float depth = 0.0f;
            if (list < n) {
                GridC32Handle h;
                tree_->cellFromList(&h, tree_->lists[list]);
                depth = centreDepth(h);
            }
            keyed.emplace_back(depth, k);
        }
        std::sort(keyed.begin(), keyed.end());
        nearFirst_.resize(n);
        for (uint32_t k = 0; k < n; ++k) nearFirst_[k] = keyed[k].second;
    }

    void setTree(OctGrid* tree) {
        tree_ = tree;
        view_.tree = tree;
        shown_ = tree->channels[kShownChannelSlot];
        density_ = tree->channels[kDensityChannelSlot];
        if (density_ && (!density_->values || density_->width == 0)) density_ = nullptr;
    }

    // ---- projection -----------------------------------------------------------

    // Camera distance of a grid point in a parallel view.
    double parallelDepth(double gx, double gy, double gz) const {
        const PointCloudSummary& s = view_.summary;
        const double x = s.offsetX + gx * s.scaleX, y = s.offsetY + gy * s.scaleY;
        const double z = (s.offsetZ + gz * s.scaleZ - view_.elevationZ0) * view_.elevationK + view_.elevationZ0;
        const float* r = view_.rotation[2];
        return -(float((x - view_.cameraN) * r[0]) + float((y - view_.cameraE) * r[1]) +
                 float((z - view_.cameraZ) * r[2]));
    }

    // Screen size of a cell (0: culled).
    int64_t nodeScreenSize(const GridC32Handle& h) const {
        const uint32_t level = h.level();
        if (level >= 31) return 0;
        const Point3Di c = OctGrid::cellCentre(h);
        const double cs = double(uint64_t(2) << level) * view_.summary.scaleX;
        const double margin = cs * double(view_.extent[2]);
        const double near = view_.clipFront, far = view_.clipFar;
        double d, scale, s;
        if (mode_ == DrawMode::Parallel) {
            d = parallelDepth(c.x, c.y, c.z);
            if (!(d > near - margin && d < far + margin)) return 0;
            scale = std::fabs(double(view_.halfWidth));
            s = scale * view_.aspect * cs;
        } else {
            d = dot(view_.hostMatrix[2], c.x, c.y, c.z);
            const int64_t lo = saturate(near - margin), hi = saturate(far + margin), di = saturate(d);
            if (di < lo || di > hi) return 0;
            scale = std::fabs(double(view_.halfWidth) / d);
            s = scale * view_.aspect * cs * view_.focalLength;
        }
        const int64_t hx = saturate(s * view_.extent[0]), hy = saturate(s * view_.extent[1]);
        const int64_t m = view_.cullingMargin;
        const int64_t col = saturate(dot(view_.hostMatrix[0], c.x, c.y, c.z) * scale + view_.centreColumn);
        const int64_t row = saturate(dot(view_.hostMatrix[1], c.x, c.y, c.z) * scale + view_.centreRow);
        if (col < m - hx || col >= view_.width - m + hx) return 0;
        if (row < m - hy || row >= view_.height - m + hy) return 0;
        return std::min<int64_t>(((hx + hy) >> 1) * 8 + 1, INT32_MAX);
    }

    // What the point routines read of the view, copied once per call into locals
    // of the drawing loops (so they stay in registers while the frame is written).
    struct Projection {
        double column[4], row[4], depth[4];
        double halfWidth, centreRow, centreLeft, centreRight, separation;
        float clipFront, clipFar;
        uint32_t lastRow, lastColumn;
        size_t width, pixelsPerEye;
        uint32_t* colour;
        uint32_t* depthWords;
        uint64_t* words;  // the frame words of a frame coloured after drawing, else null
    };
    Projection projection() const {
        Projection p;
        for (int k = 0; k < 4; ++k) {
            p.column[k] = view_.hostMatrix[0][k];
            p.row[k] = view_.hostMatrix[1][k];
            p.depth[k] = view_.hostMatrix[2][k];
        }
        p.halfWidth = view_.halfWidth;
        p.centreRow = view_.centreRow;
        p.centreLeft = view_.centreColumnLeft;
        p.centreRight = view_.centreColumnRight;
        p.separation = view_.stereoDistance;
        p.clipFront = view_.clipFront;
        p.clipFar = view_.clipFar;
        p.lastRow = uint32_t(view_.lastRow);
        p.lastColumn = uint32_t(view_.lastColumn);
        p.width = size_t(view_.width);
        p.pixelsPerEye = size_t(view_.pixelCount);
        p.colour = view_.frameSlice;
        p.depthWords = view_.depthSlice;
        p.words = refs_.words;
        return p;
    }

    // Pixel of a grid point: false when clipped or outside the frame. col2 is the
    // right eye's column (stereo only; -1 when outside).
    struct Projected {
        float depth;
        int row, col1, col2;
        bool in;  // a batch's point: whether it lies in the frame between the clip planes
    };
    template <DrawMode M>
    [[gnu::always_inline]] bool project(const Projection& P, double x, double y, double z, Projected* p) const {
        double d, s;
        if constexpr (M == DrawMode::Parallel) {
            d = parallelDepth(x, y, z);
            s = P.halfWidth;
        } else {
            d = dot(P.depth, x, y, z);
        }
        const float df = float(d);
        if (!(P.clipFront < df && df <= P.clipFar)) return false;
        if constexpr (M != DrawMode::Parallel) s = P.halfWidth / d;
        const int row = toPixel(dot(P.row, x, y, z) * s + P.centreRow);
        if (uint32_t(row) > P.lastRow) return false;
        const double v = dot(P.column, x, y, z);
        p->depth = df;
        p->row = row;
        p->col1 = toPixel((v + P.separation) * s + P.centreLeft);
        if constexpr (M == DrawMode::Stereo) {
            p->col2 = toPixel((v - P.separation) * s + P.centreRight);
            if (uint32_t(p->col2) > P.lastColumn) p->col2 = -1;
            if (uint32_t(p->col1) > P.lastColumn) p->col1 = -1;
            return p->col1 >= 0 || p->col2 >= 0;
        } else {
            return uint32_t(p->col1) <= P.lastColumn;
        }
    }

    // The depth test and write of one pixel. colour() is called at most once per
    // point (cached in *colour, 0 until computed).
    template <DrawMode M, typename ColourFn>
    [[gnu::always_inline]] void writePixel(const Projection& P, size_t index, float depth, uint32_t* colour,
                                           ColourFn&& colourFn) const {
        std::atomic_ref<uint32_t> stored(P.depthWords[index]);
        uint32_t current = stored.load(std::memory_order_relaxed);
        // A swap lost to another worker is tried again while the point is still the
        // nearer one: dropping it could leave a farther point in the pixel.
        if constexpr (M == DrawMode::Parallel) {
            if (!(depth < std::bit_cast<float>(current))) return;
            if (!*colour) *colour = colourFn();
            current = stored.load(std::memory_order_relaxed);
            do {
                if (!(depth < std::bit_cast<float>(current))) return;
            } while (!stored.compare_exchange_weak(current, std::bit_cast<uint32_t>(depth)));
            if (*colour) colourWhileNearest(P, index, std::bit_cast<uint32_t>(depth), *colour);
        } else {
            const int32_t bits = std::bit_cast<int32_t>(depth);
            if (bits >= int32_t(current)) return;
            if (!*colour) *colour = colourFn();
            current = stored.load(std::memory_order_relaxed);
            do {
                if (bits >= int32_t(current)) return;
            } while (!stored.compare_exchange_weak(current, uint32_t(bits)));
            colourWhileNearest(P, index, uint32_t(bits), *colour);
        }
    }

    // Writes the colour of the point whose depth (bits) a pixel took, while the
    // pixel's depth is still that one: a nearer point another worker drew meanwhile
    // keeps its own colour, whichever of the two would have stored last. (The depth
    // swaps and these reads and swaps are sequentially consistent: the same
    // instructions as relaxed ones on x86.) Left open: a nearer point whose colour
    // is the one this swap expects.
    [[gnu::always_inline]] static void colourWhileNearest(const Projection& P, size_t index, uint32_t bits,
                                                          uint32_t colour) {
        std::atomic_ref<uint32_t> depth(P.depthWords[index]), pixel(P.colour[index]);
        uint32_t seen = pixel.load();
        while (depth.load() == bits && !pixel.compare_exchange_weak(seen, colour)) {
        }
    }

    // The depth test and write of one pixel's frame word (a frame coloured after
    // drawing: mono only): the depth and the point's reference change together.
    [[gnu::always_inline]] void writeWord(const Projection& P, size_t index, float depth, uint64_t i) const {
        std::atomic_ref<uint64_t> stored(P.words[index]);
        uint64_t current = stored.load(std::memory_order_relaxed);
        const int32_t bits = std::bit_cast<int32_t>(depth);
        if (bits >= int32_t(current >> 32)) return;
        const uint64_t word = uint64_t(uint32_t(bits)) << 32 | refs_.reference(treeReference_, i);
        // A swap lost to another worker is tried again while the point is still the
        // nearer one: dropping it could leave a farther point in the pixel.
        while (!stored.compare_exchange_weak(current, word, std::memory_order_relaxed))
            if (bits >= int32_t(current >> 32)) return;
    }

    // Draws point i (grid x, y, z) of the current tree; `extra` is added to the
    // stored depth (com-tree nodes sit behind the blocks' own points).
    template <DrawMode M>
    [[gnu::always_inline]] void plot(const Projection& P, uint64_t i, double x, double y, double z,
                                     float extra = 0.0f) const {
        Projected p;
        if (!project<M>(P, x, y, z, &p)) return;
        const float depth = rules::drawnDepth(p.depth + extra, x, y, z);
        if constexpr (M == DrawMode::Mono) {
            if (P.words) {
                writeWord(P, size_t(p.row) * P.width + size_t(p.col1), depth, i);
                return;
            }
        }
        uint32_t colour = 0;
        const size_t rowBase = size_t(p.row) * P.width;
        auto colourAt = [&](int col, bool rightEye) {
            return [&, col, rightEye] { return pointColourCpu(i, view_, col, p.row, depth, rightEye, tables_); };
        };
        if (p.col1 >= 0) writePixel<M>(P, rowBase + size_t(p.col1), depth, &colour, colourAt(p.col1, false));
        if constexpr (M == DrawMode::Stereo)
            if (p.col2 >= 0)
                writePixel<M>(P, P.pixelsPerEye + rowBase + size_t(p.col2), depth, &colour, colourAt(p.col2, true));
    }

    // ---- block lists --------------------------------------------------------------

    // Whether point i passes the density clip and the group display rules.
    bool pointShown(uint64_t i) const {
        if (density_ && i < density_->count &&
            rules::densityClipped(density_->values[i * density_->width], view_.densityClip))
            return false;
        if (!channelUsesGroups(view_.channel)) return true;
        if (!shown_ || !shown_->values || shown_->width < 4 || i >= shown_->count) return false;
        uint32_t word;
        std::memcpy(&word, shown_->values.get() + i * shown_->width, 4);
        const uint32_t state = (word & kGroupStateMask) >> 30;
        const uint32_t mode = view_.groupDisplayMode;
        if (state == 3 || (state == 1 && mode == 2)) return false;
        if ((state == 0 || state == 2) && mode == 3) return false;
        return true;
    }

    // What a cell draws of each encoding's run (G16, G11, G5): its step (counted
    // along the list's runs), and for a leaf how many of its first points.
    struct CellPlan {
        uint64_t step;
        uint64_t kept[3];
    };
    CellPlan planCell(const GridC32Handle& h, int64_t budget) const {
        const uint64_t n16 = h.g16Count(), n11 = h.g11Count, n5 = h.g5Count;
        CellPlan plan{rules::cellStep(list_, h.count(), budget), {0, 0, 0}};
        if (h.leaf()) {
            plan.kept[0] = n16 ? rules::keptPoints(h.g16Start() - list_.start16, n16, plan.step) : 0;
            plan.kept[1] = n11 ? rules::keptPoints(h.g11Offset - list_.start11, n11, plan.step) : 0;
            plan.kept[2] = n5 ? rules::keptPoints(h.g5Offset - list_.start5, n5, plan.step) : 0;
        }
        return plan;
    }

    template <DrawMode M>
    void drawPointsAs(const GridC32Handle& h, const CellPlan& plan) {
        const OctGrid& t = *tree_;
        const uint64_t first = h.firstPoint();
        const uint32_t ox = uint32_t(h.x), oy = uint32_t(h.y), oz = uint32_t(h.z);
        const uint64_t n16 = h.g16Count(), n11 = h.g11Count, n5 = h.g5Count;
        // No density byte is below a clip of 0 or less: the density test is left out.
        const bool filter = (density_ && view_.densityClip > 0.0f) || channelUsesGroups(view_.channel);
        const Projection& P = projection_;
        PointBatch& batch = batch_;
        auto emit = [&](uint64_t i, uint32_t x, uint32_t y, uint32_t z) {
            if (filter && !pointShown(i)) return;
            if constexpr (M == DrawMode::Mono) {
                if (batch.add(i, x, y, z)) plotBatch(P, batch);
            } else {
                plot<M>(P, i, int32_t(x), int32_t(y), int32_t(z));
            }
        };
        // The points the cell keeps of its run (encoding e) of n points that starts
        // `offset` points into the list's run: fn(k) for each, k counted in the cell
        // (a leaf's first ones, rules::keptPoints).
        const uint64_t step = plan.step;
        const bool leaf = h.leaf();
        auto kept = [&](int e, uint64_t offset, uint64_t n, auto fn) {
            if (leaf) {
                const uint64_t m = std::min(plan.kept[e], n);
                visited_ += m;
                for (uint64_t k = 0; k < m; ++k) fn(k);
                return;
            }
            for (uint64_t j = rules::firstThinnedStep(offset, step);; ++j) {
                const uint64_t k = rules::thinnedPoint(j, step) - offset;
                if (k >= n) break;
                ++visited_;
                fn(k);
            }
        };
        if constexpr (M == DrawMode::Mono) {
            if (leaf && !filter) {
                drawLeafRuns(h, plan);
                return;
            }
        }
        if (n16 && t.g16) {
            const uint64_t start = h.g16Start();
            const G16Point* run = t.g16 + start;
            kept(0, start - list_.start16, n16,
                 [&](uint64_t k) { emit(first + k, run[k].x | ox, run[k].y | oy, run[k].z | oz); });
        }
        if (n11 && t.g11) {
            const uint32_t* run = t.g11 + h.g11Offset;
            kept(1, h.g11Offset - list_.start11, n11, [&](uint64_t k) {
                const uint32_t v = run[k];
                emit(first + n16 + k, (v & 0x7FFu) | ox, ((v >> 11) & 0x7FFu) | oy, (v >> 22) | oz);
            });
        }
        if (n5 && t.g5) {
            kept(2, h.g5Offset - list_.start5, n5, [&](uint64_t k) {
                const uint64_t j = h.g5Offset + k;
                const uint32_t v = t.g5[j];
                const uint32_t zBit = t.g5ZBits ? (t.g5ZBits[j >> 3] >> (j & 7)) & 1u : 0u;
                emit(first + n16 + n11 + k, (v & 63u) | ox, ((v >> 6) & 63u) | oy, ((((v >> 12) & 15u) << 1) | zBit) | oz);
            });
        }
    }

    // A mono leaf's kept points without a filter: each run's first points go into the
    // batch a stretch at a time.
    void drawLeafRuns(const GridC32Handle& h, const CellPlan& plan) {
        const OctGrid& t = *tree_;
        const uint64_t first = h.firstPoint();
        const uint32_t ox = uint32_t(h.x), oy = uint32_t(h.y), oz = uint32_t(h.z);
        const uint64_t n16 = h.g16Count(), n11 = h.g11Count, n5 = h.g5Count;
        if (n16 && t.g16) {
            const G16Point* run = t.g16 + h.g16Start();
            appendRun(first, std::min(plan.kept[0], n16),
                      [&](uint64_t k, int32_t* x, int32_t* y, int32_t* z) {
                          *x = int32_t(run[k].x | ox), *y = int32_t(run[k].y | oy), *z = int32_t(run[k].z | oz);
                      });
        }
        if (n11 && t.g11) {
            const uint32_t* run = t.g11 + h.g11Offset;
            appendRun(first + n16, std::min(plan.kept[1], n11), [&](uint64_t k, int32_t* x, int32_t* y, int32_t* z) {
                const uint32_t v = run[k];
                *x = int32_t((v & 0x7FFu) | ox), *y = int32_t(((v >> 11) & 0x7FFu) | oy), *z = int32_t((v >> 22) | oz);
            });
        }
        if (n5 && t.g5) {
            appendRun(first + n16 + n11, std::min(plan.kept[2], n5), [&](uint64_t k, int32_t* x, int32_t* y, int32_t* z) {
                const uint64_t j = h.g5Offset + k;
                const uint32_t v = t.g5[j];
                const uint32_t zBit = t.g5ZBits ? (t.g5ZBits[j >> 3] >> (j & 7)) & 1u : 0u;
                *x = int32_t((v & 63u) | ox), *y = int32_t(((v >> 6) & 63u) | oy);
                *z = int32_t(((((v >> 12) & 15u) << 1) | zBit) | oz);
            });
        }
    }

    // Points k = 0 .. m - 1 of a run (point index firstIndex + k) into the batch,
    // decode(k, &x, &y, &z) giving each one's grid position; a full batch is drawn.
    template <class Decode>
    void appendRun(uint64_t firstIndex, uint64_t m, Decode&& decode) {
        visited_ += m;
        PointBatch& b = batch_;
        for (uint64_t k = 0; k < m;) {
            const int size = b.size;
            const int take = int(std::min<uint64_t>(uint64_t(PointBatch::kCapacity - size), m - k));
            int32_t* __restrict x = b.x + size;
            int32_t* __restrict y = b.y + size;
            int32_t* __restrict z = b.z + size;
            uint64_t* __restrict index = b.index + size;
            for (int j = 0; j < take; ++j) {
                decode(k + uint64_t(j), x + j, y + j, z + j);
                index[j] = firstIndex + k + uint64_t(j);
            }
            k += uint64_t(take);
            b.size = size + take;
            if (b.size == PointBatch::kCapacity) plotBatch(projection_, b);
        }
    }

    // Draws the points the batch still holds (a list's cells fill it one after another).
    void flushBatch() {
        if (batch_.size) plotBatch(projection_, batch_);
    }

    // Points of a mono view gathered to be projected two at a time.
    struct PointBatch {
        static constexpr int kCapacity = 64;
        // The wide routines read up to 8 places past the last (into the next array).
        alignas(16) int32_t x[kCapacity], y[kCapacity], z[kCapacity];
        uint64_t index[kCapacity];
        int size = 0;
        // True when the batch is full.
        bool add(uint64_t i, uint32_t px, uint32_t py, uint32_t pz) {
            x[size] = int32_t(px), y[size] = int32_t(py), z[size] = int32_t(pz);
            index[size] = i;
            return ++size == kCapacity;
        }
    };

    // The mono point routine over a batch: the same arithmetic as project<Mono>
    // (each product and sum in the same order), with the wide routines
    // (cpu_render_wide.h, every vector target) when the frame's pixels refer to their
    // points, else four points at a time with AVX, else two.
    void plotBatch(const Projection& P, PointBatch& b) {
        const int n = b.size;
        b.size = 0;
        if (P.words) {
            // The pixels' words are asked for together, then tested: the batch's
            // points wait for their pixels at once, not one after another.
            uint32_t pixelAt[PointBatch::kCapacity + kWideBatchRoom];
            float nearAt[PointBatch::kCapacity + kWideBatchRoom];
            int32_t pointAt[PointBatch::kCapacity + kWideBatchRoom];
            int m = 0;
            if (wide_) {
                m = wideRoutines_->framePixelsWide(*wide_, b.x, b.y, b.z, n, pixelAt, nearAt, pointAt);
            } else {
                Projected at[PointBatch::kCapacity];
                projectBatch(P, b, n, at);
                for (int k = 0; k < n; ++k) {
                    if (!at[k].in) continue;
                    pixelAt[m] = uint32_t(size_t(at[k].row) * P.width + size_t(at[k].col1));
                    nearAt[m] = at[k].depth;
                    pointAt[m++] = k;
                }
            }
            for (int j = 0; j < m; ++j) __builtin_prefetch(P.words + pixelAt[j], 1);
            if (wide_) {
                // The depth tests at once; only the points nearer than their pixels'
                // words go on, one by one (about one in eight).
                for (uint64_t nearer = wideRoutines_->nearerThanTheirPixels(P.words, pixelAt, nearAt, m); nearer;
                     nearer &= nearer - 1) {
                    const int q = std::countr_zero(nearer), k = pointAt[q];
                    writeWord(P, pixelAt[q], rules::drawnDepth(nearAt[q], b.x[k], b.y[k], b.z[k]), b.index[k]);
                }
                return;
            }
            for (int j = 0; j < m; ++j) {
                // The drawn depth is the point's own moved farther (rules::drawnDepth):
                // a point not nearer than its pixel's is not nearer after the move.
                const uint64_t word = std::atomic_ref<uint64_t>(P.words[pixelAt[j]]).load(std::memory_order_relaxed);
                if (std::bit_cast<int32_t>(nearAt[j]) >= int32_t(word >> 32)) continue;
                const int k = pointAt[j];
                writeWord(P, pixelAt[j], rules::drawnDepth(nearAt[j], b.x[k], b.y[k], b.z[k]), b.index[k]);
            }
            return;
        }
        Projected at[PointBatch::kCapacity];
        projectBatch(P, b, n, at);
        for (int k = 0; k < n; ++k) {
            if (!at[k].in) continue;
            const int r = at[k].row, c = at[k].col1;
            const uint64_t i = b.index[k];
            const size_t index = size_t(r) * P.width + size_t(c);
            const float dd = rules::drawnDepth(at[k].depth, b.x[k], b.y[k], b.z[k]);
            uint32_t colour = 0;
            writePixel<DrawMode::Mono>(P, index, dd, &colour,
                                       [&] { return pointColourCpu(i, view_, c, r, dd, false, tables_); });
        }
    }

    // The batch's first n points projected (four at a time with AVX, else two): each
    // one's pixel and depth, and whether it lies in the frame between the clip planes.
    void projectBatch(const Projection& P, PointBatch& b, int n, Projected* at) const {
        alignas(16) double depth[PointBatch::kCapacity], row[PointBatch::kCapacity], column[PointBatch::kCapacity];
        for (int k = n; k < ((n + 3) & ~3); ++k) b.x[k] = b.x[n - 1], b.y[k] = b.y[n - 1], b.z[k] = b.z[n - 1];
        bool projected = false;
#if defined(__x86_64__) && defined(__GNUC__)
        if (hasAvx()) {
            const double matrix[3][4] = {{P.column[0], P.column[1], P.column[2], P.column[3]},
                                         {P.row[0], P.row[1], P.row[2], P.row[3]},
                                         {P.depth[0], P.depth[1], P.depth[2], P.depth[3]}};
            const double constants[4] = {P.halfWidth, P.centreRow, P.centreLeft, P.separation};
            projectFourWide(matrix, constants, b.x, b.y, b.z, n, depth, row, column);
            projected = true;
        }
#endif
#if defined(__SSE2__)
        auto dot2 = [](const double m[4], __m128d x, __m128d y, __m128d z) {
            return _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(m[0]), x), _mm_mul_pd(_mm_set1_pd(m[1]), y)),
                                         _mm_mul_pd(_mm_set1_pd(m[2]), z)),
                              _mm_set1_pd(m[3]));
        };
        for (int k = 0; !projected && k < n; k += 2) {
            auto two = [](const int32_t* v) { return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v))); };
            const __m128d x = two(b.x + k), y = two(b.y + k), z = two(b.z + k);
            const __m128d d = dot2(P.depth, x, y, z);
            const __m128d s = _mm_div_pd(_mm_set1_pd(P.halfWidth), d);
            _mm_store_pd(depth + k, d);
            _mm_store_pd(row + k, _mm_add_pd(_mm_mul_pd(dot2(P.row, x, y, z), s), _mm_set1_pd(P.centreRow)));
            _mm_store_pd(column + k,
                         _mm_add_pd(_mm_mul_pd(_mm_add_pd(dot2(P.column, x, y, z), _mm_set1_pd(P.separation)), s),
                                    _mm_set1_pd(P.centreLeft)));
        }
        // Truncation as the instruction does it: out of range (or not a number)
        // gives the lowest integer, which the unsigned range tests reject.
        auto pixel = [](double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); };
#else
        for (int k = 0; !projected && k < n; ++k) {
            depth[k] = dot(P.depth, b.x[k], b.y[k], b.z[k]);
            const double s = P.halfWidth / depth[k];
            row[k] = dot(P.row, b.x[k], b.y[k], b.z[k]) * s + P.centreRow;
            column[k] = (dot(P.column, b.x[k], b.y[k], b.z[k]) + P.separation) * s + P.centreLeft;
        }
        auto pixel = [](double v) { return toPixel(v); };
#endif
        for (int k = 0; k < n; ++k) {
            Projected& p = at[k];
            p.depth = float(depth[k]);
            p.in = false;
            if (!(P.clipFront < p.depth && p.depth <= P.clipFar)) continue;
            p.row = pixel(row[k]);
            if (uint32_t(p.row) > P.lastRow) continue;
            p.col1 = pixel(column[k]);
            p.in = uint32_t(p.col1) <= P.lastColumn;
        }
    }

    // ---- user renders: points reported to the host -----------------------------

    template <DrawMode M>
    void reportPointsAs(const GridC32Handle& h, int64_t budget) {
        const OctGrid& t = *tree_;
        const uint64_t count = h.count();
        const double b = double(std::min<int64_t>(budget, 0xFFFF));
        const uint64_t stride = uint64_t(double(count) * 100.0 / (b * b + 0.001) + 1.0);
        const uint64_t first = h.firstPoint();
        const uint32_t ox = uint32_t(h.x), oy = uint32_t(h.y), oz = uint32_t(h.z);
        const uint64_t n16 = h.g16Count(), n11 = h.g11Count;
        const Projection P = projection();
        auto report = [&](uint64_t i, uint32_t x, uint32_t y, uint32_t z) {
            if (i >= t.pointCount) return;
            const uint32_t k = t.pointOrder ? t.pointOrder[i] : uint32_t(i);
            reportPoint<M>(P, k, int32_t(x), int32_t(y), int32_t(z));
        };
        // The G16 and G11 points; the coarse G5 points are left out.
        if (n16 && t.g16) {
            const G16Point* run = t.g16 + h.g16Start();
            for (uint64_t k = 0; k < n16; k += stride) report(first + k, run[k].x | ox, run[k].y | oy, run[k].z | oz);
        }
        if (n11 && t.g11) {
            const uint32_t* run = t.g11 + h.g11Offset;
            for (uint64_t k = 0; k < n11; k += stride) {
                const uint32_t v = run[k];
                report(first + n16 + k, (v & 0x7FFu) | ox, ((v >> 11) & 0x7FFu) | oy, (v >> 22) | oz);
            }
        }
    }

    // Reports the point when it lies in front of what either eye's pixel holds.
    template <DrawMode M>
    void reportPoint(const Projection& P, uint32_t k, double x, double y, double z) const {
        Projected p;
        if (!project<M>(P, x, y, z, &p)) return;
        const size_t rowBase = size_t(p.row) * P.width;
        auto inFront = [&](size_t index) {
            return p.depth < std::bit_cast<float>(std::atomic_ref<uint32_t>(P.depthWords[index]).load(
                                 std::memory_order_relaxed));
        };
        bool seen = p.col1 >= 0 && inFront(rowBase + size_t(p.col1));
        if constexpr (M == DrawMode::Stereo)
            if (!seen && p.col2 >= 0) seen = inFront(P.pixelsPerEye + rowBase + size_t(p.col2));
        if (seen) userReport_(k, p.depth);
    }

    void reportPoints(const GridC32Handle& h, int64_t budget) {
        switch (mode_) {
            case DrawMode::Mono: reportPointsAs<DrawMode::Mono>(h, budget); break;
            case DrawMode::Stereo: reportPointsAs<DrawMode::Stereo>(h, budget); break;
            case DrawMode::Parallel: reportPointsAs<DrawMode::Parallel>(h, budget); break;
        }
    }

    void drawPoints(const GridC32Handle& h, int64_t budget) {
        if (userReport_) return reportPoints(h, budget);
        drawPlanned(h, planCell(h, budget));
    }
    void drawPlanned(const GridC32Handle& h, const CellPlan& plan) {
        switch (mode_) {
            case DrawMode::Mono: drawPointsAs<DrawMode::Mono>(h, plan); break;
            case DrawMode::Stereo: drawPointsAs<DrawMode::Stereo>(h, plan); break;
            case DrawMode::Parallel: drawPointsAs<DrawMode::Parallel>(h, plan); break;
        }
    }

    // A cell whose points would all fail their depth tests is left out with its
    // subtree, before its children or points are read.
    void descendList(const GridC32Handle& h, int64_t budget) {
        if (leaveOutHidden_ && lookForHidden() && cellHidden(h)) return;
        if (budget < 16 || h.leaf()) {
            queueCell(h, budget);
            return;
        }
        GridC32Handle children[8];
        tree_->getChildren(children, h);
        for (const int k : childOrder_)
            if (children[k].count() > 0) descendList(children[k], budget / 2 + 1);
    }

    // The list's handle: its record expanded, with the fitted normal of the list
    // handle array when the plane fit left one there.
    GridC32Handle listHandle(uint32_t index) const {
        GridC32Handle h;
        tree_->cellFromList(&h, tree_->lists[index]);
        if (tree_->listHandles) {
            const GridC32Handle& fitted = tree_->listHandles[index];
            if ((fitted.flags & GridC32Handle::kFlat) && fitted.x == h.x && fitted.y == h.y && fitted.z == h.z) {
                h.flags |= GridC32Handle::kFlat;
                std::memcpy(h.normal, fitted.normal, sizeof h.normal);
            }
        }
        return h;
    }

    void drawList(uint32_t index, float q) {
        const GridC32Handle h = listHandle(index);
        if (h.count() < 1) return;
        const int64_t size = nodeScreenSize(h);
        if (size == 0) return;
        // Level of detail: the list's own points, thinned by its budget, however
        // small it is on screen (as the kernels draw it).
        float qq = q;
        if (h.flags & GridC32Handle::kFlat) {
            const Point3Di c = OctGrid::cellCentre(h);
            qq = rules::flatListQuality(view_, c.x, c.y, c.z, h.normal, q);
        }
        const int64_t budget = saturate(double(size) * qq);
        list_ = rules::listThinning(h.count(), h.firstPoint(), h.g11Offset, h.g5Offset, budget);
        leaveOutHidden_ = wide_ && !userReport_ && hiddenCellsLeftOut.load(std::memory_order_relaxed) &&
                          boxBoundsOf(h, &listBounds_);
        descendList(h, budget);
        drawQueuedCells();
        flushBatch();
    }

    // The grid corners of a cell's box (x and y span 2^(level + 1), z half that);
    // false for the cells above level 30, which reach round the grid.
    static bool cellBox(const GridC32Handle& h, int32_t low[3], int32_t high[3]) {
        const uint32_t level = h.level();
        if (level > 30) return false;
        const uint32_t span = (2u << level) - 1, spanZ = (1u << level) - 1;
        low[0] = h.x, low[1] = h.y, low[2] = h.z;
        high[0] = int32_t(uint32_t(h.x) | span), high[1] = int32_t(uint32_t(h.y) | span);
        high[2] = int32_t(uint32_t(h.z) | spanZ);
        return true;
    }

    // The depth bounds of a list's cells (boxHidden), from the list's box: the
    // depths' rounding room (over a thousand times a depth's rounding, which is at
    // most a few units of the last place of the sum of its terms' sizes), and the nearest
    // depth at which the largest of those sums is at most 1e5 times the depth and
    // a pixel place's at most 1e7 pixels, so that a corner's or a point's place is
    // off by well under a hundredth of a pixel. False when there is no box.
    bool boxBoundsOf(const GridC32Handle& list, BoxBounds* bounds) const {
        int32_t low[3], high[3];
        if (!cellBox(list, low, high)) return false;
        const Projection& P = projection_;
        double depth = 0, row = 0, column = 0;
        for (int k = 0; k < 8; ++k) {
            const double x = (k & 1) ? high[0] : low[0], y = (k & 2) ? high[1] : low[1], z = (k & 4) ? high[2] : low[2];
            auto size = [&](const double m[4]) {
                return std::fabs(m[0] * x) + std::fabs(m[1] * y) + std::fabs(m[2] * z) + std::fabs(m[3]);
            };
            depth = std::max(depth, size(P.depth));
            row = std::max(row, size(P.row));
            column = std::max(column, size(P.column) + std::fabs(P.separation));
        }
        bounds->depthRoom = 1e-12 * depth;
        bounds->nearest = std::max(1e-5 * depth, 1e-7 * std::fabs(P.halfWidth) * std::max(row, column));
        return bounds->depthRoom == bounds->depthRoom && bounds->nearest == bounds->nearest;
    }

    // Whether every point of the cell would fail its depth test (boxHidden).
    bool cellHidden(const GridC32Handle& h) {
        int32_t low[3], high[3];
        ++hiddenTests_;
        const bool hidden =
            cellBox(h, low, high) && wideRoutines_->boxHidden(*wide_, listBounds_, projection_.words, low, high);
        hiddenFound_ += hidden ? 1 : 0;
        return hidden;
    }

    // Whether the next cell is looked at: always while one look in eight or more
    // finds a hidden cell, else every fourth one (so the rate stays current).
    bool lookForHidden() {
        if (hiddenTests_ < 64 || hiddenFound_ * 8 >= hiddenTests_) return true;
        return (++hiddenSkips_ & 3) == 0;
    }

    // ---- cells drawn a few behind the descent ---------------------------------------

    // Each cell's points lie apart from the last cell's kept ones: the cells the
    // descent reaches wait in a short queue while the points they will draw are
    // fetched, so that drawing does not stall on each cell's first points. The
    // queue holds the cells of one list (their thinning is the list's).
    static constexpr int kCellsAhead = 4;
    struct QueuedCell {
        GridC32Handle cell;
        CellPlan plan;
    };

    void queueCell(const GridC32Handle& h, int64_t budget) {
        if (userReport_) return drawPoints(h, budget);
        const QueuedCell cell{h, planCell(h, budget)};
        // A leaf that keeps none of its points (one in seven of an oblique frame's) is done.
        if (h.leaf() && (cell.plan.kept[0] | cell.plan.kept[1] | cell.plan.kept[2]) == 0) return;
        fetchCellPoints(cell);
        if (queuedCount_ == kCellsAhead) {
            const QueuedCell oldest = queued_[queuedFirst_];
            queued_[queuedFirst_] = cell;
            queuedFirst_ = (queuedFirst_ + 1) % kCellsAhead;
            drawPlanned(oldest.cell, oldest.plan);
            return;
        }
        queued_[(queuedFirst_ + queuedCount_++) % kCellsAhead] = cell;
    }

    void drawQueuedCells() {
        while (queuedCount_ > 0) {
            const QueuedCell oldest = queued_[queuedFirst_];
            queuedFirst_ = (queuedFirst_ + 1) % kCellsAhead;
            --queuedCount_;
            drawPlanned(oldest.cell, oldest.plan);
        }
    }

    // Asks for the first lines of the points the cell will draw of each encoding:
    // a leaf's first points, an inner cell's first kept one. They come into the
    // second-level cache: asked into the first, they held up the drawing of the
    // cells before, whose reads waited for a place.
    void fetchCellPoints(const QueuedCell& q) const {
        const OctGrid& t = *tree_;
        const GridC32Handle& h = q.cell;
        auto fetch = [&](const void* run, size_t size, int e, uint64_t offset, uint64_t n) {
            if (!run || n == 0) return;
            uint64_t from = 0, kept = q.plan.kept[e];
            if (!h.leaf()) {
                from = rules::thinnedPoint(rules::firstThinnedStep(offset, q.plan.step), q.plan.step) - offset;
                kept = 1;
            }
            if (kept == 0 || from >= n) return;
            const char* p = static_cast<const char*>(run) + from * size;
            const uint64_t bytes = std::min<uint64_t>(std::min(kept, n - from) * size, kFetchBytes);
            for (uint64_t b = 0; b < bytes; b += 64) prefetchLineToL2(p + b);
        };
        const uint64_t start16 = h.g16Start();
        fetch(t.g16 ? t.g16 + start16 : nullptr, sizeof(G16Point), 0, start16 - list_.start16, h.g16Count());
        fetch(t.g11 ? t.g11 + h.g11Offset : nullptr, sizeof(uint32_t), 1, h.g11Offset - list_.start11, h.g11Count);
        fetch(t.g5 ? t.g5 + h.g5Offset : nullptr, sizeof(uint16_t), 2, h.g5Offset - list_.start5, h.g5Count);
    }
    static constexpr uint64_t kFetchBytes = 4 * 64;

    // ---- com tree -------------------------------------------------------------------

    void drawOverviewList(uint32_t i) {
        const OctGrid& t = *comTree_;
        const GridListRecord& record = t.lists[i];
        const uint32_t item = tree::word0Of(t.nodeAt(record.node()));
        if (!(item & NodeWord::kFlagA)) return;
        GridC32Handle h;
        t.cellFromList(&h, record);
        const int64_t size = nodeScreenSize(h);
        if (size == 0) return;
        const bool hold = (item & NodeWord::kFlagB) != 0;
        if (hold && size > 130) return;
        h.flags |= GridC32Handle::kFlagA;
        h.flags = hold ? (h.flags | GridC32Handle::kFlagB) : (h.flags & ~GridC32Handle::kFlagB);
        descendOverviewNode(h, saturate(double(view_.renderingQuality) * 0.675 * double(size)));
    }

    // The overview pass leaves out leaves whose points the loaded blocks hold.
    void descendOverviewNode(const GridC32Handle& h, int64_t budget) {
        if (budget > 32 && !h.leaf()) {
            GridC32Handle children[8];
            comTree_->getChildrenAny(children, h);
            for (const GridC32Handle& c : children)
                if (c.count() >= 1 && c.flagA()) descendOverviewNode(c, budget / 2);
            return;
        }
        if (h.leaf() && h.flagB()) return;
        if (h.count() >= 21) plotNode(h);
    }

    // One point at the node's origin, coloured by the node's value.
    void plotNode(const GridC32Handle& h) {
        const uint32_t level = h.level();
        const double hs = std::ldexp(1.0, int(level) + 1) * view_.summary.scaleX * 0.5;
        const float extra = float(hs + level * 0.001);
        const Projection& P = projection_;
        switch (mode_) {
            case DrawMode::Mono: plot<DrawMode::Mono>(P, h.node, h.x, h.y, h.z, extra); break;
            case DrawMode::Stereo: plot<DrawMode::Stereo>(P, h.node, h.x, h.y, h.z, extra); break;
            case DrawMode::Parallel: plot<DrawMode::Parallel>(P, h.node, h.x, h.y, h.z, extra); break;
        }
    }

    // ---- depth estimation -----------------------------------------------------------

    // The estimate bounds the depth of every point the view can show, so that clip
    // planes narrowed to it cut nothing away. A com-tree cell stands for points that
    // may lie anywhere in its box: each cell the walk stops at counts with the depth
    // range of its whole box, however few points it holds, whenever the box may
    // reach into the frame and the clip range (a sparse ground beside a dense roof,
    // or the near corner of a large cell, is as much part of the view as the rest).
    // Behind the farthest points the range keeps room of 1.442 half cells, and at
    // least the reach of a disc (discRoom), for the frame's discs, shaded deeper
    // towards their rims; in front it starts at the front clip at the nearest.
    void estimateList(uint32_t i) {
        const OctGrid& t = *comTree_;
        const GridListRecord& record = t.lists[i];
        if (!(tree::word0Of(t.nodeAt(record.node())) & NodeWord::kFlagA)) return;
        GridC32Handle h;
        t.cellFromList(&h, record);
        h.flags |= GridC32Handle::kFlagA;
        // The budget of the drawing's level of detail; a cell the drawing culls by its
        // centre may still reach into the frame: it counts whole.
        const int64_t size = nodeScreenSize(h);
        estimateCell(h, saturate(double(view_.renderingQuality) * 0.675 * double(size)));
    }

    // A cell reaching behind the camera is taken apart down to its leaves, so that
    // the cells in front give the nearest depth.
    void estimateCell(const GridC32Handle& h, int64_t budget) {
        double nearest, farthest;
        if (!cellDepthRange(h, &nearest, &farthest)) return;
        const bool behindCamera = mode_ != DrawMode::Parallel && nearest <= 0;
        if (!h.leaf() && (budget > 32 || behindCamera)) {
            GridC32Handle children[8];
            comTree_->getChildrenAny(children, h);
            for (const GridC32Handle& c : children)
                if (c.count() >= 1 && c.flagA()) estimateCell(c, budget / 2);
            return;
        }
        const double cellRoom = std::ldexp(1.0, int(h.level()) + 1) * view_.summary.scaleX * 0.5 * 1.442;
        const double room = std::max(cellRoom, discRoom(farthest));
        sampleDepth(float(std::max(nearest, double(view_.clipFront))), float(farthest + room));
    }

    // How far behind a point at depth d its disc reaches: the rim of the smallest
    // disc, which the finishing shades deepest for its size. The cells' room alone
    // follows the tree's leaves, whose size is bounded in grid units: in a file of
    // 0.01 mm units the leaves of a sparse ground were cut to a third of a metre and
    // the far plane cut its discs away, leaving dots where a centimetre grid drew
    // discs.
    double discRoom(double d) const {
        const rules::SplatDiscShade shade = rules::splatDiscShade(2, float(d), view_);
        const double room = double(shade.step) * (double(shade.area) + 0.01);
        return std::isfinite(room) ? room : 0.0;
    }

    // The depths the points of a cell's box may have (false when the box lies
    // outside the clip range or beside the frame: all its corners beyond one of the
    // view's planes). The frame is taken as reaching at least to the projection
    // centre, so that it holds the caller's own frame when that is drawn smaller
    // about the centre.
    bool cellDepthRange(const GridC32Handle& h, double* nearest, double* farthest) const {
        const double size = std::ldexp(1.0, int(h.level()) + 1);
        const bool parallel = mode_ == DrawMode::Parallel;
        const double halfWidth = view_.halfWidth, centreColumn = view_.centreColumnLeft, centreRow = view_.centreRow;
        const double left = std::min(0.0, centreColumn) - 1, right = std::max(double(view_.width), centreColumn) + 1;
        const double top = std::min(0.0, centreRow) - 1, bottom = std::max(double(view_.height), centreRow) + 1;
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        // Per plane, whether some corner lies on its inner side: left, right, top,
        // bottom (with w = 1 in a parallel view: column = X * halfWidth + centre).
        bool inside[4] = {};
        for (int k = 0; k < 8; ++k) {
            const double x = h.x + (k & 1 ? size : 0), y = h.y + (k & 2 ? size : 0), z = h.z + (k & 4 ? size : 0);
            const double d = parallel ? parallelDepth(x, y, z) : dot(view_.hostMatrix[2], x, y, z);
            const double w = parallel ? 1.0 : d;
            const double X = dot(view_.hostMatrix[0], x, y, z) * halfWidth, Y = dot(view_.hostMatrix[1], x, y, z) * halfWidth;
            inside[0] = inside[0] || X + (centreColumn - left) * w >= 0;
            inside[1] = inside[1] || X + (centreColumn - right) * w <= 0;
            inside[2] = inside[2] || Y + (centreRow - top) * w >= 0;
            inside[3] = inside[3] || Y + (centreRow - bottom) * w <= 0;
            lo = std::min(lo, d);
            hi = std::max(hi, d);
        }
        // Room for the rounding of a point's depth to float on either renderer.
        const double rounding = 1e-5 * std::max(std::fabs(lo), std::fabs(hi));
        lo -= rounding;
        hi += rounding;
        if (!(hi > view_.clipFront && lo <= view_.clipFar)) return false;
        if (!(inside[0] && inside[1] && inside[2] && inside[3])) return false;
        *nearest = lo;
        *farthest = hi;
        return true;
    }

    // Widens the sample to a cell's depth range and counts the cell in the bin of
    // its range's middle.
    void sampleDepth(float nearValue, float farValue) {
        DepthSampleBlock& s = *sample_;
        s.nearest = std::min(s.nearest, nearValue);
        s.farthest = std::max(s.farthest, farValue);
        int bin = 0;
        if (s.binWidth != 0.0f) {
            const float b = ((nearValue + farValue) * 0.5f - s.histogramStart) / s.binWidth;
            bin = b >= 1999.0f ? 1999 : (b > 0.0f ? int(b) : 0);
        }
        ++s.bins[bin];
    }

    ProjectionImageData view_;
    OctGrid* comTree_;
    OctGrid* tree_ = nullptr;
    std::vector<uint32_t> nearFirst_;  // the current block's lists in drawing order
    int childOrder_[8] = {0, 1, 2, 3, 4, 5, 6, 7};  // the descent's order of a cell's children
    const PointChannel* shown_ = nullptr;
    const PointChannel* density_ = nullptr;
    CpuColourTables tables_;
    DrawMode mode_ = DrawMode::Mono;
    bool groupFocusOnly_ = false;
    DepthSampleBlock* sample_ = nullptr;
    int workers_ = 1;
    int me_ = 0;
    uint32_t shading_ = 0;  // the shading flag of the render mode
    Projection projection_;  // what the point routines read of the view, made once
    uint64_t visited_ = 0;  // block points handed to the point routines
    QueuedCell queued_[kCellsAhead];
    PointBatch batch_;  // mono points waiting to be projected
    WideProjection wideProjection_{};
    const WideProjection* wide_ = nullptr;  // set when the batches take the wide routines
    const WideRoutines* wideRoutines_ = nullptr;  // the vector target's, with wide_
    BoxBounds listBounds_{};                // the depth bounds of the current list's cells
    bool leaveOutHidden_ = false;           // whether the current list's hidden cells are left out
    uint64_t hiddenTests_ = 0, hiddenFound_ = 0, hiddenSkips_ = 0;  // cells looked at, found hidden, passed by
    int queuedFirst_ = 0, queuedCount_ = 0;
    rules::ListThinning list_{};  // the thinning of the list being drawn
    PointReferences refs_;            // how this frame's pixels refer to their points
    uint32_t treeReference_ = 0;      // the current tree's part of a reference
    uint32_t comTreeReference_ = 0;   // the com tree's
    UserPointFunction userReport_ = nullptr;  // user renders: points go to the host
};

}  // namespace

bool allowWideBatches(bool allowed) { return wideBatchesAllowed.exchange(allowed); }

bool allowHiddenCells(bool allowed) { return hiddenCellsLeftOut.exchange(allowed); }

uint64_t renderViewCpu(OctGrid* comTree, const ProjectionImageData& view, const CpuBlockSet& blocks) {
    if (!view.frameSlice || !view.depthSlice || view.width <= 0 || view.height <= 0) return 0;
    CpuRenderer renderer(view, comTree);
    renderer.render(blocks);
    return renderer.visited();
}

bool colourViewCpu(OctGrid* comTree, const ProjectionImageData& view, const CpuBlockSet& blocks,
                   const ColouredRow& coloured) {
    if (!view.frameSlice || !view.depthSlice || view.width <= 0 || view.height <= 0) return false;
    CpuRenderer renderer(view, comTree);
    return renderer.colour(blocks, coloured);
}

void renderDepthEstimationCpu(DepthSampleBlock* sample, const ProjectionImageData& view, OctGrid* comTree,
                              float depthScale) {
    if (!sample) return;
    DepthSampleBlock local;
    std::memcpy(&local, sample, sizeof local);
    CpuRenderer renderer(view, comTree);
    renderer.estimateDepth(&local, depthScale);
    std::memcpy(sample, &local, sizeof local);
}

void renderUserGridCpu(OctGrid* grid, const ProjectionImageData& view, UserPointFunction report) {
    if (!grid || !report || !view.depthSlice || view.width <= 0 || view.height <= 0) return;
    CpuRenderer renderer(view, nullptr);
    renderer.renderUser(grid, report);
}

// ---- com-tree cells of a block's lists ---------------------------------------------

GridC32Handle* OctGrid::buildListHandles(const OctGrid& comTree) const {
    auto* out = static_cast<GridC32Handle*>(std::calloc(listCount ? listCount : 1, sizeof(GridC32Handle)));
    if (!out || !lists || !comTree.nodes) return out;
    for (uint32_t i = 0; i < listCount; ++i) {
        GridC32Handle cell, c;
        cellFromList(&cell, lists[i]);
        if (!comTree.descendToLevel(&c, cell, cell.level())) continue;
        if (c.count() < 1 || !(c.flags & GridC32Handle::kFlagA)) continue;
        uint32_t finest = c.level();
        comTree.finestLevel(&finest, c);
        c.setHeight((c.level() - finest) & 0x1F);
        out[i] = c;
    }
    return out;
}

}  // namespace kxr
