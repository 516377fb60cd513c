#include "engine/render/frame_finish.h"

#include <algorithm>
#include <bit>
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

void fillBackgroundBand(ProjectionImageData& view, const FrameHalves& halves) {
    int first = 0, count = 0;
    workerBand(view.height * eyesOf(view), view, &first, &count);
    const size_t begin = size_t(first) * size_t(view.width), end = begin + size_t(count) * size_t(view.width);
    uint32_t* sourceColour = view.sourceColour;
    const uint32_t* sourceDepth = view.sourceDepth;
    const float noDepth = noDepthOf(view);
    const uint32_t background = (uint32_t(view.tagBytes[0]) << 24) | view.backgroundColour;
    const uint32_t pointTag = uint32_t(view.tagBytes[1]) << 24;
    for (size_t p = begin; p < end; ++p) {
        const float v = std::bit_cast<float>(sourceDepth[p]);
        const uint32_t u = sourceColour[p];
        if (v >= noDepth || u == 0) {
            view.targetColour[p] = background;
            if (v < noDepth) {
                // A point drawn with colour 0 shows in the point colour, its own
                // pixel too (its disc cannot cover it: the depths are equal).
                sourceColour[p] = view.pointColour;
                view.targetColour[p] = pointTag | (view.pointColour & 0xFFFFFFu);
            }
        } else {
            view.targetColour[p] = pointTag | (u & 0xFFFFFFu);
        }
        view.targetDepth[p] = depthToZWord(v, view);
        if (halves.flatDepth) halves.flatDepth[p] = view.targetDepth[p];
    }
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
    static constexpr int kLargest = 32;

    static const DiscShapes& get() {
        static const DiscShapes shapes;
        return shapes;
    }
    const std::vector<Offset>& offsets(int n) const { return offsets_[n]; }
    const std::vector<float>& rings(int n) const { return rings_[n]; }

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
    }
    std::vector<Offset> offsets_[kLargest + 1];
    std::vector<float> rings_[kLargest + 1];
};

// The discs of rows [first, end) of one eye, by the splat filter's rules (size,
// fit, offsets, shading, depth words), from the source half into the target half:
// the nearer depth word wins a pixel, an equal one keeps the pixel's colour. `discs`
// is the view as the kernels get it (its depth scale and point size). With flat
// depth words (FrameHalves::flatDepth), the discs' words without their shading go
// there too, the nearer winning. The pixels of one disc are distinct, so the order
// in which a disc visits them does not change the frame.
void shadeRows(int first, int end, int eye, const ProjectionImageData& discs, uint32_t* flatDepth) {
    const size_t offset = eye ? size_t(discs.pixelCount) : 0;
    const uint32_t* sourceColour = discs.sourceColour + offset;
    const uint32_t* sourceDepth = discs.sourceDepth + offset;
    uint32_t* targetColour = discs.targetColour + offset;
    uint32_t* targetDepth = discs.targetDepth + offset;
    uint32_t* flat = flatDepth ? flatDepth + offset : nullptr;
    const int W = discs.width, H = discs.height;
    const DiscShapes& shapes = DiscShapes::get();
    uint32_t ringWord[256], ringTexel[256];
    for (int a = first; a < end; ++a)
        for (int j = 0; j < W; ++j) {
            const size_t p = size_t(a) * size_t(W) + size_t(j);
            const float d = std::bit_cast<float>(sourceDepth[p]);
            if (!(d < kCpuFarDepth)) continue;
            const uint32_t colour = sourceColour[p];
            const int n = rules::splatDiscSize(d, colour >> 24, discs);
            if (!rules::splatDiscFits(j, a, n, W, H)) continue;
            const rules::SplatDiscShade shade = rules::splatDiscShade(n, d, discs);
            const uint32_t flatWord = flat ? rules::filterDepthWord(d, discs) : 0u;
            const std::vector<float>& rings = shapes.rings(n);
            for (size_t k = 0; k < rings.size(); ++k)
                rules::splatDiscRingTexel(rings[k], d, colour, shade, discs, &ringWord[k], &ringTexel[k]);
            for (const DiscShapes::Offset& o : shapes.offsets(n)) {
                const int x = j + o.dx, y = a + o.dy;
                if (x < 0 || y < 0 || x >= W || y >= H) continue;
                const size_t q = size_t(y) * size_t(W) + size_t(x);
                const uint32_t word = ringWord[o.ring];
                if (flat && flatWord < flat[q]) flat[q] = flatWord;
                if (word < targetDepth[q]) {
                    targetDepth[q] = word;
                    targetColour[q] = ringTexel[o.ring];
                }
            }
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

int finishCpuFrame(float pointSpacing, ProjectionImageData& view, bool userRender, const FrameHalves& halves) {
    setWorkPointers(view, halves, halves.front);
    // The discs are those the device's splat filter draws: the view as the kernels
    // get it, with the point spacing as its depth scale.
    ProjectionImageData discs = view;
    discs.depthScale = pointSpacing;
    discs.pointSize = rules::framePointSize(view.pointSize, view.channel, isParallelView(view), view.closestDepth);
    fillBackgroundBand(view, halves);
    const float closest = view.closestDepth;
    view.closestDepth = std::max(closest - 30.0f, 1.0f);
    meet(halves, userRender ? 5 : 7, view);
    for (int pass = 0; pass < 2; ++pass) {
        forEachDiscStripe(view, pass, [&](int first, int end) {
            for (int eye = 0; eye < eyesOf(view); ++eye) shadeRows(first, end, eye, discs, halves.flatDepth);
        });
        meet(halves, pass == 0 ? (userRender ? 6 : 8) : (userRender ? 5 : 9), view);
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
