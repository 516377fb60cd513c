// The frame filters on the simulated device: the splat filter's clear pass and its
// discs, the 2 x 2 resampling and the hole-filling interpolation, with the rules
// they share with the CPU renderer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/render/frame_finish.h"
#include "engine/render/gpu_engine.h"
#include "engine/render/kernels/kernel_rules.h"
#include "engine/render/kernels/render_kernels.h"

namespace kxr {
namespace {

constexpr uint32_t kBackground = 0x102030u;
constexpr uint32_t kEmptyWord = 0xFFFFFFFFu;
constexpr float kNoDepth = 9e25f;

// A perspective view of W x H pixels whose depth planes map depth 1 to z 0 and
// far depths towards z 1; alpha bytes 0x11 (background), 0xEE (full colour), 0x80
// (half colour) and 0x40 (outline).
ProjectionImageData filterView(int width, int height, uint32_t renderFlags = 0) {
    ProjectionImageData v;
    setDefaultViewRecord(v);
    v.width = width;
    v.height = height;
    v.viewFlags = 0;
    v.renderFlags = renderFlags;
    v.depthA = 1.0f;
    v.depthB = -1.0f;
    v.noDepth = kNoDepth;
    v.backgroundColour = kBackground;
    const uint8_t tags[4] = {0x11, 0xEE, 0x80, 0x40};
    std::memcpy(v.tagBytes, tags, 4);
    v.closeDepth = 1.0f;
    v.contrast = 0.0f;
    v.depthScale = 1.0f;
    v.pointSize = 1.0f;
    return v;
}

// The view and the disc tables as the kernels read them.
void useView(const ProjectionImageData& v) {
    std::memcpy(const_cast<void*>(kxr_sim::symbolHandle(KernelSymbol::View32)), &v, sizeof v);
    static Grid32Record grid{};
    fillDiscTables(grid);
    std::memcpy(const_cast<void*>(kxr_sim::symbolHandle(KernelSymbol::Grid32)), &grid, sizeof grid);
}

// The point size that gives discs of diameter n at depth 1 and alpha 10.
float discPointSize(const ProjectionImageData& v, int n) {
    const float f = v.depthScale * float(v.width + v.height) * 0.5f * 1.611992f / 10.0f;
    return float(n) * 250.0f / f * 1.0001f;
}

// A frame's buffers around the splat filter.
struct SplatFrame {
    ProjectionImageData view;
    size_t pixels;
    std::vector<uint32_t> colourIn, colourOut, depthWords;
    std::vector<float> depth;

