#include "engine/render/frame_finish.h"

#include <gtest/gtest.h>

#include <barrier>
#include <bit>
#include <cmath>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "engine/base/default_view.h"
#include "engine/base/engine_log.h"
#include "engine/base/engine_state.h"
#include "engine/base/simd_testutil.h"
#include "engine/render/kxreng_frame.h"
#include "engine/base/view_matrices.h"
#include "engine/render/cpu_render.h"
#include "engine/render/kernels/kernel_rules.h"
#include "platform/log.h"

namespace kxr {
namespace {

// A double-buffered page of width x height (mono) with the front half cleared as
// the renderer leaves it.
struct Page {
    std::vector<uint32_t> colour, depth;
    ProjectionImageData view{};
    FrameHalves halves;

    Page(int width, int height, uint32_t flags = 0) {
        setDefaultViewRecord(view);
        view.width = width;
        view.height = height;
        view.viewFlags = flags;
        setMatrixAndPld(view);
        view.backgroundColour = 0x203040;
        view.tagBytes[0] = 0x10;
        view.tagBytes[1] = 0xF0;
        const size_t words = size_t(width) * size_t(height) * ((flags & kViewStereo) ? 2 : 1);
        colour.assign(2 * words, 0);
        depth.assign(2 * words, std::bit_cast<uint32_t>(kCpuFarDepth));
        for (int i = 0; i < 2; ++i) {
            halves.colour[i] = colour.data() + i * words;
            halves.depth[i] = depth.data() + i * words;
        }
    }
    size_t at(int row, int column) const { return size_t(row) * size_t(view.width) + size_t(column); }
    void drawPoint(int row, int column, float distance, uint32_t colourWord) {
        halves.colour[0][at(row, column)] = colourWord;
        halves.depth[0][at(row, column)] = std::bit_cast<uint32_t>(distance);
    }
    const uint32_t* targetColour() const { return halves.colour[1]; }
    const uint32_t* targetDepth() const { return halves.depth[1]; }
};

TEST(FinishCpuFrameTest, BackgroundPointsAndZWords) {
    Page page(64, 64);
    page.drawPoint(30, 30, 50.0f, 0xFF123456u);
    page.drawPoint(40, 40, 50.0f, 0);   // drawn with colour 0
    page.drawPoint(0, 5, 50.0f, 0xFF00FF00u);  // its disc would cross the edge
    ProjectionImageData view = page.view;
    EXPECT_EQ(finishCpuFrame(1.0f, view, false, page.halves), 1);
    EXPECT_EQ(page.targetColour()[page.at(10, 50)], 0x10203040u);
    EXPECT_EQ(page.targetDepth()[page.at(10, 50)], 0xFFFFFFFFu);
    // The point and its disc (radius at least 1 pixel).
    EXPECT_EQ(page.targetColour()[page.at(30, 30)], 0xF0123456u);
    EXPECT_EQ(page.targetColour()[page.at(30, 31)], 0xF0123456u);
    EXPECT_EQ(page.targetDepth()[page.at(30, 30)], depthToZWord(50.0f, view));
    EXPECT_LT(page.targetDepth()[page.at(30, 30)], page.targetDepth()[page.at(30, 31)]);
    // Colour 0 is shown in the point colour.
    EXPECT_EQ(page.targetColour()[page.at(40, 40)], 0xF0404040u);
    EXPECT_EQ(page.targetColour()[page.at(40, 41)], 0xF0404040u);
    // No partial disc at the edge: only the fill of its own pixel.
    EXPECT_EQ(page.targetColour()[page.at(0, 5)], 0xF000FF00u);
    EXPECT_EQ(page.targetColour()[page.at(0, 6)], 0x10203040u);
    EXPECT_EQ(page.targetColour()[page.at(1, 5)], 0x10203040u);
}

// Shaded discs without a point spacing (the depth scale of the discs) stay flat
// (no slope) instead of turning their depths into not-a-number: the smallest disc,
// its outline at the depth of its centre.
TEST(FinishCpuFrameTest, ShadedDiscsWithoutSpacingAreFlat) {
    Page page(64, 64);
    page.drawPoint(30, 30, 50.0f, 0xFF808080u);
    ProjectionImageData view = page.view;
    view.renderFlags = 2;
    view.pointSize = 1e6f;  // the largest disc a spacing would give
    finishCpuFrame(0.0f, view, false, page.halves);
    const uint32_t centre = page.targetDepth()[page.at(30, 30)];
    EXPECT_EQ(centre, depthToZWord(50.0f, view));
    EXPECT_EQ(page.targetColour()[page.at(30, 30)], 0xF0808080u);
    for (const size_t p : {page.at(30, 31), page.at(31, 30), page.at(29, 30), page.at(30, 29)}) {
        EXPECT_EQ(page.targetDepth()[p], centre);
        EXPECT_EQ(page.targetColour()[p], uint32_t(view.tagBytes[3]) << 24);  // the outline
    }
    EXPECT_EQ(page.targetColour()[page.at(30, 32)], 0x10203040u);
}

// A disc's rings lie deeper than its point by its shading: in a top view of a fine
// spacing, past the far plane. Its rings still cover the pixels around it, with the
// farthest word a point has, behind every point drawn (they offered the empty
// pixel's word, and the disc drew its point alone): one pixel at a time, and on every
// vector target the processor runs and the portable baseline, by each road of the
// wide pass (the discs drawn one after another, and, all being 2 pixels wide, taken
// from the neighbours, measured by the fill or while colouring).
TEST(FinishCpuFrameTest, RingsShadedPastTheFarPlaneStillCoverTheirPixels) {
    enum class Way { OnePixel, Drawn, TakenMeasuredByTheFill, TakenMeasuredWhileColouring };
    auto finishAndCheck = [](Way way) {
        Page page(64, 64, kViewParallel);
        page.view.orthoOffset = -1.0f, page.view.orthoScale = 0.0625f;  // depths 0 to 32
        page.drawPoint(20, 20, 30.0f, 0xFFE02828u);
        page.drawPoint(20, 22, 31.0f, 0xFF28E028u);  // a point its ring reaches
        ProjectionImageData view = page.view;
        view.renderFlags = 4;  // discs in their full colour
        view.contrast = 0.25f;
        view.pointSize = 1.0f;  // discs 2 pixels wide
        // The shading sets the nearest ring past 32.
        ProjectionImageData discs = view;
        discs.depthScale = 0.2f;
        ASSERT_EQ(rules::filterDepthWord(30.0f + rules::splatDiscShade(2, 30.0f, discs).step, view), 0xFFFFFFFFu);
        int largest = -1;
        if (way == Way::TakenMeasuredByTheFill || way == Way::TakenMeasuredWhileColouring)
            page.halves.largestDisc = &largest;
        const bool before = allowWideFinishing(way != Way::OnePixel);
        if (way == Way::TakenMeasuredWhileColouring) {
            DiscMeasure measure(view, 0.2f, page.halves);
            for (int row = 0; row < view.height; ++row) measure.row(row);
            largest = measure.largest();
            page.halves.discsMeasured = true;
        }
        finishCpuFrame(0.2f, view, false, page.halves);
        allowWideFinishing(before);
        if (page.halves.largestDisc) EXPECT_EQ(largest, 2) << "the discs are not all 2 pixels wide";
        for (const size_t p : {page.at(19, 19), page.at(20, 19), page.at(21, 20), page.at(21, 19)}) {
            EXPECT_EQ(page.targetColour()[p], 0xF0E02828u) << p;
            EXPECT_EQ(page.targetDepth()[p], rules::kFarthestRingWord) << p;
        }
        EXPECT_EQ(page.targetColour()[page.at(20, 22)], 0xF028E028u);
        EXPECT_EQ(page.targetDepth()[page.at(20, 22)], depthToZWord(31.0f, view));
        EXPECT_EQ(page.targetColour()[page.at(20, 24)], 0x10203040u);  // beyond both discs
    };
    {
        SCOPED_TRACE("one pixel");
        finishAndCheck(Way::OnePixel);
    }
    test::onEveryVectorTarget([&] {
        const std::pair<Way, const char*> roads[] = {{Way::Drawn, "sixteen pixels, drawn"},
                                                     {Way::TakenMeasuredByTheFill, "taken, measured by the fill"},
                                                     {Way::TakenMeasuredWhileColouring, "taken, measured while colouring"}};
        for (const auto& [way, name] : roads) {
            SCOPED_TRACE(name);
            finishAndCheck(way);
        }
    });
}

// The discs come out as with one worker whatever the number of workers that draw
// them: on a low picture, and on a tall one whose wide discs (a small alpha byte)
// all lie at one depth, so that every overlap is a tie of depth words that the
// drawing order decides, also where the rows of one worker's share meet another's.
TEST(FinishCpuFrameTest, TheDiscsDoNotDependOnTheWorkerCount) {
    struct Case {
        const char* name;
        int height;
        bool oneDepth;
    };
    const Case cases[] = {{"low picture", 60, false}, {"tall picture, one depth", 400, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = 80, height = c.height;
        auto finish = [&](int workers) {
            Page page(width, height);
            for (int r = 3; r < height - 3; r += 5)
                for (int col = 3; col < width - 3; col += 7)
                    page.drawPoint(r, col, c.oneDepth ? 20.0f : 20.0f + float(r + col) * 0.1f,
                                   (c.oneDepth ? 0x0A000000u : 0xFF000000u) | uint32_t(r * 256 + col));
            std::barrier meet(workers);
            page.halves.barrier = [](int, int, void* context) {
                static_cast<std::barrier<>*>(context)->arrive_and_wait();
            };
            page.halves.barrierContext = &meet;
            std::vector<std::thread> threads;
            for (int k = 0; k < workers; ++k)
                threads.emplace_back([&, k] {
                    ProjectionImageData view = page.view;
                    view.workerStride = uint32_t(workers - 1);
                    view.workerIndex = int16_t(k);
                    view.pointSize = 400.0f;  // large discs
                    if (c.oneDepth) {
                        view.channel = 32;      // a density channel: discs of the view's point size
                        view.contrast = 0.0f;  // flat discs: one depth word each
                    }
                    finishCpuFrame(2.0f, view, false, page.halves);
                });
            for (auto& t : threads) t.join();
            const size_t words = size_t(width) * size_t(height);
            return std::make_pair(std::vector<uint32_t>(page.targetColour(), page.targetColour() + words),
                                  std::vector<uint32_t>(page.targetDepth(), page.targetDepth() + words));
        };
        const auto one = finish(1);
        for (int workers : {3, 4}) {
            const auto more = finish(workers);
            EXPECT_EQ(one.first, more.first) << workers << " workers";
            EXPECT_EQ(one.second, more.second) << workers << " workers";
        }
    }
}

// The finishing pass's wide routines, on every vector target the processor runs and
// on the portable baseline, give the pictures of the pass that works one pixel at a
// time, to the bit: on
// perspective, parallel and stereo views, with every disc size (the alpha bytes),
// the three shading styles, discs at the edges and a width that sixteen does not
// divide, with and without flat depth words.
TEST(FinishCpuFrameTest, SixteenPixelsAtOnceGiveTheSamePicture) {
    struct Case {
        const char* name;
        uint32_t viewFlags, renderFlags;
        float contrast, spacing;
        bool flat;
    };
    const Case cases[] = {
        {"perspective, shaded", 0, 6, 1.0f, 0.3f, true},
        {"perspective, style 2, no flat words", 0, 2, 2.5f, 0.05f, false},
        {"perspective, flat discs", 0, 4, 0.0f, 0.0f, true},
        {"parallel", kViewParallel, 6, 1.0f, 0.3f, true},
        {"stereo", kViewStereo, 2, 1.0f, 0.3f, true},
    };
    const int width = 101, height = 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto finish = [&](bool wide) {
            Page page(width, height, c.viewFlags);
            const size_t words = size_t(width) * size_t(height) * ((c.viewFlags & kViewStereo) ? 2 : 1);
            std::mt19937 random(7);
            std::uniform_real_distribution<float> logDepth(std::log(0.5f), std::log(300.0f));
            for (size_t p = 0; p < words; ++p) {
                const uint32_t pick = random() % 8;
                if (pick < 3) continue;  // empty
                const float d = pick == 3 ? page.view.noDepth : std::exp(logDepth(random));
                page.halves.depth[0][p] = std::bit_cast<uint32_t>(d);
                // Colour 0, a small alpha byte (a wide disc) or any.
                const uint32_t alpha = pick == 5 ? random() % 16 : random() % 256;
                page.halves.colour[0][p] = pick == 4 ? 0u : (alpha << 24) | (uint32_t(random()) & 0xFFFFFFu);
            }
            std::vector<uint32_t> flat(words, 0xFFFFFFFFu);
            if (c.flat) page.halves.flatDepth = flat.data();
            ProjectionImageData view = page.view;
            view.renderFlags = c.renderFlags;
            view.contrast = c.contrast;
            view.closeDepth = 40.0f;
            view.pointSize = 10000.0f;  // discs of every size from 2 to 32 pixels
            const bool before = allowWideFinishing(wide);
            finishCpuFrame(c.spacing, view, false, page.halves);
            allowWideFinishing(before);
            return std::vector<std::vector<uint32_t>>{page.colour, page.depth, flat};
        };
        const auto one = finish(false);
        test::onEveryVectorTarget([&] {
            const auto sixteen = finish(true);
            EXPECT_EQ(one[0], sixteen[0]) << "colour words";
            EXPECT_EQ(one[1], sixteen[1]) << "depth words";
            EXPECT_EQ(one[2], sixteen[2]) << "flat depth words";
        });
    }
}

// A frame whose discs are all 2 pixels wide is finished by each pixel taking the
// nearest of its neighbours' offers; its pictures are those the discs drawn one
// after another give, to the bit: with distinct depths, with one depth everywhere
// (every overlap a tie that the drawing order decides, across the stripes of both
// passes), with points drawn in colour 0, in stereo and parallel views, a width
// that sixteen does not divide, flat depth words, and one worker or several. A mono
// frame whose discs the colour pass measured (DiscMeasure, the rows dealt to the
// workers in turn) is filled in that pass too, and gives the same picture. On every
// vector target the processor runs and on the portable baseline.
TEST(FinishCpuFrameTest, TwoPixelDiscsTakenFromTheNeighboursGiveTheDrawnPicture) {
    struct Case {
        const char* name;
        uint32_t viewFlags;
        bool oneDepth;
        int workers;
    };
    const Case cases[] = {
        {"perspective, distinct depths", 0, false, 1},
        {"perspective, one depth", 0, true, 1},
        {"perspective, one depth, three workers", 0, true, 3},
        {"parallel, distinct depths, two workers", kViewParallel, false, 2},
        {"stereo, one depth, two workers", kViewStereo, true, 2},
    };
    enum class Way { Drawn, Taken, MeasuredWhileColouring };
    const int width = 83, height = 150;  // rows of five stripes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The colour, depth and flat depth words of the finished half (and, but for
        // a measured frame, the colour words of the half finished from).
        auto finish = [&](Way way, std::vector<int>* largest) {
            Page page(width, height, c.viewFlags);
            const size_t words = size_t(width) * size_t(height) * ((c.viewFlags & kViewStereo) ? 2 : 1);
            std::mt19937 random(11);
            for (size_t p = 0; p < words; ++p) {
                const uint32_t pick = random() % 8;
                if (pick < 2) continue;  // empty
                const float d = c.oneDepth ? 60.0f : 40.0f + float(random() % 4000) * 0.01f;
                page.halves.depth[0][p] = std::bit_cast<uint32_t>(d);
                page.halves.colour[0][p] = pick == 2 ? 0u : 0xFF000000u | (uint32_t(random()) & 0xFFFFFFu);
            }
            std::vector<uint32_t> flat(words, 0xFFFFFFFFu);
            page.halves.flatDepth = flat.data();
            largest->assign(size_t(c.workers), -1);
            if (way != Way::Drawn) page.halves.largestDisc = largest->data();
            page.halves.discsMeasured = way == Way::MeasuredWhileColouring;
            std::barrier meet(c.workers);
            page.halves.barrier = [](int, int, void* context) {
                static_cast<std::barrier<>*>(context)->arrive_and_wait();
            };
            page.halves.barrierContext = &meet;
            std::vector<std::thread> threads;
            for (int k = 0; k < c.workers; ++k)
                threads.emplace_back([&, k] {
                    ProjectionImageData view = page.view;
                    view.workerStride = uint32_t(c.workers - 1);
                    view.workerIndex = int16_t(k);
                    view.renderFlags = 6;
                    view.contrast = c.oneDepth ? 0.0f : 1.0f;  // flat discs: one word for all their pixels
                    view.closeDepth = 40.0f;
                    view.pointSize = 100.0f;
                    if (way == Way::MeasuredWhileColouring) {
                        DiscMeasure measure(view, 0.3f, page.halves);
                        for (int row = k; row < height; row += c.workers) measure.row(row);
                        (*largest)[size_t(k)] = measure.largest();
                        meet.arrive_and_wait();
                    }
                    finishCpuFrame(0.3f, view, false, page.halves);
                });
            for (auto& t : threads) t.join();
            std::vector<uint32_t> source(page.halves.colour[0], page.halves.colour[0] + words);
            if (way == Way::MeasuredWhileColouring) source.clear();
            return std::vector<std::vector<uint32_t>>{{page.halves.colour[1], page.halves.colour[1] + words},
                                                      {page.halves.depth[1], page.halves.depth[1] + words},
                                                      flat,
                                                      source};
        };
        std::vector<int> largest, unused;
        const bool before = allowWideFinishing(false);
        const auto drawn = finish(Way::Drawn, &unused);  // one pixel at a time
        allowWideFinishing(before);
        test::onEveryVectorTarget([&] {
            EXPECT_EQ(drawn, finish(Way::Drawn, &unused)) << "discs drawn by the wide set-up";
            for (const Way way : {Way::Taken, Way::MeasuredWhileColouring}) {
                if (way == Way::MeasuredWhileColouring && (c.viewFlags & kViewStereo)) continue;  // mono frames only
                SCOPED_TRACE(way == Way::Taken ? "measured by the fill" : "measured while colouring");
                const auto taken = finish(way, &largest);
                for (int n : largest) EXPECT_EQ(n, 2) << "the discs are not all 2 pixels wide";
                EXPECT_EQ(drawn[0], taken[0]) << "colour words";
                EXPECT_EQ(drawn[1], taken[1]) << "depth words";
                EXPECT_EQ(drawn[2], taken[2]) << "flat depth words";
                if (way == Way::Taken) {
                    EXPECT_EQ(drawn[3], taken[3]) << "colour words finished from";
                }
            }
        });
    }
}

// The colour pass's measure of a frame's discs finds the largest disc the splat
// rules give any drawn pixel (a point drawn in colour 0 with the point colour's
// alpha), whatever the sizes, in perspective and parallel views, and where some
// distances are not positive, on every vector target.
TEST(FinishCpuFrameTest, DiscMeasureFindsTheLargestDisc) {
    struct Case {
        const char* name;
        uint32_t viewFlags;
        float pointSize;
        float nearest, range;  // the distances drawn
    };
    const Case cases[] = {
        {"perspective, small discs", 0, 100.0f, 40.0f, 40.0f},
        {"perspective, discs of every size", 0, 4000.0f, 0.01f, 3.0f},
        {"perspective, distances of 0 and less", 0, 4000.0f, -5.0f, 60.0f},
        {"parallel", kViewParallel, 3000.0f, 40.0f, 40.0f},
        {"no point size", 0, 0.0f, 2.0f, 100.0f},
    };
    const int width = 83, height = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Page page(width, height, c.viewFlags);
        page.view.pointSize = c.pointSize;
        page.view.pointColour = 0x40FFFFFFu;
        std::mt19937 random(5);
        for (size_t p = 0; p < size_t(width) * size_t(height); ++p) {
            const uint32_t pick = random() % 8;
            if (pick < 3) continue;  // empty
            page.halves.depth[0][p] = std::bit_cast<uint32_t>(c.nearest + float(random() % 10000) * c.range / 1e4f);
            page.halves.colour[0][p] = pick == 3 ? 0u : (uint32_t(random()) & 0xFFFFFFFFu);
        }
        const ProjectionImageData& v = page.view;
        int expected = 0;
        std::vector<int> largestOfRow;
        for (int row = 0; row < height; ++row) {
            int largest = 0;
            for (int column = 0; column < width; ++column) {
                const float d = std::bit_cast<float>(page.halves.depth[0][page.at(row, column)]);
                if (!(d < kCpuFarDepth)) continue;
                uint32_t colour = page.halves.colour[0][page.at(row, column)];
                if (colour == 0) colour = v.pointColour;
                ProjectionImageData discs = v;
                discs.depthScale = 0.3f;
                discs.pointSize = rules::framePointSize(v.pointSize, v.channel, (v.viewFlags & kViewParallel) != 0,
                                                        v.closestDepth);
                largest = std::max(largest, rules::splatDiscSize(d, colour >> 24, discs));
            }
            largestOfRow.push_back(largest);
            expected = std::max(expected, largest);
        }
        test::onEveryVectorTarget([&] {
            for (int row = 0; row < height; ++row) {
                DiscMeasure measure(v, 0.3f, page.halves);
                measure.row(row);
                EXPECT_EQ(measure.largest(), largestOfRow[size_t(row)]) << "row " << row;
            }
        });
        if (c.pointSize > 1000.0f) {
            EXPECT_GT(expected, 8);
        }
    }
}