    explicit SplatFrame(const ProjectionImageData& v)
        : view(v), pixels(size_t(v.width) * size_t(v.height) * ((v.viewFlags & kViewStereo) ? 2 : 1)),
          colourIn(pixels, 0x11000000u | kBackground), colourOut(pixels, 0xDEADBEEFu),
          depthWords(pixels, 0xDEADBEEFu), depth(pixels, kNoDepth) {}
    size_t at(int column, int row) const { return size_t(row) * size_t(view.width) + size_t(column); }
    void point(int column, int row, float d, uint32_t colour) {
        depth[at(column, row)] = d;
        colourIn[at(column, row)] = colour;
    }
    void run() {
        useView(view);
        kxr_sim::launchSplatFilter(view, colourIn.data(), depth.data(), colourOut.data(), depthWords.data());
    }
    size_t drawn() const {
        size_t n = 0;
        for (uint32_t c : colourOut) n += c != (0x11000000u | kBackground) ? 1 : 0;
        return n;
    }
};

TEST(FilterRules, DepthWordsOrderByDepthAndEmptyDepthsAreTheFarWord) {
    const ProjectionImageData v = filterView(8, 8);
    EXPECT_EQ(rules::filterDepthWord(1.0f, v), 2147483520u);  // z 0
    EXPECT_LT(rules::filterDepthWord(2.0f, v), rules::filterDepthWord(3.0f, v));
    EXPECT_EQ(rules::filterDepthWord(kNoDepth, v), kEmptyWord);
    EXPECT_EQ(rules::filterDepthWord(NAN, v), kEmptyWord);
    ProjectionImageData parallel = v;
    parallel.viewFlags = kViewParallel;
    parallel.orthoScale = 0.01f;
    parallel.orthoOffset = -1.0f;
    EXPECT_EQ(rules::filterDepthWord(100.0f, parallel), 2147483520u);
    EXPECT_EQ(rules::filterDepthWord(0.0f, parallel), 0u);
}

TEST(FilterRules, DiscSizesStayWithin2And32) {
    ProjectionImageData v = filterView(100, 100);
    v.pointSize = 250.0f;  // n = f = 100 x 1.611992 / (d x alpha)
    EXPECT_EQ(rules::splatDiscSize(1.0f, 10, v), 16);
    EXPECT_EQ(rules::splatDiscSize(1.0f, 0, v), 32);    // alpha counts at least 5
    EXPECT_EQ(rules::splatDiscSize(1.0f, 255, v), 2);
    EXPECT_EQ(rules::splatDiscSize(1000.0f, 10, v), 2);
    v.viewFlags = kViewParallel;
    v.zoom = 2.5f;  // (s / 2.5) x zoom = s
    EXPECT_EQ(rules::splatDiscSize(123.0f, 10, v), 16);
}

TEST(FilterRules, DensityClipAndShadingFollowTheViewAndTheRenderBits) {
    EXPECT_TRUE(rules::densityClipped(9, 10.0f));
    EXPECT_FALSE(rules::densityClipped(10, 10.0f));
    EXPECT_FALSE(rules::densityClipped(0, 0.0f));  // a clip of 0 shows every point
    const uint8_t value[4] = {1, 2, 3, 200};
    EXPECT_EQ(rules::densityByte(value, 4), 200u);
    EXPECT_EQ(rules::densityByte(value, 1), 1u);
    struct Case {
        uint32_t flags;
        bool shading;
    };
    for (const Case c : {Case{0x0, false}, Case{0x2, true}, Case{0x4, true}, Case{0x10, true}, Case{0x11, false},
                         Case{0x1, false}, Case{0x8, false}, Case{0x13, true}}) {
        EXPECT_EQ(rules::densityShading(c.flags), c.shading) << c.flags;
    }
}

// Render mode 0: no discs. Drawn points take the full-colour alpha; a drawn point
// without colour (density-clipped) is emptied; the depth words follow the depths.
TEST(SplatFilter, ModeZeroOnlyClears) {
    SplatFrame f(filterView(16, 12, 0x10));
    f.point(5, 5, 2.0f, 0x22ABCDEFu);
    f.point(6, 5, 3.0f, 0);
    f.run();
    EXPECT_EQ(f.colourOut[f.at(5, 5)], 0xEEABCDEFu);
    EXPECT_EQ(f.colourOut[f.at(6, 5)], 0x11000000u | kBackground);
    EXPECT_EQ(f.depth[f.at(6, 5)], kNoDepth);
    EXPECT_EQ(f.depthWords[f.at(6, 5)], kEmptyWord);
    EXPECT_EQ(f.depthWords[f.at(5, 5)], rules::filterDepthWord(2.0f, f.view));
    EXPECT_EQ(f.depthWords[f.at(0, 0)], kEmptyWord);
    EXPECT_EQ(f.drawn(), 1u);
}

// Style bands of a disc of diameter 8 (area 20.25): full colour out to 0.04 x area
// and half colour to 0.36 x area with bit 1 only; full to 0.36 and half to 0.64
// with bits 1 and 2; full throughout with bit 2 only; black outline beyond.
TEST(SplatFilter, DiscsAreShadedByTheirStyle) {
    struct Case {
        uint32_t flags;
        uint32_t atOne, atTwo, atThree, atFour;  // colours at distances 1..4 along a row
    };
    const uint32_t c = 0x00F0A050u, full = 0xEE000000u | c, half = 0x80000000u | ((c >> 1) & 0x7F7F7Fu);
    const uint32_t outline = 0x40000000u;
    for (const Case k : {Case{2, half, half, outline, outline}, Case{6, full, full, half, outline},
                         Case{4, full, full, full, full}}) {
        SCOPED_TRACE(k.flags);
        ProjectionImageData v = filterView(32, 32, k.flags);
        v.pointSize = discPointSize(v, 8);
        SplatFrame f(v);
        f.point(16, 16, 1.0f, 0x0A000000u | c);
        f.run();
        EXPECT_EQ(f.colourOut[f.at(16, 16)], full);
        EXPECT_EQ(f.colourOut[f.at(17, 16)], k.atOne);
        EXPECT_EQ(f.colourOut[f.at(16, 18)], k.atTwo);
        EXPECT_EQ(f.colourOut[f.at(13, 16)], k.atThree);
        EXPECT_EQ(f.colourOut[f.at(16, 12)], k.atFour);
        EXPECT_EQ(f.colourOut[f.at(16, 11)], 0x11000000u | kBackground);  // 25 > 20.25
        EXPECT_EQ(f.colourOut[f.at(19, 19)], k.atFour);  // 18 <= 20.25
    }
}


// A disc that would cross the frame's border is not drawn: the point keeps only its
// own pixel. Large discs (20 pixels and more) are drawn by the whole block through
// the disc tables; stereo frames draw each eye's discs within that eye.
TEST(SplatFilter, BorderDiscsLargeDiscsAndEyes) {
    ProjectionImageData v = filterView(64, 40, 2);
    v.viewFlags = kViewStereo;
    v.pointSize = discPointSize(v, 24);  // area 156.25: |dx| up to 12
    SplatFrame f(v);
    f.point(3, 20, 1.0f, 0x0A00FF00u);        // left eye, at the border
    f.point(32, 20, 1.0f, 0x0A00FF00u);       // left eye, room for the disc
    f.point(32, 40 + 38, 1.0f, 0x0A0000FFu);  // right eye, its bottom rows
    f.run();
    EXPECT_EQ(f.colourOut[f.at(3, 20)], 0xEE00FF00u);
    EXPECT_EQ(f.colourOut[f.at(4, 20)], 0x11000000u | kBackground);
    EXPECT_EQ(f.colourOut[f.at(32 + 12, 20)], 0x40000000u);  // the outline
    EXPECT_EQ(f.colourOut[f.at(32 + 13, 20)], 0x11000000u | kBackground);
    EXPECT_EQ(f.colourOut[f.at(32, 20 + 1)], 0xEE00FF00u);            // full colour
    EXPECT_EQ(f.colourOut[f.at(32, 20 + 5)], 0x80000000u | 0x7F00u);  // half colour
    EXPECT_EQ(f.colourOut[f.at(32, 40 + 38)], 0xEE0000FFu);
    EXPECT_EQ(f.colourOut[f.at(32, 40 + 37)], 0x11000000u | kBackground);  // its disc does not fit
    EXPECT_EQ(f.colourOut[f.at(32, 39)], 0x11000000u | kBackground);       // nothing crossed into the eye below
    // The large disc: the centre and its table's offsets (squared distances up to
    // 24^2 / 4, inside the area).
    size_t inDisc = 0;
    for (int dy = -12; dy <= 12; ++dy)
        for (int dx = -12; dx <= 12; ++dx) inDisc += (dx * dx + dy * dy) <= 144 ? 1 : 0;
    EXPECT_EQ(f.drawn(), inDisc + 2);
}

// An odd diameter's rim reaches half a pixel past the fit test: at the last row that
// passes it, the disc is cut at the frame's edge and nothing is written past it.
TEST(SplatFilter, AnOddDiscAtTheLastFittingRowStaysInsideTheFrame) {
    ProjectionImageData v = filterView(32, 32, 4);
    v.pointSize = discPointSize(v, 9);  // r 4.5: rows up to 5 away
    SplatFrame f(v);
    // One row more in every buffer, outside the frame.
    for (auto* b : {&f.colourIn, &f.colourOut, &f.depthWords}) b->resize(f.pixels + 32, 0x5E5E5E5Eu);
    f.depth.resize(f.pixels + 32, kNoDepth);
    f.point(16, 27, 1.0f, 0x0A123456u);  // 27 - 4.5 < 32 - 9
    f.run();
    EXPECT_EQ(f.colourOut[f.at(16, 31)], 0xEE123456u);
    EXPECT_EQ(f.colourOut[f.at(16, 22)], 0xEE123456u);
    for (int column = 0; column < 32; ++column) EXPECT_EQ(f.colourOut[f.at(column, 32)], 0x5E5E5E5Eu) << column;
}

// Overlapping discs: every pixel goes to the nearer disc, whichever thread wrote last.
TEST(SplatFilter, TheNearerDiscWinsEachPixel) {
    ProjectionImageData v = filterView(48, 32, 4);
    v.pointSize = discPointSize(v, 10);
    v.contrast = 1.0f;  // depth slopes away from each centre
    SplatFrame f(v);
    f.point(20, 16, 2.0f, 0x05FF0000u);  // far: a smaller alpha keeps its disc as large as the near one's
    f.point(24, 16, 1.0f, 0x0A0000FFu);
    f.run();
    for (int column = 15; column <= 29; ++column) {
        const size_t p = f.at(column, 16);
        if (f.colourOut[p] == (0x11000000u | kBackground)) continue;
        const bool nearer = std::abs(column - 24) <= 5;
        EXPECT_EQ(f.colourOut[p] & 0xFFFFFFu, nearer ? 0x0000FFu : 0xFF0000u) << column;
    }
}

// The CPU's frame finishing draws the splat filter's discs: small, odd and table
// discs, overlapping ones, discs cut by the border, in perspective and parallel
// views and every disc style give the same colour and depth words on both.
TEST(SplatFilter, TheCpuFinishingDrawsTheSameDiscs) {
    struct Case {
        const char* name;
        bool parallel;
        uint32_t renderFlags;
        int diameter;
    };
    const Case cases[] = {{"perspective, plain", false, 4, 5},   {"perspective, shaded", false, 2, 9},
                          {"perspective, wide", false, 6, 24},   {"parallel, plain", true, 4, 7},
                          {"parallel, table disc", true, 6, 21}, {"parallel, shaded", true, 2, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectionImageData v = filterView(96, 64, c.renderFlags);
        if (c.parallel) {
            v.viewFlags = kViewParallel;
            v.orthoScale = 0.01f;
            v.orthoOffset = -0.5f;
            v.zoom = 2.5f / 1.0f;  // the parallel size factor then matches the perspective one at depth 1
        }
        v.channel = 32;           // a density channel: the frame's point size is the view's
        v.closestDepth = 20.0f;
        v.contrast = 0.25f;
        v.pointSize = discPointSize(v, c.diameter);
        SplatFrame f(v);
        const uint32_t colours[] = {0x0A00FF00u, 0x14FF0000u, 0x050000FFu, 0xFF808080u, 0x0A123456u};
        const int places[][2] = {{30, 30}, {34, 31}, {60, 20}, {2, 2}, {80, 50}};
        for (int k = 0; k < 5; ++k) f.point(places[k][0], places[k][1], 1.0f + 0.25f * float(k), colours[k]);
        f.run();

        std::vector<uint32_t> colour(2 * f.pixels), depth(2 * f.pixels);
        std::copy(f.colourIn.begin(), f.colourIn.end(), colour.begin());
        for (size_t p = 0; p < f.pixels; ++p) std::memcpy(&depth[p], &f.depth[p], 4);
        FrameHalves halves;
        for (int i = 0; i < 2; ++i) {
            halves.colour[i] = colour.data() + size_t(i) * f.pixels;
            halves.depth[i] = depth.data() + size_t(i) * f.pixels;
        }
        ProjectionImageData cpu = v;
        cpu.workerStride = 0;
        cpu.workerIndex = 0;
        cpu.pixelCount = int32_t(f.pixels);
        finishCpuFrame(v.depthScale, cpu, false, halves);
        size_t differ = 0;
        for (size_t p = 0; p < f.pixels; ++p)
            differ += f.colourOut[p] != halves.colour[1][p] || f.depthWords[p] != halves.depth[1][p] ? 1 : 0;
        EXPECT_EQ(differ, 0u);
        EXPECT_GT(f.drawn(), 5u);
    }
}

// The resampling: each output pixel of one eye from its 2 x 2 inputs.
TEST(ResamplingFilter, AveragesTheDrawnInputsKeepsTheNearestAndTheBrightestsAlpha) {
    struct Case {
        const char* name;
        uint32_t colour[4], depth[4];
        uint32_t colourOut, depthOut;
    };
    const uint32_t E = kEmptyWord;
    const Case cases[] = {
        {"none drawn", {0x11102030u, 0x11000000u, 0x11000000u, 0x11000000u}, {E, E, E, E}, 0x11102030u, E},
        {"one drawn", {0x11102030u, 0x11102030u, 0xEE604020u, 0x11102030u}, {E, E, 500, E}, 0xEE604020u, 500},
        {"all drawn", {0x01100000u, 0x02200000u, 0x03000030u, 0x04000000u}, {40, 30, 20, 10}, 0x030C000Cu, 10},
        // Equal brightness keeps the earlier input's alpha.
        {"tie", {0x01000010u, 0x02001000u, 0x03100000u, 0x04000000u}, {7, 8, 9, E}, 0x01050505u, 7},
        // The first input's brightness counts even when it is empty.
        {"bright empty first", {0x09FFFFFFu, 0x02000010u, 0x03000020u, 0x04000000u}, {E, 5, 6, 7}, 0x09000010u, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two eyes of 2 x 2 pixels: the right eye holds the same inputs reversed.
        ProjectionImageData v = filterView(2, 2, 8);
        v.viewFlags = kViewStereo;
        std::vector<uint32_t> colourIn(8), depthIn(8), colourOut(2, 0), depthOut(2, 0);
        for (int k = 0; k < 4; ++k) {
            colourIn[k] = c.colour[k], depthIn[k] = c.depth[k];
            colourIn[7 - k] = c.colour[k], depthIn[7 - k] = c.depth[k];
        }
        useView(v);
        kxr_sim::launchResamplingFilter(v, colourOut.data(), depthOut.data(), colourIn.data(), depthIn.data());
        EXPECT_EQ(colourOut[0], c.colourOut);
        EXPECT_EQ(depthOut[0], c.depthOut);
        EXPECT_EQ(depthOut[1], c.depthOut) << "the right eye, by the same rules";
    }
}

// The interpolation: an empty interior pixel needs 5 drawn neighbours of its 8.
TEST(InterpolationFilter, FillsHolesWithFiveNeighboursButNotWithFour) {
    const uint32_t E = kEmptyWord;
    ProjectionImageData v = filterView(5, 5, 1);
    useView(v);
    // The neighbours of (1, 1) in the filter's order: (0,0) (1,0) (2,0) (0,1) (2,1) (0,2) (1,2) (2,2).
    auto frameWith = [&](int drawnNeighbours, std::vector<uint32_t>& colour, std::vector<uint32_t>& depth) {
        colour.assign(25, 0x11000000u);
        depth.assign(25, E);
        const int order[8][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
        for (int k = 0; k < drawnNeighbours; ++k) {
            const size_t p = size_t(order[k][1]) * 5 + size_t(order[k][0]);
            colour[p] = (uint32_t(k + 1) << 24) | (uint32_t(k * 10) << 16) | 0x40u;
            depth[p] = 100u - uint32_t(k);
        }
    };
    std::vector<uint32_t> colour, depth, colourB(25), depthB(25);
    frameWith(5, colour, depth);
    kxr_sim::launchInterpolationFilter(v, colour.data(), depth.data(), colourB.data(), depthB.data());
    EXPECT_EQ(colour[6], 0x05140040u);  // (0+10+20+30+40)/5 red, blue 0x40, alpha of the fifth
    EXPECT_EQ(depth[6], 96u);
    EXPECT_EQ(colour[0], 0x01000040u) << "border pixels are copied";
    frameWith(4, colour, depth);
    kxr_sim::launchInterpolationFilter(v, colour.data(), depth.data(), colourB.data(), depthB.data());
    EXPECT_EQ(depth[6], E);
    EXPECT_EQ(colour[6], 0x11000000u);
    // A hole two pixels wide in a drawn 5 x 5 frame fills in the second pass.
    colour.assign(25, 0x01808080u);
    depth.assign(25, 50u);
    depth[11] = depth[12] = E;
    depth[6] = depth[7] = depth[16] = depth[17] = E;  // a 2 x 3 hole: its middle row sees 3 drawn pixels at first
    kxr_sim::launchInterpolationFilter(v, colour.data(), depth.data(), colourB.data(), depthB.data());
    EXPECT_EQ(depthB[11], E) << "the first pass fills only the hole's corners";
    for (const size_t p : {6u, 7u, 11u, 12u, 16u, 17u}) EXPECT_EQ(depth[p], 50u) << p;
}

}  // namespace
}  // namespace kxr