TEST(HalveRowTest, AveragesCountedSamplesAndKeepsTheNearest) {
    // Two rows of four pixels: output pixel 0 from columns 0-1, pixel 1 from 2-3.
    const uint32_t colour[8] = {0x01102030u, 0x02302010u, 0x03FFFFFFu, 0x04000000u,
                                0x05000000u, 0x06100000u, 0x07000000u, 0x08000000u};
    const uint32_t depth[8] = {500, 400, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 300, 0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t outColour[2] = {}, outDepth[2] = {};
    halveRow(colour, depth, outColour, outDepth, 0, 4);
    // Pixel 0: samples 00, 01 and 11 count; red (0x10 + 0x30 + 0x10) / 3, green
    // (0x20 + 0x20) / 3, blue (0x30 + 0x10) / 3; no later sample is brighter than
    // sample 00, so its tag stays.
    EXPECT_EQ(outColour[0], 0x011A1515u);
    EXPECT_EQ(outDepth[0], 300u);
    // Pixel 1: nothing counts: sample 00 as it is.
    EXPECT_EQ(outColour[1], 0x03FFFFFFu);
    EXPECT_EQ(outDepth[1], 0xFFFFFFFFu);
}

TEST(SmoothRowTest, EdgesCopiedAndNoPointStaysNoPoint) {
    const int w = 3, h = 3;
    std::vector<uint32_t> colour(9, 0x00000000u), depth(9, 0xFFFFFFFFu), outColour(9), outDepth(9);
    colour[1] = 0x80402010u;
    depth[1] = 0x40000000u;  // one point above the centre
    for (int a = 0; a < h; ++a) smoothRow(colour.data(), depth.data(), outColour.data(), outDepth.data(), a, w, h);
    EXPECT_EQ(outColour[1], colour[1]);
    EXPECT_EQ(outDepth[1], depth[1]);
    // The empty centre takes its neighbour's colour and depth.
    EXPECT_EQ(outColour[4], 0x80402010u);
    EXPECT_EQ(outDepth[4], 0x40000000u);
    EXPECT_EQ(outDepth[7], 0xFFFFFFFFu);
}

TEST(HalveHiresFrameTest, ReducesToHalfSizeFromRendererDepths) {
    Page page(8, 8);
    page.drawPoint(2, 2, 50.0f, 0xFF00FF00u);
    ProjectionImageData view = page.view;
    EXPECT_EQ(halveHiresFrame(view, 0, page.halves), 2);
    EXPECT_EQ(view.width, 4);
    EXPECT_EQ(view.height, 4);
    // After two passes the picture is back in the front half.
    const uint32_t* colour = page.halves.colour[0];
    const uint32_t* depth = page.halves.depth[0];
    EXPECT_EQ(depth[1 * 4 + 1], depthToZWord(50.0f, page.view));
    EXPECT_EQ(colour[1 * 4 + 1] & 0xFFFFFFu, 0x00FF00u);
    EXPECT_EQ(depth[3 * 4 + 3], 0xFFFFFFFFu);
}

TEST(DepthToZBufferTest, FarPerspectiveViewWidensTheSpan) {
    Page page(4, 1);
    page.view.closestDepth = 25000.0f;
    page.view.clipFront = 1.0f;
    page.view.farDepth = 100.0f;
    page.drawPoint(0, 0, 5000.0f, 1);          // the near plane
    page.drawPoint(0, 1, 35000.0f, 1);         // the far plane: 5000 + 30000
    page.drawPoint(0, 2, 20000.0f, 1);
    depthToZBuffer(0, 1, page.view, page.halves);
    const uint32_t* z = page.targetDepth();
    EXPECT_EQ(z[0], 0u);
    EXPECT_GE(z[1], 0xFFFFFF00u);
    const double expected = ((2.0 * 35000 * 5000 / (5000.0 - 35000) - 20000.0 * 40000 / (5000.0 - 35000)) / 20000 + 1) * 0.5;
    EXPECT_NEAR(double(z[2]) / 4294967295.0, expected, 1e-6);
    EXPECT_EQ(z[3], 0xFFFFFFFFu);  // no point
}

class KxrClearTest : public testing::Test {
protected:
    void SetUp() override {
        EngineGlobals& e = engine();
        e.apiMutex.create();
        e.frameWidth = 10;
        e.frameHeight = 8;
        e.stereoBudget = false;
        e.defaultView.clearColour = 0x00ABCDEFu;
        buffer_.assign(80 + 16, 0);
        e.frameBuffer = buffer_.data();
    }
    void TearDown() override { engine().frameBuffer = nullptr; }
    size_t filled() const { return size_t(std::count(buffer_.begin(), buffer_.end(), 0x7FABCDEFu)); }
    std::vector<uint32_t> buffer_;
};

TEST_F(KxrClearTest, FillsRowsPackedAndNeverPastTheBuffer) {
    const struct {
        int rows, width;
        bool stereo;
        size_t words;
    } cases[] = {{3, 5, false, 15}, {3, 5, true, 30}, {5, 10, true, 80}, {100, 1000, true, 80}, {-2, 5, false, 0},
                 {2, -5, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.width << (c.stereo ? " stereo" : ""));
        std::fill(buffer_.begin(), buffer_.end(), 0);
        kxrClear(c.rows, c.width, c.stereo);
        EXPECT_EQ(filled(), c.words);
        EXPECT_EQ(buffer_[80], 0u);
    }
    std::fill(buffer_.begin(), buffer_.end(), 0);
    plat::LogCapture log;
    setLogLevel(1);
    kxrClear();
    setLogLevel(0);
    EXPECT_EQ(filled(), 80u);
    EXPECT_EQ(log.text(), "kxrClear\n");
}

TEST_F(KxrClearTest, ZBufferQueriesDeliverNothing) {
    unsigned short z[4] = {1, 2, 3, 4};
    EXPECT_EQ(kxrGetZBufferFloat(), nullptr);
    EXPECT_EQ(kxrGetZBuffer16(z), nullptr);
    EXPECT_EQ(z[3], 4);
}

}  // namespace
}  // namespace kxr
